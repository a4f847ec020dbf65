/*
 * Packs plane keys into one 64-bit number for comparison, checks them against an image's
 * dimensions, and manages the buffers behind plane records and the arena. Ownership rests on one
 * flag bit beside the data pointer: deleteBuffer reads that bit, so the old buffer has to go
 * before the flags are replaced. Moves leave the source without pointer or ownership bit, while
 * copies end with a buffer of their own.
 */
#include "zg3/zg3_planeKey.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

int ZG3PlaneDesc::compare(const void* a, const void* b) {
  // Comparing instead of subtracting matters: a 64-bit difference cut down to int could lose its
  // sign or become 0 for different keys.
  const uint64_t x = static_cast<const ZG3PlaneDesc*>(a)->to_index();
  const uint64_t y = static_cast<const ZG3PlaneDesc*>(b)->to_index();
  return x < y ? -1 : x > y ? 1 : 0;
}

bool ZG3PlaneDesc::isValid(const ZG3ImageInfo& info) const {
  // The null test on the subband array and the range test on subband both come before the array is
  // indexed below.
  if (subband >= info.numSubbands || !info.getSubbands() || component >= info.numBands || plane >= 32) return false;
  const auto& s = info.getSubbands()[subband];
  // The cast makes the product 64 bits wide, so a large grid of rows and columns does not wrap.
  return subblock < static_cast<uint64_t>(s.numSubblockRows) * s.numSubblockCols;
}

const char* ZG3PlaneDesc::tostring() const {
  thread_local char buffer[64];  // one per thread, so worker threads may call it
  std::snprintf(buffer, sizeof buffer, "<%d.%u.%d.%d>", static_cast<int>(subband), static_cast<unsigned>(subblock),
                static_cast<int>(component), static_cast<int>(plane));
  return buffer;
}

ZG3PlaneData::ZG3PlaneData(ZG3PlaneData&& other) noexcept
    : data(other.data), length(other.length), keyId(other.keyId), value(other.value), flags(other.flags) {
  other.data = nullptr;
  other.flags &= static_cast<uint8_t>(~FLAG_OWNS);
}

ZG3PlaneData& ZG3PlaneData::operator=(ZG3PlaneData&& other) noexcept {
  if (this != &other) {
    deleteBuffer();
    data = other.data;
    length = other.length;
    keyId = other.keyId;
    value = other.value;
    flags = other.flags;
    other.data = nullptr;
    other.flags &= static_cast<uint8_t>(~FLAG_OWNS);
  }
  return *this;
}

void ZG3PlaneData::set(uint8_t* buffer, bool takeOwnership, uint32_t len, uint16_t val, bool raw) {
  deleteBuffer();
  if (len == 0 && buffer) {
    if (takeOwnership) delete[] buffer;
    buffer = nullptr;
  }
  data = buffer;
  length = len;
  value = val;
  // Bits outside these three survive, and so does keyId; a caller that wants another key id has to
  // assign it.
  uint8_t f = flags & static_cast<uint8_t>(~(FLAG_PRESENT | FLAG_OWNS | FLAG_RAW));
  f |= FLAG_SET;
  if (buffer && len) f |= FLAG_PRESENT;
  if (takeOwnership) f |= FLAG_OWNS;
  if (raw) f |= FLAG_RAW;
  flags = f;
}

KX_STATUS ZG3PlaneData::performDeepCopy(const ZG3PlaneData& source) {
  if (&source == this) return KX_STS_Success;
  deleteBuffer();
  length = source.length;
  value = source.value;
  keyId = source.keyId;
  flags = source.flags | FLAG_OWNS;
  if (source.data && source.length) {
    data = new (std::nothrow) uint8_t[source.length];
    if (!data) {
      flags &= static_cast<uint8_t>(~FLAG_PRESENT);
      return KX_STS_ZorbelOutOfMemory;
    }
    std::memcpy(data, source.data, source.length);
  }
  return KX_STS_Success;
}

KX_STATUS ZG3PlaneData::performCopyAndTakeOwnership(ZG3PlaneData& source) {
  if (&source == this) return KX_STS_Success;
  // A borrowed or null source buffer cannot be handed over, so those bytes are copied and the
  // source stays unchanged.
  if (!(source.flags & FLAG_OWNS) || !source.data) return performDeepCopy(source);
  deleteBuffer();
  data = source.data;
  length = source.length;
  value = source.value;
  keyId = source.keyId;
  flags = source.flags | FLAG_OWNS;
  // The source keeps no alias of a buffer it no longer owns.
  source.data = nullptr;
  source.flags &= static_cast<uint8_t>(~FLAG_OWNS);
  return KX_STS_Success;
}

uint8_t* ZG3PlaneArena::append(size_t n) {
  // Rejects a sum that would wrap and make a huge request look small.
  if (n > SIZE_MAX - m_used) return nullptr;
  const size_t needed = m_used + n;
  if (needed > m_capacity) {
    // Doubling keeps the copies of a growing block to a few per size reached.
    size_t grown = m_capacity < SIZE_MAX / 2 ? std::max<size_t>(m_capacity * 2, 4096) : SIZE_MAX;
    if (grown < needed) grown = needed;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[grown]);
    if (!block) return nullptr;
    // The held bytes are copied before the old block is released by the assignment below; on a
    // failed allocation the old block is still intact.
    if (m_used) std::memcpy(block.get(), m_block.get(), m_used);
    m_block = std::move(block);
    m_capacity = grown;
  }
  uint8_t* out = m_block.get() + m_used;
  m_used = needed;
  return out;
}

}  // namespace Kestrimond
