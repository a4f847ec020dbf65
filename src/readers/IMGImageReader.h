// The GDAL-backed reader of Erdas IMAGINE files.
#pragma once

#include "readers/GDALImageReader.h"

namespace Kestrimond {

class IMGImageReader : public GDALImageReader {
public:
  static IMGImageReader* create();

protected:
  IMGImageReader() = default;
  void registerDriver() override;
  const char* const* getDriverNames() const override;
  // Three undefined bands of an IMAGINE file are red, green and blue.
  KXIPixel makePixelProps(KXIColorSpace colorSpace, unsigned short numBands, KXIDataType dataType) override;
  // Adds the band statistics of a one-band file as records 412 to 415.
  KX_STATUS initGeoCoordAndMetadata() override;
};

}  // namespace Kestrimond
