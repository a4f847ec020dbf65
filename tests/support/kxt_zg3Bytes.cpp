// Hand-assembled ZG3/ZG4 bytes for tests.
#include "kxt_zg3Bytes.h"

#include <cstring>

namespace kxt {

using namespace Kestrimond;

namespace {

// Smallest field that holds v: 0 needs no bytes, 255 one, 256 two and 65536 four.
uint32_t widthOf(uint32_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4; }
// Makes the width fit two bits: 0, 1 and 2 stand for themselves and 4 becomes 3.
uint32_t codeOf(uint32_t width) { return width == 4 ? 3 : width; }

// Width 0 writes nothing, which is how a zero subtype is left out of a header.
ZG3Bytes& sized(ZG3Bytes& b, uint32_t width, uint32_t v) {
  if (width == 1) b.u8(v);
  if (width == 2) b.u16(v);
  if (width == 4) b.u32(v);
  return b;
}

}  // namespace

// Keeps only the low eight bits, so the wider writers can pass shifted values without masking
// them.
ZG3Bytes& ZG3Bytes::u8(uint32_t v) {
  data.push_back(uint8_t(v));
  return *this;
}
ZG3Bytes& ZG3Bytes::u16(uint32_t v) { return u8(v >> 8).u8(v); }
ZG3Bytes& ZG3Bytes::u32(uint32_t v) { return u16(v >> 16).u16(v); }
ZG3Bytes& ZG3Bytes::u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
// memcpy takes the float's bit pattern as an integer; the shifts in u32 then fix the byte order
// whatever the host uses.
ZG3Bytes& ZG3Bytes::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return u32(bits);
}
ZG3Bytes& ZG3Bytes::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return u64(bits);
}
ZG3Bytes& ZG3Bytes::text(const std::string& s) {
  data.insert(data.end(), s.begin(), s.end());
  return *this;
}
ZG3Bytes& ZG3Bytes::bytes(const std::vector<uint8_t>& b) {
  data.insert(data.end(), b.begin(), b.end());
  return *this;
}

ZG3Bytes& ZG3Bytes::ident(uint8_t major, uint8_t minor, uint8_t tweak, char letter) {
  return text("zorb").u8(major).u8(minor).u8(tweak).u8(uint8_t(letter));
}

// The second byte packs both width codes, the image flag and the fixed low bits 3: subtype 5,
// sub-subtype 300 and image 7 give 0x40 + 0x20 + 4 + 3 = 0x67, followed by 05, 01 2C and 00 00 00
// 07. The type byte gains 0x40 just when version bytes follow.
ZG3Bytes& ZG3Bytes::header(uint8_t typeId, uint32_t subType, uint32_t subSubType, uint32_t image, uint8_t major,
                           uint8_t minor, uint64_t length) {
  const bool version = major || minor;
  u8(typeId | (version ? 0x40 : 0));
  u8((codeOf(widthOf(subType)) << 6) | (codeOf(widthOf(subSubType)) << 4) | (image ? 4 : 0) | 3);
  sized(*this, widthOf(subType), subType);
  sized(*this, widthOf(subSubType), subSubType);
  if (image) u32(image);
  if (version) u8(major).u8(minor);
  return u64(length);
}

ZG3Bytes& ZG3Bytes::packet(uint8_t typeId, uint32_t subType, uint32_t subSubType, uint32_t image, uint8_t major,
                           uint8_t minor, const ZG3Bytes& body) {
  header(typeId, subType, subSubType, image, major, minor, body.size());
  return append(body);
}

// Yields 40 bytes in a fixed order, so changing one field's width moves all those after it.
ZG3Bytes zg3HeaderBody(uint32_t width, uint32_t height, uint8_t levels, uint16_t bands, uint16_t subblockSize,
                       uint64_t flags, uint8_t dataTypeByte, uint8_t bitplanes) {
  ZG3Bytes b;
  b.u64(flags).u32(width).u32(height).u8(levels).u16(bands).u8(bitplanes).u16(subblockSize).u8(dataTypeByte);
  b.u32(0).u32(255);         // range
  b.u8(1).u8(1).u8(1);       // gray, coded gray, no transform
  b.u32(254).u8(5).u8(0);    // aux word, aux1, aux2
  return b;
}

std::unique_ptr<KXIODynamicMemStream> emptyMemStream() {
  std::unique_ptr<KXIODynamicMemStream> stream(new KXIODynamicMemStream());
  if (stream->initialize(4096, 2.0f) != 0 || stream->open() != 0) return nullptr;
  return stream;
}

// Returns null when the stream cannot be opened or filled. Writing leaves the position at the end,
// hence the seek.
std::unique_ptr<KXIODynamicMemStream> memStream(const std::vector<uint8_t>& bytes) {
  auto stream = emptyMemStream();
  if (!stream) return nullptr;
  if (!bytes.empty() && stream->write(bytes.data(), uint32_t(bytes.size())) != bytes.size()) return nullptr;
  stream->seek(0, KX_IO_SEEK_START);
  return stream;
}

// An empty result can mean an empty stream or a failed seek.
std::vector<uint8_t> streamBytes(KXIOStreamInf& stream) {
  std::vector<uint8_t> out;
  if (stream.seek(0, KX_IO_SEEK_START) != 0) return out;
  uint8_t buffer[4096];
  for (;;) {
    const uint32_t n = stream.read(buffer, sizeof buffer);
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace kxt
