// MQ arithmetic decoder, inlined into the subblock scan. Reads only the code word's
// own bytes: past the end it supplies 1-bits (0xFF, or 0x7F after a 0xFF), which is
// how the encoder's trimmed tail is regenerated. No marker detection: a byte after
// 0xFF always contributes 7 bits, its top bit carrying into the register.
//
// A decision has no branch on its outcome: the sub-interval, the symbol, the next
// probability state and the renormalisation shift are selected with conditional moves
// and arithmetic, and the register (64 bits, several bytes of look-ahead) branches only
// when it must fetch bytes. With high-entropy decisions a branch on the outcome would
// be mispredicted about as often as not.
//
// A context holds its decoder record, one per probability state and MPS, in one 32-bit
// word: Qe, the MPS and the record's index into the transition table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zg3/zg3_mqStates.h"

namespace Kestrimond {

// Decoder record layout: Qe in bits 0-15, in bits 16-19 the shift that renormalises an
// interval of size Qe, the probability state in bits 24-30 and the MPS in bit 31, so
// that the record's top byte indexes the transition table and its top bit is the MPS.
// The transition table gives, for each top byte, the record that follows an MPS and
// the one that follows an LPS (with the MPS already exchanged where the state says so):
// both are read before the decision is known.
inline constexpr uint32_t zg3MQRecord(unsigned state, unsigned mps) {
  const uint32_t qe = ZG3_MQ_STATE_TABLE[state].qe;
  uint32_t shift = 0;
  while ((qe << shift) < 0x8000) ++shift;
  return qe | (shift << 16) | (state << 24) | (static_cast<uint32_t>(mps) << 31);
}

struct ZG3MQTransition {
  uint32_t afterMps;
  uint32_t afterLps;
};

struct ZG3MQTransitions {
  ZG3MQTransition next[256];
};

inline constexpr ZG3MQTransitions zg3MQMakeTransitions() {
  ZG3MQTransitions t{};
  for (unsigned s = 0; s < ZG3_MQ_NUM_STATES; ++s) {
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[s];
    for (unsigned mps = 0; mps < 2; ++mps) {
      t.next[mps * 128 + s] = ZG3MQTransition{zg3MQRecord(row.nmps, mps), zg3MQRecord(row.nlps, mps ^ row.swap)};
    }
  }
  return t;
}

inline constexpr ZG3MQTransitions ZG3_MQ_TRANSITIONS = zg3MQMakeTransitions();

// The same records widened for the scan on processors with lzcnt/bmi2: Qe in bits
// 48-63, the interval compared in the same bits as the code register, the MPS in bit
// 31 and the byte offset of the record's transitions in bits 0-15. One AND gives the
// lower sub-interval, one 64-bit count of leading zeros its renormalisation shift.
inline constexpr uint64_t zg3MQWideRecord(uint32_t record) {
  return static_cast<uint64_t>(record & 0xFFFF) << 48 | (record & 0x80000000u) | (record >> 24) * 16;
}

inline constexpr uint32_t zg3MQNarrowRecord(uint64_t wide) {
  const unsigned top = static_cast<unsigned>(wide & 0xFFFF) / 16;
  return zg3MQRecord(top & 0x7F, top >> 7);
}

// The wide records' transitions, at the byte offset each record holds, after a mask
// that keeps the bits of Qe: one base register addresses both.
struct ZG3MQWideTransitions {
  uint64_t qeMask;
  uint64_t unused;
  uint64_t next[256][2];  // after an MPS, after an LPS
};

inline constexpr ZG3MQWideTransitions zg3MQMakeWideTransitions() {
  ZG3MQWideTransitions t{};
  t.qeMask = 0xFFFF000000000000ull;
  for (unsigned i = 0; i < 256; ++i) {
    t.next[i][0] = zg3MQWideRecord(ZG3_MQ_TRANSITIONS.next[i].afterMps);
    t.next[i][1] = zg3MQWideRecord(ZG3_MQ_TRANSITIONS.next[i].afterLps);
  }
  return t;
}

inline constexpr ZG3MQWideTransitions ZG3_MQ_WIDE_TRANSITIONS = zg3MQMakeWideTransitions();

// A context holds its whole record, not its index: a decision reads Qe and the MPS with
// one load and no table lookup after it.
struct ZG3MQContext {
  uint32_t record;
};

// The 19 contexts of one band, in their initial states after reset().
struct ZG3MQContextSet {
  ZG3MQContext contexts[ZG3_MQ_NUM_CONTEXTS];

  constexpr void reset() {
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) contexts[i].record = zg3MQRecord(zg3MQInitialState(i), 0);
  }
  ZG3MQContext& operator[](unsigned i) { return contexts[i]; }
};

// yes != 0 ? a : b, without a branch (a conditional move where the compiler might
// otherwise choose a jump).
__attribute__((always_inline)) inline uint32_t zg3Select(uint32_t yes, uint32_t a, uint32_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("test %[yes], %[yes]\n\tcmovnz %[a], %[b]" : [b] "+r"(b) : [yes] "r"(yes), [a] "rm"(a) : "cc");
  return b;
#else
  return b ^ ((a ^ b) & (0u - (yes != 0 ? 1u : 0u)));
#endif
}

// Where the code word's bytes come from: read only when the register runs out of
// look-ahead, so this part of the decoder may live in memory.
struct ZG3MQBytes {
  const uint8_t* next;
  const uint8_t* end;
  uint32_t last;  // the byte added last (0xFF shortens the next one to 7 bits)
};

// The code register: the 16 bits compared with the interval are bits 48-63, below them
// `ct` bits of look-ahead already added in from the following bytes.
struct ZG3MQRegister {
  uint64_t c;
  uint64_t ct;
};

// Shifts the register by n bits where its look-ahead holds fewer, fetching bytes.
ZG3MQRegister zg3MQShiftSlow(ZG3MQBytes& bytes, ZG3MQRegister r, uint32_t n);

// The decoder's state apart from its bytes: kept in registers through a plane.
struct ZG3MQState {
  ZG3MQRegister r;
  uint32_t a;

  __attribute__((always_inline)) void shift(ZG3MQBytes& bytes, uint32_t n) {
    if (__builtin_expect(r.ct >= n, 1)) {
      r.c <<= n;
      r.ct -= n;
      return;
    }
    r = zg3MQShiftSlow(bytes, r, n);
  }

  // A run of decisions in the context whose record is `record`, at most n, for as long
  // as each is the MPS: the scan's runs of coefficients whose only outcome worth a
  // branch is the LPS. While the code stays at or above Qe and the interval less Qe at
  // or above half, each takes Qe from both and the record stays; where the interval
  // falls below half but stays the larger part, the MPS renormalises and the record
  // moves on (the MPS stays). Returns how many were taken: the decision after them may
  // be an LPS, or an MPS with the sub-intervals exchanged, and goes through `decide`.
  __attribute__((always_inline)) ptrdiff_t decideMPSRun(ZG3MQBytes& bytes, uint32_t& record, ptrdiff_t n,
                                                        const ZG3MQTransitions& transitions = ZG3_MQ_TRANSITIONS) {
    uint32_t qe = record & 0xFFFF;
    uint64_t q = static_cast<uint64_t>(qe) << 48;
    ptrdiff_t k = 0;
    while (k < n && r.c >= q) {
      const uint32_t rest = a - qe;
      if (__builtin_expect(rest < 0x8000, 0)) {
        if (rest < qe) break;
        r.c -= q;
        // At least 0x8000 - 0x5601: shifted back above half by at most 2.
        const uint32_t t = ((rest - 0x8000) >> 31) + ((rest - 0x4000) >> 31);
        a = rest << t;
        shift(bytes, t);
        record = transitions.next[record >> 24].afterMps;
        qe = record & 0xFFFF;
        q = static_cast<uint64_t>(qe) << 48;
      } else {
        a = rest;
        r.c -= q;
      }
      ++k;
    }
    return k;
  }

  // The same with a wide record and the interval in bits 48-63.
  __attribute__((always_inline)) ptrdiff_t decideMPSRunWide(ZG3MQBytes& bytes, uint64_t& record, uint64_t& interval,
                                                            ptrdiff_t n, const ZG3MQWideTransitions& transitions) {
    uint64_t q = record & transitions.qeMask;
    uint64_t i = interval;
    ptrdiff_t k = 0;
    while (k < n && r.c >= q) {
      const uint64_t rest = i - q;
      if (__builtin_expect(static_cast<int64_t>(rest) >= 0, 0)) {
        // Below half: an MPS only while the upper sub-interval is still the larger.
        if (rest < q) break;
        r.c -= q;
        const uint32_t t = static_cast<uint32_t>(__builtin_clzll(rest));
        i = rest << t;
        shift(bytes, t);
        record = transitions.next[(record & 0xFFFF) / 16][0];
        q = record & transitions.qeMask;
      } else {
        i = rest;
        r.c -= q;
      }
      ++k;
    }
    interval = i;
    return k;
  }

#if defined(__x86_64__) && defined(__GNUC__)
  // One decision with a wide record and the interval `a` kept in bits 48-63, for code
  // compiled for processors with lzcnt and bmi2 only. The decision is bit 31 of the
  // result; the other bits are undefined.
  __attribute__((always_inline)) uint32_t decideWide(ZG3MQBytes& bytes, uint64_t& record, uint64_t& a,
                                                     const ZG3MQWideTransitions& transitions) {
    uint64_t t, next, q, x;
    uint32_t d;
    asm("mov %[rec], %[q]\n\t"
        "and (%[table]), %[q]\n\t"  // Qe, the lower sub-interval
        "movzwl %w[rec], %k[t]\n\t"
        "mov 16(%[table],%[t]), %[next]\n\t"  // after an MPS
        "sub %[q], %[a]\n\t"  // the upper sub-interval
        "cmp %[q], %[a]\n\t"
        "sbb %k[d], %k[d]\n\t"  // all ones: the upper one is the smaller
        "mov %[c], %[x]\n\t"
        "sub %[q], %[x]\n\t"  // carry: the code is below Qe
        "cmovae %[x], %[c]\n\t"
        "cmovae %[a], %[q]\n\t"  // the interval the code is in
        "sbb %k[x], %k[x]\n\t"  // all ones: the code is in the lower one
        "xor %k[x], %k[d]\n\t"  // all ones: the LPS
        "cmovnz 24(%[table],%[t]), %[next]\n\t"
        "xor %k[rec], %k[d]\n\t"  // bit 31: the symbol
        "lzcnt %[q], %[t]\n\t"
        "cmovnz %[next], %[rec]\n\t"  // the state moves with a renormalisation
        "shlx %[t], %[q], %[a]"
        : [rec] "+r"(record), [a] "+r"(a), [c] "+r"(r.c), [d] "=&r"(d), [t] "=&r"(t), [next] "=&r"(next),
          [q] "=&r"(q), [x] "=&r"(x)
        : [table] "r"(&transitions), "m"(transitions)
        : "cc");
    shift(bytes, static_cast<uint32_t>(t));
    return d;
  }
#endif

  // One decision in the context whose record is `record`; the record moves on to the
  // next state in place. No branch depends on the decision: the outcome, the interval,
  // the next record and the renormalisation shift are all selected arithmetically.
  __attribute__((always_inline)) uint32_t decide(ZG3MQBytes& bytes, uint32_t& record,
                                                 const ZG3MQTransitions& transitions = ZG3_MQ_TRANSITIONS) {
    uint32_t n, d;
    const uint32_t rec = record;
    const uint32_t qe = rec & 0xFFFF;
    const uint64_t q = static_cast<uint64_t>(qe) << 48;
    const ZG3MQTransition& next = transitions.next[rec >> 24];
    const uint32_t rest = a - qe;
    uint64_t c = r.c;
    uint32_t interval = rest;
    uint32_t lower;
#if defined(__x86_64__) && defined(__GNUC__)
    const uint64_t above = c - q;
    asm("cmp %[q], %[c]\n\t"
        "cmovae %[above], %[c]\n\t"
        "cmovb %[qe], %[interval]\n\t"
        "sbb %[lower], %[lower]"
        : [c] "+r"(c), [interval] "+r"(interval), [lower] "=r"(lower)
        : [q] "r"(q), [above] "r"(above), [qe] "r"(qe)
        : "cc");
#else
    lower = c < q ? ~0u : 0u;
    c -= lower ? 0 : q;
    interval = zg3Select(lower, qe, rest);
#endif
    const uint32_t lps = lower ^ (rest < qe ? ~0u : 0u);
    // Shifts back above half: the lower interval by the record's shift, the upper one
    // (at least 0x8000 - 0x5601) by at most 2 (rest < 2^16: the differences' top bits
    // are the comparisons).
    const uint32_t upperShift = ((rest - 0x8000) >> 31) + ((rest - 0x4000) >> 31);
    n = zg3Select(lower, (rec >> 16) & 0xF, upperShift);
    d = (rec ^ lps) >> 31;
    // The state moves only with a renormalisation.
    record = zg3Select(n, zg3Select(lps, next.afterLps, next.afterMps), rec);
    a = interval << n;
    r.c = c;
    shift(bytes, n);
    return d;
  }
};

class ZG3MQDecoder {
public:
  // Restarts the decoder on a code word; the bytes must outlive the decoding.
  void start(const uint8_t* data, size_t length) {
    m_bytes = ZG3MQBytes{data, data + length, 0};
    // The first byte fills the compared bits (it never follows a 0xFF), the next ones
    // the look-ahead; then seven bits move up as the interval starts at half.
    m_state.r = zg3MQShiftSlow(m_bytes, ZG3MQRegister{0, 0}, 8);
    m_state.shift(m_bytes, 7);
    m_state.a = 0x8000;
  }

  uint32_t decode(ZG3MQContext& cx) { return m_state.decide(m_bytes, cx.record); }

  // The parts, for a scan that keeps the state in registers.
  ZG3MQState& state() { return m_state; }
  ZG3MQBytes& bytes() { return m_bytes; }

private:
  ZG3MQState m_state{{0, 0}, 0};
  ZG3MQBytes m_bytes{nullptr, nullptr, 0};
};

}  // namespace Kestrimond
