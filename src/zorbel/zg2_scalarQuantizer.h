// Dead-zone scalar quantiser of ZG2 coefficients, with the fixed dither table that
// encoder and decoder of one image share.
#pragma once

#include <cstdint>

#include "zorbel/zg2_rect.h"

namespace Kestrimond {

// 128 x 128 dither values in [-0.25, 0.25]; entry [r][c] serves subband coefficient
// (x, y) with r = (y + dither y) mod 128 and c = (x + dither x) mod 128.
const float (&zg2DitherTable())[128][128];

class ZG2ScalarQuantizer {
public:
  // dither: the subband's two dither-offset bytes (x, y), or null for no dither.
  ZG2ScalarQuantizer(const ZG2Rect& rect, const uint8_t* dither);

  // Index to value. out may alias in (32-bit integers converted in place).
  void decode(float* out, const int32_t* in, float binWidth) const;
  void decode(float* out, const int16_t* in, float binWidth) const;
  // Value to index; dithering changes values in place first.
  void encode(int16_t* out, float* values, float binWidth) const;
  void doDither(float* values, float scale) const;

  int64_t size() const { return m_count; }

private:
  template <typename T>
  void decodeT(float* out, const T* in, float binWidth) const;

  ZG2Rect m_rect;
  const uint8_t* m_dither;
  int64_t m_count;
};

}  // namespace Kestrimond
