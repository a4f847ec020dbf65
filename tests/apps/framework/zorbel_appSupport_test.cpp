/*
 * Feeds static functions of ZorbelAppSupport with tables of inputs and checks the status, samples
 * or arrays that come back. The table tests loop over their rows, set up a fresh pixel or null
 * output pointers, make the call and, where a row expects success, compare the result. Failure
 * messages carry the row's text or value, which tells which row broke. The locale test changes
 * process-wide state and restores it before its checks.
 */
#include "apps/framework/zorbel_appSupport.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <memory>
#include <string>
#include <vector>

#include "image/kxi_pixel.h"

using namespace Kestrimond;

namespace {

std::vector<double> values(const KXIPixel& pixel) {
  std::vector<double> out;
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b) out.push_back(pixel.getSample(b).getValueAsDouble());
  return out;
}

KXIPixel rgb8() { return KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8); }

}  // namespace

TEST(ZorbelAppSupportTest, LoadPixelTexts) {
  struct Case {
    const char* text;
    // Lets one bare number fill all bands: "7" gives {7, 7, 7} with it and fails with 50804
    // without it.
    bool allowSingle;
    KX_STATUS status;
    std::vector<double> expected;  // checked when status is 0
  };
  // Bands count from 1, and a band that no group names ends at 0. A REMAINDER group takes the
  // bands not named elsewhere, even those named after it. Bad band lists fail with 50815 and bad
  // values with 50804. The underscore form needs one value per band; 300 clips to 255, nan becomes
  // 255 and 10.9 loses its fraction.
  const Case cases[] = {
      {"1:2@100,3@0", false, 0, {100, 100, 0}},
      {"1@7", false, 0, {7, 0, 0}},
      {"1@7,REMAINDER@9", false, 0, {7, 9, 9}},
      {" 2 , 3 @ 4 , remainder @ 1", false, 0, {1, 4, 4}},
      {"0@5", false, 50815, {}},
      {"3:2@5", false, 50815, {}},
      {"1@5,1@6", false, 50815, {}},
      {"4@5", false, 50815, {}},
      {"1;2@5", false, 50815, {}},
      {"1:2:3@5", false, 50815, {}},
      {"4294967297@5", false, 50815, {}},  // a band number that overflows is no band 1
      {"REMAINDER,1@5", false, 50815, {}},
      {"1@abc", false, 50804, {}},
      {"1@", false, 50804, {}},
      {"300_-5_nan", false, 0, {255, 0, 255}},
      {"10_20_30", false, 0, {10, 20, 30}},
      {"10.9_20_30", false, 0, {10, 20, 30}},
      {"10_20", false, 50804, {}},
      {"10_20_30_40", false, 50804, {}},
      {"10_20_30x", false, 50804, {}},
      {"7", true, 0, {7, 7, 7}},
      {"7", false, 50804, {}},
      {"x", true, 50804, {}},
  };
  for (const Case& c : cases) {
    KXIPixel pixel = rgb8();
    // No row expects 77, so a band the call leaves unset cannot pass for one it set to 0, as in
    // "1@7" giving {7, 0, 0}.
    pixel.setSampleValuesFromDouble(77);
    EXPECT_EQ(ZorbelAppSupport::loadPixel(c.text, pixel, c.allowSingle), c.status) << c.text;
    if (c.status == 0) EXPECT_EQ(values(pixel), c.expected) << c.text;
  }
}

TEST(ZorbelAppSupportTest, ClipsToEachDataType) {
  struct Case {
    KXIDataType type;
    double value;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values beyond the type's range move to its nearer end, and nan to its maximum. Fractions drop
  // toward zero, so -3.7 becomes -3. The float row expects double(0.1f), since the float nearest
  // to 0.1 differs from the double 0.1.
  const Case cases[] = {
      {KXI_DATATYPE_UINT8, 300, 255},   {KXI_DATATYPE_UINT8, -5, 0},         {KXI_DATATYPE_UINT8, nan, 255},
      {KXI_DATATYPE_SINT8, -200, -128}, {KXI_DATATYPE_SINT8, -3.7, -3},      {KXI_DATATYPE_UINT16, 70000, 65535},
      {KXI_DATATYPE_SINT16, 40000, 32767}, {KXI_DATATYPE_UINT32, 5e9, 4294967295.0},
      {KXI_DATATYPE_SINT32, -3e9, -2147483648.0}, {KXI_DATATYPE_SINT32, nan, 2147483647.0},
      {KXI_DATATYPE_FLOAT32, 0.1, double(0.1f)}, {KXI_DATATYPE_FLOAT64, 1e300, 1e300},
  };
  for (const Case& c : cases) {
    KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, c.type);
    ZorbelAppSupport::clipAndSetPixelValue(pixel, 0, c.value);
    EXPECT_EQ(pixel.getSample(0).getValueAsDouble(), c.expected) << c.type << " " << c.value;
  }
}

TEST(ZorbelAppSupportTest, LoadPixelReadsTheCLocale) {
  // setlocale returns a pointer that a later call may overwrite, so the name is copied before the
  // locale changes.
  const std::string saved = setlocale(LC_NUMERIC, nullptr);
  if (setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) GTEST_SKIP() << "no German locale";
  KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_FLOAT64);
  const KX_STATUS dot = ZorbelAppSupport::loadPixel("2.5", pixel, false);
  const double value = pixel.getSample(0).getValueAsDouble();
  const KX_STATUS comma = ZorbelAppSupport::loadPixel("2,5", pixel, false);
  // Restored before the checks, since later tests in the same process would otherwise run with a
  // decimal comma.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(dot, 0u);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(comma, 50804u);
}

TEST(ZorbelAppSupportTest, ColorNames) {
  struct Case {
    KXIColorSpace space;
    unsigned short bands;
    KXIDataType type;
    const char* text;
    KX_STATUS status;
    std::vector<double> expected;
  };
  // Names scale to the data type's range: grey is 127 for UINT8 and 0.5 for FLOAT32, and blue on
  // SINT16 has -32768 in its dark bands. CMY takes the complement, so red is {0, 255, 255}. On
  // RGBA the fourth band is 0 for yellow but 255 for WHITE.
  const Case cases[] = {
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, "grey", 0, {127}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16, "GRAY", 0, {32767}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_SINT8, "grey", 0, {0}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_FLOAT32, "grey", 0, {0.5}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, "darkgrey", 0, {63}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, "red", 50804, {}},
      {KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8, "12", 0, {12}},
      {KXI_COLORSPACE_GRAYSCALEALPHA, 2, KXI_DATATYPE_UINT8, "lightgray", 0, {191, 0}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, "red", 0, {255, 0, 0}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, "PeachPuff", 0, {255, 218, 185}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, "electricgrape", 0, {180, 25, 255}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_SINT16, "blue", 0, {-32768, -32768, 32767}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, "1_2_3", 0, {1, 2, 3}},
      {KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8, "purple", 50804, {}},
      {KXI_COLORSPACE_CMY, 3, KXI_DATATYPE_UINT8, "red", 0, {0, 255, 255}},
      {KXI_COLORSPACE_CMYK, 4, KXI_DATATYPE_UINT8, "darkcyan", 0, {255, 127, 127, 0}},
      {KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8, "yellow", 0, {255, 255, 0, 0}},
      {KXI_COLORSPACE_RGBA, 4, KXI_DATATYPE_UINT8, "WHITE", 0, {255, 255, 255, 255}},
      {KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_UINT16, "max", 0, {65535, 65535}},
      {KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_UINT16, "black", 0, {0, 0}},
      {KXI_COLORSPACE_YIQ, 3, KXI_DATATYPE_UINT8, "red", 50804, {}},
  };
  for (const Case& c : cases) {
    KXIPixel pixel(c.space, c.bands, c.type);
    pixel.setSampleValuesFromDouble(5);
    EXPECT_EQ(ZorbelAppSupport::loadColor(c.text, pixel), c.status) << c.text;
    if (c.status == 0) EXPECT_EQ(values(pixel), c.expected) << c.text << " on " << std::hex << c.space;
  }
}

TEST(ZorbelAppSupportTest, BandGroupBudgets) {
  struct Case {
    const char* text;
    uint32_t bands;
    KX_STATUS status;
    std::vector<uint32_t> groupOfBand;
    std::vector<uint64_t> budgets;
  };
  // A budget is 100 times the group's bands, divided by the number after @: "1:2@10" gives 100 * 2
  // / 10 = 20, while 0 and L give 0. The last band is not charged: "1@0,2:3@2" on 3 bands counts
  // band 2 alone, 100 / 2 = 50. Without a lossless group, as in "1:3@4", the last band gets a new
  // one with budget 0.
  const Case cases[] = {
      // The last band joins the first lossless group.
      {"1:2@10,3:4@L", 4, 0, {0, 0, 1, 1}, {20, 0}},
      {"1:3@4", 4, 0, {0, 0, 0, 1}, {75, 0}},
      {"1@0,2:3@2", 3, 0, {0, 1, 0}, {0, 50}},
      {"1@2,REMAINDER@4", 3, 0, {0, 1, 2}, {50, 25, 0}},
      {"1@nan", 2, 50815, {}, {}},
      {"1@-1", 2, 50815, {}, {}},
      {"1@inf", 2, 50815, {}, {}},
      {"1@x", 2, 50815, {}, {}},
      {"no groups", 2, 50815, {}, {}},
  };
  for (const Case& c : cases) {
    uint32_t count = 0;
    uint32_t* groupOfBand = nullptr;
    uint64_t* budgets = nullptr;
    EXPECT_EQ(ZorbelAppSupport::parseBandGroupString(c.text, 100, c.bands, count, groupOfBand, budgets), c.status)
        << c.text;
    // The caller owns both arrays, so they are wrapped at once and freed on the failure path too.
    std::unique_ptr<uint32_t[]> g(groupOfBand);
    std::unique_ptr<uint64_t[]> b(budgets);
    if (c.status != 0) {
      EXPECT_EQ(groupOfBand, nullptr);
      continue;
    }
    EXPECT_EQ(std::vector<uint32_t>(groupOfBand, groupOfBand + c.bands), c.groupOfBand) << c.text;
    EXPECT_EQ(std::vector<uint64_t>(budgets, budgets + count), c.budgets) << c.text;
  }
}

TEST(ZorbelAppSupportTest, BandSelections) {
  struct Case {
    const char* text;
    bool reserveLast;
    uint32_t first;
    KX_STATUS status;
    std::vector<uint32_t> bands;
  };
  // The result counts from 0 and keeps the order of the text, so "3,1:2" gives {2, 0, 1}. With
  // reserveLast, band 4 has to come last: "1,4" passes and "4,1" fails with 50819.
  const Case cases[] = {
      {"3,1:2", false, 1, 0, {2, 0, 1}},
      {"REMAINDER,1", false, 1, 0, {1, 2, 3, 0}},
      {"2,remainder", true, 1, 0, {1, 0, 2, 3}},
      {"0:1", false, 0, 0, {0, 1}},
      {"1,4", true, 1, 0, {0, 3}},
      {"4,1", true, 1, 50819, {}},
      {"0", false, 1, 50818, {}},
      {"2:1", false, 1, 50818, {}},
      {"5", false, 1, 50818, {}},
      {"1,1", false, 1, 50819, {}},
      {"1;2", false, 1, 50819, {}},
      {"1,", false, 1, 50819, {}},
      {"1:", false, 1, 50819, {}},
  };
  for (const Case& c : cases) {
    uint32_t count = 0;
    uint32_t* bands = nullptr;
    EXPECT_EQ(ZorbelAppSupport::parseBandSelectionString(c.text, 4, c.reserveLast, c.first, count, bands), c.status)
        << c.text;
    std::unique_ptr<uint32_t[]> owned(bands);
    if (c.status == 0) EXPECT_EQ(std::vector<uint32_t>(bands, bands + count), c.bands) << c.text;
  }
}
