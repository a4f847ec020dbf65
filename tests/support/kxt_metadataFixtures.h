// Test-side builders for metadata: classical blocks assembled byte by byte (so that tests
// can damage them at will) and a byte stream that can cut writes short or refuse to seek.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/kx_ioStreamInf.h"

namespace kxt {

// Big-endian bytes of a classical metadata block.
class ClassicalBlock {
public:
  ClassicalBlock& u8(uint8_t value);
  ClassicalBlock& u16(uint16_t value);
  ClassicalBlock& u32(uint32_t value);
  ClassicalBlock& u64(uint64_t value);
  ClassicalBlock& text(const std::string& text);  // the bytes and a NUL
  ClassicalBlock& raw(const std::vector<uint8_t>& bytes);
  // Version and reserved word.
  ClassicalBlock& header(uint16_t version = 1);
  // Length field as the writer computes it, key, type code, count, dims, then the value
  // bytes exactly as given.
  ClassicalBlock& record(const std::string& key, uint32_t code, uint32_t count, const std::vector<uint32_t>& dims,
                         const std::vector<uint8_t>& values);
  ClassicalBlock& startRecord();
  ClassicalBlock& endRecord();

  const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
  std::vector<uint8_t> m_bytes;
};

// The 33 bytes of a frame record ("IMAGE::SOM" or "IMAGE::EOM").
std::vector<uint8_t> frameRecordBytes(const std::string& name);

// An open stream over a byte vector. Writes beyond writeLimit bytes in total fall short;
// without seeking, seek fails and tell reports -1 (a pipe, say).
class FakeStream : public Kestrimond::KXIOStreamInf {
public:
  explicit FakeStream(std::vector<uint8_t> data = {}, bool seekable = true, uint64_t writeLimit = UINT64_MAX);

  bool isEOF() override { return m_eof; }
  bool isOpen() override { return true; }
  Kestrimond::KX_STATUS open() override { return 0; }
  Kestrimond::KX_STATUS close() override { return 0; }
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  Kestrimond::KX_STATUS seek(int64_t offset, Kestrimond::KXIOSeekDir origin) override;
  int64_t tell() override;
  Kestrimond::KXIOStreamInf* duplicate() override { return nullptr; }
  Kestrimond::KX_STATUS getLastError() const override { return m_lastError; }
  const char* getID() const override { return "kxt_fakestream:"; }

  const std::vector<uint8_t>& data() const { return m_data; }
  size_t position() const { return m_position; }
  // Largest single read asked for: shows whether a reader trusted a length from the data.
  uint32_t largestRead() const { return m_largestRead; }

  // The status a short write reports.
  static constexpr Kestrimond::KX_STATUS WriteError = 50005;

private:
  std::vector<uint8_t> m_data;
  size_t m_position = 0;
  bool m_seekable;
  uint64_t m_writeLimit;
  uint64_t m_written = 0;
  bool m_eof = false;
  uint32_t m_largestRead = 0;
  Kestrimond::KX_STATUS m_lastError = 0;
};

}  // namespace kxt
