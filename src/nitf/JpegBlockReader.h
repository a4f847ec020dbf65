// Reader of JPEG image segments stored as several complete JPEG streams, one per block
// (or as one block larger than the image).
#pragma once

#include <memory>
#include <vector>

#include "image/kxi_rc.h"
#include "nitf/ImageReader.h"

namespace Kestrimond {
class JpegImageReader;
class KXIOSubStream;
}  // namespace Kestrimond

namespace Kestrimond::Nitf {

class JpegBlockReader : public ImageReader {
public:
  static JpegBlockReader* create();
  KX_STATUS initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                       bool useWorldFile);
  // Finds the blocks by walking the JPEG markers from the stream's position (the start
  // of the block data); 51222 unless it meets as many complete images as the segment has
  // blocks.
  static KX_STATUS constructOffsetTable(const ImageSegment& segment, std::vector<uint64_t>& table,
                                        KXIOStreamInf& stream);

protected:
  JpegBlockReader();
  ~JpegBlockReader() override;
  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override {
    return decodeThroughCache(buffer, scene);
  }
  KX_STATUS decodeEnd() override { return KX_STS_Success; }
  KX_STATUS decodeBlocks(KXISceneBuffer& cache, uint32_t r0, uint32_t c0, uint32_t rows, uint32_t cols) override;

private:
  // Opens block `index` (stored) as the current block, checked against the segment.
  KX_STATUS openBlock(uint64_t index);

  RC<JpegImageReader> m_blockReader;
  std::unique_ptr<KXIOSubStream> m_blockStream;
};

// A JPEG stream whose size, band count or precision is not the segment's would not fit
// where its samples go: 51222.
KX_STATUS checkJpegMatchesSegment(const KXIImage& jpeg, const KXIPixel& pixel, int64_t width, int64_t height);

}  // namespace Kestrimond::Nitf
