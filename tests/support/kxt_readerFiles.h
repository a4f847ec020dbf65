// File builders of the reader tests: a BBB header beside its raw samples, and the small
// LAN tiles a tile list is made of.
#pragma once

#include <cstddef>
#include <string>

namespace kxt {

// Writes the BBB header text to headerPath and dataBytes raw bytes of value i x 7 (byte
// i, wrapping) to dataPath.
void writeBBB(const std::string& headerPath, const std::string& header, const std::string& dataPath,
              size_t dataBytes);

// A one-band 8-bit LAN tile of value base + row x width + column, upper-left pixel
// centre at (x, y), one unit per pixel.
void writeLANTile(const std::string& path, int width, int height, float x, float y, int base);

}  // namespace kxt
