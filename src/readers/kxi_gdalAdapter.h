// The one place where the behaviour of this platform's GDAL, PROJ and libgeotiff is
// bent into the shape the geo code expects: traditional GIS axis order on every
// spatial reference, WKT1 exports, spatial-reference text parsed without file or
// network access, WKT exports, comparisons that ignore axis order, the data folders of GDAL and
// PROJ, and the libgeotiff entry points that GDAL exports without a header.
// Callers hold the geo lock (KXIGeoMetadataUtils) around every call that takes or
// returns a spatial reference.
#pragma once

#include <memory>
#include <string>

#include <geo_normalize.h>
#include <geotiff.h>
#include <ogr_srs_api.h>

namespace Kestrimond {

class KXIGDALAdapter {
public:
  KXIGDALAdapter() = delete;

  struct SRSDeleter {
    void operator()(OGRSpatialReferenceH srs) const;
  };
  using SRS = std::unique_ptr<void, SRSDeleter>;

  // An empty spatial reference (wkt null) or one parsed from WKT; null when the text
  // does not parse. Axis order is always x = longitude / easting.
  static SRS newSRS(const char* wkt = nullptr);
  // Any text GDAL accepts as user input (WKT, "EPSG:n", PROJ strings, well-known
  // names), never reading a file or the network named by the text.
  static bool setFromUserInput(OGRSpatialReferenceH srs, const char* text);
  // WKT1 as GDAL writes it, WKT2 for systems WKT1 cannot describe; empty when the
  // system cannot be exported at all.
  static std::string exportWKT(OGRSpatialReferenceH srs);
  // Same system, whatever the axis order or data-axis mapping; two projected systems
  // that differ only in their AXIS nodes are the same.
  static bool sameSystems(OGRSpatialReferenceH a, OGRSpatialReferenceH b);

  // The WKT without the named nodes: only the root's own child of that name when
  // rootOnly, else every one at any depth. Empty when the text does not parse.
  static std::string withoutNodes(const std::string& wkt, const char* name, bool rootOnly);

  // Reprojection transformer between two WKT systems in traditional axis order; null
  // when either does not parse or PROJ finds no operation. Freed with
  // destroyTransformer.
  static void* createTransformer(const char* srcWKT, const char* dstWKT);
  static void destroyTransformer(void* transformer);

  // GDAL_DATA from the configuration options or the environment; empty when unset.
  static std::string gdalDataPath();
  // Whether the folder holds GDAL's or PROJ's data files.
  static bool holdsGDALData(const char* folder);
  static bool holdsPROJData(const char* folder);
  // Points PROJ at the folder for every context made from now on (environment and
  // GDAL's search paths). False when the environment refuses.
  static bool usePROJData(const char* folder);
  // Whether PROJ can open its database (proj.db), which every EPSG lookup needs.
  static bool projDatabaseUsable();
};

}  // namespace Kestrimond

// libgdal exports these libgeotiff helpers (GTIF handle to and from WKT) without a
// public header.
extern "C" {
char* GTIFGetOGISDefn(GTIF* gtif, const GTIFDefn* defn);
int GTIFSetFromOGISDefn(GTIF* gtif, const char* wkt);
}
