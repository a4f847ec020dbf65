// Geo records of a metadata database: GeoTIFF keys and model tags to and from records,
// the GeoTIFF box payload (read back by GDAL's GTiff driver), DOQ and Imagine records
// to WKT, and NITF corner geo-referencing.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include "image/kxi_geoCoord.h"
#include "readers/kxi_doqMetadata.h"
#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_imgMetadata.h"
#include "readers/kxi_nitfMetadata.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_tempDir.h"
#include "kxt_geoFixtures.h"

using namespace Kestrimond;

namespace {

// Compares meaning rather than text, since two WKT strings can differ and still describe one
// system. The guard is declared first and so destroyed last, which keeps the lock until both
// handles are freed. A text that cannot be parsed gives false.
bool sameSystem(const std::string& a, const std::string& b) {
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS sa = KXIGDALAdapter::newSRS(a.c_str());
  KXIGDALAdapter::SRS sb = KXIGDALAdapter::newSRS(b.c_str());
  return sa && sb && KXIGDALAdapter::sameSystems(sa.get(), sb.get());
}

// The new entry is handed over to the IFD and not deleted here. A failing ASSERT leaves just this
// helper, not the test that called it.
void addEntry(IFD& ifd, uint16_t tag, uint16_t type, uint64_t count, const void* values) {
  ASSERT_EQ(ifd.addEntry(new IFD::Entry(tag, type, count, values)), KX_STS_Success);
}

void addShortKeyRecord(KXIMetadataDatabase& db, const char* name, uint16_t value) {
  ASSERT_EQ(KXIMetadataEditor(db).set_uint16(name, &value, 1), KX_STS_Success);
}

// Returns the coordinates by value, so a missing geo-reference is recorded with EXPECT and a
// default object comes back.
KXIGeoCoord geoOf(const KXIMetadataDatabase& db) {
  KXIGeoCoord geo;
  EXPECT_EQ(KXIMetadataAcc(db).getGeoCoord(geo), KX_STS_Success);
  return geo;
}

// The payload bytes written into a fresh memory stream.
std::vector<uint8_t> zbqBytes(const KXIMetadataDatabase& db, KX_STATUS expected = KX_STS_Success) {
  KXIODynamicMemStream stream;
  EXPECT_EQ(stream.open(), KX_STS_Success);
  EXPECT_EQ(KXIGeoTIFFMetadata::writeZBQBox(db, stream), expected);
  // The position after writing is the payload length, so it must be read before the rewind. A
  // negative position, which signals an error, is treated as no bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(stream.tell(), 0)));
  stream.seek(0, KX_IO_SEEK_START);
  // Nothing is read for an empty payload, where data() may be null.
  if (!bytes.empty())
    EXPECT_EQ(stream.read(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  return bytes;
}

// Writing leaves the position at the end, so the stream is rewound before the directory is read.
void readIFD(const std::vector<uint8_t>& bytes, IFD& ifd) {
  KXIODynamicMemStream stream;
  ASSERT_EQ(stream.open(), KX_STS_Success);
  ASSERT_EQ(stream.write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  ASSERT_EQ(stream.seek(0, KX_IO_SEEK_START), KX_STS_Success);
  ASSERT_EQ(ifd.readFirstIFD(stream), KX_STS_Success);
}

}  // namespace

// ---- GeoTIFF records ----

TEST(GeoTIFFRecords, ModelTagsLoadAsCentreOfUpperLeftPixel) {
  struct Case {
    const char* what;
    double yScale;
    uint16_t rasterType;  // 0: no raster-type key
    double x, y;
  };
  // The tiepoint puts raster position 0, 0 at 500000, 4000000. For area rasters that is a pixel
  // corner, so the centre lies half a pixel further: 500000 + 2 / 2 = 500001 and 4000000 - 3 / 2 =
  // 3999998.5. For point rasters the position is already the centre.
  const Case cases[] = {
      {"area, positive y scale", 3.0, 1, 500001.0, 3999998.5},
      {"area, negative y scale", -3.0, 1, 500001.0, 3999998.5},
      {"no raster type means area", 3.0, 0, 500001.0, 3999998.5},
      {"point: no shift", 3.0, 2, 500000.0, 4000000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IFD ifd;
    // The sign of the y scale has no effect on the result: both 3 and -3 end as a y resolution of
    // -3.
    const double scale[3] = {2.0, c.yScale, 0.0};
    const double tie[6] = {0, 0, 0, 500000.0, 4000000.0, 0};
    addEntry(ifd, KXI_TIFFTAG_MODEL_PIXEL_SCALE, IFD::TYPE_DOUBLE, 3, scale);
    addEntry(ifd, KXI_TIFFTAG_MODEL_TIEPOINT, IFD::TYPE_DOUBLE, 6, tie);
    if (c.rasterType) {
      // The first four values are the directory header: version 1, revision 1.0 and one key. Then
      // comes the key itself: id 1025, location 0 for a value stored in place, count 1 and the
      // value.
      const uint16_t keys[8] = {1, 1, 0, 1, 1025, 0, 1, c.rasterType};
      addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, 8, keys);
    }
    KXIMetadataDatabase db;
    ASSERT_EQ(KXIGeoTIFFMetadata::loadMetadata(ifd, db), KX_STS_Success);
    KXIGeoCoord geo = geoOf(db);
    EXPECT_DOUBLE_EQ(geo.getX(), c.x);
    EXPECT_DOUBLE_EQ(geo.getY(), c.y);
    EXPECT_DOUBLE_EQ(geo.getXRes(), 2.0);
    EXPECT_DOUBLE_EQ(geo.getYRes(), -3.0);
    if (c.rasterType) {
      // One key leaves two records, a numeric one that contains the key id and a character one
      // without it.
      EXPECT_TRUE(db.has("GEOTIFF_NUM::1025::GTRasterTypeGeoKey"));
      EXPECT_TRUE(db.has("GEOTIFF_CHAR::GTRasterTypeGeoKey"));
    }
  }
}

TEST(GeoTIFFRecords, ScaleWithoutTiepointGivesNoGeoReferencing) {
  IFD ifd;
  // The scale gives the pixel size but no position. Loading still succeeds, and the lack shows
  // when the coordinates are asked for.
  const double scale[3] = {2.0, 3.0, 0.0};
  addEntry(ifd, KXI_TIFFTAG_MODEL_PIXEL_SCALE, IFD::TYPE_DOUBLE, 3, scale);
  KXIMetadataDatabase db;
  ASSERT_EQ(KXIGeoTIFFMetadata::loadMetadata(ifd, db), KX_STS_Success);
  KXIGeoCoord geo;
  EXPECT_NE(KXIMetadataAcc(db).getGeoCoord(geo), KX_STS_Success);
}

TEST(GeoTIFFRecords, SaveWritesTransformationOnlyWhenRotated) {
  struct Case {
    double xRot, yRot;
    bool matrix;
  };
  // A scale and a tiepoint cannot express rotation, so one non-zero term of either kind is enough
  // to switch to the matrix.
  for (const Case& c : {Case{0.0, 0.0, false}, Case{0.5, 0.0, true}, Case{0.0, -0.25, true}}) {
    KXIMetadataDatabase db;
    KXIGeoCoord geo;
    geo.set(1000.5, 2000.5, 1.0, -1.0, c.xRot, c.yRot);
    ASSERT_EQ(geo.writeMetadata(db), KX_STS_Success);
    IFD ifd;
    ASSERT_EQ(KXIGeoTIFFMetadata::saveMetadata(db, ifd), KX_STS_Success);
    // The two forms exclude each other: a file has either the matrix or the pair of scale and
    // tiepoint.
    EXPECT_EQ(ifd.findEntry(KXI_TIFFTAG_MODEL_TRANSFORMATION) != nullptr, c.matrix);
    EXPECT_EQ(ifd.findEntry(KXI_TIFFTAG_MODEL_PIXEL_SCALE) != nullptr, !c.matrix);
    EXPECT_EQ(ifd.findEntry(KXI_TIFFTAG_MODEL_TIEPOINT) != nullptr, !c.matrix);
    // Loading the tags back gives the same geo-referencing.
    KXIMetadataDatabase back;
    // Starting from the centre 1000.5, 2000.5, saving moves to the pixel corner and loading moves
    // back, so both directions must apply the same half-pixel shift.
    ASSERT_EQ(KXIGeoTIFFMetadata::loadMetadata(ifd, back), KX_STS_Success);
    KXIGeoCoord loaded = geoOf(back);
    EXPECT_DOUBLE_EQ(loaded.getX(), 1000.5);
    EXPECT_DOUBLE_EQ(loaded.getY(), 2000.5);
    EXPECT_DOUBLE_EQ(loaded.getXRot(), c.xRot);
    EXPECT_DOUBLE_EQ(loaded.getYRot(), c.yRot);
  }
}

TEST(GeoTIFFRecords, KeyRecordsRoundTripThroughTags) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  addShortKeyRecord(db, "GEOTIFF_NUM::1024::GTModelTypeGeoKey", 1);
  // The record is found again below under the current name with its number, so saving and loading
  // also renames it.
  addShortKeyRecord(db, "GEO::ProjectedCSTypeGeoKey", 32617);  // older name of key 3072
  ASSERT_EQ(editor.set_string("GEOTIFF_NUM::1026::GTCitationGeoKey", "A"), KX_STS_Success);
  ASSERT_EQ(editor.set_string("GEOTIFF_NUM::3073::PCSCitationGeoKey", "BC"), KX_STS_Success);
  const double scale = 0.9996;
  // This name has a number but no key name; loading adds ProjScaleAtNatOriginGeoKey to it.
  ASSERT_EQ(editor.set_double("GEOTIFF_NUM::3092", &scale, 1), KX_STS_Success);
  IFD ifd;
  ASSERT_EQ(KXIGeoTIFFMetadata::saveMetadata(db, ifd), KX_STS_Success);
  const IFD::Entry* ascii = ifd.findEntry(KXI_TIFFTAG_GEO_ASCII_PARAMS);
  ASSERT_NE(ascii, nullptr);
  // All text keys share one tag. Each string ends with a bar and the whole with a zero: 2 bytes
  // for "A|", 3 for "BC|" and 1 for the zero make 6.
  ASSERT_EQ(ascii->count, 6u);
  EXPECT_EQ(std::memcmp(ascii->data, "A|BC|\0", 6), 0);

  KXIMetadataDatabase back;
  ASSERT_EQ(KXIGeoTIFFMetadata::loadMetadata(ifd, back), KX_STS_Success);
  KXIMetadataAcc acc(back);
  const char* text = nullptr;
  ASSERT_EQ(acc.get_string("GEOTIFF_NUM::1026::GTCitationGeoKey", text), KX_STS_Success);
  // The bar is a separator inside the tag and must not come back as part of the text.
  EXPECT_STREQ(text, "A");
  ASSERT_EQ(acc.get_string("GEOTIFF_NUM::3073::PCSCitationGeoKey", text), KX_STS_Success);
  EXPECT_STREQ(text, "BC");
  uint16_t pcs = 0;
  ASSERT_EQ(acc.get_uint16("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", pcs), KX_STS_Success);
  EXPECT_EQ(pcs, 32617);
  double value = 0;
  ASSERT_EQ(acc.get_double("GEOTIFF_NUM::3092::ProjScaleAtNatOriginGeoKey", value), KX_STS_Success);
  EXPECT_DOUBLE_EQ(value, 0.9996);
}

TEST(GeoTIFFRecords, UnsupportedRecordTypeFailsSave) {
  KXIMetadataDatabase db;
  // The other key records in these tests hold 16-bit unsigned numbers, doubles or text. A signed
  // 32-bit value is not converted; it makes the whole save fail.
  const int32_t value = 7;
  ASSERT_EQ(KXIMetadataEditor(db).set_sint32("GEOTIFF_NUM::1024", &value, 1), KX_STS_Success);
  IFD ifd;
  EXPECT_EQ(KXIGeoTIFFMetadata::saveMetadata(db, ifd), KX_STS_Failure);
}

TEST(GeoTIFFRecords, WKTThroughRecordsKeepsTheSystem) {
  for (const char* srs : {"EPSG:32617", "EPSG:4326", "EPSG:26910"}) {
    SCOPED_TRACE(srs);
    const std::string wkt = kxt::wktOf(srs);
    KXIMetadataDatabase db;
    ASSERT_EQ(KXIGeoTIFFMetadata::putWKT(wkt.c_str(), db), KX_STS_Success);
    EXPECT_TRUE(KXIGeoTIFFMetadata::hasGeoTIFFTags(db));
    char* back = nullptr;
    ASSERT_EQ(KXIGeoTIFFMetadata::getWKT(db, back), KX_STS_Success);
    ASSERT_NE(back, nullptr);
    // The text may come back in another form, so the systems are compared instead of the strings.
    EXPECT_TRUE(sameSystem(wkt, back)) << back;
    delete[] back;
  }
}

// ---- GeoTIFF box payload ----

TEST(GeoTIFFBox, NothingToWriteWritesNothing) {
  KXIMetadataDatabase db;
  // A comment is not a geo record, so writing succeeds and leaves the stream empty.
  const char* comment = "no geo here";
  ASSERT_EQ(KXIMetadataEditor(db).set_comment(comment), KX_STS_Success);
  EXPECT_TRUE(zbqBytes(db).empty());
}

TEST(GeoTIFFBox, LayoutWithModelTagsAndKeys) {
  KXIMetadataDatabase db;
  KXIGeoCoord geo;
  geo.set(500001.0, 3999998.5, 2.0, -3.0, 0.0, 0.0);
  ASSERT_EQ(geo.writeMetadata(db), KX_STS_Success);
  addShortKeyRecord(db, "GEOTIFF_NUM::1024::GTModelTypeGeoKey", 1);
  addShortKeyRecord(db, "GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", 32617);
  std::vector<uint8_t> bytes = zbqBytes(db);
  ASSERT_GT(bytes.size(), 200u);
  // The TIFF header: II for little-endian, the magic number 42, and 8 as the offset of the first
  // directory, right behind the header.
  EXPECT_EQ(std::memcmp(bytes.data(), "II*\0\x08\0\0\0", 8), 0);
  uint16_t n;
  // Copied byte by byte because the buffer gives no alignment; the value is taken in the machine's
  // own order, which must be little-endian to match.
  std::memcpy(&n, &bytes[8], 2);
  // The count fixes the layout: 8 header bytes, 2 for the count, 13 entries of 12 bytes and 4 for
  // the next-directory offset end at 170. Adding or removing an entry moves the pixel and the
  // strip offset checked below.
  EXPECT_EQ(n, 13);
  EXPECT_EQ(bytes[170], 0);  // the pixel, right after the directory

  IFD ifd;
  readIFD(bytes, ifd);
  ASSERT_NE(ifd.findEntry(273), nullptr);
  // Tag 273 is the strip offset and must point at the single pixel.
  EXPECT_EQ(ifd.findEntry(273)->getValueAsDouble(0), 170.0);
  KXIMetadataDatabase back;
  ASSERT_EQ(KXIGeoTIFFMetadata::loadMetadata(ifd, back), KX_STS_Success);
  KXIGeoCoord loaded = geoOf(back);
  EXPECT_DOUBLE_EQ(loaded.getX(), 500001.0);
  EXPECT_DOUBLE_EQ(loaded.getY(), 3999998.5);
}

TEST(GeoTIFFBox, ResolutionRationals) {
  struct Case {
    double value;
    uint32_t numerator, denominator;
  };
  // The first two rows are 2^30 / 2^30 and 2^28 / 2^27, while a value as large as 3e8 is stored
  // whole over 1. For -5, adding one half gives -4.5, which becomes -4 and is stored as the
  // unsigned 4294967292. A value that is not a number is written as zero.
  const Case cases[] = {
      {1.0, 1073741824u, 1073741824u},
      {2.0, 268435456u, 134217728u},
      {0.0, 0u, 1u},
      {3e8, 300000000u, 1u},
      {-5.0, static_cast<uint32_t>(-4), 1u},  // -4.5 truncates towards zero
      {1e30, 0xFFFFFFFFu, 1u},                 // clamped, never an undefined conversion
      {std::nan(""), 0u, 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    ASSERT_EQ(editor.set_double(KXI_TAG_GEO_XRES, c.value), KX_STS_Success);
    ASSERT_EQ(editor.set_string(KXI_TAG_GEO_WKT, kxt::wktOf("EPSG:4326").c_str()), KX_STS_Success);
    std::vector<uint8_t> bytes = zbqBytes(db);
    ASSERT_FALSE(bytes.empty());
    IFD ifd;
    readIFD(bytes, ifd);
    // Tag 282 is the horizontal resolution, stored as a pair of 32-bit numbers with the numerator
    // first.
    const IFD::Entry* x = ifd.findEntry(282);
    ASSERT_NE(x, nullptr);
    uint32_t rational[2];
    std::memcpy(rational, x->data, 8);
    EXPECT_EQ(rational[0], c.numerator);
    EXPECT_EQ(rational[1], c.denominator);
  }
}

TEST(GeoTIFFBox, GDALReadsTheSameGeoTransform) {
  kxt::TempDir dir;
  KXIMetadataDatabase db;
  KXIGeoCoord geo;
  // These coordinates are the centre of the upper-left pixel, while GDAL's transform starts at its
  // outer corner. The expected origin is therefore 500001 - 1 = 500000 and 3999998.5 + 1.5 =
  // 4000000.
  geo.set(500001.0, 3999998.5, 2.0, -3.0, 0.0, 0.0);
  geo.setWKT(kxt::wktOf("EPSG:32617").c_str());
  ASSERT_EQ(geo.writeMetadata(db), KX_STS_Success);
  std::vector<uint8_t> bytes = zbqBytes(db);
  ASSERT_FALSE(bytes.empty());
  const std::string path = dir.file("box.tif");
  {
    // The block closes the file before GDAL opens it, so all bytes have reached it by then.
    KXIOFileStream file;
    ASSERT_EQ(file.initialize(path.c_str(), "wb"), KX_STS_Success);
    ASSERT_EQ(file.open(), KX_STS_Success);
    ASSERT_EQ(file.write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    file.close();
  }
  GDALAllRegister();
  // Limits GDAL to the GeoTIFF driver, so no other one can claim the file. The list must end with
  // null.
  const char* drivers[] = {"GTiff", nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  double t[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, t), CE_None);
  EXPECT_DOUBLE_EQ(t[0], 500000.0);
  EXPECT_DOUBLE_EQ(t[1], 2.0);
  EXPECT_DOUBLE_EQ(t[2], 0.0);
  EXPECT_DOUBLE_EQ(t[3], 4000000.0);
  EXPECT_DOUBLE_EQ(t[4], 0.0);
  EXPECT_DOUBLE_EQ(t[5], -3.0);
  // The returned text belongs to the dataset, so it is copied before the dataset is closed.
  const std::string projection = GDALGetProjectionRef(ds);
  GDALClose(ds);
  EXPECT_TRUE(sameSystem(projection, kxt::wktOf("EPSG:32617"))) << projection;
}

// ---- DOQ and Imagine records ----

TEST(DOQRecords, RecordsGiveTheCodesSystem) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  ASSERT_EQ(editor.set_pcs(26910), KX_STS_Success);
  // Two of the three required records are present at first; the units are added after the failing
  // call, and then the same request succeeds.
  ASSERT_EQ(editor.set_datum(4), KX_STS_Success);
  char* wkt = nullptr;
  // A missing record is reported, not guessed.
  EXPECT_EQ(KXIDOQMetadata::getWKT(db, wkt), KX_STS_MetadataTagNotFound);
  EXPECT_EQ(wkt, nullptr);
  ASSERT_EQ(editor.set_units(2), KX_STS_Success);
  ASSERT_EQ(KXIDOQMetadata::getWKT(db, wkt), KX_STS_Success);
  ASSERT_NE(wkt, nullptr);
  EXPECT_TRUE(sameSystem(wkt, kxt::wktOf("EPSG:26910")));
  delete[] wkt;
}

TEST(IMGRecords, RecordsGiveUTMSouth) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(403), "UTM"), KX_STS_Success);
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(401), "meters"), KX_STS_Success);
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(404), "Internal"), KX_STS_Success);
  ASSERT_EQ(editor.set_sint32(static_cast<KXIMetadataTag>(416), 1), KX_STS_Success);
  ASSERT_EQ(editor.set_sint32(static_cast<KXIMetadataTag>(417), 17), KX_STS_Success);
  double params[15] = {};
  // The one non-zero parameter. Together with zone 17 it leads to a southern system, which the
  // cleared north flag confirms below.
  params[3] = -1.0;
  ASSERT_EQ(editor.set_double(static_cast<KXIMetadataTag>(405), params, 15), KX_STS_Success);
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(406), "WGS 84"), KX_STS_Success);
  ASSERT_EQ(editor.set_double(static_cast<KXIMetadataTag>(408), 6378137.0), KX_STS_Success);
  ASSERT_EQ(editor.set_double(static_cast<KXIMetadataTag>(409), 6356752.314245179), KX_STS_Success);
  // This agrees with the two axes above: 1 - (6356752.314245179 / 6378137)^2 is about 0.00669438.
  // Changing one of the three values means changing the others.
  ASSERT_EQ(editor.set_double(static_cast<KXIMetadataTag>(410), 0.00669437999014), KX_STS_Success);
  ASSERT_EQ(editor.set_double(static_cast<KXIMetadataTag>(411), 0.0), KX_STS_Success);
  ASSERT_TRUE(KXIIMGMetadata::hasIMGTags(db));
  char* wkt = nullptr;
  ASSERT_EQ(KXIIMGMetadata::getWKT(db, wkt), KX_STS_Success);
  ASSERT_NE(wkt, nullptr);
  KXIGDALAdapter::SRS srs;
  {
    KXIGeoLockGuard guard;
    srs = KXIGDALAdapter::newSRS(wkt);
    ASSERT_TRUE(srs);
    // Starts as 1, so the 0 expected below must have been written by the call.
    int north = 1;
    EXPECT_EQ(OSRGetUTMZone(srs.get(), &north), 17);
    EXPECT_EQ(north, 0);
    // srs is declared outside the block, so it is released here by hand. Otherwise its destructor
    // would free the handle at the end of the test, when the lock is no longer held.
    srs.reset();
  }
  delete[] wkt;
}

TEST(IMGRecords, NameOnlyRecordsGiveALocalSystem) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // With nothing but a name and units there is no projection to build, so the records become a
  // local system that carries both.
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(403), "Site grid"), KX_STS_Success);
  ASSERT_EQ(editor.set_string(static_cast<KXIMetadataTag>(401), "feet"), KX_STS_Success);
  char* wkt = nullptr;
  ASSERT_EQ(KXIIMGMetadata::getWKT(db, wkt), KX_STS_Success);
  ASSERT_NE(wkt, nullptr);
  const std::string text = wkt;
  delete[] wkt;
  // Searching backwards from position 0 can match just at the start, so this tests the prefix.
  EXPECT_EQ(text.rfind("LOCAL_CS[\"Site grid\"", 0), 0u) << text;
  // The factor is that of the US survey foot, 1200 / 3937, not the international foot of 0.3048.
  EXPECT_NE(text.find("UNIT[\"feet\",0.3048006096"), std::string::npos) << text;
}

// ---- NITF corners ----

TEST(NITFCorners, GeoReferencingFromCorners) {
  struct Case {
    const char* what;
    char icords;
    double corners[8];  // (y, x) of UL, UR, LR, LL
    int32_t zone;
    double x, y, xRes, yRes, xRot, yRot;
  };
  // Steps are edge length divided by pixel count: one degree over 100 columns is 0.01, and the
  // origin is the upper-left corner as given. In the parallelogram the top edge moves 100 in both
  // x and y over 100 columns, so step and rotation are both 1. Where all corners coincide, the
  // whole image is taken to span one arc second in degrees or one unit in UTM, divided by width
  // and height.
  const Case cases[] = {
      {"axis-aligned rectangle", 'D', {40, -100, 40, -99, 39, -99, 39, -100}, 0, -100, 40, 1.0 / 100, -1.0 / 50, 0, 0},
      {"parallelogram: rotations", 'N', {1000, 500, 1100, 600, 1000, 700, 900, 600}, 17, 500, 1000, 1, -1, 1, 1},
      {"single point: default scale", 'G', {30, -50, 30, -50, 30, -50, 30, -50}, 0, -50, 30, 1.0 / 3600 / 100,
       -1.0 / 3600 / 50, 0, 0},
      {"single point, UTM", 'U', {10, 20, 10, 20, 10, 20, 10, 20}, -33, 20, 10, 0.01, -0.02, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double corners[8];
    // createWKT takes a writable array and can change it, so it works on a copy of the constant
    // table.
    std::memcpy(corners, c.corners, sizeof corners);
    // The parallelogram uses 100 rows, which turns its side of 100 units into a step of exactly 1.
    const int width = 100, height = c.icords == 'N' ? 100 : 50;
    KXIGeoCoord geo;
    ASSERT_EQ(KXINITFMetadata::createWKT(c.icords, corners, c.zone, geo, width, height), KX_STS_Success);
    EXPECT_NEAR(geo.getX(), c.x, 1e-12);
    EXPECT_NEAR(geo.getY(), c.y, 1e-12);
    EXPECT_NEAR(geo.getXRes(), c.xRes, 1e-12);
    EXPECT_NEAR(geo.getYRes(), c.yRes, 1e-12);
    EXPECT_NEAR(geo.getXRot(), c.xRot, 1e-12);
    EXPECT_NEAR(geo.getYRot(), c.yRot, 1e-12);
    ASSERT_NE(geo.getWKT(), nullptr);
  }
}

TEST(NITFCorners, SystemsByICORDS) {
  struct Case {
    char icords;
    int32_t zone;
    const char* srs;
  };
  // G and D give geographic WGS 84. N and S name the hemisphere themselves, while U takes it from
  // the sign of the zone: -33 is south and gives 32733, 33 is north and gives 32633.
  const Case cases[] = {{'G', 0, "EPSG:4326"}, {'D', 0, "EPSG:4326"}, {'N', 17, "EPSG:32617"},
                        {'S', 17, "EPSG:32717"}, {'U', -33, "EPSG:32733"}, {'U', 33, "EPSG:32633"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    double corners[8] = {1, 2, 1, 3, 0, 3, 0, 2};
    KXIGeoCoord geo;
    ASSERT_EQ(KXINITFMetadata::createWKT(c.icords, corners, c.zone, geo, 10, 10), KX_STS_Success);
    ASSERT_NE(geo.getWKT(), nullptr);
    EXPECT_TRUE(sameSystem(geo.getWKT(), kxt::wktOf(c.srs))) << geo.getWKT();
  }
}

TEST(NITFCorners, RefusedInputs) {
  double corners[8] = {1, 2, 1, 3, 0, 3, 0, 2};
  KXIGeoCoord geo;
  // Recognizable values that show below whether a call has altered the object.
  geo.set(7, 8, 1, -1, 0, 0);
  // Zone 0 names no UTM zone, so no system can be built.
  EXPECT_EQ(KXINITFMetadata::createWKT('U', corners, 0, geo, 10, 10), KX_STS_GeoReprojectionError);
  // The pixel steps are divided by width and height, so a zero in either is refused.
  EXPECT_EQ(KXINITFMetadata::createWKT('G', corners, 0, geo, 0, 10), KX_STS_BadFunctionParameter);
  EXPECT_EQ(KXINITFMetadata::createWKT('G', corners, 0, geo, 10, 0), KX_STS_BadFunctionParameter);
  // A blank ICORDS means that there are no coordinates. That is a success, but nothing is stored.
  EXPECT_EQ(KXINITFMetadata::createWKT(' ', corners, 0, geo, 10, 10), KX_STS_Success);
  EXPECT_EQ(geo.getX(), 7.0);  // untouched by refusals and by ICORDS ' '
  EXPECT_EQ(geo.getWKT(), nullptr);
}

TEST(NITFCorners, GeocentricLatitudesBecomeGeodetic) {
  double corners[8] = {45, 10, 45, 11, 44, 11, 44, 10};
  KXIGeoCoord geo;
  ASSERT_EQ(KXINITFMetadata::createWKT('C', corners, 0, geo, 10, 10), KX_STS_Success);
  // The tangent of the geodetic latitude is that of the geocentric one divided by 1 - e^2, and the
  // factor is that reciprocal for WGS 84. At 45 degrees this adds about 0.19 degrees.
  const double expected = std::atan(std::tan(45 * M_PI / 180) * 1.0067394967565868) * 180 / M_PI;
  // The conversion happens in the caller's array, so corners holds geodetic latitudes after the
  // call.
  EXPECT_NEAR(corners[0], expected, 1e-12);
  EXPECT_GT(corners[0], 45.19);
  EXPECT_NEAR(geo.getY(), expected, 1e-12);
}

TEST(NITFCorners, SkewedCornersAreFittedByLeastSquares) {
  // A trapezoid: no affine transform fits all four corners; the fit passes through
  // their mean and keeps the mean column and row steps.
  double corners[8] = {10, 0, 10, 10, 0, 12, 0, -2};
  KXIGeoCoord geo;
  ASSERT_EQ(KXINITFMetadata::createWKT('D', corners, 0, geo, 10, 10), KX_STS_Success);
  // The top edge is 10 long and the bottom edge 12 - (-2) = 14. Their mean of 12 over 10 columns
  // gives 1.2.
  EXPECT_NEAR(geo.getXRes(), 1.2, 1e-9);
  EXPECT_NEAR(geo.getYRes(), -1.0, 1e-9);
  // Going down, the left edge moves 2 to the left and the right edge 2 to the right, so the mean
  // shift per row is 0.
  EXPECT_NEAR(geo.getXRot(), 0.0, 1e-9);
  // The corners' mean x is (0 + 10 + 12 - 2) / 4 = 5. Half the width, 5 columns of 1.2, leads back
  // to 5 - 6 = -1, which differs from the given corner at 0.
  EXPECT_NEAR(geo.getX(), -1.0, 1e-9);
  EXPECT_NEAR(geo.getY(), 10.0, 1e-9);
}
