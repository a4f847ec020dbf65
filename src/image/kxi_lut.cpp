/*
 * Holds the colour values of a palette in one heap block whose size and entry addresses follow
 * from the band count, table size and sample size of the inherited pixel description. Constructors
 * allocate the block zero-filled, and whole tables go in with a single copy. Single entries are
 * gathered from, or scattered to, one position per band.
 */
#include "image/kxi_lut.h"

#include <cstring>
#include <new>

#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

size_t KXIPixelLookupTable::entrySampleSize() const { return KXIUtils::getNumBytes(getDataType()); }

size_t KXIPixelLookupTable::blockBytes() const { return size_t{getNumBands()} * m_tableSize * entrySampleSize(); }

KXIPixelLookupTable::KXIPixelLookupTable(const KXIPixel& pixel, unsigned tableSize)
    : KXIPixel(pixel), m_tableSize(tableSize), m_entries(nullptr) {
  // At least one byte is requested, so a table of size zero still has a non-null block to delete.
  const size_t bytes = blockBytes();
  m_entries = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]();
  if (!m_entries) throw KXUtilException(KX_STS_OutOfMemory);
}

KXIPixelLookupTable::KXIPixelLookupTable(const KXIPixelLookupTable& other)
    : KXIPixel(other), m_tableSize(other.m_tableSize), m_entries(nullptr) {
  const size_t bytes = blockBytes();
  m_entries = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]();
  if (!m_entries) throw KXUtilException(KX_STS_OutOfMemory);
  // The copied description may derive another colour space, never other sizes.
  std::memcpy(m_entries, other.m_entries, bytes);
}

KXIPixelLookupTable::~KXIPixelLookupTable() { delete[] m_entries; }

void KXIPixelLookupTable::setTableEntries(const void* data) {
  if (data) std::memcpy(m_entries, data, blockBytes());
}

KXIPixel* KXIPixelLookupTable::getTableEntry(unsigned index) const {
  if (index >= m_tableSize) return nullptr;
  KXIPixel* entry = nullptr;
  try {
    // Copies just the pixel part of this object, so the result describes one entry and carries no
    // table.
    entry = new (std::nothrow) KXIPixel(static_cast<const KXIPixel&>(*this));
  } catch (const KXUtilException&) {
    return nullptr;
  }
  if (!entry) return nullptr;
  const size_t n = entrySampleSize();
  for (unsigned short b = 0; b < getNumBands(); ++b) {
    // With 256 entries of 2 bytes, entry 5 of band 1 lies at (1 * 256 + 5) * 2 = byte 522.
    entry->setSampleValueAddr(b, m_entries + (size_t{b} * m_tableSize + index) * n);
  }
  return entry;
}

KX_STATUS KXIPixelLookupTable::setTableEntry(unsigned index, const KXIPixel& value) {
  if (index >= m_tableSize || value.getNumBands() < getNumBands()) return KX_STS_BadFunctionParameter;
  const size_t n = entrySampleSize();
  // All bands are checked before the first copy, so a refused value leaves the entry untouched.
  for (unsigned short b = 0; b < getNumBands(); ++b) {
    if (value.getSample(b).getNumBytes() != n) return KX_STS_BadFunctionParameter;
  }
  for (unsigned short b = 0; b < getNumBands(); ++b) {
    std::memcpy(m_entries + (size_t{b} * m_tableSize + index) * n, value.getSampleValueAddr(b), n);
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
