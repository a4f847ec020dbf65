/*
 * Opens a Zorbel file as one image stage by stacking it on a single tile reader or on a mosaic.
 * Both initialize overloads create the stage manager, let it read the header and tile table, and
 * pass on to protectedInit. That builds the stage below, attaches it as the previous stage,
 * collects level count and lock flag, and applies the world file last. Later queries go to the
 * single reader if there is one, else to the mosaic or the manager.
 */
#include "zorbel/ZorbelImageReader.h"

#include <new>

#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZG3SingleImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/ZorbelSingleImageReaderBase.h"

namespace Kestrimond {

ZorbelImageReader* ZorbelImageReader::create() { return new (std::nothrow) ZorbelImageReader(); }

ZorbelImageReader::~ZorbelImageReader() {
  // The manager goes last, because the stages below were built on it and read through the
  // container or stream it holds.
  releasePreviousStageNow();
  if (m_mosaic != nullptr) m_mosaic->release();
  if (m_single != nullptr) m_single->release();
  if (m_manager != nullptr) m_manager->release();
}

KX_STATUS ZorbelImageReader::initialize(const KXFileSpec& spec, bool useWorldFile, ZorbelMemoryUsage memoryUsage,
                                        ZorbelStreamUsage streamUsage) {
  ZorbelImageStageManager* manager = ZorbelImageStageManager::create();
  if (manager == nullptr) return KX_STS_OutOfMemory;
  // Stored before its initialize is checked, so that the destructor releases it when opening
  // fails.
  m_manager = manager;
  KX_STATUS status = manager->initialize(spec, memoryUsage, streamUsage);
  if (status != 0) return status;
  KXIOStreamInf* worldFile = openWorldFileStream(spec, useWorldFile);
  status = protectedInit(worldFile);
  // Closed whatever protectedInit returned, since the world file has been read by then.
  KXIOStreamUtils::closeStream(worldFile);
  return status;
}

KX_STATUS ZorbelImageReader::initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream,
                                        ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage) {
  ZorbelImageStageManager* manager = ZorbelImageStageManager::create();
  if (manager == nullptr) return KX_STS_OutOfMemory;
  m_manager = manager;
  const KX_STATUS status = manager->initialize(stream, memoryUsage, streamUsage);
  if (status != 0) return status;
  return protectedInit(worldFileStream);
}

KX_STATUS ZorbelImageReader::protectedInit(KXIOStreamInf* worldFileStream) {
  // The manager keeps the four version bytes without the magic, so the magic is put in front
  // again. A file of version 3.4 gives z, o, r, b, 3, 4 and two more bytes, which
  // getZorbelGeneration can judge like the file's own header.
  uint8_t header[8] = {'z', 'o', 'r', 'b', 0, 0, 0, 0};
  m_manager->getZorbelVersion(header[4], header[5], header[6], header[7]);
  ZorbelImageReaderInterface::init(m_manager->getMemoryUsage(), m_manager->getStreamUsage(), header);

  KXIImageStage* previous = nullptr;
  const uint32_t tiles = m_manager->getNumImages();
  // A table without tiles takes this branch too, and createImageStage then refuses index 0 with a
  // bad-parameter status.
  if (tiles < 2) {
    ZorbelSingleImageReaderBase* reader = nullptr;
    const KX_STATUS status = m_manager->createImageStage(0, reader);
    if (status != 0) return status;
    m_single = reader;
    previous = reader;
  } else {
    KXIMosaicFilter* mosaic = KXIMosaicFilter::create();
    if (mosaic == nullptr) return KX_STS_OutOfMemory;
    m_mosaic = mosaic;
    mosaic->setDeleteImages(true);
    // The manager is passed as the source of the tile stages.
    KX_STATUS status = mosaic->initialize(m_manager, nullptr, true, true, KXIMosaicFilter::ALPHA_NONE);
    if (status != 0) return status;
    status = mosaic->setFillMethod(KXI_PIXELFILL_FUZZY, KXISceneBuffer::DefaultFuzzyThreshold);
    if (status != 0) return status;
    previous = mosaic;
  }
  KX_STATUS status = KXIImageFilter::init(previous);
  if (status != 0) return status;
  status = previous->setStripHeight(64);
  if (status != 0) return status;

  // The manager fills in a tile's levels and lock flag when it creates that tile's reader, so this
  // loop has to follow the building of the stages. Tiles with 5, 8 and 6 levels give 8, and one
  // locked tile makes the whole image locked.
  m_numLevels = 0;
  m_locked = false;
  for (uint32_t i = 0; i < tiles; ++i) {
    const ZorbelTileInfo* record = m_manager->getTileInfo(i);
    if (record == nullptr) continue;
    if (record->levels > m_numLevels) m_numLevels = record->levels;
    if (record->locked) m_locked = true;
  }

  if (worldFileStream != nullptr) {
    // A world file that cannot be read leaves the image's own geo-referencing.
    KXIGeoCoord geo(getGeoCoord());
    // Runs after the filter's init, because the starting georeference comes from the previous
    // stage. The file is read into a copy, so a partly read one changes nothing.
    if (geo.readWorldFile(*worldFileStream) == 0) overrideGeoCoord(geo);
  }
  return 0;
}

// The kind decides, as the tile table says; the cast guards against a table changed
// after the reader was made (treatZG3asZG4).
int32_t ZorbelImageReader::tileZeroKind() const {
  // With several tiles there is no single reader, and the kind is given as 0.
  if (m_single == nullptr || m_manager == nullptr) return 0;
  const ZorbelTileInfo* record = m_manager->getTileInfo(0);
  return record != nullptr ? record->kind : 0;
}

ZG2ImageReader* ZorbelImageReader::getZG2ImageReader() const {
  return tileZeroKind() == ZORBEL_TILE_ZG2 ? dynamic_cast<ZG2ImageReader*>(m_single) : nullptr;
}

ZG3SingleImageReader* ZorbelImageReader::getZG3ImageReader() const {
  // After treatZG3asZG4 this gives null even for an open ZG3 reader, as the table's kind no longer
  // matches.
  return tileZeroKind() == ZORBEL_TILE_ZG3 ? dynamic_cast<ZG3SingleImageReader*>(m_single) : nullptr;
}

ZG4SingleImageReader* ZorbelImageReader::getZG4ImageReader() const {
  return tileZeroKind() == ZORBEL_TILE_ZG4 ? dynamic_cast<ZG4SingleImageReader*>(m_single) : nullptr;
}

void ZorbelImageReader::setMaxWorkerThreads(int n) {
  // The manager hands its number to readers it creates later; the single reader already exists and
  // has to be told directly.
  if (m_manager != nullptr) m_manager->setMaxWorkerThreads(n);
  if (m_single != nullptr) m_single->setMaxWorkerThreads(n);
}

int ZorbelImageReader::getMaxWorkerThreads() const {
  if (m_single != nullptr) return m_single->getMaxWorkerThreads();
  // Before initialize there is no manager, and the answer is -1.
  return m_manager != nullptr ? m_manager->getMaxWorkerThreads() : -1;
}

int64_t ZorbelImageReader::getEncodingCost(const KXIScene& scene) const {
  if (m_single != nullptr) return m_single->getEncodingCost(scene);
  if (m_mosaic != nullptr) return m_mosaic->getEncodingCost(scene);
  return 0;
}

uint32_t ZorbelImageReader::getModifications(const KXIScene& scene) const {
  if (m_single != nullptr) return m_single->getModifications(scene);
  if (m_mosaic != nullptr) return m_mosaic->getModifications(scene);
  return KXI_MODIFICATION_UNKNOWN;
}

}  // namespace Kestrimond
