/*
 * Checks the read protocol shared by the image stages: a request is validated, the scene is split
 * into strips, each strip is decoded into the caller's buffer, and the read is ended. Pattern
 * readers compute each sample from column, row and band, so delivered pixels can be checked
 * exactly, also at reduced size or with bands reordered. Counters and logs show which decode hooks
 * ran when a delegate stops the read or a hook fails. The last tests cover background pixels, geo
 * points, nominal sizes and filling.
 */
#include "image/kxi_imageStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageReader.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_recordingDelegates.h"

using namespace Kestrimond;

namespace {

// A pixel whose bands name the given source bands of a native pixel, type kept.
KXIPixel selectBands(const KXIPixel& native, std::vector<uint16_t> bands) {
  // The list gives the output order: {2, 0} makes a two-band pixel whose first band is source band
  // 2.
  return KXIPixel(native, bands.data(), uint16_t(bands.size()));
}

// Compares every sample of a buffer with the pattern at the buffer's scene.
void expectPattern(const KXISceneBuffer& buffer, const KXIScene& scene) {
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const KXIDataType type = buffer.getPixelProps().getSample(b).getDataType();
    // The comparison below casts samples to bytes, so any other type has to stop here. A fatal
    // assertion leaves only this helper, and the calling test carries on.
    ASSERT_EQ(type, KXI_DATATYPE_UINT8);
    for (uint32_t r = 0; r < uint32_t(scene.getNumRows()); ++r)
      for (uint32_t c = 0; c < uint32_t(scene.getNumCols()); ++c) {
        // Scene positions count scaled pixels, so dividing by the magnification leads back to the
        // full-size image. In a scene starting at column 3 at 0.5, the second column is (3 + 1) /
        // 0.5 = 8.
        const uint32_t col = uint32_t(std::floor((scene.getUpperLeftCol() + c) / scene.getMag()));
        const uint32_t row = uint32_t(std::floor((scene.getUpperLeftRow() + r) / scene.getMag()));
        // The pattern depends on the source band, not on the band's place in the buffer; otherwise
        // a reordered selection would be checked against the wrong values.
        const double expected = kxt::patternValue(type, col, row, buffer.getSourceBandIndex(b));
        ASSERT_EQ(*static_cast<const uint8_t*>(buffer.getSample(c, r, b)), expected)
            << "band " << b << " at " << c << "," << r;
      }
  }
}

// A reader that decodes nothing but background, through the stage's fill helper.
class BackgroundReader : public KXIImageReader {
public:
  BackgroundReader() : KXIImageReader(true) {
    // init comes first, so the size and pixel type set after it are not replaced by its defaults.
    init(nullptr);
    setDimensions(20, 20);
    setPixelProps(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16));
  }
  const char* getSourceName() const override { return "background"; }
  using KXIImageStage::fillBackground;

protected:
  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return 0; }
  // The whole strip is filled and nothing is decoded, so a normal read exercises the protected
  // helper.
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& strip) override { return fillBackground(strip, buffer); }
  KX_STATUS decodeEnd() override { return 0; }
};

}  // namespace

TEST(ImageStage, StripCountsAndHeights) {
  // A scene of 100 rows in strips of 16 has six full strips and a seventh of 100 - 96 = 4 rows.
  // Strips are counted from the top of the scene, so starting at row 10 changes nothing. An empty
  // scene has none, and a strip height above the scene's gives a single strip of the scene's own
  // height.
  const struct {
    double y, rows;
    uint32_t stripHeight, strips, lastHeight;
  } cases[] = {
      {0, 100, 16, 7, 4}, {10, 100, 16, 7, 4}, {0, 16, 16, 1, 16}, {0, 17, 16, 2, 1},
      {0, 0, 16, 0, 0},   {0, 5, 1, 5, 1},     {0, 5, 0, 5, 1},  // strip height 0 acts as 1
      {3, 40, 64, 1, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.rows << " strip " << c.stripHeight);
    auto reader = kxt::makePatternReader({.width = 64, .height = 200});
    reader->setStripHeight(c.stripHeight);
    const KXIScene scene(2, c.y, 20, c.rows, 1.0);
    // Strip count and strip scenes describe the read in progress, so they are asked for only
    // between readBegin and readEnd.
    ASSERT_EQ(reader->readBegin(reader->getPixelProps(), scene), KX_STS_Success);
    ASSERT_EQ(reader->getNumStrips(), c.strips);
    // Repeats the rule that a strip height of 0 counts as 1, so the expected positions below
    // advance by at least one row.
    const uint32_t h = std::max<uint32_t>(c.stripHeight, 1);
    for (uint32_t i = 0; i < c.strips; ++i) {
      const KXIScene strip = reader->getStripScene(i);
      // With a scene starting at row 10, strip 2 begins at 10 + 2 * 16 = 42. Only the last strip
      // may be shorter.
      EXPECT_EQ(strip.getY(), c.y + double(i) * h);
      EXPECT_EQ(strip.getX(), 2);
      EXPECT_EQ(strip.getWidth(), 20);
      EXPECT_EQ(strip.getHeight(), i + 1 == c.strips ? c.lastHeight : h);
    }
    EXPECT_EQ(reader->readEnd(), KX_STS_Success);
    EXPECT_FALSE(reader->isReading());
  }
}

TEST(ImageStage, ValidateReadRequestChecksInOrder) {
  auto reader = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.25, .maxMag = 1.0});
  auto arbitrary = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.25, .maxMag = 1.0, .arbitraryMagnification = true});
  const KXIPixel& native = reader->getPixelProps();
  // The default pattern has three bands, so band 5 does not exist. The second sample names an
  // existing band but asks for a different type, which isolates the type check.
  KXISample wrongBand(5, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr);
  const KXIPixel beyondBands(&wrongBand, 1, KXI_COLORSPACE_MULTISPECTRAL);
  KXISample wrongType(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr);
  const KXIPixel otherType(&wrongType, 1, KXI_COLORSPACE_MULTISPECTRAL);
  // Limits are inclusive: columns 60 to 63 fit a width of 64, while starting at 61 would end at
  // 65. At half magnification the image is 32 columns wide, so 33 is too many. A factor of 0.75
  // lies inside the range but is accepted only by the stage that supports arbitrary magnification.
  const struct {
    const char* name;
    kxt::PatternReader* stage;
    KXIScene scene;
    const KXIPixel* pixel;
    KX_STATUS expected;
  } cases[] = {
      {"whole image", reader.get(), {0, 0, 64, 48, 1.0}, &native, 0},
      {"above maximum magnification", reader.get(), {0, 0, 64, 48, 2.0}, &native, 50015},
      {"below minimum magnification", reader.get(), {0, 0, 4, 4, 0.125}, &native, 50015},
      {"not a power of two", reader.get(), {0, 0, 4, 4, 0.75}, &native, 50015},
      {"not a power of two, arbitrary stage", arbitrary.get(), {0, 0, 4, 4, 0.75}, &native, 0},
      {"negative column", reader.get(), {-1, 0, 4, 4, 1.0}, &native, 50014},
      {"negative row", reader.get(), {0, -1, 4, 4, 1.0}, &native, 50014},
      {"ends on last column", reader.get(), {60, 0, 4, 4, 1.0}, &native, 0},
      {"ends one past last column", reader.get(), {61, 0, 4, 4, 1.0}, &native, 50014},
      {"ends one past last row", reader.get(), {0, 45, 4, 4, 1.0}, &native, 50014},
      {"half magnification fits", reader.get(), {0, 0, 32, 24, 0.5}, &native, 0},
      {"half magnification too wide", reader.get(), {0, 0, 33, 24, 0.5}, &native, 50014},
      {"band beyond native bands", reader.get(), {0, 0, 4, 4, 1.0}, &beyondBands, 50018},
      {"other data type", reader.get(), {0, 0, 4, 4, 1.0}, &otherType, 50016},
      // Earlier checks win over later ones.
      {"magnification before position", reader.get(), {-1, 0, 4, 4, 2.0}, &native, 50015},
      {"position before pixel", reader.get(), {61, 0, 4, 4, 1.0}, &otherType, 50014},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stage->validateReadRequest(*c.pixel, c.scene), c.expected);
  }
}

TEST(ImageStage, BufferSizeIsCheckedBeforeDecoding) {
  auto reader = kxt::makePatternReader({.width = 64, .height = 48});
  const KXIScene scene(0, 0, 10, 8, 1.0);
  // The buffer is one row short for the 10 x 8 scene, and the next one is one column short. Either
  // is refused before decodeBegin, so no pixel is written.
  KXISceneBuffer small(reader->getPixelProps(), 10, 7);
  EXPECT_EQ(reader->read(scene, small), KX_STS_SceneBufferSizeMismatch);
  EXPECT_EQ(reader->decodeBeginCount(), 0);
  KXISceneBuffer narrow(reader->getPixelProps(), 9, 8);
  EXPECT_EQ(reader->read(scene, narrow), KX_STS_SceneBufferSizeMismatch);
  // A larger buffer is accepted, and the scene fills its upper left corner. The helper checks only
  // the 10 x 8 samples of the scene.
  KXISceneBuffer large(reader->getPixelProps(), 12, 9);
  EXPECT_EQ(reader->read(scene, large), KX_STS_Success);
  expectPattern(large, scene);
}

TEST(ImageStage, ReadDeliversThePixelsOfTheScene) {
  // The cases combine offsets, half size and reordered bands. Scene sizes such as 33 rows do not
  // divide evenly by the strip height, so the last strip is a partial one.
  const struct {
    KXIScene scene;
    std::vector<uint16_t> bands;
    bool readerSelects;
  } cases[] = {
      {{0, 0, 64, 48, 1.0}, {0, 1, 2}, true},
      {{5, 7, 20, 33, 1.0}, {0, 1, 2}, true},
      {{3, 2, 20, 17, 0.5}, {0, 1, 2}, true},
      {{5, 7, 20, 33, 1.0}, {2, 0}, true},
      // A reader whose decoder cannot select bands still delivers the selection.
      {{5, 7, 20, 33, 1.0}, {2, 0}, false},
      {{1, 1, 30, 20, 0.5}, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene.getX() << "," << c.scene.getY() << " bands " << c.bands.size()
                                    << (c.readerSelects ? " selecting" : " not selecting"));
    auto reader = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.5, .supportsBandSelection = c.readerSelects});
    const KXIPixel pixel = selectBands(reader->getPixelProps(), c.bands);
    // The buffer takes its bands from the selection, not from the native pixel, so the copy out of
    // the decoder has to place each band correctly.
    KXISceneBuffer buffer(pixel, uint32_t(c.scene.getNumCols()), uint32_t(c.scene.getNumRows()));
    ASSERT_EQ(reader->read(c.scene, buffer), KX_STS_Success);
    expectPattern(buffer, c.scene);
    // The decoder saw the request, or the native pixel when it cannot select.
    EXPECT_EQ(reader->lastBeginPixel().getNumBands(), c.readerSelects ? c.bands.size() : 3u);
    EXPECT_EQ(reader->decodeEndCount(), 1);
  }
}

TEST(ImageStage, ProgressReportsShareOfRowsAbove) {
  auto reader = kxt::makePatternReader({.width = 64, .height = 200});
  kxt::RecordingProgress progress;
  reader->setProgressDelegate(&progress);
  const KXIScene scene(0, 50, 10, 100, 1.0);
  KXISceneBuffer buffer(reader->getPixelProps(), 10, 100);
  ASSERT_EQ(reader->read(scene, buffer), KX_STS_Success);
  // Each strip reports the share of scene rows above it: seven strips give 0, 16/100, 32/100 and
  // so on up to 96/100. The begin poll adds the first 0 and the end poll the 1, which makes nine
  // values. The start row of 50 plays no part.
  const std::vector<float> expected = {0.0f, 0.0f, 0.16f, 0.32f, 0.48f, 0.64f, 0.8f, 0.96f, 1.0f};
  ASSERT_EQ(progress.fractions().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(progress.fractions()[i], expected[i]) << i;
}

TEST(ImageStage, DelegateStopsEndTheReadProperly) {
  // Polls of a 40-row read in 16-row strips: 0 begin, 1-3 strips, 4 end.
  const struct {
    const char* name;
    int interruptAt, progressFailAt;
    int decodeEnds, stripsDecoded;
  } cases[] = {
      {"interrupt at begin poll", 0, -1, 0, 0},
      {"interrupt at first strip", 1, -1, 1, 1},
      {"interrupt at last strip", 3, -1, 1, 3},
      {"interrupt at end poll", 4, -1, 1, 3},
      {"progress stops at second strip", -1, 2, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::CallLog log;
    auto reader = kxt::makePatternReader({.width = 64, .height = 48}, &log);
    kxt::RecordingInterrupt interrupt;
    // The interrupt and the progress delegate count their polls separately, and each case lets
    // just one of them stop the read.
    interrupt.interruptAt = c.interruptAt;
    interrupt.status = 1;
    kxt::RecordingProgress progress;
    progress.failAt = c.progressFailAt;
    progress.status = 42;
    reader->setInterruptDelegate(&interrupt);
    reader->setProgressDelegate(&progress);
    KXISceneBuffer buffer(reader->getPixelProps(), 8, 40);
    const KX_STATUS status = reader->read(KXIScene(0, 0, 8, 40, 1.0), buffer);
    // An interrupt becomes the general failure, while a status from the progress delegate is
    // returned unchanged.
    EXPECT_EQ(status, c.interruptAt >= 0 ? KX_STS_Failure : 42u);
    EXPECT_EQ(reader->decodeEndCount(), c.decodeEnds);
    EXPECT_EQ(int(log.withPrefix("pattern.decodeStrip").size()), c.stripsDecoded);
    EXPECT_FALSE(reader->isReading());
    // An interrupt reports no progress for the poll it stops.
    if (c.interruptAt >= 0) EXPECT_EQ(int(progress.fractions().size()), c.interruptAt);
  }
}

TEST(ImageStage, DecodeFailuresAreReturnedAndTheReadEnds) {
  // Each failing hook has its own status, so the result shows which one was passed on. A failed
  // decodeBegin leaves nothing to end. After a failed strip decodeEnd still runs, and the strip's
  // status is the one returned.
  const struct {
    const char* name;
    KX_STATUS failBegin;
    int failStrip;
    KX_STATUS failEnd;
    KX_STATUS expected;
    int ends;
  } cases[] = {
      {"decodeBegin fails", 777, -1, 0, 777, 0},
      {"third strip fails", 0, 2, 0, 778, 1},
      {"decodeEnd fails", 0, -1, 779, 779, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::PatternSpec spec{.width = 64, .height = 48};
    spec.failBegin = c.failBegin;
    spec.failStripIndex = c.failStrip;
    // This status takes effect only when failStripIndex names a strip that is reached; with -1 it
    // goes unused.
    spec.failStripStatus = 778;
    spec.failEnd = c.failEnd;
    auto reader = kxt::makePatternReader(spec);
    KXISceneBuffer buffer(reader->getPixelProps(), 8, 48);
    EXPECT_EQ(reader->read(KXIScene(0, 0, 8, 48, 1.0), buffer), c.expected);
    EXPECT_EQ(reader->decodeEndCount(), c.ends);
    EXPECT_FALSE(reader->isReading());
  }
}

TEST(ImageStage, EmptySceneReadsNoStrips) {
  kxt::CallLog log;
  auto reader = kxt::makePatternReader({.width = 64, .height = 48}, &log);
  // The buffer has one row more than the empty scene needs, so the size check passes. The decoder
  // is begun and ended without a strip between.
  KXISceneBuffer buffer(reader->getPixelProps(), 8, 1);
  EXPECT_EQ(reader->read(KXIScene(0, 0, 8, 0, 1.0), buffer), KX_STS_Success);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"pattern.decodeBegin", "pattern.decodeEnd"}));
}

TEST(ImageStage, NewReadBeginEndsThePreviousRead) {
  kxt::CallLog log;
  auto reader = kxt::makePatternReader({.width = 64, .height = 48}, &log);
  ASSERT_EQ(reader->readBegin(reader->getPixelProps(), KXIScene(0, 0, 8, 8, 1.0)), KX_STS_Success);
  ASSERT_EQ(reader->readBegin(reader->getPixelProps(), KXIScene(0, 0, 8, 20, 1.0)), KX_STS_Success);
  // The caller never ended the first read, so the second readBegin has to do it before the decoder
  // starts again. The hooks therefore stay paired.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"pattern.decodeBegin", "pattern.decodeEnd",
                                                   "pattern.decodeBegin"}));
  // The count belongs to the new 20-row scene: 16 rows and then 4.
  EXPECT_EQ(reader->getNumStrips(), 2u);
  EXPECT_EQ(reader->readEnd(), KX_STS_Success);
  EXPECT_EQ(reader->decodeEndCount(), 2);
  // A refused request leaves the read in progress alone.
  ASSERT_EQ(reader->readBegin(reader->getPixelProps(), KXIScene(0, 0, 8, 8, 1.0)), KX_STS_Success);
  // Eighty columns exceed the image's 64. Validation happens before the old read is ended, so a
  // refused request has no effect on it.
  EXPECT_EQ(reader->readBegin(reader->getPixelProps(), KXIScene(0, 0, 80, 8, 1.0)), KX_STS_SceneOutOfRange);
  EXPECT_TRUE(reader->isReading());
  EXPECT_EQ(reader->readEnd(), KX_STS_Success);
}

TEST(ImageStage, FullSceneOutsideAReadHasNoMagnification) {
  auto reader = kxt::makePatternReader({});
  // A magnification of -1 marks that no read is in progress; a valid scene cannot have it.
  EXPECT_EQ(reader->getFullScene().getMag(), -1.0);
  EXPECT_EQ(reader->getNumStrips(), 0u);
}

TEST(ImageStage, BandSelectionIsAnyOtherThanNativeOrder) {
  auto reader = kxt::makePatternReader({.bands = 3});
  // Only the full list in native order counts as no selection. {0, 1} is in order but leaves out
  // band 2, so it is a selection too.
  const struct {
    std::vector<uint16_t> bands;
    bool selected;
  } cases[] = {{{0, 1, 2}, false}, {{2, 0}, true}, {{0, 1}, true}, {{1, 0, 2}, true}, {{0}, true}};
  for (const auto& c : cases)
    EXPECT_EQ(reader->isBandSelected(selectBands(reader->getPixelProps(), c.bands)), c.selected)
        << c.bands.size();
}

TEST(Image, CreateBackgroundPixel) {
  // Colour bands start from the lowest value of the type, which is -32768 for signed 16 bit and
  // not 0. CMYK inks take the highest value instead, and so does alpha in every colour space that
  // has it.
  const struct {
    const char* name;
    KXIColorSpace cs;
    uint16_t bands;
    KXIDataType type;
    std::vector<double> expected;
  } cases[] = {
      {"rgb", KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, {0, 0, 0}},
      {"rgb with alpha is opaque", KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8, {0, 0, 0, 255}},
      {"cmyk is white", KXI_COLORSPACE_CMYK, 4, KXI_DATATYPE_UINT8, {255, 255, 255, 255}},
      {"cmyk with alpha is white and opaque", KXI_COLORSPACE_CMYKA, 5, KXI_DATATYPE_UINT16,
       {65535, 65535, 65535, 65535, 65535}},
      {"signed gray", KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_SINT16, {-32768}},
      {"gray with alpha", KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT16, {0, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader({.bands = c.bands, .dataType = c.type, .colorSpace = c.cs});
    // The caller owns the returned pixel, so it goes straight into a unique_ptr.
    std::unique_ptr<KXIPixel> pixel(reader->createBackgroundPixel());
    ASSERT_NE(pixel, nullptr);
    ASSERT_EQ(pixel->getNumBands(), c.bands);
    for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(pixel->getSample(b).getValueAsDouble(), c.expected[b]);
  }
  auto reader = kxt::makePatternReader({.bands = 3});
  KXIPixel background(reader->getPixelProps());
  background.setSampleValuesFromDouble(7);
  // An explicit background takes precedence over the value derived from colour space and type.
  ASSERT_EQ(reader->overrideBackgroundPixel(&background), KX_STS_Success);
  std::unique_ptr<KXIPixel> pixel(reader->createBackgroundPixel());
  ASSERT_NE(pixel, nullptr);
  EXPECT_EQ(*pixel, background);
}

TEST(Image, GeoPointsOfTheAnchorPixels) {
  // Origin (1000, 2000), 2 map units per column, -3 per row; image 11 x 21.
  auto reader = kxt::makePatternReader({.width = 11, .height = 21, .geoCoord = KXIGeoCoord(1000, 2000, 2, -3, 0, 0, nullptr)});
  // Anchors are pixel indexes, so the far edge is size - 1. The lower right of the 11 x 21 image
  // is column 10, row 20, which gives X = 1000 + 20 = 1020 and Y = 2000 - 60 = 1940. The unknown
  // positions 0 and 42 fall back to the upper left.
  const struct {
    int position;
    double col, row;
  } cases[] = {{KXI_POSITION_UPPER_LEFT, 0, 0},   {KXI_POSITION_UPPER_CENTER, 5, 0},
               {KXI_POSITION_UPPER_RIGHT, 10, 0}, {KXI_POSITION_LOWER_LEFT, 0, 20},
               {KXI_POSITION_LOWER_CENTER, 5, 20}, {KXI_POSITION_LOWER_RIGHT, 10, 20},
               {KXI_POSITION_CENTER_LEFT, 0, 10}, {KXI_POSITION_CENTER, 5, 10},
               {KXI_POSITION_CENTER_RIGHT, 10, 10}, {0, 0, 0}, {42, 0, 0}};
  for (const auto& c : cases) {
    double x = 0, y = 0;
    ASSERT_EQ(reader->getGeoPoint(KXIPosition(c.position), x, y), KX_STS_Success);
    EXPECT_EQ(x, 1000 + 2 * c.col) << c.position;
    EXPECT_EQ(y, 2000 - 3 * c.row) << c.position;
  }
  // Even sizes put the centre on a half pixel.
  auto even = kxt::makePatternReader({.width = 10, .height = 20});
  double x = 0, y = 0;
  even->getGeoPoint(KXI_POSITION_CENTER, x, y);
  // Ten columns have their centre at (10 - 1) / 2 = 4.5, and without an explicit geo coordinate X
  // equals the column.
  EXPECT_EQ(x, 4.5);
}

TEST(Image, NominalSizesAndNaturalRange) {
  auto reader = kxt::makePatternReader({.width = 100000, .height = 100000, .bands = 4, .dataType = KXI_DATATYPE_UINT16,
                            .colorSpace = KXI_COLORSPACE_RGBA});
  // 10^10 pixels of four two-byte bands take 80,000,000,000 bytes, and 60,000,000,000 without
  // alpha. Both are far beyond 32 bits, so the product must be formed in 64 bits.
  EXPECT_EQ(reader->getNominalImageSizeWithAlpha(), 80000000000ull);
  EXPECT_EQ(reader->getNominalImageSizeWithoutAlpha(), 60000000000ull);
  EXPECT_TRUE(reader->isNaturalDynamicRange());
  KXIPixel min(reader->getPixelProps()), max(reader->getPixelProps());
  min.setSampleValuesToMin();
  // A maximum of 4095 is below the 65535 of the type, which is enough for the range to count as no
  // longer natural.
  max.setSampleValuesFromDouble(4095);
  ASSERT_EQ(reader->overrideDynamicRange(min, max), KX_STS_Success);
  EXPECT_FALSE(reader->isNaturalDynamicRange());
}

TEST(ImageStage, FillBackgroundUsesTheBestPixelForAnyBandSelection) {
  RC<BackgroundReader> reader(new BackgroundReader);
  reader->release();
  KXIPixel background(reader->getPixelProps()), noData(reader->getPixelProps());
  const uint16_t bg[3] = {10, 20, 30}, nd[3] = {1, 2, 3};
  background.setSampleValuesUint16(bg);
  noData.setSampleValuesUint16(nd);
  // The override pixels hold one value per native band, and the fill looks them up by source band:
  // {2, 0} takes 30 and then 10. A background wins over a no-data value, and with neither the
  // minimum of the type, 0, is written.
  const struct {
    const char* name;
    const KXIPixel* background;
    const KXIPixel* noData;
    std::vector<uint16_t> bands;
    std::vector<uint16_t> expected;
  } cases[] = {
      {"background first", &background, &noData, {2, 0}, {30, 10}},
      {"then no-data", nullptr, &noData, {1}, {2}},
      {"else the minimum", nullptr, nullptr, {2, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one reader, so both overrides are set every time; null clears what the
    // previous case left behind.
    reader->overrideBackgroundPixel(c.background);
    reader->overrideNoDataPixel(c.noData);
    const KXIPixel pixel = selectBands(reader->getPixelProps(), c.bands);
    KXISceneBuffer buffer(pixel, 6, 5);
    // Every sample starts as 65535, a value no case expects, so a pixel the fill misses shows up.
    // The size is 6 x 5 samples of two bytes each.
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) std::memset(buffer.getBandData(b), 0xFF, 6 * 5 * 2);
    ASSERT_EQ(reader->read(KXIScene(2, 3, 6, 5, 1.0), buffer), KX_STS_Success);
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
      for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(static_cast<uint16_t*>(buffer.getBandData(b))[i], c.expected[b]);
  }
  // Never beyond the buffer, whatever the scene says.
  KXISceneBuffer small(reader->getPixelProps(), 2, 2);
  // The helper is called directly here, with no read in progress and a scene larger than both the
  // 20 x 20 image and the 2 x 2 buffer.
  EXPECT_EQ(reader->fillBackground(KXIScene(0, 0, 50, 50, 1.0), small), KX_STS_Success);
}
