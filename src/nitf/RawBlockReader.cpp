/*
 * Decodes uncompressed image segments block by block. decodeBlocks walks a rectangle of the block
 * grid, asks the segment for each block's offset, reads the block into one reused buffer, reorders
 * its sample bytes and passes it to the copy routine of the segment's layout. blockBytes supplies
 * the size both for these reads and for constructOffsetTable, which computes the offsets of blocks
 * stored back to back.
 */
#include "nitf/RawBlockReader.h"

#include <new>
#include <utility>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "nitf/NitfStatus.h"

namespace Kestrimond::Nitf {

namespace {

// Block samples are big-endian in the file.
void toHostOrder(uint8_t* data, uint64_t n, uint32_t size) {
  // Single-byte samples have no byte order. Wider ones are reversed end for end, so 12 34 becomes
  // 34 12, which is host order on a little-endian machine.
  if (size < 2) return;
  for (uint64_t i = 0; i + size <= n; i += size)
    for (uint32_t a = 0, b = size - 1; a < b; ++a, --b) std::swap(data[i + a], data[i + b]);
}

}  // namespace

RawBlockReader* RawBlockReader::create() { return new (std::nothrow) RawBlockReader(); }

KX_STATUS RawBlockReader::initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager,
                                     const ImageSegment* segment, bool useWorldFile) {
  return init(dataStream, manager, segment, useWorldFile);
}

// The factors are widened to 64 bits before multiplying. A 256 x 256 block of 16-bit samples with
// 3 bands takes 131072 bytes in the sequential layout, where each band is a block of its own, and
// 393216 in the others.
uint64_t RawBlockReader::blockBytes(const ImageSegment& segment) {
  const uint64_t bytes = uint64_t(segment.getBlockWidth()) * uint64_t(segment.getBlockHeight()) *
                         uint64_t(segment.getNBPP() / 8);
  return segment.getLayout() == LayoutSequential ? bytes : bytes * uint64_t(segment.getNBANDS());
}

KX_STATUS RawBlockReader::constructOffsetTable(const ImageSegment& segment, std::vector<uint64_t>& table) {
  table.clear();
  const uint64_t entries = segment.getNumBlockEntries();
  const uint64_t bytes = blockBytes(segment);
  const int64_t available = segment.getBlockDataLength();
  // Dividing the available length avoids the overflow that entries * bytes could cause. The zero
  // test must come first, because it guards that division.
  if (bytes == 0 || available < 0 || entries > uint64_t(available) / bytes) return KX_STS_NITFInvalidFile;
  try {
    // The extra entry marks the end of the last block: 4 blocks of 100 bytes give 0, 100, 200,
    // 300, 400.
    table.resize(entries + 1);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  for (uint64_t i = 0; i <= entries; ++i) table[i] = i * bytes;
  return KX_STS_Success;
}

KX_STATUS RawBlockReader::decodeBlocks(KXISceneBuffer& cache, uint32_t r0, uint32_t c0, uint32_t rows,
                                       uint32_t cols) {
  const ImageSegment& s = *m_segment;
  const uint64_t bytes = blockBytes(s);
  // The block buffer takes a 32-bit size, so a larger block is refused before the cast could cut
  // it short.
  if (bytes > 0xFFFFFFFFu || !m_blockBuffer->safeResize(uint32_t(bytes))) return KX_STS_NITFMemoryAllocation;
  const uint32_t size = uint32_t(s.getNBPP() / 8);
  const uint64_t nbpr = uint64_t(s.getBlocksPerRow()), nbpc = uint64_t(s.getBlocksPerCol());
  const bool sequential = s.getLayout() == LayoutSequential;
  const uint32_t passes = sequential ? uint32_t(s.getNBANDS()) : 1;
  uint8_t* data = m_blockBuffer->data();
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      const uint64_t blockRow = uint64_t(r0) + i, blockCol = uint64_t(c0) + j;
      if (blockRow >= nbpc || blockCol >= nbpr) continue;  // past the image: stays empty
      for (uint32_t band = 0; band < passes; ++band) {
        // Sequential files store the complete block grid of one band before the next. With 4
        // blocks per row and 3 per column, band 1, row 2, column 1 is entry 12 + 8 + 1 = 21. The
        // other layouts make one pass with band 0.
        const uint64_t index = uint64_t(band) * nbpr * nbpc + blockRow * nbpr + blockCol;
        const uint64_t offset = s.getBlockOffset(index);
        if (offset == ImageSegment::NotStored) continue;
        KX_STATUS status = readDataAt(offset, data, bytes);
        if (status != KX_STS_Success) return status;
        toHostOrder(data, bytes, size);
        switch (s.getLayout()) {
          case LayoutSequential: putBlockIntoBuffer_SEQ(cache, data, i, j, band); break;
          case LayoutBlock: putBlockIntoBuffer_BLOCK(cache, data, i, j); break;
          case LayoutPixel: putBlockIntoBuffer_PIXEL(cache, data, i, j); break;
          case LayoutRow: putBlockIntoBuffer_ROW(cache, data, i, j); break;
          default: break;
        }
      }
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
