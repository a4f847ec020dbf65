/*
 * Builds metadata blocks by appending big-endian fields to a byte vector, and offers an in-memory
 * stream with controlled failures. The block's methods return the block itself, so calls chain in
 * the order of the bytes. The stream shares one position between reads and writes.
 */
#include "kxt_metadataFixtures.h"

#include <algorithm>
#include <cstring>

namespace kxt {

ClassicalBlock& ClassicalBlock::u8(uint8_t value) {
  m_bytes.push_back(value);
  return *this;
}

// The wider writers split the value and pass on the high half first: 0x1234 becomes 0x12, 0x34.
ClassicalBlock& ClassicalBlock::u16(uint16_t value) {
  return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value));
}

ClassicalBlock& ClassicalBlock::u32(uint32_t value) {
  return u16(static_cast<uint16_t>(value >> 16)).u16(static_cast<uint16_t>(value));
}

ClassicalBlock& ClassicalBlock::u64(uint64_t value) {
  return u32(static_cast<uint32_t>(value >> 32)).u32(static_cast<uint32_t>(value));
}

ClassicalBlock& ClassicalBlock::text(const std::string& text) {
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return u8(0);
}

ClassicalBlock& ClassicalBlock::raw(const std::vector<uint8_t>& bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

ClassicalBlock& ClassicalBlock::header(uint16_t version) {
  return u16(version).u16(0);
}

ClassicalBlock& ClassicalBlock::record(const std::string& key, uint32_t code, uint32_t count,
                                       const std::vector<uint32_t>& dims, const std::vector<uint8_t>& values) {
  // The length covers the key, three 32-bit words and the dims, but neither the key's NUL nor the
  // values: a ten-letter key with one dimension gives 10 + 12 + 4 = 26.
  u32(static_cast<uint32_t>(key.size() + 12 + 4 * dims.size())).text(key).u32(code).u32(count);
  u32(static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) u32(d);
  return raw(values);
}

ClassicalBlock& ClassicalBlock::startRecord() {
  return raw(frameRecordBytes("IMAGE::SOM"));
}

ClassicalBlock& ClassicalBlock::endRecord() {
  return raw(frameRecordBytes("IMAGE::EOM"));
}

// Yields the same bytes as record(name, 2, 1, {1}, {0, 1}). The length 0x1A is fixed at 26, which
// fits a name of ten characters.
std::vector<uint8_t> frameRecordBytes(const std::string& name) {
  std::vector<uint8_t> bytes = {0, 0, 0, 0x1A};
  bytes.insert(bytes.end(), name.begin(), name.end());
  const uint8_t rest[] = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};
  bytes.insert(bytes.end(), std::begin(rest), std::end(rest));
  return bytes;
}

FakeStream::FakeStream(std::vector<uint8_t> data, bool seekable, uint64_t writeLimit)
    : m_data(std::move(data)), m_seekable(seekable), m_writeLimit(writeLimit) {}

uint32_t FakeStream::read(uint8_t* buffer, uint32_t count) {
  // Noted before the count is cut to what is available, so an oversized request shows.
  m_largestRead = std::max(m_largestRead, count);
  size_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(available, count));
  if (n > 0) std::memcpy(buffer, m_data.data() + m_position, n);
  m_position += n;
  // A read that ends exactly at the last byte does not set this; the next non-empty one does.
  m_eof = n < count;
  return n;
}

uint32_t FakeStream::write(const uint8_t* buffer, uint32_t count) {
  // The limit counts bytes written in total, overwrites included: with limit 10 and 8 written, a
  // write of 5 stores 2 and sets the error, which then stays set.
  uint64_t allowed = m_written < m_writeLimit ? m_writeLimit - m_written : 0;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(allowed, count));
  if (m_position + n > m_data.size()) m_data.resize(m_position + n);
  if (n > 0) std::memcpy(m_data.data() + m_position, buffer, n);
  m_position += n;
  m_written += n;
  if (n < count) m_lastError = WriteError;
  return n;
}

Kestrimond::KX_STATUS FakeStream::seek(int64_t offset, Kestrimond::KXIOSeekDir origin) {
  if (!m_seekable) return 1;
  int64_t base = origin == Kestrimond::KX_IO_SEEK_START     ? 0
                 : origin == Kestrimond::KX_IO_SEEK_CURRENT ? static_cast<int64_t>(m_position)
                                                            : static_cast<int64_t>(m_data.size());
  // A refused seek leaves position and end flag alone. Going past the end is allowed: reads there
  // return 0, and a write fills the gap with zeros.
  if (base + offset < 0) return 1;
  m_position = static_cast<size_t>(base + offset);
  m_eof = false;
  return 0;
}

int64_t FakeStream::tell() {
  return m_seekable ? static_cast<int64_t>(m_position) : -1;
}

}  // namespace kxt
