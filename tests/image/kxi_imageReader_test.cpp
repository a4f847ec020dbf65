/*
 * Checks the properties an image reader keeps and how they change: defaults, overrides, copying
 * from another reader, and loading from metadata records or a world file. A reader with empty
 * decode hooks serves the property tests, while pattern readers supply known sizes and pixels
 * where scenes, costs or failures matter. Several values depend on others, such as the default geo
 * coordinate on the height, so dimensions have to be set before it is derived. Properties taken
 * over from metadata leave the record database, and other records stay in it.
 */
#include "image/kxi_imageReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "image/kxi_geoCoord.h"
#include "image/kxi_geoImageReader.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// A reader that only ran init(null), as every reader does first.
class BareReader : public KXIGeoImageReader {
public:
  // Passing true switches on the use of world files, which the defaults test reads back. The using
  // declarations below make the inherited setters and init callable from the tests.
  BareReader() : KXIGeoImageReader(false) { init(true); }
  const char* getSourceName() const override { return "bare"; }
  using KXIOverridePixelPropsData::setPixelProps;
  using KXIOverrideGeoCoordData::setDefaultGeoCoord;
  using KXIOverrideDimensionsData::setDimensions;
  using KXIGeoImageReader::init;

protected:
  // The decode hooks succeed without touching a buffer, which is enough because no test here reads
  // pixels through this class.
  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return 0; }
  KX_STATUS decodeStrip(KXISceneBuffer&, const KXIScene&) override { return 0; }
  KX_STATUS decodeEnd() override { return 0; }
};

}  // namespace

TEST(ImageReader, DefaultsAfterInitWithoutSource) {
  RC<BareReader> reader(new BareReader);
  // The new object starts with one reference and the RC adds its own. Giving back the first leaves
  // the RC as sole owner, so the reader is destroyed at the end of the test.
  reader->release();
  EXPECT_EQ(reader->getWidth(), 0u);
  EXPECT_EQ(reader->getHeight(), 0u);
  EXPECT_EQ(reader->getStripHeight(), 16u);
  EXPECT_EQ(reader->getMinMagnification(), 1.0);
  EXPECT_EQ(reader->getMaxMagnification(), 1.0);
  EXPECT_TRUE(reader->isSelective());
  EXPECT_EQ(reader->getMetadata().getIndexCount(), 0u);
  EXPECT_FALSE(reader->hasGeoCoord());
  EXPECT_EQ(reader->getPixelProps().getNumBands(), 0);
  EXPECT_EQ(reader->getMask(), nullptr);
  EXPECT_TRUE(reader->getUseWorldFile());
}

TEST(ImageReader, PixelPropsResetTheDynamicRangeAndBitsKeepIt) {
  RC<BareReader> reader(new BareReader);
  reader->release();
  // Setting pixel properties also resets the dynamic range to the full range of the type, here 0
  // to 65535 for each of the three bands.
  ASSERT_EQ(reader->setPixelProps(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16)), KX_STS_Success);
  for (uint16_t b = 0; b < 3; ++b) {
    EXPECT_EQ(reader->getMinDynamicRange().getSample(b).getValueAsDouble(), 0);
    EXPECT_EQ(reader->getMaxDynamicRange().getSample(b).getValueAsDouble(), 65535);
  }
  // Zero bits leaves the precision at the 16 bits of the data type.
  ASSERT_EQ(reader->overridePixelBPS(0), KX_STS_Success);
  EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 16u);
  ASSERT_EQ(reader->overridePixelBPS(12), KX_STS_Success);
  for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(reader->getPixelProps().getSample(b).getPrecision(), 12u);
  // Lowering the precision to 12 bits does not pull the range maximum down to 4095.
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 65535);
}

TEST(ImageReader, DefaultGeoCoordIsImplicitPixelSpace) {
  RC<BareReader> reader(new BareReader);
  reader->release();
  // The height must be known first, since the default origin is derived from it: 1000 rows give Y
  // = 999. With a step of -1 per row, the last row then lies at Y = 0.
  reader->setDimensions(10, 1000);
  ASSERT_EQ(reader->setDefaultGeoCoord(*reader), KX_STS_Success);
  EXPECT_EQ(reader->getGeoCoord().getY(), 999);
  EXPECT_EQ(reader->getGeoCoord().getX(), 0);
  EXPECT_EQ(reader->getGeoCoord().getYRes(), -1.0);
  EXPECT_TRUE(reader->isGeoCoordImplicit());
  // An explicit coordinate clears the implicit flag.
  ASSERT_EQ(reader->overrideGeoCoord(KXIGeoCoord(1, 2, 3, -3, 0, 0, nullptr)), KX_STS_Success);
  EXPECT_FALSE(reader->isGeoCoordImplicit());
}

TEST(ImageReader, DimensionsAtMagnification) {
  auto reader = kxt::makePatternReader({.width = 100, .height = 75, .minMag = 0.25, .maxMag = 1.0});
  // Fractional sizes go up here: 75 rows give 37.5 and then 38 at half size, and 18.75 and then 19
  // at a quarter. Magnifications outside 0.25 to 1.0 are refused, and the zeros the caller put in
  // w and h are still there afterwards.
  const struct {
    double mag;
    KX_STATUS status;
    uint32_t w, h;
  } cases[] = {{1.0, 0, 100, 75}, {0.5, 0, 50, 38}, {0.25, 0, 25, 19}, {2.0, 50015, 0, 0}, {0.125, 50015, 0, 0}};
  for (const auto& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(reader->getDimsAtMag(c.mag, w, h), c.status) << c.mag;
    EXPECT_EQ(w, c.w) << c.mag;
    EXPECT_EQ(h, c.h) << c.mag;
  }
}

TEST(ImageReader, EncodingCostIsKilobytesOfTheScene) {
  auto reader = kxt::makePatternReader({.width = 2000, .height = 2000, .bands = 3});
  // 1000 x 1000 pixels of three one-byte bands are 3,000,000 bytes, or 2929.69 units of 1024, and
  // the fraction is cut off. The 300 bytes of the small scene below therefore cost 0.
  EXPECT_EQ(reader->getEncodingCost(KXIScene(0, 0, 1000, 1000, 1.0)), 2929);
  EXPECT_EQ(reader->getEncodingCost(KXIScene(0, 0, 10, 10, 1.0)), 0);
}

TEST(ImageReader, ReaderSceneIsClippedToTheImage) {
  auto reader = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.5});
  // Clipping happens at the scene's own magnification. At 0.5 the image is 32 x 24, so a scene
  // starting at (20, 10) keeps 12 columns and 14 rows. A negative origin moves to 0 and the size
  // shrinks by the part cut off, so 30 becomes 20. Column 64 is already past the last one, 63:
  // nothing overlaps, the result is false and the scene comes back unchanged.
  const struct {
    KXIScene scene;
    bool any;
    KXIScene clipped;
  } cases[] = {
      {{-10, -10, 30, 30, 1.0}, true, {0, 0, 20, 20, 1.0}},
      {{50, 40, 30, 30, 1.0}, true, {50, 40, 14, 8, 1.0}},
      {{20, 10, 30, 30, 0.5}, true, {20, 10, 12, 14, 0.5}},
      {{64, 0, 5, 5, 1.0}, false, {64, 0, 5, 5, 1.0}},
  };
  for (const auto& c : cases) {
    KXIScene result;
    EXPECT_EQ(reader->getReaderScene(c.scene, result), c.any);
    EXPECT_EQ(result, c.clipped);
  }
}

TEST(ImageReader, ReadFailureNamesTheSource) {
  ASSERT_EQ(KXUtilStatusData::initialize(), KX_STS_Success);
  // Clearing first ensures that the message checked below comes from this read.
  KXUtilStatusData::clear();
  kxt::PatternSpec spec{.width = 16, .height = 32};
  spec.name = "tiles/a.pat";
  // Index 1 is the second of the two 16-row strips, so the failure occurs after one strip has
  // succeeded.
  spec.failStripIndex = 1;
  spec.failStripStatus = 50006;
  auto reader = kxt::makePatternReader(spec);
  KXISceneBuffer buffer(reader->getPixelProps(), 16, 32);
  EXPECT_EQ(reader->read(KXIScene(0, 0, 16, 32, 1.0), buffer), 50006u);
  // The text combines the status number with the name given in the spec, which lets a caller tell
  // which source failed.
  EXPECT_STREQ(getLastStatusString(50006), "error reading file [50006] (tiles/a.pat)");
  KXUtilStatusData::terminate();
}

TEST(ImageReader, InitCopiesTheSourcesPropertiesAndDropsClassicalRecords) {
  auto source = kxt::makePatternReader({.width = 30, .height = 20, .bands = 1, .dataType = KXI_DATATYPE_UINT16,
                            .minMag = 0.5, .geoCoord = KXIGeoCoord(7, 8, 2, -2, 0, 0, nullptr)});
  KXIPixel value(source->getPixelProps());
  value.setSampleValuesFromDouble(17);
  source->overrideBackgroundPixel(&value);
  // The same pixel object is reused for the no-data value. The background must still read 17
  // further down, so the source may not depend on this object after the override call.
  value.setSampleValuesFromDouble(3);
  source->overrideNoDataPixel(&value);
  // Starting from an existing pixel gives both ends of the range the source's band layout, and
  // only the values are replaced.
  KXIPixel min(value), max(value);
  min.setSampleValuesFromDouble(10);
  max.setSampleValuesFromDouble(4000);
  source->overrideDynamicRange(min, max);
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // These dimension records are there to be dropped: after init the copy holds its size as a
  // property of its own.
  editor.setDimensions(30, 20);
  editor.set_comment("kept");
  source->overrideMetadata(db);

  RC<BareReader> copy(new BareReader);
  copy->release();
  ASSERT_EQ(copy->init(source.get()), KX_STS_Success);
  EXPECT_EQ(copy->getWidth(), 30u);
  EXPECT_EQ(copy->getHeight(), 20u);
  EXPECT_EQ(copy->getPixelProps(), source->getPixelProps());
  ASSERT_NE(copy->getBackgroundPixel(), nullptr);
  EXPECT_EQ(copy->getBackgroundPixel()->getSample(0).getValueAsDouble(), 17);
  ASSERT_NE(copy->getNoDataPixel(), nullptr);
  EXPECT_EQ(copy->getNoDataPixel()->getSample(0).getValueAsDouble(), 3);
  EXPECT_EQ(copy->getMinDynamicRange(), min);
  EXPECT_EQ(copy->getMaxDynamicRange(), max);
  EXPECT_EQ(copy->getGeoCoord(), source->getGeoCoord());
  EXPECT_EQ(copy->getMinMagnification(), 0.5);
  // The free-text comment survives the copy, while the width record does not.
  EXPECT_TRUE(copy->getMetadata().has("ASCII::COMMENT"));
  EXPECT_FALSE(copy->getMetadata().has("IMAGE::WIDTH"));

  // An implicit source gives the pixel-space default of the copy's own height.
  auto implicit = kxt::makePatternReader({.width = 5, .height = 9});
  RC<BareReader> second(new BareReader);
  second->release();
  ASSERT_EQ(second->init(implicit.get()), KX_STS_Success);
  EXPECT_TRUE(second->isGeoCoordImplicit());
  // Nine rows give an origin of 9 - 1 = 8.
  EXPECT_EQ(second->getGeoCoord().getY(), 8);
}

TEST(ImageReader, LoadsPropertiesFromMetadataRecords) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // Scheme 13 and type 2 are expected back below as RGBA and unsigned 16 bit.
  editor.set_uint32("IMAGE::COLOR_SCHEME", 13u);
  editor.set_uint32("IMAGE::DATA_TYPE", 2u);
  // The window is the number of values and the level is their centre. With 4096 and 2047.5 the
  // range runs from 2047.5 - 2047.5 = 0 to 2047.5 + 2047.5 = 4095, and 4096 values need 12 bits,
  // which becomes the sample precision.
  editor.set_double("IMAGE::DYNAMIC_RANGE_WINDOW", 4096.0);
  editor.set_double("IMAGE::DYNAMIC_RANGE_LEVEL", 2047.5);
  // One value per band: band 3 must come back as 4. The record fills the background pixel, and the
  // no-data pixel stays null.
  const uint16_t background[4] = {1, 2, 3, 4};
  editor.set_uint16("IMAGE::DEFAULT_DATA_VALUE", background, 4);
  editor.setGeoCoord(KXIGeoCoord(100, 200, 5, -5, 0, 0, nullptr));
  editor.set_comment("stays");
  // The reader begins with four bands, matching the four-band colour scheme and the four
  // background values in the records.
  auto reader = kxt::makePatternReader({.width = 10, .height = 10, .bands = 4});
  ASSERT_EQ(reader->loadFromMetadata(db, true, true), KX_STS_Success);
  const KXIPixel& pixel = reader->getPixelProps();
  EXPECT_EQ(pixel.getColorSpace(), KXI_COLORSPACE_RGBA);
  EXPECT_EQ(pixel.getDataType(), KXI_DATATYPE_UINT16);
  EXPECT_EQ(pixel.getSample(0).getPrecision(), 12u);
  EXPECT_EQ(reader->getMinDynamicRange().getSample(2).getValueAsDouble(), 0);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(2).getValueAsDouble(), 4095);
  ASSERT_NE(reader->getBackgroundPixel(), nullptr);
  EXPECT_EQ(reader->getBackgroundPixel()->getSample(3).getValueAsDouble(), 4);
  EXPECT_EQ(reader->getNoDataPixel(), nullptr);
  EXPECT_EQ(reader->getGeoCoord(), KXIGeoCoord(100, 200, 5, -5, 0, 0, nullptr));
  EXPECT_FALSE(reader->isGeoCoordImplicit());
  // Records that became reader properties are removed, so the two cannot disagree later; the
  // comment has no such property and stays.
  EXPECT_FALSE(reader->getMetadata().has("IMAGE::COLOR_SCHEME"));
  EXPECT_FALSE(reader->getMetadata().has("IMAGE::XY_ORIGIN"));
  EXPECT_TRUE(reader->getMetadata().has("ASCII::COMMENT"));
}

TEST(ImageReader, MetadataWithoutGeoRecordsGivesTheImplicitDefault) {
  KXIMetadataDatabase db;
  // The reader starts with an explicit coordinate, so the test shows that loading a database
  // without geo records replaces it and does not merely leave a default alone. Twenty-five rows
  // give Y = 24.
  auto reader = kxt::makePatternReader({.width = 10, .height = 25, .geoCoord = KXIGeoCoord(1, 1, 1, -1, 0, 0, nullptr)});
  ASSERT_EQ(reader->loadFromMetadata(db, false, true), KX_STS_Success);
  EXPECT_TRUE(reader->isGeoCoordImplicit());
  EXPECT_EQ(reader->getGeoCoord().getY(), 24);
}

TEST(GeoImageReader, WorldFileReplacesTheNumbersAndKeepsTheWKT) {
  kxt::TempDir dir;
  {
    // The inner block closes the stream, so the text is on disk before any reader looks for it.
    std::ofstream world(dir.file("scan.tfw"));
    // A world file lists the column step, two rotation terms, the row step, and then the X and Y
    // origin, one per line.
    world << "2\n0\n0\n-2\n1000\n5000\n";
  }
  const KXFileSpec image(dir.file("scan.tif").c_str());
  // The reader's own setting counts only when the call is told to honour it. In the last case the
  // setting is off but not honoured, so the file is read anyway.
  const struct {
    bool useWorldFile, honour, found;
  } cases[] = {{true, true, true}, {false, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    RC<BareReader> reader(new BareReader);
    reader->release();
    reader->init(c.useWorldFile);
    reader->setDimensions(10, 10);
    reader->overrideGeoCoord(KXIGeoCoord(0, 0, 1, -1, 0, 0, "GEOGCS[\"wgs\"]"));
    // Starting with the opposite of the expected answer proves that the call writes the flag in
    // both directions.
    bool found = !c.found;
    ASSERT_EQ(reader->readWorldFile(image, found, c.honour), KX_STS_Success);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(reader->getGeoCoord().getX(), c.found ? 1000 : 0);
    EXPECT_EQ(reader->getGeoCoord().getXRes(), c.found ? 2 : 1);
    // A world file carries no projection text, so the text set earlier has to survive whether or
    // not the file was used.
    EXPECT_STREQ(reader->getGeoCoord().getWKT(), "GEOGCS[\"wgs\"]");
  }
}

TEST(ImageReader, OverridingWithItsOwnPropertiesKeepsThem) {
  auto reader = kxt::makePatternReader({.bands = 1, .geoCoord = KXIGeoCoord(3, 4, 5, -6, 0, 0, "W")});
  KXIPixel value(reader->getPixelProps());
  value.setSampleValuesFromDouble(12);
  reader->overrideBackgroundPixel(&value);
  KXIPixel min(value), max(value);
  min.setSampleValuesFromDouble(1);
  max.setSampleValuesFromDouble(200);
  reader->overrideDynamicRange(min, max);
  KXIMetadataDatabase db;
  KXIMetadataEditor(db).set_comment("mine");
  reader->overrideMetadata(db);

  // The argument refers to the reader's own member. An override that cleared its old value before
  // reading the new one would lose the data, and the checks after each call would show it.
  EXPECT_EQ(reader->overrideGeoCoord(reader->getGeoCoord()), KX_STS_Success);
  EXPECT_EQ(reader->getGeoCoord(), KXIGeoCoord(3, 4, 5, -6, 0, 0, "W"));
  EXPECT_EQ(reader->overrideBackgroundPixel(reader->getBackgroundPixel()), KX_STS_Success);
  EXPECT_EQ(reader->getBackgroundPixel()->getSample(0).getValueAsDouble(), 12);
  // Swapping the range reads both old pixels before either is replaced.
  EXPECT_EQ(reader->overrideDynamicRange(reader->getMaxDynamicRange(), reader->getMinDynamicRange()), KX_STS_Success);
  EXPECT_EQ(reader->getMinDynamicRange().getSample(0).getValueAsDouble(), 200);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 1);
  EXPECT_EQ(reader->overrideMetadata(reader->getMetadata()), KX_STS_Success);
  EXPECT_TRUE(reader->getMetadata().has("ASCII::COMMENT"));
}

TEST(ImageReader, SelectionOfMissingBandsIsRefusedEvenWithoutDecoderSelection) {
  // The decoder of such a reader sees the native pixel; the request must still name
  // bands that exist, or the copy into the caller's buffer would read past them.
  for (bool selects : {true, false}) {
    auto reader = kxt::makePatternReader({.bands = 3, .supportsBandSelection = selects});
    // The bands are numbered 0 to 2, so index 3 is the first one that does not exist.
    KXISample beyond(3, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr);
    const KXIPixel pixel(&beyond, 1, KXI_COLORSPACE_MULTISPECTRAL);
    EXPECT_EQ(reader->readBegin(pixel, KXIScene(0, 0, 4, 4, 1.0)), KX_STS_BandCountImpedanceMismatch) << selects;
    // The refusal comes before the decoder is started, so there is nothing to end afterwards.
    EXPECT_EQ(reader->decodeBeginCount(), 0);
    KXISceneBuffer buffer(pixel, 4, 4);
    EXPECT_EQ(reader->read(KXIScene(0, 0, 4, 4, 1.0), buffer), KX_STS_BandCountImpedanceMismatch);
  }
}
