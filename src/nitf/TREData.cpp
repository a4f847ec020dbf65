/*
 * Holds one TRE as a tag and its own copy of the bytes, and converts between that and the stored
 * form of six tag characters, five decimal length digits and the data. split walks an area of such
 * records and passes each to a callback, while the serialize overloads write one record to a
 * stream or to memory.
 */
#include "nitf/TREData.h"

#include <cstdio>
#include <cstring>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond::Nitf {

TREData::TREData() { std::memset(m_tag, 0, sizeof m_tag); }

TREData::TREData(const char* tag, int length, const uint8_t* data) : TREData() { set(tag, length, data); }

TREData::TREData(const TREData& other) : TREData() { set(other.m_tag, other.getDataLength(), other.getData()); }

TREData& TREData::operator=(const TREData& other) {
  // Assigning a vector from its own elements is not allowed, so self-assignment is skipped.
  if (this != &other) set(other.m_tag, other.getDataLength(), other.getData());
  return *this;
}

void TREData::set(const char* tag, int length, const uint8_t* data) {
  std::memset(m_tag, 0, sizeof m_tag);
  if (tag != nullptr) std::strncpy(m_tag, tag, 6);
  // A negative length or null data gives an empty record that still keeps its tag.
  if (length < 0 || data == nullptr) length = 0;
  m_data.assign(data, data + length);
}

KX_STATUS TREData::serialize(KXIOStreamInf& stream) const {
  uint8_t head[12];
  serialize(head, false);
  if (stream.write(head, 11) != 11) return stream.getLastError();
  const uint32_t n = uint32_t(m_data.size());
  if (n > 0 && stream.write(m_data.data(), n) != n) return stream.getLastError();
  return KX_STS_Success;
}

// The caller provides room for 11 bytes plus the data; the returned pointer is where the next
// record would go.
uint8_t* TREData::serialize(uint8_t* out) const {
  serialize(out, true);
  return out + 11 + m_data.size();
}

void TREData::serialize(uint8_t* out, bool withData) const {
  char head[16];
  // Short tags are padded with spaces: "ABC" with 42 bytes gives "ABC   00042".
  std::memset(head, ' ', 6);
  std::memcpy(head, m_tag, std::strlen(m_tag));
  std::snprintf(head + 6, 10, "%05d", int(m_data.size() % 100000));
  std::memcpy(out, head, 11);
  if (withData && !m_data.empty()) std::memcpy(out + 11, m_data.data(), m_data.size());
}

void TREData::split(const uint8_t* area, int64_t length,
                    const std::function<KX_STATUS(const char*, const uint8_t*, int)>& visit, KX_STATUS& status) {
  status = KX_STS_Success;
  int64_t pos = 0;
  // Fewer than 11 remaining bytes cannot hold a tag and length. In an area of 30 bytes, a record
  // with 10 data bytes moves pos to 21, and the walk ends there.
  while (pos + 11 <= length) {
    char tag[7];
    std::memcpy(tag, area + pos, 6);
    tag[6] = '\0';
    int tagLength = 0;
    for (int i = 0; i < 5; ++i) {
      const uint8_t c = area[pos + 6 + i];
      if (c < '0' || c > '9') return;  // not a length: the rest of the area is unusable
      tagLength = tagLength * 10 + (c - '0');
    }
    // A record reaching past the area ends the walk with status still successful. The data pointer
    // given to visit points into the area, so the callback must copy what it keeps.
    if (tagLength > length - pos - 11) return;
    status = visit(tag, area + pos + 11, tagLength);
    if (status != KX_STS_Success) return;
    pos += 11 + tagLength;
  }
}

}  // namespace Kestrimond::Nitf
