/*
 * Codes 16-bit coefficients with Huffman tables and checks the result by decoding it, by
 * inspecting the tables or by comparing exact bytes. The encoder works in two steps: init builds
 * the tables from the values, then encodeBlock writes one record with them, so a value can be
 * coded only if its symbol occurred in what init was given. The decoder takes its tables from the
 * encoder's getBits and getHuffval. Nonzero values and runs of zeros use different symbols, chosen
 * here with a literal limit of 45 and a run limit of 30.
 */
#include "zorbel/writers/zg2_huffmanEncode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zorbel/zg2_huffmanDecode.h"

using namespace Kestrimond;

namespace {

// encodeBlock writes no closing marker, so 0xFF 0xD9 is appended to end the record for the
// decoder. The buffer has eight spare elements, but the decoder is told only values.size(), and
// the result is cut to the count it reports.
std::vector<int16_t> roundTrip(const std::vector<short>& values, int literalLimit = 45, int runLimit = 30) {
  ZG2HuffmanEncode enc(literalLimit, runLimit);
  EXPECT_EQ(enc.init(values.data(), unsigned(values.size())), 0u);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(enc.encodeBlock(bytes, values.data(), int(values.size())), 0u);
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  ZG2HuffmanDecode dec(enc.getBits(), enc.getHuffval());
  std::vector<int16_t> out(values.size() + 8, 0);
  uint32_t count = 0;
  EXPECT_EQ(dec.decodeData(bytes.data(), bytes.size(), out.data(), uint32_t(values.size()), count), 0u);
  out.resize(count);
  return out;
}

TEST(ZG2HuffmanEncode, RoundTripsThroughTheDecoder) {
  std::mt19937 rng(42);
  struct Case {
    const char* name;
    std::vector<short> values;
  } cases[] = {
      {"small values", {}},
      {"zeros only, split past 65535", std::vector<short>(70000, 0)},
      {"extremes", {32767, -32768, 255, -255, 256, -256, 45, -45, 46, -46, 1, -1}},
      {"single value", {7}},
      {"long runs", {}},
  };
  // Cases 0 and 4 are left empty in the table and filled here by index, so reordering the table
  // means changing these loops too. The fixed seed gives the same values on each run.
  for (int i = 0; i < 5000; ++i) cases[0].values.push_back(short(int(rng() % 21) - 10));
  for (int i = 0; i < 50; ++i) {
    // Lengths from 0 to 399 reach all three run forms: up to 30 in the symbol itself, up to 255
    // with an 8-bit count, and longer with a 16-bit count.
    cases[4].values.insert(cases[4].values.end(), rng() % 400, 0);
    cases[4].values.push_back(short(int(rng() % 2001) - 1000));
  }
  for (const Case& c : cases) {
    const std::vector<int16_t> back = roundTrip(c.values);
    EXPECT_EQ(std::vector<int16_t>(c.values.begin(), c.values.end()), back) << c.name;
  }
}

TEST(ZG2HuffmanEncode, AllSymbolsInUseStillFitTheDecoderTables) {
  // Every symbol of the alphabet with distinct frequencies: the deepest tree the
  // encoder can make.
  std::vector<short> values;
  // Zero is left out because zeros are coded as runs, not as literals.
  for (int v = -45; v <= 45; ++v)
    if (v) values.insert(values.end(), 1 + (v + 45) % 7, short(v));
  // The 1 after each run keeps it apart from the next; without it, runs of 1 and 2 zeros would be
  // coded as one run of 3.
  for (int run = 1; run <= 30; ++run) {
    values.insert(values.end(), run, 0);
    values.push_back(1);
  }
  // These values and the two runs below bring in the six symbols with extra bits: 101 to 104 for
  // values beyond 45 in size, 105 for 40 zeros and 106 for 300 zeros.
  values.insert(values.end(), {100, -100, 300, -300});
  values.insert(values.end(), 40, 0);
  values.push_back(2);
  values.insert(values.end(), 300, 0);
  values.push_back(3);
  ZG2HuffmanEncode enc(45, 30);
  ASSERT_EQ(enc.init(values.data(), unsigned(values.size())), 0u);
  EXPECT_EQ(ZG2HuffmanDecode::checkTables(enc.getBits()), 0u);
  EXPECT_EQ(roundTrip(values), std::vector<int16_t>(values.begin(), values.end()));
}

TEST(ZG2HuffmanEncode, ClassifiesValuesAndRuns) {
  struct Case {
    const char* name;
    std::vector<short> values;
    // A literal v has symbol 180 + v, so 45 gives 225 and -45 gives 135. A run of up to 30 zeros
    // has its length as symbol.
    std::vector<int> symbols;  // each must have a code
  } cases[] = {
      {"literal limits", {45, -45}, {225, 135}},
      {"8-bit values", {46, -46, 255, -255}, {101, 102}},
      {"16-bit values", {256, -256}, {103, 104}},
      {"short run", std::vector<short>(30, 0), {30}},
      {"8-bit run", std::vector<short>(31, 0), {105}},
      {"16-bit run", std::vector<short>(256, 0), {106}},
  };
  for (const Case& c : cases) {
    ZG2HuffmanEncode enc(45, 30);
    ASSERT_EQ(enc.init(c.values.data(), unsigned(c.values.size())), 0u);
    // An equal count also rules out extra symbols: 46 and 255 must share 101, so the four 8-bit
    // values yield two symbols.
    EXPECT_EQ(enc.getNumSymbols(), c.symbols.size()) << c.name;
    for (int s : c.symbols) EXPECT_GT(enc.getCodeLength(s), 0) << c.name << " " << s;
  }
}

TEST(ZG2HuffmanEncode, ExactBitsOfOneSymbolStreams) {
  struct Case {
    const char* name;
    short value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // One symbol gets the 1-bit code 0; extra bits follow; ones pad the last byte.
      {"46 as 101 + 0x2E", 46, {0xFF, 0xA3, 0x17, 0x7F}},
      {"-300 as 104 + 300", -300, {0xFF, 0xA3, 0x00, 0x96, 0x7F}},
      // 0 11111111 -> 0x7F, then 1 + padding = 0xFF, stuffed.
      {"byte 0xFF is stuffed", 255, {0xFF, 0xA3, 0x7F, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    ZG2HuffmanEncode enc(45, 30);
    ASSERT_EQ(enc.init(&c.value, 1), 0u);
    EXPECT_EQ(enc.getBits()[0], 1) << c.name;
    std::vector<uint8_t> out;
    ASSERT_EQ(enc.encodeBlock(out, &c.value, 1), 0u);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
  // Empty input is valid for both calls and yields a record made of the start marker alone.
  ZG2HuffmanEncode enc(45, 30);
  std::vector<uint8_t> out;
  EXPECT_EQ(enc.init(nullptr, 0), 0u);
  EXPECT_EQ(enc.encodeBlock(out, nullptr, 0), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xA3}));
}

TEST(ZG2HuffmanEncode, EncodingValuesWithoutCodesIsAnError) {
  const short a[] = {1, 1, 1};
  const short b[] = {2};
  ZG2HuffmanEncode enc(45, 30);
  // The tables know only the literal 1, so coding 2 must fail instead of writing a wrong code.
  ASSERT_EQ(enc.init(a, 3), 0u);
  std::vector<uint8_t> out;
  EXPECT_EQ(enc.encodeBlock(out, b, 1), 8112u);
}

TEST(Section, CutsABlockIntoClippedRecords) {
  std::vector<short> block(10 * 7);
  for (size_t i = 0; i < block.size(); ++i) block[i] = short(i);
  unsigned count = 0;
  // Columns 0 to 9 are cut into widths 4, 4, 2 and rows 0 to 6 into heights 4, 3, giving 3 * 2 = 6
  // records in row order.
  Section* s = Section::alloc(block.data(), 10, 7, 4, 4, count);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(count, 6u);
  const int expected[6][4] = {{0, 0, 4, 4}, {4, 0, 4, 4}, {8, 0, 2, 4}, {0, 4, 4, 3}, {4, 4, 4, 3}, {8, 4, 2, 3}};
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(s[i].x, expected[i][0]);
    EXPECT_EQ(s[i].y, expected[i][1]);
    EXPECT_EQ(s[i].width, expected[i][2]);
    EXPECT_EQ(s[i].height, expected[i][3]);
    // Each record stores its values packed, with its own width as row stride; the block's stride
    // stays 10.
    for (int r = 0; r < s[i].height; ++r)
      for (int c = 0; c < s[i].width; ++c)
        EXPECT_EQ(s[i].values[r * s[i].width + c], block[size_t(s[i].y + r) * 10 + s[i].x + c]);
  }
  // Tables over all sections equal tables over the whole block.
  ZG2HuffmanEncode bySections(45, 30), whole(45, 30);
  // The block holds a single zero, at index 0, so no run of zeros crosses a record edge and both
  // ways see the same symbols.
  ASSERT_EQ(bySections.init(count, s), 0u);
  ASSERT_EQ(whole.init(block.data(), unsigned(block.size())), 0u);
  EXPECT_EQ(std::vector<uint8_t>(bySections.getBits(), bySections.getBits() + 16),
            std::vector<uint8_t>(whole.getBits(), whole.getBits() + 16));
  Section::free(s);
  Section::free(nullptr);
  // A record width of 0 is refused with a null result.
  EXPECT_EQ(Section::alloc(block.data(), 10, 7, 0, 4, count), nullptr);
}

}  // namespace

namespace {

TEST(ZG2HuffmanEncode, StreamRecordsAreReadBackOneAfterAnother) {
  const std::vector<short> a = {3, 0, 0, 0, -70, 12, 0, 400}, b = {1, 1, 0, 2};
  std::vector<short> both = a;
  both.insert(both.end(), b.begin(), b.end());
  ZG2HuffmanEncode enc(45, 30);
  // One set of tables must cover both records, since a single decoder reads them in turn.
  ASSERT_EQ(enc.init(both.data(), unsigned(both.size())), 0u);
  KXIODynamicMemStream stream;
  ASSERT_EQ(stream.initialize(64, 2.0f), 0u);
  stream.open();
  ASSERT_EQ(enc.encodeBlock(stream, a.data(), int(a.size())), 0u);
  ASSERT_EQ(enc.encodeBlock(stream, b.data(), int(b.size())), 0u);
  const uint8_t emptyRecord[4] = {0xFF, 0xA3, 0xFF, 0xA1};  // an empty record, then the end marker
  stream.write(emptyRecord, 4);
  stream.seek(0, KX_IO_SEEK_START);
  ZG2HuffmanDecode dec(enc.getBits(), enc.getHuffval());
  std::vector<int16_t> out(16);
  uint32_t count = 0;
  // The decoder has to stop before the next record's marker, or the following call would not find
  // its start.
  ASSERT_EQ(dec.decodeData(stream, out.data(), 16, count), 0u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + count), std::vector<int16_t>(a.begin(), a.end()));
  ASSERT_EQ(dec.decodeData(stream, out.data(), 16, count), 0u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + count), std::vector<int16_t>(b.begin(), b.end()));
  ASSERT_EQ(dec.decodeData(stream, out.data(), 16, count), 0u);
  EXPECT_EQ(count, 0u);
  uint8_t rest[2];
  ASSERT_EQ(stream.read(rest, 2), 2u);  // the marker is still there for the next reader
  EXPECT_EQ(rest[1], 0xA1);
  // A record cut short is a read error.
  KXIODynamicMemStream cut;
  cut.initialize(8, 2.0f);
  cut.open();
  const uint8_t partial[3] = {0xFF, 0xA3, 0x12};
  cut.write(partial, 3);
  cut.seek(0, KX_IO_SEEK_START);
  EXPECT_EQ(dec.decodeData(cut, out.data(), 16, count), 8101u);
}

}  // namespace
