/*
 * Walks the boxes of a JPEG 2000 file over a shared stream. openFirst sets the window, openNext
 * steps to the following sibling and openFirstSub points a child at the contents of the open box;
 * all three end in openAt, which has j2kReadBoxHeader parse and check the header. Reads stay
 * inside the open box and seek each time, so parent and child boxes can be read in turn. Reaching
 * the end of a window is a success with found false, not an error.
 */
#include "j2k/j2k_boxReader.h"

#include <cstdio>

#include "j2k/j2k_support.h"

namespace Kestrimond {

KX_STATUS J2KInputBox::openFirst(KXIOStreamInf& stream, int64_t start, int64_t end, bool& found) {
  m_open = false;
  found = false;
  m_stream = &stream;
  m_depth = 0;
  // A negative end means up to the end of the stream, which is found by seeking there and then
  // going back.
  if (end < 0) {
    int64_t here = stream.tell();
    if (stream.seek(0, KX_IO_SEEK_END) != KX_STS_Success)
      return j2kMalformed("cannot find the length of the data");
    end = stream.tell();
    if (here >= 0)
      stream.seek(here, KX_IO_SEEK_START);
  }
  if (start < 0 || end < start)
    return j2kMalformed("box window outside the data");
  m_parentEnd = end;
  return openAt(start, found);
}

KX_STATUS J2KInputBox::openFirstSub(J2KInputBox& child, bool& found) const {
  child.m_open = false;
  found = false;
  if (!m_open)
    return KX_STS_BadCallingContext;
  if (m_depth + 1 > MaxDepth)
    return j2kMalformedf("boxes nested deeper than %d levels", MaxDepth);
  child.m_stream = m_stream;
  child.m_depth = m_depth + 1;
  // The child's window is this box's contents, so a sub-box that claims to run past its parent is
  // refused.
  child.m_parentEnd = m_contentOffset + m_contentLength;
  return child.openAt(m_contentOffset, found);
}

KX_STATUS J2KInputBox::openNext(bool& found) {
  found = false;
  if (!m_stream)
    return KX_STS_BadCallingContext;
  // Worked out from the header, so the step is the same however much of the content was read.
  int64_t next = m_contentOffset + m_contentLength;
  return openAt(next, found);
}

KX_STATUS j2kReadBoxHeader(KXIOStreamInf& stream, int64_t position, int64_t left, J2KBoxHeader& box) {
  char typeText[12];
  if (left < 8)
    return j2kMalformedf("%lld stray bytes at offset %lld where a box header should be", (long long)left,
                         (long long)position);
  uint8_t header[16];
  auto readFailure = [&]() {
    KX_STATUS error = stream.getLastError();
    // Other stream errors are passed on as they are; a read error or the end of the file counts as
    // malformed data.
    if (error != KX_STS_Success && error != KX_STS_StreamReadError && !stream.isEOF())
      return error;
    return j2kMalformedf("cannot read the box header at offset %lld", (long long)position);
  };
  if (stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success || stream.read(header, 8) != 8)
    return readFailure();
  uint64_t length = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) | (uint64_t(header[2]) << 8) | header[3];
  box.type = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
  box.headerLength = 8;
  box.toEnd = false;
  // A length of 1 means that the real length follows in 8 more bytes. If those hold 32, the header
  // takes 16 bytes and the content the other 16.
  if (length == 1) {
    if (left < 16)
      return j2kMalformedf("box '%s' at offset %lld: extended length cut off", j2kBoxTypeText(box.type, typeText),
                           (long long)position);
    if (stream.read(header + 8, 8) != 8)
      return readFailure();
    length = 0;
    for (int i = 8; i < 16; ++i)
      length = (length << 8) | header[i];
    box.headerLength = 16;
    if (length < 16)
      return j2kMalformedf("box '%s' at offset %lld: extended length %llu below its 16-byte header",
                           j2kBoxTypeText(box.type, typeText), (long long)position, (unsigned long long)length);
  } else if (length == 0) {
    // A length of 0 means that the box takes all that is left of its window, so no sibling can
    // follow it.
    box.toEnd = true;
    length = uint64_t(left);
  } else if (length < 8) {
    return j2kMalformedf("box '%s' at offset %lld: length %llu below its 8-byte header",
                         j2kBoxTypeText(box.type, typeText), (long long)position, (unsigned long long)length);
  }
  // With this limit the length also fits the signed 64-bit arithmetic in openAt.
  if (length > uint64_t(left))
    return j2kMalformedf("box '%s' at offset %lld: length %llu runs past the %lld bytes that remain",
                         j2kBoxTypeText(box.type, typeText), (long long)position, (unsigned long long)length,
                         (long long)left);
  box.length = length;
  return KX_STS_Success;
}

KX_STATUS J2KInputBox::openAt(int64_t position, bool& found) {
  m_open = false;
  found = false;
  m_lastError = KX_STS_Success;
  int64_t left = m_parentEnd - position;
  if (left <= 0)
    return KX_STS_Success;
  J2KBoxHeader header;
  KX_STATUS status = j2kReadBoxHeader(*m_stream, position, left, header);
  if (status != KX_STS_Success)
    return status;
  // Set only once the header has passed its checks. A box at offset 100 with length 20 and a short
  // header has its content at 108, 12 bytes long.
  m_boxOffset = position;
  m_contentOffset = position + header.headerLength;
  m_contentLength = int64_t(header.length) - header.headerLength;
  m_position = 0;
  m_type = header.type;
  m_toEnd = header.toEnd;
  m_open = true;
  found = true;
  return KX_STS_Success;
}

uint32_t J2KInputBox::read(uint8_t* buffer, uint32_t count) {
  if (!m_open)
    return 0;
  int64_t left = m_contentLength - m_position;
  // A request past the end of the content is cut short without setting an error, so a smaller
  // count alone does not mean failure.
  if (int64_t(count) > left)
    count = uint32_t(left);
  if (count == 0)
    return 0;
  if (m_stream->seek(m_contentOffset + m_position, KX_IO_SEEK_START) != KX_STS_Success) {
    // Falls back to a general failure, so a failed seek is recorded even if the stream reports no
    // error.
    m_lastError = m_stream->getLastError() ? m_stream->getLastError() : KX_STS_Failure;
    return 0;
  }
  uint32_t got = m_stream->read(buffer, count);
  if (got < count)
    m_lastError = m_stream->getLastError() ? m_stream->getLastError() : KX_STS_Failure;
  m_position += got;
  return got;
}

bool J2KInputBox::readUint8(uint8_t& value) { return readBytes(&value, 1); }

bool J2KInputBox::readUint16(uint16_t& value) {
  uint8_t b[2];
  if (!readBytes(b, 2))
    return false;
  // Box numbers are big-endian: 01 02 reads as 258. On failure the value is left untouched.
  value = uint16_t((b[0] << 8) | b[1]);
  return true;
}

bool J2KInputBox::readUint32(uint32_t& value) {
  uint8_t b[4];
  if (!readBytes(b, 4))
    return false;
  value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}

bool J2KInputBox::readUint64(uint64_t& value) {
  uint32_t hi, lo;
  if (!readUint32(hi) || !readUint32(lo))
    return false;
  value = (uint64_t(hi) << 32) | lo;
  return true;
}

// A negative count moves back; a move outside the content is refused and leaves the position
// alone.
bool J2KInputBox::skip(int64_t count) { return seekContent(m_position + count); }

bool J2KInputBox::seekContent(int64_t offset) {
  // An offset equal to the content length is allowed and means the end, where read returns 0. The
  // stream itself is not moved until the next read.
  if (!m_open || offset < 0 || offset > m_contentLength)
    return false;
  m_position = offset;
  return true;
}

// The buffer must hold 12 characters and is also the return value. 0x6A703268 gives "jp2h"; a type
// with an unprintable byte is shown in hex, so 1 gives "?00000001".
const char* j2kBoxTypeText(uint32_t type, char* buffer) {
  bool printable = true;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned c = (type >> shift) & 0xff;
    if (c < 0x20 || c > 0x7e)
      printable = false;
  }
  if (printable) {
    for (int i = 0; i < 4; ++i)
      buffer[i] = char((type >> (24 - 8 * i)) & 0xff);
    buffer[4] = 0;
  } else {
    std::snprintf(buffer, 12, "?%08x", type);
  }
  return buffer;
}

}  // namespace Kestrimond
