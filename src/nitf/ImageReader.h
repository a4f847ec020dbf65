// Base stage of the readers of one NITF image segment: image properties from the
// segment and the file header, a cache of block-aligned decoded data, and the block
// copies of every interleaving mode.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geoImageReader.h"
#include "image/kxi_scene.h"
#include "nitf/ImageSegment.h"
#include "support/kx_reusableBuffer.h"

namespace Kestrimond {
class KXISceneBuffer;
class NITFReaderManager;
}  // namespace Kestrimond

namespace Kestrimond::Nitf {

class FileHeader;
class SecurityMetadata;

class ImageReader : public KXIGeoImageReader {
public:
  // 1: this reader takes no tile list.
  virtual KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count);

  NITFReaderManager* getManager() const { return m_manager; }
  const char* getSourceName() const override;
  const SecurityMetadata* getSecurityMetadata() const { return m_segment->getSecurityMetadata(); }
  const ImageSegmentMetadata* getImageMetadata() const { return m_segment->getImageMetadata(); }
  bool isMasked() const { return m_segment->isMasked(); }
  bool isBlocked() const { return m_segment->isBlocked(); }
  ImageLayout getLayout() const { return m_segment->getLayout(); }
  ImageFormat getFormat() const { return m_segment->getFormat(); }
  const char* getIID1() const { return m_segment->getIID1(); }
  int getSegmentNumber() const { return m_segment->getSegmentNumber(); }
  const ImageSegment* getSegment() const { return m_segment; }
  int64_t getPhysicalFileSize() const;

  // The scene widened to whole blocks (possibly past the image's right and bottom edges).
  KXIScene computeBlockedScene(const KXIScene& scene) const;
  bool activeSceneContains(const KXIScene& scene) const;
  KX_STATUS copyIntoUserBuffer(const KXIScene& scene, KXISceneBuffer& buffer) const;

  // Copies one decoded block (host-order samples in the file's interleaving) into the
  // buffer at block (blockRow, blockCol) of the buffer's own block grid.
  void putBlockIntoBuffer_SEQ(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow, uint32_t blockCol,
                              uint32_t band) const;
  void putBlockIntoBuffer_BLOCK(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                uint32_t blockCol) const;
  void putBlockIntoBuffer_ROW(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow, uint32_t blockCol) const;
  void putBlockIntoBuffer_PIXEL(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                uint32_t blockCol) const;

  // Copies every record of the inner stage under the segment's tag prefix.
  KX_STATUS addUnderlyingMetadata(const KXIImageStage& inner);

protected:
  explicit ImageReader(bool supportsBandSelection);
  ~ImageReader() override;

  KX_STATUS init(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                 bool useWorldFile);

  // Block readers: serve the strip from the cache, decoding the blocks it lacks with
  // decodeBlocks into a new cache first.
  KX_STATUS decodeThroughCache(KXISceneBuffer& buffer, const KXIScene& scene);
  virtual KX_STATUS decodeBlocks(KXISceneBuffer& cache, uint32_t r0, uint32_t c0, uint32_t rows, uint32_t cols) {
    return KX_STS_NotImplemented;
  }

  // Reads exactly n bytes at offset of the data stream; a short read gives the stream's
  // last error (50006 when it names none).
  KX_STATUS readDataAt(uint64_t offset, uint8_t* data, uint64_t n);

  std::unique_ptr<KXIOStreamInf> m_dataStream;
  NITFReaderManager* m_manager = nullptr;
  const ImageSegment* m_segment = nullptr;
  const FileHeader* m_fileHeader = nullptr;
  std::unique_ptr<KXReusableBuffer> m_blockBuffer;
  std::unique_ptr<KXIScene> m_cachedScene;
  std::unique_ptr<KXISceneBuffer> m_cachedBuffer;

private:
  enum class Order { Band, Row, Pixel };
  void putBlockInterleaved(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow, uint32_t blockCol,
                           Order order) const;
};

}  // namespace Kestrimond::Nitf
