// The classical metadata block: parsed into a database, then dumped plain, brief and
// formatted.
#include <cstddef>
#include <cstdint>

#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataDumper.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KXIODynamicMemStream::MaxLength)
    return 0;
  KXIODynamicMemStream in;
  if (in.initialize(uint32_t(size > 0 ? size : 1), 2.0f) != KX_STS_Success || in.open() != KX_STS_Success)
    return 0;
  in.write(data, uint32_t(size));
  in.seek(0, KX_IO_SEEK_START);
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
