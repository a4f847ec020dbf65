/*
 * Limits the GDAL reader to one fixed driver list, used both for registration and as the answer to
 * getDriverNames.
 */
#include "readers/CADRGImageReader.h"

#include <mutex>
#include <new>

namespace Kestrimond {

namespace {
// The null entry marks the end, as the list travels without a length.
const char* const kDrivers[] = {"NITF", "RPFTOC", "ECRGTOC", "VRT", "JPEG", "JP2ECW", nullptr};
}  // namespace

CADRGImageReader* CADRGImageReader::create() { return new (std::nothrow) CADRGImageReader(); }

void CADRGImageReader::registerDriver() {
  static std::once_flag need_init;
  std::call_once(need_init, [] { registerDrivers(kDrivers); });
}

const char* const* CADRGImageReader::getDriverNames() const { return kDrivers; }

}  // namespace Kestrimond
