// Band sets and the level arithmetic of the subblock locators.
#include <gtest/gtest.h>

#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_locator.h"

using namespace Kestrimond;

TEST(ZG3ComponentSet, SelectionBitsAndCount) {
  ZG3ComponentSet set;
  set.setNumComponents(10);
  EXPECT_EQ(set.getNumSelected(), 10);
  EXPECT_EQ(set.getBits()[0], 0xFF);
  EXPECT_EQ(set.getBits()[1], 0x03);
  set.set(3);  // already selected: no change
  EXPECT_EQ(set.getNumSelected(), 10);
  set.clear(3);
  set.clear(3);
  EXPECT_EQ(set.getNumSelected(), 9);
  EXPECT_FALSE(set.isSet(3));
  set.set(10);  // beyond the bands: ignored
  set.clear(200);
  EXPECT_EQ(set.getNumSelected(), 9);
  set.clearAll();
  EXPECT_EQ(set.getNumSelected(), 0);
  EXPECT_EQ(set.getBits()[1], 0x00);
  set.setAll();
  EXPECT_EQ(set.getBits()[1], 0x03);
}

TEST(ZG3ComponentSet, EqualityComparesTheSelectedBands) {
  ZG3ComponentSet a, b;
  a.setNumComponents(3);
  b.setNumComponents(3);
  EXPECT_EQ(a, b);
  a.clear(0);
  b.clear(1);
  // Same counts, different bands: not the same selection.
  EXPECT_NE(a, b);
  b.set(1);
  b.clear(0);
  EXPECT_EQ(a, b);
  ZG3ComponentSet copy(a);
  EXPECT_EQ(copy, a);
  EXPECT_FALSE(copy.isSet(0));
  EXPECT_TRUE(copy.isSet(2));
}

TEST(ZG3SubblockLocator, RelevantCoefficients) {
  struct Case {
    int level;
    bool high;
    int64_t length, lo, hi, first, last;
  } cases[] = {
      {1, true, 100, 0, 99, 0, 49},  {1, false, 100, 10, 20, 5, 10}, {0, true, 100, 7, 9, 7, 9},
      {2, false, 100, 0, 0, 0, 0},   {2, true, 101, 8, 100, 1, 24},  {3, false, 1000, 999, 999, 124, 124},
  };
  for (const auto& c : cases) {
    int64_t first, last;
    ZG3SubblockLocator::relevantCoefs1(c.level, c.high, c.length, c.lo, c.hi, first, last);
    EXPECT_EQ(first, c.first) << c.level << " " << c.lo;
    EXPECT_EQ(last, c.last) << c.level << " " << c.hi;
  }
}

TEST(ZG3SubblockLocator, SubbandLevels) {
  struct Case {
    uint32_t subband, levels, level;
    bool across, down;
  } cases[] = {{0, 3, 3, false, false}, {1, 3, 3, false, false}, {2, 3, 3, true, false}, {3, 3, 3, false, true},
               {4, 3, 3, true, true},   {5, 3, 2, false, false}, {12, 3, 1, true, true}};
  for (const auto& c : cases) {
    bool across, down;
    EXPECT_EQ(ZG3SubblockLocator::subbandLevel(c.subband, c.levels, across, down), c.level) << c.subband;
    EXPECT_EQ(across, c.across) << c.subband;
    EXPECT_EQ(down, c.down) << c.subband;
  }
}
