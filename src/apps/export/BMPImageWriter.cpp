/*
 * Writes an 8-bit gray or RGB image stage as an uncompressed bitmap. initialize checks the source
 * and puts a band filter in front of RGB data, writeBegin fixes the row sizes and lays down a
 * zero-filled file with its headers, and writeStrip packs a strip into m_stripBuffer for writeRows
 * to place. A strip's position follows from m_rowsWritten, a running byte count back from the end
 * of the file, so strips have to arrive from the top of the image down and be as wide as the
 * scene.
 */
#include "apps/export/BMPImageWriter.h"

#include <algorithm>
#include <memory>
#include <new>

#include "apps/export/TIFFImageWriter.h"
#include "apps/export/kxi_bandSelectFilter.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

constexpr uint32_t FileHeaderBytes = 14;
constexpr uint32_t InfoHeaderBytes = 40;
constexpr uint32_t PaletteBytes = 1024;
constexpr size_t ZeroChunk = 65536;

// Stores the low byte first whatever the machine's byte order and moves the caller's pointer on,
// so the order of the calls alone lays out the header: 0x4D42 comes out as 42 4D, the letters BM.
void put16(uint8_t*& p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p += 2;
}

void put32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
  p += 4;
}

// A short count may come without a recorded stream error; the BMP status then keeps the failure
// from being returned as success.
KX_STATUS shortWrite(KXIOStreamInf& stream) {
  const KX_STATUS status = stream.getLastError();
  return status != KX_STS_Success ? status : KXUtilStatusData::push(KX_STS_BMPCannotWrite);
}

}  // namespace

BMPImageWriter::BMPImageWriter() : KXIGeoFileImageWriter(true) {}

BMPImageWriter::~BMPImageWriter() = default;

uint64_t BMPImageWriter::fileSize(uint64_t columns, uint64_t rows, bool gray) {
  // Limiting both sides first keeps the 64-bit products below from wrapping. A result of 0 can
  // only mean refusal, since even an empty image has 54 header bytes.
  if (columns > 0x7FFFFFFFu || rows > 0x7FFFFFFFu) return 0;
  // For 10 x 100 RGB, 30 bytes a row round up to 32, and the file takes 54 + 3200 = 3254 bytes.
  const uint64_t stride = (columns * (gray ? 1 : 3) + 3) / 4 * 4;
  const uint64_t size = FileHeaderBytes + InfoHeaderBytes + (gray ? PaletteBytes : 0) + stride * rows;
  return size > 0xFFFFFFFFu ? 0 : size;
}

KX_STATUS BMPImageWriter::checkImpedance() const {
  const KXIImageStage* source = getSourceImageStage();
  if (source->getDataType() != KXI_DATATYPE_UINT8) return KXUtilStatusData::push(KX_STS_WriterUnsupportedDatatype);
  const KXIColorSpace cs = source->getColorSpace();
  // The exact comparison also turns away gray and RGB with alpha bits set.
  if (cs != KXI_COLORSPACE_GRAYSCALE && cs != KXI_COLORSPACE_RGB)
    return KXUtilStatusData::push(KX_STS_WriterUnsupportedColorspace);
  return KX_STS_Success;
}

KX_STATUS BMPImageWriter::initialize(KXIImageStage* source) {
  KX_STATUS status = init(source);
  if (status == KX_STS_Success) status = checkImpedance();
  if (status != KX_STS_Success) return status;
  if (source->getColorSpace() == KXI_COLORSPACE_RGB) {
    KXIBandSelectFilter* filter = KXIBandSelectFilter::create();
    if (filter == nullptr) return KX_STS_OutOfMemory;
    // Lists the source band for each output band, so output band 0 is source band 2, blue.
    const uint16_t blueGreenRed[] = {2, 1, 0};
    status = filter->initialize(source, blueGreenRed, 3, KXI_COLORSPACE_RGB);
    // From here the writer's source is the filter. It is still labelled RGB, so the gray tests in
    // writeBegin and writeHeaders keep their meaning.
    if (status == KX_STS_Success) status = init(filter);
    // Gives up the reference from create on success and failure alike, which is why it stands
    // before the status test.
    filter->release();
    if (status != KX_STS_Success) return status;
  }
  return m_stripBuffer.safeResize(1) ? KX_STS_Success : KX_STS_OutOfMemory;
}

KX_STATUS BMPImageWriter::writeBegin(const KXIScene& scene) {
  const bool gray = getSourceImageStage()->getColorSpace() == KXI_COLORSPACE_GRAYSCALE;
  const uint64_t columns = uint64_t(std::max(scene.getNumCols(), 0));
  const uint64_t rows = uint64_t(std::max(scene.getNumRows(), 0));
  // Checked before anything is opened: the header fields are 32 bits wide.
  if (fileSize(columns, rows, gray) == 0) return KXUtilStatusData::push(KX_STS_BMPCannotWrite);
  KX_STATUS status = KXIGeoFileImageWriter::writeBegin(scene);
  if (status != KX_STS_Success) return status;
  if (getStream() == nullptr) return KXUtilStatusData::push(KX_STS_BMPCannotWrite);
  // Despite its name this counts bytes, padding included.
  m_rowsWritten = 0;
  m_rowBytes = uint32_t(columns * (gray ? 1 : 3));
  m_rowStride = KXISceneBuffer::addAlignment(m_rowBytes, 4);
  m_paddingLength = m_rowStride - m_rowBytes;
  return writeHeaders(uint32_t(columns), uint32_t(rows));
}

KX_STATUS BMPImageWriter::writeHeaders(uint32_t columns, uint32_t rows) {
  const bool gray = getSourceImageStage()->getColorSpace() == KXI_COLORSPACE_GRAYSCALE;
  const uint32_t size = uint32_t(fileSize(columns, rows, gray));
  KXIOStreamInf& stream = *getStream();
  // The whole file is laid down first so that strips can land anywhere in it.
  std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[ZeroChunk]());
  if (!zeros) return KX_STS_OutOfMemory;
  for (uint64_t left = size; left > 0;) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(left, ZeroChunk));
    if (stream.write(zeros.get(), chunk) != chunk) return shortWrite(stream);
    left -= chunk;
  }
  KX_STATUS status = stream.seek(0, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  uint8_t header[FileHeaderBytes + InfoHeaderBytes];
  uint8_t* p = header;
  put16(p, 0x4D42);
  put32(p, size);
  put16(p, 0);
  put16(p, 0);
  put32(p, FileHeaderBytes + InfoHeaderBytes + (gray ? PaletteBytes : 0));
  put32(p, InfoHeaderBytes);
  put32(p, columns);
  // A positive height declares the rows bottom-up, the order writeRows produces.
  put32(p, rows);
  put16(p, 1);
  put16(p, gray ? 8 : 24);
  put32(p, 0);
  put32(p, gray ? columns * rows : 0);
  put32(p, 0);
  put32(p, 0);
  put32(p, 0);
  put32(p, 0);
  if (stream.write(header, sizeof header) != sizeof header) return shortWrite(stream);
  if (gray) {
    uint8_t palette[PaletteBytes];
    for (int i = 0; i < 256; ++i) {
      // Entry i holds i for blue, green and red and a zero reserved byte, so a sample value is its
      // own gray level.
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = uint8_t(i);
      palette[4 * i + 3] = 0;
    }
    if (stream.write(palette, PaletteBytes) != PaletteBytes) return shortWrite(stream);
  }
  return stream.seek(0, KX_IO_SEEK_END);
}

KX_STATUS BMPImageWriter::writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) {
  const uint64_t bytes = uint64_t(strip.getNumCols()) * strip.getNumRows() * strip.getPixelProps().getNumBytes();
  // The buffer is sized in 32 bits, so the byte count is tested before the cast. An empty strip
  // still asks for one byte.
  if (bytes > 0xFFFFFFFFull || !m_stripBuffer.safeResize(uint32_t(std::max<uint64_t>(bytes, 1))))
    return KXUtilStatusData::push(KX_STS_WriterMemoryAllocation);
  void* block = m_stripBuffer.data();
  const KX_STATUS status = strip.exportDataBIP(block);
  if (status != KX_STS_Success) return status;
  return writeRows(strip.getNumRows(), m_stripBuffer.data());
}

KX_STATUS BMPImageWriter::writeRows(uint32_t rows, const uint8_t* data) {
  KXIOStreamInf& stream = *getStream();
  KX_STATUS status = stream.seek(0, KX_IO_SEEK_END);
  if (status != KX_STS_Success) return status;
  const int64_t length = stream.tell();
  // With the 3254-byte file above and strips of 40, 40 and 20 rows, the starts are 3254 - 1280 =
  // 1974, then 694, then 54, right behind the headers.
  const int64_t start = length - int64_t(uint64_t(rows) * m_rowStride + m_rowsWritten);
  if (length < 0 || start < 0) return KXUtilStatusData::push(KX_STS_BMPCannotWrite);
  status = stream.seek(start, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  static const uint8_t padding[4] = {0, 0, 0, 0};
  // The strip holds its top row first, so its rows go out last to first. Testing before the
  // decrement ends the unsigned count at 0.
  for (uint32_t r = rows; r-- > 0;) {
    if (stream.write(data + uint64_t(r) * m_rowBytes, m_rowBytes) != m_rowBytes) return shortWrite(stream);
    if (m_paddingLength != 0 && stream.write(padding, m_paddingLength) != m_paddingLength) return shortWrite(stream);
  }
  // Advanced only after the whole strip is out, because the next strip's start depends on it.
  m_rowsWritten += uint64_t(rows) * m_rowStride;
  return KX_STS_Success;
}

}  // namespace Kestrimond
