#include "j2k/Jpeg2000ReaderManager.h"

#include <gdal/gdaljp2metadata.h>

#include <new>

#include "image/kxi_pixel.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_support.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() { return new (std::nothrow) Jpeg2000ReaderManager(); }

Jpeg2000ReaderManager::Jpeg2000ReaderManager() = default;

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
  m_gml.reset();
  if (m_ownsSource) delete m_source;
}

KX_STATUS Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source, bool ownsSource) {
  if (source == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  m_source = source;
  m_ownsSource = ownsSource;
  // Warnings are dropped; errors are recorded and become 50905 once the codec returns.
  m_warnings.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_IGNORE));
  m_errors.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_FAIL));
  if (m_warnings == nullptr || m_errors == nullptr) return KX_STS_OutOfMemory;

  const uint32_t count = m_source->getNumCodestreams();
  setNumImages(count);
  try {
    m_settings.assign(count, Settings{});
    m_info.assign(count, Jpeg2000ImageInfo{});
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  for (uint32_t i = 0; i < count; ++i) {
    JPCReader* reader = nullptr;
    const KX_STATUS status = createImageStage(i, true, -1.0f, reader);
    if (status != KX_STS_Success) {
      if (reader != nullptr) reader->release();
      return status;
    }
    Jpeg2000ImageInfo& info = m_info[i];
    info.width = reader->getWidth();
    info.height = reader->getHeight();
    info.numBands = reader->getPixelProps().getNumBands();
    info.dataType = reader->getPixelProps().getDataType();
    info.colorSpace = reader->getPixelProps().getColorSpace();
    info.geoCoord = reader->getGeoCoord();
    reader->release();
  }
  return readGML();
}

KX_STATUS Jpeg2000ReaderManager::prepImageStage(uint32_t index, bool persistent, float rate) {
  if (index < m_settings.size()) m_settings[index] = Settings{persistent, rate};
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  stage = nullptr;
  const Settings settings = index < m_settings.size() ? m_settings[index] : Settings{};
  JPCReader* reader = nullptr;
  const KX_STATUS status = createImageStage(index, settings.persistent, settings.rate, reader);
  if (status != KX_STS_Success) {
    if (reader != nullptr) reader->release();
    return status;
  }
  stage = reader;
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::createImageStage(uint32_t index, bool persistent, float rate, JPCReader*& reader) {
  reader = nullptr;
  if (m_source == nullptr) return KXUtilStatusData::push(KX_STS_BadCallingContext);
  try {
    KXIMetadataDatabase metadata;
    loadMetadata(metadata);
    reader = JPCReader::create();
    if (reader == nullptr) return KX_STS_OutOfMemory;
    KX_STATUS status = reader->initialize(this, m_source, index, persistent, rate, metadata);
    if (status != KX_STS_Success) return status;
    if (!m_tileMask.empty()) reader->setTileMaskList(m_tileMask.data(), uint32_t(m_tileMask.size()));
    if (m_hasGML && m_source->getWorldFileStream() == nullptr) return reader->overrideGeoCoord(m_gmlGeoCoord);
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

const Jpeg2000ImageInfo* Jpeg2000ReaderManager::getImageInfo(uint32_t index) const {
  return index < m_info.size() ? &m_info[index] : nullptr;
}

uint32_t Jpeg2000ReaderManager::getNumCodestreams() const { return getNumImages(); }

const char* Jpeg2000ReaderManager::getSrcID() const { return m_source != nullptr ? m_source->getSrcID() : nullptr; }

KX_STATUS Jpeg2000ReaderManager::readMetadataBox(const uint8_t uuid[16], uint8_t*& bytes, uint32_t& length) {
  return m_source->readMetadataBox(uuid, bytes, length);
}

KX_STATUS Jpeg2000ReaderManager::readMetadataBox2(const uint8_t uuid[16], KXIOStreamInf& stream) {
  return m_source->readMetadataBox2(uuid, stream);
}

bool Jpeg2000ReaderManager::isJPC() const { return m_source == nullptr || m_source->getFamilySource() == nullptr; }

bool Jpeg2000ReaderManager::isJP2() const { return !isJPC() && m_source->getFamilySource()->is_jp2(); }

bool Jpeg2000ReaderManager::isJP2Compatible() const {
  return !isJPC() && m_source->getFamilySource()->is_jp2_compatible();
}

KX_STATUS Jpeg2000ReaderManager::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  try {
    if (tiles == nullptr || count == 0) {
      m_tileMask.clear();
    } else {
      m_tileMask.assign(tiles, tiles + count);
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::loadMetadata(KXIMetadataDatabase& db) {
  processKXIBox(db);
  processZBQBox(db);
  processGeoTIFFBox(db);
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::processKXIBox(KXIMetadataDatabase&) { return KX_STS_Success; }
KX_STATUS Jpeg2000ReaderManager::processZBQBox(KXIMetadataDatabase&) { return KX_STS_Success; }
KX_STATUS Jpeg2000ReaderManager::processGeoTIFFBox(KXIMetadataDatabase&) { return KX_STS_Success; }

KX_STATUS Jpeg2000ReaderManager::readGML() { return KX_STS_Success; }

uint32_t Jpeg2000ReaderManager::getNumEmbeddedSchemas() const { return 0; }
const char* Jpeg2000ReaderManager::getSchemaData(uint32_t) const { return nullptr; }
const char* Jpeg2000ReaderManager::getSchemaLabel(uint32_t) { return nullptr; }
const char* Jpeg2000ReaderManager::getRootInstanceString() const { return nullptr; }

}  // namespace Kestrimond
