#include "zg3/zg3_waveletLifting.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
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

}  // namespace
