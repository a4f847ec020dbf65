/*
 * Opens an image from a stream or a file and decodes it strip by strip through a file database and
 * a decoder. Both ways of opening meet in protectedInit, which loads the metadata, builds the
 * cipher and the database, and lets setupProperties derive the image's size, pixel type,
 * coordinates and magnification range from them. The decoder is created by the first successful
 * decodeBegin, after a locked image has been unlocked, and is kept for later scenes. The database
 * and the unlocking code share one cipher object, and all reading goes through one stream, so both
 * must outlive the database.
 */
#include "zorbel/ZG2ImageReader.h"

#include <limits>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "zorbel/ZorbelImageReaderInterface.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "zorbel/Encryption.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/ZorbelReaderStatus.h"
#include "zorbel/zg2_decoder.h"
#include "zorbel/zg2_fileDBInfo.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

constexpr KXIMetadataTag kTagInputName = 102;
constexpr KXIMetadataTag kTagNoDither = 105;
constexpr KXIMetadataTag kTagInputFileSize = 106;

}  // namespace

ZG2ImageReader* ZG2ImageReader::create() { return new (std::nothrow) ZG2ImageReader(); }

ZG2ImageReader::ZG2ImageReader() : ZorbelSingleImageReaderBase(false) {}

ZG2ImageReader::~ZG2ImageReader() {
  // The decoder was built on the database pointer, so it goes before the database.
  delete m_decoder;
  m_decoder = nullptr;
  // The database deciphers with the cipher and reads the stream: it goes first.
  delete m_db;
  m_db = nullptr;
  // The same object as m_db, so it is cleared but not deleted.
  m_dbBase = nullptr;
  delete m_cipher;
  m_cipher = nullptr;
  // Last, because the database reads this stream; a stream handed in by the caller is left to the
  // caller.
  if (m_ownsStream) KXIOStreamUtils::closeStream(m_stream);
}

// The stream is borrowed and must stay valid as long as the reader, since decoding reads it again.
KX_STATUS ZG2ImageReader::initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream,
                                     ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage) {
  return protectedInit(nullptr, stream, false, worldFileStream, memoryUsage, streamUsage);
}

KX_STATUS ZG2ImageReader::initialize(const KXFileSpec& spec, bool useWorldFile, ZorbelMemoryUsage memoryUsage,
                                     ZorbelStreamUsage streamUsage) {
  KXIOStreamInf* stream = ZorbelImageReaderInterface::openImageFile(spec);
  if (stream == nullptr) return KX_STS_ZorbelCantOpenFile;
  KXIOStreamInf* worldFile = openWorldFileStream(spec, useWorldFile);
  const KX_STATUS status = protectedInit(nullptr, stream, true, worldFile, memoryUsage, streamUsage);
  // The world file is needed only during the opening, so it is closed here whatever the status.
  // The image stream stays with the reader, which closes it in its destructor.
  KXIOStreamUtils::closeStream(worldFile);
  return status;
}

KX_STATUS ZG2ImageReader::protectedInit(ZorbelImageStageManager* manager, KXIOStreamInf* stream, bool ownsStream,
                                        KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                                        ZorbelStreamUsage streamUsage) {
  if (stream == nullptr) return KX_STS_BadFunctionParameter;
  // Stream and ownership are recorded before the first step that can fail, so the destructor
  // closes an owned stream after any later error.
  m_stream = stream;
  m_ownsStream = ownsStream;
  KX_STATUS status = KXIGeoImageReader::init(false);
  if (status != 0) return status;

  if (!stream->isOpen()) {
    status = stream->open();
    if (status != 0) return status;
  }
  uint8_t header[8];
  status = stream->seek(0, KX_IO_SEEK_START);
  if (status != 0) return status;
  // A file of fewer than eight bytes is a format error. A read that stopped for another reason
  // reports the stream's own error, or the format error if the stream names none.
  if (stream->read(header, 8) < 8) {
    if (stream->isEOF()) return KX_STS_ZorbelInvalidFileFormat;
    const KX_STATUS error = stream->getLastError();
    return error != 0 ? error : KX_STS_ZorbelInvalidFileFormat;
  }
  // Leaves seven bytes of the file ended by a zero for the interface's init below.
  header[7] = 0;

  // From here each step runs only while status is 0, so that every outcome reaches the one close
  // below. loadMetadata moves the position, and the size is then the position at the end of the
  // stream.
  status = stream->seek(0, KX_IO_SEEK_START);
  if (status == 0) status = loadMetadata();
  if (status == 0) status = stream->seek(0, KX_IO_SEEK_END);
  int64_t size = -1;
  if (status == 0) {
    size = stream->tell();
    if (size < 0) {
      status = stream->getLastError();
      if (status == 0) status = KX_STS_ZG2IOError;
    }
  }
  stream->close();
  if (status != 0) return status;

  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_OutOfMemory;
  {
    KXIMetadataEditor editor(*db);
    // Values from the file's own metadata win; size and name are filled in only where their tags
    // are missing.
    if (!db->has(kTagInputFileSize)) editor.set_input_file_size(double(size));
    const char* id = stream->getID();
    if (id != nullptr && !db->has(kTagInputName)) editor.setInputName(id);
  }
  // The mere presence of the tag turns dithering off; its value is not looked at.
  m_dithered = !db->has(kTagNoDither);
  m_locked = ZorbelEncrypt::isLocked(*db);

  // The allocation of the object itself gives null, while that of its key schedule throws from the
  // constructor; both end as out of memory.
  try {
    m_cipher = new (std::nothrow) Encryption();
  } catch (const KXUtilException&) {
    m_cipher = nullptr;
  }
  if (m_cipher == nullptr) return KX_STS_OutOfMemory;

  ZG2FileDBInfo* database = nullptr;
  try {
    database = new (std::nothrow) ZG2FileDBInfo(stream, m_cipher, m_dithered,
                                                streamUsage == ZORBEL_STREAM_USAGE_KEEP_OPEN,
                                                memoryUsage == ZORBEL_MEMORY_USAGE_HIGH);
  } catch (...) {
    database = nullptr;
  }
  if (database == nullptr) return KX_STS_OutOfMemory;
  try {
    status = database->init();
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (...) {
    status = KX_STS_ZorbelZbletInitError;
  }
  // The database is stored in the members only after its init succeeds. After a failure m_db stays
  // null, and decodeBegin answers with a bad calling context.
  if (status != 0) {
    delete database;
    return status;
  }
  m_db = database;
  m_dbBase = database;

  ZorbelImageReaderInterface::init(memoryUsage, streamUsage, header);
  init(manager);
  return setupProperties(worldFileStream);
}

// Needs an open stream, at any position. Having no metadata is a success: both an offset of 0 and
// other bytes than the marker return 0, whereas a failed seek or a short read is an error. The
// classical reader starts right behind the two marker bytes.
KX_STATUS ZG2ImageReader::loadMetadata() {
  if (m_stream->seek(0, KX_IO_SEEK_START) != 0) return KX_STS_ZorbelMetadataReadError;
  uint32_t offset = 0;
  KX_STATUS status = ZG2FileDBInfo::getMetadataOffset(*m_stream, offset);
  if (status != 0) return status;
  if (offset == 0) return 0;
  if (m_stream->seek(int64_t(offset), KX_IO_SEEK_START) != 0) return KX_STS_ZorbelMetadataReadError;
  uint8_t marker[2] = {0, 0};
  if (m_stream->read(marker, 2) < 2) return KX_STS_ZorbelMetadataReadError;
  if (marker[0] != 0xFF || marker[1] != 0xD1) return 0;
  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_OutOfMemory;
  // A damaged block keeps the records read before the damage; the image still opens.
  KXIMetadataClassicalReader(*db, *m_stream).read();
  return 0;
}

KX_STATUS ZG2ImageReader::setupProperties(KXIOStreamInf* worldFileStream) {
  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_OutOfMemory;

  // The virtual support comes from the file: it must lie inside the image and leave a
  // level count the image has before it becomes the image's size.
  const ZG2Rect support = m_db->getVirtualSupport(0);
  // Subtracted in 64 bits so that a virtual level above the level count shows as negative: 7
  // levels with virtual level 2 leave 5, and 2 with 7 give -5, which is refused below.
  const int64_t levels = int64_t(m_db->getNumLevels()) - m_db->getVirtualLevel();
  if (support.empty() || support.x0 < 0 || support.y0 < 0 || support.width() > std::numeric_limits<int32_t>::max() ||
      support.height() > std::numeric_limits<int32_t>::max() || levels < 0 || levels > 255)
    return KX_STS_ZorbelInvalidFileFormat;
  setDimensions(uint32_t(support.width()), uint32_t(support.height()));

  KXIColorSpace colorSpace = KXI_COLORSPACE_INVALID;
  // The band count alone decides the colour space, so a file with 2 bands, or with more than 4, is
  // refused.
  switch (m_db->getNumBands()) {
    case 1: colorSpace = KXI_COLORSPACE_GRAYSCALE; break;
    case 3: colorSpace = KXI_COLORSPACE_RGB; break;
    case 4: colorSpace = KXI_COLORSPACE_CMYK; break;
    default: return KX_STS_ZorbelUnsupportedColorSpace;
  }
  try {
    KXIPixel pixel(colorSpace, uint16_t(m_db->getNumBands()), KXI_DATATYPE_UINT8);

    KXIGeoCoord geo;
    bool found = false;
    KX_STATUS status = getGeoCoordFromMetadata(*db, geo, found);
    if (status != 0) return status;
    status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
    if (status != 0) return status;

    status = loadMetadataIntoObjects(*db, pixel, true, false);
    if (status != 0) return status;

    // The range spans from the image's coarsest level to level -20; getDimsAtMag turns away
    // magnifications outside it. getNumLevels relies on m_db being set already.
    setMagnification(KXMath::levelToMag(getNumLevels()), KXMath::levelToMag(-20));
    m_locked = ZorbelEncrypt::isLocked(*db);

    if (worldFileStream != nullptr) {
      bool changed = false;
      // The status is passed on as it is, so a world file that cannot be read makes the whole
      // opening fail.
      return readWorldFile(*worldFileStream, changed, false);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return 0;
}

const char* ZG2ImageReader::getSourceName() const { return m_stream != nullptr ? m_stream->getID() : nullptr; }

uint8_t ZG2ImageReader::getNumLevels() const {
  if (m_db == nullptr) return 0;
  const int64_t levels = int64_t(m_db->getNumLevels()) - m_db->getVirtualLevel();
  // Clamped before the cast, which would otherwise turn 256 into 0.
  return uint8_t(levels < 0 ? 0 : levels > 255 ? 255 : levels);
}

KX_STATUS ZG2ImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // Written as a negation so that a NaN magnification is refused too.
  if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) return KX_STS_SceneMagnificationOutOfRange;
  if (m_db == nullptr) return KX_STS_BadCallingContext;
  int32_t w = 0, h = 0;
  m_db->getDimsAtScale(KXMath::magToLevel(mag), w, h);
  // A negative size becomes 0, as the bare cast would turn -1 into 4294967295.
  width = uint32_t(w < 0 ? 0 : w);
  height = uint32_t(h < 0 ? 0 : h);
  return 0;
}

// Needs m_cipher, which decodeBegin checks before calling. A cipher whose key already matches the
// lock returns without a request to the provider.
KX_STATUS ZG2ImageReader::unlock() {
  const KXIMetadataDatabase& db = getMetadata();
  if (ZorbelEncrypt::keyMatchesLock(db, *m_cipher)) return 0;
  // One request to the key provider per call; a failure leaves the image locked so
  // that the next decode asks again.
  return ZorbelEncrypt::unlockCipher(db, *m_cipher);
}

KX_STATUS ZG2ImageReader::decodeBegin(const KXIPixel&, const KXIScene& scene) {
  if (m_db == nullptr || m_cipher == nullptr) return KX_STS_BadCallingContext;
  // Once a decoder exists, later scenes skip the unlocking and the set-up.
  if (m_decoder == nullptr) {
    if (m_locked) {
      const KX_STATUS status = unlock();
      if (status != 0) return status;
    }
    ZG2Decoder* decoder = nullptr;
    try {
      decoder = new (std::nothrow) ZG2Decoder(m_dbBase, getInterruptDelegate());
    } catch (...) {
      decoder = nullptr;
    }
    if (decoder == nullptr) return KX_STS_OutOfMemory;
    const KX_STATUS status = decoder->initialize();
    if (status != 0) {
      delete decoder;
      return status;
    }
    // Stored only after it is initialized, so a failed attempt leaves m_decoder null and the next
    // decodeBegin starts over.
    m_decoder = decoder;
  }
  const KXIGeomRect<int, true> r = scene.getRect();
  const ZG2Rect rect(r.x0, r.y0, r.x1, r.y1);
  ZG2Rect real;
  int32_t level = 0;
  const KX_STATUS status = m_db->getRealSupport(rect, KXMath::magToLevel(scene.getMag()), real, level);
  if (status != 0) return status;
  // The decoder takes the level as 8 bits: without this test a level of 200 would arrive as -56.
  if (level < std::numeric_limits<int8_t>::min() || level > std::numeric_limits<int8_t>::max())
    return KX_STS_ZG2SupportTooLarge;
  return m_decoder->begin(real, int8_t(level), getStripHeight());
}

KX_STATUS ZG2ImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene&) {
  if (m_decoder == nullptr) return KX_STS_BadCallingContext;
  return m_decoder->decodeStrip(buffer);
}

// Ends the scene but keeps the decoder, which the next decodeBegin uses again.
KX_STATUS ZG2ImageReader::decodeEnd() {
  if (m_decoder == nullptr) return KX_STS_BadCallingContext;
  return m_decoder->end();
}

}  // namespace Kestrimond
