/*
 * Checks the decoding of Huffman-coded coefficient records by two routes. decodeData unpacks a
 * whole record into a bounded array and reports trouble as a status; decompress fills a wanted
 * part of the record's rectangle, throws on bad input, and returns a state when values remain,
 * from which the next call goes on. Bit strings made by hand pin down the symbols, while
 * CodedRecord runs the encoder and hands its tables to the decoder. A decoder is built from 16
 * code-length counts and a symbol list.
 */
#include "zorbel/zg2_huffmanDecode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/kx_utilException.h"
#include "zorbel/writers/zg2_huffmanEncode.h"

using namespace Kestrimond;

namespace {

// A record from a bit string ('0'/'1', other characters ignored): FF A3, the bytes with
// a 0x00 stuffed after every 0xFF, the last byte padded with ones, then the FF D9 marker.
std::vector<uint8_t> recordFromBits(const std::string& bits, bool marker = true) {
  // Example: "0 0 10 0" gives 00100, padded to 00100111, so the record is FF A3 27 FF D9.
  std::vector<uint8_t> out = {0xFF, 0xA3};
  int acc = 0, n = 0;
  auto emit = [&] {
    out.push_back(uint8_t(acc));
    // Without the stuffed 0, a data byte FF and its successor could be taken for a marker.
    if (acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  };
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    acc = (acc << 1) | (c == '1');
    if (++n == 8) emit();
  }
  if (n) {
    while (n < 8) {
      acc = (acc << 1) | 1;
      ++n;
    }
    // The padded byte goes through emit() as well, since padding can turn it into FF: "11" ends up
    // as FF 00.
    emit();
  }
  if (marker) {
    out.push_back(0xFF);
    out.push_back(0xD9);
  }
  return out;
}

std::vector<int16_t> decodeAll(const ZG2HuffmanDecode& d, const std::vector<uint8_t>& rec, uint32_t capacity,
                               KX_STATUS* status = nullptr) {
  // A slot that is counted but never written keeps -999 and fails the caller's comparison.
  std::vector<int16_t> out(capacity, -999);
  uint32_t count = 0;
  const KX_STATUS s = d.decodeData(rec.data(), rec.size(), out.data(), capacity, count);
  if (status) *status = s;
  out.resize(count);
  return out;
}

// Shorter codes come first: counts {1, 1} give 0 to the first symbol and 10 to the second. In the
// cases 181 yields 1, 182 yields 2, 105 takes an 8-bit run length and 104 takes 16 bits that are
// negated, 256 becoming -256. In the last case 4 given bits and 7 padding ones make 11 of the 16
// needed.
TEST(ZG2HuffmanDecode, WholeRecordSymbols) {
  const uint8_t counts1[16] = {1, 1};
  const uint8_t symbols1[] = {181, 0};
  const uint8_t counts2[16] = {1, 1, 1};  // 0, 10, 110: padding ones never form a code
  const uint8_t symbols2[] = {105, 104, 181};
  const uint8_t counts3[16] = {2};
  const uint8_t symbols3[] = {181, 182};
  struct Case {
    const char* name;
    const uint8_t* counts;
    const uint8_t* symbols;
    std::vector<uint8_t> record;
    std::vector<int16_t> expected;
  } cases[] = {
      {"value, value, zero-length run, value", counts1, symbols1, recordFromBits("0 0 10 0"), {1, 1, 1}},
      {"run of 8-bit length, 16-bit negative value", counts2, symbols2,
       recordFromBits("0 00000101  10 0000000100000000  110"), {0, 0, 0, 0, 0, -256, 1}},
      // FF 00 is one data byte of eight 1-bit codes for 2; the 00 is skipped.
      {"stuffed zero after FF", counts3, symbols3, {0xFF, 0xA3, 0xFF, 0x00, 0xFF, 0xD9},
       {2, 2, 2, 2, 2, 2, 2, 2}},
      {"empty record", counts3, symbols3, {0xFF, 0xA3, 0xFF, 0xD9}, {}},
      // The marker arrives inside the 16 extra bits: the partial symbol is dropped.
      {"partial code at marker", counts2, symbols2, recordFromBits("110 10 0000"), {1}},
  };
  for (const Case& c : cases) {
    ZG2HuffmanDecode d(c.counts, c.symbols);
    KX_STATUS s;
    EXPECT_EQ(decodeAll(d, c.record, 64, &s), c.expected) << c.name;
    EXPECT_EQ(s, 0u) << c.name;
  }
}

TEST(ZG2HuffmanDecode, WholeRecordNeverWritesPastCapacity) {
  const uint8_t counts[16] = {1, 1};
  const uint8_t symbols[] = {181, 105};
  // A run of 200 zeros into room for 10.
  std::vector<int16_t> out(10 + 4, 77);
  uint32_t count = 0;
  // Code 10 starts a run, 11001000 is its length of 200, and the final 0 would be the value 1. The
  // run is clipped to the 10 slots and the status is still 0.
  std::vector<uint8_t> rec = recordFromBits("10 11001000 0");
  ZG2HuffmanDecode d(counts, symbols);
  EXPECT_EQ(d.decodeData(rec.data(), rec.size(), out.data(), 10, count), 0u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(out[10], 77);
}

TEST(ZG2HuffmanDecode, WholeRecordErrors) {
  const uint8_t counts[16] = {2};
  const uint8_t symbols[] = {181, 182};
  ZG2HuffmanDecode d(counts, symbols);
  KX_STATUS s;
  decodeAll(d, {0xFF, 0xA4, 0x00, 0xFF, 0xD9}, 8, &s);
  // The same wrong start marker makes decompress throw 8021 instead.
  EXPECT_EQ(s, 8106u);
  // No marker before the data ends: reported, not read past.
  decodeAll(d, recordFromBits("0101", false), 64, &s);
  // 0101 and its padding hold 8 codes, far below the capacity of 64, so the missing marker ends
  // the decode and not a full buffer.
  EXPECT_EQ(s, 8022u);
}

// 255 codes of 8 bits need 128 + 64 + ... + 1 = 255 inner nodes, which fit; at 16 bits a chain of
// 8 more leads down to them, hence 263. Three 2-bit codes leave one prefix free, with room for two
// 3-bit codes but not three.
TEST(ZG2HuffmanDecode, RefusesTablesTheTreeCannotHold) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lengths;  // (length, count)
    KX_STATUS expected;
  } cases[] = {
      {"255 codes of length 16 need 263 inner nodes", {{16, 255}}, 8022},
      {"codes of length 16 under a short code", {{1, 1}, {16, 200}}, 0},
      {"three codes of one bit", {{1, 3}}, 8022},
      {"more codes than lengths allow", {{2, 3}, {3, 3}}, 8022},
      {"full 8-bit table", {{8, 255}}, 0},
      {"one code of one bit", {{1, 1}}, 0},
      {"complete mixed table", {{1, 1}, {2, 1}, {3, 2}}, 0},
  };
  for (const Case& c : cases) {
    uint8_t counts[16] = {};
    // Lengths run from 1 to 16, so length n is counted at index n - 1.
    for (auto [len, n] : c.lengths) counts[len - 1] = uint8_t(n);
    EXPECT_EQ(ZG2HuffmanDecode::checkTables(counts), c.expected) << c.name;
    std::vector<uint8_t> symbols(256, 181);
    // A constructor cannot return a status, so it has to throw the one checkTables gives.
    if (c.expected) {
      try {
        ZG2HuffmanDecode d(counts, symbols.data());
        ADD_FAILURE() << c.name;
      } catch (const KXUtilException& e) {
        EXPECT_EQ(e.getStatus(), c.expected);
      }
    }
  }
}

TEST(ZG2HuffmanDecode, CountsOver256AreRefused) {
  uint8_t counts[16] = {};
  // Each count fits its byte, so the total has to be checked.
  counts[15] = 200;
  counts[14] = 60;  // 260 codes, all fitting their lengths
  EXPECT_EQ(ZG2HuffmanDecode::checkTables(counts), 8022u);
}

// A 4 x 4 record coded by the encoder, decoded in pieces.
struct CodedRecord {
  std::vector<short> values;
  std::vector<uint8_t> bytes;
  std::unique_ptr<ZG2HuffmanEncode> enc;
  explicit CodedRecord(std::vector<short> v) : values(std::move(v)), enc(new ZG2HuffmanEncode(45, 30)) {
    // init() gets the values before encodeBlock() codes them, and decoder() takes its tables from
    // this same encoder; tables from another one would not match the bytes.
    EXPECT_EQ(enc->init(values.data(), unsigned(values.size())), 0u);
    EXPECT_EQ(enc->encodeBlock(bytes, values.data(), int(values.size())), 0u);
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
  }
  ZG2HuffmanDecode decoder() const { return ZG2HuffmanDecode(enc->getBits(), enc->getHuffval()); }
};

TEST(ZG2HuffmanDecode, DecompressResumesAcrossStrips) {
  CodedRecord rec({5, 0, 0, -300, 0, 0, 0, 0, 0, 0, 7, 1, 0, 0, 0, 46});
  const ZG2HuffmanDecode d = rec.decoder();
  // Columns 8 to 11 and rows 4 to 7, ends included: 16 values, row by row.
  const ZG2Rect R(8, 4, 11, 7);
  std::vector<int32_t> whole(16, 0);
  EXPECT_EQ(d.decompress(rec.bytes.data(), rec.bytes.size(), whole.data(), R, R, nullptr), nullptr);
  EXPECT_EQ(std::vector<int32_t>(rec.values.begin(), rec.values.end()), whole);

  std::vector<int32_t> top(8, 0), bottom(8, 0);
  auto state = d.decompress(rec.bytes.data(), rec.bytes.size(), top.data(), R, ZG2Rect(8, 4, 11, 5), nullptr);
  ASSERT_NE(state, nullptr);
  // The six zeros at positions 4 to 9 cross the strip edge at 8. A run begun in the upper strip
  // may already count values of the lower one, so the count can exceed 8 and the state must carry
  // the rest.
  EXPECT_GE(state->count, 8);
  // The record bytes and R stay the same as in the first call; just the wanted rectangle and the
  // state change. Null means the record is finished.
  auto end = d.decompress(rec.bytes.data(), rec.bytes.size(), bottom.data(), R, ZG2Rect(8, 6, 11, 7), state.get());
  EXPECT_EQ(end, nullptr);
  EXPECT_TRUE(std::equal(top.begin(), top.end(), whole.begin()));
  EXPECT_TRUE(std::equal(bottom.begin(), bottom.end(), whole.begin() + 8));

  // A column window writes only inside the wanted rectangle.
  std::vector<int32_t> col(4 + 1, 0);
  col[4] = 1234;
  d.decompress(rec.bytes.data(), rec.bytes.size(), col.data(), R, ZG2Rect(11, 4, 11, 7), nullptr);
  // Column 11 holds positions 3, 7, 11 and 15, packed one per row; 1234 guards the slot behind
  // them.
  EXPECT_EQ(col, (std::vector<int32_t>{-300, 0, 1, 46, 1234}));
}

TEST(ZG2HuffmanDecode, DecompressFailures) {
  CodedRecord rec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const ZG2HuffmanDecode d = rec.decoder();
  const ZG2Rect R(0, 0, 3, 3);
  std::vector<int32_t> out(16, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    KX_STATUS expected;
  } cases[] = {
      {"no FF A3", {0xFF, 0xA4, 0x12, 0x34}, 8021},
      {"too short for the marker", {0xFF}, 8021},
      // Truncated record (no trailing marker): the decoder runs out and says so.
      {"record runs out", std::vector<uint8_t>(rec.bytes.begin(), rec.bytes.begin() + 4), 8022},
  };
  for (const Case& c : cases) {
    // Exact-size heap copy so that a read past the end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    try {
      d.decompress(exact.get(), c.bytes.size(), out.data(), R, R, nullptr);
      ADD_FAILURE() << c.name;
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), c.expected) << c.name;
    }
  }
  // An invalid code (the all-ones path of an incomplete tree).
  const uint8_t counts[16] = {1, 1};
  const uint8_t symbols[] = {181, 0};
  ZG2HuffmanDecode partial(counts, symbols);
  // The codes are 0 and 10, so 11 leads to no symbol.
  std::vector<uint8_t> bad = recordFromBits("11");
  try {
    partial.decompress(bad.data(), bad.size(), out.data(), R, R, nullptr);
    ADD_FAILURE();
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 8022u);
  }
  // An empty record yields nothing and no state.
  std::vector<uint8_t> empty = {0xFF, 0xA3, 0xFF, 0xD9};
  // The failed calls above may have left values behind.
  std::fill(out.begin(), out.end(), 0);
  // Rows 2 and 3 are still open, yet no state comes back: with the end marker first there is
  // nothing to resume.
  EXPECT_EQ(partial.decompress(empty.data(), empty.size(), out.data(), R, ZG2Rect(0, 0, 3, 1), nullptr), nullptr);
  EXPECT_EQ(out, std::vector<int32_t>(16, 0));
}

}  // namespace
