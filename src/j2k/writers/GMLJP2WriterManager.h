// A JPX writer that adds a GML-in-JPEG 2000 association box made by GDAL from the
// image's explicit geo-referencing (replacing the source's GML box), or the boxes of a
// caller's stream instead.
#pragma once

#include <memory>

#include "image/kxi_geoCoord.h"
#include "j2k/writers/JPXWriterManager.h"

namespace Kestrimond {

class KXIImageStage;

enum : KX_STATUS {
  KX_STS_GMLNoCoverages = 51702,
  KX_STS_GMLNoCoverage = 51708,
  KX_STS_GMLCustomProjection = 51709,
};

class GMLJP2WriterManager : public JPXWriterManager {
public:
  GMLJP2WriterManager(KXIOStreamInf* stream, bool ownsStream) : JPXWriterManager(stream, ownsStream) {}
  explicit GMLJP2WriterManager(KXFileSpec* spec) : JPXWriterManager(spec) {}
  ~GMLJP2WriterManager() override;

  // Whether a GML box is made (default true).
  void setWriteGML(bool write) { m_gml = write; }
  bool getWriteGML() const { return m_gml; }
  // The boxes of the stream are written instead of a generated GML box; 3 for none.
  KX_STATUS overrideGMLJP2Boxes(KXIOStreamInf* stream);

  using JPXWriterManager::addImageStage;
  KX_STATUS addImageStage(KXIImageStage* stage) override;
  KX_STATUS addImageStage(JPCReader* base, JPCReader* alpha) override;
  KX_STATUS addImageStage(JPCReader* reader) override;
  KX_STATUS stashCoverageInfo(const KXIImageStage& stage);
  KX_STATUS write() override;

private:
  KX_STATUS makeGMLBox();

  bool m_gml = true;
  KXIOStreamInf* m_override = nullptr;
  unsigned m_coverageWidth = 0, m_coverageHeight = 0;
  std::unique_ptr<KXIGeoCoord> m_geo;
  std::unique_ptr<KXIOStreamInf> m_gmlStream;
};

}  // namespace Kestrimond
