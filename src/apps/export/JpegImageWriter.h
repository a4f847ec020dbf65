// Writer of baseline JPEG: 8-bit samples through the 8-bit libjpeg, 16-bit samples
// (0..4095) through the 12-bit libjpeg. Gray or RGB only, no alpha.
#pragma once

#include <memory>
#include <vector>

#include "j2k/writers/kxi_geoFileImageWriter.h"

namespace Kestrimond {

class JpegBuildEncoder;

inline constexpr KX_STATUS KX_STS_JPEGError = 50460;  // "JPEG error: %s"

class JpegImageWriter : public KXIGeoFileImageWriter {
public:
  JpegImageWriter();
  ~JpegImageWriter() override;

  // Quality and smoothing 1..100 are passed to libjpeg; other values keep its defaults.
  KX_STATUS initialize(KXIImageStage* source, int quality, int smoothing);

  KX_STATUS writeBegin(const KXIScene& scene) override;
  KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) override;
  KX_STATUS writeEnd() override;
  KX_STATUS deleteOutput() override;

  bool isEightBit() const { return m_eightBit; }

private:
  KX_STATUS jpegError(const char* message);

  int m_quality = 0;
  int m_smoothing = 0;
  bool m_eightBit = true;
  std::unique_ptr<JpegBuildEncoder> m_encoder;
  std::vector<uint8_t> m_row8;
  std::vector<uint16_t> m_row16;
};

}  // namespace Kestrimond
