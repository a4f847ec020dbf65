// The JPEG writer's encoder over the 8-bit libjpeg (libjpeg-turbo).
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// The 12-bit libjpeg's folder is on the include path and holds headers of the same
// names; this file takes libjpeg-turbo's by their installed paths.
#include <x86_64-linux-gnu/jconfig.h>
#define JCONFIG_INCLUDED
#include "/usr/include/jpeglib.h"
#include "/usr/include/jerror.h"

#include "apps/export/JpegImageWriterBuild.h"
#include "support/kx_ioStreamInf.h"

static_assert(BITS_IN_JSAMPLE == 8, "the 8-bit encoder needs libjpeg-turbo's 8-bit headers");

namespace Kestrimond {
namespace jpegw8 {

#define KXI_JPEG_IN uint8_t
#define KXI_JPEG_CREATE createEncoder
#include "apps/export/JpegImageWriterBuild.inc"
#undef KXI_JPEG_IN
#undef KXI_JPEG_CREATE

}  // namespace jpegw8

JpegBuildEncoder* createJpegEncoder8() { return jpegw8::createEncoder(); }

}  // namespace Kestrimond
