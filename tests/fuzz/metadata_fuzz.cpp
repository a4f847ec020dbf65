// The classical metadata block: parsed into a database, then dumped plain, brief and
// formatted.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataDumper.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream in;
  if (!kxf::fillStream(in, data, size))
    return 0;
  KXIMetadataDatabase db;
  KXIMetadataClassicalReader reader(db, in);
  reader.read();  // records read before a failure stay and are dumped too
  for (int mode = 0; mode < 3; ++mode) {
    KXIODynamicMemStream out;
    if (out.initialize(1024, 2.0f) != KX_STS_Success || out.open() != KX_STS_Success)
      return 0;
    KXIMetadataDumper dumper(db, &out, mode == 1);
    if (mode == 2)
      dumper.writeFormatted(false);
    else
      dumper.write();
  }
  return 0;
}
