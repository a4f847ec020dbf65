/*
 * Checks a filter that resamples an image stage to other magnifications, by comparing its output
 * with a direct computation on the known pattern of the source. The filter asks its child for a
 * rectangle at a magnification the child can deliver and then serves the request in one of four
 * modes: passing strips through, streaming, using one strip, or reading row by row. A randomized
 * test covers the four modes against the reference code here; the other tests pin down single
 * modes with a recording stage between filter and source, and check the values derived at
 * initialization and the handling of errors.
 */
#include "filters/kxi_multiresFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "filterTestUtil.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_rc.h"
#include "image/kxi_utils.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_recordingStage.h"

using namespace Kestrimond;
using kxft::sampleAt;

namespace {

// Builds a ready filter over the stage. The per-axis deltas are set before initialize(), which
// uses them to derive the size; its own delta argument of 1.0 matters where a delta is zero.
RC<KXIMultiResFilter> wrap(KXIImageStage* stage, double dx, double dy, KXIResampleMethod method,
                           double minMag = 1.0 / 16, double maxMag = 8.0) {
  KXIMultiResFilter* f = KXIMultiResFilter::create();
  RC<KXIMultiResFilter> holder(f);
  f->release();
  f->setDeltaMagXY(dx, dy);
  EXPECT_EQ(f->initialize(stage, 1.0, minMag, maxMag), KX_STS_Success);
  EXPECT_EQ(f->setResampleMethod(method), KX_STS_Success);
  return holder;
}

// Reference resampling of the pattern source at magnification s, in weight form.
double sourceValue(KXIDataType t, int c, int r, int w, int h, double s) {
  c = std::clamp(c, 0, w - 1);
  r = std::clamp(r, 0, h - 1);
  return kxt::patternValue(t, uint32_t(std::floor(c / s)), uint32_t(std::floor(r / s)), 0);
}

// Weights of the four neighbours at offsets -1, 0, 1 and 2 for a fraction s. They add up to 1 for
// any s: s = 0 gives 0, 1, 0, 0 and s = 0.5 gives -0.125, 0.625, 0.625, -0.125.
double cubicWeight(double s, int k) {
  switch (k) {
    case 0: return -s + 2 * s * s - s * s * s;
    case 1: return 1 - 2 * s * s + s * s * s;
    case 2: return s + s * s - s * s * s;
    default: return s * s * s - s * s;
  }
}

// Computes one output pixel at source position (u, v), split into a whole pixel and a fraction.
// Nearest neighbour drops the fraction, bilinear weighs 2 by 2 pixels and the cubic 4 by 4,
// starting one pixel before the position.
double reference(KXIResampleMethod m, KXIDataType t, double u, double v, int w, int h, double s) {
  const double n = std::trunc(u), tx = u - n, rr = std::trunc(v), fy = v - rr;
  const int c = int(n), r = int(rr);
  double value = 0;
  if (m == KXI_RESAMPLE_NEAREST_NEIGHBOR) return sourceValue(t, c, r, w, h, s);
  if (m == KXI_RESAMPLE_BILINEAR) {
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        value += sourceValue(t, c + i, r + j, w, h, s) * (i ? tx : 1 - tx) * (j ? fy : 1 - fy);
  } else {
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        value += sourceValue(t, c - 1 + i, r - 1 + j, w, h, s) * cubicWeight(tx, i) * cubicWeight(fy, j);
  }
  if (t == KXI_DATATYPE_FLOAT32 || t == KXI_DATATYPE_FLOAT64) return value;
  // The negative cubic weights can push a value outside the range of an integer type, so it is
  // clamped first and then cut to a whole number. Float results are returned above without either
  // step.
  const double hi = t == KXI_DATATYPE_UINT8 ? 255.0 : 65535.0;
  return std::trunc(std::clamp(value, 0.0, hi));
}

// Magnification range of a source, and whether it serves values between the octaves.
struct Source {
  double minMag, maxMag;
  bool arbitrary;
};

}  // namespace

TEST(KXIMultiResFilter, RandomScenesEqualADirectResampleOfTheWholeSource) {
  std::mt19937 rng(1234);
  // One source with a single magnification, one that offers octaves, and one that takes any value
  // in its range; they lead to different child magnifications and modes.
  const Source sources[] = {{1.0, 1.0, false}, {0.125, 1.0, false}, {0.25, 2.0, true}};
  const double exactDeltas[] = {0.25, 0.5, 1.0, 2.0};
  const double otherDeltas[] = {0.75, 1.5, 0.3};
  const double mags[] = {0.125, 0.25, 0.5, 1.0, 2.0};
  // Indexed by the mode value, 1 to 4; slot 0 stays unused.
  int modeCount[5] = {};
  for (int iter = 0; iter < 400; ++iter) {
    // The method cycles with period 3 and the type with period 2, so six iterations cover every
    // pairing.
    const auto method = KXIResampleMethod(1 + iter % 3);
    const KXIDataType type = iter % 2 ? KXI_DATATYPE_UINT8 : KXI_DATATYPE_FLOAT32;
    const Source& src = sources[rng() % 3];
    kxt::PatternSpec spec;
    spec.width = 8 + rng() % 30;
    spec.height = 8 + rng() % 30;
    spec.bands = 1;
    spec.dataType = type;
    spec.minMag = src.minMag;
    spec.maxMag = src.maxMag;
    spec.arbitraryMagnification = src.arbitrary;
    spec.stripHeight = 3 + rng() % 6;
    auto reader = kxt::makePatternReader(spec);
    const bool exact = method == KXI_RESAMPLE_NEAREST_NEIGHBOR;
    // Nearest neighbour takes its deltas from the powers of two, since a tiny rounding error in a
    // position could select another pixel and its tolerance is zero. The other methods change
    // smoothly and can use uneven deltas.
    const double dx = exact ? exactDeltas[rng() % 4] : otherDeltas[rng() % 3];
    const double dy = exact ? exactDeltas[rng() % 4] : exactDeltas[rng() % 4];
    auto f = wrap(reader, dx, dy, method);
    f->setStripHeight(2 + rng() % 7);
    const double m = mags[rng() % 5];
    uint32_t W = 0, H = 0;
    ASSERT_EQ(f->getDimsAtMag(m, W, H), KX_STS_Success);
    // A small source at a low magnification can shrink to no pixels; the modulo operations below
    // would then divide by zero.
    if (W == 0 || H == 0) continue;
    const uint32_t x0 = rng() % W, y0 = rng() % H;
    const uint32_t cols = 1 + rng() % (W - x0), rows = 1 + rng() % (H - y0);
    const KXIScene scene(x0, y0, cols, rows, m);

    KXIMultiResFilter::Mode mode;
    double xs = 0, ys = 0;
    KXIScene child;
    ASSERT_TRUE(f->getChildScene(scene, mode, xs, ys, child));
    // The child has one magnification for both axes, so the wanted one is the geometric mean of
    // the two: m = 1 with deltas 0.5 and 2 gives 1.
    const double want = std::sqrt(m * dx * m * dy);
    // Without arbitrary magnification the value is snapped to an octave first and then limited to
    // the source's range. The threshold equals the one the filter reports after initialization.
    const double s = src.arbitrary ? std::clamp(want, src.minMag, src.maxMag)
                                   : std::clamp(KXIUtils::snapToOctave(want, 0.4150374992788438), src.minMag, src.maxMag);
    ASSERT_DOUBLE_EQ(child.getMag(), s);
    // Applies to a source with one magnification when more than 16 source pixels fall on one
    // output pixel. It takes precedence over the other modes.
    const bool rowByRow = src.minMag == src.maxMag && xs * ys > 16.0;
    {
      // The child rectangle covers every sample position; a pass-through needs its
      // size to equal the request's.
      uint32_t cw = 0, ch = 0;
      reader->getDimsAtMag(s, cw, ch);
      // The scales are source pixels per output pixel. With x0 = 2, cols = 3 and xs = 2 the
      // rectangle runs from column floor(4) = 4 to ceil(10) - 1 = 9, and both ends are held inside
      // the source.
      const double cx0 = std::min(std::floor(x0 * xs), double(cw) - 1), cy0 = std::min(std::floor(y0 * ys), double(ch) - 1);
      const double cx1 = std::min(std::ceil((x0 + cols) * xs) - 1, double(cw) - 1);
      const double cy1 = std::min(std::ceil((y0 + rows) * ys) - 1, double(ch) - 1);
      EXPECT_EQ(child, KXIScene(cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1, s)) << iter;
      const auto expectedMode = rowByRow ? KXIMultiResFilter::MODE_ROW_BY_ROW
                                : (cx1 - cx0 == cols - 1 && cy1 - cy0 == rows - 1) ? KXIMultiResFilter::MODE_PASS_THROUGH
                                                                                    : KXIMultiResFilter::MODE_STREAMED;
      EXPECT_EQ(mode, expectedMode) << iter;
    }

    KX_STATUS status = 1;
    auto buf = kxft::readScene(*f, scene, status);
    ASSERT_EQ(status, KX_STS_Success) << iter;
    ++modeCount[f->getMode()];
    // getChildScene() cannot tell yet whether the child arrives in one strip; that shows in
    // getMode() after the read has begun. The other modes must not change.
    if (mode == KXIMultiResFilter::MODE_STREAMED)
      EXPECT_TRUE(f->getMode() == KXIMultiResFilter::MODE_STREAMED || f->getMode() == KXIMultiResFilter::MODE_ONE_STRIP);
    else
      EXPECT_EQ(f->getMode(), mode);
    uint32_t ws = 0, hs = 0;
    reader->getDimsAtMag(s, ws, hs);
    // Integer results are cut to whole numbers, so a tiny difference in the sum can move them by
    // one step; float results get a small absolute margin.
    const double tolerance = exact ? 0.0 : (type == KXI_DATATYPE_UINT8 ? 1.0 : 1e-2);
    for (uint32_t j = 0; j < rows; ++j)
      for (uint32_t i = 0; i < cols; ++i) {
        // A pass-through hands on the child's own pixels, whatever the scales.
        const double expected =
            f->getMode() == KXIMultiResFilter::MODE_PASS_THROUGH
                ? sourceValue(type, child.getUpperLeftCol() + int(i), child.getUpperLeftRow() + int(j), int(ws), int(hs), s)
                : reference(method, type, (x0 + i) * xs, (y0 + j) * ys, int(ws), int(hs), s);
        ASSERT_NEAR(sampleAt(*buf, i, j, 0), expected, tolerance)
            << "child " << child.getUpperLeftCol() << "," << child.getUpperLeftRow() << " " << child.getNumCols() << "x" << child.getNumRows() << " s " << s << " xs " << xs << " ys " << ys << " srcdims " << ws << "x" << hs << " sh " << spec.stripHeight << " iter " << iter << " method " << method << " mode " << f->getMode() << " at " << i << "," << j
            << " scene " << x0 << "," << y0 << " " << cols << "x" << rows << " mag " << m << " d " << dx << "," << dy;
      }
  }
  // Every way of serving a read was taken.
  for (int mode = 1; mode <= 4; ++mode) EXPECT_GT(modeCount[mode], 0) << mode;
}

TEST(KXIMultiResFilter, PassThroughHandsOnTheSourceStrips) {
  kxt::PatternSpec spec;
  spec.width = 20;
  spec.height = 20;
  spec.bands = 1;
  spec.minMag = 0.5;
  auto reader = kxt::makePatternReader(spec);
  auto rec = kxt::makeRecordingStage(reader);
  auto f = wrap(rec, 1.0, 1.0, KXI_RESAMPLE_BICUBIC);
  // 12 rows in strips of 5 must reach the source as 5, 5 and 2 rows, starting at rows 3, 8 and 13.
  // The bicubic method has no effect here, as the pixels are not resampled.
  f->setStripHeight(5);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*f, KXIScene(2, 3, 10, 12, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(f->getMode(), KXIMultiResFilter::MODE_PASS_THROUGH);
  const std::vector<KXIScene> strips = rec->stripScenes();
  ASSERT_EQ(strips.size(), 3u);
  EXPECT_EQ(strips[0], KXIScene(2, 3, 10, 5, 1.0));
  EXPECT_EQ(strips[2], KXIScene(2, 13, 10, 2, 1.0));
  EXPECT_EQ(sampleAt(*buf, 0, 0, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 2, 3, 0));
  EXPECT_EQ(f->getModifications(KXIScene(2, 3, 10, 12, 1.0)) & KXI_MODIFICATION_SCALED, 0u);
  // The scaled flag depends on the requested magnification: it is set at 0.5 although the source
  // goes down to 0.5 itself.
  EXPECT_NE(f->getModifications(KXIScene(2, 3, 5, 5, 0.5)) & KXI_MODIFICATION_SCALED, 0u);
}

// At 0.125 one output pixel stands for 8 x 8 = 64 source pixels, above the limit of 16. Output row
// r needs only source row 8 * r, so single rows are read and the rows between are skipped.
TEST(KXIMultiResFilter, HeavyReductionOfASelectiveSourceReadsRowByRow) {
  kxt::PatternSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.bands = 1;
  auto reader = kxt::makePatternReader(spec);
  auto rec = kxt::makeRecordingStage(reader);
  auto f = wrap(rec, 1.0, 1.0, KXI_RESAMPLE_NEAREST_NEIGHBOR);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*f, KXIScene(0, 0, 8, 8, 0.125), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(f->getMode(), KXIMultiResFilter::MODE_ROW_BY_ROW);
  // One read of one padded row per output row.
  int begins = 0;
  // Looks at the recorded readBegin calls, because in this mode an output row is a separate read
  // of the source, not a strip of one long read.
  for (const auto& c : rec->calls())
    if (c.what == "readBegin") {
      ++begins;
      EXPECT_EQ(c.scene.getNumRows(), 1);
    }
  EXPECT_EQ(begins, 8);
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned c = 0; c < 8; ++c)
      ASSERT_EQ(sampleAt(*buf, c, r, 0), kxt::patternValue(KXI_DATATYPE_UINT8, c * 8, r * 8, 0));
}

// With deltas of 2 the output is twice the source size, so the 6 by 6 request needs source columns
// and rows 2 to 4 only. Output (1, 3) is position (5, 7) of the scene, or (2.5, 3.5) in the
// source, which nearest neighbour cuts to (2, 3).
TEST(KXIMultiResFilter, SmallChildSceneIsResampledFromOneStrip) {
  kxt::PatternSpec spec;
  spec.width = 40;
  spec.height = 40;
  spec.bands = 1;
  auto reader = kxt::makePatternReader(spec);
  auto rec = kxt::makeRecordingStage(reader);
  auto f = wrap(rec, 2.0, 2.0, KXI_RESAMPLE_NEAREST_NEIGHBOR);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*f, KXIScene(4, 4, 6, 6, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(f->getMode(), KXIMultiResFilter::MODE_ONE_STRIP);
  EXPECT_EQ(rec->stripScenes().size(), 1u);
  EXPECT_EQ(sampleAt(*buf, 1, 3, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 2, 3, 0));
}

TEST(KXIMultiResFilter, InitializationDerivesSizeGeoAndRange) {
  kxt::PatternSpec spec;
  spec.width = 10;
  spec.height = 7;
  spec.bands = 3;
  spec.minMag = 0.25;
  spec.maxMag = 1.0;
  spec.geoCoord = KXIGeoCoord(500.0, 900.0, 4.0, -6.0, 0.5, 0.25, nullptr);
  auto reader = kxt::makePatternReader(spec);

  KXIMultiResFilter* f = KXIMultiResFilter::create();
  // Set before initialize() on purpose, to show that the value does not survive it.
  f->setMagSnapThreshold(0.9);
  f->setDeltaMagXY(2.0, 0.0);
  ASSERT_EQ(f->initialize(reader, 1.5, 1.0, 1.0), KX_STS_Success);
  // A zero delta makes both the given one; the threshold set before is overwritten.
  EXPECT_DOUBLE_EQ(f->getDeltaMagX(), 1.5);
  EXPECT_DOUBLE_EQ(f->getDeltaMagY(), 1.5);
  EXPECT_DOUBLE_EQ(f->getMagSnapThreshold(), 0.4150374992788438);
  EXPECT_EQ(f->getWidth(), 15u);
  // 7 * 1.5 = 10.5 is rounded up to 11.
  EXPECT_EQ(f->getHeight(), 11u);
  // The offered range is the source's range times the delta: 0.25 * 1.5 = 0.375 up to 1.0 * 1.5 =
  // 1.5. The limits of 1.0 passed in do not narrow it.
  EXPECT_DOUBLE_EQ(f->getMinMagnification(), 0.375);
  EXPECT_DOUBLE_EQ(f->getMaxMagnification(), 1.5);
  const KXIGeoCoord& geo = f->getGeoCoord();
  EXPECT_DOUBLE_EQ(geo.getX(), 500.0);
  EXPECT_DOUBLE_EQ(geo.getY(), 900.0);
  // The origin stays while a pixel covers less ground: 1.5 times as many pixels over the same
  // extent divide the resolution by 1.5.
  EXPECT_DOUBLE_EQ(geo.getXRes(), 4.0 / 1.5);
  EXPECT_DOUBLE_EQ(geo.getYRes(), -6.0 / 1.5);
  EXPECT_TRUE(f->getPipelineInfo(KXI_PIPELINE_ARBITRARY_MAGNIFICATION));
  uint32_t w = 0, h = 0;
  EXPECT_EQ(f->getDimsAtMag(2.0, w, h), KX_STS_MagnificationOutOfRange);
  f->release();

  KXIMultiResFilter* g = KXIMultiResFilter::create();
  // Separate nonzero deltas are kept as they are: 10 * 0.5 = 5 columns and 7 * 3 = 21 rows.
  g->setDeltaMagXY(0.5, 3.0);
  ASSERT_EQ(g->initialize(reader, 1.0, 1.0, 1.0), KX_STS_Success);
  EXPECT_EQ(g->getWidth(), 5u);
  EXPECT_EQ(g->getHeight(), 21u);
  g->release();

  // A delta of zero or below has no size.
  KXIMultiResFilter* z = KXIMultiResFilter::create();
  EXPECT_EQ(z->initialize(reader, 0.0, 1.0, 1.0), KX_STS_FilterInvalidArgument);
  z->release();
  KXIMultiResFilter* big = KXIMultiResFilter::create();
  // A size that no pixel count can hold must be refused in the same way.
  big->setDeltaMagXY(1e300, 1.0);
  EXPECT_EQ(big->initialize(reader, 1.0, 1.0, 1.0), KX_STS_FilterInvalidArgument);
  big->release();

  // The longer side decides: 1000 / 16 = 62.5 still covers 32 pixels, while 1000 / 32 = 31.25
  // would not. An image already smaller than the icon is not enlarged and gives 1.0.
  EXPECT_DOUBLE_EQ(KXIMultiResFilter::magForIcon(1000, 300, 32), 0.0625);
  EXPECT_DOUBLE_EQ(KXIMultiResFilter::magForIcon(20, 30, 32), 1.0);
}

TEST(KXIMultiResFilter, SourceFailuresArePassedOn) {
  kxt::PatternSpec spec;
  spec.width = 30;
  spec.height = 30;
  spec.bands = 1;
  spec.stripHeight = 4;
  // Makes the source fail partway through the read, after strips have been delivered and while its
  // decoding is open.
  spec.failStripIndex = 3;
  spec.failStripStatus = 5150;
  auto reader = kxt::makePatternReader(spec);
  auto f = wrap(reader, 0.75, 0.75, KXI_RESAMPLE_BILINEAR);
  // Starts at a value other than 5150, so the check below passes only if the read really reports
  // the source's status.
  KX_STATUS status = 0;
  kxft::readScene(*f, KXIScene(0, 0, 22, 22, 1.0), status);
  EXPECT_EQ(status, 5150u);
  // A failed read must still end what it began in the source.
  EXPECT_EQ(reader->decodeEndCount(), reader->decodeBeginCount());
}
