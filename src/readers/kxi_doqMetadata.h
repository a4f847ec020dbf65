// The DOQ form of a spatial reference: an EPSG projected-system code with its datum and
// units records (203, 201, 131), turned into WKT through GDAL.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIMetadataDatabase;

class KXIDOQMetadata {
public:
  KXIDOQMetadata() = delete;

  static bool hasDOQTags(const KXIMetadataDatabase& db);
  static KX_STATUS removeDOQTags(KXIMetadataDatabase& db);
  // Records 203, 201 and 131 (each required) into the next form.
  static KX_STATUS getWKT(const KXIMetadataDatabase& db, char*& wkt);
  // A new[] WKT of the EPSG code pcs (datum and units are not needed: the code defines
  // them); 51305 when GDAL knows no valid system of that code.
  static KX_STATUS getWKT(uint16_t pcs, uint16_t datum, uint16_t units, char*& wkt);
};

}  // namespace Kestrimond
