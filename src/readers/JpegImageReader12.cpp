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

// Only the DCT processes at 12 bits: this build would also take lossless frames and
// other precisions, which its sample buffers do not hold.
bool acceptFrame(j_decompress_ptr cinfo, char* message, size_t size) {
  if (cinfo->process != JPROC_SEQUENTIAL && cinfo->process != JPROC_PROGRESSIVE) {
    std::snprintf(message, size, "%s", cinfo->process == JPROC_LOSSLESS ? "lossless process" : "unknown process");
    return false;
  }
  if (cinfo->data_precision != 12) {
    std::snprintf(message, size, "unsupported precision %d", cinfo->data_precision);
    return false;
  }
  return true;
}

#define KXI_JPEG_ACCEPT acceptFrame
#define KXI_JPEG_OUT uint16_t
#define KXI_JPEG_MAX 4095
#define KXI_JPEG_CREATE createDecoder
#include "readers/JpegImageReaderBuild.inc"
#undef KXI_JPEG_OUT
#undef KXI_JPEG_MAX
#undef KXI_JPEG_CREATE
#undef KXI_JPEG_ACCEPT

}  // namespace jpeg12

JpegBuildDecoder* createJpegDecoder12() { return jpeg12::createDecoder(); }

}  // namespace Kestrimond
