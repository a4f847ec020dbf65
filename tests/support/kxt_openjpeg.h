// OpenJPEG on the test side: raw codestreams made by its encoder from sample planes, and
// its own decode of a codestream (reduced, cropped, fewer layers) as the reference that
// our reader must reproduce. Shared by the JPEG 2000 tests and the decode benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/kxt_zg3Wavelet.h"

namespace kxt {

// One codestream to encode. Sizes are of the image proper; the reference grid starts at
// (originX, originY).
struct J2KEncodeSpec {
  uint32_t width = 64;
  uint32_t height = 64;
  uint16_t components = 1;
  uint8_t precision = 8;
  bool isSigned = false;
  uint32_t originX = 0;
  uint32_t originY = 0;
  uint32_t tileWidth = 0;  // 0: one tile
  uint32_t tileHeight = 0;
  uint32_t tileOriginX = 0;
  uint32_t tileOriginY = 0;
  uint8_t levels = 5;
  uint16_t layers = 1;           // layers beyond the first get rising rates (lossy layers)
  bool irreversible = false;     // 9/7 instead of 5/3
  bool colourTransform = false;  // MCT over components 0..2
  int order = 0;                 // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
  uint32_t codeblockWidth = 64;
  uint32_t codeblockHeight = 64;
  // Precinct sizes, lowest resolution first as OpenJPEG takes them (from the highest in
  // its parameters; the helper reverses); empty: none.
  std::vector<std::pair<uint32_t, uint32_t>> precincts;
  bool sop = false;
  bool eph = false;
};

// Codestream bytes; throws std::runtime_error when OpenJPEG refuses.
std::vector<uint8_t> j2kEncode(const J2KEncodeSpec& spec, const std::vector<ZG3Grid>& planes);

// Pattern planes that fit the encoding's precision and sign.
std::vector<ZG3Grid> j2kPatternPlanes(const J2KEncodeSpec& spec, uint32_t seed);

// The area of a reference decode, in full-resolution image coordinates relative to the
// image's upper-left corner (the origin is added); empty: the whole image.
struct J2KArea {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// OpenJPEG's decode of the codestream: all components, `reduce` levels discarded, at
// most `layers` layers (0: all), `threads` worker threads. The whole image is decoded as
// an area too: OpenJPEG sizes a reduced image without one as ceil((x1 - x0) / 2^r), one
// column or row too many when the origin is odd. Throws std::runtime_error when OpenJPEG
// fails.
std::vector<ZG3Grid> j2kReferenceDecode(const std::vector<uint8_t>& code, unsigned reduce = 0, unsigned layers = 0,
                                        J2KArea area = {}, int threads = 1);

// Same, returning false instead of throwing; nothing is kept (the benchmark's peer).
bool j2kDecodeOnly(const std::vector<uint8_t>& code, unsigned reduce, J2KArea area, int threads);

// OpenJPEG alone on a codestream file: header, decode (reduced, optionally an area), no
// output; false when OpenJPEG fails.
bool j2kDecodeFile(const std::string& path, unsigned reduce, J2KArea area, int threads);

}  // namespace kxt
