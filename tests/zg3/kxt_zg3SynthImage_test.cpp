// The synthesiser's colour transform and image layouts: the coefficients it codes
// decode, through the reference inverse, to the samples at every output level.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "support/kxt_zg3ColorTransform.h"
#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_colorTransform.h"
#include "zg3/zg3_imageInfo.h"

using namespace kxt;
using namespace Kestrimond;

TEST(ZG3SynthColor, ForwardThenInverseRestoresEveryTriple) {
  // Small samples, 16-bit samples and differences far beyond 2^14, where a 32-bit
  // product would overflow.
  struct Range {
    int32_t low, high;
  } ranges[] = {{0, 255}, {0, 65535}, {-32768, 32767}, {-2000000, 2000000}};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(11);
  for (const Range& r : ranges) {
    std::uniform_int_distribution<int32_t> value(r.low, r.high);
    std::vector<int32_t> b0(4000), b1(4000), b2(4000);
    for (size_t i = 0; i < b0.size(); ++i) {
      b0[i] = value(random);
      b1[i] = value(random);
      b2[i] = value(random);
    }
    // The transform works in place, so it gets copies and the originals stay available for the
    // comparison.
    auto c0 = b0, c1 = b1, c2 = b2;
    zg3ForwardColorTransform(c0.data(), c1.data(), c2.data(), c0.size());
    // Without this check a forward and an inverse that both did nothing would pass the test.
    EXPECT_NE(b0, c0);
    zg3ReferenceInverseColorTransform(c0.data(), c1.data(), c2.data(), c0.size());
    EXPECT_EQ(b0, c0) << r.high;
    EXPECT_EQ(b1, c1) << r.high;
    EXPECT_EQ(b2, c2) << r.high;
  }
}

// The decoder's inverse, written from the same formulas by other hands, undoes the
// test-side forward transform, and the codec's own forward transform agrees with it,
// over the direct range and far beyond it.
TEST(ZG3SynthColor, CodecTransformersAgreeWithTheTestSide) {
  // Both forward transforms start from the same triples, one result going to c and the other to d,
  // and must agree value for value. The ranges are symmetric around zero, so rounding of negative
  // values is covered too.
  std::mt19937 random(5);
  for (int32_t limit : {255, 19911, 65535, 2000000}) {
    std::uniform_int_distribution<int32_t> value(-limit, limit);
    const int32_t count = 3000;
    std::vector<int32_t> b0(count), b1(count), b2(count);
    for (int32_t i = 0; i < count; ++i) {
      b0[i] = value(random);
      b1[i] = value(random);
      b2[i] = value(random);
    }
    auto c0 = b0, c1 = b1, c2 = b2;
    zg3ForwardColorTransform(c0.data(), c1.data(), c2.data(), c0.size());
    auto d0 = b0, d1 = b1, d2 = b2;
    int32_t* codec[3] = {d0.data(), d1.data(), d2.data()};
    ZG3ColorTransformSupport::RGB2YIQ().transform(codec, count, 0, count, 1);
    EXPECT_EQ(c0, d0) << limit;
    EXPECT_EQ(c1, d1) << limit;
    EXPECT_EQ(c2, d2) << limit;
    // The codec's inverse is fed the test side's output and not the codec's own, so matching
    // errors in the codec's two directions cannot cancel out here.
    int32_t* coded[3] = {c0.data(), c1.data(), c2.data()};
    ZG3ColorTransformSupport::YIQ2RGB().transform(coded, count, 0, count, 1);
    EXPECT_EQ(b0, c0) << limit;
    EXPECT_EQ(b1, c1) << limit;
    EXPECT_EQ(b2, c2) << limit;
  }
}

// Equal red, green and blue must give that same value as luminance and exactly zero for the other
// two bands, with no rounding residue even at 65535 or for a negative value.
TEST(ZG3SynthColor, GrayAndBlackMapToLuminanceOnly) {
  for (int32_t v : {0, 1, 77, 255, 65535, -40}) {
    // The three variables carry red, green and blue in and are overwritten with the transformed
    // bands, which their names describe.
    int32_t y = v, i = v, q = v;
    zg3ForwardColorTransform(&y, &i, &q, 1);
    EXPECT_EQ(v, y);
    EXPECT_EQ(0, i);
    EXPECT_EQ(0, q);
  }
}

namespace {

// One image layout without a subblock size, as specOf uses 16 for every row.
struct LayoutCase {
  const char* name;
  ZG3DataType type;
  ZG3ColorSpace space;
  uint16_t bands;
  uint32_t width, height;
  uint8_t levels;
};

// The order of the rows matters: ImageInformationDescribesTheCoding pairs them by index with its
// own table, and RefusesWhatNoValidFileHolds relies on row 0 being a one-band 8-bit image. Add new
// rows at the end, together with their expected values.
const LayoutCase kLayouts[] = {
    {"gray u8", ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 45, 38, 3},
    {"rgb u8", ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 40, 33, 2},
    {"rgb u16", ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_RGB, 3, 31, 64, 3},
    {"cmyk u8", ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 4, 20, 27, 2},
    {"multiband s16", ZG3_DATATYPE_SINT16, ZG3_COLORSPACE_MULTISPECTRAL, 5, 19, 22, 2},
    {"gray float", ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_GRAY, 1, 26, 17, 2},
};

ZG3SynthImageSpec specOf(const LayoutCase& c) {
  return zg3MakeSpec(c.width, c.height, c.bands, c.type, c.space, c.levels, 16);
}

}  // namespace

TEST(ZG3SynthImage, CodedCoefficientsDecodeToTheSamplesAtEveryLevel) {
  for (const LayoutCase& c : kLayouts) {
    const ZG3SynthImageSpec spec = specOf(c);
    const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 5));
    // Only RGB and CMYK rows go through the colour transform; the gray and multispectral ones are
    // coded band by band.
    const bool transformed = c.space == ZG3_COLORSPACE_RGB || c.space == ZG3_COLORSPACE_CMYK;
    EXPECT_EQ(transformed, image.hasColorTransform()) << c.name;
    // Level 0 is the full size and each further level halves it, so a row with 3 levels is checked
    // at four sizes.
    for (int g = 0; g <= c.levels; ++g) {
      const std::vector<ZG3Grid> decoded = zg3ReferenceDecode(image.coded, c.levels, image.hasColorTransform(), g);
      ASSERT_EQ(size_t(c.bands), decoded.size());
      for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(image.expected(b, g), decoded[b]) << c.name << " level " << g;
    }
    if (transformed) {
      // The planes hold Y, I, Q: without the inverse the first band is not the red one.
      EXPECT_NE(image.samples[0], zg3ReferenceDecode(image.coded, c.levels, false, 0)[0]) << c.name;
      // A fourth band (black) is coded as it is.
      if (c.bands > 3) {
        // The transform mixes the first three bands only, so black must come back even when the
        // inverse is left out.
        EXPECT_EQ(image.samples[3], zg3ReferenceDecode(image.coded, c.levels, false, 0)[3]);
      }
    }
  }
}

TEST(ZG3SynthImage, DeliveredSamplesStayWithinTheDynamicRange) {
  // A white square on black overshoots in the low-pass bands at its edges.
  ZG3SynthImageSpec spec = zg3MakeSpec(24, 24, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  // The square covers x from 5 to 13 and y from 6 to 12, so it is 9 x 7 samples with sharp edges
  // on all sides.
  ZG3Grid square(24, 24, 0);
  for (uint32_t y = 6; y < 13; ++y) {
    for (uint32_t x = 5; x < 14; ++x) square.at(x, y) = 255;
  }
  const ZG3SynthImage image = zg3SynthesizeImage(spec, {square});
  // At full size the decode is exact and within range, so clamping has nothing to change.
  EXPECT_EQ(square, image.delivered(0, 0));
  // Records whether a value really left the range. If none did, the clamping comparisons below
  // would hold without testing anything, so the test demands at least one.
  bool overshoots = false;
  for (unsigned g = 1; g <= 2; ++g) {
    const ZG3Grid& expected = image.expected(0, g);
    const ZG3Grid delivered = image.delivered(0, g);
    for (size_t i = 0; i < expected.values.size(); ++i) {
      overshoots |= expected.values[i] < 0 || expected.values[i] > 255;
      EXPECT_EQ(std::clamp(expected.values[i], 0, 255), delivered.values[i]) << g << " " << i;
    }
  }
  EXPECT_TRUE(overshoots);
}

TEST(ZG3SynthImage, ImageInformationDescribesTheCoding) {
  // The rows match kLayouts by index. The limits of the last row are never read, because the float
  // image takes the other branch below.
  struct Expect {
    uint32_t coding, transform;
    int32_t low, high;
  } expects[] = {{1, 1, 0, 255}, {8, 10, 0, 255}, {8, 10, 0, 65535}, {9, 13, 0, 255}, {5, 1, -32768, 32767}, {1, 1, 0, 0}};
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    const LayoutCase& c = kLayouts[i];
    const ZG3SynthImage image = zg3SynthesizeImage(specOf(c), zg3PatternBands(specOf(c), 9));
    const auto info = image.makeImageInfo(4);
    EXPECT_EQ(4u, info->imageNumber);
    EXPECT_EQ(32u, info->numBitplanes);
    EXPECT_EQ(0u, info->aux1) << c.name;
    EXPECT_EQ(0u, info->auxWord) << c.name;
    EXPECT_EQ(uint32_t(c.space), info->colorSpace) << c.name;
    EXPECT_EQ(expects[i].coding, info->codingColorSpace) << c.name;
    EXPECT_EQ(expects[i].transform, info->colorTransform) << c.name;
    EXPECT_EQ(0u, info->checkGeometry()) << c.name;
    // Float samples are coded as quantised integers, so the step and minimum must be stored to
    // recover them. Their range depends on the pattern, so only its order is checked.
    if (c.type == ZG3_DATATYPE_FLOAT32) {
      ASSERT_NE(nullptr, info->getQuantizationInfo());
      EXPECT_EQ(0.5f, info->getQuantizationInfo()[0].step);
      EXPECT_EQ(10.0f, info->getQuantizationInfo()[0].minimum);
      EXPECT_LE(info->rangeMin, info->rangeMax);
    } else {
      // Integer samples are coded as they are, so no quantisation table may appear, and the range
      // follows from the sample type: signed 16-bit gives -32768 to 32767.
      EXPECT_EQ(nullptr, info->getQuantizationInfo());
      EXPECT_EQ(expects[i].low, info->rangeMin) << c.name;
      EXPECT_EQ(expects[i].high, info->rangeMax) << c.name;
    }
  }
}

TEST(ZG3SynthImage, RefusesWhatNoValidFileHolds) {
  ZG3SynthImageSpec spec = specOf(kLayouts[0]);
  // One level more than the image size allows, which is the smallest number that must be refused.
  spec.wavelet.levels = uint8_t(ZG3ImageInfo::calcMaxNLev(spec.width, spec.height) + 1);
  EXPECT_THROW(zg3SynthesizeImage(spec, zg3PatternBands(spec, 1)), std::invalid_argument);
  // The specification is rebuilt because the step above left it invalid; otherwise the next
  // refusal could come from the levels.
  spec = specOf(kLayouts[0]);
  std::vector<ZG3Grid> bands = zg3PatternBands(spec, 1);
  // 256 is the first value that does not fit an 8-bit sample, and one such sample is enough.
  bands[0].at(0, 0) = 256;
  EXPECT_THROW(zg3SynthesizeImage(spec, bands), std::invalid_argument);
  // RGB needs three bands and this specification has one. The pattern is generated afresh, so the
  // bad sample above plays no part in the refusal.
  spec.colorSpace = ZG3_COLORSPACE_RGB;
  EXPECT_THROW(zg3SynthesizeImage(spec, zg3PatternBands(spec, 1)), std::invalid_argument);
}
