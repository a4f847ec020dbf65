// The JPEG 2000 side of zbamend: the metadata edit of a .jp2 file, its codestream's
// packets copied unchanged onto the replacement's temporary stream.
#pragma once

#include <cstdint>
#include <functional>

#include "support/kx_status.h"

namespace Kestrimond {
class KXFileReplacer;
class KXFileSpec;
class KXIImageStage;
class KXIMetadataDatabase;
}  // namespace Kestrimond

namespace Amend {

// Marker choices of the -jp2_* switches.
struct MarkerChoices {
  bool plt = true;
  uint8_t tlm = 255;
  int tilePartFlags = 0;  // 1 R, 2 L, 4 C
};

// Applies the edit to the stage's metadata database and overrides.
using ChangeMetadata = std::function<Kestrimond::KX_STATUS(Kestrimond::KXIImageStage*, Kestrimond::KXIMetadataDatabase&)>;

// Reads the file by the name `reading`, edits it and writes the new file to the
// replacement's temporary file (opened here once the edit succeeded).
Kestrimond::KX_STATUS rewriteJpeg2000(const Kestrimond::KXFileSpec& reading, Kestrimond::KXFileReplacer& replacer,
                                      const MarkerChoices& choices, const ChangeMetadata& change);

}  // namespace Amend
