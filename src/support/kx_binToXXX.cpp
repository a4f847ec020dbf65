/*
 * Converts bytes to text and back in two forms, hexadecimal and base64. Each function makes one
 * pass from begin to end and returns how many units it wrote, which is the caller's only way to
 * know the length. The two digit tables and the functions hexValue and value64 are inverses of
 * each other and must be changed together.
 */
#include "support/kx_binToXXX.h"

namespace Kestrimond {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";
// The position of a character is its 6-bit value, so the order must match the ranges in value64.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr char kPad = '_';

uint8_t hexValue(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f')
    return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

uint8_t value64(char c) {
  if (c >= 'A' && c <= 'Z')
    return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z')
    return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0' + 52);
  if (c == '-' || c == '+')
    return 62;
  if (c == '.' || c == '/')
    return 63;
  return 0;
}

bool isPadding(char c) { return c == '_' || c == '='; }

}  // namespace

size_t KXBinToXXX::bin2hex(const uint8_t* begin, const uint8_t* end, char* out) {
  size_t written = 0;
  for (const uint8_t* p = begin; p < end; ++p) {
    out[written++] = kHexDigits[*p >> 4];
    out[written++] = kHexDigits[*p & 15];
  }
  return written;
}

size_t KXBinToXXX::hex2bin(const char* begin, const char* end, uint8_t* out) {
  size_t written = 0;
  // Comparing the distance, not the pointers, keeps p[1] inside the input when one digit is left
  // over.
  for (const char* p = begin; end - p >= 2; p += 2)
    out[written++] = static_cast<uint8_t>((hexValue(p[0]) << 4) | hexValue(p[1]));
  return written;
}

size_t KXBinToXXX::encode64(const uint8_t* begin, const uint8_t* end, char* out) {
  size_t written = 0;
  const uint8_t* p = begin;
  // Three bytes are regrouped as four 6-bit values: 4D 61 6E becomes 19, 22, 5, 46, written
  // "TWFu".
  for (; end - p >= 3; p += 3) {
    out[written++] = kAlphabet[p[0] >> 2];
    out[written++] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    out[written++] = kAlphabet[((p[1] & 15) << 2) | (p[2] >> 6)];
    out[written++] = kAlphabet[p[2] & 63];
  }
  const ptrdiff_t rest = end - p;
  // The missing bits are taken as zero: 4D alone gives 19 and 16, written "TQ__", and 4D 61 gives
  // "TWE_".
  if (rest == 1) {
    out[written++] = kAlphabet[p[0] >> 2];
    out[written++] = kAlphabet[(p[0] & 3) << 4];
    out[written++] = kPad;
    out[written++] = kPad;
  } else if (rest == 2) {
    out[written++] = kAlphabet[p[0] >> 2];
    out[written++] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    out[written++] = kAlphabet[(p[1] & 15) << 2];
    out[written++] = kPad;
  }
  return written;
}

size_t KXBinToXXX::decode64(const char* begin, const char* end, uint8_t* out) {
  // Stripped first, so that the length left over tells how many bytes the last group holds.
  // Padding inside the text is not removed and decodes as 0.
  while (end > begin && isPadding(end[-1]))
    --end;
  size_t written = 0;
  const char* p = begin;
  for (; end - p >= 4; p += 4) {
    const uint8_t a = value64(p[0]), b = value64(p[1]), c = value64(p[2]), d = value64(p[3]);
    out[written++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    out[written++] = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
    out[written++] = static_cast<uint8_t>(((c & 3) << 6) | d);
  }
  const ptrdiff_t rest = end - p;
  // Two characters carry 12 bits, enough for one byte, and three carry 18, enough for two. The
  // spare low bits are dropped; a single character has only 6 bits and yields nothing.
  if (rest >= 2) {
    const uint8_t a = value64(p[0]), b = value64(p[1]);
    out[written++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    if (rest == 3) {
      const uint8_t c = value64(p[2]);
      out[written++] = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
    }
  }
  return written;
}

}  // namespace Kestrimond
