// Spatial-reference utilities over GDAL and the one process-wide geo lock. GDAL's
// spatial-reference, reprojection and side-file code is entered only under that lock
// and, inside it, under the "C" numeric locale (KXIGeoLockGuard).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <cpl_error.h>

#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_status.h"
#include "support/kx_utilMutex.h"

namespace Kestrimond {

class KXIOStreamInf;
class KXIMetadataDatabase;

inline constexpr KX_STATUS KX_STS_GeoBadTIFFIFDRead = 51301;
inline constexpr KX_STATUS KX_STS_GeoBadTIFFIFDWrite = 51302;
inline constexpr KX_STATUS KX_STS_GeoInvalidSRS = 51304;
inline constexpr KX_STATUS KX_STS_GeoInvalidDOQMetadata = 51305;
inline constexpr KX_STATUS KX_STS_GeoGDALDataNotSet = 51306;
inline constexpr KX_STATUS KX_STS_GeoPROJNotSet = 51307;
inline constexpr KX_STATUS KX_STS_GeoMGRSConversionError = 51308;
inline constexpr KX_STATUS KX_STS_GeoUnsupportedIGEOLO = 51309;
inline constexpr KX_STATUS KX_STS_GeoNoTransformer = 51310;
inline constexpr KX_STATUS KX_STS_GeoReprojectionError = 51311;
inline constexpr KX_STATUS KX_STS_GeoInvalidWKT = 51312;

class KXIGeoMetadataUtils {
public:
  KXIGeoMetadataUtils() = delete;

  static KXUtilMutex& mutex();

  // Data folders. A folder is taken only when it really holds the library's data
  // (else the setting is left as it is, with status 0); the setters run before the
  // first spatial-reference call. 1 when the environment refuses the value.
  static KX_STATUS setGDALEnv(const char* path);
  // PROJ is linked, not loaded at run time: nothing to point at; always 0.
  static KX_STATUS setPROJEnv(const char* path);
  static KX_STATUS setPROJLibEnv(const char* path);
  // 51306 only when GDAL_DATA is set and names no folder.
  static KX_STATUS isGDALEnvValid();
  // isGDALEnvValid's failure first; then 51307 unless PROJ can open its database.
  static KX_STATUS isPROJEnvValid();

  // The WKT one keyword per line, indented by depth; no GDAL call.
  static KX_STATUS printWKT(const char* wkt, KXIOStreamInf& stream);
  static KX_STATUS printWKT(const char* wkt, std::FILE* file);

  static bool wktsAreEqual(const char* a, const char* b);
  static KX_STATUS validateWKT(const char* wkt);
  // GDAL's diagnostics on the WKT into a new[] text (null when GDAL said nothing).
  static KX_STATUS debugWKT(const char* wkt, char*& out);
  // Both write at most len - 1 bytes and a terminator; len must be at least 1.
  static KX_STATUS getUnitName(const char* wkt, char* buffer, size_t len);
  static KX_STATUS getCRSName(const char* wkt, char* buffer, size_t len);
  // EPSG code of the WKT's root authority, cached per exact text.
  static KX_STATUS getEPSGForWKT(const char* wkt, int& code, bool& exact);
  // As above; code is -1 unless the code describes the WKT's system exactly.
  static KX_STATUS getEPSGForWKT(const char* wkt, int& code);
  // Any spatial-reference text into a new[] WKT, cached per exact text.
  static KX_STATUS convertSRSToWKT(const char* srs, char*& wkt);
  // The text into a new[] copy the caller deletes; out of memory leaves wkt null.
  static KX_STATUS copyWKT(const std::string& text, char*& wkt);
  // GeoTIFF, DOQ and IMG geo records; the first failure stops.
  static KX_STATUS removeGeoMetadataTags(KXIMetadataDatabase& db);

  // Appends GDAL's messages to the diagnostic collector (GDAL's handler signature).
  static void CPL_STDCALL gdalErrorHandler(CPLErr errorClass, CPLErrorNum errorNumber,
                                           const char* message);
};

// Holds the geo lock and, inside it, the "C" numeric locale for a scope. GDAL's own
// error printing is silenced meanwhile: callers turn failures into statuses.
class KXIGeoLockGuard {
public:
  KXIGeoLockGuard();
  ~KXIGeoLockGuard();
  KXIGeoLockGuard(const KXIGeoLockGuard&) = delete;
  KXIGeoLockGuard& operator=(const KXIGeoLockGuard&) = delete;

private:
  // Members are built in this order and destroyed in reverse: the lock is taken before
  // the locale changes and released after it is restored.
  struct Lock {
    Lock();
    ~Lock();
  } m_lock;
  KXCNumericLocaleMonitor m_locale;
  struct QuietErrors {
    QuietErrors();
    ~QuietErrors();
  } m_quiet;
};

}  // namespace Kestrimond
