// The set of bands a decode selects: a bit per band and the count of selected ones,
// kept in step by every operation. Plane-store clients lay out planes in the order
// of the selected bands.
#pragma once

#include <cstdint>
#include <memory>

namespace Kestrimond {

class ZG3ComponentSet {
public:
  ZG3ComponentSet() = default;
  // Throws KXUtilException(8) when the bit array cannot be allocated.
  ZG3ComponentSet(const ZG3ComponentSet& other);
  ZG3ComponentSet& operator=(const ZG3ComponentSet& other);

  // n bands, all selected; throws KXUtilException(8) when memory runs out.
  void setNumComponents(uint16_t n);
  // Bands beyond the count are ignored.
  void set(uint16_t band);
  void clear(uint16_t band);
  void setAll();
  void clearAll();

  bool isSet(uint16_t band) const {
    return band < m_numComponents && (m_bits[band / 8] >> (band % 8)) & 1;
  }
  uint16_t getNumComponents() const { return m_numComponents; }
  uint16_t getNumSelected() const { return m_numSelected; }
  const uint8_t* getBits() const { return m_bits.get(); }

  // Same band count and the same bands selected.
  bool operator==(const ZG3ComponentSet& other) const;
  bool operator!=(const ZG3ComponentSet& other) const { return !(*this == other); }

private:
  uint32_t byteCount() const { return (static_cast<uint32_t>(m_numComponents) + 7) / 8; }

  uint16_t m_numComponents = 0;
  uint16_t m_numSelected = 0;
  std::unique_ptr<uint8_t[]> m_bits;
};

}  // namespace Kestrimond
