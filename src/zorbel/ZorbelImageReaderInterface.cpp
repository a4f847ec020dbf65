/*
 * Holds what a reader knows about its file and password, and decides the file's generation. The
 * getZorbelGeneration overloads lead from file to stream to eight bytes, so the version rule
 * stands in one place. A password becomes a delegate whose provider is registered for later key
 * requests. The world-file helper reports trouble as a null stream, so an image opens without one.
 */
#include "zorbel/ZorbelImageReaderInterface.h"

#include <cstring>
#include <new>

#include "image/kxi_geoCoord.h"
#include "readers/kxi_doqMetadata.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_imgMetadata.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/ZorbelReaderStatus.h"

namespace Kestrimond {

namespace {

const uint8_t kMagic[4] = {'z', 'o', 'r', 'b'};

// Reads the first 8 bytes and leaves the stream at its start.
KX_STATUS readHeaderBytes(KXIOStreamInf& stream, uint8_t bytes[8]) {
  KX_STATUS status = stream.seek(0, KX_IO_SEEK_START);
  if (status != 0) return status;
  // A short read at the end of the stream means a file too small to be Zorbel. Otherwise the
  // stream's own error is returned, and if it has none the format error stands in, so a short read
  // cannot end with status 0.
  if (stream.read(bytes, 8) < 8) {
    if (stream.isEOF()) return KX_STS_ZorbelInvalidFileFormat;
    const KX_STATUS error = stream.getLastError();
    return error != 0 ? error : KX_STS_ZorbelInvalidFileFormat;
  }
  return stream.seek(0, KX_IO_SEEK_START);
}

}  // namespace

// A delegate given through setPasswordDelegate belongs to its caller and is left alone.
ZorbelImageReaderInterface::~ZorbelImageReaderInterface() { delete m_ownPasswordDelegate; }

KX_STATUS ZorbelImageReaderInterface::init(ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage,
                                           const uint8_t header[8]) {
  m_memoryUsage = memoryUsage;
  m_streamUsage = streamUsage;
  std::memcpy(m_header, header, 8);
  return 0;
}

void ZorbelImageReaderInterface::setPasswordDelegate(ZorbelPasswordDelegate* delegate) {
  // Null clears this pointer but withdraws no provider registered earlier.
  m_passwordDelegate = delegate;
  if (delegate != nullptr) delegate->registerProvider();
}

void ZorbelImageReaderInterface::setPassword(const char* text) {
  ZorbelSimplePasswordDelegate* own = nullptr;
  try {
    // nothrow covers the object's own allocation; the constructor can still throw, and both cases
    // end in the same exception below. The members are untouched until then, so the former
    // password stays in force.
    own = new (std::nothrow) ZorbelSimplePasswordDelegate(text);
  } catch (const KXUtilException&) {
    own = nullptr;
  }
  if (own == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  // The old delegate's provider detaches when it dies; the new one replaces it in the
  // registry before that.
  ZorbelSimplePasswordDelegate* old = m_ownPasswordDelegate;
  m_ownPasswordDelegate = own;
  setPasswordDelegate(own);
  delete old;
}

KXIOStreamInf* ZorbelImageReaderInterface::openWorldFileStream(const KXFileSpec& imageSpec, bool useWorldFile) {
  if (!useWorldFile || imageSpec.empty()) return nullptr;
  // Zero-filled, so an extension of up to three characters stays terminated.
  char extension[4] = {0, 0, 0, 0};
  if (KXIGeoCoord::getWorldFileExtension(imageSpec, extension) != 0) return nullptr;
  try {
    const KXFileSpec worldFile = imageSpec.replaceSuffix(extension);
    if (worldFile.empty() || !KXFileUtils::fileExists(worldFile)) return nullptr;
    return KXIOStreamUtils::openFileStream(worldFile, "rb");
  } catch (const KXUtilException&) {
    return nullptr;
  }
}

KXIOStreamInf* ZorbelImageReaderInterface::openImageFile(const KXFileSpec& spec) {
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  if (stream == nullptr) {
    // The status code alone cannot name the file, so the name is pushed along with it.
    KXUtilStatusData::pushBegin(KX_STS_ZorbelCantOpenFile);
    KXUtilStatusData::pushFileSpec(spec);
    KXUtilStatusData::pushEnd();
  }
  return stream;
}

KX_STATUS ZorbelImageReaderInterface::getGeoCoordFromMetadata(const KXIMetadataDatabase& db, KXIGeoCoord& geo,
                                                              bool& found) {
  found = false;
  const KX_STATUS status = geo.readMetadata(db, found);
  if (status != 0) return status;
  // Nothing found, or a text already present, needs no search in the other records.
  if (!found || geo.getWKT() != nullptr) return status;

  char* wkt = nullptr;
  // The results of the getWKT calls are dropped and the pointer decides. GeoTIFF tags that yield
  // no text therefore fall through to the DOQ records, then to the IMG records.
  if (KXIGeoTIFFMetadata::hasGeoTIFFTags(db)) KXIGeoTIFFMetadata::getWKT(db, wkt);
  if (wkt == nullptr && KXIDOQMetadata::hasDOQTags(db)) KXIDOQMetadata::getWKT(db, wkt);
  if (wkt == nullptr && KXIIMGMetadata::hasIMGTags(db)) KXIIMGMetadata::getWKT(db, wkt);
  // The text is handed to geo and not freed here.
  if (wkt != nullptr) geo.adoptWKT(wkt);
  return status;
}

KX_STATUS ZorbelImageReaderInterface::getZorbelGeneration(const uint8_t bytes[8], int& generation, bool& raster) {
  // Cleared first, so that a failure leaves generation 0 and no raster.
  generation = 0;
  raster = false;
  if (std::memcmp(bytes, kMagic, 4) != 0) return KX_STS_ZorbelInvalidFileFormat;
  const uint8_t major = bytes[4];
  const uint8_t minor = bytes[5];
  if (major == 1 || major == 2) {
    generation = 2;
    raster = true;
  } else if (major == 3) {
    // The minor version splits major 3: 3.3 is generation 3, while 3.4 and 3.9 are generation 4.
    // Major 4 is generation 4 as well but without raster, so callers need both outputs to tell
    // images from point data.
    generation = minor >= 4 ? 4 : 3;
    raster = true;
  } else if (major == 4) {
    generation = 4;
    raster = false;
  } else {
    return KX_STS_ZorbelUnsupportedVersion;
  }
  return 0;
}

KX_STATUS ZorbelImageReaderInterface::getZorbelGeneration(KXIOStreamInf& stream, int& generation, bool& raster) {
  generation = 0;
  raster = false;
  uint8_t bytes[8];
  const KX_STATUS status = readHeaderBytes(stream, bytes);
  if (status != 0) return status;
  return getZorbelGeneration(bytes, generation, raster);
}

KX_STATUS ZorbelImageReaderInterface::getZorbelGeneration(const KXFileSpec& spec, int& generation, bool& raster) {
  generation = 0;
  raster = false;
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  if (stream == nullptr) return KX_STS_ZorbelInvalidFileFormat;
  const KX_STATUS status = getZorbelGeneration(*stream, generation, raster);
  // The stream was opened here and is closed whether or not the header was accepted.
  KXIOStreamUtils::closeStream(stream);
  return status;
}

KX_STATUS ZorbelImageReaderInterface::getZorbelGeneration(int& generation, bool& raster) const {
  // Before init the header is all zeros, lacks the magic and gives the invalid-format status.
  return getZorbelGeneration(m_header, generation, raster);
}

KX_STATUS ZorbelImageReaderInterface::getZorbelVersion(uint8_t& major, uint8_t& minor, uint8_t& tweak,
                                                       uint8_t& letter) const {
  major = m_header[4];
  minor = m_header[5];
  tweak = m_header[6];
  letter = m_header[7];
  return 0;
}

}  // namespace Kestrimond
