/*
 * Turns a TIFF or BigTIFF directory into a sorted list of entries in host byte order and writes it
 * back. Reading goes from the header in readFirstIFD to read, which fills one Entry after another
 * and hands it to addEntry. Writing runs in two passes: the first stores the values too wide for
 * an entry and notes their positions, the second writes the entries that refer to them. Byte order
 * and file variant are not kept in the directory but passed down as bigEndian and bigTIFF, so both
 * passes must get the same pair.
 */
#include "readers/kxi_tiffMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Transfers are split because the length handed to the stream is a uint32_t. At 1 GiB per piece, a
// value of 2.5 GiB takes three calls, the last for 0.5 GiB.
constexpr uint32_t MaxChunk = 1u << 30;

// A short read counts as failure, and the buffer may then be partly filled. With n of 0 nothing is
// read, so a null buffer is allowed.
bool readExact(KXIOStreamInf& stream, uint8_t* buffer, uint64_t n) {
  while (n > 0) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(n, MaxChunk));
    if (stream.read(buffer, chunk) != chunk)
      return false;
    buffer += chunk;
    n -= chunk;
  }
  return true;
}

bool writeExact(KXIOStreamInf& stream, const uint8_t* buffer, uint64_t n) {
  while (n > 0) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(n, MaxChunk));
    if (stream.write(buffer, chunk) != chunk)
      return false;
    buffer += chunk;
    n -= chunk;
  }
  return true;
}

// bytes must be at most 8, the size of the buffer. The bytes 01 02 give 0x0102 in big-endian order
// (shifts 8, 0) and 0x0201 in little-endian order (shifts 0, 8). A failed read leaves value
// untouched.
bool readUInt(KXIOStreamInf& stream, uint32_t bytes, bool bigEndian, uint64_t& value) {
  uint8_t buffer[8];
  if (!readExact(stream, buffer, bytes))
    return false;
  value = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint32_t shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(buffer[i]) << shift;
  }
  return true;
}

// Writes the low bytes of value and drops higher ones silently, so callers check the range first
// where a classic file has narrower fields.
bool writeUInt(KXIOStreamInf& stream, uint64_t value, uint32_t bytes, bool bigEndian) {
  uint8_t buffer[8];
  for (uint32_t i = 0; i < bytes; ++i) {
    uint32_t shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    buffer[i] = static_cast<uint8_t>(value >> shift);
  }
  return writeExact(stream, buffer, bytes);
}

// Reverses the bytes of every value (of both words of a rational) between host and
// big-endian order. The host is little-endian.
void swapValues(uint16_t type, uint8_t* data, uint64_t count) {
  uint32_t size = IFD::typeBytes(type);
  uint32_t word = (type == IFD::TYPE_RATIONAL || type == IFD::TYPE_SRATIONAL) ? 4 : size;
  // A word of 0 (unknown type) or 1 has nothing to reverse; returning here also keeps the division
  // below from dividing by zero.
  if (word < 2 || data == nullptr)
    return;
  // One rational gives 1 * 8 / 4 = 2 words. Reversing its 8 bytes as one word would exchange
  // numerator and denominator.
  uint64_t words = count * size / word;
  for (uint64_t i = 0; i < words; ++i)
    std::reverse(data + i * word, data + (i + 1) * word);
}

// The index counts in units of T, not in TIFF values, so a rational needs 2 * index. Copying with
// memcpy avoids reading the byte array through a pointer of another type.
template <typename T>
T valueAt(const uint8_t* data, uint64_t index) {
  T value;
  std::memcpy(&value, data + index * sizeof(T), sizeof(T));
  return value;
}

// Prefers the stream's own error. The fallback covers a stream that reports success although the
// caller saw a failure, so it must itself be an error code.
KX_STATUS seekFailure(KXIOStreamInf& stream, KX_STATUS fallback) {
  KX_STATUS status = stream.getLastError();
  return status != KX_STS_Success ? status : fallback;
}

void deleteChain(IFD::Entry* entry) {
  // Iterative, so that a long directory cannot exhaust the stack.
  while (entry != nullptr) {
    IFD::Entry* next = entry->next;
    // The destructor frees whatever next points to. Left linked, the rest of the list would be
    // freed recursively while this loop still holds a pointer into it.
    entry->next = nullptr;
    delete entry;
    entry = next;
  }
}

}  // namespace

// The 0 for unknown types makes such an entry one without stored values: products with it are 0,
// and callers test for 0 before they divide by it.
uint32_t IFD::typeBytes(uint16_t type) {
  switch (type) {
    case TYPE_BYTE:
    case TYPE_ASCII:
    case TYPE_SBYTE:
    case TYPE_UNDEFINED:
      return 1;
    case TYPE_SHORT:
    case TYPE_SSHORT:
      return 2;
    case TYPE_LONG:
    case TYPE_SLONG:
    case TYPE_FLOAT:
    case TYPE_IFD:
      return 4;
    case TYPE_RATIONAL:
    case TYPE_SRATIONAL:
    case TYPE_DOUBLE:
    case TYPE_LONG8:
    case TYPE_SLONG8:
    case TYPE_IFD8:
      return 8;
    default:
      return 0;
  }
}

IFD::Entry::Entry() = default;

// Failures are thrown because a constructor has no status to return; data is still null at each
// throw, so nothing leaks.
IFD::Entry::Entry(uint16_t tag_, uint16_t type_, uint64_t count_, const void* values)
    : tag(tag_), type(type_), count(count_) {
  uint32_t size = typeBytes(type);
  // Dividing the limit instead of multiplying detects a product that would wrap around and lead to
  // a buffer far too small for the count.
  if (size != 0 && count > std::numeric_limits<uint64_t>::max() / size)
    throw KXUtilException(KX_STS_OutOfMemory);
  uint64_t bytes = count * size;
  if (bytes == 0)
    return;
  if (bytes > std::numeric_limits<size_t>::max())
    throw KXUtilException(KX_STS_OutOfMemory);
  // The trailing parentheses zero the storage, so an entry built with null values holds zeros
  // until they are filled in.
  data = new (std::nothrow) uint8_t[bytes]();
  if (data == nullptr)
    throw KXUtilException(KX_STS_OutOfMemory);
  if (values != nullptr)
    std::memcpy(data, values, bytes);
}

IFD::Entry::~Entry() {
  delete[] data;
  deleteChain(next);
}

uint64_t IFD::Entry::dataSize() const { return count * typeBytes(type); }

// Works on a fresh zeroed buffer and swaps it in last, so the old values survive a failed
// allocation. Since count is not changed, the caller sets it afterwards; dataSize and
// getValueAsDouble go by count, not by the storage.
KX_STATUS IFD::Entry::grow(uint64_t newCount) {
  uint32_t size = typeBytes(type);
  if (size != 0 && newCount > std::numeric_limits<size_t>::max() / size)
    return KX_STS_OutOfMemory;
  uint64_t bytes = newCount * size;
  uint8_t* grown = nullptr;
  if (bytes > 0) {
    grown = new (std::nothrow) uint8_t[bytes]();
    if (grown == nullptr)
      return KX_STS_OutOfMemory;
    // dataSize still describes the old values here. Growing 2 SHORTs to 5 copies min(10, 4) = 4
    // bytes and leaves the other 6 zero.
    if (data != nullptr)
      std::memcpy(grown, data, std::min(bytes, dataSize()));
  }
  delete[] data;
  data = grown;
  return KX_STS_Success;
}

double IFD::Entry::getValueAsDouble(uint64_t index) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (index >= count || data == nullptr)
    return nan;
  switch (type) {
    case TYPE_BYTE:
      return valueAt<uint8_t>(data, index);
    case TYPE_SHORT:
      return valueAt<uint16_t>(data, index);
    case TYPE_LONG:
      return valueAt<uint32_t>(data, index);
    case TYPE_RATIONAL:
      // Element index occupies words 2 * index and 2 * index + 1, so the second rational is read
      // from words 2 and 3. The division is done in double; a zero denominator gives an infinity
      // or NaN, not a trap.
      return static_cast<double>(valueAt<uint32_t>(data, 2 * index)) /
             static_cast<double>(valueAt<uint32_t>(data, 2 * index + 1));
    case TYPE_SBYTE:
      return valueAt<int8_t>(data, index);
    case TYPE_SSHORT:
      return valueAt<int16_t>(data, index);
    case TYPE_SLONG:
      return valueAt<int32_t>(data, index);
    case TYPE_SRATIONAL:
      return static_cast<double>(valueAt<int32_t>(data, 2 * index)) /
             static_cast<double>(valueAt<int32_t>(data, 2 * index + 1));
    case TYPE_FLOAT:
      return valueAt<float>(data, index);
    case TYPE_DOUBLE:
      return valueAt<double>(data, index);
    default:
      return nan;
  }
}

// Looks up the stream length itself, for reading a single entry; read passes the length in, so
// that it is not determined again for every entry.
KX_STATUS IFD::Entry::readEntryAndData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) {
  int64_t length = KXIOStreamUtils::getEndPos(stream);
  if (length < 0)
    return KX_STS_GeoBadTIFFIFDRead;
  return readEntryAndData(stream, bigEndian, bigTIFF, length);
}

// Expects the stream at the first byte of an entry and on success leaves it just behind that
// entry, wherever the values were. An unknown type is not an error: tag, type and count are kept,
// no data is stored and the value field is skipped.
KX_STATUS IFD::Entry::readEntryAndData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                       int64_t streamLength) {
  const uint32_t width = bigTIFF ? 8 : 4;
  uint64_t value = 0;
  if (!readUInt(stream, 2, bigEndian, value))
    return KX_STS_GeoBadTIFFIFDRead;
  tag = static_cast<uint16_t>(value);
  if (!readUInt(stream, 2, bigEndian, value))
    return KX_STS_GeoBadTIFFIFDRead;
  type = static_cast<uint16_t>(value);
  if (!readUInt(stream, width, bigEndian, count))
    return KX_STS_GeoBadTIFFIFDRead;

  // Values that could not fit in the stream are refused before anything is allocated.
  const uint32_t size = typeBytes(type);
  const uint64_t available = streamLength > 0 ? static_cast<uint64_t>(streamLength) : 0;
  // In a stream of 100 bytes, 13 DOUBLEs are refused because 100 / 8 is 12. The check also
  // guarantees that count * size cannot overflow and that available - bytes further down cannot
  // fall below zero.
  if (size != 0 && count > available / size)
    return KX_STS_GeoBadTIFFIFDRead;
  const uint64_t bytes = count * size;
  delete[] data;
  // Cleared before the allocation, so that a failed or skipped new leaves null and not a freed
  // address which the destructor would free again.
  data = nullptr;
  if (bytes > 0) {
    data = new (std::nothrow) uint8_t[bytes];
    if (data == nullptr)
      return KX_STS_OutOfMemory;
  }

  const int64_t field = stream.tell();
  if (field < 0)
    return KX_STS_GeoBadTIFFIFDRead;
  // Values that fit in the field are stored in it, wider ones at the position it holds. Three
  // SHORTs take 6 bytes: out of line in a classic file, in place in BigTIFF.
  if (bytes > width) {
    uint64_t position = 0;
    if (!readUInt(stream, width, bigEndian, position))
      return KX_STS_GeoBadTIFFIFDRead;
    // Compared by subtraction because position + bytes could wrap around for a huge position.
    if (position > available - bytes)
      return KX_STS_GeoBadTIFFIFDRead;
    if (stream.seek(static_cast<int64_t>(position), KX_IO_SEEK_START) != KX_STS_Success)
      return KX_STS_GeoBadTIFFIFDRead;
  }
  if (!readExact(stream, data, bytes))
    return KX_STS_GeoBadTIFFIFDRead;
  if (bigEndian)
    swapValues(type, data, count);
  // Needed in both cases: after out-of-line values the stream is elsewhere, and after short inline
  // values it stands inside the field. The next entry starts at field + width.
  if (stream.seek(field + width, KX_IO_SEEK_START) != KX_STS_Success)
    return KX_STS_GeoBadTIFFIFDRead;
  return KX_STS_Success;
}

// First writing pass. Must run before writeEntry, which stores the dataOffset noted here; for
// inline values it does nothing.
KX_STATUS IFD::Entry::writeData(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) {
  const uint64_t bytes = dataSize();
  if (bytes <= (bigTIFF ? 8u : 4u))
    return KX_STS_Success;
  int64_t position = stream.tell();
  if (position < 0)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDWrite);
  // A classic file cannot point past 4 GiB: refuse rather than write a wrong position.
  if (!bigTIFF && static_cast<uint64_t>(position) > 0xFFFFFFFFu)
    return KX_STS_GeoBadTIFFIFDWrite;
  dataOffset = static_cast<uint64_t>(position);
  // The values are swapped in place to save a copy, and swapped back below even if the write
  // failed, so that memory is in host order again. Meanwhile the entry must not be read by others.
  if (bigEndian)
    swapValues(type, data, count);
  bool written = writeExact(stream, data, bytes);
  if (bigEndian)
    swapValues(type, data, count);
  return written ? KX_STS_Success : KX_STS_GeoBadTIFFIFDWrite;
}

KX_STATUS IFD::Entry::writeEntry(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) const {
  const uint32_t width = bigTIFF ? 8 : 4;
  if (!bigTIFF && (count > 0xFFFFFFFFu || dataOffset > 0xFFFFFFFFu))
    return KX_STS_GeoBadTIFFIFDWrite;
  if (!writeUInt(stream, tag, 2, bigEndian) || !writeUInt(stream, type, 2, bigEndian) ||
      !writeUInt(stream, count, width, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  const uint64_t bytes = dataSize();
  // Takes the position from the latest writeData, so without that call on the same stream the
  // entry would point to the wrong place.
  if (bytes > width)
    return writeUInt(stream, dataOffset, width, bigEndian) ? KX_STS_Success
                                                           : KX_STS_GeoBadTIFFIFDWrite;
  // Inline values start at the first byte of the field, and the rest stays zero. One SHORT of 7 in
  // a big-endian classic file gives 00 07 00 00; writing it as a 4-byte number would give 00 00 00
  // 07.
  uint8_t field[8] = {};
  if (bytes > 0)
    std::memcpy(field, data, bytes);
  if (bigEndian)
    swapValues(type, field, count);
  return writeExact(stream, field, width) ? KX_STS_Success : KX_STS_GeoBadTIFFIFDWrite;
}

IFD::IFD() = default;

IFD::~IFD() { deleteChain(m_first); }

KX_STATUS IFD::addEntry(Entry* entry) {
  if (entry == nullptr)
    return KX_STS_BadFunctionParameter;
  // Walking the links rather than the entries lets an insertion at the head, in the middle or at
  // the end use the same assignment.
  Entry** link = &m_first;
  while (*link != nullptr && (*link)->tag < entry->tag)
    link = &(*link)->next;
  if (*link != nullptr && (*link)->tag == entry->tag) {
    Entry* old = *link;
    entry->next = old->next;
    // Unlinked first, because deleting old would otherwise free all entries behind it. The count
    // stays as it is, since one entry takes the place of another.
    old->next = nullptr;
    delete old;
    *link = entry;
    return KX_STS_Success;
  }
  entry->next = *link;
  *link = entry;
  ++m_count;
  return KX_STS_Success;
}

// Walks the list from the start, so the cost grows with the index; an index past the end gives
// null. The directory keeps ownership of the result.
IFD::Entry* IFD::getEntry(uint16_t index) const {
  Entry* entry = m_first;
  for (uint16_t i = 0; entry != nullptr && i < index; ++i)
    entry = entry->next;
  return entry;
}

// Stops at the first larger tag, which relies on the sort order. The tag of an entry already in
// the list must therefore not be changed.
IFD::Entry* IFD::findEntry(uint16_t tag) const {
  for (Entry* entry = m_first; entry != nullptr && entry->tag <= tag; entry = entry->next)
    if (entry->tag == tag)
      return entry;
  return nullptr;
}

// Reads the header at the current position, then seeks to the directory, whose offset counts from
// the start of the stream. KX_STS_Failure means the header is not that of a TIFF file; a header
// cut short gives KX_STS_GeoBadTIFFIFDRead.
KX_STATUS IFD::readFirstIFD(KXIOStreamInf& stream) {
  uint8_t mark[2];
  if (!readExact(stream, mark, 2))
    return KX_STS_GeoBadTIFFIFDRead;
  bool bigEndian;
  if (mark[0] == 'I' && mark[1] == 'I')
    bigEndian = false;
  else if (mark[0] == 'M' && mark[1] == 'M')
    bigEndian = true;
  else
    return KX_STS_Failure;
  uint64_t version = 0;
  if (!readUInt(stream, 2, bigEndian, version))
    return KX_STS_GeoBadTIFFIFDRead;
  if (version != 42 && version != 43)
    return KX_STS_Failure;
  const bool bigTIFF = version == 43;
  uint64_t first = 0;
  if (bigTIFF) {
    uint64_t offsetSize = 0;
    uint64_t zero = 0;
    if (!readUInt(stream, 2, bigEndian, offsetSize) || !readUInt(stream, 2, bigEndian, zero))
      return KX_STS_GeoBadTIFFIFDRead;
    if (offsetSize != 8 || zero != 0)
      return KX_STS_Failure;
  }
  if (!readUInt(stream, bigTIFF ? 8 : 4, bigEndian, first))
    return KX_STS_GeoBadTIFFIFDRead;
  // The offset is unsigned in the file but seek gets an int64_t, so a value above its maximum
  // would turn negative in the cast.
  if (first > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      stream.seek(static_cast<int64_t>(first), KX_IO_SEEK_START) != KX_STS_Success)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDRead);
  return read(stream, bigEndian, bigTIFF);
}

// Expects the stream at the entry count. Entries are added to those already present, and the ones
// read before a failure remain in the directory.
KX_STATUS IFD::read(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) {
  const int64_t length = KXIOStreamUtils::getEndPos(stream);
  if (length < 0)
    return KX_STS_GeoBadTIFFIFDRead;
  uint64_t entries = 0;
  if (!readUInt(stream, bigTIFF ? 8 : 2, bigEndian, entries))
    return KX_STS_GeoBadTIFFIFDRead;
  if (entries == 0)
    return KX_STS_Success;
  // Every entry must be there before the loop starts.
  const int64_t here = stream.tell();
  // Tag and type take 2 bytes each, count and value field 4 or 8 each. With 30 bytes left, a
  // classic directory can hold at most 30 / 12 = 2 entries.
  const uint64_t entryBytes = bigTIFF ? 20 : 12;
  if (here < 0 || here > length || entries > static_cast<uint64_t>(length - here) / entryBytes)
    return KX_STS_GeoBadTIFFIFDRead;
  for (uint64_t i = 0; i < entries; ++i) {
    Entry* entry = new (std::nothrow) Entry();
    if (entry == nullptr)
      return KX_STS_OutOfMemory;
    KX_STATUS status = entry->readEntryAndData(stream, bigEndian, bigTIFF, length);
    if (status != KX_STS_Success) {
      delete entry;
      return status;
    }
    // Ownership passes to the list here. Tags out of order are sorted in, and for a repeated tag
    // the later entry wins, so getNumEntries may be less than the count in the file.
    addEntry(entry);
  }
  return KX_STS_Success;
}

// Writes the out-of-line values, then the directory, and returns in offset where the directory
// starts. The link to a next directory is left to the caller.
KX_STATUS IFD::write(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF, uint64_t& offset) {
  // A classic directory counts its entries in 16 bits.
  if (!bigTIFF && m_count > 0xFFFFu)
    return KX_STS_GeoBadTIFFIFDWrite;
  // This loop must finish before the directory starts: it settles every dataOffset, and the
  // entries have to follow the count without gaps.
  for (Entry* entry = m_first; entry != nullptr; entry = entry->next) {
    KX_STATUS status = entry->writeData(stream, bigEndian, bigTIFF);
    if (status != KX_STS_Success)
      return status;
  }
  int64_t position = stream.tell();
  if (position < 0)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDWrite);
  if (!bigTIFF && static_cast<uint64_t>(position) > 0xFFFFFFFFu)
    return KX_STS_GeoBadTIFFIFDWrite;
  offset = static_cast<uint64_t>(position);
  if (!writeUInt(stream, m_count, bigTIFF ? 8 : 2, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  for (Entry* entry = m_first; entry != nullptr; entry = entry->next) {
    KX_STATUS status = entry->writeEntry(stream, bigEndian, bigTIFF);
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

// Needs a stream that can seek back, because the directory's position is known only after its
// values are written. On success the stream stands at the end of the written data.
KX_STATUS IFD::writeFirstIFD(KXIOStreamInf& stream, bool bigEndian, bool bigTIFF) {
  const uint32_t width = bigTIFF ? 8 : 4;
  const uint8_t* mark = reinterpret_cast<const uint8_t*>(bigEndian ? "MM" : "II");
  if (!writeExact(stream, mark, 2) || !writeUInt(stream, bigTIFF ? 43 : 42, 2, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  if (bigTIFF && (!writeUInt(stream, 8, 2, bigEndian) || !writeUInt(stream, 0, 2, bigEndian)))
    return KX_STS_GeoBadTIFFIFDWrite;
  const int64_t placeholder = stream.tell();
  if (placeholder < 0)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDWrite);
  // Reserves the field for the directory offset. In a classic stream written from position 0 it
  // lies at 4, and with inline values only, the directory starts at 8, which is then patched in.
  if (!writeUInt(stream, 0, width, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  uint64_t offset = 0;
  KX_STATUS status = write(stream, bigEndian, bigTIFF, offset);
  if (status != KX_STS_Success)
    return status;
  // The link after the last entry; zero says that no further directory follows.
  if (!writeUInt(stream, 0, width, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  const int64_t end = stream.tell();
  if (end < 0 || stream.seek(placeholder, KX_IO_SEEK_START) != KX_STS_Success)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDWrite);
  if (!writeUInt(stream, offset, width, bigEndian))
    return KX_STS_GeoBadTIFFIFDWrite;
  if (stream.seek(end, KX_IO_SEEK_START) != KX_STS_Success)
    return seekFailure(stream, KX_STS_GeoBadTIFFIFDWrite);
  return KX_STS_Success;
}

KX_STATUS KXITIFFMetadata::loadMetadata(const IFD&, KXIMetadataDatabase&) { return KX_STS_Failure; }

KX_STATUS KXITIFFMetadata::saveMetadata(const KXIMetadataDatabase&, IFD&) { return KX_STS_Failure; }

}  // namespace Kestrimond
