/*
 * Converts between plane lengths or absent-plane runs and their variable-length byte codes. The
 * first byte carries two flags, a continuation bit and the low 5 value bits; later bytes add
 * higher bits. Parsing handles both minor versions, whereas sizing and formatting follow the
 * minor-1 form.
 */
#include "zg3/zg3_planeLengthCode.h"

#include "zg3/zg3_status.h"

namespace Kestrimond {

KX_STATUS zg3ParseLengthCode(const uint8_t* bytes, size_t available, bool minor1, ZG3LengthCode& code) {
  if (available == 0) return KX_STS_ZorbelFormatError;
  const uint8_t first = bytes[0];
  code.present = (first & 0x80) != 0;
  code.raw = code.present && (first & 0x40) != 0;
  uint64_t value = first & 0x1F;
  uint32_t n = 1;
  bool more = (first & 0x20) != 0;
  const uint32_t maxBytes = minor1 ? 8 : 4;
  while (more) {
    if (n == maxBytes) {
      // Only minor version 1 can run out of bytes with a flag still set; in minor
      // version 0 the fourth byte has no flag.
      return KX_STS_ZorbelBadContext;
    }
    if (n >= available) return KX_STS_ZorbelFormatError;
    const uint8_t b = bytes[n];
    if (!minor1 && n == 3) {
      value |= static_cast<uint64_t>(b) << 19;
      ++n;
      break;
    }
    // The shift is 5 for the second byte and 12 for the third. A present plane of 100 bytes is
    // coded 0xA4 0x03: 4 from the first byte plus 3 << 5 gives 100.
    value |= static_cast<uint64_t>(b & 0x7F) << (5 + 7 * (n - 1));
    more = (b & 0x80) != 0;
    ++n;
  }
  code.value = value;
  code.codeBytes = n;
  // A run of 0 would leave a caller's walk over the planes standing still.
  if (!code.present && value == 0) return KX_STS_ZorbelReadError;
  return KX_STS_Success;
}

uint32_t zg3LengthCodeBytes(uint64_t value) {
  uint32_t n = 1;
  for (value >>= 5; value != 0 && n <= ZG3_MAX_LENGTH_CODE_BYTES; value >>= 7) ++n;
  return n;
}

uint32_t zg3FormatLengthCode(bool present, bool raw, uint64_t value, uint8_t out[ZG3_MAX_LENGTH_CODE_BYTES]) {
  uint8_t first = static_cast<uint8_t>(value & 0x1F);
  if (present) first |= 0x80;
  if (present && raw) first |= 0x40;
  const uint32_t size = zg3LengthCodeBytes(value);
  value >>= 5;
  uint32_t n = 1;
  if (value) first |= 0x20;
  out[0] = first;
  while (n < size && n < ZG3_MAX_LENGTH_CODE_BYTES) {
    uint8_t b = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value) b |= 0x80;
    out[n++] = b;
  }
  return n;
}

}  // namespace Kestrimond
