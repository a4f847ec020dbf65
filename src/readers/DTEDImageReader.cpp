/*
 * Narrows the GDAL reader to the DTED driver: one null-ended name list serves both the
 * registration, run once per process, and the choice of drivers.
 */
#include "readers/DTEDImageReader.h"

#include <mutex>
#include <new>

namespace Kestrimond {

namespace {
const char* const kDrivers[] = {"DTED", nullptr};
}  // namespace

DTEDImageReader* DTEDImageReader::create() { return new (std::nothrow) DTEDImageReader(); }

void DTEDImageReader::registerDriver() {
  static std::once_flag need_init;
  std::call_once(need_init, [] { registerDrivers(kDrivers); });
}

const char* const* DTEDImageReader::getDriverNames() const { return kDrivers; }

}  // namespace Kestrimond
