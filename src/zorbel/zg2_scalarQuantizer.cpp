/*
 * Turns coefficients into 16-bit bin indices, and indices back into values, for one rectangle of a
 * subband. Encoding shifts the values by the bin width times a fixed dither table before rounding,
 * and decoding takes the same shift away after reconstruction, so both sides need the same
 * rectangle position and dither bytes. A bin width of 0 bypasses all this and yields zeros.
 */
#include "zorbel/zg2_scalarQuantizer.h"

#include <cmath>
#include <cstdint>

namespace Kestrimond {

namespace {

struct DitherTable {
  float v[128][128];
  DitherTable() {
    // A fixed pseudo-random fill with six decimal places, spread over [-0.25, 0.25];
    // the leading values of the first two rows are the format's published ones.
    uint64_t state = 0x5A47324469746865ull;
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) {
        // The generator also steps through the cells replaced below, so the remaining values
        // depend on this row-by-row order.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int32_t micro = int32_t((state >> 33) % 500001u) - 250000;  // -250000 .. 250000
        v[r][c] = float(micro / 1e6);
      }
    static const float row0[8] = {-0.164586f, 0.124951f, -0.201814f, 0.185233f,
                                  0.038652f,  0.1429f,   0.096097f,  -0.065617f};
    static const float row1[8] = {0.178876f, 0.144467f, 0.039238f, -0.200255f,
                                  0.164084f, 0.123598f, 0.204186f, 0.006071f};
    for (int c = 0; c < 8; ++c) {
      v[0][c] = row0[c];
      v[1][c] = row1[c];
    }
  }
};

}  // namespace

const float (&zg2DitherTable())[128][128] {
  static const DitherTable table;
  return table.v;
}

// The dither pointer is kept, not copied, so its bytes must outlive the quantiser.
ZG2ScalarQuantizer::ZG2ScalarQuantizer(const ZG2Rect& rect, const uint8_t* dither)
    : m_rect(rect), m_dither(dither), m_count(rect.area()) {}

template <typename T>
void ZG2ScalarQuantizer::decodeT(float* out, const T* in, float w) const {
  if (w == 0.0f) {
    for (int64_t i = 0; i < m_count; ++i) out[i] = 0.0f;
    return;
  }
  float table[91];
  float* T0 = table + 45;
  T0[0] = 0.0f;
  // Index q stands for (|q| + 0.06) * w with its sign: for w = 2, index 3 gives 2.56 * 2 + 1 =
  // 6.12. Indices beyond the table use the same formula.
  for (int i = 1; i <= 45; ++i) {
    T0[i] = (float(i) - 0.44f) * w + 0.5f * w;
    T0[-i] = (0.44f - float(i)) * w - 0.5f * w;
  }
  for (int64_t i = 0; i < m_count; ++i) {
    const int32_t q = int32_t(in[i]);
    float v;
    if (q > 45)
      v = (float(q) - 0.44f) * w + 0.5f * w;
    else if (q < -45)
      v = (float(q) + 0.44f) * w - 0.5f * w;
    else
      v = T0[q];
    out[i] = v;
  }
  if (m_dither) doDither(out, -w);
}

void ZG2ScalarQuantizer::decode(float* out, const int32_t* in, float w) const { decodeT(out, in, w); }
void ZG2ScalarQuantizer::decode(float* out, const int16_t* in, float w) const { decodeT(out, in, w); }

void ZG2ScalarQuantizer::encode(int16_t* out, float* values, float w) const {
  if (w == 0.0f) {
    for (int64_t i = 0; i < m_count; ++i) out[i] = 0;
    return;
  }
  if (m_dither) doDither(values, w);
  const float h = 0.5f * w;
  // With w = 2, the value 6.12 gives trunc(5.12 / 2) + 1 = 3, while anything strictly between -1
  // and 1 becomes 0.
  for (int64_t i = 0; i < m_count; ++i) {
    const float x = values[i];
    double q;
    if (x <= -h)
      q = std::trunc(double((x + h) / w)) - 1;
    else if (x < h)
      q = 0;
    else
      q = std::trunc(double((x - h) / w)) + 1;
    // Indices are 16-bit; a value beyond them saturates instead of wrapping around.
    if (!(q >= -32768.0)) q = -32768.0;
    // A NaN fails the comparison before this one and has already become -32768.
    if (q > 32767.0) q = 32767.0;
    out[i] = static_cast<int16_t>(q);
  }
}

// The phase follows the position in the subband, not in the rectangle, so a part gets the dither
// the whole band would: x = 130 with offset 5 reads column 135 & 127 = 7.
void ZG2ScalarQuantizer::doDither(float* values, float s) const {
  if (!m_dither || m_rect.empty()) return;
  const auto& table = zg2DitherTable();
  const int64_t width = m_rect.width();
  for (int64_t y = m_rect.y0; y <= m_rect.y1; ++y) {
    const float* row = table[(y + m_dither[1]) & 127];
    float* v = values + (y - m_rect.y0) * width;
    for (int64_t x = m_rect.x0; x <= m_rect.x1; ++x) v[x - m_rect.x0] += s * row[(x + m_dither[0]) & 127];
  }
}

}  // namespace Kestrimond
