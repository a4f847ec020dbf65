/*
 * Checks KXISceneBuffer::buildMask, which marks the source pixels that are to be written over a
 * destination. The tests fill small buffers pixel by pixel, build a mask and compare it as text,
 * with # for a marked pixel and . for the rest, or by its rows, runs and single pixels. A source
 * pixel is empty by its alpha or by equalling the no-data pixel, and is then not marked. The hard
 * method stops there; the fuzzy one also weighs how close source and destination are to being
 * empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kxt_maskPicture.h"

using namespace Kestrimond;

namespace {

// sizeof(T) bytes are copied without a check, so T has to match the sample type of the buffer. The
// band is a position within the buffer, not a source band.
template <class T>
void put(KXISceneBuffer& b, unsigned col, unsigned row, unsigned short band, T v) {
  std::memcpy(b.getSample(col, row, band), &v, sizeof v);
}

// Sets pixel col of row 0 to the given band values.
template <class T>
void setPixel(KXISceneBuffer& b, unsigned col, const std::vector<T>& values, unsigned row = 0) {
  for (unsigned short band = 0; band < values.size(); ++band) put<T>(b, col, row, band, values[band]);
}

std::vector<std::string> picture(const KXIMask& mask, unsigned width) { return kxt::maskPicture(mask, width); }

std::string row0(const KXIMask& mask, unsigned width) { return picture(mask, width).at(0); }

TEST(KXISceneBufferBuildMaskTest, AlphaThresholdsByTypeAndBlend) {
  struct Case {
    KXIDataType type;
    bool blend;
    std::vector<double> alphas;  // one source pixel per value
    std::string valid;
  };
  // With blending, alpha above the type's minimum (0 for floats) counts as valid. Without it alpha
  // must pass the middle of the range: 128 of 255 passes and 127 does not, 0.51 passes and 0.5
  // does not. For SINT8 the middle is 0, which itself fails.
  const Case cases[] = {
      {KXI_DATATYPE_UINT8, true, {0, 1, 127, 128, 255}, ".####"},
      {KXI_DATATYPE_UINT8, false, {0, 1, 127, 128, 255}, "...##"},
      {KXI_DATATYPE_SINT8, true, {-128, -127, 0, 1, 127}, ".####"},
      {KXI_DATATYPE_SINT8, false, {-128, -127, 0, 1, 127}, "...##"},
      {KXI_DATATYPE_UINT16, false, {0, 32767, 32768, 65535, 1}, "..##."},
      {KXI_DATATYPE_SINT16, true, {-32768, -32767, 0, 5, -32768}, ".###."},
      {KXI_DATATYPE_FLOAT32, true, {0.0, 0.01, -1.0, 0.5, 1.0}, ".#.##"},
      {KXI_DATATYPE_FLOAT32, false, {0.0, 0.5, 0.51, 1.0, 0.49}, "..##."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " blend " << c.blend);
    KXIPixel p(KXI_COLORSPACE_GRAYSCALEALPHA, 2, c.type);
    const unsigned n = static_cast<unsigned>(c.alphas.size());
    KXISceneBuffer src(p, n, 1), dst(p, n, 1);
    for (unsigned col = 0; col < n; ++col) {
      KXIPixel value(p);
      value.setSampleValuesFromDouble(c.alphas[col]);
      // value has the number in both bands, but only the alpha band is copied, so the gray band of
      // src keeps its initial content.
      std::memcpy(src.getSample(col, 0, 1), value.getSampleValueAddr(1), value.getSample(1).getNumBytes());
    }
    KXIMask mask;
    ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, c.blend, dst, nullptr, src, nullptr, mask), 0u);
    EXPECT_EQ(row0(mask, n), c.valid);
  }
}

TEST(KXISceneBufferBuildMaskTest, NoDataPixelIsInvalid) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  // A fresh pixel holds zeros, so no-data is black here. One band that differs is enough to make a
  // pixel valid, as {0, 0, 1} shows.
  KXIPixel noData(rgb);
  KXISceneBuffer src(rgb, 4, 1), dst(rgb, 4, 1);
  setPixel<uint8_t>(src, 0, {0, 0, 0});
  setPixel<uint8_t>(src, 1, {0, 0, 1});
  setPixel<uint8_t>(src, 2, {0, 0, 0});
  setPixel<uint8_t>(src, 3, {9, 0, 0});
  KXIMask mask;
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, dst, nullptr, src, &noData, mask), 0u);
  EXPECT_EQ(row0(mask, 4), ".#.#");
  // Runs are maximal: two separate runs.
  EXPECT_EQ(mask.getRow(0)->getNumRuns(), 2);
}

TEST(KXISceneBufferBuildMaskTest, NoDataValuesFollowTheSourceBands) {
  // The buffer holds band 2 of an RGB image; its no-data value is the blue one.
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const unsigned short blueOnly[] = {2};
  KXIPixel blue(rgb, blueOnly, 1);
  KXIPixel noData(rgb);
  const uint8_t values[] = {1, 2, 3};
  // Band 0 of the buffer is source band 2, so its no-data value is 3, not the 1 in first place.
  // Matching by position would give .## and not #.#.
  noData.setSampleValuesUint8(values);
  KXISceneBuffer src(blue, 3, 1), dst(blue, 3, 1);
  setPixel<uint8_t>(src, 0, {1});
  setPixel<uint8_t>(src, 1, {3});
  setPixel<uint8_t>(src, 2, {2});
  KXIMask mask;
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, dst, nullptr, src, &noData, mask), 0u);
  EXPECT_EQ(row0(mask, 3), "#.#");

  // A no-data pixel without that band cannot be read for it.
  KXIPixel shortNoData(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  EXPECT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, dst, nullptr, src, &shortNoData, mask),
            KX_STS_BandCountImpedanceMismatch);
  // The fuzzy method needs the destination's no-data pixel too, so a missing band there is refused
  // although the source's is complete.
  EXPECT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_FUZZY, 1.0, 16.0, true, dst, &shortNoData, src, &noData, mask),
            KX_STS_BandCountImpedanceMismatch);
}

TEST(KXISceneBufferBuildMaskTest, FuzzyWithoutDestinationEmptinessEqualsHard) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixel noData(rgb);
  KXISceneBuffer src(rgb, 5, 2), dst(rgb, 5, 2);
  setPixel<uint8_t>(src, 1, {1, 0, 0});
  setPixel<uint8_t>(src, 3, {200, 200, 200});
  setPixel<uint8_t>(src, 4, {1, 1, 1}, 1);
  // Source pixel 1 is nearly empty and lies over clear data, where the fuzzy rule would hold it
  // back. With neither no-data nor alpha for the destination, that rule has nothing to measure and
  // the pixel is written.
  setPixel<uint8_t>(dst, 1, {200, 200, 200});
  KXIMask hard, fuzzy;
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, dst, nullptr, src, &noData, hard), 0u);
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_FUZZY, 1.0, 16.0, true, dst, nullptr, src, &noData, fuzzy), 0u);
  EXPECT_EQ(picture(fuzzy, 5), picture(hard, 5));
  EXPECT_EQ(picture(hard, 5), (std::vector<std::string>{".#.#.", "....#"}));
}

TEST(KXISceneBufferBuildMaskTest, FuzzyRuleOfTheWorkedExample) {
  // No-data 0 on both sides, threshold 16: h = 3 * 16 = 48 at magnification 1 or more,
  // 3 * 16 * sqrt((16/15) / (0.25 + 1/15)) = 88.1 at 0.25.
  struct Case {
    std::vector<uint8_t> src, dst;
    double mag;
    bool written;
  };
  // dS and dD are the sums of the squared differences from no-data: 5 in three bands gives 3 * 25
  // = 75. A source that is not empty is written if dS exceeds h or dD is below h, which leaves out
  // only a nearly empty source over clear data.
  const Case cases[] = {
      {{3, 3, 3}, {200, 200, 200}, 1.0, false},  // dS 27: nearly empty over clear data
      {{3, 3, 3}, {2, 2, 2}, 1.0, true},         // dD 12 < h
      {{3, 3, 3}, {0, 0, 0}, 1.0, true},         // destination empty
      {{5, 5, 5}, {200, 200, 200}, 1.0, true},   // dS 75 > h
      {{5, 5, 5}, {200, 200, 200}, 2.0, true},
      {{5, 5, 5}, {200, 200, 200}, 0.25, false},  // 75 < 88.1
      {{6, 6, 6}, {200, 200, 200}, 0.25, true},   // 108 > 88.1
      {{3, 3, 3}, {1, 1, 1}, 1.0, true},          // h > dD
      {{0, 0, 0}, {2, 2, 2}, 1.0, false},         // an empty source is never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.src[0]) << " over " << int(c.dst[0]) << " at " << c.mag);
    KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
    KXIPixel noData(rgb);
    KXISceneBuffer src(rgb, 1, 1), dst(rgb, 1, 1);
    setPixel<uint8_t>(src, 0, c.src);
    setPixel<uint8_t>(dst, 0, c.dst);
    KXIMask mask;
    ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_FUZZY, c.mag, KXISceneBuffer::DefaultFuzzyThreshold, true, dst,
                                        &noData, src, &noData, mask),
              0u);
    EXPECT_EQ(mask(0, 0), c.written);
  }
}

TEST(KXISceneBufferBuildMaskTest, FuzzyRuleWithAlphaOnBothSides) {
  // Alpha distances: (alpha - threshold)^2 with threshold 0 when blending; h = 2 * 16.
  struct Case {
    uint8_t srcAlpha, dstAlpha;
    bool written;
  };
  // Alpha 5 gives 25, below h = 32, and is written only over a destination that is itself nearly
  // empty, such as alpha 3 with 9. Alpha 6 gives 36 and is written even over alpha 200. The gray
  // value of 100 plays no part.
  const Case cases[] = {{5, 200, false}, {5, 0, true}, {6, 200, true}, {5, 3, true}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.srcAlpha) << " over " << int(c.dstAlpha));
    KXIPixel ga(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
    KXISceneBuffer src(ga, 1, 1), dst(ga, 1, 1);
    setPixel<uint8_t>(src, 0, {100, c.srcAlpha});
    setPixel<uint8_t>(dst, 0, {100, c.dstAlpha});
    KXIMask mask;
    ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_FUZZY, 1.0, 16.0, true, dst, nullptr, src, nullptr, mask), 0u);
    EXPECT_EQ(mask(0, 0), c.written);
  }
}

TEST(KXISceneBufferBuildMaskTest, MaskCoversTheOverlapAndReadsWindows) {
  KXIPixel ga(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  KXISceneBuffer src(ga, 10, 4);
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 10; ++c) put<uint8_t>(src, c, r, 1, 255);
  KXISceneBuffer canvas(ga, 12, 8);
  KXISceneBuffer dst(canvas, 2, 1, 8, 6);
  KXIMask mask;
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, dst, nullptr, src, nullptr, mask), 0u);
  ASSERT_EQ(mask.getNumRows(), 4u);
  for (uint32_t r = 0; r < 4; ++r) {
    ASSERT_NE(mask.getRow(r), nullptr);
    // The overlap is 8 columns by 4 rows; end is the last column of the run itself, hence 7 and
    // not 8.
    EXPECT_EQ(mask.getRow(r)->tail()->end, 7);
  }

  // A source window inside a wider buffer is read with its parent's stride.
  KXISceneBuffer wide(ga, 9, 3);
  // Seen from the window at column 3, row 1, these two pixels are (1, 0) and (3, 1).
  put<uint8_t>(wide, 4, 1, 1, 200);
  put<uint8_t>(wide, 6, 2, 1, 200);
  KXISceneBuffer window(wide, 3, 1, 4, 2);
  KXISceneBuffer small(ga, 4, 2);
  // mask still has four rows from the first part; building resets it to the two rows of this
  // overlap.
  ASSERT_EQ(KXISceneBuffer::buildMask(KXI_PIXELFILL_HARD, 1.0, 16.0, true, small, nullptr, window, nullptr, mask), 0u);
  EXPECT_EQ(picture(mask, 4), (std::vector<std::string>{".#..", "...#"}));
}

TEST(KXISceneBufferBuildMaskTest, RefusedRequests) {
  KXIPixel ga8(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  KXIPixel ga32(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT32);
  KXIPixel ga64(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_FLOAT64);
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8);
  KXIPixel ga16(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT16);
  KXISceneBuffer b8(ga8, 2, 3), b32(ga32, 2, 3), b64(ga64, 2, 3), bGray(gray, 2, 3), bRgba(rgba, 2, 3), b16(ga16, 2, 3);
  struct Case {
    const char* what;
    uint32_t method;
    const KXISceneBuffer& dst;
    const KXISceneBuffer& src;
    KX_STATUS status;
    // The mask starts with 99 rows. 3 means that it was reset to the buffers' height before the
    // refusal, 99 that the request was turned down before that. A caller must therefore not rely
    // on the old mask after an error.
    uint32_t rows;  // rows of the mask afterwards
  };
  const Case cases[] = {
      {"32-bit integers", 0, b32, b32, KX_STS_BadFunctionParameter, 3},
      {"64-bit floats", 1, b64, b64, KX_STS_BadFunctionParameter, 3},
      {"no validity method", 2, b8, b8, KX_STS_BadFunctionParameter, 3},
      {"source can have no empty pixels, hard", 0, bGray, bGray, KX_STS_BadFunctionParameter, 99},
      {"source can have no empty pixels, fuzzy", 1, bGray, bGray, KX_STS_BadFunctionParameter, 99},
      {"source can have no empty pixels, no mask", 2, bGray, bGray, KX_STS_BadFunctionParameter, 3},
      {"band counts", 0, b8, bRgba, KX_STS_BandCountImpedanceMismatch, 3},
      {"data types", 0, b8, b16, KX_STS_DatatypeImpedanceMismatch, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KXIMask mask;
    ASSERT_EQ(mask.init(99), 0u);
    EXPECT_EQ(KXISceneBuffer::buildMask(static_cast<KXIPixelFillMethod>(c.method), 1.0, 16.0, true, c.dst, nullptr,
                                        c.src, nullptr, mask),
              c.status);
    EXPECT_EQ(mask.getNumRows(), c.rows);
    EXPECT_EQ(mask.getArea(), 0.0);
  }
}

}  // namespace
