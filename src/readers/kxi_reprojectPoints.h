// Point reprojection through GDAL between two WKT systems, and from any system to UTM
// zones and MGRS references. Every GDAL call runs under the geo lock; an object is
// used by one thread at a time. Axis order is always x = longitude / easting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIReprojectPoints {
public:
  KXIReprojectPoints() = default;
  ~KXIReprojectPoints();
  KXIReprojectPoints(const KXIReprojectPoints&) = delete;
  KXIReprojectPoints& operator=(const KXIReprojectPoints&) = delete;

  // isPROJEnvValid's failure, or 51310 when GDAL cannot relate the two systems.
  KX_STATUS initialize(const char* srcWKT, const char* dstWKT);
  // In place; forward is source to destination. ok[i] tells whether point i was
  // transformed; 51311 unless every point was. z may be null.
  KX_STATUS reproject(bool forward, double* x, double* y, double* z, bool* ok, uint32_t count);
  static KX_STATUS reproject(const char* srcWKT, const char* dstWKT, double* x, double* y, double* z,
                             bool* ok, uint32_t count);

private:
  void* m_transformer = nullptr;
};

class KXIReprojectPointToMGRS {
public:
  KXIReprojectPointToMGRS() = default;
  ~KXIReprojectPointToMGRS();
  KXIReprojectPointToMGRS(const KXIReprojectPointToMGRS&) = delete;
  KXIReprojectPointToMGRS& operator=(const KXIReprojectPointToMGRS&) = delete;

  KX_STATUS initialize(const char* wkt);
  // The point in place into the UTM zone (negative: southern hemisphere).
  KX_STATUS reproject(double& x, double& y, int zone);
  // The point in place into the UTM zone of its longitude (southern when its latitude is
  // negative).
  KX_STATUS reproject(double& x, double& y);
  // The geographic position and the MGRS reference (precision 5) of the point; mgrs
  // must hold mgrsSize bytes (16 suffice). 51308 when no reference can be written.
  KX_STATUS reproject(double x, double y, double& lat, double& lon, char* mgrs, size_t mgrsSize);
  // From WGS 84 longitude and latitude back into the source system, in place.
  KX_STATUS reprojectBack(double& x, double& y);
  KX_STATUS setupUTM(int zone);

  bool isUTM() const { return m_isUTM; }
  double getUnitFactor() const { return m_isGeographic ? m_angularUnit : m_linearUnit; }

private:
  KX_STATUS toGeographic(double& x, double& y);
  KX_STATUS toUTM(double& x, double& y);
  static int zoneOf(double lon, double lat);

  std::string m_wkt;
  void* m_geographic = nullptr;
  int m_zone = 0;
  void* m_utm = nullptr;
  bool m_isUTM = false;
  bool m_isGeographic = false;
  double m_angularUnit = 0.0;
  double m_linearUnit = 0.0;
};

}  // namespace Kestrimond
