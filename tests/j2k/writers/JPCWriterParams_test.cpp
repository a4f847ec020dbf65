/*
 * Checks the parameter object without running a writer: the static formulas and rule table, then
 * the setters with and without an image, then copying. Some setters clamp a value silently, while
 * others return a status and leave the old value in place. Tile, code-block, precinct and rate
 * rules depend on the image, so tests of these call setImageDefaults first, except where the case
 * without an image is the point.
 */
#include "j2k/writers/JPCWriterParams.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/kxi_scene.h"
#include "support/kxt_patternReader.h"
#include "support/kx_utilStatusData.h"

using namespace Kestrimond;

namespace {

struct StageHolder {
  explicit StageHolder(const kxt::PatternSpec& spec) : stage(kxt::PatternReader::create(spec)) {}
  ~StageHolder() {
    // Runs also when an ASSERT leaves the test early; create can give null, which the tests check
    // for themselves.
    if (stage != nullptr) stage->release();
  }
  kxt::PatternReader* stage;
};

kxt::PatternSpec spec(uint32_t w, uint32_t h, uint16_t bands, KXIDataType type = KXI_DATATYPE_UINT8) {
  kxt::PatternSpec s;
  s.width = w;
  s.height = h;
  s.bands = bands;
  s.dataType = type;
  return s;
}

}  // namespace

// The values fit formulas on the shorter side, never below 0: log2 rounded down minus 4 for the
// default and log2 rounded up minus 2 for the maximum. For 33 x 33 that is 5 - 4 = 1 and 6 - 2 =
// 4; for 1000 x 31 it is 4 - 4 = 0 and 5 - 2 = 3.
TEST(JPCWriterParams, ZoomLevelFormulas) {
  struct Case {
    unsigned w, h;
    int defaults, maximum;
  } cases[] = {{32, 32, 1, 3}, {33, 33, 1, 4}, {1000, 800, 5, 8}, {4, 4, 0, 0}, {1, 1000, 0, 0}, {1000, 31, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(JPCWriterParams::getDefaultZoomLevels(c.w, c.h), c.defaults);
    EXPECT_EQ(JPCWriterParams::getMaxZoomLevels(c.w, c.h), c.maximum);
  }
  EXPECT_EQ(JPCWriterParams::getDefaultZoomLevels(1000, 1000), 5);
  EXPECT_GE(JPCWriterParams::getZoomLevelsForIcon(4, 4, 1), 1);
}

// The flags are a bit mask, and one bit can depend on another: RLCP takes 1, and 3 as 1 and 2
// together, but not 2 alone. An unknown order passes only when no split is asked for.
TEST(JPCWriterParams, OrderAndTilePartFlagTable) {
  struct Case {
    J2KProgressionOrder order;
    int flags;
    bool valid;
  } cases[] = {
      {J2K_ORDER_LRCP, 0, true},  {J2K_ORDER_LRCP, 3, true},  {J2K_ORDER_LRCP, 4, false},
      {J2K_ORDER_RLCP, 1, true},  {J2K_ORDER_RLCP, 3, true},  {J2K_ORDER_RLCP, 2, false},
      {J2K_ORDER_RLCP, 5, false}, {J2K_ORDER_RPCL, 5, true},  {J2K_ORDER_RPCL, 2, false},
      {J2K_ORDER_PCRL, 4, true},  {J2K_ORDER_CPRL, 6, false}, {J2KProgressionOrder(9), 1, false},
      {J2KProgressionOrder(9), 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JPCWriterParams::validProgressionOrderAndTilePartFlags(c.order, J2KTilePartFlags(c.flags)), c.valid)
        << c.order << " " << c.flags;
}

TEST(JPCWriterParams, ImagelessDefaultsAndClamps) {
  JPCWriterParams p;
  EXPECT_EQ(p.getPrecision(), 32u);
  EXPECT_EQ(p.getLayers(), 20u);
  EXPECT_EQ(p.getNumZoomLevels(), 5);
  EXPECT_EQ(p.getFlushPeriod(), 0x7FFFFFFF);
  EXPECT_TRUE(p.getEmitComments());
  EXPECT_EQ(p.getROIRegion(), JPCWriterParams::ROI_REGION_NONE);
  // Without an image the tile size is 0 x 0, so no code-block fits.
  EXPECT_EQ(p.setCodeblockSize(32, 32), KX_STS_J2KBadCodeblock);
  // A side of 0 stands for the image's side, which is also 0 here, so the minimum of 64 applies.
  EXPECT_EQ(p.setTileSize(0, 0), 0u);
  int w = 0, h = 0;
  p.getTileSize(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  // The layer count is clamped to 1 to 16000 without any status, so a caller has to read it back
  // to notice.
  p.setLayers(0);
  EXPECT_EQ(p.getLayers(), 1u);
  p.setLayers(20000);
  EXPECT_EQ(p.getLayers(), 16000u);
  p.setPrecision(0);
  EXPECT_EQ(p.getPrecision(), 1u);
  // The mask has three bits, so 8 lies outside it and the old flags stay.
  EXPECT_EQ(p.setTilePartFlags(J2KTilePartFlags(8)), KX_STS_J2KBadTilePart);
  EXPECT_EQ(p.getTilePartFlags(), J2K_TILEPART_NONE);
  EXPECT_EQ(p.setTilePartFlags(J2KTilePartFlags(7)), 0u);
  // No remembered image: rates cannot become byte budgets, nothing changes.
  double rates[20] = {1.0};
  EXPECT_EQ(p.setLayerRates(rates), 4u);
  EXPECT_EQ(p.getLayerRates(), nullptr);
}

TEST(JPCWriterParams, ImageDefaultsAndTileRules) {
  StageHolder rgb(spec(1000, 800, 3));
  ASSERT_NE(rgb.stage, nullptr);
  JPCWriterParams p;
  ASSERT_EQ(p.setImageDefaults(rgb.stage), 0u);
  EXPECT_EQ(p.getNumZoomLevels(), 5);
  EXPECT_EQ(p.getMaxZoomLevels(), 8);
  EXPECT_EQ(p.getPrecision(), 8u);
  EXPECT_EQ(p.getMaxPrecision(), 8u);
  EXPECT_EQ(p.getMaxFlushPeriod(), 800);
  EXPECT_EQ(p.getFlushPeriod(), 0);
  // The colour transform is on by default for this three-band image and off for the single-band
  // one below.
  EXPECT_TRUE(p.getUsingYCbCr());
  int w = 0, h = 0;
  p.getTileSize(w, h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
  p.setNumZoomLevels(50);
  EXPECT_EQ(p.getNumZoomLevels(), 8);
  p.setFlushPeriod(5000);
  EXPECT_EQ(p.getFlushPeriod(), 800);

  // The width of 8 is raised to 64, and the height of 0 takes the image's 800.
  EXPECT_EQ(p.setTileSize(8, 0), 0u);
  p.getTileSize(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 800);
  // 128 x 64 is 8192 samples, over the 4096 that JPEG 2000 allows in a code-block; 48 is not a
  // power of two.
  EXPECT_EQ(p.setCodeblockSize(128, 64), KX_STS_J2KBadCodeblock);
  EXPECT_EQ(p.setCodeblockSize(48, 64), KX_STS_J2KBadCodeblock);
  EXPECT_EQ(p.setCodeblockSize(64, 32), 0u);
  p.getCodeblockSize(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);

  StageHolder gray(spec(1000, 800, 1, KXI_DATATYPE_UINT16));
  JPCWriterParams g;
  ASSERT_EQ(g.setImageDefaults(gray.stage), 0u);
  EXPECT_FALSE(g.getUsingYCbCr());
  EXPECT_EQ(g.getMaxPrecision(), 16u);

  double rates[20];
  for (double& r : rates) r = 0.0;
  // With two layers only the first two rates count. A rate is in bits per pixel: 1000 x 800 x 0.5
  // / 8 = 50000 bytes. The negative rate means no limit and becomes the largest 64-bit value.
  g.setLayers(2);
  rates[0] = 0.5;
  rates[1] = -1.0;
  ASSERT_EQ(g.setLayerRates(rates), 0u);
  EXPECT_EQ(g.getLayerRatesBytes()[0], 50000);
  EXPECT_EQ(g.getLayerRatesBytes()[1], INT64_MAX);
}

TEST(JPCWriterParams, TileCountLimitOnHugeImage) {
  StageHolder big(spec(100000, 100000, 1));
  JPCWriterParams p;
  ASSERT_EQ(p.setImageDefaults(big.stage), 0u);
  // 100000 / 256 rounds up to 391 tiles a side, 152881 in all, over the 65535 a codestream can
  // number. At 1024 it is 98 a side, 9604 in all. The refused call leaves the single whole-image
  // tile.
  EXPECT_EQ(p.setTileSize(256, 256), KX_STS_J2KBadTileSize);
  int w = 0, h = 0;
  p.getTileSize(w, h);
  EXPECT_EQ(w, 100000);
  EXPECT_EQ(p.setTileSize(1024, 1024), 0u);
}

TEST(JPCWriterParams, PrecinctsAreCheckedAndCopied) {
  StageHolder s(spec(64, 64, 1));  // maximum 4 levels
  JPCWriterParams p;
  ASSERT_EQ(p.setImageDefaults(s.stage), 0u);
  ASSERT_EQ(p.getMaxZoomLevels(), 4);
  int w7[7] = {64, 64, 64, 64, 64, 64, 64};
  // Four levels give five resolutions, so seven precinct sizes are too many.
  EXPECT_EQ(p.setPrecincts(w7, w7, 7), KX_STS_J2KBadPrecincts);
  // The height of 100 is not a power of two, so the whole list is refused; 64 below makes it
  // valid.
  int widths[2] = {256, 128}, heights[2] = {128, 100};
  EXPECT_EQ(p.setPrecincts(widths, heights, 2), KX_STS_J2KBadPrecincts);
  heights[1] = 64;
  ASSERT_EQ(p.setPrecincts(widths, heights, 2), 0u);
  JPCWriterParams copy(p);
  widths[0] = 1;  // the copy and the original own their arrays
  int w = 0, h = 0;
  // The return value is a status, not a truth value: 0 means the entry exists, and 1 means the
  // index is past the end, as 2 is for a list of two.
  EXPECT_EQ(copy.getNthPrecint(w, h, 0), 0);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(copy.getNthPrecint(w, h, 2), 1);
  // A count of 0 clears the list, and the copy made earlier must keep its two entries.
  EXPECT_EQ(p.setPrecincts(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(p.getNumPrecincts(), 0);
  EXPECT_EQ(copy.getNumPrecincts(), 2);
}

TEST(JPCWriterParams, ROIRectangleNeedsUnitMagnificationAndValidScene) {
  StageHolder s(spec(100, 100, 1));
  JPCWriterParams p;
  ASSERT_EQ(p.setImageDefaults(s.stage), 0u);
  // The rectangle fits the image, so only the magnification is wrong; in the next call only the
  // position is, as 500 lies outside 100 x 100.
  EXPECT_EQ(p.setROIRect(KXIScene(0, 0, 10, 10, 0.5), true), KX_STS_J2KInvalidROIScene);
  EXPECT_EQ(p.setROIRect(KXIScene(500, 500, 10, 10, 1.0), true), KX_STS_J2KInvalidROIScene);
  EXPECT_EQ(p.getROIRect(), nullptr);
  EXPECT_TRUE(p.getROIRectDir());
  ASSERT_EQ(p.setROIRect(KXIScene(10, 10, 20, 20, 1.0), false), 0u);
  ASSERT_NE(p.getROIRect(), nullptr);
  EXPECT_FALSE(p.getROIRectDir());
  JPCWriterParams copy;
  copy = p;
  ASSERT_NE(copy.getROIRect(), nullptr);
  // Different addresses with equal content show that assignment copies the rectangle and does not
  // share the pointer, which two destructors would otherwise both own.
  EXPECT_NE(copy.getROIRect(), p.getROIRect());
  EXPECT_EQ(*copy.getROIRect(), KXIScene(10, 10, 20, 20, 1.0));
  p.setProfileName("fast");
  JPCWriterParams named(p);
  EXPECT_STREQ(named.getProfileName(), "fast");
  p.setProfileName(nullptr);
  EXPECT_STREQ(named.getProfileName(), "fast");
}

TEST(JPCWriterParams, FragmentSizeFromEnvironment) {
  StageHolder s(spec(100, 100, 1));
  // The variable is set before the parameters are built and removed before the getters run, so the
  // 4 must have been stored in between. The unset height gives -1, and the default is not touched
  // by the environment.
  setenv("KX_J2K_FRAG_WIDTH", "4", 1);
  unsetenv("KX_J2K_FRAG_HEIGHT");
  JPCWriterParams p;
  ASSERT_EQ(p.setImageDefaults(s.stage), 0u);
  unsetenv("KX_J2K_FRAG_WIDTH");
  EXPECT_EQ(p.getFragmentWidth(), 4);
  EXPECT_EQ(p.getFragmentHeight(), -1);
  EXPECT_EQ(p.getDefaultFragmentWidth(), -1);
}
