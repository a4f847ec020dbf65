/*
 * Answers questions about spatial references by parsing them with GDAL, and holds the one mutex
 * that serialises such work. Methods that create a spatial reference open a KXIGeoLockGuard first,
 * so that the reference is destroyed before the lock is released. Two maps remember EPSG codes and
 * converted texts by exact input string and are used under the same lock, as is the message
 * collector that debugWKT fills through the error handler.
 */
#include "readers/kxi_geoMetadataUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>

#include <strings.h>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include "readers/kxi_doqMetadata.h"
#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_imgMetadata.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioStdioStream.h"

namespace Kestrimond {

namespace {

KXUtilMutex kxs_geoMetaMutex;

// The defaults are the unresolved state: a code of -1 makes getEPSGForWKT parse the text again on
// the next call, so a failure to find a code is not remembered, while a code once found is.
struct EPSGForWKTState {
  int code = -1;
  bool exact = false;
  KX_STATUS status = KX_STS_GeoInvalidWKT;
};

std::map<std::string, EPSGForWKTState>& epsgCache() {
  static std::map<std::string, EPSGForWKTState> cache;
  return cache;
}

std::map<std::string, std::string>& srsCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// GDAL's messages while debugWKT runs; capacity always a multiple of 128 bytes.
char* kxs_collector = nullptr;

// A newline and 213 spaces: indentation is 3 characters per bracket depth, bounded by
// this text for absurdly deep nesting.
constexpr size_t IndentLength = 214;
const std::string& indentText() {
  static const std::string text = "\n" + std::string(IndentLength - 1, ' ');
  return text;
}

// Needs len of at least 1, since len - 1 would otherwise wrap. A name that does not fit is cut:
// "metre" into 5 bytes gives "metr" and the terminator.
void copyName(const char* name, char* buffer, size_t len) {
  size_t n = std::min(std::strlen(name), len - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
}

// The frame of the name getters: checks the arguments, parses the WKT under the geo lock
// and copies the name pick finds; missingName when it finds none.
template <class Pick>
KX_STATUS copySRSName(const char* wkt, char* buffer, size_t len, KX_STATUS missingName, Pick pick) {
  if (buffer == nullptr || len == 0)
    return KX_STS_BadFunctionParameter;
  buffer[0] = '\0';
  buffer[len - 1] = '\0';
  if (wkt == nullptr)
    return KX_STS_GeoInvalidWKT;
  // The guard comes before srs, so srs is destroyed while the lock is still held. The name that
  // pick returns belongs to srs and must be copied out before this scope ends.
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(wkt);
  if (!srs)
    return KX_STS_GeoInvalidWKT;
  const char* name = pick(srs.get());
  if (name == nullptr)
    return missingName;
  copyName(name, buffer, len);
  return KX_STS_Success;
}

// The stream takes a 32-bit count, so longer data goes out in pieces of at most 256 MiB. A short
// write ends the loop as a failure.
bool writeAll(KXIOStreamInf& stream, const char* data, size_t n) {
  while (n > 0) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n, 0x10000000));
    if (stream.write(reinterpret_cast<const uint8_t*>(data), chunk) != chunk)
      return false;
    data += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace

KXIGeoLockGuard::Lock::Lock() { kxs_geoMetaMutex.lock(); }
KXIGeoLockGuard::Lock::~Lock() { kxs_geoMetaMutex.unlock(); }
// GDAL keeps handlers on a stack, so a handler pushed inside the guard's scope, as in debugWKT,
// must be popped before the guard ends.
KXIGeoLockGuard::QuietErrors::QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
KXIGeoLockGuard::QuietErrors::~QuietErrors() { CPLPopErrorHandler(); }
KXIGeoLockGuard::KXIGeoLockGuard() = default;
KXIGeoLockGuard::~KXIGeoLockGuard() = default;

KXUtilMutex& KXIGeoMetadataUtils::mutex() { return kxs_geoMetaMutex; }

KX_STATUS KXIGeoMetadataUtils::setGDALEnv(const char* path) {
  if (!KXIGDALAdapter::holdsGDALData(path))
    return KX_STS_Success;
  // Both places are set because CPLGetConfigOption looks at configuration options before the
  // environment: an older option would otherwise hide the new folder.
  if (setenv("GDAL_DATA", path, 1) != 0)
    return KX_STS_Failure;
  CPLSetConfigOption("GDAL_DATA", path);
  return KX_STS_Success;
}

KX_STATUS KXIGeoMetadataUtils::setPROJEnv(const char*) { return KX_STS_Success; }

KX_STATUS KXIGeoMetadataUtils::setPROJLibEnv(const char* path) {
  if (!KXIGDALAdapter::holdsPROJData(path))
    return KX_STS_Success;
  KXIGeoLockGuard guard;
  return KXIGDALAdapter::usePROJData(path) ? KX_STS_Success : KX_STS_Failure;
}

KX_STATUS KXIGeoMetadataUtils::isGDALEnvValid() {
  std::string path = KXIGDALAdapter::gdalDataPath();
  if (path.empty())
    return KX_STS_Success;  // GDAL falls back on the folder it was built with
  return KXFileUtils::isDirectory(KXFileSpec(path.c_str())) ? KX_STS_Success : KX_STS_GeoGDALDataNotSet;
}

KX_STATUS KXIGeoMetadataUtils::isPROJEnvValid() {
  KX_STATUS status = isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  KXIGeoLockGuard guard;
  return KXIGDALAdapter::projDatabaseUsable() ? KX_STS_Success : KX_STS_GeoPROJNotSet;
}

// Cuts the text in front of the keyword of each bracket after the first. GEOGCS["WGS
// 84",DATUM["WGS_1984"]] gives the piece GEOGCS["WGS 84", at depth 0, then DATUM["WGS_1984"]] at
// depth 1, which is preceded by 3 characters of indentText: the newline and two spaces.
KX_STATUS KXIGeoMetadataUtils::printWKT(const char* wkt, KXIOStreamInf& stream) {
  if (wkt == nullptr)
    return KX_STS_NullPointerDereferenced;
  const std::string text(wkt);
  const std::string& indent = indentText();
  size_t pos = 0;
  long depth = 0;
  while (pos < text.size()) {
    size_t end = text.size();
    size_t first = text.find('[', pos);
    if (first != std::string::npos) {
      size_t second = text.find('[', first + 1);
      if (second != std::string::npos) {
        // The keyword in front of the next bracket starts the next piece.
        end = second;
        // Stops right after the first bracket at the latest, so each piece is at least one
        // character long and the outer loop advances.
        while (end > first + 1 && std::isalpha(static_cast<unsigned char>(text[end - 1])))
          --end;
      }
    }
    if (depth > 0) {
      size_t n = std::min<size_t>(3 * static_cast<size_t>(depth), indent.size());
      if (!writeAll(stream, indent.data(), n))
        return KX_STS_Failure;
    }
    if (!writeAll(stream, text.data() + pos, end - pos))
      return KX_STS_Failure;
    for (size_t i = pos; i < end; ++i) {
      if (text[i] == '[')
        ++depth;
      else if (text[i] == ']')
        --depth;
    }
    pos = end;
  }
  return writeAll(stream, "\n", 1) ? KX_STS_Success : KX_STS_Failure;
}

KX_STATUS KXIGeoMetadataUtils::printWKT(const char* wkt, std::FILE* file) {
  KXSTDIOStream stream;
  KX_STATUS status = stream.initialize(file);
  if (status != KX_STS_Success)
    return status;
  return printWKT(wkt, stream);
}

bool KXIGeoMetadataUtils::wktsAreEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr)
    return false;
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS srsA = KXIGDALAdapter::newSRS(a);
  KXIGDALAdapter::SRS srsB = KXIGDALAdapter::newSRS(b);
  return srsA && srsB && KXIGDALAdapter::sameSystems(srsA.get(), srsB.get());
}

KX_STATUS KXIGeoMetadataUtils::validateWKT(const char* wkt) {
  if (wkt == nullptr)
    return KX_STS_GeoInvalidWKT;
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(wkt);
  return srs && OSRValidate(srs.get()) == OGRERR_NONE ? KX_STS_Success : KX_STS_GeoInvalidWKT;
}

// Joins GDAL's messages in kxs_collector, separated by newlines. No capacity is stored: it is
// recomputed from the text length as length plus terminator rounded up to 128, so each allocation
// must follow that rule. Relies on the geo lock that debugWKT holds. A message for which memory
// runs out is dropped.
void CPL_STDCALL KXIGeoMetadataUtils::gdalErrorHandler(CPLErr, CPLErrorNum, const char* message) {
  if (message == nullptr)
    return;
  size_t len = std::strlen(message);
  if (kxs_collector == nullptr) {
    size_t size = (len + 128) & ~size_t(127);
    char* buffer = new (std::nothrow) char[size];
    if (buffer == nullptr)
      return;
    std::memcpy(buffer, message, len + 1);
    kxs_collector = buffer;
    return;
  }
  size_t cur = std::strlen(kxs_collector);
  // Room for both texts, the newline and the terminator. With cur 100, a message of 20 needs 122
  // bytes and stays in 128, while one of 27 needs 129 and moves to a buffer of 256.
  size_t size = (cur + len + 129) & ~size_t(127);
  if (size != ((cur + 128) & ~size_t(127))) {
    char* buffer = new (std::nothrow) char[size];
    if (buffer == nullptr)
      return;
    std::memcpy(buffer, kxs_collector, cur + 1);
    delete[] kxs_collector;
    kxs_collector = buffer;
  }
  kxs_collector[cur] = '\n';
  std::memcpy(kxs_collector + cur + 1, message, len + 1);
}

KX_STATUS KXIGeoMetadataUtils::debugWKT(const char* wkt, char*& out) {
  out = nullptr;
  KXIGeoLockGuard guard;
  // Goes on top of the guard's quiet handler, so that messages reach the collector instead of
  // being discarded.
  CPLPushErrorHandler(gdalErrorHandler);
  const char* current = CPLGetConfigOption("CPL_DEBUG", nullptr);
  // A copy, because setting the option below may free the string current points to.
  std::optional<std::string> remembered;
  if (current != nullptr)
    remembered = current;
  CPLSetConfigOption("CPL_DEBUG", "ON");
  {
    KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(wkt);
    if (srs)
      OSRValidate(srs.get());
  }
  // Taken after the inner scope, so messages from destroying the reference are included. The
  // caller now owns the buffer, and clearing the collector makes the next run start empty.
  out = kxs_collector;
  kxs_collector = nullptr;
  CPLSetConfigOption("CPL_DEBUG", remembered ? remembered->c_str() : nullptr);
  CPLPopErrorHandler();
  return KX_STS_Success;
}

KX_STATUS KXIGeoMetadataUtils::getUnitName(const char* wkt, char* buffer, size_t len) {
  return copySRSName(wkt, buffer, len, KX_STS_Failure, [](OGRSpatialReferenceH srs) {
    const char* name = nullptr;
    if (OSRIsGeographic(srs))
      OSRGetAngularUnits(srs, const_cast<char**>(&name));
    else
      OSRGetLinearUnits(srs, const_cast<char**>(&name));
    return name;
  });
}

KX_STATUS KXIGeoMetadataUtils::getCRSName(const char* wkt, char* buffer, size_t len) {
  return copySRSName(wkt, buffer, len, KX_STS_GeoInvalidWKT, [](OGRSpatialReferenceH srs) -> const char* {
    const OGR_SRSNode* root = OGRSpatialReference::FromHandle(srs)->GetRoot();
    if (root != nullptr)
      return root->GetChildCount() > 0 ? root->GetChild(0)->GetValue() : nullptr;
    return OSRGetName(srs);  // a system only WKT2 describes has no WKT1 node tree
  });
}

// Has three outcomes. Without an EPSG authority at the root the code stays -1 with a failure
// status. With a code GDAL cannot import, the code is returned but exact is false and the status
// still fails. With a known code the status is success, and exact tells whether the WKT's system
// matches it.
KX_STATUS KXIGeoMetadataUtils::getEPSGForWKT(const char* wkt, int& code, bool& exact) {
  code = -1;
  exact = false;
  if (wkt == nullptr)
    return KX_STS_NullPointerDereferenced;
  KXIGeoLockGuard guard;
  EPSGForWKTState& state = epsgCache()[wkt];
  if (state.code == -1) {
    KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS(wkt);
    const char* authority = srs ? OSRGetAuthorityName(srs.get(), nullptr) : nullptr;
    const char* value = srs ? OSRGetAuthorityCode(srs.get(), nullptr) : nullptr;
    if (authority != nullptr && strcasecmp(authority, "EPSG") == 0 && value != nullptr) {
      state.code = static_cast<int>(std::strtol(value, nullptr, 10));
      KXIGDALAdapter::SRS fromCode = KXIGDALAdapter::newSRS();
      if (fromCode && OSRImportFromEPSG(fromCode.get(), state.code) == OGRERR_NONE) {
        state.exact = KXIGDALAdapter::sameSystems(srs.get(), fromCode.get());
        state.status = KX_STS_Success;
      }
    }
  }
  exact = state.exact;
  code = state.code;
  return state.status;
}

KX_STATUS KXIGeoMetadataUtils::getEPSGForWKT(const char* wkt, int& code) {
  bool exact = false;
  KX_STATUS status = getEPSGForWKT(wkt, code, exact);
  if (!exact)
    code = -1;
  return status;
}

KX_STATUS KXIGeoMetadataUtils::convertSRSToWKT(const char* srs, char*& wkt) {
  wkt = nullptr;
  KX_STATUS status = isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  if (srs == nullptr)
    return KX_STS_GeoInvalidSRS;
  KXIGeoLockGuard guard;
  std::string& cached = srsCache()[srs];
  if (cached.empty()) {
    KXIGDALAdapter::SRS reference = KXIGDALAdapter::newSRS();
    if (reference && KXIGDALAdapter::setFromUserInput(reference.get(), srs) &&
        OSRValidate(reference.get()) == OGRERR_NONE)
      cached = KXIGDALAdapter::exportWKT(reference.get());
  }
  if (cached.empty())
    return KX_STS_GeoInvalidSRS;
  return copyWKT(cached, wkt);
}

KX_STATUS KXIGeoMetadataUtils::copyWKT(const std::string& text, char*& wkt) {
  wkt = new (std::nothrow) char[text.size() + 1];
  if (wkt == nullptr)
    return KX_STS_OutOfMemory;
  std::memcpy(wkt, text.c_str(), text.size() + 1);
  return KX_STS_Success;
}

// Records already removed by an earlier step are not put back when a later one fails.
KX_STATUS KXIGeoMetadataUtils::removeGeoMetadataTags(KXIMetadataDatabase& db) {
  KX_STATUS status = KXIGeoTIFFMetadata::removeGeoTIFFTags(db);
  if (status == KX_STS_Success)
    status = KXIDOQMetadata::removeDOQTags(db);
  if (status == KX_STS_Success)
    status = KXIIMGMetadata::removeIMGTags(db);
  return status;
}

}  // namespace Kestrimond
