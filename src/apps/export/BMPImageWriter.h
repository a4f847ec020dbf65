// Writer of uncompressed Windows bitmaps: 8-bit gray with a gray palette or 24-bit
// colour, rows bottom-up and padded to four bytes. The first strip (the top of the
// image) fills the end of the file, each later strip lies just before the previous one.
#pragma once

#include <cstdint>
#include <vector>

#include "j2k/writers/kxi_geoFileImageWriter.h"
#include "support/kx_reusableBuffer.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_BMPCannotWrite = 50450;  // "BMP: cannot write to file"

class BMPImageWriter : public KXIGeoFileImageWriter {
public:
  BMPImageWriter();
  ~BMPImageWriter() override;

  // RGB sources are read through a band-select filter in blue, green, red order.
  KX_STATUS initialize(KXIImageStage* source);
  KX_STATUS checkImpedance() const;

  KX_STATUS writeBegin(const KXIScene& scene) override;
  KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) override;

  // The size of the file for a scene, or 0 when the scene cannot be stored as a BMP
  // (over 2^32 - 1 bytes, or a side over 2^31 - 1 pixels).
  static uint64_t fileSize(uint64_t columns, uint64_t rows, bool gray);

private:
  KX_STATUS writeHeaders(uint32_t columns, uint32_t rows);
  KX_STATUS writeRows(uint32_t rows, const uint8_t* data);

  uint32_t m_rowStride = 0;
  uint32_t m_rowBytes = 0;
  uint32_t m_paddingLength = 0;
  uint64_t m_rowsWritten = 0;
  KXReusableBuffer m_stripBuffer;
};

}  // namespace Kestrimond
