#include "zg3/zg3_waveletLifting.h"
#include "zg3/zg3_pipelinedWaveletDecoder.h"
#include "zg3/zg3_status.h"
#include "zg3_kernelBuilds.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

TEST(ZG3WaveletLifting, RoundingToNearestWithTiesToEven) {
  const struct {
    int32_t s, r4, r2;
  } cases[] = {
      {0, 0, 0},   {1, 0, 0},   {2, 0, 1},   {3, 1, 2},    {5, 1, 2},     {6, 2, 3},  {7, 2, 4},
      {10, 2, 5},  {-1, 0, 0},  {-2, 0, -1}, {-3, -1, -2}, {-6, -2, -3},  {-7, -2, -4},
      {-10, -2, -5}, {INT32_MAX, 536870912, 1073741824}, {INT32_MIN, -536870912, -1073741824},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zg3R4(c.s), c.r4) << "R4 of " << c.s;
    EXPECT_EQ(zg3R2(c.s), c.r2) << "R2 of " << c.s;
  }
}

// The inverse lifting of a whole signal written straight from its definition, with the
// signal-end rules spelled out, as the reference for the buffer-based row step.
std::vector<int32_t> referenceInverse(const std::vector<int32_t>& low, const std::vector<int32_t>& high) {
  const size_t n = low.size() + high.size();
  std::vector<int32_t> x(n);
  auto h = [&](ptrdiff_t i) -> int64_t {
    if (high.empty()) return 0;
    if (i < 0) i = 0;                                    // H[-1] = H[0]
    if (size_t(i) >= high.size()) i = ptrdiff_t(high.size()) - 1;  // odd length: missing H = last H
    return high[size_t(i)];
  };
  auto near = [](int64_t s, int64_t div) {  // nearest, ties to even, in exact arithmetic
    int64_t q = s >= 0 ? s / div : -((-s + div - 1) / div);  // floor
    const int64_t rem = s - q * div;
    if (2 * rem > div || (2 * rem == div && (q & 1))) ++q;
    return q;
  };
  for (size_t i = 0; i < low.size(); ++i) {
    x[2 * i] = int32_t(low[i] - near(h(ptrdiff_t(i) - 1) + h(ptrdiff_t(i)), 4));
  }
  for (size_t i = 0; i < high.size(); ++i) {
    const int64_t next = (2 * i + 2 < n) ? x[2 * i + 2] : x[2 * i];  // even length: x[N] = x[N-2]
    x[2 * i + 1] = int32_t(high[i] + near(int64_t(x[2 * i]) + next, 2));
  }
  return x;
}

// Runs the row step over the support of columns x0..x1 and returns those columns.
std::vector<int32_t> liftWindow(const std::vector<int32_t>& low, const std::vector<int32_t>& high, int32_t x0,
                                int32_t x1) {
  const int32_t n = int32_t(low.size() + high.size());
  const ZG3LiftSupport s = zg3GetLiftSupport(x0, x1, n);
  std::vector<int32_t> buf(s.length(), 0x5A5A5A5A);  // extensions must overwrite this
  for (int32_t p = s.d; p <= s.e - int32_t(s.rightExt); ++p) {
    if (p < 0) continue;
    buf[size_t(p - s.d)] = (p % 2 == 0) ? low[size_t(p / 2)] : high[size_t(p / 2)];
  }
  zg3LiftRow(buf.data(), s.length(), s.leftBoundary ? 1 : 0, s.rightExt);
  return std::vector<int32_t>(buf.begin() + (x0 - s.d), buf.begin() + (x1 - s.d + 1));
}

TEST(ZG3WaveletLifting, HandComputedSignals) {
  const struct {
    std::vector<int32_t> low, high, expect;
  } cases[] = {
      {{7}, {3}, {5, 8}},
      {{10, 20}, {4, -2}, {8, 18, 20, 18}},
      {{10, 20, 30}, {4, -2}, {8, 18, 20, 24, 31}},
      {{0, 0, 0}, {0, 0}, {0, 0, 0, 0, 0}},
      {{-5, 1, 9}, {2, 2, 2}, {-6, -1, 0, 6, 8, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(referenceInverse(c.low, c.high), c.expect);
    const int32_t n = int32_t(c.expect.size());
    EXPECT_EQ(liftWindow(c.low, c.high, 0, n - 1), c.expect);
  }
}

// Every window of every short signal equals the same columns of the whole signal: this pins
// the support (which positions are read) and the extensions at both ends.
TEST(ZG3WaveletLifting, AnyWindowEqualsTheWholeSignal) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int32_t> dist(-3000, 3000);
  for (int32_t n = 2; n <= 21; ++n) {
    std::vector<int32_t> low(size_t(n + 1) / 2), high(size_t(n) / 2);
    for (auto& v : low) v = dist(gen);
    for (auto& v : high) v = dist(gen);
    const std::vector<int32_t> whole = referenceInverse(low, high);
    for (int32_t x0 = 0; x0 < n; ++x0) {
      for (int32_t x1 = x0; x1 < n; ++x1) {
        const std::vector<int32_t> expect(whole.begin() + x0, whole.begin() + x1 + 1);
        ASSERT_EQ(liftWindow(low, high, x0, x1), expect) << "n " << n << " window " << x0 << ".." << x1;
      }
    }
  }
}

TEST(ZG3WaveletLifting, SupportOfWindows) {
  const struct {
    int32_t x0, x1, n;
    int32_t d;
    bool left;
    int32_t e;
    uint32_t r;
    int32_t cx0, cx1;
  } cases[] = {
      {0, 9, 10, -1, true, 11, 2, 0, 4},   // whole even signal
      {0, 8, 9, -1, true, 9, 1, 0, 4},     // whole odd signal
      {1, 3, 10, -1, true, 5, 0, 0, 2},    // starts before 2: left edge
      {4, 4, 10, 3, false, 5, 0, 2, 2},
      {5, 6, 10, 3, false, 7, 0, 2, 3},    // odd first column rounds down to even
      {6, 9, 9 + 2, 5, false, 11, 1, 3, 5},  // ends at the edge of an odd signal
  };
  for (const auto& c : cases) {
    const ZG3LiftSupport s = zg3GetLiftSupport(c.x0, c.x1, c.n);
    EXPECT_EQ(s.d, c.d) << c.x0 << ".." << c.x1 << " of " << c.n;
    EXPECT_EQ(s.leftBoundary, c.left) << c.x0 << ".." << c.x1 << " of " << c.n;
    EXPECT_EQ(s.e, c.e) << c.x0 << ".." << c.x1 << " of " << c.n;
    EXPECT_EQ(s.rightExt, c.r) << c.x0 << ".." << c.x1 << " of " << c.n;
    EXPECT_EQ(s.coarserX0(), c.cx0) << c.x0 << ".." << c.x1 << " of " << c.n;
    EXPECT_EQ(s.coarserX1(), c.cx1) << c.x0 << ".." << c.x1 << " of " << c.n;
  }
}

TEST(ZG3WaveletLifting, VerticalStepsMatchTheRowStep) {
  // Three columns lifted vertically as rows of a 2-row-high image equal the row step run on
  // each column: both directions use one rule.
  const std::vector<int32_t> low = {10, -4, 7}, highPrev = {4, 0, -9}, highCur = {4, 6, 1}, lowNext = {3, 3, 3};
  std::vector<int32_t> even0(3), even1(3), odd(3);
  zg3LiftUpdateRow(even0.data(), low.data(), highPrev.data(), highCur.data(), 3);
  zg3LiftUpdateRow(even1.data(), lowNext.data(), highCur.data(), highCur.data(), 3);
  zg3LiftPredictRow(odd.data(), highCur.data(), even0.data(), even1.data(), 3);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(even0[c], low[c] - zg3R4(highPrev[c] + highCur[c]));
    EXPECT_EQ(odd[c], highCur[c] + zg3R2(even0[c] + even1[c]));
  }
  EXPECT_EQ(even0, (std::vector<int32_t>{8, -6, 9}));
}

class ZG3WaveletLiftingBuilds : public kxt::ZG3KernelBuilds {};
INSTANTIATE_TEST_SUITE_P(Builds, ZG3WaveletLiftingBuilds, ::testing::Bool(), kxt::zg3KernelBuildName);

TEST_P(ZG3WaveletLiftingBuilds, VerticalStepsOfAnyLengthMatchEachSample) {
  // Row lengths around the vector widths, and values that are small, large or at the
  // 32-bit limits: every output equals its own per-sample step, and nothing past n moves.
  std::mt19937 rng(53);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  for (uint32_t n = 0; n <= 41; ++n) {
    for (int kind = 0; kind < 3; ++kind) {
      auto value = [&]() -> int32_t {
        if (kind == 0) return int32_t(rng() % 2001) - 1000;
        if (kind == 1) return int32_t(rng());
        return extremes[rng() % 7];
      };
      std::vector<int32_t> a(n + 1), b(n + 1), c(n + 1);
      for (uint32_t i = 0; i <= n; ++i) {
        a[i] = value();
        b[i] = value();
        c[i] = value();
      }
      std::vector<int32_t> even(n + 1, 77), odd(n + 1, 77);
      zg3LiftUpdateRow(even.data(), a.data(), b.data(), c.data(), n);
      zg3LiftPredictRow(odd.data(), a.data(), b.data(), c.data(), n);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(even[i], zg3WrapSub(a[i], zg3R4(zg3WrapAdd(b[i], c[i])))) << "n " << n << " i " << i;
        ASSERT_EQ(odd[i], zg3WrapAdd(a[i], zg3R2(zg3WrapAdd(b[i], c[i])))) << "n " << n << " i " << i;
      }
      EXPECT_EQ(even[n], 77) << "n " << n;
      EXPECT_EQ(odd[n], 77) << "n " << n;
    }
  }
}

TEST_P(ZG3WaveletLiftingBuilds, RowStepOfAnyLengthMatchesEachSample) {
  // Interleaved rows around the vector widths, with and without extensions, values small,
  // large or at the 32-bit limits: each odd sample from its even neighbours, then each
  // even one inside the row from its new odd neighbours, one sample at a time.
  std::mt19937 rng(71);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -3, -1, 0, 1, 2, INT32_MAX - 1, INT32_MAX};
  for (uint32_t len = 0; len <= 53; ++len) {
    for (int kind = 0; kind < 3; ++kind) {
      for (uint32_t leftExt = 0; leftExt <= 1; ++leftExt) {
        for (uint32_t rightExt = 0; rightExt <= 2 && 2 * (leftExt + rightExt) + 1 <= len; ++rightExt) {
          std::vector<int32_t> row(len);
          for (auto& v : row) {
            v = kind == 0 ? int32_t(rng() % 2001) - 1000 : kind == 1 ? int32_t(rng()) : extremes[rng() % 9];
          }
          std::vector<int32_t> expect = row;
          if (len >= 3) {
            for (uint32_t k = 0; k < leftExt; ++k) expect[k] = expect[2 * leftExt - k];
            for (uint32_t l = 0; l < rightExt; ++l) expect[len - rightExt + l] = expect[len - rightExt - 2 - l];
            const uint32_t pairs = (len - 1) / 2;
            for (uint32_t k = 0; k < pairs; ++k)
              expect[2 * k + 1] = zg3WrapSub(expect[2 * k + 1], zg3R4(zg3WrapAdd(expect[2 * k], expect[2 * k + 2])));
            for (uint32_t k = 1; k < pairs; ++k)
              expect[2 * k] = zg3WrapAdd(expect[2 * k], zg3R2(zg3WrapAdd(expect[2 * k - 1], expect[2 * k + 1])));
          }
          zg3LiftRow(row.data(), len, leftExt, rightExt);
          ASSERT_EQ(expect, row) << "length " << len << " kind " << kind << " ext " << leftExt << "/" << rightExt;
        }
      }
    }
  }
}

TEST(ZG3WaveletLifting, OverflowWrapsInsteadOfTrapping) {
  // Corrupt coefficients near the 32-bit limits: the sums wrap; under the sanitizers a
  // signed overflow here would abort the test.
  std::vector<int32_t> buf = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  zg3LiftRow(buf.data(), uint32_t(buf.size()), 1, 1);
  std::vector<int32_t> even(1), odd(1);
  const int32_t big = INT32_MAX, small = INT32_MIN;
  zg3LiftUpdateRow(even.data(), &small, &big, &big, 1);
  zg3LiftPredictRow(odd.data(), &big, &big, &big, 1);
  EXPECT_EQ(odd[0], zg3WrapAdd(big, zg3R2(zg3WrapAdd(big, big))));
}


// ---- Streamed multi-level inverse against a whole-image reference ----

typedef std::vector<int32_t> Plane;  // row-major

struct Grid {
  uint32_t w = 0, h = 0;
  Plane v;
  int32_t& at(uint32_t x, uint32_t y) { return v[size_t(y) * w + x]; }
  int32_t at(uint32_t x, uint32_t y) const { return v[size_t(y) * w + x]; }
};

Grid makeGrid(uint32_t w, uint32_t h) {
  Grid g;
  g.w = w;
  g.h = h;
  g.v.assign(size_t(w) * h, 0);
  return g;
}

// Forward 5/3 of one signal, the exact inverse of referenceInverse.
void forward1D(const std::vector<int32_t>& x, std::vector<int32_t>& low, std::vector<int32_t>& high) {
  const size_t n = x.size();
  low.assign((n + 1) / 2, 0);
  high.assign(n / 2, 0);
  for (size_t i = 0; i < high.size(); ++i) {
    const int32_t next = (2 * i + 2 < n) ? x[2 * i + 2] : x[2 * i];
    high[i] = x[2 * i + 1] - zg3R2(x[2 * i] + next);
  }
  for (size_t i = 0; i < low.size(); ++i) {
    int32_t hp = 0, hc = 0;
    if (!high.empty()) {
      hc = high[std::min(i, high.size() - 1)];
      hp = i > 0 ? high[i - 1] : hc;
    }
    low[i] = x[2 * i] + zg3R4(hp + hc);
  }
}

// One 2-D level: rows first, then columns (the inverse does columns first). Returns the
// four quarter grids LL, HL (high horizontally), LH, HH.
void forward2D(const Grid& in, Grid q[4]) {
  const uint32_t lw = (in.w + 1) / 2, hw = in.w / 2, lh = (in.h + 1) / 2, hh = in.h / 2;
  Grid rowsL = makeGrid(lw, in.h), rowsH = makeGrid(hw, in.h);
  std::vector<int32_t> x, lo, hi;
  for (uint32_t y = 0; y < in.h; ++y) {
    x.assign(in.v.begin() + ptrdiff_t(y) * in.w, in.v.begin() + ptrdiff_t(y + 1) * in.w);
    forward1D(x, lo, hi);
    for (uint32_t i = 0; i < lw; ++i) rowsL.at(i, y) = lo[i];
    for (uint32_t i = 0; i < hw; ++i) rowsH.at(i, y) = hi[i];
  }
  q[0] = makeGrid(lw, lh);
  q[1] = makeGrid(hw, lh);
  q[2] = makeGrid(lw, hh);
  q[3] = makeGrid(hw, hh);
  for (int half = 0; half < 2; ++half) {
    const Grid& src = half == 0 ? rowsL : rowsH;
    for (uint32_t c = 0; c < src.w; ++c) {
      x.resize(in.h);
      for (uint32_t y = 0; y < in.h; ++y) x[y] = src.at(c, y);
      forward1D(x, lo, hi);
      for (uint32_t i = 0; i < lh; ++i) q[half].at(c, i) = lo[i];
      for (uint32_t i = 0; i < hh; ++i) q[half + 2].at(c, i) = hi[i];
    }
  }
}

// Whole-image inverse of one level from its four quarters, columns first.
Grid inverse2D(const Grid q[4], uint32_t w, uint32_t h) {
  Grid cols[2] = {makeGrid((w + 1) / 2, h), makeGrid(w / 2, h)};
  for (int half = 0; half < 2; ++half) {
    for (uint32_t c = 0; c < cols[half].w; ++c) {
      std::vector<int32_t> lo(q[half].h), hi(q[half + 2].h);
      for (uint32_t i = 0; i < lo.size(); ++i) lo[i] = q[half].at(c, i);
      for (uint32_t i = 0; i < hi.size(); ++i) hi[i] = q[half + 2].at(c, i);
      const std::vector<int32_t> x = referenceInverse(lo, hi);
      for (uint32_t y = 0; y < h; ++y) cols[half].at(c, y) = x[y];
    }
  }
  Grid out = makeGrid(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<int32_t> lo(cols[0].w), hi(cols[1].w);
    for (uint32_t i = 0; i < lo.size(); ++i) lo[i] = cols[0].at(i, y);
    for (uint32_t i = 0; i < hi.size(); ++i) hi[i] = cols[1].at(i, y);
    const std::vector<int32_t> x = referenceInverse(lo, hi);
    for (uint32_t i = 0; i < w; ++i) out.at(i, y) = x[i];
  }
  return out;
}

// The subbands of a multi-level image, one grid per band, served line by line.
class SubbandSource : public ZG3CoefficientSource {
public:
  std::vector<std::vector<Grid>> subbands;  // [subband][band]
  std::vector<std::vector<Grid>> lowPass;   // [level k][band]: the low-pass image forward made at level k
  int lineCalls = 0;
  std::map<int, uint32_t> earlySubbands;  // subbands announced with ahead, and their last row
  std::set<uint32_t> rowsAhead;           // the depths they were announced with
  std::set<int> firstPrefetch;           // the subbands of the first prefetch
  bool prefetched = false;

  KX_STATUS prefetch(const LineRequest* requests, uint32_t count, bool ahead) override {
    for (uint32_t i = 0; i < count && ahead; ++i) {
      earlySubbands[requests[i].subband] = requests[i].lastRow;
      rowsAhead.insert(requests[i].rowsAhead);
    }
    for (uint32_t i = 0; i < count && !prefetched; ++i) firstPrefetch.insert(requests[i].subband);
    prefetched = true;
    return 0;
  }

  std::map<int, uint32_t> lastRowAsked;  // per subband
  std::set<int> zeroSubbands;             // what isZero says

  bool isZero(uint8_t subband) override { return zeroSubbands.count(subband) != 0; }

  KX_STATUS get_line(int32_t* out[], uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) override {
    ++lineCalls;
    if (subband >= subbands.size()) {
      return 0;
    }
    lastRowAsked[subband] = std::max(lastRowAsked[subband], row);
    for (size_t b = 0; b < subbands[subband].size(); ++b) {
      Grid& g = subbands[subband][b];
      if (row >= g.h || x1 >= g.w || x0 > x1) {
        return KX_STS_ZorbelBadArgument;
      }
      out[b] = &g.at(x0, row);
    }
    return 0;
  }
};

// Splits each level's low pass into a random correction subband and the rest, which the
// next coarser level transforms, so the decoder's additions are exercised (or, with
// zeroCorrections, into a zero correction and the whole low pass).
SubbandSource makeSource(const std::vector<Grid>& image, uint32_t levels, uint32_t seed,
                         bool zeroCorrections = false) {
  SubbandSource src;
  const size_t bands = image.size();
  src.subbands.assign(4 * levels + 1, std::vector<Grid>(bands));
  src.lowPass.assign(levels + 2, std::vector<Grid>(bands));
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> corr(-20, 20);
  for (size_t b = 0; b < bands; ++b) {
    Grid cur = image[b];
    for (uint32_t k = levels; k >= 1; --k) {
      Grid q[4];
      forward2D(cur, q);
      src.lowPass[k][b] = q[0];
      Grid c = makeGrid(q[0].w, q[0].h);
      for (auto& v : c.v) v = zeroCorrections ? 0 : corr(gen);
      for (size_t i = 0; i < c.v.size(); ++i) q[0].v[i] -= c.v[i];
      src.subbands[4 * k - 3][b] = c;
      src.subbands[4 * k - 2][b] = q[1];
      src.subbands[4 * k - 1][b] = q[2];
      src.subbands[4 * k][b] = q[3];
      cur = q[0];
    }
    src.subbands[0][b] = cur;
  }
  return src;
}

std::vector<Grid> makeImage(uint32_t w, uint32_t h, size_t bands, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> noise(-40, 40);
  std::vector<Grid> img(bands);
  for (size_t b = 0; b < bands; ++b) {
    img[b] = makeGrid(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) img[b].at(x, y) = int32_t((x * 7 + y * 3 + b * 50) % 256) + noise(gen);
  }
  return img;
}

// Runs a pipe over rect, rows fetched in chunks of `chunk` rows.
KX_STATUS runPipe(Pipe& pipe, const ZG3Rect& rect, uint32_t chunk, SubbandSource& src, std::vector<Grid>& out) {
  const uint32_t w = uint32_t(rect.getWidth()), h = uint32_t(rect.getHeight());
  const size_t bands = out.size();
  for (auto& g : out) g = makeGrid(w, h);
  std::vector<int32_t*> ptrs(bands);
  for (int32_t y = rect.y0; y <= rect.y1; y += int32_t(chunk)) {
    const ZG3Rect part(rect.x0, y, rect.x1, std::min(rect.y1, y + int32_t(chunk) - 1));
    for (size_t b = 0; b < bands; ++b) ptrs[b] = &out[b].at(0, uint32_t(y - rect.y0));
    KX_STATUS sts = pipe.fillPipe(part, ptrs.data(), w, src);
    if (sts != 0) return sts;
  }
  return 0;
}

Grid crop(const Grid& g, const ZG3Rect& r) {
  Grid c = makeGrid(uint32_t(r.getWidth()), uint32_t(r.getHeight()));
  for (int32_t y = r.y0; y <= r.y1; ++y)
    for (int32_t x = r.x0; x <= r.x1; ++x) c.at(uint32_t(x - r.x0), uint32_t(y - r.y0)) = g.at(uint32_t(x), uint32_t(y));
  return c;
}

TEST(ZG3WaveletPipe, FullDecodeRestoresTheImage) {
  const struct {
    uint32_t w, h, levels;
  } cases[] = {{3, 3, 1}, {4, 5, 1}, {9, 7, 2}, {16, 16, 3}, {17, 33, 3}, {31, 12, 2}, {64, 65, 5}, {130, 3, 1}};
  for (const auto& c : cases) {
    const auto img = makeImage(c.w, c.h, 2, c.w * 100 + c.h);
    SubbandSource src = makeSource(img, c.levels, c.w + c.h);
    const ZG3Rect rect(0, 0, int32_t(c.w) - 1, int32_t(c.h) - 1);
    auto pipe = Pipe::create(uint8_t(c.levels), c.h, c.w, 2, rect, 0);
    ASSERT_TRUE(pipe) << c.w << "x" << c.h;
    std::vector<Grid> out(2);
    ASSERT_EQ(runPipe(*pipe, rect, 2, src, out), 0) << c.w << "x" << c.h;
    for (size_t b = 0; b < 2; ++b) EXPECT_EQ(out[b].v, img[b].v) << c.w << "x" << c.h << " levels " << c.levels;
  }
}

// The finest level announces its later rows up to the one after the pair of the scene's
// last row, and so does a coarser level whose rows are no longer than the length given
// (up to the row after the pair of the last row the finer level asks of it); each
// announced row is the last one the level asks of that subband. The first request of a
// scene holds the first lines of every level. On a small scene (finest rows no longer than
// a second length) the levels let the source hold two blocks of rows ahead.
TEST(ZG3WaveletPipe, TheFinestLevelAndShortCoarserOnesAnnounceTheirLaterRows) {
  const uint32_t w = 64, h = 65;
  const std::set<int> all3 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::map<int, uint32_t> finest3 = {{9, 33}, {10, 33}, {11, 33}, {12, 33}};
  const struct {
    uint32_t levels;
    ZG3Rect rect;
    uint32_t aheadLength;
    std::map<int, uint32_t> early;
    std::set<int> first;
    uint32_t smallLength = 0;  // two blocks ahead when the finest rows are no longer
    uint32_t rowsAhead = 1;
  } cases[] = {
      {3, {0, 0, 63, 64}, 0, finest3, all3},
      {3, {5, 40, 20, 64}, 0, finest3, all3},
      {3, {0, 0, 63, 50}, 0, {{9, 26}, {10, 26}, {11, 26}, {12, 26}}, all3},
      {3, {0, 7, 63, 8}, 0, {{9, 5}, {10, 5}, {11, 5}, {12, 5}}, all3},
      {1, {0, 0, 63, 64}, 0, {{0, 33}, {1, 33}, {2, 33}, {3, 33}, {4, 33}}, {0, 1, 2, 3, 4}},
      // Whole rows: 67 samples at the finest level, 35 and 19 below it.
      {3, {0, 0, 63, 64}, 35, {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 17}, {6, 17}, {7, 17}, {8, 17}, {9, 33}, {10, 33}, {11, 33}, {12, 33}}, all3},
      {3, {0, 0, 63, 64}, 34, {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {9, 33}, {10, 33}, {11, 33}, {12, 33}}, all3},
      {3, {0, 7, 63, 8}, 1000, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 5}, {10, 5}, {11, 5}, {12, 5}}, all3},
      {3, {5, 40, 20, 64}, 1000, {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 17}, {6, 17}, {7, 17}, {8, 17}, {9, 33}, {10, 33}, {11, 33}, {12, 33}}, all3},
      // A small scene lets every level that announces its rows go two blocks ahead.
      {3, {0, 0, 63, 64}, 35, {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 17}, {6, 17}, {7, 17}, {8, 17}, {9, 33}, {10, 33}, {11, 33}, {12, 33}}, all3, 67, 2},
      {3, {0, 0, 63, 64}, 35, {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 17}, {6, 17}, {7, 17}, {8, 17}, {9, 33}, {10, 33}, {11, 33}, {12, 33}}, all3, 66, 1},
      {3, {5, 40, 20, 64}, 0, finest3, all3, 30, 2},
  };
  const auto img = makeImage(w, h, 1, 11);
  for (const auto& c : cases) {
    SubbandSource src = makeSource(img, c.levels, 4);
    auto pipe = Pipe::create(uint8_t(c.levels), h, w, 1, c.rect, 0, c.aheadLength, c.smallLength);
    ASSERT_TRUE(pipe);
    std::vector<Grid> out(1);
    ASSERT_EQ(runPipe(*pipe, c.rect, 2, src, out), 0);
    const std::string what = std::to_string(c.levels) + " levels, rows " + std::to_string(c.rect.y0) + ".." +
                             std::to_string(c.rect.y1) + ", ahead length " + std::to_string(c.aheadLength) +
                             ", small length " + std::to_string(c.smallLength);
    EXPECT_EQ(out[0].v, crop(img[0], c.rect).v) << what;
    EXPECT_EQ(src.earlySubbands, c.early) << what;
    EXPECT_EQ(src.rowsAhead, std::set<uint32_t>{c.rowsAhead}) << what;
    EXPECT_EQ(src.firstPrefetch, c.first) << what;
    // The last row announced is the last one asked for, unless it lies below the subband.
    for (const auto& [subband, lastRow] : src.earlySubbands) {
      const uint32_t rows = src.subbands[size_t(subband)][0].h;
      EXPECT_EQ(src.lastRowAsked[subband], std::min(lastRow, rows - 1)) << what << ", subband " << subband;
    }
  }
}

TEST(ZG3WaveletPipe, AnyRectangleEqualsTheCropOfTheFullDecode) {
  const uint32_t w = 37, h = 29, levels = 3;
  const auto img = makeImage(w, h, 1, 5);
  std::mt19937 gen(3);
  const ZG3Rect fixed[] = {{0, 0, 0, 0},     {36, 28, 36, 28}, {1, 1, 1, 1},   {3, 5, 36, 28},
                           {5, 3, 6, 4},     {0, 27, 36, 28},  {35, 0, 36, 28}, {7, 9, 8, 9}};
  std::vector<ZG3Rect> rects(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 40; ++i) {
    int32_t x0 = int32_t(gen() % w), x1 = int32_t(gen() % w), y0 = int32_t(gen() % h), y1 = int32_t(gen() % h);
    rects.emplace_back(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  }
  for (const auto& r : rects) {
    for (uint32_t chunk : {1u, 2u, 5u}) {
      SubbandSource src = makeSource(img, levels, 9);
      auto pipe = Pipe::create(uint8_t(levels), h, w, 1, r, 0);
      ASSERT_TRUE(pipe);
      std::vector<Grid> out(1);
      ASSERT_EQ(runPipe(*pipe, r, chunk, src, out), 0);
      ASSERT_EQ(out[0].v, crop(img[0], r).v)
          << "rect " << r.x0 << "," << r.y0 << ".." << r.x1 << "," << r.y1 << " chunk " << chunk;
    }
  }
}

TEST(ZG3WaveletPipe, LowerOutputLevelsEqualTheLowPassWithItsCorrection) {
  const uint32_t w = 45, h = 38, levels = 4;
  const auto img = makeImage(w, h, 1, 8);
  for (int8_t G = 1; G < int8_t(levels); ++G) {
    SubbandSource src = makeSource(img, levels, 21);
    const Grid& expect = src.lowPass[levels - uint32_t(G) + 1][0];
    const ZG3Rect rect(0, 0, int32_t(expect.w) - 1, int32_t(expect.h) - 1);
    auto pipe = Pipe::create(uint8_t(levels - uint32_t(G)), expect.h, expect.w, 1, rect, G);
    ASSERT_TRUE(pipe) << int(G);
    std::vector<Grid> out(1);
    ASSERT_EQ(runPipe(*pipe, rect, 2, src, out), 0);
    EXPECT_EQ(out[0].v, expect.v) << "level " << int(G);
  }
}

// Correction subbands the source knows to be zero are neither asked for nor added in, and
// the rows of a lower output level are then lent instead of copied; told nothing, the
// pipe adds them and copies.
TEST(ZG3WaveletPipe, ZeroCorrectionSubbandsAreNeitherFetchedNorAdded) {
  const uint32_t w = 45, h = 38, levels = 4;
  const auto img = makeImage(w, h, 2, 8);
  for (int8_t G = 0; G < int8_t(levels); ++G) {
    for (bool told : {false, true}) {
      SubbandSource src = makeSource(img, levels, 21, true);
      std::set<int> corrections;  // every level's, and those of the levels this output needs
      std::set<int> used;
      for (uint32_t k = 1; k <= levels; ++k) {
        corrections.insert(int(4 * k - 3));
        if (k <= levels - uint32_t(G) + 1) used.insert(int(4 * k - 3));
      }
      if (told) src.zeroSubbands = corrections;
      const std::vector<Grid>& expect = G == 0 ? img : src.lowPass[levels - uint32_t(G) + 1];
      const uint32_t ew = expect[0].w, eh = expect[0].h;
      const ZG3Rect rect(0, 0, int32_t(ew) - 1, int32_t(eh) - 1);
      const std::string what = "level " + std::to_string(G) + (told ? " told" : " not told");

      auto pipe = Pipe::create(uint8_t(levels - uint32_t(G)), eh, ew, 2, rect, G);
      ASSERT_TRUE(pipe) << what;
      std::vector<Grid> out(2);
      ASSERT_EQ(runPipe(*pipe, rect, 2, src, out), 0) << what;
      for (size_t b = 0; b < 2; ++b) EXPECT_EQ(out[b].v, expect[b].v) << what;
      for (int c : corrections) {
        EXPECT_EQ(told || !used.count(c), src.lastRowAsked.count(c) == 0) << what << " subband " << c;
      }

      SubbandSource again = makeSource(img, levels, 21, true);
      again.zeroSubbands = src.zeroSubbands;
      auto lending = Pipe::create(uint8_t(levels - uint32_t(G)), eh, ew, 2, rect, G);
      ASSERT_TRUE(lending) << what;
      const int32_t* rows[4];
      for (uint32_t y = 0; y < eh; y += 2) {
        const ZG3Rect pair(0, int32_t(y), int32_t(ew) - 1, int32_t(std::min(y + 1, eh - 1)));
        bool lent = false;
        ASSERT_EQ(lending->lendRows(pair, rows, again, lent), 0) << what;
        ASSERT_EQ(told || G == 0, lent) << what << " row " << y;
        if (!lent) break;
        for (uint32_t r = y; r <= uint32_t(pair.y1); ++r)
          for (size_t b = 0; b < 2; ++b)
            for (uint32_t x = 0; x < ew; ++x)
              ASSERT_EQ(expect[b].at(x, r), rows[(r - y) * 2 + b][x]) << what << " at " << x << "," << r;
      }
    }
  }
}

TEST(ZG3WaveletPipe, CoarsestLevelUsesTheSingleLevelPath) {
  const uint32_t w = 40, h = 36, levels = 3;
  const auto img = makeImage(w, h, 2, 4);
  SubbandSource src = makeSource(img, levels, 2);
  const Grid& expect = src.lowPass[1][1];
  auto pipe = Pipe::create(expect.h, expect.w, int8_t(levels), 2, uint8_t(levels));
  ASSERT_TRUE(pipe);
  const ZG3Rect rect(1, 1, int32_t(expect.w) - 1, int32_t(expect.h) - 1);
  std::vector<Grid> out(2);
  ASSERT_EQ(runPipe(*pipe, rect, 3, src, out), 0);
  EXPECT_EQ(out[1].v, crop(expect, rect).v);
}

TEST(ZG3WaveletPipe, MagnificationRebuildsSyntheticLevelsWithZeroDetails) {
  const uint32_t w = 11, h = 10, levels = 2;
  const auto img = makeImage(w, h, 1, 6);
  SubbandSource src = makeSource(img, levels, 6);
  // Expected: the image itself, then one more level with all-zero details.
  const uint32_t W = 2 * w, H = 2 * h;
  Grid q[4] = {img[0], makeGrid(W / 2, (H + 1) / 2), makeGrid((W + 1) / 2, H / 2), makeGrid(W / 2, H / 2)};
  const Grid expect = inverse2D(q, W, H);
  const ZG3Rect rect(0, 0, int32_t(W) - 1, int32_t(H) - 1);
  auto pipe = Pipe::create(uint8_t(levels + 1), H, W, 1, rect, -1);
  ASSERT_TRUE(pipe);
  std::vector<Grid> out(1);
  ASSERT_EQ(runPipe(*pipe, rect, 2, src, out), 0);
  EXPECT_EQ(out[0].v, expect.v);
}

// The rows are interleaved from their subbands a vector at a time: widths around the
// vector sizes, crops that start on either parity, and the path with a correction band,
// under each build.
class ZG3WaveletPipeBuilds : public kxt::ZG3KernelBuilds {};

TEST_P(ZG3WaveletPipeBuilds, RowsAroundTheVectorWidthsRestoreTheImage) {
  for (uint32_t w : {15u, 16u, 17u, 18u, 31u, 32u, 33u, 34u, 35u, 47u, 66u, 71u}) {
    const uint32_t h = 6, levels = 2;
    const auto img = makeImage(w, h, 2, w);
    for (const ZG3Rect& r : {ZG3Rect(0, 0, int32_t(w) - 1, int32_t(h) - 1), ZG3Rect(3, 1, int32_t(w) - 1, 4),
                             ZG3Rect(2, 0, int32_t(w) - 2, 5)}) {
      SubbandSource src = makeSource(img, levels, w + 1);
      auto pipe = Pipe::create(uint8_t(levels), h, w, 2, r, 0);
      ASSERT_TRUE(pipe) << w;
      std::vector<Grid> out(2);
      ASSERT_EQ(runPipe(*pipe, r, 2, src, out), 0) << w;
      for (size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(out[b].v, crop(img[b], r).v) << "width " << w << " from column " << r.x0;
      }
    }
    // One level up: the low pass with its correction band added in while interleaving.
    SubbandSource src = makeSource(img, 3, w + 2);
    const Grid& expect = src.lowPass[3][0];
    const ZG3Rect rect(0, 0, int32_t(expect.w) - 1, int32_t(expect.h) - 1);
    auto pipe = Pipe::create(2, expect.h, expect.w, 2, rect, 1);
    ASSERT_TRUE(pipe) << w;
    std::vector<Grid> out(2);
    ASSERT_EQ(runPipe(*pipe, rect, 2, src, out), 0) << w;
    EXPECT_EQ(out[0].v, expect.v) << "width " << w << " with a correction band";
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ZG3WaveletPipeBuilds, ::testing::Bool(), kxt::zg3KernelBuildName);

TEST(ZG3WaveletPipe, RefusedGeometry) {
  const struct {
    const char* name;
    uint32_t w, h;
    uint16_t bands;
    ZG3Rect rect;
  } cases[] = {
      {"2x2 output", 2, 2, 1, {0, 0, 1, 1}},
      {"2 rows", 10, 2, 1, {0, 0, 9, 1}},
      {"no band", 10, 10, 0, {0, 0, 9, 9}},
      {"rect beyond right", 10, 10, 1, {0, 0, 10, 9}},
      {"rect beyond bottom", 10, 10, 1, {0, 0, 9, 10}},
      {"negative origin", 10, 10, 1, {-1, 0, 9, 9}},
      {"inverted", 10, 10, 1, {5, 0, 4, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Pipe::create(2, c.h, c.w, c.bands, c.rect, 0)) << c.name;
  }
  EXPECT_FALSE(Pipe::create(2, 2, 0, 1, 0)) << "single level 2x2";
}

TEST(ZG3WaveletPipe, RowsOutsideTheOutputAreBadArguments) {
  const auto img = makeImage(12, 12, 1, 1);
  SubbandSource src = makeSource(img, 2, 1);
  const ZG3Rect rect(0, 0, 11, 11);
  auto pipe = Pipe::create(2, 12, 12, 1, rect, 0);
  ASSERT_TRUE(pipe);
  std::vector<int32_t> buf(12 * 13);
  int32_t* ptr = buf.data();
  EXPECT_EQ(pipe->fillPipe(ZG3Rect(0, 11, 11, 12), &ptr, 12, src), KX_STS_ZorbelBadArgument);
  EXPECT_EQ(pipe->fillPipe(ZG3Rect(0, 5, 11, 4), &ptr, 12, src), KX_STS_ZorbelBadArgument);
}

TEST(ZG3WaveletPipe, SourceFailureEndsTheFill) {
  const auto img = makeImage(12, 12, 1, 1);
  SubbandSource src = makeSource(img, 2, 1);
  src.subbands[6][0].h = 2;  // rows beyond 1 of one detail subband now fail
  auto pipe = Pipe::create(2, 12, 12, 1, ZG3Rect(0, 0, 11, 11), 0);
  ASSERT_TRUE(pipe);
  std::vector<Grid> out(1);
  EXPECT_EQ(runPipe(*pipe, ZG3Rect(0, 0, 11, 11), 2, src, out), KX_STS_ZorbelBadArgument);
}

}  // namespace
