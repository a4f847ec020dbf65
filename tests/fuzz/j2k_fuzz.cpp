// A JP2/JPX file or raw codestream through the JPEG 2000 image reader (and so its
// manager and metadata): small scenes at several magnifications, then one layer, the
// lowest precision and band subsets, then the file's other codestreams.
//
// Codestreams cut inside a tile-part are opened (headers, tile-part index, metadata) but
// not decoded: they decode in OpenJPEG's lenient mode, where OpenJPEG 2.5.0 reads past
// its buffers when it skips a packet claiming more bytes than its cut tile-part holds
// (a fault of the library, not of the reader; see the JPCReader strict-mode tests).
#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KCodestream.h"
#include "j2k/J2KImageReader.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

bool decodable(const JPCReader* reader) {
  return reader != nullptr && reader->getUnderlyingCodestream() != nullptr &&
         !reader->getUnderlyingCodestream()->isCut();
}

// The upper-left corner (at most 40 x 40) at full and quarter magnification.
void readCorner(KXIImageStage& stage, const KXIPixel& pixel) {
  for (double mag : {1.0, 0.25}) {
    const double w = std::min(40.0, std::floor(stage.getWidth() * mag));
    const double h = std::min(40.0, std::floor(stage.getHeight() * mag));
    if (w < 1 || h < 1)
      continue;
    KXISceneBuffer buffer(pixel, unsigned(w), unsigned(h));
    stage.read(KXIScene(0, 0, w, h, mag), buffer);
  }
}

// Band subsets: the last band alone, and the last and first in that order.
void readBands(KXIImageStage& stage) {
  const unsigned short bands = stage.getNumBands();
  if (bands < 2)
    return;
  const unsigned short last[1] = {uint16_t(bands - 1)}, pair[2] = {uint16_t(bands - 1), 0};
  readCorner(stage, KXIPixel(stage.getPixelProps(), last, 1));
  readCorner(stage, KXIPixel(stage.getPixelProps(), pair, 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  J2KImageReader* reader = J2KImageReader::create();
  if (reader == nullptr)
    return 0;
  if (reader->initialize(&stream, true, -1.0f, false) == KX_STS_Success && decodable(reader->getReader())) {
    kxf::readScenes(*reader);
    readBands(*reader);
    if (reader->getParameter_MaxLayers() > 1 && reader->setParameter_Layers(1) == KX_STS_Success)
      readCorner(*reader, reader->getPixelProps());
    if (reader->setParameter_Precision(reader->getParameter_MinPrecision()) == KX_STS_Success)
      readCorner(*reader, reader->getPixelProps());
    Jpeg2000ReaderManager* manager = reader->getManager();
    for (uint32_t i = 1; manager != nullptr && i < manager->getNumCodestreams() && i < 4; ++i) {
      JPCReader* other = nullptr;
      if (manager->createImageStage(i, true, -1.0f, other) == KX_STS_Success && decodable(other))
        kxf::readScenes(*other);
      if (other != nullptr)
        other->release();
    }
  }
  reader->release();
  return 0;
}
