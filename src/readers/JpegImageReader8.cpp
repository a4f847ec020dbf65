// The JPEG reader's decoder over the 8-bit libjpeg (libjpeg-turbo).
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

// The 12-bit libjpeg's folder is on the include path and holds headers of the same
// names; this file takes libjpeg-turbo's by their installed paths.
#include <x86_64-linux-gnu/jconfig.h>
#define JCONFIG_INCLUDED
#include "/usr/include/jpeglib.h"
#include "/usr/include/jerror.h"

#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "readers/JpegImageReaderBuild.h"
#include "support/kx_ioStreamInf.h"

static_assert(BITS_IN_JSAMPLE == 8, "the 8-bit decoder needs libjpeg-turbo's 8-bit headers");

namespace Kestrimond {
namespace jpeg8 {

#define KXI_JPEG_OUT uint8_t
#define KXI_JPEG_MAX 255
#define KXI_JPEG_CREATE createDecoder
#include "readers/JpegImageReaderBuild.inc"
#undef KXI_JPEG_OUT
#undef KXI_JPEG_MAX
#undef KXI_JPEG_CREATE

}  // namespace jpeg8

JpegBuildDecoder* createJpegDecoder8() { return jpeg8::createDecoder(); }

}  // namespace Kestrimond
