// The box writer: every box is written with its final length in its header (an
// extended length when the box exceeds 32 bits), so a box's contents must be known in
// size before it is opened, and closing checks that exactly that many bytes came.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class J2KOutputBox {
public:
  J2KOutputBox() = default;
  J2KOutputBox(const J2KOutputBox&) = delete;
  J2KOutputBox& operator=(const J2KOutputBox&) = delete;

  // The bytes of a box of that content length: 8 of header, 16 beyond 32 bits.
  static uint64_t boxLength(uint64_t contentLength);

  // Writes the header of a box of the type and content length to the stream.
  KX_STATUS open(KXIOStreamInf& stream, uint32_t type, uint64_t contentLength);
  // The same inside an open parent box: the whole box counts against the parent.
  KX_STATUS open(J2KOutputBox& parent, uint32_t type, uint64_t contentLength);
  // Content bytes; false when the stream takes fewer or the box would grow beyond its
  // announced length.
  bool write(const uint8_t* bytes, uint32_t count);
  bool writeUint32(uint32_t value);
  // 0 when exactly the announced bytes were written; 50905 otherwise.
  KX_STATUS close();

  bool isOpen() const { return m_open; }
  uint64_t getRemaining() const { return m_contentLength - m_written; }

private:
  bool emit(const uint8_t* bytes, uint32_t count);

  KXIOStreamInf* m_stream = nullptr;
  J2KOutputBox* m_parent = nullptr;
  uint64_t m_contentLength = 0;
  uint64_t m_written = 0;
  uint32_t m_type = 0;
  bool m_open = false;
};

}  // namespace Kestrimond
