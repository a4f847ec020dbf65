/*
 * Gives access to a rectangular window of samples held as one plane per band, and moves them
 * between these planes, packed memory, other buffers and streams. The planes are either allocated
 * here or borrowed from a caller or another buffer, and the ownership flag decides what the
 * destructor frees. Positions in a plane are computed from the total column count, not the window
 * width, so row loops leave samples beside the window alone. Stream transfers pass through a
 * packed temporary block or row, and writing to or reading from the stream stops at the first
 * failure.
 */
#include "image/kxi_sceneBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "image/kxi_mask.h"
#include "image/kxi_sampleCopy.h"
#include "image/kxi_status.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Stores one value of n bytes into count consecutive samples.
void storeRepeated(unsigned char* dst, const unsigned char* value, size_t n, size_t count) {
  // Single bytes take the fast memset path. The wider sizes are copied with memcpy, which needs no
  // alignment of dst or value.
  switch (n) {
    case 1:
      std::memset(dst, value[0], count);
      break;
    case 2:
    case 4:
    case 8:
      for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * n, value, n);
      break;
    default:
      break;  // no other sample size is filled
  }
}

void reverseBytes(unsigned char* sample, size_t n) { std::reverse(sample, sample + n); }

// Transfers in pieces that a 32-bit count can name.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// The status of a short transfer: the stream's own error, or the given code when
// the stream reports none (a stream at its end has nothing to complain about, yet
// the data did not arrive).
KX_STATUS shortTransfer(const KXIOStreamInf& stream, KX_STATUS fallback) {
  const KX_STATUS error = stream.getLastError();
  return error != KX_STS_Success ? error : fallback;
}

KX_STATUS writeAll(KXIOStreamInf& stream, const unsigned char* data, size_t bytes) {
  while (bytes > 0) {
    // 2.5 * 2^30 bytes go out as two pieces of 2^30 and one of 2^29. A piece that is written short
    // counts as a failure and is not continued.
    const uint32_t count = static_cast<uint32_t>(std::min(bytes, kMaxTransfer));
    if (stream.write(data, count) != count) return shortTransfer(stream, KX_STS_FileWriteError);
    data += count;
    bytes -= count;
  }
  return KX_STS_Success;
}

// Bytes that arrived before a short read are already in data, so callers that must not show
// partial input read into a temporary block.
KX_STATUS readAll(KXIOStreamInf& stream, unsigned char* data, size_t bytes) {
  while (bytes > 0) {
    const uint32_t count = static_cast<uint32_t>(std::min(bytes, kMaxTransfer));
    if (stream.read(data, count) != count) return shortTransfer(stream, KX_STS_FileReadError);
    data += count;
    bytes -= count;
  }
  return KX_STS_Success;
}

}  // namespace

// ---------------------------------------------------------------- construction

void KXISceneBuffer::initPlanes(const KXIPixel& pixel) {
  // The pixel copy itself may throw KXUtilException(8) from its samples.
  m_pixel = new (std::nothrow) KXIPixel(pixel);
  // This runs inside constructors, and an object whose constructor throws gets no destructor call.
  // Failure paths must therefore free what was already allocated.
  if (!m_pixel) throw KXUtilException(KX_STS_OutOfMemory);
  m_numBands = pixel.getNumBands();
  // At least one entry is allocated even for a pixel without bands, and the entries start as null.
  m_planes = new (std::nothrow) void*[m_numBands > 0 ? m_numBands : 1]();
  if (!m_planes) {
    delete m_pixel;
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

void KXISceneBuffer::allocOwnedPlanes(size_t samplesPerPlane) {
  m_ownsPlanes = true;
  for (unsigned short b = 0; b < m_numBands; ++b) {
    // Sample sizes may differ between bands, so the bytes are computed per band. The trailing
    // parentheses zero the new plane, so an owned buffer starts out as all zeros.
    const size_t bytes = samplesPerPlane * sampleSize(b);
    m_planes[b] = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]();
    if (!m_planes[b]) {
      // Planes before b exist and go first, then the list that names them and the pixel; the
      // destructor will not run after the throw.
      for (unsigned short f = 0; f < b; ++f) delete[] static_cast<unsigned char*>(m_planes[f]);
      delete[] m_planes;
      delete m_pixel;
      throw KXUtilException(KX_STS_OutOfMemory);
    }
  }
}

KXISceneBuffer::KXISceneBuffer(const KXIPixel& pixel, unsigned cols, unsigned rows, void** planes, unsigned totalCols)
    : m_numBands(0),
      m_pixel(nullptr),
      m_numCols(cols),
      m_numRows(rows),
      m_totalNumCols(totalCols == 0 ? cols : totalCols),
      m_planes(nullptr),
      m_ownsPlanes(false) {
  initPlanes(pixel);
  if (planes) {
    // Only the pointers are copied. The caller's planes must outlive this buffer, and the caller's
    // list may go away.
    for (unsigned short b = 0; b < m_numBands; ++b) m_planes[b] = planes[b];
  } else {
    // Owned planes always hold the whole window, even for a stride below the width.
    m_totalNumCols = std::max(m_totalNumCols, m_numCols);
    allocOwnedPlanes(size_t{m_totalNumCols} * rows);
  }
}

KXISceneBuffer::KXISceneBuffer(const KXIPixel& pixel, unsigned totalCols, unsigned totalRows, unsigned colOffset,
                               unsigned rowOffset, unsigned cols, unsigned rows, void** planes)
    : m_numBands(0),
      m_pixel(nullptr),
      m_numCols(cols),
      m_numRows(rows),
      m_totalNumCols(totalCols),
      m_planes(nullptr),
      m_ownsPlanes(false) {
  initPlanes(pixel);
  if (planes) {
    // In 64 bits: a window far down a large plane lies beyond 4 G samples.
    const size_t offset = size_t{colOffset} + size_t{rowOffset} * totalCols;
    for (unsigned short b = 0; b < m_numBands; ++b) {
      // Moves the start of each borrowed plane to the window's first sample. With totalCols = 100,
      // column 5 and row 2 the offset is 205 samples, or 410 bytes in a two-byte band.
      m_planes[b] = static_cast<unsigned char*>(planes[b]) + offset * sampleSize(b);
    }
  } else {
    // New planes are not shifted by the offsets: the window begins at their first sample. Taking
    // the larger of the total and window sizes ensures that the window fits.
    m_totalNumCols = std::max(m_totalNumCols, m_numCols);
    allocOwnedPlanes(size_t{m_totalNumCols} * std::max(totalRows, rows));
  }
}

// Builds a view onto another buffer's samples: writes through either are seen by both, and the
// view must not be used after the samples are freed. The row step is that of the source, since the
// view lies inside the source's planes.
void KXISceneBuffer::makeWindow(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset) {
  initPlanes(*buffer.m_pixel);
  const size_t offset = size_t{colOffset} + size_t{rowOffset} * buffer.m_totalNumCols;
  for (unsigned short b = 0; b < m_numBands; ++b) {
    m_planes[b] = static_cast<unsigned char*>(buffer.m_planes[b]) + offset * buffer.sampleSize(b);
  }
}

KXISceneBuffer::KXISceneBuffer(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset)
    : m_numBands(0),
      m_pixel(nullptr),
      m_numCols(0),
      m_numRows(0),
      m_totalNumCols(buffer.m_totalNumCols),
      m_planes(nullptr),
      m_ownsPlanes(false) {
  // The offsets are clamped before the subtraction, which would otherwise wrap around in unsigned
  // arithmetic. Offset 120 in a buffer of 100 columns becomes 100 and leaves an empty window.
  colOffset = std::min(colOffset, buffer.m_numCols);
  rowOffset = std::min(rowOffset, buffer.m_numRows);
  m_numCols = buffer.m_numCols - colOffset;
  m_numRows = buffer.m_numRows - rowOffset;
  makeWindow(buffer, colOffset, rowOffset);
}

KXISceneBuffer::KXISceneBuffer(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset, unsigned cols,
                               unsigned rows)
    : m_numBands(0),
      m_pixel(nullptr),
      m_numCols(cols),
      m_numRows(rows),
      m_totalNumCols(buffer.m_totalNumCols),
      m_planes(nullptr),
      m_ownsPlanes(false) {
  // Unlike the form without a size, this one clamps nothing: the caller must keep the offsets and
  // the size inside the source.
  makeWindow(buffer, colOffset, rowOffset);
}

KXISceneBuffer::~KXISceneBuffer() {
  // The samples are freed only when they were allocated here, while the pointer list and the pixel
  // copy belong to the buffer in both cases. The planes go before the list that holds their
  // addresses.
  if (m_ownsPlanes) {
    for (unsigned short b = 0; b < m_numBands; ++b) delete[] static_cast<unsigned char*>(m_planes[b]);
  }
  delete[] m_planes;
  delete m_pixel;
}

// ---------------------------------------------------------------- accessors

size_t KXISceneBuffer::sampleSize(unsigned short band) const { return m_pixel->getSample(band).getNumBytes(); }

// Widening r first makes the whole product size_t, so rows beyond 4 G samples are still addressed
// correctly where size_t has 64 bits.
unsigned char* KXISceneBuffer::row(unsigned short band, unsigned r) const {
  return static_cast<unsigned char*>(m_planes[band]) + size_t{r} * m_totalNumCols * sampleSize(band);
}

// Column 2 of row 1 with 10 total columns is sample 12, so byte 24 in a two-byte band. The indexes
// are not checked and must lie in the buffer.
void* KXISceneBuffer::getSample(unsigned col, unsigned r, unsigned short band) const {
  return static_cast<unsigned char*>(m_planes[band]) + (size_t{col} + size_t{r} * m_totalNumCols) * sampleSize(band);
}

unsigned short KXISceneBuffer::getSourceBandIndex(unsigned short band) const {
  return m_pixel->getSample(band).getSourceBandIndex();
}

// Searches in band order, so the first match wins if several bands come from the same source band;
// 0xFFFF means that none does.
unsigned short KXISceneBuffer::getDestinationBandIndex(unsigned short sourceBand) const {
  for (unsigned short b = 0; b < m_numBands; ++b) {
    if (m_pixel->getSample(b).getSourceBandIndex() == sourceBand) return b;
  }
  return 0xFFFF;
}

// The size of the window without gaps between rows, which can be less than the planes occupy when
// the total column count exceeds the width.
size_t KXISceneBuffer::packedBytes() const { return size_t{m_numCols} * m_numRows * m_pixel->getNumBytes(); }

unsigned KXISceneBuffer::addAlignment(unsigned value, unsigned alignment) {
  if (alignment <= 1) return value;
  // Rounds up to a multiple: 10 with alignment 8 gives 8 * (17 / 8) = 16, and 16 stays 16. The sum
  // in the parentheses has to fit in unsigned.
  return alignment * ((value + alignment - 1) / alignment);
}

// Alpha bands are left out of the comparison, so a difference in alpha alone does not count as a
// mismatch.
KX_STATUS KXISceneBuffer::checkImpedance(const KXIPixel& pixel) const { return m_pixel->checkImpedanceWithoutAlpha(pixel); }

// ---------------------------------------------------------------- filling

void KXISceneBuffer::zero(unsigned short band) {
  const size_t bytes = size_t{m_numCols} * sampleSize(band);
  // Works row by row instead of clearing the plane in one go, because a window shares its planes
  // with samples beyond its right edge.
  for (unsigned r = 0; r < m_numRows; ++r) std::memset(row(band, r), 0, bytes);
}

void KXISceneBuffer::zero() {
  for (unsigned short b = 0; b < m_numBands; ++b) zero(b);
}

void KXISceneBuffer::fill(const KXIPixel& pixel, unsigned short band) {
  // The pixel is indexed by source band, not by position in this buffer: a buffer whose band 0
  // comes from source band 2 takes sample 2. If the pixel has no such band, the plane stays
  // unchanged.
  const auto* value = static_cast<const unsigned char*>(pixel.getSampleValueAddr(getSourceBandIndex(band)));
  if (!value) return;
  const size_t n = sampleSize(band);
  for (unsigned r = 0; r < m_numRows; ++r) storeRepeated(row(band, r), value, n, m_numCols);
}

KX_STATUS KXISceneBuffer::fill(const KXIPixel& pixel) {
  // The check covers all bands before the first write, so a mismatch leaves the buffer untouched.
  // The single-band form has no type check of its own.
  const KX_STATUS status = KXIPixel::checkCompatible(*m_pixel, pixel);
  if (status != KX_STS_Success) return status;
  for (unsigned short b = 0; b < m_numBands; ++b) fill(pixel, b);
  return KX_STS_Success;
}

void KXISceneBuffer::applyMask(const KXIMask& mask, const KXIPixel& pixel, unsigned short band) {
  // The value is looked up by source band, as in fill.
  const auto* value = static_cast<const unsigned char*>(pixel.getSampleValueAddr(getSourceBandIndex(band)));
  if (!value) return;
  const size_t n = sampleSize(band);
  // Mask row 0 and column 0 coincide with the window's first sample. Rows below the end of the
  // mask keep their contents.
  const unsigned rows = std::min(mask.getNumRows(), m_numRows);
  for (unsigned r = 0; r < rows; ++r) {
    const KXIMask::Row* maskRow = mask.getRow(r);
    if (!maskRow) continue;
    unsigned char* dst = row(band, r);
    for (const KXIMask::Run* run = maskRow->begin(0); run != maskRow->end(); ++run) {
      const int64_t s = std::max<int64_t>(run->start, 0);
      // Run ends are inclusive, so + 1 makes the end exclusive, in 64 bits to avoid overflow. A
      // run from 3 to 7 in a window of 6 columns becomes [3, 6) and fills 3 samples; a run wholly
      // outside gives s >= e and is skipped.
      const int64_t e = std::min<int64_t>(int64_t{run->end} + 1, m_numCols);
      if (s < e) storeRepeated(dst + static_cast<size_t>(s) * n, value, n, static_cast<size_t>(e - s));
    }
  }
}

KX_STATUS KXISceneBuffer::applyMask(const KXIMask& mask, const KXIPixel& pixel) {
  const KX_STATUS status = KXIPixel::checkCompatible(*m_pixel, pixel);
  if (status != KX_STS_Success) return status;
  for (unsigned short b = 0; b < m_numBands; ++b) applyMask(mask, pixel, b);
  return KX_STS_Success;
}

// ---------------------------------------------------------------- band copy

KX_STATUS KXISceneBuffer::importDataBand(unsigned short band, const KXISceneBuffer& source, unsigned short sourceBand,
                                         const KXIMask* mask) {
  // The sample size of the target band is also used to step through the source plane, so both
  // bands must have the same size.
  const size_t n = sampleSize(band);
  // The copy covers the area common to both windows, aligned at their upper left corners; target
  // samples beyond it are kept.
  const unsigned cols = std::min(m_numCols, source.m_numCols);
  unsigned rows = std::min(m_numRows, source.m_numRows);
  // A mask with fewer rows shortens the copy, since rows without a mask entry select nothing.
  if (mask) rows = std::min(rows, mask->getNumRows());
  for (unsigned r = 0; r < rows; ++r) {
    unsigned char* dst = row(band, r);
    const unsigned char* src = static_cast<const unsigned char*>(source.m_planes[sourceBand]) +
                               size_t{r} * source.m_totalNumCols * n;
    // Without a mask the common part of a row is one contiguous piece. memcpy requires that source
    // and target rows do not overlap, which matters for two windows on the same planes.
    if (!mask) {
      std::memcpy(dst, src, size_t{cols} * n);
      continue;
    }
    const KXIMask::Row* maskRow = mask->getRow(r);
    if (!maskRow) continue;
    for (const KXIMask::Run* run = maskRow->begin(0); run != maskRow->end(); ++run) {
      const int64_t s = std::max<int64_t>(run->start, 0);
      const int64_t e = std::min<int64_t>(int64_t{run->end} + 1, cols);
      // Source and target use the same column offset, so the selected samples keep their position.
      if (s < e) std::memcpy(dst + static_cast<size_t>(s) * n, src + static_cast<size_t>(s) * n, static_cast<size_t>(e - s) * n);
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::importDataBand(unsigned short band, const KXISceneBuffer& source, unsigned short sourceBand) {
  return importDataBand(band, source, sourceBand, nullptr);
}

// ---------------------------------------------------------------- packed memory

KX_STATUS KXISceneBuffer::importDataBIP(const void* data) {
  const auto* src = static_cast<const unsigned char*>(data);
  for (unsigned r = 0; r < m_numRows; ++r) {
    for (unsigned c = 0; c < m_numCols; ++c) {
      // The input holds the bands of one pixel side by side, each with its own size, so src
      // advances by n: bands of 2 and 1 bytes make a step of 3 per pixel.
      for (unsigned short b = 0; b < m_numBands; ++b) {
        const size_t n = sampleSize(b);
        std::memcpy(row(b, r) + size_t{c} * n, src, n);
        src += n;
      }
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::importDataBSQ(const void* data) {
  const auto* src = static_cast<const unsigned char*>(data);
  // The input holds a whole band before the next one begins. Rows follow each other without gaps
  // there, while row() steps by the total column count here.
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const size_t rowBytes = size_t{m_numCols} * sampleSize(b);
    for (unsigned r = 0; r < m_numRows; ++r) {
      std::memcpy(row(b, r), src, rowBytes);
      src += rowBytes;
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::importDataBSQ(void** planes) {
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const size_t rowBytes = size_t{m_numCols} * sampleSize(b);
    const auto* src = static_cast<const unsigned char*>(planes[b]);
    // Each input plane is packed to the window width, so its row step is rowBytes and not this
    // buffer's own.
    for (unsigned r = 0; r < m_numRows; ++r) std::memcpy(row(b, r), src + size_t{r} * rowBytes, rowBytes);
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::exportDataBSQ(void**& planes) const {
  if (!planes) {
    // The entries start as null, so after a failure further down the caller can apply delete[] to
    // every entry and then to the list.
    planes = new (std::nothrow) void*[m_numBands > 0 ? m_numBands : 1]();
    if (!planes) return KX_STS_OutOfMemory;
    for (unsigned short b = 0; b < m_numBands; ++b) {
      const size_t bytes = size_t{m_numCols} * m_numRows * sampleSize(b);
      planes[b] = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
      if (!planes[b]) return KX_STS_OutOfMemory;  // what was allocated stays with the caller
    }
  }
  // Reached with new or caller-supplied planes alike; supplied ones must each have room for the
  // packed window of their band.
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const size_t rowBytes = size_t{m_numCols} * sampleSize(b);
    auto* dst = static_cast<unsigned char*>(planes[b]);
    for (unsigned r = 0; r < m_numRows; ++r) std::memcpy(dst + size_t{r} * rowBytes, row(b, r), rowBytes);
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::exportDataBSQ(void*& block) const {
  // A null block is allocated here and handed to the caller, who frees it with delete[]. This also
  // holds if the pointer list below cannot be allocated.
  if (!block) {
    const size_t bytes = packedBytes();
    block = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
    if (!block) return KX_STS_OutOfMemory;
  }
  std::unique_ptr<void*[]> planes(new (std::nothrow) void*[m_numBands > 0 ? m_numBands : 1]);
  if (!planes) return KX_STS_OutOfMemory;
  auto* next = static_cast<unsigned char*>(block);
  for (unsigned short b = 0; b < m_numBands; ++b) {
    // Divides the block into consecutive planes: 4 x 3 samples in bands of 1 and 2 bytes put the
    // planes at offsets 0 and 12, for 36 bytes in total.
    planes[b] = next;
    next += size_t{m_numCols} * m_numRows * sampleSize(b);
  }
  // The named pointer is needed because the overload takes a reference. It is not null, so that
  // overload allocates nothing and writes straight into the block.
  void** list = planes.get();
  return exportDataBSQ(list);
}

KX_STATUS KXISceneBuffer::exportDataBIP(void*& block) const {
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const size_t n = sampleSize(b);
    // Sizes are checked before the allocation, so a refused export leaves block as the caller
    // passed it.
    if (n != 1 && n != 2 && n != 4) return KX_STS_UnsupportedDatatype;
  }
  if (!block) {
    const size_t bytes = packedBytes();
    block = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
    if (!block) return KX_STS_OutOfMemory;
  }
  // Every band is copied with its own sample size, so pixels of mixed sizes stay
  // inside the block.
  const size_t pixelBytes = m_pixel->getNumBytes();
  size_t bandOffset = 0;
  for (unsigned short b = 0; b < m_numBands; ++b) {
    // Each band is written with the stride of a whole pixel from its own start. Bands of 2 and 1
    // bytes use stride 3 and the offsets 0 and 2.
    exportDataBand(b, static_cast<unsigned char*>(block) + bandOffset, pixelBytes, pixelBytes * m_numCols);
    bandOffset += sampleSize(b);
  }
  return KX_STS_Success;
}

void KXISceneBuffer::exportDataBand(unsigned short band, unsigned char* dest, size_t pixelStride,
                                    size_t rowStride) const {
  const size_t n = sampleSize(band);
  for (unsigned r = 0; r < m_numRows; ++r) {
    const unsigned char* src = row(band, r);
    unsigned char* dst = dest + size_t{r} * rowStride;
    // A stride equal to the sample size means that the samples lie side by side in the target too,
    // so the row can be copied in one piece.
    if (pixelStride == n) {
      std::memcpy(dst, src, size_t{m_numCols} * n);
      continue;
    }
    kxiCopySamples(dst, pixelStride, src, n, m_numCols, n);
  }
}

KX_STATUS KXISceneBuffer::exportData(void* dest, size_t pixelStride, size_t rowStride, size_t bandStride) const {
  for (unsigned short b = 0; b < m_numBands; ++b) {
    // The strides choose the layout. Three one-byte bands are interleaved with pixel stride 3 and
    // band stride 1, or stored as planes with pixel stride 1 and a band stride of one whole plane.
    exportDataBand(b, static_cast<unsigned char*>(dest) + b * bandStride, pixelStride, rowStride);
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- streams

KX_STATUS KXISceneBuffer::exportDataBIP(KXIOStreamInf& stream) const {
  // One packed row at a time: every band with its own size, as in the memory form.
  const size_t pixelBytes = m_pixel->getNumBytes();
  // Holding a single row keeps the extra memory small for tall windows.
  const size_t rowBytes = size_t{m_numCols} * pixelBytes;
  std::unique_ptr<unsigned char[]> rowBuffer(new (std::nothrow) unsigned char[rowBytes > 0 ? rowBytes : 1]);
  if (!rowBuffer) return KX_STS_OutOfMemory;
  for (unsigned r = 0; r < m_numRows; ++r) {
    size_t bandOffset = 0;
    for (unsigned short b = 0; b < m_numBands; ++b) {
      const size_t n = sampleSize(b);
      const unsigned char* src = row(b, r);
      for (unsigned c = 0; c < m_numCols; ++c) std::memcpy(&rowBuffer[c * pixelBytes + bandOffset], src + size_t{c} * n, n);
      bandOffset += n;
    }
    // Rows written before a failure remain in the stream.
    const KX_STATUS status = writeAll(stream, rowBuffer.get(), rowBytes);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::exportDataBSQ(KXIOStreamInf& stream) const {
  const size_t bytes = packedBytes();
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
  if (!block) return KX_STS_OutOfMemory;
  // A named void* selects the overload for one packed block; since it is not null, the block stays
  // owned by the unique_ptr.
  void* blockPtr = block.get();
  const KX_STATUS status = exportDataBSQ(blockPtr);
  if (status != KX_STS_Success) return status;
  return writeAll(stream, block.get(), bytes);
}

KX_STATUS KXISceneBuffer::importFromStream(KXIOStreamInf& stream, bool bip) {
  const size_t bytes = packedBytes();
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
  if (!block) return KX_STS_OutOfMemory;
  // The buffer changes only once the whole block has arrived.
  const KX_STATUS status = readAll(stream, block.get(), bytes);
  if (status != KX_STS_Success) return status;
  const void* data = block.get();
  // Both import forms expect exactly the packed layout whose size was read, and they differ only
  // in the order of bands and pixels.
  return bip ? importDataBIP(data) : importDataBSQ(data);
}

KX_STATUS KXISceneBuffer::importDataBIP(KXIOStreamInf& stream) { return importFromStream(stream, true); }

KX_STATUS KXISceneBuffer::importDataBSQ(KXIOStreamInf& stream) { return importFromStream(stream, false); }

// ---------------------------------------------------------------- byte order

void KXISceneBuffer::byteSwap() {
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const size_t n = sampleSize(b);
    // One-byte samples have no byte order, and other sizes than these are left alone.
    if (n != 2 && n != 4 && n != 8) continue;
    for (unsigned r = 0; r < m_numRows; ++r) {
      unsigned char* p = row(b, r);
      for (unsigned c = 0; c < m_numCols; ++c) reverseBytes(p + size_t{c} * n, n);
    }
  }
}

}  // namespace Kestrimond
