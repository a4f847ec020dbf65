// Key providers turn a user's password into the key of a lock: a 40-character text key
// (ZG2) or a 20-byte binary key (ZG3/ZG4). The registry maps each lock type to the one
// provider serving it; it is process-wide and locked, since lookups happen on the
// decoder's worker threads. Key material in these buffers is wiped when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "zorbel/kx_utilSmartPointer.h"

namespace Kestrimond {

// Allocator that wipes memory before giving it back.
template <typename T>
struct KXWipingAllocator {
  using value_type = T;
  KXWipingAllocator() = default;
  template <typename U>
  KXWipingAllocator(const KXWipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    wipeMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const KXWipingAllocator<U>&) const { return true; }
  static void wipeMemory(void* p, size_t n);
};

// A text key or password: NUL-terminated characters, wiped when freed.
class KeyText {
public:
  KeyText() = default;
  KeyText(const char* text, size_t length);
  explicit KeyText(const char* text);
  const char* c_str() const { return m_chars.empty() ? "" : m_chars.data(); }
  size_t size() const { return m_chars.empty() ? 0 : m_chars.size() - 1; }
  bool empty() const { return size() == 0; }

private:
  std::vector<char, KXWipingAllocator<char>> m_chars;
};

// A shared byte array (the array is wiped when the last holder lets go).
template <typename T>
class EncryptSupportSharedBuffer {
public:
  virtual ~EncryptSupportSharedBuffer() = default;
  // Replaces the array with n new zeroed bytes; false (and no array) when memory runs out.
  virtual bool allocate(uint64_t n);
  T* data() const { return m_array.get(); }

protected:
  std::shared_ptr<T[]> m_array;
};

template <typename T>
class EncryptSupportSizeAwareBuffer : public EncryptSupportSharedBuffer<T> {
public:
  bool allocate(uint64_t n) override {
    m_count = 0;
    if (!EncryptSupportSharedBuffer<T>::allocate(n)) return false;
    m_count = n;
    return true;
  }
  uint64_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

private:
  uint64_t m_count = 0;
};

typedef EncryptSupportSizeAwareBuffer<unsigned char> BinaryKey;

class KeyProvider {
public:
  enum LOCK_TYPE : int32_t { LOCK_TYPE_ERROR = 0, LOCK_TYPE_PASSWORD = 1, LOCK_TYPE_NONE = 5 };
  enum LOCK_DIR : int32_t { LOCK_DIR_LOCK = 1, LOCK_DIR_UNLOCK = 2 };

  virtual ~KeyProvider() = default;
  virtual KeyText getKey(LOCK_DIR dir) = 0;
  // Default: the text key's bytes without terminator.
  virtual BinaryKey getBinaryKey(const char* name, LOCK_DIR dir);
  virtual int32_t getLockType() = 0;
  virtual const char* getFailMsg();
  // Default: throws SecurityException 4012.
  virtual void notifyKeyIncorrect();

  // Text key of a ZG2 lock: 40 upper-case hex digits of SHA-1(text + padding of type).
  static KeyText transform(const char* text, int32_t type);
};

// A provider whose key is a password.
class KeyProviderPwd : public KeyProvider {
public:
  KeyText getKey(LOCK_DIR dir) override;
  // SHA-1 of the raw password (20 bytes); the empty key for an empty password.
  BinaryKey getBinaryKey(const char* name, LOCK_DIR dir) override;
  int32_t getLockType() override { return LOCK_TYPE_PASSWORD; }
  virtual KeyText getTheKey(LOCK_DIR dir) = 0;
  virtual KeyText getTheBinaryKey(const char* name, LOCK_DIR dir) { return getTheKey(dir); }
};

// Asks on a console: prompt on the output stream, one line from the input stream.
class KeyProviderPwdIStream : public KeyProviderPwd {
public:
  KeyProviderPwdIStream(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}
  void notifyKeyIncorrect() override;
  KeyText getTheKey(LOCK_DIR dir) override;
  // Throws KXUtilException 4100 when a stream fails or the line is too long.
  KeyText getTheBinaryKey(const char* name, LOCK_DIR dir) override;

private:
  std::istream& m_in;
  std::ostream& m_out;
};

// A password held in memory.
class KeyProviderPwdBuf : public KeyProviderPwd {
public:
  KeyProviderPwdBuf() = default;
  explicit KeyProviderPwdBuf(const char* text) { setPwd(text); }
  void setPwd(const char* text) { m_pwd = KeyText(text ? text : ""); }
  KeyText getTheKey(LOCK_DIR) override { return m_pwd; }

private:
  KeyText m_pwd;
};

class KeyProviderGeneric : public KeyProvider {
public:
  KeyProviderGeneric();
  KeyProviderGeneric(const char* key, int32_t lockType);
  KeyText getKey(LOCK_DIR dir) override;
  int32_t getLockType() override { return m_lockType; }
  const char* getFailMsg() override { return m_failMsg.c_str(); }
  void setKey(const char* key) { m_key = KeyText(key ? key : ""); }
  void setLockType(int32_t type) { m_lockType = type; }
  void setFailMsg(const char* text) { m_failMsg = KeyText(text ? text : ""); }

private:
  KeyText m_key;
  int32_t m_lockType;
  KeyText m_failMsg;
};

typedef KXUtilSmartPointer<KeyProvider> KeyProviderPtr;

class KeyProviderRegistry {
public:
  KeyProviderRegistry() = delete;
  // The provider registered for the type, or null.
  static KeyProviderPtr get(int32_t type);
  // Creates or replaces the entry of provider->getLockType(). Null throws 3001.
  static void add(const KeyProviderPtr& provider);
  // Erases the entry of the provider's type only when it holds this very object.
  static void remove(const KeyProviderPtr& provider);
};

}  // namespace Kestrimond
