/*
 * Checks how Imagine projection parameters and map info become WKT, and which records count as IMG
 * metadata. The tests build the parameter structs by hand, turn them into text with imgWKT, then
 * parse that text with OGR through SRSOf and compare numbers and names, so they mostly do not
 * depend on the exact wording of the WKT. Without a usable projection the result falls back to a
 * local system, and without any input it fails.
 */
#include "readers/kxi_imgMetadata.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include "readers/kxi_geoMetadataUtils.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

namespace {

// Angles in params are in radians while WKT holds degrees, so tests multiply by this on the way
// in.
constexpr double DegToRad = 3.14159265358979323846 / 180.0;

std::string crsName(const std::string& wkt) {
  char name[128];
  EXPECT_EQ(KXIGeoMetadataUtils::getCRSName(wkt.c_str(), name, sizeof name), KX_STS_Success) << wkt;
  return name;
}

// Owns the parsed system for one scope. Strings that OGR returns from h belong to it and must be
// used before this object ends.
struct SRSOf {
  explicit SRSOf(const std::string& wkt) : h(OSRNewSpatialReference(wkt.c_str())) {}
  ~SRSOf() { OSRDestroySpatialReference(h); }
  OGRSpatialReferenceH h;
};

// Either pointer may be null. A null text comes back as an empty string, and the status is checked
// here against expected, so a call can be a whole test by itself.
std::string imgWKT(const KXIIMGProParameters* projection, const KXIIMGMapInfo* mapInfo,
                   KX_STATUS expected = KX_STS_Success) {
  char* wkt = nullptr;
  EXPECT_EQ(KXIIMGMetadata::getWKT(nullptr, projection, mapInfo, wkt), expected);
  std::string text = wkt ? wkt : "";
  delete[] wkt;
  return text;
}

// Sets just the number, names and axes; zone and params are filled in by the test afterwards.
KXIIMGProParameters projection(int32_t number, const char* name, const char* spheroid, double a, double b) {
  KXIIMGProParameters p;
  p.number = number;
  p.name = name;
  p.spheroid.name = spheroid;
  p.spheroid.a = a;
  p.spheroid.b = b;
  return p;
}

}  // namespace
TEST(IMGGeo, UTMSouthOnTheSpheroidsGeographicSystem) {
  KXIIMGProParameters p = projection(1, "UTM", "Clarke 1866", 6378206.4, 6356583.8);
  p.zone = 17;
  // The negative value selects the southern hemisphere; north starts at 1 below so that reading 0
  // proves the change.
  p.params[3] = -1.0;
  const std::string wkt = imgWKT(&p, nullptr);
  SRSOf srs(wkt);
  int north = 1;
  EXPECT_EQ(OSRGetUTMZone(srs.h, &north), 17) << wkt;
  EXPECT_EQ(north, 0);
  EXPECT_STREQ(OSRGetAttrValue(srs.h, "GEOGCS", 0), "Clarke 1866");
  EXPECT_STREQ(OSRGetAttrValue(srs.h, "SPHEROID", 0), "Clarke 1866");
  EXPECT_NEAR(OSRGetSemiMajor(srs.h, nullptr), 6378206.4, 1e-6);
  // Looser than the major axis because WKT stores the inverse flattening, from which the minor
  // axis is worked out again.
  EXPECT_NEAR(OSRGetSemiMinor(srs.h, nullptr), 6356583.8, 1e-3);
}

TEST(IMGGeo, LambertParametersAreConvertedFromRadians) {
  KXIIMGProParameters p = projection(4, "Lambert", "GRS 1980", 6378137.0, 6356752.31414);
  // The slots are the two standard parallels, the central meridian, then the latitude of origin,
  // with the false easting in slot 6.
  p.params[2] = 33 * DegToRad;
  p.params[3] = 45 * DegToRad;
  p.params[4] = -96 * DegToRad;
  p.params[5] = 39 * DegToRad;
  p.params[6] = 1000;
  p.params[7] = 2000;
  KXIIMGMapInfo map{"Lambert", "feet"};
  SRSOf srs(imgWKT(&p, &map));
  EXPECT_NEAR(OSRGetProjParm(srs.h, SRS_PP_STANDARD_PARALLEL_1, 0, nullptr), 33, 1e-9);
  EXPECT_NEAR(OSRGetProjParm(srs.h, SRS_PP_STANDARD_PARALLEL_2, 0, nullptr), 45, 1e-9);
  EXPECT_NEAR(OSRGetProjParm(srs.h, SRS_PP_CENTRAL_MERIDIAN, 0, nullptr), -96, 1e-9);
  EXPECT_NEAR(OSRGetProjParm(srs.h, SRS_PP_LATITUDE_OF_ORIGIN, 0, nullptr), 39, 1e-9);
  // Imagine keeps false eastings in metres; in a system of feet they read as feet.
  EXPECT_NEAR(OSRGetProjParm(srs.h, SRS_PP_FALSE_EASTING, 0, nullptr), 1000 / 0.3048006096012192, 1e-6);
  EXPECT_NEAR(OSRGetLinearUnits(srs.h, nullptr), 0.3048006096012192, 1e-15);
}

TEST(IMGGeo, SphereHasZeroInverseFlattening) {
  // With equal axes a / (a - b) would divide by zero; WKT writes 0 for a sphere instead.
  KXIIMGProParameters p = projection(0, "Geographic", "Sphere", 6370997.0, 6370997.0);
  const std::string wkt = imgWKT(&p, nullptr);
  EXPECT_NE(wkt.find("SPHEROID[\"Sphere\",6370997,0"), std::string::npos) << wkt;
  SRSOf srs(wkt);
  EXPECT_TRUE(OSRIsGeographic(srs.h));
  EXPECT_EQ(OSRGetInvFlattening(srs.h, nullptr), 0.0);
}

TEST(IMGGeo, LocalSystemsKeepTheirUnitsName) {
  struct Case {
    const char* units;
    double factor;
  } cases[] = {
      {"Feet", 0.3048006096012192},
      {"miles", 1609.344},
      {"furlongs", 1.0},  // unknown: factor 1, own name kept
  };
  for (const Case& c : cases) {
    // With no projection the system is local and takes its name from the map info.
    KXIIMGMapInfo map{"Site grid", c.units};
    SRSOf srs(imgWKT(nullptr, &map));
    EXPECT_TRUE(OSRIsLocal(srs.h)) << c.units;
    EXPECT_STREQ(OSRGetAttrValue(srs.h, "LOCAL_CS", 0), "Site grid");
    char* name = nullptr;
    EXPECT_DOUBLE_EQ(OSRGetLinearUnits(srs.h, &name), c.factor) << c.units;
    // The name keeps the caller's spelling even though "Feet" here and "feet" in the Lambert test
    // give the same factor.
    EXPECT_STREQ(name, c.units);
  }
  // An unsupported projection number also ends in a local system, named after the projection; the
  // zero axes do no harm there.
  KXIIMGProParameters unknown = projection(25, "Odd projection", "GRS 1980", 0, 0);
  SRSOf local(imgWKT(&unknown, nullptr));
  EXPECT_TRUE(OSRIsLocal(local.h));
  EXPECT_STREQ(OSRGetAttrValue(local.h, "LOCAL_CS", 0), "Odd projection");
  imgWKT(nullptr, nullptr, KX_STS_Failure);
}

TEST(IMGGeo, StatePlaneZones) {
  // A negative zone gives its absolute value, as -406 gives 406, and a number with no match, such
  // as 1234, gives 0.
  struct Case {
    int32_t imagine;
    int32_t code;
  } cases[] = {
      {3701, 1101}, {3101, 101}, {-406, 406}, {6051, 5201}, {6026, 5200},
      // Zone 0 names no zone: it must not pick the first state without one.
      {0, 0},       {1234, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXIIMGMetadata::statePlaneZone(c.imagine), c.code) << c.imagine;

  KXIIMGProParameters p = projection(2, "State Plane", "GRS 1980", 6378137.0, 6356752.31414);
  p.zone = 3701;  // code 1101, Idaho East
  KXIIMGMapInfo map{"State Plane", "meters"};
  const std::string wkt = imgWKT(&p, &map);
  // The name shows that the zone was resolved to a known system and not just to a set of
  // parameters.
  EXPECT_EQ(crsName(wkt), "NAD83 / Idaho East") << wkt;
}

TEST(IMGGeo, RecordTestsAndRemoval) {
  KXIMetadataDatabase db;
  const char* text = "x";
  // An ASCII record takes the address of a char pointer. Tag 403 is not an IMG tag, so it is the
  // one record left after the removal.
  ASSERT_EQ(db.add(KXIMetadataRecord(403, KXI_METADATA_DATATYPE_ASCII, &text)), KX_STS_Success);
  EXPECT_FALSE(KXIIMGMetadata::hasIMGTags(db));
  ASSERT_EQ(db.add(KXIMetadataRecord(401, KXI_METADATA_DATATYPE_ASCII, &text)), KX_STS_Success);
  EXPECT_TRUE(KXIIMGMetadata::hasIMGTags(db));
  ASSERT_EQ(db.add(KXIMetadataRecord(102, KXI_METADATA_DATATYPE_ASCII, &text)), KX_STS_Success);
  EXPECT_EQ(KXIIMGMetadata::removeIMGTags(db), KX_STS_Success);
  EXPECT_FALSE(KXIIMGMetadata::hasIMGTags(db));
  EXPECT_EQ(db.getIndexCount(), 1u);
}
