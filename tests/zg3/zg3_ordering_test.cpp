// Subblock orders: the pipe order's fixed examples, and over a table of image shapes
// that it numbers every subblock exactly once and that its inverse undoes it, walked
// in order and at random.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "zg3/zg3_ordering.h"

using namespace Kestrimond;

namespace {

// Turns an order into text, one "subband:row" entry per position with "cN" added only for a
// nonzero column, so 0:0c1 is subband 0, row 0, column 1. A refused position ends the text with
// "!", so the comparison fails and shows how far the walk got.
std::string walk(OrderingPipe& order) {
  std::string text;
  for (uint64_t n = 0; n < order.getNumSubblocks(); ++n) {
    uint8_t subband;
    uint32_t row, col;
    if (!order.invert_ordering(n, subband, row, col)) return text + "!";
    text += std::to_string(subband) + ":" + std::to_string(row) + (col ? "c" + std::to_string(col) : "") + " ";
  }
  return text;
}

}  // namespace

// In the first example, 64 rows of pixels with s 8 give subbands 5 to 8 64 / 2 / 8 = 4 rows and
// subbands 0 to 4 64 / 4 / 8 = 2 rows. Two rows of the finer subbands therefore come before each
// row of the coarser ones.
TEST(ZG3Ordering, PipeOrderExamples) {
  struct Case {
    uint16_t s;
    uint8_t levels;
    uint32_t width, height;
    const char* expected;
  } cases[] = {
      {8, 2, 16, 64,
       "5:0 6:0 7:0 8:0 5:1 6:1 7:1 8:1 0:0 1:0 2:0 3:0 4:0 5:2 6:2 7:2 8:2 5:3 6:3 7:3 8:3 0:1 1:1 2:1 3:1 4:1 "},
      {8, 1, 8, 40, "0:0 1:0 2:0 3:0 4:0 0:1 1:1 2:1 3:1 4:1 0:2 1:2 2:2 3:2 4:2 "},
      // Without levels the order is row-major.
      {4, 0, 10, 9, "0:0 0:0c1 0:0c2 0:1 0:1c1 0:1c2 0:2 0:2c1 0:2c2 "},
  };
  for (const auto& c : cases) {
    // The table lists width before height, but create takes height first.
    auto order = OrderingPipe::create(c.s, c.levels, c.height, c.width);
    ASSERT_TRUE(order);
    EXPECT_EQ(walk(*order), c.expected);
  }
}

TEST(ZG3Ordering, PipeOrderIsABijectionWithAnExactInverse) {
  struct Shape {
    uint16_t s;
    uint8_t levels;
    uint32_t width, height;
  } shapes[] = {
      {8, 2, 16, 64},  {8, 1, 8, 40},    {4, 3, 37, 53},   {3, 4, 100, 45}, {2, 5, 33, 129}, {8, 3, 200, 7},
      {16, 2, 5, 300}, {1, 2, 9, 11},    {5, 4, 64, 64},   {7, 1, 1, 1},    {4, 6, 20, 30},  {64, 3, 1000, 777},
      {8, 4, 130, 66}, {32, 2, 100, 31}, {6, 3, 250, 251},
  };
  std::mt19937 rng(1);
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << "s " << shape.s << " levels " << int(shape.levels) << " " << shape.width << "x"
                                    << shape.height);
    auto order = OrderingPipe::create(shape.s, shape.levels, shape.height, shape.width);
    ASSERT_TRUE(order);
    const uint64_t total = order->getNumSubblocks();
    std::set<uint64_t> seen;
    for (uint32_t k = 0; k < order->getNumSubbands(); ++k) {
      for (uint32_t r = 0; r < order->getRows(static_cast<uint8_t>(k)); ++r) {
        for (uint32_t c = 0; c < order->getCols(static_cast<uint8_t>(k)); ++c) {
          const uint64_t pos = order->get_ordering(static_cast<uint8_t>(k), r, c);
          ASSERT_LT(pos, total) << k << ":" << r << ":" << c;
          ASSERT_TRUE(seen.insert(pos).second) << "position " << pos << " twice";
        }
      }
    }
    // Positions that are distinct, below total and exactly total in number leave no gap, which
    // makes the numbering a bijection.
    ASSERT_EQ(seen.size(), total);
    // In order, as the plane walks use it.
    for (uint64_t n = 0; n < total; ++n) {
      uint8_t k;
      uint32_t r, c;
      ASSERT_TRUE(order->invert_ordering(n, k, r, c));
      ASSERT_EQ(order->get_ordering(k, r, c), n);
    }
    // At random.
    for (int i = 0; i < 200 && total; ++i) {
      // The loop condition tests total first, so this remainder never divides by zero. The fixed
      // seed repeats the same positions on each run.
      const uint64_t n = rng() % total;
      uint8_t k;
      uint32_t r, c;
      ASSERT_TRUE(order->invert_ordering(n, k, r, c));
      ASSERT_EQ(order->get_ordering(k, r, c), n);
    }
    uint8_t k;
    uint32_t r, c;
    // The last valid position is total - 1, so total itself is the first one the inverse must
    // refuse.
    EXPECT_FALSE(order->invert_ordering(total, k, r, c));
  }
}
