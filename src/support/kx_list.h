// An ordered list of plain values (numbers, pointers) with indexed access. Appending
// never throws: a growth that fails reports 8 and leaves the list as it was.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "support/kx_status.h"

namespace Kestrimond {

template <typename T>
class KXList {
  static_assert(std::is_trivially_copyable_v<T>, "KXList holds plain values");

public:
  // Room for 256 entries is taken with the first append.
  static constexpr uint32_t InitialCapacity = 256;

  KXList() = default;
  ~KXList() { std::free(m_items); }
  KXList(const KXList&) = delete;
  KXList& operator=(const KXList&) = delete;

  // 0, or 8 when the list cannot grow (its content is then unchanged).
  KX_STATUS pushBack(const T& value) {
    if (m_count == m_capacity && !grow())
      return KX_STS_OutOfMemory;
    m_items[m_count++] = value;
    return KX_STS_Success;
  }
  uint32_t getCount() const { return m_count; }
  // index must be below getCount().
  const T& get(uint32_t index) const { return m_items[index]; }
  T& get(uint32_t index) { return m_items[index]; }
  const T& operator[](uint32_t index) const { return m_items[index]; }
  T& operator[](uint32_t index) { return m_items[index]; }
  // Removes the entry at index, keeping the order of the others.
  void removeAt(uint32_t index) {
    if (index >= m_count)
      return;
    std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(T));
    --m_count;
  }
  void clear() { m_count = 0; }

private:
  bool grow() {
    uint64_t wanted = m_capacity == 0 ? InitialCapacity : uint64_t(m_capacity) * 2;
    if (wanted > UINT32_MAX / sizeof(T))
      return false;
    void* items = std::realloc(m_items, size_t(wanted) * sizeof(T));
    if (!items)
      return false;
    m_items = static_cast<T*>(items);
    m_capacity = uint32_t(wanted);
    return true;
  }

  T* m_items = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

}  // namespace Kestrimond
