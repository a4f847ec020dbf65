/*
 * Projected-system codes are turned into WKT and checked by the name GDAL reads from it, and DOQ
 * records are detected in and removed from a metadata database. The code tests pass plain numbers,
 * so they need no database, and the record tests need no WKT.
 */
#include "readers/kxi_doqMetadata.h"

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

// A gtest ASSERT needs a function returning void, so a failure is recorded with EXPECT and the WKT
// is printed with it.
std::string crsName(const std::string& wkt) {
  char name[128];
  EXPECT_EQ(KXIGeoMetadataUtils::getCRSName(wkt.c_str(), name, sizeof name), KX_STS_Success) << wkt;
  return name;
}

}  // namespace

TEST(DOQGeo, ProjectedCodesGiveTheirSystems) {
  struct Case {
    uint16_t pcs;
    KX_STATUS status;
    const char* name;
  } cases[] = {
      {26910, KX_STS_Success, "NAD83 / UTM zone 10N"},
      // Michigan's state-plane systems (state 21, zones 11 to 13) on both datums.
      {26988, KX_STS_Success, "NAD83 / Michigan North"},
      {26989, KX_STS_Success, "NAD83 / Michigan Central"},
      {26990, KX_STS_Success, "NAD83 / Michigan South"},
      {6966, KX_STS_Success, "NAD27 / Michigan North"},
      {6201, KX_STS_Success, "NAD27 / Michigan Central"},
      {6202, KX_STS_Success, "NAD27 / Michigan South"},
      {0, KX_STS_GeoInvalidDOQMetadata, ""},
  };
  for (const Case& c : cases) {
    // The pointer starts as a non-null dummy, so the null check below proves that a refused code
    // makes getWKT clear it.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(KXIDOQMetadata::getWKT(c.pcs, 0, 0, wkt), c.status) << c.pcs;
    if (c.status == KX_STS_Success) {
      ASSERT_NE(wkt, nullptr);
      EXPECT_EQ(crsName(wkt), c.name);
    } else {
      EXPECT_EQ(wkt, nullptr);
    }
    // The caller owns the text and frees it with delete[]; for the refused code 0 this is a
    // harmless delete of null.
    delete[] wkt;
  }
}

TEST(DOQGeo, RecordTestsAndRemoval) {
  KXIMetadataDatabase db;
  EXPECT_FALSE(KXIDOQMetadata::hasDOQTags(db));
  const uint16_t units = 1;
  // Record 131 counts as a DOQ record and 102 does not, so one record must survive the removal.
  ASSERT_EQ(db.add(KXIMetadataRecord(131, KXI_METADATA_DATATYPE_UINT16, &units)), KX_STS_Success);
  const char* name = "name";
  ASSERT_EQ(db.add(KXIMetadataRecord(102, KXI_METADATA_DATATYPE_ASCII, &name)), KX_STS_Success);
  EXPECT_TRUE(KXIDOQMetadata::hasDOQTags(db));
  EXPECT_EQ(KXIDOQMetadata::removeDOQTags(db), KX_STS_Success);
  EXPECT_FALSE(KXIDOQMetadata::hasDOQTags(db));
  EXPECT_EQ(db.getIndexCount(), 1u);
}

