// The part of the JPEG writer that depends on one libjpeg build: the 8-bit build
// (libjpeg-turbo) and the 12-bit build (its own mangled names) each provide an encoder
// behind this interface, so both live in one process and the writer needs neither
// build's headers. After a libjpeg error the encoder has destroyed its compressor and
// refuses every further call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIOStreamInf;

class JpegBuildEncoder {
public:
  virtual ~JpegBuildEncoder() = default;
  // Starts compression into the stream: gray for 1 component, RGB for 3. Quality and
  // smoothing outside 1..100 keep libjpeg's defaults.
  virtual KX_STATUS begin(KXIOStreamInf* stream, uint32_t width, uint32_t height, int components, int quality,
                          int smoothing) = 0;
  // count interleaved rows of samples (uint8 or uint16 as the build takes), rowStride
  // samples apart.
  virtual KX_STATUS writeRows(const void* rows, uint32_t count, size_t rowStride) = 0;
  virtual KX_STATUS finish() = 0;
  // libjpeg's message of the last failure.
  virtual const char* message() const = 0;
};

JpegBuildEncoder* createJpegEncoder8();
JpegBuildEncoder* createJpegEncoder12();

}  // namespace Kestrimond
