// Image locks of protected ZG3/ZG4 images. A lock names which content key enciphers
// each plane (a key id, -1 for a plain plane) and holds one key record per content key.
// The security packet owns the lock; plane-store clients borrow it to decipher planes
// and rewriters to encipher them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/kx_ioStreamReader.h"
#include "support/kx_status.h"
#include "zorbel/kx_zg3Key.h"

namespace Kestrimond {

class Encryption;
class ZG3ImageInfo;
class ZG3PlaneDesc;
class ZG3PlaneData;

class KXLock {
public:
  // Lock kinds as stored in the security packet.
  enum { KIND_IMAGE = 1, KIND_SCALE = 2, KIND_SCENE = 3 };

  KXLock();
  virtual ~KXLock();
  KXLock(const KXLock&) = delete;
  KXLock& operator=(const KXLock&) = delete;

  // Key id of a plane, -1 for a plane stored in the clear.
  virtual int32_t getKeyID(const ZG3PlaneDesc& plane) const = 0;
  virtual int32_t getType() const = 0;
  virtual uint32_t getNumKeys() const = 0;
  // The name a provider is asked for when the key's password is needed.
  virtual std::string getKeyName(int32_t id) const;
  virtual bool storeKeyIDWithPlane() const { return false; }

  // Key record i (below getNumKeys()); the first call makes the records.
  // KXUtilException 8 when they cannot be made.
  KXZG3Key& getKey(uint32_t i);

  // Readies the key records for locking (fresh content keys, user keys from the
  // provider of the lock's provider type) or unlocking. False for another direction,
  // when memory runs out or when a user key cannot be obtained.
  bool init(int32_t dir);
  bool saveTo(KXIOStreamWriter<true>& writer);
  bool loadFrom(KXIOStreamReader<true>& reader, bool layoutV0);

  void setKeyProviderType(int32_t type) { m_providerType = type; }
  int32_t getKeyProviderType() const { return m_providerType; }

  // Width in bytes of a key id stored with a plane: 0, 1, 2 or 4.
  uint8_t getNumKeyIdBytes() const;
  uint32_t compressKeyId(int32_t id) const { return uint32_t(id); }
  int32_t decompressKeyId(uint32_t stored) const;

  // Enciphers a plane with its key (setting its stored key id when the lock keeps
  // them); always 0.
  static KX_STATUS MyLock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data);
  // Deciphers a plane in place: 0 (also for a plain plane), 2011 without a lock, for a
  // key id the lock does not hold, or when the key's content key cannot be obtained.
  // Exceptions of the key provider pass through.
  static KX_STATUS MyUnlock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data);

protected:
  virtual bool v_saveTo(KXIOStreamWriter<true>& writer) const = 0;
  virtual bool v_loadFrom(KXIOStreamReader<true>& reader) = 0;
  // Key id under which MyLock enciphers the plane; getKeyID unless a kind knows better.
  virtual int32_t lockKeyID(const ZG3PlaneDesc& plane, const ZG3PlaneData& data) const;

  // Key id of a plane under a level-keyed lock (scale and scene locks).
  static int32_t levelKeyID(const ZG3PlaneDesc& plane, uint8_t highestKeyId, uint8_t baseLevel);

private:
  void makeKeys();

  std::vector<std::unique_ptr<KXZG3Key>> m_keys;
  bool m_keysMade = false;
  int32_t m_providerType = KeyProvider::LOCK_TYPE_NONE;
  std::unique_ptr<Encryption> m_cipher;
};

// One key for every plane of the image.
class KXLockImage : public KXLock {
public:
  int32_t getKeyID(const ZG3PlaneDesc&) const override { return 0; }
  int32_t getType() const override { return KIND_IMAGE; }
  uint32_t getNumKeys() const override { return 1; }
  std::string getKeyName(int32_t id) const override;

protected:
  bool v_saveTo(KXIOStreamWriter<true>&) const override { return true; }
  bool v_loadFrom(KXIOStreamReader<true>&) override { return true; }
};

// One key per resolution level counted from a base level; levels beyond the highest
// key stay plain.
class KXLockScale : public KXLock {
public:
  KXLockScale() = default;
  KXLockScale(uint8_t highestKeyId, uint8_t baseLevel) : m_highestKeyId(highestKeyId), m_baseLevel(baseLevel) {}

  int32_t getKeyID(const ZG3PlaneDesc& plane) const override;
  int32_t getType() const override { return KIND_SCALE; }
  uint32_t getNumKeys() const override { return uint32_t(m_highestKeyId) + 1; }
  std::string getKeyName(int32_t id) const override;

  uint8_t getHighestKeyId() const { return m_highestKeyId; }
  uint8_t getBaseLevel() const { return m_baseLevel; }

protected:
  bool v_saveTo(KXIOStreamWriter<true>& writer) const override;
  bool v_loadFrom(KXIOStreamReader<true>& reader) override;

private:
  uint8_t m_highestKeyId = 0;
  uint8_t m_baseLevel = 0;
};

// Decides whether a plane's subblock contributes to a rectangle of the image.
class KXLockPlaneLocator {
public:
  virtual ~KXLockPlaneLocator() = default;
  virtual bool subblockSupportsScene(const ZG3PlaneDesc& plane) const = 0;
};

// Level keys as the scale lock, restricted to the planes that contribute to a
// rectangle; every plane carries its key id.
class KXLockScene : public KXLock {
public:
  struct Rect {
    int32_t x0 = 0, y0 = 1, x1 = -1, y1 = 0;  // inclusive corners; empty by default
  };

  KXLockScene();
  // Builds the plane locator over the image; without one (a locator that cannot be
  // made) getKeyID does not restrict by the rectangle.
  KXLockScene(uint8_t highestKeyId, uint8_t baseLevel, const Rect& rect, const ZG3ImageInfo& info);
  ~KXLockScene() override;

  int32_t getKeyID(const ZG3PlaneDesc& plane) const override;
  int32_t getType() const override { return KIND_SCENE; }
  uint32_t getNumKeys() const override { return uint32_t(m_highestKeyId) + 1; }
  std::string getKeyName(int32_t id) const override;
  bool storeKeyIDWithPlane() const override { return true; }

  const Rect& getRect() const { return m_rect; }
  bool hasLocator() const { return m_locator != nullptr; }
  void setLocator(std::unique_ptr<KXLockPlaneLocator> locator);

protected:
  bool v_saveTo(KXIOStreamWriter<true>& writer) const override;
  bool v_loadFrom(KXIOStreamReader<true>& reader) override;
  // A lock read from a packet has no locator: planes are enciphered again under the
  // key id they were stored with.
  int32_t lockKeyID(const ZG3PlaneDesc& plane, const ZG3PlaneData& data) const override;

private:
  uint8_t m_highestKeyId = 0;
  uint8_t m_baseLevel = 0;
  Rect m_rect;
  std::unique_ptr<KXLockPlaneLocator> m_locator;
};

class KXLockRegistry {
public:
  // A new lock of the kind with default fields; null for an unknown kind or when
  // memory runs out.
  static KXLock* create(int32_t kind);
};

}  // namespace Kestrimond
