// Buffered text output to a system stream: text is gathered in a fixed buffer and
// written when the buffer fills, on flush and at destruction.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class kdu_output_stream {
public:
  explicit kdu_output_stream(KXIOStreamInf& stream) : m_stream(&stream) {}
  ~kdu_output_stream() { flush(); }
  kdu_output_stream(const kdu_output_stream&) = delete;
  kdu_output_stream& operator=(const kdu_output_stream&) = delete;

  void put_text(const char* text) {
    for (; text && *text; ++text) {
      if (m_used == sizeof m_buffer)
        flush();
      m_buffer[m_used++] = uint8_t(*text);
    }
  }
  // Writes the buffered bytes; false when the stream took fewer.
  bool flush() {
    uint32_t used = m_used;
    m_used = 0;
    return used == 0 || m_stream->write(m_buffer, used) == used;
  }
  void rewind() {
    flush();
    m_stream->seek(0, KX_IO_SEEK_START);
  }

private:
  KXIOStreamInf* m_stream;
  uint8_t m_buffer[512];
  uint32_t m_used = 0;
};

}  // namespace Kestrimond
