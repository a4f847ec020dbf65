#include "readers/kxi_gdalAdapter.h"

#include <cstdlib>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <ogr_spatialref.h>

#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"

namespace Kestrimond {

namespace {

bool fileIn(const char* folder, const char* name) {
  if (folder == nullptr || folder[0] == '\0')
    return false;
  KXFileSpec file(folder, name);
  return KXFileUtils::fileExists(file) && !KXFileUtils::isDirectory(file);
}

// The system without its AXIS nodes; null when that fails.
KXIGDALAdapter::SRS withoutAxes(OGRSpatialReferenceH srs) {
  std::string stripped = KXIGDALAdapter::withoutNodes(KXIGDALAdapter::exportWKT(srs), "AXIS", false);
  return stripped.empty() ? nullptr : KXIGDALAdapter::newSRS(stripped.c_str());
}

bool isSameIgnoringAxisOrder(OGRSpatialReferenceH a, OGRSpatialReferenceH b) {
  const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                           "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  return OSRIsSameEx(a, b, options) != 0;
}

}  // namespace

void KXIGDALAdapter::SRSDeleter::operator()(OGRSpatialReferenceH srs) const {
  OSRDestroySpatialReference(srs);
}

KXIGDALAdapter::SRS KXIGDALAdapter::newSRS(const char* wkt) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (srs == nullptr)
    return nullptr;
  SRS owned(srs);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  if (wkt != nullptr) {
    // importFromWkt reads only the text itself, never a file it might name.
    char* cursor = const_cast<char*>(wkt);
    if (OSRImportFromWkt(srs, &cursor) != OGRERR_NONE)
      return nullptr;
  }
  return owned;
}

bool KXIGDALAdapter::setFromUserInput(OGRSpatialReferenceH srs, const char* text) {
  if (srs == nullptr || text == nullptr)
    return false;
  const char* options[] = {"ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=NO", nullptr};
  bool ok = OGRSpatialReference::FromHandle(srs)->SetFromUserInput(text, options) == OGRERR_NONE;
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  return ok;
}

std::string KXIGDALAdapter::exportWKT(OGRSpatialReferenceH srs) {
  if (srs == nullptr)
    return {};
  // WKT1 as GDAL writes it wherever it can describe the system; some systems (the
  // Michigan variant of the Lambert projection, say) exist only in WKT2.
  for (const char* format : {"FORMAT=WKT1_GDAL", "FORMAT=WKT2_2018"}) {
    const char* options[] = {format, nullptr};
    char* text = nullptr;
    std::string result;
    if (OSRExportToWktEx(srs, &text, options) == OGRERR_NONE && text != nullptr)
      result = text;
    CPLFree(text);
    if (!result.empty())
      return result;
  }
  return {};
}

bool KXIGDALAdapter::sameSystems(OGRSpatialReferenceH a, OGRSpatialReferenceH b) {
  if (a == nullptr || b == nullptr)
    return false;
  if (isSameIgnoringAxisOrder(a, b))
    return true;
  if (!OSRIsProjected(a) || !OSRIsProjected(b))
    return false;
  SRS strippedA = withoutAxes(a);
  SRS strippedB = withoutAxes(b);
  return strippedA && strippedB && isSameIgnoringAxisOrder(strippedA.get(), strippedB.get());
}

std::string KXIGDALAdapter::withoutNodes(const std::string& wkt, const char* name, bool rootOnly) {
  // Node surgery on the text: GDAL's spatial-reference object no longer follows edits
  // of its node tree.
  OGR_SRSNode root;
  const char* cursor = wkt.c_str();
  if (wkt.empty() || root.importFromWkt(&cursor) != OGRERR_NONE)
    return {};
  if (rootOnly) {
    int child = root.FindChild(name);
    if (child >= 0)
      root.DestroyChild(child);
  } else {
    root.StripNodes(name);
  }
  char* text = nullptr;
  std::string result;
  if (root.exportToWkt(&text) == OGRERR_NONE && text != nullptr)
    result = text;
  CPLFree(text);
  return result;
}

void* KXIGDALAdapter::createTransformer(const char* srcWKT, const char* dstWKT) {
  SRS src = newSRS(srcWKT);
  SRS dst = newSRS(dstWKT);
  if (!src || !dst)
    return nullptr;
  // The transformer keeps its own copies of both systems.
  return GDALCreateReprojectionTransformerEx(src.get(), dst.get(), nullptr);
}

void KXIGDALAdapter::destroyTransformer(void* transformer) {
  if (transformer != nullptr)
    GDALDestroyReprojectionTransformer(transformer);
}

std::string KXIGDALAdapter::gdalDataPath() {
  const char* value = CPLGetConfigOption("GDAL_DATA", nullptr);
  return value ? std::string(value) : std::string();
}

bool KXIGDALAdapter::holdsGDALData(const char* folder) {
  return fileIn(folder, "gdalvrt.xsd") || fileIn(folder, "header.dxf");
}

bool KXIGDALAdapter::holdsPROJData(const char* folder) { return fileIn(folder, "proj.db"); }

bool KXIGDALAdapter::usePROJData(const char* folder) {
  // PROJ 9 reads PROJ_DATA and still honours PROJ_LIB; contexts that GDAL already made
  // pick the folder up through the search paths.
  if (setenv("PROJ_DATA", folder, 1) != 0 || setenv("PROJ_LIB", folder, 1) != 0)
    return false;
  const char* paths[] = {folder, nullptr};
  OSRSetPROJSearchPaths(paths);
  return true;
}

bool KXIGDALAdapter::projDatabaseUsable() {
  SRS srs = newSRS();
  return srs && OSRImportFromEPSG(srs.get(), 4326) == OGRERR_NONE;
}

}  // namespace Kestrimond
