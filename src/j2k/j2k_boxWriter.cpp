/*
 * Writes nested boxes front to back without seeking back: open puts out a finished header, write
 * passes content on, and close compares the byte count with the announced one. A box inside
 * another holds a plain pointer to its parent and sends its bytes through the parent's write, so
 * header and contents count at every level above it up to the stream. The parent must therefore
 * stay alive and open while the child is being written.
 */
#include "j2k/j2k_boxWriter.h"

#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_support.h"

namespace Kestrimond {

namespace {

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The header of a box of that content length: 8 bytes, or 16 with an extended length.
uint32_t makeHeader(uint8_t* header, uint32_t type, uint64_t contentLength) {
  // The gap between total and content shows which header form boxLength chose. Content of
  // 4294967287 bytes totals 4294967295 and keeps the 8-byte header; one byte more needs 16 and
  // totals 4294967304.
  uint64_t total = J2KOutputBox::boxLength(contentLength);
  if (total - contentLength == 8) {
    putBe32(header, uint32_t(total));
    putBe32(header + 4, type);
    return 8;
  }
  // A length field of 1 announces that the real 64-bit length follows the type.
  putBe32(header, 1);
  putBe32(header + 4, type);
  putBe32(header + 8, uint32_t(total >> 32));
  putBe32(header + 12, uint32_t(total));
  return 16;
}

}  // namespace

uint64_t J2KOutputBox::boxLength(uint64_t contentLength) {
  return contentLength + 8 <= UINT32_MAX ? contentLength + 8 : contentLength + 16;
}

KX_STATUS J2KOutputBox::open(KXIOStreamInf& stream, uint32_t type, uint64_t contentLength) {
  // The upper limit keeps the 16 header bytes from wrapping the 64-bit total.
  if (m_open || contentLength > UINT64_MAX - 16)
    return KX_STS_BadCallingContext;
  m_stream = &stream;
  m_parent = nullptr;
  uint8_t header[16];
  uint32_t headerLength = makeHeader(header, type, contentLength);
  if (stream.write(header, headerLength) != headerLength)
    return stream.getLastError() ? stream.getLastError() : KX_STS_J2KCannotWriteFile;
  m_type = type;
  m_contentLength = contentLength;
  m_written = 0;
  m_open = true;
  return KX_STS_Success;
}

KX_STATUS J2KOutputBox::open(J2KOutputBox& parent, uint32_t type, uint64_t contentLength) {
  if (!parent.m_open || m_open)
    return KX_STS_BadCallingContext;
  uint64_t total = boxLength(contentLength);
  if (total > parent.getRemaining()) {
    char text[12];
    return j2kMalformedf("box '%s' of %llu bytes does not fit its parent", j2kBoxTypeText(type, text),
                         (unsigned long long)total);
  }
  uint8_t header[16];
  uint32_t headerLength = makeHeader(header, type, contentLength);
  if (!parent.write(header, headerLength))
    return parent.m_stream->getLastError() ? parent.m_stream->getLastError() : KX_STS_J2KCannotWriteFile;
  m_stream = parent.m_stream;
  m_parent = &parent;
  m_type = type;
  m_contentLength = contentLength;
  m_written = 0;
  m_open = true;
  return KX_STS_Success;
}

bool J2KOutputBox::emit(const uint8_t* bytes, uint32_t count) {
  if (m_parent)
    return m_parent->write(bytes, count);
  return m_stream->write(bytes, count) == count;
}

bool J2KOutputBox::write(const uint8_t* bytes, uint32_t count) {
  // Comparing with what remains, not with a sum, cannot overflow, since m_written never passes
  // m_contentLength.
  if (!m_open || count > m_contentLength - m_written)
    return false;
  if (count == 0)
    return true;
  if (!emit(bytes, count))
    return false;
  // Counted only after the whole chain up to the stream took the bytes.
  m_written += count;
  return true;
}

bool J2KOutputBox::writeUint32(uint32_t value) {
  uint8_t b[4];
  putBe32(b, value);
  return write(b, 4);
}

KX_STATUS J2KOutputBox::close() {
  if (!m_open)
    return KX_STS_Success;
  // Cleared before the check, so a box that fails here is closed as well and a second close
  // returns success.
  m_open = false;
  if (m_written != m_contentLength) {
    char text[12];
    return j2kMalformedf("box '%s' closed after %llu of its %llu bytes", j2kBoxTypeText(m_type, text),
                         (unsigned long long)m_written, (unsigned long long)m_contentLength);
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
