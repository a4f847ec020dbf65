// A growable byte buffer resized once per strip: it only ever grows, so resizing to the
// same or a smaller size keeps the allocation. A failed growth empties it.
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXReusableBuffer {
public:
  KXReusableBuffer();
  explicit KXReusableBuffer(uint32_t size);
  ~KXReusableBuffer();
  KXReusableBuffer(const KXReusableBuffer&) = delete;
  KXReusableBuffer& operator=(const KXReusableBuffer&) = delete;

  // Sets the size. Within the capacity nothing is reallocated (didRealloc() false);
  // beyond it the data is reallocated to exactly `size` bytes keeping its content
  // (didRealloc() true), and on failure the old data is freed and everything is 0.
  // Returns whether data exists afterwards.
  bool safeResize(uint32_t size);

  uint8_t* data() const { return m_data; }
  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return m_capacity; }
  bool didRealloc() const { return m_didRealloc; }

  // Fills size() bytes (not the whole capacity) when data exists.
  void memset(uint8_t value);

private:
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  uint8_t* m_data = nullptr;  // malloc family
  bool m_didRealloc = false;
};

}  // namespace Kestrimond
