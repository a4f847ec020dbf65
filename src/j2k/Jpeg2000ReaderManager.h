// Opens a JPEG 2000 source as a manager of image stages, one per codestream: routes the
// codec's messages to its own sinks, describes every codestream, reads the file's geo
// boxes (SDK records, ZBQG, GeoJP2) and GML, and creates a JPCReader per codestream
// with the metadata of those boxes. Readers retain the manager, so it outlives them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStageManager.h"
#include "j2k/J2KErrorHandler.h"

class GDALJP2Metadata;

namespace Kestrimond {

class JPCReader;
class Jpeg2000ReaderSource;
class KXIMetadataDatabase;

struct Jpeg2000ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t numBands = 0;
  KXIDataType dataType = KXI_DATATYPE_INVALID;
  KXIColorSpace colorSpace = KXI_COLORSPACE_INVALID;
  KXIGeoCoord geoCoord;
};

class Jpeg2000ReaderManager : public KXIImageStageManager {
public:
  static Jpeg2000ReaderManager* create();

  // The manager deletes the source at its end when it owns it.
  KX_STATUS initialize(Jpeg2000ReaderSource* source, bool ownsSource);

  // Settings used by createImageStage(index, stage).
  KX_STATUS prepImageStage(uint32_t index, bool persistent, float rate);
  using KXIImageStageManager::createImageStage;
  KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override;
  // The caller owns the reference it receives.
  virtual KX_STATUS createImageStage(uint32_t index, bool persistent, float rate, JPCReader*& reader);

  // Null for an index out of range.
  const Jpeg2000ImageInfo* getImageInfo(uint32_t index) const;
  uint32_t getNumCodestreams() const;

  Jpeg2000ReaderSource* getReaderSource() const { return m_source; }
  const char* getSrcID() const;
  KX_STATUS readMetadataBox(const uint8_t uuid[16], uint8_t*& bytes, uint32_t& length);
  KX_STATUS readMetadataBox2(const uint8_t uuid[16], KXIOStreamInf& stream);

  // No JP2-family structure: a raw codestream.
  bool isJPC() const;
  bool isJP2() const;
  bool isJP2Compatible() const;

  // A copy of the list is kept; every reader created afterwards gets it.
  KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count);

  // Geo boxes into a database: SDK records, then ZBQG, then GeoJP2 (a later box's
  // geo-referencing replaces an earlier one's). Always 0.
  KX_STATUS loadMetadata(KXIMetadataDatabase& db);
  KX_STATUS processKXIBox(KXIMetadataDatabase& db);
  KX_STATUS processZBQBox(KXIMetadataDatabase& db);
  KX_STATUS processGeoTIFFBox(KXIMetadataDatabase& db);

  bool hasGML() const { return m_hasGML; }
  const KXIGeoCoord& getGMLGeoCoord() const { return m_gmlGeoCoord; }
  uint32_t getNumEmbeddedSchemas() const;
  const char* getSchemaData(uint32_t index) const;
  // Valid until the next call or the manager's end.
  const char* getSchemaLabel(uint32_t index);
  const char* getRootInstanceString() const;

  // The sinks the codec's messages of this manager's readers go to.
  J2KErrorHandler* getWarningSink() const { return m_warnings.get(); }
  J2KErrorHandler* getErrorSink() const { return m_errors.get(); }

protected:
  Jpeg2000ReaderManager();
  ~Jpeg2000ReaderManager() override;

private:
  struct Settings {
    bool persistent = true;
    float rate = -1.0f;
  };

  KX_STATUS readGML();

  Jpeg2000ReaderSource* m_source = nullptr;
  bool m_ownsSource = false;
  std::unique_ptr<J2KErrorHandler> m_warnings;
  std::unique_ptr<J2KErrorHandler> m_errors;
  std::vector<Settings> m_settings;
  std::vector<Jpeg2000ImageInfo> m_info;
  std::vector<uint32_t> m_tileMask;
  bool m_hasGML = false;
  std::unique_ptr<GDALJP2Metadata> m_gml;
  KXIGeoCoord m_gmlGeoCoord;
  std::unique_ptr<char[]> m_schemaLabel;
};

}  // namespace Kestrimond
