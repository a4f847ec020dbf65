// Seeds of fuzz_lan: 8- and 16-bit LAN files.
#include <cstring>

#include "kxf_seedSupport.h"

namespace {

std::vector<uint8_t> lan(uint16_t packing, uint16_t bands, uint32_t width, uint32_t height) {
  std::vector<uint8_t> s(128, 0);
  std::memcpy(s.data(), "HEAD74", 6);
  // Stores the low bytes of v in little-endian order whatever the host: 20 in four bytes becomes
  // 14 00 00 00 in hex.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      s[at + i] = uint8_t(v >> (8 * i));
  };
  put(6, packing, 2);
  put(8, bands, 2);
  put(16, width, 4);
  put(20, height, 4);
  const float x = 100.5f, y = 50.5f, pixel = 2.0f;
  uint32_t bits;
  // Copies the float's bit pattern into an integer so that put can write it; a plain conversion
  // would store 100 instead of 100.5.
  std::memcpy(&bits, &x, 4);
  put(112, bits, 4);
  std::memcpy(&bits, &y, 4);
  put(116, bits, 4);
  std::memcpy(&bits, &pixel, 4);
  put(120, bits, 4);
  put(124, bits, 4);
  // Packing 2 takes two bytes per sample, so gray16 at 5 x 6 has 60 bytes after the 128-byte
  // header.
  const size_t bytes = size_t(width) * height * bands * (packing == 2 ? 2 : 1);
  for (size_t i = 0; i < bytes; ++i)
    s.push_back(uint8_t(i * 5));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "gray8", lan(0, 1, 20, 12));
  kxf::writeSeed(folder, "rgb8", lan(0, 3, 9, 7));
  kxf::writeSeed(folder, "gray16", lan(2, 1, 5, 6));
  kxf::writeSeed(folder, "four8", lan(0, 4, 6, 5));
  return 0;
}
