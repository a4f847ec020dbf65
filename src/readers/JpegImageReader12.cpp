// The JPEG reader's decoder over the 12-bit libjpeg, whose functions carry their own
// prefix so that it links beside the 8-bit one.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

// The library was built with its lossless coder, which adds a method to the memory
// manager: its headers give that layout only with the internal options on. Its headers
// also declare C functions without saying so.
#define JPEG_INTERNAL_OPTIONS
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}

#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "readers/JpegImageReaderBuild.h"
#include "support/kx_ioStreamInf.h"

static_assert(BITS_IN_JSAMPLE == 12, "the 12-bit decoder needs the 12-bit libjpeg's headers");

namespace Kestrimond {
namespace jpeg12 {

#define KXI_JPEG_OUT uint16_t
#define KXI_JPEG_MAX 4095
#define KXI_JPEG_CREATE createDecoder
#include "readers/JpegImageReaderBuild.inc"
#undef KXI_JPEG_OUT
#undef KXI_JPEG_MAX
#undef KXI_JPEG_CREATE

}  // namespace jpeg12

JpegBuildDecoder* createJpegDecoder12() { return jpeg12::createDecoder(); }

}  // namespace Kestrimond
