/*
 * Checks the inverse wavelet step without stored coefficients: how a tree of subbands is laid out
 * and weighted, and how us_conv rebuilds a line of samples from its low-pass and high-pass halves.
 * getChildSupport links the two by telling which child coefficients an output range needs; us_conv
 * is given those ranges and throws when one is too small. Rectangles have inclusive corners, so a
 * last index below the first means empty.
 */
#include "zorbel/zg2_subband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/kx_utilException.h"
#include "zorbel/zg2_dbInfo.h"

using namespace Kestrimond;

namespace {

// Supplies image size and level count with a null first argument to the base, enough for tests of
// geometry and weights. init() is checked with EXPECT because the ASSERT macros return, which a
// constructor does not allow.
class NoBlocksDB : public ZG2DBInfo {
public:
  NoBlocksDB(uint32_t w, uint32_t h, uint32_t levels, uint32_t bands) : ZG2DBInfo(nullptr, false, false) {
    const uint8_t v[3] = {1, 0, 1};
    EXPECT_EQ(init(w, h, levels, bands, v), 0u);
  }
};

// The ranges fit low coefficient k at sample 2k with a reach of 3, and high k at 2k + 1 with a
// reach of 4. Samples 16 to 31 thus need even positions 14 to 34, low 7 to 17, and odd ones 13 to
// 35, high 6 to 17. Results are cut to the 32 that exist; a single sample has no high half.
TEST(ZG2Subband, ChildSupportOfTheSynthesisFilters) {
  struct Case {
    int32_t p0, p1, full;
    bool high;
    int32_t c0, c1;
  } cases[] = {
      {0, 15, 64, false, 0, 9},  {0, 15, 64, true, 0, 9},   {16, 31, 64, false, 7, 17},
      {16, 31, 64, true, 6, 17}, {60, 63, 64, false, 29, 31}, {0, 0, 1, true, 0, -1},
  };
  for (const Case& c : cases) {
    const ZG2Rect r = ZG2DBInfo::getChildSupport(ZG2Rect(c.p0, 0, c.p1, 0), c.full, 1, c.high, false);
    EXPECT_EQ(r.x0, c.c0) << c.p0 << ".." << c.p1;
    EXPECT_EQ(r.x1, c.c1) << c.p0 << ".." << c.p1;
  }
}

TEST(ZG2Subband, LeavesAreNumberedInFileOrderWithTheirWeights) {
  NoBlocksDB db(100, 60, 2, 1);
  auto root = ZG2Subband::subband_init(db, ZG2Rect(0, 0, 99, 59), 0);
  std::vector<ZG2Subband*> leaves;
  root->leaves(leaves);
  ASSERT_EQ(leaves.size(), 7u);
  // Each split multiplies the parent's weight by 1.32159 for low-low, 1 for the mixed bands and 1
  // / 1.32159 for high-high. Leaf 0 is therefore 1.32159 squared, and leaf 3 is 1.32159 / 1.32159
  // = 1.
  const float weights[7] = {1.746601f, 1.32159f, 1.32159f, 1.0f, 1.0f, 1.0f, 0.756664f};
  // Index order differs from the traversal only in naming; check both.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(leaves[size_t(i)]->getIndex(), i);
    EXPECT_NEAR(leaves[size_t(i)]->getWeight(), weights[i], 2e-5) << i;
    const int expectedW = i < 4 ? 25 : 50, expectedH = i < 4 ? 15 : 30;
    EXPECT_EQ(leaves[size_t(i)]->getFullWidth(), expectedW) << i;
    EXPECT_EQ(leaves[size_t(i)]->getFullHeight(), expectedH) << i;
  }
  // A tree at scale = levels is one leaf numbered 0.
  auto top = ZG2Subband::subband_init(db, ZG2Rect(0, 0, 24, 14), 2);
  EXPECT_TRUE(top->isLeaf());
  EXPECT_EQ(top->getIndex(), 0);
  EXPECT_EQ(top->getWeight(), 1.3215904f * 1.3215904f);
  auto finer = ZG2Subband::subband_init(db, ZG2Rect(0, 0, 199, 119), -1);
  EXPECT_EQ(finer->getWeight(), float(1 / 1.3215904235839844));
}

TEST(ZG2Subband, ConstructionRefusesBadRectanglesAndLevels) {
  NoBlocksDB db(100, 60, 2, 1);
  // Corner 100 is one past the last column, 99. The last rectangle would fit an image reduced to
  // scale 3, so the limit of 2 levels is what refuses it.
  struct Case {
    ZG2Rect rect;
    int32_t scale;
    KX_STATUS expected;
  } cases[] = {
      {ZG2Rect(-1, 0, 10, 10), 0, 8008}, {ZG2Rect(0, 0, 100, 10), 0, 8008}, {ZG2Rect(5, 0, 4, 10), 0, 8008},
      {ZG2Rect(0, 0, 5, 5), 3, 8009},
  };
  for (const Case& c : cases) {
    try {
      ZG2Subband::subband_init(db, c.rect, c.scale);
      ADD_FAILURE();
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), c.expected);
    }
  }
}

TEST(ZG2Subband, ConstantLowPassSynthesisesToAConstant) {
  for (int64_t N : {7, 8, 2, 3, 4}) {
    // An odd N gives the extra sample to the low half: 7 splits into 4 and 3. The shortest lines
    // are within the filters' reach, so both ends must be extended for the constant to hold.
    const int64_t nl = (N + 1) / 2, nh = N / 2;
    std::vector<float> L(size_t(nl), 10.0f), H(size_t(nh), 0.0f);
    std::vector<float> out(static_cast<size_t>(N));
    ZG2Subband::us_conv(out.data(), 0, N - 1, L.data(), H.data(), 1, nl, nh, 0, nl, 0, nh);
    for (int64_t i = 0; i < N; ++i) EXPECT_NEAR(out[size_t(i)], 8.129f, 2e-3f) << N << " " << i;
  }
  // One sample passes through.
  float one = 5.0f, out = 0;
  // A lone sample bypasses the filters, which would scale it by about 0.8129. H may be null as its
  // count is 0.
  ZG2Subband::us_conv(&out, 0, 0, &one, nullptr, 1, 1, 0, 0, 1, 0, 0);
  EXPECT_EQ(out, 5.0f);
}

TEST(ZG2Subband, AnyOutputRangeMatchesTheWholeSignal) {
  const int64_t N = 37, nl = 19, nh = 18;
  std::vector<float> L(nl), H(nh);
  for (int64_t k = 0; k < nl; ++k) L[size_t(k)] = float(std::sin(double(k)) * 50);
  for (int64_t k = 0; k < nh; ++k) H[size_t(k)] = float(std::cos(double(k) * 1.7) * 20);
  std::vector<float> whole(N);
  ZG2Subband::us_conv(whole.data(), 0, N - 1, L.data(), H.data(), 1, nl, nh, 0, nl, 0, nh);
  for (int64_t first = 0; first < N; first += 5)
    for (int64_t last = first; last < N; last += 7) {
      // Only the child supports of [first, last] are handed over.
      const ZG2Rect lo = ZG2DBInfo::getChildSupport(ZG2Rect(int32_t(first), 0, int32_t(last), 0), int32_t(N), 1, false, false);
      const ZG2Rect hi = ZG2DBInfo::getChildSupport(ZG2Rect(int32_t(first), 0, int32_t(last), 0), int32_t(N), 1, true, false);
      std::vector<float> part(size_t(last - first + 1));
      // L and H point at the first coefficient handed over; lo.x0 and hi.x0 tell which index that
      // is.
      ZG2Subband::us_conv(part.data(), first, last, L.data() + lo.x0, H.data() + hi.x0, 1, nl, nh, lo.x0, lo.width(),
                          hi.x0, hi.width());
      // Equality is exact: a sample must not depend on where its range starts, or strips decoded
      // apart would differ from the whole.
      for (int64_t i = first; i <= last; ++i) ASSERT_EQ(part[size_t(i - first)], whole[size_t(i)]) << first << " " << last;
    }
}

TEST(ZG2Subband, MissingSupportIsAnErrorNotARead) {
  std::vector<float> L(4, 1.0f), H(4, 0.0f);
  std::vector<float> out(8);
  try {
    // Claim that only L[2..3] are stored while sample 0 needs L[0].
    ZG2Subband::us_conv(out.data(), 0, 3, L.data(), H.data(), 1, 4, 4, 2, 2, 0, 4);
    ADD_FAILURE();
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 8001u);
  }
}

}  // namespace
