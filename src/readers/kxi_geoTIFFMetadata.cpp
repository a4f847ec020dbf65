/*
 * Carries georeferencing between TIFF directory entries, metadata records and WKT. Loading turns
 * each geo key into a record named after its id, then derives the image position from pixel scale
 * and tiepoint or from the matrix; saving runs the same way back. WKT passes through a libgeotiff
 * handle whose callbacks read and write an in-memory IFD, so conversions between a database and
 * WKT go through a temporary IFD. Positions are pixel centres in the database and pixel corners in
 * the TIFF when the raster type is 1. The box writer stores such an IFD as a one-pixel TIFF.
 */
#include "readers/kxi_geoTIFFMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <cpl_conv.h>

#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_geotiffAdapter.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_utilException.h"
#include "image/kxi_geoCoord.h"
#include "support/kx_ioStreamInf.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

constexpr const char* NumPrefix = "GEOTIFF_NUM::";
constexpr const char* CharPrefix = "GEOTIFF_CHAR::";

bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isGeoTIFFRecordName(const char* name) {
  return startsWith(name, NumPrefix) || startsWith(name, CharPrefix);
}

// An IFD entry of the expected type, else null: values of another type would be read
// with the wrong size.
const IFD::Entry* typedEntry(const IFD& ifd, uint16_t tag, uint16_t type) {
  const IFD::Entry* entry = ifd.findEntry(tag);
  return entry != nullptr && entry->type == type && entry->data != nullptr ? entry : nullptr;
}

uint16_t shortAt(const IFD::Entry& entry, uint64_t index) {
  uint16_t value;
  std::memcpy(&value, entry.data + 2 * index, 2);
  return value;
}

// The TIFF pointer libgeotiff hands back is the IFD that myGTIFNew gave it, never a libtiff
// handle.
IFD& asIFD(TIFF* handle) { return *reinterpret_cast<IFD*>(handle); }

// The count is in values of the type, so one rational takes two 32-bit numbers from values. The
// entry is deleted here only when its storage cannot be allocated; after that it is handed to the
// IFD.
KX_STATUS addEntry(IFD& ifd, uint16_t tag, uint16_t type, uint64_t count, const void* values) {
  IFD::Entry* entry = new (std::nothrow) IFD::Entry();
  if (entry == nullptr)
    return KX_STS_OutOfMemory;
  entry->tag = tag;
  entry->type = type;
  entry->count = count;
  if (entry->grow(count) != KX_STS_Success) {
    delete entry;
    return KX_STS_OutOfMemory;
  }
  if (values != nullptr && entry->dataSize() > 0)
    std::memcpy(entry->data, values, entry->dataSize());
  return ifd.addEntry(entry);
}

// Cuts each key loose before deleting it. The GeoKey destructor deletes whatever next points to,
// so without the cut the loop would go on to a freed key.
void deleteKeys(GeoTIFFDirectory::GeoKey* key) {
  while (key != nullptr) {
    GeoTIFFDirectory::GeoKey* next = key->next;
    key->next = nullptr;
    delete key;
    key = next;
  }
}

KX_STATUS newKey(uint16_t id, uint16_t type, uint16_t count, const void* values,
                 GeoTIFFDirectory::GeoKey*& key) {
  // The constructor reports a failed value buffer by KXUtilException, and new itself may throw
  // bad_alloc; both become a status here, with key null so that a caller has nothing to free.
  try {
    key = new GeoTIFFDirectory::GeoKey(id, type, count, values);
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    key = nullptr;
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    key = nullptr;
    return KX_STS_OutOfMemory;
  }
}

// What libgeotiff makes of keys that define no system: an unnamed local system of
// unknown units (GDAL versions differ in the AXIS nodes they add).
constexpr const char* UndefinedSystem = "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]";

// The prefix ends before the system's closing bracket, so a text with AXIS nodes after the unit
// still matches. The parse then confirms a local system whose unit is "unknown" with a factor of
// exactly 1.
bool isUndefinedSystem(const std::string& text) {
  if (text.rfind("LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]", 0) != 0)
    return false;
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(text.c_str());
  char* unit = nullptr;
  return srs && OSRIsLocal(srs.get()) && OSRGetLinearUnits(srs.get(), &unit) == 1.0 && unit != nullptr &&
         std::strcmp(unit, "unknown") == 0;
}

// The WKT as this system exports it; without its root authority when that EPSG code
// describes another system, so that a wrong code is not passed on.
std::string checkedWKT(const std::string& text) {
  // Needs the geo lock, which getWKT holds. A text that does not parse or export is passed through
  // unchanged, since only a parsed system can be compared with its code.
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(text.c_str());
  if (!srs)
    return text;
  std::string wkt = KXIGDALAdapter::exportWKT(srs.get());
  if (wkt.empty())
    return text;
  const char* authority = OSRGetAuthorityName(srs.get(), nullptr);
  const char* code = OSRGetAuthorityCode(srs.get(), nullptr);
  if (authority != nullptr && std::strcmp(authority, "EPSG") == 0 && code != nullptr) {
    // A system labelled EPSG 32633 but holding the parameters of zone 34 fails this comparison and
    // loses the label at its root, while the AUTHORITY nodes deeper in the tree stay.
    KXIGDALAdapter::SRS fromCode = KXIGDALAdapter::newSRS();
    if (fromCode && OSRImportFromEPSG(fromCode.get(), std::atoi(code)) == OGRERR_NONE &&
        !KXIGDALAdapter::sameSystems(srs.get(), fromCode.get()))
      wkt = KXIGDALAdapter::withoutNodes(wkt, "AUTHORITY", true);
  }
  return wkt;
}

// Raster type of the key records: 1 (PixelIsArea) unless a record says otherwise; the
// record with the key name wins over the bare number.
int32_t rasterType(const KXIMetadataDatabase& db) {
  KXIMetadataAcc acc(db);
  int32_t type = 1;
  int32_t value = 0;
  if (acc.get_as_int("GEOTIFF_NUM::1025", value) == KX_STS_Success)
    type = value;
  if (acc.get_as_int("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", value) == KX_STS_Success)
    type = value;
  return type;
}

// Key id of a record name: "GEOTIFF_NUM::<id>[::name]" or one of the older names;
// -1 for any other record.
int32_t keyIdOf(const char* name) {
  if (startsWith(name, NumPrefix)) {
    const char* digits = name + std::strlen(NumPrefix);
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so both "GEOTIFF_NUM::1025" and
    // "GEOTIFF_NUM::1025::GTRasterTypeGeoKey" give 1025. No digits at all, or an id above 65535,
    // gives -1.
    long id = std::strtol(digits, &end, 10);
    if (end == digits || id < 0 || id > 0xFFFF)
      return -1;
    return static_cast<int32_t>(id);
  }
  if (std::strcmp(name, "GEO::ModelTypeGeoKey") == 0)
    return 1024;
  if (std::strcmp(name, "GEO::ProjectedCSTypeGeoKey") == 0)
    return 3072;
  if (std::strcmp(name, "GEO::PCSCitationGeoKey") == 0)
    return 3073;
  return -1;
}

// A record as a key of the matching TIFF type; 1 for record types keys cannot hold.
KX_STATUS keyOfRecord(uint16_t id, const KXIMetadataRecord& record, GeoTIFFDirectory::GeoKey*& key) {
  key = nullptr;
  uint32_t count = 0;
  switch (record.getDataType()) {
    case KXI_METADATA_DATATYPE_UINT16:
    case KXI_METADATA_DATATYPE_SINT16: {
      const void* values = record.getVectorData(count);
      if (count > 0xFFFF)
        return KX_STS_Failure;
      return newKey(id, IFD::TYPE_SHORT, static_cast<uint16_t>(count), values, key);
    }
    case KXI_METADATA_DATATYPE_FLOAT64: {
      const void* values = record.getVectorData(count);
      if (count > 0xFFFF)
        return KX_STS_Failure;
      return newKey(id, IFD::TYPE_DOUBLE, static_cast<uint16_t>(count), values, key);
    }
    case KXI_METADATA_DATATYPE_ASCII: {
      const void* values = record.getScalarData();
      const char* text = values ? *static_cast<const char* const*>(values) : nullptr;
      if (text == nullptr)
        return KX_STS_Failure;
      // The count includes the terminator: "UTM" makes a key of 4 bytes, and 65534 characters are
      // the longest text that fits.
      size_t length = std::strlen(text);
      if (length + 1 > 0xFFFF)
        return KX_STS_Failure;
      return newKey(id, IFD::TYPE_ASCII, static_cast<uint16_t>(length + 1), text, key);
    }
    default:
      return KX_STS_Failure;
  }
}

// A resolution as a TIFF rational: scaled by powers of 8 while it stays below 2^28, so
// that small and fractional values keep their precision.
void toRational(double v, uint32_t out[2]) {
  constexpr double Limit = 268435456.0;
  double denominator = 1.0;
  if (v > 0.0 && v < Limit) {
    // 1.0 is multiplied ten times and becomes 2^30 over 2^30; 300 stops after seven steps at
    // 629145600 over 2097152. Since v was below 2^28 before the last step, it ends below 2^31 and
    // fits 32 bits, and the denominator is at most 2^30.
    do {
      v *= 8.0;
      denominator *= 8.0;
    } while (v < Limit && denominator <= 268435455.0);
    out[0] = static_cast<uint32_t>(v + 0.5);
    out[1] = static_cast<uint32_t>(denominator);
    return;
  }
  // Out of that range the value is kept as the low 32 bits of its integer part; NaN and
  // values beyond 64 bits are clamped first, since converting them is undefined.
  double rounded = v + 0.5;
  int64_t whole = 0;
  if (std::isnan(rounded))
    whole = 0;
  else if (rounded >= 9223372036854775807.0)
    whole = INT64_MAX;
  else if (rounded <= -9223372036854775808.0)
    whole = INT64_MIN;
  else
    whole = static_cast<int64_t>(rounded);
  out[0] = static_cast<uint32_t>(static_cast<uint64_t>(whole));
  out[1] = 1;
}

KX_STATUS writeAll(KXIOStreamInf& stream, const void* data, uint32_t n) {
  return stream.write(static_cast<const uint8_t*>(data), n) == n ? KX_STS_Success : KX_STS_GeoBadTIFFIFDWrite;
}

// The directory of the box payload at the stream's position: count, entries, no next.
KX_STATUS writeDirectory(KXIOStreamInf& stream, const IFD& ifd) {
  // Takes 2 bytes for the count, 12 for each entry and 4 for the next-directory offset. That size
  // is the same in both passes of writeZBQBox, so the second can overwrite the first in place.
  const uint16_t count = static_cast<uint16_t>(ifd.getNumEntries());
  KX_STATUS status = writeAll(stream, &count, 2);
  for (uint16_t i = 0; status == KX_STS_Success && i < count; ++i)
    status = ifd.getEntry(i)->writeEntry(stream, false, false);
  const uint32_t next = 0;
  if (status == KX_STS_Success)
    status = writeAll(stream, &next, 4);
  return status;
}

}  // namespace

// ---- GeoTIFFDirectory ----

GeoTIFFDirectory::GeoKey::GeoKey(uint16_t id_, uint16_t type_, uint16_t count_, const void* values_)
    : id(id_), type(type_), count(count_) {
  // A count of zero allocates nothing. Otherwise the buffer starts zeroed, and a null values_
  // leaves it so, which load uses for padded and empty keys.
  size_t bytes = static_cast<size_t>(count) * IFD::typeBytes(type);
  if (bytes == 0)
    return;
  values = new (std::nothrow) uint8_t[bytes]();
  if (values == nullptr)
    throw KXUtilException(KX_STS_OutOfMemory);
  if (values_ != nullptr)
    std::memcpy(values, values_, bytes);
}

// Deleting a key deletes the rest of its list as well, so a key taken out of a list must have its
// next cleared first. The tail is freed in a loop, so a long list does not nest destructor calls.
GeoTIFFDirectory::GeoKey::~GeoKey() {
  delete[] values;
  deleteKeys(next);
}

GeoTIFFDirectory::GeoTIFFDirectory() = default;

GeoTIFFDirectory::~GeoTIFFDirectory() { deleteKeys(m_first); }

// Takes ownership of the key, also when a full directory makes it fail. The list stays in
// ascending id order, as GeoTIFF requires and findGeoKey relies on: adding 2048 to 1024 and 3072
// puts it between them. A key with an id already present replaces the old one without changing the
// count.
KX_STATUS GeoTIFFDirectory::addGeoKey(GeoKey* key) {
  if (key == nullptr)
    return KX_STS_BadFunctionParameter;
  GeoKey** link = &m_first;
  while (*link != nullptr && (*link)->id < key->id)
    link = &(*link)->next;
  if (*link != nullptr && (*link)->id == key->id) {
    GeoKey* old = *link;
    key->next = old->next;
    // Otherwise deleting the old key would delete the keys behind it, which now belong to the new
    // one.
    old->next = nullptr;
    delete old;
    *link = key;
    return KX_STS_Success;
  }
  if (m_count == 0xFFFF) {  // the key directory counts its keys in 16 bits
    delete key;
    return KX_STS_Failure;
  }
  key->next = *link;
  *link = key;
  ++m_count;
  return KX_STS_Success;
}

// Walks from the start on each call and gives null past the last key.
GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::getGeoKey(uint16_t index) const {
  GeoKey* key = m_first;
  for (uint16_t i = 0; key != nullptr && i < index; ++i)
    key = key->next;
  return key;
}

GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::findGeoKey(uint16_t id) const {
  for (GeoKey* key = m_first; key != nullptr && key->id <= id; key = key->next)
    if (key->id == id)
      return key;
  return nullptr;
}

// Adds the keys of the IFD to the list. A missing directory, or one too short for a header and one
// key, is success with nothing added. A parameter reference outside its entry fails the whole
// load, leaving the keys read before it in place.
KX_STATUS GeoTIFFDirectory::load(const IFD& ifd) {
  const IFD::Entry* keys = ifd.findEntry(KXI_TIFFTAG_GEO_KEY_DIRECTORY);
  if (keys == nullptr)
    return KX_STS_Success;
  if (keys->type != IFD::TYPE_SHORT || keys->data == nullptr)
    return KX_STS_Failure;
  if (keys->count < 8)
    return KX_STS_Success;
  // The fourth header value is the key count, and it is capped by what the entry holds. With 12
  // values and a header that claims 5 keys, 12 / 4 - 1 leaves 2.
  uint64_t numKeys = std::min<uint64_t>(shortAt(*keys, 3), keys->count / 4 - 1);
  const IFD::Entry* doubles = typedEntry(ifd, KXI_TIFFTAG_GEO_DOUBLE_PARAMS, IFD::TYPE_DOUBLE);
  const IFD::Entry* ascii = typedEntry(ifd, KXI_TIFFTAG_GEO_ASCII_PARAMS, IFD::TYPE_ASCII);
  for (uint64_t k = 0; k < numKeys; ++k) {
    // Key k starts after the four header values, so key 0 is at index 4 and holds id, location,
    // count and value in that order.
    const uint64_t at = 4 * (k + 1);
    const uint16_t id = shortAt(*keys, at);
    const uint16_t location = shortAt(*keys, at + 1);
    const uint16_t count = shortAt(*keys, at + 2);
    const uint16_t value = shortAt(*keys, at + 3);
    GeoKey* key = nullptr;
    KX_STATUS status;
    if (location == 0) {
      // A key stored in place has one value; a larger count is padded with zeros.
      status = newKey(id, IFD::TYPE_SHORT, count ? count : 1, nullptr, key);
      if (status == KX_STS_Success)
        std::memcpy(key->values, &value, 2);
    } else if (location == KXI_TIFFTAG_GEO_DOUBLE_PARAMS) {
      // Added in 64 bits, so the sum of two 16-bit numbers cannot wrap and slip past the check.
      if (doubles == nullptr || uint64_t(value) + count > doubles->count)
        return KX_STS_Failure;
      status = newKey(id, IFD::TYPE_DOUBLE, count, doubles->data + 8 * uint64_t(value), key);
    } else if (location == KXI_TIFFTAG_GEO_ASCII_PARAMS) {
      if (ascii == nullptr || uint64_t(value) + count > ascii->count)
        return KX_STS_Failure;
      if (count == 0) {
        status = newKey(id, IFD::TYPE_ASCII, 1, nullptr, key);
      } else {
        status = newKey(id, IFD::TYPE_ASCII, count, ascii->data + value, key);
        if (status == KX_STS_Success)
          key->values[count - 1] = '\0';  // the "|" that ends each text
      }
    } else {
      return KX_STS_Failure;
    }
    if (status != KX_STS_Success)
      return status;
    // The list owns the key from here on, whatever the status.
    status = addGeoKey(key);
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

// Splits the keys into up to three entries: four shorts per key in the directory, and the doubles
// and texts in two shared pools that the directory indexes. Keys 1024 = 1 and 1026 = "WGS 84" give
// the directory 1, 1, 0, 2, then 1024, 0, 1, 1, then 1026, the ASCII tag, 7, 0, with the text pool
// "WGS 84|".
KX_STATUS GeoTIFFDirectory::save(IFD& ifd) const {
  if (m_count == 0)
    return KX_STS_Success;
  std::vector<uint16_t> directory = {1, 1, 0, m_count};
  std::vector<double> doubles;
  std::string ascii;
  for (const GeoKey* key = m_first; key != nullptr; key = key->next) {
    uint16_t location = 0;
    uint64_t value = 0;
    switch (key->type) {
      case IFD::TYPE_SHORT:
        if (key->count > 0) {
          uint16_t first;
          std::memcpy(&first, key->values, 2);
          value = first;
        }
        break;
      case IFD::TYPE_DOUBLE:
        location = KXI_TIFFTAG_GEO_DOUBLE_PARAMS;
        value = doubles.size();
        for (uint16_t i = 0; i < key->count; ++i) {
          double d;
          std::memcpy(&d, key->values + 8 * i, 8);
          doubles.push_back(d);
        }
        break;
      case IFD::TYPE_ASCII: {
        location = KXI_TIFFTAG_GEO_ASCII_PARAMS;
        value = ascii.size();
        // The terminator is dropped and '|' takes its place, so the count of 7 for "WGS 84" still
        // covers the text and its end mark. load turns the mark back into a terminator.
        size_t length = key->count ? strnlen(reinterpret_cast<const char*>(key->values), key->count) : 0;
        ascii.append(reinterpret_cast<const char*>(key->values), length);
        ascii.push_back('|');
        break;
      }
      default:
        return KX_STS_Failure;
    }
    // Parameter indexes are 16-bit in the key record: refuse rather than wrap.
    if (value > 0xFFFF)
      return KX_STS_Failure;
    directory.insert(directory.end(), {key->id, location, key->count, static_cast<uint16_t>(value)});
  }
  KX_STATUS status = addEntry(ifd, KXI_TIFFTAG_GEO_KEY_DIRECTORY, IFD::TYPE_SHORT, directory.size(),
                              directory.data());
  if (status == KX_STS_Success && !doubles.empty())
    status = addEntry(ifd, KXI_TIFFTAG_GEO_DOUBLE_PARAMS, IFD::TYPE_DOUBLE, doubles.size(),
                      doubles.data());
  if (status == KX_STS_Success && !ascii.empty())
    status = addEntry(ifd, KXI_TIFFTAG_GEO_ASCII_PARAMS, IFD::TYPE_ASCII, ascii.size() + 1,
                      ascii.c_str());
  return status;
}

// ---- libgeotiff methods ----

tagtype_t myGTIFTagType(TIFF*, uint16_t tag) {
  switch (tag) {
    case KXI_TIFFTAG_MODEL_PIXEL_SCALE:
    case KXI_TIFFTAG_MODEL_TIEPOINT:
    case KXI_TIFFTAG_MODEL_TRANSFORMATION:
    case KXI_TIFFTAG_GEO_DOUBLE_PARAMS:
      return TYPE_DOUBLE;
    case KXI_TIFFTAG_GEO_KEY_DIRECTORY:
      return TYPE_SHORT;
    case KXI_TIFFTAG_GEO_ASCII_PARAMS:
      return TYPE_ASCII;
    default:
      return TYPE_UNKNOWN;
  }
}

int myGTIFGetField(TIFF* handle, uint16_t tag, int* count, void* values) {
  // libgeotiff reads as many values of its own type for the tag as the count says: an
  // entry of another type (or of a type the directory reader does not know, kept with
  // its count and no values) reads as absent.
  uint16_t type;
  switch (myGTIFTagType(handle, tag)) {
    case TYPE_DOUBLE:
      type = IFD::TYPE_DOUBLE;
      break;
    case TYPE_SHORT:
      type = IFD::TYPE_SHORT;
      break;
    case TYPE_ASCII:
      type = IFD::TYPE_ASCII;
      break;
    default:
      return 0;
  }
  // libgeotiff takes the count as an int, so an entry beyond that range reads as absent instead of
  // turning negative.
  const IFD::Entry* entry = typedEntry(asIFD(handle), tag, type);
  if (entry == nullptr || entry->count > 0x7FFFFFFF)
    return 0;
  // libgeotiff frees the copy with its own allocator; a text gets a terminator past
  // its count (the allocator zeroes).
  uint64_t bytes = entry->dataSize();
  void* copy = kxiGTIFAlloc(bytes + 1);
  if (copy == nullptr)
    return 0;
  if (bytes)
    std::memcpy(copy, entry->data, bytes);
  *static_cast<void**>(values) = copy;
  *count = static_cast<int>(entry->count);
  return 1;
}

// Receives the keys while GTIFWriteKeys runs and returns 1 for success, 0 for failure. For texts
// the count is ignored and the length measured, so values must be terminated.
int myGTIFSetField(TIFF* handle, uint16_t tag, int count, void* values) {
  IFD& ifd = asIFD(handle);
  KX_STATUS status;
  switch (tag) {
    case KXI_TIFFTAG_MODEL_PIXEL_SCALE:
    case KXI_TIFFTAG_MODEL_TIEPOINT:
    case KXI_TIFFTAG_MODEL_TRANSFORMATION:
    case KXI_TIFFTAG_GEO_DOUBLE_PARAMS:
      status = addEntry(ifd, tag, IFD::TYPE_DOUBLE, count > 0 ? count : 0, values);
      break;
    case KXI_TIFFTAG_GEO_KEY_DIRECTORY:
      status = addEntry(ifd, tag, IFD::TYPE_SHORT, count > 0 ? count : 0, values);
      break;
    case KXI_TIFFTAG_GEO_ASCII_PARAMS: {
      const char* text = static_cast<const char*>(values);
      status = addEntry(ifd, tag, IFD::TYPE_ASCII, std::strlen(text) + 1, text);
      break;
    }
    default:
      return 0;
  }
  return status == KX_STS_Success ? 1 : 0;
}

// The handle keeps a pointer to the IFD, so the IFD has to outlive it.
GTIF* myGTIFNew(IFD& ifd) {
  return kxiNewGTIF(&ifd, KXIGeoTIFFTagMethods{myGTIFGetField, myGTIFSetField, myGTIFTagType});
}

// ---- KXIGeoTIFFMetadata ----

bool KXIGeoTIFFMetadata::hasGeoTIFFTags(const IFD& ifd) {
  const uint16_t tags[] = {KXI_TIFFTAG_MODEL_PIXEL_SCALE,   KXI_TIFFTAG_INTERGRAPH_MATRIX,
                           KXI_TIFFTAG_MODEL_TIEPOINT,      KXI_TIFFTAG_MODEL_TRANSFORMATION,
                           KXI_TIFFTAG_GEO_KEY_DIRECTORY,   KXI_TIFFTAG_GEO_DOUBLE_PARAMS,
                           KXI_TIFFTAG_GEO_ASCII_PARAMS};
  for (uint16_t tag : tags)
    if (ifd.findEntry(tag) != nullptr)
      return true;
  return false;
}

bool KXIGeoTIFFMetadata::hasGeoTIFFTags(const KXIMetadataDatabase& db) {
  for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    if (db.getDataByIndex(i, record) != KX_STS_Success)
      return false;
    if (isGeoTIFFRecordName(record->getTagName()))
      return true;
  }
  return false;
}

KX_STATUS KXIGeoTIFFMetadata::removeGeoTIFFTags(KXIMetadataDatabase& db) {
  // Runs backwards, since removing a record may shift the ones behind it to lower indexes, and a
  // forward loop would then skip some. With no records the test fails at once.
  for (uint32_t i = db.getIndexCount(); i-- > 0;) {
    const KXIMetadataRecord* record = nullptr;
    KX_STATUS status = db.getDataByIndex(i, record);
    if (status != KX_STS_Success)
      return status;
    if (!isGeoTIFFRecordName(record->getTagName()))
      continue;
    std::string name = record->getTagName();
    status = db.remove(name.c_str());
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

// Lets libgeotiff read the keys through the callbacks, turns them into WKT and checks the result.
// Success does not mean there is a text: keys that define no system give success with wkt null,
// while a conversion that yields nothing is a failure.
KX_STATUS KXIGeoTIFFMetadata::getWKT(IFD& ifd, char*& wkt) {
  wkt = nullptr;
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  GTIF* handle = myGTIFNew(ifd);
  if (handle == nullptr)
    return KX_STS_Failure;
  std::string text;
  {
    KXIGeoLockGuard guard;
    GTIFDefn* defn = GTIFAllocDefn();
    char* raw = nullptr;
    if (defn != nullptr && GTIFGetDefn(handle, defn))
      raw = GTIFGetOGISDefn(handle, defn);
    if (raw != nullptr)
      text = raw;
    // raw was allocated by GDAL, so it is freed with CPLFree and not with delete.
    CPLFree(raw);
    GTIFFreeDefn(defn);
    if (isUndefinedSystem(text))
      text = UndefinedSystem;
    else if (!text.empty())
      text = checkedWKT(text);
  }
  GTIFFree(handle);
  if (text.empty())
    return KX_STS_Failure;
  if (text == UndefinedSystem)
    return KX_STS_Success;
  return KXIGeoMetadataUtils::copyWKT(text, wkt);
}

KX_STATUS KXIGeoTIFFMetadata::putWKT(const char* wkt, IFD& ifd) {
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  if (wkt == nullptr)
    return KX_STS_Failure;
  GTIF* handle = myGTIFNew(ifd);
  if (handle == nullptr)
    return KX_STS_Failure;
  bool ok;
  {
    KXIGeoLockGuard guard;
    // The first call only sets keys in the handle; GTIFWriteKeys then passes them to
    // myGTIFSetField, which adds them to ifd. The handle must be freed after that.
    ok = GTIFSetFromOGISDefn(handle, wkt) && GTIFWriteKeys(handle);
  }
  GTIFFree(handle);
  return ok ? KX_STS_Success : KX_STS_Failure;
}

KX_STATUS KXIGeoTIFFMetadata::loadMetadata(const IFD& ifd, KXIMetadataDatabase& db) {
  GeoTIFFDirectory directory;
  KX_STATUS status = directory.load(ifd);
  if (status != KX_STS_Success)
    return status;
  KXIMetadataEditor editor(db);
  for (uint16_t i = 0; i < directory.getNumGeoKeys(); ++i) {
    const GeoTIFFDirectory::GeoKey* key = directory.getGeoKey(i);
    std::string keyName;
    std::string valueName;
    {
      // libgeotiff names unknown codes in a static buffer.
      KXIGeoLockGuard guard;
      const char* name = GTIFKeyName(static_cast<geokey_t>(key->id));
      keyName = name ? name : "";
      if (key->type == IFD::TYPE_SHORT && key->count == 1) {
        uint16_t value;
        std::memcpy(&value, key->values, 2);
        const char* text = GTIFValueName(static_cast<geokey_t>(key->id), value);
        valueName = text ? text : "";
      }
    }
    // Key 1024 becomes GEOTIFF_NUM::1024::GTModelTypeGeoKey, from which keyIdOf recovers the id
    // when saving.
    const std::string name = std::string(NumPrefix) + std::to_string(key->id) + "::" + keyName;
    const char* recordName = name.c_str();
    switch (key->type) {
      case IFD::TYPE_SHORT: {
        std::vector<uint16_t> values(key->count);
        if (key->count)
          std::memcpy(values.data(), key->values, 2u * key->count);
        status = editor.set_uint16(recordName, values.data(), key->count);
        break;
      }
      case IFD::TYPE_DOUBLE: {
        std::vector<double> values(key->count);
        if (key->count)
          std::memcpy(values.data(), key->values, 8u * key->count);
        status = editor.set_double(recordName, values.data(), key->count);
        break;
      }
      default: {
        std::string text(reinterpret_cast<const char*>(key->values), strnlen(reinterpret_cast<const char*>(key->values), key->count));
        status = editor.set_string(recordName, text.c_str());
        break;
      }
    }
    if (status == KX_STS_Success && key->type == IFD::TYPE_SHORT && key->count == 1) {
      std::string charName = std::string(CharPrefix) + keyName;
      status = editor.set_string(charName.c_str(), valueName.c_str());
    }
    if (status != KX_STS_Success)
      return status;
  }

  double x, y, xRes, yRes, xRot = 0.0, yRot = 0.0;
  const IFD::Entry* scale = ifd.findEntry(KXI_TIFFTAG_MODEL_PIXEL_SCALE);
  const IFD::Entry* matrix = ifd.findEntry(KXI_TIFFTAG_MODEL_TRANSFORMATION);
  // A zero scale is ignored in favour of the matrix. A usable scale without a full tiepoint ends
  // the load with the keys alone, without trying the matrix.
  if (scale != nullptr && scale->count >= 2 && scale->getValueAsDouble(0) != 0.0 &&
      scale->getValueAsDouble(1) != 0.0) {
    xRes = scale->getValueAsDouble(0);
    // Images are stored north up whatever sign the file gives the y scale.
    yRes = -std::fabs(scale->getValueAsDouble(1));
    const IFD::Entry* tie = ifd.findEntry(KXI_TIFFTAG_MODEL_TIEPOINT);
    if (tie == nullptr || tie->count < 6)
      return KX_STS_Success;
    // Moves the position from the tied pixel to pixel 0, 0. With resolution 10, -10 and pixel 2, 3
    // tied to 500000, 4200000, x is 499980 and y is 4200030.
    x = tie->getValueAsDouble(3) - xRes * tie->getValueAsDouble(0);
    y = tie->getValueAsDouble(4) - yRes * tie->getValueAsDouble(1);
  } else if (matrix != nullptr && matrix->count == 16) {
    // The matrix is stored row by row: the first row holds xRes, xRot and x at 0, 1 and 3, the
    // second yRot, yRes and y at 4, 5 and 7.
    xRes = matrix->getValueAsDouble(0);
    xRot = matrix->getValueAsDouble(1);
    x = matrix->getValueAsDouble(3);
    yRot = matrix->getValueAsDouble(4);
    yRes = matrix->getValueAsDouble(5);
    y = matrix->getValueAsDouble(7);
  } else {
    return KX_STS_Success;
  }
  // Type 1 ties coordinates to the pixel's corner, while the database keeps its centre: a corner
  // at 500000, 4200000 with resolution 10, -10 becomes 500005, 4199995. The type is read from the
  // records, so the key loop must run first.
  if (rasterType(db) == 1) {
    x += xRes / 2.0;
    y += yRes / 2.0;
  }
  // A missing or failed WKT does not stop the load: the position is stored without one.
  char* wkt = nullptr;
  // getWKT only reads the directory; the handle API wants it mutable.
  if (getWKT(const_cast<IFD&>(ifd), wkt) != KX_STS_Success)
    wkt = nullptr;
  KXIGeoCoord geo;
  geo.set(x, y, xRes, yRes, xRot, yRot);
  geo.adoptWKT(wkt);
  return geo.writeMetadata(db);
}

// Writes position and keys independently: without a position the keys are still saved. When a step
// fails, entries already added stay in the IFD, so a caller must discard it or accept a partial
// result.
KX_STATUS KXIGeoTIFFMetadata::saveMetadata(const KXIMetadataDatabase& db, IFD& ifd) {
  KXIMetadataAcc acc(db);
  KXIGeoCoord geo;
  if (acc.getGeoCoord(geo) == KX_STS_Success) {
    double x = geo.getX(), y = geo.getY();
    const double xRes = geo.getXRes(), yRes = geo.getYRes();
    const double xRot = geo.getXRot(), yRot = geo.getYRot();
    if (rasterType(db) == 1) {
      x -= xRes / 2.0;
      y -= yRes / 2.0;
    }
    KX_STATUS status;
    // A scale and tiepoint cannot express rotation, so a rotated image needs the full matrix.
    if (xRot != 0.0 || yRot != 0.0 || std::isnan(xRot) || std::isnan(yRot)) {
      const double m[16] = {xRes, xRot, 0, x, yRot, yRes, 0, y, 0, 0, 0, 0, 0, 0, 0, 1};
      status = addEntry(ifd, KXI_TIFFTAG_MODEL_TRANSFORMATION, IFD::TYPE_DOUBLE, 16, m);
    } else {
      // TIFF scales are positive for north-up images, so -10 is written as 10; the tiepoint ties
      // pixel 0, 0.
      const double scale[3] = {xRes, -yRes, 0.0};
      const double tie[6] = {0.0, 0.0, 0.0, x, y, 0.0};
      status = addEntry(ifd, KXI_TIFFTAG_MODEL_PIXEL_SCALE, IFD::TYPE_DOUBLE, 3, scale);
      if (status == KX_STS_Success)
        status = addEntry(ifd, KXI_TIFFTAG_MODEL_TIEPOINT, IFD::TYPE_DOUBLE, 6, tie);
    }
    if (status != KX_STS_Success)
      return status;
  }

  GeoTIFFDirectory directory;
  for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    KX_STATUS status = db.getDataByIndex(i, record);
    if (status != KX_STS_Success)
      return status;
    const int32_t id = keyIdOf(record->getTagName());
    if (id < 0)
      continue;
    GeoTIFFDirectory::GeoKey* key = nullptr;
    // Two names for one id, such as GEO::ProjectedCSTypeGeoKey and GEOTIFF_NUM::3072, end up as
    // one key, and the record later in the database wins. One record that no key can hold fails
    // the whole save.
    status = keyOfRecord(static_cast<uint16_t>(id), *record, key);
    if (status == KX_STS_Success)
      status = directory.addGeoKey(key);
    if (status != KX_STS_Success)
      return status;
  }
  // Key records take precedence, and the stored WKT is converted only when there are none.
  if (directory.getNumGeoKeys() > 0)
    return directory.save(ifd);
  const char* wkt = nullptr;
  if (acc.get_string(KXI_TAG_GEO_WKT, wkt) == KX_STS_Success && wkt != nullptr)
    return putWKT(wkt, ifd);
  return KX_STS_Success;
}

KX_STATUS KXIGeoTIFFMetadata::getWKT(const KXIMetadataDatabase& db, char*& wkt) {
  wkt = nullptr;
  IFD ifd;
  KX_STATUS status = saveMetadata(db, ifd);
  if (status != KX_STS_Success)
    return status;
  return getWKT(ifd, wkt);
}

// The temporary IFD holds keys but no scale or matrix, so loadMetadata stores key records and
// leaves the position alone. Records of keys that the WKT does not set remain.
KX_STATUS KXIGeoTIFFMetadata::putWKT(const char* wkt, KXIMetadataDatabase& db) {
  IFD ifd;
  KX_STATUS status = putWKT(wkt, ifd);
  if (status != KX_STS_Success)
    return status;
  return loadMetadata(ifd, db);
}

// Writes a complete TIFF with one pixel that serves to carry the geo entries. The payload must
// start at stream position 0, because the second pass seeks to the absolute offset 8. Returns
// success with nothing written when saveMetadata adds no entry.
KX_STATUS KXIGeoTIFFMetadata::writeZBQBox(const KXIMetadataDatabase& db, KXIOStreamInf& stream) {
  KXIMetadataAcc acc(db);
  double xResolution = 1.0, yResolution = 1.0;
  if (acc.get_double(KXI_TAG_GEO_XRES, xResolution) != KX_STS_Success)
    xResolution = 1.0;
  if (acc.get_double(KXI_TAG_GEO_YRES, yResolution) != KX_STS_Success)
    yResolution = 1.0;
  // The geo unit record wins over record 132, and 1 is used when neither exists. A record that
  // exists but cannot be read as an integer fails the call.
  int32_t unit = 1;
  KX_STATUS status = KX_STS_Success;
  if (db.has(KXI_TAG_GEO_UNITS))
    status = acc.get_as_int(KXI_TAG_GEO_UNITS, unit);
  else if (db.has(static_cast<KXIMetadataTag>(132)))
    status = acc.get_as_int(static_cast<KXIMetadataTag>(132), unit);
  if (status != KX_STS_Success)
    return status;

  IFD ifd;
  const uint16_t one = 1;
  const uint16_t resolutionUnit = static_cast<uint16_t>(unit);
  uint32_t xRational[2], yRational[2];
  toRational(xResolution, xRational);
  toRational(yResolution, yRational);
  const uint32_t stripOffset = 0;
  status = addEntry(ifd, 256, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 257, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 259, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 262, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 273, IFD::TYPE_LONG, 1, &stripOffset);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 278, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 279, IFD::TYPE_SHORT, 1, &one);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 282, IFD::TYPE_RATIONAL, 1, xRational);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 283, IFD::TYPE_RATIONAL, 1, yRational);
  if (status == KX_STS_Success)
    status = addEntry(ifd, 296, IFD::TYPE_SHORT, 1, &resolutionUnit);
  if (status != KX_STS_Success)
    return status;
  // Ten entries describe the pixel itself, so a higher number after saveMetadata means that geo
  // entries were added.
  const uint64_t baseline = ifd.getNumEntries();
  (void)saveMetadata(db, ifd);
  if (ifd.getNumEntries() == baseline)
    return KX_STS_Success;

  // Header, the directory with placeholder offsets, the pixel, the values, then the
  // directory again with the offsets now known.
  const uint64_t n = ifd.getNumEntries();
  // 8 bytes of header, 2 of count, 12 per entry and 4 of next offset: with 13 entries the pixel is
  // at 170 and the values start at 171.
  const uint32_t pixelPosition = static_cast<uint32_t>(14 + 12 * n);
  std::memcpy(ifd.findEntry(273)->data, &pixelPosition, 4);
  const char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  status = writeAll(stream, header, 8);
  if (status == KX_STS_Success)
    status = writeDirectory(stream, ifd);
  const uint8_t pixel = 0;
  if (status == KX_STS_Success)
    status = writeAll(stream, &pixel, 1);
  for (uint16_t i = 0; status == KX_STS_Success && i < n; ++i)
    status = ifd.getEntry(i)->writeData(stream, false, false);
  if (status != KX_STS_Success)
    return status;
  // Remembered so that the stream is left behind the last value and not inside the directory.
  const int64_t end = stream.tell();
  if (end < 0 || stream.seek(8, KX_IO_SEEK_START) != KX_STS_Success)
    return stream.getLastError();
  status = writeDirectory(stream, ifd);
  if (status != KX_STS_Success)
    return status;
  if (stream.seek(end, KX_IO_SEEK_START) != KX_STS_Success)
    return stream.getLastError();
  return KX_STS_Success;
}

}  // namespace Kestrimond
