// MQ coder: the fixed code words, random round trips through encoder and decoder,
// and the decoder's reading of bytes after 0xFF and past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "zg3/zg3_mqDecoder.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_mqStates.h"

using namespace Kestrimond;

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& contexts) {
  KXMQEncoder contextsState;
  KXBacData out;
  KXMQEncoderState state;
  contextsState.beginCodeword(state, out);
  mqEncodeWithSpeedup(state, static_cast<uint32_t>(bits.size()), bits.data(), contexts.data());
  mqEndEncoding(state);
  return std::vector<uint8_t>(out.getData(), out.getData() + out.getLength());
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& word, const std::vector<uint8_t>& contexts) {
  ZG3MQContextSet set;
  set.reset();
  ZG3MQDecoder decoder;
  decoder.start(word.data(), word.size());
  std::vector<uint8_t> bits;
  for (uint8_t cx : contexts) bits.push_back(static_cast<uint8_t>(decoder.decode(set[cx])));
  return bits;
}

// The bytes, then zeros up to 40 bytes.
std::vector<uint8_t> zeroPadded(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> word(40, 0x00);
  std::copy(head.begin(), head.end(), word.begin());
  return word;
}

}  // namespace

TEST(ZG3MQCoder, StateTableIsThePublishedOne) {
  // The MQ coder's probability estimation table as published with the coder (ITU-T
  // T.88 and T.800), column by column: a wrong entry anywhere in the shared table would
  // still round-trip, so only this independent statement catches it.
  const uint16_t qe[47] = {0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801,
                           0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401,
                           0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101,
                           0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085,
                           0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601};
  const uint8_t nmps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                            33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
  const uint8_t nlps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14,
                            15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                            30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};
  ASSERT_EQ(ZG3_MQ_NUM_STATES, 47u);
  for (unsigned i = 0; i < 47; ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i);
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[i];
    EXPECT_EQ(row.qe, qe[i]);
    EXPECT_EQ(row.nmps, nmps[i]);
    EXPECT_EQ(row.nlps, nlps[i]);
    EXPECT_EQ(row.swap, i == 0 || i == 6 || i == 14 ? 1 : 0);
  }
}

TEST(ZG3MQCoder, KnownCodeWords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> contexts;
    std::vector<uint8_t> word;
  } cases[] = {
      {"no decision", {}, {}, {0x00}},
      {"one MPS in context 0", {0}, {0}, {0x0A}},
      {"one LPS in context 0", {1}, {0}, {0x07}},
      {"eight MPS in context 0", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0x19}},
      {"1 1 0 in context 1", {1, 1, 0}, {1, 1, 1}, {0xC7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.bits, c.contexts), c.word);
    EXPECT_EQ(decode(c.word, c.contexts), c.bits);
  }
}

TEST(ZG3MQCoder, RandomDecisionsRoundTrip) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 3000; ++trial) {
    // Short runs exercise the one-byte fallback; skewed probabilities drive the
    // contexts into their low-Qe states and produce long 0xFF runs.
    const size_t n = trial < 1000 ? rng() % 12 : rng() % 3000;
    const unsigned skew = rng() % 5;
    std::vector<uint8_t> bits(n), contexts(n);
    for (size_t i = 0; i < n; ++i) {
      contexts[i] = static_cast<uint8_t>(rng() % 17);
      const unsigned r = rng() % 64;
      bits[i] = static_cast<uint8_t>(skew == 0 ? (r & 1) : skew == 1 ? (r == 0) : skew == 2 ? (r != 0) : skew == 3 ? 1 : 0);
    }
    const auto word = encode(bits, contexts);
    ASSERT_FALSE(word.empty());
    // The tail the decoder regenerates is never stored.
    ASSERT_NE(word.back(), 0xFF) << "trial " << trial;
    ASSERT_EQ(decode(word, contexts), bits) << "trial " << trial;
    // Appending what the decoder would supply itself changes nothing.
    auto padded = word;
    padded.insert(padded.end(), {0xFF, 0x7F, 0xFF, 0x7F});
    ASSERT_EQ(decode(padded, contexts), bits) << "trial " << trial;
  }
}

TEST(ZG3MQCoder, CodeWordsAppendedToOneBlockKeepTheirOwnBytes) {
  // The second word ends in what the first word's trim would eat if it reached back:
  // a word of all-1 decisions after a word that ends in 0xFF-free bytes.
  const std::vector<std::vector<uint8_t>> words = {{0, 0, 0, 0, 0, 0, 0, 0}, {}, {1}, std::vector<uint8_t>(300, 1)};
  KXBacData block;
  std::vector<std::vector<uint8_t>> alone;
  for (const auto& bits : words) {
    const std::vector<uint8_t> contexts(bits.size(), 0);
    alone.push_back(encode(bits, contexts));
    KXMQEncoder contextsState;
    KXMQEncoderState state;
    contextsState.beginCodeword(state, block);
    mqEncodeWithSpeedup(state, static_cast<uint32_t>(bits.size()), bits.data(), contexts.data());
    mqEndEncoding(state);
    EXPECT_EQ(state.flushed, alone.back().size());
  }
  std::vector<uint8_t> joined;
  for (const auto& w : alone) joined.insert(joined.end(), w.begin(), w.end());
  EXPECT_EQ(std::vector<uint8_t>(block.getData(), block.getData() + block.getLength()), joined);
}

TEST(ZG3MQCoder, ContextsCarryOverBetweenCodeWords) {
  // Two code words of one band share the contexts but not the registers.
  std::mt19937 rng(7);
  std::vector<uint8_t> bits1(500), bits2(500), contexts1(500), contexts2(500);
  for (size_t i = 0; i < 500; ++i) {
    bits1[i] = rng() % 8 == 0;
    bits2[i] = rng() % 8 == 0;
    contexts1[i] = static_cast<uint8_t>(rng() % 17);
    contexts2[i] = static_cast<uint8_t>(rng() % 17);
  }
  KXMQEncoder contextsState;
  KXBacData out1, out2;
  KXMQEncoderState state;
  contextsState.beginCodeword(state, out1);
  mqEncodeWithSpeedup(state, 500, bits1.data(), contexts1.data());
  mqEndEncoding(state);
  contextsState.beginCodeword(state, out2);
  mqEncodeWithSpeedup(state, 500, bits2.data(), contexts2.data());
  mqEndEncoding(state);

  ZG3MQContextSet set;
  set.reset();
  ZG3MQDecoder decoder;
  decoder.start(out1.getData(), out1.getLength());
  for (size_t i = 0; i < 500; ++i) ASSERT_EQ(decoder.decode(set[contexts1[i]]), bits1[i]);
  decoder.start(out2.getData(), out2.getLength());
  for (size_t i = 0; i < 500; ++i) ASSERT_EQ(decoder.decode(set[contexts2[i]]), bits2[i]);

  // Restarting the contexts for the second word decodes it wrongly somewhere.
  set.reset();
  decoder.start(out2.getData(), out2.getLength());
  bool differs = false;
  for (size_t i = 0; i < 500; ++i) differs |= decoder.decode(set[contexts2[i]]) != bits2[i];
  EXPECT_TRUE(differs);
}

TEST(ZG3MQCoder, ByteAfterFFCarriesIntoRegisterInsteadOfEndingTheWord) {
  // 10 FF 80 then zeros holds the same value as 11 00 then zeros: the top bit of the
  // byte after 0xFF is a carry.
  const std::vector<uint8_t> carried = zeroPadded({0x10, 0xFF, 0x80});
  const std::vector<uint8_t> plain = zeroPadded({0x11, 0x00});
  const std::vector<uint8_t> contexts(24, 1);
  EXPECT_EQ(decode(carried, contexts), decode(plain, contexts));
  // A marker-detecting decoder would stop at FF C0 and read 1-bits, as for 10 FF alone.
  const std::vector<uint8_t> marker = zeroPadded({0x10, 0xFF, 0xC0});
  const std::vector<uint8_t> many(200, 1);
  EXPECT_NE(decode(marker, many), decode({0x10, 0xFF}, many));
}

TEST(ZG3MQCoder, InitEncodingResetsOnlyTheRecordsContexts) {
  // A record pointing at 19 contexts resets those 19 and no more.
  struct Guarded {
    uint16_t qe[ZG3_MQ_NUM_CONTEXTS + 1];
    uint8_t state[ZG3_MQ_NUM_CONTEXTS + 1];
    uint8_t mps[ZG3_MQ_NUM_CONTEXTS + 1];
  } g;
  std::fill(std::begin(g.qe), std::end(g.qe), 0xABCD);
  std::fill(std::begin(g.state), std::end(g.state), 0x55);
  std::fill(std::begin(g.mps), std::end(g.mps), 0x66);
  KXBacData out;
  KXMQEncoderState state;
  state.Qe = g.qe;
  state.state = g.state;
  state.MPS = g.mps;
  state.numContexts = ZG3_MQ_NUM_CONTEXTS;
  state.output = &out;
  mqInitEncoding(state);
  for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) {
    EXPECT_EQ(g.state[i], 0);
    EXPECT_EQ(g.qe[i], 0x5601);
    EXPECT_EQ(g.mps[i], 0);
  }
  EXPECT_EQ(g.state[ZG3_MQ_NUM_CONTEXTS], 0x55);
  EXPECT_EQ(g.qe[ZG3_MQ_NUM_CONTEXTS], 0xABCD);
  EXPECT_EQ(g.mps[ZG3_MQ_NUM_CONTEXTS], 0x66);
}
