/*
 * The static functions of KXIGeoMetadataUtils are exercised against GDAL: printing, converting,
 * comparing and naming WKT, finding EPSG codes, checking the data folders, collecting diagnostics
 * and removing geo records. Input WKT comes mostly from convertSRSToWKT, sometimes edited as text
 * to produce a variant. GDAL options, environment variables and the diagnostic collector are
 * shared by the whole process, so tests that touch them check or restore their state. Returned
 * char buffers belong to the caller and are freed with delete[].
 */
#include "readers/kxi_geoMetadataUtils.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <cpl_conv.h>
#include <gtest/gtest.h>

#include "support/kxt_tempDir.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

namespace {

// A projected system as GDAL writes it for NAD83 / UTM zone 10N, authority nodes
// included (the WKT text GDAL gives for "EPSG:26910").
std::string wktOf(const char* srs) {
  // The text is copied into a string so that the buffer can be freed here; a failed conversion
  // records a test failure and gives an empty string.
  char* wkt = nullptr;
  EXPECT_EQ(KXIGeoMetadataUtils::convertSRSToWKT(srs, wkt), KX_STS_Success) << srs;
  std::string text = wkt ? wkt : "";
  delete[] wkt;
  return text;
}

// Runs the stream version of printWKT and builds the string from the stream's length, so the bytes
// need no terminating zero.
std::string printed(const char* wkt) {
  KXIODynamicMemStream stream;
  EXPECT_EQ(stream.initialize(64, 2.0f), KX_STS_Success);
  EXPECT_EQ(stream.open(), KX_STS_Success);
  EXPECT_EQ(KXIGeoMetadataUtils::printWKT(wkt, stream), KX_STS_Success);
  return std::string(reinterpret_cast<const char*>(stream.data()), stream.length());
}

// Sets a GDAL configuration option for a scope and puts the old value back.
class ScopedConfigOption {
public:
  ScopedConfigOption(const char* key, const char* value) : m_key(key) {
    // The returned pointer belongs to GDAL and may not outlive a change of the option, so its text
    // is copied before the new value is set.
    const char* old = CPLGetConfigOption(key, nullptr);
    if (old)
      m_old = old;
    CPLSetConfigOption(key, value);
  }
  // Passing null removes the option again, which differs from leaving it set to an empty string.
  ~ScopedConfigOption() { CPLSetConfigOption(m_key.c_str(), m_old ? m_old->c_str() : nullptr); }

private:
  std::string m_key;
  // Empty optional means the option was not set at all.
  std::optional<std::string> m_old;
};

}  // namespace

TEST(GeoMetadataUtils, PrintWKTIndentsOneKeywordPerLine) {
  struct Case {
    const char* wkt;
    const char* expected;
  } cases[] = {
      {"no brackets at all", "no brackets at all\n"},
      {"GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",1,2]],UNIT[\"u\",1]]",
       "GEOGCS[\"g\",\n  DATUM[\"d\",\n     SPHEROID[\"s\",1,2]],\n  UNIT[\"u\",1]]\n"},
      // A bracket right after a bracket: the keyword search stops at the first one.
      {"A[[x]]", "A[\n  [x]]\n"},
      {"", "\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printed(c.wkt), c.expected) << c.wkt;
}

TEST(GeoMetadataUtils, PrintWKTBoundsIndentationOfDeepNesting) {
  // One hundred nested keywords exceed the indentation text. The first two levels are indented by
  // 2 and 5 spaces; at three more per level the last keyword, with 99 around it, would need 296.
  std::string wkt;
  for (int i = 0; i < 100; ++i)
    wkt += "K[";
  wkt += std::string(100, ']');
  // The output ends with a newline, so the search below starts one character before it and finds
  // the break in front of the deepest line.
  std::string out = printed(wkt.c_str());
  // The deepest line holds at most the 213 spaces of the indentation text.
  size_t lastNewline = out.rfind('\n', out.size() - 2);
  ASSERT_NE(lastNewline, std::string::npos);
  EXPECT_EQ(out.substr(lastNewline + 1, 213), std::string(213, ' '));
  EXPECT_EQ(out[lastNewline + 214], 'K');
}

TEST(GeoMetadataUtils, PrintWKTToNullFileFails) {
  // The typed null selects the FILE overload rather than the stream one.
  EXPECT_EQ(KXIGeoMetadataUtils::printWKT("X", static_cast<std::FILE*>(nullptr)), KX_STS_Failure);
}

TEST(GeoMetadataUtils, ConvertSRSToWKTGivesEqualCopiesEachCall) {
  // Each call must hand out a buffer of its own. If both returned one shared pointer, the two
  // deletes at the end would free it twice.
  char* first = nullptr;
  char* second = nullptr;
  ASSERT_EQ(KXIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", first), KX_STS_Success);
  ASSERT_EQ(KXIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", second), KX_STS_Success);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, second);
  // 15 is the length of the compared prefix, up to and including the quote after WGS 84.
  EXPECT_EQ(std::strncmp(first, "GEOGCS[\"WGS 84\"", 15), 0) << first;
  delete[] first;
  delete[] second;
}

TEST(GeoMetadataUtils, ConvertSRSToWKTRefusesWhatIsNoSpatialReference) {
  kxt::TempDir dir;
  // A file holding a valid WKT: its name must not be opened on the caller's behalf.
  std::string path = dir.file("system.prj");
  std::ofstream(path) << wktOf("EPSG:4326");
  // Three kinds of refusal: a text that is no definition, a path to a file whose content would be
  // valid, and a well-formed EPSG code that does not exist.
  const char* inputs[] = {"not a system", path.c_str(), "EPSG:999999"};
  for (const char* input : inputs) {
    // Starting from a non-null dummy shows that a refusal clears the output.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(KXIGeoMetadataUtils::convertSRSToWKT(input, wkt), KX_STS_GeoInvalidSRS) << input;
    EXPECT_EQ(wkt, nullptr);
  }
}

TEST(GeoMetadataUtils, MissingGDALDataFolderFailsTheChecks) {
  EXPECT_EQ(KXIGeoMetadataUtils::isGDALEnvValid(), KX_STS_Success);
  EXPECT_EQ(KXIGeoMetadataUtils::isPROJEnvValid(), KX_STS_Success);
  // Declared after the two successful checks, since they need the real folder. Its destructor puts
  // the setting back for later tests, even when an ASSERT leaves this one early.
  ScopedConfigOption option("GDAL_DATA", "/nonexistent/gdal/data");
  EXPECT_EQ(KXIGeoMetadataUtils::isGDALEnvValid(), KX_STS_GeoGDALDataNotSet);
  // The PROJ check reports the GDAL status too, so a missing GDAL folder fails it although nothing
  // about PROJ has changed.
  EXPECT_EQ(KXIGeoMetadataUtils::isPROJEnvValid(), KX_STS_GeoGDALDataNotSet);
  char* wkt = nullptr;
  EXPECT_EQ(KXIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", wkt), KX_STS_GeoGDALDataNotSet);
  EXPECT_EQ(wkt, nullptr);
}

TEST(GeoMetadataUtils, DataFoldersWithoutTheDataAreNotTaken) {
  kxt::TempDir dir;
  // The value is copied at once, because the pointer from getenv may become invalid when the
  // environment changes. Unset and empty are treated as equal here.
  const char* before = std::getenv("PROJ_LIB");
  std::string saved = before ? before : "";
  // An empty folder is not an error: the call succeeds and leaves the variable as it was. Callers
  // therefore cannot tell from the status whether the folder was taken.
  EXPECT_EQ(KXIGeoMetadataUtils::setPROJLibEnv(dir.path().c_str()), KX_STS_Success);
  const char* after = std::getenv("PROJ_LIB");
  EXPECT_EQ(after ? std::string(after) : std::string(), saved);
  EXPECT_EQ(KXIGeoMetadataUtils::isPROJEnvValid(), KX_STS_Success);

  const char* gdalBefore = CPLGetConfigOption("GDAL_DATA", nullptr);
  std::string gdalSaved = gdalBefore ? gdalBefore : "";
  // The same rule holds for GDAL_DATA, which is read back as a GDAL option rather than from the
  // environment.
  EXPECT_EQ(KXIGeoMetadataUtils::setGDALEnv(dir.path().c_str()), KX_STS_Success);
  const char* gdalAfter = CPLGetConfigOption("GDAL_DATA", nullptr);
  EXPECT_EQ(gdalAfter ? std::string(gdalAfter) : std::string(), gdalSaved);
}

TEST(GeoMetadataUtils, EPSGForWKTFollowsTheRootAuthority) {
  const std::string utm = wktOf("EPSG:26910");
  std::string lowerCase = utm;
  // The authority of the root system is written after those of its nested nodes, so a search from
  // the end finds it. The replaced piece is 16 characters long, up to the quote that closes EPSG.
  size_t at = lowerCase.rfind("AUTHORITY[\"EPSG\"");
  ASSERT_NE(at, std::string::npos);
  lowerCase.replace(at, 16, "AUTHORITY[\"epsg\"");
  // Same authority code, but a different zone: the code does not describe the system.
  std::string wrongZone = wktOf("EPSG:26911");
  at = wrongZone.rfind("\"26911\"");
  ASSERT_NE(at, std::string::npos);
  // Just the root code changes; the projection parameters still describe zone 11.
  wrongZone.replace(at, 7, "\"26910\"");
  const std::string noAuthority =
      "GEOGCS[\"x\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]]";

  struct Case {
    const std::string* wkt;
    KX_STATUS status;
    int code;
    bool exact;
  } cases[] = {
      {&utm, KX_STS_Success, 26910, true},
      {&lowerCase, KX_STS_Success, 26910, true},
      {&wrongZone, KX_STS_Success, 26910, false},
      {&noAuthority, KX_STS_GeoInvalidWKT, -1, false},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
      int code = 0;
      // Starting from the opposite of the expected value makes an output that was left untouched
      // fail the check.
      bool exact = !c.exact;
      EXPECT_EQ(KXIGeoMetadataUtils::getEPSGForWKT(c.wkt->c_str(), code, exact), c.status) << *c.wkt;
      EXPECT_EQ(code, c.code) << *c.wkt;
      EXPECT_EQ(exact, c.exact) << *c.wkt;
      // The version without the exact flag gives a code only for an exact match. For the zone 11
      // text labelled 26910 it still returns success, but with -1 as the code.
      EXPECT_EQ(KXIGeoMetadataUtils::getEPSGForWKT(c.wkt->c_str(), code), c.status);
      EXPECT_EQ(code, c.exact ? c.code : -1);
    }
  }
  // Both outputs start with values other than those expected, so the checks show that a null text
  // resets them.
  int code = 0;
  bool exact = true;
  EXPECT_EQ(KXIGeoMetadataUtils::getEPSGForWKT(nullptr, code, exact), KX_STS_NullPointerDereferenced);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(exact);
}

TEST(GeoMetadataUtils, WKTComparisonIgnoresAxisOrderAndAxisNodes) {
  const std::string utm = wktOf("EPSG:26910");
  std::string noAxes = utm;
  // Each pass cuts one node from its comma to the first closing bracket, which is its own because
  // axis nodes contain no nested brackets. The loop ends when none is left.
  for (size_t at; (at = noAxes.find(",AXIS[")) != std::string::npos;)
    noAxes.erase(at, noAxes.find(']', at) - at + 1);
  // Makes sure that something was removed; comparing two identical texts would prove nothing.
  ASSERT_NE(noAxes, utm);
  EXPECT_TRUE(KXIGeoMetadataUtils::wktsAreEqual(utm.c_str(), noAxes.c_str()));
  // EPSG defines 4326 with latitude first, while the PROJ string means longitude first. They still
  // count as the same system.
  EXPECT_TRUE(KXIGeoMetadataUtils::wktsAreEqual(wktOf("EPSG:4326").c_str(),
                                                wktOf("+proj=longlat +datum=WGS84").c_str()));
  EXPECT_FALSE(KXIGeoMetadataUtils::wktsAreEqual(utm.c_str(), wktOf("EPSG:26911").c_str()));
  // Text that cannot be parsed compares as unequal instead of raising an error.
  EXPECT_FALSE(KXIGeoMetadataUtils::wktsAreEqual(utm.c_str(), "garbage"));
}

TEST(GeoMetadataUtils, ValidateAndNameLookups) {
  const std::string utm = wktOf("EPSG:26910");
  const std::string geographic = wktOf("EPSG:4326");
  EXPECT_EQ(KXIGeoMetadataUtils::validateWKT(utm.c_str()), KX_STS_Success);
  EXPECT_EQ(KXIGeoMetadataUtils::validateWKT("PROJCS[\"broken\""), KX_STS_GeoInvalidWKT);

  struct Case {
    const std::string* wkt;
    size_t len;
    const char* unit;
    const char* name;
  } cases[] = {
      {&utm, 64, "metre", "NAD83 / UTM zone 10N"},
      {&geographic, 64, "degree", "WGS 84"},
      {&utm, 8, "metre", "NAD83 /"},  // cut to len - 1 characters
      {&utm, 1, "", ""},
  };
  // len is the size the function is told, while the real buffer has 80 bytes filled with X, so a
  // write beyond len shows up. With len 8 the name is cut to the 7 characters "NAD83 /" while
  // "metre" still fits; with len 1 there is room just for the terminating zero.
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(KXIGeoMetadataUtils::getUnitName(c.wkt->c_str(), buffer, c.len), KX_STS_Success);
    EXPECT_EQ(std::string(buffer), std::string(c.unit).substr(0, c.len - 1));
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(KXIGeoMetadataUtils::getCRSName(c.wkt->c_str(), buffer, c.len), KX_STS_Success);
    EXPECT_STREQ(buffer, c.name);
    EXPECT_EQ(buffer[c.len], 'X');  // nothing written past the buffer
  }
  // Left uninitialized, so the last check shows that a failed lookup itself writes an empty
  // string.
  char buffer[8];
  EXPECT_EQ(KXIGeoMetadataUtils::getCRSName("nonsense", buffer, sizeof buffer), KX_STS_GeoInvalidWKT);
  EXPECT_EQ(KXIGeoMetadataUtils::getUnitName("nonsense", buffer, sizeof buffer), KX_STS_GeoInvalidWKT);
  EXPECT_STREQ(buffer, "");
}

TEST(GeoMetadataUtils, DiagnosticCollectorJoinsMessagesAcrossGrowth) {
  std::string expected;
  {
    // The handler is fed directly, so the test takes the utilities' mutex itself. The block ends
    // before debugWKT is called, which releases the lock first.
    std::lock_guard<KXUtilMutex> lock(KXIGeoMetadataUtils::mutex());
    for (int i = 0; i < 40; ++i) {
      // Lengths go 0, 7, 14 up to 147 and then start again at 4. The first message is empty but
      // still counts, so the joined text begins with a newline. In all it has 2760 characters and
      // 39 separators, enough to make the collector grow.
      std::string message(static_cast<size_t>(i * 7 % 150), static_cast<char>('a' + i % 26));
      KXIGeoMetadataUtils::gdalErrorHandler(CE_Debug, CPLE_None, message.c_str());
      KXIGeoMetadataUtils::gdalErrorHandler(CE_Debug, CPLE_None, nullptr);  // ignored
      expected += (i ? "\n" : "") + message;
    }
  }
  char* out = nullptr;
  ASSERT_EQ(KXIGeoMetadataUtils::debugWKT(wktOf("EPSG:4326").c_str(), out), KX_STS_Success);
  ASSERT_NE(out, nullptr);
  // Just the beginning is compared, because debugWKT may add messages of its own after the ones
  // placed here.
  EXPECT_EQ(std::string(out).substr(0, expected.size()), expected);
  delete[] out;
  // The collector was handed over: the next run starts empty.
  ASSERT_EQ(KXIGeoMetadataUtils::debugWKT(wktOf("EPSG:4326").c_str(), out), KX_STS_Success);
  // A run that collects nothing may give null instead of a text.
  if (out) {
    EXPECT_EQ(std::string(out).find(expected), std::string::npos);
  }
  delete[] out;
  // Debug output must not stay switched on after the call.
  EXPECT_EQ(CPLGetConfigOption("CPL_DEBUG", nullptr), nullptr);
}

TEST(GeoMetadataUtils, RemovingGeoRecordsLeavesTheOthers) {
  KXIMetadataDatabase db;
  const uint16_t one = 1;
  const char* text = "x";
  // The database gets records of several geo families, by name and by number, plus record 102,
  // which is not geographic. They are added out of numeric order, so removal cannot rely on the
  // order of insertion.
  ASSERT_EQ(db.add(KXIMetadataRecord("GEOTIFF_NUM::1024::GTModelTypeGeoKey", KXI_METADATA_DATATYPE_UINT16, &one)),
            KX_STS_Success);
  ASSERT_EQ(db.add(KXIMetadataRecord("GEOTIFF_CHAR::GTModelTypeGeoKey", KXI_METADATA_DATATYPE_ASCII, &text)),
            KX_STS_Success);
  for (KXIMetadataTag tag : {203, 201, 131})
    ASSERT_EQ(db.add(KXIMetadataRecord(tag, KXI_METADATA_DATATYPE_UINT16, &one)), KX_STS_Success);
  for (KXIMetadataTag tag : {403, 401, 404, 406})
    ASSERT_EQ(db.add(KXIMetadataRecord(tag, KXI_METADATA_DATATYPE_ASCII, &text)), KX_STS_Success);
  ASSERT_EQ(db.add(KXIMetadataRecord(102, KXI_METADATA_DATATYPE_ASCII, &text)), KX_STS_Success);
  EXPECT_EQ(KXIGeoMetadataUtils::removeGeoMetadataTags(db), KX_STS_Success);
  ASSERT_EQ(db.getIndexCount(), 1u);
  EXPECT_TRUE(db.has(102));
}
