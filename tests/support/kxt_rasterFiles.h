// Byte-level builders of the older raster formats for tests: Erdas LAN, Sun raster and
// keyword-header DOQ files, and the little- and big-endian field writers they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxt {

void putLE(std::string& s, size_t at, uint32_t v, int bytes);
void putBE(std::string& s, uint32_t v);
void putFloatLE(std::string& s, size_t at, float f);

// Sample of a LAN image at (row, col, band) before narrowing to 8 bits.
uint16_t lanValue(int row, int col, int band);
// A LAN file of the header band count, with values lanValue (low byte when 8-bit); the
// upper-left pixel at (1000.5, 2000.5) with the given cell size.
std::string makeLAN(int bands, int width, int height, bool sixteen, float cellX = 0, float cellY = 0);

struct SunHeader {
  uint32_t magic = 0x59a66a95, width = 0, height = 0, depth = 8, length = 0, type = 1, mapType = 0, mapLength = 0;
};
std::string makeSun(const SunHeader& h, const std::string& map, const std::string& pixels);

// Keyword-header DOQ of kDOQSamples x lines 8-bit pixels (bands interleaved), a 1-metre
// grid whose outer corner is (500000, 4000000) and a quadrangle inside the raster.
constexpr int kDOQSamples = 600;
constexpr int kDOQLines = 40;
uint8_t doqValue(int row, int col, int band);
// The header records: body goes after the standard keywords, after before the end
// keyword; the header fills whole records of kDOQSamples x bands bytes.
std::string doqKeywordHeader(const std::string& body, int bands, const std::string& after = "");
std::string doqRaster(int bands, int lines = kDOQLines);
// A complete keyword DOQ (header with sizes and band organisation, then the raster).
std::string makeDOQ(int bands);

}  // namespace kxt
