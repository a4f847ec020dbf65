// The image stage of a Zorbel file of any generation: the one tile's reader, or a
// mosaic over all tiles when the file holds several, opened through the stage manager.
// Properties and strips come from that previous stage; this stage adds the level count,
// the lock flag, the worker-thread setting and access to what lies below.
#pragma once

#include <cstdint>

#include "image/kxi_imageFilter.h"
#include "zorbel/ZorbelImageReaderInterface.h"

namespace Kestrimond {

class KXIMosaicFilter;
class KXIOStreamInf;
class ZG2ImageReader;
class ZG3SingleImageReader;
class ZG4SingleImageReader;
class ZorbelImageStageManager;
class ZorbelSingleImageReaderBase;

class ZorbelImageReader : public KXIImageFilter, public ZorbelImageReaderInterface {
public:
  // Null when out of memory.
  static ZorbelImageReader* create();
  ~ZorbelImageReader() override;

  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile, ZorbelMemoryUsage memoryUsage,
                       ZorbelStreamUsage streamUsage);
  // Over a stream the caller keeps; worldFileStream (may be null) is not closed here.
  KX_STATUS initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                       ZorbelStreamUsage streamUsage);

  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

  uint8_t getNumLevels() const override { return m_numLevels; }
  bool isLocked() const override { return m_locked; }
  void setMaxWorkerThreads(int n) override;
  int getMaxWorkerThreads() const override;

  ZorbelImageStageManager* getManager() const { return m_manager; }
  // Null when the file has one tile.
  KXIMosaicFilter* getMosaicFilter() const { return m_mosaic; }
  // The single tile's reader of that kind; null for other kinds or several tiles.
  ZG2ImageReader* getZG2ImageReader() const;
  ZG3SingleImageReader* getZG3ImageReader() const;
  ZG4SingleImageReader* getZG4ImageReader() const;
  ZorbelSingleImageReaderBase* getSingleImageReader() const { return m_single; }

protected:
  ZorbelImageReader() = default;

private:
  KX_STATUS protectedInit(KXIOStreamInf* worldFileStream);
  int32_t tileZeroKind() const;

  ZorbelImageStageManager* m_manager = nullptr;
  KXIMosaicFilter* m_mosaic = nullptr;
  ZorbelSingleImageReaderBase* m_single = nullptr;
  uint8_t m_numLevels = 0;
  bool m_locked = false;
};

}  // namespace Kestrimond
