#include "apps/amend/amend_jpeg2000.h"

#include <cstdio>

namespace Amend {

Kestrimond::KX_STATUS rewriteJpeg2000(const Kestrimond::KXFileSpec&, Kestrimond::KXCmdLine&,
                                      Kestrimond::KXFileReplacer&, const MarkerChoices&) {
  std::printf("Error: JPEG 2000 files cannot be amended by this build\n");
  return StsJpeg2000Unavailable;
}

}  // namespace Amend
