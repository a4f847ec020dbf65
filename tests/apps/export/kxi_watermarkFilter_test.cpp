/*
 * Checks the watermark filter at two levels: the static placement arithmetic by itself, then whole
 * filters built from an image and a mark, whose result is compared sample by sample. Both sources
 * are pattern readers, so the expected value at a column, row and band comes from patternValue and
 * no stored picture is needed. A filter is taken from create, initialized before its pixel
 * properties are asked for or a scene is read, and handed back with release, while the test keeps
 * ownership of the two readers.
 */
#include "apps/export/kxi_watermarkFilter.h"

#include <gtest/gtest.h>

#include "image/kxi_sceneBuffer.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

kxt::PatternSpec sized(uint32_t w, uint32_t h, uint16_t bands = 1) {
  kxt::PatternSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bands = bands;
  spec.stripHeight = 64;
  return spec;
}

}  // namespace

TEST(WatermarkFilter, PlacesTheWatermarkAtEachPosition) {
  struct Case {
    KXIPosition position;
    int64_t x, y;
  };
  // A 100 x 50 watermark on a 1000 x 800 image, margin 0.
  const Case cases[] = {
      {KXI_POSITION_UPPER_LEFT, 0, 0},        {KXI_POSITION_UPPER_CENTER, 450, 0},
      {KXI_POSITION_UPPER_RIGHT, 899, 0},     {KXI_POSITION_LOWER_LEFT, 0, 750},
      {KXI_POSITION_LOWER_CENTER, 450, 750},  {KXI_POSITION_LOWER_RIGHT, 900, 750},
      {KXI_POSITION_CENTER_LEFT, 0, 375},     {KXI_POSITION_CENTER, 450, 375},
      {KXI_POSITION_CENTER_RIGHT, 899, 375},
  };
  for (const Case& c : cases) {
    int64_t x = 0, y = 0;
    // Centred positions get half of the free space: (1000 - 100) / 2 = 450 across and (800 - 50) /
    // 2 = 375 down. The results are signed because a position can lie left of the image.
    KXIWatermarkFilter::placement(c.position, 1000, 800, 100, 50, 0, x, y);
    EXPECT_EQ(x, c.x) << c.position;
    EXPECT_EQ(y, c.y) << c.position;
  }
  // As wide as the image, the top-right placement starts one column left of the image.
  int64_t x = 0, y = 0;
  KXIWatermarkFilter::placement(KXI_POSITION_UPPER_RIGHT, 100, 100, 100, 10, 0, x, y);
  EXPECT_EQ(x, -1);
}

TEST(WatermarkFilter, OverwritesOnlyItsRectangle) {
  auto image = kxt::makePatternReader(sized(200, 160));
  kxt::PatternSpec markSpec = sized(20, 10);
  markSpec.dataType = KXI_DATATYPE_UINT8;
  auto mark = kxt::makePatternReader(markSpec);
  KXIWatermarkFilter* filter = KXIWatermarkFilter::create();
  // With a margin of 5 the mark starts at x = 200 - 20 - 5 = 175 and y = 160 - 10 - 5 = 145.
  ASSERT_EQ(filter->initialize(image.get(), mark.get(), KXI_POSITION_LOWER_RIGHT, 5), KX_STS_Success);
  // The flag is expected even for a one-pixel scene that the mark does not touch.
  EXPECT_TRUE(filter->getModifications(KXIScene(0, 0, 1, 1, 1.0)) & KXI_MODIFICATION_WATERMARKED);
  // Buffer cell (c, r) is image pixel (150 + c, 100 + r), so the mark fills buffer columns 25 to
  // 44 and rows 45 to 54 and leaves image samples on all four sides to check.
  const KXIScene scene(150, 100, 50, 60, 1.0);
  KXISceneBuffer buffer(filter->getPixelProps(), 50, 60);
  ASSERT_EQ(filter->read(scene, buffer), KX_STS_Success);
  // Watermark at (175, 145) .. (194, 154).
  for (uint32_t r = 0; r < 60; ++r) {
    for (uint32_t c = 0; c < 50; ++c) {
      const uint32_t x = 150 + c, y = 100 + r;
      const bool inside = x >= 175 && x < 195 && y >= 145 && y < 155;
      const double expected = inside ? kxt::patternValue(KXI_DATATYPE_UINT8, x - 175 + 0, y - 145, 0) + 0
                                     : kxt::patternValue(KXI_DATATYPE_UINT8, x, y, 0);
      ASSERT_EQ(*static_cast<uint8_t*>(buffer.getSample(c, r, 0)), expected) << x << "," << y;
    }
  }
  filter->release();
}

TEST(WatermarkFilter, RefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    kxt::PatternSpec mark;
    KXIPosition position;
    uint32_t margin;
    KX_STATUS status;
  };
  // The huge margin guards against wrapping: in 32 bits 4 + 0xFFFFFFFF is 3, which would seem to
  // fit into 64 x 48.
  const Case cases[] = {
      {"as large as the image", sized(64, 48), KXI_POSITION_UPPER_LEFT, 0, KX_STS_Success},
      {"as large with a margin", sized(64, 48), KXI_POSITION_UPPER_LEFT, 1, KX_STS_WatermarkTooBig},
      {"huge margin", sized(4, 4), KXI_POSITION_UPPER_LEFT, 0xFFFFFFFFu, KX_STS_WatermarkTooBig},
      {"position 0", sized(4, 4), KXIPosition(0), 0, 50203},
      {"position 10", sized(4, 4), KXIPosition(10), 0, 50203},
      {"rgb mark on gray", sized(4, 4, 3), KXI_POSITION_CENTER, 0, 50018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = kxt::makePatternReader(sized(64, 48));
    auto mark = kxt::makePatternReader(c.mark);
    KXIWatermarkFilter* filter = KXIWatermarkFilter::create();
    // EXPECT rather than ASSERT, so a wrong status still reaches release and the remaining cases
    // run.
    EXPECT_EQ(filter->initialize(image.get(), mark.get(), c.position, c.margin), c.status);
    filter->release();
  }
}

TEST(WatermarkFilter, FullWidthMarkAtUpperRightStartsLeftOfTheImage) {
  auto image = kxt::makePatternReader(sized(64, 48));
  auto mark = kxt::makePatternReader(sized(64, 6));
  KXIWatermarkFilter* filter = KXIWatermarkFilter::create();
  ASSERT_EQ(filter->initialize(image.get(), mark.get(), KXI_POSITION_UPPER_RIGHT, 0), KX_STS_Success);
  // Eight rows are read for a mark of six, so rows 6 and 7 show the bare image below it.
  KXISceneBuffer buffer(filter->getPixelProps(), 64, 8);
  ASSERT_EQ(filter->read(KXIScene(0, 0, 64, 8, 1.0), buffer), KX_STS_Success);
  // Mark column c lands on image column c - 1; the last image column keeps its own sample.
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 64; ++c) {
      const double expected = r < 6 && c < 63 ? kxt::patternValue(KXI_DATATYPE_UINT8, c + 1, r, 0)
                                              : kxt::patternValue(KXI_DATATYPE_UINT8, c, r, 0);
      ASSERT_EQ(*static_cast<uint8_t*>(buffer.getSample(c, r, 0)), expected) << c << "," << r;
    }
  }
  filter->release();
}
