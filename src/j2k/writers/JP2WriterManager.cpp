#include "j2k/writers/JP2WriterManager.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "j2k/J2KCodestream.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_boxWriter.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/JPCMetadataEditor.h"

namespace Kestrimond {

namespace {

bool writeBytes(KXIOStreamInf& out, const std::vector<uint8_t>& bytes) {
  return bytes.empty() || out.write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void putBox(std::vector<uint8_t>& b, const char (&type)[5], const std::vector<uint8_t>& content) {
  put32(b, uint32_t(content.size() + 8));
  put32(b, j2kBoxType(type));
  b.insert(b.end(), content.begin(), content.end());
}

// Keeps the reader's source stream open around a box walk.
class SourceOpen {
public:
  explicit SourceOpen(Jpeg2000ReaderSource* source) : m_control(source->getControl()) {
    if (m_control == nullptr || source->getCompressedSource() == nullptr) {
      m_status = 7;
      return;
    }
    m_wasOpen = source->getCompressedSource()->getStream().isOpen();
    m_status = m_wasOpen ? 0 : m_control->tempOpen();
  }
  ~SourceOpen() {
    if (m_status == 0 && !m_wasOpen)
      m_control->tempClose();
  }
  KX_STATUS status() const { return m_status; }

private:
  Jpeg2000CompressedSourceControlBase* m_control;
  KX_STATUS m_status = 0;
  bool m_wasOpen = false;
};

}  // namespace

bool j2kIsReplacedUuid(const uint8_t uuid[16]) {
  return std::memcmp(uuid, J2KUtils::kxi_uuid, 16) == 0 || std::memcmp(uuid, GeoMDChunk::ZBQ_UUID, 16) == 0 ||
         std::memcmp(uuid, GeoMDChunk::GeoTIFF_UUID, 16) == 0;
}

KX_STATUS j2kWriteBoxHeader(KXIOStreamInf& out, uint32_t type, uint64_t contentLength) {
  std::vector<uint8_t> header;
  if (contentLength + 8 <= 0xFFFFFFFFull) {
    put32(header, uint32_t(contentLength + 8));
    put32(header, type);
  } else {
    put32(header, 1);
    put32(header, type);
    put32(header, uint32_t((contentLength + 16) >> 32));
    put32(header, uint32_t(contentLength + 16));
  }
  return writeBytes(out, header) ? 0 : j2kMalformed("cannot write a box header");
}

KX_STATUS j2kCopyBox(KXIOStreamInf& in, int64_t offset, int64_t length, uint32_t headerLength, bool lengthToEnd,
                     KXIOStreamInf& out) {
  int64_t from = offset, left = length;
  if (lengthToEnd) {
    uint8_t header[8];
    if (in.seek(offset, KX_IO_SEEK_START) != 0 || in.read(header, 8) != 8)
      return j2kMalformed("cannot read a box of the source");
    uint32_t type = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
    KX_STATUS status = j2kWriteBoxHeader(out, type, uint64_t(length - headerLength));
    if (status != 0)
      return status;
    from += headerLength;
    left -= headerLength;
  }
  std::vector<uint8_t> buffer;
  while (left > 0) {
    uint32_t n = uint32_t(std::min<int64_t>(left, 1 << 20));
    buffer.resize(n);
    if (in.seek(from, KX_IO_SEEK_START) != 0 || in.read(buffer.data(), n) != n)
      return j2kMalformed("cannot read a box of the source");
    if (!writeBytes(out, buffer))
      return j2kMalformed("cannot write a box");
    from += n;
    left -= n;
  }
  return 0;
}

JP2WriterManager::JP2WriterManager() = default;

JP2WriterManager::~JP2WriterManager() {
  m_writer.reset();
  if (m_reader1 != nullptr)
    m_reader1->release();
  if (m_reader2 != nullptr)
    m_reader2->release();
}

KX_STATUS JP2WriterManager::privateInit(KXIImageStage* stage) {
  KX_STATUS status = init(stage);
  if (status != 0)
    return status;
  m_metadata.reset(new (std::nothrow) J2KMetadataWriter(*stage));
  if (!m_metadata)
    return 8;
  return m_metadata->initialize();
}

KX_STATUS JP2WriterManager::initialize(KXIImageStage* stage) {
  m_mode = MODE_ENCODE;
  return privateInit(stage);
}

KX_STATUS JP2WriterManager::initialize(JPCReader* reader) {
  m_mode = MODE_TRANSCODE;
  if (reader == nullptr)
    return 7;
  reader->retain();
  if (m_reader1 != nullptr)
    m_reader1->release();
  m_reader1 = reader;
  KX_STATUS status = privateInit(reader);
  if (status != 0)
    return status;
  // The reader's own values; the reader is not remembered as the image to encode.
  m_params->setNoImageDefaults();
  return m_params->setImageDefaultsBase(reader->getPixelProps(), reader->getWidth(), reader->getHeight());
}

KX_STATUS JP2WriterManager::initialize(JPCReader* base, JPCReader* alpha) {
  m_mode = MODE_MERGE;
  if (base == nullptr || alpha == nullptr)
    return 7;
  base->retain();
  alpha->retain();
  m_reader1 = base;
  m_reader2 = alpha;
  return privateInit(base);
}

KX_STATUS JP2WriterManager::addMetadataBox(const unsigned char uuid[16], KXIOStreamInf* stream) {
  return m_metadata ? m_metadata->addBox(uuid, stream) : 4;
}

KX_STATUS JP2WriterManager::writeBegin_kak(const KXIScene&) {
  if (m_mode != MODE_TRANSCODE)
    return 2;  // the encoder is not part of this writer yet
  if (!m_application.empty()) {
    size_t blank = m_application.find_last_of(' ');
    if (blank == std::string::npos || blank == 0)
      return KX_STS_J2KNoApplication;
    std::string name = m_application.substr(0, blank), version = m_application.substr(blank + 1);
    KX_STATUS status =
        m_metadata->setEncodingApplication(name.c_str(), version.c_str(), m_hasExtra ? m_extra.c_str() : nullptr);
    if (status != 0)
      return status;
  }
  m_writer.reset(new (std::nothrow) JPCMetadataEditor(m_reader1, *m_params));
  if (!m_writer)
    return 8;
  return m_writer->initialize();
}

KX_STATUS JP2WriterManager::writeLoop_kak(const KXIScene& scene) {
  KXIOStreamInf* out = getStream();
  if (out == nullptr)
    return 7;
  Jpeg2000ReaderSource* source = m_reader1->getReaderSource();
  if (source->getFamilySource() == nullptr) {
    // A raw codestream: the boxes are made here.
    KX_STATUS status = writeNewHeader(*out);
    if (status == 0 && m_metadataFirst)
      status = writeMetadata(*out, scene);
    if (status == 0)
      status = writeCodestreamBox(*out, scene);
    if (status == 0 && !m_metadataFirst)
      status = writeMetadata(*out, scene);
    return status;
  }
  return copySourceBoxes(*out, scene);
}

KX_STATUS JP2WriterManager::writeEnd_kak(const KXIScene&) { return 0; }

KX_STATUS JP2WriterManager::writeMetadata(KXIOStreamInf& out, const KXIScene& scene) {
  return m_metadata->writeMetadata(out, m_params.get(), scene, true);
}

KX_STATUS JP2WriterManager::writeCodestreamBox(KXIOStreamInf& out, const KXIScene& scene) {
  uint64_t length = 0;
  KX_STATUS status = m_writer->getCodestreamLength(length);
  if (status != 0 || (status = j2kWriteBoxHeader(out, j2kBoxType("jp2c"), length)) != 0)
    return status;
  return m_writer->writeCodestream(out, scene);
}

KX_STATUS JP2WriterManager::writeNewHeader(KXIOStreamInf& out) {
  const J2KCodestreamInfo& info = m_reader1->getUnderlyingCodestream()->getInfo();
  const KXIPixel& pixel = m_reader1->getPixelProps();
  uint32_t space;
  switch (pixel.getColorSpaceWithoutAlpha()) {
    case KXI_COLORSPACE_GRAYSCALE:
    case KXI_COLORSPACE_MULTISPECTRAL:
      space = 17;
      break;
    case KXI_COLORSPACE_RGB:
      space = 16;
      break;
    case KXI_COLORSPACE_CMYK:
      space = 12;
      break;
    default:
      return KX_STS_J2KUnsupportedColorspace;
  }
  std::vector<uint8_t> bytes = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  std::vector<uint8_t> ftyp;
  put32(ftyp, j2kBoxType("jp2 "));
  put32(ftyp, 0);
  put32(ftyp, j2kBoxType("jp2 "));
  putBox(bytes, "ftyp", ftyp);
  std::vector<uint8_t> ihdr, colr, cdef, jp2h;
  put32(ihdr, info.ysiz - info.yosiz);
  put32(ihdr, info.xsiz - info.xosiz);
  put16(ihdr, uint32_t(info.components.size()));
  uint8_t bpc = uint8_t((info.components[0].depth - 1) | (info.components[0].isSigned ? 0x80 : 0));
  for (const J2KComponentSize& c : info.components)
    if (c.depth != info.components[0].depth || c.isSigned != info.components[0].isSigned)
      bpc = 255;
  ihdr.insert(ihdr.end(), {bpc, 7, 0, 0});
  putBox(jp2h, "ihdr", ihdr);
  if (bpc == 255) {
    std::vector<uint8_t> b;
    for (const J2KComponentSize& c : info.components) b.push_back(uint8_t((c.depth - 1) | (c.isSigned ? 0x80 : 0)));
    putBox(jp2h, "bpcc", b);
  }
  colr.insert(colr.end(), {1, 0, 0});
  put32(colr, space);
  putBox(jp2h, "colr", colr);
  if (pixel.hasAlphaBand()) {
    unsigned n = pixel.getNumBands();
    put16(cdef, n);
    for (unsigned i = 0; i < n; ++i) {
      put16(cdef, i);
      put16(cdef, i + 1 < n ? 0 : pixel.hasPreMultipliedAlphaBand() ? 2 : 1);
      put16(cdef, i + 1 < n ? i + 1 : 0);
    }
    putBox(jp2h, "cdef", cdef);
  }
  putBox(bytes, "jp2h", jp2h);
  return writeBytes(out, bytes) ? 0 : j2kMalformed("cannot write the JP2 header");
}

KX_STATUS JP2WriterManager::copySourceBoxes(KXIOStreamInf& out, const KXIScene& scene) {
  Jpeg2000ReaderSource* source = m_reader1->getReaderSource();
  const J2KFamilySource* family = source->getFamilySource();
  if (family->countCodestreams() != 1)
    return j2kMalformedf("a file of %u codestreams is not rewritten (only its first would be kept)",
                         unsigned(family->countCodestreams()));
  SourceOpen open(source);
  if (open.status() != 0)
    return open.status();
  KXIOStreamInf& in = source->getCompressedSource()->getStream();
  KX_STATUS status;
  int layers = 0;
  for (const J2KBoxRecord& box : family->getBoxes())
    if (box.depth == 0 && box.type == j2kBoxType("jplh"))
      ++layers;
  if (layers > 1)
    return j2kMalformedf("a file of %d compositing layers is not rewritten", layers);
  bool metadataWritten = false;
  for (const J2KBoxRecord& box : family->getBoxes()) {
    if (box.depth != 0)
      continue;
    if (box.type == j2kBoxType("uuid") && box.length >= int64_t(box.headerLength) + 16) {
      uint8_t uuid[16];
      if (in.seek(box.offset + box.headerLength, KX_IO_SEEK_START) != 0 || in.read(uuid, 16) != 16)
        return j2kMalformed("cannot read a uuid box of the source");
      if (j2kIsReplacedUuid(uuid))
        continue;
    }
    if (box.type == j2kBoxType("jp2c")) {
      if ((status = writeCodestreamBox(out, scene)) != 0)
        return status;
      if (!m_metadataFirst && !metadataWritten) {
        if ((status = writeMetadata(out, scene)) != 0)
          return status;
        metadataWritten = true;
      }
      continue;
    }
    if ((status = j2kCopyBox(in, box.offset, box.length, box.headerLength, box.lengthToEnd, out)) != 0)
      return status;
    if (box.type == j2kBoxType("jp2h") && m_metadataFirst && !metadataWritten) {
      if ((status = writeMetadata(out, scene)) != 0)
        return status;
      metadataWritten = true;
    }
  }
  if (!metadataWritten)
    return writeMetadata(out, scene);
  return 0;
}

}  // namespace Kestrimond
