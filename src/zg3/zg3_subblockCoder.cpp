#include "zg3/zg3_subblockCoder.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include <immintrin.h>

#include "support/kx_utilException.h"
#include "zg3/zg3_contextTables.h"
#include "zg3/zg3_cpu.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"
#include "zg3/zg3_mqDecoder.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

const uint32_t kSignBit = 0x80000000u;
const uint32_t kMagnitude = 0x7FFFFFFFu;

// A coefficient became significant: tell its neighbours. Raw planes leave the
// diagonal neighbours alone; their bits only ever feed arithmetic-coding contexts.
inline void markSignificant(uint32_t* s, size_t w4, bool positive, bool diagonal) {
  s[-1] |= ZG3_ST_R | (positive ? ZG3_ST_R_POS : 0u);
  s[1] |= ZG3_ST_L | (positive ? ZG3_ST_L_POS : 0u);
  s[-static_cast<ptrdiff_t>(w4)] |= ZG3_ST_D | (positive ? ZG3_ST_D_POS : 0u);
  s[w4] |= ZG3_ST_U | (positive ? ZG3_ST_U_POS : 0u);
  if (diagonal) {
    s[-static_cast<ptrdiff_t>(w4) - 1] |= ZG3_ST_LR;
    s[-static_cast<ptrdiff_t>(w4) + 1] |= ZG3_ST_LL;
    s[w4 - 1] |= ZG3_ST_UR;
    s[w4 + 1] |= ZG3_ST_UL;
  }
}

// Decoder state words: the same bits as the encoder's, in 16 bits, over the coded
// window with one cell of border (cells outside the window are never decoded, so
// what their neighbours tell them never matters).
typedef uint16_t DecodeState;
static_assert(ZG3_ST_SIG <= 0x8000, "decoder state bits must fit 16 bits");

// The tables of an arithmetic-coded plane's scan, side by side so that one register
// addresses both: the decoder's transitions, and the context of a coefficient's
// decision from its state word, whether significance (insignificant) or refinement
// (significant; first or later), one per significance table, indexed by the whole
// state word (bit 15 is never set): no mask between loading a word and its context.
// The sign's context and predicted sign are indexed by the whole word too: they are
// looked up right after the mispredicted branch where a coefficient becomes significant
// (the same in every set, beside the contexts so that one register addresses all).
struct MQScanTables {
  ZG3MQWideTransitions wide;
  ZG3MQTransitions transitions;
  uint8_t context[0x8000];
  uint8_t signContext[0x8000];
  uint8_t signEstimate[0x8000];
};

const MQScanTables& mqScanTables(const uint8_t* significance) {
  static const struct All {
    MQScanTables tables[3];
    const uint8_t* sources[3];
    All()
        : sources{ZG3ContextTables::ll_sig_cntxt.data(), ZG3ContextTables::hl_sig_cntxt.data(),
                  ZG3ContextTables::hh_sig_cntxt.data()} {
      for (unsigned t = 0; t < 3; ++t) {
        tables[t].wide = ZG3_MQ_WIDE_TRANSITIONS;
        tables[t].transitions = ZG3_MQ_TRANSITIONS;
        for (unsigned i = 0; i < 0x8000; ++i) {
          const unsigned neighbours = i & 0xFF;
          const unsigned kind = (i >> 12) & 3;  // bit 0: refined, bit 1: significant
          tables[t].context[i] = kind < 2    ? sources[t][neighbours]
                                 : kind == 2 ? ZG3ContextTables::mag_refine_cntxt[neighbours]
                                             : ZG3_CX_REFINE_LATER;
          tables[t].signContext[i] = ZG3ContextTables::sign_cntxt[(i >> 4) & 0xFF];
          tables[t].signEstimate[i] = ZG3ContextTables::est_sign[(i >> 4) & 0xFF];
        }
      }
    }
  } all;
  for (unsigned t = 0; t < 3; ++t) {
    if (all.sources[t] == significance) return all.tables[t];
  }
  return all.tables[0];
}

// A state word indexes the context table as it stands.
__attribute__((always_inline)) inline uint32_t mqContextIndex(uint32_t w) { return w; }
static_assert(ZG3_ST_REFINED == 1u << 12 && ZG3_ST_SIG == 1u << 13, "context index bits");

static_assert(ZG3_ST_R_POS == 1u << 8 && ZG3_ST_R_POS == ZG3_ST_R << 4 && ZG3_ST_L == 2 * ZG3_ST_R &&
                  ZG3_ST_L_POS == 2 * ZG3_ST_R_POS && ZG3_ST_U == 4 * ZG3_ST_R && ZG3_ST_U_POS == 4 * ZG3_ST_R_POS &&
                  ZG3_ST_D == 8 * ZG3_ST_R && ZG3_ST_D_POS == 8 * ZG3_ST_R_POS,
              "a neighbour's bits are the left one's moved up; R_POS is bit 8 (the arithmetic-coded and "
              "raw scans shift the signs there)");

// Significant when the current arithmetic-coded plane began: a spare state bit.
const uint32_t kSignificantBefore = 0x4000;

// Contexts below this one decide significance.
const uint32_t kFirstRefinementContext = 9;
static_assert(ZG3_CX_REFINE_FIRST >= kFirstRefinementContext, "refinement contexts above the significance ones");
static_assert(ZG3_ST_SIG << 1 == kSignificantBefore && ZG3_ST_REFINED == kSignificantBefore >> 2,
              "state bits the plane start moves");
static_assert(kSignificantBefore < 0x8000 && ZG3_ST_D_POS < kSignificantBefore, "bit 15 of a state word stays clear");

// Start of an arithmetic-coded plane. A coefficient has been refined once it was
// significant when an earlier plane began: the bit that remembered it becomes the
// refined bit, and the significant bits are remembered for the next plane. (A raw
// plane sets the refined bits itself as it goes; remembering fewer coefficients than
// are significant is harmless then.) The scan itself writes no state word then but
// where a coefficient becomes significant.
void beginMQPlane(DecodeState* state, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    const uint32_t w = state[i];
    state[i] = static_cast<DecodeState>(w | ((w >> 2) & ZG3_ST_REFINED) | ((w << 1) & kSignificantBefore));
  }
}

// cxn == cx ? a : b with a conditional move.
template <typename T>
__attribute__((always_inline)) inline T selectEqual(uint32_t cxn, uint32_t cx, T a, T b) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("cmp %[cx], %[cxn]\n\tcmove %[a], %[b]" : [b] "+r"(b) : [cxn] "r"(cxn), [cx] "r"(cx), [a] "rm"(a) : "cc");
  return b;
#else
  return cxn == cx ? a : b;
#endif
}

// s |= v as one instruction. On the path where a coefficient becomes significant every
// instruction counts: it follows a mispredicted branch, and the next decision waits until
// the front end has delivered the whole path (the compiler loads, ORs and stores apart).
__attribute__((always_inline)) inline void orState(DecodeState& s, uint32_t v) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("orw %w1, %0" : "+m"(s) : "ri"(v));
#else
  s = static_cast<DecodeState>(s | v);
#endif
}

// m[i] |= v as one instruction, addressed from the base and index as they stand (the
// compiler otherwise keeps a pointer of its own for it, one more value on the stack that
// every coefficient's step moves).
__attribute__((always_inline)) inline void orMagnitude(uint32_t* m, ptrdiff_t i, uint32_t v) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("orl %[v], (%[m],%[i],4)" : : [m] "r"(m), [i] "r"(i), [v] "r"(v) : "memory");
#else
  m[i] |= v;
#endif
}

// Bit j set: the state word p[j] is zero, for j < count (count at most 64). Reads 64
// words whatever the count: the state array is padded for it.
__attribute__((always_inline)) inline uint64_t zeroWordMask(const DecodeState* p, ptrdiff_t count) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t m = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 8));
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(z))) << (16 * k);
  }
  return count < 64 ? m & ((uint64_t{1} << count) - 1) : m;
}

// The arithmetic-coded plane scan's stretch: the longest part of a row it decides before
// it merges the refinement decisions into the magnitudes.
const ptrdiff_t kScanStretch = 256;

// Stretches of a window's rows: one zero-run flag each.
inline size_t scanStretches(uint32_t ww, uint32_t wh) {
  return static_cast<size_t>(wh) * ((ww + kScanStretch - 1) / kScanStretch);
}

// Runs of zero state words shorter than this go through the scan: skipping them costs
// more than it saves. Entering and leaving a run take a mispredicted branch each, and a
// stretch with no run this long is not searched again in the band's later planes. With runs
// of 8 or more a full decode took about 3 % longer, magnification 1/4 about 2 %.
const ptrdiff_t kMinZeroRun = 32;

// The first run of at least kMinZeroRun zero state words that starts at or after `from`,
// positions counted up to 0 at the stretch end: its start and, in `runLength`, its length
// (within 64 words of its start); 0 when there is none.
inline ptrdiff_t findZeroRun(const DecodeState* sEnd, ptrdiff_t from, ptrdiff_t& runLength) {
  static_assert((kMinZeroRun & (kMinZeroRun - 1)) == 0, "runs found by doubling spans");
  while (from < 0) {
    const ptrdiff_t count = -from < 64 ? -from : 64;
    const uint64_t m = zeroWordMask(sEnd + from, count);
    // Bit j: words j .. j + span - 1 are all zero.
    uint64_t starts = m;
    for (ptrdiff_t span = 1; span < kMinZeroRun; span *= 2) starts &= starts >> span;
    if (starts) {
      const unsigned j = static_cast<unsigned>(__builtin_ctzll(starts));
      const uint64_t rest = ~(m >> j);
      runLength = rest ? __builtin_ctzll(rest) : 64 - j;
      return from + j;
    }
    if (count < 64) break;
    from += 64 - (kMinZeroRun - 1);
  }
  return 0;
}

// Arithmetic-coded plane: every coefficient of the window, one decision for
// significance or refinement, one more for the sign of a new significant one. The
// scan's only branch on a decision is taken where a coefficient becomes significant;
// runs of coefficients with all-zero state words go through a loop of the decoder's
// own, which stops where a decision may not be the MPS. `zeroRuns` holds a flag per
// stretch of a row, cleared once the stretch has no such run left.
// Refinement decisions are kept in a buffer and ORed into the magnitudes after each
// stretch of a row, for the coefficients significant since before the plane. The
// record of the next coefficient's context is loaded before the current one is stored
// back, and taken from the register where both share the context: a run of decisions
// in one context does not wait for a store to reach a load. The records a new significant
// coefficient needs next (its sign's, and the next coefficient's context with a significant
// left neighbour) are looked up before its decision too: after the mispredicted branch
// that takes that path, the sign decision and the next one wait for no load.
// kWidth, where not 0, is the window's width: whole subblocks are 64 wide, and with their
// row stride a constant the neighbours' offsets need no registers.
template <bool kLzcnt, uint32_t kWidth>
__attribute__((always_inline)) inline void decodeMQPlaneWith(ZG3MQDecoder& decoder, uint64_t* bandRecords,
                                                             DecodeState* state, uint32_t* magnitudes, uint32_t ww,
                                                             uint32_t wh, uint32_t bit, const uint8_t* significance,
                                                             uint8_t* zeroRuns) {
  if (kWidth) ww = kWidth;
  const size_t ws = ww + 2;
  beginMQPlane(state, ws * (wh + 2));
  const MQScanTables& tables = mqScanTables(significance);
  // With lzcnt the records are wide and the interval sits in the code register's
  // compared bits (see decideWide).
  typedef std::conditional_t<kLzcnt, uint64_t, uint32_t> Record;
  Record records[ZG3_MQ_NUM_CONTEXTS];
  for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) records[i] = static_cast<Record>(bandRecords[i]);
  ZG3MQState mq = decoder.state();
  ZG3MQBytes& bytes = decoder.bytes();
  uint64_t a = static_cast<uint64_t>(mq.a) << 48;
  // The decision in bit 31, the other bits undefined.
  const auto decide = [&](Record& rec) __attribute__((always_inline)) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (kLzcnt) return mq.decideWide(bytes, rec, a, tables.wide);
#endif
    if constexpr (!kLzcnt) return mq.decide(bytes, rec, tables.transitions) << 31;
  };
  // A row goes in stretches of at most kStretch coefficients, each counted up from
  // minus its length to zero (one register for the position and the end).
  const ptrdiff_t kStretch = kScanStretch;
  uint32_t decisions[kStretch];
  const uint32_t signedBit[2] = {bit, bit | kSignBit};
  for (uint32_t y = 0; y < wh; ++y) {
    DecodeState* s = state + (y + 1) * ws + 1;
    uint32_t* m = magnitudes + static_cast<size_t>(y) * ww;
    uint32_t cx = tables.context[mqContextIndex(s[0])];
    Record record = records[cx];
    Record sign = records[tables.signContext[s[0]]];
    for (uint32_t x0 = 0; x0 < ww; x0 += kStretch, ++zeroRuns) {
      const ptrdiff_t length = ww - x0 < kStretch ? ww - x0 : kStretch;
      DecodeState* const sEnd = s + x0 + length;
      uint32_t* const mEnd = m + x0 + length;
      // One coefficient's decisions; the next coefficient's context and record follow.
      const auto step = [&](ptrdiff_t i) __attribute__((always_inline)) {
        const uint32_t d = decide(record);
        decisions[kStretch + i] = d;
        // The word right of the row's last coefficient is border: reading it is harmless.
        const uint32_t wn = sEnd[i + 1];
        uint32_t cxn = tables.context[mqContextIndex(wn)];
        Record next = records[cxn];
        Record signNext = records[tables.signContext[wn]];
        // The next coefficient's context and record where this one becomes significant.
        const uint32_t cxl = tables.context[mqContextIndex(wn | ZG3_ST_L)];
        const Record nextL = records[cxl];
        records[cx] = record;
        // Significance contexts are 0-8, refinement ones above: an insignificant coefficient's
        // context minus 9 is negative. Its state word is read again only when it becomes
        // significant (what the left neighbour told it is already stored).
        if (static_cast<int32_t>(d & (cx - kFirstRefinementContext)) < 0) {
          const uint32_t w = sEnd[i];
          const uint32_t negative = (decide(sign) >> 31) ^ tables.signEstimate[w];
          records[tables.signContext[w]] = sign;
          const uint32_t positive = negative ^ 1u;
          // What the left neighbour learns (R, and R_POS where positive); the right, lower and
          // upper ones learn the same bits moved up by one, two and three.
          const uint32_t toLeft = ZG3_ST_R | positive << 8;
          const uint32_t toRight = 2 * toLeft;
          orMagnitude(mEnd, i, signedBit[negative]);
          DecodeState* c = sEnd + i;
          orState(c[0], ZG3_ST_SIG);
          orState(c[-1], toLeft);
          orState(c[1], toRight);
          orState(c[-static_cast<ptrdiff_t>(ws)], 8 * toLeft);
          orState(c[ws], 4 * toLeft);
          c[-static_cast<ptrdiff_t>(ws) - 1] |= ZG3_ST_LR;
          c[-static_cast<ptrdiff_t>(ws) + 1] |= ZG3_ST_LL;
          c[ws - 1] |= ZG3_ST_UR;
          c[ws + 1] |= ZG3_ST_UL;
          // The next coefficient's context sees its left neighbour significant; the sign bits
          // never change a context, so it need not wait for the sign decision (nor the store).
          // Its record was read before this decision's was stored back: taken from the register
          // where both share the context.
          next = selectEqual(cxl, cx, record, nextL);
          cxn = cxl;
          signNext = records[tables.signContext[wn | toRight]];
        } else {
          next = selectEqual(cxn, cx, record, next);
        }
        cx = cxn;
        record = next;
        sign = signNext;
      };
      // State words only ever gain bits in a band's planes: a stretch without a run of zero
      // words keeps none in the planes after, and goes through the scan alone.
      ptrdiff_t runLength = 0;
      ptrdiff_t runStart = *zeroRuns ? findZeroRun(sEnd, -length, runLength) : 0;
      ptrdiff_t i = -length;
      if (runStart == 0) {
        *zeroRuns = 0;
        for (; i != 0; ++i) step(i);
      }
      while (i != 0) {
        for (; i != runStart; ++i) step(i);
        if (runStart == 0) break;
        // A run of coefficients with all-zero state words (the first one checked again: its left
        // neighbour may have become significant since the run was found). Their decisions share
        // context 0 and, while each keeps the MPS 0, no state word changes: the decoder takes
        // them in a loop of its own, without the scan's lookups and stores.
        if (cx == 0 && !(record & 0x80000000u)) {
          const ptrdiff_t n = -i < runLength ? -i : runLength;
          if constexpr (kLzcnt) {
            i += mq.decideMPSRunWide(bytes, record, a, n, tables.wide);
          } else {
            i += mq.decideMPSRun(bytes, record, n, tables.transitions);
          }
          // The run may have ended on a coefficient in another context (at the stretch's end, the
          // next stretch's first or the border).
          records[cx] = record;
          cx = tables.context[mqContextIndex(sEnd[i])];
          record = records[cx];
          sign = records[tables.signContext[sEnd[i]]];
          if (i == 0) break;
        }
        // The coefficient that ended the run (or the run's first, where it is not one) goes
        // through the scan; the next run is looked for after it.
        runStart = findZeroRun(sEnd, i + 1, runLength);
      }
      // Refinement bits: decisions of coefficients significant before the plane.
      const uint32_t* stretch = decisions + kStretch - length;
      uint32_t* const mStretch = m + x0;
      const DecodeState* const sStretch = s + x0;
      for (ptrdiff_t x = 0; x < length; ++x) {
        mStretch[x] |= bit & (0u - ((stretch[x] >> 31) & (sStretch[x] >> 14)));
      }
    }
  }
  if (kLzcnt) mq.a = static_cast<uint32_t>(a >> 48);
  decoder.state() = mq;
  for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) bandRecords[i] = records[i];
}

#if defined(__x86_64__) && defined(__GNUC__)
// The scan's speed moves by several per cent with where its blocks fall and with how the
// compiler allocates the decision loop's registers, and the alignment of its jump targets
// changes both. Measured with GCC 12: on 32 bytes fastest; on 64 bytes (the choice while
// the loop fitted three cache lines that way) the coefficient's context went to the stack
// and the scan ran about 6 % slower; with the default alignment about 2 % slower.
#if defined(__clang__)
#define ZG3_SCAN_LOOP_ALIGNED
#else
#define ZG3_SCAN_LOOP_ALIGNED __attribute__((optimize("align-jumps=32")))
#endif

// The same scan compiled for processors with a count of leading zeros and shifts that
// leave the flags alone, chosen at run time.
template <uint32_t kWidth>
ZG3_SCAN_LOOP_ALIGNED __attribute__((noinline, target("lzcnt,bmi,bmi2"))) void decodeMQPlaneLzcnt(
    ZG3MQDecoder& decoder, uint64_t* records, DecodeState* state, uint32_t* magnitudes, uint32_t ww, uint32_t wh,
    uint32_t bit, const uint8_t* significance, uint8_t* zeroRuns) {
  decodeMQPlaneWith<true, kWidth>(decoder, records, state, magnitudes, ww, wh, bit, significance, zeroRuns);
}
#endif

// The contexts' records at a band's start, as the contexts hold them and wide.
struct MQInitialRecords {
  uint64_t narrow[ZG3_MQ_NUM_CONTEXTS] = {};
  uint64_t wide[ZG3_MQ_NUM_CONTEXTS] = {};
  constexpr MQInitialRecords() {
    ZG3MQContextSet contexts{};
    contexts.reset();
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) {
      narrow[i] = contexts.contexts[i].record;
      wide[i] = zg3MQWideRecord(contexts.contexts[i].record);
    }
  }
};
constexpr MQInitialRecords kMQInitialRecords;

// A band's context records in the form its scans keep them from plane to plane: wide where
// the LZCNT/BMI2 build runs, else as the contexts hold them.
struct MQBandRecords {
  bool wide = false;
  uint64_t records[ZG3_MQ_NUM_CONTEXTS];

  MQBandRecords() {
#if defined(__x86_64__) && defined(__GNUC__)
    wide = zg3CpuUseLzcntBmi2();
#endif
    std::memcpy(records, wide ? kMQInitialRecords.wide : kMQInitialRecords.narrow, sizeof records);
  }
};

__attribute__((noinline)) void decodeMQPlane(ZG3MQDecoder& decoder, MQBandRecords& band, DecodeState* state,
                                             uint32_t* magnitudes, uint32_t ww, uint32_t wh, uint32_t bit,
                                             const uint8_t* significance, uint8_t* zeroRuns) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (band.wide) {
    if (ww == 64) {
      decodeMQPlaneLzcnt<64>(decoder, band.records, state, magnitudes, ww, wh, bit, significance, zeroRuns);
    } else {
      decodeMQPlaneLzcnt<0>(decoder, band.records, state, magnitudes, ww, wh, bit, significance, zeroRuns);
    }
    return;
  }
#endif
  decodeMQPlaneWith<false, 0>(decoder, band.records, state, magnitudes, ww, wh, bit, significance, zeroRuns);
}

// Raw plane bits, most significant first, through a 64-bit buffer refilled eight bytes
// at a time; past the plane's stored bytes every bit reads 0, and nothing outside them
// is ever read.
class RawBits {
public:
  RawBits(const uint8_t* data, uint32_t length) : m_next(data), m_end(data + length) { refill(); }

  // At least two bits are ready.
  void ensureTwo() {
    if (m_count < 2) refill();
  }
  uint32_t first() const { return static_cast<uint32_t>(m_buffer >> 63); }
  uint32_t second() const { return static_cast<uint32_t>(m_buffer >> 62) & 1u; }
  void skip(uint32_t n) {
    m_buffer <<= n;
    m_count -= static_cast<int>(n);
  }

private:
  void refill() {
    // Bits below the count are the stream's next bits already, or zeros: a refill ORs
    // the same bits over them.
    if (m_end - m_next >= 8) {
      uint64_t v;
      std::memcpy(&v, m_next, sizeof v);
      m_buffer |= __builtin_bswap64(v) >> m_count;
      m_next += (63 - m_count) >> 3;
      m_count |= 56;
      return;
    }
    while (m_count <= 56 && m_next < m_end) {
      m_buffer |= static_cast<uint64_t>(*m_next++) << (56 - m_count);
      m_count += 8;
    }
    if (m_next == m_end) m_count = 64;  // the rest is zeros
  }

  const uint8_t* m_next;
  const uint8_t* m_end;
  uint64_t m_buffer = 0;
  int m_count = 0;
};

// Raw plane: the same decisions as an arithmetic plane without their contexts, and no
// diagonal neighbour marks. Significance, sign and neighbour updates are arithmetic on
// the bits, without a branch on any of them. Along a row the state word of the
// coefficient to the left stays in a register until the current one has added its
// right-neighbour bits, and the bits the current one gives its right neighbour are
// carried over: the state words make no round trip through memory from one coefficient
// to the next. (The word left of the window is border; writing it is harmless.)
void decodeRawPlane(RawBits& bits, DecodeState* state, uint32_t* magnitudes, uint32_t ww, uint32_t wh,
                    uint32_t bit) {
  const size_t ws = ww + 2;
  const uint8_t* estimate = ZG3ContextTables::est_sign.data();
  for (uint32_t y = 0; y < wh; ++y) {
    DecodeState* s = state + (y + 1) * ws + 1;
    uint32_t* m = magnitudes + static_cast<size_t>(y) * ww;
    uint32_t previous = s[-1];
    uint32_t left = 0;
    for (uint32_t x = 0; x < ww; ++x) {
      bits.ensureTwo();
      const uint32_t w = s[x] | left;
      const uint32_t b0 = bits.first();
      // A new significant coefficient: insignificant before, and its bit is 1.
      const uint32_t fresh = b0 & ~(w >> 13) & 1u;
      const uint32_t negative = ((bits.second() ^ estimate[(w >> 4) & 0xFF]) != 0 ? 1u : 0u) & fresh;
      bits.skip(1 + fresh);
      m[x] |= ((0u - b0) & bit) | (negative << 31);
      const uint32_t mark = 0u - fresh;
      const uint32_t positive = fresh & ~negative;
      s[static_cast<ptrdiff_t>(x) - 1] = static_cast<DecodeState>(previous | (mark & ZG3_ST_R) | positive << 8);
      previous = w | ((w & ZG3_ST_SIG) >> 1) | (fresh << 13);
      left = (mark & ZG3_ST_L) | positive << 9;
      (s + x - ws)[0] |= static_cast<DecodeState>((mark & ZG3_ST_D) | positive << 11);
      (s + x + ws)[0] |= static_cast<DecodeState>((mark & ZG3_ST_U) | positive << 10);
    }
    s[ww - 1] = static_cast<DecodeState>(previous);
  }
}
static_assert(ZG3_ST_REFINED == ZG3_ST_SIG >> 1 && ZG3_ST_SIG == 1u << 13, "refined and significant bits");

// Raw plane bits read at any position: sixty-four bits from bit `pos` on, the first in
// the top bit; past the plane's stored bytes every bit is 0, and nothing outside them is
// read.
class RawWindow {
public:
  RawWindow(const uint8_t* data, uint32_t length) : m_data(data), m_length(length) {}

  uint64_t at(size_t pos) const {
    const size_t byte = pos >> 3;
    const unsigned shift = pos & 7;
    if (byte + 9 <= m_length) {
      uint64_t v;
      std::memcpy(&v, m_data + byte, sizeof v);
      return (__builtin_bswap64(v) << shift) | (uint64_t{m_data[byte + 8]} >> (8 - shift));
    }
    return nearEnd(byte, shift);
  }

private:
  // Fewer than nine stored bytes from `byte` on: the ninth, whose bits would follow
  // after a shift, is past the end and reads 0.
  __attribute__((noinline)) uint64_t nearEnd(size_t byte, unsigned shift) const {
    uint64_t v = 0;
    for (size_t i = byte; i < byte + 8; ++i) v = v << 8 | (i < m_length ? m_data[i] : 0u);
    return v << shift;
  }

  const uint8_t* m_data;
  size_t m_length;
};

// Raw planes after the last arithmetic-coded one need no state words: a raw decision
// only asks whether a coefficient is significant, and for the sign of a new one, which
// of its four direct neighbours are significant and positive. Each window row keeps
// that as two 64-bit masks (coefficient x in bit 63 - x): significant, and negative.
// Rows -1 and wh are zero borders, so the masks span wh + 2 rows.
constexpr uint32_t kMaskRows = 64;

// The masks of each window row from the magnitudes (ww <= 64). Reads up to 15 words
// past the end of a row: the magnitudes carry that much padding.
constexpr size_t kRowPadding = 16;

inline uint64_t reverseBits(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
}

void masksFromMagnitudes(const uint32_t* magnitudes, uint32_t ww, uint32_t wh, uint64_t* sig, uint64_t* neg) {
  const uint64_t valid = ~0ull << (64 - ww);
  const __m128i magnitude = _mm_set1_epi32(static_cast<int>(kMagnitude));
  const __m128i zero = _mm_setzero_si128();
  sig[0] = neg[0] = sig[wh + 1] = neg[wh + 1] = 0;
  for (uint32_t y = 0; y < wh; ++y) {
    const uint32_t* m = magnitudes + static_cast<size_t>(y) * ww;
    uint64_t zeros = 0, signs = 0;
    for (uint32_t x = 0; x < ww; x += 16) {
      const __m128i* v = reinterpret_cast<const __m128i*>(m + x);
      const __m128i v0 = _mm_loadu_si128(v), v1 = _mm_loadu_si128(v + 1);
      const __m128i v2 = _mm_loadu_si128(v + 2), v3 = _mm_loadu_si128(v + 3);
      const __m128i z01 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(v0, magnitude), zero),
                                          _mm_cmpeq_epi32(_mm_and_si128(v1, magnitude), zero));
      const __m128i z23 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(v2, magnitude), zero),
                                          _mm_cmpeq_epi32(_mm_and_si128(v3, magnitude), zero));
      zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(z01, z23)))) << x;
      const __m128i s01 = _mm_packs_epi32(v0, v1), s23 = _mm_packs_epi32(v2, v3);
      signs |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(s01, s23)))) << x;
    }
    sig[y + 1] = reverseBits(~zeros) & valid;
    neg[y + 1] = reverseBits(signs) & valid;
  }
}

// Lanes of a 4-coefficient group that a nibble of a row mask selects (its top bit the
// first lane).
struct NibbleLanes {
  alignas(16) uint32_t lanes[16][4];
  constexpr NibbleLanes() : lanes() {
    for (unsigned n = 0; n < 16; ++n)
      for (unsigned j = 0; j < 4; ++j) lanes[n][j] = (n >> (3 - j)) & 1u ? 0xFFFFFFFFu : 0u;
  }
};
constexpr NibbleLanes kNibbleLanes;

// A raw plane over the masks: every coefficient takes one bit, except that an
// insignificant one whose bit is 1 becomes significant and takes its sign bit after
// it. Along a row, sixty-four bits are read at once; the first insignificant
// coefficient that meets a 1 ends the stretch, and every coefficient before it has
// taken exactly its one bit. The row's 1-bits then go to the magnitudes together.
// Each row's 1-bits into its magnitudes, eight at a time: a lane shifts its
// coefficient's bit to the top and spreads it by an arithmetic shift. Writes up to 7
// words past a row's end (zeros ORed in: the magnitudes carry the padding).
__attribute__((target("avx2"))) void spreadOnesAVX2(uint32_t* magnitudes, const uint64_t* ones, uint32_t ww,
                                                    uint32_t wh, uint32_t bit) {
  const __m256i bits256 = _mm256_set1_epi32(static_cast<int>(bit));
  const __m256i shifts[4] = {_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15),
                             _mm256_setr_epi32(16, 17, 18, 19, 20, 21, 22, 23),
                             _mm256_setr_epi32(24, 25, 26, 27, 28, 29, 30, 31)};
  for (uint32_t y = 0; y < wh; ++y) {
    uint32_t* m = magnitudes + static_cast<size_t>(y) * ww;
    const __m256i high = _mm256_set1_epi32(static_cast<int>(ones[y] >> 32));
    const __m256i low = _mm256_set1_epi32(static_cast<int>(ones[y]));
    for (uint32_t g = 0; g < ww; g += 8) {
      const __m256i select = _mm256_srai_epi32(_mm256_sllv_epi32(g < 32 ? high : low, shifts[(g >> 3) & 3]), 31);
      __m256i* v = reinterpret_cast<__m256i*>(m + g);
      _mm256_storeu_si256(v, _mm256_or_si256(_mm256_loadu_si256(v), _mm256_and_si256(select, bits256)));
    }
  }
}

// kWide: the rows' 1-bits go to the magnitudes at the end, through AVX2.
template <bool kWide>
__attribute__((always_inline)) inline void rawPlaneOverMasks(const RawWindow& bits, uint64_t* sig, uint64_t* neg,
                                                             uint32_t* magnitudes, uint32_t ww, uint32_t wh,
                                                             uint32_t bit) {
  uint64_t onesOfRows[kWide ? kMaskRows : 1];
  const uint64_t valid = ~0ull << (64 - ww);
  const __m128i bits128 = _mm_set1_epi32(static_cast<int>(bit));
  // The next bits, the first in the top bit: `avail` of them are read (w is zero below
  // them), and the first stands at bit `pos` of the plane.
  uint64_t w = bits.at(0);
  uint32_t avail = 64;
  size_t pos = 0;
  for (uint32_t y = 0; y < wh; ++y) {
    uint32_t* m = magnitudes + static_cast<size_t>(y) * ww;
    uint64_t s = sig[y + 1], n = neg[y + 1];
    // The predicted sign of each coefficient that would become significant (1:
    // negative), as masks over the row. The left and right neighbours together lean
    // one way or not at all; without a lean the upper and lower ones decide. Those do
    // not change along the row, and neither do the right ones; the left one changes
    // only when it has just become significant itself, and then its sign picks one of
    // two more masks.
    const uint64_t upNegative = sig[y] & neg[y], upPositive = sig[y] & ~neg[y];
    const uint64_t downNegative = sig[y + 2] & neg[y + 2], downPositive = sig[y + 2] & ~neg[y + 2];
    const uint64_t verticalNegative = (upNegative & ~downPositive) | (downNegative & ~upPositive);
    const uint64_t leftPositive = (s & ~n) >> 1, leftNegative = (s & n) >> 1;
    const uint64_t rightPositive = (s & ~n) << 1, rightNegative = (s & n) << 1;
    const uint64_t leanNegative = (leftNegative & ~rightPositive) | (rightNegative & ~leftPositive);
    const uint64_t noLean = ~(leftPositive | leftNegative | rightPositive | rightNegative) |
                            (leftPositive & rightNegative) | (leftNegative & rightPositive);
    const uint64_t predicted = leanNegative | (noLean & verticalNegative);
    const uint64_t afterPositive = rightNegative & verticalNegative;
    const uint64_t afterNegative = ~rightPositive | verticalNegative;
    uint32_t afterNew = 0, previousNegative = 0;  // just after a new one, and its sign
    // The insignificant coefficients from x on, x in the top bit: aligned with w.
    uint64_t insignificant = ~s & valid;
    uint64_t ones = 0;
    uint32_t x = 0;
    for (;;) {
      const uint64_t fresh = insignificant & w;
      if (fresh == 0) {
        // Every bit read is one coefficient's.
        const uint32_t left = ww - x;
        ones |= (w >> x) & valid;
        if (left <= avail) {
          w = (w << (left - 1)) << 1;
          avail -= left;
          pos += left;
          break;
        }
        if (avail != 0) afterNew = 0;  // none read: x still follows the last new one
        x += avail;
        pos += avail;
        insignificant <<= avail;
        w = bits.at(pos);
        avail = 64;
        continue;
      }
      const uint32_t k = static_cast<uint32_t>(__builtin_clzll(fresh));
      const uint32_t c = x + k;  // the new significant coefficient
      ones |= (w >> x) & ~((~0ull >> c) >> 1);
      uint32_t signBit;
      if (k + 1 < avail) {
        signBit = static_cast<uint32_t>(w >> (62 - k)) & 1u;
        w = (w << k) << 2;
        avail -= k + 2;
        pos += k + 2;
      } else {
        pos += k + 1;
        w = bits.at(pos);
        signBit = static_cast<uint32_t>(w >> 63);
        w <<= 1;
        avail = 63;
        pos += 1;
      }
      insignificant = (insignificant << k) << 1;
      // Without a branch: whether a new one is next to the last one is anybody's guess.
      const uint64_t after = afterPositive ^ ((0ull - previousNegative) & (afterPositive ^ afterNegative));
      const uint64_t adjacent = 0ull - (static_cast<uint64_t>(k == 0) & afterNew);
      const uint64_t rule = predicted ^ (adjacent & (predicted ^ after));
      const uint32_t negative = signBit ^ static_cast<uint32_t>((rule << c) >> 63);
      const uint64_t at = 1ull << (63 - c);
      s |= at;
      n |= (0ull - negative) & at;
      m[c] |= negative << 31;
      previousNegative = negative;
      afterNew = 1;
      x = c + 1;
      if (x >= ww) break;
    }
    sig[y + 1] = s;
    neg[y + 1] = n;
    if constexpr (kWide) {
      onesOfRows[y] = ones;
      continue;
    }
    for (uint32_t g = 0; g < ww; g += 4) {
      const unsigned lanes = static_cast<unsigned>(ones >> (60 - g)) & 15u;
      __m128i* v = reinterpret_cast<__m128i*>(m + g);
      const __m128i select = _mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleLanes.lanes[lanes]));
      _mm_storeu_si128(v, _mm_or_si128(_mm_loadu_si128(v), _mm_and_si128(select, bits128)));
    }
  }
  if constexpr (kWide) spreadOnesAVX2(magnitudes, onesOfRows, ww, wh, bit);
}

// The same compiled for processors with BMI2 and LZCNT (every AVX2 one has them), where
// shifts by a register count are one instruction, chosen at run time.
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) void decodeRawPlaneMasksBMI2(const RawWindow& bits, uint64_t* sig,
                                                                            uint64_t* neg, uint32_t* magnitudes,
                                                                            uint32_t ww, uint32_t wh, uint32_t bit) {
  rawPlaneOverMasks<true>(bits, sig, neg, magnitudes, ww, wh, bit);
}

void decodeRawPlaneMasksBaseline(const RawWindow& bits, uint64_t* sig, uint64_t* neg, uint32_t* magnitudes,
                                 uint32_t ww, uint32_t wh, uint32_t bit) {
  rawPlaneOverMasks<false>(bits, sig, neg, magnitudes, ww, wh, bit);
}

void decodeRawPlaneMasks(const RawWindow& bits, uint64_t* sig, uint64_t* neg, uint32_t* magnitudes, uint32_t ww,
                         uint32_t wh, uint32_t bit) {
  (zg3CpuUseAVX2Bmi2() ? decodeRawPlaneMasksBMI2 : decodeRawPlaneMasksBaseline)(bits, sig, neg, magnitudes, ww, wh,
                                                                                bit);
}

// Seven magnitude bits ending at bit `top` (bits below bit 0 read as zero).
inline uint32_t sevenBits(uint32_t magnitude, int top) {
  return top >= 6 ? (magnitude >> (top - 6)) & 0x7F : (magnitude << (6 - top)) & 0x7F;
}

}  // namespace

namespace {

// The window of one direction: the subband coefficients that the crop needs, moved
// to the subblock and clipped to it.
void windowOf(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t start, int64_t size, int32_t& first,
              int32_t& last) {
  int64_t f, l;
  ZG3SubblockLocator::relevantCoefs1(level, high, length, lo, hi, f, l);
  f -= start;
  l -= start;
  if (l < 0 || f > size - 1 || f > l) {
    first = 1;
    last = 0;
    return;
  }
  first = static_cast<int32_t>(f < 0 ? 0 : f);
  last = static_cast<int32_t>(l > size - 1 ? size - 1 : l);
}

}  // namespace

KX_STATUS zg3SubblockGeometryOf(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, ZG3SubblockGeometry& g) {
  const int32_t dims[2] = {info.width, static_cast<int32_t>(info.height)};
  int32_t projected[2];
  if (KX_STATUS status = ZG3Projectors::projectImageDims(dims, info.levelShift, projected)) return status;
  uint16_t row, col, width, height;
  info.getSubblockInfo(subband, subblock, row, col, width, height);
  g.subband = subband;
  g.subblock = subblock;
  g.width = width;
  g.height = height;
  const uint32_t k = subband == 0 ? 1 : subband;
  // Subbands finer than the level shift count as level 0: the shifts stay defined.
  int level = static_cast<int>(info.numLevels) - static_cast<int>((k - 1) / 4) - info.levelShift;
  if (level < 0) level = 0;
  const bool highAcross = k % 2 == 0;
  const bool highDown = ((k - 1) / 2) % 2 == 1;
  const int64_t s = info.subblockSize;
  const ZG3Rect& crop = info.cropRect;
  windowOf(level, highAcross, projected[0], crop.x0, crop.x1, col * s, width, g.x0, g.x1);
  windowOf(level, highDown, projected[1], crop.y0, crop.y1, row * s, height, g.y0, g.y1);
  if (g.windowEmpty()) {
    g.x0 = g.y0 = 1;
    g.x1 = g.y1 = 0;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::init(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, uint16_t bands) {
  ZG3SubblockGeometry g;
  if (KX_STATUS status = zg3SubblockGeometryOf(info, subband, subblock, g)) return status;
  return setGeometry(g, bands);
}

KX_STATUS ZG3SubblockScratch::reserve(const ZG3SubblockGeometry& g, bool forEncoding) {
  try {
    const size_t window = static_cast<size_t>(g.windowWidth()) * g.windowHeight();
    if (magnitudes.size() < window + kRowPadding) magnitudes.resize(window + kRowPadding);
    if (!forEncoding) {
      // Padded: a row's zero words are found 64 at a time.
      const size_t words = (static_cast<size_t>(g.windowWidth()) + 2) * (g.windowHeight() + 2) + 64;
      if (decodeState.size() < words) decodeState.resize(words);
      const size_t stretches = scanStretches(g.windowWidth(), g.windowHeight());
      if (zeroRuns.size() < stretches) zeroRuns.resize(stretches);
      return KX_STS_Success;
    }
    if (state.size() < g.stateWords()) state.resize(g.stateWords());
    if (decisions.size() < 2 * window) {
      decisions.resize(2 * window);
      contexts.resize(2 * window);
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS zg3DecodeSubblockBand(const ZG3SubblockGeometry& g, const ZG3PlaneData* planes, int32_t* outSigned,
                                ptrdiff_t stride, ZG3SubblockScratch& scratch, bool addMidpoint) {
  // The window is decoded into the scratch as magnitudes with the sign in bit 31, and
  // written out once, signed, with the midpoint and the zeros around the window.
  uint32_t* out = reinterpret_cast<uint32_t*>(outSigned);
  int first = 0;
  while (first < 32 && !planes[first].isPresent()) ++first;
  const bool coded = first < 32 && !g.windowEmpty();
  // Plane 0 carries 2^31, which the magnitude of a 32-bit coefficient cannot hold.
  if (coded && first == 0) return KX_STS_CorruptFile;
  if (!coded) {
    for (uint32_t y = 0; y < g.height; ++y) std::memset(out + y * stride, 0, sizeof(uint32_t) * g.width);
    return KX_STS_Success;
  }

  const uint32_t ww = g.windowWidth();
  const uint32_t wh = g.windowHeight();
  uint32_t* magnitudes = scratch.magnitudes.data();
  DecodeState* state = scratch.decodeState.data();
  std::memset(magnitudes, 0, sizeof(uint32_t) * ww * wh);
  std::memset(state, 0, sizeof(DecodeState) * (ww + 2) * (wh + 2));
  uint8_t* zeroRuns = scratch.zeroRuns.data();
  std::memset(zeroRuns, 1, scanStretches(ww, wh));
  MQBandRecords records;
  const uint8_t* significance = ZG3ContextTables::getSignificanceContext(g.subband);
  // From the plane after the last arithmetic-coded one, raw planes run over row masks.
  int end = first;
  while (end < 32 && planes[end].isPresent()) ++end;
  int masked = end;
  while (masked > first && planes[masked - 1].isRaw()) --masked;
  if (ww > 64 || wh > kMaskRows) masked = end;
  uint64_t sig[kMaskRows + 2], neg[kMaskRows + 2];
  int p = first;
  for (; p < end; ++p) {
    const ZG3PlaneData& plane = planes[p];
    const uint32_t bit = 1u << (31 - p);
    const uint8_t* bytes = plane.data;
    const uint32_t length = bytes ? plane.length : 0;
    if (p >= masked) {
      if (p == masked) masksFromMagnitudes(magnitudes, ww, wh, sig, neg);
      decodeRawPlaneMasks(RawWindow(bytes, length), sig, neg, magnitudes, ww, wh, bit);
    } else if (plane.isRaw()) {
      RawBits bits(bytes, length);
      decodeRawPlane(bits, state, magnitudes, ww, wh, bit);
    } else {
      ZG3MQDecoder decoder;
      decoder.start(bytes, length);
      decodeMQPlane(decoder, records, state, magnitudes, ww, wh, bit, significance, zeroRuns);
    }
  }

  // Midpoint of what the missing planes could have held, rounded down and up on
  // alternate positions (of the whole subblock) so that the reconstruction has no bias.
  const uint32_t half = (addMidpoint && p < 32) ? 1u << (31 - p) : 0;
  // What a non-zero magnitude gains at an even and at an odd position: half - 1 and half.
  const uint32_t gain[2] = {half ? half - 1 : 0u, half};
  const __m128i gainFromEven = _mm_setr_epi32(static_cast<int>(gain[0]), static_cast<int>(gain[1]),
                                              static_cast<int>(gain[0]), static_cast<int>(gain[1]));
  const __m128i gainFromOdd = _mm_shuffle_epi32(gainFromEven, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i magnitudeMask = _mm_set1_epi32(static_cast<int>(kMagnitude));
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < static_cast<int32_t>(g.height); ++y) {
    uint32_t* row = out + y * stride;
    if (y < g.y0 || y > g.y1) {
      std::memset(row, 0, sizeof(uint32_t) * g.width);
      continue;
    }
    if (g.x0 > 0) std::memset(row, 0, sizeof(uint32_t) * static_cast<uint32_t>(g.x0));
    if (g.x1 + 1 < g.width) {
      std::memset(row + g.x1 + 1, 0, sizeof(uint32_t) * static_cast<uint32_t>(g.width - 1 - g.x1));
    }
    const uint32_t* m = magnitudes + static_cast<size_t>(y - g.y0) * ww;
    uint32_t* o = row + g.x0;
    // Position parity over the whole subblock: even positions round down.
    const uint32_t start = static_cast<uint32_t>(y) * g.width + static_cast<uint32_t>(g.x0);
    const __m128i gains = (start & 1u) ? gainFromOdd : gainFromEven;
    uint32_t x = 0;
    for (; x + 4 <= ww; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
      const __m128i magnitude = _mm_and_si128(v, magnitudeMask);
      const __m128i adjusted =
          _mm_add_epi32(magnitude, _mm_andnot_si128(_mm_cmpeq_epi32(magnitude, zero), gains));
      const __m128i sign = _mm_srai_epi32(v, 31);  // all ones for a negative coefficient
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi32(_mm_xor_si128(adjusted, sign), sign));
    }
    for (; x < ww; ++x) {
      const uint32_t v = m[x];
      const uint32_t magnitude = v & kMagnitude;
      const uint32_t adjusted = magnitude + (magnitude != 0 ? gain[(start + x) & 1u] : 0u);
      const uint32_t sign = 0u - (v >> 31);
      o[x] = (adjusted ^ sign) - sign;
    }
  }
  return KX_STS_Success;
}

KX_STATUS zg3PackRawPlane(const uint8_t* begin, const uint8_t* end, uint16_t value, ZG3PlaneData& plane) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n == 0) {
    plane.set(nullptr, false, 0, value, true);
    return KX_STS_Success;
  }
  const size_t bytes = (n + 7) / 8;
  uint8_t* buffer = new (std::nothrow) uint8_t[bytes];
  if (!buffer) return KX_STS_ZorbelOutOfMemory;
  std::memset(buffer, 0, bytes);
  for (size_t i = 0; i < n; ++i) {
    if (begin[i]) buffer[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  }
  plane.set(buffer, true, static_cast<uint32_t>(bytes), value, true);
  return KX_STS_Success;
}

KX_STATUS zg3EncodeSubblockBand(const ZG3SubblockGeometry& g, const int32_t* coefs, ptrdiff_t stride,
                                const float* table, ZG3SubblockScratch& scratch, KXMQEncoder& contexts,
                                ZG3PlaneData* planes) {
  for (int p = 0; p < 32; ++p) planes[p].clear();
  if (g.windowEmpty()) return KX_STS_Success;
  KX_STATUS status = scratch.reserve(g, true);
  if (status) return status;
  const uint32_t ww = g.windowWidth();
  const uint32_t wh = g.windowHeight();

  // Magnitudes with the sign in bit 31, in a scratch copy: the caller's array stays.
  uint32_t* mags = scratch.magnitudes.data();
  uint32_t all = 0;
  for (uint32_t y = 0; y < wh; ++y) {
    const int32_t* row = coefs + (g.y0 + static_cast<int32_t>(y)) * stride + g.x0;
    for (uint32_t x = 0; x < ww; ++x) {
      const int32_t v = row[x];
      const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      if (magnitude & kSignBit) return KX_STS_ZorbelIntegerOverflow;
      all |= magnitude;
      mags[y * ww + x] = magnitude | (v < 0 ? kSignBit : 0);
    }
  }
  if (all == 0) return KX_STS_Success;
  int top = 30;
  while (!(all & (1u << top))) --top;

  uint32_t* state = scratch.state.data();
  std::memset(state, 0, sizeof(uint32_t) * g.stateWords());
  contexts.reset();
  const size_t w4 = static_cast<size_t>(g.width) + 4;
  const uint8_t* significance = ZG3ContextTables::getSignificanceContext(g.subband);
  const uint8_t* refine = ZG3ContextTables::mag_refine_cntxt.data();
  const uint8_t* signContext = ZG3ContextTables::sign_cntxt.data();
  const uint8_t* estimate = ZG3ContextTables::est_sign.data();
  uint8_t* decisions = scratch.decisions.data();
  uint8_t* cxs = scratch.contexts.data();
  // A partial window stands for the whole subblock in the distortion estimate.
  const float areaScale = static_cast<float>(static_cast<double>(g.width) * g.height / (static_cast<double>(ww) * wh));
  bool raw = false;

  for (int p = 31 - top; p < 32; ++p) {
    const int b = 31 - p;
    const uint32_t bit = 1u << b;
    uint32_t n = 0;
    float sum = 0.0f;
    for (uint32_t y = 0; y < wh; ++y) {
      uint32_t* s = state + (static_cast<size_t>(g.y0) + y + 2) * w4 + 2 + g.x0;
      const uint32_t* m = mags + y * ww;
      for (uint32_t x = 0; x < ww; ++x) {
        uint32_t& w = s[x];
        const uint32_t magnitude = m[x] & kMagnitude;
        const uint8_t d = (magnitude & bit) ? 1 : 0;
        if (w & ZG3_ST_SIG) {
          cxs[n] = (w & ZG3_ST_REFINED) ? ZG3_CX_REFINE_LATER : refine[w & 0xFF];
          decisions[n++] = d;
          w |= ZG3_ST_REFINED;
          sum += b == 0 ? 0.25f : table[129 + sevenBits(magnitude, b)];
        } else {
          cxs[n] = significance[w & 0xFF];
          decisions[n++] = d;
          if (d) {
            const unsigned si = (w >> 4) & 0xFF;
            const bool negative = (m[x] & kSignBit) != 0;
            cxs[n] = signContext[si];
            decisions[n++] = static_cast<uint8_t>(negative ^ (estimate[si] != 0));
            w |= ZG3_ST_SIG;
            markSignificant(&w, w4, !negative, !raw);
            sum += b == 0 ? 1.0f : table[1 + sevenBits(magnitude, b - 1)];
          }
        }
      }
    }
    if (ww * wh != static_cast<uint32_t>(g.width) * g.height) sum *= areaScale;
    const float distortion = static_cast<float>(std::ldexp(1.0, 2 * b)) * sum * table[0];
    uint32_t bits;
    std::memcpy(&bits, &distortion, sizeof bits);
    const uint16_t value = static_cast<uint16_t>(bits >> 16);

    const uint32_t rawBytes = (n + 7) / 8;
    if (!raw) {
      KXBacData word;
      try {
        KXMQEncoderState coder;
        contexts.beginCodeword(coder, word);
        mqEncodeWithSpeedup(coder, n, decisions, cxs);
        mqEndEncoding(coder);
      } catch (const KXUtilException&) {
        return KX_STS_ZorbelOutOfMemory;
      }
      if (word.getLength() <= rawBytes) {
        const uint32_t length = word.getLength();
        planes[p].set(word.release(), true, length, value, false);
        continue;
      }
      // Cheaper stored as it is, and so is every later plane of the band.
      raw = true;
    }
    status = zg3PackRawPlane(decisions, decisions + n, value, planes[p]);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::allocatePlanes(uint16_t bands) {
  if (m_planes && bands == m_bands) {
    setInvalid();
    return KX_STS_Success;
  }
  m_planes.reset();
  m_bands = 0;
  if (bands) {
    m_planes.reset(new (std::nothrow) ZG3PlaneData[static_cast<size_t>(bands) * 32]);
    if (!m_planes) return KX_STS_ZorbelOutOfMemory;
  }
  m_bands = bands;
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::setGeometry(const ZG3SubblockGeometry& g, uint16_t bands) {
  if (!g.windowEmpty() && (g.x0 < 0 || g.y0 < 0 || g.x1 >= g.width || g.y1 >= g.height)) {
    return KX_STS_ZorbelBadArgument;
  }
  m_geometry = g;
  if (g.windowEmpty()) {
    m_geometry.x0 = m_geometry.y0 = 1;
    m_geometry.x1 = m_geometry.y1 = 0;
  }
  return allocatePlanes(bands);
}

KX_STATUS ZG3SubblockData::decode(int32_t* const* coefficients, ptrdiff_t stride, size_t offset, bool addMidpoint) {
  // One decoding scratch per thread, however many subblocks wait with their planes.
  thread_local ZG3SubblockScratch scratch;
  KX_STATUS status = scratch.reserve(m_geometry, false);
  if (status) return status;
  for (uint16_t b = 0; b < m_bands; ++b) {
    status = zg3DecodeSubblockBand(m_geometry, m_planes.get() + static_cast<size_t>(b) * 32, coefficients[b] + offset,
                                   stride, scratch, addMidpoint);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::encode(const int32_t* const* coefficients, ptrdiff_t stride, size_t offset,
                                  const float* distortionTable, bool skip) {
  setInvalid();
  if (skip) return KX_STS_Success;
  if (stride == -1) stride = m_geometry.width;
  KXMQEncoder contexts;
  for (uint16_t b = 0; b < m_bands; ++b) {
    const KX_STATUS status =
        zg3EncodeSubblockBand(m_geometry, coefficients[b] + offset, stride, distortionTable, m_scratch, contexts,
                              m_planes.get() + static_cast<size_t>(b) * 32);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::bypassEncodePlane(const uint8_t* begin, const uint8_t* end, uint16_t value, uint16_t band,
                                             uint8_t p) {
  if (band >= m_bands || p >= 32) return KX_STS_ZorbelBadArgument;
  return zg3PackRawPlane(begin, end, value, plane(band, p));
}

KX_STATUS ZG3SubblockData::copy(const ZG3SubblockData& source, bool deep) {
  if (&source == this) return KX_STS_Success;
  KX_STATUS status = setGeometry(source.m_geometry, source.m_bands);
  if (status || !deep) return status;
  for (size_t i = 0; i < static_cast<size_t>(m_bands) * 32; ++i) {
    status = m_planes[i].performDeepCopy(source.m_planes[i]);
    if (status) return status;
  }
  return KX_STS_Success;
}

void ZG3SubblockData::setInvalid() {
  for (size_t i = 0; i < static_cast<size_t>(m_bands) * 32; ++i) m_planes[i].clear();
}

}  // namespace Kestrimond
