// Side files: what GDAL reads back from the ".aux" and ".aux.xml" files written here.
#include "readers/GDALWrite.h"

#include <cstring>
#include <string>

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"
#include "kxt_geoFixtures.h"

using namespace Kestrimond;

namespace {

// No null check is needed, because unique_ptr does not call its deleter for a null pointer. A
// failed open therefore gives an empty Dataset that tests can assert on.
struct DatasetCloser {
  void operator()(void* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// Allows just the named driver, so a successful open also proves the file's format. The result is
// empty when that driver does not accept the file.
Dataset openWith(const std::string& path, const char* driver) {
  GDALAllRegister();
  const char* drivers[] = {driver, nullptr};
  return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr));
}

// Compares the meaning of two WKT strings, since GDAL may write the same system back with
// different text. If either string gives no object, the answer is false.
bool sameSystem(const std::string& a, const std::string& b) {
  // Declared first so that it is destroyed last: the lock is still held while both system objects
  // are released.
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS sa = KXIGDALAdapter::newSRS(a.c_str());
  KXIGDALAdapter::SRS sb = KXIGDALAdapter::newSRS(b.c_str());
  return sa && sb && KXIGDALAdapter::sameSystems(sa.get(), sb.get());
}

// The position given to set is the centre of the first pixel, with unit pixels and y falling
// downwards. A null srs leaves the coordinate without any WKT.
KXIGeoCoord geoAt1000(const char* srs) {
  KXIGeoCoord geo;
  geo.set(1000.5, 2000.5, 1.0, -1.0, 0.0, 0.0);
  if (srs != nullptr)
    geo.setWKT(kxt::wktOf(srs).c_str());
  return geo;
}

// A pattern image placed by geoAt1000.
RC<kxt::PatternReader> geoPattern(uint32_t width, uint32_t height, uint16_t bands, KXIDataType type, const char* srs) {
  kxt::PatternSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bands = bands;
  spec.dataType = type;
  spec.geoCoord = geoAt1000(srs);
  return kxt::makePatternReader(spec);
}

// The assertion ends only this helper, so a failed read does not compare uninitialized numbers,
// but the calling test carries on.
void expectGeoTransform(void* ds, const double expected[6]) {
  double t[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, t), CE_None);
  for (int i = 0; i < 6; ++i)
    EXPECT_DOUBLE_EQ(t[i], expected[i]) << i;
}

// A plain GTiff of the stage's size without any geo-referencing, so that everything GDAL
// reports about it comes from the ".aux.xml" beside it.
void plainImage(const std::string& path, uint32_t width, uint32_t height, int bands, GDALDataType type) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  ASSERT_NE(driver, nullptr);
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), width, height, bands, type, nullptr);
  ASSERT_NE(ds, nullptr);
  // Closing puts the file on disk, so that it can be opened again later together with its side
  // file.
  GDALClose(ds);
}

// The corner form of geoAt1000: half a pixel left of and above the centre, 1000.5 - 0.5 = 1000 and
// 2000.5 + 0.5 = 2001.
constexpr double Expected1000[6] = {1000.0, 1.0, 0.0, 2001.0, 0.0, -1.0};

}  // namespace

// Writes an ".aux" file from an image stage and reads it back as a raster of its own through the
// HFA driver, so size and band count are checked along with the geo-reference.
TEST(SideFiles, AuxFileCarriesGeoTransformAndSystem) {
  struct Case {
    const char* what;
    const char* srs;  // null: no WKT
    KXIDataType type;
    uint16_t bands;
  };
  const Case cases[] = {
      {"UTM, 8-bit RGB", "EPSG:32617", KXI_DATATYPE_UINT8, 3},
      {"geographic, 16-bit gray", "EPSG:4326", KXI_DATATYPE_UINT16, 1},
      {"no WKT: geo transform only", nullptr, KXI_DATATYPE_FLOAT32, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxt::TempDir dir;
    RC<kxt::PatternReader> stage = geoPattern(20, 10, c.bands, c.type, c.srs);
    ASSERT_TRUE(stage);
    const std::string path = dir.file("image.aux");
    ASSERT_EQ(WriteESRIAuxFile(stage.get(), KXFileSpec(path.c_str())), KX_STS_Success);
    Dataset ds = openWith(path, "HFA");
    ASSERT_TRUE(ds);
    EXPECT_EQ(GDALGetRasterXSize(ds.get()), 20);
    EXPECT_EQ(GDALGetRasterYSize(ds.get()), 10);
    EXPECT_EQ(GDALGetRasterCount(ds.get()), c.bands);
    expectGeoTransform(ds.get(), Expected1000);
    // GDAL gives an empty string, not null, for a dataset without a projection. The pointer
    // belongs to the dataset and must not outlive it.
    const char* projection = GDALGetProjectionRef(ds.get());
    if (c.srs == nullptr)
      EXPECT_STREQ(projection, "");
    else
      EXPECT_TRUE(sameSystem(projection, kxt::wktOf(c.srs))) << projection;
  }
}

// Writes the XML beside a bare image and opens the image itself, letting GDAL merge the two.
// Statistics are expected only where the dynamic range was overridden, and the no-data value only
// where one was set.
TEST(SideFiles, AuxXmlCarriesGeoNoDataAndStatistics) {
  struct Case {
    const char* what;
    KXIDataType type;
    GDALDataType gdalType;
    uint16_t bands;
    bool range;  // a dynamic range other than the natural one
    double min, max;
    // Null means that no statistics may appear at all. Otherwise the exact text matters, which for
    // one third means sixteen digits.
    const char* minText;
    const char* maxText;
    bool noData;
  };
  const Case cases[] = {
      {"8-bit natural range: no statistics", KXI_DATATYPE_UINT8, GDT_Byte, 3, false, 0, 0, nullptr, nullptr, true},
      {"16-bit 0..4095", KXI_DATATYPE_UINT16, GDT_UInt16, 2, true, 0, 4095, "0", "4095", false},
      {"float one third", KXI_DATATYPE_FLOAT64, GDT_Float64, 1, true, 1.0 / 3.0, 2.5, "0.3333333333333333", "2.5",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxt::TempDir dir;
    RC<kxt::PatternReader> stage = geoPattern(16, 8, c.bands, c.type, "EPSG:26910");
    ASSERT_TRUE(stage);
    // One value fills all samples of a pixel, so each band gets the same range and the loop below
    // can expect the same text for every band.
    if (c.range) {
      KXIPixel min(stage->getPixelProps()), max(stage->getPixelProps());
      min.setSampleValuesFromDouble(c.min);
      max.setSampleValuesFromDouble(c.max);
      ASSERT_EQ(stage->overrideDynamicRange(min, max), KX_STS_Success);
    }
    if (c.noData) {
      KXIPixel noData(stage->getPixelProps());
      noData.setSampleValuesFromDouble(7.0);
      ASSERT_EQ(stage->overrideNoDataPixel(&noData), KX_STS_Success);
    }
    const std::string path = dir.file("image.tif");
    // Size, band count and sample type match the stage, so the side file describes the image it
    // lies beside.
    plainImage(path, 16, 8, c.bands, c.gdalType);
    // The writer takes the image's path and appends to the full name, extension included:
    // image.tif gives image.tif.aux.xml.
    ASSERT_EQ(WriteESRIAuxXmlFile(stage.get(), KXFileSpec(path.c_str())), KX_STS_Success);
    ASSERT_TRUE(KXFileUtils::fileExists(KXFileSpec((path + ".aux.xml").c_str())));

    Dataset ds = openWith(path, "GTiff");
    ASSERT_TRUE(ds);
    expectGeoTransform(ds.get(), Expected1000);
    const char* projection = GDALGetProjectionRef(ds.get());
    EXPECT_TRUE(sameSystem(projection, kxt::wktOf("EPSG:26910"))) << projection;
    for (int b = 1; b <= c.bands; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds.get(), b);
      int hasNoData = 0;
      const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
      // The flag tells a missing no-data value from a real one, since the returned number alone
      // cannot.
      EXPECT_EQ(hasNoData != 0, c.noData);
      if (c.noData)
        EXPECT_EQ(noData, 7.0);
      // The last argument is the metadata domain, not a fallback value. An absent item therefore
      // comes back as null, which the branch below relies on.
      const char* min = GDALGetMetadataItem(band, "STATISTICS_MINIMUM", "");
      const char* max = GDALGetMetadataItem(band, "STATISTICS_MAXIMUM", "");
      if (c.minText == nullptr) {
        EXPECT_EQ(min, nullptr);
        EXPECT_EQ(max, nullptr);
      } else {
        ASSERT_NE(min, nullptr);
        ASSERT_NE(max, nullptr);
        EXPECT_STREQ(min, c.minText);
        EXPECT_STREQ(max, c.maxText);
      }
    }
  }
}

// A system that GDAL can parse but not validate must make both writers report failure, even though
// the position itself is usable.
TEST(SideFiles, InvalidWKTFailsBothFiles) {
  kxt::TempDir dir;
  kxt::PatternSpec spec;
  spec.width = 4;
  spec.height = 4;
  spec.bands = 1;
  KXIGeoCoord geo = geoAt1000(nullptr);
  // Parses, but names a projection GDAL does not know: it does not validate.
  geo.setWKT("PROJCS[\"bad\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
             "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"No_Such_Projection\"],"
             "UNIT[\"metre\",1]]");
  spec.geoCoord = geo;
  RC<kxt::PatternReader> stage = kxt::makePatternReader(spec);
  ASSERT_TRUE(stage);
  EXPECT_EQ(WriteESRIAuxFile(stage.get(), KXFileSpec(dir.file("image.aux").c_str())), KX_STS_Failure);
  const std::string path = dir.file("image.tif");
  // The image exists before the call, so the expected failure comes from the WKT and not from an
  // absent file.
  plainImage(path, 4, 4, 1, GDT_Byte);
  EXPECT_EQ(WriteESRIAuxXmlFile(stage.get(), KXFileSpec(path.c_str())), KX_STS_Failure);
}

// Covers the overload that takes six plain numbers, already in corner form, plus WKT, an EPSG
// code, both or neither. WKT takes precedence: with 32617 as WKT and 32633 as code, the file holds
// 32617.
TEST(SideFiles, GeoTransformForm) {
  const double t[6] = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
  struct Case {
    const char* what;
    const char* srs;
    int32_t epsg;
    KX_STATUS status;
    const char* expectedSRS;
  };
  const Case cases[] = {
      {"WKT", "EPSG:32617", 0, KX_STS_Success, "EPSG:32617"},
      {"EPSG code", nullptr, 32633, KX_STS_Success, "EPSG:32633"},
      {"WKT wins over the code", "EPSG:32617", 32633, KX_STS_Success, "EPSG:32617"},
      {"neither: written without projection", nullptr, 0, KX_STS_Failure, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxt::TempDir dir;
    const std::string path = dir.file("image.aux");
    const std::string wkt = c.srs ? kxt::wktOf(c.srs) : "";
    // With no system the WKT argument is null, not an empty string. The string is a named variable
    // so that its text stays valid during the call.
    EXPECT_EQ(WriteESRIAuxFile(t, 30, 20, 1, KXI_DATATYPE_UINT8, c.srs ? wkt.c_str() : nullptr, c.epsg,
                               KXFileSpec(path.c_str())),
              c.status);
    // Opened whatever the status was: in the case with neither system the call reports failure,
    // yet the file must exist and carry the right transform.
    Dataset ds = openWith(path, "HFA");
    ASSERT_TRUE(ds);
    expectGeoTransform(ds.get(), t);
    if (c.expectedSRS)
      EXPECT_TRUE(sameSystem(GDALGetProjectionRef(ds.get()), kxt::wktOf(c.expectedSRS)));
  }
}

TEST(SideFiles, NullArgumentsAreRefused) {
  KXFileSpec spec("unused.aux");
  EXPECT_EQ(WriteESRIAuxFile(nullptr, spec), KX_STS_NullPointerDereferenced);
  EXPECT_EQ(WriteESRIAuxXmlFile(nullptr, spec), KX_STS_NullPointerDereferenced);
  // A valid EPSG code does not make up for a missing transform.
  EXPECT_EQ(WriteESRIAuxFile(nullptr, 1, 1, 1, KXI_DATATYPE_UINT8, nullptr, 4326, spec),
            KX_STS_NullPointerDereferenced);
}
