// The settings side of a rewrite: algorithm choice, band groups, progress chock, target
// adjustment, weighted distortion, geo matrices, compression options and the ZG4 band
// group parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_progressDelegate.h"
#include "support/kxt_patternReader.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/MSEAdjuster.h"
#include "zorbel/writers/ZG4Optimizer.h"
#include "zorbel/writers/zg3_compressionOptions.h"
#include "zorbel/writers/zg3_optimizationDriver.h"
#include "zorbel/writers/zg3_rateAllocation.h"
#include "zorbel/writers/zg3_optimizerTool.h"

using namespace Kestrimond;

namespace {

// Builds a 64 x 64 image description with three levels. The fields must be filled before
// setup_subbands, which works from them. EXPECT is used because a fatal assertion cannot stand in
// a function that returns a value.
std::unique_ptr<ZG3ImageInfo> imageInfo(uint16_t bands, uint32_t colorSpace, bool optimizable = true,
                                        uint16_t subblock = 16) {
  auto info = std::make_unique<ZG3ImageInfo>();
  info->width = 64;
  info->height = 64;
  info->numLevels = 3;
  info->numBands = bands;
  info->numBitplanes = 32;
  info->subblockSize = subblock;
  info->colorSpace = colorSpace;
  info->optimizable = optimizable;
  EXPECT_EQ(info->setup_subbands(), 0u);
  return info;
}

// Group sizes win over everything else and give type 4. With neither groups nor a target the type
// is 3, and the pipe filter makes no difference. With a file size target the filter decides: 2
// with it, 1 without.
TEST(ZG3OptimizationDriver, AlgorithmTypeFollowsTheSettings) {
  const auto info = imageInfo(3, ZG3_COLORSPACE_RGB);
  const uint16_t map[3] = {0, 0, 0};
  const int64_t sizes[1] = {1000};
  struct Case {
    bool groups;
    int64_t target;
    bool pipe;
    int type;
  } cases[] = {{true, 0, true, 4}, {false, 0, true, 3}, {false, 0, false, 3}, {false, 500, true, 2},
               {false, 500, false, 1}};
  for (const Case& c : cases) {
    ZG3OptimizationDriver driver(nullptr, nullptr, *info);
    driver.setUsePipeFilter(c.pipe);
    if (c.groups) {
      ASSERT_EQ(driver.setGroupsizeTarget(1, map, sizes), 0u);
    }
    // A zero target is not passed on, so those rows test a driver whose target was never set.
    if (c.target) driver.setFilesizeTarget(c.target);
    EXPECT_EQ(driver.getOptType(), c.type) << c.groups << c.target << c.pipe;
  }
}

// The file size target is the sum of the group sizes, here 100 + 200 = 300. Each map entry names
// the group of a band and must be below the number of groups.
TEST(ZG3OptimizationDriver, BandGroupsAreCheckedAndSummed) {
  const auto info = imageInfo(3, ZG3_COLORSPACE_RGB);
  ZG3OptimizationDriver driver(nullptr, nullptr, *info);
  const uint16_t map[3] = {0, 1, 1};
  const int64_t sizes[2] = {100, 200};
  ASSERT_EQ(driver.setGroupsizeTarget(2, map, sizes), 0u);
  EXPECT_EQ(driver.getFilesizeTarget(), 300);
  const uint16_t bad[3] = {0, 2, 1};
  EXPECT_EQ(driver.setGroupsizeTarget(2, bad, sizes), KX_STS_ZorbelBadArgument);
  // The refused call must leave the earlier groups in place: band 1 still belongs to group 1,
  // where the bad map had 2.
  EXPECT_EQ(driver.getNumGroups(), 2);
  EXPECT_EQ(driver.getBandMap()[1], 1);
  EXPECT_EQ(driver.setROIWeight(-1), KX_STS_ZorbelBadArgument);
}

// One driver collects the settings step by step, so the order of the calls matters: nothing set
// gives the lossless class, a target one pass, the pipe filter two passes, and group sizes two
// passes per band. The caller owns each algorithm returned.
TEST(ZG3OptimizationDriver, AlgorithmClassFollowsTheType) {
  const auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  ZG3OptimizationDriver driver(nullptr, nullptr, *info);
  std::unique_ptr<ZG3OptAlg> lossless(ZG3OptimizationDriver::createOptAlg(&driver, nullptr, nullptr, nullptr));
  ASSERT_TRUE(lossless);
  EXPECT_NE(dynamic_cast<ZG3OptAlgLossless*>(lossless.get()), nullptr);
  driver.setFilesizeTarget(1000);
  std::unique_ptr<ZG3OptAlg> one(ZG3OptimizationDriver::createOptAlg(&driver, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<ZG3OptAlgOnePass*>(one.get()), nullptr);
  driver.setUsePipeFilter(true);
  std::unique_ptr<ZG3OptAlg> two(ZG3OptimizationDriver::createOptAlg(&driver, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<ZG3OptAlgTwoPass*>(two.get()), nullptr);
  const uint16_t map[1] = {0};
  const int64_t targets[1] = {500};
  ASSERT_EQ(driver.setGroupsizeTarget(1, map, targets), 0u);
  std::unique_ptr<ZG3OptAlg> perBand(ZG3OptimizationDriver::createOptAlg(&driver, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<ZG3OptAlgTwoPassPerBand*>(perBand.get()), nullptr);
  // This overload takes the type number directly; numbers outside the four known types give null.
  EXPECT_EQ(driver.createOptAlg(7, nullptr, nullptr), nullptr);
  EXPECT_EQ(driver.createOptAlg(0, nullptr, nullptr), nullptr);
}

// Keeps each reported value and returns 0, so that the caller goes on.
class CountingProgress : public KXIProgressDelegate {
public:
  KX_STATUS setProgressStatus(float f) override {
    reports.push_back(f);
    return 0;
  }
  std::vector<float> reports;
};

// After a report, as many calls as the chock are silent. With chock 4 the calls 1, 6 and 11
// report, so 10 calls give two reports and 11 give three. Chock 0 reports on each call.
TEST(ZG3StatusDelegate, ReportsOnTheFirstCallAndEveryChockPlusOneAfter) {
  struct Case {
    unsigned chock, calls;
    size_t reports;
  } cases[] = {{0, 5, 5}, {4, 10, 2}, {4, 11, 3}, {1, 6, 3}};
  for (const Case& c : cases) {
    CountingProgress progress;
    ZG3StatusDelegate status(&progress, nullptr);
    status.setStepSize(0.01);
    status.setProgressChock(c.chock);
    for (unsigned i = 0; i < c.calls; ++i) ASSERT_EQ(status.updateStatus(), 0u);
    EXPECT_EQ(progress.reports.size(), c.reports) << c.chock << " " << c.calls;
    // The step is added before the report, so the first value is one step and not zero.
    EXPECT_FLOAT_EQ(progress.reports[0], 0.01f);
  }
}

// An algorithm of two passes, to see the visitor's progress setup.
class TwoPass : public ZG3OptAlgLossless {
public:
  // The number of passes is set in the constructor so that it is in place before the visitor reads
  // it.
  TwoPass() { passes = 2; }
};

// A client without planes.
class EmptyClient : public ZG3PlaneStoreClient {
public:
  explicit EmptyClient(ZG3PlaneStore& store) : ZG3PlaneStoreClient(store, nullptr) {}
  bool hasSubblock(uint8_t, uint32_t) override { return false; }
  bool hasSubblocksInRange(uint8_t, uint32_t, uint32_t) override { return false; }
  uint32_t countSubblocksInRange(uint8_t, uint32_t, uint32_t) override { return 0; }
  // Returns success without touching the plane data; the has and count methods above already say
  // there is nothing to fetch.
  KX_STATUS getSubblockDataInternal(uint8_t, uint32_t, ZG3PlaneData*) override { return 0; }
};

// Constructing a visitor is enough to set the chock on the status object. With 40000 subblocks it
// is 2 for one pass and 4 for two, in step with the number of visits.
TEST(ZG3OptVisitor, ChockGrowsWithSubblocksAndPasses) {
  auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  // Overwritten after the subbands are set up, so that a small image can claim a large amount of
  // work.
  info->numSubblocks = 40000;
  ZG3PlaneStore store(*info);
  EmptyClient client(store);
  TwoPass alg;
  ASSERT_EQ(alg.init(info.get(), info.get(), nullptr, 0), 0u);
  ZG3StatusDelegate status(nullptr, nullptr);
  ZG3OptVisitor visitor(1, 2, nullptr, alg, client, status);
  EXPECT_EQ(status.getChock(), 4u);
  ZG3OptAlgLossless one;
  ASSERT_EQ(one.init(info.get(), info.get(), nullptr, 0), 0u);
  // The same status object is used again: the new visitor replaces the chock of 4 instead of
  // adding to it.
  ZG3OptVisitor single(1, 2, nullptr, one, client, status);
  EXPECT_EQ(status.getChock(), 2u);
}

// The adjustment is subtracted from the current target, and calls add up: 1000 - 300 = 700, then
// 700 - 5000 is held at 1.
TEST(ZG3OptAlg, TargetAdjustmentNeverGoesBelowOne) {
  const auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  ZG3OptAlgLossless alg;
  ASSERT_EQ(alg.init(info.get(), info.get(), nullptr, 1000), 0u);
  alg.adjustTargetFilesize(300);
  EXPECT_EQ(alg.getTarget(), 700);
  alg.adjustTargetFilesize(5000);
  EXPECT_EQ(alg.getTarget(), 1);
  ZG3OptAlgLossless off;
  ASSERT_EQ(off.init(info.get(), info.get(), nullptr, 1000), 0u);
  // Has to be called before the adjustment; from then on the target stays as init set it.
  off.useTargetFilesizeAdjustment(false);
  off.adjustTargetFilesize(300);
  EXPECT_EQ(off.getTarget(), 1000);
  ZG3OptAlgLossless unlimited;
  // A target of 0 in init means no limit and is kept as the largest 64-bit value. That is why an
  // adjusted target must not drop to 0.
  ASSERT_EQ(unlimited.init(info.get(), info.get(), nullptr, 0), 0u);
  EXPECT_EQ(unlimited.getTarget(), INT64_MAX);
}

// The 16-bit value is the upper half of a 32-bit float: 0x4280 stands for 0x42800000, which is
// 64.0.
float asFloat(uint16_t v) { return MSEAdjuster::valueToFloat(v); }

// The factor is a level weight times a colour weight. From coarse to fine the level weight halves:
// 1, 0.5, 0.25. Luminance and the black band are doubled, and chrominance is multiplied twice by
// 0.509117. For chrominance at the middle level this gives 64 x 0.5 x 0.2592, about 8.29. Band 3
// counts as black in CMYK but gets no extra weight in a multispectral image.
TEST(MSEAdjuster, WeightsByColourBandAndLevel) {
  const uint16_t value = 0x4280;  // 64.0
  struct Case {
    const char* name;
    uint32_t colorSpace;
    uint16_t bands, band;
    uint8_t subband;
    // Share of the nominal estimate in the result: 0 keeps the weighted value, 1 replaces it
    // entirely.
    float nominalization;
    float factor;  // of the value, -1: the nominal estimate
  } cases[] = {
      {"rgb level 2", ZG3_COLORSPACE_RGB, 3, 1, 6, 0, 0.5f},
      {"rgb coarsest", ZG3_COLORSPACE_RGB, 3, 0, 2, 0, 1.0f},
      {"rgb finest", ZG3_COLORSPACE_RGB, 3, 2, 11, 0, 0.25f},
      {"yiq luminance", ZG3_COLORSPACE_YIQ, 3, 0, 6, 0, 0.5f * 2.0f},
      {"yiq chrominance", ZG3_COLORSPACE_YIQ, 3, 1, 6, 0, 0.5f * 0.509117f * 0.509117f},
      {"cmyk black", ZG3_COLORSPACE_CMYK, 4, 3, 6, 0, 0.5f * 2.0f},
      {"cmyk cyan", ZG3_COLORSPACE_CMYK, 4, 0, 6, 0, 0.5f},
      {"multispectral band 3", ZG3_COLORSPACE_MULTISPECTRAL, 4, 3, 6, 0, 0.5f},
      {"nominal", ZG3_COLORSPACE_GRAY, 1, 0, 1, 1.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = imageInfo(c.bands, c.colorSpace);
    MSEAdjuster adjuster(*info);
    ASSERT_EQ(adjuster.setCompressionParameters(2.0f, 2.0f, 2.0f, c.nominalization, nullptr), 0u);
    const ZG3PlaneDesc desc(c.subband, 0, c.band, 20);
    // The nominal row takes its expectation from the adjuster itself, so it checks the blend and
    // not the estimate; the estimate has its own check at the end of the test.
    const float expected = c.factor < 0 ? adjuster.nominalMSE(desc) : asFloat(value) * c.factor;
    EXPECT_FLOAT_EQ(adjuster.computeWeightedMSE(value, desc), expected);
  }
  // An even blend: halfway between the value and the nominal estimate.
  const auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  MSEAdjuster half(*info);
  ASSERT_EQ(half.setCompressionParameters(2.0f, 2.0f, 2.0f, 0.5f, nullptr), 0u);
  const ZG3PlaneDesc desc(1, 0, 0, 25);
  EXPECT_FLOAT_EQ(half.computeWeightedMSE(value, desc), 0.5f * asFloat(value) + 0.5f * half.nominalMSE(desc));
  // Nominal estimate: subblock area / 24 x subband weight x 4^(31 - plane).
  EXPECT_FLOAT_EQ(half.nominalMSE(ZG3PlaneDesc(9, 0, 0, 30)), 16.0f * 16.0f / 24.0f * 0.0625f * 4.0f);
}

// Weights of 1, 0 and below 0 are ignored without an error: the weight stays 1 and region mode
// stays off.
TEST(MSEAdjuster, RegionWeightOnlyForPositiveWeightsOtherThanOne) {
  const auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  for (float w : {1.0f, 0.0f, -2.0f}) {
    MSEAdjuster adjuster(*info);
    adjuster.setROIWeight(w, false);
    EXPECT_FLOAT_EQ(adjuster.getROIWeight(), 1.0f) << w;
    EXPECT_FALSE(adjuster.isROIMode()) << w;
  }
  MSEAdjuster adjuster(*info);
  adjuster.setROIWeight(3.0f, false);
  EXPECT_TRUE(adjuster.isROIMode());
  // The second argument selects local weighting, which takes the place of region mode even though
  // the weight is still 3.
  adjuster.setROIWeight(3.0f, true);
  EXPECT_FALSE(adjuster.isROIMode());
  EXPECT_TRUE(adjuster.isLocalWeighting());
}

// A subblock supports the scene when it holds at least one coefficient the crop needs. It needs
// recoding when it also holds some outside the crop, provided that local weighting is on.
TEST(MSEAdjuster, CropLocatorDecidesSupportAndRecoding) {
  const auto info = imageInfo(1, ZG3_COLORSPACE_GRAY);
  ZG3SubblockRectLocator locator(*info);
  // Columns 0..21 of the full image: the finest subbands need coefficients 0..11.
  ASSERT_EQ(locator.setScene(ZG3Rect(0, 0, 21, 63), 0, 3), 0u);
  // The adjuster is given the address of the locator, which therefore has to outlive its use here
  // and must have its scene set first.
  MSEAdjuster adjuster(*info);
  ASSERT_EQ(adjuster.setCompressionParameters(2, 2, 2, 0, nullptr), 0u);
  adjuster.setSubblockLocator(&locator, true);
  EXPECT_TRUE(adjuster.isCropped());
  // Subband 12 (32 x 32, 2 x 2 subblocks of 16): subblock 0 holds columns 0..15, of
  // which 0..11 count; subblock 1 is missed.
  EXPECT_TRUE(adjuster.subblockSupportsScene(ZG3PlaneDesc(12, 0, 0, 0)));
  EXPECT_TRUE(adjuster.subblockNeedsRecoding(ZG3PlaneDesc(12, 0, 0, 0)));
  EXPECT_FALSE(adjuster.subblockSupportsScene(ZG3PlaneDesc(12, 1, 0, 0)));
  // Without local weighting nothing is coded again.
  adjuster.setSubblockLocator(&locator, false);
  EXPECT_FALSE(adjuster.subblockNeedsRecoding(ZG3PlaneDesc(12, 0, 0, 0)));
  // Without a locator there is no crop: the subblock missed before now supports the scene, and
  // nothing is recoded even with local weighting asked for.
  adjuster.setSubblockLocator(nullptr, true);
  EXPECT_TRUE(adjuster.subblockSupportsScene(ZG3PlaneDesc(12, 1, 0, 0)));
  EXPECT_FALSE(adjuster.subblockNeedsRecoding(ZG3PlaneDesc(12, 1, 0, 0)));
}

// The first matrix is a plain scale and shift; the second has rotation terms, so an inverse that
// merely divides by the resolutions would fail on it.
TEST(GeoToMatrix, InverseUndoesTheForwardMatrix) {
  const KXIGeoCoord cases[] = {KXIGeoCoord(500, 900, 2, -3, 0, 0, nullptr),
                               KXIGeoCoord(-7.5, 12.25, 0.5, -0.5, 0.1, 0.2, nullptr)};
  for (const KXIGeoCoord& g : cases) {
    double f[3][3], i[3][3];
    geoToMatrix(g, f, false);
    geoToMatrix(g, i, true);
    // These entries are plain copies of the coordinates, so they are compared exactly; the product
    // below goes through divisions and gets a tolerance.
    EXPECT_EQ(f[0][2], g.getX());
    EXPECT_EQ(f[1][1], g.getYRes());
    EXPECT_EQ(f[0][1], g.getXRot());
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += i[r][k] * f[k][c];
        EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12) << r << c;
      }
    }
  }
}

// Options over an image description alone.
class Options : public ZG3CompressionOptions {
public:
  // The drivers are set up in the body and not by the base constructor. By then max is initialized
  // and a virtual call to getMaxSubblockSize reaches the override below.
  explicit Options(const ZG3ImageInfo& info) : ZG3CompressionOptions(false), max(info.subblockSize) {
    EXPECT_EQ(setupOptimizationDrivers(&info), 0u);
  }
  unsigned short getMaxSubblockSize() const override { return max; }
  unsigned short max;
};

// The first source is not optimizable, so storing distortion values or aiming at a file size is
// refused, while switching either off succeeds. The second source is optimizable and accepts both.
TEST(ZG3CompressionOptions, RefusesWhatTheSourceCannotHonour) {
  const auto plain = imageInfo(1, ZG3_COLORSPACE_GRAY, false, 32);
  Options o(*plain);
  EXPECT_TRUE(o.setMSEStorage(false));
  EXPECT_FALSE(o.setMSEStorage(true));
  EXPECT_TRUE(o.setTargetFilesize(0));
  EXPECT_FALSE(o.setTargetFilesize(1000));
  EXPECT_FALSE(o.setSubblockSize(4));
  // The source subblock size of 32 is the upper limit, so 33 is one too large, while 4 above is
  // too small.
  EXPECT_FALSE(o.setSubblockSize(33));
  EXPECT_TRUE(o.setSubblockSize(32));
  EXPECT_EQ(o.getSubblockSize(), 32);
  EXPECT_EQ(o.getDefaultSubblockSize(), 32);
  EXPECT_FALSE(o.setPlanesetStyle(3));
  EXPECT_TRUE(o.setPlanesetStyle(0));
  EXPECT_FALSE(o.setOptimizerType(3));
  EXPECT_TRUE(o.setOptimizerType(2));
  // Optimizer type 2 shows up in the driver as the pipe filter being on.
  EXPECT_TRUE(o.getMainDriver()->getUsePipeFilter());
  EXPECT_EQ(o.setROITargetGroupsizes(0, nullptr, nullptr), KX_STS_ZorbelBadContext);
  EXPECT_FALSE(o.setROITargetFilesize(1000));
  EXPECT_EQ(o.setROISupport(ZG3Rect(0, 0, 5, 5), 0, 3, -1.0f), KX_STS_ZorbelBadArgument);
  // The region driver is fetched after this call, which gives it the weight and the crop. The
  // negative weight just before is refused with a status.
  EXPECT_EQ(o.setROISupport(ZG3Rect(0, 0, 5, 5), 0, 3, 2.0f), 0u);
  ASSERT_NE(o.getROIDriver(), nullptr);
  EXPECT_EQ(o.getROIDriver()->getROIWeight(), 2.0f);
  EXPECT_EQ(o.getROIDriver()->getTargetInfo().subblockSize, 32);
  EXPECT_TRUE(o.getROIDriver()->isCropped());
  const auto valued = imageInfo(1, ZG3_COLORSPACE_GRAY, true, 64);
  // The default subblock size follows the source: 64 here, 32 for the first one.
  Options v(*valued);
  EXPECT_TRUE(v.setMSEStorage(true));
  EXPECT_TRUE(v.setTargetFilesize(1000));
  EXPECT_EQ(v.getDefaultSubblockSize(), 64);
}

// A pattern reader of that many bands, released at the end of the scope.
struct Stage {
  // A raw pointer released once by the destructor, so a Stage must not be copied: two copies would
  // both release the same reader.
  kxt::PatternReader* reader;
  explicit Stage(uint16_t bands) {
    kxt::PatternSpec spec;
    spec.bands = bands;
    reader = kxt::PatternReader::create(spec);
    EXPECT_NE(reader, nullptr);
  }
  ~Stage() { reader->release(); }
};

// With the flag set, the file size target becomes a group size: bands 0 to 2 share group 0 with
// the full 1000000, and band 3 moves to group 1 with size 0. The plain target then reads 0.
TEST(ZG4OptimizerParams, AlphaGoesIntoItsOwnGroup) {
  Stage rgba(4);
  // Declared after the stage, so the parameters are destroyed before the reader they were set up
  // with is released.
  ZG4OptimizerParams p;
  p.init(rgba.reader, 64);
  ASSERT_EQ(p.setTargetFilesize(1000000, true), 0u);
  EXPECT_EQ(p.getTargetFilesize(), 0);
  ASSERT_EQ(p.getNumBandGroups(), 2);
  EXPECT_EQ(std::vector<unsigned short>(p.getBandGroupMap(), p.getBandGroupMap() + 4),
            (std::vector<unsigned short>{0, 0, 0, 1}));
  EXPECT_EQ(p.getBandGroupSizes()[0], 1000000);
  EXPECT_EQ(p.getBandGroupSizes()[1], 0);
}

// The last band is moved into an extra group of size 0. The map {0, 0, 1} becomes {0, 0, 2}, and
// the sizes 500, 400 become 500, 400, 0.
TEST(ZG4OptimizerParams, BandGroupsSplitTheLastBandAndKeepOldGroupsOnRefusal) {
  Stage rgb(3);
  ZG4OptimizerParams p;
  p.init(rgb.reader, 64);
  const unsigned short map[3] = {0, 0, 1};
  const long long sizes[2] = {500, 400};
  ASSERT_EQ(p.setTargetBandGroupSizes(2, map, sizes), 0u);
  ASSERT_EQ(p.getNumBandGroups(), 3);
  EXPECT_EQ(p.getBandGroupSizes()[0], 500);
  EXPECT_EQ(p.getBandGroupSizes()[1], 400);
  EXPECT_EQ(p.getBandGroupSizes()[2], 0);
  EXPECT_EQ(p.getBandGroupMap()[2], 2);
  // Band 1 names group 2, but with two groups the valid numbers are 0 and 1. The call after it
  // asks for four groups with three bands.
  const unsigned short bad[3] = {0, 2, 1};
  EXPECT_EQ(p.setTargetBandGroupSizes(2, bad, sizes), KX_STS_OptBadBandGroupMap);
  EXPECT_EQ(p.setTargetBandGroupSizes(4, map, sizes), KX_STS_OptBadNumBandGroups);
  // Both refusals must come before anything is stored, so the three groups of the accepted call
  // are still there.
  EXPECT_EQ(p.getNumBandGroups(), 3);
  EXPECT_EQ(p.getBandGroupMap()[2], 2);
  // The region groups keep the last band where it is.
  ASSERT_EQ(p.setROITargetBandGroupSizes(2, map, sizes), 0u);
  EXPECT_EQ(p.getROINumBandGroups(), 2);
  EXPECT_EQ(p.setOverviewCompressionRatio(-1), KX_STS_BadFunctionParameter);
  EXPECT_EQ(p.setOverviewMinArea(-1), KX_STS_BadFunctionParameter);
  EXPECT_EQ(p.setBlockSize(4), KX_STS_OptInvalidBlockSize);
  // One above the source block size of 64; the smaller bad size, 4, gets the same status.
  EXPECT_EQ(p.setBlockSize(65), KX_STS_OptInvalidBlockSize);
  EXPECT_EQ(p.getDefaultBlockSize(), 64);
}

// The getter returns a pointer so that null can mean no choice has been made yet. The first choice
// is final: a second call returns an error status and the stored value stays true.
TEST(ZG4WriterParams, ColourTransformIsChosenOnce) {
  ZG4WriterParams p;
  EXPECT_EQ(p.getUseYIQ(), nullptr);
  EXPECT_EQ(p.setUseYIQ(true), 0u);
  EXPECT_EQ(p.setUseYIQ(false), KX_STS_OutOfMemory);
  ASSERT_NE(p.getUseYIQ(), nullptr);
  EXPECT_TRUE(*p.getUseYIQ());
  p.setGenerateDynamicRange(6);
  // 6 is not taken over and the setting reads 0, whereas 7 is stored as given.
  EXPECT_EQ(p.getGenerateDynamicRange(), 0u);
  p.setGenerateDynamicRange(7);
  EXPECT_EQ(p.getGenerateDynamicRange(), 7u);
}

}  // namespace
