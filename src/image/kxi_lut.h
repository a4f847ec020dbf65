// Colour table of palette images: an entry description (a pixel) and a band-major
// block of entries, the value of band b in entry i at (b * tableSize + i) * sample
// size. Entry indexes often come from file data, so every index is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/kxi_pixel.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIPixelLookupTable : public KXIPixel {
public:
  // Zero-filled entries; throws KXUtilException(8) when they cannot be allocated.
  KXIPixelLookupTable(const KXIPixel& pixel, unsigned tableSize);
  KXIPixelLookupTable(const KXIPixelLookupTable& other);
  KXIPixelLookupTable& operator=(const KXIPixelLookupTable&) = delete;
  ~KXIPixelLookupTable() override;

  unsigned getTableSize() const { return m_tableSize; }
  const void* getTableEntries() const { return m_entries; }
  // Copies a whole band-major block; null changes nothing.
  void setTableEntries(const void* data);
  // A new pixel (the caller deletes it) holding entry index; null when index is not
  // below the table size or the pixel cannot be allocated.
  KXIPixel* getTableEntry(unsigned index) const;
  // 3 (nothing written) when index is not below the table size or value has fewer
  // bands or another data type than the table.
  KX_STATUS setTableEntry(unsigned index, const KXIPixel& value);

private:
  size_t entrySampleSize() const;
  size_t blockBytes() const;

  unsigned m_tableSize;
  unsigned char* m_entries;
};

}  // namespace Kestrimond
