// The codec's byte target over a system stream, with rewrites: a writer may go back
// over bytes it wrote (to patch lengths) and must then return to where it was.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class J2KCompressedTarget {
public:
  explicit J2KCompressedTarget(KXIOStreamInf& stream) noexcept : m_stream(&stream) {}
  virtual ~J2KCompressedTarget() = default;
  J2KCompressedTarget(const J2KCompressedTarget&) = delete;
  J2KCompressedTarget& operator=(const J2KCompressedTarget&) = delete;

  // true; the stream is left as it is.
  virtual bool close() noexcept { return true; }
  // Goes back `back` bytes from the current position, remembering where to return;
  // false for a negative count, one larger than the position, or a rewrite already open.
  virtual bool start_rewrite(int64_t back) noexcept;
  // Returns to the remembered position; false when no rewrite is open.
  virtual bool end_rewrite() noexcept;
  // true only when all count bytes were written.
  virtual bool write(const uint8_t* bytes, uint32_t count) noexcept;
  virtual void set_target_size(int64_t) noexcept {}

  KXIOStreamInf& getStream() const { return *m_stream; }

private:
  KXIOStreamInf* m_stream;
  int64_t m_returnPosition = -1;
};

}  // namespace Kestrimond
