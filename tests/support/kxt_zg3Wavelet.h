// Test-side integer wavelet of ZG3/ZG4 images: the forward lifting that the decoder's
// inverse undoes exactly (same rounding, same symmetric edges), and a naive whole-image
// reference inverse that rebuilds any output level. Subbands are numbered as the image
// information's table: 0 the coarsest low-pass band, then four per level, coarsest
// level first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxt {

// One band of samples or coefficients, row-major.
struct ZG3Grid {
  ZG3Grid() = default;
  ZG3Grid(uint32_t w, uint32_t h, int32_t fill = 0) : width(w), height(h), values(size_t(w) * h, fill) {}

  int32_t& at(uint32_t x, uint32_t y) { return values[size_t(y) * width + x]; }
  int32_t at(uint32_t x, uint32_t y) const { return values[size_t(y) * width + x]; }
  bool operator==(const ZG3Grid& o) const = default;

  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<int32_t> values;
};

// A natural-looking pattern (smooth ramps, a ripple and a little noise) with values
// in [low, high]; the same seed gives the same grid.
ZG3Grid zg3PatternGrid(uint32_t width, uint32_t height, int32_t low, int32_t high, uint32_t seed);

// s / 4 and s / 2 to the nearest integer, ties to even, as plain arithmetic (the
// decoder forms them from bits; the tests compare the two).
int32_t zg3RoundQuarter(int32_t s);
int32_t zg3RoundHalf(int32_t s);

// One-dimensional lifting of n samples, stride apart, in place: afterwards even
// positions hold the low-pass and odd positions the high-pass samples.
void zg3ForwardLift(int32_t* x, uint32_t n, ptrdiff_t stride);
// Its inverse, written from the decoder's formulas: x[2i] = L[i] - R4(H[i-1] + H[i]),
// then x[2i+1] = H[i] + R2(x[2i] + x[2i+2]), with whole-sample symmetric ends.
void zg3ReferenceInverseLift(int32_t* x, uint32_t n, ptrdiff_t stride);

struct ZG3WaveletOptions {
  uint8_t levels = 0;
  // Level k (1 the coarsest) gets a pseudo-random correction band when bit k - 1 is
  // set, a zero one otherwise. A non-zero correction is what makes a decoder that
  // drops or misplaces the add-in of a reduced-resolution decode visibly wrong.
  uint64_t randomCorrections = 0;
  uint32_t seed = 1;
  int32_t correctionAmplitude = 40;
};

// The subbands of one band and what a decoder must rebuild from them.
struct ZG3Wavelet {
  uint8_t levels = 0;
  std::vector<ZG3Grid> subbands;  // 4 * levels + 1, in table order
  // expected[G]: the image delivered at output level G (0 the full image) for
  // G = 0 .. levels: the low-pass band of the forward step that made level G.
  std::vector<ZG3Grid> expected;
};

// Horizontal lifting over all rows, then vertical over all columns, per level from the
// finest; each level's low-pass band minus its correction feeds the next coarser level.
ZG3Wavelet zg3ForwardWavelet(const ZG3Grid& image, const ZG3WaveletOptions& options);

// The whole image at output level G from a subband table of `levels` levels. G from
// 0 to levels adds the correction of the first level not rebuilt; a negative G doubles
// the resolution -G more times with zero details.
ZG3Grid zg3ReferenceInverseWavelet(const std::vector<ZG3Grid>& subbands, uint8_t levels, int outputLevel);

}  // namespace kxt
