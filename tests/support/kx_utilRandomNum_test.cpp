#include "support/kx_utilRandomNum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Kestrimond;

namespace {

TEST(UtilRandomNum, SeedOneGivesTheMinimalStandardSequenceAfterTwoDiscards) {
  KXUtilRandomNum random(2147483647);
  random.setSeed(1);
  // 16807 and 16807^2 mod (2^31 - 1) = 282475249 were drawn by the seeding.
  const std::vector<int32_t> expected = {1622650073, 984943658, 1144108930, 470211272,
                                         101027544,  1457850878, 1458777923, 2007237709};
  for (int32_t value : expected)
    EXPECT_EQ(random.getNext(), value);
  // The generator's published check value: the 10000th state from seed 1.
  for (int i = static_cast<int>(expected.size()) + 2; i < 9999; ++i)
    random.getNext();
  EXPECT_EQ(random.getNext(), 1043618065);
}

TEST(UtilRandomNum, SeedsAreReducedAndNonPositiveSeedsBecomeOne) {
  struct Case {
    long seed;
    long equivalentSeed;
  };
  const Case cases[] = {
      {0, 1}, {-5, 1}, {2147483647L, 1}, {2147483648L, 1}, {2147483647L + 42, 42},
  };
  for (const Case& c : cases) {
    KXUtilRandomNum a(2147483647), b(2147483647);
    a.setSeed(c.seed);
    b.setSeed(c.equivalentSeed);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(a.getNext(), b.getNext()) << "seed " << c.seed;
  }
}

TEST(UtilRandomNum, ResultsAreTakenModuloTheMaximum) {
  struct Case {
    long maximum;
    int32_t stored;
  };
  const Case cases[] = {
      {100, 100}, {1, 1}, {0, 2147483647}, {-3, 2147483647},
      {2147483647L, 2147483647}, {2147483648L, 2147483647},
  };
  for (const Case& c : cases) {
    KXUtilRandomNum random(1);
    EXPECT_EQ(random.setMax(c.maximum), c.stored) << c.maximum;
  }
  KXUtilRandomNum random(1000);
  random.setSeed(1);
  EXPECT_EQ(random.getNext(), 1622650073 % 1000);
  EXPECT_EQ(random.getNext(), 984943658 % 1000);
}

TEST(UtilRandomNum, SameSeedSameSequence) {
  KXUtilRandomNum a(977), b(977);
  a.setSeed(123456789);
  b.setSeed(123456789);
  for (int i = 0; i < 100; ++i) {
    const int32_t value = a.getNext();
    EXPECT_EQ(value, b.getNext());
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 977);
  }
}

}  // namespace
