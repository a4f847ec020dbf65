// What every Zorbel reader carries, whatever the generation: the memory and stream
// usage it was opened with, the file's eight header bytes (magic and version), the
// password delegate through which locked images find their key, and the world-file and
// geo-from-metadata helpers. The generation of a file is decided here, from those eight
// bytes alone.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXFileSpec;
class KXIGeoCoord;
class KXIMetadataDatabase;
class KXIOStreamInf;
class ZorbelPasswordDelegate;
class ZorbelSimplePasswordDelegate;

// How much of the plane-offset tables a ZG3/ZG4 reader keeps in memory.
enum ZorbelMemoryUsage : uint32_t {
  ZORBEL_MEMORY_USAGE_DEFAULT = 1,
  ZORBEL_MEMORY_USAGE_LOW = 2,
  ZORBEL_MEMORY_USAGE_MEDIUM = 3,
  ZORBEL_MEMORY_USAGE_HIGH = 4,
};

// Whether the file stream stays open between uses; every value other than 2 closes it.
enum ZorbelStreamUsage : uint32_t {
  ZORBEL_STREAM_USAGE_KEEP_OPEN = 2,
  ZORBEL_STREAM_USAGE_CLOSE = 3,
};

class ZorbelImageReaderInterface {
public:
  ZorbelImageReaderInterface() = default;
  virtual ~ZorbelImageReaderInterface();
  ZorbelImageReaderInterface(const ZorbelImageReaderInterface&) = delete;
  ZorbelImageReaderInterface& operator=(const ZorbelImageReaderInterface&) = delete;

  virtual uint8_t getNumLevels() const = 0;
  virtual bool isLocked() const = 0;
  virtual void setMaxWorkerThreads(int n) = 0;
  virtual int getMaxWorkerThreads() const = 0;

  // Stores the usages and copies the 8 header bytes; 0.
  KX_STATUS init(ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage, const uint8_t header[8]);

  ZorbelMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
  ZorbelStreamUsage getStreamUsage() const { return m_streamUsage; }
  const uint8_t* getHeaderBytes() const { return m_header; }

  // Not owned. A non-null delegate's provider is registered process-wide and from then
  // on answers every locked image of the process.
  void setPasswordDelegate(ZorbelPasswordDelegate* delegate);
  ZorbelPasswordDelegate* getPasswordDelegate() const { return m_passwordDelegate; }
  // A delegate of our own holding the text; throws KXUtilException 8 when out of memory.
  void setPassword(const char* text);

  // The world file beside the image (suffix replaced by the world-file extension), open
  // for reading; null when not wanted or not there. The caller closes it.
  static KXIOStreamInf* openWorldFileStream(const KXFileSpec& imageSpec, bool useWorldFile);
  // The image file opened for reading; null with "cannot open file" pushed (and the
  // file's name) when it cannot be opened.
  static KXIOStreamInf* openImageFile(const KXFileSpec& spec);
  // The georeference records of the metadata; a geo-referencing without WKT takes it
  // from the GeoTIFF keys, else the DOQ records, else the IMG records.
  static KX_STATUS getGeoCoordFromMetadata(const KXIMetadataDatabase& db, KXIGeoCoord& geo, bool& found);

  // Generation (2, 3 or 4) and raster flag (false for point data) of 8 header bytes;
  // 50607 without the magic, 50614 for a major version no generation knows.
  static KX_STATUS getZorbelGeneration(const uint8_t bytes[8], int& generation, bool& raster);
  // The same for the first 8 bytes of a stream, which is left at its start.
  static KX_STATUS getZorbelGeneration(KXIOStreamInf& stream, int& generation, bool& raster);
  // The same for a file; 50607 when it cannot be opened.
  static KX_STATUS getZorbelGeneration(const KXFileSpec& spec, int& generation, bool& raster);
  // The same for the header bytes this reader keeps.
  KX_STATUS getZorbelGeneration(int& generation, bool& raster) const;
  KX_STATUS getZorbelVersion(uint8_t& major, uint8_t& minor, uint8_t& tweak, uint8_t& letter) const;

private:
  ZorbelMemoryUsage m_memoryUsage = ZorbelMemoryUsage(0);
  ZorbelStreamUsage m_streamUsage = ZorbelStreamUsage(0);
  uint8_t m_header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ZorbelPasswordDelegate* m_passwordDelegate = nullptr;
  ZorbelSimplePasswordDelegate* m_ownPasswordDelegate = nullptr;
};

}  // namespace Kestrimond
