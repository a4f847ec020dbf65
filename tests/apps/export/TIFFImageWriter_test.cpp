/*
 * Checks TIFF and GeoTIFF output through two independent readers: GDAL for samples and
 * georeferencing, libtiff for single tags. A synthetic reader provides the source, and tests
 * override its dynamic range, no-data pixel or metadata before writing to see those values arrive
 * in the file. Most writes go through writeTiff, while tests that need a stream or only the first
 * part of a write drive the writer themselves. The rest covers the choice between classic TIFF and
 * BigTIFF, independence from strip height and locale, and what remains after a failure.
 */
#include "apps/export/TIFFImageWriter.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/export/exportTestUtil.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_utils.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_files.h"
#include "support/kxt_metadataFixtures.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// Closes the file when the scope ends, including when a failing ASSERT returns early from a test.
// TIFFOpen gives null on failure, so the destructor checks for it, and tests can assert on the
// tiff member.
struct TiffHandle {
  explicit TiffHandle(const std::string& path) : tiff(TIFFOpen(path.c_str(), "r")) {}
  ~TiffHandle() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
  TIFF* tiff;
};

GDALDataType gdalType(KXIDataType type) {
  switch (type) {
    case KXI_DATATYPE_UINT8: return GDT_Byte;
    case KXI_DATATYPE_SINT8: return GDT_Byte;  // GDAL 3.6 reads signed bytes as Byte
    case KXI_DATATYPE_UINT16: return GDT_UInt16;
    case KXI_DATATYPE_SINT16: return GDT_Int16;
    case KXI_DATATYPE_UINT32: return GDT_UInt32;
    case KXI_DATATYPE_SINT32: return GDT_Int32;
    case KXI_DATATYPE_FLOAT32: return GDT_Float32;
    // Covers KXI_DATATYPE_FLOAT64 and also any type without a case above, so a newly added type
    // needs its own line to be compared correctly.
    default: return GDT_Float64;
  }
}

kxt::PatternSpec geoPattern(uint16_t bands, KXIDataType type, KXIColorSpace cs, const std::string& wkt) {
  kxt::PatternSpec spec;
  spec.width = 37;
  spec.height = 29;
  spec.bands = bands;
  spec.dataType = type;
  spec.colorSpace = cs;
  spec.minMag = 0.5;
  spec.stripHeight = 5;
  // The position is that of a pixel centre, with a resolution of 2.0 in x and -2.0 in y, so y
  // falls as rows go down. An empty wkt is passed as null, which gives a source with a position
  // but no spatial reference text.
  spec.geoCoord = KXIGeoCoord(500000.5, 4000000.25, 2.0, -2.0, 0.0, 0.0, wkt.empty() ? nullptr : wkt.c_str());
  return spec;
}

// Chooses the writer class by geo and then treats both alike through the base class. Returns the
// first failing status, so an error code from the reader or the writer reaches the test unchanged.
// BigTIFF is allowed here, and a stripHeight of 0 keeps the writer's own setting.
KX_STATUS writeTiff(KXIImageStage* stage, const std::string& path, const KXIScene& scene, bool geo,
                    uint32_t stripHeight = 0) {
  std::unique_ptr<TIFFImageWriter> writer(geo ? new GeoTIFFImageWriter() : new TIFFImageWriter(false));
  KX_STATUS status = writer->initialize(stage);
  if (status != KX_STS_Success) return status;
  writer->setAllowWritingBigTIFF(true);
  if (stripHeight != 0) writer->setStripHeight(stripHeight);
  status = writer->setOutputFileSpec(path.c_str());
  return status != KX_STS_Success ? status : writer->write(scene);
}

}  // namespace

TEST(TIFFImageWriter, GDALReadsWhatWasWritten) {
  const std::string wkt = kxe::utmWkt();
  struct Layout {
    uint16_t bands;
    KXIColorSpace cs;
  };
  const Layout layouts[] = {{1, KXI_COLORSPACE_GRAYSCALE},    {3, KXI_COLORSPACE_RGB},
                            {4, KXI_COLORSPACE_RGBA},         {4, KXI_COLORSPACE_RGBA_PM},
                            {4, KXI_COLORSPACE_CMYK},         {5, KXI_COLORSPACE_MULTISPECTRAL},
                            {2, KXI_COLORSPACE_GRAYSCALEALPHA}};
  const KXIDataType types[] = {KXI_DATATYPE_UINT8,  KXI_DATATYPE_UINT16, KXI_DATATYPE_SINT16,
                               KXI_DATATYPE_UINT32, KXI_DATATYPE_SINT32, KXI_DATATYPE_FLOAT32};
  // The whole image, an inner part at full size, and an inner part at half magnification. The last
  // two have an offset, so mistakes in the origin show up in the samples and in the geo transform.
  const KXIScene scenes[] = {KXIScene(0, 0, 37, 29, 1.0), KXIScene(3, 2, 20, 11, 1.0), KXIScene(1, 1, 15, 12, 0.5)};
  kxt::TempDir dir;
  // Runs 2 * 7 * 6 * 3 = 252 combinations, each overwriting the same out.tif. The trace line is
  // what tells which combination failed.
  for (const bool geo : {false, true}) {
    for (const Layout& layout : layouts) {
      for (const KXIDataType type : types) {
        for (const KXIScene& scene : scenes) {
          SCOPED_TRACE(testing::Message() << (geo ? "GeoTIFF" : "TIFF") << " cs " << std::hex << layout.cs << std::dec
                                          << " type " << type << " mag " << scene.getMag() << " x " << scene.getX());
          auto reader = kxt::makePatternReader(geoPattern(layout.bands, type, layout.cs, wkt));
          const std::string path = dir.file("out.tif");
          ASSERT_EQ(writeTiff(reader.get(), path, scene, geo), KX_STS_Success);
          // Raw: GDAL would otherwise turn 8-bit CMYK into RGBA.
          const kxe::Raster raster = kxe::gdalRead("GTIFF_RAW:" + path, "GTiff");
          ASSERT_TRUE(raster.opened);
          EXPECT_EQ(raster.width, scene.getNumCols());
          EXPECT_EQ(raster.height, scene.getNumRows());
          EXPECT_EQ(raster.bands, layout.bands);
          EXPECT_EQ(raster.type, gdalType(type));
          // TIFF output is lossless here, so the samples must equal the source exactly, with no
          // tolerance even for float.
          EXPECT_EQ(raster.samples, kxe::decode(*reader, scene));
          if (geo) {
            // The expected position is derived for the scene and not taken from the full image,
            // since an offset or a magnification of 0.5 changes both origin and resolution.
            const KXIGeoCoord g = reader->getGeoCoord().getGeoCoordForScene(scene);
            ASSERT_TRUE(raster.hasTransform);
            // GDAL's corner is our pixel centre less half a pixel.
            EXPECT_DOUBLE_EQ(raster.transform[0], g.getX() - 0.5 * g.getXRes());
            EXPECT_DOUBLE_EQ(raster.transform[1], g.getXRes());
            EXPECT_DOUBLE_EQ(raster.transform[3], g.getY() - 0.5 * g.getYRes());
            EXPECT_DOUBLE_EQ(raster.transform[5], g.getYRes());
            EXPECT_TRUE(kxe::sameSpatialReference(raster.wkt, wkt));
          }
        }
      }
    }
  }
}

TEST(TIFFImageWriter, TagsFollowTheSource) {
  kxt::TempDir dir;
  struct Case {
    const char* name;
    uint16_t bands;
    KXIDataType type;
    KXIColorSpace cs;
    bool geo;
    int extraSample;  // -1: no ExtraSamples
    uint16_t photometric;
  };
  // The two alpha cases differ only in how colour relates to alpha: plain RGBA must be marked as
  // unassociated and premultiplied RGBA as associated. CMYK has four bands too, but the fourth is
  // ink, so no extra sample is expected.
  const Case cases[] = {
      {"gray tiff", 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE, false, -1, PHOTOMETRIC_MINISBLACK},
      {"rgba", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGBA, false, EXTRASAMPLE_UNASSALPHA, PHOTOMETRIC_RGB},
      {"rgba premultiplied", 4, KXI_DATATYPE_UINT16, KXI_COLORSPACE_RGBA_PM, false, EXTRASAMPLE_ASSOCALPHA,
       PHOTOMETRIC_RGB},
      {"cmyk", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_CMYK, true, -1, PHOTOMETRIC_SEPARATED},
      {"multispectral geotiff", 6, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_MULTISPECTRAL, true, -1,
       PHOTOMETRIC_MINISBLACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(geoPattern(c.bands, c.type, c.cs, ""));
    const std::string path = dir.file("tags.tif");
    ASSERT_EQ(writeTiff(reader.get(), path, KXIScene(0, 0, 37, 29, 1.0), c.geo), KX_STS_Success);
    TiffHandle tiff(path);
    ASSERT_NE(tiff.tiff, nullptr);
    // TIFFGetField stores through untyped variable arguments, so the width of each variable has to
    // match what libtiff writes for that tag. The compiler can't detect a mismatch.
    uint16_t photometric = 0, count = 0, planar = 0;
    uint16_t* extra = nullptr;
    uint32_t rowsPerStrip = 0;
    EXPECT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_PHOTOMETRIC, &photometric), 1);
    EXPECT_EQ(photometric, c.photometric);
    EXPECT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_PLANARCONFIG, &planar), 1);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    // TIFFGetField returns 0 for a tag that is absent and has no default, which is how the test
    // tells a missing tag from one with a wrong value.
    if (c.extraSample < 0) {
      EXPECT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_EXTRASAMPLES, &count, &extra), 0);
    } else {
      ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_EXTRASAMPLES, &count, &extra), 1);
      ASSERT_EQ(count, 1);
      EXPECT_EQ(extra[0], c.extraSample);
    }
    // libtiff's default strip height: whole rows, at least one.
    ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip), 1);
    EXPECT_GE(rowsPerStrip, 1u);
    float resolution = 0;
    // The resolution tag is expected in plain TIFF only, so a GeoTIFF must not carry it.
    EXPECT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_XRESOLUTION, &resolution), c.geo ? 0 : 1);
    void* geoKeys = nullptr;
    EXPECT_EQ(TIFFGetField(tiff.tiff, 34735, &count, &geoKeys), c.geo ? 1 : 0);
  }
}

TEST(TIFFImageWriter, DynamicRangeNoDataAndProfileTags) {
  kxt::TempDir dir;
  {
    auto reader = kxt::makePatternReader(geoPattern(3, KXI_DATATYPE_UINT16, KXI_COLORSPACE_RGB, ""));
    KXIPixel lo(reader->getPixelProps()), hi(reader->getPixelProps());
    // The bands get different limits, but the file holds one minimum and one maximum. The lowest
    // of 100, 50 and 300 is 50, and the highest of 4000, 4095 and 4000 is 4095, both from band 1,
    // so taking the limits from band 0 would fail.
    lo.setSampleValueUint16(0, 100);
    lo.setSampleValueUint16(1, 50);
    lo.setSampleValueUint16(2, 300);
    // Sets all bands first and then corrects band 1. In the other order the 4095 would be
    // overwritten by 4000.
    hi.setSampleValuesUint16(uint16_t(4000));
    hi.setSampleValueUint16(1, 4095);
    ASSERT_EQ(reader->overrideDynamicRange(lo, hi), KX_STS_Success);
    KXIMetadataDatabase db(reader->getMetadata());
    // The zero in the sixth place catches code that treats the profile as text: it would stop
    // after 5 bytes, while all 7 are expected back.
    const uint8_t profile[] = {1, 2, 3, 4, 5, 0, 7};
    ASSERT_EQ(db.add(KXIMetadataRecord("ICC::Profile", KXIMetadataDataType(1), profile, 7)), KX_STS_Success);
    ASSERT_EQ(reader->overrideMetadata(db), KX_STS_Success);
    const std::string path = dir.file("range.tif");
    ASSERT_EQ(writeTiff(reader.get(), path, KXIScene(0, 0, 10, 10, 1.0), false), KX_STS_Success);
    TiffHandle tiff(path);
    uint16_t minValue = 0, maxValue = 0;
    ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_MINSAMPLEVALUE, &minValue), 1);
    ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_MAXSAMPLEVALUE, &maxValue), 1);
    EXPECT_EQ(minValue, 50);
    EXPECT_EQ(maxValue, 4095);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_ICCPROFILE, &length, &data), 1);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(profile, profile + 7));
  }
  {
    auto reader = kxt::makePatternReader(geoPattern(2, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_MULTISPECTRAL, ""));
    KXIPixel lo(reader->getPixelProps()), hi(reader->getPixelProps()), noData(reader->getPixelProps());
    lo.setSampleValueFloat32(0, 0);
    lo.setSampleValueFloat32(1, 5);
    hi.setSampleValueFloat32(0, 10);
    hi.setSampleValueFloat32(1, 20);
    // -0.5 can be stored exactly in a float, so the comparison with GDAL's double below can be
    // exact.
    noData.setSampleValuesFloat32(-0.5f);
    ASSERT_EQ(reader->overrideDynamicRange(lo, hi), KX_STS_Success);
    ASSERT_EQ(reader->overrideNoDataPixel(&noData), KX_STS_Success);
    const std::string path = dir.file("float.tif");
    ASSERT_EQ(writeTiff(reader.get(), path, KXIScene(0, 0, 10, 10, 1.0), true), KX_STS_Success);
    const kxe::Raster raster = kxe::gdalRead(path, "GTiff");
    EXPECT_TRUE(raster.hasNoData);
    EXPECT_EQ(raster.noData, -0.5);
    TiffHandle tiff(path);
    double* values = nullptr;
    // Asks libtiff for one value per band. Without this it returns a single double merged over the
    // bands, and writing that through a pointer variable would leave values unusable.
    TIFFSetField(tiff.tiff, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
    ASSERT_EQ(TIFFGetField(tiff.tiff, TIFFTAG_SMAXSAMPLEVALUE, &values), 1);
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], 20);
  }
}

TEST(TIFFImageWriter, NoDataTextIsWrittenInTheCLocale) {
  kxt::TempDir dir;
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = old != nullptr ? old : "C";
  // A locale with a decimal comma, when the machine has one.
  const bool comma = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
  auto reader = kxt::makePatternReader(geoPattern(1, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_GRAYSCALE, ""));
  KXIPixel noData(reader->getPixelProps());
  noData.setSampleValuesFloat32(2.5f);
  ASSERT_EQ(reader->overrideNoDataPixel(&noData), KX_STS_Success);
  const std::string path = dir.file("nodata.tif");
  const KX_STATUS status = writeTiff(reader.get(), path, KXIScene(0, 0, 5, 5, 1.0), true);
  // The locale belongs to the whole process. It is restored before the status is checked, because
  // a failing ASSERT returns at once and would leave the comma locale to later tests.
  setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(status, KX_STS_Success);
  TiffHandle tiff(path);
  // Describes tag 42113, where GDAL keeps its no-data text, as an ASCII field without a count, so
  // TIFFGetField is called with just the string pointer.
  TIFFFieldInfo field = {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")};
  TIFFMergeFieldInfo(tiff.tiff, &field, 1);
  const char* text = nullptr;
  ASSERT_EQ(TIFFGetField(tiff.tiff, 42113, &text), 1);
  EXPECT_STREQ(text, "2.5") << (comma ? "with a decimal-comma locale" : "C locale only");
}

TEST(TIFFImageWriter, ChoosesBigTIFFBySize) {
  // The limit lies 1000000 bytes below 4 GiB: 4293967296 bytes still fit a classic file, and one
  // byte more needs BigTIFF.
  EXPECT_FALSE(TIFFImageWriter::needsBigTIFF((uint64_t(1) << 32) - 1000000));
  EXPECT_TRUE(TIFFImageWriter::needsBigTIFF((uint64_t(1) << 32) - 1000000 + 1));
  struct Case {
    const char* name;
    bool allow, force;
    uint32_t side;
    KX_STATUS status;
    uint8_t version;  // 42 classic, 43 BigTIFF
  };
  // A side of 40000 gives 1.6 billion pixels, which at 3 bytes each makes 4.8 GB. Force has to
  // work even where allow is false, as the second case shows, while a large image without either
  // is refused.
  const Case cases[] = {
      {"small", false, false, 100, KX_STS_Success, 42},
      {"small forced", false, true, 100, KX_STS_Success, 43},
      {"4.8 GB allowed", true, false, 40000, KX_STS_Success, 43},
      {"4.8 GB refused", false, false, 40000, KX_STS_TIFFTooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::PatternSpec spec;
    spec.width = spec.height = c.side;
    auto reader = kxt::makePatternReader(spec);
    TIFFImageWriter writer(false);
    ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
    writer.setAllowWritingBigTIFF(c.allow);
    writer.setForceWritingBigTIFF(c.force);
    kxt::FakeStream stream;
    ASSERT_EQ(writer.setOutputStream(&stream), KX_STS_Success);
    // Only the start: the header tells which kind was chosen.
    ASSERT_EQ(writer.writeBegin(KXIScene(0, 0, c.side, c.side, 1.0)), c.status);
    writer.deleteOutput();
    // A version of 0 marks the refused case, where not even a header may have reached the stream.
    // Otherwise the low byte of the version follows the two byte-order characters, at index 2, and
    // 4 bytes must exist before it is read.
    if (c.version == 0) {
      EXPECT_TRUE(stream.data().empty());
    } else {
      ASSERT_GE(stream.data().size(), 4u);
      EXPECT_EQ(stream.data()[2], c.version);
    }
  }
}

TEST(TIFFImageWriter, StripHeightDoesNotChangeTheFile) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(geoPattern(3, KXI_DATATYPE_UINT16, KXI_COLORSPACE_RGB, ""));
  const KXIScene scene(2, 3, 30, 25, 1.0);
  // 64 takes the 25 rows at once and 3 takes them in nine steps, the last with one row. The files
  // can only be identical if the strip layout inside the TIFF doesn't depend on this setting.
  ASSERT_EQ(writeTiff(reader.get(), dir.file("one.tif"), scene, true, 64), KX_STS_Success);
  ASSERT_EQ(writeTiff(reader.get(), dir.file("many.tif"), scene, true, 3), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("one.tif")), kxt::readFile(dir.file("many.tif")));
}

TEST(TIFFImageWriter, FailuresLeaveNoFile) {
  kxt::TempDir dir;
  {
    // 8-byte samples pass the set-up and fail at the first strip.
    auto reader = kxt::makePatternReader(geoPattern(1, KXI_DATATYPE_FLOAT64, KXI_COLORSPACE_GRAYSCALE, ""));
    EXPECT_EQ(writeTiff(reader.get(), dir.file("f64.tif"), KXIScene(0, 0, 8, 8, 1.0), false), 50001);
  }
  {
    auto reader = kxt::makePatternReader(geoPattern(2, KXI_DATATYPE_UINT8, KXI_COLORSPACE_INVALID, ""));
    kxt::PatternSpec palette = geoPattern(1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_PALETTE, "");
    auto paletteReader = kxt::makePatternReader(palette);
    TIFFImageWriter writer(false);
    EXPECT_EQ(writer.initialize(paletteReader.get()), KX_STS_WriterUnsupportedColorspace);
  }
  {
    // An earlier file stands at the target while the reader fails partway through the image. It
    // must keep its content, so the writer may not replace the target until the write has
    // succeeded.
    kxt::writeFile(dir.file("kept.tif"), "previous");
    auto reader = kxt::makePatternReader(geoPattern(1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE, ""));
    reader->overrideNoDataPixel(nullptr);
    kxt::PatternSpec failing = geoPattern(1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE, "");
    failing.failStripIndex = 2;
    // 77 is an arbitrary code that has to come back from write as it is, which shows that reader
    // errors are not translated into TIFF errors.
    failing.failStripStatus = 77;
    auto failingReader = kxt::makePatternReader(failing);
    EXPECT_EQ(writeTiff(failingReader.get(), dir.file("kept.tif"), KXIScene(0, 0, 30, 29, 1.0), false), 77);
    EXPECT_EQ(kxt::readFile(dir.file("kept.tif")), "previous");
  }
  // Lists the whole directory and not just the expected names, so a temporary file left by either
  // failed write would be noticed, as would f64.tif.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kept.tif"});
}

TEST(TIFFImageWriter, StreamThatRefusesWritesFails) {
  auto reader = kxt::makePatternReader(geoPattern(1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE, ""));
  TIFFImageWriter writer(false);
  ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
  // The image has 37 * 29 = 1073 bytes of samples, so a limit of 200 is exceeded in any case. The
  // refusal may show up as either of two statuses, and the test accepts both.
  kxt::FakeStream stream({}, true, 200);
  ASSERT_EQ(writer.setOutputStream(&stream), KX_STS_Success);
  const KX_STATUS status = writer.write(KXIScene(0, 0, 37, 29, 1.0));
  EXPECT_TRUE(status == KX_STS_TIFFWriteLibraryError || status == KX_STS_TIFFWriteDataFailed) << status;
}
