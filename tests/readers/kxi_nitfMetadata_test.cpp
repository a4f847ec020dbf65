/*
 * Turns the corner text, RPC records and corner coordinates of a NITF image into numbers, and
 * checks what is left alone when that fails. The corner tests hand parseIGEOLO four equal corners,
 * so looking at the first one is mostly enough. The RPC tests share fillRPC, which loads a
 * metadata database with values computed from their position in a table, so the expected fields
 * can be worked out by hand. The reprojection test passes its four points by reference and then
 * looks at whether they were overwritten.
 */
#include "readers/kxi_nitfMetadata.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxt_geoFixtures.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

namespace {

using kxt::wktOf;

// A corner is 15 characters in each representation used here, so the result has the 60 characters
// that parseIGEOLO needs.
std::string fourTimes(const std::string& corner) { return corner + corner + corner + corner; }

}  // namespace

TEST(NITFGeo, IGEOLOCornersOfEveryKind) {
  // Degrees, minutes and seconds add up as 30 + 15/60 + 30/3600 = 30.258333, negative for S. Some
  // failing rows still expect filled corners: a latitude of 91 is stored although it is refused,
  // and a third corner in zone 17 among zone 18 ones leaves the first corner and its zone in
  // place.
  struct Case {
    char icords;
    std::string igeolo;
    KX_STATUS status;
    double y, x;  // of the first corner
    // Negative for a southern zone, as in -56, and 0 in the rows that give no zone.
    int32_t zone;
  } cases[] = {
      {'G', fourTimes("300000N0500000W"), KX_STS_Success, 30.0, -50.0, 0},
      {'C', fourTimes("301530S0100000E"), KX_STS_Success, -30.258333333333333, 10.0, 0},
      {'D', fourTimes("+30.500-050.250"), KX_STS_Success, 30.5, -50.25, 0},
      {'D', fourTimes("+91.000+010.000"), KX_STS_GeoReprojectionError, 91.0, 10.0, 0},
      {'N', fourTimes("335000004000000"), KX_STS_Success, 4000000.0, 500000.0, 33},
      {'U', fourTimes("18SUJ2348306479"), KX_STS_Success, 4306479.0, 323483.0, 18},
      {'U', fourTimes("56HLH3400052000"), KX_STS_Success, 6252000.0, 334000.0, -56},
      {'U', "18SUJ234830647918SUJ234830647917SNJ234830647918SUJ2348306479", KX_STS_GeoUnsupportedIGEOLO,
       4306479.0, 323483.0, 18},
      {'U', fourTimes("18SAJ2348306479"), KX_STS_GeoMGRSConversionError, 0, 0, 0},
      {'X', fourTimes("whatever at all"), KX_STS_Success, 0, 0, 0},
  };
  for (const Case& c : cases) {
    double corners[8];
    // No row expects -1 or a zone of 99, so the rows that expect zeros prove that the call wrote
    // them.
    std::fill(std::begin(corners), std::end(corners), -1.0);
    int32_t zone = 99;
    EXPECT_EQ(KXINITFMetadata::parseIGEOLO(c.icords, c.igeolo.c_str(), corners, zone), c.status)
        << c.icords << " " << c.igeolo;
    EXPECT_NEAR(corners[0], c.y, 1e-9) << c.igeolo;
    EXPECT_NEAR(corners[1], c.x, 1e-9) << c.igeolo;
    EXPECT_EQ(zone, c.zone) << c.igeolo;
  }
}

TEST(NITFGeo, BlankICORDSTouchesNothing) {
  double corners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t zone = 7;
  // A null text is accepted here because a blank representation ends in success without any corner
  // to parse.
  EXPECT_EQ(KXINITFMetadata::parseIGEOLO(' ', nullptr, corners, zone), KX_STS_Success);
  EXPECT_EQ(corners[0], 1);
  EXPECT_EQ(zone, 7);
}

TEST(NITFGeo, ShortIGEOLOIsRefused) {
  // Exactly as long as it is: reading four 15-character corners would run past it.
  const std::string text = "300000N0500000W300000N0500000W";
  // The 30 characters and their terminator fill the heap block exactly, so a memory checker can
  // notice any read beyond them.
  std::unique_ptr<char[]> igeolo(new char[text.size() + 1]);
  std::memcpy(igeolo.get(), text.c_str(), text.size() + 1);
  double corners[8] = {};
  int32_t zone = 0;
  EXPECT_EQ(KXINITFMetadata::parseIGEOLO('G', igeolo.get(), corners, zone), KX_STS_BadFunctionParameter);
}

TEST(NITFGeo, CornerNumbersIgnoreTheNumericLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string behind the returned pointer, so the name is
  // copied before the locale changes.
  std::string saved = previous ? previous : "C";
  // German uses a decimal comma, so a parser that follows the locale would stop at the point and
  // read 30.500 as 30. The two spellings serve systems that name the codeset differently.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no German locale";
  double corners[8] = {};
  int32_t zone = 0;
  KX_STATUS status = KXINITFMetadata::parseIGEOLO('D', fourTimes("+30.500-050.250").c_str(), corners, zone);
  // Restored before the results are checked, so that later tests in this process do not run with
  // the comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(status, KX_STS_Success);
  EXPECT_EQ(corners[0], 30.5);
  EXPECT_EQ(corners[1], -50.25);
}

TEST(NITFGeo, ReprojectToWGS84WritesBackOnlyOnSuccess) {
  const std::string utm = wktOf("EPSG:32632");
  // Easting 500000 is the central meridian of zone 32, 9 degrees east, and the first northing is
  // that of 45 degrees north. The other three points lie on the equator.
  double x0 = 500000, y0 = 4982950.40, x1 = 500000, y1 = 0, x2 = 500000, y2 = 0, x3 = 500000, y3 = 0;
  ASSERT_EQ(KXINITFMetadata::reprojectToWGS84(utm.c_str(), x0, y0, x1, y1, x2, y2, x3, y3), KX_STS_Success);
  EXPECT_NEAR(x0, 9.0, 1e-7);
  EXPECT_NEAR(y0, 45.0, 1e-7);
  EXPECT_NEAR(y1, 0.0, 1e-7);

  struct Case {
    const char* what;
    std::string wkt;
    double x, y;
  } cases[] = {
      {"point that does not transform", utm, HUGE_VAL, HUGE_VAL},
      // Geographic to geographic keeps the longitude: it transforms but is out of range.
      {"result out of range", wktOf("EPSG:4326"), 200.0, 10.0},
  };
  for (const Case& c : cases) {
    // Only the fourth point is bad. In the UTM case, writing back the three good ones would change
    // a0 and b2.
    double a0 = 1, b0 = 2, a1 = 3, b1 = 4, a2 = 5, b2 = 6, a3 = c.x, b3 = c.y;
    EXPECT_EQ(KXINITFMetadata::reprojectToWGS84(c.wkt.c_str(), a0, b0, a1, b1, a2, b2, a3, b3),
              KX_STS_GeoReprojectionError)
        << c.what;
    EXPECT_EQ(a0, 1) << c.what;
    EXPECT_EQ(b2, 6) << c.what;
    EXPECT_EQ(a3, c.x) << c.what;
    EXPECT_EQ(b3, c.y) << c.what;
  }
}

namespace {

// The order matters: fillRPC stores 10 * (index + 1), so _LAT_OFF at index 2 holds 30 and
// _HEIGHT_SCALE at index 9 holds 100. Moving a name changes the numbers the tests expect.
const char* kScalars[] = {"_LINE_OFF",   "_SAMP_OFF",   "_LAT_OFF",   "_LONG_OFF",   "_HEIGHT_OFF",
                          "_LINE_SCALE", "_SAMP_SCALE", "_LAT_SCALE", "_LONG_SCALE", "_HEIGHT_SCALE"};
const char* kCoefficients[] = {"_LINE_NUM_COEFF", "_LINE_DEN_COEFF", "_SAMP_NUM_COEFF", "_SAMP_DEN_COEFF"};

std::string rpcName(const char* suffix) { return std::string("NITF::IM001::TRE_RPC00B") + suffix; }

// A failed ASSERT leaves only this function, not the calling test. Passing fewer than 20
// coefficients makes the set incomplete.
void fillRPC(KXIMetadataDatabase& db, uint32_t coefficientCount) {
  for (size_t i = 0; i < std::size(kScalars); ++i) {
    if (i % 2 == 0) {  // integer records count as well as floating-point ones
      int32_t v = static_cast<int32_t>(10 * (i + 1));
      ASSERT_EQ(db.add(KXIMetadataRecord(rpcName(kScalars[i]).c_str(), KXI_METADATA_DATATYPE_SINT32, &v)),
                KX_STS_Success);
    } else {
      double v = 10.0 * (i + 1);
      ASSERT_EQ(db.add(KXIMetadataRecord(rpcName(kScalars[i]).c_str(), KXI_METADATA_DATATYPE_FLOAT64, &v)),
                KX_STS_Success);
    }
  }
  std::vector<double> values(coefficientCount);
  for (uint32_t i = 0; i < coefficientCount; ++i)
    values[i] = i * 0.5;
  for (const char* suffix : kCoefficients)
    ASSERT_EQ(db.add(KXIMetadataRecord(rpcName(suffix).c_str(), KXI_METADATA_DATATYPE_FLOAT64, values.data(),
                                       coefficientCount)),
              KX_STS_Success);
}

}  // namespace

TEST(NITFGeo, RPCRecordsBecomeAnRPCDescription) {
  KXIMetadataDatabase db;
  fillRPC(db, 20);
  ASSERT_TRUE(KXINITFMetadata::hasRPC(db));
  // The caller owns the returned description, so it goes straight into a unique_ptr.
  std::unique_ptr<GDALRPCInfo> info(KXINITFMetadata::getRPCInfo(db));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dfLINE_OFF, 10.0);
  EXPECT_EQ(info->dfHEIGHT_SCALE, 100.0);
  EXPECT_EQ(info->adfSAMP_DEN_COEFF[19], 9.5);
  // LAT_OFF 30, LAT_SCALE 80, LONG_OFF 40, LONG_SCALE 90.
  EXPECT_EQ(info->dfMIN_LONG, 40.0 - 45.0);
  // The box reaches half a scale to either side of the offset: latitude runs from 30 - 80/2 = -10
  // to 70, longitude from 40 - 90/2 = -5 to 85.
  EXPECT_EQ(info->dfMIN_LAT, 30.0 - 40.0);
  EXPECT_EQ(info->dfMAX_LONG, 40.0 + 45.0);
  EXPECT_EQ(info->dfMAX_LAT, 30.0 + 40.0);
}

TEST(NITFGeo, IncompleteRPCRecordsGiveNoDescription) {
  KXIMetadataDatabase shortCoefficients;
  fillRPC(shortCoefficients, 19);
  EXPECT_FALSE(KXINITFMetadata::hasRPC(shortCoefficients));
  EXPECT_EQ(KXINITFMetadata::getRPCInfo(shortCoefficients), nullptr);

  KXIMetadataDatabase textScalar;
  fillRPC(textScalar, 20);
  ASSERT_EQ(textScalar.remove(rpcName("_LAT_OFF").c_str()), KX_STS_Success);
  const char* text = "12";
  // The digits in the text do not help: the record type decides, and a scalar of type ASCII does
  // not count as a number.
  ASSERT_EQ(textScalar.add(KXIMetadataRecord(rpcName("_LAT_OFF").c_str(), KXI_METADATA_DATATYPE_ASCII, &text)),
            KX_STS_Success);
  EXPECT_FALSE(KXINITFMetadata::hasRPC(textScalar));
  EXPECT_EQ(KXINITFMetadata::getRPCInfo(textScalar), nullptr);
}

TEST(NITFGeo, RemovingRPCRecordsLeavesTheOthers) {
  KXIMetadataDatabase db;
  fillRPC(db, 20);
  const char* extras[] = {"", "_ERR_BIAS", "_ERR_RAND", "_SUCCESS"};
  for (const char* suffix : extras) {
    double v = 1;
    ASSERT_EQ(db.add(KXIMetadataRecord(rpcName(suffix).c_str(), KXI_METADATA_DATATYPE_FLOAT64, &v)), KX_STS_Success);
  }
  double v = 1;
  ASSERT_EQ(db.add(KXIMetadataRecord("NITF::IM001::OTHER", KXI_METADATA_DATATYPE_FLOAT64, &v)), KX_STS_Success);
  // Ten scalars, four coefficient lists, the four extras and one unrelated record make 19. Removal
  // takes the first 18 and must leave the last.
  ASSERT_EQ(db.getIndexCount(), 19u);
  EXPECT_EQ(KXINITFMetadata::removeRPCMetadataTags(db), KX_STS_Success);
  EXPECT_EQ(db.getIndexCount(), 1u);
  EXPECT_EQ(KXINITFMetadata::removeRPCMetadataTags(db), KX_STS_Success);  // nothing left to remove
}
