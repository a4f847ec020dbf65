// A BBB image: raw samples described by the text header beside them (same name,
// suffix "hdr"), opened as a raw reader configured from that header.
#pragma once

#include "readers/kxi_rawImageReader.h"

namespace Kestrimond {

class KXIBBBImageReader : public KXIRawImageReader {
public:
  static KXIBBBImageReader* create();

  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);
  KX_STATUS initialize(const char* path, bool useWorldFile);

protected:
  KXIBBBImageReader() = default;
  ~KXIBBBImageReader() override = default;
};

}  // namespace Kestrimond
