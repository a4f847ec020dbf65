/*
 * Turns passwords into lock keys and keeps the process-wide table of providers. A caller gets a
 * provider for a lock type from the registry and asks it for a text or a binary key; password
 * providers fetch the password through getTheKey or getTheBinaryKey and hash it. An empty password
 * gives an empty key in both forms, so callers can tell that there is none. Temporary copies of
 * key material are wiped on the way.
 */
#include "zorbel/kx_keyProvider.h"

#include <cstdio>
#include <cstring>
#include <istream>
#include <map>
#include <mutex>
#include <new>
#include <ostream>

#include "zorbel/Encryption.h"
#include "zorbel/SecurityException.h"
#include "zorbel/kx_lockConstants.h"

namespace Kestrimond {

template <typename T>
void KXWipingAllocator<T>::wipeMemory(void* p, size_t n) {
  Encryption::wipe(p, n);
}
// The body of wipeMemory exists only in this file, so an allocator for another element type needs
// its own line here or it will not link.
template struct KXWipingAllocator<char>;
template struct KXWipingAllocator<unsigned char>;

KeyText::KeyText(const char* text, size_t length) {
  // Room for text and terminator is taken at once, so push_back does not move the text to a second
  // block. For "abc" four characters are stored and size() gives 3.
  m_chars.reserve(length + 1);
  m_chars.assign(text, text + length);
  m_chars.push_back('\0');
}

KeyText::KeyText(const char* text) : KeyText(text, text ? std::strlen(text) : 0) {}

template <typename T>
bool EncryptSupportSharedBuffer<T>::allocate(uint64_t n) {
  m_array.reset();
  T* p = new (std::nothrow) T[n]();
  if (!p) return false;
  try {
    // The deleter captures n because a shared_ptr to an array does not know its length, which the
    // wipe needs.
    m_array = std::shared_ptr<T[]>(p, [n](T* q) {
      Encryption::wipe(q, n * sizeof(T));
      delete[] q;
    });
  } catch (const std::bad_alloc&) {
    return false;  // shared_ptr deletes p when its control block cannot be made
  }
  return true;
}
template class EncryptSupportSharedBuffer<unsigned char>;

// ---- KeyProvider --------------------------------------------------------------------

BinaryKey KeyProvider::getBinaryKey(const char*, LOCK_DIR dir) {
  // A provider that overrides only getKey gets its binary key from here: the 40 hex digits of
  // KeyProviderGeneric become 40 bytes, not a 20-byte digest.
  KeyText key = getKey(dir);
  BinaryKey out;
  if (key.empty()) return out;
  if (!out.allocate(key.size())) throw KXUtilException(KX_STS_OutOfMemory);
  std::memcpy(out.data(), key.c_str(), key.size());
  return out;
}

const char* KeyProvider::getFailMsg() {
  switch (getLockType()) {
    case LOCK_TYPE_ERROR:
      return "KX_MSG_StatusSecExceptTYPE_ERROR";
    case LOCK_TYPE_PASSWORD:
      return "KX_MSG_StatusSecExceptKeyProviderPasswordFail";
    default:
      return "KX_MSG_StatusSecExceptUNLOCK_WRONG_KEY";
  }
}

void KeyProvider::notifyKeyIncorrect() { throw SecurityException(this); }

KeyText KeyProvider::transform(const char* text, int32_t type) {
  // All types other than password share one padding.
  const char* padding = type == LOCK_TYPE_PASSWORD ? KX_PADDING_LOCK_TYPE_PASSWORD : KX_PADDING_LOCK_TYPE_UNKNOWN;
  const size_t textLength = text ? std::strlen(text) : 0;
  const size_t padLength = std::strlen(padding);
  // The joined bytes contain the password, so they sit in a vector that wipes itself; the stack
  // arrays below are wiped by hand.
  std::vector<unsigned char, KXWipingAllocator<unsigned char>> joined(textLength + padLength);
  if (textLength) std::memcpy(joined.data(), text, textLength);
  std::memcpy(joined.data() + textLength, padding, padLength);
  uint8_t digest[Encryption::SHA_LENGTH];
  Encryption::sha(joined.data(), joined.size(), digest);
  static const char hex[] = "0123456789ABCDEF";
  char out[2 * Encryption::SHA_LENGTH];
  for (size_t i = 0; i < Encryption::SHA_LENGTH; ++i) {
    // The high half of each byte comes first: 0x3C gives '3' and then 'C'.
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  KeyText result(out, sizeof(out));
  Encryption::wipe(digest, sizeof(digest));
  Encryption::wipe(out, sizeof(out));
  return result;
}

// ---- KeyProviderPwd -----------------------------------------------------------------

KeyText KeyProviderPwd::getKey(LOCK_DIR dir) {
  KeyText p = getTheKey(dir);
  // Without this test an empty password would yield the hash of the padding alone, which looks
  // like a real key.
  if (p.empty()) return KeyText();
  return transform(p.c_str(), getLockType());
}

BinaryKey KeyProviderPwd::getBinaryKey(const char* name, LOCK_DIR dir) {
  KeyText p = getTheBinaryKey(name, dir);
  BinaryKey out;
  if (p.empty()) return out;
  if (!out.allocate(Encryption::SHA_LENGTH)) throw KXUtilException(KX_STS_OutOfMemory);
  // No padding is added here, unlike in transform, and size() leaves out the terminator: "abc" is
  // hashed as 3 bytes.
  Encryption::sha(reinterpret_cast<const uint8_t*>(p.c_str()), p.size(), out.data());
  return out;
}

// ---- KeyProviderPwdIStream ----------------------------------------------------------

KeyText KeyProviderPwdIStream::getTheBinaryKey(const char* name, LOCK_DIR dir) {
  char prompt[1008];
  if (dir == LOCK_DIR_LOCK || dir == LOCK_DIR_UNLOCK)
    std::snprintf(prompt, sizeof(prompt), "Enter password for %s ", name ? name : "");
  else
    std::snprintf(prompt, sizeof(prompt), "Internal Error");
  m_out << '\n' << prompt;
  m_out.flush();
  // Checked before reading, so that nobody is left waiting for input after a prompt that could not
  // be written.
  if (!m_out) throw KXUtilException(KX_STS_SecInternalError);
  char line[100];
  m_in.getline(line, sizeof(line));
  // A line of 100 characters or more sets failbit; input without a line end sets eofbit.
  if (m_in.fail() || m_in.eof()) {
    // A failed read may still have stored part of a password, so the line is wiped before the
    // throw as well.
    Encryption::wipe(line, sizeof(line));
    throw KXUtilException(KX_STS_SecInternalError);
  }
  KeyText result(line);
  Encryption::wipe(line, sizeof(line));
  return result;
}

KeyText KeyProviderPwdIStream::getTheKey(LOCK_DIR dir) { return getTheBinaryKey("This Zorbel image", dir); }

// Returns normally where the KeyProvider default throws, which leaves it to the caller whether to
// go on.
void KeyProviderPwdIStream::notifyKeyIncorrect() {
  m_out << "Incorrect password" << '\n';
  m_out.flush();
}

// ---- KeyProviderGeneric -------------------------------------------------------------

static const char kGenericFailMsg[] = "key is valid but doesn't match image's lock";

KeyProviderGeneric::KeyProviderGeneric() : m_lockType(LOCK_TYPE_ERROR), m_failMsg(kGenericFailMsg) {}

KeyProviderGeneric::KeyProviderGeneric(const char* key, int32_t lockType)
    : m_key(key ? key : ""), m_lockType(lockType), m_failMsg(kGenericFailMsg) {}

KeyText KeyProviderGeneric::getKey(LOCK_DIR) {
  // An unset or null key was stored as empty text and stays an empty key.
  if (m_key.empty()) return KeyText();
  return transform(m_key.c_str(), m_lockType);
}

// ---- KeyProviderRegistry ------------------------------------------------------------

namespace {

class KeyProviderRegistryImp {
public:
  virtual ~KeyProviderRegistryImp() = default;
  std::mutex mutex;
  std::map<int32_t, KeyProviderPtr> providers;
};

// Made on first use and kept for the process: providers may be looked up from any
// thread until exit, so it is never destroyed.
KeyProviderRegistryImp& initTheImp() {
  // The language runs this initializer once even when several threads arrive together; if it
  // throws, the next call tries again.
  static KeyProviderRegistryImp* imp = [] {
    auto* p = new (std::nothrow) KeyProviderRegistryImp;
    if (!p) throw KXUtilException(KX_STS_OutOfMemory);
    return p;
  }();
  return *imp;
}

}  // namespace

KeyProviderPtr KeyProviderRegistry::get(int32_t type) {
  KeyProviderRegistryImp& imp = initTheImp();
  std::lock_guard<std::mutex> guard(imp.mutex);
  auto it = imp.providers.find(type);
  // The pointer is copied while the guard is still held, so add or remove cannot change the entry
  // during the copy.
  return it == imp.providers.end() ? KeyProviderPtr() : it->second;
}

void KeyProviderRegistry::add(const KeyProviderPtr& provider) {
  if (!provider) throw KXUtilException(KX_STS_NullPointer);
  KeyProviderRegistryImp& imp = initTheImp();
  // This virtual call runs before the lock is taken, because the mutex is not recursive and a
  // provider that called the registry from it would deadlock.
  const int32_t type = provider->getLockType();
  KeyProviderPtr previous;
  {
    std::lock_guard<std::mutex> guard(imp.mutex);
    // Indexing creates a null slot for a new type, in which case previous stays null.
    KeyProviderPtr& slot = imp.providers[type];
    previous = std::move(slot);
    slot = provider;
  }
  // previous is released outside the lock: a provider's destructor may call back.
}

void KeyProviderRegistry::remove(const KeyProviderPtr& provider) {
  if (!provider) throw KXUtilException(KX_STS_NullPointer);
  KeyProviderRegistryImp& imp = initTheImp();
  // The type is asked for again, so a provider must report the same type as when it was added or
  // its entry is not found.
  const int32_t type = provider->getLockType();
  KeyProviderPtr previous;
  {
    std::lock_guard<std::mutex> guard(imp.mutex);
    auto it = imp.providers.find(type);
    // Comparing the objects protects a successor: if A is added and then B for the same type,
    // removing A leaves B in place.
    if (it == imp.providers.end() || it->second.get() != provider.get()) return;
    previous = std::move(it->second);
    imp.providers.erase(it);
  }
}

}  // namespace Kestrimond
