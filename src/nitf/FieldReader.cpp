/*
 * Loads one byte range into a private buffer and cuts fixed-width fields from it at a moving
 * cursor. initialize must succeed before fields are read. The text, byte and number reads go
 * through take, which alone decides whether a field fits and records an overrun. A parser can thus
 * read a whole header without testing each field and check isOverrun at the end.
 */
#include "nitf/FieldReader.h"

#include <charconv>
#include <cstring>
#include <new>

#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "nitf/NitfStatus.h"

namespace Kestrimond::Nitf {

// Field texts keep their padding, so a field left unfilled equals a run of blanks of its own
// width.
const char FieldReader::pad1[] = " ";
const char FieldReader::pad2[] = "  ";
const char FieldReader::pad4[] = "    ";
const char FieldReader::pad7[] = "       ";
const char FieldReader::pad8[] = "        ";
const char FieldReader::pad10[] = "          ";
const char FieldReader::pad11[] = "           ";
const char FieldReader::pad14[] = "              ";
const char FieldReader::pad15[] = "               ";
const char FieldReader::pad17[] = "                 ";
const char FieldReader::pad18[] = "                  ";
const char FieldReader::pad20[] = "                    ";
const char FieldReader::pad27[] = "                           ";
const char FieldReader::pad40[] = "                                        ";
const char FieldReader::pad42[] = "                                          ";
const char FieldReader::pad43[] = "                                           ";
const char FieldReader::pad80[] =
    "                                                                                ";

namespace {

constexpr int64_t kMaxBlankBytes = 65536;

// The field's own characters, blanks skipped at its start; false when no digit follows
// an optional sign. Never looks beyond the n characters.
bool parseInteger(const char* p, int n, int64_t& value) {
  // Reading stops at the first character that is not a digit: "  -12 " gives -12 and "12A" gives
  // 12.
  int i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  if (i >= n || p[i] < '0' || p[i] > '9') return false;
  int64_t v = 0;
  // At most 18 digits fit a signed 64-bit value; wider fields do not exist in NITF.
  for (int k = 0; i < n && k < 18 && p[i] >= '0' && p[i] <= '9'; ++i, ++k) v = v * 10 + (p[i] - '0');
  value = negative ? -v : v;
  return true;
}

bool parseReal(const char* p, int n, double& value) {
  int i = 0;
  while (i < n && p[i] == ' ') ++i;
  // from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (i < n && p[i] == '+') ++i;
  if (i >= n) return false;
  double v = 0.0;
  // from_chars reads the C locale's form whatever the process locale is.
  const auto result = std::from_chars(p + i, p + n, v, std::chars_format::general);
  if (result.ec != std::errc()) return false;
  value = v;
  return true;
}

}  // namespace

FieldReader::FieldReader(KXIOStreamInf* stream) : m_stream(stream) {}

FieldReader::FieldReader(const char* memory) : m_memory(memory) {}

FieldReader::~FieldReader() { delete[] m_buffer; }

KX_STATUS FieldReader::initialize(int64_t offset, int64_t length) {
  // The old region is dropped first, so after a failure the reader is empty and any nonempty field
  // read overruns.
  delete[] m_buffer;
  m_buffer = nullptr;
  m_offset = 0;
  m_length = 0;
  m_cursor = 0;
  m_overrun = false;
  // The cursor is 32-bit; header regions are far smaller.
  if (offset < 0 || length < 0 || length >= int64_t(0x7fffffff)) return KX_STS_NITFReadError;
  if (m_stream == nullptr && m_memory == nullptr) return KX_STS_NITFReadError;

  bool wasOpen = true;
  if (m_stream != nullptr) {
    wasOpen = m_stream->isOpen();
    if (!wasOpen) {
      KX_STATUS status = m_stream->open();
      if (status != KX_STS_Success) return status;
    }
    // Refuse a region the stream cannot hold before allocating for it.
    const int64_t end = KXIOStreamUtils::getEndPos(*m_stream);
    KX_STATUS status = KX_STS_Success;
    // Written as a subtraction because offset + length could overflow for values taken from a
    // damaged file.
    if (end < 0 || offset > end || length > end - offset)
      status = KX_STS_NITFReadError;
    else
      status = m_stream->seek(offset, KX_IO_SEEK_START);
    if (status != KX_STS_Success) {
      // The stream is left as it was found: it is closed only if this call opened it.
      if (!wasOpen) m_stream->close();
      return status;
    }
  }
  m_buffer = new (std::nothrow) char[size_t(length) + 1];
  if (m_buffer == nullptr) {
    if (!wasOpen) m_stream->close();
    return KX_STS_OutOfMemory;
  }
  m_buffer[length] = '\0';
  if (m_stream != nullptr) {
    if (m_stream->read(reinterpret_cast<uint8_t*>(m_buffer), uint32_t(length)) != uint32_t(length)) {
      delete[] m_buffer;
      m_buffer = nullptr;
      if (!wasOpen) m_stream->close();
      return KX_STS_NITFReadError;
    }
  } else if (length > 0) {
    std::memcpy(m_buffer, m_memory + offset, size_t(length));
  }
  m_offset = offset;
  m_length = length;
  if (!wasOpen) return m_stream->close();
  return KX_STS_Success;
}

const char* FieldReader::take(int64_t n) {
  // The cursor jumps to the end so that later fields fail too instead of picking up misplaced
  // bytes. In a 10-byte region at cursor 8, taking 3 fails, and so does taking 1 afterwards.
  if (n < 0 || n > remaining()) {
    m_overrun = true;
    m_cursor = uint32_t(m_length);
    return nullptr;
  }
  const char* p = m_buffer + m_cursor;
  m_cursor += uint32_t(n);
  return p;
}

// The result is always a terminated text of n characters, all blanks when the field did not fit,
// so callers need no null test.
void FieldReader::readStr(char*& out, int n) {
  if (n < 0) n = 0;
  out = new (std::nothrow) char[size_t(n) + 1];
  if (out == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  const char* p = take(n);
  if (p != nullptr)
    std::memcpy(out, p, size_t(n));
  else
    std::memset(out, ' ', size_t(n));
  out[n] = '\0';
}

void FieldReader::readBytes(uint8_t*& out, int64_t n) {
  if (n < 0) n = 0;
  // Taken before the allocation, because whether the bytes exist decides how much is allocated.
  const char* p = take(n);
  // Past the region a small field reads as zero bytes; a large count may be any number
  // the file gave and is not allocated (callers of such counts test isOverrun).
  const int64_t size = p != nullptr || n <= kMaxBlankBytes ? n : 0;
  out = new (std::nothrow) uint8_t[size_t(size) + 1];
  if (out == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  if (p != nullptr)
    std::memcpy(out, p, size_t(size));
  else
    std::memset(out, 0, size_t(size));
  out[size] = 0;
}

void FieldReader::readI64(int64_t& out, int n) {
  const char* p = take(n);
  int64_t v = 0;
  // Unlike readInt, a field without a number overwrites the output, with 0.
  if (p == nullptr || !parseInteger(p, n, v)) v = 0;
  out = v;
}

// The cursor passes the whole field even when it holds no number, so the following fields stay
// aligned. A caller that ignores the 0 keeps the default it put in out.
int FieldReader::readInt(int& out, int n) {
  const char* p = take(n);
  int64_t v = 0;
  if (p == nullptr || !parseInteger(p, n, v)) return 0;
  out = int(v);
  return 1;
}

int FieldReader::readFloat(double& out, int n) {
  const char* p = take(n);
  double v = 0.0;
  if (p == nullptr || !parseReal(p, n, v)) return 0;
  out = v;
  return 1;
}

// Moves the cursor only on a match and never marks an overrun, so several alternatives can be
// tried at the same place.
bool FieldReader::verifyString(const char* s) {
  const size_t n = std::strlen(s);
  if (int64_t(n) > remaining() || std::memcmp(m_buffer + m_cursor, s, n) != 0) return false;
  m_cursor += uint32_t(n);
  return true;
}

// Stops at the region's start: going back 8 from cursor 5 gives 0. An overrun already recorded
// stays recorded.
void FieldReader::rewind(int n) { m_cursor = n > int64_t(m_cursor) ? 0 : m_cursor - uint32_t(n); }

void FieldReader::advance(int n) { skipBytes(n); }

// A negative count moves back through rewind; a forward skip beyond the end counts as an overrun,
// like a read.
void FieldReader::skipBytes(int64_t n) {
  if (n < 0)
    rewind(int(-n));
  else
    take(n);
}

// Compares at most n characters and ends early at a terminator common to both.
bool FieldReader::streq(const char* a, const char* b, int n) { return std::strncmp(a, b, size_t(n)) == 0; }

bool FieldReader::streq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace Kestrimond::Nitf
