// Affine geo-referencing of an image (origin, resolutions, rotations, optional WKT) and
// the world-file format. World files are always read and written with "." as the
// decimal separator, whatever locale the process runs in.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/kxi_status.h"

namespace Kestrimond {

class KXFileSpec;
class KXIOStreamInf;
class KXIScene;
class KXIMetadataDatabase;

class KXIGeoCoord {
public:
  KXIGeoCoord() = default;
  KXIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
              const char* wkt);
  KXIGeoCoord(const KXIGeoCoord& other);
  KXIGeoCoord& operator=(const KXIGeoCoord& other);
  ~KXIGeoCoord();

  double getX() const { return m_x; }
  double getY() const { return m_y; }
  double getXRes() const { return m_xRes; }
  double getYRes() const { return m_yRes; }
  double getXRot() const { return m_xRot; }
  double getYRot() const { return m_yRot; }
  const char* getWKT() const { return m_wkt; }
  void setX(double v) { m_x = v; }
  void setY(double v) { m_y = v; }
  void setXRes(double v) { m_xRes = v; }
  void setYRes(double v) { m_yRes = v; }
  void setXRot(double v) { m_xRot = v; }
  void setYRot(double v) { m_yRot = v; }
  // Copies the text (null clears); throws KXUtilException(8) when the copy fails.
  void setWKT(const char* wkt);
  // Takes over a text made with new[] (null clears): nothing is copied, nothing fails.
  void adoptWKT(char* wkt);
  void get(double& x, double& y, double& xRes, double& yRes, double& xRot, double& yRot) const;
  // The WKT is left as it is.
  void set(double x, double y, double xRes, double yRes, double xRot, double yRot);

  KX_STATUS pixelToGeo(double col, double row, double mag, double& geoX, double& geoY) const;
  // 1 for a singular transform; the outputs are then untouched.
  KX_STATUS geoToPixel(double geoX, double geoY, double mag, double& col, double& row) const;
  // Geo-referencing whose pixel (0, 0) is the scene's upper-left pixel at its magnification.
  KXIGeoCoord getGeoCoordForScene(const KXIScene& scene) const;

  bool operator==(const KXIGeoCoord& other) const;
  bool operator!=(const KXIGeoCoord& other) const { return !(*this == other); }

  // Metadata records of the geo-referencing (defined with the metadata accessor and
  // editor). found is false, with status 0, when the records are absent.
  KX_STATUS readMetadata(const KXIMetadataDatabase& db, bool& found);
  KX_STATUS writeMetadata(KXIMetadataDatabase& db) const;

  // Three letters and a NUL into a 4-byte buffer: first and last letter of the image's
  // suffix, then 'W' when both are upper case, else 'w'; "xxx" for a suffix under 2.
  static KX_STATUS getWorldFileExtension(const KXFileSpec& image, char* extension);
  // Six numbers from a stream at the start of a world file; the object is unchanged
  // on failure and the WKT is never touched.
  KX_STATUS readWorldFile(KXIOStreamInf& stream);
  // The named world file (or the one beside the image when replaceSuffix), found
  // ignoring case when the exact name does not exist. found false with status 0 when
  // there is none.
  KX_STATUS readWorldFile(const KXFileSpec& file, bool replaceSuffix, bool& found);
  // Replaces the world file as a whole: a failure leaves the previous one untouched.
  KX_STATUS writeWorldFile(const KXFileSpec& file, bool replaceSuffix) const;
  // The six lines of a world file, in the C locale, on an open file.
  KX_STATUS writeWorldFile(std::FILE* file) const;
  // The name of the world file beside an image (50010 when none can be formed).
  static KX_STATUS getWorldFileName(const KXFileSpec& image, KXFileSpec& name);

private:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_xRes = 1.0;
  double m_yRes = -1.0;
  double m_xRot = 0.0;
  double m_yRot = 0.0;
  char* m_wkt = nullptr;
};

}  // namespace Kestrimond
