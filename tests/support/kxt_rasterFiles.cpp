/*
 * Assembles image files in memory as byte strings, with pixels from formulas of row, column and
 * band so that a test can predict every sample. putLE and putFloatLE overwrite bytes at an offset,
 * so the LAN header is sized first; putBE appends, so the Sun header grows in field order.
 */
#include "kxt_rasterFiles.h"

#include <cstring>

namespace kxt {

// The string must already reach at + bytes. Writing 0x1234 in 2 bytes stores 0x34, then 0x12.
void putLE(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

void putBE(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

void putFloatLE(std::string& s, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  putLE(s, at, bits, 4);
}

// Row 2, column 5, band 1 gives 345; an 8-bit file keeps the low byte, 89.
uint16_t lanValue(int row, int col, int band) { return uint16_t(300 * band + 20 * row + col); }

std::string makeLAN(int bands, int width, int height, bool sixteen, float cellX, float cellY) {
  std::string s(128, '\0');
  std::memcpy(&s[0], "HEAD74", 6);
  putLE(s, 6, sixteen ? 2 : 0, 2);
  putLE(s, 8, uint32_t(bands), 2);
  putLE(s, 16, uint32_t(width), 4);
  putLE(s, 20, uint32_t(height), 4);
  putFloatLE(s, 112, 1000.5f);
  putFloatLE(s, 116, 2000.5f);
  putFloatLE(s, 120, cellX);
  putFloatLE(s, 124, cellY);
  // Each row holds the full line of one band after another, unlike the pixel-interleaved DOQ
  // raster.
  for (int r = 0; r < height; ++r)
    for (int b = 0; b < bands; ++b)
      for (int c = 0; c < width; ++c) {
        const uint16_t v = lanValue(r, c, b);
        s.push_back(char(v & 0xFF));
        if (sixteen) s.push_back(char(v >> 8));
      }
  return s;
}

std::string makeSun(const SunHeader& h, const std::string& map, const std::string& pixels) {
  std::string s;
  // The list order is the field order in the file. length and mapLength are written as given, not
  // derived from map and pixels.
  for (uint32_t v : {h.magic, h.width, h.height, h.depth, h.length, h.type, h.mapType, h.mapLength}) putBE(s, v);
  return s + map + pixels;
}

uint8_t doqValue(int row, int col, int band) { return uint8_t(row * 7 + col + 50 * band); }

namespace {

// The quadrangle: NW (10, 10), NE (590, 15), SW (20, 30), SE (580, 32) in raster pixels.
const char* kCorners =
    "NW_QUAD_CORNER_XY 500010.0 3999990.0\n"
    "NE_QUAD_CORNER_XY 500590.0 3999985.0\n"
    "SW_QUAD_CORNER_XY 500020.0 3999970.0\n"
    "SE_QUAD_CORNER_XY 500580.0 3999968.0\n";

}  // namespace

std::string doqKeywordHeader(const std::string& body, int bands, const std::string& after) {
  std::string text = "BEGIN_USGS_DOQ_HEADER\nQUADRANGLE_NAME \"TEST QUAD\"\nQUADRANT NW\nSTATE OH\nNATION US\n"
                     "SOURCE_IMAGE_DATE 1999 4 12\nXY_ORIGIN 500000.0 4000000.0\nCOORDINATE_ZONE 17\n" +
                     body + std::string(kCorners) + after + "END_USGS_DOQ_HEADER\n";
  // Pads with spaces to 600 bytes per band, but would also cut a longer text, losing the end
  // keyword first.
  text.resize(size_t(kDOQSamples) * bands, ' ');
  return text;
}

std::string doqRaster(int bands, int lines) {
  std::string s;
  for (int r = 0; r < lines; ++r)
    for (int c = 0; c < kDOQSamples; ++c)
      for (int b = 0; b < bands; ++b) s.push_back(char(doqValue(r, c, b)));
  return s;
}

}  // namespace kxt

namespace kxt {

std::string makeDOQ(int bands) {
  // The sizes in this text must stay equal to kDOQSamples and kDOQLines, which doqRaster uses.
  return doqKeywordHeader("SAMPLES_AND_LINES 600 40\n", bands) + doqRaster(bands);
}

}  // namespace kxt
