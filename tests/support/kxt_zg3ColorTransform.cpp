/*
 * Applies an integer colour transform in place and undoes it. The forward pass adds rounded
 * products step by step; the inverse subtracts the same products in reverse order, so rounding
 * loses nothing while results fit 32 bits. Equal inputs r = g = b give y = g and zeros in the
 * other bands.
 */
#include "kxt_zg3ColorTransform.h"

namespace kxt {

namespace {

// Fixed-point multipliers, 14 fractional bits.
const int64_t kA = 19637, kB = 19309, kC = 22640, kD = 24279, kE = 11469;

// x / 16384 to the nearest integer, halves up.
int64_t rnd(int64_t x) {
  // Division truncates towards zero, so negative sums are floored by hand: -24576, which is -1.5,
  // becomes -1.
  int64_t s = x + 8192;
  return s >= 0 ? s / 16384 : -((-s + 16383) / 16384);
}

}  // namespace

void zg3ForwardColorTransform(int32_t* band0, int32_t* band1, int32_t* band2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t r = band0[i], g = band1[i], b = band2[i];
    const int64_t dR = r - g, dB = b - g;
    const int64_t g1 = g + rnd(kD * dB - kE * dR);
    const int64_t dR1 = dR + rnd(-kC * dB);
    const int64_t dB1 = dB + rnd(kB * dR1);
    const int64_t y = g1 + dR1;
    band0[i] = static_cast<int32_t>(y);
    band1[i] = static_cast<int32_t>(dB1);
    band2[i] = static_cast<int32_t>(g1 + rnd(kA * dB1) - y);
  }
}

void zg3ReferenceInverseColorTransform(int32_t* band0, int32_t* band1, int32_t* band2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t y = band0[i], in = band1[i], q = band2[i];
    if (y == 0 && in == 0 && q == 0) continue;
    // Regains g1, then dB, dR and g of the forward pass, each from the ones before.
    const int64_t q1 = q + y - rnd(kA * in);
    const int64_t i1 = in - rnd(kB * (y - q1));
    const int64_t d = y - q1 - rnd(-kC * i1);
    const int64_t g = q1 - rnd(kD * i1 - kE * d);
    band0[i] = static_cast<int32_t>(g + d);
    band1[i] = static_cast<int32_t>(g);
    band2[i] = static_cast<int32_t>(g + i1);
  }
}

}  // namespace kxt
