// The georeference record of one ZG3/ZG4 image: corner positions and pixel sizes, an
// optional Z number and optional no-data and background pixels; stored as the body of
// the metadata packet of subtype 3.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_pixel.h"
#include "support/kx_ioStreamInf.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3GeorefData {
public:
  ZG3GeorefData() = default;
  // Deep copies; throw KXUtilException(8) when a pixel cannot be copied.
  ZG3GeorefData(const ZG3GeorefData& other);
  ZG3GeorefData& operator=(const ZG3GeorefData& other);
  ~ZG3GeorefData() = default;

  bool hasGeoData() const { return hasGeo; }
  void setGeoData(double xUL, double yUL, double xLR, double yLR, double xRes, double yRes);
  void getGeoData(double& xUL, double& yUL, double& xLR, double& yLR, double& xRes, double& yRes) const;
  bool hasZNumber() const { return hasZ; }
  void setZNumber(uint32_t number) {
    zNumber = number;
    hasZ = true;
  }
  uint32_t getZNumber() const { return zNumber; }

  KX_STATUS setNoDataPixel(const KXIPixel* pixel);
  KX_STATUS setBackgroundPixel(const KXIPixel* pixel);
  const KXIPixel* getNoDataPixel() const { return noDataPixel.get(); }
  const KXIPixel* getBackgroundPixel() const { return backgroundPixel.get(); }

  void transformBounds(const double m[2][3]);

  KX_STATUS write(KXIOStreamInf& stream) const;
  KX_STATUS read(KXIOStreamInf& stream, ZG3ColorSpace colorSpace);

  bool hasGeo = false;
  double xUL = 0, yUL = 0, xLR = 0, yLR = 0, xRes = 0, yRes = 0;
  std::unique_ptr<KXIPixel> noDataPixel;
  std::unique_ptr<KXIPixel> backgroundPixel;
  bool hasZ = false;
  uint32_t zNumber = 0;
};

// One pixel record: a band count, the sample type code and the samples (8- and 16-bit
// types only).
KX_STATUS writePixel(const KXIPixel& pixel, KXIOStreamInf& stream);
KX_STATUS readPixel(KXIPixel*& pixel, KXIOStreamInf& stream, KXIColorSpace colorSpace);

}  // namespace Kestrimond
