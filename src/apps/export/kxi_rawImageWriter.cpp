/*
 * Writes image samples to a stream with no structure of their own, in one of three interleavings.
 * Pixel and line interleaved strips are simply appended in the order they arrive. For band
 * sequential output, writeBegin first fills the file with zeros and writeStrip then seeks into
 * each band's block. Strips must therefore come from top to bottom, since positions follow from
 * the count of rows written and not from the strip's scene.
 */
#include "apps/export/kxi_rawImageWriter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

constexpr size_t ZeroChunk = 65536;

// Prefers the stream's own error and falls back to a general write error when the stream reports
// none.
KX_STATUS shortWrite(KXIOStreamInf& stream) {
  const KX_STATUS status = stream.getLastError();
  return status != KX_STS_Success ? status : KXUtilStatusData::push(KX_STS_FileWriteError);
}

// The stream takes a 32-bit count, so longer data goes out in pieces of at most 1 GiB; 2.5 GiB
// takes three writes.
KX_STATUS writeAll(KXIOStreamInf& stream, const uint8_t* data, uint64_t count) {
  while (count > 0) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(count, 1u << 30));
    if (stream.write(data, chunk) != chunk) return shortWrite(stream);
    data += chunk;
    count -= chunk;
  }
  return KX_STS_Success;
}

}  // namespace

KXIRawImageWriter::KXIRawImageWriter() : KXIGeoFileImageWriter(true) {}

KX_STATUS KXIRawImageWriter::initialize(KXIImageStage* source) { return init(source); }

KX_STATUS KXIRawImageWriter::writeBegin(const KXIScene& scene) {
  KX_STATUS status = KXIGeoFileImageWriter::writeBegin(scene);
  if (status != KX_STS_Success) return status;
  // Negative scene sizes count as zero, as the cast would otherwise turn them into huge unsigned
  // values.
  m_columns = uint32_t(std::max(scene.getNumCols(), 0));
  m_rows = uint32_t(std::max(scene.getNumRows(), 0));
  m_rowsWritten = 0;
  if (m_layout == KXI_LAYOUT_BIP || m_layout == KXI_LAYOUT_BIL) return KX_STS_Success;
  if (m_layout != KXI_LAYOUT_BSQ) return KXUtilStatusData::push(KX_STS_BBBLayout);
  // Strips of a band-sequential file land in every band's block: the whole file is
  // laid down first, in bounded chunks.
  std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[ZeroChunk]());
  if (!zeros) return KX_STS_OutOfMemory;
  const KXIPixel& pixel = getSourceImageStage()->getPixelProps();
  uint64_t total = 0;
  // Bands may differ in sample size, so each is added separately. A 100 x 50 scene with three
  // one-byte bands needs 15000 bytes.
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b)
    total += uint64_t(m_columns) * m_rows * pixel.getSample(b).getNumBytes();
  KXIOStreamInf& stream = *getStream();
  while (total > 0) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(total, ZeroChunk));
    if (stream.write(zeros.get(), chunk) != chunk) return shortWrite(stream);
    total -= chunk;
  }
  return KX_STS_Success;
}

KX_STATUS KXIRawImageWriter::writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) {
  const KXIPixel& pixel = strip.getPixelProps();
  bool swap = false;
  // One band that needs swapping is enough to swap the strip, which happens in the caller's
  // buffer.
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b)
    swap = swap || KXIUtils::needsSwapping(pixel.getSample(b).getDataType(), m_byteOrder);
  if (swap) strip.byteSwap();
  KXIOStreamInf& stream = *getStream();
  const uint32_t cols = strip.getNumCols(), rows = strip.getNumRows();
  const size_t total = strip.getTotalNumCols();
  if (m_layout == KXI_LAYOUT_BIP) return strip.exportDataBIP(stream);
  if (m_layout == KXI_LAYOUT_BIL) {
    for (uint32_t r = 0; r < rows; ++r) {
      for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
        const size_t s = pixel.getSample(b).getNumBytes();
        const auto* row = static_cast<const uint8_t*>(strip.getBandData(b)) + r * total * s;
        const KX_STATUS status = writeAll(stream, row, uint64_t(cols) * s);
        if (status != KX_STS_Success) return status;
      }
    }
  } else if (m_layout == KXI_LAYOUT_BSQ) {
    // With 100 x 50 one-byte bands and 16 rows already written, band 0 continues at byte 1600 and
    // band 1 at 5000 + 1600 = 6600.
    uint64_t bandStart = 0;
    for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
      const size_t s = pixel.getSample(b).getNumBytes();
      const uint64_t offset = bandStart + uint64_t(m_rowsWritten) * cols * s;
      KX_STATUS status = stream.seek(int64_t(offset), KX_IO_SEEK_START);
      if (status != KX_STS_Success) return status;
      for (uint32_t r = 0; r < rows; ++r) {
        const auto* row = static_cast<const uint8_t*>(strip.getBandData(b)) + r * total * s;
        status = writeAll(stream, row, uint64_t(cols) * s);
        if (status != KX_STS_Success) return status;
      }
      bandStart += uint64_t(m_columns) * m_rows * s;
    }
  } else {
    return KXUtilStatusData::push(KX_STS_BBBLayout);
  }
  // Advanced only after the last band, because every band's offset uses the same starting row.
  m_rowsWritten += rows;
  return KX_STS_Success;
}

}  // namespace Kestrimond
