// Writer of a JP2 file with one codestream. Transcoding (a JPEG 2000 reader) copies the
// codestream's packets unchanged and carries every box of the source file it does not
// make itself: the JP2 header as it was, other boxes on their side of the codestream;
// the SDK, ZBQG and GeoJP2 boxes are replaced by the image's current metadata.
#pragma once

#include <memory>

#include "j2k/writers/J2KMetadataWriter.h"
#include "j2k/writers/Jpeg2000WriterManager.h"

namespace Kestrimond {

class JPCReader;

class JP2WriterManager : public Jpeg2000WriterManager {
public:
  enum Mode : int { MODE_ENCODE = 0, MODE_MERGE = 1, MODE_TRANSCODE = 2 };

  JP2WriterManager();
  ~JP2WriterManager() override;

  // Encoding a stage and merging two readers need the encoder: their writes give 2.
  KX_STATUS initialize(KXIImageStage* stage) override;
  KX_STATUS initialize(JPCReader* reader);
  KX_STATUS initialize(JPCReader* base, JPCReader* alpha);

  void writeMetadataFirst(bool first) { m_metadataFirst = first; }
  KX_STATUS addMetadataBox(const unsigned char uuid[16], KXIOStreamInf* stream);
  Mode getMode() const { return m_mode; }

protected:
  KX_STATUS writeBegin_kak(const KXIScene& scene) override;
  KX_STATUS writeLoop_kak(const KXIScene& scene) override;
  KX_STATUS writeEnd_kak(const KXIScene& scene) override;

private:
  KX_STATUS privateInit(KXIImageStage* stage);
  KX_STATUS writeMetadata(KXIOStreamInf& out, const KXIScene& scene);
  KX_STATUS writeCodestreamBox(KXIOStreamInf& out, const KXIScene& scene);
  KX_STATUS writeNewHeader(KXIOStreamInf& out);
  KX_STATUS copySourceBoxes(KXIOStreamInf& out, const KXIScene& scene);

  Mode m_mode = MODE_ENCODE;
  std::unique_ptr<J2KMetadataWriter> m_metadata;
  bool m_metadataFirst = true;
  JPCReader* m_reader1 = nullptr;
  JPCReader* m_reader2 = nullptr;
};

// The uuid identifiers of the boxes a writer makes itself (SDK, ZBQG, GeoJP2).
bool j2kIsReplacedUuid(const uint8_t uuid[16]);
// Copies a top-level box of the source unchanged; a box whose length ran to the end of
// the file gets its real length so that boxes can follow it.
KX_STATUS j2kCopyBox(KXIOStreamInf& in, int64_t offset, int64_t length, uint32_t headerLength, bool lengthToEnd,
                     KXIOStreamInf& out);
// The header of a box of that content length (an extended length beyond 32 bits).
KX_STATUS j2kWriteBoxHeader(KXIOStreamInf& out, uint32_t type, uint64_t contentLength);

}  // namespace Kestrimond
