// Image locks: key ids of planes, key records, and the plane lock and unlock steps.
#include "zorbel/kx_lock.h"

#include <algorithm>
#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/Encryption.h"

namespace Kestrimond {

// ---- base ----

KXLock::KXLock() = default;
KXLock::~KXLock() = default;

std::string KXLock::getKeyName(int32_t id) const { return "the portion locked with key " + std::to_string(id); }

// Builds the records in a local vector and moves them in last, so a failed allocation leaves
// m_keys and m_keysMade as they were and a later call can try again. The count is taken from
// getNumKeys() at that moment; if the fields behind it change, the records must be dropped first,
// as loadFrom does.
void KXLock::makeKeys() {
  if (m_keysMade) return;
  try {
    std::vector<std::unique_ptr<KXZG3Key>> keys(getNumKeys());
    for (auto& key : keys) key.reset(new KXZG3Key());
    m_keys = std::move(keys);
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  m_keysMade = true;
}

KXZG3Key& KXLock::getKey(uint32_t i) {
  makeKeys();
  return *m_keys.at(i);
}

// The records borrow m_cipher as a raw pointer, so the lock must outlive their use. Records filled
// by loadFrom are kept, since makeKeys does nothing a second time; for unlocking, MyUnlock then
// fetches each content key at the first plane that needs it.
bool KXLock::init(int32_t dir) {
  if (!m_cipher) {
    try {
      m_cipher.reset(new Encryption());
    } catch (...) {
      return false;
    }
  }
  if (dir != KeyProvider::LOCK_DIR_LOCK && dir != KeyProvider::LOCK_DIR_UNLOCK) return false;
  const uint32_t n = getNumKeys();
  if (n == 0) return true;
  try {
    makeKeys();
  } catch (...) {
    return false;
  }
  for (uint32_t j = 0; j < n; ++j) {
    KXZG3Key& key = *m_keys[j];
    if (!key.init(dir, m_cipher.get())) return false;
    // key.init has just drawn a random content key; with a provider type set, tryToGetContentKey
    // replaces it with bytes of the user key.
    if (dir == KeyProvider::LOCK_DIR_LOCK && m_providerType != KeyProvider::LOCK_TYPE_NONE) {
      key.setUserKeyProviderType(m_providerType);
      if (!key.tryToGetContentKey(getKeyName(int32_t(j)).c_str())) return false;
    }
  }
  return true;
}

bool KXLock::saveTo(KXIOStreamWriter<true>& writer) {
  if (!v_saveTo(writer)) return false;
  try {
    makeKeys();
  } catch (...) {
    return false;
  }
  for (auto& key : m_keys)
    if (!key->saveTo(writer)) return false;
  return true;
}

bool KXLock::loadFrom(KXIOStreamReader<true>& reader, bool layoutV0) {
  // The kind's own fields come first because getNumKeys() depends on them: a scale lock that reads
  // a highest key id of 2 expects 3 records. The old records go, as they were counted with the old
  // fields.
  if (!v_loadFrom(reader)) return false;
  m_keys.clear();
  m_keysMade = false;
  try {
    makeKeys();
  } catch (...) {
    return false;
  }
  for (auto& key : m_keys)
    if (!key->loadFrom(reader, layoutV0)) return false;
  return true;
}

// The largest value of a one- or two-byte id is kept back to mean a plain plane. So 254 keys (ids
// 0 to 253) take one byte, while 255 keys already take two.
uint8_t KXLock::getNumKeyIdBytes() const {
  const uint32_t n = getNumKeys();
  if (n == 0) return 0;
  if (n < 255) return 1;
  if (n < 65535) return 2;
  return 4;
}

// At four bytes the cast itself turns 0xFFFFFFFF into -1; the narrower widths need their all-ones
// value tested.
int32_t KXLock::decompressKeyId(uint32_t stored) const {
  const uint8_t width = getNumKeyIdBytes();
  if (width == 0 || (width == 1 && stored == 255) || (width == 2 && stored == 65535)) return -1;
  return int32_t(stored);
}

int32_t KXLock::lockKeyID(const ZG3PlaneDesc& plane, const ZG3PlaneData&) const { return getKeyID(plane); }

// Subband 0 is level 0, subbands 1 to 4 are level 1, 5 to 8 level 2. With base level 3 and enough
// keys, subbands 9 to 12 get key 0, 6 to 8 key 1, and 5, the first of its group, key 2. Above the
// base level the 8-bit difference wraps: subband 14 is level 4, d becomes 255, and the result is
// -1 for a highest key below 255.
int32_t KXLock::levelKeyID(const ZG3PlaneDesc& plane, uint8_t highestKeyId, uint8_t baseLevel) {
  const uint32_t s = plane.subband;
  const uint32_t level = (s + 3) / 4;
  const uint8_t d = uint8_t(baseLevel - level);
  if (d == 0) return 0;
  const uint8_t k = (s % 4 == 1) ? uint8_t(d + 1) : d;
  return k > highestKeyId ? -1 : int32_t(k);
}

KX_STATUS KXLock::MyLock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data) {
  if (!lock) return KX_STS_Success;
  // The id is taken before data.keyId is overwritten, because a scene lock without a locator reads
  // it from there.
  const int32_t id = lock->lockKeyID(plane, data);
  if (lock->storeKeyIDWithPlane()) data.keyId = lock->compressKeyId(id);
  // A plane without a key stays plain and still counts as success; its id of -1 has been stored by
  // now if the lock keeps ids.
  if (id < 0 || uint32_t(id) >= lock->getNumKeys()) return KX_STS_Success;
  if (data.data && data.length) lock->getKey(uint32_t(id)).encryptContent(data.data, data.length);
  return KX_STS_Success;
}

KX_STATUS KXLock::MyUnlock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data) {
  if (!lock) return KX_STS_ZorbelSecurityError;
  // A stored id takes precedence: a scene lock read from a packet has no locator, so its getKeyID
  // would also name a key for planes outside the rectangle.
  const int32_t id = lock->storeKeyIDWithPlane() ? lock->decompressKeyId(data.keyId) : lock->getKeyID(plane);
  if (id == -1) return KX_STS_Success;
  // A key id read from a plane record that names no key of the lock.
  if (id < 0 || uint32_t(id) >= lock->getNumKeys()) return KX_STS_ZorbelSecurityError;
  KXZG3Key& key = lock->getKey(uint32_t(id));
  if (!key.haveContentKey() && !key.tryToGetContentKey(lock->getKeyName(id).c_str()))
    return KX_STS_ZorbelSecurityError;
  if (data.data && data.length) key.decryptContent(data.data, data.length);
  return KX_STS_Success;
}

// ---- image lock ----

std::string KXLockImage::getKeyName(int32_t) const { return "this image"; }

// ---- scale lock ----

int32_t KXLockScale::getKeyID(const ZG3PlaneDesc& plane) const {
  return levelKeyID(plane, m_highestKeyId, m_baseLevel);
}

std::string KXLockScale::getKeyName(int32_t id) const { return "scale " + std::to_string(id); }

bool KXLockScale::v_saveTo(KXIOStreamWriter<true>& writer) const {
  return writer.writeUint8(m_highestKeyId) && writer.writeUint8(m_baseLevel);
}

bool KXLockScale::v_loadFrom(KXIOStreamReader<true>& reader) {
  return reader.readUint8(m_highestKeyId) && reader.readUint8(m_baseLevel);
}

// ---- scene lock ----

namespace {

// Whether a subblock of a ZG3/ZG4 image holds coefficients that the synthesis of a
// rectangle of the full-resolution image reads.
class SceneLocator : public KXLockPlaneLocator {
public:
  SceneLocator(const ZG3ImageInfo& info, const KXLockScene::Rect& rect, uint32_t levels)
      : m_info(info), m_rect(rect), m_levels(levels) {}

  // Tests, per axis, whether two inclusive coefficient ranges meet: if 10 to 20 are needed and the
  // subblock spans 16 to 31, then 16 <= 20 and they do. Both axes must meet. A subband or subblock
  // index past the image's tables counts as outside.
  bool subblockSupportsScene(const ZG3PlaneDesc& plane) const override {
    if (plane.subband >= m_info.numSubbands || !m_info.getSubbands()) return false;
    const ZG3ImageInfo::SubbandInfo& band = m_info.getSubbands()[plane.subband];
    const uint64_t count = uint64_t(band.numSubblockRows) * band.numSubblockCols;
    if (plane.subblock >= count || m_info.subblockSize == 0) return false;
    ZG3Rect support;
    m_info.getSubblockSupport(plane.subband, plane.subblock, support);
    bool highAcross = false, highDown = false;
    const uint32_t level = ZG3SubblockLocator::subbandLevel(plane.subband, m_levels, highAcross, highDown);
    int64_t fx, lx, fy, ly;
    ZG3SubblockLocator::relevantCoefs1(int(level), highAcross, int64_t(m_info.width), m_rect.x0, m_rect.x1, fx, lx);
    ZG3SubblockLocator::relevantCoefs1(int(level), highDown, int64_t(m_info.height), m_rect.y0, m_rect.y1, fy, ly);
    return std::max<int64_t>(fx, support.x0) <= std::min<int64_t>(lx, support.x1) &&
           std::max<int64_t>(fy, support.y0) <= std::min<int64_t>(ly, support.y1);
  }

private:
  ZG3ImageInfo m_info;
  KXLockScene::Rect m_rect;
  uint32_t m_levels;
};

}  // namespace

KXLockScene::KXLockScene() = default;
KXLockScene::~KXLockScene() = default;

KXLockScene::KXLockScene(uint8_t highestKeyId, uint8_t baseLevel, const Rect& rect, const ZG3ImageInfo& info)
    : m_highestKeyId(highestKeyId), m_baseLevel(baseLevel), m_rect(rect) {
  // An empty rectangle or an image without subbands leaves the lock without a locator.
  if (rect.x0 > rect.x1 || rect.y0 > rect.y1 || rect.x0 < 0 || rect.y0 < 0 || !info.getSubbands()) return;
  // A positive levelShift lowers the level count, so 5 levels with a shift of 1 leave 4; a
  // negative shift is ignored.
  const int levels = int(info.numLevels) - int(info.levelShift > 0 ? info.levelShift : 0);
  if (levels < 0) return;
  try {
    m_locator.reset(new SceneLocator(info, rect, uint32_t(levels)));
  } catch (...) {
    m_locator.reset();
  }
}

void KXLockScene::setLocator(std::unique_ptr<KXLockPlaneLocator> locator) { m_locator = std::move(locator); }

int32_t KXLockScene::getKeyID(const ZG3PlaneDesc& plane) const {
  const int32_t k = levelKeyID(plane, m_highestKeyId, m_baseLevel);
  if (k < 0) return -1;
  if (m_locator && !m_locator->subblockSupportsScene(plane)) return -1;
  return k;
}

int32_t KXLockScene::lockKeyID(const ZG3PlaneDesc& plane, const ZG3PlaneData& data) const {
  if (!m_locator) return decompressKeyId(data.keyId);
  return getKeyID(plane);
}

std::string KXLockScene::getKeyName(int32_t id) const { return "scale " + std::to_string(id); }

// v_loadFrom reads the fields in this same order, so the two must change together.
bool KXLockScene::v_saveTo(KXIOStreamWriter<true>& writer) const {
  return writer.writeUint8(m_highestKeyId) && writer.writeUint8(m_baseLevel) && writer.writeInt32(m_rect.x0) &&
         writer.writeInt32(m_rect.y0) && writer.writeInt32(m_rect.x1) && writer.writeInt32(m_rect.y1);
}

bool KXLockScene::v_loadFrom(KXIOStreamReader<true>& reader) {
  return reader.readUint8(m_highestKeyId) && reader.readUint8(m_baseLevel) && reader.readInt32(m_rect.x0) &&
         reader.readInt32(m_rect.y0) && reader.readInt32(m_rect.x1) && reader.readInt32(m_rect.y1);
}

// ---- registry ----

KXLock* KXLockRegistry::create(int32_t kind) {
  switch (kind) {
    case KXLock::KIND_IMAGE: return new (std::nothrow) KXLockImage();
    case KXLock::KIND_SCALE: return new (std::nothrow) KXLockScale();
    case KXLock::KIND_SCENE: return new (std::nothrow) KXLockScene();
    default: return nullptr;
  }
}

}  // namespace Kestrimond
