// The hook through which a tool hands a password to the Zorbel readers: a delegate owns
// a 256-byte password buffer (wiped when it dies) and registers its own provider for
// password locks.
#pragma once

#include <atomic>
#include <cstddef>

#include "support/kx_status.h"
#include "zorbel/kx_keyProvider.h"

namespace Kestrimond {

class ZorbelPasswordDelegate {
public:
  // Throws KXUtilException 8 when memory runs out.
  ZorbelPasswordDelegate();
  virtual ~ZorbelPasswordDelegate();
  ZorbelPasswordDelegate(const ZorbelPasswordDelegate&) = delete;
  ZorbelPasswordDelegate& operator=(const ZorbelPasswordDelegate&) = delete;

  virtual KX_STATUS reportIncorrectPassword() = 0;
  // Fills the password buffer; a non-zero status fails the key request with it.
  virtual KX_STATUS getPassword() = 0;

  char* getPasswordBuffer();
  size_t getPasswordBufferLength() const { return kPasswordBufferLength; }
  // Makes this delegate answer every request for lock type 1 (replacing another).
  void registerProvider();

  class EncryptImp : public KeyProviderPwd {
  public:
    explicit EncryptImp(ZorbelPasswordDelegate* owner) : m_owner(owner) {}
    void notifyKeyIncorrect() override;
    KeyText getTheKey(LOCK_DIR dir) override;
    // The delegate is gone; later requests get an empty key.
    void detach() { m_owner.store(nullptr); }

  private:
    std::atomic<ZorbelPasswordDelegate*> m_owner;
  };

  static constexpr size_t kPasswordBufferLength = 256;

private:
  struct Record {
    char buffer[kPasswordBufferLength];
    KeyProviderPtr provider;
  };
  Record* m_record;
  EncryptImp* m_imp;  // owned through m_record->provider
};

class ZorbelSimplePasswordDelegate : public ZorbelPasswordDelegate {
public:
  // Keeps at most 255 bytes of the text.
  explicit ZorbelSimplePasswordDelegate(const char* password);
  KX_STATUS getPassword() override { return 0; }
  KX_STATUS reportIncorrectPassword() override { return 1; }
};

}  // namespace Kestrimond
