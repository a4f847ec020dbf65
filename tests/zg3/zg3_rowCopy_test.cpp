#include "zg3/zg3_rowCopy.h"
#include "zg3_kernelBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

using namespace Kestrimond;

namespace {

class ZG3RowCopyBuilds : public kxt::ZG3KernelBuilds {};

// Lengths around the vector widths (4, 8, 16 and 32 samples per step) and a row's tail.
const uint32_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 257};

// Samples well beyond every output type's range, the 32-bit extremes, and values on and
// next to the bounds under test.
std::vector<int32_t> rowOf(uint32_t n, uint32_t seed, int32_t lo, int32_t hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> wide(-200000, 200000);
  std::uniform_int_distribution<int32_t> narrow(-300, 300);
  const int32_t special[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -32769, -32768, 32767, 32768, 65535, 65536,
                             -129, -128, 127, 128, 255, 256, lo - 1, lo, lo + 1, hi - 1, hi, hi + 1};
  std::vector<int32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    switch (rng() % 3) {
      case 0: v[i] = wide(rng); break;
      case 1: v[i] = narrow(rng); break;
      default: v[i] = special[rng() % std::size(special)];
    }
  }
  return v;
}

template <typename T>
void expectLikeScalar(void (*copy)(const int32_t*, T*, uint32_t, int32_t, int32_t), int32_t lo, int32_t hi) {
  for (uint32_t n : kLengths) {
    // Input and output start at every offset within a vector: the kernels take
    // unaligned rows.
    for (uint32_t shift : {0u, 1u, 5u}) {
      const std::vector<int32_t> in = rowOf(n + shift, n * 7 + shift, lo, hi);
      std::vector<T> out(n + shift + 1, T(0x5A));
      copy(in.data() + shift, out.data() + shift, n, lo, hi);
      for (uint32_t i = 0; i < n; ++i) {
        const T want = static_cast<T>(std::min(std::max(in[shift + i], lo), hi));
        ASSERT_EQ(out[shift + i], want) << "n " << n << " sample " << i << " of " << in[shift + i] << " in [" << lo
                                        << ", " << hi << "]";
      }
      EXPECT_EQ(out[n + shift], T(0x5A)) << "wrote past the row, n " << n;
      if (shift) {
        EXPECT_EQ(out[shift - 1], T(0x5A)) << "wrote before the row, n " << n;
      }
    }
  }
}

struct Bounds {
  int32_t lo, hi;
};

template <typename T, size_t N>
void expectEachBounds(const char* type, void (*copy)(const int32_t*, T*, uint32_t, int32_t, int32_t),
                      const Bounds (&bounds)[N]) {
  SCOPED_TRACE(type);
  for (const Bounds& b : bounds) expectLikeScalar<T>(copy, b.lo, b.hi);
}

TEST_P(ZG3RowCopyBuilds, ClampedCopiesMatchClampThenConvert) {
  // Each type's own limits, bounds inside them, a single value, bounds in the wrong
  // order, and bounds beyond the type (whose clamped values then wrap on conversion).
  const Bounds u8[] = {{0, 255}, {3, 200}, {17, 17}, {200, 3}, {0, 4095}, {-5, 300}};
  const Bounds s8[] = {{-128, 127}, {-100, 90}, {0, 0}, {50, -50}, {-1000, 1000}};
  const Bounds u16[] = {{0, 65535}, {100, 40000}, {0, 4095}, {40000, 100}, {-7, 70000}};
  const Bounds s16[] = {{-32768, 32767}, {-2048, 2047}, {5, 9}, {9, 5}, {-40000, 40000}};
  expectEachBounds<uint8_t>("uint8", zg3CopyClampedU8, u8);
  expectEachBounds<int8_t>("int8", zg3CopyClampedS8, s8);
  expectEachBounds<uint16_t>("uint16", zg3CopyClampedU16, u16);
  expectEachBounds<int16_t>("int16", zg3CopyClampedS16, s16);
}

// The 16-bit cache: widening keeps every value; narrowing keeps the low 16 bits and
// reports whether any value did not fit, wherever in the row it lies (a vector step or
// the tail).
TEST_P(ZG3RowCopyBuilds, CacheRowsWidenAndNarrowLikeScalar) {
  std::mt19937 rng(29);
  for (uint32_t n : kLengths) {
    for (uint32_t shift : {0u, 1u, 5u}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " shift " << shift);
      std::vector<int16_t> narrow(n + shift + 1, int16_t(0x5A5A));
      for (uint32_t i = 0; i < n; ++i) narrow[shift + i] = int16_t(rng());
      if (n > 1) {
        narrow[shift] = INT16_MIN;
        narrow[shift + n - 1] = INT16_MAX;
      }
      std::vector<int32_t> wide(n + shift + 1, 0x5A5A5A5A);
      zg3Widen16(narrow.data() + shift, wide.data() + shift, n);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(wide[shift + i], narrow[shift + i]) << i;
      EXPECT_EQ(wide[shift + n], 0x5A5A5A5A) << "wrote past the row";

      std::vector<int16_t> back(n + shift + 1, int16_t(0x5A5A));
      EXPECT_EQ(zg3Narrow16(wide.data() + shift, back.data() + shift, n), 0);
      EXPECT_EQ(back, narrow);

      // One value outside 16 bits at each position in turn is reported, and every value
      // still stored as its low 16 bits.
      for (uint32_t at = 0; at < n; ++at) {
        for (int32_t outside : {32768, -32769, 65536, INT32_MIN, INT32_MAX}) {
          std::vector<int32_t> row(wide);
          row[shift + at] = outside;
          ASSERT_NE(zg3Narrow16(row.data() + shift, back.data() + shift, n), 0) << at << " " << outside;
          ASSERT_EQ(back[shift + at], int16_t(outside)) << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ZG3RowCopyBuilds, ::testing::Bool(), kxt::zg3KernelBuildName);

}  // namespace
