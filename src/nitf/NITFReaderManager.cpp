#include "nitf/NITFReaderManager.h"

#include <cstring>
#include <new>

#include "image/kxi_imageStage.h"
#include "image/kxi_rc.h"
#include "nitf/DataSegment.h"
#include "nitf/GraphicSegment.h"
#include "nitf/ImageSegment.h"
#include "nitf/JpegBlockReader.h"
#include "nitf/LabelSegment.h"
#include "nitf/NitfStatus.h"
#include "nitf/RawBlockReader.h"
#include "nitf/ReservedSegment.h"
#include "nitf/SecurityBlock.h"
#include "nitf/SimpleReader.h"
#include "nitf/TextSegment.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_ioSubStream.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

using namespace Nitf;

NITFReaderManager::NITFReaderManager() = default;

NITFReaderManager::~NITFReaderManager() {
  // Segments first: they read through the stream.
  for (auto& list : m_segments) list.clear();
  m_fileHeader.reset();
  // Only a stream opened from a file specification is closed here; one passed in by the caller is
  // left alone.
  if (m_ownsStream && m_stream != nullptr) KXIOStreamUtils::closeStream(m_stream);
}

NITFReaderManager* NITFReaderManager::create() { return new (std::nothrow) NITFReaderManager(); }

KX_STATUS NITFReaderManager::initialize(const KXFileSpec& spec, bool useWorldFile) {
  m_fileSpec.reset(new (std::nothrow) KXFileSpec(spec));
  if (!m_fileSpec) return KX_STS_OutOfMemory;
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  const KX_STATUS status = initialize(stream);
  // Set after the inner initialize, which resets ownership and the world file flag, and set even
  // when it failed, so that the destructor closes the stream. If opening gave null, the inner call
  // has returned the open error and the destructor skips the close.
  m_stream = stream;
  m_ownsStream = true;
  m_useWorldFile = useWorldFile;
  return status;
}

KX_STATUS NITFReaderManager::initialize(KXIOStreamInf* stream) {
  if (stream == nullptr) return KX_STS_NITFOpenError;
  m_stream = stream;
  m_ownsStream = false;
  m_useWorldFile = false;

  const uint32_t got = stream->read(reinterpret_cast<uint8_t*>(m_versionString), 25);
  // The array holds 26 characters: the 25 read and this terminator, which also ends a shorter
  // read.
  m_versionString[got] = '\0';
  if (got < 25) {
    // A stream that ends this early without saying why is still no NITF file.
    const KX_STATUS error = stream->getLastError();
    return error != KX_STS_Success ? error : KX_STS_NITFInvalidFile;
  }
  // The 25 bytes were only a first look; the header is read from the start again.
  KX_STATUS status = stream->seek(0, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  m_fileSize = KXIOStreamUtils::getEndPos(*stream);
  if (m_fileSize < 0) return KX_STS_NITFReadError;

  m_fileHeader.reset(new (std::nothrow) FileHeader(*this, *stream, m_fileSize));
  if (!m_fileHeader) return KX_STS_OutOfMemory;
  status = m_fileHeader->initialize();
  if (status == KX_STS_Success) status = m_fileHeader->createSegments(m_segments);
  if (status != KX_STS_Success) return status;
  // Reached only when all segments were created, so a failed initialize does not announce images.
  setNumImages(getNumImageSegments());
  return KX_STS_Success;
}

const SecurityMetadata* NITFReaderManager::getSecurityMetadata() const {
  return m_fileHeader ? m_fileHeader->getSecurityMetadata() : nullptr;
}

const FileMetadata* NITFReaderManager::getFileMetadata() const {
  return m_fileHeader ? &m_fileHeader->getFileMetadata() : nullptr;
}

const Segment* NITFReaderManager::segment(SegmentKind kind, uint32_t n) const {
  // Zero must be caught before n - 1, which would wrap around to 4294967295.
  if (n < 1 || n > count(kind)) return nullptr;
  return m_segments[kind][n - 1].get();
}

const ImageSegment* NITFReaderManager::getImageSegment(uint32_t n) const {
  // The cast is unchecked and relies on createSegments putting only image segments into this list;
  // the getters below rely on the same for their kinds.
  return static_cast<const ImageSegment*>(segment(KindImage, n));
}
const GraphicSegment* NITFReaderManager::getGraphicSegment(uint32_t n) const {
  return static_cast<const GraphicSegment*>(segment(KindGraphic, n));
}
const LabelSegment* NITFReaderManager::getLabelSegment(uint32_t n) const {
  return static_cast<const LabelSegment*>(segment(KindLabel, n));
}
const TextSegment* NITFReaderManager::getTextSegment(uint32_t n) const {
  return static_cast<const TextSegment*>(segment(KindText, n));
}
const DataSegment* NITFReaderManager::getDataSegment(uint32_t n) const {
  return static_cast<const DataSegment*>(segment(KindData, n));
}
const ReservedSegment* NITFReaderManager::getResSegment(uint32_t n) const {
  return static_cast<const ReservedSegment*>(segment(KindReserved, n));
}

const char* NITFReaderManager::getImageSegmentIID1(uint32_t n) const {
  const ImageSegment* image = getImageSegment(n);
  return image != nullptr ? image->getIID1() : nullptr;
}

// The array must stay valid while readers may still be created. A null pointer turns the mask off
// for later ones.
KX_STATUS NITFReaderManager::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  m_tileMask = tiles;
  m_tileMaskCount = count;
  return KX_STS_Success;
}

namespace {

template <class Reader>
KX_STATUS makeReader(Reader*& reader) {
  reader = Reader::create();
  return reader != nullptr ? KX_STS_Success : KX_STS_OutOfMemory;
}

}  // namespace

// out stays null on every failure, and is set only when the reader is initialized and its metadata
// complete.
KX_STATUS NITFReaderManager::createReader(ImageReader*& out, uint32_t image) {
  out = nullptr;
  const ImageSegment* seg = image >= 1 ? getImageSegment(image) : nullptr;
  if (seg == nullptr || m_stream == nullptr) return KX_STS_NITFInvalidImageSegment;
  KX_STATUS status = seg->isSupported();
  if (status != KX_STS_Success) return status;
  const bool useWorldFile = m_useWorldFile && image == 1;

  // An earlier call may have closed the stream: it is needed here only to create the data stream
  // and is closed again below.
  if (!m_stream->isOpen()) {
    status = m_stream->open();
    if (status != KX_STS_Success) return status;
  }
  KXIOSubStream* data = nullptr;
  status = seg->createDataStream(data);
  // Takes ownership before the status is tested, so a stream created by a failing call is freed as
  // well.
  std::unique_ptr<KXIOStreamInf> dataOwner(data);
  if (status != KX_STS_Success) return status;
  status = m_stream->close();
  if (status != KX_STS_Success) return status;

  // Each reader takes over the data stream in its initialize, whatever that returns.
  ImageReader* reader = nullptr;
  const bool blockwise = seg->usesBlockReader();
  switch (seg->getFormat()) {
    case FormatRaw:
      if (blockwise) {
        // The pointer needs the exact class, since makeReader deduces from it whose create to
        // call. It is copied to reader before initialize, so the cleanup below also covers a
        // failed initialize, and the data stream is released only once a reader exists to take it.
        RawBlockReader* r = nullptr;
        if ((status = makeReader(r)) == KX_STS_Success)
          reader = r, status = r->initialize(dataOwner.release(), this, seg, useWorldFile);
      } else {
        RawSimpleReader* r = nullptr;
        if ((status = makeReader(r)) == KX_STS_Success)
          reader = r, status = r->initialize(dataOwner.release(), this, seg, useWorldFile);
      }
      break;
    case FormatJpeg:
      if (blockwise) {
        JpegBlockReader* r = nullptr;
        if ((status = makeReader(r)) == KX_STS_Success)
          reader = r, status = r->initialize(dataOwner.release(), this, seg, useWorldFile);
      } else {
        JpegSimpleReader* r = nullptr;
        if ((status = makeReader(r)) == KX_STS_Success)
          reader = r, status = r->initialize(dataOwner.release(), this, seg, useWorldFile);
      }
      break;
    case FormatJpeg2000:
      status = createJp2Reader(reader, dataOwner, seg, useWorldFile);
      break;
    // These formats are recognized but have no reader here; each gets its own status and reader
    // stays null.
    case FormatBilevel: status = KX_STS_NITFBilevel; break;
    case FormatVQ: status = KX_STS_NITFVQ; break;
    case FormatLosslessJpeg: status = KX_STS_NITFLosslessJpeg; break;
    case FormatDownsampledJpeg: status = KX_STS_NITFDownsampledJpeg; break;
    default: status = KX_STS_NITFUnsupportedIC; break;
  }

  if (status == KX_STS_Success) {
    KXIMetadataDatabase* db = reader->getOwnMetadata();
    if (db != nullptr) {
      status = m_fileHeader->addMetadata(*db);
      if (status == KX_STS_Success) status = seg->addMetadata(*db);
    }
  }
  if (status != KX_STS_Success) {
    // Drops the only reference; reader is null when the format had no reader or its creation
    // failed.
    if (reader != nullptr) reader->release();
    return status;
  }
  out = reader;
  return KX_STS_Success;
}

KX_STATUS NITFReaderManager::createJp2Reader(ImageReader*& reader, std::unique_ptr<KXIOStreamInf>& data,
                                           const ImageSegment* segment, bool useWorldFile) {
  reader = nullptr;
  Jp2SimpleReader* jp2 = Jp2SimpleReader::create();
  if (jp2 == nullptr) return KX_STS_OutOfMemory;
  // Set before the steps that can fail, so createReader releases the object. If the mask is
  // refused, data has not been released and still frees the stream.
  reader = jp2;
  if (m_tileMask != nullptr) {
    const KX_STATUS status = jp2->setTileMaskList(m_tileMask, m_tileMaskCount);
    if (status != KX_STS_Success) return status;
  }
  return jp2->initialize(data.release(), this, segment, useWorldFile);
}

KX_STATUS NITFReaderManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  stage = nullptr;
  ImageReader* reader = nullptr;
  // Goes from an index starting at 0 to a number starting at 1. The largest index wraps to 0,
  // which createReader rejects.
  const KX_STATUS status = createReader(reader, index + 1);
  stage = reader;
  return status;
}

KX_STATUS NITFReaderManager::fixMetadata(KXIImageStage& stage) {
  try {
    // Works on a copy: the stage changes only in the final overrideMetadata, so an error at any
    // image leaves it as it was.
    KXIMetadataDatabase merged(stage.getMetadata());
    for (uint32_t i = 0; i < getNumImages(); ++i) {
      KXIImageStage* image = nullptr;
      KX_STATUS status = createImageStage(i, image);
      if (status != KX_STS_Success) return status;
      // The holder adds its own reference and the next line drops the one from creation, so the
      // image lives until the end of this pass, as db and record require.
      RC<KXIImageStage> holder(image);
      image->release();
      const KXIMetadataDatabase& db = image->getMetadata();
      for (uint32_t k = 0; k < db.getIndexCount(); ++k) {
        const KXIMetadataRecord* record = nullptr;
        status = db.getDataByIndex(k, record);
        if (status != KX_STS_Success) return status;
        // Compares 8 characters: NITF::IM001::IID1 is copied, a name without that start is passed
        // over.
        if (std::strncmp(record->getTagName(), "NITF::IM", 8) != 0) continue;
        // Makes room for the addition, so when two images share a name the later one wins.
        merged.remove(record->getTagName());
        status = merged.add(*record);
        if (status != KX_STS_Success) return status;
      }
    }
    return stage.overrideMetadata(merged);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond
