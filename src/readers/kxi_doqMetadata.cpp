/*
 * Turns the DOQ records of a metadata database into WKT, and detects or removes them. The database
 * form of getWKT fetches the three codes in turn, stopping at the first that fails, then hands
 * them to the code form, which lets GDAL build, validate and export the system under the geo lock.
 * The caller owns the resulting text.
 */
#include "readers/kxi_doqMetadata.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

constexpr KXIMetadataTag DOQTags[] = {203, 201, 131};

}  // namespace

// One record is enough here, while getWKT needs all three.
bool KXIDOQMetadata::hasDOQTags(const KXIMetadataDatabase& db) {
  for (KXIMetadataTag tag : DOQTags)
    if (db.has(tag))
      return true;
  return false;
}

KX_STATUS KXIDOQMetadata::removeDOQTags(KXIMetadataDatabase& db) {
  return db.removePresent(DOQTags, std::size(DOQTags));
}

KX_STATUS KXIDOQMetadata::getWKT(const KXIMetadataDatabase& db, char*& wkt) {
  wkt = nullptr;
  KXIMetadataAcc acc(db);
  uint16_t pcs = 0, datum = 0, units = 0;
  KX_STATUS status = acc.get_pcs(pcs);
  if (status == KX_STS_Success)
    status = acc.get_datum(datum);
  if (status == KX_STS_Success)
    status = acc.get_units(units);
  if (status != KX_STS_Success)
    return status;
  return getWKT(pcs, datum, units, wkt);
}

KX_STATUS KXIDOQMetadata::getWKT(uint16_t pcs, uint16_t, uint16_t, char*& wkt) {
  wkt = nullptr;
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  // Declared outside the block so that the copy happens after the lock is released.
  std::string text;
  {
    KXIGeoLockGuard guard;
    KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
    if (srs && OSRImportFromEPSG(srs.get(), pcs) == OGRERR_NONE && OSRValidate(srs.get()) == OGRERR_NONE)
      text = KXIGDALAdapter::exportWKT(srs.get());
  }
  if (text.empty())
    return KX_STS_GeoInvalidDOQMetadata;
  return KXIGeoMetadataUtils::copyWKT(text, wkt);
}

}  // namespace Kestrimond
