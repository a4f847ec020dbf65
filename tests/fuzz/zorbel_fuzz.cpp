// Any Zorbel file (ZG2, ZG3, ZG4, composites with an overview) through the image reader,
// then every tile and the overview through its stage manager.
#include <cstddef>
#include <cstdint>

#include "image/kxi_imageStage.h"
#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader works on this stream until it is released, so the stream must stay alive to the end
  // of the function.
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  ZorbelImageReader* reader = ZorbelImageReader::create();
  if (reader == nullptr)
    return 0;
  if (reader->initialize(&stream, nullptr, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_KEEP_OPEN) ==
      KX_STS_Success) {
    // One worker keeps a run repeatable, so a failing input fails again.
    reader->setMaxWorkerThreads(1);
    kxf::readScenes(*reader);
    if (ZorbelImageStageManager* manager = reader->getManager()) {
      // The image count comes from the input, so the cap of 8 bounds the work.
      for (uint32_t i = 0; i < manager->getNumImages() && i < 8; ++i) {
        KXIImageStage* tile = nullptr;
        if (manager->createImageStage(i, tile) == KX_STS_Success && tile != nullptr)
          kxf::readScenes(*tile);
        // Released whenever it is set, even if the call returned a failure; the overview is
        // treated the same way.
        if (tile != nullptr)
          tile->release();
      }
      KXIImageStage* overview = nullptr;
      if (manager->hasOverviewImage() && manager->createOverviewImageStage(overview) == KX_STS_Success &&
          overview != nullptr)
        kxf::readScenes(*overview);
      if (overview != nullptr)
        overview->release();
    }
  }
  reader->release();
  return 0;
}
