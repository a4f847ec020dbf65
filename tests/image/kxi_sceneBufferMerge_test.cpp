/*
 * Checks how KXISceneBuffer combines a source buffer with a destination, through importData with
 * and without blending or a mask, and through mergeData, which adds fill methods, a no-data pixel
 * and a mask source. The tests build small buffers, write samples with put and fillWith, make the
 * call and read the result back with at. Most expected values are compared exactly, so they pin
 * the rounding as well as the formula. ColumnsMaskSource serves as a predictable mask source and
 * records what mergeData hands it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_maskHelper.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kxt_maskPicture.h"

using namespace Kestrimond;

namespace {

template <class T>
T at(const KXISceneBuffer& b, unsigned col, unsigned row, unsigned short band) {
  // The bytes are copied because getSample returns an untyped address. T has to match the band's
  // data type: nothing here checks it, and a wider T would read into the next sample.
  T v;
  std::memcpy(&v, b.getSample(col, row, band), sizeof v);
  return v;
}

template <class T>
void put(KXISceneBuffer& b, unsigned col, unsigned row, unsigned short band, T v) {
  // Copies sizeof v bytes, so a T wider than the band's samples would overwrite the neighbouring
  // sample, or run past the plane at the last one. The tests name T explicitly for this reason: a
  // literal such as 7 would deduce int.
  std::memcpy(b.getSample(col, row, band), &v, sizeof v);
}

// Every pixel of the buffer set to the same band values.
template <class T>
void fillWith(KXISceneBuffer& b, const std::vector<T>& values) {
  // The values are indexed by band without a check, so the list needs at least getNumBands()
  // entries.
  for (unsigned r = 0; r < b.getNumRows(); ++r)
    for (unsigned c = 0; c < b.getNumCols(); ++c)
      for (unsigned short band = 0; band < b.getNumBands(); ++band) put<T>(b, c, r, band, values[band]);
}

// ASSERT_EQ returns from this helper alone. A failed mask build marks the test as failed, yet the
// calling test carries on with the mask as it stands.
void makeMask(KXIMask& mask, const std::vector<kxt::RunList>& rows) { ASSERT_EQ(kxt::maskFromRuns(mask, rows), 0u); }

// Gray with alpha (or just gray) of 8-bit samples, one pixel.
struct GrayAlpha {
  KXIColorSpace cs;
  int color;
  // Ignored when cs is plain grayscale, as such a buffer has no second band to hold it.
  int alpha;
};

// Colours are composited in premultiplied form and cut down to an integer; a straight destination
// then divides by the output alpha and cuts again. Premultiplied over straight: 50 + 200 * 100/255
// * 127/255 = 89.06, kept as 89. The output alpha is 128/255 + 100/255 * 127/255 = 0.697, stored
// as 177, and 89 / 0.697 = 127.6 is stored as 127.
TEST(KXISceneBufferBlendTest, EightBitCompositingRules) {
  struct Case {
    const char* what;
    GrayAlpha src, dst;
    int color;
    int alpha;  // -1: the destination has no alpha band
  };
  const auto GA = KXI_COLORSPACE_GRAYSCALEALPHA;
  const auto GAPM = KXI_COLORSPACE_GRAYSCALEALPHA_PM;
  const auto G = KXI_COLORSPACE_GRAYSCALE;
  // A transparent source still sends a straight destination through both steps: 200 at alpha 100
  // becomes 78, then 78 * 255 / 100 gives 198. A side without an alpha band counts as opaque,
  // which is why half over no alpha yields the same 149 as half over alpha 255.
  const Case cases[] = {
      {"half over opaque straight", {GA, 100, 128}, {GA, 200, 255}, 149, 255},
      {"half over no alpha", {GA, 100, 128}, {G, 200, 0}, 149, -1},
      {"transparent over straight", {GA, 100, 0}, {GA, 200, 100}, 198, 100},
      {"opaque replaces", {GA, 100, 255}, {GA, 37, 3}, 100, 255},
      {"half over transparent straight", {GA, 100, 128}, {GA, 200, 0}, 99, 128},
      {"premultiplied over premultiplied", {GAPM, 50, 128}, {GAPM, 100, 255}, 99, 255},
      {"premultiplied over straight", {GAPM, 50, 128}, {GA, 200, 100}, 127, 177},
      {"straight over premultiplied", {GA, 100, 128}, {GAPM, 200, 100}, 149, 177},
      {"straight over straight", {GA, 60, 200}, {GA, 30, 50}, 58, 210},
      {"no source alpha over straight", {G, 90, 0}, {GA, 10, 20}, 90, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool srcAlpha = c.src.cs != G;
    const bool dstAlpha = c.dst.cs != G;
    KXIPixel srcPixel(c.src.cs, srcAlpha ? 2 : 1, KXI_DATATYPE_UINT8);
    KXIPixel dstPixel(c.dst.cs, dstAlpha ? 2 : 1, KXI_DATATYPE_UINT8);
    KXISceneBuffer src(srcPixel, 1, 1);
    KXISceneBuffer dst(dstPixel, 1, 1);
    put<uint8_t>(src, 0, 0, 0, static_cast<uint8_t>(c.src.color));
    if (srcAlpha) put<uint8_t>(src, 0, 0, 1, static_cast<uint8_t>(c.src.alpha));
    put<uint8_t>(dst, 0, 0, 0, static_cast<uint8_t>(c.dst.color));
    if (dstAlpha) put<uint8_t>(dst, 0, 0, 1, static_cast<uint8_t>(c.dst.alpha));
    // The null mask leaves the whole overlap open, and true asks for blending.
    ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
    EXPECT_EQ(at<uint8_t>(dst, 0, 0, 0), c.color);
    if (dstAlpha) {
      EXPECT_EQ(at<uint8_t>(dst, 0, 0, 1), c.alpha);
    }
  }
}

// Alpha is read by its place between the limits of the type, so for signed 8-bit samples -128 is
// transparent and 127 opaque. The first pixel is therefore replaced outright, negative colour
// included.
TEST(KXISceneBufferBlendTest, SignedSamplesUseTheirLimits) {
  KXIPixel p(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_SINT8);
  KXISceneBuffer src(p, 2, 1), dst(p, 2, 1);
  fillWith<int8_t>(src, {-100, 127});  // opaque
  fillWith<int8_t>(dst, {50, -128});   // transparent
  put<int8_t>(src, 1, 0, 1, -128);     // second source pixel transparent
  ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
  EXPECT_EQ(at<int8_t>(dst, 0, 0, 0), -100);
  EXPECT_EQ(at<int8_t>(dst, 0, 0, 1), 127);
  // Transparent over transparent gives an output alpha of zero, for which the division defines no
  // colour, so the alpha alone is checked.
  EXPECT_EQ(at<int8_t>(dst, 1, 0, 1), -128);
}

// Single precision rounds 4294967295 up to 4294967296, which no longer fits uint32_t. An opaque
// source must still give exactly the largest value for alpha and band 0, and zero for band 1,
// whatever the destination held.
TEST(KXISceneBufferBlendTest, FullRangeThirtyTwoBitAlphaStaysInRange) {
  KXIPixel p(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT32);
  KXISceneBuffer src(p, 3, 1), dst(p, 3, 1);
  fillWith<uint32_t>(src, {4294967295u, 0u, 2147483648u, 4294967295u});
  fillWith<uint32_t>(dst, {1u, 4294967295u, 7u, 5u});
  ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
  for (unsigned c = 0; c < 3; ++c) {
    EXPECT_EQ(at<uint32_t>(dst, c, 0, 3), 4294967295u);
    EXPECT_EQ(at<uint32_t>(dst, c, 0, 0), 4294967295u);
    EXPECT_EQ(at<uint32_t>(dst, c, 0, 1), 0u);
  }
}

TEST(KXISceneBufferBlendTest, FloatAlphaIsLimitedToTheUnitRange) {
  struct Case {
    const char* what;
    float srcColor, srcAlpha, dstColor, dstAlpha;
    float color, alpha;
  };
  // Without the limits both colours would change: 0.25 * 1.5 + 0.75 * (1 - 1.5) is 0 instead of
  // 0.25, and in the second case (0.4 - 0.01) / 0.4 is 0.975 instead of 0.8.
  const Case cases[] = {
      // 1.5 counts as 1: the source replaces the destination.
      {"alpha above one", 0.25f, 1.5f, 0.75f, 1.0f, 0.25f, 1.0f},
      // -0.2 counts as 0: a half source over nothing keeps its own colour.
      {"alpha below zero", 0.8f, 0.5f, 0.1f, -0.2f, 0.8f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KXIPixel p(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_FLOAT32);
    KXISceneBuffer src(p, 1, 1), dst(p, 1, 1);
    fillWith<float>(src, {c.srcColor, c.srcAlpha});
    fillWith<float>(dst, {c.dstColor, c.dstAlpha});
    ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
    EXPECT_FLOAT_EQ(at<float>(dst, 0, 0, 0), c.color);
    EXPECT_FLOAT_EQ(at<float>(dst, 0, 0, 1), c.alpha);
  }
  // 64-bit floats: the colour is rounded to single precision before it is stored.
  KXIPixel d(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_FLOAT64);
  KXISceneBuffer src(d, 1, 1), dst(d, 1, 1);
  fillWith<double>(src, {0.1, 1.0});
  fillWith<double>(dst, {0.9, 1.0});
  ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
  // The comparison is exact on purpose: 0.1 and 0.1f are different doubles, so storing the
  // unrounded 0.1 would fail here.
  EXPECT_EQ(at<double>(dst, 0, 0, 0), static_cast<double>(0.1f));
}

TEST(KXISceneBufferBlendTest, StraightDestinationDividesInTheSamplesPrecision) {
  // Half-transparent 0.3 over half-transparent 0.6: the composite 0.3 (rounded to single
  // precision) is divided by the output alpha 0.75, in single precision for 32-bit and
  // in double precision for 64-bit samples.
  KXIPixel f(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_FLOAT32);
  KXISceneBuffer fsrc(f, 1, 1), fdst(f, 1, 1);
  // The composite is 0.3 * 0.5 + 0.6 * 0.5 * (1 - 0.5) = 0.15 + 0.15, and the output alpha is 0.5
  // + 0.5 * (1 - 0.5) = 0.75.
  fillWith<float>(fsrc, {0.3f, 0.5f});
  fillWith<float>(fdst, {0.6f, 0.5f});
  ASSERT_EQ(fdst.importData(nullptr, fsrc, true), 0u);
  EXPECT_EQ(at<float>(fdst, 0, 0, 0), 0.3f / 0.75f);
  EXPECT_EQ(at<float>(fdst, 0, 0, 1), 0.75f);

  KXIPixel d(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_FLOAT64);
  KXISceneBuffer dsrc(d, 1, 1), ddst(d, 1, 1);
  fillWith<double>(dsrc, {0.3, 0.5});
  fillWith<double>(ddst, {0.6, 0.5});
  ASSERT_EQ(ddst.importData(nullptr, dsrc, true), 0u);
  EXPECT_EQ(at<double>(ddst, 0, 0, 0), static_cast<double>(0.3f) / 0.75);
  // Backs up the check above: if both quotients were the same double, the test could not tell
  // which precision did the division.
  EXPECT_NE(at<double>(ddst, 0, 0, 0), static_cast<double>(0.3f / 0.75f));
  EXPECT_EQ(at<double>(ddst, 0, 0, 1), 0.75);
}

// With no alpha on either side there is nothing to weigh, so the blend flag changes nothing and 1,
// 2, 3 replace the 9s.
TEST(KXISceneBufferBlendTest, WithoutAlphaBandsImportCopiesEvenWhenBlending) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXISceneBuffer src(rgb, 2, 2), dst(rgb, 2, 2);
  fillWith<uint8_t>(src, {1, 2, 3});
  fillWith<uint8_t>(dst, {9, 9, 9});
  ASSERT_EQ(dst.importData(nullptr, src, true), 0u);
  EXPECT_EQ(at<uint8_t>(dst, 1, 1, 2), 3);
}

TEST(KXISceneBufferBlendTest, WithoutBlendingOnlyCommonAlphaIsCopied) {
  KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8);
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXISceneBuffer withAlpha(rgba, 1, 1), plain(rgb, 1, 1);
  fillWith<uint8_t>(withAlpha, {9, 9, 9, 40});
  fillWith<uint8_t>(plain, {1, 2, 3});
  // Band counts are compared without alpha, so three source bands fit the three colour bands of an
  // RGBA destination instead of being refused as 3 against 4.
  ASSERT_EQ(withAlpha.importData(plain), 0u);
  EXPECT_EQ(at<uint8_t>(withAlpha, 0, 0, 0), 1);
  EXPECT_EQ(at<uint8_t>(withAlpha, 0, 0, 3), 40);  // the destination's own alpha stays
}

TEST(KXISceneBufferBlendTest, OnlyTheTopLeftOverlapIsWritten) {
  KXIPixel ga(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  KXISceneBuffer src(ga, 10, 4);
  fillWith<uint8_t>(src, {200, 255});
  KXISceneBuffer canvas(ga, 12, 8);
  // The window starts at column 1, row 1 of the canvas and is 8 wide and 6 high, against a source
  // of 10 by 4. The overlap is min(10, 8) = 8 columns by min(4, 6) = 4 rows, hence the 32 pixels
  // counted below.
  KXISceneBuffer dst(canvas, 1, 1, 8, 6);
  for (bool blend : {true, false}) {
    // Cleared on each pass, because the 200s left by the blending run would hide a copying run
    // that wrote nothing.
    fillWith<uint8_t>(canvas, {0, 0});
    ASSERT_EQ(dst.importData(nullptr, src, blend), 0u);
    int written = 0;
    for (unsigned r = 0; r < 8; ++r)
      for (unsigned c = 0; c < 12; ++c) {
        const bool inside = r >= 1 && r <= 4 && c >= 1 && c <= 8;
        EXPECT_EQ(at<uint8_t>(canvas, c, r, 0) == 200, inside) << c << "," << r;
        written += inside;
      }
    EXPECT_EQ(written, 32);
  }
}

TEST(KXISceneBufferBlendTest, MaskWithFewerRowsLeavesTheOtherRowsAlone) {
  KXIPixel ga(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  KXISceneBuffer src(ga, 4, 3), dst(ga, 4, 3);
  fillWith<uint8_t>(src, {200, 255});
  fillWith<uint8_t>(dst, {10, 255});
  KXIMask mask;
  // One mask row for a buffer of three rows. Runs include both ends and may reach outside the
  // buffer: -3 to 0 is cut to column 0, and 2 to 9 to columns 2 and 3, which leaves column 1 at
  // 10.
  makeMask(mask, {{{-3, 0}, {2, 9}}});
  for (bool blend : {true, false}) {
    fillWith<uint8_t>(dst, {10, 255});
    ASSERT_EQ(dst.importData(&mask, src, blend), 0u);
    const uint8_t expected[3][4] = {{200, 10, 200, 200}, {10, 10, 10, 10}, {10, 10, 10, 10}};
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(at<uint8_t>(dst, c, r, 0), expected[r][c]) << c << "," << r;
  }
}

TEST(KXISceneBufferBlendTest, RefusedCombinations) {
  KXISample mixed[3] = {KXISample(0, KXI_COLOR_GRAY, KXI_DATATYPE_UINT8, nullptr),
                        KXISample(1, KXI_COLOR_ALPHA, KXI_DATATYPE_UINT16, nullptr),
                        KXISample(2, KXI_COLOR_ALPHA, KXI_DATATYPE_UINT8, nullptr)};
  // The count of 2 takes the first two samples of the array. Its gray band matches ga8, so the
  // alpha width alone causes the refusals in the cases that use this pixel.
  KXIPixel mixedAlpha(mixed, 2, KXI_COLORSPACE_GRAYSCALEALPHA);  // 8-bit gray, 16-bit alpha
  KXIPixel ga8(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixel g16(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16);
  KXISceneBuffer mixedBuffer(mixedAlpha, 2, 2), ga8Buffer(ga8, 2, 2), rgbBuffer(rgb, 2, 2), g16Buffer(g16, 2, 2);
  struct Case {
    const char* what;
    KXISceneBuffer& dst;
    const KXISceneBuffer& src;
    bool blend;
    KX_STATUS expected;
  };
  const Case cases[] = {
      {"blend of mixed source types", ga8Buffer, mixedBuffer, true, KX_STS_UnsupportedDatatype},
      {"blend into alpha of another width", mixedBuffer, ga8Buffer, true, KX_STS_DatatypeImpedanceMismatch},
      {"copy of alpha of another width", mixedBuffer, ga8Buffer, false, KX_STS_DatatypeImpedanceMismatch},
      {"band counts", ga8Buffer, rgbBuffer, true, KX_STS_BandCountImpedanceMismatch},
      {"data types", ga8Buffer, g16Buffer, false, KX_STS_DatatypeImpedanceMismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(c.dst.importData(nullptr, c.src, c.blend), c.expected) << c.what;
  // ga8Buffer started zero-filled and was the destination of three refused calls, so a zero here
  // shows that its first sample was not written before the refusal.
  EXPECT_EQ(at<uint8_t>(ga8Buffer, 0, 0, 0), 0);
}

// A mask source that covers a fixed set of columns in every row of any scene.
class ColumnsMaskSource : public KXIMaskSource {
public:
  // Both columns are inclusive: (1, 2) covers columns 1 and 2.
  ColumnsMaskSource(int32_t first, int32_t last) : m_first(first), m_last(last) {}
  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override {
    ++calls;
    lastScene = scene;
    KX_STATUS status = mask.init(static_cast<uint32_t>(scene.getNumRows()));
    if (status != 0) return status;
    KXIMaskHelper helper;
    for (uint32_t r = 0; r < mask.getNumRows(); ++r) {
      // One helper serves all rows, so beginRow has to open each row before addRun, and endRow
      // yields the finished runs for setRow.
      helper.beginRow();
      helper.addRun(m_first, m_last);
      mask.setRow(r, helper.endRow());
    }
    return 0;
  }
  KX_STATUS getArea(const KXIScene&, double& area) override {
    area = 0;
    return 0;
  }
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override {
    bbox = scene;
    return 0;
  }
  const char* getName() const override { return "columns"; }
  const char* getLayer() const override { return nullptr; }

  int calls = 0;
  KXIScene lastScene;

private:
  int32_t m_first, m_last;
};

TEST(KXISceneBufferMergeTest, SourceWithoutEmptyPixelsIsCopiedUnderTheMaskSource) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  // Method 7 is accepted here although the no-data test below expects it to be refused. With
  // neither an alpha band nor a no-data pixel the source cannot have empty pixels, so the method
  // makes no difference, and the zeros in src are ordinary values.
  for (uint32_t method : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(method);
    KXISceneBuffer src(gray, 4, 2), dst(gray, 4, 2);
    fillWith<uint8_t>(src, {0});
    fillWith<uint8_t>(dst, {5});
    ASSERT_EQ(dst.mergeData(static_cast<KXIPixelFillMethod>(method), src, nullptr, nullptr, 1.0, 16.0, true), 0u);
    EXPECT_EQ(at<uint8_t>(dst, 3, 1, 0), 0);

    fillWith<uint8_t>(dst, {5});
    // Given up with release() rather than delete. The test reads calls and lastScene after
    // mergeData returns, so that call must not use up the test's own reference.
    ColumnsMaskSource* source = new ColumnsMaskSource(1, 2);
    const KXIScene scene(0, 0, 4, 2, 1.0);
    ASSERT_EQ(dst.mergeData(static_cast<KXIPixelFillMethod>(method), src, nullptr, nullptr, source, scene, 16.0, true), 0u);
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(source->lastScene, scene);
    EXPECT_EQ(at<uint8_t>(dst, 0, 1, 0), 5);
    EXPECT_EQ(at<uint8_t>(dst, 1, 1, 0), 0);
    EXPECT_EQ(at<uint8_t>(dst, 3, 0, 0), 5);
    source->release();
  }
}

TEST(KXISceneBufferMergeTest, NoDataPixelsAreNotWritten) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixel noData(rgb);  // all zero
  KXISceneBuffer src(rgb, 4, 1), dst(rgb, 4, 1);
  fillWith<uint8_t>(src, {7, 8, 9});
  put<uint8_t>(src, 1, 0, 0, 0);
  put<uint8_t>(src, 1, 0, 1, 0);
  put<uint8_t>(src, 1, 0, 2, 0);  // pixel 1 is no-data
  struct Case {
    KXIPixelFillMethod method;
    bool withMaskSource;
    std::vector<int> expectedBand0;
    KX_STATUS status;
  };
  // Columns 1 and 2 of the mask source are intersected with the source's valid pixels: column 1 is
  // no-data, so just column 2 receives 7. NO_MASK copies the no-data zero as well, and the unknown
  // method 7 fails without changing the 50s.
  const Case cases[] = {
      {KXI_PIXELFILL_HARD, false, {7, 50, 7, 7}, 0},
      {KXI_PIXELFILL_FUZZY, false, {7, 50, 7, 7}, 0},
      {KXI_PIXELFILL_NO_MASK, false, {7, 0, 7, 7}, 0},
      {KXI_PIXELFILL_HARD, true, {50, 50, 7, 50}, 0},
      {static_cast<KXIPixelFillMethod>(7), false, {50, 50, 50, 50}, KX_STS_InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << (c.withMaskSource ? " with mask source" : ""));
    fillWith<uint8_t>(dst, {50, 50, 50});
    ColumnsMaskSource* source = c.withMaskSource ? new ColumnsMaskSource(1, 2) : nullptr;
    const KXIScene scene(0, 0, 4, 1, 1.0);
    // A null mask source is passed through the same overload and sets no further limit on the
    // columns.
    EXPECT_EQ(dst.mergeData(c.method, src, &noData, nullptr, source, scene, KXISceneBuffer::DefaultFuzzyThreshold, true),
              c.status);
    for (unsigned col = 0; col < 4; ++col) EXPECT_EQ(at<uint8_t>(dst, col, 0, 0), c.expectedBand0[col]) << col;
    if (source) source->release();
  }
}

TEST(KXISceneBufferMergeTest, FailuresOfMaskBuildingArePassedOn) {
  KXIPixel ga32(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT32);
  KXISceneBuffer src(ga32, 2, 2), dst(ga32, 2, 2);
  EXPECT_EQ(dst.mergeData(KXI_PIXELFILL_HARD, src, nullptr, nullptr, 1.0, 16.0, true), KX_STS_BadFunctionParameter);
  // The same buffers succeed with NO_MASK, since that method needs no mask derived from the 32-bit
  // alpha, the step that fails under HARD.
  EXPECT_EQ(dst.mergeData(KXI_PIXELFILL_NO_MASK, src, nullptr, nullptr, 1.0, 16.0, true), 0u);
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT32);
  KXISceneBuffer other(rgb, 2, 2);
  EXPECT_EQ(dst.mergeData(KXI_PIXELFILL_HARD, other, nullptr, nullptr, 1.0, 16.0, true),
            KX_STS_BandCountImpedanceMismatch);
}

}  // namespace
