/*
 * Decodes rectangles of raw samples straight from a stream into a scene buffer, picking the bands
 * the buffer asks for. Layout, header and trailer sizes, row length and byte order have to be set
 * before initialize, which measures the stream, derives a missing row length and checks the total
 * size. It then closes the stream, and decodeStrip reopens it for the duration of one strip. There
 * the rectangle is checked once, packed into a Window and handed to the routine for the layout,
 * and samples are byte-swapped last. Offsets count from the position the stream had when it was
 * handed over.
 */
#include "readers/kxi_rawImageReader.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

// The stream's read takes a 32-bit count, so one transfer, and also a derived row length, must
// stay within this.
constexpr uint64_t kMaxTransfer = std::numeric_limits<uint32_t>::max();

// Factor of the row count in the data length: BIL and BSQ store one row per band.
bool rowsPerImageRow(KXILayout layout, uint64_t bands, uint64_t& factor) {
  // The stored row length covers all bands in BIP but a single band in BIL and BSQ. An image of
  // 100 rows and 3 bands therefore has 100 file rows in BIP and 300 in the other two. A value
  // outside the enum yields false, which initialize turns into a failure.
  switch (layout) {
    case KXI_LAYOUT_BIP:
      factor = 1;
      return true;
    case KXI_LAYOUT_BSQ:
    case KXI_LAYOUT_BIL:
      factor = bands;
      return true;
  }
  return false;
}

}  // namespace

// The checked rectangle and the file geometry, widened to 64 bits so that the products in the
// offset formulas are not formed in 32 bits.
struct KXIRawImageReader::Window {
  uint64_t firstCol;
  uint64_t firstRow;
  uint64_t cols;
  uint64_t rows;
  uint64_t sampleBytes;  // s: the buffer's largest sample size
  uint64_t bands;        // bands of the file
  uint64_t rowBytes;     // R
  uint64_t header;       // H
  uint64_t height;
};

// The constructor is protected, so outside callers obtain readers here and must test for null.
KXIRawImageReader* KXIRawImageReader::create() { return new (std::nothrow) KXIRawImageReader(); }

KXIRawImageReader::KXIRawImageReader() : KXIGeoImageReader(true) {}

KXIRawImageReader::~KXIRawImageReader() {
  // A stream that was only lent to the reader is left to its owner.
  if (m_ownsStream) KXIOStreamUtils::closeStream(m_stream);
  delete m_fileSpec;
}

const char* KXIRawImageReader::getSourceName() const {
  // The stream's own identifier wins over the file spec; the result is null when neither can
  // supply a name.
  if (m_stream != nullptr && m_stream->getID() != nullptr) return m_stream->getID();
  return m_fileSpec != nullptr ? m_fileSpec->utf8() : nullptr;
}

KX_STATUS KXIRawImageReader::initialize(const char* path, const KXIPixel& pixel, unsigned width,
                                        unsigned height, bool useWorldFile) {
  // Building the file spec from the path can throw, and callers of initialize expect a status
  // instead.
  try {
    return initialize(KXFileSpec(path), pixel, width, height, useWorldFile);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS KXIRawImageReader::initialize(const KXFileSpec& spec, const KXIPixel& pixel, unsigned width,
                                        unsigned height, bool useWorldFile) {
  delete m_fileSpec;
  m_fileSpec = new (std::nothrow) KXFileSpec(spec);
  // A copy that came out empty from a spec that was not is taken as an allocation failure inside
  // the copy.
  if (m_fileSpec == nullptr || (m_fileSpec->empty() && !spec.empty())) return KX_STS_OutOfMemory;
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  if (stream == nullptr) return KX_STS_FileOpenError;
  if (m_ownsStream) KXIOStreamUtils::closeStream(m_stream);
  m_ownsStream = true;
  const KX_STATUS status = initialize(stream, pixel, width, height, useWorldFile);
  if (status != KX_STS_Success) return status;
  // An empty file cannot hold the samples of a non-empty image; only streams whose
  // length is unknown to the caller skip the size check.
  if (m_dataLength == 0 && uint64_t(width) * height * pixel.getNumBytes() != 0)
    return KX_STS_RawFileSizeMismatch;
  return KX_STS_Success;
}

KX_STATUS KXIRawImageReader::initialize(KXIOStreamInf* stream, const KXIPixel& pixel, unsigned width,
                                        unsigned height, bool useWorldFile) {
  if (stream == nullptr) return KX_STS_BadFunctionParameter;
  if (m_stream != stream) {
    if (m_ownsStream && m_stream != nullptr) {
      // Ownership was asked for the new stream; the old one goes.
      KXIOStreamInf* old = m_stream;
      KXIOStreamUtils::closeStream(old);
    }
    m_stream = stream;
  }
  KX_STATUS status = KXIGeoImageReader::init(useWorldFile);
  if (status != KX_STS_Success) return status;
  // Negative sizes would turn into huge values in the unsigned sums below.
  if (m_headerBytes < 0 || m_trailerBytes < 0 || pixel.getNumBands() == 0) return KX_STS_BadFunctionParameter;

  // decodeStrip later checks rectangles and bands against these base class properties.
  status = setPixelProps(pixel);
  if (status == KX_STS_Success) status = setDimensions(width, height);
  if (status == KX_STS_Success) status = setDefaultGeoCoord(*this);
  if (status != KX_STS_Success) return status;

  // The stream may arrive already open and positioned past other content, so its current position,
  // not the start of the file, becomes the origin.
  if (!m_stream->isOpen()) {
    status = m_stream->open();
    if (status != KX_STS_Success) return status;
  }
  m_origin = m_stream->tell();
  if (m_origin < 0) return m_stream->getLastError() != KX_STS_Success ? m_stream->getLastError() : KX_STS_Failure;
  // The length is found by seeking to the end and asking for the position, after which the stream
  // is put back at the origin.
  status = m_stream->seek(0, KX_IO_SEEK_END);
  const int64_t end = status == KX_STS_Success ? m_stream->tell() : -1;
  if (status == KX_STS_Success && end < 0) status = m_stream->getLastError();
  if (status == KX_STS_Success) status = m_stream->seek(m_origin, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status != KX_STS_Success ? status : KX_STS_Failure;
  // Only bytes from the origin onwards count: origin 512 and end 10512 give a length of 10000.
  m_dataLength = end - m_origin;
  // decodeStrip opens the stream again and seeks absolutely, so nothing depends on the position
  // left here.
  status = m_stream->close();
  if (status != KX_STS_Success) return status;

  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_OutOfMemory;
  KXIMetadataEditor editor(*db);
  // For the metadata the file spec comes first, the reverse of getSourceName.
  const char* name = m_fileSpec != nullptr ? m_fileSpec->utf8() : m_stream->getID();
  if (name != nullptr) {
    status = editor.setInputName(name);
    if (status != KX_STS_Success) return status;
  }

  uint64_t factor = 0;
  if (!rowsPerImageRow(m_layout, pixel.getNumBands(), factor)) return KX_STS_Failure;
  // Zero means no row length was set, and rows are then taken as unpadded. For width 1000 and
  // three 2-byte bands that is 6000 bytes in BIP and 2000 in BIL or BSQ.
  if (m_rowBytes == 0) {
    const uint64_t rowBytes = m_layout == KXI_LAYOUT_BIP ? uint64_t(pixel.getNumBytes()) * width
                                                         : uint64_t(pixel.getMaxBytesPerSample()) * width;
    // Tested before the narrowing to 32 bits, which would otherwise drop the high bits silently.
    if (rowBytes > kMaxTransfer) return KX_STS_IntegerOverflow;
    m_rowBytes = uint32_t(rowBytes);
  }
  // With no length to compare, the size check is left out and no file size is recorded; the file
  // spec overload rejects this case itself unless the image is empty.
  if (m_dataLength == 0) return KX_STS_Success;

  // Up to 2^32 x 2^32 x 2^16: beyond 64 bits, so the product is formed wider.
  const unsigned __int128 expected = (unsigned __int128)uint64_t(m_headerBytes) + uint64_t(m_trailerBytes) +
                                     (unsigned __int128)m_rowBytes * height * factor;
  // The match must be exact, so surplus bytes fail as well as missing ones. Header 128, no
  // trailer, 6000-byte rows, 100 rows and factor 1 require 600128 bytes.
  if (expected != (unsigned __int128)uint64_t(m_dataLength)) return KX_STS_RawFileSizeMismatch;
  return editor.set_input_file_size(double(m_dataLength));
}

KX_STATUS KXIRawImageReader::readExact(uint8_t* data, uint64_t count) {
  // The limit keeps the cast to the 32-bit read count from shortening the request.
  if (count > kMaxTransfer) return KX_STS_IntegerOverflow;
  if (count == 0) return KX_STS_Success;
  if (m_stream->read(data, uint32_t(count)) == count) return KX_STS_Success;
  // The stream's own error is preferred; data that merely ends may leave none, and the short read
  // must still be reported.
  const KX_STATUS status = m_stream->getLastError();
  return status != KX_STS_Success ? status : KX_STS_StreamReadError;
}

KX_STATUS KXIRawImageReader::seekTo(uint64_t offset) {
  // Subtracting the origin from the limit avoids overflowing the sum itself. This relies on
  // initialize having refused a negative origin.
  if (offset > uint64_t(std::numeric_limits<int64_t>::max() - m_origin)) return KX_STS_IntegerOverflow;
  return m_stream->seek(m_origin + int64_t(offset), KX_IO_SEEK_START);
}

KX_STATUS KXIRawImageReader::skip(int64_t count) {
  return count == 0 ? KX_STS_Success : m_stream->seek(count, KX_IO_SEEK_CURRENT);
}

KX_STATUS KXIRawImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_stream == nullptr) return KX_STS_BadCallingContext;
  int ulCol = 0, ulRow = 0, lrCol = 0, lrRow = 0;
  scene.getPoints(ulCol, ulRow, lrCol, lrRow);
  // An empty rectangle succeeds without opening the stream or touching the buffer.
  if (lrCol < ulCol || lrRow < ulRow) return KX_STS_Success;
  // The negative tests come first, because the upper bounds are compared as unsigned values.
  if (ulCol < 0 || ulRow < 0 || uint32_t(lrCol) >= getWidth() || uint32_t(lrRow) >= getHeight())
    return KX_STS_SceneOutOfRange;
  // Both corners are inclusive, hence the + 1: columns 10 to 19 make 10.
  const Window w{uint64_t(ulCol),
                 uint64_t(ulRow),
                 uint64_t(lrCol - ulCol) + 1,
                 uint64_t(lrRow - ulRow) + 1,
                 buffer.getPixelProps().getMaxBytesPerSample(),
                 getPixelProps().getNumBands(),
                 m_rowBytes,
                 uint64_t(m_headerBytes),
                 getHeight()};
  // The buffer may be larger than the rectangle; the read routines step by its total column count
  // and fill its top left part.
  if (buffer.getNumCols() < w.cols || buffer.getNumRows() < w.rows) return KX_STS_SceneBufferSizeMismatch;
  // readBIP uses this index directly as an offset within a pixel, so one beyond the file's bands
  // would reach past the row buffer.
  for (unsigned short b = 0; b < buffer.getNumBands(); ++b)
    if (buffer.getSourceBandIndex(b) >= w.bands) return KX_STS_BandCountImpedanceMismatch;

  KX_STATUS status = m_stream->open();
  if (status != KX_STS_Success) return status;
  switch (m_layout) {
    case KXI_LAYOUT_BIP:
      status = readBIP(buffer, w);
      break;
    case KXI_LAYOUT_BIL:
      status = readBIL(buffer, w);
      break;
    case KXI_LAYOUT_BSQ:
      status = readBSQ(buffer, w);
      break;
    default:
      status = KX_STS_BBBIncorrectLayout;
      break;
  }
  // The stream is closed after a failed read too, and the read's status takes precedence over that
  // of the close.
  const KX_STATUS closed = m_stream->close();
  if (status == KX_STS_Success) status = closed;
  // Swapping waits until the whole strip has been read and is limited to the rectangle, so samples
  // outside it in a larger buffer keep their byte order.
  if (status == KX_STS_Success && KXIUtils::needsSwapping(getDataType(), m_byteOrder)) {
    try {
      KXISceneBuffer window(buffer, 0, 0, unsigned(w.cols), unsigned(w.rows));
      window.byteSwap();
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
  }
  return status;
}

KX_STATUS KXIRawImageReader::readBIP(KXISceneBuffer& buffer, const Window& w) {
  // The copy below moves whole samples of a fixed byte size, so only these types are accepted.
  switch (getDataType()) {
    case KXI_DATATYPE_UINT8:
    case KXI_DATATYPE_SINT8:
    case KXI_DATATYPE_UINT16:
    case KXI_DATATYPE_SINT16:
    case KXI_DATATYPE_UINT32:
    case KXI_DATATYPE_SINT32:
    case KXI_DATATYPE_FLOAT32:
    case KXI_DATATYPE_FLOAT64:
      break;
    default:
      return KX_STS_UnsupportedDatatype;
  }
  // Step from one pixel to the next within a file row, such as 6 bytes for three 2-byte bands.
  const uint64_t pixelBytes = w.bands * w.sampleBytes;
  const uint64_t readBytes = w.cols * pixelBytes;
  if (readBytes > kMaxTransfer) return KX_STS_IntegerOverflow;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[readBytes]);
  if (row == nullptr) return KX_STS_OutOfMemory;

  // One absolute seek reaches the first pixel; later rows are reached by relative skips.
  KX_STATUS status = seekTo(w.header + w.rowBytes * w.firstRow + pixelBytes * w.firstCol);
  for (uint64_t r = 0; r < w.rows && status == KX_STS_Success; ++r) {
    // After a row's window the stream stands at its end, so the rest of the row length leads to
    // the next window. Rows of 6000 bytes with 60 read leave 5940 to skip; when full unpadded rows
    // are read there is nothing to skip.
    if (r > 0 && w.rowBytes != readBytes) status = skip(int64_t(w.rowBytes) - int64_t(readBytes));
    if (status == KX_STS_Success) status = readExact(row.get(), readBytes);
    if (status != KX_STS_Success) break;
    // Looping over the buffer's bands rather than the file's lets one file band fill several of
    // them.
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
      const uint64_t f = buffer.getSourceBandIndex(b);
      uint8_t* out = static_cast<uint8_t*>(buffer.getBandData(b)) + r * buffer.getTotalNumCols() * w.sampleBytes;
      const uint8_t* in = row.get() + f * w.sampleBytes;
      for (uint64_t c = 0; c < w.cols; ++c, in += pixelBytes, out += w.sampleBytes)
        std::memcpy(out, in, w.sampleBytes);
    }
  }
  return status;
}

KX_STATUS KXIRawImageReader::readBIL(KXISceneBuffer& buffer, const Window& w) {
  const uint64_t lineBytes = w.cols * w.sampleBytes;
  // An image row occupies one line per band, so rows above the rectangle take up bands x row
  // length bytes each.
  KX_STATUS status = seekTo(w.header + w.sampleBytes * w.firstCol + w.firstRow * w.bands * w.rowBytes);
  // The seek already stands on the first line, so the gap is skipped only before later ones.
  bool first = true;
  for (uint64_t r = 0; r < w.rows && status == KX_STS_Success; ++r) {
    for (uint64_t f = 0; f < w.bands && status == KX_STS_Success; ++f) {
      if (!first && w.rowBytes != lineBytes) status = skip(int64_t(w.rowBytes) - int64_t(lineBytes));
      first = false;
      if (status != KX_STS_Success) break;
      // 0xFFFF marks a file band the buffer does not want. Its line is skipped rather than
      // ignored, since the following relative skip assumes the position just after it.
      const unsigned short b = buffer.getDestinationBandIndex(static_cast<unsigned short>(f));
      if (b == 0xFFFF) {
        status = skip(int64_t(lineBytes));
      } else {
        uint8_t* out = static_cast<uint8_t*>(buffer.getBandData(b)) + r * buffer.getTotalNumCols() * w.sampleBytes;
        status = readExact(out, lineBytes);
      }
    }
  }
  return status;
}

KX_STATUS KXIRawImageReader::readBSQ(KXISceneBuffer& buffer, const Window& w) {
  const uint64_t lineBytes = w.cols * w.sampleBytes;
  // Position of the rectangle's first sample in the plane of file band 0.
  uint64_t start = w.header + w.rowBytes * w.firstRow + w.sampleBytes * w.firstCol;
  KX_STATUS status = KX_STS_Success;
  // The start moves on by a whole plane in the loop header, so it also advances past unwanted
  // bands. Rows of 2000 bytes and a height of 100 make planes 200000 bytes apart.
  for (uint64_t f = 0; f < w.bands && status == KX_STS_Success; ++f, start += w.rowBytes * w.height) {
    const unsigned short b = buffer.getDestinationBandIndex(static_cast<unsigned short>(f));
    if (b == 0xFFFF) continue;
    // The absolute seek makes each wanted band independent of where the previous one ended.
    status = seekTo(start);
    for (uint64_t r = 0; r < w.rows && status == KX_STS_Success; ++r) {
      if (r > 0 && w.rowBytes != lineBytes) status = skip(int64_t(w.rowBytes) - int64_t(lineBytes));
      uint8_t* out = static_cast<uint8_t*>(buffer.getBandData(b)) + r * buffer.getTotalNumCols() * w.sampleBytes;
      if (status == KX_STS_Success) status = readExact(out, lineBytes);
    }
  }
  return status;
}

}  // namespace Kestrimond
