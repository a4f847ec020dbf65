/*
 * Keeps a stream's bytes in one heap block that is enlarged when a write passes its end.
 * initialize allocates the block and is refused while the stream is open; open then puts the
 * position at 0, and read, write and seek all work from that one position. Closing drops only the
 * position: the bytes stay, so a stream can be filled, closed and opened again to be read from the
 * start. The block has to go back to the free function that matches its allocator, so a duplicate
 * takes the function pointers along.
 */
#include "support/kx_ioMemoryStream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Kestrimond {

KXIODynamicMemStream::KXIODynamicMemStream()
    : m_allocate(std::malloc), m_free(std::free), m_reallocate(std::realloc) {}

KXIODynamicMemStream::~KXIODynamicMemStream() {
  close();
  if (m_data)
    m_free(m_data);
}

KX_STATUS KXIODynamicMemStream::initialize(uint32_t capacity, float factor) {
  if (m_open)
    return KX_STS_StreamInvalidState;
  // Written as a negated range so that a NaN factor, which fails both comparisons, is refused too.
  if (!(factor > 1.0f && factor <= 2.0f) || capacity > MaxLength)
    return KX_STS_StreamInvalidArguments;
  // The new block is obtained before the old one is released, so running out of memory leaves the
  // previous contents in place.
  uint8_t* data = static_cast<uint8_t*>(m_allocate(capacity));
  // An allocator may answer a request for 0 bytes with null; that is an empty stream, not a
  // failure.
  if (!data && capacity > 0)
    return KX_STS_StreamOutOfMemory;
  if (m_data)
    m_free(m_data);
  m_data = data;
  m_capacity = m_initialCapacity = data ? capacity : 0;
  m_length = 0;
  m_position = 0;
  m_eof = false;
  m_factor = factor;
  return KX_STS_Success;
}

KX_STATUS KXIODynamicMemStream::initialize(uint32_t capacity, KXIOAllocateFunc allocate,
                                           KXIOFreeFunc release, KXIOReallocateFunc reallocate,
                                           float factor) {
  if (m_open)
    return KX_STS_StreamInvalidState;
  if (allocate == nullptr || release == nullptr)
    return KX_STS_StreamInvalidArguments;
  // A buffer of the old allocator must go back to the old free function.
  if (m_data) {
    m_free(m_data);
    // Cleared so that the other initialize, called below, does not free the old block again with
    // the new function.
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
  }
  m_allocate = allocate;
  m_free = release;
  m_reallocate = reallocate;
  return initialize(capacity, factor);
}

// Length and capacity are zeroed together with the pointer, so a later open sees an empty stream
// and a later write allocates afresh.
void KXIODynamicMemStream::detachAndClose(uint8_t*& buffer) {
  buffer = m_data;
  m_data = nullptr;
  m_capacity = 0;
  m_length = 0;
  close();
}

bool KXIODynamicMemStream::isEOF() { return m_eof; }

bool KXIODynamicMemStream::isOpen() { return m_open; }

KX_STATUS KXIODynamicMemStream::open() {
  if (!m_open) {
    m_position = 0;
    m_eof = false;
    m_open = true;
  }
  return KX_STS_Success;
}

KX_STATUS KXIODynamicMemStream::close() {
  m_position = -1;
  m_open = false;
  return KX_STS_Success;
}

KX_STATUS KXIODynamicMemStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (offset < INT32_MIN || offset > INT32_MAX)
    return KX_STS_StreamInvalidArguments;
  int64_t target;
  switch (origin) {
  case KX_IO_SEEK_START:
    target = offset;
    break;
  case KX_IO_SEEK_CURRENT:
    target = static_cast<int64_t>(m_position) + offset;
    break;
  case KX_IO_SEEK_END:
    target = static_cast<int64_t>(m_length) + offset;
    break;
  default:
    return KX_STS_Failure;
  }
  // Cleared before the range check, so even a refused seek ends the end-of-data state while the
  // position stays put.
  m_eof = false;
  // Every position outside [0, 2^31-1] is refused, not only -1: a negative position
  // would turn into a huge offset in the next read or write.
  if (target < 0 || target > static_cast<int64_t>(MaxLength))
    return KX_STS_Failure;
  m_position = static_cast<int32_t>(target);
  return KX_STS_Success;
}

int64_t KXIODynamicMemStream::tell() {
  m_lastError = KX_STS_Failure;
  return m_open ? static_cast<int64_t>(m_position) : -1;
}

uint32_t KXIODynamicMemStream::read(uint8_t* buffer, uint32_t count) {
  m_lastError = KX_STS_Failure;
  if (!m_open)
    return 0;
  uint32_t position = static_cast<uint32_t>(m_position);
  if (position >= m_length) {
    // A seek may have gone past the end; the failed read pulls the position back to the length.
    m_position = static_cast<int32_t>(m_length);
    m_eof = true;
    return 0;
  }
  uint32_t remaining = m_length - position;
  uint32_t n = count;
  // End of data is flagged only when more was asked than is left. With length 10 and position 8,
  // reading 2 bytes leaves the flag clear, while reading 3 returns 2 and sets it.
  if (remaining < count) {
    n = remaining;
    m_eof = true;
  } else {
    m_eof = false;
  }
  if (n)
    std::memcpy(buffer, m_data + position, n);
  m_position = static_cast<int32_t>(position + n);
  return n;
}

// Makes room for needed bytes in total, not needed more. Capacity 4096 with factor 1.6 becomes
// 6553 when 4097 bytes are needed, but exactly 10000 when 10000 are, because the scaled size would
// not be enough. A capacity of 0 scales to 0 and so also takes the exact size.
bool KXIODynamicMemStream::grow(uint64_t needed) {
  if (needed > MaxLength)
    return false;
  if (needed <= m_capacity)
    return true;
  double scaled = static_cast<double>(m_capacity) * static_cast<double>(m_factor);
  uint64_t next = scaled >= static_cast<double>(MaxLength) ? MaxLength : static_cast<uint64_t>(scaled);
  if (next < needed)
    next = needed;
  uint8_t* data;
  if (m_reallocate) {
    data = static_cast<uint8_t*>(m_reallocate(m_data, next));
  } else {
    data = static_cast<uint8_t*>(m_allocate(next));
    if (data) {
      if (m_data && m_capacity)
        std::memcpy(data, m_data, m_capacity);
      if (m_data)
        m_free(m_data);
    }
  }
  // m_data is replaced only after success: std::realloc leaves the old block valid when it returns
  // null.
  if (!data)
    return false;
  m_data = data;
  m_capacity = static_cast<uint32_t>(next);
  return true;
}

uint32_t KXIODynamicMemStream::write(const uint8_t* buffer, uint32_t count) {
  m_lastError = KX_STS_Failure;
  if (!m_open)
    return 0;
  m_eof = false;
  if (count == 0)
    return 0;
  uint64_t position = static_cast<uint32_t>(m_position);
  // Summed in 64 bits, so a position near the limit plus a large count cannot wrap round and slip
  // past the check in grow.
  uint64_t end = position + count;
  if (!grow(end)) {
    m_lastError = KX_STS_StreamOutOfMemory;
    return 0;
  }
  // A seek past the end leaves a gap that must not expose uninitialised memory. With length 10, a
  // write of 5 bytes at position 15 zeroes bytes 10 to 14 and makes the length 20.
  if (position > m_length)
    std::memset(m_data + m_length, 0, position - m_length);
  std::memcpy(m_data + position, buffer, count);
  m_position = static_cast<int32_t>(end);
  if (end > m_length)
    m_length = static_cast<uint32_t>(end);
  return count;
}

KXIOStreamInf* KXIODynamicMemStream::duplicate() {
  KXIODynamicMemStream* copy = new (std::nothrow) KXIODynamicMemStream();
  if (!copy) {
    m_lastError = KX_STS_StreamOutOfMemory;
    return nullptr;
  }
  // Set before the allocation below, so the copy's destructor releases its block with the matching
  // function.
  copy->m_allocate = m_allocate;
  copy->m_free = m_free;
  copy->m_reallocate = m_reallocate;
  copy->m_factor = m_factor;
  copy->m_initialCapacity = m_initialCapacity;
  if (m_capacity) {
    copy->m_data = static_cast<uint8_t*>(m_allocate(m_capacity));
    if (!copy->m_data) {
      delete copy;
      m_lastError = KX_STS_StreamOutOfMemory;
      return nullptr;
    }
    if (m_length)
      std::memcpy(copy->m_data, m_data, m_length);
  }
  copy->m_capacity = m_capacity;
  copy->m_length = m_length;
  copy->m_position = -1;
  copy->m_open = false;
  return copy;
}

KX_STATUS KXIODynamicMemStream::getLastError() const { return m_lastError; }

const char* KXIODynamicMemStream::getID() const { return "kx_dynamicmemstream:"; }

}  // namespace Kestrimond
