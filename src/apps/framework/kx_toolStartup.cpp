/*
 * Works out where the program is installed from its own path, points GDAL and PROJ at the data
 * folders under that root, then checks both settings. Values already in the environment win over
 * the derived ones. An unknown root skips the setting step, yet the checks and the printed warning
 * still run.
 */
#include "apps/framework/kx_toolStartup.h"

#include <cstdio>
#include <cstdlib>

#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

std::string kxInstallationRoot(const char* argv0) {
  KXFileSpec program;
  if (argv0 == nullptr || *argv0 == '\0' || KXFileUtils::getFullPath(argv0, program) != 0 || program.empty())
    return std::string();
  std::string folder = program.dirname().utf8() != nullptr ? program.dirname().utf8() : "";
  int counter = 1;
  // counter is the number of real folder names still to drop. A ".." raises it because it cancels
  // the name before it, while "." and empty parts leave it alone. /opt/k/bin gives /opt/k;
  // /opt/k/bin/x/.. goes to 2, then drops x and bin and gives /opt/k too. Running out of path
  // first gives an empty root.
  while (counter != 0) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (folder.empty() || folder == "/" || slash == std::string::npos) return std::string();
    const std::string last = folder.substr(slash + 1);
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    if (last == "..") ++counter;
    else if (last != "." && !last.empty()) --counter;
  }
  return folder;
}

void kxSetUpToolEnvironment(const char* argv0, bool etcFallback) {
  const std::string root = kxInstallationRoot(argv0);
  if (!root.empty()) {
    auto folder = [&root](const char* a, const char* b) { return root + "/" + a + "/" + b; };
    auto isFolder = [](const std::string& path) { return KXFileUtils::isDirectory(KXFileSpec(path.c_str())); };
    const std::string data = folder("libproject", "data"), nad = folder("libproject", "nad");
    const std::string etc = folder("etc", "gdal");
    if (std::getenv("GDAL_DATA") == nullptr) {
      if (isFolder(data)) KXIGeoMetadataUtils::setGDALEnv(data.c_str());
      else if (etcFallback && isFolder(etc)) KXIGeoMetadataUtils::setGDALEnv(etc.c_str());
    }
    if (std::getenv("PROJ_LIB") == nullptr) {
      if (isFolder(nad)) KXIGeoMetadataUtils::setPROJLibEnv(nad.c_str());
      else if (etcFallback && isFolder(etc)) KXIGeoMetadataUtils::setPROJLibEnv(etc.c_str());
    }
    const std::string projso = folder("libproject", "libproj.so");
    if (std::getenv("PROJSO") == nullptr && KXFileUtils::fileExists(projso.c_str()))
      KXIGeoMetadataUtils::setPROJEnv(projso.c_str());
  }
  const bool gdalBad = KXIGeoMetadataUtils::isGDALEnvValid() != 0;
  const bool projBad = KXIGeoMetadataUtils::isPROJEnvValid() != 0;
  // Comes after both checks, so a status they may have left behind does not stay recorded for the
  // tool's later work.
  KXUtilStatusData::clear();
  if (gdalBad || projBad) {
    std::printf("\n%s\n", "Warning: application may not run because the following environment variables are not set:");
    if (gdalBad) std::printf("GDAL_DATA\n");
    if (projBad) std::printf("PROJSO\n");
    std::printf("\n");
  }
}

}  // namespace Kestrimond
