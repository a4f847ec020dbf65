/*
 * Chains a stream source, a manager and an image stage, stopping at the first failure, and hands
 * out references only once the stage is created.
 */
#include "j2k/j2k_openFile.h"

#include <new>

#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

KX_STATUS j2kOpenFileReader(const KXFileSpec& file, bool useWorldFile, RC<JPCReader>& reader,
                            RC<Jpeg2000ReaderManager>* manager) {
  reader = nullptr;
  if (manager != nullptr) *manager = nullptr;
  auto* source = new (std::nothrow) Jpeg2000ReaderStreamSource();
  if (source == nullptr) return KX_STS_OutOfMemory;
  KX_STATUS status = source->initialize(file, useWorldFile);
  if (status != KX_STS_Success) {
    // The source is still owned here, so each exit before the manager receives it must delete it.
    delete source;
    return status;
  }
  Jpeg2000ReaderManager* created = Jpeg2000ReaderManager::create();
  if (created == nullptr) {
    delete source;
    return KX_STS_OutOfMemory;
  }
  RC<Jpeg2000ReaderManager> holder(created);
  // The holder has its own reference, so its destructor covers the early return below.
  created->release();
  if ((status = created->initialize(source, true)) != KX_STS_Success) return status;
  JPCReader* opened = nullptr;
  status = created->createImageStage(0, true, -1.0f, opened);
  // The reader keeps the manager alive; the creation reference goes.
  if (opened != nullptr) {
    // Must precede the release, which could otherwise drop the last reference.
    if (status == KX_STS_Success) reader = opened;
    opened->release();
  }
  if (status == KX_STS_Success && manager != nullptr) *manager = holder;
  return status;
}

}  // namespace Kestrimond
