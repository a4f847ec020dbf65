// Subband and subblock geometry, geometry checks and level projections of ZG3 images.
#include <gtest/gtest.h>

#include <cmath>

#include "support/kx_utilException.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Fills in the header fields only. The subband table does not exist until a test calls
// setup_subbands(), and 32 bit-planes are set because checkGeometry() refuses a count such as 16.
ZG3ImageInfo makeInfo(int32_t width, uint32_t height, uint8_t levels, uint16_t subblock = 64, uint16_t bands = 1) {
  ZG3ImageInfo info;
  info.width = width;
  info.height = height;
  info.numLevels = levels;
  info.subblockSize = subblock;
  info.numBands = bands;
  info.numBitplanes = 32;
  return info;
}

// Corners are inclusive, so a rectangle is x1 - x0 + 1 wide; a full 100-column image ends at 99.
void expectRect(const ZG3Rect& r, int x0, int y0, int x1, int y1) {
  EXPECT_EQ(x0, r.x0);
  EXPECT_EQ(y0, r.y0);
  EXPECT_EQ(x1, r.x1);
  EXPECT_EQ(y1, r.y1);
}

}  // namespace

TEST(ZG3ImageInfo, DefaultsOfAnImageNeverRead) {
  const ZG3ImageInfo info;
  EXPECT_EQ(254u, info.colorTransform);
  EXPECT_EQ(254u, info.auxWord);
  EXPECT_EQ(5u, info.aux1);
  EXPECT_EQ(3u, info.aux3);
  EXPECT_EQ(5u, info.planesetStyle);
  EXPECT_EQ(0xFFFFFFFFu, info.imageNumber);
  // This is the empty rectangle: -1 - 0 + 1 and 0 - 1 + 1 both give a size of zero. Clipping away
  // a whole rectangle yields the same four values.
  expectRect(info.cropRect, 0, 1, -1, 0);
}

TEST(ZG3ImageInfo, SubbandTableOfOddSizedImage) {
  ZG3ImageInfo info = makeInfo(5, 3, 1);
  ASSERT_EQ(0u, info.setup_subbands());
  ASSERT_EQ(5, info.numSubbands);
  // One level gives five entries. Entries 1 to 4 split 5 x 3 into columns 3 + 2 and rows 2 + 1,
  // the odd one going to the first half, and their 6 + 4 + 3 + 2 cells add up to the image's 15.
  // Entry 0 has the size of entry 1.
  const uint32_t expected[5][2] = {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(expected[s][0], info.getSubbands()[s].width) << s;
    EXPECT_EQ(expected[s][1], info.getSubbands()[s].height) << s;
  }
  // setup_subbands() also sets the crop to the whole image. Each subband is smaller than one 64 x
  // 64 subblock, hence five subblocks in total.
  expectRect(info.cropRect, 0, 0, 4, 2);
  EXPECT_EQ(5u, info.numSubblocks);
}

TEST(ZG3ImageInfo, LastSubblockColumnIsPartial) {
  ZG3ImageInfo info = makeInfo(100, 64, 0);
  ASSERT_EQ(0u, info.setup_subbands());
  EXPECT_EQ(2, info.getSubbands()[0].numSubblockCols);
  EXPECT_EQ(1, info.getSubbands()[0].numSubblockRows);
  // Row and column start at 9 so that the expected 0 and 1 can only come from the call.
  uint16_t w = 0, h = 0, row = 9, col = 9;
  // 100 columns are 64 + 36, so subblock 1 is 36 wide and covers columns 64 to 99. Index and
  // row/column lookups are checked as inverses of each other.
  info.getSubblockWidthHeight(0, 1, w, h);
  EXPECT_EQ(36, w);
  EXPECT_EQ(64, h);
  info.getSubblockRowCol(0, 1, row, col);
  EXPECT_EQ(0, row);
  EXPECT_EQ(1, col);
  EXPECT_EQ(1u, info.getSubblockIndex(0, 0, 1));
  ZG3Rect support;
  info.getSubblockSupport(0, 1, support);
  expectRect(support, 64, 0, 99, 63);
}

TEST(ZG3ImageInfo, TooManyLevelsLeavesTableUntouched) {
  ZG3ImageInfo info = makeInfo(5, 3, 1);
  ASSERT_EQ(0u, info.setup_subbands());
  info.numLevels = 63;
  // The level count is refused before the table is replaced, so the five entries of the earlier
  // setup, with their sizes, are still there after the error.
  EXPECT_EQ(KX_STS_BadNumberOfLevels, info.setup_subbands());
  EXPECT_EQ(5, info.numSubbands);
  EXPECT_EQ(3u, info.getSubbands()[0].width);
}

TEST(ZG3ImageInfo, MaxLevelsAndRangeBits) {
  // The smaller side decides: 1000 rows do not help a width of 64. Going from 64 to 65 columns,
  // past a power of two, allows one more level.
  EXPECT_EQ(4u, ZG3ImageInfo::calcMaxNLev(64, 1000));
  EXPECT_EQ(5u, ZG3ImageInfo::calcMaxNLev(65, 1000));
  EXPECT_EQ(0u, ZG3ImageInfo::calcMaxNLev(4, 4));
  ZG3ImageInfo info;
  info.rangeMax = 255;
  // The result is the number of bits needed to hold rangeMax itself: 255 fits in 8, 256 needs a
  // ninth, and 0 needs none.
  EXPECT_EQ(8u, info.getNumPrecisionBitsOfRange());
  info.rangeMax = 256;
  EXPECT_EQ(9u, info.getNumPrecisionBitsOfRange());
  info.rangeMax = 0;
  EXPECT_EQ(0u, info.getNumPrecisionBitsOfRange());
}

TEST(ZG3ImageInfo, CheckedQuantizationAndDeepCopy) {
  ZG3ImageInfo info = makeInfo(64, 64, 2, 64, 2);
  ASSERT_EQ(0u, info.setup_subbands());
  ZG3ImageInfo::QuantizationInfo q[2];
  q[0].step = 1.0f;
  q[0].minimum = 0.0f;
  // With a step of 1 and a minimum of 0 this range spans 2^29 steps, which the checked setter
  // refuses. The refusal stores nothing, so the pointer is still null afterwards.
  q[0].maximum = std::ldexp(1.0f, 29);
  q[1] = q[0];
  EXPECT_EQ(KX_STS_ZorbelQuantizationOverflow, info.setQuantizationInfo(q, true));
  EXPECT_EQ(nullptr, info.getQuantizationInfo());
  q[0].maximum = q[1].maximum = 100.0f;
  ASSERT_EQ(0u, info.setQuantizationInfo(q, true));

  const ZG3ImageInfo copy(info);
  EXPECT_TRUE(copy == info);
  EXPECT_NE(copy.getQuantizationInfo(), info.getQuantizationInfo());
  EXPECT_NE(copy.getSubbands(), info.getSubbands());

  // A NaN step is never equal, NaN maxima are.
  ZG3ImageInfo other(info);
  // A plain floating-point comparison finds NaN unequal even to itself, so the equality expected
  // below needs the comparison of maxima to treat NaN specially. The values go in with checking
  // off.
  ZG3ImageInfo::QuantizationInfo nanMax[2] = {q[0], q[1]};
  nanMax[0].maximum = nanMax[1].maximum = NAN;
  info.setQuantizationInfo(nanMax, false);
  other.setQuantizationInfo(nanMax, false);
  EXPECT_TRUE(info == other);
  nanMax[0].step = NAN;
  other.setQuantizationInfo(nanMax, false);
  EXPECT_FALSE(info == other);
}

TEST(ZG3ImageInfo, GeometryCheckRefusesImpossibleHeaders) {
  // With levels present the row limit applies to the largest subbands, which are half the image
  // height. The largest height, 2 * 65535 * 16383, halves to exactly 65535 rows of 16383. A height
  // of 2^31 - 1 halves to 2^30, which needs 65541 such rows and is refused.
  struct Case {
    const char* name;
    int32_t width;
    uint32_t height;
    uint8_t levels;
    uint16_t subblock;
    uint16_t bands;
    uint8_t bitplanes;
    KX_STATUS status;
  } cases[] = {
      {"plain", 1000, 800, 5, 64, 3, 32, 0},
      {"zero width", 0, 800, 5, 64, 3, 32, KX_STS_CorruptFile},
      {"zero height", 1000, 0, 5, 64, 3, 32, KX_STS_CorruptFile},
      // Heights of 2^31 and more fail the subblock-row limit, or the subblock-buffer
      // limit with subblocks large enough for the rows.
      {"height 2^31", 1000, 0x80000000u, 5, 64, 3, 32, KX_STS_CorruptFile},
      {"height 2^31, subblocks of 16385", 1000, 0x80000000u, 5, 16385, 1, 32, KX_STS_CorruptFile},
      {"height 2^32 - 1, subblocks of 65535", 1000, 0xFFFFFFFFu, 0, 65535, 1, 32, KX_STS_CorruptFile},
      {"height 2^31 - 1, subblocks of 16383", 1000, 0x7FFFFFFFu, 5, 16383, 1, 32, KX_STS_CorruptFile},
      {"largest height", 1000, 2u * 65535 * 16383, 5, 16383, 1, 32, 0},
      {"no bands", 1000, 800, 5, 64, 0, 32, KX_STS_CorruptFile},
      {"16 bit-planes", 1000, 800, 5, 64, 3, 16, KX_STS_CorruptFile},
      {"no subblock size", 1000, 800, 5, 0, 3, 32, KX_STS_CorruptFile},
      {"63 levels", 1000, 800, 63, 64, 3, 32, KX_STS_BadNumberOfLevels},
      {"more levels than the size allows", 64, 64, 5, 64, 1, 32, KX_STS_BadNumberOfLevels},
      {"over 65535 subblock columns", 0x7FFFFFFF, 64, 1, 1, 1, 32, KX_STS_CorruptFile},
      {"subblock buffer over 32 bits", 100000, 100000, 5, 65535, 1, 32, KX_STS_CorruptFile},
      {"row buffer over 32 bits", 40000000, 1000, 5, 4096, 8, 32, KX_STS_CorruptFile},
      {"largest row buffer that fits", 30000000, 1000, 5, 4096, 8, 32, 0},
  };
  for (const Case& c : cases) {
    // setup_subbands() is not called first: the check works from the header fields alone, so it
    // can run before any table is built for a bad header.
    ZG3ImageInfo info = makeInfo(c.width, c.height, c.levels, c.subblock, c.bands);
    info.numBitplanes = c.bitplanes;
    EXPECT_EQ(c.status, info.checkGeometry()) << c.name;
  }
}

TEST(ZG3ImageInfo, CropCheckKeepsCropInsideShiftedImage) {
  // The crop is in the coordinates of the image reduced by the shift. At shift 1 the 1000 x 800
  // image is 500 x 400, so 499 and 399 are the last valid corners and 500 is one too far. Shifts
  // outside 0 to the level count are refused.
  struct Case {
    int x0, y0, x1, y1;
    int8_t shift;
    KX_STATUS status;
  } cases[] = {
      {100, 100, 499, 399, 1, 0},
      {0, 0, 499, 399, 1, 0},
      {0, 0, 500, 399, 1, KX_STS_CorruptFile},  // past the width at level 1
      {-1, 0, 10, 10, 0, KX_STS_CorruptFile},
      {10, 10, 5, 20, 0, KX_STS_CorruptFile},
      {0, 0, 10, 10, -1, KX_STS_CorruptFile},
      {0, 0, 10, 10, 6, KX_STS_CorruptFile},     // more than the levels
  };
  for (const Case& c : cases) {
    ZG3ImageInfo info = makeInfo(1000, 800, 5);
    info.cropRect = ZG3Rect(c.x0, c.y0, c.x1, c.y1);
    info.levelShift = c.shift;
    EXPECT_EQ(c.status, info.checkCrop()) << c.x0 << "," << c.x1 << " shift " << int(c.shift);
  }
}

TEST(ZG3ImageInfo, SupportAtScale) {
  ZG3ImageInfo info = makeInfo(1000, 800, 5);
  ASSERT_EQ(0u, info.setup_subbands());
  ZG3Rect out;
  ASSERT_EQ(0u, info.getSupportAtScale(2, false, false, out));
  // Scale 2 divides by four: 1000 x 800 becomes 250 x 200. A negative scale enlarges, so -1
  // doubles both sides.
  expectRect(out, 0, 0, 249, 199);
  ASSERT_EQ(0u, info.getSupportAtScale(-1, false, false, out));
  expectRect(out, 0, 0, 1999, 1599);

  info.cropRect = ZG3Rect(100, 100, 499, 399);
  info.levelShift = 1;
  info.cropped = true;
  // The scale now counts from the shifted image: 0 returns the crop unchanged despite the shift of
  // 1, and scale 1 halves its 400 x 300 cells to 200 x 150, starting at (50, 50).
  ASSERT_EQ(0u, info.getSupportAtScale(0, true, true, out));
  expectRect(out, 100, 100, 499, 399);
  ASSERT_EQ(0u, info.getSupportAtScale(1, true, true, out));
  expectRect(out, 50, 50, 249, 199);

  // Enlarging 2^30 columns by four gives 2^32, which no 32-bit coordinate can hold.
  ZG3ImageInfo huge = makeInfo(0x40000000, 100, 0);
  EXPECT_EQ(KX_STS_ZorbelIntegerOverflow, huge.getSupportAtScale(-2, false, false, out));
}

TEST(ZG3Projectors, ProjectionsAndClipping) {
  ZG3Rect out;
  ZG3Projectors::projectRect(ZG3Rect(5, 5, 14, 9), 1, out);
  // The far corner is not simply halved: 14 gives 6, not 7. Enlarging takes in the whole last
  // cell, so 14 becomes 2 * 15 - 1 = 29.
  expectRect(out, 2, 2, 6, 4);
  ZG3Projectors::projectRect(ZG3Rect(5, 5, 14, 9), -1, out);
  expectRect(out, 10, 10, 29, 19);

  // Doubling 2^30 gives 2^31, one more than int32_t can hold; halving it is fine.
  const int32_t dims[2] = {0x40000000, 10};
  int32_t projected[2] = {0, 0};
  EXPECT_EQ(KX_STS_ZorbelIntegerOverflow, ZG3Projectors::projectImageDims(dims, -1, projected));
  EXPECT_EQ(0u, ZG3Projectors::projectImageDims(dims, 1, projected));
  EXPECT_EQ(0x20000000, projected[0]);

  // The rectangles overlap, but (0, 0) lies outside the second one, and the expected return is 1
  // rather than 0.
  EXPECT_EQ(1u, ZG3Projectors::projectVirtualSupportNew(ZG3Rect(0, 0, 20, 20), 0, ZG3Rect(5, 5, 30, 30), 0, out));

  // The rectangle is clipped in place, in level 1 coordinates, where 100 x 80 has become 50 x 40.
  // One that lies wholly outside is no error: the status is 0 and the rectangle becomes the empty
  // one, so callers must check for that.
  ZG3Rect clip(-5, -5, 200, 50);
  ASSERT_EQ(0u, ZG3Projectors::clipAtScale(100, 80, clip, 1));
  expectRect(clip, 0, 0, 49, 39);
  ZG3Rect gone(60, 60, 70, 70);
  ASSERT_EQ(0u, ZG3Projectors::clipAtScale(100, 80, gone, 1));
  expectRect(gone, 0, 1, -1, 0);

  EXPECT_TRUE(ZG3Projectors::isValidSupport(100, 80, ZG3Rect(0, 0, 49, 39), 1));
  EXPECT_FALSE(ZG3Projectors::isValidSupport(100, 80, ZG3Rect(0, 0, 50, 39), 1));

  ZG3Rect decode;
  // This call and the next differ only in the last flag: false refuses the smaller rectangle, true
  // returns it unchanged.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, ZG3Projectors::projectSupportForDecode(ZG3Rect(0, 0, 99, 99), 0, 0,
                                                                              ZG3Rect(10, 10, 50, 50), 100, 100,
                                                                              false, decode));
  ASSERT_EQ(0u, ZG3Projectors::projectSupportForDecode(ZG3Rect(0, 0, 99, 99), 0, 0, ZG3Rect(10, 10, 50, 50), 100,
                                                        100, true, decode));
  expectRect(decode, 10, 10, 50, 50);
}

TEST(ZG3Projectors, OldVirtualSupportBetweenLevels) {
  // These are the full-size dimensions. The second argument is the change of level and the fourth
  // the level arrived at, so the input's own level is their difference: 2 - 1 = 1 in the first
  // call, where the image is 50 wide and column 50 is already outside.
  const int32_t dims[2] = {100, 80};
  ZG3Rect out;
  // A rectangle outside the image at its own level is refused.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, ZG3Projectors::projectVirtualSupportOld(ZG3Rect(0, 0, 50, 10), 1, dims, 2, out));
  // Reducing by one level: corners halved, far corners rounded up and kept in the image.
  ASSERT_EQ(0u, ZG3Projectors::projectVirtualSupportOld(ZG3Rect(3, 2, 49, 39), 1, dims, 1, out));
  // 3 and 2 halve down to 1 and 1, while 49 and 39 halve up to 25 and 20.
  expectRect(out, 1, 1, 25, 20);
  // Enlarging: the last column and row of the smaller image reach the larger one's last.
  ASSERT_EQ(0u, ZG3Projectors::projectVirtualSupportOld(ZG3Rect(10, 5, 49, 39), -1, dims, 0, out));
  expectRect(out, 20, 10, 99, 79);
}
