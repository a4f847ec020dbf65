// Readers of one image of a ZG3/ZG4 container: properties from the image's header,
// georeference and metadata packets, scenes decoded through a plane source and a
// decoder tool that are made at the first decode and kept. The ZG4 reader selects and
// reorders bands itself, decoding straight into the caller's bands.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zg3/zg3_memoryModel.h"
#include "zorbel/ZorbelSingleImageReaderBase.h"

namespace Kestrimond {

class KXIOStreamInf;
class ZG3FileSimpleContainer;
class ZG3FileSimpleDecoderTool;
class ZG3FileSimpleImageSource;
class ZG3FileSimplePlaneSource;
class ZG3ImageInfo;

// What the ZG3 and ZG4 readers share; the two differ in band handling only.
class ZG3ImageReaderBase : public ZorbelSingleImageReaderBase {
public:
  ~ZG3ImageReaderBase() override;

  // The opening the stage manager uses: the container is the manager's (not owned).
  // worldFileStream may be null.
  KX_STATUS protectedInit(ZorbelImageStageManager* manager, ZG3FileSimpleContainer* container,
                          uint32_t imageNumber, KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                          ZorbelStreamUsage streamUsage);
  // Stand-alone opening over a stream (not owned); the reader owns the container.
  KX_STATUS initialize(KXIOStreamInf& stream, uint32_t imageNumber, KXIOStreamInf* worldFileStream,
                       ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage);
  // Stand-alone opening of a file, which the reader then owns.
  KX_STATUS initialize(const KXFileSpec& spec, uint32_t imageNumber, bool useWorldFile,
                       ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage);

  const char* getSourceName() const override;
  uint8_t getNumLevels() const override;
  bool isLocked() const override;
  void setMaxWorkerThreads(int n) override;
  int getMaxWorkerThreads() const override;
  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  void setProgressDelegate(KXIProgressDelegate* delegate) override;
  void setInterruptDelegate(KXIInterruptDelegate* delegate) override;

  const ZG3ImageInfo* getImageInfo() const;
  uint32_t getBlockSize() const;
  bool isOptimizable() const;
  bool isMosaic() const;
  bool hasZG2Data() const;
  uint32_t getImageNumber() const { return m_imageNumber; }
  ZG3FileSimpleContainer* getContainer() const { return m_container; }
  ZG3FileSimpleImageSource* getImageSource() const { return m_imageSource.get(); }
  ZG3FileSimplePlaneSource* getPlaneSource() const { return m_planeSource.get(); }
  // The decoder tool; null before the first decode.
  ZG3FileSimpleDecoderTool* getDecoderTool() const { return m_tool; }

  // The plane-source model of a memory usage; false for a usage that has none.
  static bool memoryModelOf(ZorbelMemoryUsage usage, ZG3MemoryModel& model);

  virtual KX_STATUS createImageSource();
  virtual KX_STATUS createDecoder() = 0;

protected:
  ZG3ImageReaderBase(bool isZG4);

  KX_STATUS decodeEnd() override;
  // Plane source over the image source with the model of the memory usage (made when
  // missing), then the decoder tool (made when missing).
  KX_STATUS createPlaneSource();
  KX_STATUS createTool();

  ZG3FileSimpleContainer* m_container = nullptr;
  bool m_ownsContainer = false;
  std::unique_ptr<ZG3FileSimpleImageSource> m_imageSource;
  std::unique_ptr<ZG3FileSimplePlaneSource> m_planeSource;
  ZG3FileSimpleDecoderTool* m_tool = nullptr;
  uint32_t m_imageNumber = 0;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int m_maxWorkerThreads = -1;

private:
  KX_STATUS loadMetadata();
  KX_STATUS setupProperties(KXIOStreamInf* worldFileStream);

  bool m_isZG4;
};

class ZG3SingleImageReader : public ZG3ImageReaderBase {
public:
  // Null when out of memory.
  static ZG3SingleImageReader* create();

  KX_STATUS createDecoder() override;

protected:
  ZG3SingleImageReader() : ZG3ImageReaderBase(false) {}

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
};

class ZG4SingleImageReader : public ZG3ImageReaderBase {
public:
  // Null when out of memory.
  static ZG4SingleImageReader* create();
  ~ZG4SingleImageReader() override;

  KX_STATUS createDecoder() override;

  // Per band, the raw size over the stored plane bytes; ratios is new[] for the caller.
  // With combineColorBands the three bands of a colour transform share one ratio.
  KX_STATUS getPerBandCompressionRatios(bool combineColorBands, double*& ratios, uint32_t& count);

  // The band map of the current scene: bands decoded (ascending) and where each goes
  // in the caller's pixel (-1: decoded only for the colour transform).
  uint16_t getBandMapCount() const { return m_mapCount; }
  const uint16_t* getDecodedBands() const { return m_decodedBands.get(); }
  const int32_t* getTargetPositions() const { return m_targets.get(); }

protected:
  ZG4SingleImageReader() : ZG3ImageReaderBase(true) {}

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override;

private:
  void discardBandMap();

  uint16_t m_mapCount = 0;
  std::unique_ptr<uint16_t[]> m_decodedBands;
  std::unique_ptr<int32_t[]> m_targets;
  // Positions of the request that repeat a band of an earlier position, with that
  // position: they get a copy of its samples once the strip is decoded.
  std::vector<std::pair<uint16_t, uint16_t>> m_repeats;
};

}  // namespace Kestrimond
