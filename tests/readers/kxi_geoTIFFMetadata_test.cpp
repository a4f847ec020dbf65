/*
 * Checks how coordinate systems pass between TIFF directories, GeoTIFF keys, WKT text and metadata
 * records. Input arrives by three routes: a real file written through libtiff and libgeotiff,
 * entries put straight into an IFD, and raw TIFF bytes for entries of a wrong type or count.
 * GeoTIFFDirectory is exercised through load and save, while KXIGeoTIFFMetadata takes the same IFD
 * to WKT and back. Malformed input must either fail with a status or, where no status is checked,
 * be handled without reading past the data.
 */
#include "readers/kxi_geoTIFFMetadata.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <geovalues.h>
#include <gtest/gtest.h>
#include <xtiffio.h>

#include "kxt_geoFixtures.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_ioFileStream.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Bytes.h"

using namespace Kestrimond;

namespace {

using kxt::wktOf;

// The type decides which field is read: TYPE_SHORT takes numbers[0], TYPE_DOUBLE takes all of
// numbers, anything else takes text.
struct Key {
  geokey_t id;
  tagtype_t type;
  std::vector<double> numbers;  // SHORT values or doubles
  std::string text;
};

// A 1 x 1 GeoTIFF written by libtiff and libgeotiff, its first directory read into ifd.
void geoTIFFFixture(const kxt::TempDir& dir, const std::vector<Key>& keys, IFD& ifd,
                    const std::vector<double>& scale = {}, const std::vector<double>& tie = {}) {
  std::string path = dir.file("fixture.tif");
  // XTIFFOpen registers the GeoTIFF tags with libtiff; after a plain TIFFOpen the pixel scale and
  // tie point fields would be unknown to TIFFSetField.
  TIFF* tif = XTIFFOpen(path.c_str(), "w");
  // A fatal assertion leaves only this helper, not the test that called it, so the caller's own
  // assertions on ifd still run.
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // An empty vector leaves the tag out altogether. The count goes through a variadic call, so it
  // needs the cast from size_t to int.
  if (!scale.empty())
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, static_cast<int>(scale.size()), scale.data());
  if (!tie.empty())
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, static_cast<int>(tie.size()), tie.data());
  GTIF* gtif = GTIFNew(tif);
  ASSERT_NE(gtif, nullptr);
  for (const Key& key : keys) {
    // GTIFKeySet is variadic and reads its last argument according to type and count: an int for
    // one SHORT, a double by value for one DOUBLE, a pointer for several doubles or for text. A
    // mismatch would compile and then be misread.
    if (key.type == TYPE_SHORT)
      GTIFKeySet(gtif, key.id, TYPE_SHORT, 1, static_cast<int>(key.numbers[0]));
    else if (key.type == TYPE_DOUBLE && key.numbers.size() == 1)  // one double goes by value
      GTIFKeySet(gtif, key.id, TYPE_DOUBLE, 1, key.numbers[0]);
    else if (key.type == TYPE_DOUBLE)
      GTIFKeySet(gtif, key.id, TYPE_DOUBLE, static_cast<int>(key.numbers.size()), key.numbers.data());
    else
      GTIFKeySet(gtif, key.id, TYPE_ASCII, 0, key.text.c_str());
  }
  // The keys live in gtif until this call turns them into TIFF tags, so it has to come before
  // GTIFFree and before the close that writes the directory.
  GTIFWriteKeys(gtif);
  GTIFFree(gtif);
  uint8_t pixel = 0;
  TIFFWriteScanline(tif, &pixel, 0, 0);
  // Closing writes the directory to disk; the file can't be read back before this.
  XTIFFClose(tif);

  // This stream ends with the helper, so the tests work on an ifd whose stream is already gone.
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "rb"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  ASSERT_EQ(ifd.readFirstIFD(stream), KX_STS_Success);
}

// count is in elements of type, not in bytes: eight SHORTs are passed as 8.
void addEntry(IFD& ifd, uint16_t tag, uint16_t type, uint64_t count, const void* values) {
  ASSERT_EQ(ifd.addEntry(new IFD::Entry(tag, type, count, values)), KX_STS_Success);
}

// The count includes the terminating NUL, so "A" is stored with count 2.
// AsciiKeysShareOneParameterText relies on this for its counts and offsets.
void addAsciiKey(GeoTIFFDirectory& dir, uint16_t id, const char* text) {
  ASSERT_EQ(dir.addGeoKey(new GeoTIFFDirectory::GeoKey(id, IFD::TYPE_ASCII,
                                                       static_cast<uint16_t>(std::strlen(text) + 1), text)),
            KX_STS_Success);
}

}  // namespace

TEST(GeoTIFFKeys, KeysOfALibgeotiffFileLoad) {
  kxt::TempDir dir;
  IFD ifd;
  geoTIFFFixture(dir,
                 {{GTModelTypeGeoKey, TYPE_SHORT, {ModelTypeProjected}, ""},
                  {GTRasterTypeGeoKey, TYPE_SHORT, {RasterPixelIsArea}, ""},
                  {GTCitationGeoKey, TYPE_ASCII, {}, "a citation"},
                  {GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, {6378137.0}, ""},
                  {ProjectedCSTypeGeoKey, TYPE_SHORT, {26910}, ""}},
                 ifd);
  EXPECT_TRUE(KXIGeoTIFFMetadata::hasGeoTIFFTags(ifd));
  GeoTIFFDirectory keys;
  ASSERT_EQ(keys.load(ifd), KX_STS_Success);
  // Only real keys are counted; the four SHORTs of the directory header are not one of them.
  ASSERT_EQ(keys.getNumGeoKeys(), 5);
  const GeoTIFFDirectory::GeoKey* citation = keys.findGeoKey(GTCitationGeoKey);
  ASSERT_NE(citation, nullptr);
  EXPECT_EQ(citation->type, IFD::TYPE_ASCII);
  EXPECT_STREQ(reinterpret_cast<const char*>(citation->values), "a citation");
  const GeoTIFFDirectory::GeoKey* axis = keys.findGeoKey(GeogSemiMajorAxisGeoKey);
  ASSERT_NE(axis, nullptr);
  double a = 0;
  // values is raw bytes, so the double is copied out rather than read through a cast pointer that
  // might not be aligned.
  std::memcpy(&a, axis->values, 8);
  EXPECT_EQ(a, 6378137.0);
  const GeoTIFFDirectory::GeoKey* pcs = keys.findGeoKey(ProjectedCSTypeGeoKey);
  ASSERT_NE(pcs, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(pcs->values)[0], 26910);
  // Keys come back in id order.
  for (uint16_t i = 1; i < keys.getNumGeoKeys(); ++i)
    EXPECT_LT(keys.getGeoKey(i - 1)->id, keys.getGeoKey(i)->id);
}

// Each text's NUL becomes a '|' in the shared parameter, and load has to turn it back into a
// terminator.
TEST(GeoTIFFKeys, AsciiKeysShareOneParameterText) {
  GeoTIFFDirectory keys;
  addAsciiKey(keys, 1026, "A");
  addAsciiKey(keys, 3073, "BC");
  IFD ifd;
  ASSERT_EQ(keys.save(ifd), KX_STS_Success);
  const IFD::Entry* ascii = ifd.findEntry(KXI_TIFFTAG_GEO_ASCII_PARAMS);
  ASSERT_NE(ascii, nullptr);
  // "A|" takes 2 characters, "BC|" takes 3, and one NUL closes the whole text: 6.
  ASSERT_EQ(ascii->count, 6u);
  EXPECT_EQ(std::memcmp(ascii->data, "A|BC|\0", 6), 0);
  const IFD::Entry* directory = ifd.findEntry(KXI_TIFFTAG_GEO_KEY_DIRECTORY);
  ASSERT_NE(directory, nullptr);
  // A header of 4 values plus 4 for each of the two keys.
  ASSERT_EQ(directory->count, 12u);
  const uint16_t* values = reinterpret_cast<const uint16_t*>(directory->data);
  // The header is version 1, revision 1.0, two keys. Each key is then id, tag holding its value,
  // count, offset: "A" has count 2 at offset 0, so "BC" has count 3 at offset 2.
  const uint16_t expected[] = {1, 1, 0, 2, 1026, 34737, 2, 0, 3073, 34737, 3, 2};
  EXPECT_EQ(std::memcmp(values, expected, sizeof expected), 0);

  GeoTIFFDirectory loaded;
  ASSERT_EQ(loaded.load(ifd), KX_STS_Success);
  EXPECT_STREQ(reinterpret_cast<const char*>(loaded.findGeoKey(1026)->values), "A");
  EXPECT_STREQ(reinterpret_cast<const char*>(loaded.findGeoKey(3073)->values), "BC");
}

TEST(GeoTIFFKeys, KeysPointingOutsideTheirParametersFail) {
  const char ascii[] = "A|";
  const double doubles[] = {1.0, 2.0};
  // The ASCII parameter holds 3 bytes with its NUL, so index 5 lies beyond it. Two doubles from
  // index 1 would need elements 1 and 2, but only 0 and 1 exist. Location 999 is neither 0, which
  // means the value sits in the key itself, nor a parameter tag.
  struct Case {
    const char* what;
    std::vector<uint16_t> directory;
    bool withParameters;
  } cases[] = {
      {"ascii index past the end", {1, 1, 0, 1, 1026, 34737, 2, 5}, true},
      {"ascii without its tag", {1, 1, 0, 1, 1026, 34737, 2, 0}, false},
      {"doubles past the end", {1, 1, 0, 1, 2057, 34736, 2, 1}, true},
      {"unknown location", {1, 1, 0, 1, 2057, 999, 1, 0}, true},
  };
  for (const Case& c : cases) {
    IFD ifd;
    addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, c.directory.size(), c.directory.data());
    if (c.withParameters) {
      addEntry(ifd, KXI_TIFFTAG_GEO_ASCII_PARAMS, IFD::TYPE_ASCII, sizeof ascii, ascii);
      addEntry(ifd, KXI_TIFFTAG_GEO_DOUBLE_PARAMS, IFD::TYPE_DOUBLE, 2, doubles);
    }
    GeoTIFFDirectory keys;
    EXPECT_EQ(keys.load(ifd), KX_STS_Failure) << c.what;
  }
}

TEST(GeoTIFFKeys, KeyDirectoryOfAnotherTypeIsNotReadAsShorts) {
  // Eight BYTE values hold only 8 bytes: read as SHORTs they would run past the data.
  IFD ifd;
  // Taken one value at a time, the first four bytes look like a valid header announcing one key,
  // so the entry's type has to be what rejects it.
  const uint8_t bytes[8] = {1, 1, 0, 1, 0, 4, 0, 0};
  addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_BYTE, 8, bytes);
  GeoTIFFDirectory keys;
  EXPECT_EQ(keys.load(ifd), KX_STS_Failure);
  EXPECT_EQ(keys.getNumGeoKeys(), 0);
}

TEST(GeoTIFFKeys, KeyCountIsBoundedByTheDirectoryEntry) {
  IFD ifd;
  // The header claims 100 keys but the entry holds one.
  const uint16_t directory[] = {1, 1, 0, 100, 1024, 0, 1, 1};
  // Eight values less the header's 4 leave room for 4, which is one key. The excess claim is cut
  // down and is not an error.
  addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, 8, directory);
  GeoTIFFDirectory keys;
  ASSERT_EQ(keys.load(ifd), KX_STS_Success);
  EXPECT_EQ(keys.getNumGeoKeys(), 1);
}

// Little-endian TIFF bytes of one directory at offset 8 (16 for BigTIFF), each entry's
// value field given whole; no next-directory offset.
struct RawEntry {
  // count and value are wide enough for BigTIFF; tiffBytes writes just their low 4 bytes for a
  // classic file.
  uint16_t tag, type;
  uint64_t count, value;
};
// The tail starts right after the last entry, so an entry can point to it at 8 + 2 + 12 * n in a
// classic file or 16 + 8 + 20 * n in BigTIFF, n being the number of entries.
std::vector<uint8_t> tiffBytes(bool bigTIFF, const std::vector<RawEntry>& entries,
                               const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> out;
  // Writes the low bytes of v, least significant first, to match the "II" byte order mark.
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const int width = bigTIFF ? 8 : 4;
  out = {'I', 'I'};
  put(bigTIFF ? 43 : 42, 2);
  // BigTIFF adds its offset size, 8, and a zero before the directory offset. The comma keeps both
  // writes under the if.
  if (bigTIFF)
    put(8, 2), put(0, 2);
  put(bigTIFF ? 16 : 8, width);
  put(entries.size(), bigTIFF ? 8 : 2);
  for (const RawEntry& e : entries) {
    put(e.tag, 2), put(e.type, 2), put(e.count, width), put(e.value, width);
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(GeoTIFFKeys, EntriesOfAnotherTypeThanTheTagsReadAsAbsent) {
  // libgeotiff reads count values of its own type for each tag: an entry of an unknown
  // type (kept with its count and no values) or of another width must not reach it.
  const uint16_t keyDir = KXI_TIFFTAG_GEO_KEY_DIRECTORY;
  const uint16_t doubles = KXI_TIFFTAG_GEO_DOUBLE_PARAMS;
  const uint16_t ascii = KXI_TIFFTAG_GEO_ASCII_PARAMS;
  // A key directory of one ASCII key (GTCitation, 40 characters at 0) and one double
  // key (ProjNatOriginLong, index 0), as bytes placed after the entries.
  std::vector<uint8_t> directory;
  // Twelve SHORTs, low byte first, give 24 bytes, which is the tail of the cases below.
  for (uint16_t v : {1, 1, 0, 2, 1026, 34737, 40, 0, 3080, 34736, 1, 0})
    directory.insert(directory.end(), {uint8_t(v), uint8_t(v >> 8)});
  // 22 bytes: a key directory of unknown type claiming 65536 values.
  const std::vector<uint8_t> tiny = tiffBytes(false, {{keyDir, 99, 0x10000, 0}});
  // Header 8, entry count 2, one entry 12. The file is far smaller than the 65536 values it
  // claims.
  ASSERT_EQ(tiny.size(), 22u);
  // With two entries the tail lies at 8 + 2 + 24 = 34 in the classic files and at 16 + 8 + 40 = 64
  // in the BigTIFF one. Those cases have a valid key directory, so it is the parameter entry that
  // is put to the test.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"key directory of unknown type", tiny},
      {"key directory of LONGs", tiffBytes(false, {{keyDir, IFD::TYPE_LONG, 1, 0x01000001}})},
      {"ascii params of unknown type (BigTIFF)",
       tiffBytes(true, {{keyDir, IFD::TYPE_SHORT, 12, 16 + 8 + 2 * 20}, {ascii, 0, 0x7FFFFFFF, 0}},
                 directory)},
      {"double params of SHORTs",
       tiffBytes(false, {{keyDir, IFD::TYPE_SHORT, 12, 8 + 2 + 2 * 12}, {doubles, IFD::TYPE_SHORT, 2, 0}},
                 directory)},
      {"ascii params of BYTEs",
       tiffBytes(false, {{keyDir, IFD::TYPE_SHORT, 12, 8 + 2 + 2 * 12}, {ascii, IFD::TYPE_BYTE, 4, 0x41414141}},
                 directory)},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(c.bytes);
    IFD ifd;
    // The directory itself must load, or the calls below would never meet the odd entry.
    ASSERT_EQ(ifd.readFirstIFD(*stream), KX_STS_Success) << c.what;
    char* wkt = nullptr;
    // The status is left unchecked: the point is that the call returns without reading out of
    // bounds. wkt starts null, so delete[] is valid even if no text is given.
    KXIGeoTIFFMetadata::getWKT(ifd, wkt);
    delete[] wkt;
    KXIMetadataDatabase db;
    KXIGeoTIFFMetadata::loadMetadata(ifd, db);
  }
}

TEST(GeoTIFFKeys, AsciiParamsWithoutTerminatorStayInBounds) {
  IFD ifd;
  const uint16_t directory[] = {1, 1, 0, 1, 1026, KXI_TIFFTAG_GEO_ASCII_PARAMS, 5, 0};
  addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, 8, directory);
  // The count of 5 leaves out the literal's NUL, and the key claims all 5 characters, so neither a
  // '|' nor a NUL ends the text.
  addEntry(ifd, KXI_TIFFTAG_GEO_ASCII_PARAMS, IFD::TYPE_ASCII, 5, "ABCDE");
  char* wkt = nullptr;
  KXIGeoTIFFMetadata::getWKT(ifd, wkt);
  delete[] wkt;
}

TEST(GeoTIFFKeys, WKTOfKeysThroughLibgeotiff) {
  kxt::TempDir dir;
  IFD ifd;
  geoTIFFFixture(dir,
                 {{GTModelTypeGeoKey, TYPE_SHORT, {ModelTypeProjected}, ""},
                  {GTRasterTypeGeoKey, TYPE_SHORT, {RasterPixelIsArea}, ""},
                  {ProjectedCSTypeGeoKey, TYPE_SHORT, {26910}, ""}},
                 ifd);
  char* wkt = nullptr;
  ASSERT_EQ(KXIGeoTIFFMetadata::getWKT(ifd, wkt), KX_STS_Success);
  ASSERT_NE(wkt, nullptr);
  // The texts are compared as coordinate systems, since their spelling may differ for the same
  // system.
  EXPECT_TRUE(KXIGeoMetadataUtils::wktsAreEqual(wkt, wktOf("EPSG:26910").c_str())) << wkt;
  int code = 0;
  EXPECT_EQ(KXIGeoMetadataUtils::getEPSGForWKT(wkt, code), KX_STS_Success);
  EXPECT_EQ(code, 26910);
  delete[] wkt;
}

TEST(GeoTIFFKeys, WKTRoundTripsThroughKeys) {
  // A geographic system, two projected ones with codes, and one given by its parameters in place
  // of a code.
  const char* systems[] = {"EPSG:4326", "EPSG:32633", "EPSG:26910",
                           "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=NAD83 +units=m"};
  for (const char* system : systems) {
    const std::string original = wktOf(system);
    IFD ifd;
    ASSERT_EQ(KXIGeoTIFFMetadata::putWKT(original.c_str(), ifd), KX_STS_Success) << system;
    ASSERT_NE(ifd.findEntry(KXI_TIFFTAG_GEO_KEY_DIRECTORY), nullptr);
    char* wkt = nullptr;
    ASSERT_EQ(KXIGeoTIFFMetadata::getWKT(ifd, wkt), KX_STS_Success) << system;
    ASSERT_NE(wkt, nullptr);
    EXPECT_TRUE(KXIGeoMetadataUtils::wktsAreEqual(wkt, original.c_str())) << system << "\n" << wkt;
    delete[] wkt;
  }
}

TEST(GeoTIFFKeys, AuthorityThatNamesAnotherSystemIsDropped) {
  kxt::TempDir dir;
  IFD ifd;
  // NAD83 / UTM 10N by code, its central meridian overridden by a key.
  geoTIFFFixture(dir,
                 {{GTModelTypeGeoKey, TYPE_SHORT, {ModelTypeProjected}, ""},
                  {ProjectedCSTypeGeoKey, TYPE_SHORT, {26910}, ""},
                  {ProjCoordTransGeoKey, TYPE_SHORT, {CT_TransverseMercator}, ""},
                  {ProjNatOriginLongGeoKey, TYPE_DOUBLE, {-117.0}, ""}},
                 ifd);
  char* wkt = nullptr;
  ASSERT_EQ(KXIGeoTIFFMetadata::getWKT(ifd, wkt), KX_STS_Success);
  ASSERT_NE(wkt, nullptr);
  // Copied first so the buffer is released before an assertion can leave the test.
  std::string text = wkt;
  delete[] wkt;
  ASSERT_NE(text.find("\"central_meridian\",-117"), std::string::npos) << text;
  // The root's own authority (the last node of the text) is gone.
  EXPECT_EQ(text.find("AUTHORITY[\"EPSG\",\"26910\"]"), std::string::npos) << text;
  // With the authority gone the lookup must report that it has no code, not fall back to 26910.
  int code = 0;
  bool exact = true;
  EXPECT_EQ(KXIGeoMetadataUtils::getEPSGForWKT(text.c_str(), code, exact), KX_STS_GeoInvalidWKT);
}

// A success status does not promise a text: the raster type case succeeds with a null wkt, so
// callers have to check both.
TEST(GeoTIFFKeys, KeysWithoutASystemGiveNoWKT) {
  struct Case {
    const char* what;
    std::vector<uint16_t> directory;
    KX_STATUS status;
  } cases[] = {
      {"no key directory", {}, KX_STS_Failure},
      // A raster type alone defines no system: libgeotiff's "unnamed" local system.
      {"raster type only", {1, 1, 0, 1, 1025, 0, 1, 1}, KX_STS_Success},
      {"directory version 2", {2, 1, 0, 1, 1024, 0, 1, 1}, KX_STS_Failure},
  };
  for (const Case& c : cases) {
    IFD ifd;
    if (!c.directory.empty())
      addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, c.directory.size(), c.directory.data());
    // A non-null start value shows that getWKT itself sets the pointer to null, on failure too. It
    // is never a real buffer, so it is not deleted.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(KXIGeoTIFFMetadata::getWKT(ifd, wkt), c.status) << c.what;
    EXPECT_EQ(wkt, nullptr) << c.what;
  }
}

TEST(GeoTIFFKeys, RecordTestsAndRemovalSeeOnlyGeoTIFFRecords) {
  KXIMetadataDatabase db;
  const uint16_t one = 1;
  // GEOTIFF_NUMBER begins with the same letters as GEOTIFF_NUM:: but lacks the separator, so it
  // must not count as a GeoTIFF record.
  const char* names[] = {"GEOTIFF_NUM::1024::GTModelTypeGeoKey", "USER::keep",
                         "GEOTIFF_CHAR::GTModelTypeGeoKey", "GEOTIFF_NUMBER", "USER::also"};
  for (const char* name : names)
    ASSERT_EQ(db.add(KXIMetadataRecord(name, KXI_METADATA_DATATYPE_UINT16, &one)), KX_STS_Success);
  EXPECT_TRUE(KXIGeoTIFFMetadata::hasGeoTIFFTags(db));
  ASSERT_EQ(KXIGeoTIFFMetadata::removeGeoTIFFTags(db), KX_STS_Success);
  EXPECT_FALSE(KXIGeoTIFFMetadata::hasGeoTIFFTags(db));
  ASSERT_EQ(db.getIndexCount(), 3u);
  const KXIMetadataRecord* record = nullptr;
  // Removing the first and third of five records leaves USER::keep, GEOTIFF_NUMBER, USER::also in
  // that order, hence index 1.
  ASSERT_EQ(db.getDataByIndex(1, record), KX_STS_Success);
  EXPECT_STREQ(record->getTagName(), "GEOTIFF_NUMBER");
}
