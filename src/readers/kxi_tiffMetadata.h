// One TIFF or BigTIFF image file directory in memory, read from and written to any byte
// stream in either byte order. Entries form one list sorted by tag, no tag twice, each
// owning its values in host byte order. Counts and sizes read from a stream are
// checked against the stream's length before anything is allocated.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIOStreamInf;
class KXIMetadataDatabase;

class IFD {
public:
  // TIFF 6.0 and BigTIFF field types.
  enum : uint16_t {
    TYPE_BYTE = 1,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4,
    TYPE_RATIONAL = 5,
    TYPE_SBYTE = 6,
    TYPE_UNDEFINED = 7,
    TYPE_SSHORT = 8,
    TYPE_SLONG = 9,
    TYPE_SRATIONAL = 10,
    TYPE_FLOAT = 11,
    TYPE_DOUBLE = 12,
    TYPE_IFD = 13,
    TYPE_LONG8 = 16,
    TYPE_SLONG8 = 17,
    TYPE_IFD8 = 18,
  };

  class Entry {
  public:
    Entry();
    // Copies count values of the type from values (host order); with null values the
    // storage is left unset. Throws KXUtilException(8) when it cannot be allocated.
    Entry(uint16_t tag, uint16_t type, uint64_t count, const void* values);
    // Frees the values and every entry after it.
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Resizes the value storage to count values, keeping the leading bytes; the count
    // field is left as it is. 8 when it cannot be allocated.
    KX_STATUS grow(uint64_t count);
    // NaN for an index not below the count and for types without a numeric reading.
    double getValueAsDouble(uint64_t index) const;
    // Size in bytes of the values (count times type size); 0 for unknown types.
    uint64_t dataSize() const;

    KX_STATUS readEntryAndData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF);
    // As above; values must end at or before streamLength.
    KX_STATUS readEntryAndData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                               int64_t streamLength);
    // Out-of-line values (those wider than the value field), recording their position.
    KX_STATUS writeData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF);
    // The 12- or 20-byte entry. Classic TIFF refuses counts and positions past 32 bits.
    KX_STATUS writeEntry(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) const;

    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint8_t* data = nullptr;  // owned
    uint64_t dataOffset = 0;
    Entry* next = nullptr;  // owned
  };

  IFD();
  ~IFD();
  IFD(const IFD&) = delete;
  IFD& operator=(const IFD&) = delete;

  // Takes ownership; an entry of the same tag is destroyed and replaced at its place.
  KX_STATUS addEntry(Entry* entry);
  Entry* getEntry(uint16_t index) const;
  Entry* findEntry(uint16_t tag) const;
  uint64_t getNumEntries() const { return m_count; }
  static uint32_t typeBytes(uint16_t type);

  KX_STATUS readFirstIFD(KXIOStreamInf& stream);
  KX_STATUS read(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF);
  KX_STATUS writeFirstIFD(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF);
  KX_STATUS write(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF, uint64_t& offset);

private:
  uint64_t m_count = 0;
  Entry* m_first = nullptr;
};

// Metadata of plain TIFF tags: not supported; both operations return 1.
class KXITIFFMetadata {
public:
  KXITIFFMetadata() = delete;
  static KX_STATUS loadMetadata(const IFD& ifd, KXIMetadataDatabase& db);
  static KX_STATUS saveMetadata(const KXIMetadataDatabase& db, IFD& ifd);
};

}  // namespace Kestrimond
