// The tuned entropy decoders against plain ones written for clarity: the MQ decoder
// and the whole band decoder (arithmetic-coded and raw planes, significance, signs,
// refinement, midpoint) over random and adversarial code words, bit for bit. Every code
// word lives in a buffer of its exact size, so a read past its end fails under the
// address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "zg3/zg3_contextTables.h"
#include "zg3/zg3_mqDecoder.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_subblockCoder.h"
#include "zg3_kernelBuilds.h"

using namespace Kestrimond;

namespace {

// ---- plain MQ decoder: one table row per decision, one bit per renormalisation turn ----

struct PlainContexts {
  uint8_t state[ZG3_MQ_NUM_CONTEXTS];
  uint8_t mps[ZG3_MQ_NUM_CONTEXTS];
  PlainContexts() {
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) {
      state[i] = zg3MQInitialState(i);
      mps[i] = 0;
    }
  }
};

class PlainMQ {
public:
  PlainMQ(const std::vector<uint8_t>& word, PlainContexts& contexts) : m_word(word), m_cx(contexts) {
    m_c = byteAt(0) << 16;
    m_pos = 1;
    m_previous = byteAt(0);
    byteIn();
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
  }

  unsigned decide(unsigned cx) {
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[m_cx.state[cx]];
    const uint32_t qe = row.qe;
    m_a -= qe;
    bool lps;
    if ((m_c >> 16) < qe) {
      lps = !(m_a < qe);  // exchanged when the MPS interval is the smaller
      m_a = qe;
    } else {
      m_c -= qe << 16;
      if (m_a & 0x8000) return m_cx.mps[cx];
      lps = m_a < qe;
    }
    unsigned d;
    if (lps) {
      d = 1 - m_cx.mps[cx];
      if (row.swap) m_cx.mps[cx] = uint8_t(1 - m_cx.mps[cx]);
      m_cx.state[cx] = row.nlps;
    } else {
      d = m_cx.mps[cx];
      m_cx.state[cx] = row.nmps;
    }
    while (!(m_a & 0x8000)) {
      if (m_ct == 0) byteIn();
      m_a <<= 1;
      m_c <<= 1;
      --m_ct;
    }
    return d;
  }

private:
  // Past the end: 1-bits, that is 0xFF, or 0x7F after a 0xFF.
  uint32_t byteAt(size_t i) const {
    if (i < m_word.size()) return m_word[i];
    const uint32_t before = i == 0 ? 0 : byteAt(i - 1);
    return before == 0xFF ? 0x7F : 0xFF;
  }
  void byteIn() {
    const uint32_t b = byteAt(m_pos++);
    if (m_previous == 0xFF) {
      m_c += b << 9;
      m_ct = 7;
    } else {
      m_c += b << 8;
      m_ct = 8;
    }
    m_previous = b;
  }

  const std::vector<uint8_t>& m_word;
  PlainContexts& m_cx;
  size_t m_pos = 0;
  uint32_t m_previous = 0;
  uint32_t m_c = 0, m_a = 0, m_ct = 0;
};

// ---- plain band decoder: a state word per coefficient, one decision at a time ----

struct PlainPlane {
  bool present = false;
  bool raw = false;
  std::vector<uint8_t> bytes;
};

// Decodes the planes of one band into a width x height array (row-major); false when
// the coding reaches plane 0.
bool plainDecodeBand(const ZG3SubblockGeometry& g, const std::vector<PlainPlane>& planes, bool midpoint,
                     std::vector<int32_t>& out) {
  const int w = g.width, h = g.height, ws = w + 2;
  out.assign(size_t(w) * h, 0);
  std::vector<uint32_t> mag(out.size(), 0);
  std::vector<uint32_t> stateWords(size_t(ws) * (h + 2), 0);
  auto st = [&](int x, int y) -> uint32_t& { return stateWords[size_t(y + 1) * ws + x + 1]; };
  int first = 0;
  while (first < 32 && !planes[first].present) ++first;
  if (first == 32 || g.windowEmpty()) return true;
  if (first == 0) return false;
  const uint8_t* sigTable = ZG3ContextTables::getSignificanceContext(g.subband);
  PlainContexts contexts;
  int p = first;
  for (; p < 32 && planes[p].present; ++p) {
    const uint32_t bit = 1u << (31 - p);
    const PlainPlane& plane = planes[p];
    size_t rawPos = 0;
    PlainMQ mq(plane.bytes, contexts);
    auto get = [&](unsigned cx) -> unsigned {
      if (!plane.raw) return mq.decide(cx);
      if (rawPos >= plane.bytes.size() * 8) return 0;  // past the stored bytes: 0
      const unsigned b = (plane.bytes[rawPos >> 3] >> (7 - (rawPos & 7))) & 1;
      ++rawPos;
      return b;
    };
    for (int y = g.y0; y <= g.y1; ++y) {
      for (int x = g.x0; x <= g.x1; ++x) {
        uint32_t& s = st(x, y);
        const size_t i = size_t(y) * w + x;
        if (s & ZG3_ST_SIG) {
          const unsigned cx = (s & ZG3_ST_REFINED) ? ZG3_CX_REFINE_LATER : ZG3ContextTables::mag_refine_cntxt[s & 0xFF];
          s |= ZG3_ST_REFINED;
          if (get(cx)) mag[i] |= bit;
        } else if (get(sigTable[s & 0xFF])) {
          mag[i] |= bit;
          const unsigned si = (s >> 4) & 0xFF;
          const bool negative = (get(ZG3ContextTables::sign_cntxt[si]) ^ ZG3ContextTables::est_sign[si]) != 0;
          if (negative) mag[i] |= 0x80000000u;
          s |= ZG3_ST_SIG;
          const bool pos = !negative;
          st(x - 1, y) |= ZG3_ST_R | (pos ? ZG3_ST_R_POS : 0);
          st(x + 1, y) |= ZG3_ST_L | (pos ? ZG3_ST_L_POS : 0);
          st(x, y - 1) |= ZG3_ST_D | (pos ? ZG3_ST_D_POS : 0);
          st(x, y + 1) |= ZG3_ST_U | (pos ? ZG3_ST_U_POS : 0);
          if (!plane.raw) {  // raw planes leave the diagonal neighbours alone
            st(x - 1, y - 1) |= ZG3_ST_LR;
            st(x + 1, y - 1) |= ZG3_ST_LL;
            st(x - 1, y + 1) |= ZG3_ST_UR;
            st(x + 1, y + 1) |= ZG3_ST_UL;
          }
        }
      }
    }
  }
  const uint32_t half = (midpoint && p < 32) ? 1u << (31 - p) : 0;
  for (size_t i = 0; i < mag.size(); ++i) {
    uint32_t m = mag[i] & 0x7FFFFFFFu;
    if (m == 0) continue;
    if (half) m += half - ((i & 1) ? 0 : 1);
    out[i] = (mag[i] & 0x80000000u) ? int32_t(0u - m) : int32_t(m);
  }
  return true;
}

// ---- code words ----

enum WordKind { Random, AllZero, AllOnes, FFRuns, FFLast, FFHigh, Encoded, EncodedCut, EncodedOnesTail, Empty };
const char* const kWordKinds[] = {"random", "all 0x00", "all 0xFF", "0xFF runs", "ending in 0xFF",
                                  "0xFF before a byte with its top bit set", "encoded", "encoded, cut short",
                                  "encoded, 1-bits appended", "empty"};

std::vector<uint8_t> mqEncode(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& contexts) {
  KXMQEncoder contextsState;
  KXBacData out;
  KXMQEncoderState state;
  contextsState.beginCodeword(state, out);
  mqEncodeWithSpeedup(state, uint32_t(bits.size()), bits.data(), contexts.data());
  mqEndEncoding(state);
  return std::vector<uint8_t>(out.getData(), out.getData() + out.getLength());
}

std::vector<uint8_t> makeWord(WordKind kind, std::mt19937& rng, size_t n) {
  std::vector<uint8_t> word(n);
  switch (kind) {
    case Random:
      for (auto& b : word) b = uint8_t(rng());
      break;
    case AllZero:
      break;
    case AllOnes:
      std::fill(word.begin(), word.end(), 0xFF);
      break;
    case FFRuns:
      for (auto& b : word) b = rng() % 3 ? 0xFF : uint8_t(rng());
      break;
    case FFLast:
      for (auto& b : word) b = uint8_t(rng());
      if (!word.empty()) word.back() = 0xFF;
      break;
    case FFHigh:
      // The byte after each 0xFF carries into bits already compared, at every offset
      // from the start of a several-byte fetch.
      for (size_t i = 0; i < word.size(); ++i) {
        word[i] = i > 0 && word[i - 1] == 0xFF ? uint8_t(0x80 | rng()) : rng() % 4 ? uint8_t(rng()) : 0xFF;
      }
      break;
    case Encoded:
    case EncodedCut:
    case EncodedOnesTail: {
      std::vector<uint8_t> bits(n * 4 + 1), cxs(bits.size());
      const unsigned skew = rng() % 3;
      for (size_t i = 0; i < bits.size(); ++i) {
        cxs[i] = uint8_t(rng() % ZG3_MQ_NUM_CONTEXTS);
        bits[i] = uint8_t(skew == 0 ? rng() & 1 : skew == 1 ? rng() % 16 == 0 : rng() % 16 != 0);
      }
      word = mqEncode(bits, cxs);
      if (kind == EncodedCut) word.resize(word.size() / 2);
      if (kind == EncodedOnesTail) word.insert(word.end(), {0xFF, 0x7F, 0xFF});
      break;
    }
    case Empty:
      word.clear();
      break;
  }
  return word;
}

// The decision as compiled for processors with a count of leading zeros, which the
// plane scan picks at run time; null where the processor lacks it.
#if defined(__x86_64__) && defined(__GNUC__)
// Through the wide record and interval, and back, on every decision.
__attribute__((target("lzcnt,bmi,bmi2"))) unsigned decideWithLzcnt(ZG3MQDecoder& decoder, ZG3MQContext& cx) {
  uint64_t record = zg3MQWideRecord(cx.record);
  uint64_t a = static_cast<uint64_t>(decoder.state().a) << 48;
  const unsigned d = decoder.state().decideWide(decoder.bytes(), record, a, ZG3_MQ_WIDE_TRANSITIONS) >> 31;
  cx.record = zg3MQNarrowRecord(record);
  decoder.state().a = static_cast<uint32_t>(a >> 48);
  return d;
}
unsigned (*const kDecideWithLzcnt)(ZG3MQDecoder&, ZG3MQContext&) =
    zg3CpuUseLzcntBmi2() ? decideWithLzcnt : nullptr;
#else
unsigned (*const kDecideWithLzcnt)(ZG3MQDecoder&, ZG3MQContext&) = nullptr;
#endif

}  // namespace

TEST(ZG3EntropyReference, MQDecisionsMatchPlainDecoder) {
  std::mt19937 rng(29);
  for (int kind = Random; kind <= Empty; ++kind) {
    SCOPED_TRACE(kWordKinds[kind]);
    for (int trial = 0; trial < 200; ++trial) {
      const size_t length = trial < 20 ? size_t(trial) : rng() % 400;
      const std::vector<uint8_t> built = makeWord(WordKind(kind), rng, length);
      // Exact-size heap copy: a read past the end is caught.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[built.size() + (built.empty() ? 1 : 0)]);
      if (!built.empty()) std::memcpy(exact.get(), built.data(), built.size());
      // Decisions well past the word's end exercise the 1-bit tail; the contexts are
      // random, or fixed on one (including the fixed-probability context 18).
      const size_t decisions = built.size() * 12 + 64;
      const int contextMode = trial % 4;
      PlainContexts plainContexts;
      PlainMQ plain(built, plainContexts);
      ZG3MQContextSet set;
      set.reset();
      ZG3MQDecoder decoder;
      decoder.start(exact.get(), built.size());
      ZG3MQContextSet setLzcnt;
      setLzcnt.reset();
      ZG3MQDecoder decoderLzcnt;
      decoderLzcnt.start(exact.get(), built.size());
      for (size_t i = 0; i < decisions; ++i) {
        const unsigned cx = contextMode == 0 ? 18 : contextMode == 1 ? unsigned(trial % 19) : unsigned(rng() % 19);
        const unsigned expected = plain.decide(cx);
        ASSERT_EQ(decoder.decode(set[cx]), expected) << "trial " << trial << " decision " << i;
        if (kDecideWithLzcnt) {
          ASSERT_EQ(kDecideWithLzcnt(decoderLzcnt, setLzcnt[cx]), expected)
              << "count of leading zeros, trial " << trial << " decision " << i;
        }
      }
    }
  }
}

class ZG3EntropyReferenceBuilds : public kxt::ZG3KernelBuilds {};
INSTANTIATE_TEST_SUITE_P(Builds, ZG3EntropyReferenceBuilds, ::testing::Bool(), kxt::zg3KernelBuildName);

TEST_P(ZG3EntropyReferenceBuilds, BandDecodeMatchesPlainDecoder) {
  std::mt19937 rng(2029);
  struct Shape {
    uint16_t width, height;
  } const shapes[] = {{64, 64}, {1, 1}, {1, 37}, {37, 1}, {13, 9}, {64, 5}, {3, 64}, {33, 31}, {300, 3}};
  // Plane mixes: arithmetic only, raw only, arithmetic then raw (as the encoder writes),
  // and raw and arithmetic interleaved at random (a file may hold anything).
  enum Mix { MQOnly, RawOnly, MQThenRaw, Interleaved };
  const char* const mixNames[] = {"arithmetic", "raw", "arithmetic then raw", "interleaved"};
  for (const Shape& shape : shapes) {
    for (int mix = MQOnly; mix <= Interleaved; ++mix) {
      for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " " << mixNames[mix] << " trial "
                                          << trial);
        ZG3SubblockGeometry g;
        g.subband = uint8_t(rng() % 16);
        g.width = shape.width;
        g.height = shape.height;
        if (trial % 3 == 0) {  // whole subblock
          g.x0 = g.y0 = 0;
          g.x1 = g.width - 1;
          g.y1 = g.height - 1;
        } else {
          g.x0 = int32_t(rng() % g.width);
          g.x1 = g.x0 + int32_t(rng() % (g.width - g.x0));
          g.y0 = int32_t(rng() % g.height);
          g.y1 = g.y0 + int32_t(rng() % (g.height - g.y0));
        }
        const int first = trial == 0 ? 1 : trial == 1 ? 0 : 1 + int(rng() % 31);
        const int last = std::min(31, first + int(rng() % 20));
        const bool gap = trial % 5 == 4 && last > first;  // an absent plane ends the coding
        std::vector<PlainPlane> plain(32);
        ZG3SubblockData data;
        ASSERT_EQ(data.setGeometry(g, 1), 0u);
        std::vector<std::unique_ptr<uint8_t[]>> keep;
        const int switchAt = first + int(rng() % (last - first + 1));
        for (int p = first; p <= last; ++p) {
          if (gap && p == (first + last) / 2) continue;
          PlainPlane& pp = plain[size_t(p)];
          pp.raw = mix == RawOnly || (mix == MQThenRaw && p >= switchAt) || (mix == Interleaved && rng() % 2);
          const WordKind kind = WordKind(rng() % (Empty + 1));
          const size_t cells = size_t(g.windowWidth()) * g.windowHeight();
          pp.bytes = makeWord(kind == Encoded || kind == EncodedCut || kind == EncodedOnesTail ? Random : kind, rng,
                              rng() % (cells / 2 + 3));
          if (pp.bytes.empty()) continue;  // a zero-length plane is absent
          pp.present = true;
          keep.emplace_back(new uint8_t[pp.bytes.size()]);
          std::memcpy(keep.back().get(), pp.bytes.data(), pp.bytes.size());
          data.plane(0, uint8_t(p)).set(keep.back().get(), false, uint32_t(pp.bytes.size()), 0, pp.raw);
        }
        for (bool midpoint : {false, true}) {
          std::vector<int32_t> expected;
          const bool ok = plainDecodeBand(g, plain, midpoint, expected);
          // Decoded into a wider array with a guard pattern around the subblock.
          const ptrdiff_t stride = g.width + 3;
          std::vector<int32_t> out(size_t(stride) * (g.height + 2), 0x5A5A5A5A);
          int32_t* origin = out.data() + stride + 1;
          const KX_STATUS status = data.decode(&origin, stride, 0, midpoint);
          if (!ok) {
            ASSERT_EQ(status, KX_STS_CorruptFile);
            continue;
          }
          ASSERT_EQ(status, 0u);
          for (int y = -1; y <= g.height; ++y) {
            for (int x = -1; x < stride - 1; ++x) {
              const int32_t got = origin[y * stride + x];
              const bool inside = x >= 0 && y >= 0 && x < g.width && y < g.height;
              const int32_t want = inside ? expected[size_t(y) * g.width + x] : 0x5A5A5A5A;
              ASSERT_EQ(got, want) << "x " << x << " y " << y << " midpoint " << midpoint;
            }
          }
        }
      }
    }
  }
}

namespace {

// Raw planes as the decisions they hold (one byte 0 or 1 each, packed most significant
// bit first), possibly cut to fewer bytes than the decisions need.
struct RawPlaneSpec {
  std::vector<uint8_t> decisions;
  size_t keepBytes = SIZE_MAX;
};

std::vector<uint8_t> bitsWithDensity(std::mt19937& rng, size_t n, unsigned onesPer256) {
  std::vector<uint8_t> bits(n);
  for (auto& b : bits) b = uint8_t(rng() % 256 < onesPer256);
  return bits;
}

// Decisions of one row: `significant` coefficients each taking one refinement bit, then
// one insignificant coefficient that becomes significant and its sign.
std::vector<uint8_t> rowEndingInNew(size_t significant, uint8_t refinement, uint8_t sign) {
  std::vector<uint8_t> d(significant, refinement);
  d.push_back(1);
  d.push_back(sign);
  return d;
}

}  // namespace

// Raw planes decoded many bits at a time: long runs of significant coefficients with
// rare new ones, new ones at the very end of a 64-bit read, bits that run out mid-row,
// and windows wider or taller than 64 (coded one coefficient at a time), after
// arithmetic-coded planes or alone.
TEST_P(ZG3EntropyReferenceBuilds, RawPlaneRunsMatchPlainDecoder) {
  std::mt19937 rng(3129);
  struct Case {
    const char* name;
    uint16_t width, height;
    bool arithmeticFirst;
    // Bit density of each raw plane in 1s per 256 (0 for a crafted plane), and the
    // bytes kept of it (0: all).
    std::vector<std::pair<unsigned, size_t>> planes;
  } const cases[] = {
      {"dense, then sparse new ones", 64, 64, false, {{250, 0}, {128, 0}, {8, 0}, {128, 0}}},
      {"sparse, then half", 64, 64, false, {{16, 0}, {128, 0}, {128, 0}, {64, 0}}},
      {"after arithmetic planes", 64, 64, true, {{128, 0}, {128, 0}, {200, 0}}},
      {"bits run out mid-row", 64, 64, false, {{230, 0}, {128, 100}, {128, 3}, {128, 9}}},
      {"odd width, bits run out", 61, 33, true, {{180, 0}, {20, 77}, {128, 0}}},
      {"one column", 1, 64, false, {{128, 0}, {128, 0}, {128, 5}}},
      {"new one at the end of a 64-bit read", 64, 3, false, {{0, 0}, {0, 0}, {128, 0}}},
      {"wider than 64", 80, 7, true, {{200, 0}, {128, 0}, {128, 40}}},
      {"taller than 64", 7, 80, false, {{200, 0}, {128, 0}, {128, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZG3SubblockGeometry g;
    g.subband = uint8_t(rng() % 16);
    g.width = c.width;
    g.height = c.height;
    g.x0 = g.y0 = 0;
    g.x1 = g.width - 1;
    g.y1 = g.height - 1;
    ZG3SubblockData data;
    ASSERT_EQ(data.setGeometry(g, 1), 0u);
    std::vector<PlainPlane> plain(32);
    std::vector<std::unique_ptr<uint8_t[]>> keep;
    const size_t cells = size_t(g.width) * g.height;
    int p = 3;
    if (c.arithmeticFirst) {
      for (; p < 6; ++p) {
        PlainPlane& pp = plain[size_t(p)];
        pp.bytes = makeWord(Random, rng, cells / 8);
        pp.present = true;
        keep.emplace_back(new uint8_t[pp.bytes.size()]);
        std::memcpy(keep.back().get(), pp.bytes.data(), pp.bytes.size());
        data.plane(0, uint8_t(p)).set(keep.back().get(), false, uint32_t(pp.bytes.size()), 0, false);
      }
    }
    for (size_t i = 0; i < c.planes.size(); ++i, ++p) {
      std::vector<uint8_t> decisions;
      if (c.planes[i].first != 0) {
        decisions = bitsWithDensity(rng, 2 * cells, c.planes[i].first);
      } else if (i == 0) {
        // All but the last coefficient of the first row become significant, one with
        // each sign; the rest stay insignificant.
        for (size_t x = 0; x + 1 < g.width; ++x) decisions.insert(decisions.end(), {1, uint8_t(x & 1)});
        decisions.resize(decisions.size() + cells - (g.width - 1), 0);
      } else {
        // The last one of that row becomes significant right after the 63 bits of the
        // others: its sign is the 65th bit of the row.
        decisions = rowEndingInNew(g.width - 1, uint8_t(i & 1), 1);
        const std::vector<uint8_t> more = bitsWithDensity(rng, 2 * cells, 128);
        decisions.insert(decisions.end(), more.begin(), more.end());
      }
      ZG3PlaneData packed;
      ASSERT_EQ(zg3PackRawPlane(decisions.data(), decisions.data() + decisions.size(), 0, packed), 0u);
      const size_t kept = c.planes[i].second ? std::min<size_t>(c.planes[i].second, packed.length) : packed.length;
      PlainPlane& pp = plain[size_t(p)];
      pp.raw = true;
      pp.present = true;
      pp.bytes.assign(packed.data, packed.data + kept);
      keep.emplace_back(new uint8_t[kept]);
      std::memcpy(keep.back().get(), pp.bytes.data(), kept);
      data.plane(0, uint8_t(p)).set(keep.back().get(), false, uint32_t(kept), 0, true);
    }
    for (bool midpoint : {false, true}) {
      std::vector<int32_t> expected;
      ASSERT_TRUE(plainDecodeBand(g, plain, midpoint, expected));
      std::vector<int32_t> out(cells, 0x5A5A5A5A);
      int32_t* origin = out.data();
      ASSERT_EQ(data.decode(&origin, g.width, 0, midpoint), 0u);
      for (size_t i = 0; i < cells; ++i) {
        ASSERT_EQ(out[i], expected[i]) << "x " << i % g.width << " y " << i / g.width << " midpoint " << midpoint;
      }
    }
  }
}
