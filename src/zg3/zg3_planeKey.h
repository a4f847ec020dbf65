// The key of one coded bit-plane (subband, subblock, band, bit-plane) and the record
// that holds one plane's coded bytes. A record frees a buffer it owns exactly once:
// records are move-only and every path that drops a buffer goes through deleteBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/kx_status.h"

namespace Kestrimond {

class ZG3ImageInfo;

// The key of one band of one subblock.
struct ZG3ComponentDesc {
  uint32_t subblock = 0xFFFFFFFF;
  uint16_t component = 0xFFFF;
  uint8_t subband = 0xFF;
};

class ZG3PlaneDesc {
public:
  static constexpr uint32_t m_invalid_subblock = 0xFFFFFFFF;
  static constexpr uint16_t m_invalid_component = 0xFFFF;
  static constexpr uint8_t m_invalid_subband = 0xFF;
  static constexpr uint8_t m_invalid_plane = 0xFF;

  ZG3PlaneDesc() = default;
  ZG3PlaneDesc(uint8_t subband, uint32_t subblock, uint16_t component, uint8_t plane)
      : subblock(subblock), component(component), subband(subband), plane(plane) {}
  ZG3PlaneDesc(const ZG3ComponentDesc& band, uint8_t plane)
      : subblock(band.subblock), component(band.component), subband(band.subband), plane(plane) {}
  // Inverse of to_index.
  explicit ZG3PlaneDesc(uint64_t index)
      : subblock(static_cast<uint32_t>(index >> 24)),
        component(static_cast<uint16_t>(index >> 8)),
        subband(static_cast<uint8_t>(index >> 56)),
        plane(static_cast<uint8_t>(index)) {}

  // subband << 56 | subblock << 24 | component << 8 | plane: sorts keys in plane order.
  uint64_t to_index() const {
    return static_cast<uint64_t>(subband) << 56 | static_cast<uint64_t>(subblock) << 24 |
           static_cast<uint64_t>(component) << 8 | plane;
  }
  // Three-way comparison of two keys for generic array sorts.
  static int compare(const void* a, const void* b);

  bool operator==(const ZG3PlaneDesc& o) const { return to_index() == o.to_index(); }
  bool operator!=(const ZG3PlaneDesc& o) const { return !(*this == o); }

  // Any field at its invalid value: the end of an iteration.
  bool isAtEnd() const {
    return subblock == m_invalid_subblock || component == m_invalid_component || subband == m_invalid_subband ||
           plane == m_invalid_plane;
  }
  void setInvalid() {
    subblock = m_invalid_subblock;
    component = m_invalid_component;
    subband = m_invalid_subband;
    plane = m_invalid_plane;
  }
  bool isValid(const ZG3ImageInfo& info) const;
  // "<subband.subblock.component.plane>" in one process-wide buffer, overwritten by the
  // next call: main thread only.
  const char* tostring() const;

  uint32_t subblock = 0;
  uint16_t component = 0;
  uint8_t subband = 0;
  uint8_t plane = 0;
};

class ZG3PlaneData {
public:
  static constexpr uint8_t FLAG_SET = 0x80;      // read or set: the value is meaningful
  static constexpr uint8_t FLAG_PRESENT = 0x40;  // the plane has data
  static constexpr uint8_t FLAG_OWNS = 0x04;     // the record owns its buffer
  static constexpr uint8_t FLAG_RAW = 0x02;      // stored without arithmetic coding

  ZG3PlaneData() = default;
  ZG3PlaneData(const ZG3PlaneData&) = delete;
  ZG3PlaneData& operator=(const ZG3PlaneData&) = delete;
  ZG3PlaneData(ZG3PlaneData&& other) noexcept;
  ZG3PlaneData& operator=(ZG3PlaneData&& other) noexcept;
  ~ZG3PlaneData() { deleteBuffer(); }

  bool isPresent() const { return (flags & FLAG_PRESENT) != 0; }
  bool isRaw() const { return (flags & FLAG_RAW) != 0; }

  // Frees an owned buffer and forgets the pointer; flags stay as they are. Owned buffers
  // are freed whatever the present flag says, so that no path that clears flags first can
  // leak one. Inline: a subblock's fetch clears every record of it.
  void deleteBuffer() {
    if (data && (flags & FLAG_OWNS)) delete[] data;
    data = nullptr;
  }
  // Takes a buffer (allocated with new[] when ownership is handed over). The plane is
  // present only with a buffer and a non-zero length; a zero-length buffer handed
  // over is freed at once.
  void set(uint8_t* buffer, bool takeOwnership, uint32_t length, uint16_t value, bool raw);
  // deleteBuffer and clear the set and present flags: an absent plane.
  void clear() {
    deleteBuffer();
    flags &= static_cast<uint8_t>(~(FLAG_SET | FLAG_PRESENT));
  }
  KX_STATUS performDeepCopy(const ZG3PlaneData& source);
  // As the deep copy, but an owned source buffer moves instead of being copied.
  KX_STATUS performCopyAndTakeOwnership(ZG3PlaneData& source);

  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t keyId = 0;
  uint16_t value = 0;
  uint8_t flags = 0;
};

// One block holding the coded bytes of the planes of one subblock, kept from subblock to
// subblock so that fetching allocates nothing once it has grown to the largest subblock.
// Records filled through an arena point into it and own nothing: they stay valid until
// the arena is filled again (or goes).
class ZG3PlaneArena {
public:
  ZG3PlaneArena() = default;
  ZG3PlaneArena(const ZG3PlaneArena&) = delete;
  ZG3PlaneArena& operator=(const ZG3PlaneArena&) = delete;

  // Forgets the bytes held; the block stays.
  void reset() { m_used = 0; }
  // Room for n more bytes after those held, which stay (the block may move, so keep
  // offsets, not pointers, until the fill is over); null when memory runs out.
  uint8_t* append(size_t n);
  uint8_t* data() const { return m_block.get(); }
  size_t size() const { return m_used; }
  size_t capacity() const { return m_capacity; }

private:
  std::unique_ptr<uint8_t[]> m_block;
  size_t m_capacity = 0;
  size_t m_used = 0;
};

}  // namespace Kestrimond
