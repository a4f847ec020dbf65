/*
 * Writes a JP2-family file around a codestream that a JPCWriterBase supplies. j2kTranscodeFile
 * picks one of two paths: a source that already has boxes is walked box by box, each top-level one
 * being copied, dropped or replaced, while a raw codestream goes to j2kWriteNewFile, which makes
 * the header boxes itself. Both paths put the codestream box out through the same helper and call
 * the caller's metadata callback once, before or after the codestream. The first failing status
 * ends the work and is returned, with whatever was already written left in the output.
 */
#include "j2k/writers/j2k_fileTranscoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/kxi_pixel.h"
#include "j2k/J2KCodestream.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/JPCWriterBase.h"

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
// The length field counts its own eight header bytes: the 14 content bytes of an ihdr box give a
// length of 22. The field has 32 bits, so this suits only the small boxes built in memory here.
void putBox(std::vector<uint8_t>& b, const char (&type)[5], const std::vector<uint8_t>& content) {
  put32(b, uint32_t(content.size() + 8));
  put32(b, j2kBoxType(type));
  b.insert(b.end(), content.begin(), content.end());
}

// Keeps the reader's source stream open around a box walk.

}  // namespace

J2KSourceOpen::J2KSourceOpen(Jpeg2000ReaderSource* source)
    : m_control(source != nullptr ? source->getControl() : nullptr) {
  // A null source leaves m_control null, so the first test ends the condition before source is
  // dereferenced.
  if (m_control == nullptr || source->getCompressedSource() == nullptr) {
    m_status = 7;
    return;
  }
  m_stream = &source->getCompressedSource()->getStream();
  // The earlier state is remembered so that the destructor closes only what this object opened.
  m_wasOpen = m_stream->isOpen();
  m_status = m_wasOpen ? 0 : m_control->tempOpen();
}

J2KSourceOpen::~J2KSourceOpen() {
  // A failed tempOpen leaves a non-zero status and is therefore not paired with a tempClose.
  if (m_status == 0 && !m_wasOpen)
    m_control->tempClose();
}

bool j2kIsReplacedUuid(const uint8_t uuid[16]) {
  return std::memcmp(uuid, J2KUtils::kxi_uuid, 16) == 0 || std::memcmp(uuid, GeoMDChunk::ZBQ_UUID, 16) == 0 ||
         std::memcmp(uuid, GeoMDChunk::GeoTIFF_UUID, 16) == 0;
}

KX_STATUS j2kWriteBoxHeader(KXIOStreamInf& out, uint32_t type, uint64_t contentLength) {
  std::vector<uint8_t> header;
  // The short form holds the content plus its 8-byte header: content of 0xFFFFFFF7 bytes gives the
  // largest length, 0xFFFFFFFF, and one byte more takes the extended form.
  if (contentLength + 8 <= 0xFFFFFFFFull) {
    put32(header, uint32_t(contentLength + 8));
    put32(header, type);
  } else {
    // A length of 1 says that a 64-bit length follows the type, which makes the header 16 bytes
    // long, hence the 16 added below.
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
  // Normally the copy starts at the box's own header, so header and content go over together. A
  // box that ran to the end of the file has its type read back, gets a new header with the real
  // length, and only its content is copied; the new header need not be as long as the old one.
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
    // At most 1 MiB is held at a time, so memory use does not grow with the box.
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

// The box header goes out before the codestream, so the length must be known in advance and must
// equal what writeCodestream then produces.
static KX_STATUS writeCodestreamBox(JPCWriterBase& writer, KXIOStreamInf& out, const KXIScene& scene) {
  uint64_t length = 0;
  KX_STATUS status = writer.getCodestreamLength(length);
  if (status != 0 || (status = j2kWriteBoxHeader(out, j2kBoxType("jp2c"), length)) != 0)
    return status;
  return writer.writeCodestream(out, scene);
}

static KX_STATUS writeNewHeader(const KXIPixel& pixel, const J2KCodestreamInfo& info, KXIOStreamInf& out, bool jpx) {
  uint32_t space;
  // Chosen before a single byte is written, so an unsupported colour space leaves the output
  // untouched. Multispectral images are declared with the same value as greyscale.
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
  if (jpx) {
    // Also JP2-compatible, so JP2 readers open it; the reader requirements name the
    // one standard feature a GML-carrying file declares.
    put32(ftyp, j2kBoxType("jpx "));
    put32(ftyp, 0);
    put32(ftyp, j2kBoxType("jp2 "));
    put32(ftyp, j2kBoxType("jpx "));
    put32(ftyp, j2kBoxType("jpxb"));
    putBox(bytes, "ftyp", ftyp);
    std::vector<uint8_t> rreq = {1, 0xFF, 0xFF};  // ML 1, FUAM, DCM
    put16(rreq, 1);                               // one standard feature
    put16(rreq, 67);
    rreq.push_back(0xFF);
    put16(rreq, 0);  // no vendor features
    putBox(bytes, "rreq", rreq);
  } else {
    put32(ftyp, j2kBoxType("jp2 "));
    put32(ftyp, 0);
    put32(ftyp, j2kBoxType("jp2 "));
    putBox(bytes, "ftyp", ftyp);
  }
  std::vector<uint8_t> ihdr, colr, cdef, jp2h;
  // Height comes before width, and both exclude the image offset: xsiz 1000 with xosiz 200 gives a
  // width of 800.
  put32(ihdr, info.ysiz - info.yosiz);
  put32(ihdr, info.xsiz - info.xosiz);
  put16(ihdr, uint32_t(info.components.size()));
  // Depth less one in the low seven bits and the sign in the top bit: unsigned 8-bit gives 7,
  // signed 16-bit gives 0x8F. Components that differ turn the value into 255, which calls for the
  // bpcc box with one such byte per component. The component list must not be empty.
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
  // Alpha is taken to be the last band. With four bands, channels 0 to 2 are colour (type 0) tied
  // to colours 1 to 3, and channel 3 is opacity (type 1, or 2 when premultiplied) tied to 0, the
  // whole image.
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

static KX_STATUS copySourceBoxes(JPCReader& reader, JPCWriterBase& writer, KXIOStreamInf& out, const KXIScene& scene,
                          const J2KTranscodeOptions& options) {
  Jpeg2000ReaderSource* source = reader.getReaderSource();
  const J2KFamilySource* family = source->getFamilySource();
  // This refusal and the one for several layers come before the first write, so neither leaves a
  // partial file.
  if (family->countCodestreams() != 1)
    return j2kMalformedf("a file of %u codestreams is not rewritten (only its first would be kept)",
                         unsigned(family->countCodestreams()));
  J2KSourceOpen open(source);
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
    // A uuid box too short to hold an identifier cannot be matched and is copied like other boxes.
    if (box.type == j2kBoxType("uuid") && box.length >= int64_t(box.headerLength) + 16) {
      uint8_t uuid[16];
      if (in.seek(box.offset + box.headerLength, KX_IO_SEEK_START) != 0 || in.read(uuid, 16) != 16)
        return j2kMalformed("cannot read a uuid box of the source");
      if (j2kIsReplacedUuid(uuid))
        continue;
    }
    if (options.dropSourceGML && box.type == j2kBoxType("asoc") && box.length >= int64_t(box.headerLength) + 16) {
      // An association whose first box is the label "gml.data".
      uint8_t head[16];
      if (in.seek(box.offset + box.headerLength, KX_IO_SEEK_START) != 0 || in.read(head, 16) != 16)
        return j2kMalformed("cannot read an association box of the source");
      // The association's content starts with a nested box, so its four length bytes are skipped
      // and the comparison starts at the type "lbl ", followed directly by the label text.
      if (std::memcmp(head + 4, "lbl gml.data", 12) == 0)
        continue;
    }
    if (box.type == j2kBoxType("jp2c")) {
      if ((status = writeCodestreamBox(writer, out, scene)) != 0)
        return status;
      if (!options.metadataFirst && !metadataWritten) {
        if ((status = options.writeMetadata(out)) != 0)
          return status;
        metadataWritten = true;
      }
      continue;
    }
    if ((status = j2kCopyBox(in, box.offset, box.length, box.headerLength, box.lengthToEnd, out)) != 0)
      return status;
    // Metadata that is to come first goes straight after the JP2 header box, the earliest place
    // that keeps the source's leading boxes in order.
    if (box.type == j2kBoxType("jp2h") && options.metadataFirst && !metadataWritten) {
      if ((status = options.writeMetadata(out)) != 0)
        return status;
      metadataWritten = true;
    }
  }
  // Reached when the walk met no box to hang the metadata on, such as metadataFirst with no
  // top-level jp2h; the metadata then ends the file.
  if (!metadataWritten)
    return options.writeMetadata(out);
  return 0;
}

KX_STATUS j2kTranscodeFile(JPCReader& reader, JPCWriterBase& writer, KXIOStreamInf& out, const KXIScene& scene,
                           const J2KTranscodeOptions& options) {
  if (reader.getReaderSource() == nullptr)
    return 7;
  if (reader.getReaderSource()->getFamilySource() != nullptr)
    return copySourceBoxes(reader, writer, out, scene, options);
  // A raw codestream: the boxes are made here.
  return j2kWriteNewFile(reader.getPixelProps(), reader.getUnderlyingCodestream()->getInfo(), writer, out, scene,
                         options);
}

KX_STATUS j2kWriteNewFile(const KXIPixel& pixel, const J2KCodestreamInfo& info, JPCWriterBase& writer,
                          KXIOStreamInf& out, const KXIScene& scene, const J2KTranscodeOptions& options) {
  KX_STATUS status = writeNewHeader(pixel, info, out, options.jpx);
  if (status == 0 && options.metadataFirst)
    status = options.writeMetadata(out);
  if (status == 0)
    status = writeCodestreamBox(writer, out, scene);
  if (status == 0 && !options.metadataFirst)
    status = options.writeMetadata(out);
  return status;
}

}  // namespace Kestrimond
