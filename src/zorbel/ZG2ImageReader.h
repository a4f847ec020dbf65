// The reader of one ZG2 image, a plain ZG2 file or one embedded in a ZG3/ZG4
// container: properties from the file header and its classical metadata block, the
// password lock checked at the first decode, scenes decoded strip by strip on the
// calling thread.
#pragma once

#include <cstdint>

#include "zorbel/ZorbelSingleImageReaderBase.h"

namespace Kestrimond {

class Encryption;
class KXIOStreamInf;
class ZG2DBInfo;
class ZG2Decoder;
class ZG2FileDBInfo;

class ZG2ImageReader : public ZorbelSingleImageReaderBase {
public:
  // Null when out of memory.
  static ZG2ImageReader* create();
  ~ZG2ImageReader() override;

  // The opening the stage manager uses; the stream is owned when ownsStream is set.
  KX_STATUS protectedInit(ZorbelImageStageManager* manager, KXIOStreamInf* stream, bool ownsStream,
                          KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                          ZorbelStreamUsage streamUsage);
  // Stand-alone opening over a stream that the caller keeps.
  KX_STATUS initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                       ZorbelStreamUsage streamUsage);
  // Stand-alone opening of a file, which the reader then owns.
  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile, ZorbelMemoryUsage memoryUsage,
                       ZorbelStreamUsage streamUsage);

  const char* getSourceName() const override;
  uint8_t getNumLevels() const override;
  bool isLocked() const override { return m_locked; }
  bool isDithered() const { return m_dithered; }
  // ZG2 decodes on the calling thread only.
  void setMaxWorkerThreads(int) override {}
  int getMaxWorkerThreads() const override { return 1; }
  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;

  const ZG2FileDBInfo* getDatabase() const { return m_db; }

protected:
  ZG2ImageReader();

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS loadMetadata();
  KX_STATUS setupProperties(KXIOStreamInf* worldFileStream);
  KX_STATUS unlock();

  ZG2FileDBInfo* m_db = nullptr;
  // The decoder reads the database through this pointer.
  ZG2DBInfo* m_dbBase = nullptr;
  Encryption* m_cipher = nullptr;
  bool m_locked = false;
  bool m_dithered = true;
  ZG2Decoder* m_decoder = nullptr;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
};

}  // namespace Kestrimond
