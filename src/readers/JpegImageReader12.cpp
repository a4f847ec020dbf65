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
  // Images decoded in several scans keep every coefficient of the image in memory. This
  // build sizes that buffer by the frame header whatever the memory limit says, so the
  // limit is applied here, before anything is allocated.
  if (cinfo->process == JPROC_PROGRESSIVE || cinfo->comps_in_scan < cinfo->num_components) {
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
      const jpeg_component_info& component = cinfo->comp_info[c];
      const uint64_t h = uint64_t(std::max(component.h_samp_factor, 1));
      const uint64_t v = uint64_t(std::max(component.v_samp_factor, 1));
      const uint64_t columns = (uint64_t(component.width_in_data_units) + h - 1) / h * h;
      const uint64_t rows = (uint64_t(component.height_in_data_units) + v - 1) / v * v;
      bytes += columns * rows * DCTSIZE2 * sizeof(JCOEF);
    }
    if (bytes > uint64_t(cinfo->mem->max_memory_to_use)) {
      std::snprintf(message, size, "%llu bytes of coefficients", static_cast<unsigned long long>(bytes));
      return false;
    }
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
