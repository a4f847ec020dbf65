#include "support/kx_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrimond;

namespace {

TEST(Math, MagnificationToLevelRoundsToTheNearestLevel) {
  struct Case {
    double mag;
    int32_t level;
  };
  const Case cases[] = {
      {1.0, 0}, {0.5, 1},  {0.25, 2}, {0.3, 2},   {0.75, 0},     {0.7, 1},
      {2.0, -1}, {3.0, -2}, {4.0, -2}, {1.0 / 1024, 10}, {0.125, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXMath::magToLevel(c.mag), c.level) << "mag " << c.mag;
  EXPECT_NEAR(KXMath::magToLevelD(0.3), 1.737, 1e-3);
  EXPECT_NEAR(KXMath::magToLevelD(3.0), -1.585, 1e-3);
}

TEST(Math, MagnificationsWithoutLevelSaturate) {
  EXPECT_EQ(KXMath::magToLevel(0.0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(KXMath::magToLevel(std::numeric_limits<double>::infinity()),
            std::numeric_limits<int32_t>::min());
  EXPECT_EQ(KXMath::magToLevel(-1.0), 0);  // log of a negative is NaN
  EXPECT_EQ(KXMath::magToLevel(std::nan("")), 0);
}

TEST(Math, LevelToMagnification) {
  struct Case {
    int32_t level;
    double mag;
  };
  for (const Case& c : {Case{0, 1.0}, Case{1, 0.5}, Case{3, 0.125}, Case{-1, 2.0}, Case{-4, 16.0}})
    EXPECT_EQ(KXMath::levelToMag(c.level), c.mag) << "level " << c.level;
  EXPECT_NEAR(KXMath::levelToMagD(0.5), std::sqrt(0.5), 1e-15);
  EXPECT_EQ(KXMath::levelToMag(std::numeric_limits<int32_t>::min()),
            std::numeric_limits<double>::infinity());
}

TEST(Math, ProjectImageDimensionRoundsUpAndKeepsTheSign) {
  struct Case {
    int32_t size, level, expected;
  };
  const Case cases[] = {
      {5, 1, 3},   {4, 2, 1},   {4, 1, 2},    {1, 5, 1},    {0, 3, 0},
      {3, -1, 6},  {3, 0, 3},   {-5, 1, -3},  {-3, -1, -6}, {1000, 31, 1},
      {1000, 40, 1}, {1000, 100, 1}, {7, 1000, 1},
      {2147483647, 1, 1073741824}, {std::numeric_limits<int32_t>::min(), 1, -1073741824},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXMath::projectImageDimension(c.size, c.level), c.expected)
        << c.size << " at level " << c.level;
}

TEST(Math, ProjectImagePointRoundsTowardMinusInfinity) {
  struct Case {
    int32_t position, level, expected;
  };
  const Case cases[] = {
      {5, 1, 2},    {-5, 1, -3},  {-4, 2, -1}, {-1, 3, -1}, {0, 4, 0},
      {7, -2, 28},  {-7, -2, -28}, {9, 0, 9},  {5, 40, 0},  {-5, 40, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXMath::projectImagePoint(c.position, c.level), c.expected)
        << c.position << " at level " << c.level;
}

TEST(Math, ProjectionOverflowIsPredicted) {
  struct Case {
    int32_t value, level;
    bool overflows;
  };
  const Case cases[] = {
      {1 << 30, -1, true},       {(1 << 30) - 1, -1, false}, {-(1 << 30), -1, true},
      {(1 << 28) - 1, -3, false}, {1 << 28, -3, true},       {1, -31, true},
      {0, -31, false},           {0, -100, false},          {1, -100, true},
      {std::numeric_limits<int32_t>::max(), 0, false},       {5, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXMath::willProjectionOverflow(c.value, c.level), c.overflows)
        << c.value << " at level " << c.level;
}

TEST(Math, EnlargementsPastTheRangeAreDefined) {
  // Callers are meant to ask willProjectionOverflow first; what comes out otherwise is
  // the 32-bit wrap, never undefined behaviour.
  EXPECT_EQ(KXMath::projectImageDimension(1 << 30, -1), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(KXMath::projectImageDimension(5, -40), 0);
  EXPECT_EQ(KXMath::projectImagePoint(-(1 << 30), -2), 0);
  EXPECT_EQ(KXMath::projectImagePoint(3, std::numeric_limits<int32_t>::min()), 0);
}

TEST(Math, PowersOfTwo) {
  struct IntCase {
    uint32_t n;
    bool power;
  };
  for (const IntCase& c : {IntCase{0, false}, IntCase{1, true}, IntCase{2, true},
                           IntCase{3, false}, IntCase{96, false}, IntCase{2147483648u, true},
                           IntCase{4294967295u, false}})
    EXPECT_EQ(KXMath::isPowerOfTwo(c.n), c.power) << c.n;
  struct DoubleCase {
    double x;
    bool power;
  };
  for (const DoubleCase& c : {DoubleCase{0.25, true}, DoubleCase{1.0, true}, DoubleCase{8.0, true},
                              DoubleCase{0.0, false}, DoubleCase{-2.0, false}, DoubleCase{3.0, false},
                              DoubleCase{0.3, false},
                              DoubleCase{std::numeric_limits<double>::infinity(), false}})
    EXPECT_EQ(KXMath::isPowerOfTwo(c.x), c.power) << c.x;
}

TEST(Math, ToleranceAndIntervals) {
  EXPECT_TRUE(KXMath::fequiv(1.0, 1.1, 0.1000001));
  EXPECT_FALSE(KXMath::fequiv(1.0, 1.2, 0.1));
  EXPECT_TRUE(KXMath::fequivPerc(200.0, 202.0, 1.0));
  EXPECT_FALSE(KXMath::fequivPerc(200.0, 203.0, 1.0));
  EXPECT_TRUE(KXMath::fequivPerc(-200.0, -202.0, 1.0));  // tolerance is |percent * a|
  EXPECT_TRUE(KXMath::intersects(0, 10, 10, 20));          // closed intervals touch
  EXPECT_TRUE(KXMath::intersects(5, 6, 0, 20));
  EXPECT_FALSE(KXMath::intersects(0, 10, 10.5, 20));
  EXPECT_FALSE(KXMath::intersects(21, 30, 10, 20));
}

}  // namespace
