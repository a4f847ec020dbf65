// The GDAL-backed reader of CADRG and ECRG map products (with their NITF, table-of-contents
// and VRT wrappers).
#pragma once

#include "readers/GDALImageReader.h"

namespace Kestrimond {

class CADRGImageReader : public GDALImageReader {
public:
  static CADRGImageReader* create();

protected:
  CADRGImageReader() = default;
  void registerDriver() override;
  const char* const* getDriverNames() const override;
};

}  // namespace Kestrimond
