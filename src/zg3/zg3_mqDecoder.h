// MQ arithmetic decoder, inlined into the subblock scan. Reads only the code word's
// own bytes: past the end it supplies 1-bits (0xFF, or 0x7F after a 0xFF), which is
// how the encoder's trimmed tail is regenerated. No marker detection: a byte after
// 0xFF always contributes 7 bits, its top bit carrying into the register.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zg3/zg3_mqStates.h"

namespace Kestrimond {

struct ZG3MQContext {
  uint8_t state;
  uint8_t mps;
};

// The 19 contexts of one band, in their initial states after reset().
struct ZG3MQContextSet {
  ZG3MQContext contexts[ZG3_MQ_NUM_CONTEXTS];

  void reset() {
    for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) {
      contexts[i].state = zg3MQInitialState(i);
      contexts[i].mps = 0;
    }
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
    const ZG3MQStateRow& row = ZG3_MQ_STATE_TABLE[cx.state];
    const uint32_t qe = row.qe;
    uint32_t d;
    m_a -= qe;
    if ((m_c >> 16) < qe) {
      // The code value lies in the LPS interval, unless the conditional exchange
      // swapped the two intervals.
      if (m_a < qe) {
        d = cx.mps;
        cx.state = row.nmps;
      } else {
        d = 1u - cx.mps;
        cx.mps ^= row.swap;
        cx.state = row.nlps;
      }
      m_a = qe;
      renormalize();
    } else {
      m_c -= qe << 16;
      if ((m_a & 0x8000) != 0) return cx.mps;
      if (m_a < qe) {
        d = 1u - cx.mps;
        cx.mps ^= row.swap;
        cx.state = row.nlps;
      } else {
        d = cx.mps;
        cx.state = row.nmps;
      }
      renormalize();
    }
    return d;
  }

private:
  uint32_t nextByte() {
    if (m_next < m_end) return *m_next++;
    return m_last == 0xFF ? 0x7Fu : 0xFFu;
  }

  void byteIn() {
    const uint32_t b = nextByte();
    if (m_last == 0xFF) {
      m_c += b << 9;
      m_ct = 7;
    } else {
      m_c += b << 8;
      m_ct = 8;
    }
    m_last = b;
  }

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
