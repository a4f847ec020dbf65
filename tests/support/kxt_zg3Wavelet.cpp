/*
 * Provides the forward integer wavelet that makes test subbands and a plain inverse that rebuilds
 * images from them. The forward transform lifts rows, then columns, splits the result into
 * quarters and passes the low-pass quarter, less its correction, to the next coarser level; the
 * inverse undoes these steps in the opposite order. Rounding is written twice on purpose,
 * arithmetically for the forward path and from bits for the inverse, and both must agree on ties
 * or the round trip is no longer exact.
 */
#include "kxt_zg3Wavelet.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace kxt {

namespace {

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
  // C++ division truncates towards zero, so a negative inexact quotient is lowered by one: -7 / 4
  // gives -1 and becomes -2.
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Needs d > 0, which keeps the remainder in 0..d-1. On a tie an odd quotient moves up: 6 / 4 has q
// = 1 and gives 2, while 10 / 4 has q = 2 and stays 2.
int32_t roundTiesToEven(int64_t s, int64_t d) {
  int64_t q = floorDiv(s, d);
  int64_t r = s - q * d;
  if (2 * r > d) return static_cast<int32_t>(q + 1);
  if (2 * r < d) return static_cast<int32_t>(q);
  return static_cast<int32_t>(q + (q & 1));
}

// The decoder's forms, on 32-bit two's-complement sums.
int32_t bitsR4(int32_t s) { return (s >> 2) + ((s >> 1) & 1 & ((s & 1) | ((s >> 2) & 1))); }
// Adds one only when the dropped bit is set and the quotient is odd: 3 gives 2, and 5 gives 2 as
// well.
int32_t bitsR2(int32_t s) { return (s >> 1) + (s & 1 & ((s >> 1) & 1)); }
// Adds as unsigned because signed overflow is undefined; the sum wraps modulo 2^32 instead.
int32_t wrapSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The low-pass half takes the extra sample of an odd length: 5 samples split into 3 low and 2
// high.
uint32_t halfUp(uint32_t n) { return (n + 1) / 2; }

// Splits an interleaved grid (low-pass at even, high-pass at odd positions both ways)
// into its four quarters: [0] low both, [1] high across, [2] high down, [3] high both.
void splitQuarters(const ZG3Grid& g, ZG3Grid out[4]) {
  uint32_t lw = halfUp(g.width), hw = g.width / 2, lh = halfUp(g.height), hh = g.height / 2;
  out[0] = ZG3Grid(lw, lh);
  out[1] = ZG3Grid(hw, lh);
  out[2] = ZG3Grid(lw, hh);
  out[3] = ZG3Grid(hw, hh);
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      // An odd x adds 1 and an odd y adds 2 to the quarter's index: sample (3, 2) goes to quarter
      // 1 at (1, 1).
      ZG3Grid& q = out[(x & 1) + 2 * (y & 1)];
      q.at(x / 2, y / 2) = g.at(x, y);
    }
  }
}

// Reverses splitQuarters. A null high quarter reads as zeros, which the resolution doubling relies
// on.
ZG3Grid joinQuarters(const ZG3Grid& low, const ZG3Grid* high[3], uint32_t width, uint32_t height) {
  ZG3Grid g(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      unsigned q = (x & 1) + 2 * (y & 1);
      const ZG3Grid* src = q == 0 ? &low : high[q - 1];
      g.at(x, y) = src ? src->at(x / 2, y / 2) : 0;
    }
  }
  return g;
}

void requireSize(const ZG3Grid& g, uint32_t w, uint32_t h, const char* what) {
  if (g.width != w || g.height != h || g.values.size() != size_t(w) * h) throw std::invalid_argument(what);
}

}  // namespace

ZG3Grid zg3PatternGrid(uint32_t width, uint32_t height, int32_t low, int32_t high, uint32_t seed) {
  ZG3Grid g(width, height);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-0.04, 0.04);
  const double phase = (seed % 17) * 0.37;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // A side of one pixel would divide by zero, so its coordinate is fixed at 0.
      double u = width > 1 ? double(x) / (width - 1) : 0.0, v = height > 1 ? double(y) / (height - 1) : 0.0;
      double t = 0.35 * u + 0.25 * v + 0.2 * std::sin(9.0 * u + 5.0 * v * v + phase) * std::cos(7.0 * v - phase) +
                 0.1 * ((x / 8 + y / 8) % 2) + noise(random);
      t = std::clamp(0.15 + t, 0.0, 1.0);
      // The span is formed in double, since high - low could overflow 32 bits.
      g.at(x, y) = static_cast<int32_t>(std::lround(low + t * (double(high) - low)));
    }
  }
  return g;
}

int32_t zg3RoundQuarter(int32_t s) { return roundTiesToEven(s, 4); }
int32_t zg3RoundHalf(int32_t s) { return roundTiesToEven(s, 2); }

// The predict pass must finish before the update pass, which reads the details it leaves behind.
// For 10, 14, 20, 30 the details are 14 - 15 = -1 and 30 - 20 = 10; the updates add 0 and 2,
// leaving 10, -1, 22, 10.
void zg3ForwardLift(int32_t* x, uint32_t n, ptrdiff_t stride) {
  if (n < 2) return;  // a single sample is its own low-pass band
  auto at = [&](uint32_t i) -> int32_t& { return x[ptrdiff_t(i) * stride]; };
  const uint32_t nh = n / 2, nl = halfUp(n);
  // Predict: each odd sample becomes its difference from the mean of its even
  // neighbours; past the end the even sample before the last odd one stands in.
  for (uint32_t i = 0; i < nh; ++i) {
    int64_t right = (2 * i + 2 < n) ? at(2 * i + 2) : at(2 * i);
    at(2 * i + 1) -= zg3RoundHalf(static_cast<int32_t>(int64_t(at(2 * i)) + right));
  }
  // Update: each even sample gains a quarter of its two neighbouring details, the
  // first detail mirrored before the start and the last one after the end.
  for (uint32_t i = 0; i < nl; ++i) {
    int64_t left = i == 0 ? at(1) : at(2 * i - 1);
    int64_t right = (2 * i + 1 < n) ? at(2 * i + 1) : at(2 * i - 1);
    at(2 * i) += zg3RoundQuarter(static_cast<int32_t>(left + right));
  }
}

void zg3ReferenceInverseLift(int32_t* x, uint32_t n, ptrdiff_t stride) {
  if (n < 2) return;
  auto at = [&](uint32_t i) -> int32_t& { return x[ptrdiff_t(i) * stride]; };
  const uint32_t nh = n / 2, nl = halfUp(n);
  // Even samples come first: the details are still untouched here, so the same quarter that the
  // forward pass added can be subtracted.
  for (uint32_t i = 0; i < nl; ++i) {
    int32_t hPrev = i == 0 ? at(1) : at(2 * i - 1);            // H[-1] = H[0]
    int32_t hNext = (2 * i + 1 < n) ? at(2 * i + 1) : at(2 * i - 1);  // odd n: the last H again
    at(2 * i) -= bitsR4(wrapSum(hPrev, hNext));
  }
  // Relies on the even samples already being restored, as the prediction was formed from them.
  for (uint32_t i = 0; i < nh; ++i) {
    int32_t xNext = (2 * i + 2 < n) ? at(2 * i + 2) : at(2 * i);  // even n: x[N] = x[N - 2]
    at(2 * i + 1) += bitsR2(wrapSum(at(2 * i), xNext));
  }
}

ZG3Wavelet zg3ForwardWavelet(const ZG3Grid& image, const ZG3WaveletOptions& options) {
  requireSize(image, image.width, image.height, "image grid");
  const uint8_t n = options.levels;
  ZG3Wavelet out;
  out.levels = n;
  out.subbands.resize(4 * size_t(n) + 1);
  out.expected.resize(size_t(n) + 1);
  out.expected[0] = image;

  std::mt19937 random(options.seed);
  // The amplitude must not be negative, as the distribution needs its lower bound not to exceed
  // the upper.
  std::uniform_int_distribution<int32_t> correction(-options.correctionAmplitude, options.correctionAmplitude);

  ZG3Grid current = image;
  // Runs from the finest level, k = n, to the coarsest, k = 1. With no levels the loop is skipped
  // and subband 0 is the image itself.
  for (unsigned k = n; k >= 1; --k) {
    ZG3Grid g = current;
    // Rows before columns matters: the rounding makes the two orders differ, and the inverse
    // undoes columns first.
    for (uint32_t y = 0; y < g.height; ++y) zg3ForwardLift(&g.at(0, y), g.width, 1);
    for (uint32_t x = 0; x < g.width; ++x) zg3ForwardLift(g.values.data() + x, g.height, g.width);
    ZG3Grid q[4];
    splitQuarters(g, q);
    out.subbands[4 * k - 2] = std::move(q[1]);
    out.subbands[4 * k - 1] = std::move(q[2]);
    out.subbands[4 * k] = std::move(q[3]);

    ZG3Grid c(q[0].width, q[0].height);
    // Numbers are drawn only for levels whose bit is set, so changing the mask also changes the
    // corrections of later, coarser levels.
    if (options.randomCorrections >> (k - 1) & 1) {
      for (int32_t& v : c.values) v = correction(random);
    }
    current = q[0];
    // Only the band passed on is reduced; expected keeps the unreduced one, which a decoder
    // regains by adding the correction.
    for (size_t i = 0; i < current.values.size(); ++i) current.values[i] -= c.values[i];
    out.expected[n - k + 1] = std::move(q[0]);
    out.subbands[4 * k - 3] = std::move(c);
  }
  out.subbands[0] = std::move(current);
  return out;
}

ZG3Grid zg3ReferenceInverseWavelet(const std::vector<ZG3Grid>& subbands, uint8_t levels, int outputLevel) {
  if (subbands.size() != 4 * size_t(levels) + 1) throw std::invalid_argument("subband count");
  if (outputLevel > levels) throw std::invalid_argument("output level");
  // Levels to rebuild: 3 levels at output level 1 need 2; zero and negative output levels need all
  // of them.
  const unsigned rebuilt = outputLevel > 0 ? levels - unsigned(outputLevel) : levels;

  ZG3Grid image = subbands[0];
  for (unsigned k = 1; k <= rebuilt; ++k) {
    const ZG3Grid& corr = subbands[4 * k - 3];
    requireSize(corr, image.width, image.height, "correction subband");
    ZG3Grid low = image;
    for (size_t i = 0; i < low.values.size(); ++i) low.values[i] += corr.values[i];
    const ZG3Grid* high[3] = {&subbands[4 * k - 2], &subbands[4 * k - 1], &subbands[4 * k]};
    // The size is the sum of both halves, and the checks below reject impossible splits: low 3 and
    // high 1 give 4, whose high half would have to be 2.
    uint32_t w = low.width + high[0]->width, h = low.height + high[1]->height;
    requireSize(*high[0], w / 2, halfUp(h), "subband high across");
    requireSize(*high[1], halfUp(w), h / 2, "subband high down");
    requireSize(*high[2], w / 2, h / 2, "subband high both");
    ZG3Grid g = joinQuarters(low, high, w, h);
    for (uint32_t x = 0; x < w; ++x) zg3ReferenceInverseLift(g.values.data() + x, h, w);
    for (uint32_t y = 0; y < h; ++y) zg3ReferenceInverseLift(&g.at(0, y), w, 1);
    image = std::move(g);
  }
  if (outputLevel > 0) {
    // The correction of the first level not rebuilt: 3 levels at output level 1 rebuild 2, so it
    // is subband 9.
    const ZG3Grid& addIn = subbands[4 * size_t(rebuilt) + 1];
    requireSize(addIn, image.width, image.height, "add-in subband");
    for (size_t i = 0; i < image.values.size(); ++i) image.values[i] += addIn.values[i];
  }
  // Runs -outputLevel times, so -2 doubles twice; it does not run for zero or positive levels.
  for (int level = 0; level > outputLevel; --level) {
    const ZG3Grid* none[3] = {nullptr, nullptr, nullptr};
    uint32_t w = image.width * 2, h = image.height * 2;
    ZG3Grid g = joinQuarters(image, none, w, h);
    for (uint32_t x = 0; x < w; ++x) zg3ReferenceInverseLift(g.values.data() + x, h, w);
    for (uint32_t y = 0; y < h; ++y) zg3ReferenceInverseLift(&g.at(0, y), w, 1);
    image = std::move(g);
  }
  return image;
}

}  // namespace kxt
