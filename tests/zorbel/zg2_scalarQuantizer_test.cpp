#include "zorbel/zg2_scalarQuantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Kestrimond;

namespace {

TEST(ZG2ScalarQuantizer, DequantisesWithTheDeadZoneTable) {
  const ZG2Rect r(0, 0, 5, 0);
  ZG2ScalarQuantizer q(r, nullptr);
  const int32_t in[6] = {1, -1, 46, 0, -46, 45};
  float out[6];
  q.decode(out, in, 2.0f);
  const float expected[6] = {2.12f, -2.12f, 92.12f, 0.0f, -92.12f, 90.12f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected[i], 1e-4) << i;
  // In place over 32-bit integers, and the 16-bit form, agree.
  std::vector<int32_t> inPlace(in, in + 6);
  q.decode(reinterpret_cast<float*>(inPlace.data()), inPlace.data(), 2.0f);
  const int16_t in16[6] = {1, -1, 46, 0, -46, 45};
  float out16[6];
  q.decode(out16, in16, 2.0f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(reinterpret_cast<float*>(inPlace.data())[i], out[i]);
    EXPECT_EQ(out16[i], out[i]);
  }
  q.decode(out, in, 0.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(ZG2ScalarQuantizer, QuantisesTowardTheDeadZone) {
  struct Case {
    float value;
    int16_t index;
  } cases[] = {{0.99f, 0}, {1.0f, 1}, {2.99f, 1}, {3.0f, 2}, {-1.0f, -1}, {-0.99f, 0}, {-3.0f, -2},
               {1e30f, 32767}, {-1e30f, -32768}};
  for (const Case& c : cases) {
    ZG2ScalarQuantizer q(ZG2Rect(0, 0, 0, 0), nullptr);
    float v = c.value;
    int16_t idx;
    q.encode(&idx, &v, 2.0f);
    EXPECT_EQ(idx, c.index) << c.value;
  }
}

TEST(ZG2ScalarQuantizer, DitherTableStartsWithTheFormatValuesAndStaysInRange) {
  const auto& t = zg2DitherTable();
  EXPECT_FLOAT_EQ(t[0][0], -0.164586f);
  EXPECT_FLOAT_EQ(t[0][7], -0.065617f);
  EXPECT_FLOAT_EQ(t[1][0], 0.178876f);
  EXPECT_FLOAT_EQ(t[1][7], 0.006071f);
  float lo = 1, hi = -1;
  for (auto& row : t)
    for (float v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  EXPECT_GE(lo, -0.25f);
  EXPECT_LE(hi, 0.25f);
  EXPECT_LT(lo, -0.2f);
  EXPECT_GT(hi, 0.2f);
}

TEST(ZG2ScalarQuantizer, DitherTableIsPinnedWhole) {
  // Encoder and decoder share the table, so a changed entry still round-trips: the
  // table is pinned by sums of its entries in millionths (plain and weighted by
  // position, computed apart from the kit) and by entries across it.
  const auto& t = zg2DitherTable();
  int64_t sum = 0, weighted = 0;
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c) {
      const int64_t micro = std::llround(double(t[r][c]) * 1e6);
      ASSERT_NEAR(double(t[r][c]) * 1e6, double(micro), 0.02) << r << " " << c;  // six decimal places
      sum += micro;
      weighted += (r * 128 + c + 1) * micro;
    }
  EXPECT_EQ(sum, -11846433);
  EXPECT_EQ(weighted, -175946870645);
  const struct {
    int r, c;
    int64_t micro;
  } entries[] = {{0, 8, -239466}, {2, 0, 205651}, {17, 99, -75505}, {64, 64, 11799}, {127, 127, -214950}};
  for (const auto& e : entries) EXPECT_EQ(std::llround(double(t[e.r][e.c]) * 1e6), e.micro) << e.r << " " << e.c;
}

TEST(ZG2ScalarQuantizer, DitherWrapsAtTheTableSizeAndUndoesOnDecode) {
  // A rectangle that crosses the 128 wrap with offsets (3, 5).
  const ZG2Rect r(120, 125, 135, 130);
  const uint8_t dither[2] = {3, 5};
  ZG2ScalarQuantizer q(r, dither);
  const auto& t = zg2DitherTable();
  std::vector<float> v(size_t(r.area()), 0.0f);
  q.doDither(v.data(), 1.0f);
  EXPECT_EQ(v[0], t[(125 + 5) % 128][(120 + 3) % 128]);
  EXPECT_EQ(v[v.size() - 1], t[(130 + 5) % 128][(135 + 3) % 128]);
  // Quantise with dither and back: within half a bin of the source everywhere.
  std::vector<float> src(v.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i % 17) * 1.7f - 9.0f;
  std::vector<float> work = src;
  std::vector<int16_t> idx(src.size());
  q.encode(idx.data(), work.data(), 0.5f);
  std::vector<float> back(src.size());
  q.decode(back.data(), idx.data(), 0.5f);
  for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(back[i], src[i], 0.25f + 0.03f) << i;
}

}  // namespace
