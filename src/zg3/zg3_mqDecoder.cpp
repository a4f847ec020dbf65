#include "zg3/zg3_mqDecoder.h"

#include <cstring>

namespace Kestrimond {

namespace {

uint32_t nextByte(const ZG3MQBytes& bytes) {
  if (bytes.next < bytes.end) return *bytes.next;
  return bytes.last == 0xFF ? 0x7Fu : 0xFFu;  // past the end: 1-bits
}

// Adds a byte below the look-ahead: 8 bits, or 7 after a 0xFF, whose top bit then falls
// on the last bit of the 0xFF and carries into it.
void insert(ZG3MQBytes& bytes, ZG3MQRegister& r, uint32_t b) {
  const uint64_t afterFF = bytes.last == 0xFF ? 1 : 0;
  r.c += static_cast<uint64_t>(b) << (40 + afterFF - r.ct);
  r.ct += 8 - afterFF;
  bytes.last = b;
  if (bytes.next < bytes.end) ++bytes.next;
}

}  // namespace

// Shifts the register by n bits where the look-ahead holds fewer. Whenever it runs
// empty with bits still to shift, the next byte goes in, and as many more as fit. A
// byte with its top bit set after a 0xFF carries into bits already compared with the
// interval, so it goes in only when the look-ahead is empty and a shift is due, exactly
// where a decoder fetching one byte at a time would add it.
__attribute__((noinline, cold)) ZG3MQRegister zg3MQShiftSlow(ZG3MQBytes& bytes, ZG3MQRegister r, uint32_t n) {
  while (n) {
    if (r.ct == 0) {
      // Six bytes at once where none of them is (or follows) a 0xFF.
      uint64_t six = 0;
      if (bytes.end - bytes.next >= 8 && bytes.last != 0xFF) {
        uint64_t v;
        std::memcpy(&v, bytes.next, sizeof v);
        six = __builtin_bswap64(v) >> 16;
        const uint64_t ones = ~six & 0xFFFFFFFFFFFFull;  // a 0x00 byte here is a 0xFF there
        if ((ones - 0x010101010101ull) & ~ones & 0x808080808080ull) six = 0;
      }
      if (six) {
        r.c += six;
        r.ct = 48;
        bytes.last = static_cast<uint32_t>(six & 0xFF);
        bytes.next += 6;
      } else {
        insert(bytes, r, nextByte(bytes));
      }
      for (;;) {
        if (r.ct > 40) break;
        const uint32_t b = nextByte(bytes);
        if (bytes.last == 0xFF && b >= 0x80) break;
        insert(bytes, r, b);
      }
    }
    const uint64_t k = n < r.ct ? n : r.ct;
    r.c <<= k;
    r.ct -= k;
    n -= static_cast<uint32_t>(k);
  }
  return r;
}

}  // namespace Kestrimond
