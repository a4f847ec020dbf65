// Shared pieces of the JPEG 2000 reader tests: codestream bytes as a byte window, the
// sample contract of the reader written out plainly, and reference planes cropped.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "j2k/j2k_openjpeg.h"
#include "support/kxt_openjpeg.h"

namespace kxt {

// Codestream bytes in memory; optionally counts reads.
class MemoryWindow : public Kestrimond::J2KByteWindow {
public:
  explicit MemoryWindow(std::vector<uint8_t> bytes, int64_t limit = -1) : m_bytes(std::move(bytes)), m_limit(limit) {}
  int64_t length() override { return m_limit >= 0 ? std::min<int64_t>(m_limit, int64_t(m_bytes.size())) : int64_t(m_bytes.size()); }
  int64_t read(uint8_t* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(int64_t(m_bytes.size()) - m_pos, 0, count);
    std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  bool seek(int64_t position) override {
    if (position < 0 || position > int64_t(m_bytes.size())) return false;
    m_pos = position;
    return true;
  }

private:
  std::vector<uint8_t> m_bytes;
  int64_t m_limit;
  int64_t m_pos = 0;
};

// The reader's sample contract, written as plainly as possible: value v of a depth-bit
// component to precision p, signed output or level-shifted unsigned output.
inline int32_t j2kExpectedSample(int32_t v, unsigned depth, bool isSigned, unsigned p, bool outSigned) {
  const double s = isSigned ? double(v) : double(v) - std::ldexp(1.0, int(depth) - 1);
  double scaled = std::floor(s * std::ldexp(1.0, int(p) - int(depth)) + (p < depth ? 0.5 : 0.0));
  scaled = std::clamp(scaled, -std::ldexp(1.0, int(p) - 1), std::ldexp(1.0, int(p) - 1) - 1);
  return int32_t(outSigned ? scaled : scaled + std::ldexp(1.0, int(p) - 1));
}

// The part [x0, x0 + w) x [y0, y0 + h) of a plane.
inline ZG3Grid crop(const ZG3Grid& g, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  ZG3Grid out(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out.at(x, y) = g.at(x0 + x, y0 + y);
  return out;
}

}  // namespace kxt
