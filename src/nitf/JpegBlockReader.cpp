/*
 * Decodes JPEG-compressed images in which each block is a complete JPEG stream of its own.
 * constructOffsetTable() finds those streams by walking their markers, for segments whose file
 * records no offsets. decodeBlocks() then goes through the requested part of the block grid, lets
 * openBlock() set up a reader for one block at a time, and copies the decoded bands into the
 * cache. m_blockStream and m_blockReader hold the current block only, and the reader must be
 * dropped before the stream it reads from.
 */
#include "nitf/JpegBlockReader.h"

#include <new>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "nitf/NitfStatus.h"
#include "readers/JpegImageReader.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_ioSubStream.h"
#include "support/kx_utilException.h"

namespace Kestrimond::Nitf {

namespace {

// Bytes of a stream from a start position, read through a window of 32 KiB.
class ByteWindow {
public:
  // Keeps a reference to the stream and moves its position on reads, so the stream must outlive
  // the window and not be relied on for its old position.
  ByteWindow(KXIOStreamInf& stream, int64_t start, int64_t end) : m_stream(stream), m_start(start), m_end(end) {}
  int64_t size() const { return m_end - m_start; }
  // The byte at position p (relative to the start); -1 past the end or on a failed read.
  int at(int64_t p) {
    if (p < 0 || p >= size()) return -1;
    if (p < m_from || p >= m_from + m_count) {
      // A little before the byte wanted, so that looking back a few bytes stays inside.
      m_from = p > 8 ? p - 8 : 0;
      // Emptied before the seek, so that after a failure no stale bytes are served and the next
      // call tries again.
      m_count = 0;
      if (m_stream.seek(m_start + m_from, KX_IO_SEEK_START) != KX_STS_Success) return -1;
      const int64_t want = std::min<int64_t>(sizeof m_bytes, size() - m_from);
      m_count = m_stream.read(m_bytes, uint32_t(want));
      // A short read may end before the byte wanted.
      if (p >= m_from + m_count) return -1;
    }
    return m_bytes[p - m_from];
  }

private:
  KXIOStreamInf& m_stream;
  int64_t m_start, m_end;
  int64_t m_from = 0, m_count = 0;
  uint8_t m_bytes[32768];
};

}  // namespace

// Compares size, band count and data type of a decoded JPEG with what the segment declares. A
// mismatch would make the copy into buffers sized from the segment go wrong.
KX_STATUS checkJpegMatchesSegment(const KXIImage& jpeg, const KXIPixel& pixel, int64_t width, int64_t height) {
  const KXIPixel& own = jpeg.getPixelProps();
  if (int64_t(jpeg.getWidth()) != width || int64_t(jpeg.getHeight()) != height ||
      own.getNumBands() != pixel.getNumBands() || own.getDataType() != pixel.getDataType())
    return KX_STS_NITFJpegSegmentError;
  return KX_STS_Success;
}

JpegBlockReader::JpegBlockReader() : ImageReader(false) {}

JpegBlockReader::~JpegBlockReader() {
  // The reader goes first because it still refers to the stream.
  m_blockReader.clear();
  m_blockStream.reset();
}

JpegBlockReader* JpegBlockReader::create() { return new (std::nothrow) JpegBlockReader(); }

KX_STATUS JpegBlockReader::initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager,
                                      const ImageSegment* segment, bool useWorldFile) {
  KX_STATUS status = init(dataStream, manager, segment, useWorldFile);
  if (status != KX_STS_Success) return status;
  // The first stored block must be what the segment says its blocks are before any
  // buffer is sized from the segment's numbers.
  const uint64_t blocks = uint64_t(segment->getBlocksPerRow()) * uint64_t(segment->getBlocksPerCol());
  // Masked blocks have no stream to inspect, so the search passes over them. If none is stored,
  // there is nothing to compare and initialisation succeeds.
  for (uint64_t index = 0; index < blocks; ++index) {
    if (segment->getBlockOffset(index) == ImageSegment::NotStored) continue;
    return openBlock(index);
  }
  return KX_STS_Success;
}

KX_STATUS JpegBlockReader::openBlock(uint64_t index) {
  const ImageSegment& s = *m_segment;
  const uint64_t start = s.getBlockOffset(index);
  const uint64_t end = s.getNextBlockOffset(index);
  // Also catches a missing end, reported as 0, and an index outside the table, whose start is the
  // largest 64-bit value.
  if (end <= start) return KX_STS_NITFJpegSegmentError;
  m_blockReader.clear();
  m_blockStream.reset(new (std::nothrow) KXIOSubStream());
  if (!m_blockStream) return KX_STS_OutOfMemory;
  KX_STATUS status = m_blockStream->initialize(m_dataStream.get(), int64_t(start), int64_t(end), false);
  if (status == KX_STS_Success) status = m_blockStream->open();
  if (status != KX_STS_Success) return status;
  JpegImageReader* reader = JpegImageReader::create();
  if (reader == nullptr) return KX_STS_OutOfMemory;
  m_blockReader = reader;
  // m_blockReader holds its own reference by now, so the one from create() is given up; the reader
  // stays alive for the calls below.
  reader->release();
  reader->enableNITFOverrideYCC();
  status = reader->initialize(m_blockStream.get(), false);
  if (status == KX_STS_Success)
    status = checkJpegMatchesSegment(*reader, getPixelProps(), s.getBlockWidth(), s.getBlockHeight());
  return status;
}

// Fills the table with the start of each block's stream plus a closing end position, all relative
// to the stream's position on entry. Streams of 300 and 200 bytes give {0, 300, 500}. On failure
// the table is left empty.
KX_STATUS JpegBlockReader::constructOffsetTable(const ImageSegment& segment, std::vector<uint64_t>& table,
                                                KXIOStreamInf& stream) {
  table.clear();
  const uint64_t blocks = uint64_t(segment.getBlocksPerRow()) * uint64_t(segment.getBlocksPerCol());
  const int64_t start = stream.tell();
  const int64_t end = KXIOStreamUtils::getEndPos(stream);
  if (start < 0 || end < start) return KX_STS_NITFJpegSegmentError;
  // The smallest JPEG stream is a start and an end marker: four bytes per block.
  if (blocks > uint64_t(end - start) / 4) return KX_STS_NITFInvalidFile;
  std::unique_ptr<ByteWindow> window(new (std::nothrow) ByteWindow(stream, start, end));
  if (!window) return KX_STS_OutOfMemory;
  ByteWindow& w = *window;
  if (w.at(0) != 0xFF || w.at(1) != 0xD8) return KX_STS_NITFJpegSegmentError;
  try {
    table.assign(blocks + 1, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  int64_t p = 0;
  uint64_t j = 0;
  // Each pass handles one marker at p and moves on by at least two bytes, so the scan ends even on
  // damaged lengths.
  while (j < blocks && p < w.size()) {
    const int code = w.at(p + 1);
    if (code < 0) break;
    int64_t q = p + 2;
    // Markers D0 to D9 stand alone; others carry a big-endian length that includes its own two
    // bytes. A length of 00 10 is 16, so the next marker is expected at p + 18.
    if (code < 0xD0 || code > 0xD9) {
      const int hi = w.at(p + 2), lo = w.at(p + 3);
      if (hi < 0 || lo < 0) break;
      q = p + 2 + ((hi << 8) | lo);
    }
    if (code == 0xD8) {
      table[j] = uint64_t(p);
    } else if (code == 0xD9) {
      // The end marker completes block j. Once the last block is complete the loop stops, and
      // bytes after it are ignored.
      ++j;
    } else if (code == 0xDA) {
      // Entropy-coded data ends at the first marker that is neither a restart marker nor
      // a stuffed zero; a fill byte (0xFF before 0xFF) belongs to the marker after it.
      for (;;) {
        const int c = w.at(q);
        if (c < 0) break;
        if (c != 0xFF) {
          ++q;
          continue;
        }
        const int next = w.at(q + 1);
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
          q += 2;
        } else if (next == 0xFF) {
          ++q;
        } else {
          break;
        }
      }
    }
    p = q;
  }
  // The data ran out before every block had its end marker; a partial table would give wrong block
  // ends.
  if (j < blocks) {
    table.clear();
    return KX_STS_NITFJpegSegmentError;
  }
  table[blocks] = uint64_t(p);
  return KX_STS_Success;
}

// r0 and c0 select the first block in the image's grid, while i and j count blocks inside the
// cache, which is why the copy uses the latter.
KX_STATUS JpegBlockReader::decodeBlocks(KXISceneBuffer& cache, uint32_t r0, uint32_t c0, uint32_t rows,
                                        uint32_t cols) {
  const ImageSegment& s = *m_segment;
  const int64_t bw = s.getBlockWidth(), bh = s.getBlockHeight();
  const uint64_t nbpr = uint64_t(s.getBlocksPerRow()), nbpc = uint64_t(s.getBlocksPerCol());
  const KXIPixel& pixel = getPixelProps();
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      const uint64_t blockRow = uint64_t(r0) + i, blockCol = uint64_t(c0) + j;
      // The requested area may reach past the grid's edge; those cache positions are left as they
      // are.
      if (blockRow >= nbpc || blockCol >= nbpr) continue;
      const uint64_t index = blockRow * nbpr + blockCol;
      // A masked block is not an error: its place in the cache keeps what the caller put there.
      if (s.getBlockOffset(index) == ImageSegment::NotStored) continue;
      KX_STATUS status = openBlock(index);
      if (status != KX_STS_Success) return status;
      try {
        // Decoded at full block size, padding included, since openBlock() has just confirmed that
        // the JPEG has exactly these dimensions.
        KXISceneBuffer block(pixel, unsigned(bw), unsigned(bh));
        status = m_blockReader->read(KXIScene(0.0, 0.0, double(bw), double(bh), 1.0), block);
        if (status != KX_STS_Success) return status;
        for (uint16_t b = 0; b < block.getNumBands(); ++b)
          putBlockIntoBuffer_SEQ(cache, static_cast<const uint8_t*>(block.getBandData(b)), i, j, b);
      } catch (const KXUtilException& e) {
        return e.getStatus();
      }
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
