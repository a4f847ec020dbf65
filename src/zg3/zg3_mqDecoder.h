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

#include <array>
#include <cstddef>
#include <cstdint>

#include "zg3/zg3_mqStates.h"

namespace Kestrimond {

// Decoder record layout: Qe in bits 0-15, the MPS in bit 16, in bits 17-20 the shift
// that renormalises an interval of size Qe, and the record's own index (probability
// state * 2 + MPS) in bits 25-31. The transition table gives, for each
// index, the record that follows an MPS (low half) and the one that follows an LPS
// (high half, with the MPS already exchanged where the state says so): both are read
// with one load before the decision is known.
inline constexpr unsigned ZG3_MQ_NUM_RECORDS = 2 * ZG3_MQ_NUM_STATES;

inline constexpr uint32_t zg3MQRecord(unsigned index) {
  const uint32_t qe = ZG3_MQ_STATE_TABLE[index / 2].qe;
  uint32_t shift = 0;
  while ((qe << shift) < 0x8000) ++shift;
  return qe | ((index & 1u) << 16) | (shift << 17) | (index << 25);
}

struct ZG3MQTransitions {
  uint64_t next[ZG3_MQ_NUM_RECORDS];
};

inline constexpr ZG3MQTransitions zg3MQMakeTransitions() {
  ZG3MQTransitions t{};
  for (unsigned s = 0; s < ZG3_MQ_NUM_STATES; ++s) {
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[s];
    for (unsigned mps = 0; mps < 2; ++mps) {
      const uint64_t afterMps = zg3MQRecord(row.nmps * 2u + mps);
      const uint64_t afterLps = zg3MQRecord(row.nlps * 2u + (mps ^ row.swap));
      t.next[s * 2 + mps] = afterMps | afterLps << 32;
    }
  }
  return t;
}

// Internal linkage: the table's address is a constant of this translation unit.
static constexpr ZG3MQTransitions ZG3_MQ_TRANSITIONS = zg3MQMakeTransitions();

// A context holds its whole record, not its index: a decision reads Qe and the MPS with
// one load and no table lookup after it.
struct ZG3MQContext {
  uint32_t record;
};

// The 19 contexts of one band, in their initial states after reset().
struct ZG3MQContextSet {
  ZG3MQContext contexts[ZG3_MQ_NUM_CONTEXTS];

  void reset() {
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) contexts[i].record = zg3MQRecord(zg3MQInitialState(i) * 2u);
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

  // One decision in the context whose record is `record`; the record moves on to the
  // next state in place. No branch depends on the decision: the outcome, the interval,
  // the next record and the renormalisation shift are all selected arithmetically.
  template <bool kLzcnt = false>
  __attribute__((always_inline)) uint32_t decide(ZG3MQBytes& bytes, uint32_t& record) {
    const uint32_t rec = record;
    const uint32_t qe = rec & 0xFFFF;
    const uint64_t q = static_cast<uint64_t>(rec) << 48;
    const uint64_t next = ZG3_MQ_TRANSITIONS.next[rec >> 25];
    const uint32_t rest = a - qe;
    // The lower sub-interval, of size Qe, holds the code when c < q; the symbol is the
    // LPS when the sub-interval it fell in is the smaller one, either way.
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
    lower &= 1;
#else
    lower = c < q ? 1u : 0u;
    c -= lower ? 0 : q;
    interval = zg3Select(lower, qe, rest);
#endif
    const uint32_t lps = lower ^ (rest < qe ? 1u : 0u);
    // Shifts back above half: the lower interval by the record's shift, the upper one
    // (at least 0x8000 - 0x5601) by at most 2 (rest < 2^16: the differences' top bits
    // are the comparisons).
    uint32_t n;
    if (kLzcnt) {
      n = static_cast<uint32_t>(__builtin_clz(interval)) - 16;
    } else {
      const uint32_t upperShift = ((rest - 0x8000) >> 31) + ((rest - 0x4000) >> 31);
      n = zg3Select(lower, (rec >> 17) & 0xF, upperShift);
    }
    // The state moves only with a renormalisation.
    const uint32_t moved = zg3Select(lps, static_cast<uint32_t>(next >> 32), static_cast<uint32_t>(next));
    record = zg3Select(n, moved, rec);
    a = interval << n;
    r.c = c;
    shift(bytes, n);
    return ((rec >> 16) ^ lps) & 1;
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
