// LAN files.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/LANImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file is written and closed before the reader opens it by name, and the next run overwrites
  // it.
  const std::string path = kxf::writeScratch("image.lan", data, size);
  kxf::openAndRead<LANImageReader>([&](LANImageReader& r) { return r.initialize(KXFileSpec(path.c_str()), false); });
  return 0;
}
