/*
 * Checks base64 and hex conversion, whose functions take a pointer range and return how many units
 * they wrote. Two wrappers turn the base64 calls into string and vector functions: each allocates
 * room to spare, looks for a changed guard after the call, then trims to the returned count. Fixed
 * tables pin the exact output and the looser input forms the decoder reads, and a round trip
 * covers long input.
 */
#include "support/kx_binToXXX.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each started group of 3 bytes becomes 4 characters: 4 input bytes give 4 * ((4 + 2) / 3) = 8,
// and one more is allocated as the guard.
std::string encode(const std::vector<uint8_t>& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '#');  // one guard character
  const size_t n = KXBinToXXX::encode64(in.data(), in.data() + in.size(), out.data());
  EXPECT_EQ(out.back(), '#') << "wrote beyond the stated size";
  out.resize(n);
  return out;
}

std::vector<uint8_t> decode(const std::string& in) {
  // The guard is whatever byte follows the returned count, so a write just past it shows even
  // inside the allocation.
  std::vector<uint8_t> out(in.size() + 1, 0xEE);
  const size_t n = KXBinToXXX::decode64(in.data(), in.data() + in.size(), out.data());
  EXPECT_EQ(out[n], 0xEE) << "wrote beyond the returned count";
  out.resize(n);
  return out;
}

TEST(BinToXXX, Base64UsesItsOwnAlphabetAndPadding) {
  struct Case {
    std::vector<uint8_t> in;
    const char* out;
  };
  // FB FF is cut into the 6-bit groups 62, 63 and 60, the last filled with two zero bits, giving
  // "-.8" and one padding character.
  const Case cases[] = {
      {bytes(""), ""},
      {bytes("a"), "YQ__"},
      {bytes("ab"), "YWI_"},
      {bytes("abc"), "YWJj"},
      {{0xFB, 0xFF}, "-.8_"},
      {{0xFB, 0xFF, 0xFF}, "-..."},
      {{0x00, 0x00, 0x00}, "AAAA"},
      {bytes("foob"), "Zm9vYg__"},
      {bytes("fooba"), "Zm9vYmE_"},
      {bytes("foobar"), "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.in), c.out);
    EXPECT_EQ(decode(c.out), c.in) << c.out;
  }
}

TEST(BinToXXX, Base64DecoderReadsPaddingVariantsAndTheStandardAlphabet) {
  struct Case {
    const char* in;
    std::vector<uint8_t> out;
  };
  // A single "Y" carries 6 bits, too few for a byte, so it decodes to nothing.
  const Case cases[] = {
      {"YQ__", bytes("a")},        {"YQ==", bytes("a")},   {"YQ", bytes("a")},
      {"YWI", bytes("ab")},        {"YWI=", bytes("ab")},  {"Y", bytes("")},
      {"Zm9vYg", bytes("foob")},   {"+/8=", {0xFB, 0xFF}}, {"-.8_", {0xFB, 0xFF}},
      {"____", bytes("")},         {"", bytes("")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(BinToXXX, Base64RoundTripsEveryByteValueAtEveryRemainder) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._";
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<uint8_t>(i));
  // These lengths leave remainders 1, 2, 0 and 1 when divided by 3.
  for (size_t length : {size_t{253}, size_t{254}, size_t{255}, size_t{256}}) {
    // Bytes run downwards from 255; the length 256 includes each value once.
    const std::vector<uint8_t> in(all.rbegin(), all.rbegin() + static_cast<ptrdiff_t>(length));
    const std::string text = encode(in);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
    EXPECT_EQ(decode(text), in) << "length " << length;
  }
}

TEST(BinToXXX, HexIsUppercaseOutAndEitherCaseIn) {
  const std::vector<uint8_t> data = {0x0A, 0xFF, 0x00, 0x9C};
  std::string text(8, '#');
  EXPECT_EQ(KXBinToXXX::bin2hex(data.data(), data.data() + data.size(), text.data()), 8u);
  EXPECT_EQ(text, "0AFF009C");

  struct Case {
    const char* in;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {"0aff", {0x0A, 0xFF}},
      {"0AfF", {0x0A, 0xFF}},
      {"", {}},
      {"ABC", {0xAB}},  // an odd final digit is not written
  };
  for (const Case& c : cases) {
    const std::string in = c.in;
    // "ABC" gets 3 / 2 + 1 = 2 bytes: one for 0xAB and one guard.
    std::vector<uint8_t> out(in.size() / 2 + 1, 0xEE);
    const size_t n = KXBinToXXX::hex2bin(in.data(), in.data() + in.size(), out.data());
    EXPECT_EQ(out[n], 0xEE) << c.in;
    out.resize(n);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
