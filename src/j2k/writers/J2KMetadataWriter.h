// Writes the metadata boxes that accompany a codestream: the SDK metadata box (the
// image's records as a classical block), the ZBQG geo box, the GeoJP2 box and the
// caller's uuid boxes, in that order, all as uuid boxes at the stream's position.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCWriterParams;
class KXIImageStage;
class KXIMetadataDatabase;
class KXIScene;

class J2KMetadataWriter {
public:
  explicit J2KMetadataWriter(const KXIImageStage& stage);
  ~J2KMetadataWriter();
  J2KMetadataWriter(const J2KMetadataWriter&) = delete;
  J2KMetadataWriter& operator=(const J2KMetadataWriter&) = delete;

  KX_STATUS initialize() { return 0; }
  // 3 without a name or version; stores "name version" and a copy of extra.
  KX_STATUS setEncodingApplication(const char* name, const char* version, const char* extra);
  const char* getEncodingApplication() const { return m_application; }
  // A user box: the identifier (the caller's storage) and the stream whose whole
  // contents, read from its current position, become the box's data.
  KX_STATUS addBox(const unsigned char uuid[16], KXIOStreamInf* stream);

  // Writes the boxes at the output's position: with writeSdkBoxes the SDK metadata, the
  // ZBQG box (explicit geo-referencing only) and the GeoJP2 box (when its payload is not
  // empty); then the user boxes, the last added first. params may be null.
  KX_STATUS writeMetadata(KXIOStreamInf& out, const JPCWriterParams* params, const KXIScene& scene,
                          bool writeSdkBoxes);

  static KX_STATUS writeUuidBox(KXIOStreamInf& out, const unsigned char* uuid, const unsigned char* data,
                                uint32_t length);

private:
  struct UserMeta {
    const unsigned char* uuid;
    KXIOStreamInf* stream;
    UserMeta* next;
  };
  KX_STATUS writeMetadata_kxi(KXIMetadataDatabase& db, KXIOStreamInf& out, const JPCWriterParams* params,
                              const KXIScene& scene);
  KX_STATUS writeMetadata_zbq(KXIOStreamInf& out);
  KX_STATUS writeMetadata_geotiff(const KXIMetadataDatabase& db, KXIOStreamInf& out);
  KX_STATUS writeMetadata_user(UserMeta& box, KXIOStreamInf& out);

  UserMeta* m_user = nullptr;
  const KXIImageStage& m_stage;
  char* m_application = nullptr;
  char* m_extra = nullptr;
};

}  // namespace Kestrimond
