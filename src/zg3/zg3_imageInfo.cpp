// Image information of a ZG3/ZG4 image: subband table, quantization, geometry checks
// and level projections.
#include "zg3/zg3_imageInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Derives the subband and subblock layout of an image from its size and level count, checks sizes
// and crops against the limits of the decoder, and maps rectangles between resolution levels.
// Rectangles are inclusive at both ends, a positive level reduces and a negative one enlarges.
// setup_subbands must run before the subblock queries, which read the table it builds, and again
// after a change to the size, level count or subblock size. The projection functions carry a
// corner and a size rather than two corners, and most of them test for 32-bit overflow before
// computing.
ZG3Rect makeRect(int x0, int y0, int x1, int y1) {
  ZG3Rect rect;
  rect.x0 = x0;
  rect.y0 = y0;
  rect.x1 = x1;
  rect.y1 = y1;
  return rect;
}

// The one canonical empty rectangle, with width -1 - 0 + 1 = 0 and height 0 - 1 + 1 = 0. It also
// marks a crop that has not been set yet.
ZG3Rect emptyRect() { return makeRect(0, 1, -1, 0); }

// Matches that exact pattern and no other inverted rectangle: (5, 5, 4, 4) is not recognized.
bool isEmptyRect(const ZG3Rect& rect) { return rect.x0 == 0 && rect.y0 == 1 && rect.x1 == -1 && rect.y1 == 0; }

bool sameRect(const ZG3Rect& a, const ZG3Rect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// NaN never equals itself under ==, so two unset values need the extra test to count as equal.
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Rounds up without computing v + 1, which would wrap to 0 for 0xFFFFFFFF. For example, 5 gives 3.
uint32_t ceilHalf(uint32_t v) { return v / 2 + (v & 1); }

// Projects a rectangle's corner and size; false when a value would not fit 32 bits.
bool projectCornerAndSize(const ZG3Rect& r, int level, ZG3Rect& out) {
  // Sizes are projected instead of far corners: columns 8 to 15 at level 1 start at 4 and have 8 /
  // 2 = 4 columns, so they end at 7.
  const int32_t w = r.x1 - r.x0 + 1;
  const int32_t h = r.y1 - r.y0 + 1;
  if (KXMath::willProjectionOverflow(r.x0, level) || KXMath::willProjectionOverflow(r.y0, level) ||
      KXMath::willProjectionOverflow(w, level) || KXMath::willProjectionOverflow(h, level))
    return false;
  out.x0 = KXMath::projectImagePoint(r.x0, level);
  out.y0 = KXMath::projectImagePoint(r.y0, level);
  // The corner and the size can each fit 32 bits while their sum does not, as with 1500000000 +
  // 1000000000, so the sum is formed in 64 bits and tested before narrowing. On that failure out
  // already holds the new corner, and callers must not use it.
  const int64_t x1 = int64_t(out.x0) + KXMath::projectImageDimension(w, level) - 1;
  const int64_t y1 = int64_t(out.y0) + KXMath::projectImageDimension(h, level) - 1;
  if (x1 > std::numeric_limits<int32_t>::max() || y1 > std::numeric_limits<int32_t>::max()) return false;
  out.x1 = int32_t(x1);
  out.y1 = int32_t(y1);
  return true;
}

}  // namespace

// NaN marks a value as not set, which keeps it distinct from a genuine 0.
ZG3ImageInfo::QuantizationInfo::QuantizationInfo()
    : minimum(std::numeric_limits<float>::quiet_NaN()),
      maximum(std::numeric_limits<float>::quiet_NaN()),
      spare(std::numeric_limits<float>::quiet_NaN()),
      step(std::numeric_limits<float>::quiet_NaN()) {}

// The empty crop is a placeholder that setup_subbands replaces with the full image; a crop
// assigned earlier is kept.
ZG3ImageInfo::ZG3ImageInfo() : cropRect(emptyRect()) {}

ZG3ImageInfo::ZG3ImageInfo(const ZG3ImageInfo& other)
    : imageNumber(other.imageNumber),
      numLevels(other.numLevels),
      width(other.width),
      height(other.height),
      subblockSize(other.subblockSize),
      numBands(other.numBands),
      numBitplanes(other.numBitplanes),
      dataType(other.dataType),
      rangeMin(other.rangeMin),
      rangeMax(other.rangeMax),
      colorSpace(other.colorSpace),
      codingColorSpace(other.codingColorSpace),
      colorTransform(other.colorTransform),
      aux1(other.aux1),
      aux2(other.aux2),
      auxWord(other.auxWord),
      aux3(other.aux3),
      aux4(other.aux4),
      numSubbands(other.numSubbands),
      numSubblocks(other.numSubblocks),
      cropRect(other.cropRect),
      levelShift(other.levelShift),
      cropped(other.cropped),
      locked(other.locked),
      keyIdBytes(other.keyIdBytes),
      optimizable(other.optimizable),
      planesetOrder(other.planesetOrder),
      planesetStyle(other.planesetStyle) {
  // Each object owns its own array, so the entries are copied. Validation is off because a copy
  // must reproduce the source even when its values would not pass the check. numBands is already
  // set by the initializer list and gives the array length.
  if (setQuantizationInfo(other.quantization.get(), false) != KX_STS_Success) throw KXUtilException(KX_STS_OutOfMemory);
  // The subband table is rebuilt from the copied sizes rather than copied, and only when the
  // source has one. Any failure is reported as an out-of-memory exception.
  if (other.subbands && setup_subbands() != KX_STS_Success) throw KXUtilException(KX_STS_OutOfMemory);
}

// The subband table is left out of the comparison because it follows from the size, level count
// and subblock size compared here.
bool ZG3ImageInfo::operator==(const ZG3ImageInfo& o) const {
  if (imageNumber != o.imageNumber || width != o.width || height != o.height || numLevels != o.numLevels ||
      numBands != o.numBands || numBitplanes != o.numBitplanes || subblockSize != o.subblockSize ||
      numSubbands != o.numSubbands || rangeMin != o.rangeMin || rangeMax != o.rangeMax ||
      colorSpace != o.colorSpace || codingColorSpace != o.codingColorSpace || colorTransform != o.colorTransform ||
      aux1 != o.aux1 || aux2 != o.aux2 || auxWord != o.auxWord || aux3 != o.aux3 || aux4 != o.aux4 ||
      dataType != o.dataType || !sameRect(cropRect, o.cropRect) || cropped != o.cropped ||
      levelShift != o.levelShift || locked != o.locked || keyIdBytes != o.keyIdBytes ||
      optimizable != o.optimizable || planesetOrder != o.planesetOrder || planesetStyle != o.planesetStyle)
    return false;
  // Equal pointers mean that neither side has quantization, or that an object is compared with
  // itself.
  if (quantization == o.quantization) return true;
  if (!quantization || !o.quantization) return false;
  // numBands was found equal above, so the index stays within both arrays. NaN matches NaN for
  // maximum and spare, but a NaN minimum or step makes the objects differ.
  for (uint32_t band = 0; band < numBands; ++band) {
    const QuantizationInfo& a = quantization[band];
    const QuantizationInfo& b = o.quantization[band];
    if (!(a.minimum == b.minimum) || !(a.step == b.step)) return false;
    if (!sameFloat(a.maximum, b.maximum) || !sameFloat(a.spare, b.spare)) return false;
  }
  return true;
}

KX_STATUS ZG3ImageInfo::setup_subbands() {
  if (numLevels > s_maxNumLevels) return KX_STS_BadNumberOfLevels;
  // Four entries per level plus the final low-pass band. The count is held in 8 bits, which
  // requires s_maxNumLevels to stay at or below 63 (4 * 63 + 1 = 253).
  numSubbands = uint8_t(4 * numLevels + 1);
  if (isEmptyRect(cropRect)) cropRect = makeRect(0, 0, width - 1, int32_t(height) - 1);

  subbands.reset();
  subbands.reset(new (std::nothrow) SubbandInfo[numSubbands]);
  if (!subbands) return KX_STS_ZorbelOutOfMemory;

  uint32_t w = uint32_t(width);
  uint32_t h = height;
  // Fills the table from the largest bands at the end down to the smallest at the start. A level
  // splits the current size into floor and ceiling halves, and the ceiling halves become the input
  // of the next. A 5 x 3 image with one level gives entry 4 = 2 x 1, entry 3 = 3 x 1, entry 2 = 2
  // x 2, and entries 1 and 0 = 3 x 2.
  for (int i = 4 * numLevels; i > 0; i -= 4) {
    subbands[i] = {w / 2, h / 2, 0, 0};
    subbands[i - 1] = {ceilHalf(w), h / 2, 0, 0};
    subbands[i - 2] = {w / 2, ceilHalf(h), 0, 0};
    subbands[i - 3] = {ceilHalf(w), ceilHalf(h), 0, 0};
    w = ceilHalf(w);
    h = ceilHalf(h);
  }
  subbands[0] = {w, h, 0, 0};

  numSubblocks = 0;
  const uint32_t size = subblockSize;
  for (uint32_t s = 0; s < numSubbands; ++s) {
    SubbandInfo& band = subbands[s];
    // A one-pixel side has a floor half of 0, so empty bands do occur; they keep zero rows and
    // columns and add nothing to the total. The size test also prevents a division by zero below.
    if (size == 0 || band.width == 0 || band.height == 0) continue;
    // checkGeometry keeps these within 16 bits for files; the cast only guards
    // callers that skip it.
    const uint64_t rows = (uint64_t(band.height) + size - 1) / size;
    // Rounds up so that a partial subblock at the edge counts: a band 100 wide with size 64 gives
    // 163 / 64 = 2 columns.
    const uint64_t cols = (uint64_t(band.width) + size - 1) / size;
    band.numSubblockRows = uint16_t(std::min<uint64_t>(rows, 0xFFFF));
    band.numSubblockCols = uint16_t(std::min<uint64_t>(cols, 0xFFFF));
    numSubblocks += uint64_t(band.numSubblockRows) * band.numSubblockCols;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3ImageInfo::checkGeometry() const {
  // Heights of 2^31 or more cannot pass the limits below: 65535 subblock rows of a band
  // of half the height need subblocks of 16385 lines or more, whose buffer is over 31 bits.
  if (width <= 0 || height == 0) return KX_STS_CorruptFile;
  // The zero test on subblockSize must come before the divisions further down.
  if (numBands == 0 || subblockSize == 0 || numBitplanes != 32) return KX_STS_CorruptFile;
  if (numLevels > s_maxNumLevels) return KX_STS_BadNumberOfLevels;
  // width is known to be positive here, so the cast to unsigned keeps its value.
  if (numLevels > calcMaxNLev(uint32_t(width), height)) return KX_STS_BadNumberOfLevels;

  // The widest subband is the first level's high-pass band of ceil(size / 2); with no
  // levels it is the image itself. Its subblock rows and columns are 16-bit.
  const uint64_t bandWidth = numLevels ? ceilHalf(uint32_t(width)) : uint32_t(width);
  // With subblocks of 64, a band may be at most 65535 * 64 = 4194240 lines, so an image with
  // levels may be twice that, 8388480.
  const uint64_t bandHeight = numLevels ? ceilHalf(height) : height;
  if ((bandWidth + subblockSize - 1) / subblockSize > 0xFFFF ||
      (bandHeight + subblockSize - 1) / subblockSize > 0xFFFF)
    return KX_STS_CorruptFile;

  // The decoder keeps a subblock of all bands and a full row of all bands as 32-bit
  // coefficients (twice that while transforming), and sizes both in 32-bit arithmetic.
  const uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
  // Two 32-bit coefficients. For three bands this caps the width at 2147483647 / 24 = 89478485.
  const uint64_t bytesPerSample = 8;
  if (uint64_t(subblockSize) * subblockSize * numBands * bytesPerSample > limit) return KX_STS_CorruptFile;
  if (uint64_t(uint32_t(width)) * numBands * bytesPerSample > limit) return KX_STS_CorruptFile;
  return KX_STS_Success;
}

// The crop is given in the coordinates of the image already reduced by levelShift: a width of 1000
// with shift 1 allows x1 up to 499. The unset placeholder fails the order test, so setup_subbands
// has to run first when no crop was assigned.
KX_STATUS ZG3ImageInfo::checkCrop() const {
  if (levelShift < 0 || levelShift > int(numLevels)) return KX_STS_CorruptFile;
  const int32_t w = KXMath::projectImageDimension(width, levelShift);
  const int32_t h = KXMath::projectImageDimension(int32_t(height), levelShift);
  if (cropRect.x0 < 0 || cropRect.y0 < 0 || cropRect.x1 < cropRect.x0 || cropRect.y1 < cropRect.y0 ||
      cropRect.x1 >= w || cropRect.y1 >= h)
    return KX_STS_CorruptFile;
  return KX_STS_Success;
}

// info must hold numBands entries, so numBands has to be set beforehand. It must not point into
// this object's own array, which is freed first. A null info clears the quantization, and a failed
// check or allocation also leaves none.
KX_STATUS ZG3ImageInfo::setQuantizationInfo(const QuantizationInfo* info, bool check) {
  quantization.reset();
  if (!info) return KX_STS_Success;
  if (check) {
    for (uint32_t band = 0; band < numBands; ++band)
      if (!ZG3Type::vaildFPQuantization(info[band].step, info[band].minimum, info[band].maximum, false))
        return KX_STS_ZorbelQuantizationOverflow;
  }
  quantization.reset(new (std::nothrow) QuantizationInfo[numBands]);
  if (!quantization) return KX_STS_OutOfMemory;
  std::copy(info, info + numBands, quantization.get());
  return KX_STS_Success;
}

// Finds the deepest decomposition allowed for the shorter side m, by growing c while 2^(c + 1) is
// below m. For 512 the loop stops at c = 8 and the result is 7, for 513 it is 8, and sides of 4 or
// less give 0. The shift is 64-bit because c + 1 reaches 32 for the largest sides.
uint32_t ZG3ImageInfo::calcMaxNLev(uint32_t width, uint32_t height) {
  const uint64_t m = std::min(width, height);
  uint32_t c = 1;
  while ((uint64_t(1) << (c + 1)) < m) ++c;
  return c - 1;
}

uint32_t ZG3ImageInfo::getNumPrecisionBitsOfRange() const {
  // The range is widened to include 0 before its bits are counted: 10 to 200 spans 200 and needs 8
  // bits, -100 to 50 spans 150 and also needs 8. A range of just 0 gives 0 bits. The subtraction
  // is 64-bit because the span of a full signed 32-bit range does not fit 32 signed bits.
  const int64_t low = std::min<int64_t>(rangeMin, 0);
  const int64_t high = std::max<int64_t>(rangeMax, 0);
  uint64_t span = uint64_t(high - low);
  uint32_t bits = 0;
  while (span) {
    ++bits;
    span >>= 1;
  }
  return bits;
}

// The index is row by row and local to one subband; it does not run on across subbands.
uint32_t ZG3ImageInfo::getSubblockIndex(uint8_t subband, uint16_t row, uint16_t col) const {
  return uint32_t(row) * subbands[subband].numSubblockCols + col;
}

void ZG3ImageInfo::getSubblockRowCol(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& col) const {
  // The band must not be empty, since its column count is the divisor. With 3 columns, index 7 is
  // row 2, column 1.
  const uint32_t cols = subbands[subband].numSubblockCols;
  row = uint16_t(index / cols);
  col = uint16_t(index % cols);
}

void ZG3ImageInfo::getSubblockWidthHeight(uint8_t subband, uint32_t index, uint16_t& w, uint16_t& h) const {
  uint16_t row, col;
  getSubblockInfo(subband, index, row, col, w, h);
}

void ZG3ImageInfo::getSubblockInfo(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& col, uint16_t& w,
                                   uint16_t& h) const {
  const SubbandInfo& band = subbands[subband];
  getSubblockRowCol(subband, index, row, col);
  const uint32_t size = subblockSize;
  // Subblocks in the last column and row take what remains of the band: at width 100 and size 64,
  // column 1 is 100 - 64 = 36 wide.
  w = uint16_t(col + 1 == band.numSubblockCols ? band.width - uint32_t(col) * size : size);
  h = uint16_t(row + 1 == band.numSubblockRows ? band.height - uint32_t(row) * size : size);
}

void ZG3ImageInfo::getSubblockSupport(uint8_t subband, uint32_t index, ZG3Rect& rect) const {
  const SubbandInfo& band = subbands[subband];
  uint16_t row, col;
  getSubblockRowCol(subband, index, row, col);
  const uint32_t size = subblockSize;
  const uint32_t x0 = uint32_t(col) * size;
  const uint32_t y0 = uint32_t(row) * size;
  // The rectangle is in the band's own coordinates and inclusive, so column 1 of a band 100 wide
  // with size 64 covers 64 to 99.
  rect = makeRect(int(x0), int(y0), int(std::min(band.width, x0 + size)) - 1,
                  int(std::min(band.height, y0 + size)) - 1);
}

KX_STATUS ZG3ImageInfo::projectSupportToScale(int level, const ZG3Rect& rect, bool isVirtual, ZG3Rect& out) const {
  ZG3Rect r = rect;
  int f = level;
  // A virtual rectangle counts from the crop's corner. Adding that corner puts it in the
  // coordinates of the image reduced by levelShift, and f becomes the total reduction from full
  // size. The result therefore stays in whole-image coordinates, not relative to the crop.
  if (isVirtual) {
    r.x0 += cropRect.x0;
    r.x1 += cropRect.x0;
    r.y0 += cropRect.y0;
    r.y1 += cropRect.y0;
    f = level + levelShift;
  }
  if (level == 0) {
    out = r;
  } else if (!projectCornerAndSize(r, level, out)) {
    return KX_STS_ZorbelIntegerOverflow;
  }
  // Enlarging can overshoot, because a reduced column may stand for one that does not exist. With
  // width 5 and levelShift 1, reduced columns 0 to 2 at level -1 become 0 to 5 and are cut to 4.
  if (level < 0) {
    if (KXMath::willProjectionOverflow(width, f) || KXMath::willProjectionOverflow(int32_t(height), f))
      return KX_STS_ZorbelIntegerOverflow;
    out.x1 = std::min(out.x1, KXMath::projectImageDimension(width, f) - 1);
    out.y1 = std::min(out.y1, KXMath::projectImageDimension(int32_t(height), f) - 1);
  }
  return KX_STS_Success;
}

KX_STATUS ZG3ImageInfo::getSupportAtScale(int level, bool virtualLevel, bool virtualSupport, ZG3Rect& out) const {
  ZG3Rect start = makeRect(0, 0, width - 1, int32_t(height) - 1);
  // The crop is already reduced by levelShift while the full image is not, so the level is
  // restated relative to whichever rectangle is the start. With levelShift 2, level 3 counted from
  // full size is level 1 for the crop.
  if (virtualSupport) {
    start = makeRect(0, 0, cropRect.x1 - cropRect.x0, cropRect.y1 - cropRect.y0);
    if (!virtualLevel) level -= levelShift;
  } else if (virtualLevel) {
    level += levelShift;
  }
  return projectSupportToScale(level, start, virtualSupport, out);
}

// There is no overflow test, so the caller must know that the result fits. Columns 6 to 9 at level
// 1 start at 3 and are 2 wide, ending at 4.
void ZG3Projectors::projectRect(const ZG3Rect& rect, int level, ZG3Rect& out) {
  if (level == 0) {
    out = rect;
    return;
  }
  const int32_t w = rect.x1 - rect.x0 + 1;
  const int32_t h = rect.y1 - rect.y0 + 1;
  // The left shift goes through unsigned because shifting a negative int left is undefined before
  // C++20.
  out.x0 = level > 0 ? rect.x0 >> level : int32_t(uint32_t(rect.x0) << -level);
  out.y0 = level > 0 ? rect.y0 >> level : int32_t(uint32_t(rect.y0) << -level);
  out.x1 = out.x0 + KXMath::projectImageDimension(w, level) - 1;
  out.y1 = out.y0 + KXMath::projectImageDimension(h, level) - 1;
}

// Both sides are tested before either is written, so out is untouched on failure.
KX_STATUS ZG3Projectors::projectImageDims(const int32_t dim[2], int level, int32_t out[2]) {
  if (KXMath::willProjectionOverflow(dim[0], level) || KXMath::willProjectionOverflow(dim[1], level))
    return KX_STS_ZorbelIntegerOverflow;
  out[0] = KXMath::projectImageDimension(dim[0], level);
  out[1] = KXMath::projectImageDimension(dim[1], level);
  return KX_STS_Success;
}

KX_STATUS ZG3Projectors::projectVirtualSupportNew(const ZG3Rect& rect, int level, const ZG3Rect& bounds, int,
                                                  ZG3Rect& out) {
  // bounds is at the same level as rect, before projection. A rectangle that sticks out is
  // refused, not clipped.
  if (rect.x0 < bounds.x0 || rect.y0 < bounds.y0 || rect.x1 > bounds.x1 || rect.y1 > bounds.y1)
    return KX_STS_Failure;
  projectRect(rect, level, out);
  return KX_STS_Success;
}

// rect is in the coordinates of the projected image, whereas width and height are full size. A
// level at which the size overflows counts as invalid.
bool ZG3Projectors::isValidSupport(int32_t width, int32_t height, const ZG3Rect& rect, int level) {
  if (rect.x0 < 0 || rect.y0 < 0) return false;
  if (KXMath::willProjectionOverflow(width, level) || KXMath::willProjectionOverflow(height, level)) return false;
  return rect.x1 < KXMath::projectImageDimension(width, level) &&
         rect.y1 < KXMath::projectImageDimension(height, level);
}

// A rectangle wholly on the negative side collapses to the single pixel 0, 0 and not to the empty
// rectangle.
void ZG3Projectors::clampToZero(ZG3Rect& rect) {
  rect.x0 = std::max(rect.x0, 0);
  rect.y0 = std::max(rect.y0, 0);
  rect.x1 = std::max(rect.x1, 0);
  rect.y1 = std::max(rect.y1, 0);
}

KX_STATUS ZG3Projectors::clipAtScale(int32_t width, int32_t height, ZG3Rect& rect, int level) {
  if (KXMath::willProjectionOverflow(width, level) || KXMath::willProjectionOverflow(height, level))
    return KX_STS_ZorbelIntegerOverflow;
  const int32_t w = KXMath::projectImageDimension(width, level);
  const int32_t h = KXMath::projectImageDimension(height, level);
  ZG3Rect clipped = makeRect(std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, w - 1),
                             std::min(rect.y1, h - 1));
  // Against an image 50 wide, columns 40 to 60 become 40 to 49. Columns 60 to 70 would become 60
  // to 49, so the whole rectangle is replaced by the canonical empty one.
  rect = (clipped.x1 < clipped.x0 || clipped.y1 < clipped.y0) ? emptyRect() : clipped;
  return KX_STS_Success;
}

KX_STATUS ZG3Projectors::projectSupportForDecode(const ZG3Rect& rect, int level, int shift, const ZG3Rect& crop,
                                                 int32_t width, int32_t height, bool clip, ZG3Rect& out) {
  ZG3Rect full;
  // The crop is first brought back to full size and cut to the image, then reduced once by the
  // total level. With width 1000, shift 1, level 1 and crop columns 100 to 299, full is 200 to 599
  // and bounds is 50 to 149.
  if (!projectCornerAndSize(crop, -shift, full)) return KX_STS_ZorbelIntegerOverflow;
  full.x1 = std::min(full.x1, width - 1);
  full.y1 = std::min(full.y1, height - 1);
  ZG3Rect bounds = full;
  if (level + shift != 0 && !projectCornerAndSize(full, level + shift, bounds)) return KX_STS_ZorbelIntegerOverflow;
  // rect is at the crop's level, so it is projected by level alone; in that example columns 100 to
  // 199 become 50 to 99, inside the bounds.
  ZG3Rect projected = rect;
  if (level != 0 && !projectCornerAndSize(rect, level, projected)) return KX_STS_ZorbelIntegerOverflow;
  // With clip set, a rectangle wholly outside is a success with an empty result; without it, any
  // part outside is an error and out is left alone.
  if (clip) {
    out = makeRect(std::max(projected.x0, bounds.x0), std::max(projected.y0, bounds.y0),
                   std::min(projected.x1, bounds.x1), std::min(projected.y1, bounds.y1));
    if (out.x1 < out.x0 || out.y1 < out.y0) out = emptyRect();
    return KX_STS_Success;
  }
  if (projected.x0 < bounds.x0 || projected.y0 < bounds.y0 || projected.x1 > bounds.x1 || projected.y1 > bounds.y1)
    return KX_STS_ZorbelBadArgument;
  out = projected;
  return KX_STS_Success;
}

KX_STATUS ZG3Projectors::projectSupportForDecode(const ZG3Rect& rect, int level, const ZG3ImageInfo& info, bool clip,
                                                 ZG3Rect& out) {
  // levelShift and cropRect count only when the cropped flag is set; otherwise the full image with
  // shift 0 is the limit.
  if (info.cropped)
    return projectSupportForDecode(rect, level, info.levelShift, info.cropRect, info.width, int32_t(info.height),
                                   clip, out);
  return projectSupportForDecode(rect, level, 0, makeRect(0, 0, info.width - 1, int32_t(info.height) - 1),
                                 info.width, int32_t(info.height), clip, out);
}

KX_STATUS ZG3Projectors::projectVirtualSupportOld(const ZG3Rect& src, int a, const int32_t dims[2], int b,
                                                  ZG3Rect& dst) {
  // src lies at level b - a and dst at level b, so a is the step between them: a = 2 and b = 3
  // take a rectangle from level 1 to level 3.
  const int from = b - a;
  if (!isValidSupport(dims[0], dims[1], src, from)) return KX_STS_ZorbelBadArgument;
  if (KXMath::willProjectionOverflow(dims[0], b) || KXMath::willProjectionOverflow(dims[1], b))
    return KX_STS_ZorbelIntegerOverflow;
  const int32_t lastX = KXMath::projectImageDimension(dims[0], b) - 1;
  const int32_t lastY = KXMath::projectImageDimension(dims[1], b) - 1;
  if (a == 0) {
    dst = src;
  } else if (a < 0) {
    // Enlarging: the last row or column of the smaller image stands for every row or
    // column it covers at the larger level, up to that image's last.
    const int32_t fromLastX = KXMath::projectImageDimension(dims[0], from) - 1;
    const int32_t fromLastY = KXMath::projectImageDimension(dims[1], from) - 1;
    auto grow = [a](int32_t v, int32_t fromLast, int32_t last) {
      if (v == fromLast) return last;
      // The shift is done in 64 bits so that a large coordinate cannot wrap before it is limited
      // to the last one. From 3 columns to 5 with a = -1, column 1 becomes 2, while column 2 is
      // the last and becomes 4.
      const int64_t shifted = int64_t(v) << -a;
      return int32_t(std::min<int64_t>(shifted, last));
    };
    dst = makeRect(grow(src.x0, fromLastX, lastX), grow(src.y0, fromLastY, lastY), grow(src.x1, fromLastX, lastX),
                   grow(src.y1, fromLastY, lastY));
  } else {
    // The near corner rounds down and the far corner up, so columns 3 to 5 with a = 1 become 1 to
    // 3. The cap of 30 keeps the shifted 1 within a signed int.
    const int32_t round = (1 << std::min(a, 30)) - 1;
    dst = makeRect(std::max(src.x0 >> a, 0), std::max(src.y0 >> a, 0),
                   std::min(int32_t((int64_t(src.x1) + round) >> a), lastX),
                   std::min(int32_t((int64_t(src.y1) + round) >> a), lastY));
  }
  if (dst.x1 < dst.x0 || dst.y1 < dst.y0) dst = emptyRect();
  return KX_STS_Success;
}

}  // namespace Kestrimond
