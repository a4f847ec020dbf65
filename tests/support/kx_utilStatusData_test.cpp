#include "support/kx_utilStatusData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kestrimond;

namespace {

class StatusDataTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(KXUtilStatusData::initialize(), 0u); }
  void TearDown() override { KXUtilStatusData::terminate(); }
};

TEST_F(StatusDataTest, SuccessWithoutFrameGivesRawTextAndCode) {
  EXPECT_STREQ(getLastStatusString(0), "Success [0]");
}

TEST_F(StatusDataTest, UnknownCodeGivesUnknownStatus) {
  EXPECT_STREQ(getRawStatusString(123456789), "unknown status");
  EXPECT_STREQ(getLastStatusString(123456789), "unknown status [123456789]");
}

TEST_F(StatusDataTest, ContextOnEmptyStackCreatesFrameOfThatCode) {
  KXUtilStatusData::pushContext(8, "a.zbl");
  EXPECT_STREQ(getLastStatusString(8), "out of memory [8] (a.zbl)");
  // The frame was consumed.
  EXPECT_STREQ(getLastStatusString(8), "out of memory [8]");
}

TEST_F(StatusDataTest, FrameOfOtherCodeStaysOnTheStack) {
  KXUtilStatusData::pushBegin(3);
  KXUtilStatusData::pushEnd();
  KXUtilStatusData::pushContext(3, "ctx");
  EXPECT_STREQ(getLastStatusString(1), "Failure [1]");
  EXPECT_STREQ(getLastStatusString(3), "bad function parameter [3] (ctx)");
}

TEST(StatusDataNoStack, PopsFailAndPushesAreIgnored) {
  KXUtilStatusData::terminate();
  KXUtilStatusData::pushBegin(1);
  KX_STATUS code = 0;
  EXPECT_EQ(KXUtilStatusData::popBegin(code), 3070u);
  EXPECT_STREQ(getLastStatusString(1), "Failure [1]");
}

}  // namespace
