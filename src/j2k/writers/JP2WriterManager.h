// Writer of a JP2 file with one codestream. Transcoding (a JPEG 2000 reader) copies the
// codestream's packets unchanged and carries every box of the source file it does not
// make itself: the JP2 header as it was, other boxes on their side of the codestream;
// the SDK, ZBQG and GeoJP2 boxes are replaced by the image's current metadata.
#pragma once

#include <memory>

#include "support/kx_ioStreamInf.h"

#include "j2k/writers/J2KMetadataWriter.h"
#include "j2k/writers/Jpeg2000WriterManager.h"

namespace Kestrimond {

class JPCReader;

class JP2WriterManager : public Jpeg2000WriterManager {
public:
  enum Mode : int { MODE_ENCODE = 0, MODE_MERGE = 1, MODE_TRANSCODE = 2 };

  JP2WriterManager();
  ~JP2WriterManager() override;

  // Merging two readers: the alpha must fit the base (50923).
  KX_STATUS initialize(KXIImageStage* stage) override;
  KX_STATUS initialize(JPCReader* reader);
  KX_STATUS initialize(JPCReader* base, JPCReader* alpha);

  void writeMetadataFirst(bool first) { m_metadataFirst = first; }
  // For a caller that changed the geo-referencing: the source's GML box is replaced by
  // one made from the image's geo-referencing (none when it has none).
  void setRemakeGML(bool remake) { m_remakeGML = remake; }
  KX_STATUS addMetadataBox(const unsigned char uuid[16], KXIOStreamInf* stream);
  Mode getMode() const { return m_mode; }

protected:
  KX_STATUS writeBegin_kak(const KXIScene& scene) override;
  KX_STATUS writeLoop_kak(const KXIScene& scene) override;
  KX_STATUS writeEnd_kak(const KXIScene& scene) override;

private:
  KX_STATUS privateInit(KXIImageStage* stage);

  Mode m_mode = MODE_ENCODE;
  std::unique_ptr<J2KMetadataWriter> m_metadata;
  bool m_metadataFirst = true;
  bool m_remakeGML = false;
  std::unique_ptr<KXIOStreamInf> m_gmlStream;
  JPCReader* m_reader1 = nullptr;
  JPCReader* m_reader2 = nullptr;
};

}  // namespace Kestrimond
