// Start-up of the image tools before their skeleton runs: the installation root found
// from the program's path, GDAL's and PROJ's data folders set from it when the
// environment names none, and the warning when they still cannot be found.
#pragma once

#include <string>

namespace Kestrimond {

// The folder two levels above the program (the parent of its bin folder), walking "."
// and ".." as the path spells them; empty when the program's path is unknown.
std::string kxInstallationRoot(const char* argv0);

// GDAL_DATA from <root>/libproject/data (or, with etcFallback, <root>/etc/gdal),
// PROJ_LIB from <root>/libproject/nad (or <root>/etc/gdal), PROJSO from
// <root>/libproject/libproj.so, each only when unset; then the warning naming the
// variables that are still not usable, on standard output.
void kxSetUpToolEnvironment(const char* argv0, bool etcFallback);

}  // namespace Kestrimond
