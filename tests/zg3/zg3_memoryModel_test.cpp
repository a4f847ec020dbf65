// Choosing the plane-offset table: the environment setting, the size estimate and
// the layouts that allow a partial table.
#include <gtest/gtest.h>

#include <cstdint>

#include "zg3/zg3_memoryModel.h"

using namespace Kestrimond;

TEST(ZG3MemoryModel, SettingEstimateAndLayout) {
  // The two estimates lie on either side of the limit of 268435455 bytes (2^28 - 1) tested below.
  const int64_t small = 1000, big = int64_t(1) << 40;
  // The rows show three steps. A setting that matches by its first letters replaces the start
  // value, and one that matches nothing leaves it. Default is then settled by the estimate. Last,
  // a layout of order 5, style 0 or major 1 turns partial into full, even where partial was asked
  // for.
  struct Case {
    const char* name;
    ZG3MemoryModel start;
    const char* setting;
    int64_t estimate;
    uint32_t order, style;
    uint8_t major;
    ZG3MemoryModel expected;
  } cases[] = {
      {"six letters of partial", ZG3_MEMORY_FULL, "partia", small, 1, 2, 0, ZG3_MEMORY_PARTIAL},
      {"five letters are not enough", ZG3_MEMORY_FULL, "parti", small, 1, 2, 0, ZG3_MEMORY_FULL},
      {"full with more letters", ZG3_MEMORY_PARTIAL, "fullest", small, 1, 2, 0, ZG3_MEMORY_FULL},
      {"default with more letters", ZG3_MEMORY_PARTIAL, "defaults", big, 1, 2, 0, ZG3_MEMORY_PARTIAL},
      {"capital letter matches nothing", ZG3_MEMORY_PARTIAL, "Full", small, 1, 2, 0, ZG3_MEMORY_PARTIAL},
      {"no setting", ZG3_MEMORY_FULL, nullptr, big, 1, 2, 0, ZG3_MEMORY_FULL},
      {"default, estimate at the limit", ZG3_MEMORY_DEFAULT, nullptr, 268435455, 5, 0, 0, ZG3_MEMORY_FULL},
      {"default, one byte more", ZG3_MEMORY_DEFAULT, nullptr, 268435456, 1, 2, 0, ZG3_MEMORY_PARTIAL},
      {"default, one more but order 5", ZG3_MEMORY_DEFAULT, nullptr, 268435456, 5, 2, 0, ZG3_MEMORY_FULL},
      {"partial asked for order 5", ZG3_MEMORY_PARTIAL, nullptr, small, 5, 2, 0, ZG3_MEMORY_FULL},
      {"partial asked for style 0", ZG3_MEMORY_PARTIAL, nullptr, small, 1, 0, 0, ZG3_MEMORY_FULL},
      {"partial asked for major 1", ZG3_MEMORY_PARTIAL, nullptr, small, 1, 2, 1, ZG3_MEMORY_FULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zg3ChooseMemoryModel(c.start, c.setting, c.estimate, c.order, c.style, c.major), c.expected) << c.name;
  }
}

TEST(ZG3MemoryModel, EstimateNeverOverflows) {
  // 3 bands, 32 planes, 1000 subblocks, 5000 records: 5000 * 3.4 / 3 + 96000 * 8.
  EXPECT_EQ(zg3FullTableEstimate(3, 32, 1000, 5000), 5666 + 768000 + 11814);
  // Counts whose integer product would wrap stay huge instead of turning small.
  const int64_t huge = zg3FullTableEstimate(65535, 32, UINT64_MAX / 4, UINT64_MAX);
  // The true product is far beyond 64 bits. A wrapped value could come out small or negative and
  // make a huge table look affordable.
  EXPECT_GT(huge, int64_t(1) << 60);
  // The record term is divided by the number of bands. With 0 bands it has to drop out, leaving
  // the constant 11814 without a division by zero.
  EXPECT_EQ(zg3FullTableEstimate(0, 32, 0, 100), 11814);
}
