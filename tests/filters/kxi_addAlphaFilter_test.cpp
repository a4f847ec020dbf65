/*
 * Checks what the alpha filter writes into its extra band by stacking it on small in-memory
 * readers whose samples are known. Each test builds a reader, sets any no-data or background pixel
 * on it, puts the filter on top, then reads a scene back and compares image and alpha samples. The
 * order matters: the filter takes those pixels from the stage below, and a mode whose pixel or
 * mask is absent turns into the opaque mode. For the threshold modes, a separate plain model in
 * this code computes the expected alpha strip by strip.
 */
#include "filters/kxi_addAlphaFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filterTestUtil.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_mask.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_rc.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;
using kxft::sampleAt;
using kxft::TableReader;

namespace {

// Builds an initialized filter in the given mode and hands back the owning pointer. The one
// threshold argument serves both the tolerance and the threshold modes. The checks inside are
// non-fatal, so a refused initialization or mode marks the test as failed but still returns the
// filter.
RC<KXIAddAlphaFilter> alphaOver(KXIImageStage* stage, KXIAddAlphaFilter::AddAlphaMode mode,
                                double threshold = 3.0) {
  KXIAddAlphaFilter* f = KXIAddAlphaFilter::create();
  RC<KXIAddAlphaFilter> holder(f);
  // Drops the reference that came with creation, leaving the holder as sole owner. This must
  // follow the holder's construction; released earlier, the filter would be gone before anything
  // else kept it.
  f->release();
  EXPECT_EQ(f->initialize(stage), KX_STS_Success);
  f->setThreshold(threshold);
  EXPECT_EQ(f->setMode(mode), KX_STS_Success);
  return holder;
}

KXIPixel pixelOf(KXIColorSpace cs, unsigned short bands, KXIDataType type, double v) {
  KXIPixel p(cs, bands, type);
  p.setSampleValuesFromDouble(v);
  return p;
}

// A one-band image of width x height with every sample v, except the listed ones.
RC<TableReader> flat(KXIDataType type, unsigned w, unsigned h, double v, uint32_t stripHeight = 16,
                     std::vector<std::pair<unsigned, double>> special = {}) {
  std::vector<double> plane(size_t(w) * h, v);
  // The index counts samples row by row, so column 5 of row 5 in a 12-wide image is 5 * 12 + 5 =
  // 65. It must stay below w * h, because nothing checks it before the write.
  for (auto& [index, value] : special) plane[index] = value;
  return TableReader::make(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, type), w, h, {plane}, stripHeight);
}

// Reads the whole image at magnification 1.0 and checks the final status against the expected one,
// which lets a test ask for a failing read. The buffer comes back in either case, so its samples
// mean something only after a success.
std::unique_ptr<KXISceneBuffer> readAll(KXIImageStage& stage, KX_STATUS expected = KX_STS_Success) {
  KX_STATUS status = 1;
  auto buf = kxft::readScene(stage, KXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0), status);
  EXPECT_EQ(status, expected);
  return buf;
}

// Covers the columns left of `edge` (in image columns).
class LeftMask : public KXIMaskSource {
public:
  explicit LeftMask(int edge) : m_edge(edge) {}
  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override {
    const int rows = scene.getNumRows();
    KX_STATUS status = mask.init(uint32_t(rows));
    if (status != 0) return status;
    // Last covered column, inclusive and relative to the scene. With edge 5, a scene starting at
    // column 0 gets 4, one starting at column 3 gets 1, and one starting at column 5 gets -1,
    // meaning nothing is covered.
    const int end = m_edge - 1 - scene.getUpperLeftCol();
    for (int r = 0; r < rows; ++r) {
      // A row without coverage is left without a run instead of being given one with a negative
      // end.
      if (end < 0) continue;
      KXIMask::Row* row = KXIMask::Row::alloc(1);
      row->head()->start = 0;
      // Runs are clipped to the scene, since the edge may lie to the right of its last column.
      row->head()->end = std::min(end, scene.getNumCols() - 1);
      mask.setRow(uint32_t(r), row);
    }
    return 0;
  }
  KX_STATUS getArea(const KXIScene&, double& area) override { return area = 0, 0; }
  // Reports the whole scene as the bounding box, which holds for any edge because it can only be
  // too large, never too small.
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override { return bbox = scene, 0; }
  const char* getName() const override { return nullptr; }
  const char* getLayer() const override { return nullptr; }

private:
  // First column that is not covered, in image columns and not scene columns.
  int m_edge;
};

}  // namespace

// The new sample goes last, with source band index 3 and value 0. A pixel that already has alpha
// comes back equal to itself, so applying the function twice does not add a fifth band.
TEST(KXIAddAlphaFilter, AlphaSampleIsAppended) {
  const KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const KXIPixel withAlpha = KXIAddAlphaFilter::addAlphaSampleOrReturn(rgb);
  EXPECT_EQ(withAlpha.getColorSpace(), KXI_COLORSPACE_RGBA);
  ASSERT_EQ(withAlpha.getNumBands(), 4);
  EXPECT_EQ(withAlpha.getSample(3).getColor(), KXI_COLOR_ALPHA);
  EXPECT_EQ(withAlpha.getSample(3).getSourceBandIndex(), 3);
  EXPECT_EQ(withAlpha.getSample(3).getValueUint8(), 0);
  EXPECT_EQ(KXIAddAlphaFilter::addAlphaSampleOrReturn(withAlpha), withAlpha);
}

// Alpha takes the data type of the image, so for signed 16-bit samples its dynamic range runs from
// -32768 to 32767 and not from 0.
TEST(KXIAddAlphaFilter, InitializationAddsAlphaToEveryProperty) {
  auto reader = flat(KXI_DATATYPE_SINT16, 4, 4, 5);
  const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_SINT16, 7);
  // Has to happen before the filter is initialized, as the filter derives its own two-band no-data
  // pixel from this one-band pixel.
  reader->overrideNoDataPixel(&nd);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_OPAQUE);
  EXPECT_EQ(f->getPixelProps().getColorSpace(), KXI_COLORSPACE_GRAYSCALEALPHA);
  EXPECT_EQ(f->getMinDynamicRange().getSample(1).getValueSint16(), -32768);
  EXPECT_EQ(f->getMaxDynamicRange().getSample(1).getValueSint16(), 32767);
  ASSERT_NE(f->getNoDataPixel(), nullptr);
  EXPECT_EQ(f->getNoDataPixel()->getNumBands(), 2);
  // The reader was given no background pixel, so the filter reports none either and does not
  // invent one holding only alpha.
  EXPECT_EQ(f->getBackgroundPixel(), nullptr);
  ASSERT_NE(f->getReferencePixel(), nullptr);
  EXPECT_TRUE(f->getReferencePixel()->areSampleValuesMax());
}

// The reader has neither a no-data nor a background pixel, and no mask is set. Setting such a mode
// still succeeds, as the helper checks, so a caller learns of the change only by asking for the
// mode afterwards.
TEST(KXIAddAlphaFilter, ModesWithoutTheirPixelFallBackToOpaque) {
  auto reader = flat(KXI_DATATYPE_UINT8, 6, 5, 9);
  for (auto mode : {KXIAddAlphaFilter::ADD_ALPHA_NODATA, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND_THRESHOLD,
                    KXIAddAlphaFilter::ADD_ALPHA_MASK, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND_TOLERANCE}) {
    auto f = alphaOver(reader, mode);
    EXPECT_EQ(f->getMode(), KXIAddAlphaFilter::ADD_ALPHA_OPAQUE);
    auto buf = readAll(*f);
    for (unsigned r = 0; r < 5; ++r)
      for (unsigned c = 0; c < 6; ++c) {
        ASSERT_EQ(sampleAt(*buf, c, r, 1), 255.0);
        ASSERT_EQ(sampleAt(*buf, c, r, 0), 9.0);
      }
  }
  auto t = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_TRANSPARENT);
  EXPECT_EQ(sampleAt(*readAll(*t), 3, 3, 1), 0.0);
}

TEST(KXIAddAlphaFilter, UnknownModeFailsAndSoDoItsStrips) {
  auto reader = flat(KXI_DATATYPE_UINT8, 4, 4, 1);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_OPAQUE);
  // A value outside the known modes is refused outright, unlike a known mode that lacks its pixel.
  // The earlier opaque mode does not survive the refusal: the reference pixel is gone and the next
  // read fails.
  EXPECT_EQ(f->setMode(KXIAddAlphaFilter::AddAlphaMode(11)), KX_STS_Failure);
  EXPECT_EQ(f->getReferencePixel(), nullptr);
  readAll(*f, KX_STS_Failure);
  // Calling the decode step directly, outside a running read, gives a status of its own and not
  // the general failure that the read reports.
  EXPECT_EQ(f->doFullDecodeModes(*readAll(*reader), KXIScene(0, 0, 4, 4, 1.0)), KX_STS_BadCallingContext);
}

TEST(KXIAddAlphaFilter, ToleranceAroundTheNoDataValue) {
  // The tolerance is inclusive and its range is clipped to the data type. No-data 2 with tolerance
  // 3 gives 0 to 5, so 5 is transparent and 6 opaque. No-data 254 gives 251 to 255; an upper limit
  // of 257 wrapped to 8 bits would be 1 and would lose 255. For signed types transparent is the
  // type's minimum: -32767 with tolerance 2 covers -32768 to -32765.
  struct Case {
    KXIDataType type;
    double noData, tolerance;
    std::vector<double> values;
    std::vector<double> alpha;
  } cases[] = {
      {KXI_DATATYPE_UINT8, 2, 3, {0, 1, 2, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 255, 255}},
      {KXI_DATATYPE_UINT8, 254, 3, {250, 251, 253, 255}, {255, 0, 0, 0}},
      {KXI_DATATYPE_SINT16, -32767, 2, {-32768, -32765, -32764, 0}, {-32768, -32768, 32767, 32767}},
      // Floats compare exactly whatever the tolerance.
      {KXI_DATATYPE_FLOAT32, 0.5, 3, {0.5, 0.25, 1.5}, {0, 1, 1}},
      // Exact mode (tolerance 0).
      {KXI_DATATYPE_UINT16, 100, 0, {100, 101, 99}, {0, 65535, 65535}},
  };
  for (const Case& c : cases) {
    auto reader = TableReader::make(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, c.type), unsigned(c.values.size()), 1,
                                    {c.values});
    const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, c.type, c.noData);
    reader->overrideNoDataPixel(&nd);
    // Tolerance 0 selects the exact mode, so one table serves both ways of comparing.
    auto f = alphaOver(reader,
                       c.tolerance > 0 ? KXIAddAlphaFilter::ADD_ALPHA_NODATA_TOLERANCE : KXIAddAlphaFilter::ADD_ALPHA_NODATA,
                       c.tolerance);
    auto buf = readAll(*f);
    for (unsigned i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(sampleAt(*buf, i, 0, 1), c.alpha[i]) << c.type << " value " << c.values[i];
      // The image band has to come through unchanged, even where the pixel was made transparent.
      EXPECT_EQ(sampleAt(*buf, i, 0, 0), c.values[i]);
    }
  }
}

// The planes are listed band by band, so the three pixels are (1, 2, 3), (1, 2, 4) and (NaN, 2, 3)
// against a background of (1, 2, 3). All bands must match for a pixel to become transparent: the
// second fails on one band, and the third fails because NaN compares unequal to everything.
TEST(KXIAddAlphaFilter, ExactComparisonOfFloatsNeverMatchesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto reader = TableReader::make(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_FLOAT32), 3, 1,
                                  {{1, 1, nan}, {2, 2, 2}, {3, 4, 3}});
  KXIPixel bg(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_FLOAT32);
  const float values[] = {1, 2, 3};
  bg.setSampleValuesFloat32(values);
  reader->overrideBackgroundPixel(&bg);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND);
  auto buf = readAll(*f);
  EXPECT_EQ(sampleAt(*buf, 0, 0, 3), 0.0);
  EXPECT_EQ(sampleAt(*buf, 1, 0, 3), 1.0);
  EXPECT_EQ(sampleAt(*buf, 2, 0, 3), 1.0);
}

// The caller asks for blue, red and alpha but not green. Green is still needed to compare with the
// no-data pixel, so the reader must be begun with all three bands, and just once for both
// purposes.
TEST(KXIAddAlphaFilter, FullDecodeWithReorderedBandsDecodesEachBandOnce) {
  auto reader = TableReader::make(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), 3, 2,
                                  {{10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 24, 25}, {30, 31, 32, 33, 34, 35}});
  KXIPixel nd(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const uint8_t ndValues[] = {11, 21, 31};
  nd.setSampleValuesUint8(ndValues);
  reader->overrideNoDataPixel(&nd);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_NODATA);
  // Blue, red and alpha, in that order.
  const unsigned short list[] = {2, 0, 3};
  const KXIPixel wanted(f->getPixelProps(), list, 3);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*f, KXIScene(0, 0, 3, 2, 1.0), status, &wanted);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(reader->begins, 1);
  EXPECT_EQ(reader->lastBeginBands, 3);
  for (unsigned i = 0; i < 6; ++i) {
    // Output band 0 is source band 2, whose samples start at 30, and output band 1 is source band
    // 0, starting at 10. Pixel 1 holds (11, 21, 31), the no-data value, and is the only
    // transparent one.
    EXPECT_EQ(sampleAt(*buf, i % 3, i / 3, 0), 30.0 + i);
    EXPECT_EQ(sampleAt(*buf, i % 3, i / 3, 1), 10.0 + i);
    EXPECT_EQ(sampleAt(*buf, i % 3, i / 3, 2), i == 1 ? 0.0 : 255.0);
  }
}

// An 8-bit and a 16-bit band in one pixel have no common type for the full decode. Setting the
// mode still works; the unsupported type shows up only when the decode step runs.
TEST(KXIAddAlphaFilter, MixedBandTypesHaveNoFullDecode) {
  KXISample samples[2] = {KXISample(0, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr),
                          KXISample(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr)};
  const KXIPixel mixed(samples, 2, KXI_COLORSPACE_MULTISPECTRAL);
  auto reader = TableReader::make(mixed, 2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  // The mixed pixel doubles as the no-data pixel, so that the mode is not replaced by the opaque
  // one.
  reader->overrideNoDataPixel(&mixed);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_NODATA);
  EXPECT_EQ(f->getMode(), KXIAddAlphaFilter::ADD_ALPHA_NODATA);
  KXISample withAlpha[3] = {samples[0], samples[1], KXISample(2, KXI_COLOR_ALPHA, KXI_DATATYPE_UINT8, nullptr)};
  const KXIPixel wanted(withAlpha, 3, KXI_COLORSPACE_MULTISPECTRALA);
  KXISceneBuffer buf(wanted, 2, 2);
  EXPECT_EQ(f->doFullDecodeModes(buf, KXIScene(0, 0, 2, 2, 1.0)), KX_STS_FilterUnsupportedDatatype);
  // The band-selected step depends on a read having been begun, and none has been here.
  EXPECT_EQ(f->doBandSelectedModes(buf, KXIScene(0, 0, 2, 2, 1.0)), KX_STS_BadCallingContext);
}

TEST(KXIAddAlphaFilter, RampRunsFromTransparentAtTheLeftEdge) {
  // Alpha is the type's minimum plus column / width of its range, so the last column stays short
  // of the maximum: 254 of 255 columns gives 254. Half of 65535 is cut to 32767, and in the signed
  // 16-bit type that becomes -32768 + 32767 = -1. Column 1 of 3 expects the single-precision third
  // even for 64-bit alpha.
  struct Case {
    KXIDataType type;
    unsigned cols;
    std::vector<std::pair<unsigned, double>> expected;  // column, alpha
  } cases[] = {
      {KXI_DATATYPE_UINT8, 255, {{0, 0}, {1, 1}, {254, 254}}},
      {KXI_DATATYPE_SINT8, 255, {{0, -128}, {1, -127}, {254, 126}}},
      {KXI_DATATYPE_UINT16, 2, {{0, 0}, {1, 32767}}},
      {KXI_DATATYPE_SINT16, 2, {{0, -32768}, {1, -1}}},
      {KXI_DATATYPE_UINT32, 2, {{0, 0}, {1, 2147483648.0}}},
      {KXI_DATATYPE_SINT32, 4, {{0, -2147483648.0}, {2, 0}}},
      {KXI_DATATYPE_FLOAT32, 4, {{0, 0}, {1, 0.25}, {3, 0.75}}},
      {KXI_DATATYPE_FLOAT64, 3, {{0, 0}, {1, double(1.0f / 3.0f)}}},
  };
  for (const Case& c : cases) {
    auto reader = flat(c.type, c.cols, 3, 1);
    auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_RAMP);
    auto buf = readAll(*f);
    for (auto [col, alpha] : c.expected) {
      EXPECT_EQ(sampleAt(*buf, col, 0, 1), alpha) << c.type << " column " << col;
      // Row 2 repeats the check of row 0, as the ramp depends on the column alone.
      EXPECT_EQ(sampleAt(*buf, col, 2, 1), alpha) << c.type << " column " << col;
    }
  }
}

TEST(KXIAddAlphaFilter, MaskModesFollowTheMaskSource) {
  // Six rows with strips of four make the second strip shorter than the first, so the mask is also
  // used for a partial strip.
  kxt::PatternSpec spec;
  spec.width = 10;
  spec.height = 6;
  spec.bands = 1;
  spec.stripHeight = 4;
  auto reader = kxt::makePatternReader(spec);
  const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, 99);
  reader->overrideNoDataPixel(&nd);
  LeftMask* mask = new LeftMask(5);
  for (auto mode : {KXIAddAlphaFilter::ADD_ALPHA_MASK, KXIAddAlphaFilter::ADD_ALPHA_MASK_BLANK}) {
    // Built by hand because the mask has to be set between initialization and the mode; without a
    // mask the mode would turn into the opaque one.
    KXIAddAlphaFilter* f = KXIAddAlphaFilter::create();
    ASSERT_EQ(f->initialize(reader), KX_STS_Success);
    f->setMask(mask);
    ASSERT_EQ(f->setMode(mode), KX_STS_Success);
    EXPECT_EQ(f->getMode(), mode);
    auto buf = readAll(*f);
    for (unsigned r = 0; r < 6; ++r)
      for (unsigned c = 0; c < 10; ++c) {
        EXPECT_EQ(sampleAt(*buf, c, r, 1), c < 5 ? 255.0 : 0.0);
        const double image = kxt::patternValue(KXI_DATATYPE_UINT8, c, r, 0);
        // The blanking mode also replaces the image samples outside the mask with the no-data
        // value 99, while the plain mask mode changes only alpha.
        EXPECT_EQ(sampleAt(*buf, c, r, 0), (mode == KXIAddAlphaFilter::ADD_ALPHA_MASK_BLANK && c >= 5) ? 99.0 : image);
      }
    f->release();
  }
  // Drops the test's own reference, after both filters that used the mask have been released.
  mask->release();
}

TEST(KXIAddAlphaFilter, ThresholdTestOnFlatAreasAndTheCleanUp) {
  // With no-data 0 and the default threshold 3, a flat 2 stays within the threshold and is
  // transparent, while a flat 5 exceeds it. The last two cases test the clean-up: a single opaque
  // pixel is eroded away, and a single hole is filled from its neighbours.
  struct Case {
    const char* what;
    double value;
    std::vector<std::pair<unsigned, double>> special;
    double centre;  // alpha at (5, 5)
    double around;  // alpha at (4, 4) and (6, 6)
  } cases[] = {
      {"flat 0", 0, {}, 0, 0},
      {"flat 10", 10, {}, 255, 255},
      {"flat 2", 2, {}, 0, 0},
      {"flat 5", 5, {}, 255, 255},
      {"lone opaque pixel", 0, {{5 * 12 + 5, 50}}, 0, 0},
      {"lone hole", 10, {{5 * 12 + 5, 0}}, 255, 255},
  };
  for (const Case& c : cases) {
    auto reader = flat(KXI_DATATYPE_UINT8, 12, 12, c.value, 4, c.special);
    const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, 0);
    reader->overrideNoDataPixel(&nd);
    auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_NODATA_THRESHOLD);
    auto buf = readAll(*f);
    EXPECT_EQ(sampleAt(*buf, 5, 5, 1), c.centre) << c.what;
    EXPECT_EQ(sampleAt(*buf, 4, 4, 1), c.around) << c.what;
    EXPECT_EQ(sampleAt(*buf, 6, 6, 1), c.around) << c.what;
    // The clean-up alters alpha only. The lone sample of 50 keeps its value although its pixel
    // ends up transparent.
    EXPECT_EQ(sampleAt(*buf, 5, 5, 0), c.special.empty() ? c.value : c.special[0].second) << c.what;
  }
  // Outside the image lies no-data: a flat 10 is opaque up to its edges.
  auto reader = flat(KXI_DATATYPE_UINT8, 12, 12, 10, 4);
  const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, 0);
  reader->overrideNoDataPixel(&nd);
  auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_NODATA_THRESHOLD);
  auto buf = readAll(*f);
  // A difference of 10 is more than twice the threshold 3, which makes a pixel opaque without
  // looking at its neighbours, so the no-data beyond the corner has no say.
  EXPECT_EQ(sampleAt(*buf, 0, 0, 1), 255.0);
  EXPECT_EQ(sampleAt(*buf, 11, 11, 1), 255.0);
}

namespace {

// The threshold alpha of one-band unsigned 8-bit images computed strip by strip from
// the whole image: each strip's mask covers a strip height of rows (rows below the
// image hold no-data, as do all positions outside it) and is cleaned up on its own.
std::vector<int> thresholdReference(const std::vector<double>& img, int w, int h, int stripHeight, int t, int nd) {
  // Positions beyond the image read as no-data, which lets the 3 x 3 neighbourhood below be taken
  // at any pixel without special cases at the borders.
  auto at = [&](int c, int r) { return (c < 0 || r < 0 || c >= w || r >= h) ? nd : int(img[size_t(r) * w + c]); };
  auto opaqueAt = [&](int c, int r) {
    const int ul = at(c - 1, r - 1), a = at(c, r - 1), ur = at(c + 1, r - 1), l = at(c - 1, r), v = at(c, r),
              rt = at(c + 1, r), ll = at(c - 1, r + 1), b = at(c, r + 1), lr = at(c + 1, r + 1);
    // All of this is integer arithmetic, and the truncation is part of the expected result:
    // threshold 3 gives a half of 1, not 1.5.
    const int d = v - nd, half = t / 2;
    // Clear cases are settled by the pixel alone. With threshold 3 a difference above 6 is opaque
    // and a difference of 0 is transparent; 1 to 6 goes on to the neighbourhood tests.
    if (std::abs(d) > 2 * t) return true;
    if (std::abs(d) < half) return false;
    // Difference between the mean of the nine samples and no-data. A pixel that stands out in
    // surroundings close to no-data is taken as noise and made transparent.
    const int dm = (ul + a + ur + l + v + rt + ll + b + lr) / 9 - nd;
    if (std::abs(dm) < half) return false;
    // Horizontal and vertical Sobel gradients, which tell a flat area from an edge.
    const int gx = (ur - ul) + 2 * (rt - l) + (lr - ll), gy = (ll - ul) + 2 * (b - a) + (lr - ur);
    // Where the gradient is weak against the mean difference, the plain threshold decides. For a
    // flat 5 with no-data 0 the test is 2 * 5 / 3 = 3 > 0, so 5 > 3 makes the pixel opaque.
    if (2 * std::abs(dm) / 3 > (std::abs(gx) + std::abs(gy)) / 8) return std::abs(d) > t;
    // On an edge the sign of a second difference decides. The division truncates, so a sum of 1
    // becomes 0 and counts as transparent.
    return (ul + ur + ll + b - 4 * v) / 2 > 0;
  };
  std::vector<int> alpha(size_t(w) * h, 0);
  // A strip taller than the image gets a mask of only the image's height: strip height 100 on 19
  // rows gives 19.
  const int maskRows = std::min(h, stripHeight);
  for (int s0 = 0; s0 < h; s0 += stripHeight) {
    std::vector<int> m(size_t(w) * maskRows), n(m.size());
    // The last mask may reach below the image. With 19 rows and strips of 5, the strip from row 15
    // also evaluates row 19, which reads as no-data, and the clean-up sees that row.
    for (int r = 0; r < maskRows; ++r)
      for (int c = 0; c < w; ++c) m[size_t(r) * w + c] = opaqueAt(c, s0 + r) ? 255 : 0;
    // Takes the maximum (dilate) or minimum over a 3 x 3 window clipped to the mask, so positions
    // beyond the mask's border neither add nor remove coverage. Source and destination must be
    // different buffers, as later pixels still need the old values.
    auto morph = [&](const std::vector<int>& src, std::vector<int>& dst, bool dilate) {
      for (int r = 0; r < maskRows; ++r)
        for (int c = 0; c < w; ++c) {
          int v = src[size_t(r) * w + c];
          for (int rr = std::max(0, r - 1); rr <= std::min(maskRows - 1, r + 1); ++rr)
            for (int cc = std::max(0, c - 1); cc <= std::min(w - 1, c + 1); ++cc)
              v = dilate ? std::max(v, src[size_t(rr) * w + cc]) : std::min(v, src[size_t(rr) * w + cc]);
          dst[size_t(r) * w + c] = v;
        }
    };
    // Erode then dilate removes specks; dilate then erode closes holes. The order decides what
    // survives, and the four passes swap buffers so that the result ends in m.
    morph(m, n, false);
    morph(n, m, true);
    morph(m, n, true);
    morph(n, m, false);
    // Copies only the rows that exist in the image and drops the ones evaluated below it.
    for (int r = 0; r < stripHeight && s0 + r < h; ++r)
      for (int c = 0; c < w; ++c) alpha[size_t(s0 + r) * w + c] = m[size_t(r) * w + c];
  }
  return alpha;
}

}  // namespace

TEST(KXIAddAlphaFilter, ThresholdAlphaSeesTheRowsAroundEachStrip) {
  // The seed is fixed, so the same image is built on each run.
  std::mt19937 rng(5);
  const int w = 23, h = 19;
  std::vector<double> plane(size_t(w) * h);
  // Blocks of levels near the threshold, with noise.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) plane[size_t(r) * w + c] = ((r / 4 + c / 5) % 3) * 3 + double(rng() % 3);
  // Strips of 1 to 3 rows make nearly every row a strip border, where rows of the neighbouring
  // strips are needed; 100 puts the whole image into one strip.
  for (int sh : {1, 2, 3, 5, 100}) {
    auto reader = TableReader::make(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8), w, h, {plane},
                                    uint32_t(sh));
    const KXIPixel nd = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, 1);
    reader->overrideNoDataPixel(&nd);
    auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_NODATA_THRESHOLD);
    auto buf = readAll(*f);
    const std::vector<int> expected = thresholdReference(plane, w, h, sh, 3, 1);
    // Counting the opaque pixels guards against an image on which the model gives one answer
    // everywhere, which would prove little.
    int opaque = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        ASSERT_EQ(sampleAt(*buf, c, r, 1), expected[size_t(r) * w + c]) << "strip height " << sh << " at " << c << "," << r;
        ASSERT_EQ(sampleAt(*buf, c, r, 0), plane[size_t(r) * w + c]);
        opaque += expected[size_t(r) * w + c] != 0;
      }
    EXPECT_GT(opaque, 0);
    EXPECT_LT(opaque, w * h);
    // Each read begun on the reader, including those for surrounding rows, must also have been
    // ended.
    EXPECT_EQ(reader->begins, reader->ends);
  }
}

TEST(KXIAddAlphaFilter, PassThroughBeginsThePreviousStageWithTheStripPixel) {
  kxt::PatternSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.bands = 3;
  auto reader = kxt::makePatternReader(spec);
  const KXIPixel nd(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  reader->overrideNoDataPixel(&nd);
  for (auto mode : {KXIAddAlphaFilter::ADD_ALPHA_NODATA, KXIAddAlphaFilter::ADD_ALPHA_NODATA_THRESHOLD,
                    KXIAddAlphaFilter::ADD_ALPHA_OPAQUE}) {
    auto f = alphaOver(reader, mode);
    // Two of the three bands, without alpha.
    const unsigned short list[] = {2, 1};
    const KXIPixel wanted(reader->getPixelProps(), list, 2);
    KX_STATUS status = 1;
    auto buf = kxft::readScene(*f, KXIScene(1, 1, 5, 5, 1.0), status, &wanted);
    ASSERT_EQ(status, KX_STS_Success) << mode;
    EXPECT_EQ(reader->lastBeginPixel(), wanted);
    // The scene starts at (1, 1), so the buffer's first pixel is image pixel (1, 1), and its first
    // band is source band 2.
    EXPECT_EQ(sampleAt(*buf, 0, 0, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 1, 1, 2));
  }
}

TEST(KXIAddAlphaFilter, PushInsertsAFilterOnlyWhenAlphaIsMissing) {
  kxt::PatternSpec spec;
  spec.bands = 3;
  KXIImageStage* stage = kxt::PatternReader::create(spec);
  // Kept only to compare addresses: push may replace the pointer it is given.
  KXIImageStage* original = stage;
  const KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  EXPECT_EQ(KXIAddAlphaFilter::push(stage, rgb, KXIAddAlphaFilter::ADD_ALPHA_OPAQUE), KX_STS_Success);
  EXPECT_EQ(stage, original);
  EXPECT_EQ(KXIAddAlphaFilter::push(stage, KXIAddAlphaFilter::addAlphaSampleOrReturn(rgb),
                                    KXIAddAlphaFilter::ADD_ALPHA_TRANSPARENT),
            KX_STS_Success);
  ASSERT_NE(stage, original);
  EXPECT_EQ(stage->getPixelProps().getNumBands(), 4);
  // The caller holds the single reference to the new top stage, so the one release at the end is
  // all it owes.
  EXPECT_EQ(stage->getRefCount(), 1);
  KXIImageStage* again = stage;
  // The stage already has alpha, so no second filter is added and the requested opaque mode has no
  // effect. The alpha read below is therefore still 0 from the transparent filter.
  EXPECT_EQ(KXIAddAlphaFilter::push(stage, stage->getPixelProps(), KXIAddAlphaFilter::ADD_ALPHA_OPAQUE),
            KX_STS_Success);
  EXPECT_EQ(stage, again);
  auto buf = readAll(*stage);
  EXPECT_EQ(sampleAt(*buf, 3, 3, 3), 0.0);
  stage->release();
}

TEST(KXIAddAlphaFilter, BackgroundModesCompareWithTheBackgroundPixel) {
  const KXIPixel bg = pixelOf(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, 5);
  {
    auto reader = TableReader::make(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8), 5, 1, {{2, 3, 5, 7, 8}});
    reader->overrideBackgroundPixel(&bg);
    auto tolerant = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND_TOLERANCE, 2.0);
    auto buf = readAll(*tolerant);
    // Tolerance 2 around the background 5 covers 3 to 7 inclusive, which leaves only 2 and 8
    // opaque. The exact mode further down matches column 2 alone.
    const double expected[] = {255, 0, 0, 0, 255};
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(sampleAt(*buf, c, 0, 1), expected[c]) << c;
    auto exact = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND);
    buf = readAll(*exact);
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(sampleAt(*buf, c, 0, 1), c == 2 ? 0.0 : 255.0) << c;
  }
  // Threshold against the background; outside the image lie zeros (no no-data pixel).
  for (double value : {5.0, 20.0}) {
    auto reader = flat(KXI_DATATYPE_UINT8, 9, 9, value, 4);
    reader->overrideBackgroundPixel(&bg);
    auto f = alphaOver(reader, KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND_THRESHOLD);
    // An opaque fallback would also give 255 for the value 20, so the mode is checked separately.
    EXPECT_EQ(f->getMode(), KXIAddAlphaFilter::ADD_ALPHA_BACKGROUND_THRESHOLD);
    auto buf = readAll(*f);
    EXPECT_EQ(sampleAt(*buf, 4, 4, 1), value == 5.0 ? 0.0 : 255.0);
  }
}
