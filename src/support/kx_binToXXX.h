// Bytes to hexadecimal text and to base64 with a file-name-safe alphabet ("-" and "."
// for 62 and 63, "_" as padding), and back. The caller supplies an output area large
// enough; no terminating zero is written. Decoders do not validate their input, but
// never write more than the sizes stated here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrimond {

class KXBinToXXX {
public:
  KXBinToXXX() = delete;

  // Two uppercase digits per byte; returns 2 * (end - begin).
  static size_t bin2hex(const uint8_t* begin, const uint8_t* end, char* out);
  // One byte per pair of digits (either case); an odd final digit is ignored, a
  // character that is not a digit counts as 0. Returns (end - begin) / 2.
  static size_t hex2bin(const char* begin, const char* end, uint8_t* out);

  // 4 * ceil(n / 3) characters, padded with "_"; returns that count.
  static size_t encode64(const uint8_t* begin, const uint8_t* end, char* out);
  // Reads this alphabet and the standard one ("+", "/", "="). Trailing padding is
  // ignored; 4 characters give 3 bytes, a remainder of 2 or 3 gives 1 or 2, of 1
  // nothing; characters outside both alphabets count as 0. Returns the byte count.
  static size_t decode64(const char* begin, const char* end, uint8_t* out);
};

}  // namespace Kestrimond
