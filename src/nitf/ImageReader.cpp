/*
 * Sets up an image stage from a parsed NITF segment and serves pixel requests through a cache of
 * whole decoded blocks. init must succeed first, since it supplies the stream, manager and segment
 * that the other methods use. decodeThroughCache widens a request to block edges, lets
 * decodeBlocks fill a new cache when the current one does not cover it, and copies the requested
 * window out. The putBlock methods place one decoded block in a buffer of whole blocks, and
 * readDataAt supplies raw bytes. One cache is kept at a time and replaced as a whole.
 */
#include "nitf/ImageReader.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "nitf/FileHeader.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond::Nitf {

namespace {

// 0 marks a type without a known sample size; the block copies then return without writing.
uint32_t sampleSize(KXIDataType type) {
  switch (type) {
    case KXI_DATATYPE_UINT8:
    case KXI_DATATYPE_SINT8: return 1;
    case KXI_DATATYPE_UINT16:
    case KXI_DATATYPE_SINT16: return 2;
    case KXI_DATATYPE_UINT32:
    case KXI_DATATYPE_SINT32:
    case KXI_DATATYPE_FLOAT32: return 4;
    case KXI_DATATYPE_FLOAT64: return 8;
    default: return 0;
  }
}

constexpr uint64_t kMaxCacheBytes = uint64_t(1) << 31;

// Rounds towards minus infinity, where plain division rounds towards zero. With b = 256, both -1
// and -256 give -1, while 255 gives 0. b must be positive.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

ImageReader::ImageReader(bool supportsBandSelection) : KXIGeoImageReader(supportsBandSelection) {}

ImageReader::~ImageReader() {
  // The stream goes before the reference is given up, so the manager is still held while the
  // stream is destroyed.
  m_dataStream.reset();
  if (m_manager != nullptr) m_manager->release();
}

KX_STATUS ImageReader::setTileMaskList(const uint32_t*, uint32_t) { return KX_STS_Failure; }

const char* ImageReader::getSourceName() const { return m_dataStream ? m_dataStream->getID() : nullptr; }

int64_t ImageReader::getPhysicalFileSize() const { return m_manager ? m_manager->getFileSize() : 0; }

KX_STATUS ImageReader::init(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                            bool useWorldFile) {
  // Ownership passes here, before the parameters are checked, so the stream belongs to this object
  // even when init fails.
  m_dataStream.reset(dataStream);
  if (manager == nullptr || segment == nullptr || segment->getPixelProps() == nullptr)
    return KX_STS_BadFunctionParameter;
  m_segment = segment;
  if (m_manager != nullptr) m_manager->release();
  m_manager = manager;
  m_manager->retain();
  m_fileHeader = manager->getFileHeader();
  try {
    KX_STATUS status = KXIGeoImageReader::init(useWorldFile);
    if (status != KX_STS_Success) return status;
    const KXIPixel& pixel = *segment->getPixelProps();
    status = setPixelProps(pixel);
    if (status == KX_STS_Success) status = setDimensions(uint32_t(segment->getWidth()), uint32_t(segment->getHeight()));
    if (status == KX_STS_Success) status = setDefaultGeoCoord(*this);
    if (status != KX_STS_Success) return status;

    // Background from the file's background colour, for the images it can describe.
    const uint8_t* fbkgc = m_fileHeader != nullptr ? m_fileHeader->getFBKGC() : nullptr;
    const KXIDataType type = pixel.getDataType();
    const bool eightOrSixteen = type == KXI_DATATYPE_UINT8 || type == KXI_DATATYPE_UINT16;
    const bool rgb = pixel.getColorSpace() == KXI_COLORSPACE_RGB && pixel.getNumBands() == 3;
    // The background colour has three bytes, so only one band or RGB with three can index it. A
    // version 2.00 header leaves them 0. Samples of 16 bits are scaled by 256, so 128 becomes
    // 32768.
    if (fbkgc != nullptr && eightOrSixteen && (rgb || pixel.getNumBands() == 1)) {
      KXIPixel background(pixel);
      for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (type == KXI_DATATYPE_UINT8)
          background.setSampleValueUint8(b, fbkgc[b]);
        else
          background.setSampleValueUint16(b, uint16_t(fbkgc[b] * 256));
      }
      status = setBackgroundPixel(&background);
      if (status != KX_STS_Success) return status;
    }

    // The pad code marks the pixels of masked blocks that hold no data.
    uint8_t pad[8];
    const uint32_t size = sampleSize(type);
    if (segment->getPadSample(size, pad)) {
      KXIPixel noData(pixel);
      for (uint16_t b = 0; b < pixel.getNumBands(); ++b) noData.setSampleValueAddr(b, pad);
      status = setNoDataPixel(&noData);
      if (status != KX_STS_Success) return status;
    }

    const int32_t abpp = segment->getABPP();
    // Fewer than 16 significant bits narrow the range: 11 bits give a maximum of 2048 - 1 = 2047.
    // At 16 the full range of the type already fits.
    if (type == KXI_DATATYPE_UINT16 && abpp >= 1 && abpp <= 15) {
      KXIPixel min(pixel), max(pixel);
      min.setSampleValuesToMin();
      max.setSampleValuesUint16(uint16_t((1u << abpp) - 1));
      status = setDynamicRange(min, max);
      if (status != KX_STS_Success) return status;
    }

    if (segment->hasGeoInfo()) {
      KXIGeoCoord geo(getGeoCoord());
      status = segment->setGeoCoord(geo);
      if (status == KX_STS_Success) status = setGeoCoord(geo);
      if (status != KX_STS_Success) return status;
    }
    if (getUseWorldFile() && manager->getFileSpec() != nullptr) {
      bool found = false;
      status = readWorldFile(*manager->getFileSpec(), found, true);
      if (status != KX_STS_Success) return status;
    }
    // The image location moves the origin only if the segment has no coordinates of its own.
    // Column 100 and row 50 make the geographic position of pixel (100, 50) the new origin; the
    // column goes first because it is x.
    if ((segment->getILOCr() != 0 || segment->getILOCc() != 0) && !segment->hasGeoInfo()) {
      KXIGeoCoord geo(getGeoCoord());
      double x = 0.0, y = 0.0;
      status = geo.pixelToGeo(segment->getILOCc(), segment->getILOCr(), 1.0, x, y);
      if (status != KX_STS_Success) return status;
      geo.setX(x);
      geo.setY(y);
      status = setGeoCoord(geo);
      if (status != KX_STS_Success) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  m_blockBuffer.reset(new (std::nothrow) KXReusableBuffer());
  return m_blockBuffer ? KX_STS_Success : KX_STS_OutOfMemory;
}

// The lower right column and row are inclusive, so the block holding them is added whole. With
// blocks 256 wide, columns 300 to 600 become 1 * 256 = 256 up to (2 + 1) * 256 = 768, a width of
// 512.
KXIScene ImageReader::computeBlockedScene(const KXIScene& scene) const {
  const int64_t bw = m_segment->getBlockWidth(), bh = m_segment->getBlockHeight();
  const int64_t x0 = floorDiv(scene.getUpperLeftCol(), bw) * bw;
  const int64_t y0 = floorDiv(scene.getUpperLeftRow(), bh) * bh;
  const int64_t x1 = (floorDiv(scene.getLowerRightCol(), bw) + 1) * bw;
  const int64_t y1 = (floorDiv(scene.getLowerRightRow(), bh) + 1) * bh;
  return KXIScene(double(x0), double(y0), double(x1 - x0), double(y1 - y0), scene.getMag());
}

bool ImageReader::activeSceneContains(const KXIScene& scene) const {
  if (!m_cachedScene) return false;
  return scene.getUpperLeftX() >= m_cachedScene->getUpperLeftX() &&
         scene.getUpperLeftY() >= m_cachedScene->getUpperLeftY() &&
         scene.getLowerRightX() <= m_cachedScene->getLowerRightX() &&
         scene.getLowerRightY() <= m_cachedScene->getLowerRightY();
}

// Needs a filled cache that covers the scene, as decodeThroughCache ensures. If the cache starts
// at column 256 and the scene at 300, the window starts 44 columns in.
KX_STATUS ImageReader::copyIntoUserBuffer(const KXIScene& scene, KXISceneBuffer& buffer) const {
  try {
    const unsigned cols = unsigned(scene.getNumCols()), rows = unsigned(scene.getNumRows());
    const KXISceneBuffer window(*m_cachedBuffer, unsigned(scene.getUpperLeftCol() - m_cachedScene->getUpperLeftCol()),
                                unsigned(scene.getUpperLeftRow() - m_cachedScene->getUpperLeftRow()), cols, rows);
    KXISceneBuffer target(buffer, 0, 0, cols, rows);
    // The target is filled before the merge, so that a pixel the merge leaves untouched shows the
    // background, or zero, instead of the caller's old contents.
    if (getBackgroundPixel() != nullptr) {
      KX_STATUS status = target.fill(*getBackgroundPixel());
      if (status != KX_STS_Success) return status;
    } else {
      target.zero();
    }
    return target.mergeData(KXI_PIXELFILL_HARD, window, getNoDataPixel(), getNoDataPixel(), 1.0,
                            KXISceneBuffer::DefaultFuzzyThreshold, true);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS ImageReader::readDataAt(uint64_t offset, uint8_t* data, uint64_t n) {
  KX_STATUS status = m_dataStream->seek(int64_t(offset), KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  while (n > 0) {
    // read takes a 32-bit count, so large requests go in pieces of at most 1 GiB. A piece may come
    // back short, and the loop then asks for the rest.
    const uint32_t chunk = n > 0x40000000u ? 0x40000000u : uint32_t(n);
    const uint32_t got = m_dataStream->read(data, chunk);
    // Without this exit, a stream that delivers nothing more would keep the loop running forever.
    if (got == 0) {
      status = m_dataStream->getLastError();
      return status != KX_STS_Success ? status : KX_STS_StreamReadError;
    }
    data += got;
    n -= got;
  }
  return KX_STS_Success;
}

KX_STATUS ImageReader::decodeThroughCache(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_dataStream) m_dataStream->open();  // already open as a rule; a failure shows in the reads
  const KXIScene blocked = computeBlockedScene(scene);
  if (!activeSceneContains(blocked)) {
    // The old cache goes before the new one is built, so the two are never in memory together and
    // a failed decode leaves no outdated data.
    m_cachedScene.reset();
    m_cachedBuffer.reset();
    const int64_t bw = m_segment->getBlockWidth(), bh = m_segment->getBlockHeight();
    const int64_t r0 = blocked.getUpperLeftRow() / bh, c0 = blocked.getUpperLeftCol() / bw;
    const int64_t rows = blocked.getNumRows() / bh, cols = blocked.getNumCols() / bw;
    // A scene starting at column -1 lands in block -1 because of floorDiv; truncation would have
    // turned it into block 0.
    if (r0 < 0 || c0 < 0) return KX_STS_SceneOutOfRange;
    // Blocks are decoded whole: a cache past this size would come from block sizes no
    // request needs, and is refused rather than attempted.
    const uint64_t cacheBytes = uint64_t(blocked.getNumCols()) * uint64_t(blocked.getNumRows()) *
                                uint64_t(getPixelProps().getNumBytes());
    // 32768 by 32768 pixels of 3 bytes are 3221225472 bytes, above the limit of 2147483648; at 1
    // byte each they pass.
    if (cacheBytes > kMaxCacheBytes) return KX_STS_NITFMemoryAllocation;
    try {
      auto cache = std::make_unique<KXISceneBuffer>(getPixelProps(), unsigned(blocked.getNumCols()),
                                                    unsigned(blocked.getNumRows()));
      const KX_STATUS status = decodeBlocks(*cache, uint32_t(r0), uint32_t(c0), uint32_t(rows), uint32_t(cols));
      if (status != KX_STS_Success) return status;
      // Stored only after a complete decode. The scene comes second because activeSceneContains
      // looks at it alone, so its presence implies a buffer.
      m_cachedBuffer = std::move(cache);
      m_cachedScene = std::make_unique<KXIScene>(blocked);
    } catch (const KXUtilException& e) {
      return e.getStatus();
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
  }
  return copyIntoUserBuffer(scene, buffer);
}

// Copies one band per call. Rows are written at full block width without clipping, so the buffer
// must consist of whole blocks.
void ImageReader::putBlockIntoBuffer_SEQ(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                         uint32_t blockCol, uint32_t band) const {
  const uint32_t size = sampleSize(buffer.getPixelProps().getDataType());
  if (size == 0 || band >= buffer.getNumBands()) return;
  const uint64_t bw = uint64_t(m_segment->getBlockWidth()), bh = uint64_t(m_segment->getBlockHeight());
  const uint64_t rowBytes = uint64_t(buffer.getTotalNumCols()) * size;
  uint8_t* base = static_cast<uint8_t*>(buffer.getBandData(uint16_t(band)));
  for (uint64_t r = 0; r < bh; ++r) {
    // Skips the rows above, then the blocks to the left. With 256 by 256 blocks of 1-byte samples
    // in a buffer 512 columns wide, block (1, 1) starts at 256 * 512 + 256 = 131328.
    uint8_t* out = base + (blockRow * bh + r) * rowBytes + blockCol * bw * size;
    std::memcpy(out, data + r * bw * size, bw * size);
  }
}

void ImageReader::putBlockInterleaved(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                      uint32_t blockCol, Order order) const {
  const uint32_t size = sampleSize(buffer.getPixelProps().getDataType());
  if (size == 0) return;
  const uint64_t bw = uint64_t(m_segment->getBlockWidth()), bh = uint64_t(m_segment->getBlockHeight());
  const uint64_t bands = buffer.getNumBands();
  const uint64_t rowBytes = uint64_t(buffer.getTotalNumCols()) * size;
  // Distances, in samples, between neighbours of the block data along each axis.
  uint64_t bandStep = 0, rowStep = 0, colStep = 0;
  // For a block 4 wide and 2 high with 3 bands, band 1, row 1, column 2 is sample 8 + 4 + 2 = 14
  // in band order, 4 + 12 + 2 = 18 in row order and 1 + 12 + 6 = 19 in pixel order.
  switch (order) {
    case Order::Band: colStep = 1, rowStep = bw, bandStep = bw * bh; break;
    case Order::Row: colStep = 1, bandStep = bw, rowStep = bw * bands; break;
    case Order::Pixel: bandStep = 1, colStep = bands, rowStep = bw * bands; break;
  }
  for (uint64_t b = 0; b < bands; ++b) {
    uint8_t* base = static_cast<uint8_t*>(buffer.getBandData(uint16_t(b)));
    for (uint64_t r = 0; r < bh; ++r) {
      uint8_t* out = base + (blockRow * bh + r) * rowBytes + blockCol * bw * size;
      const uint8_t* in = data + (b * bandStep + r * rowStep) * size;
      // Adjacent samples allow a whole row at once; pixel order with a single band also gets here,
      // as its step is 1.
      if (colStep == 1) {
        std::memcpy(out, in, bw * size);
      } else {
        for (uint64_t c = 0; c < bw; ++c) std::memcpy(out + c * size, in + c * colStep * size, size);
      }
    }
  }
}

void ImageReader::putBlockIntoBuffer_BLOCK(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                           uint32_t blockCol) const {
  putBlockInterleaved(buffer, data, blockRow, blockCol, Order::Band);
}

void ImageReader::putBlockIntoBuffer_ROW(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                         uint32_t blockCol) const {
  putBlockInterleaved(buffer, data, blockRow, blockCol, Order::Row);
}

void ImageReader::putBlockIntoBuffer_PIXEL(KXISceneBuffer& buffer, const uint8_t* data, uint32_t blockRow,
                                           uint32_t blockCol) const {
  putBlockInterleaved(buffer, data, blockRow, blockCol, Order::Pixel);
}

KX_STATUS ImageReader::addUnderlyingMetadata(const KXIImageStage& inner) {
  KXIMetadataDatabase* own = getOwnMetadata();
  // A stage without a metadata store of its own has nothing to fill, which counts as success.
  if (own == nullptr) return KX_STS_Success;
  const KXIMetadataDatabase& source = inner.getMetadata();
  try {
    const std::string prefix = m_segment->getMetadataTagPrefix();
    for (uint32_t i = 0; i < source.getIndexCount(); ++i) {
      const KXIMetadataRecord* record = nullptr;
      // Unreadable or empty records are passed over, so that one of them does not stop the rest.
      if (source.getDataByIndex(i, record) != KX_STS_Success || record == nullptr) continue;
      uint32_t numDims = 0;
      const uint32_t* dims = nullptr;
      const void* data = record->getArrayData(numDims, dims);
      if (data == nullptr || numDims == 0) continue;
      const std::string name = prefix + record->getTagName();
      const KXIMetadataRecord copy(name.c_str(), record->getDataType(), data, numDims, dims);
      own->add(copy);  // a name already there keeps its record
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
