/*
 * Tests static helpers that describe pixel data types and color spaces and do the arithmetic for
 * display ranges, scaled dimensions and power-of-two magnifications. Most are checked against
 * tables of inputs and exact results, including values outside the known range and the limits
 * where a size no longer fits. The helpers are called independently, except where one conversion's
 * result is fed into its inverse.
 */
#include "image/kxi_utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/kxi_status.h"

using namespace Kestrimond;

namespace {

TEST(KXIUtilsTest, DataTypeTable) {
  struct Case {
    uint32_t type;
    uint32_t bytes;
    bool isSigned;
    bool integral;
    double min;
    double max;
  };
  // Types are given as raw numbers so that 9 and 0xFFFFFFFF can stand for unknown values, which
  // must report zero bytes and an empty range. The two floating-point types, 7 and 8, report 0 to
  // 1 and not their numeric limits.
  const Case cases[] = {
      {0, 0, false, false, 0, 0},
      {1, 1, false, true, 0, 255},
      {2, 1, true, true, -128, 127},
      {3, 2, false, true, 0, 65535},
      {4, 2, true, true, -32768, 32767},
      {5, 4, false, true, 0, 4294967295.0},
      {6, 4, true, true, -2147483648.0, 2147483647.0},
      {7, 4, true, false, 0.0, 1.0},
      {8, 8, true, false, 0.0, 1.0},
      {9, 0, false, false, 0, 0},
      {0xFFFFFFFF, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto type = static_cast<KXIDataType>(c.type);
    EXPECT_EQ(KXIUtils::getNumBytes(type), c.bytes);
    EXPECT_EQ(KXIUtils::isSigned(type), c.isSigned);
    EXPECT_EQ(KXIUtils::isIntegral(type), c.integral);
    EXPECT_EQ(KXIUtils::getMinValue(type), c.min);
    EXPECT_EQ(KXIUtils::getMaxValue(type), c.max);
  }
}

TEST(KXIUtilsTest, ColorSpaceHelpers) {
  struct Case {
    KXIColorSpace cs;
    unsigned minSamples;
    KXIColorSpace withoutAlpha;
    bool alpha;
  };
  // Removing alpha from a premultiplied space yields the plain one, and the K of YIQK counts as a
  // fourth sample but not as alpha.
  const Case cases[] = {
      {KXI_COLORSPACE_INVALID, 0, KXI_COLORSPACE_INVALID, false},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_COLORSPACE_GRAYSCALE, false},
      {KXI_COLORSPACE_MULTISPECTRAL, 1, KXI_COLORSPACE_MULTISPECTRAL, false},
      {KXI_COLORSPACE_MULTISPECTRALA, 2, KXI_COLORSPACE_MULTISPECTRAL, true},
      {KXI_COLORSPACE_RGBA_PM, 4, KXI_COLORSPACE_RGB, true},
      {KXI_COLORSPACE_CMYKA, 5, KXI_COLORSPACE_CMYK, true},
      {KXI_COLORSPACE_YIQK, 4, KXI_COLORSPACE_YIQK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    EXPECT_EQ(KXIUtils::getMinNumSamplesPerPixel(c.cs), c.minSamples);
    EXPECT_EQ(KXIUtils::getColorSpaceWithoutAlpha(c.cs), c.withoutAlpha);
    EXPECT_EQ(KXIUtils::hasAlphaBand(c.cs), c.alpha);
  }
}

// The expected results hold on a little-endian host, where big-endian data needs swapping once a
// sample has more than one byte.
TEST(KXIUtilsTest, NeedsSwappingOnlyForMultiByteBigEndian) {
  EXPECT_FALSE(KXIUtils::needsSwapping(KXI_DATATYPE_UINT8, KXI_ENDIAN_BIG));
  EXPECT_TRUE(KXIUtils::needsSwapping(KXI_DATATYPE_UINT16, KXI_ENDIAN_BIG));
  EXPECT_TRUE(KXIUtils::needsSwapping(KXI_DATATYPE_FLOAT64, KXI_ENDIAN_BIG));
  EXPECT_FALSE(KXIUtils::needsSwapping(KXI_DATATYPE_UINT16, KXI_ENDIAN_LITTLE));
  EXPECT_FALSE(KXIUtils::needsSwapping(KXI_DATATYPE_SINT32, KXI_ENDIAN_HOST));
}

TEST(KXIUtilsTest, WindowLevelAndMinMaxAreInverse) {
  double min = 0, max = 0, window = 0, level = 0;
  KXIUtils::convertWindowLevelToMinMax(256, 127.5, min, max);
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, 255.0);
  KXIUtils::convertMinMaxToWindowLevel(0, 255, window, level);
  EXPECT_EQ(window, 256.0);
  EXPECT_EQ(level, 127.5);
  // The window counts both end values: 3000 - (-100) + 1 = 3101, with the level at the midpoint
  // 1450. Going back, 1450 minus and plus 3100 / 2 gives -100 and 3000 again.
  KXIUtils::convertMinMaxToWindowLevel(-100, 3000, window, level);
  KXIUtils::convertWindowLevelToMinMax(window, level, min, max);
  EXPECT_EQ(min, -100.0);
  EXPECT_EQ(max, 3000.0);
}

TEST(KXIUtilsTest, DimsAtMagRoundUpAndRefuseOverflow) {
  struct Case {
    uint32_t width, height;
    double mag;
    KX_STATUS status;
    uint32_t w, h;
  };
  // Fractions round up, so 75 * 0.5 = 37.5 becomes 38. The last row is refused although 4000000000
  // would fit in uint32_t, while 2147483647 is still accepted.
  const Case cases[] = {
      {100, 75, 0.5, 0, 50, 38},
      {100, 75, 1.0, 0, 100, 75},
      {3, 1, 0.25, 0, 1, 1},
      {2147483647u, 1, 1.0, 0, 2147483647u, 1},
      {4294967295u, 1, 1.0, KX_STS_IntegerOverflow, 7, 7},
      {1, 2000000000u, 2.0, KX_STS_IntegerOverflow, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // The value 7 reveals any write on failure. Neither output may change, even when just one of
    // the two dimensions overflows.
    uint32_t w = 7, h = 7;
    EXPECT_EQ(KXIUtils::getDimsAtMag(c.width, c.height, c.mag, w, h), c.status);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(KXIUtilsTest, NumLevelsForIcon) {
  // The smaller side decides: 600 becomes 300, 150 and then 75, the first value not above 100,
  // after three halvings.
  EXPECT_EQ(KXIUtils::getNumLevelsForIcon(1000, 600, 100), 3);
  EXPECT_EQ(KXIUtils::getNumLevelsForIcon(1000, 600, 600), 0);
  EXPECT_EQ(KXIUtils::getNumLevelsForIcon(1000, 601, 600), 1);
  // An icon size of 0 is never reached: the count ends where halving stops.
  EXPECT_EQ(KXIUtils::getNumLevelsForIcon(4, 4, 0), 2);
}

TEST(KXIUtilsTest, OctavesAndSnapping) {
  // A magnification near a power of two counts as an octave, so 0.995 passes as 1 and 4.02 as 4.
  EXPECT_TRUE(KXIUtils::isOctave(0.995));
  EXPECT_TRUE(KXIUtils::isOctave(0.25));
  EXPECT_TRUE(KXIUtils::isOctave(4.02));
  EXPECT_FALSE(KXIUtils::isOctave(0.75));
  EXPECT_FALSE(KXIUtils::isOctave(0.3));

  struct Case {
    double mag, bias, expected;
  };
  // Bias 0 goes up to the next octave and bias 0.5 picks the nearest one on a log2 scale. For 0.3,
  // log2 is about -1.74, which gives -1 (0.5) with bias 0 and -2 (0.25) with bias 0.5.
  const Case cases[] = {
      {0.3, 0.5, 0.25}, {0.3, 0.0, 0.5}, {3.0, 0.0, 4.0}, {0.7, 0.5, 0.5}, {1.0, 0.0, 1.0}, {0.5, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KXIUtils::snapToOctave(c.mag, c.bias), c.expected) << c.mag << " bias " << c.bias;
  }
  EXPECT_EQ(KXIUtils::levelToMag(2), 0.25);
  EXPECT_EQ(KXIUtils::levelToMag(-1), 2.0);
  // Levels count halvings, so their sign is opposite to that of log2: 0.3 is nearest to 0.25,
  // level 2, and 3.0 is nearest to 4, level -2.
  EXPECT_EQ(KXIUtils::magToLevel(0.3), 2);
  EXPECT_EQ(KXIUtils::magToLevel(3.0), -2);
}

TEST(KXIUtilsTest, SnapToOctaveWithinAStagesRange) {
  // The stage overload needs just these two getters, so a local struct can take the place of a
  // real stage.
  struct Stage {
    double getMinMagnification() const { return 0.125; }
    double getMaxMagnification() const { return 1.0; }
  };
  const Stage stage;
  EXPECT_EQ(KXIUtils::snapToOctave(0.3, stage, 0.5), 0.25);
  EXPECT_EQ(KXIUtils::snapToOctave(0.01, stage, 0.5), 0.125);
  // Bias 0 would take 3.0 up to 4, and the stage's maximum then limits it to 1.
  EXPECT_EQ(KXIUtils::snapToOctave(3.0, stage, 0.0), 1.0);
}

TEST(KXIUtilsTest, VersionInfo) {
  int major = 0, minor = 0, revision = 0, build = 0;
  const char* branch = nullptr;
  KXIUtils::getVersionInfo(major, minor, revision, build, branch);
  EXPECT_EQ(major, 9);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(revision, 0);
  EXPECT_EQ(build, 3982);
  ASSERT_NE(branch, nullptr);
  // The branch text comes from the library itself, so the check does not depend on its wording,
  // but the numbers here must follow each version change.
  EXPECT_EQ(std::string(KXIUtils::getVersionString()), std::string("SDK Version 9.1.0.3982.") + branch);
}

}  // namespace
