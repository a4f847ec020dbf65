/*
 * Drives the path from a password to a key: providers derive text and binary keys, the registry
 * finds a provider by its lock type, and password delegates register providers that call back into
 * them. The registry is static state shared by the tests, so a test that registers a provider must
 * leave its type empty again. Providers added by hand are removed by hand, while a delegate takes
 * its registration with it when it is destroyed. Failures surface either as empty keys or as
 * exceptions whose status number is checked.
 */
#include "zorbel/kx_keyProvider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "zorbel/Encryption.h"
#include "zorbel/SecurityException.h"
#include "support/kxt_zg2Lock.h"
#include "zorbel/ZorbelPasswordDelegate.h"

using namespace Kestrimond;

namespace {

// Writes the high four bits first and in upper case, the same form as the text keys, so a raw
// digest can be compared with one.
std::string hexOf(const uint8_t* p, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += hex[p[i] >> 4];
    s += hex[p[i] & 15];
  }
  return s;
}

TEST(KeyProvider, TextKeyIs40UpperHexDigitsAndDependsOnType) {
  for (const char* pwd : {"a", "abc", "a much longer password with spaces"}) {
    KeyText k = KeyProvider::transform(pwd, KeyProvider::LOCK_TYPE_PASSWORD);
    ASSERT_EQ(k.size(), 40u);
    for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(std::strchr("0123456789ABCDEF", k.c_str()[i])) << pwd;
    // The same password under another lock type must give another text, so the type takes part in
    // the derivation.
    EXPECT_STRNE(k.c_str(), KeyProvider::transform(pwd, KeyProvider::LOCK_TYPE_NONE).c_str());
  }
}

TEST(KeyProvider, PasswordKeysDeriveFromThePasswordOnly) {
  KeyProviderPwdBuf provider("abc");
  BinaryKey bin = provider.getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK);
  ASSERT_EQ(bin.size(), 20u);
  uint8_t digest[20];
  Encryption::sha(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
  // The binary key is the bare digest of the three password bytes; the item name "x" leaves no
  // trace in it.
  EXPECT_EQ(std::memcmp(bin.data(), digest, 20), 0);
  KeyText text = provider.getKey(KeyProvider::LOCK_DIR_UNLOCK);
  EXPECT_EQ(text.size(), 40u);
  EXPECT_NE(std::string(text.c_str()), hexOf(digest, 20));  // the padding changes it
  EXPECT_STREQ(text.c_str(), KeyProvider::transform("abc", 1).c_str());
}

// An empty password yields no key at all instead of the digest of zero bytes, which lets callers
// tell "nothing entered" from a wrong key.
TEST(KeyProvider, EmptyPasswordGivesEmptyKeys) {
  KeyProviderPwdBuf provider("");
  EXPECT_TRUE(provider.getKey(KeyProvider::LOCK_DIR_UNLOCK).empty());
  EXPECT_TRUE(provider.getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK).empty());
  KeyProviderGeneric generic;
  EXPECT_TRUE(generic.getKey(KeyProvider::LOCK_DIR_UNLOCK).empty());
}

TEST(KeyProvider, GenericProviderFieldsAndDefaultBinaryKey) {
  KeyProviderGeneric generic("pw", 7);
  EXPECT_EQ(generic.getLockType(), 7);
  EXPECT_STREQ(generic.getFailMsg(), "key is valid but doesn't match image's lock");
  KeyText k = generic.getKey(KeyProvider::LOCK_DIR_LOCK);
  EXPECT_STREQ(k.c_str(), KeyProvider::transform("pw", 7).c_str());
  BinaryKey b = generic.getBinaryKey("n", KeyProvider::LOCK_DIR_LOCK);
  // Here the binary key is the 40 text characters themselves, not the 20-byte digest that
  // KeyProviderPwdBuf returns.
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(std::memcmp(b.data(), k.c_str(), 40), 0);
  try {
    generic.notifyKeyIncorrect();
    FAIL();
  } catch (const SecurityException& e) {
    EXPECT_EQ(e.getStatus(), 4012u);
  }
}

TEST(KeyProvider, DefaultFailMessagesByLockType) {
  KeyProviderPwdBuf pwd("x");
  EXPECT_STREQ(pwd.getFailMsg(), "KX_MSG_StatusSecExceptKeyProviderPasswordFail");
}

TEST(KeyProviderPwdIStream, ConsoleProviderReadsOneLine) {
  // Only a line closed by a newline counts: "\n" is a valid empty password, while end of input
  // without one fails even after some text. 120 characters are too many.
  struct Case {
    std::string input;
    bool fails;
    std::string password;
  } cases[] = {
      {"secret\n", false, "secret"},
      {"\n", false, ""},
      {std::string(120, 'x') + "\n", true, ""},
      {"", true, ""},
      {"no line end", true, ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    KeyProviderPwdIStream provider(in, out);
    try {
      KeyText k = provider.getTheBinaryKey("img.zbl", KeyProvider::LOCK_DIR_UNLOCK);
      EXPECT_FALSE(c.fails) << c.input;
      // The console provider returns the typed line itself, without hashing it.
      EXPECT_EQ(std::string(k.c_str()), c.password);
    } catch (const KXUtilException& e) {
      EXPECT_TRUE(c.fails) << c.input;
      EXPECT_EQ(e.getStatus(), 4100u);
    }
    // The prompt is written before the read, so it appears in the failing cases too.
    EXPECT_EQ(out.str(), "\nEnter password for img.zbl ");
  }
  std::istringstream in;
  std::ostringstream out;
  KeyProviderPwdIStream provider(in, out);
  // Reports and returns, where the generic provider throws.
  provider.notifyKeyIncorrect();
  EXPECT_EQ(out.str(), "Incorrect password\n");
}

TEST(KeyProviderRegistry, AddReplaceRemoveByIdentity) {
  for (int type : {0, 1, 5}) EXPECT_FALSE(KeyProviderRegistry::get(type)) << type;
  KeyProviderPtr first(new KeyProviderPwdBuf("one"));
  KeyProviderPtr second(new KeyProviderPwdBuf("two"));
  KeyProviderRegistry::add(first);
  EXPECT_EQ(KeyProviderRegistry::get(1).get(), first.get());
  KeyProviderRegistry::add(second);
  EXPECT_EQ(KeyProviderRegistry::get(1).get(), second.get());
  EXPECT_EQ(first.useCount(), 1u);  // the registry let go of the replaced provider
  // Removal goes by identity, not by type: the replaced provider no longer matches, so the current
  // one must survive.
  KeyProviderRegistry::remove(first);
  EXPECT_EQ(KeyProviderRegistry::get(1).get(), second.get());
  KeyProviderRegistry::remove(second);
  EXPECT_FALSE(KeyProviderRegistry::get(1));
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0)
        KeyProviderRegistry::add(KeyProviderPtr());
      else
        KeyProviderRegistry::remove(KeyProviderPtr());
      FAIL();
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), 3001u);
    }
  }
}

using CountingDelegate = kxt::CountingPasswordDelegate;

TEST(ZorbelPasswordDelegate, SimpleDelegateKeeps255Characters) {
  const std::string longPwd(300, 'p');
  ZorbelSimplePasswordDelegate d(longPwd.c_str());
  EXPECT_EQ(std::string(d.getPasswordBuffer()), std::string(255, 'p'));
  // The buffer length counts the terminator: 255 characters plus one, so 300 are cut to 255.
  EXPECT_EQ(d.getPasswordBufferLength(), 256u);
}

TEST(ZorbelPasswordDelegate, RegistersAndUnregistersOnlyItself) {
  {
    ZorbelSimplePasswordDelegate a("alpha");
    a.registerProvider();
    KeyProviderPtr p = KeyProviderRegistry::get(1);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->getKey(KeyProvider::LOCK_DIR_UNLOCK).c_str(), KeyProvider::transform("alpha", 1).c_str());
    {
      CountingDelegate b;
      // Takes over type 1 from a, whose provider is dropped from the registry.
      b.registerProvider();
      KeyProviderPtr q = KeyProviderRegistry::get(1);
      q->notifyKeyIncorrect();  // reaches the delegate, throws nothing
      EXPECT_EQ(b.incorrect, 1);
      // A nonzero status from the delegate comes out of getKey as an exception carrying that same
      // number.
      b.status = 4321;
      try {
        q->getKey(KeyProvider::LOCK_DIR_UNLOCK);
        FAIL();
      } catch (const KXUtilException& e) {
        EXPECT_EQ(e.getStatus(), 4321u);
      }
    }
    // b's registration is gone with it; a had been replaced and stays unregistered.
    EXPECT_FALSE(KeyProviderRegistry::get(1));
    // A delegate that was replaced can register again, and its destructor then clears the entry.
    a.registerProvider();
  }
  EXPECT_FALSE(KeyProviderRegistry::get(1));
}

TEST(ZorbelPasswordDelegate, ProviderOutlivingItsDelegateGivesEmptyKey) {
  KeyProviderPtr held;
  {
    ZorbelSimplePasswordDelegate a("alpha");
    a.registerProvider();
    held = KeyProviderRegistry::get(1);
  }
  ASSERT_TRUE(held);
  // The reference in held keeps the provider alive, but its delegate is gone; it must answer with
  // an empty key and not reach for the delegate.
  EXPECT_TRUE(held->getKey(KeyProvider::LOCK_DIR_UNLOCK).empty());
}

}  // namespace
