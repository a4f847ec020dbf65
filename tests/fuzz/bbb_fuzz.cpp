// BBB images: the text header (first part of the input) beside the raw samples (the
// rest), opened through the raw reader and read.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/kxi_bbbImageReader.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kxf::Split parts = kxf::split(data, size);
  kxf::writeScratch("image.hdr", parts.first, parts.firstSize);
  const std::string path = kxf::writeScratch("image.bbb", parts.rest, parts.restSize);
  kxf::openAndRead<KXIBBBImageReader>([&](KXIBBBImageReader& r) { return r.initialize(path.c_str(), false); });
  return 0;
}
