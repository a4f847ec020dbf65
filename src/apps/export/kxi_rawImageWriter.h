// Writer of bare samples, band interleaved by pixel, by line or band sequential, in the
// host's, little-endian or big-endian byte order. Sizes and offsets are 64-bit.
#pragma once

#include <cstdint>

#include "image/kxi_dataType.h"
#include "j2k/writers/kxi_geoFileImageWriter.h"
#include "readers/kxi_rawImageReader.h"

namespace Kestrimond {

class KXIRawImageWriter : public KXIGeoFileImageWriter {
public:
  KXIRawImageWriter();
  // Any data type and colour space; 7 for a null source.
  KX_STATUS initialize(KXIImageStage* source);
  void setByteOrder(KXIEndian order) { m_byteOrder = order; }
  void setLayout(KXILayout layout) { m_layout = layout; }
  KXIEndian getByteOrder() const { return m_byteOrder; }
  KXILayout getLayout() const { return m_layout; }

  KX_STATUS writeBegin(const KXIScene& scene) override;
  KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) override;

protected:
  KXILayout m_layout = KXI_LAYOUT_BIP;
  KXIEndian m_byteOrder = KXI_ENDIAN_HOST;
  uint32_t m_columns = 0;
  uint32_t m_rows = 0;
  uint32_t m_rowsWritten = 0;
};

}  // namespace Kestrimond
