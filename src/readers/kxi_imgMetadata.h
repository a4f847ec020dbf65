// Erdas Imagine projection records ("IMG::" metadata) to WKT: the projection-parameters
// record (projection number, zone, 15 parameters, spheroid) and the map-information
// record (projection and units names), following the Imagine projection model.
#pragma once

#include <cstdint>
#include <string>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIMetadataDatabase;

struct KXIIMGSpheroid {
  std::string name;
  double a = 0.0;  // semi-major axis
  double b = 0.0;  // semi-minor axis
  double eSquared = 0.0;
  double radius = 0.0;
};

struct KXIIMGProParameters {
  int32_t type = 0;  // 0 internal, 1 external
  int32_t number = 0;
  std::string name;
  int32_t zone = 0;
  // p[0..14]; angles in radians.
  double params[15] = {};
  KXIIMGSpheroid spheroid;
};

struct KXIIMGMapInfo {
  std::string projectionName;
  std::string unitsName;
};

// The Imagine datum record; this system never has one.
struct KXIIMGDatum;

class KXIIMGMetadata {
public:
  KXIIMGMetadata() = delete;

  static bool hasIMGTags(const KXIMetadataDatabase& db);
  static KX_STATUS removeIMGTags(KXIMetadataDatabase& db);
  static KX_STATUS getWKT(const KXIMetadataDatabase& db, char*& wkt);
  // A new[] WKT; 1 when the records give no system.
  static KX_STATUS getWKT(const KXIIMGDatum* datum, const KXIIMGProParameters* projection,
                          const KXIIMGMapInfo* mapInfo, char*& wkt);

  // The State Plane zone code of an Imagine zone number (a negative zone is the code
  // negated); 0 when the number is unknown.
  static int32_t statePlaneZone(int32_t imagineZone);
  // Metres per unit of a units name (case ignored); 1.0 for names not in the table.
  static double unitFactor(const char* unitsName);
};

}  // namespace Kestrimond
