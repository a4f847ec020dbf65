/*
 * Turns decisions into MQ code bytes and collects them in a growable block. mqEncodeWithSpeedup
 * narrows the interval and renormalises it; byteOut takes finished bytes off the code register,
 * complete holds the newest one back for a carry, and flush moves the older ones in batches to the
 * block. The record needs its context arrays and output before coding starts, from beginCodeword
 * or from the caller. mqEndEncoding comes last: it empties the registers and trims the tail.
 */
#include "zg3/zg3_mqEncoder.h"

#include <cstring>
#include <new>

#include "support/kx_utilException.h"

namespace Kestrimond {

KXBacData::~KXBacData() { delete[] m_buffer; }

void KXBacData::append(const uint8_t* begin, const uint8_t* end) {
  const uint64_t n = static_cast<uint64_t>(end - begin);
  if (n == 0) return;
  const uint64_t needed = m_length + n;
  if (needed > UINT32_MAX) throw KXUtilException(KX_STS_OutOfMemory);
  if (needed > m_capacity) {
    uint64_t capacity = m_capacity ? m_capacity : 64;
    while (capacity < needed) capacity *= 2;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    // The old buffer goes only after the new one exists, so a failed allocation leaves the block
    // unchanged. The capacity doubles from 64 until it fits: 100 bytes get 128.
    uint8_t* grown = new (std::nothrow) uint8_t[capacity];
    if (!grown) throw KXUtilException(KX_STS_OutOfMemory);
    if (m_length) std::memcpy(grown, m_buffer, m_length);
    delete[] m_buffer;
    m_buffer = grown;
    m_capacity = static_cast<uint32_t>(capacity);
  }
  std::memcpy(m_buffer + m_length, begin, n);
  m_length = static_cast<uint32_t>(needed);
}

void KXBacData::truncate(uint32_t length) {
  if (length < m_length) m_length = length;
}

uint8_t* KXBacData::release() {
  uint8_t* buffer = m_length ? m_buffer : nullptr;
  // A block cut to length 0 may still own storage; it is freed here because the caller gets null
  // and could not free it.
  if (!buffer) delete[] m_buffer;
  m_buffer = nullptr;
  m_length = 0;
  m_capacity = 0;
  return buffer;
}

void KXBacData::clear() {
  delete[] m_buffer;
  m_buffer = nullptr;
  m_length = 0;
  m_capacity = 0;
}

namespace {

void resetRegisters(KXMQEncoderState& s) {
  s.A = 0x8000;
  s.C = 0;
  // C + A starts at 0x8000 and 12 shifts bring it to 0x8000000 at most, so the first byteOut, with
  // no held byte yet, sees no carry.
  s.CT = 12;
  s.held = 0;
  s.haveHeld = false;
  s.completed = 0;
  s.flushed = 0;
  s.used = 0;
}

void flush(KXMQEncoderState& s) {
  if (s.used == 0) return;
  // The counts change only after the append, so they still match the block if it throws.
  KXMQEncoder::flushBuffer(*s.output, s.buffer, s.buffer + s.used);
  s.flushed += s.used;
  s.used = 0;
}

// A new byte is complete: the held one can no longer receive a carry.
void complete(KXMQEncoderState& s, uint32_t byte) {
  if (s.haveHeld) {
    if (s.used == KXMQEncoderState::kBufferSize) flush(s);
    s.buffer[s.used++] = s.held;
  }
  s.held = static_cast<uint8_t>(byte);
  s.haveHeld = true;
  ++s.completed;
}

void byteOut(KXMQEncoderState& s) {
  if (s.held == 0xFF) {
    // Bit stuffing: after 0xFF only 7 bits go out, so a carry can never reach it.
    complete(s, s.C >> 20);
    s.C &= 0xFFFFF;
    s.CT = 7;
  } else if (s.C < 0x8000000) {
    complete(s, s.C >> 19);
    s.C &= 0x7FFFF;
    s.CT = 8;
  } else {
    // The carry in bit 27 goes into the held byte. If that becomes 0xFF, the bit is cleared and
    // the next byte gets 7 bits; otherwise the cast to 8 bits in complete drops it.
    ++s.held;
    if (s.held == 0xFF) {
      s.C &= 0x7FFFFFF;
      complete(s, s.C >> 20);
      s.C &= 0xFFFFF;
      s.CT = 7;
    } else {
      complete(s, s.C >> 19);
      s.C &= 0x7FFFF;
      s.CT = 8;
    }
  }
}

// Entered only with A below 0x8000, so the first shift is always due: 0x5601 becomes 0xAC02 in
// one.
void renormalize(KXMQEncoderState& s) {
  do {
    s.A <<= 1;
    s.C <<= 1;
    if (--s.CT == 0) byteOut(s);
  } while ((s.A & 0x8000) == 0);
}

}  // namespace

void KXMQEncoder::reset() {
  for (unsigned i = 0; i < ZG3_MQ_NUM_CONTEXTS; ++i) {
    state[i] = zg3MQInitialState(i);
    Qe[i] = ZG3_MQ_STATE_TABLE[state[i]].qe;
    MPS[i] = 0;
  }
}

// The record points into this object's arrays, so coding updates the contexts in place and the
// encoder must outlive the code word.
void KXMQEncoder::beginCodeword(KXMQEncoderState& s, KXBacData& output) {
  resetRegisters(s);
  s.Qe = Qe;
  s.state = state;
  s.MPS = MPS;
  s.numContexts = ZG3_MQ_NUM_CONTEXTS;
  s.output = &output;
}

void KXMQEncoder::flushBuffer(KXBacData& output, const uint8_t* start, const uint8_t* end) {
  output.append(start, end);
}

}  // namespace Kestrimond

using Kestrimond::KXMQEncoderState;
using Kestrimond::ZG3_MQ_STATE_TABLE;

// Unlike KXMQEncoder::reset, this puts every context in state 0, so calling it after beginCodeword
// discards the adapted states. The arrays and numContexts must already be set.
void mqInitEncoding(KXMQEncoderState& s) {
  Kestrimond::resetRegisters(s);
  for (uint32_t i = 0; i < s.numContexts; ++i) {
    s.state[i] = 0;
    s.Qe[i] = ZG3_MQ_STATE_TABLE[0].qe;
    s.MPS[i] = 0;
  }
}

uint64_t mqEncodeWithSpeedup(KXMQEncoderState& s, uint32_t n, const uint8_t* bits,
                             const uint8_t* contexts) {
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned cx = contexts[i];
    const auto& row = ZG3_MQ_STATE_TABLE[s.state[cx]];
    const uint32_t qe = row.qe;
    s.A -= qe;
    if (bits[i] == s.MPS[cx]) {
      if ((s.A & 0x8000) != 0) {
        s.C += qe;
        continue;
      }
      // The MPS takes the upper part, of size A, unless that is smaller than qe; then it takes the
      // lower one. From A = 0x8000 in state 0, A drops to 0x29FF, below 0x5601, so an MPS sets A
      // to 0x5601 and leaves C alone.
      if (s.A < qe) {
        s.A = qe;
      } else {
        s.C += qe;
      }
      s.state[cx] = row.nmps;
    } else {
      if (s.A < qe) {
        s.C += qe;
      } else {
        s.A = qe;
      }
      s.MPS[cx] ^= row.swap;
      s.state[cx] = row.nlps;
    }
    s.Qe[cx] = ZG3_MQ_STATE_TABLE[s.state[cx]].qe;
    Kestrimond::renormalize(s);
  }
  // Bytes in the buffer and the held one are not counted, so this can be 0 after bytes have been
  // completed.
  return s.flushed;
}

void mqEndEncoding(KXMQEncoderState& s) {
  // What the one-byte fallback needs, as it stood before the flush.
  const uint64_t pending = (static_cast<uint64_t>(s.C) << s.CT) >> 19;
  const bool hadByte = s.completed > 0;
  const uint8_t heldBefore = s.held;

  // Fills the low 16 bits with ones, stepping back by 0x8000 if that leaves the interval: with C =
  // 0 and A = 0x8000, 0xFFFF is too high and 0x7FFF is used.
  const uint32_t top = s.C + s.A;
  s.C |= 0xFFFF;
  if (s.C >= top) s.C -= 0x8000;
  s.C <<= s.CT;
  Kestrimond::byteOut(s);
  s.C <<= s.CT;
  Kestrimond::byteOut(s);
  if (s.haveHeld && s.held != 0xFF) {
    if (s.used == KXMQEncoderState::kBufferSize) Kestrimond::flush(s);
    s.buffer[s.used++] = s.held;
  }
  s.haveHeld = false;
  Kestrimond::flush(s);

  // The decoder supplies 1-bits past the end, so trailing 0xFF bytes and 0xFF 0x7F
  // pairs carry no information.
  // Only this code word's bytes are trimmed: the block may hold earlier ones.
  Kestrimond::KXBacData& out = *s.output;
  uint32_t length = out.getLength();
  const uint32_t start = length - static_cast<uint32_t>(s.flushed);
  const uint8_t* bytes = out.getData();
  while (length > start) {
    const uint8_t last = bytes[length - 1];
    // The start + 2 test keeps the pair check from reading a byte of an earlier code word.
    if (last == 0xFF || (last == 0x7F && length >= start + 2 && bytes[length - 2] == 0xFF)) {
      --length;
    } else {
      break;
    }
  }
  out.truncate(length);
  // Everything was trimmed, so a substitute is written. With no decision coded, the flush yields
  // 0xFF 0x7F, both are trimmed and pending is 0: the code word is the single byte 0x00. Appending
  // may move the buffer, so bytes must not be read from here on.
  if (length == start) {
    static const uint8_t ones[2] = {0xFF, 0x7F};
    if (hadByte && heldBefore != 0) {
      out.append(ones, ones + 2);
    } else {
      const uint8_t g = static_cast<uint8_t>(pending & 0xFF);
      out.appendByte(g);
      if (g == 0xFF) out.appendByte(0x7F);
    }
  }
  s.flushed = out.getLength() - start;
}
