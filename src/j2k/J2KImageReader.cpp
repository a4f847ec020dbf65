/*
 * Opens a source in steps: initialize makes the byte source, then open puts a manager over it, has
 * it create the reader of codestream 0 and passes that reader to init. A tile mask must be set
 * before initialize, because open hands it over just once.
 */
#include "j2k/J2KImageReader.h"

#include <new>

#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

J2KImageReader* J2KImageReader::create() { return new (std::nothrow) J2KImageReader(); }

J2KImageReader::J2KImageReader() = default;

J2KImageReader::~J2KImageReader() {
  // The stages read through the source: they go first.
  releasePreviousStageNow();
  // The reader goes before the manager that created it, and the manager before the source it was
  // initialized with.
  m_reader.clear();
  m_manager.clear();
  m_source.reset();
}

KX_STATUS J2KImageReader::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  m_maskedTiles = tiles;
  m_numMaskedTiles = count;
  return KX_STS_Success;
}

KX_STATUS J2KImageReader::initialize(KXIOStreamInf* stream, bool persistent, float rate, bool) {
  m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
  if (m_source == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = m_source->initialize(stream, nullptr);
  return status != KX_STS_Success ? status : open(persistent, rate);
}

KX_STATUS J2KImageReader::initialize(const KXFileSpec& file, bool persistent, float rate, bool useWorldFile) {
  m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
  if (m_source == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = m_source->initialize(file, useWorldFile);
  return status != KX_STS_Success ? status : open(persistent, rate);
}

KX_STATUS J2KImageReader::open(bool persistent, float rate) {
  Jpeg2000ReaderManager* manager = Jpeg2000ReaderManager::create();
  if (manager == nullptr) return KX_STS_OutOfMemory;
  m_manager = manager;
  manager->release();  // the RC holds the one reference
  KX_STATUS status = m_manager->initialize(m_source.get(), false);
  // The mask reaches the manager before the reader is created; a count of 0 skips the call.
  if (status == KX_STS_Success && m_numMaskedTiles != 0)
    status = m_manager->setTileMaskList(m_maskedTiles, m_numMaskedTiles);
  if (status != KX_STS_Success) return status;
  JPCReader* reader = nullptr;
  status = m_manager->createImageStage(0, persistent, rate, reader);
  if (status != KX_STS_Success) {
    // A failed creation may still have set the pointer, and no RC holds that reference yet, so it
    // is given back here.
    if (reader != nullptr) reader->release();
    return status;
  }
  m_reader = reader;
  // m_reader holds a reference of its own by now, so the one from createImageStage is dropped and
  // the raw pointer stays valid for init.
  reader->release();
  return init(reader);
}

KX_STATUS J2KImageReader::readMetadataBox(const uint8_t uuid[16], KXIOStreamInf& stream) {
  return m_source->readMetadataBox2(uuid, stream);
}

uint32_t J2KImageReader::getModifications(const KXIScene& scene) const {
  // Until open has stored a reader the answer is unknown; getEncodingCost gives 0 in the same
  // state.
  return m_reader != nullptr ? m_reader->getModifications(scene) : KXI_MODIFICATION_UNKNOWN;
}

int64_t J2KImageReader::getEncodingCost(const KXIScene& scene) const {
  return m_reader != nullptr ? m_reader->getEncodingCost(scene) : 0;
}

}  // namespace Kestrimond
