// The JPEG 2000 side of zbamend: the metadata edit of a .jp2 file, rewritten without
// re-coding onto the replacement's temporary stream.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {
class KXCmdLine;
class KXFileReplacer;
class KXFileSpec;
}  // namespace Kestrimond

namespace Amend {

// Marker choices of the -jp2_* switches.
struct MarkerChoices {
  bool plt = true;
  uint8_t tlm = 255;
  int tilePartFlags = 0;  // 1 R, 2 L, 4 C
};

// "JPEG 2000 rewriting is not available in this build" until the writers land.
inline constexpr Kestrimond::KX_STATUS StsJpeg2000Unavailable = 9;

Kestrimond::KX_STATUS rewriteJpeg2000(const Kestrimond::KXFileSpec& input, Kestrimond::KXCmdLine& line,
                                      Kestrimond::KXFileReplacer& replacer, const MarkerChoices& choices);

}  // namespace Amend
