/*
 * Reads a Zorbel file's table of images and creates a reader for a tile when asked. initialize
 * checks the header, opens a container for generations 3 and 4, and fills the tile table, with the
 * overview image kept apart; a ZG2 file gets one tile and no container. It must succeed before
 * stages are created. Creating a stage picks the reader class by the tile's kind and writes lock
 * flag, level count and block data back into the table. The readers work over the container or
 * stream held here.
 */
#include "zorbel/ZorbelImageStageManager.h"

#include <cstring>
#include <new>

#include "support/kx_fileSpec.h"
#include "zorbel/ZorbelImageReaderInterface.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilStatusData.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_types.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZG3SingleImageReader.h"
#include "zorbel/ZorbelReaderStatus.h"

namespace Kestrimond {

ZorbelImageStageManager* ZorbelImageStageManager::create() { return new (std::nothrow) ZorbelImageStageManager(); }

ZorbelImageStageManager::~ZorbelImageStageManager() {
  delete[] m_tiles;
  delete m_overview;
  // The container was built over the stream, so it goes before the stream is closed.
  delete m_container;
  if (m_ownsStream) KXIOStreamUtils::closeStream(m_stream);
}

KX_STATUS ZorbelImageStageManager::initialize(const KXFileSpec& spec, ZorbelMemoryUsage memoryUsage,
                                              ZorbelStreamUsage streamUsage) {
  KXIOStreamInf* stream = ZorbelImageReaderInterface::openImageFile(spec);
  if (stream == nullptr) return KX_STS_ZorbelCantOpenFile;
  const KX_STATUS status = initialize(stream, memoryUsage, streamUsage);
  if (status != 0) {
    // The other overload may have stored the stream and a container before it failed. The
    // container goes first because it refers to the stream. Clearing both pointers leaves the
    // destructor nothing of them to use.
    delete m_container;
    m_container = nullptr;
    m_stream = nullptr;
    KXIOStreamUtils::closeStream(stream);
    return status;
  }
  // Set after success, so a failed open is closed once, above, and not again by the destructor. A
  // stream passed in by a caller keeps the flag false and stays the caller's to close.
  m_ownsStream = true;
  return 0;
}

KX_STATUS ZorbelImageStageManager::initialize(KXIOStreamInf* stream, ZorbelMemoryUsage memoryUsage,
                                              ZorbelStreamUsage streamUsage) {
  if (stream == nullptr) return KX_STS_BadFunctionParameter;
  if (!stream->isOpen()) {
    const KX_STATUS opened = stream->open();
    if (opened != 0) return opened;
  }
  uint8_t bytes[8];
  KX_STATUS status = stream->seek(0, KX_IO_SEEK_START);
  if (status != 0) return status;
  if (stream->read(bytes, 8) < 8) {
    if (stream->isEOF()) return KX_STS_ZorbelInvalidFileFormat;
    const KX_STATUS error = stream->getLastError();
    return error != 0 ? error : KX_STS_ZorbelInvalidFileFormat;
  }
  status = stream->seek(0, KX_IO_SEEK_START);
  if (status != 0) return status;
  if (std::memcmp(bytes, "zorb", 4) != 0) return KX_STS_ZorbelInvalidFileFormat;
  // Stored before the generation is judged, so getZorbelVersion can still report the version of a
  // file that is then refused as unsupported.
  std::memcpy(m_version, bytes + 4, 4);

  int generation = 0;
  bool raster = false;
  status = ZorbelImageReaderInterface::getZorbelGeneration(bytes, generation, raster);
  // Point data has to be told apart before the general test, which would let generation 4 through.
  // A file with major version 4 ends here.
  if (status == 0 && generation == 4 && !raster) return KX_STS_ZorbelLidarData;
  // Whatever status getZorbelGeneration gave, the caller sees the unsupported-version one.
  if (status != 0 || (generation != 2 && generation != 3 && generation != 4)) return KX_STS_ZorbelUnsupportedVersion;
  m_stream = stream;

  uint32_t entries = 1;
  if (generation != 2) {
    auto* container =
        new (std::nothrow) ZG3FileSimpleContainer(*stream, streamUsage == ZORBEL_STREAM_USAGE_KEEP_OPEN);
    if (container == nullptr) return KX_STS_OutOfMemory;
    // The container stays local until it is initialized, so a failure deletes it here and
    // m_container remains null.
    status = container->initialize();
    if (status != 0) {
      delete container;
      return status;
    }
    m_container = container;
    const auto* list = container->getImageList();
    // This counts the overview too, so the table can have one more entry than there are tiles.
    entries = list != nullptr ? uint32_t(list->size()) : 0;
  } else {
    // The ZG2 database opens the stream itself for each use.
    stream->close();
  }
  return init(entries, memoryUsage, streamUsage);
}

KX_STATUS ZorbelImageStageManager::init(uint32_t entries, ZorbelMemoryUsage memoryUsage,
                                        ZorbelStreamUsage streamUsage) {
  m_memoryUsage = memoryUsage;
  m_streamUsage = streamUsage;
  delete[] m_tiles;
  m_tiles = new (std::nothrow) ZorbelTileInfo[entries == 0 ? 1 : entries];
  if (m_tiles == nullptr) return KX_STS_OutOfMemory;
  m_hasZG2 = m_hasZG3 = m_hasZG4 = false;
  uint32_t count = 0;

  if (m_container != nullptr) {
    const auto* list = m_container->getImageList();
    // A negative number means no overview. It is tested before the cast below, since -1 would turn
    // into 4294967295 and be compared as an image number.
    const int32_t overview = m_container->getOverviewImageNumber();
    if (list != nullptr) {
      for (const ZG3ImageDesc& desc : *list) {
        ZorbelTileInfo* record = nullptr;
        if (overview >= 0 && desc.getNumber() == uint32_t(overview)) {
          // The overview takes no tile index. With images 0, 1 and 2 and overview 1, the tiles are
          // images 0 and 2 at indexes 0 and 1, so an index must not be used as an image number;
          // findTileId translates.
          if (m_overview == nullptr) m_overview = new (std::nothrow) ZorbelTileInfo();
          if (m_overview == nullptr) return KX_STS_OutOfMemory;
          record = m_overview;
        } else {
          if (count >= entries) break;
          record = &m_tiles[count++];
        }
        record->imageNumber = desc.getNumber();
        // The kind flags cover the overview as well as the tiles.
        switch (desc.getType()) {
          case ZG3_IMAGE_TYPE_ZG2: record->kind = ZORBEL_TILE_ZG2; m_hasZG2 = true; break;
          case ZG3_IMAGE_TYPE_ZG4: record->kind = ZORBEL_TILE_ZG4; m_hasZG4 = true; break;
          case ZG3_IMAGE_TYPE_ZG3: record->kind = ZORBEL_TILE_ZG3; m_hasZG3 = true; break;
          default: return KX_STS_ZorbelUnknownTileFormat;
        }
      }
    }
  } else {
    m_tiles[0] = ZorbelTileInfo();
    m_tiles[0].imageNumber = 0;
    m_tiles[0].kind = ZORBEL_TILE_ZG2;
    m_hasZG2 = true;
    count = 1;
  }
  // The number of filled entries, not the table's size, is the bound for later lookups.
  m_numTiles = count;
  setNumImages(count);
  return updateMemoryModel();
}

KX_STATUS ZorbelImageStageManager::getMemoryUsageForFullTable(uint32_t imageNumber, int64_t& bytes) {
  // Needs a container; updateMemoryModel returns before this call when there is none.
  return ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(*m_container, imageNumber, bytes);
}

// Settles the default memory usage by adding up what the full tables of the ZG3 and ZG4 images
// would take, the overview included. A sum above the limit switches to low usage, and a sum equal
// to it does not. A usage the caller chose stays as it is. This runs before readers are created,
// because they are given the resulting value.
KX_STATUS ZorbelImageStageManager::updateMemoryModel() {
  if (m_container == nullptr) return 0;
  KX_STATUS status = m_container->openStream();
  if (status != 0) return status;
  int64_t sum = 0;
  const bool estimate = m_memoryUsage == ZORBEL_MEMORY_USAGE_DEFAULT;
  if (estimate) {
    const auto* list = m_container->getImageList();
    if (list != nullptr) {
      for (const ZG3ImageDesc& desc : *list) {
        if (desc.getType() == ZG3_IMAGE_TYPE_ZG2) continue;
        if (desc.getType() != ZG3_IMAGE_TYPE_ZG3 && desc.getType() != ZG3_IMAGE_TYPE_ZG4) {
          status = KX_STS_ZorbelUnknownTileFormat;
          break;
        }
        int64_t bytes = 0;
        status = getMemoryUsageForFullTable(desc.getNumber(), bytes);
        if (status != 0) break;
        // The sum only has to be compared with the limit; it must not wrap.
        if (bytes > 0) sum = bytes > INT64_MAX - sum ? INT64_MAX : sum + bytes;
      }
    }
  }
  // Errors in the loop break out instead of returning, so the stream opened above is closed on
  // those paths too. The loop's error is reported ahead of one from closing.
  const KX_STATUS closed = m_container->closeStream();
  if (status != 0) return status;
  if (closed != 0) return closed;
  if (estimate && sum > kFullTableLimit) m_memoryUsage = ZORBEL_MEMORY_USAGE_LOW;
  return 0;
}

void ZorbelImageStageManager::takeReaderFacts(ZorbelTileInfo& record, ZorbelSingleImageReaderBase& reader) {
  // The test goes by the table's kind, so an overview listed as ZG2 counts as not optimizable
  // although a ZG4 reader reads it.
  if (record.kind == ZORBEL_TILE_ZG2) {
    record.optimizable = false;
    record.subblockSize = 0;
  } else if (auto* zg3 = dynamic_cast<ZG3ImageReaderBase*>(&reader)) {
    record.optimizable = zg3->isOptimizable();
    record.subblockSize = zg3->getBlockSize();
  }
  record.locked = reader.isLocked();
  record.levels = reader.getNumLevels();
  // A reader created after setMaxWorkerThreads starts with the manager's number.
  reader.setMaxWorkerThreads(m_maxWorkerThreads);
}

KX_STATUS ZorbelImageStageManager::createImageStage(uint32_t index, ZorbelSingleImageReaderBase*& reader) {
  reader = nullptr;
  if (index >= m_numTiles) return KX_STS_BadFunctionParameter;
  ZorbelTileInfo& record = m_tiles[index];
  KX_STATUS status = 0;
  // The table decides, so treatZG3asZG4 changes the reader class for tiles opened after it.
  switch (record.kind) {
    case ZORBEL_TILE_ZG4: status = createZG4Reader(record.imageNumber, reader); break;
    case ZORBEL_TILE_ZG3: status = createZG3Reader(record.imageNumber, reader); break;
    case ZORBEL_TILE_ZG2: status = createZG2Reader(record.imageNumber, reader); break;
    default: return KX_STS_ZorbelUnknownTileFormat;
  }
  if (status != 0) return status;
  if (reader == nullptr) return KX_STS_Failure;
  takeReaderFacts(record, *reader);
  return 0;
}

KX_STATUS ZorbelImageStageManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  ZorbelSingleImageReaderBase* reader = nullptr;
  const KX_STATUS status = createImageStage(index, reader);
  // A separate pointer is needed because a reference to a stage pointer cannot bind to a reader
  // pointer. On failure the reader is null, and so is the stage.
  stage = reader;
  return status;
}

KX_STATUS ZorbelImageStageManager::createOverviewImageStage(ZorbelSingleImageReaderBase*& reader) {
  reader = nullptr;
  // Having no overview is no error: the status is 0 and the reader null, so callers must test the
  // pointer as well.
  if (m_overview == nullptr) return 0;
  // The overview is always read as a ZG4 image, whatever its kind.
  const KX_STATUS status = createZG4Reader(m_overview->imageNumber, reader);
  if (status != 0) return status;
  if (reader == nullptr) return KX_STS_Failure;
  takeReaderFacts(*m_overview, *reader);
  return 0;
}

KX_STATUS ZorbelImageStageManager::createOverviewImageStage(KXIImageStage*& stage) {
  ZorbelSingleImageReaderBase* reader = nullptr;
  const KX_STATUS status = createOverviewImageStage(reader);
  stage = reader;
  return status;
}

namespace {

template <class Reader>
KX_STATUS createZG3Family(ZorbelImageStageManager* manager, ZG3FileSimpleContainer* container, uint32_t imageNumber,
                          ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage,
                          ZorbelSingleImageReaderBase*& out) {
  out = nullptr;
  // A ZG2 file opened directly has no container, and ZG3 and ZG4 readers cannot work without one.
  if (container == nullptr) return KX_STS_BadCallingContext;
  Reader* reader = Reader::create();
  if (reader == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = reader->protectedInit(manager, container, imageNumber, nullptr, memoryUsage, streamUsage);
  if (status != 0) {
    // The reader is reference counted, so it is released and not deleted; out is still null.
    reader->release();
    return status;
  }
  out = reader;
  return 0;
}

}  // namespace

KX_STATUS ZorbelImageStageManager::createZG3Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& reader) {
  return createZG3Family<ZG3SingleImageReader>(this, m_container, imageNumber, m_memoryUsage, m_streamUsage, reader);
}

KX_STATUS ZorbelImageStageManager::createZG4Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& reader) {
  return createZG3Family<ZG4SingleImageReader>(this, m_container, imageNumber, m_memoryUsage, m_streamUsage, reader);
}

KX_STATUS ZorbelImageStageManager::createZG2Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& out) {
  out = nullptr;
  ZG2ImageReader* reader = ZG2ImageReader::create();
  if (reader == nullptr) return KX_STS_OutOfMemory;
  KX_STATUS status = 0;
  // A ZG2 image inside a container is read through a substream made for it, and a plain ZG2 file
  // through the manager's own stream. The flag passed with the stream is true for the substream
  // and false for the manager's stream, which is closed by the manager or kept by its caller. If
  // the substream cannot be made, what there is of it is closed here.
  if (m_container != nullptr) {
    KXIOStreamInf* substream = nullptr;
    status = m_container->createZG2DataStream(imageNumber, substream);
    if (status == 0)
      status = reader->protectedInit(this, substream, true, nullptr, m_memoryUsage, m_streamUsage);
    else
      KXIOStreamUtils::closeStream(substream);
  } else {
    status = reader->protectedInit(this, m_stream, false, nullptr, m_memoryUsage, m_streamUsage);
  }
  if (status != 0) {
    reader->release();
    return status;
  }
  out = reader;
  return 0;
}

const ZorbelTileInfo* ZorbelImageStageManager::getTileInfo(uint32_t index) const {
  // Points into the table, so it is valid until the table is rebuilt or the manager goes.
  return index < m_numTiles ? &m_tiles[index] : nullptr;
}

uint32_t ZorbelImageStageManager::findTileId(uint32_t imageNumber) const {
  for (uint32_t i = 0; i < m_numTiles; ++i)
    if (m_tiles[i].imageNumber == imageNumber) return i;
  // Also the answer for the overview's image number, since the overview is not in the tile table.
  return 0xFFFFFFFF;
}

// The flags are filled in as readers are created, so the answer describes the file once the tiles
// and the overview have been opened. One tile that is not optimizable decides for the whole file.
bool ZorbelImageStageManager::isOptimizable() const {
  for (uint32_t i = 0; i < m_numTiles; ++i)
    if (!m_tiles[i].optimizable) return false;
  return m_overview != nullptr ? m_overview->optimizable : true;
}

KX_STATUS ZorbelImageStageManager::getZorbelVersion(uint8_t& major, uint8_t& minor, uint8_t& tweak,
                                                    uint8_t& letter) const {
  major = m_version[0];
  minor = m_version[1];
  tweak = m_version[2];
  letter = m_version[3];
  return 0;
}

// Changes the table and leaves open readers as they are, so it has to come before createImageStage
// to affect a tile. The container's own list keeps the original types.
void ZorbelImageStageManager::treatZG3asZG4() {
  for (uint32_t i = 0; i < m_numTiles; ++i)
    if (m_tiles[i].kind == ZORBEL_TILE_ZG3) m_tiles[i].kind = ZORBEL_TILE_ZG4;
  if (m_overview != nullptr && m_overview->kind == ZORBEL_TILE_ZG3) m_overview->kind = ZORBEL_TILE_ZG4;
  m_hasZG3 = false;
  m_hasZG4 = true;
}

}  // namespace Kestrimond
