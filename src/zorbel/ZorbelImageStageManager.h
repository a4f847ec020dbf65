// The entrance to every Zorbel file: checks the magic and version, builds the ZG3
// container for generations 3 and 4, lists the images as tiles (the overview image
// apart), settles the memory usage and creates the reader of any tile on request. The
// tile table is fixed once the file is open; each request makes a new reader.
#pragma once

#include <cstdint>

#include "image/kxi_imageStageManager.h"
#include "zorbel/ZorbelImageReaderInterface.h"

namespace Kestrimond {

class KXIOStreamInf;
class ZG3FileSimpleContainer;
class ZorbelSingleImageReaderBase;

enum ZorbelTileKind : int32_t {
  ZORBEL_TILE_ZG2 = 1,
  ZORBEL_TILE_ZG3 = 2,
  ZORBEL_TILE_ZG4 = 3,
};

struct ZorbelTileInfo {
  uint32_t imageNumber = 0;
  int32_t kind = 0;
  // Known once the tile's reader has been created.
  uint8_t levels = 0;
  bool locked = false;
  bool optimizable = false;
  uint32_t subblockSize = 0;
};

class ZorbelImageStageManager : public KXIImageStageManager {
public:
  // Above this many bytes of full plane-offset tables, default memory usage becomes low.
  static constexpr int64_t kFullTableLimit = 268435456;

  // Null when out of memory.
  static ZorbelImageStageManager* create();
  ~ZorbelImageStageManager() override;

  // Opens the file, which the manager then owns; 50613 when it cannot be opened.
  KX_STATUS initialize(const KXFileSpec& spec, ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage);
  // Over a stream the caller keeps.
  KX_STATUS initialize(KXIOStreamInf* stream, ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage);

  using KXIImageStageManager::createImageStage;
  KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override;
  // The caller owns the reader's one reference.
  KX_STATUS createImageStage(uint32_t index, ZorbelSingleImageReaderBase*& reader);
  KX_STATUS createOverviewImageStage(KXIImageStage*& stage) override;
  KX_STATUS createOverviewImageStage(ZorbelSingleImageReaderBase*& reader);

  virtual KX_STATUS createZG2Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& reader);
  virtual KX_STATUS createZG3Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& reader);
  virtual KX_STATUS createZG4Reader(uint32_t imageNumber, ZorbelSingleImageReaderBase*& reader);

  const ZorbelTileInfo* getTileInfo(uint32_t index) const;
  const ZorbelTileInfo* getOverviewInfo() const { return m_overview; }
  bool hasOverviewImage() const { return m_overview != nullptr; }
  uint32_t findTileId(uint32_t imageNumber) const;
  bool isOptimizable() const;
  bool hasZG2Tiles() const { return m_hasZG2; }
  bool hasZG3Tiles() const { return m_hasZG3; }
  bool hasZG4Tiles() const { return m_hasZG4; }
  KX_STATUS getZorbelVersion(uint8_t& major, uint8_t& minor, uint8_t& tweak, uint8_t& letter) const;
  ZG3FileSimpleContainer* getContainer() const { return m_container; }
  ZorbelMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
  ZorbelStreamUsage getStreamUsage() const { return m_streamUsage; }
  void setMaxWorkerThreads(int n) { m_maxWorkerThreads = n; }
  int getMaxWorkerThreads() const { return m_maxWorkerThreads; }
  void treatZG3asZG4();

protected:
  ZorbelImageStageManager() = default;

  // Builds the tile table from the container's image list (one ZG2 tile without one).
  KX_STATUS init(uint32_t entries, ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage);
  // Default memory usage becomes low when the full tables of all ZG3/ZG4 images
  // together would exceed kFullTableLimit.
  virtual KX_STATUS updateMemoryModel();
  // The estimate of one image's full plane-offset table.
  virtual KX_STATUS getMemoryUsageForFullTable(uint32_t imageNumber, int64_t& bytes);

private:
  void takeReaderFacts(ZorbelTileInfo& record, ZorbelSingleImageReaderBase& reader);

  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  ZorbelMemoryUsage m_memoryUsage = ZORBEL_MEMORY_USAGE_DEFAULT;
  ZorbelStreamUsage m_streamUsage = ZORBEL_STREAM_USAGE_CLOSE;
  uint8_t m_version[4] = {0, 0, 0, 0};
  ZG3FileSimpleContainer* m_container = nullptr;
  ZorbelTileInfo* m_tiles = nullptr;
  uint32_t m_numTiles = 0;
  ZorbelTileInfo* m_overview = nullptr;
  bool m_hasZG2 = false;
  bool m_hasZG3 = false;
  bool m_hasZG4 = false;
  int m_maxWorkerThreads = -1;
};

}  // namespace Kestrimond
