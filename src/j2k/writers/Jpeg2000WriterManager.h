// Base of the writers of one JPEG 2000 codestream in one file (or a caller's stream):
// owns the parameters, the codestream writer and the message sinks, and runs the write
// as begin, loop and end steps under one failure policy. A failed write leaves no
// output behind and never replaces an existing file.
#pragma once

#include <memory>
#include <string>

#include "j2k/J2KErrorHandler.h"
#include "j2k/writers/JPCWriterBase.h"
#include "j2k/writers/JPCWriterParams.h"
#include "j2k/writers/kxi_geoFileImageWriter.h"

namespace Kestrimond {

class KXIImageStage;

enum : KX_STATUS {
  KX_STS_J2KInternalBegin = 50940,
  KX_STS_J2KInternalLoop = 50941,
  KX_STS_J2KInternalEnd = 50942,
  KX_STS_J2KNoApplication = 50955,
};

class Jpeg2000WriterManager : public KXIGeoFileImageWriter {
public:
  Jpeg2000WriterManager();
  ~Jpeg2000WriterManager() override;

  KX_STATUS setEncodingApplication(const char* name, const char* version, const char* extra) override;
  virtual KX_STATUS initialize(KXIImageStage* stage) = 0;
  virtual JPCWriterParams* params() { return m_params.get(); }
  virtual unsigned getNumLayers() const;
  virtual KX_STATUS getLayerInfo(int i, long long& bytes, unsigned short& threshold) const;

  KX_STATUS write(const KXIScene& scene) override;
  // Strips are not pushed into this writer: it reads its source itself.
  KX_STATUS writeStrip(KXISceneBuffer&, const KXIScene&) override { return 2; }

protected:
  virtual KX_STATUS writeBegin_kak(const KXIScene& scene) = 0;
  virtual KX_STATUS writeLoop_kak(const KXIScene& scene) = 0;
  virtual KX_STATUS writeEnd_kak(const KXIScene& scene) = 0;
  virtual KX_STATUS initialize_kak();
  virtual KX_STATUS checkImpedance();
  KX_STATUS init(KXIImageStage* stage);

  std::unique_ptr<JPCWriterBase> m_writer;
  std::unique_ptr<JPCWriterParams> m_params;
  std::unique_ptr<J2KErrorHandler> m_errors, m_warnings;
  std::string m_application;  // "name version"; empty when not set
  std::string m_extra;
  bool m_hasExtra = false;
};

}  // namespace Kestrimond
