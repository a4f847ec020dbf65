/*
 * Pins the Blowfish-based Encryption class to fixed vectors and to its own round trips. A cipher
 * object keeps its key between calls but no stream position, so an encrypt or decrypt call begins
 * again from the same seed. The tests set a key, transform buffers in place and compare the bytes
 * afterwards. Hashing, key checking and random bytes are static and need no cipher object.
 */
#include "zorbel/Encryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorbel/SecurityException.h"

using namespace Kestrimond;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Stopping at i + 1 < size drops an odd last digit, and an empty string gives an empty vector.
  // "E732" becomes the two bytes 0xE7 and 0x32.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

TEST(Encryption, BlowfishCfb64KnownAnswer) {
  // The published Blowfish chaining-mode vector: 29 bytes including the final NUL.
  Encryption cipher;
  const std::vector<uint8_t> key = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  cipher.setKey(key.data(), key.size());
  const std::vector<uint8_t> iv = fromHex("FEDCBA9876543210");
  // The final 00 is data. 29 bytes are three 8-byte blocks plus 5, so the vector also covers a
  // partial last block.
  std::vector<uint8_t> data = fromHex("37363534333231204E6F77206973207468652074696D6520666F722000");
  const std::vector<uint8_t> plain = data;
  cipher.cfb64(iv.data(), data.data(), data.size(), true);
  EXPECT_EQ(data, fromHex("E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"));
  // The same iv can serve again because it is const: the first call had no way to advance it.
  cipher.cfb64(iv.data(), data.data(), data.size(), false);
  EXPECT_EQ(data, plain);
}

TEST(Encryption, Sha1KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
  };
  // The third input is 56 bytes long. With SHA-1's padding byte and 8-byte length it no longer
  // fits one 64-byte block, so two blocks are hashed.
  for (const Case& c : cases) {
    uint8_t out[20];
    Encryption::sha(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 20), fromHex(c.digest)) << c.input;
  }
}

TEST(Encryption, CheckKeyLengths) {
  const uint8_t k[80] = {};
  struct Case {
    size_t length;
    int result;
  } cases[] = {{0, 0}, {1, 2}, {72, 2}, {73, 1}};
  // 0 means empty, 2 a usable length from 1 to 72, and 1 too long. The 80-byte buffer covers the
  // longest length tried, 73.
  for (const Case& c : cases) EXPECT_EQ(Encryption::checkKey(k, c.length), c.result) << c.length;
  EXPECT_EQ(Encryption::checkKey(""), 0);
  EXPECT_EQ(Encryption::checkKey("abc"), 2);
}

TEST(Encryption, InvalidKeyThrows4009AndKeepsOldKey) {
  Encryption cipher;
  cipher.setKey("old key");
  const uint8_t longKey[73] = {};
  // Round 0 tries one byte more than the limit and round 1 an empty string. Both must throw before
  // the stored key is touched.
  for (int round = 0; round < 2; ++round) {
    try {
      if (round == 0)
        cipher.setKey(longKey, sizeof(longKey));
      else
        cipher.setKey("");
      FAIL() << "no exception";
    } catch (const SecurityException& e) {
      EXPECT_EQ(e.getStatus(), 4009u);
    }
  }
  // Stops the test here if the key was lost, so the strings below are not built from a missing
  // key.
  ASSERT_TRUE(cipher.isKeySet());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cipher.getKey()), cipher.getKeyLength()), "old key");
  // The cipher's own key bytes set again (read before they are released).
  cipher.setKey(cipher.getKey(), cipher.getKeyLength());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cipher.getKey()), cipher.getKeyLength()), "old key");
}

TEST(Encryption, EachCallIsAFreshStreamFromTheSeed) {
  Encryption cipher;
  cipher.setKey("secret");
  std::vector<uint8_t> plain(32);
  // Values run from 1 to 218 without repeating, so a shifted or swapped byte shows up in the
  // comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);

  std::vector<uint8_t> whole = plain;
  cipher.encrypt(whole.data(), whole.size());
  EXPECT_NE(whole, plain);

  // Round trip.
  std::vector<uint8_t> back = whole;
  cipher.decrypt(back.data(), back.size());
  EXPECT_EQ(back, plain);

  // Two separate 8-byte runs: the second half restarts from the seed.
  std::vector<uint8_t> split(plain.begin(), plain.begin() + 16);
  cipher.encrypt(split.data(), 8);
  cipher.encrypt(split.data() + 8, 8);
  std::vector<uint8_t> joined(plain.begin(), plain.begin() + 16);
  cipher.encrypt(joined.data(), 16);
  // The first halves agree because both calls start from the seed. The second halves differ
  // because joined carries on from its first 8 bytes; a cipher that remembered its position would
  // make them equal.
  EXPECT_TRUE(std::equal(split.begin(), split.begin() + 8, joined.begin()));
  EXPECT_FALSE(std::equal(split.begin() + 8, split.end(), joined.begin() + 8));

  // A prefix deciphers to the plain prefix.
  std::vector<uint8_t> prefix(whole.begin(), whole.begin() + 5);
  cipher.decrypt(prefix.data(), prefix.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), plain.begin()));
}

TEST(Encryption, NoKeyLeavesBufferUnchanged) {
  Encryption cipher;
  std::vector<uint8_t> data = bytes("unchanged text");
  const std::vector<uint8_t> copy = data;
  // A missing key is not an error: the data stays in the clear without an exception, so callers
  // that need secrecy must check isKeySet first.
  cipher.encrypt(data.data(), data.size());
  EXPECT_EQ(data, copy);
  cipher.setKey("k");
  cipher.resetKey();
  EXPECT_FALSE(cipher.isKeySet());
  cipher.decrypt(data.data(), data.size());
  EXPECT_EQ(data, copy);
}

TEST(Encryption, RandomKeyHas72BytesBelow255AndDiffersEachTime) {
  Encryption a, b;
  a.setRandomKey();
  b.setRandomKey();
  ASSERT_EQ(a.getKeyLength(), 72);
  for (int i = 0; i < 72; ++i) EXPECT_NE(a.getKey()[i], 255);
  EXPECT_NE(std::memcmp(a.getKey(), b.getKey(), 72), 0);
  // Many draws never give 255.
  std::vector<uint8_t> many(20000);
  // With evenly spread bytes, 255 would turn up about 78 times in 20000 draws, so its absence is
  // no accident.
  Encryption::randomKeyBytes(many.data(), many.size());
  for (uint8_t v : many) ASSERT_NE(v, 255);
}

}  // namespace
