// Geo-referencing of a Zorbel image from its metadata: a geo coordinate without a
// spatial reference takes one from the DOQ records kept beside it.
#include "zorbel/ZorbelImageReaderInterface.h"

#include <gtest/gtest.h>

#include <string>

#include "image/kxi_geoCoord.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

using namespace Kestrimond;

namespace {

struct Case {
  const char* name;
  bool geo;            // a geo coordinate is stored
  const char* ownWkt;  // its own spatial reference, if any
  bool doq;            // DOQ projection records are stored
  const char* expect;  // text the resulting WKT holds; nullptr: no WKT
};

}  // namespace

TEST(ZorbelImageReaderInterface, GeoFromMetadataTakesTheSystemOfTheRecords) {
  const Case cases[] = {
      {"records give the system", true, nullptr, true, "UTM zone 10N"},
      {"own system wins", true, "LOCAL_CS[\"mine\"]", true, "mine"},
      {"no records, no system", true, nullptr, false, nullptr},
      {"records without a geo coordinate", false, nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    KXIMetadataDatabase db;
    if (c.geo) {
      ASSERT_EQ(KXIGeoCoord(500000.0, 4000000.0, 2.0, -2.0, 0.0, 0.0, c.ownWkt).writeMetadata(db), 0u) << c.name;
    }
    if (c.doq) {
      KXIMetadataEditor editor(db);
      ASSERT_EQ(editor.set_pcs(26910), 0u);
      ASSERT_EQ(editor.set_datum(4), 0u);
      ASSERT_EQ(editor.set_units(2), 0u);
    }
    KXIGeoCoord geo;
    bool found = false;
    ASSERT_EQ(ZorbelImageReaderInterface::getGeoCoordFromMetadata(db, geo, found), 0u) << c.name;
    EXPECT_EQ(c.geo, found) << c.name;
    if (c.expect == nullptr) {
      EXPECT_EQ(geo.getWKT(), nullptr) << c.name;
    } else {
      ASSERT_NE(geo.getWKT(), nullptr) << c.name;
      EXPECT_NE(std::string(geo.getWKT()).find(c.expect), std::string::npos) << c.name << ": " << geo.getWKT();
      EXPECT_DOUBLE_EQ(geo.getX(), 500000.0) << c.name;
    }
  }
}
