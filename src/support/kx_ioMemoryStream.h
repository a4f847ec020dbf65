// Byte stream over a growable memory buffer. Positions, lengths and capacities are
// 32-bit: the stream never holds more than 2^31-1 bytes, and no position is negative.
#pragma once

#include <cstddef>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

typedef void* (*KXIOAllocateFunc)(size_t size);
typedef void (*KXIOFreeFunc)(void* data);
typedef void* (*KXIOReallocateFunc)(void* data, size_t size);

class KXIODynamicMemStream : public KXIOStreamInf {
public:
  static constexpr uint32_t MaxLength = 0x7fffffffu;

  KXIODynamicMemStream();
  ~KXIODynamicMemStream() override;
  KXIODynamicMemStream(const KXIODynamicMemStream&) = delete;
  KXIODynamicMemStream& operator=(const KXIODynamicMemStream&) = delete;

  bool isEOF() override;
  bool isOpen() override;
  KX_STATUS open() override;
  KX_STATUS close() override;
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  KX_STATUS seek(int64_t offset, KXIOSeekDir origin) override;
  // The position; -1 while the stream is closed.
  int64_t tell() override;
  KXIOStreamInf* duplicate() override;
  // 145013 after a failed growth or duplication, else 1.
  KX_STATUS getLastError() const override;
  const char* getID() const override;

  // 1 < factor <= 2. Allocates the first buffer of capacity bytes.
  virtual KX_STATUS initialize(uint32_t capacity, float factor);
  // A null reallocate function selects allocate, copy and free.
  virtual KX_STATUS initialize(uint32_t capacity, KXIOAllocateFunc allocate, KXIOFreeFunc release,
                               KXIOReallocateFunc reallocate, float factor);

  // Hands the data buffer to the caller (who frees it with the stream's free function)
  // and closes the stream, which then holds no buffer.
  void detachAndClose(uint8_t*& buffer);

  const uint8_t* data() const { return m_data; }
  uint32_t length() const { return m_length; }
  uint32_t capacity() const { return m_capacity; }

private:
  bool grow(uint64_t needed);

  uint8_t* m_data = nullptr;
  uint32_t m_initialCapacity = 0;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  int32_t m_position = -1;
  bool m_open = false;
  KXIOAllocateFunc m_allocate;
  KXIOFreeFunc m_free;
  KXIOReallocateFunc m_reallocate;
  KX_STATUS m_lastError = KX_STS_Failure;
  bool m_eof = false;
  float m_factor = 2.0f;
};

}  // namespace Kestrimond
