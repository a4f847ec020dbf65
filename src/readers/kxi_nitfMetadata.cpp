/*
 * Turns the corner text of a NITF image segment into a coordinate system and an affine placement,
 * and reads the RPC00B records of a metadata database. parseIGEOLO cuts the text into four corners
 * and hands each to parseCorner; createWKT then needs those corners and the zone together with the
 * same ICORDS letter, because the letter decides whether the numbers are degrees or metres. The
 * sign of the zone gives the hemisphere for U, while N and S give it by the letter itself. The RPC
 * methods share the suffix tables and getValues. No state is kept here between calls.
 */
#include "readers/kxi_nitfMetadata.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_mgrs.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_solver.h"
#include "readers/kxi_reprojectPoints.h"
#include "support/kx_utilException.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

constexpr const char* RPCBase = "NITF::IM001::TRE_RPC00B";
// getRPCInfo pairs these with its scalars array by index, so both orders must change together; a
// swap here alone would fill the wrong fields without an error.
constexpr const char* RPCScalars[] = {"_LINE_OFF",   "_SAMP_OFF",   "_LAT_OFF",   "_LONG_OFF",
                                      "_HEIGHT_OFF", "_LINE_SCALE", "_SAMP_SCALE", "_LAT_SCALE",
                                      "_LONG_SCALE", "_HEIGHT_SCALE"};
// Each suffix names a vector of 20 numbers; the order is that of the coefficients array in
// getRPCInfo.
constexpr const char* RPCCoefficients[] = {"_LINE_NUM_COEFF", "_LINE_DEN_COEFF", "_SAMP_NUM_COEFF",
                                           "_SAMP_DEN_COEFF"};
// Used for removal only: hasRPC and getRPCInfo succeed without these records.
constexpr const char* RPCOthers[] = {"", "_ERR_BIAS", "_ERR_RAND", "_SUCCESS"};

// Both limits are in range; a NaN is not, since every comparison with it is false.
bool inRange(double lat, double lon) {
  return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

double numberAt(const void* data, KXIMetadataDataType type, uint32_t i) {
  switch (type) {
    case KXI_METADATA_DATATYPE_UINT8:
      return static_cast<const uint8_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT8:
      return static_cast<const int8_t*>(data)[i];
    case KXI_METADATA_DATATYPE_UINT16:
      return static_cast<const uint16_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT16:
      return static_cast<const int16_t*>(data)[i];
    case KXI_METADATA_DATATYPE_UINT32:
      return static_cast<const uint32_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT32:
      return static_cast<const int32_t*>(data)[i];
    case KXI_METADATA_DATATYPE_FLOAT32:
      return static_cast<const float*>(data)[i];
    // Right for FLOAT64 only, so the type must have passed isNumeric before the call.
    default:
      return static_cast<const double*>(data)[i];
  }
}

// The first test accepts every code between UINT8 and SINT32: a type added between them would
// count as numeric and needs its own case in numberAt.
bool isNumeric(KXIMetadataDataType type) {
  return (type >= KXI_METADATA_DATATYPE_UINT8 && type <= KXI_METADATA_DATATYPE_SINT32) ||
         type == KXI_METADATA_DATATYPE_FLOAT32 || type == KXI_METADATA_DATATYPE_FLOAT64;
}

// The numeric values of the record name + suffix: exactly count of them (a scalar for
// count 1). out is zeroed first; 1 on any mismatch.
KX_STATUS getValues(const KXIMetadataDatabase& db, const char* suffix, double* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    out[i] = 0.0;
  const std::string name = std::string(RPCBase) + suffix;
  const KXIMetadataRecord* record = nullptr;
  if (db.get(name.c_str(), record) != KX_STS_Success || !isNumeric(record->getDataType()))
    return KX_STS_Failure;
  const void* data = nullptr;
  if (count == 1) {
    data = record->getScalarData();
  } else {
    uint32_t n = 0;
    data = record->getVectorData(n);
    // A vector of 19 or 21 numbers is refused whole when 20 are asked for, so a caller gets either
    // all values or zeros.
    if (n != count)
      data = nullptr;
  }
  if (data == nullptr)
    return KX_STS_Failure;
  for (uint32_t i = 0; i < count; ++i)
    out[i] = numberAt(data, record->getDataType(), i);
  return KX_STS_Success;
}

// Validates and exports a system; 51304 when it cannot.
KX_STATUS doExport(OGRSpatialReferenceH srs, std::string& wkt) {
  // Cleared first, so that an empty text at the end means failure of either the validation or the
  // export.
  wkt.clear();
  if (OSRValidate(srs) == OGRERR_NONE)
    wkt = KXIGDALAdapter::exportWKT(srs);
  return wkt.empty() ? KX_STS_GeoInvalidSRS : KX_STS_Success;
}

// text is one corner of 15 characters plus a terminator, and the field widths of each format below
// add up to 15. y and x are metres for N, S and U, degrees for G, C and D; only the metre kinds
// write zone.
KX_STATUS parseCorner(char icords, const char* text, double& y, double& x, int32_t& zone) {
  y = 0.0;
  x = 0.0;
  switch (icords) {
    case 'N':
    case 'S': {
      int cornerZone = 0;
      std::sscanf(text, "%2d%6lf%7lf", &cornerZone, &x, &y);
      zone = cornerZone;
      break;
    }
    case 'G':
    case 'C': {
      int latD = 0, latM = 0, latS = 0, lonD = 0, lonM = 0, lonS = 0;
      char latH = 0, lonH = 0;
      // Degrees, minutes, seconds and hemisphere: "384530N0771500W" gives y = 38 + 45/60 + 30/3600
      // = 38.7583 and x = -77.25.
      std::sscanf(text, "%2d%2d%2d%c%3d%2d%2d%c", &latD, &latM, &latS, &latH, &lonD, &lonM, &lonS, &lonH);
      y = latD + latM / 60.0 + latS / 3600.0;
      x = lonD + lonM / 60.0 + lonS / 3600.0;
      if (latH == 'S' || latH == 's')
        y = -y;
      if (lonH == 'W' || lonH == 'w')
        x = -x;
      break;
    }
    case 'D': {
      char latSign = 0, lonSign = 0;
      // Signed decimal degrees: "+38.758-077.250" gives y = 38.758 and x = -77.25.
      std::sscanf(text, "%c%6lf%c%7lf", &latSign, &y, &lonSign, &x);
      if (latSign == '-')
        y = -y;
      if (lonSign == '-')
        x = -x;
      break;
    }
    case 'U': {
      int cornerZone = 0;
      bool south = false;
      // "18SUJ2348306479" gives zone 18, x = 323483 and y = 4306479.
      if (!KXIMGRS::toUTM(text, cornerZone, south, x, y))
        return KX_STS_GeoMGRSConversionError;
      if (south)
        cornerZone = -cornerZone;
      // The first corner sets the zone and the others must match it, sign included: corners in 18
      // and -18, on both sides of the equator, are refused.
      if (zone == 0)
        zone = cornerZone;
      else if (zone != cornerZone)
        return KX_STS_GeoUnsupportedIGEOLO;
      break;
    }
    default:
      break;
  }
  return KX_STS_Success;
}

}  // namespace

// Corners are stored as they are parsed, so after a failure the array may hold the earlier ones;
// use it only on success.
KX_STATUS KXINITFMetadata::parseIGEOLO(char icords, const char* igeolo, double corners[8], int32_t& zone) {
  if (icords == ' ')
    return KX_STS_Success;
  // Each corner is 15 characters: a shorter text would be read past its end.
  if (igeolo == nullptr || corners == nullptr || strnlen(igeolo, 60) < 60)
    return KX_STS_BadFunctionParameter;
  KXCNumericLocaleMonitor locale;  // the corner numbers use "." whatever the locale
  // Must be 0 before the loop, or the first U corner would be compared with the caller's old
  // value.
  zone = 0;
  for (int c = 0; c < 4; ++c) {
    char text[16];
    std::memcpy(text, igeolo + 15 * c, 15);
    text[15] = '\0';
    KX_STATUS status = parseCorner(icords, text, corners[2 * c], corners[2 * c + 1], zone);
    if (status != KX_STS_Success)
      return status;
    // Zone 0 means the numbers are degrees; UTM metres would fail this test.
    if (zone == 0 && !inRange(corners[2 * c], corners[2 * c + 1]))
      return KX_STS_GeoReprojectionError;
  }
  return KX_STS_Success;
}

KX_STATUS KXINITFMetadata::createWKT(char icords, double corners[8], int32_t zone, KXIGeoCoord& geo,
                                     int32_t width, int32_t height) {
  if (icords == ' ')
    return KX_STS_Success;
  // The resolutions divide by the size: an empty image has no geo-referencing.
  if (corners == nullptr || width <= 0 || height <= 0)
    return KX_STS_BadFunctionParameter;
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  // Taken before the first OSR call and held until the method returns, so it also covers
  // geo.setWKT.
  KXIGeoLockGuard guard;
  std::string wkt;
  bool haveSystem = true;
  {
    KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
    if (!srs || OSRSetWellKnownGeogCS(srs.get(), "WGS84") != OGRERR_NONE)
      return KX_STS_GeoInvalidSRS;
    switch (icords) {
      case 'C':
      case 'G':
      case 'D':
        break;
      case 'N':
      case 'S':
        if (OSRSetUTM(srs.get(), zone, icords == 'N') != OGRERR_NONE)
          return KX_STS_GeoInvalidSRS;
        break;
      case 'U':
        if (zone == 0)
          return KX_STS_GeoReprojectionError;
        // OSRSetUTM wants a positive zone and a north flag: -33 becomes zone 33, south.
        if (OSRSetUTM(srs.get(), zone < 0 ? -zone : zone, zone > 0) != OGRERR_NONE)
          return KX_STS_GeoInvalidSRS;
        break;
      default:
        // An unknown letter is no error: the corners still give a placement, but without a
        // coordinate system.
        haveSystem = false;
        break;
    }
    if (haveSystem) {
      status = doExport(srs.get(), wkt);
      if (status != KX_STS_Success)
        return status;
    }
  }
  try {
    geo.setWKT(haveSystem ? wkt.c_str() : nullptr);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  // Writes to the caller's array, so a second call with the same corners would shift them again.
  // The factor is 1 / (1 - e²): a latitude of 45 becomes about 45.1924.
  if (icords == 'C') {
    // Geocentric latitudes to geodetic ones on the WGS 84 ellipsoid.
    for (int c = 0; c < 4; ++c)
      corners[2 * c] = std::atan(std::tan(corners[2 * c] * M_PI / 180.0) * 1.0067394967565868) * 180.0 / M_PI;
  }
  const double W = width, H = height;
  const double ulY = corners[0], ulX = corners[1], urY = corners[2], urX = corners[3];
  const double lrY = corners[4], lrX = corners[5], llY = corners[6], llX = corners[7];
  // Without a top or left edge no pixel size can be derived. The whole image is then given a
  // nominal extent of s units: for N and a width of 500, 1 m / 500 = 0.002 m per pixel.
  if ((urX == ulX && urY == ulY) || (llX == ulX && llY == ulY)) {
    double s = 0.0;
    if (icords == 'N' || icords == 'S' || icords == 'U')
      s = 1.0;
    else if (icords == 'C' || icords == 'D')
      s = 0.001;
    else if (icords == 'G')
      s = 1.0 / 3600.0;
    geo.set(ulX, ulY, s / W, -s / H, 0.0, 0.0);
    return KX_STS_Success;
  }
  const double colX = (urX - ulX) / W, colY = (urY - ulY) / W;
  const double rowX = (llX - ulX) / H, rowY = (llY - ulY) / H;
  // The left sides measure how far the lower right corner lies from where the other three put it.
  // Up to one pixel step is tolerated: with steps of 1 m, a misfit of 0.6 m in x passes and 2 m
  // goes to the solver.
  if (std::fabs(lrX - urX - llX + ulX) <= std::hypot(colX, colY) &&
      std::fabs(lrY - urY - llY + ulY) <= std::hypot(rowX, rowY)) {
    geo.set(ulX, ulY, colX, rowY, rowX, colY);
    return KX_STS_Success;
  }
  // Corners that form no parallelogram: the affine transform closest to all four.
  KXIDenseLinearSystemSolver solver;
  // Six unknowns, and two equations for each of the four corners. The unknowns are x per column, x
  // per row, x origin, then the same three for y.
  status = solver.initialize(6, 8);
  const double cols[4] = {0.0, W, W, 0.0};
  const double rows[4] = {0.0, 0.0, H, H};
  for (int c = 0; c < 4 && status == KX_STS_Success; ++c) {
    const double xRow[6] = {cols[c], rows[c], 1.0, 0.0, 0.0, 0.0};
    const double yRow[6] = {0.0, 0.0, 0.0, cols[c], rows[c], 1.0};
    status = solver.appendEquation(xRow, corners[2 * c + 1]);
    if (status == KX_STS_Success)
      status = solver.appendEquation(yRow, corners[2 * c]);
  }
  double a[6] = {};
  if (status == KX_STS_Success)
    status = solver.solve(a);
  if (status != KX_STS_Success)
    return status;
  // Reorders the unknowns for set, which takes the origin, the x per column and y per row, then
  // the two cross terms.
  geo.set(a[2], a[5], a[0], a[4], a[1], a[3]);
  return KX_STS_Success;
}

KX_STATUS KXINITFMetadata::reprojectToWGS84(const char* wkt, double& x0, double& y0, double& x1,
                                            double& y1, double& x2, double& y2, double& x3, double& y3) {
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  KXIGeoLockGuard guard;
  std::string wgs84;
  {
    KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
    if (!srs || OSRSetWellKnownGeogCS(srs.get(), "WGS84") != OGRERR_NONE)
      return KX_STS_GeoInvalidSRS;
    status = doExport(srs.get(), wgs84);
    if (status != KX_STS_Success)
      return status;
  }
  // Work on copies: the arguments may change only after all four points have passed.
  double xs[4] = {x0, x1, x2, x3};
  double ys[4] = {y0, y1, y2, y3};
  double zs[4] = {0, 0, 0, 0};
  bool ok[4] = {false, false, false, false};
  status = KXIReprojectPoints::reproject(wkt, wgs84.c_str(), xs, ys, zs, ok, 4);
  if (status != KX_STS_Success)
    return status;
  // One bad point rejects all four.
  for (int i = 0; i < 4; ++i)
    if (!ok[i] || !inRange(ys[i], xs[i]))
      return KX_STS_GeoReprojectionError;
  x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1];
  x2 = xs[2], y2 = ys[2], x3 = xs[3], y3 = ys[3];
  return KX_STS_Success;
}

// Runs the same checks as getRPCInfo and drops the values, so true means every record needed there
// has the right type and length.
bool KXINITFMetadata::hasRPC(const KXIMetadataDatabase& db) {
  double values[20];
  for (const char* suffix : RPCScalars)
    if (getValues(db, suffix, values, 1) != KX_STS_Success)
      return false;
  for (const char* suffix : RPCCoefficients)
    if (getValues(db, suffix, values, 20) != KX_STS_Success)
      return false;
  return true;
}

GDALRPCInfo* KXINITFMetadata::getRPCInfo(const KXIMetadataDatabase& db) {
  GDALRPCInfo* info = new (std::nothrow) GDALRPCInfo();
  if (info == nullptr)
    return nullptr;
  double* scalars[] = {&info->dfLINE_OFF,   &info->dfSAMP_OFF,   &info->dfLAT_OFF,   &info->dfLONG_OFF,
                       &info->dfHEIGHT_OFF, &info->dfLINE_SCALE, &info->dfSAMP_SCALE, &info->dfLAT_SCALE,
                       &info->dfLONG_SCALE, &info->dfHEIGHT_SCALE};
  double* coefficients[] = {info->adfLINE_NUM_COEFF, info->adfLINE_DEN_COEFF, info->adfSAMP_NUM_COEFF,
                            info->adfSAMP_DEN_COEFF};
  bool ok = true;
  // The loop stops at the first bad record; the partly filled description is then deleted below.
  for (size_t i = 0; ok && i < std::size(scalars); ++i)
    ok = getValues(db, RPCScalars[i], scalars[i], 1) == KX_STS_Success;
  for (size_t i = 0; ok && i < std::size(coefficients); ++i)
    ok = getValues(db, RPCCoefficients[i], coefficients[i], 20) == KX_STS_Success;
  if (!ok) {
    delete info;
    return nullptr;
  }
  // The bounds reach half a scale to each side of the offset: LONG_OFF -77 and LONG_SCALE 0.5 give
  // -77.25 to -76.75.
  info->dfMIN_LONG = info->dfLONG_OFF - info->dfLONG_SCALE / 2;
  info->dfMIN_LAT = info->dfLAT_OFF - info->dfLAT_SCALE / 2;
  info->dfMAX_LONG = info->dfLONG_OFF + info->dfLONG_SCALE / 2;
  info->dfMAX_LAT = info->dfLAT_OFF + info->dfLAT_SCALE / 2;
  return info;
}

KX_STATUS KXINITFMetadata::removeRPCMetadataTags(KXIMetadataDatabase& db) {
  // Taking the table by const auto& keeps its array type, so one lambda can loop over tables of
  // different lengths.
  auto removeAll = [&db](const auto& suffixes) {
    for (const char* suffix : suffixes)
      db.remove((std::string(RPCBase) + suffix).c_str());
  };
  removeAll(RPCOthers);
  removeAll(RPCScalars);
  removeAll(RPCCoefficients);
  return KX_STS_Success;
}

}  // namespace Kestrimond
