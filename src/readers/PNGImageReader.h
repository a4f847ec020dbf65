// The GDAL-backed reader of PNG files.
#pragma once

#include "readers/GDALImageReader.h"

namespace Kestrimond {

class PNGImageReader : public GDALImageReader {
public:
  static PNGImageReader* create();

protected:
  PNGImageReader() = default;
  void registerDriver() override;
  const char* const* getDriverNames() const override;
};

}  // namespace Kestrimond
