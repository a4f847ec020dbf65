// The test-side forward wavelet against the reference inverse and the image
// information's subband table: every output level of every size rebuilds exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/kxt_zg3Wavelet.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_waveletLifting.h"

using namespace kxt;

TEST(ZG3SynthWavelet, RoundingTiesGoToEven) {
  struct Case {
    int32_t s, quarter, half;
  } cases[] = {{0, 0, 0}, {2, 0, 1}, {6, 2, 3}, {-2, 0, -1}, {-6, -2, -3}, {1, 0, 0},
               {3, 1, 2}, {-1, 0, 0}, {-3, -1, -2}, {5, 1, 2}, {-10, -2, -5}, {-15, -4, -8}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.quarter, zg3RoundQuarter(c.s)) << c.s;
    EXPECT_EQ(c.half, zg3RoundHalf(c.s)) << c.s;
  }
}

TEST(ZG3SynthWavelet, LiftingOfShortSignalsByHand) {
  // Even length: the missing even sample after the end mirrors x[N - 2]; odd length:
  // the missing detail after the last low sample repeats the last detail.
  struct Case {
    std::vector<int32_t> in, out;
  } cases[] = {
      {{10, 20, 40, 30}, {8, -5, 36, -10}},
      {{10, 20, 40, 30, 0}, {8, -5, 41, 10, 5}},
      {{7, 3}, {5, -4}},
      {{9}, {9}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> x = c.in;
    zg3ForwardLift(x.data(), uint32_t(x.size()), 1);
    EXPECT_EQ(c.out, x);
    zg3ReferenceInverseLift(x.data(), uint32_t(x.size()), 1);
    EXPECT_EQ(c.in, x);
  }
}

TEST(ZG3SynthWavelet, LiftingRoundTripsOverLengthsAndStrides) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> value(-70000, 70000);
  for (uint32_t n = 1; n <= 67; ++n) {
    for (ptrdiff_t stride : {1, 3}) {
      std::vector<int32_t> x(n * stride);
      for (int32_t& v : x) v = value(random);
      std::vector<int32_t> original = x;
      zg3ForwardLift(x.data(), n, stride);
      zg3ReferenceInverseLift(x.data(), n, stride);
      ASSERT_EQ(original, x) << "n " << n << " stride " << stride;
    }
  }
}

// The decoder's own row kernel, fed the forward lift's output in its buffer layout
// (index i holds position i - 1; the first index and the last one or two are symmetric
// extensions it fills itself), gives the signal back. Both sides were written from the
// same formulas by different hands, so this is where a misreading would show.
TEST(ZG3SynthWavelet, DecoderRowKernelUndoesTheForwardLift) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> value(-70000, 70000);
  for (int32_t n = 3; n <= 41; ++n) {
    std::vector<int32_t> x(n);
    for (int32_t& v : x) v = value(random);
    const std::vector<int32_t> original = x;
    zg3ForwardLift(x.data(), uint32_t(n), 1);
    const Kestrimond::ZG3LiftSupport support = Kestrimond::zg3GetLiftSupport(0, n - 1, n);
    ASSERT_EQ(-1, support.d);
    std::vector<int32_t> buffer(support.length(), 0);
    for (int32_t p = 0; p < n; ++p) buffer[p + 1] = x[p];
    Kestrimond::zg3LiftRow(buffer.data(), support.length(), 1, support.rightExt);
    ASSERT_EQ(original, std::vector<int32_t>(buffer.begin() + 1, buffer.begin() + 1 + n)) << "n " << n;
  }
}

namespace {

struct SizeCase {
  uint32_t width, height;
};

// Sizes from 3 to 130, odd and even, square and elongated.
const SizeCase kSizes[] = {{3, 3},   {3, 5},   {4, 4},   {5, 8},    {7, 130}, {16, 17},  {17, 16},
                           {33, 64}, {64, 65}, {65, 9},  {100, 77}, {130, 3}, {129, 130}, {128, 128}};

std::string label(const SizeCase& s, unsigned levels, bool random) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " levels " + std::to_string(levels) +
         (random ? " random corrections" : " zero corrections");
}

}  // namespace

TEST(ZG3SynthWavelet, ForwardThenReferenceInverseRebuildsEveryOutputLevel) {
  for (const SizeCase& size : kSizes) {
    const unsigned maxLevels = Kestrimond::ZG3ImageInfo::calcMaxNLev(size.width, size.height);
    const ZG3Grid image = zg3PatternGrid(size.width, size.height, -300, 65535, size.width * 131 + size.height);
    for (unsigned levels = 0; levels <= maxLevels; ++levels) {
      for (bool random : {false, true}) {
        ZG3WaveletOptions options;
        options.levels = uint8_t(levels);
        options.randomCorrections = random ? ~0ull : 0;
        options.seed = size.width + levels;
        const ZG3Wavelet w = zg3ForwardWavelet(image, options);
        ASSERT_EQ(image, w.expected[0]);
        for (int g = 0; g <= int(levels); ++g) {
          ASSERT_EQ(w.expected[g], zg3ReferenceInverseWavelet(w.subbands, w.levels, g))
              << label(size, levels, random) << " output level " << g;
        }
        if (random && levels > 0) {
          // The corrections are real: a decode that leaves one out is wrong.
          for (unsigned k = 1; k <= levels; ++k) {
            std::vector<ZG3Grid> dropped = w.subbands;
            std::fill(dropped[4 * k - 3].values.begin(), dropped[4 * k - 3].values.end(), 0);
            EXPECT_NE(w.expected[0], zg3ReferenceInverseWavelet(dropped, w.levels, 0)) << label(size, levels, random);
          }
        }
      }
    }
  }
}

TEST(ZG3SynthWavelet, SubbandSizesMatchTheImageInformationTable) {
  for (const SizeCase& size : kSizes) {
    const unsigned maxLevels = Kestrimond::ZG3ImageInfo::calcMaxNLev(size.width, size.height);
    for (unsigned levels = 0; levels <= maxLevels; ++levels) {
      Kestrimond::ZG3ImageInfo info;
      info.width = int32_t(size.width);
      info.height = size.height;
      info.numLevels = uint8_t(levels);
      info.numBands = 1;
      info.subblockSize = 16;
      info.numBitplanes = 32;
      ASSERT_EQ(0u, info.setup_subbands());
      ZG3WaveletOptions options;
      options.levels = uint8_t(levels);
      const ZG3Wavelet w = zg3ForwardWavelet(ZG3Grid(size.width, size.height, 5), options);
      ASSERT_EQ(size_t(info.numSubbands), w.subbands.size());
      for (size_t s = 0; s < w.subbands.size(); ++s) {
        EXPECT_EQ(info.getSubbands()[s].width, w.subbands[s].width) << label(size, levels, false) << " subband " << s;
        EXPECT_EQ(info.getSubbands()[s].height, w.subbands[s].height) << label(size, levels, false) << " subband " << s;
      }
    }
  }
}

TEST(ZG3SynthWavelet, ConstantImageHasNoDetail) {
  // Lifting of a constant signal leaves zero details and the constant as low-pass at
  // every level: a swapped subband role or a wrong edge rule breaks this.
  ZG3WaveletOptions options;
  options.levels = 3;
  const ZG3Wavelet w = zg3ForwardWavelet(ZG3Grid(37, 29, 123), options);
  for (size_t s = 1; s < w.subbands.size(); ++s) {
    for (int32_t v : w.subbands[s].values) ASSERT_EQ(0, v) << "subband " << s;
  }
  for (int32_t v : w.subbands[0].values) ASSERT_EQ(123, v);
}

TEST(ZG3SynthWavelet, MagnifiedOutputKeepsTheImageOnEvenPositions) {
  const ZG3Grid image = zg3PatternGrid(21, 14, 0, 255, 3);
  ZG3WaveletOptions options;
  options.levels = 2;
  options.randomCorrections = 3;
  const ZG3Wavelet w = zg3ForwardWavelet(image, options);
  for (int g : {-1, -2}) {
    const ZG3Grid big = zg3ReferenceInverseWavelet(w.subbands, w.levels, g);
    const uint32_t f = 1u << -g;
    ASSERT_EQ(image.width * f, big.width);
    ASSERT_EQ(image.height * f, big.height);
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) ASSERT_EQ(image.at(x, y), big.at(x * f, y * f)) << g;
    }
  }
}
