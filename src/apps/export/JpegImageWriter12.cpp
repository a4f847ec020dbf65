// The JPEG writer's encoder over the 12-bit libjpeg, whose functions carry their own
// prefix so that it links beside the 8-bit one.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// The library was built with its lossless coder, which adds a method to the memory
// manager: its headers give that layout only with the internal options on. Its headers
// also declare C functions without saying so.
#define JPEG_INTERNAL_OPTIONS
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}

#include "apps/export/JpegImageWriterBuild.h"
#include "support/kx_ioStreamInf.h"

static_assert(BITS_IN_JSAMPLE == 12, "the 12-bit encoder needs the 12-bit libjpeg's headers");

namespace Kestrimond {
namespace jpegw12 {

#define KXI_JPEG_IN uint16_t
#define KXI_JPEG_CREATE createEncoder
#include "apps/export/JpegImageWriterBuild.inc"
#undef KXI_JPEG_IN
#undef KXI_JPEG_CREATE

}  // namespace jpegw12

JpegBuildEncoder* createJpegEncoder12() { return jpegw12::createEncoder(); }

}  // namespace Kestrimond
