// World files: six numbers from a stream.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "image/kxi_geoCoord.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream in;
  if (!kxf::fillStream(in, data, size))
    return 0;
  KXIGeoCoord coord;
  // The status is dropped on purpose: refusing a malformed text is a normal outcome, and only a
  // crash counts here.
  coord.readWorldFile(in);
  return 0;
}
