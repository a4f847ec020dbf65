// JPEG 2000 fixtures made at test time: raw codestreams encoded by OpenJPEG, boxes
// assembled by hand (with exact control over lengths, for hostile cases), JP2 files
// written by GDAL's JP2OpenJPEG driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/kx_ioMemoryStream.h"
// memStream and streamBytes over byte vectors.
#include "support/kxt_zg3Bytes.h"

namespace kxt {

using Bytes = std::vector<uint8_t>;

struct J2KEncodeOptions {
  uint32_t width = 64, height = 48;
  int components = 1;
  int depth = 8;
  bool isSigned = false;
  uint32_t tileWidth = 0, tileHeight = 0;  // 0: one tile
  uint32_t originX = 0, originY = 0;       // image offset on the canvas
  int resolutions = 3;                     // levels + 1
  int layers = 1;
  int order = 0;  // 0 LRCP ... 4 CPRL
  int codeblockWidth = 64, codeblockHeight = 64;
  bool irreversible = false;  // 9/7
  bool mct = false;           // colour transform (3 components)
  std::vector<int> precincts = {};  // width, height pairs, highest resolution first
  bool plt = false, tlm = false;
  bool sop = false, eph = false;
  int codeblockStyle = 0;  // mode bits: 1 bypass, 2 reset, 4 termall, 8 vertical, 16 predictable, 32 segsym
  char tilePartFlag = 0;   // 'R', 'L' or 'C': tile-parts cut by OpenJPEG
  // Progression changes: resolution start, component start, layer end, resolution end,
  // component end, order (0 LRCP ... 4 CPRL), all for tile 0.
  std::vector<std::vector<int>> progressions = {};
};

// A raw codestream of a deterministic pattern; throws std::runtime_error on failure.
Bytes encodeJ2K(const J2KEncodeOptions& options);

// Box assembly: a box of the type around the content; length overrides the length
// field (-1: the true length); extended writes an XLBox header.
Bytes box(const char* type, const Bytes& content, int64_t length = -1, bool extended = false);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes be32(uint32_t value);
Bytes be16(uint16_t value);
Bytes text(const std::string& s);
// The 12-byte signature box and a file type box of the brand and compatibility list.
Bytes jp2Signature();
Bytes fileType(const char* brand, std::initializer_list<const char*> compatible);
// ihdr of the given size, components and depth.
Bytes imageHeader(uint32_t width, uint32_t height, uint16_t components, uint8_t depth);
// An enumerated colour box.
Bytes colourEnum(uint32_t space);
// A minimal JP2 file: signature, ftyp "jp2 ", jp2h (ihdr, colr, extra header boxes),
// the extra top-level boxes, then the codestream.
Bytes jp2File(const Bytes& codestream, uint16_t components, uint32_t colourSpace, const Bytes& extraHeader = {},
              const Bytes& extraBoxes = {});

// A JP2 (or JPX) file written through GDAL's JP2OpenJPEG driver from a pattern image
// with a north-up geo transform and a WGS 84 projection (3 bands: RGB, 4: RGBA), a
// metadata item TEST_ITEM=value, and the creation options
// ("NAME=VALUE"). Throws std::runtime_error when the driver is missing or fails.
void writeGdalJp2(const std::string& path, int width, int height, int bands, const std::vector<std::string>& options);

}  // namespace kxt
