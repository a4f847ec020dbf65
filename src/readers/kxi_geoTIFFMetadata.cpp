#include "readers/kxi_geoTIFFMetadata.h"

#include <algorithm>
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
#include "support/kxi_metadataDatabase.h"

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

IFD& asIFD(TIFF* handle) { return *reinterpret_cast<IFD*>(handle); }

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

// The WKT as this system exports it; without its root authority when that EPSG code
// describes another system, so that a wrong code is not passed on.
std::string checkedWKT(const std::string& text) {
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(text.c_str());
  if (!srs)
    return text;
  std::string wkt = KXIGDALAdapter::exportWKT(srs.get());
  if (wkt.empty())
    return text;
  const char* authority = OSRGetAuthorityName(srs.get(), nullptr);
  const char* code = OSRGetAuthorityCode(srs.get(), nullptr);
  if (authority != nullptr && std::strcmp(authority, "EPSG") == 0 && code != nullptr) {
    KXIGDALAdapter::SRS fromCode = KXIGDALAdapter::newSRS();
    if (fromCode && OSRImportFromEPSG(fromCode.get(), std::atoi(code)) == OGRERR_NONE &&
        !KXIGDALAdapter::sameSystems(srs.get(), fromCode.get()))
      wkt = KXIGDALAdapter::withoutNodes(wkt, "AUTHORITY", true);
  }
  return wkt;
}

}  // namespace

// ---- GeoTIFFDirectory ----

GeoTIFFDirectory::GeoKey::GeoKey(uint16_t id_, uint16_t type_, uint16_t count_, const void* values_)
    : id(id_), type(type_), count(count_) {
  size_t bytes = static_cast<size_t>(count) * IFD::typeBytes(type);
  if (bytes == 0)
    return;
  values = new (std::nothrow) uint8_t[bytes]();
  if (values == nullptr)
    throw KXUtilException(KX_STS_OutOfMemory);
  if (values_ != nullptr)
    std::memcpy(values, values_, bytes);
}

GeoTIFFDirectory::GeoKey::~GeoKey() {
  delete[] values;
  deleteKeys(next);
}

GeoTIFFDirectory::GeoTIFFDirectory() = default;

GeoTIFFDirectory::~GeoTIFFDirectory() { deleteKeys(m_first); }

KX_STATUS GeoTIFFDirectory::addGeoKey(GeoKey* key) {
  if (key == nullptr)
    return KX_STS_BadFunctionParameter;
  GeoKey** link = &m_first;
  while (*link != nullptr && (*link)->id < key->id)
    link = &(*link)->next;
  if (*link != nullptr && (*link)->id == key->id) {
    GeoKey* old = *link;
    key->next = old->next;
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

KX_STATUS GeoTIFFDirectory::load(const IFD& ifd) {
  const IFD::Entry* keys = ifd.findEntry(KXI_TIFFTAG_GEO_KEY_DIRECTORY);
  if (keys == nullptr)
    return KX_STS_Success;
  if (keys->type != IFD::TYPE_SHORT || keys->data == nullptr)
    return KX_STS_Failure;
  if (keys->count < 8)
    return KX_STS_Success;
  uint64_t numKeys = std::min<uint64_t>(shortAt(*keys, 3), keys->count / 4 - 1);
  const IFD::Entry* doubles = typedEntry(ifd, KXI_TIFFTAG_GEO_DOUBLE_PARAMS, IFD::TYPE_DOUBLE);
  const IFD::Entry* ascii = typedEntry(ifd, KXI_TIFFTAG_GEO_ASCII_PARAMS, IFD::TYPE_ASCII);
  for (uint64_t k = 0; k < numKeys; ++k) {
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
    status = addGeoKey(key);
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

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
  const IFD::Entry* entry = asIFD(handle).findEntry(tag);
  if (entry == nullptr || entry->count > 0x7FFFFFFF)
    return 0;
  // libgeotiff frees the copy with its own allocator.
  uint64_t bytes = entry->dataSize();
  void* copy = kxiGTIFAlloc(bytes ? bytes : 1);
  if (copy == nullptr)
    return 0;
  if (bytes)
    std::memcpy(copy, entry->data, bytes);
  *static_cast<void**>(values) = copy;
  *count = static_cast<int>(entry->count);
  return 1;
}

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
    CPLFree(raw);
    GTIFFreeDefn(defn);
    if (!text.empty() && text != "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]")
      text = checkedWKT(text);
  }
  GTIFFree(handle);
  if (text.empty())
    return KX_STS_Failure;
  if (text == "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]")
    return KX_STS_Success;
  wkt = new (std::nothrow) char[text.size() + 1];
  if (wkt == nullptr)
    return KX_STS_OutOfMemory;
  std::memcpy(wkt, text.c_str(), text.size() + 1);
  return KX_STS_Success;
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
    ok = GTIFSetFromOGISDefn(handle, wkt) && GTIFWriteKeys(handle);
  }
  GTIFFree(handle);
  return ok ? KX_STS_Success : KX_STS_Failure;
}

}  // namespace Kestrimond
