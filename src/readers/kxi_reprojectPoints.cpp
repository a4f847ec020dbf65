/*
 * Converts coordinates between reference systems with GDAL transformers that are built once and
 * then reused. One class relates two fixed systems in both directions. The other goes from its
 * source system to WGS 84 to find a point's zone, then from the source system directly to UTM,
 * building that transformer when the zone changes. Both must be initialized before points are
 * passed in. All transformations meet in one helper that takes the geo lock, so its callers must
 * not already rely on holding it.
 */
#include "readers/kxi_reprojectPoints.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include <gdal_alg.h>

#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_mgrs.h"

namespace Kestrimond {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Transforms in place under the geo lock; true only when every point was transformed.
bool transform(void* transformer, bool inverse, uint32_t count, double* x, double* y, double* z,
               bool* ok) {
  // GDAL takes the count as an int, so a larger one cannot be passed on.
  if (transformer == nullptr || count > INT_MAX)
    return false;
  // The flags start at zero, so a point GDAL does not mark counts as failed.
  std::unique_ptr<int[]> success(new (std::nothrow) int[count ? count : 1]());
  if (!success)
    return false;
  KXIGeoLockGuard guard;
  bool all = GDALReprojectionTransform(transformer, inverse ? TRUE : FALSE, static_cast<int>(count), x,
                                       y, z, success.get()) != 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The loop runs on after a failure so that ok is filled for every point.
    all = all && success[i] != 0;
    if (ok != nullptr)
      ok[i] = success[i] != 0;
  }
  return all;
}

// Returns an empty string on failure. It takes no lock of its own; initialize calls it with the
// geo lock held.
std::string wgs84WKT() {
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
  if (!srs || OSRSetWellKnownGeogCS(srs.get(), "WGS84") != OGRERR_NONE)
    return {};
  return KXIGDALAdapter::exportWKT(srs.get());
}

// Expects a zone from 1 to 60 with the hemisphere given apart; setupUTM splits its signed zone
// accordingly and holds the lock.
std::string utmWKT(int zone, bool north) {
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
  if (!srs || OSRSetWellKnownGeogCS(srs.get(), "WGS84") != OGRERR_NONE ||
      OSRSetUTM(srs.get(), zone, north ? TRUE : FALSE) != OGRERR_NONE)
    return {};
  return KXIGDALAdapter::exportWKT(srs.get());
}

}  // namespace

// ---- KXIReprojectPoints ----

KXIReprojectPoints::~KXIReprojectPoints() {
  KXIGeoLockGuard guard;
  KXIGDALAdapter::destroyTransformer(m_transformer);
}

KX_STATUS KXIReprojectPoints::initialize(const char* srcWKT, const char* dstWKT) {
  KX_STATUS status = KXIGeoMetadataUtils::isPROJEnvValid();
  if (status != KX_STS_Success)
    return status;
  KXIGeoLockGuard guard;
  // The old transformer goes first, so the object can be initialized again. If creation fails the
  // pointer is null and reproject reports that there is no transformer.
  KXIGDALAdapter::destroyTransformer(m_transformer);
  m_transformer = KXIGDALAdapter::createTransformer(srcWKT, dstWKT);
  return m_transformer ? KX_STS_Success : KX_STS_GeoNoTransformer;
}

KX_STATUS KXIReprojectPoints::reproject(bool forward, double* x, double* y, double* z, bool* ok,
                                        uint32_t count) {
  // Null arrays are accepted when there are no points.
  if (count > 0 && (x == nullptr || y == nullptr))
    return KX_STS_BadFunctionParameter;
  if (m_transformer == nullptr)
    return KX_STS_GeoNoTransformer;
  // GDAL's flag asks for the inverse direction, hence the negation. The arrays are worked on in
  // place, so after an error some points may already be converted; ok tells them apart.
  return transform(m_transformer, !forward, count, x, y, z, ok) ? KX_STS_Success
                                                                : KX_STS_GeoReprojectionError;
}

KX_STATUS KXIReprojectPoints::reproject(const char* srcWKT, const char* dstWKT, double* x, double* y,
                                        double* z, bool* ok, uint32_t count) {
  // The transformer lives only for this call; for repeated batches between the same systems,
  // keeping an object avoids building it again.
  KXIReprojectPoints points;
  KX_STATUS status = points.initialize(srcWKT, dstWKT);
  if (status != KX_STS_Success)
    return status;
  return points.reproject(true, x, y, z, ok, count);
}

// ---- KXIReprojectPointToMGRS ----

KXIReprojectPointToMGRS::~KXIReprojectPointToMGRS() {
  KXIGeoLockGuard guard;
  KXIGDALAdapter::destroyTransformer(m_geographic);
  KXIGDALAdapter::destroyTransformer(m_utm);
}

KX_STATUS KXIReprojectPointToMGRS::initialize(const char* wkt) {
  KX_STATUS status = KXIGeoMetadataUtils::isPROJEnvValid();
  if (status != KX_STS_Success)
    return status;
  if (wkt == nullptr)
    return KX_STS_GeoInvalidWKT;
  try {
    // The text is kept because setupUTM needs the source system again whenever it builds a
    // transformer.
    m_wkt = wkt;
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(wkt);
  if (!srs)
    return KX_STS_GeoInvalidWKT;
  KXIGDALAdapter::destroyTransformer(m_geographic);
  m_geographic = KXIGDALAdapter::createTransformer(wkt, wgs84WKT().c_str());
  if (m_geographic == nullptr)
    return KX_STS_GeoNoTransformer;
  int north = 0;
  // GDAL returns zone 0 for a system that is not UTM.
  m_isUTM = OSRGetUTMZone(srs.get(), &north) != 0;
  m_isGeographic = OSRIsGeographic(srs.get()) != 0;
  // The angular factor is radians per unit and the linear one metres per unit; getUnitFactor picks
  // the one that suits the system.
  m_angularUnit = OSRGetAngularUnits(srs.get(), nullptr);
  m_linearUnit = OSRGetLinearUnits(srs.get(), nullptr);
  return KX_STS_Success;
}

KX_STATUS KXIReprojectPointToMGRS::setupUTM(int zone) {
  // Consecutive points in one zone share the transformer.
  if (zone == m_zone && m_utm != nullptr)
    return KX_STS_Success;
  if (zone == 0 || zone < -60 || zone > 60)
    return KX_STS_GeoNoTransformer;
  KXIGeoLockGuard guard;
  KXIGDALAdapter::destroyTransformer(m_utm);
  // Both fields are cleared before the new attempt, so a failure leaves neither a destroyed
  // pointer nor a zone that seems ready.
  m_utm = nullptr;
  m_zone = 0;
  std::string utm = utmWKT(std::abs(zone), zone >= 0);
  m_utm = utm.empty() ? nullptr : KXIGDALAdapter::createTransformer(m_wkt.c_str(), utm.c_str());
  if (m_utm == nullptr)
    return KX_STS_GeoNoTransformer;
  m_zone = zone;
  return KX_STS_Success;
}

// One point, written back only when it was transformed.
static KX_STATUS transformPoint(void* transformer, bool inverse, double& x, double& y) {
  double tx = x, ty = y;
  if (!transform(transformer, inverse, 1, &tx, &ty, nullptr, nullptr))
    return KX_STS_GeoReprojectionError;
  x = tx;
  y = ty;
  return KX_STS_Success;
}

KX_STATUS KXIReprojectPointToMGRS::toGeographic(double& x, double& y) {
  return transformPoint(m_geographic, false, x, y);
}

KX_STATUS KXIReprojectPointToMGRS::toUTM(double& x, double& y) { return transformPoint(m_utm, false, x, y); }

int KXIReprojectPointToMGRS::zoneOf(double lon, double lat) {
  // Shifts longitude so that zone 1 starts at 0, then wraps it. For 13.4 this gives 193.4, and
  // 193.4 / 6 rounds down to 32, so zone 33; a longitude of 180 wraps to 0 and zone 1.
  double l = std::fmod(lon + 180.0, 360.0);
  // fmod keeps the sign of its argument: -190 gives -10, which becomes 350 and zone 59.
  if (l < 0)
    l += 360.0;
  int zone = static_cast<int>(std::floor(l / 6.0)) + 1;
  // Adding 360 to a tiny negative remainder can round to exactly 360, which would give zone 61.
  if (zone > 60)
    zone = 60;
  // The equator counts as north.
  return lat < 0 ? -zone : zone;
}

KX_STATUS KXIReprojectPointToMGRS::reproject(double& x, double& y, int zone) {
  // The geographic position is computed on copies and serves only as a test; the UTM step starts
  // from the untouched source coordinates.
  double lon = x, lat = y;
  KX_STATUS status = toGeographic(lon, lat);
  if (status != KX_STS_Success)
    return status;
  status = setupUTM(zone);
  if (status != KX_STS_Success)
    return status;
  return toUTM(x, y);
}

KX_STATUS KXIReprojectPointToMGRS::reproject(double& x, double& y) {
  double lon = x, lat = y;
  KX_STATUS status = toGeographic(lon, lat);
  if (status != KX_STS_Success)
    return status;
  // The zone depends on WGS 84 degrees, so the geographic step has to come first.
  status = setupUTM(zoneOf(lon, lat));
  if (status != KX_STS_Success)
    return status;
  return toUTM(x, y);
}

KX_STATUS KXIReprojectPointToMGRS::reproject(double x, double y, double& lat, double& lon, char* mgrs,
                                             size_t mgrsSize) {
  double gx = x, gy = y;
  KX_STATUS status = toGeographic(gx, gy);
  if (status != KX_STS_Success)
    return status;
  // Stored before the UTM step, so the position is available even when a later step fails.
  lat = gy;
  lon = gx;
  const int zone = zoneOf(gx, gy);
  status = setupUTM(zone);
  // x and y are this overload's own copies, so the caller's point is unchanged.
  if (status == KX_STS_Success)
    status = toUTM(x, y);
  if (status != KX_STS_Success)
    return status;
  // The zone is passed without its sign and the latitude in radians, so 45 degrees goes in as
  // about 0.785.
  if (!KXIMGRS::fromUTM(std::abs(zone), gy * Pi / 180.0, x, y, 5, mgrs, mgrsSize))
    return KX_STS_GeoMGRSConversionError;
  return KX_STS_Success;
}

KX_STATUS KXIReprojectPointToMGRS::reprojectBack(double& x, double& y) {
  // Runs the geographic transformer backwards, so no UTM zone needs to be set up.
  return transformPoint(m_geographic, true, x, y);
}

}  // namespace Kestrimond
