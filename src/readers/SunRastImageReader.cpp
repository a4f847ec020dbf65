/*
 * Parses a header once, then serves rectangles of pixels on demand. SunRastImageReader creates the
 * image, whose initialize() checks the header fields in file order, settles band count and colour
 * space, loads the map and closes the stream. pixelExtract() reopens the stream for each
 * rectangle, takes one of three paths (bits, mapped indexes, whole samples) and closes it again.
 * It relies on the depth, type, map and sizes that initialize() stored, so a successful
 * initialize() must come first.
 */
#include "readers/SunRastImageReader.h"

#include <memory>
#include <new>

#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "readers/kxi_otherReaderStatus.h"
#include "readers/kxi_rawExtract.h"
#include "readers/kxi_readerOpen.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// The header is eight 4-byte fields. The map follows at once, so the pixels begin at 32 +
// m_mapLength.
constexpr uint64_t kSunHeaderSize = 32;
constexpr uint32_t kSunMagic = 0x59a66a95;

// Built by shifts, so the host's byte order does not matter. A short read throws, and initialize()
// lets that exception pass to its caller instead of returning a status.
uint32_t readBE32(KXIOStreamInf& stream) {
  uint8_t b[4];
  if (stream.read(b, 4) != 4) throw KXUtilException(KX_STS_ImageCannotReadFile);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint32_t byteReversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace

SunRastImage::~SunRastImage() {
  KXIOStreamUtils::closeStream(m_stream);
  delete[] m_map;
}

uint64_t SunRastImage::getRowStride() const {
  // A 1-bit row of 17 pixels takes 3 bytes and is padded to 4; a 24-bit row of 5 pixels takes 15
  // and is padded to 16.
  const uint64_t bytes = m_depth == 1 ? (uint64_t(m_width) + 7) / 8 : uint64_t(m_width) * uint64_t(m_depth / 8);
  return (bytes + 1) & ~uint64_t(1);
}

KX_STATUS SunRastImage::initialize(const KXFileSpec& spec) {
  m_physicalFileSize = KXFileUtils::getFileSize(spec);
  KXIOFileStream* file = KXIOStreamUtils::openFileStream(spec, "rb");
  if (file == nullptr) return pushCannotOpenFile(spec);
  m_stream = file;
  m_dataType = KXI_DATATYPE_UINT8;
  KXIOStreamInf& in = *m_stream;

  const uint32_t magic = readBE32(in);
  if (magic != kSunMagic && byteReversed(magic) != kSunMagic) return KX_STS_RASMagic;
  const uint32_t width = readBE32(in);
  const uint32_t height = readBE32(in);
  m_depth = int32_t(readBE32(in));
  // Depth 1 has its own path; elsewhere the depth is divided by 8 to get bytes per pixel, so odd
  // depths must stop here.
  if (m_depth != 1 && m_depth != 8 && m_depth != 24 && m_depth != 32) {
    KXUtilStatusData::pushBegin(KX_STS_RASDepth);
    KXUtilStatusData::pushInt32(m_depth);
    KXUtilStatusData::pushEnd();
    return KX_STS_RASDepth;
  }
  m_length = readBE32(in);
  m_type = readBE32(in);
  // Types 0, 1 and 3 are read as plain rows, and 3 later selects the RGB sample order.
  switch (m_type) {
    case 0:
    case 1:
    case 3:
      break;
    case 2:
      return KX_STS_RASEncoded;
    case 4:
      return KX_STS_RASTIFF;
    case 5:
      return KX_STS_RASIFF;
    case 0xffff:
      return KX_STS_RASExperimental;
    default:
      return KX_STS_RASType;
  }
  const uint32_t mapType = readBE32(in);
  if (mapType == 2) return KX_STS_RASRawColorMap;
  if (mapType > 2) return KX_STS_RASColorMapType;
  // The mapped path of pixelExtract() reads one byte per pixel as the index, so a map fits no
  // other depth.
  if (mapType == 1 && m_depth != 8) return KX_STS_RASColorDepth;
  m_mapLength = readBE32(in);
  if (m_mapLength % 3 != 0) return KX_STS_RASColorMapLength;

  // The header's sizes must describe a raster the file holds, checked in 64 bits
  // before the map is allocated or any row offset is formed.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return KX_STS_ImageCannotReadFile;
  // Must be set before getRowStride() is called below, which reads it.
  m_width = int32_t(width);
  m_height = height;
  // For example, 100 x 10 pixels at 24 bits without a map need 32 + 300 * 10 = 3032 bytes.
  const unsigned __int128 needed =
      (unsigned __int128)kSunHeaderSize + m_mapLength + (unsigned __int128)getRowStride() * height;
  if (m_physicalFileSize < 0 || (unsigned __int128)uint64_t(m_physicalFileSize) < needed)
    return KX_STS_ImageCannotReadFile;

  // The header reads left the stream at byte 32, where the map starts, so no seek is needed.
  if (mapType == 1 && m_mapLength > 0) {
    m_map = new (std::nothrow) uint8_t[m_mapLength];
    if (m_map == nullptr) return KX_STS_OutOfMemory;
    if (in.read(m_map, m_mapLength) != m_mapLength) return KX_STS_ImageCannotReadFile;
    const uint32_t entries = m_mapLength / 3;
    // The map is gray when its three planes agree in every entry; one band is then enough, and
    // pixelExtract() looks up only the first plane.
    bool gray = true;
    for (uint32_t i = 0; i < entries && gray; ++i)
      gray = m_map[i] == m_map[entries + i] && m_map[i] == m_map[2 * entries + i];
    m_numBands = gray ? 1 : 3;
    m_colorSpace = gray ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_RGB;
    try {
      m_colorLookUp = new KXIPixelLookupTable(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), entries);
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    m_colorLookUp->setTableEntries(m_map);
  } else {
    // An empty map describes no colours: the indexes are delivered as gray values.
    const bool colour = m_depth == 24 || m_depth == 32;
    m_numBands = colour ? 3 : 1;
    m_colorSpace = colour ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_GRAYSCALE;
  }
  return m_stream->close();
}

void SunRastImage::pixelExtract(const ImageRect& rect, uint8_t* buffer) {
  checkRect(rect);
  if (m_stream == nullptr || m_stream->open() != KX_STS_Success) throw KXUtilException(KX_STS_ImageCannotOpenFile);
  const uint64_t dataStart = kSunHeaderSize + m_mapLength;
  const uint64_t stride = getRowStride();
  const uint64_t cols = uint64_t(rect.numCols());
  const uint64_t rows = uint64_t(rect.numRows());
  const uint64_t plane = cols * rows;
  try {
    if (m_depth == 1) {
      // Whole bytes are read around the wanted bits: columns 10 to 20 lie in bytes 1 and 2, so
      // firstByte is 1 and count is 2.
      const uint64_t firstByte = uint64_t(rect.firstCol) / 8;
      const uint64_t count = uint64_t(rect.lastCol) / 8 - firstByte + 1;
      std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[count]);
      if (row == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
      for (uint64_t i = 0; i < rows; ++i) {
        rawExtractDetail::readAt(*m_stream, dataStart + (uint64_t(rect.firstRow) + i) * stride + firstByte,
                                 row.get(), count);
        for (uint64_t c = 0; c < cols; ++c) {
          const uint64_t x = uint64_t(rect.firstCol) + c;
          // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1. A set bit is
          // black.
          const bool set = (row[x / 8 - firstByte] >> (7 - x % 8)) & 1;
          buffer[i * cols + c] = set ? 0 : 255;
        }
      }
    } else if (m_map != nullptr) {
      const uint32_t entries = m_mapLength / 3;
      std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[cols]);
      if (row == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
      for (uint64_t i = 0; i < rows; ++i) {
        rawExtractDetail::readAt(*m_stream, dataStart + (uint64_t(rect.firstRow) + i) * stride + uint64_t(rect.firstCol),
                                 row.get(), cols);
        for (uint64_t c = 0; c < cols; ++c) {
          // An index beyond a short map has no colour: it gives 0 in every band.
          const uint32_t index = row[c];
          const bool inMap = index < entries;
          // Bands are written as whole planes, one after the other, each cols * rows bytes long.
          for (uint32_t b = 0; b < m_numBands; ++b)
            buffer[b * plane + i * cols + c] = inMap ? m_map[b * entries + index] : 0;
        }
      }
    } else {
      const uint32_t n = uint32_t(m_depth / 8);
      int32_t mode = KX_EXTRACT_SINGLE;
      if (m_depth == 24) mode = m_type == 3 ? KX_EXTRACT_RGB : KX_EXTRACT_BGR;
      if (m_depth == 32) mode = m_type == 3 ? KX_EXTRACT_XRGB : KX_EXTRACT_XBGR;
      extract_raw<uint8_t>(*m_stream, rect, m_width, m_height, n, dataStart, buffer, mode, stride);
    }
  } catch (const KXUtilException& e) {
    // The stream is closed before the error goes on, so the next call can open it afresh.
    m_stream->close();
    // Seeks and reads of the bit and index rows fail as "cannot read file".
    if (m_depth == 1 || m_map != nullptr) {
      if (e.getStatus() == KX_STS_OutOfMemory) throw;
      throw KXUtilException(KX_STS_ImageCannotReadFile);
    }
    throw;
  }
  m_stream->close();
}

SunRastImageReader* SunRastImageReader::create() { return new (std::nothrow) SunRastImageReader(); }

KX_STATUS SunRastImageReader::initialize(const KXFileSpec& spec, bool useWorldFile) {
  SunRastImage* image = nullptr;
  const KX_STATUS status = createImage(image, [&](SunRastImage& created) { return created.initialize(spec); });
  if (status != KX_STS_Success) return status;
  setImage(image);
  return init(spec, useWorldFile);
}

}  // namespace Kestrimond
