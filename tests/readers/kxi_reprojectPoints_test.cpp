#include "readers/kxi_reprojectPoints.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_mgrs.h"

using namespace Kestrimond;

namespace {

constexpr double Pi = 3.14159265358979323846;

std::string wktOf(const char* srs) {
  char* wkt = nullptr;
  EXPECT_EQ(KXIGeoMetadataUtils::convertSRSToWKT(srs, wkt), KX_STS_Success) << srs;
  std::string text = wkt ? wkt : "";
  delete[] wkt;
  return text;
}

}  // namespace

TEST(MGRS, PublishedAndConstructedReferencesConvertBothWays) {
  struct Case {
    const char* mgrs;
    int zone;
    bool south;
    double easting, northing, latitude;
  } cases[] = {
      // The Washington Monument.
      {"18SUJ2348306479", 18, false, 323483, 4306479, 38.8895},
      // Sydney, southern hemisphere, an even zone set (rows start at F).
      {"56HLH3400052000", 56, true, 334000, 6252000, -33.86},
      // Svalbard: band X, whose rows repeat four times below it.
      {"33XWG0000060000", 33, false, 500000, 8660000, 78.0},
      // Equator band N, first zone.
      {"31NAA6602100000", 31, false, 166021, 0, 0.0},
  };
  for (const Case& c : cases) {
    int zone = 0;
    bool south = !c.south;
    double e = 0, n = 0;
    ASSERT_TRUE(KXIMGRS::toUTM(c.mgrs, zone, south, e, n)) << c.mgrs;
    EXPECT_EQ(zone, c.zone) << c.mgrs;
    EXPECT_EQ(south, c.south) << c.mgrs;
    EXPECT_EQ(e, c.easting) << c.mgrs;
    EXPECT_EQ(n, c.northing) << c.mgrs;
    char text[16];
    ASSERT_TRUE(KXIMGRS::fromUTM(c.zone, c.latitude * Pi / 180, c.easting, c.northing, 5, text, sizeof text));
    EXPECT_STREQ(text, c.mgrs);
  }
}

TEST(MGRS, ReducedPrecisionAndCase) {
  int zone = 0;
  bool south = true;
  double e = 0, n = 0;
  ASSERT_TRUE(KXIMGRS::toUTM("18suj234064  ", zone, south, e, n));
  EXPECT_EQ(e, 323400);
  EXPECT_EQ(n, 4306400);
  char text[16];
  ASSERT_TRUE(KXIMGRS::fromUTM(18, 38.8895 * Pi / 180, 323483.9, 4306479.9, 2, text, sizeof text));
  EXPECT_STREQ(text, "18SUJ2306");
}

TEST(MGRS, MalformedReferencesAreRefused) {
  const char* bad[] = {
      "",
      "18",                // no letters
      "61SUJ2348306479",   // zone out of range
      "18AUJ2348306479",   // polar band
      "18SAJ2348306479",   // column letter of another zone set
      "18SUI2348306479",   // I is no row letter
      "18SUJ234830647",    // odd number of digits
      "18SUJ234830647999",  // more than 5 digits per axis
      "18SUJ23483x6479",   // not a digit
  };
  for (const char* text : bad) {
    int zone = 0;
    bool south = false;
    double e = 0, n = 0;
    EXPECT_FALSE(KXIMGRS::toUTM(text, zone, south, e, n)) << text;
  }
  char small[8];
  EXPECT_FALSE(KXIMGRS::fromUTM(18, 0.5, 323483, 4306479, 5, small, sizeof small));
  char text[16];
  EXPECT_FALSE(KXIMGRS::fromUTM(18, 85 * Pi / 180, 323483, 4306479, 5, text, sizeof text));
  EXPECT_FALSE(KXIMGRS::fromUTM(0, 0.5, 323483, 4306479, 5, text, sizeof text));
}

TEST(ReprojectPoints, GeographicToUTMAndBack) {
  const std::string wgs84 = wktOf("EPSG:4326");
  const std::string utm32 = wktOf("EPSG:32632");
  double x[] = {9.0, 9.0};
  double y[] = {45.0, 0.0};
  double z[] = {0.0, 0.0};
  bool ok[] = {false, false};
  ASSERT_EQ(KXIReprojectPoints::reproject(wgs84.c_str(), utm32.c_str(), x, y, z, ok, 2), KX_STS_Success);
  EXPECT_TRUE(ok[0] && ok[1]);
  // On the central meridian: easting 500 km, northing 0.9996 times the meridian arc.
  EXPECT_NEAR(x[0], 500000.0, 1e-3);
  EXPECT_NEAR(y[0], 4982950.40, 0.05);
  EXPECT_NEAR(x[1], 500000.0, 1e-3);
  EXPECT_NEAR(y[1], 0.0, 1e-3);

  KXIReprojectPoints points;
  ASSERT_EQ(points.initialize(wgs84.c_str(), utm32.c_str()), KX_STS_Success);
  ASSERT_EQ(points.reproject(false, x, y, nullptr, ok, 2), KX_STS_Success);
  EXPECT_NEAR(x[0], 9.0, 1e-9);
  EXPECT_NEAR(y[0], 45.0, 1e-9);
}

TEST(ReprojectPoints, FailuresAreReported) {
  const std::string wgs84 = wktOf("EPSG:4326");
  KXIReprojectPoints points;
  EXPECT_EQ(points.initialize("not a wkt", wgs84.c_str()), KX_STS_GeoNoTransformer);
  EXPECT_EQ(points.reproject(true, nullptr, nullptr, nullptr, nullptr, 0), KX_STS_GeoNoTransformer);

  ASSERT_EQ(points.initialize(wgs84.c_str(), wktOf("EPSG:32632").c_str()), KX_STS_Success);
  double x[] = {9.0, HUGE_VAL};
  double y[] = {45.0, HUGE_VAL};
  bool ok[] = {false, true};
  EXPECT_EQ(points.reproject(true, x, y, nullptr, ok, 2), KX_STS_GeoReprojectionError);
  EXPECT_TRUE(ok[0]);
  EXPECT_FALSE(ok[1]);
}

TEST(ReprojectPointToMGRS, ZonesFollowThePoint) {
  KXIReprojectPointToMGRS mgrs;
  ASSERT_EQ(mgrs.initialize(wktOf("EPSG:4326").c_str()), KX_STS_Success);
  EXPECT_FALSE(mgrs.isUTM());

  // Sydney: zone 56, southern hemisphere.
  double x = 151.2153, y = -33.8568;
  ASSERT_EQ(mgrs.reproject(x, y), KX_STS_Success);
  EXPECT_NEAR(x, 334000, 2000);
  EXPECT_NEAR(y, 6252000, 2000);
  EXPECT_GT(y, 1e6);  // false northing of the southern zone

  // Forced into the neighbouring zone the easting moves by about one zone width.
  double fx = 151.2153, fy = -33.8568;
  ASSERT_EQ(mgrs.reproject(fx, fy, -55), KX_STS_Success);
  EXPECT_GT(fx, 800000);

  double lat = 0, lon = 0;
  char text[16] = {};
  ASSERT_EQ(mgrs.reproject(-77.0353, 38.8895, lat, lon, text, sizeof text), KX_STS_Success);
  EXPECT_NEAR(lat, 38.8895, 1e-9);
  EXPECT_NEAR(lon, -77.0353, 1e-9);
  EXPECT_EQ(std::strncmp(text, "18SUJ", 5), 0) << text;
  // The reference agrees with the UTM position to the metre.
  int zone = 0;
  bool south = true;
  double e = 0, n = 0;
  ASSERT_TRUE(KXIMGRS::toUTM(text, zone, south, e, n));
  double ux = -77.0353, uy = 38.8895;
  ASSERT_EQ(mgrs.reproject(ux, uy, 18), KX_STS_Success);
  EXPECT_NEAR(e, ux, 1.0);
  EXPECT_NEAR(n, uy, 1.0);

  char small[4];
  EXPECT_EQ(mgrs.reproject(-77.0353, 38.8895, lat, lon, small, sizeof small), KX_STS_GeoMGRSConversionError);
}

TEST(ReprojectPointToMGRS, SourceMustParse) {
  KXIReprojectPointToMGRS mgrs;
  EXPECT_EQ(mgrs.initialize("garbage"), KX_STS_GeoInvalidWKT);
  KXIReprojectPointToMGRS utm;
  ASSERT_EQ(utm.initialize(wktOf("EPSG:32618").c_str()), KX_STS_Success);
  EXPECT_TRUE(utm.isUTM());
  EXPECT_EQ(utm.getUnitFactor(), 1.0);
  // From longitude and latitude back into the UTM source: the Washington Monument.
  double x = -77.0353, y = 38.8895;
  ASSERT_EQ(utm.reprojectBack(x, y), KX_STS_Success);
  EXPECT_NEAR(x, 323483, 15);
  EXPECT_NEAR(y, 4306479, 15);
}
