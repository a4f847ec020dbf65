/*
 * Keeps one bit per band, packed eight to a byte, together with the number of bits set, so the
 * count can be asked without scanning. Every change adjusts both, and the unused bits of the last
 * byte stay zero because equality compares raw bytes. Copying and resizing build their array first
 * and swap it in afterwards, so a failed allocation leaves the set as it was.
 */
#include "zg3/zg3_componentSet.h"

#include <cstring>
#include <new>

#include "support/kx_utilException.h"

namespace Kestrimond {

ZG3ComponentSet::ZG3ComponentSet(const ZG3ComponentSet& other) { *this = other; }

ZG3ComponentSet& ZG3ComponentSet::operator=(const ZG3ComponentSet& other) {
  if (this == &other) return *this;
  std::unique_ptr<uint8_t[]> bits;
  if (other.m_numComponents) {
    bits.reset(new (std::nothrow) uint8_t[other.byteCount()]);
    if (!bits) throw KXUtilException(KX_STS_OutOfMemory);
    std::memcpy(bits.get(), other.m_bits.get(), other.byteCount());
  }
  m_bits = std::move(bits);
  m_numComponents = other.m_numComponents;
  m_numSelected = other.m_numSelected;
  return *this;
}

void ZG3ComponentSet::setNumComponents(uint16_t n) {
  std::unique_ptr<uint8_t[]> bits;
  if (n) {
    bits.reset(new (std::nothrow) uint8_t[(static_cast<uint32_t>(n) + 7) / 8]);
    if (!bits) throw KXUtilException(KX_STS_OutOfMemory);
  }
  m_bits = std::move(bits);
  m_numComponents = n;
  setAll();
}

void ZG3ComponentSet::set(uint16_t band) {
  // The isSet test keeps a repeated selection from raising the count twice.
  if (band >= m_numComponents || isSet(band)) return;
  m_bits[band / 8] |= static_cast<uint8_t>(1u << (band % 8));
  ++m_numSelected;
}

void ZG3ComponentSet::clear(uint16_t band) {
  if (!isSet(band)) return;
  m_bits[band / 8] &= static_cast<uint8_t>(~(1u << (band % 8)));
  --m_numSelected;
}

void ZG3ComponentSet::setAll() {
  if (!m_numComponents) return;
  // With 11 bands this fills 2 bytes, and the last is then cut to (1 << 3) - 1 = 0x07.
  std::memset(m_bits.get(), 0xFF, byteCount());
  // Bits beyond the last band stay clear so that sets compare by their bytes.
  if (m_numComponents % 8) m_bits[byteCount() - 1] = static_cast<uint8_t>((1u << (m_numComponents % 8)) - 1);
  m_numSelected = m_numComponents;
}

void ZG3ComponentSet::clearAll() {
  if (m_numComponents) std::memset(m_bits.get(), 0, byteCount());
  m_numSelected = 0;
}

bool ZG3ComponentSet::operator==(const ZG3ComponentSet& other) const {
  if (m_numComponents != other.m_numComponents || m_numSelected != other.m_numSelected) return false;
  return m_numComponents == 0 || std::memcmp(m_bits.get(), other.m_bits.get(), byteCount()) == 0;
}

}  // namespace Kestrimond
