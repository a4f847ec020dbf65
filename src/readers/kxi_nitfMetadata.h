// Geo-referencing of NITF image segments: the IGEOLO corner text of each ICORDS kind,
// WKT and an affine geo-referencing from the corners, reprojection of corners to WGS 84
// and the RPC00B records. Corners are four (y, x) pairs in IGEOLO order: upper left,
// upper right, lower right, lower left.
#pragma once

#include <cstdint>

#include <gdal.h>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIGeoCoord;
class KXIMetadataDatabase;

class KXINITFMetadata {
public:
  KXINITFMetadata() = delete;

  // igeolo must hold at least 60 characters (3 otherwise); ICORDS ' ' touches nothing.
  static KX_STATUS parseIGEOLO(char icords, const char* igeolo, double corners[8], int32_t& zone);
  // WKT and geo-referencing of an image of width x height pixels (both at least 1).
  // ICORDS C changes the corners' latitudes to geodetic ones.
  static KX_STATUS createWKT(char icords, double corners[8], int32_t zone, KXIGeoCoord& geo,
                             int32_t width, int32_t height);
  // Four points of the WKT's system to WGS 84 longitude and latitude, written back only
  // when every point transformed into range; else 51311 and the arguments unchanged.
  static KX_STATUS reprojectToWGS84(const char* wkt, double& x0, double& y0, double& x1, double& y1,
                                    double& x2, double& y2, double& x3, double& y3);

  static bool hasRPC(const KXIMetadataDatabase& db);
  // A new RPC description (free with delete), or null when a record is missing or malformed.
  static GDALRPCInfo* getRPCInfo(const KXIMetadataDatabase& db);
  // Removes the 18 RPC records, ignoring those that are absent; 0.
  static KX_STATUS removeRPCMetadataTags(KXIMetadataDatabase& db);
};

}  // namespace Kestrimond
