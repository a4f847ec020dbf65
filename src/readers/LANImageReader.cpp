/*
 * Parses the fixed header of a LAN file into the properties of an Image and copies rectangles of
 * its samples out on request. LANImageReader::initialize builds a LANImage, gives it to the
 * adapter and lets init copy its properties; strips later arrive through pixelExtract. The stream
 * is closed once the header is read and opened again for each extraction, so the image must be
 * initialized before pixelExtract is called.
 */
#include "readers/LANImageReader.h"

#include <cstring>
#include <new>

#include "image/kxi_geoCoord.h"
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

constexpr uint64_t kLANHeaderSize = 128;

// Little-endian fields at absolute offsets of the header; 7014 when short.
class LANFieldReader {
public:
  explicit LANFieldReader(KXIOStreamInf& stream) : m_stream(stream) {}

  // Seeks before each read, so fields can be taken in any order; a failed seek or a short read is
  // thrown, which spares the callers a check per field.
  void bytes(int64_t offset, uint8_t* out, uint32_t n) {
    if (m_stream.seek(offset, KX_IO_SEEK_START) != KX_STS_Success || m_stream.read(out, n) != n)
      throw KXUtilException(KX_STS_ImageCannotReadFile);
  }
  uint32_t u32(int64_t offset) {
    uint8_t b[4];
    bytes(offset, b, 4);
    // Built by shifts, so the host's byte order does not matter: 00 02 00 00 gives 512. The casts
    // come first to keep the top byte from being shifted into the sign bit of an int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  int16_t s16(int64_t offset) {
    uint8_t b[2];
    bytes(offset, b, 2);
    return int16_t(uint16_t(b[0] | b[1] << 8));
  }
  float f32(int64_t offset) {
    const uint32_t bits = u32(offset);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }

private:
  KXIOStreamInf& m_stream;
};

}  // namespace

LANImage::~LANImage() { KXIOStreamUtils::closeStream(m_stream); }

KX_STATUS LANImage::initialize(const KXFileSpec& spec) {
  m_physicalFileSize = KXFileUtils::getFileSize(spec);
  KXIOFileStream* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  if (stream == nullptr) return pushCannotOpenFile(spec);
  m_stream = stream;
  m_hasDetailedGeometry = true;

  LANFieldReader in(*m_stream);
  uint8_t word[6];
  in.bytes(0, word, 6);
  if (std::memcmp(word, "HEADER", 6) != 0 && std::memcmp(word, "HEAD74", 6) != 0) return KX_STS_LANInternal;
  const int16_t packing = in.s16(6);
  if (packing != 0 && packing != 2) return KX_STS_LANDatatype;
  // The count is signed: zero or a negative one ends in the two-band refusal below.
  m_headerBands = in.s16(8);
  const int32_t width = int32_t(in.u32(16));
  const int32_t height = int32_t(in.u32(20));
  m_header24 = in.u32(24);
  m_header28 = in.u32(28);
  m_x = in.f32(112);
  m_y = in.f32(116);
  m_xCell = in.f32(120);
  m_yCell = in.f32(124);
  KX_STATUS status = m_stream->close();
  if (status != KX_STS_Success) return status;

  m_dataType = packing == 0 ? KXI_DATATYPE_UINT8 : KXI_DATATYPE_UINT16;
  if (m_headerBands == 1) {
    m_numBands = 1;
    m_colorSpace = KXI_COLORSPACE_GRAYSCALE;
  } else if (m_headerBands <= 2) {
    return KX_STS_LANTwoBands;
  } else {
    // Only three-band and four-band line layouts can be extracted; other counts are
    // refused here rather than at every strip.
    if (m_headerBands != 3 && m_headerBands != 4) return KX_STS_LANNumBands;
    // Four-band files are also presented as three bands; m_headerBands keeps the file's own count,
    // by which extract picks the line layout.
    m_numBands = 3;
    m_colorSpace = KXI_COLORSPACE_RGB;
  }
  // Sizes from the header decide every later offset: they must describe a raster that
  // the file holds, computed in 64 bits (three 32-bit factors fit in 80 bits, so the
  // product is formed wider).
  if (width <= 0 || height <= 0) return KX_STS_LANInternal;
  // For 512 columns, 400 rows and three 8-bit bands this is 614400 + 128 = 614528 bytes; a shorter
  // file is refused, a longer one accepted.
  const unsigned __int128 needed =
      (unsigned __int128)uint64_t(width) * uint64_t(height) * uint64_t(m_headerBands) * (packing == 0 ? 1 : 2) +
      kLANHeaderSize;
  if (m_physicalFileSize < 0 || (unsigned __int128)uint64_t(m_physicalFileSize) < needed)
    return KX_STS_LANInternal;
  m_width = width;
  m_height = uint32_t(height);

  // A zero cell size would collapse the image to a line or a point, so it becomes 1. The y size is
  // passed negated: a cell of 30 goes in as -30.
  if (m_xCell == 0.0) m_xCell = 1.0;
  if (m_yCell == 0.0) m_yCell = 1.0;
  m_detailedGeometry = new (std::nothrow) KXIGeoCoord(m_x, m_y, m_xCell, -m_yCell, 0.0, 0.0, nullptr);
  if (m_detailedGeometry == nullptr) return KX_STS_OutOfMemory;
  return KX_STS_Success;
}

template <class T>
void LANImage::extract(const ImageRect& rect, T* buffer) {
  checkRect(rect);
  if (sizeof(T) != (m_dataType == KXI_DATATYPE_UINT8 ? 1u : 2u)) throw KXUtilException(KX_STS_BadFunctionParameter);
  if (m_stream == nullptr || m_stream->open() != KX_STS_Success) throw KXUtilException(KX_STS_ImageCannotOpenFile);
  try {
    switch (m_headerBands) {
      case 1:
        extract_raw<T>(*m_stream, rect, m_width, m_height, 1, kLANHeaderSize, buffer, KX_EXTRACT_SINGLE, 0);
        break;
      case 3:
        extract_raw_RGB_BIL<T>(*m_stream, rect, m_width, m_height, 3, kLANHeaderSize, buffer);
        break;
      case 4:
        extract_raw_BRGX_BIL<T>(*m_stream, rect, m_width, m_height, 4, kLANHeaderSize, buffer);
        break;
      default:
        throw KXUtilException(KX_STS_LANNumBands);
    }
  } catch (...) {
    // Closed on the error path too, so that the next extraction again starts from a closed stream.
    m_stream->close();
    throw;
  }
  m_stream->close();
}

void LANImage::pixelExtract(const ImageRect& rect, uint8_t* buffer) { extract(rect, buffer); }
void LANImage::pixelExtract(const ImageRect& rect, uint16_t* buffer) { extract(rect, buffer); }

LANImageReader* LANImageReader::create() { return new (std::nothrow) LANImageReader(); }

KX_STATUS LANImageReader::initialize(const KXFileSpec& spec, bool useWorldFile) {
  LANImage* image = nullptr;
  const KX_STATUS status = createImage(image, [&](LANImage& created) { return created.initialize(spec); });
  if (status != KX_STS_Success) return status;
  // The reader holds the image from here, also when init fails; init refuses to run without one.
  setImage(image);
  return init(spec, useWorldFile);
}

}  // namespace Kestrimond
