// The GDAL-backed reader of DTED elevation files.
#pragma once

#include "readers/GDALImageReader.h"

namespace Kestrimond {

class DTEDImageReader : public GDALImageReader {
public:
  static DTEDImageReader* create();

protected:
  DTEDImageReader() = default;
  void registerDriver() override;
  const char* const* getDriverNames() const override;
};

}  // namespace Kestrimond
