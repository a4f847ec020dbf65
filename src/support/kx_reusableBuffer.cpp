/*
 * Keeps one heap block across resizes, so that m_size never exceeds m_capacity and repeated
 * requests of similar size skip the allocator.
 */
#include "support/kx_reusableBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Kestrimond {

KXReusableBuffer::KXReusableBuffer() { safeResize(0); }

KXReusableBuffer::KXReusableBuffer(uint32_t size) { safeResize(size); }

KXReusableBuffer::~KXReusableBuffer() { std::free(m_data); }

bool KXReusableBuffer::safeResize(uint32_t size) {
  m_size = size;
  if (size <= m_capacity) {
    m_didRealloc = false;
    return m_data != nullptr;
  }
  m_didRealloc = true;
  void* grown = std::realloc(m_data, size);
  if (!grown) {
    // A failed realloc leaves the old block allocated, so it is freed before the pointer is
    // cleared.
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
    return false;
  }
  m_data = static_cast<uint8_t*>(grown);
  m_capacity = size;
  return true;
}

void KXReusableBuffer::memset(uint8_t value) {
  if (m_data)
    std::memset(m_data, value, m_size);
}

}  // namespace Kestrimond
