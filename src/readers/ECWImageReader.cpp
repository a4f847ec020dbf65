/*
 * Narrows the GDAL reader to the ECW driver: one null-ended name list serves both the
 * registration, run once per process, and the choice of drivers.
 */
#include "readers/ECWImageReader.h"

#include <mutex>
#include <new>

namespace Kestrimond {

namespace {
const char* const kDrivers[] = {"ECW", nullptr};
}  // namespace

ECWImageReader* ECWImageReader::create() { return new (std::nothrow) ECWImageReader(); }

void ECWImageReader::registerDriver() {
  static std::once_flag need_init;
  std::call_once(need_init, [] { registerDrivers(kDrivers); });
}

const char* const* ECWImageReader::getDriverNames() const { return kDrivers; }

}  // namespace Kestrimond
