// Band sets, the level arithmetic of the subblock locators and the rectangle
// locator's subband supports, weights and coefficient merging.
#include <gtest/gtest.h>

#include <vector>

#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_locator.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeTestImage.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

TEST(ZG3ComponentSet, SelectionBitsAndCount) {
  ZG3ComponentSet set;
  // Ten bands take one full byte and the two lowest bits of the next, hence 0xFF and 0x03. The six
  // spare bits stay zero, here and after setAll below.
  set.setNumComponents(10);
  EXPECT_EQ(set.getNumSelected(), 10);
  EXPECT_EQ(set.getBits()[0], 0xFF);
  EXPECT_EQ(set.getBits()[1], 0x03);
  set.set(3);  // already selected: no change
  EXPECT_EQ(set.getNumSelected(), 10);
  set.clear(3);
  // Clearing a band twice must lower the count once. A count that went down on each call would
  // give 8 here instead of 9.
  set.clear(3);
  EXPECT_EQ(set.getNumSelected(), 9);
  EXPECT_FALSE(set.isSet(3));
  set.set(10);  // beyond the bands: ignored
  // Band 200 lies far past the two bytes in use, so the index has to be checked before any bit is
  // touched. The count of 9 shows that neither call had an effect.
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
  // Set and clear move b's gap from band 1 to band 0. The two sets now hold bands 1 and 2 and
  // compare equal, although they got there by different calls.
  b.set(1);
  b.clear(0);
  EXPECT_EQ(a, b);
  ZG3ComponentSet copy(a);
  EXPECT_EQ(copy, a);
  EXPECT_FALSE(copy.isSet(0));
  EXPECT_TRUE(copy.isSet(2));
}

// Each row gives a window lo..hi of samples and the coefficients first..last it needs after the
// given number of halvings. Level 0 leaves the window alone: 7..9 stays 7..9. In the fifth row
// 8..100 becomes 4..50 after one level; the next high-pass step starts one coefficient early, at
// 1, and ends at 24, because 51 samples have only 25 high-pass coefficients.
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

// Subband 0 is the coarsest low-pass band, and after it each level takes four numbers, coarsest
// level first: low-pass, high-pass across, high-pass down, both. With 3 levels, subband 5 opens
// the second group and so belongs to level 2, while subband 12 closes the third and belongs to
// level 1.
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

TEST(ZG3SubblockRectLocator, SubbandsUsedByTheScalesAskedFor) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 48, 3, 8, 1);  // subbands 0..12
  // The scales run from first up to but not including end. The high-pass subbands of scale s are
  // those of level s + 1, so scale 0 takes 10, 11 and 12. Subbands 0 and 1 turn up only in the
  // rows whose end is 3, the number of levels.
  struct Case {
    const char* name;
    uint8_t first, end;
    std::vector<uint32_t> used;
  } cases[] = {
      {"every scale", 0, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"full resolution only", 0, 1, {10, 11, 12}},
      {"scale 1 and coarser", 1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Subband 5, the low-pass part of level 2, is first needed at scale 2; subband 9,
      // the low-pass part of level 1, at scale 1.
      {"scale 1 only", 1, 2, {6, 7, 8, 9}},
      {"coarsest scale", 3, 3, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZG3SubblockRectLocator locator(info);
    ZG3Rect rect;
    // The scene is given in the coordinates of the first scale, so the full rectangle is asked for
    // at that same scale.
    ASSERT_EQ(info.getSupportAtScale(c.first, true, true, rect), 0u);
    ASSERT_EQ(locator.setScene(rect, c.first, c.end), 0u);
    std::vector<uint32_t> used;
    for (uint32_t k = 0; k < info.numSubbands; ++k) {
      if (locator.isSubbandUsedToDecode(k)) used.push_back(k);
    }
    EXPECT_EQ(used, c.used);
    // The whole image supports every subblock of a used subband entirely.
    for (uint32_t k = 0; k < info.numSubbands; ++k) {
      const auto& sb = info.getSubbands()[k];
      for (uint32_t i = 0; i < static_cast<uint32_t>(sb.numSubblockRows) * sb.numSubblockCols; ++i) {
        const ZG3PlaneDesc key(static_cast<uint8_t>(k), i, 0, 0);
        const bool on = locator.isSubbandUsedToDecode(k);
        ASSERT_EQ(locator.subblockSupportsScene(key), on) << k << ":" << i;
        // Partial support must be false in both situations: when the scene covers the subblock
        // entirely and when the subband is not used at all. The weight tells the two apart, 1
        // against 0.
        ASSERT_FALSE(locator.subblockPartiallySupportsScene(key)) << k << ":" << i;
        ASSERT_EQ(locator.subblockLocalWeight(key), on ? 1.0f : 0.0f) << k << ":" << i;
      }
    }
  }
}

TEST(ZG3SubblockRectLocator, SupportsAndWeightsOfAPartialScene) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 64, 1, 8, 1);  // subbands of 32 x 32: 4 x 4 subblocks
  ZG3SubblockRectLocator locator(info);
  // Columns 0..21 need low-pass and high-pass coefficients 0..11 of the level.
  ASSERT_EQ(locator.setScene(ZG3Rect(0, 0, 21, 63), 0, 1), 0u);
  for (uint32_t k = 0; k <= 4; ++k) {
    ASSERT_NE(locator.getSupport(k), nullptr);
    EXPECT_EQ(*locator.getSupport(k), ZG3Rect(0, 0, 11, 31)) << k;
  }
  // Subblocks are 8 wide and numbered along the rows, 4 to a row. Support columns 0..11 cover all
  // of subblock 0, columns 8..11 of subblock 1 (4 of 8, weight 0.5) and nothing of subblock 2,
  // which starts at column 16. Subblock 13 is row 3, column 1, and gets the same half as subblock
  // 1.
  struct Case {
    uint32_t subblock;
    bool supports, partial;
    float weight;
  } cases[] = {{0, true, false, 1.0f}, {1, true, true, 0.5f}, {2, false, false, 0.0f}, {13, true, true, 0.5f}};
  for (uint8_t subband : {1, 2, 4}) {
    for (const auto& c : cases) {
      const ZG3PlaneDesc key(subband, c.subblock, 0, 0);
      EXPECT_EQ(locator.subblockSupportsScene(key), c.supports) << int(subband) << ":" << c.subblock;
      EXPECT_EQ(locator.subblockPartiallySupportsScene(key), c.partial) << int(subband) << ":" << c.subblock;
      EXPECT_FLOAT_EQ(locator.subblockLocalWeight(key), c.weight) << int(subband) << ":" << c.subblock;
    }
  }

  // At scale 1 subband 0 and the level's low-pass correction (subband 1) are needed,
  // not the detail subbands; the scene is in their coordinates.
  ASSERT_EQ(locator.setScene(ZG3Rect(0, 0, 10, 31), 1, 1), 0u);
  EXPECT_EQ(*locator.getSupport(0), ZG3Rect(0, 0, 10, 31));
  // Subblock 1 spans columns 8..15 and the scene ends at column 10, so 3 of its 8 columns count;
  // its rows are all inside.
  EXPECT_FLOAT_EQ(locator.subblockLocalWeight(ZG3PlaneDesc(0, 1, 0, 0)), 3.0f / 8.0f);
  EXPECT_TRUE(locator.subblockSupportsScene(ZG3PlaneDesc(1, 0, 0, 0)));
  EXPECT_FALSE(locator.subblockSupportsScene(ZG3PlaneDesc(2, 0, 0, 0)));
}

TEST(ZG3SubblockRectLocator, SceneOfACroppedImage) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 64, 1, 8, 1);
  // The crop leaves a virtual image of 32 x 32 whose corner is sample (8, 8) of the full one.
  info.cropRect = ZG3Rect(8, 8, 39, 39);
  ZG3SubblockRectLocator locator(info);
  // The scene is given in the virtual image and lands at the crop's corner.
  ASSERT_EQ(locator.setScene(ZG3Rect(0, 0, 7, 7), 0, 1), 0u);
  EXPECT_EQ(locator.getScene(), ZG3Rect(8, 8, 15, 15));
  // Samples 8..15 need low-pass coefficients 4..8: sample 15 is odd and lies between coefficients
  // 7 and 8.
  EXPECT_EQ(*locator.getSupport(1), ZG3Rect(4, 4, 8, 8));
  EXPECT_FLOAT_EQ(locator.subblockLocalWeight(ZG3PlaneDesc(1, 0, 0, 0)), 16.0f / 64.0f);
  // Subblock 5 is row 1, column 1, and starts at (8, 8), so it shares just that one coefficient
  // with the support. Subblock 0 shares 4..7 both ways, which gives the 16 above.
  EXPECT_FLOAT_EQ(locator.subblockLocalWeight(ZG3PlaneDesc(1, 5, 0, 0)), 1.0f / 64.0f);
  EXPECT_FALSE(locator.subblockSupportsScene(ZG3PlaneDesc(1, 2, 0, 0)));
}

TEST(ZG3SubblockRectLocator, RefusedScenes) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 64, 2, 8, 1);
  info.cropRect = ZG3Rect(8, 8, 39, 39);
  // The virtual image is 32 x 32, so column 32 is the first one outside. At scale 1 it is 16 x 16,
  // which puts row 16 outside. The image has 2 levels, so an end or first level of 3 is refused.
  struct Case {
    const char* name;
    ZG3Rect rect;
    uint8_t first, end;
  } cases[] = {
      {"negative corner", ZG3Rect(-1, 0, 5, 5), 0, 2},
      {"beyond the virtual image's right edge", ZG3Rect(0, 0, 32, 5), 0, 2},
      {"beyond the bottom edge at its scale", ZG3Rect(0, 0, 5, 16), 1, 2},
      {"end level beyond the image", ZG3Rect(0, 0, 5, 5), 0, 3},
      {"first level beyond the image", ZG3Rect(0, 0, 0, 0), 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZG3SubblockRectLocator locator(info);
    // A valid scene comes first, so that the checks below show a refused call dropping the earlier
    // supports instead of leaving them in force.
    ASSERT_EQ(locator.setScene(ZG3Rect(0, 0, 31, 31), 0, 2), 0u);
    EXPECT_EQ(locator.setScene(c.rect, c.first, c.end), KX_STS_ZorbelBadArgument);
    // Without a support table no subblock carries the scene.
    EXPECT_EQ(locator.getSupport(0), nullptr);
    EXPECT_FALSE(locator.subblockSupportsScene(ZG3PlaneDesc(5, 0, 0, 0)));
    EXPECT_EQ(locator.subblockLocalWeight(ZG3PlaneDesc(5, 0, 0, 0)), 0.0f);
  }
}

TEST(ZG3SubblockRectLocator, MergeCopiesTheWindowOfEveryBand) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 20, 20, 1, 4, 2);  // subband 1: 10 x 10, last column 2 wide
  ZG3SubblockRectLocator locator(info);
  for (uint32_t subblock : {0u, 2u}) {  // a full 4 x 4 subblock and a 2 x 4 edge one
    uint16_t w, h;
    info.getSubblockWidthHeight(1, subblock, w, h);
    // The destinations start with different negative values, so an untouched coefficient can't
    // pass for a copied one and a mix-up of the two bands shows.
    std::vector<int32_t> src0(w * h), src1(w * h), dst0(w * h, -1), dst1(w * h, -2);
    for (int i = 0; i < w * h; ++i) {
      src0[i] = i;
      src1[i] = 100 + i;
    }
    const int32_t* src[2] = {src0.data(), src1.data()};
    int32_t* dst[2] = {dst0.data(), dst1.data()};
    // The window is columns 1..5 and rows 1..2, both ends included. Column 5 lies beyond either
    // subblock, so the copy has to be cut at the width. In the 4 wide one, an uncut row 2 would
    // write index 2 * 4 + 5 = 13, which is column 1 of row 3 and must stay -1.
    ASSERT_EQ(locator.subblockMergeCoef(ZG3PlaneDesc(1, subblock, 0, 0), dst, 0, 0, 0, 0, src, 1, 5, 1, 2, 2), 0u);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= 1 && x <= 5 && y >= 1 && y <= 2;
        EXPECT_EQ(dst0[y * w + x], inside ? y * w + x : -1) << subblock << " " << x << "," << y;
        EXPECT_EQ(dst1[y * w + x], inside ? 100 + y * w + x : -2) << subblock << " " << x << "," << y;
      }
    }
  }
  // A band without a buffer is accepted: the call succeeds with a null pointer in the list.
  int32_t* none[1] = {nullptr};
  EXPECT_EQ(locator.subblockZeroCoef(ZG3PlaneDesc(1, 0, 0, 0), none, 1), 0u);
}
