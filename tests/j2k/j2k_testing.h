// Shared by the JPEG 2000 tests: a fixture that owns the status stack, and the text
// of the last 50905 pushed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/kx_utilStatusData.h"

namespace kxt {

class J2KStatusTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(Kestrimond::KXUtilStatusData::initialize(), 0u); }
  void TearDown() override { Kestrimond::KXUtilStatusData::terminate(); }
  // The final message of the newest frame of code (popping it).
  static std::string lastText(uint32_t code) { return getLastStatusString(int32_t(code)); }
};

}  // namespace kxt
