// Test-side builder of ZG3/ZG4 bytes, assembled by hand (big-endian) independently of
// the codec's own writers, and memory streams over them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamReader.h"
#include "support/kx_status.h"

namespace kxt {

class ZG3Bytes {
public:
  ZG3Bytes& u8(uint32_t v);
  ZG3Bytes& u16(uint32_t v);
  ZG3Bytes& u32(uint32_t v);
  ZG3Bytes& u64(uint64_t v);
  ZG3Bytes& f32(float v);
  ZG3Bytes& f64(double v);
  ZG3Bytes& text(const std::string& s);
  ZG3Bytes& bytes(const std::vector<uint8_t>& b);
  ZG3Bytes& append(const ZG3Bytes& other) { return bytes(other.data); }

  // "zorb" and the four version bytes.
  ZG3Bytes& ident(uint8_t major, uint8_t minor, uint8_t tweak, char letter);
  // A packet header in the writer's form (smallest subtype widths, 4-byte image number
  // when not 0, version bytes when not 0.0, 8-byte length) followed by the body.
  ZG3Bytes& packet(uint8_t typeId, uint32_t subType, uint32_t subSubType, uint32_t image, uint8_t major,
                   uint8_t minor, const ZG3Bytes& body);
  // Only the header, with the given length.
  ZG3Bytes& header(uint8_t typeId, uint32_t subType, uint32_t subSubType, uint32_t image, uint8_t major,
                   uint8_t minor, uint64_t length);

  size_t size() const { return data.size(); }
  std::vector<uint8_t> data;
};

// The fixed fields of a header packet body (flags first) for a plain unsigned 8-bit
// image; version-0.0 packets store the precision (8), others the type code (5).
ZG3Bytes zg3HeaderBody(uint32_t width, uint32_t height, uint8_t levels, uint16_t bands, uint16_t subblockSize,
                       uint64_t flags = 0x2, uint8_t dataTypeByte = 8, uint8_t bitplanes = 32);

// An opened memory stream holding the bytes, positioned at 0.
std::unique_ptr<Kestrimond::KXIODynamicMemStream> memStream(const std::vector<uint8_t>& bytes);
std::unique_ptr<Kestrimond::KXIODynamicMemStream> emptyMemStream();
// Every byte of the stream, from its start; the position is left at the end.
std::vector<uint8_t> streamBytes(Kestrimond::KXIOStreamInf& stream);

// One row of a packet read table: the body, the length the packet header states and
// the status the read must give.
struct ZG3BodyCase {
  const char* name;
  ZG3Bytes body;
  int64_t length;
  Kestrimond::KX_STATUS status;
};

// Reads a packet body from a memory stream over the bytes; the stated length is the
// body's size unless given.
template <class Packet>
Kestrimond::KX_STATUS readPacketBody(Packet& packet, const ZG3Bytes& body, std::optional<int64_t> length = {}) {
  auto stream = memStream(body.data);
  Kestrimond::KXIOStreamReader<true> reader(*stream);
  return packet.read(reader, length ? *length : int64_t(body.size()));
}

}  // namespace kxt
