// The image reader of one ZG3/ZG4 image: properties from the image's sources, scenes
// decoded strip by strip through a DecodeBase and a PipelinedWaveletDecoder. Invariant:
// between decodeBegin and decodeEnd the decoder of the scene exists or the scene is over.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_imageReader.h"
#include "zg3/zg3_imageInfo.h"

namespace Kestrimond {

class DecodeBase;
class ZG3TileChunkPool;
class PipelinedWaveletDecoder;
class ZG3PlaneStoreClient;
class ZG3FilePlaneStoreClient;
class ZG3PlaneSource;
class ZG3FileSimplePlaneSource;
class KXIPixel;

// What a decoder tool reads of the image it decodes: the plane source's image information
// and the image source's levels, projections, special pixels, geo-referencing and name.
class ZG3DecoderToolSource {
public:
  virtual ~ZG3DecoderToolSource() = default;
  virtual const ZG3ImageInfo& getImageInfo() const = 0;
  // The image source's level count (the virtual one when the image is cropped).
  virtual uint32_t getNumLevels() const = 0;
  virtual KX_STATUS getDimsAtLevel(int level, int32_t& width, int32_t& height) const = 0;
  virtual KX_STATUS projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const = 0;
  virtual const KXIPixel* getBackgroundPixel() const = 0;
  virtual const KXIPixel* getNoDataPixel() const = 0;
  virtual bool hasGeoData() const = 0;
  virtual double getGeoXUL() const = 0;
  virtual double getGeoYUL() const = 0;
  virtual double getGeoXResolution() const = 0;
  virtual double getGeoYResolution() const = 0;
  virtual const char* getSourceName() const = 0;
};

class ZG3DecoderTool : public KXIImageReader {
public:
  // Allocation that does not throw; null on failure.
  static ZG3DecoderTool* create();
  ~ZG3DecoderTool() override;

  // Keeps the source (borrowed; it must outlive the tool) and takes the client.
  // 2009 when the image's reserved fields are not 0; 50001 or 50019 for a data type or
  // colour space without counterpart.
  KX_STATUS init(const ZG3DecoderToolSource* source, std::unique_ptr<ZG3PlaneStoreClient> client);
  // The same over an initialised plane source (borrowed) and its image source.
  KX_STATUS init(const ZG3PlaneSource* source, std::unique_ptr<ZG3PlaneStoreClient> client);

  // The tool's own count when above 0, else the process default when above 0, else the
  // scheduler's default concurrency, which then becomes the process default.
  void setNumThreads(int n) { m_numThreads = n; }
  int getNumThreads() const;
  // n < 1 stands for the scheduler's default concurrency.
  static void setDefaultNumThreads(int n);
  static int getDefaultNumThreads();

  const ZG3ImageInfo* getImageInfo() const;
  const char* getSourceName() const override;
  KX_STATUS getDimsAtLevel(int level, int32_t& width, int32_t& height) const;
  KX_STATUS projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const;
  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;

  // The DecodeBase of the current (or last) scene; null before the first scene.
  const DecodeBase* getDecodeBase() const { return m_decodeBase.get(); }
  ZG3PlaneStoreClient* getPlaneStoreClient() const { return m_client.get(); }

protected:
  ZG3DecoderTool();

  KX_STATUS decodeBegin(const KXIPixel& bands, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& strip) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS initImage();
  void endScene();

  std::unique_ptr<ZG3DecoderToolSource> m_ownSource;  // the view of a plane source
  const ZG3DecoderToolSource* m_source = nullptr;
  std::unique_ptr<ZG3PlaneStoreClient> m_client;
  uint8_t m_numLevels = 0;
  std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
  // The narrow rows' chunks, kept from scene to scene (see DecodeBase); before the base.
  std::shared_ptr<ZG3TileChunkPool> m_chunkPool;
  std::unique_ptr<DecodeBase> m_decodeBase;
  ZG3Rect m_decodeRect{0, 1, -1, 0};
  ZG3Rect m_sceneRect{0, 1, -1, 0};
  int8_t m_sceneLevel = 0;
  int8_t m_outputLevel = 0;
  ZG3Rect m_sceneRectAtLevel{0, 1, -1, 0};
  ZG3Rect m_relativeDecodeRect{0, 1, -1, 0};
  int32_t m_numStrips = 0;
  int32_t m_stripIndex = 0;
  int32_t m_numThreads = 0;

  static int32_t s_defaultNumThreads;
};

// The decoder tool of an image of a file container: the container's stream and the
// client's own stream are opened when a scene begins and closed when it ends (or
// around a step taken outside a scene).
class ZG3FileSimpleDecoderTool : public ZG3DecoderTool {
public:
  static ZG3FileSimpleDecoderTool* create();
  ~ZG3FileSimpleDecoderTool() override;
  // Keeps the source (borrowed, initialised; it must outlive the tool) and makes the
  // tool's client; 2012 when no client can be made.
  KX_STATUS initialize(ZG3FileSimplePlaneSource& source);

protected:
  ZG3FileSimpleDecoderTool() = default;

  KX_STATUS decodeBegin(const KXIPixel& bands, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& strip) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS openStreams();
  KX_STATUS closeStreams();

  ZG3FileSimplePlaneSource* m_fileSource = nullptr;
  ZG3FilePlaneStoreClient* m_fileClient = nullptr;  // the base's client
  bool m_sceneOpen = false;                         // the streams stay open for the scene
};

}  // namespace Kestrimond
