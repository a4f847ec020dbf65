/*
 * Binds the GDAL-backed reader to its PNG driver: one null-terminated table serves both the driver
 * registration, done once per process, and the driver name query.
 */
#include "readers/PNGImageReader.h"

#include <mutex>
#include <new>

namespace Kestrimond {

namespace {
const char* const kDrivers[] = {"PNG", nullptr};
}  // namespace

PNGImageReader* PNGImageReader::create() { return new (std::nothrow) PNGImageReader(); }

void PNGImageReader::registerDriver() {
  static std::once_flag need_init;
  std::call_once(need_init, [] { registerDrivers(kDrivers); });
}

const char* const* PNGImageReader::getDriverNames() const { return kDrivers; }

}  // namespace Kestrimond
