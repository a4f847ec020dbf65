// A NITF file through the NITF reader manager: the headers and every segment, then
// small scenes of every image segment (raw, JPEG, JPEG 2000) and the merged metadata.
#include <cstddef>
#include <cstdint>

#include "image/kxi_imageStage.h"
#include "kxf_fuzzSupport.h"
#include "nitf/NITFReaderManager.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  NITFReaderManager* manager = NITFReaderManager::create();
  if (manager == nullptr)
    return 0;
  if (manager->initialize(&stream) == KX_STS_Success) {
    for (uint32_t i = 0; i < manager->getNumImages() && i < 8; ++i) {
      KXIImageStage* image = nullptr;
      if (manager->createImageStage(i, image) == KX_STS_Success && image != nullptr) {
        kxf::readScenes(*image);
        if (i == 0)
          manager->fixMetadata(*image);
      }
      if (image != nullptr)
        image->release();
    }
  }
  manager->release();
  return 0;
}
