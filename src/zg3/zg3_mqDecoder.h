// MQ arithmetic decoder, inlined into the subblock scan. Reads only the code word's
// own bytes: past the end it supplies 1-bits (0xFF, or 0x7F after a 0xFF), which is
// how the encoder's trimmed tail is regenerated. No marker detection: a byte after
// 0xFF always contributes 7 bits, its top bit carrying into the register.
//
// A context holds its decoder record, one per probability state and MPS: in one 32-bit
// word Qe, the MPS and the indices of the records that follow an MPS and an LPS (the
// latter with the MPS already exchanged where the state says so).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zg3/zg3_mqStates.h"

namespace Kestrimond {

// Decoder record layout: Qe in bits 0-15, the MPS in bit 16, the record after an MPS
// in bits 17-23 and the record after an LPS in bits 24-30.
inline constexpr unsigned ZG3_MQ_NUM_RECORDS = 2 * ZG3_MQ_NUM_STATES;

inline constexpr std::array<uint32_t, ZG3_MQ_NUM_RECORDS> zg3MQMakeDecoderRecords() {
  std::array<uint32_t, ZG3_MQ_NUM_RECORDS> records{};
  for (unsigned s = 0; s < ZG3_MQ_NUM_STATES; ++s) {
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[s];
    for (unsigned mps = 0; mps < 2; ++mps) {
      const uint32_t afterMps = row.nmps * 2u + mps;
      const uint32_t afterLps = row.nlps * 2u + (mps ^ row.swap);
      records[s * 2 + mps] = row.qe | (mps << 16) | (afterMps << 17) | (afterLps << 24);
    }
  }
  return records;
}

inline constexpr std::array<uint32_t, ZG3_MQ_NUM_RECORDS> ZG3_MQ_DECODER_RECORDS = zg3MQMakeDecoderRecords();

// A context holds its whole record, not its index: a decision reads Qe and the MPS with
// one load and no table lookup after it; the table is read only when the state moves.
struct ZG3MQContext {
  uint32_t record;
};

// The 19 contexts of one band, in their initial states after reset().
struct ZG3MQContextSet {
  ZG3MQContext contexts[ZG3_MQ_NUM_CONTEXTS];

  void reset() {
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) contexts[i].record = ZG3_MQ_DECODER_RECORDS[zg3MQInitialState(i) * 2];
  }
  ZG3MQContext& operator[](unsigned i) { return contexts[i]; }
};

class ZG3MQDecoder {
public:
  // Restarts the decoder on a code word; the bytes must outlive the decoding.
  void start(const uint8_t* data, size_t length) {
    m_next = data;
    m_end = data + length;
    m_last = 0;
    const uint32_t first = nextByte();
    m_last = first;
    m_c = first << 16;
    byteIn();
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
  }

  uint32_t decode(ZG3MQContext& cx) {
    const uint32_t record = cx.record;
    const uint32_t qe = record & 0xFFFF;
    const uint32_t mps = (record >> 16) & 1;
    m_a -= qe;
    uint32_t lps;
    if (m_c >= (qe << 16)) {
      m_c -= qe << 16;
      if (m_a & 0x8000) return mps;
      // The MPS interval fell below half: the symbol is the LPS when the exchanged
      // intervals put it there.
      lps = m_a < qe;
    } else {
      lps = m_a >= qe;
      m_a = qe;
    }
    cx.record = ZG3_MQ_DECODER_RECORDS[lps ? record >> 24 : (record >> 17) & 0x7F];
    renormalize();
    return mps ^ lps;
  }

private:
  uint32_t nextByte() {
    if (m_next < m_end) return *m_next++;
    return m_last == 0xFF ? 0x7Fu : 0xFFu;
  }

  void byteIn() {
    const uint32_t b = nextByte();
    const uint32_t afterFF = m_last == 0xFF ? 1u : 0u;
    m_c += b << (8 + afterFF);
    m_ct = 8 - afterFF;
    m_last = b;
  }

  // Shifts the interval back above half, fetching a byte whenever the register runs out
  // of bits. (Shifting all bits at once after a count of leading zeros measured slower
  // here: most renormalisations shift one or two bits.)
  void renormalize() {
    do {
      if (m_ct == 0) byteIn();
      m_a <<= 1;
      m_c <<= 1;
      --m_ct;
    } while ((m_a & 0x8000) == 0);
  }

  const uint8_t* m_next = nullptr;
  const uint8_t* m_end = nullptr;
  uint32_t m_c = 0;
  uint32_t m_a = 0;
  uint32_t m_ct = 0;
  uint32_t m_last = 0;
};

}  // namespace Kestrimond
