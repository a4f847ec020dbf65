/*
 * Reads small table-backed images through the statistics filter, then checks the measurements and
 * the dynamic range worked out from them. Measuring is a side effect of reading: pull writes the
 * whole stage to a null writer, and the getters and updateDynamicRange are called only after that.
 * A further pull starts afresh. Pixels drop out of the statistics through a no-data value in a
 * band or an alpha below the middle of its range.
 */
#include "filters/kxi_statisticsFilter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "filterTestUtil.h"
#include "image/kxi_nullWriter.h"
#include "image/kxi_rc.h"

using namespace Kestrimond;
using kxft::TableReader;

namespace {

RC<KXIStatisticsFilter> statsOver(KXIImageStage* stage) {
  KXIStatisticsFilter* f = KXIStatisticsFilter::create();
  RC<KXIStatisticsFilter> holder(f);
  // Drops the reference from create only once holder has its own; released earlier, the filter
  // could be destroyed before initialize and the return.
  f->release();
  EXPECT_EQ(f->initialize(stage), KX_STS_Success);
  return holder;
}

void pull(KXIImageStage* stage) {
  KXINullImageWriter writer;
  ASSERT_EQ(writer.initialize(stage), KX_STS_Success);
  ASSERT_EQ(writer.write(KXIScene(0, 0, stage->getWidth(), stage->getHeight(), 1.0)), KX_STS_Success);
}

KXIPixel valued(const KXIPixel& layout, std::vector<double> values) {
  KXIPixel p(layout);
  // The const_cast is legal because p is a non-const local copy. values needs one entry per band.
  for (unsigned short b = 0; b < p.getNumBands(); ++b)
    const_cast<KXISample&>(p.getSample(b)).setValueFromDouble(values[b]);
  return p;
}

}  // namespace

TEST(KXIStatisticsFilter, MeasuresEveryPixelOrOnlyThoseThatAreNotNoData) {
  const KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  auto reader = TableReader::make(gray, 2, 2, {{1, 2, 3, 4}}, 1);
  auto stats = statsOver(reader);
  pull(stats);
  const double *mn, *mx, *mean, *sd;
  uint64_t count = 0;
  stats->getStats(mn, mx, mean, sd, count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(mn[0], 1.0);
  EXPECT_EQ(mx[0], 4.0);
  EXPECT_DOUBLE_EQ(mean[0], 2.5);
  // The variance divides by the count, not the count less one: (2.25 + 0.25 + 0.25 + 2.25) / 4 =
  // 1.25.
  EXPECT_DOUBLE_EQ(stats->getVariances()[0], 1.25);
  EXPECT_NEAR(sd[0], 1.118, 1e-3);
  // A second read starts from the cleared state.
  pull(stats);
  stats->getStats(mn, mx, mean, sd, count);
  EXPECT_EQ(count, 4u);
  EXPECT_DOUBLE_EQ(mean[0], 2.5);

  const KXIPixel nd = valued(gray, {4});
  // Set on the reader after the filter was initialized, and expected to take effect at the next
  // read without a new initialize.
  reader->overrideNoDataPixel(&nd);
  pull(stats);
  stats->getStats(mn, mx, mean, sd, count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(mn[0], 1.0);
  EXPECT_EQ(mx[0], 3.0);
  EXPECT_DOUBLE_EQ(mean[0], 2.0);
  EXPECT_DOUBLE_EQ(stats->getVariances()[0], 2.0 / 3.0);
}

TEST(KXIStatisticsFilter, NoDataInAnyBandExcludesThePixelFromAllBands) {
  const KXIPixel two(KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_SINT16);
  auto reader = TableReader::make(two, 3, 2, {{9, 1, 2, 3, 4, 5}, {6, 7, -8, 6, 6, 6}});
  // The first pixel matches in band 0 only and the third in band 1 only, yet both leave both sums,
  // so 4 of 6 pixels remain.
  const KXIPixel nd = valued(two, {9, -8});
  reader->overrideNoDataPixel(&nd);
  auto stats = statsOver(reader);
  pull(stats);
  EXPECT_EQ(stats->getCount(), 4u);
  EXPECT_DOUBLE_EQ(stats->getSums()[0], 1 + 3 + 4 + 5);
  EXPECT_DOUBLE_EQ(stats->getSums()[1], 7 + 6 + 6 + 6);
}

TEST(KXIStatisticsFilter, TransparentPixelsAreLeftOutButAlphaIsMeasuredWhole) {
  struct Case {
    KXIDataType type;
    double transparent, opaque;
  } cases[] = {
      {KXI_DATATYPE_UINT8, 126, 127},          {KXI_DATATYPE_SINT8, -1, 0},
      {KXI_DATATYPE_UINT16, 32766, 32767},     {KXI_DATATYPE_SINT16, -1, 0},
      {KXI_DATATYPE_UINT32, 2147483646, 2147483647.0}, {KXI_DATATYPE_SINT32, -1, 0},
      {KXI_DATATYPE_FLOAT32, 0.49, 0.5},       {KXI_DATATYPE_FLOAT64, 0.4999, 0.5},
  };
  for (const Case& c : cases) {
    const KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, c.type);
    const double t = c.transparent, o = c.opaque;
    // Pixels 2 and 4 are opaque, so band 0 sums to 20 + 40 = 60 and its minimum is 20, not 10. The
    // alpha minimum is still t, since alpha is measured over all four pixels.
    auto reader = TableReader::make(rgba, 4, 1, {{10, 20, 30, 40}, {1, 2, 3, 4}, {5, 6, 7, 8}, {t, o, t, o}});
    auto stats = statsOver(reader);
    pull(stats);
    EXPECT_EQ(stats->getCount(), 2u) << c.type;
    EXPECT_DOUBLE_EQ(stats->getSums()[0], 60.0) << c.type;
    const double *mn, *mx, *mean, *sd;
    uint64_t count;
    stats->getStats(mn, mx, mean, sd, count);
    EXPECT_NEAR(mn[3], t, 1e-6);
    EXPECT_EQ(mx[3], o);
    EXPECT_EQ(mn[0], 20.0);
  }
}

TEST(KXIStatisticsFilter, DynamicRangeFromTheMeasurements) {
  const KXIPixel two(KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_UINT8);
  auto reader = TableReader::make(two, 2, 1, {{10, 200}, {0, 90}});
  auto stats = statsOver(reader);
  pull(stats);
  // With bitDepth the top grows to all ones in the bits it needs: 200 takes 8 bits and gives 255,
  // 90 takes 7 and gives 127. The first shared bands get one common range, here 0 to 200; a count
  // of 9 acts like 2, the number of bands, and 0 leaves each band its own.
  struct Case {
    bool bitDepth;
    unsigned shared;
    double lo0, hi0, lo1, hi1;
  } cases[] = {
      {true, 0, 0, 255, 0, 127},
      {true, 2, 0, 255, 0, 255},
      {false, 2, 0, 200, 0, 200},
      {false, 0, 10, 200, 0, 90},
      {false, 9, 0, 200, 0, 200},
  };
  for (const Case& c : cases) {
    KXIPixel lo(two), hi(two);
    stats->updateDynamicRange(lo, hi, c.bitDepth, c.shared);
    EXPECT_EQ(lo.getSampleValueUint8(0), c.lo0);
    EXPECT_EQ(hi.getSampleValueUint8(0), c.hi0);
    EXPECT_EQ(lo.getSampleValueUint8(1), c.lo1);
    EXPECT_EQ(hi.getSampleValueUint8(1), c.hi1);
  }
}

TEST(KXIStatisticsFilter, ConstantAlphaGetsTheFullRangeAndNeverShares) {
  const KXIPixel ga(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8);
  // With alpha 0 all pixels are transparent, so the gray band has nothing counted and gets the
  // type's full range. With 255 it keeps its measured maximum of 5, although two bands were asked
  // to share.
  for (double alpha : {255.0, 0.0}) {
    auto reader = TableReader::make(ga, 2, 1, {{3, 5}, {alpha, alpha}});
    auto stats = statsOver(reader);
    pull(stats);
    KXIPixel lo(ga), hi(ga);
    stats->updateDynamicRange(lo, hi, false, 2);
    EXPECT_EQ(lo.getSampleValueUint8(1), 0) << alpha;
    EXPECT_EQ(hi.getSampleValueUint8(1), 255) << alpha;
    EXPECT_EQ(hi.getSampleValueUint8(0), alpha == 0.0 ? 255 : 5);
  }
}

TEST(KXIStatisticsFilter, BitDepthWidensUnsignedBandsToWholeBits) {
  // 1000 needs 10 bits and becomes 1023, 256 needs 9 and becomes 511, and 0 stays 0. Signed and
  // floating types keep the measured maximum.
  struct Case {
    KXIDataType type;
    double max, widened;
  } cases[] = {{KXI_DATATYPE_UINT16, 1000, 1023}, {KXI_DATATYPE_UINT16, 256, 511},
               {KXI_DATATYPE_UINT16, 0, 0},       {KXI_DATATYPE_UINT32, 3000000000.0, 4294967295.0},
               {KXI_DATATYPE_SINT16, 1000, 1000}, {KXI_DATATYPE_FLOAT32, 0.75, 0.75}};
  for (const Case& c : cases) {
    const KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, c.type);
    auto reader = TableReader::make(gray, 2, 1, {{0, c.max}});
    auto stats = statsOver(reader);
    pull(stats);
    KXIPixel lo(gray), hi(gray);
    stats->updateDynamicRange(lo, hi, true, 0);
    EXPECT_EQ(hi.getSample(0).getValueAsDouble(), c.widened) << c.type;
    EXPECT_EQ(lo.getSample(0).getValueAsDouble(), 0.0);
  }
}

TEST(KXIStatisticsFilter, AReadWithoutCountedPixelsGivesTheNominalRange) {
  const KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_SINT8);
  auto reader = TableReader::make(gray, 2, 1, {{7, 7}});
  const KXIPixel nd = valued(gray, {7});
  reader->overrideNoDataPixel(&nd);
  auto stats = statsOver(reader);
  pull(stats);
  EXPECT_EQ(stats->getCount(), 0u);
  // With a count of 0 there is no variance to give, so NaN is expected, and the range below falls
  // back to the limits of the type.
  EXPECT_TRUE(std::isnan(stats->getVariances()[0]));
  KXIPixel lo(gray), hi(gray);
  stats->updateDynamicRange(lo, hi, false, 0);
  EXPECT_EQ(lo.getSampleValueSint8(0), -128);
  EXPECT_EQ(hi.getSampleValueSint8(0), 127);
}
