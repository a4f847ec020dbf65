/*
 * Checks a stage that maps samples linearly from a source range to a destination range, and can
 * change the data type on the way. The arithmetic is tested on single pixels through the static
 * transformPixel(), with clamping, rounding, infinities and NaN. Tests on the stage itself then
 * cover which types and ranges initialize() accepts, which modification flags are reported, and
 * what a read returns. Sources are pattern readers, so the input of any pixel is known.
 */
#include "apps/export/kxi_dynamicRangeFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

// One-band pixel of the given type, used for range limits as well as samples. The double is
// converted to that type, so limits and input go through the same conversion.
KXIPixel gray(KXIDataType type, double value) {
  KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, type);
  pixel.setSampleValuesFromDouble(value);
  return pixel;
}

// Covers the types that transformPixel() is tested with. The fallback is a value no case expects,
// so an uncovered type fails the comparison.
double valueOf(const KXIPixel& pixel) {
  switch (pixel.getDataType()) {
    case KXI_DATATYPE_UINT8: return pixel.getSampleValueUint8(0);
    case KXI_DATATYPE_SINT8: return pixel.getSampleValueSint8(0);
    case KXI_DATATYPE_UINT16: return pixel.getSampleValueUint16(0);
    case KXI_DATATYPE_SINT16: return pixel.getSampleValueSint16(0);
    case KXI_DATATYPE_FLOAT32: return pixel.getSampleValueFloat32(0);
    default: return -12345;
  }
}

}  // namespace

// Integer results are rounded by adding 0.5 and taking the floor: 2048 * 255 / 4095 is 127.53 and
// gives 128, and -0.7 gives floor(-0.2) = -1, where cutting off the fraction would give 0. Float
// results aren't rounded. Input outside the source range ends at the nearer destination limit, and
// NaN, which is neither above nor below, must give the minimum.
TEST(DynamicRangeFilter, TransformsOneSample) {
  struct Case {
    const char* name;
    KXIDataType srcType;
    double sMin, sMax, in;
    KXIDataType dstType;
    double dMin, dMax, out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"12 bits onto 8", KXI_DATATYPE_UINT16, 0, 4095, 2048, KXI_DATATYPE_UINT8, 0, 255, 128},
      {"below the source clamps", KXI_DATATYPE_UINT16, 100, 200, 50, KXI_DATATYPE_UINT8, 10, 250, 10},
      {"above the source clamps", KXI_DATATYPE_UINT16, 100, 200, 60000, KXI_DATATYPE_UINT8, 10, 250, 250},
      {"floors towards minus infinity", KXI_DATATYPE_SINT16, 0, 10, -7, KXI_DATATYPE_SINT8, -128, 127, -128},
      {"negative rounding", KXI_DATATYPE_FLOAT32, -10, 10, -0.7f, KXI_DATATYPE_SINT8, -10, 10, -1},
      {"float keeps fractions", KXI_DATATYPE_UINT8, 0, 255, 128, KXI_DATATYPE_FLOAT32, 0, 1, double(float(128.0 / 255))},
      // Values no integer type holds are clamped before the conversion.
      {"huge float into uint8", KXI_DATATYPE_FLOAT32, 0, 1, 1e30, KXI_DATATYPE_UINT8, 0, 255, 255},
      {"minus infinity into uint16", KXI_DATATYPE_FLOAT32, 0, 1, -inf, KXI_DATATYPE_UINT16, 0, 65535, 0},
      {"NaN gives the minimum", KXI_DATATYPE_FLOAT32, 0, 1, nan, KXI_DATATYPE_SINT16, -5, 5, -5},
      {"NaN into float", KXI_DATATYPE_FLOAT32, 0, 1, nan, KXI_DATATYPE_FLOAT32, 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output pixel must have the destination type before the call. Its value of 0 is only a
    // placeholder.
    KXIPixel out = gray(c.dstType, 0);
    ASSERT_EQ(KXIDynamicRangeFilter::transformPixel(gray(c.srcType, c.sMin), gray(c.srcType, c.sMax),
                                                    gray(c.srcType, c.in), gray(c.dstType, c.dMin),
                                                    gray(c.dstType, c.dMax), out),
              KX_STS_Success);
    EXPECT_EQ(valueOf(out), c.out);
  }
}

// The first part refuses source types in initialize(). The second has a supported 8-bit source, so
// there it is the 32-bit destination that must be refused, with a different status.
TEST(DynamicRangeFilter, UnsupportedTypesAreRefused) {
  for (KXIDataType type : {KXI_DATATYPE_UINT32, KXI_DATATYPE_SINT32, KXI_DATATYPE_FLOAT64}) {
    kxt::PatternSpec spec;
    spec.bands = 1;
    spec.dataType = type;
    auto reader = kxt::makePatternReader(spec);
    KXIDynamicRangeFilter* filter = KXIDynamicRangeFilter::create();
    EXPECT_EQ(filter->initialize(reader.get(), nullptr, nullptr, KXI_DATATYPE_INVALID), 50201);
    // The reference from create() has to be given back even though initialize() failed.
    filter->release();
  }
  KXIPixel out = gray(KXI_DATATYPE_UINT32, 0);
  EXPECT_EQ(KXIDynamicRangeFilter::transformPixel(gray(KXI_DATATYPE_UINT8, 0), gray(KXI_DATATYPE_UINT8, 9),
                                                  gray(KXI_DATATYPE_UINT8, 3), gray(KXI_DATATYPE_UINT32, 0),
                                                  gray(KXI_DATATYPE_UINT32, 9), out),
            KX_STS_UnsupportedDatatypeTransform);
}

// A source range of 7 to 7 has no width to divide by and is replaced by the full 0 to 255, so
// input 0 becomes the destination minimum, 10. Used literally, it would leave no usable scale. A
// destination needs its minimum below its maximum, so equal limits are refused there.
TEST(DynamicRangeFilter, RangesDecideWhatTheFilterDoes) {
  struct Case {
    const char* name;
    double sMin, sMax, dMin, dMax;
    KX_STATUS status;
    uint32_t mods;
    double lowOut;  // the output of input 0
  };
  const Case cases[] = {
      {"equal ranges pass through", 0, 255, 0, 255, KX_STS_Success, 0, 0},
      {"stretch", 50, 100, 0, 255, KX_STS_Success, KXI_MODIFICATION_ALTERED_COLOR, 0},
      {"empty source range means the full type", 7, 7, 10, 20, KX_STS_Success, KXI_MODIFICATION_ALTERED_COLOR, 10},
      {"inverted destination", 0, 255, 20, 10, KX_STS_InvalidDynamicRange, 0, 0},
      {"empty destination", 0, 255, 10, 10, KX_STS_InvalidDynamicRange, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::PatternSpec spec;
    spec.bands = 1;
    auto reader = kxt::makePatternReader(spec);
    KXIDynamicRangeFilter* filter = KXIDynamicRangeFilter::create();
    const KXIPixel sMin = gray(KXI_DATATYPE_UINT8, c.sMin), sMax = gray(KXI_DATATYPE_UINT8, c.sMax);
    const KX_STATUS status = filter->initialize(reader.get(), &sMin, &sMax, gray(KXI_DATATYPE_UINT8, c.dMin),
                                                gray(KXI_DATATYPE_UINT8, c.dMax));
    EXPECT_EQ(status, c.status);
    // Refused ranges leave no filter to read from, so mods and lowOut mean nothing in those cases.
    if (status == KX_STS_Success) {
      // Masked to the two flags this filter is tested for, so other bits can't disturb the
      // comparison.
      EXPECT_EQ(filter->getModifications(KXIScene(0, 0, 1, 1, 1.0)) & (KXI_MODIFICATION_ALTERED_COLOR | KXI_MODIFICATION_CHANGED_DATATYPE), c.mods);
      KXISceneBuffer buffer(filter->getPixelProps(), 64, 48);
      ASSERT_EQ(filter->read(KXIScene(0, 0, 64, 48, 1.0), buffer), KX_STS_Success);
      EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(0, 0, 0)), c.lowOut);  // pattern value 0 at (0, 0)
    }
    filter->release();
  }
}

// Only a target type is given, so the full range of one type is mapped onto the full range of the
// other, here 0 to 65535 onto 0 to 255.
TEST(DynamicRangeFilter, ConvertsTypeOfBandSelectedReads) {
  kxt::PatternSpec spec;
  spec.bands = 3;
  spec.dataType = KXI_DATATYPE_UINT16;
  auto reader = kxt::makePatternReader(spec);
  KXIDynamicRangeFilter* filter = KXIDynamicRangeFilter::create();
  ASSERT_EQ(filter->initialize(reader.get(), KXI_DATATYPE_UINT8), KX_STS_Success);
  EXPECT_EQ(filter->getDataType(), KXI_DATATYPE_UINT8);
  EXPECT_TRUE(filter->getModifications(KXIScene(0, 0, 1, 1, 1.0)) & KXI_MODIFICATION_CHANGED_DATATYPE);
  // The filter keeps the band order, so this is source band 2 as well. In the one-band buffer it
  // is found at index 0.
  const uint16_t only = 2;
  const KXIPixel request(filter->getPixelProps(), &only, 1);
  KXISceneBuffer buffer(request, 64, 48);
  ASSERT_EQ(filter->read(KXIScene(0, 0, 64, 48, 1.0), buffer), KX_STS_Success);
  const double in = kxt::patternValue(KXI_DATATYPE_UINT16, 10, 20, 2);
  // The scale is 1/257, so an input of 1000 gives 3.89 and rounds to 4. It is computed in float
  // because a value close to a half could round the other way in double.
  const float scale = 255.0f / 65535.0f;
  EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(10, 20, 0)), uint8_t(std::floor(scale * float(in) + 0.5f)));
  filter->release();
}
