// The writer's subblock encoder: distortion table, subband weights, the per-plane
// distortion values and the skip and raw-plane entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_subblockCoder.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

using namespace Kestrimond;

namespace {

// Keeps the sign, exponent and top seven mantissa bits of a float and drops the rest without
// rounding, the form compared with a plane's 16-bit value. For example 24.0f is 0x41C00000 and
// gives 0x41C0. The copy through memcpy reads the bits without breaking the aliasing rules.
uint16_t upperHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return static_cast<uint16_t>(bits >> 16);
}

}  // namespace

TEST(ZG3SubblockEncoder, DistortionTableEntries) {
  MSE_LUT lut;
  // Entries 1 + i fit a coefficient v = 1 + i/128 that becomes significant and is rebuilt as 1.5:
  // v² - (v - 1.5)², so i = 64 gives 2.25. Entries 129 + i fit a refinement with v = i/64: the
  // error against 1 less the error against 0.5 or 1.5. At i = 64 that is 0 - 0.25, so an entry can
  // be negative.
  struct Case {
    unsigned index;
    float value;
  } cases[] = {{0, 1.0f},          {1 + 0, 0.75f},   {1 + 64, 2.25f}, {1 + 127, 3.7265625f},
               {129 + 0, 0.75f},   {129 + 32, 0.25f}, {129 + 64, -0.25f}, {129 + 127, 0.734375f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(lut[c.index], c.value) << c.index;
}

TEST(ZG3SubblockEncoder, BandWeights) {
  // The weights are powers of one quarter and do not fall steadily with the index: subband 4 has
  // 0.0625, but 5 is back at 0.25.
  struct Case {
    unsigned subband;
    float weight;
  } cases[] = {{0, 1.0f}, {1, 1.0f}, {2, 0.25f}, {3, 0.25f}, {4, 0.0625f}, {5, 0.25f}, {8, 0.015625f}, {9, 0.0625f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(MSE_LUT::band_weight(c.subband), c.weight) << c.subband;
}

TEST(ZG3SubblockEncoder, PlaneValuesEstimateRemovedDistortion) {
  struct Case {
    const char* name;
    ZG3SubblockGeometry g;
    std::vector<int32_t> coefs;
    float weight;
    std::vector<std::pair<int, float>> planes;  // plane, estimate
  } cases[] = {
      // Magnitude 1: only plane 31, 1.0 per new coefficient.
      {"three ones", kxt::zg3Subblock(0, 5, 5, 0, 4, 0, 4), {1, 0, -1, 0, 0, 0, 1}, 1.0f, {{31, 3.0f}}},
      // The same in a window of 15 of the 25 coefficients counts 25/15 times.
      {"three ones in a partial window", kxt::zg3Subblock(0, 5, 5, 0, 4, 0, 2), {1, 0, -1, 0, 0, 0, 1}, 1.0f,
       {{31, 3.0f * 25.0f / 15.0f}}},
      // Magnitude 5 = 101b: significant on plane 29 (fraction bits 01 -> sig[32] =
      // 1.5, times 2^4), refined on 30 (ref[32] = 0.25, times 2^2) and on 31 (0.25).
      {"one five", kxt::zg3Subblock(0, 2, 2, 0, 1, 0, 1), {0, 5, 0, 0}, 1.0f, {{29, 24.0f}, {30, 1.0f}, {31, 0.25f}}},
      {"one five weighted", kxt::zg3Subblock(4, 2, 2, 0, 1, 0, 1), {0, -5, 0, 0}, 0.0625f,
       {{29, 1.5f}, {30, 0.0625f}, {31, 0.015625f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> coefs = c.coefs;
    // The cases list only the leading coefficients; the rest of the width by height array must
    // exist and be zero.
    coefs.resize(static_cast<size_t>(c.g.width) * c.g.height, 0);
    int32_t* ptr = coefs.data();
    std::vector<ZG3PlaneData> planes(32);
    SubblockEncode encoder(SubblockImageInfo(c.g, 1), &ptr, planes.data(), -1, 0, 0);
    MSE_LUT lut;
    lut.setWeight(c.weight);
    ASSERT_EQ(encoder.encode(lut, false), 0u);
    int present = 0;
    // Counting the present planes and then checking the listed ones shows that no other plane was
    // written.
    for (int p = 0; p < 32; ++p) present += planes[p].isPresent();
    EXPECT_EQ(present, static_cast<int>(c.planes.size()));
    for (const auto& [p, estimate] : c.planes) {
      EXPECT_TRUE(planes[p].isPresent()) << p;
      EXPECT_EQ(planes[p].value, upperHalf(estimate)) << "plane " << p;
    }
  }
}

TEST(ZG3SubblockEncoder, SkipLeavesEveryPlaneAbsent) {
  std::vector<int32_t> coefs(16, 9);
  int32_t* ptr = coefs.data();
  std::vector<ZG3PlaneData> planes(64);
  // Entry 40 lies in the second group of 32 planes. The first loop below runs before encode, so it
  // shows that the constructor itself clears old entries for both image planes.
  uint8_t* stale = new uint8_t[3]{1, 2, 3};
  planes[40].set(stale, true, 3, 7, false);
  SubblockEncode encoder(SubblockImageInfo(kxt::zg3Subblock(0, 4, 4, 0, 3, 0, 3), 2), &ptr, planes.data(), -1, 0, 0);
  for (const auto& plane : planes) EXPECT_FALSE(plane.isPresent());
  EXPECT_EQ(encoder.encode(MSE_LUT(), true), 0u);
  for (const auto& plane : planes) EXPECT_FALSE(plane.isPresent());
}

TEST(ZG3SubblockEncoder, OffsetsAddressTheCallersArray) {
  // Subblock at column 3, row 2 of a 10-wide array: stride and offsets pick it out.
  std::vector<int32_t> array(10 * 8, 1000);
  // The values run from -3 to 3, so both signs and zero occur, and a read outside the subblock
  // would bring in 1000.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) array[(2 + y) * 10 + 3 + x] = x - y;
  int32_t* ptr = array.data();
  std::vector<ZG3PlaneData> planes(32);
  const auto g = kxt::zg3Subblock(2, 4, 4, 0, 3, 0, 3);
  SubblockEncode encoder(SubblockImageInfo(g, 1), &ptr, planes.data(), 10, 3, 2);
  ASSERT_EQ(encoder.encode(MSE_LUT(), false), 0u);
  ZG3SubblockData data;
  ASSERT_EQ(data.setGeometry(g, 1), 0u);
  // The decoder gets its own copy of each plane, under the same geometry the encoder used.
  for (int p = 0; p < 32; ++p) ASSERT_EQ(data.plane(0, p).performDeepCopy(planes[p]), 0u);
  std::vector<int32_t> out(16);
  int32_t* outPtr = out.data();
  ASSERT_EQ(data.decode(&outPtr, 4, 0, false), 0u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], x - y);
}

TEST(ZG3SubblockEncoder, BypassPacksDecisionsMostSignificantBitFirst) {
  std::vector<int32_t> coefs(4);
  int32_t* ptr = coefs.data();
  std::vector<ZG3PlaneData> planes(32);
  SubblockEncode encoder(SubblockImageInfo(kxt::zg3Subblock(0, 2, 2, 0, 1, 0, 1), 1), &ptr, planes.data(), -1, 0, 0);
  // The first eight decisions read 10110001, which is 0xB1; the last two fill the top of a second
  // byte, 11000000 or 0xC0, with zeros below.
  const uint8_t decisions[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
  ASSERT_EQ(encoder.bac_bypass_encode_one_plane(decisions, decisions + 10, 0x1234, 0, 9), 0u);
  const ZG3PlaneData& plane = planes[9];
  ASSERT_TRUE(plane.isPresent());
  EXPECT_TRUE(plane.isRaw());
  EXPECT_EQ(plane.value, 0x1234);
  ASSERT_EQ(plane.length, 2u);
  EXPECT_EQ(plane.data[0], 0xB1);
  EXPECT_EQ(plane.data[1], 0xC0);
  // No decisions: no bytes, absent.
  ASSERT_EQ(encoder.bac_bypass_encode_one_plane(decisions, decisions, 0, 0, 10), 0u);
  EXPECT_FALSE(planes[10].isPresent());
  // The encoder was built for one image plane, so image plane index 1 is out of range and is
  // refused.
  EXPECT_EQ(encoder.bac_bypass_encode_one_plane(decisions, decisions + 1, 0, 1, 10), KX_STS_ZorbelBadArgument);
}
