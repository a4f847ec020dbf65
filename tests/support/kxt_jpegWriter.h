// JPEG streams for fixtures, written with the 8-bit libjpeg or the 12-bit one.
#pragma once

#include <cstdint>
#include <vector>

namespace kxt {

enum class JpegColour { Unknown, Gray, RGB, CMYK };

struct JpegEncoding {
  uint32_t width = 40, height = 27;
  int components = 3;
  JpegColour inSpace = JpegColour::RGB;  // RGB input is stored as YCbCr by libjpeg
  int restartRows = 0;
  int componentIdBase = -1;  // -1: libjpeg's own numbering
  int quality = 90;
  bool progressive = false;
  bool twelveBit = false;
};

// samples: pixel-interleaved, width x height x components values (up to 255, or 4095
// for twelveBit). Throws std::runtime_error when the library fails.
std::vector<uint8_t> encodeJpeg(const JpegEncoding& encoding, const std::vector<uint16_t>& samples);

}  // namespace kxt
