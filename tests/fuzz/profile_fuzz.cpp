// JPEG 2000 encoding profiles: an XML file read into writer parameters (includes of
// other files resolved as a user's profile would have them).
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "j2k/writers/JPCWriterParams.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kxf::writeScratch("profile.xml", data, size);
  JPCWriterParams params;
  params.readProfile(KXFileSpec(path.c_str()));
  return 0;
}
