// Reader of uncompressed image segments stored as several blocks (or one padded block).
#pragma once

#include <vector>

#include "nitf/ImageReader.h"

namespace Kestrimond::Nitf {

class RawBlockReader : public ImageReader {
public:
  static RawBlockReader* create();
  KX_STATUS initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                       bool useWorldFile);
  // Blocks back to back; refused (51210) when the block data cannot hold them all.
  static KX_STATUS constructOffsetTable(const ImageSegment& segment, std::vector<uint64_t>& table);
  // Bytes of one stored block (one band of it in layout S).
  static uint64_t blockBytes(const ImageSegment& segment);

protected:
  RawBlockReader() : ImageReader(false) {}
  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override {
    return decodeThroughCache(buffer, scene);
  }
  KX_STATUS decodeEnd() override { return KX_STS_Success; }
  KX_STATUS decodeBlocks(KXISceneBuffer& cache, uint32_t r0, uint32_t c0, uint32_t rows, uint32_t cols) override;
};

}  // namespace Kestrimond::Nitf
