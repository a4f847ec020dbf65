// The GDAL-backed reader of ECW files.
#pragma once

#include "readers/GDALImageReader.h"

namespace Kestrimond {

class ECWImageReader : public GDALImageReader {
public:
  static ECWImageReader* create();

protected:
  ECWImageReader() = default;
  void registerDriver() override;
  const char* const* getDriverNames() const override;
};

}  // namespace Kestrimond
