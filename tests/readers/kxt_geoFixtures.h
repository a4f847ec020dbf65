// Spatial references for the geo tests, made through the system's own conversion so
// that every test compares against the same WKT form.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "readers/kxi_geoMetadataUtils.h"

namespace kxt {

// The WKT of any spatial-reference text GDAL accepts ("EPSG:26910", PROJ strings).
inline std::string wktOf(const char* srs) {
  char* wkt = nullptr;
  EXPECT_EQ(Kestrimond::KXIGeoMetadataUtils::convertSRSToWKT(srs, wkt), Kestrimond::KX_STS_Success) << srs;
  std::string text = wkt ? wkt : "";
  delete[] wkt;
  return text;
}

}  // namespace kxt
