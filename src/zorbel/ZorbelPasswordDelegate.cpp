/*
 * Links a password callback to the key registry. The constructor makes a zeroed buffer and a
 * provider, registerProvider publishes that provider, and a key request then runs getPassword to
 * fill the buffer and copies the text out as a KeyText. Destruction undoes this in order:
 * unregister, detach, wipe, free.
 */
#include "zorbel/ZorbelPasswordDelegate.h"

#include <cstring>
#include <new>

#include "support/kx_utilException.h"
#include "zorbel/Encryption.h"

namespace Kestrimond {

ZorbelPasswordDelegate::ZorbelPasswordDelegate() {
  m_record = new (std::nothrow) Record;
  if (!m_record) throw KXUtilException(KX_STS_OutOfMemory);
  std::memset(m_record->buffer, 0, sizeof(m_record->buffer));
  m_imp = new (std::nothrow) EncryptImp(this);
  if (!m_imp) {
    delete m_record;
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  try {
    m_record->provider = m_imp;
  } catch (...) {
    delete m_record;  // the smart pointer has deleted m_imp
    throw;
  }
}

ZorbelPasswordDelegate::~ZorbelPasswordDelegate() {
  try {
    KeyProviderRegistry::remove(m_record->provider);
  } catch (...) {
  }
  // Someone who looked the provider up may still hold it after the delegate dies, so its owner is
  // cleared. This must come before the record is deleted, because the record's reference may be
  // the last one keeping m_imp alive.
  m_imp->detach();
  Encryption::wipe(m_record->buffer, sizeof(m_record->buffer));
  delete m_record;
}

char* ZorbelPasswordDelegate::getPasswordBuffer() { return m_record->buffer; }

void ZorbelPasswordDelegate::registerProvider() { KeyProviderRegistry::add(m_record->provider); }

KeyText ZorbelPasswordDelegate::EncryptImp::getTheKey(LOCK_DIR) {
  ZorbelPasswordDelegate* owner = m_owner.load();
  if (!owner) return KeyText();
  const KX_STATUS s = owner->getPassword();
  if (s != 0) throw KXUtilException(s);
  const char* buffer = owner->getPasswordBuffer();
  // The bounded length lets getPassword fill all 256 bytes without a terminator.
  return KeyText(buffer, strnlen(buffer, kPasswordBufferLength));
}

void ZorbelPasswordDelegate::EncryptImp::notifyKeyIncorrect() {
  ZorbelPasswordDelegate* owner = m_owner.load();
  if (owner) owner->reportIncorrectPassword();
}

ZorbelSimplePasswordDelegate::ZorbelSimplePasswordDelegate(const char* password) {
  if (!password) return;
  // A null password returns earlier and leaves the zeroed buffer, hence an empty key.
  const size_t n = strnlen(password, kPasswordBufferLength - 1);
  std::memcpy(getPasswordBuffer(), password, n);
  getPasswordBuffer()[n] = '\0';
}

}  // namespace Kestrimond
