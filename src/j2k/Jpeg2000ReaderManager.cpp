/*
 * Turns each codestream of a source into a reader that carries the file's geo-referencing.
 * initialize first builds a short-lived reader per codestream to fill the image descriptions, then
 * parses the GML association through GDAL. Later createImageStage calls gather the geo boxes into
 * a fresh database, initialize a reader with it, and then apply the shared tile mask and the GML
 * geo-referencing. The schema getters read the GDAL object kept from that parse, with m_hasGML as
 * their guard. initialize must come first, since the box readers use the source unchecked.
 */
#include "j2k/Jpeg2000ReaderManager.h"

#include <gdal/cpl_conv.h>
#include <gdal/cpl_string.h>
#include <gdal/cpl_vsi.h>
#include <gdal/gdaljp2metadata.h>

#include <cstdio>
#include <mutex>
#include <new>

#include "image/kxi_pixel.h"
#include "j2k/JPXBoxSupport.h"
#include "j2k/MDBox.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataEditor.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_support.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() { return new (std::nothrow) Jpeg2000ReaderManager(); }

Jpeg2000ReaderManager::Jpeg2000ReaderManager() = default;

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
  m_gml.reset();
  if (m_ownsSource) delete m_source;
}

KX_STATUS Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source, bool ownsSource) {
  if (source == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  // Stored before the steps that can fail, so after a failed initialize the destructor still
  // deletes an owned source.
  m_source = source;
  m_ownsSource = ownsSource;
  // Warnings are dropped; errors are recorded and become 50905 once the codec returns.
  m_warnings.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_IGNORE));
  m_errors.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_FAIL));
  if (m_warnings == nullptr || m_errors == nullptr) return KX_STS_OutOfMemory;

  const uint32_t count = m_source->getNumCodestreams();
  setNumImages(count);
  try {
    m_settings.assign(count, Settings{});
    m_info.assign(count, Jpeg2000ImageInfo{});
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  // Opens every codestream once, with the same values as the Settings defaults, to record its
  // description. One codestream that can't be opened fails the whole initialize.
  for (uint32_t i = 0; i < count; ++i) {
    JPCReader* reader = nullptr;
    const KX_STATUS status = createImageStage(i, true, -1.0f, reader);
    if (status != KX_STS_Success) {
      // A failed call can still hand back a reader, because the pointer is set before the reader
      // is initialized; without this release it would leak.
      if (reader != nullptr) reader->release();
      return status;
    }
    // The description is held by value, so it stays usable after the reader is released.
    Jpeg2000ImageInfo& info = m_info[i];
    info.width = reader->getWidth();
    info.height = reader->getHeight();
    info.numBands = reader->getPixelProps().getNumBands();
    info.dataType = reader->getPixelProps().getDataType();
    info.colorSpace = reader->getPixelProps().getColorSpace();
    info.geoCoord = reader->getGeoCoord();
    reader->release();
  }
  // Runs after the loop, so the geoCoord values recorded above were taken without the GML
  // override; readers created from here on receive it.
  return readGML();
}

KX_STATUS Jpeg2000ReaderManager::prepImageStage(uint32_t index, bool persistent, float rate) {
  // An index past the last codestream is ignored and still reports success.
  if (index < m_settings.size()) m_settings[index] = Settings{persistent, rate};
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  stage = nullptr;
  // Falls back to the defaults (persistent, rate -1) for an index without settings; whether such
  // an index is an error is left to the reader's own initialize.
  const Settings settings = index < m_settings.size() ? m_settings[index] : Settings{};
  JPCReader* reader = nullptr;
  const KX_STATUS status = createImageStage(index, settings.persistent, settings.rate, reader);
  if (status != KX_STS_Success) {
    if (reader != nullptr) reader->release();
    return status;
  }
  // Set only on success, so the caller sees either a usable stage or null.
  stage = reader;
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::createImageStage(uint32_t index, bool persistent, float rate, JPCReader*& reader) {
  reader = nullptr;
  if (m_source == nullptr) return KXUtilStatusData::push(KX_STS_BadCallingContext);
  try {
    KXIMetadataDatabase metadata;
    // The boxes are read again for each reader, and the result is not checked because loadMetadata
    // always returns 0: a file with a broken geo box still opens.
    loadMetadata(metadata);
    reader = JPCReader::create();
    if (reader == nullptr) return KX_STS_OutOfMemory;
    KX_STATUS status = reader->initialize(this, m_source, index, persistent, rate, metadata);
    if (status != KX_STS_Success) return status;
    if (!m_tileMask.empty()) reader->setTileMaskList(m_tileMask.data(), uint32_t(m_tileMask.size()));
    // A world file takes precedence over the GML. The override comes after initialize because it
    // replaces the geo-referencing the reader got from the metadata database.
    if (m_hasGML && m_source->getWorldFileStream() == nullptr) return reader->overrideGeoCoord(m_gmlGeoCoord);
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

const Jpeg2000ImageInfo* Jpeg2000ReaderManager::getImageInfo(uint32_t index) const {
  return index < m_info.size() ? &m_info[index] : nullptr;
}

uint32_t Jpeg2000ReaderManager::getNumCodestreams() const { return getNumImages(); }

const char* Jpeg2000ReaderManager::getSrcID() const { return m_source != nullptr ? m_source->getSrcID() : nullptr; }

KX_STATUS Jpeg2000ReaderManager::readMetadataBox(const uint8_t uuid[16], uint8_t*& bytes, uint32_t& length) {
  // On success the caller owns the bytes and frees them with delete[], as uuidBoxStream and
  // processZBQBox do through their unique_ptr.
  return m_source->readMetadataBox(uuid, bytes, length);
}

KX_STATUS Jpeg2000ReaderManager::readMetadataBox2(const uint8_t uuid[16], KXIOStreamInf& stream) {
  return m_source->readMetadataBox2(uuid, stream);
}

// A manager without a source counts as a raw codestream. isJP2 and isJP2Compatible rely on this:
// they test isJPC first and so never reach through a null source or family.
bool Jpeg2000ReaderManager::isJPC() const { return m_source == nullptr || m_source->getFamilySource() == nullptr; }

bool Jpeg2000ReaderManager::isJP2() const { return !isJPC() && m_source->getFamilySource()->is_jp2(); }

bool Jpeg2000ReaderManager::isJP2Compatible() const {
  return !isJPC() && m_source->getFamilySource()->is_jp2_compatible();
}

KX_STATUS Jpeg2000ReaderManager::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  try {
    // A null or empty list removes the mask, and readers created afterwards get no setTileMaskList
    // call.
    if (tiles == nullptr || count == 0) {
      m_tileMask.clear();
    } else {
      m_tileMask.assign(tiles, tiles + count);
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS Jpeg2000ReaderManager::loadMetadata(KXIMetadataDatabase& db) {
  // Each status is dropped on purpose of the fixed result, so a box that fails to parse does not
  // keep the following ones from being read.
  processKXIBox(db);
  processZBQBox(db);
  processGeoTIFFBox(db);
  return KX_STS_Success;
}

namespace {

// The data of a uuid box in a new temporary stream at its start; null with status 0 when
// the file has no such box.
KX_STATUS uuidBoxStream(Jpeg2000ReaderSource& source, const uint8_t uuid[16], std::unique_ptr<KXIOStreamInf>& out) {
  out.reset();
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  KX_STATUS status = source.readMetadataBox(uuid, bytes, length);
  // A missing box is not an error: callers tell it from a failure by status 0 with a null stream.
  if (status == KX_STS_J2KUuidNotFound) return KX_STS_Success;
  if (status != KX_STS_Success) return status;
  // Takes the array over at once, so every return below frees it.
  std::unique_ptr<uint8_t[]> owner(bytes);
  std::unique_ptr<KXIOStreamInf> stream(KXIOStreamUtils::openTempStream());
  if (stream == nullptr) return KX_STS_OutOfMemory;
  if (length != 0 && stream->write(bytes, length) != length) return stream->getLastError();
  // Writing left the position at the end; the parsers read from the current position and would
  // find nothing.
  status = stream->seek(0, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  out = std::move(stream);
  return KX_STS_Success;
}

}  // namespace

KX_STATUS Jpeg2000ReaderManager::processKXIBox(KXIMetadataDatabase& db) {
  std::unique_ptr<KXIOStreamInf> stream;
  KX_STATUS status = uuidBoxStream(*m_source, J2KUtils::kxi_uuid, stream);
  if (status != KX_STS_Success || stream == nullptr) return status;
  // The block may start with its FF D1 marker; the record reader starts after it.
  uint8_t marker[2] = {0, 0};
  // A block starting FF D1 is read from offset 2. Any other start, or a block shorter than two
  // bytes, is rewound to offset 0 so that the probed bytes are not lost to the record reader.
  if (stream->read(marker, 2) != 2 || marker[0] != 0xFF || marker[1] != 0xD1) {
    status = stream->seek(0, KX_IO_SEEK_START);
    if (status != KX_STS_Success) return status;
  }
  return KXIMetadataClassicalReader(db, *stream).read();
}

KX_STATUS Jpeg2000ReaderManager::processZBQBox(KXIMetadataDatabase& db) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  KX_STATUS status = m_source->readMetadataBox(GeoMDChunk::ZBQ_UUID, bytes, length);
  if (status == KX_STS_J2KUuidNotFound) return KX_STS_Success;
  if (status != KX_STS_Success) return status;
  std::unique_ptr<uint8_t[]> owner(bytes);
  MDBox payload;
  if (payload.ReadMDBox(bytes, length) != 0) return KXUtilStatusData::push(KX_STS_J2KInternalError4);
  // A payload that parses but holds no geo chunk is valid and leaves the database as it was,
  // unlike a chunk whose values can't be fetched.
  if (!payload.HasGeoMDChunk()) return KX_STS_Success;
  double xres = 0, yres = 0, xrot = 0, yrot = 0, x = 0, y = 0;
  if (!payload.GetGeoData(xres, yres, xrot, yrot, x, y)) return KXUtilStatusData::push(KX_STS_J2KInternalError4);
  // The null is the place of the WKT text: this box supplies position, resolution and rotation
  // without a reference system.
  return KXIMetadataEditor(db).setGeoCoord(KXIGeoCoord(x, y, xres, yres, xrot, yrot, nullptr));
}

KX_STATUS Jpeg2000ReaderManager::processGeoTIFFBox(KXIMetadataDatabase& db) {
  std::unique_ptr<KXIOStreamInf> stream;
  KX_STATUS status = uuidBoxStream(*m_source, GeoMDChunk::GeoTIFF_UUID, stream);
  if (status != KX_STS_Success || stream == nullptr) return status;
  IFD ifd;
  // The box data is laid out as a small TIFF, so the geo tags come from its first directory.
  status = ifd.readFirstIFD(*stream);
  if (status != KX_STS_Success) return status;
  return KXIGeoTIFFMetadata::loadMetadata(ifd, db);
}

KX_STATUS Jpeg2000ReaderManager::readGML() {
  m_hasGML = false;
  // The first association labelled "gml.data"; others are passed over.
  const JPXBox* gml = nullptr;
  for (uint32_t i = 0; i < m_source->getNumMetaBoxes() && gml == nullptr; ++i) {
    const JPXBox* box = m_source->getMetaBox(i);
    // The type is checked before each static_cast here, since the list mixes box classes.
    if (box == nullptr || box->getType() != JPX_BOX_ASSOC) continue;
    const JPXBox* first = static_cast<const JPXBoxAssoc*>(box)->getFirst();
    if (first == nullptr || first->getType() != JPX_BOX_LABEL) continue;
    const char* label = static_cast<const JPXBoxLabel*>(first)->getLabel();
    if (label != nullptr && std::strcmp(label, "gml.data") == 0) gml = box;
  }
  if (gml == nullptr) return KX_STS_Success;

  // Kept as a member because the schema getters return pointers into its metadata list.
  m_gml.reset(new (std::nothrow) GDALJP2Metadata());
  if (m_gml == nullptr) return KX_STS_OutOfMemory;
  KXIODynamicMemStream memory;
  KX_STATUS status = memory.initialize(4096, 2.0f);
  if (status == KX_STS_Success) status = memory.open();
  // GDAL parses boxes from a file, so the association is written out again as box bytes, header
  // included, into memory.
  if (status == KX_STS_Success) status = gml->write(&memory, nullptr);
  if (status == KX_STS_Success) status = memory.close();
  if (status != KX_STS_Success) return status;

  char name[64];
  // The buffer's address makes the name, so two buffers alive at the same time can't collide in
  // GDAL's shared in-memory file system.
  std::snprintf(name, sizeof(name), "/vsimem/%p", static_cast<const void*>(memory.data()));
  // FALSE leaves the buffer owned by memory, which must therefore outlive the file; the close and
  // unlink below come before it goes out of scope.
  VSILFILE* file = VSIFileFromMemBuffer(name, const_cast<GByte*>(memory.data()), memory.length(), FALSE);
  if (file == nullptr) return KX_STS_Success;  // GDAL cannot read it: no GML
  bool parsed = false;
  {
    KXCNumericLocaleMonitor numericLocale;
    std::lock_guard<KXUtilMutex> lock(KXIGeoMetadataUtils::mutex());
    // The coverage is read in the axis order its reference system states (latitude first
    // for geographic systems such as EPSG:4326), as every GML writer lays it out; forcing
    // easting-first order would swap the axes of such files.
    if (m_gml->ReadBoxes(file)) parsed = m_gml->ParseGMLCoverageDesc() != 0;
    if (parsed) {
      const double* gt = m_gml->adfGeoTransform;
      char* wkt = nullptr;
      // With no reference system wkt stays null, which CPLFree accepts.
      if (!m_gml->m_oSRS.IsEmpty()) m_gml->m_oSRS.exportToWkt(&wkt);
      try {
        // GDAL's origin is the outer corner of the first pixel, while the position stored here is
        // its centre, half a pixel along both axes. With gt = {100, 10, 0, 200, 0, -10}, x is 100
        // + 5 = 105 and y is 200 - 5 = 195. The order also changes: both resolutions (gt[1],
        // gt[5]) go before both rotations (gt[2], gt[4]).
        m_gmlGeoCoord =
            KXIGeoCoord(gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1], gt[5], gt[2], gt[4], wkt);
      } catch (const KXUtilException& e) {
        // Kept for later instead of returning here, so that the text is freed and the file closed
        // and unlinked first.
        status = e.getStatus();
      }
      CPLFree(wkt);
    }
  }
  VSIFCloseL(file);
  VSIUnlink(name);
  if (status != KX_STS_Success) return status;
  // Set last: GML that doesn't parse leaves m_gml allocated but m_hasGML false, and the file still
  // opens without it.
  m_hasGML = parsed;
  return KX_STS_Success;
}

uint32_t Jpeg2000ReaderManager::getNumEmbeddedSchemas() const {
  // Entries of the list are "name=value" strings, one per embedded document; a null list counts as
  // 0.
  return m_hasGML ? uint32_t(CSLCount(m_gml->papszGMLMetadata)) : 0;
}

const char* Jpeg2000ReaderManager::getSchemaData(uint32_t index) const {
  if (index >= getNumEmbeddedSchemas()) return nullptr;
  // Points at the value inside the list entry, so it is not to be freed and lasts as long as
  // m_gml.
  return CPLParseNameValue(m_gml->papszGMLMetadata[index], nullptr);
}

const char* Jpeg2000ReaderManager::getSchemaLabel(uint32_t index) {
  m_schemaLabel.reset();
  if (index >= getNumEmbeddedSchemas()) return nullptr;
  char* key = nullptr;
  // GDAL allocates the key, so it is copied into m_schemaLabel and released with CPLFree; the
  // caller has nothing to free.
  CPLParseNameValue(m_gml->papszGMLMetadata[index], &key);
  if (key == nullptr) return nullptr;
  m_schemaLabel.reset(new (std::nothrow) char[std::strlen(key) + 1]);
  if (m_schemaLabel != nullptr) std::strcpy(m_schemaLabel.get(), key);
  CPLFree(key);
  return m_schemaLabel.get();
}

const char* Jpeg2000ReaderManager::getRootInstanceString() const {
  // Null as well when the GML has no entry of that name.
  return m_hasGML ? CSLFetchNameValue(m_gml->papszGMLMetadata, "gml.root-instance") : nullptr;
}

}  // namespace Kestrimond
