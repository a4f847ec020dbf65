/*
 * Checks how a KXIPixel takes on colours, source bands, data types and values, and how its colour
 * space relates to its samples. Pixels are built from a colour space, from another pixel with a
 * band selection, or from an array of samples, and are then read back through their getters.
 * Creating a pixel keeps the colour space it was given, while selecting bands, copying and
 * assigning work it out anew, so a copy may report another one than its original. The last test
 * compares pixels with each other by band, type and colour space.
 */
#include "image/kxi_pixel.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/kxi_status.h"

using namespace Kestrimond;

namespace {

std::vector<KXIColor> colorsOf(const KXIPixel& p) {
  std::vector<KXIColor> colors;
  for (unsigned short b = 0; b < p.getNumBands(); ++b) colors.push_back(p.getSample(b).getColor());
  return colors;
}

// The source band index is a band's place in the full image, not in this pixel, so selecting {2,
// 1} from RGB reads back as {2, 1} and not {0, 1}.
std::vector<unsigned> sourceBandsOf(const KXIPixel& p) {
  std::vector<unsigned> bands;
  for (unsigned short b = 0; b < p.getNumBands(); ++b) bands.push_back(p.getSample(b).getSourceBandIndex());
  return bands;
}

TEST(KXIPixelTest, CreatedSamplesTakeTheirColoursFromTheColorSpace) {
  struct Case {
    KXIColorSpace cs;
    unsigned short bands;
    std::vector<KXIColor> colors;
  };
  const auto M = KXI_COLOR_MULTISPECTRAL;
  // Bands past the colours a space defines become multispectral, as bands 3 and 4 of a five-band
  // RGB pixel do. CMY and YIQA get no colours of their own for their colour bands, yet alpha is
  // still marked as alpha.
  const Case cases[] = {
      {KXI_COLORSPACE_RGBA, 4, {KXI_COLOR_RED, KXI_COLOR_GREEN, KXI_COLOR_BLUE, KXI_COLOR_ALPHA}},
      {KXI_COLORSPACE_RGB, 5, {KXI_COLOR_RED, KXI_COLOR_GREEN, KXI_COLOR_BLUE, M, M}},
      {KXI_COLORSPACE_CMYKA_PM, 5,
       {KXI_COLOR_CYAN, KXI_COLOR_MAGENTA, KXI_COLOR_YELLOW, KXI_COLOR_BLACK, KXI_COLOR_ALPHA_PM}},
      {KXI_COLORSPACE_GRAYSCALEALPHA, 2, {KXI_COLOR_GRAY, KXI_COLOR_ALPHA}},
      {KXI_COLORSPACE_CMY, 3, {M, M, M}},
      {KXI_COLORSPACE_YIQA, 4, {M, M, M, KXI_COLOR_ALPHA}},
      {KXI_COLORSPACE_INVALID, 2, {M, M}},
      {KXI_COLORSPACE_MULTISPECTRAL, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    KXIPixel p(c.cs, c.bands, KXI_DATATYPE_UINT16);
    EXPECT_EQ(p.getColorSpace(), c.cs);
    EXPECT_EQ(colorsOf(p), c.colors);
    for (unsigned short b = 0; b < p.getNumBands(); ++b) {
      EXPECT_EQ(p.getSample(b).getSourceBandIndex(), b);
      EXPECT_EQ(p.getSample(b).getDataType(), KXI_DATATYPE_UINT16);
    }
  }
}

TEST(KXIPixelTest, BandSelectionDerivesTheColorSpace) {
  struct Case {
    KXIColorSpace cs;
    unsigned short bands;
    std::vector<unsigned short> list;
    KXIColorSpace expected;
    std::vector<unsigned> sourceBands;
  };
  // Indexes past the last band are dropped, so {3, 0, 9} on four bands leaves {3, 0}. The result
  // keeps a named space only when the selected bands make up a complete one, and their order does
  // not matter: RGBA without alpha is RGB, but YIQKA without K turns multispectral with alpha.
  const Case cases[] = {
      {KXI_COLORSPACE_RGBA, 4, {3, 0, 9}, KXI_COLORSPACE_MULTISPECTRALA, {3, 0}},
      {KXI_COLORSPACE_RGB, 3, {0, 1, 2}, KXI_COLORSPACE_RGB, {0, 1, 2}},
      {KXI_COLORSPACE_RGB, 3, {2}, KXI_COLORSPACE_MULTISPECTRAL, {2}},
      {KXI_COLORSPACE_RGB, 3, {2, 1}, KXI_COLORSPACE_MULTISPECTRAL, {2, 1}},
      {KXI_COLORSPACE_RGBA, 4, {0, 1, 2, 3}, KXI_COLORSPACE_RGBA, {0, 1, 2, 3}},
      {KXI_COLORSPACE_RGBA, 4, {0, 1, 2}, KXI_COLORSPACE_RGB, {0, 1, 2}},
      {KXI_COLORSPACE_RGBA_PM, 4, {2, 1, 0, 3}, KXI_COLORSPACE_RGBA_PM, {2, 1, 0, 3}},
      {KXI_COLORSPACE_CMYK, 4, {0, 1, 2}, KXI_COLORSPACE_CMY, {0, 1, 2}},
      {KXI_COLORSPACE_GRAYSCALEALPHA, 2, {0}, KXI_COLORSPACE_GRAYSCALE, {0}},
      {KXI_COLORSPACE_YIQ, 3, {0, 1, 2}, KXI_COLORSPACE_YIQ, {0, 1, 2}},
      {KXI_COLORSPACE_YIQ, 3, {0, 1}, KXI_COLORSPACE_MULTISPECTRAL, {0, 1}},
      {KXI_COLORSPACE_YIQKA, 5, {0, 1, 2, 3, 4}, KXI_COLORSPACE_YIQKA, {0, 1, 2, 3, 4}},
      {KXI_COLORSPACE_YIQKA, 5, {0, 1, 2, 4}, KXI_COLORSPACE_MULTISPECTRALA, {0, 1, 2, 4}},
      {KXI_COLORSPACE_MULTISPECTRAL, 6, {5, 4}, KXI_COLORSPACE_MULTISPECTRAL, {5, 4}},
      {KXI_COLORSPACE_PALETTE, 1, {0}, KXI_COLORSPACE_PALETTE, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cs " << std::hex << c.cs << " list size " << c.list.size());
    KXIPixel full(c.cs, c.bands, KXI_DATATYPE_UINT8);
    KXIPixel selected(full, c.list.data(), static_cast<unsigned short>(c.list.size()));
    EXPECT_EQ(selected.getColorSpace(), c.expected);
    EXPECT_EQ(sourceBandsOf(selected), c.sourceBands);
  }
}

TEST(KXIPixelTest, SelectionWithoutListTakesTheFirstBands) {
  KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8);
  // With a null list the count alone decides: 3 takes bands 0 to 2, and the 9 further down is cut
  // to the four bands there are.
  KXIPixel firstThree(rgba, nullptr, 3);
  EXPECT_EQ(firstThree.getColorSpace(), KXI_COLORSPACE_RGB);
  EXPECT_EQ(sourceBandsOf(firstThree), (std::vector<unsigned>{0, 1, 2}));
  KXIPixel all(rgba, nullptr, 9);
  EXPECT_EQ(all.getNumBands(), 4);
  EXPECT_EQ(all.getColorSpace(), KXI_COLORSPACE_RGBA);
  KXIPixel none(rgba, nullptr, 0);
  EXPECT_EQ(none.getNumBands(), 0);
}

TEST(KXIPixelTest, CopyingGenericallyCreatedPixelsDerivesMultispectral) {
  // CMY and RGBK pixels made from a colour space carry multispectral samples only.
  struct Case {
    KXIColorSpace cs;
    unsigned short bands;
    KXIColorSpace expected;
  };
  // YIQ and CMY both have three bands, but only YIQ survives the copy. Code that compares a copy's
  // colour space with the original's must expect a change for CMY, RGBK and the invalid space.
  const Case cases[] = {
      {KXI_COLORSPACE_CMY, 3, KXI_COLORSPACE_MULTISPECTRAL},
      {KXI_COLORSPACE_RGBK, 4, KXI_COLORSPACE_MULTISPECTRAL},
      {KXI_COLORSPACE_YIQ, 3, KXI_COLORSPACE_YIQ},
      {KXI_COLORSPACE_RGB, 3, KXI_COLORSPACE_RGB},
      {KXI_COLORSPACE_INVALID, 2, KXI_COLORSPACE_MULTISPECTRAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    KXIPixel original(c.cs, c.bands, KXI_DATATYPE_UINT8);
    KXIPixel copy(original);
    EXPECT_EQ(copy.getColorSpace(), c.expected);
    KXIPixel assigned;
    assigned = original;
    EXPECT_EQ(assigned.getColorSpace(), c.expected);
    EXPECT_EQ(assigned.getNumBands(), c.bands);
  }
}

TEST(KXIPixelTest, ConstructorFromSamplesCopiesThem) {
  // Source bands 4 and 7 differ from the positions 0 and 1, so a constructor that renumbered the
  // samples would fail below.
  KXISample samples[2] = {KXISample(4, KXI_COLOR_GRAY, KXI_DATATYPE_UINT16, nullptr),
                          KXISample(7, KXI_COLOR_ALPHA, KXI_DATATYPE_UINT16, nullptr)};
  samples[0].setValueUint16(1234);
  KXIPixel p(samples, 2, KXI_COLORSPACE_GRAYSCALEALPHA);
  EXPECT_EQ(p.getColorSpace(), KXI_COLORSPACE_GRAYSCALEALPHA);
  EXPECT_EQ(p.getSampleValueUint16(0), 1234);
  EXPECT_EQ(p.getSample(1).getSourceBandIndex(), 7);
  // When samples are passed, the invalid type argument does not decide anything: each sample
  // brings its own type, band index and value, and the result equals p.
  KXIPixel q(KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_INVALID, samples);
  EXPECT_EQ(p, q);
}

TEST(KXIPixelTest, SelfAssignmentLeavesThePixelUnchanged) {
  KXIPixel p(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  p.setSampleValueUint8(1, 77);
  KXIPixel& alias = p;
  // An assignment that freed its own samples before copying would lose the three bands and the 77.
  p = alias;
  EXPECT_EQ(p.getNumBands(), 3);
  EXPECT_EQ(p.getSampleValueUint8(1), 77);
}

TEST(KXIPixelTest, CommonDataTypeAndByteCounts) {
  KXISample samples[2] = {KXISample(0, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr),
                          KXISample(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr)};
  // Two types have no common one, so the pixel reports the invalid type and unsigned data. The
  // byte count still adds up as 1 + 2 = 3, and the largest sample takes 2.
  KXIPixel mixed(samples, 2, KXI_COLORSPACE_MULTISPECTRAL);
  EXPECT_EQ(mixed.getDataType(), KXI_DATATYPE_INVALID);
  EXPECT_FALSE(mixed.isSignedData());
  EXPECT_EQ(mixed.getNumBytes(), 3u);
  EXPECT_EQ(mixed.getMaxBytesPerSample(), 2u);

  KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_SINT16);
  EXPECT_EQ(rgba.getDataType(), KXI_DATATYPE_SINT16);
  EXPECT_TRUE(rgba.isSignedData());
  EXPECT_EQ(rgba.getNumBandsWithoutAlpha(), 3);
  EXPECT_EQ(rgba.getNumBytesWithoutAlpha(), 6u);
  EXPECT_EQ(rgba.getNumBytes(), 8u);

  KXIPixel empty;
  EXPECT_EQ(empty.getDataType(), KXI_DATATYPE_INVALID);
  EXPECT_EQ(empty.getMaxBytesPerSample(), 0u);
}

TEST(KXIPixelTest, BandSelectionListHoldsSourceBands) {
  KXIPixel full(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const unsigned short list[] = {2, 0};
  KXIPixel selected(full, list, 2);
  unsigned short* bands = nullptr;
  // getBandSelection returns a status, 0 on success, and hands over an array that the caller frees
  // with delete[]. The assertion stops the test before a null pointer could be read.
  ASSERT_EQ(selected.getBandSelection(bands), 0u);
  EXPECT_EQ(bands[0], 2);
  EXPECT_EQ(bands[1], 0);
  delete[] bands;
}

TEST(KXIPixelTest, ValuesMinMaxAndEquality) {
  KXIPixel p(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  EXPECT_TRUE(p.areSampleValuesMin());
  p.setSampleValuesToMax();
  EXPECT_TRUE(p.areSampleValuesMax());
  KXIPixel q(p);
  EXPECT_TRUE(p == q);
  q.setSampleValueUint8(2, 3);
  EXPECT_TRUE(p != q);
  EXPECT_FALSE(q.areSampleValuesMax());
  // 258 does not fit in 8 bits and wraps to 258 - 256 = 2 rather than stopping at 255.
  p.setSampleValuesFromDouble(258.0);
  EXPECT_EQ(p.getSampleValueUint8(0), 2);
  const uint8_t values[] = {9, 8, 7};
  p.setSampleValuesUint8(values);
  EXPECT_EQ(p.getSampleValueUint8(2), 7);
  EXPECT_TRUE(KXIPixel() == KXIPixel());
  EXPECT_TRUE(KXIPixel().areSampleValuesMin());
}

TEST(KXIPixelTest, BandIndexesBeyondTheBandCountAreRefused) {
  KXIPixel p(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  EXPECT_EQ(p.getSampleValueAddr(3), nullptr);
  // The 0 for a missing band cannot be told from a band that holds 0; getSampleValueAddr tells
  // them apart by returning null.
  EXPECT_EQ(p.getSampleValueUint8(3), 0);
  p.setSampleValueUint8(3, 1);  // ignored, no write past the samples
  p.setSampleValueAddr(5, "x");
  EXPECT_EQ(p.getSample(3).getDataType(), KXI_DATATYPE_INVALID);
}

TEST(KXIPixelTest, CompatibilityAndImpedanceChecks) {
  KXIPixel given3(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixel given2(KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_UINT8);
  KXIPixel given3x16(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  const unsigned short blue[] = {2};
  // wanted keeps source band 2. given3 has that band and is compatible although it has three bands
  // to one, whereas given2 stops at band 1 and gives a band count mismatch.
  KXIPixel wanted(given3, blue, 1);
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixel yiq(KXI_COLORSPACE_YIQ, 3, KXI_DATATYPE_UINT8);
  KXIPixel rgba(KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8);
  KXIPixel yiqa(KXI_COLORSPACE_YIQA, 4, KXI_DATATYPE_UINT8);
  KXIPixel rgb16(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);

  struct Case {
    const char* what;
    KX_STATUS got;
    KX_STATUS expected;
  };
  // The calls run while the table is built, so the loop only compares results. checkImpedance
  // looks at the colour space only on request; checkImpedanceWithoutAlpha does so unasked, but
  // accepts RGB against RGBA because alpha is left out of the comparison.
  const Case cases[] = {
      {"compatible band-selected", KXIPixel::checkCompatible(wanted, given3), 0},
      {"compatible missing band", KXIPixel::checkCompatible(wanted, given2), KX_STS_BandCountImpedanceMismatch},
      {"compatible other type", KXIPixel::checkCompatible(wanted, given3x16), KX_STS_DatatypeImpedanceMismatch},
      {"impedance ignoring colour space", rgb.checkImpedance(yiq, false), 0},
      {"impedance with colour space", rgb.checkImpedance(yiq, true), KX_STS_ColorspaceImpedanceMismatch},
      {"impedance band count", rgb.checkImpedance(rgba, false), KX_STS_BandCountImpedanceMismatch},
      {"impedance data type", rgb.checkImpedance(rgb16, true), KX_STS_DatatypeImpedanceMismatch},
      {"without alpha same", rgb.checkImpedanceWithoutAlpha(rgba), 0},
      {"without alpha colour space", rgba.checkImpedanceWithoutAlpha(yiqa), KX_STS_ColorspaceImpedanceMismatch},
      {"without alpha type", rgba.checkImpedanceWithoutAlpha(rgb16), KX_STS_DatatypeImpedanceMismatch},
      {"without alpha band count", rgb.checkImpedanceWithoutAlpha(given2), KX_STS_BandCountImpedanceMismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
