// The part of the JPEG reader that depends on one libjpeg build: the 8-bit build
// (libjpeg-turbo) and the 12-bit build (its own mangled names) each provide a decoder
// behind this interface, so that both builds live in one process and the reader needs
// neither build's headers.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIOStreamInf;
class KXIScene;
class KXISceneBuffer;

class JpegBuildDecoder {
public:
  struct Info {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    uint32_t recommendedRows = 1;
  };

  virtual ~JpegBuildDecoder() = default;
  // Reads the header and starts decompression. On failure the status is returned and
  // libjpeg's message kept in message(); nothing is pushed.
  virtual KX_STATUS setup(KXIOStreamInf* stream, bool nitfOverrideYCC, Info& info) = 0;
  // Rows of the scene into the buffer, band k from component k; restarts from the top
  // when the scene starts above the rows already delivered.
  virtual KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) = 0;
  virtual const char* message() const = 0;
};

// New decoders (null when memory runs out).
JpegBuildDecoder* createJpegDecoder8();
JpegBuildDecoder* createJpegDecoder12();

}  // namespace Kestrimond
