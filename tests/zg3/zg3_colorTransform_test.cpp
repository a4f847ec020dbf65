/*
 * Checks the integer RGB/YIQ colour transform and the rules that select it. The per-sample pair
 * zg3ForwardYIQ and zg3InverseYIQ is held to a table of exact results and to random round trips.
 * The transformers that work on whole areas are then compared with that pair, so the table backs
 * them too. The remaining tests cover the default transform for two colour spaces, which
 * combinations are valid, and when create returns a transformer. Random inputs come from fixed
 * seeds.
 */
#include "zg3/zg3_colorTransform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3_kernelBuilds.h"

using namespace Kestrimond;

namespace {

struct Triple {
  int32_t a, b, c;
};

// Values worked out by hand from the lifting steps (14-bit constants, halves rounded up).
const struct {
  Triple rgb;
  // Can leave the range of the input: red at 255 gives a second value of 301, so 8-bit samples
  // need wider results.
  Triple yiq;
} kForwardCases[] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{255, 255, 255}, {255, 0, 0}},
    {{-7, -7, -7}, {-7, 0, 0}},
    {{255, 0, 0}, {76, 301, 106}},
    {{0, 255, 0}, {153, -141, -266}},
    {{0, 0, 255}, {26, -160, 160}},
    {{1, 2, 3}, {2, -1, 1}},
    {{-32768, 32767, 0}, {9830, -56639, -47629}},
    {{100000, -100000, 50000}, {-24997, 141426, 176781}},
};

TEST(ZG3ColorTransform, ForwardGivesExactIntegerResults) {
  for (const auto& c : kForwardCases) {
    Triple t = c.rgb;
    zg3ForwardYIQ(t.a, t.b, t.c);
    EXPECT_EQ(t.a, c.yiq.a) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
    EXPECT_EQ(t.b, c.yiq.b) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
    EXPECT_EQ(t.c, c.yiq.c) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
    // Starts from what the forward call left in t, since both work in place. A wrong forward
    // result can therefore fail the checks below as well; look at the three above first.
    zg3InverseYIQ(t.a, t.b, t.c);
    EXPECT_EQ(t.a, c.rgb.a);
    EXPECT_EQ(t.b, c.rgb.b);
    EXPECT_EQ(t.c, c.rgb.c);
  }
}

// Ranges cover 8-bit and 16-bit samples and differences far beyond what a 32-bit product
// of the constants could hold.
TEST(ZG3ColorTransform, InverseRestoresEveryTripleExactly) {
  // The difference of two samples can reach twice the range. At 1 << 27 that is 2^28, which still
  // fits in int32_t, but times a 14-bit constant it comes near 2^42 and needs a 64-bit product.
  const int32_t ranges[] = {255, 65535, 1 << 20, 1 << 27};
  std::mt19937 gen(7);
  for (int32_t range : ranges) {
    std::uniform_int_distribution<int32_t> dist(-range, range);
    for (int n = 0; n < 20000; ++n) {
      // Braces fix the order of the three draws from left to right; function arguments could be
      // drawn in any order.
      const Triple in{dist(gen), dist(gen), dist(gen)};
      Triple t = in;
      // A round trip alone also passes when both directions share the same mistake, so it needs
      // the fixed table above beside it.
      zg3ForwardYIQ(t.a, t.b, t.c);
      zg3InverseYIQ(t.a, t.b, t.c);
      ASSERT_EQ(t.a, in.a) << "range " << range;
      ASSERT_EQ(t.b, in.b) << "range " << range;
      ASSERT_EQ(t.c, in.c) << "range " << range;
    }
  }
}

TEST(ZG3ColorTransform, TransformersWorkInPlaceOnTheAddressedArea) {
  // A 4x3 area with stride 6 and offset 1: the samples outside must stay untouched.
  const int32_t stride = 6, offset = 1, width = 4, height = 3;
  std::vector<int32_t> band[3];
  for (int b = 0; b < 3; ++b) {
    band[b].resize(size_t(stride) * height);
    for (size_t i = 0; i < band[b].size(); ++i) {
      // The band term keeps the bands apart: index 7 holds -92, -79 and -66, so swapped pointers
      // would show. The cast comes before the subtraction because i is unsigned and the result can
      // be negative.
      band[b][i] = int32_t(i * 37 % 251) - 100 + b * 13;
    }
  }
  const std::vector<int32_t> orig[3] = {band[0], band[1], band[2]};
  int32_t* ptrs[3] = {band[0].data(), band[1].data(), band[2].data()};

  ZG3ColorTransformSupport::RGB2YIQ forward;
  forward.transform(ptrs, stride, offset, width, height);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t col = 0; col < stride; ++col) {
      const size_t i = size_t(r) * stride + col;
      Triple expect{orig[0][i], orig[1][i], orig[2][i]};
      // The offset applies to each row: columns 1 to 4 are inside, and row 1 starts at index 1 * 6
      // + 1 = 7. Columns 0 and 5 keep their original values as the expectation.
      const bool inside = col >= offset && col < offset + width;
      if (inside) {
        zg3ForwardYIQ(expect.a, expect.b, expect.c);
      }
      EXPECT_EQ(band[0][i], expect.a) << r << "," << col;
      EXPECT_EQ(band[1][i], expect.b) << r << "," << col;
      EXPECT_EQ(band[2][i], expect.c) << r << "," << col;
    }
  }
  ZG3ColorTransformSupport::YIQ2RGB inverse;
  inverse.transform(ptrs, stride, offset, width, height);
  for (int b = 0; b < 3; ++b) {
    // Compares whole buffers, so the columns outside the area are checked after the inverse too.
    EXPECT_EQ(band[b], orig[b]) << "band " << b;
  }
}

// The inverse over whole rows takes a faster path when every sample of a row is small;
// rows at the edge of that range, just beyond it, and mixed rows give what the per-sample
// inverse gives.
class ZG3ColorTransformBuilds : public kxt::ZG3KernelBuilds {};
INSTANTIATE_TEST_SUITE_P(Builds, ZG3ColorTransformBuilds, ::testing::Bool(), kxt::zg3KernelBuildName);

TEST_P(ZG3ColorTransformBuilds, RowInverseEqualsPerSampleInverseAcrossItsRanges) {
  const struct {
    const char* name;
    int32_t low, high;
    bool oneOutlier;
  } cases[] = {
      {"small", -4095, 4095, false}, {"edge", 4000, 4095, false},   {"negative edge", -4095, -4000, false},
      {"just beyond", 4096, 4200, false}, {"one outlier", -100, 100, true}, {"wide", -(1 << 30), 1 << 30, false},
  };
  std::mt19937 gen(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int32_t> dist(c.low, c.high);
    // An odd width, so no even-sized group of samples fills a row exactly.
    const int32_t width = 37, height = 5;
    std::vector<int32_t> band[3], want[3];
    for (int b = 0; b < 3; ++b) band[b].resize(size_t(width) * height);
    // Band 0 gets both signs even in the edge cases: 4000..4095 also yields -4095..-4000, while
    // bands 1 and 2 keep the sign of the range.
    for (auto& v : band[0]) v = (gen() & 1) ? dist(gen) : -dist(gen);
    for (int b = 1; b < 3; ++b)
      for (auto& v : band[b]) v = dist(gen);
    // Only row 2 holds a value above 4095, so a single call meets both small and mixed rows.
    if (c.oneOutlier) band[2][size_t(width) * 2 + 17] = 5000;
    for (int b = 0; b < 3; ++b) want[b] = band[b];
    for (size_t k = 0; k < want[0].size(); ++k) zg3InverseYIQ(want[0][k], want[1][k], want[2][k]);
    int32_t* ptrs[3] = {band[0].data(), band[1].data(), band[2].data()};
    ZG3ColorTransformSupport::YIQ2RGB().transform(ptrs, width, 0, width, height);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(band[b], want[b]) << "band " << b;
  }
}

// The default depends on direction: 10 to 8 gives 10, but 8 to 10 gives 0, although
// ValidCombinations accepts transform 4 for that pair.
TEST(ZG3ColorTransform, DefaultTransformOfColourSpacePairs) {
  const struct {
    uint32_t a, b, expect;
  } cases[] = {
      {10, 8, 10},   {10, 10, 1},  {10, 11, 0},   {5, 8, 10},  {11, 9, 13}, {9, 11, 0},
      {8, 10, 0},    {0, 10, 254}, {10, 17, 254}, {255, 1, 254}, {1, 1, 1},
      {10 + 64, 8, 10},  // alpha flags are ignored
      {11 + 128, 9, 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZG3ColorTransformSupport::getDefaultTransform(ZG3ColorSpace(c.a), ZG3ColorSpace(c.b)), c.expect)
        << c.a << "->" << c.b;
  }
}

// Direction matters here too: transform 10 leads from 10 or 5 to 8, and 4 leads back. Transform 1
// passes between some differing spaces, such as 10 and 5, but not from 10 to 8.
TEST(ZG3ColorTransform, ValidCombinations) {
  const struct {
    uint32_t a, b, t;
    bool valid;
  } cases[] = {
      {10, 10, 1, true}, {10, 5, 1, true},   {5, 1, 1, true},   {10, 8, 1, false}, {8, 10, 4, true},
      {8, 5, 4, true},   {8, 11, 4, false},  {9, 11, 7, true},  {9, 10, 7, false}, {10, 8, 10, true},
      {5, 8, 10, true},  {11, 8, 10, false}, {11, 9, 13, true}, {10, 9, 13, false}, {10, 8, 0, false},
      {10, 8, 254, false}, {10, 8, 3, false}, {10 + 64, 8 + 64, 10, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZG3ColorTransformSupport::validateCombination(ZG3ColorSpace(c.a), ZG3ColorSpace(c.b),
                                                            ZG3ColorTransform(c.t)),
              c.valid)
        << c.a << "," << c.b << "," << c.t;
  }
}

// A selection must contain bands 0, 1 and 2 for a three-band transform: the first three of four
// pass, while bands 1..3 fail despite the right count.
TEST(ZG3ColorTransform, CreateOnlyWhenTheImageAndSelectionAllowIt) {
  const struct {
    const char* name;
    uint32_t transform;
    uint16_t numBands;
    std::vector<uint16_t> selected;  // empty: no band set given
    bool expect;
  } cases[] = {
      {"no transform", 1, 3, {}, false},
      {"invalid transform", 254, 3, {}, false},
      {"RGB to YIQ, all bands", 10, 3, {}, true},
      {"YIQ to RGB, all bands", 4, 3, {}, true},
      {"CMYK to YIQK", 13, 4, {}, true},
      {"YIQK to CMYK", 7, 4, {}, true},
      {"full selection", 10, 3, {0, 1, 2}, true},
      {"two of three bands", 10, 3, {0, 2}, false},
      {"first three of four", 10, 4, {0, 1, 2}, true},
      {"bands 1..3 of four", 10, 4, {1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    ZG3ImageInfo info;
    info.colorTransform = c.transform;
    info.numBands = c.numBands;
    ZG3ComponentSet set;
    const ZG3ComponentSet* setPtr = nullptr;
    if (!c.selected.empty()) {
      set.setNumComponents(c.numBands);
      set.clearAll();
      for (uint16_t b : c.selected) {
        set.set(b);
      }
      setPtr = &set;
    }
    for (bool inverse : {false, true}) {
      auto t = ZG3ColorTransformSupport::create(info, inverse, setPtr);
      EXPECT_EQ(t != nullptr, c.expect) << c.name;
      if (t) {
        // The inverse argument alone picks the class: transform 4 with inverse false still must
        // not give a YIQ2RGB.
        const bool isInverse = dynamic_cast<ZG3ColorTransformSupport::YIQ2RGB*>(t.get()) != nullptr;
        EXPECT_EQ(isInverse, inverse) << c.name;
      }
    }
  }
}

}  // namespace
