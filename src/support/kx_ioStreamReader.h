// Big-endian value reader and writer over a byte stream. Each transfer is one read or
// write call of exactly the value's width and succeeds only when all of it moved;
// nothing is buffered, so direct stream calls may be interleaved freely.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

template <bool BigEndian>
class KXIOStreamReader;
template <bool BigEndian>
class KXIOStreamWriter;

template <>
class KXIOStreamReader<true> {
public:
  explicit KXIOStreamReader(KXIOStreamInf& stream) : m_stream(&stream) {}

  KXIOStreamInf& getStream() const { return *m_stream; }

  bool readUint8(uint8_t& value) { return readValue(value); }
  bool readInt8(int8_t& value) { return readValue(value); }
  bool readUint16(uint16_t& value) { return readValue(value); }
  bool readInt16(int16_t& value) { return readValue(value); }
  bool readUint32(uint32_t& value) { return readValue(value); }
  bool readInt32(int32_t& value) { return readValue(value); }
  bool readUint64(uint64_t& value) { return readValue(value); }
  bool readInt64(int64_t& value) { return readValue(value); }
  // The 8-byte IEEE-754 bit pattern, most significant byte first.
  bool readDouble(double& value) {
    uint64_t bits;
    if (!readValue(bits))
      return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  // Exactly count bytes or failure: the bounded "give me n bytes" of the format code.
  bool readBytes(uint8_t* buffer, uint32_t count) { return m_stream->read(buffer, count) == count; }

private:
  template <typename T>
  bool readValue(T& value) {
    uint8_t bytes[sizeof(T)];
    if (m_stream->read(bytes, sizeof(T)) != sizeof(T))
      return false;
    uint64_t result = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      result = (result << 8) | bytes[i];
    value = static_cast<T>(result);
    return true;
  }

  KXIOStreamInf* m_stream;
};

template <>
class KXIOStreamWriter<true> {
public:
  explicit KXIOStreamWriter(KXIOStreamInf& stream) : m_stream(&stream) {}

  KXIOStreamInf& getStream() const { return *m_stream; }

  bool writeUint8(uint8_t value) { return writeValue(value); }
  bool writeInt8(int8_t value) { return writeValue(value); }
  bool writeUint16(uint16_t value) { return writeValue(value); }
  bool writeInt16(int16_t value) { return writeValue(value); }
  bool writeUint32(uint32_t value) { return writeValue(value); }
  bool writeInt32(int32_t value) { return writeValue(value); }
  bool writeUint64(uint64_t value) { return writeValue(value); }
  bool writeInt64(int64_t value) { return writeValue(value); }
  bool writeDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return writeValue(bits);
  }
  bool writeBytes(const uint8_t* buffer, uint32_t count) { return m_stream->write(buffer, count) == count; }

private:
  template <typename T>
  bool writeValue(T value) {
    uint8_t bytes[sizeof(T)];
    // Through the unsigned form of the same width, so that shifting is defined.
    uint64_t bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (size_t i = sizeof(T); i > 0; --i) {
      bytes[i - 1] = static_cast<uint8_t>(bits & 0xff);
      bits >>= 8;
    }
    return m_stream->write(bytes, sizeof(T)) == sizeof(T);
  }

  KXIOStreamInf* m_stream;
};

}  // namespace Kestrimond
