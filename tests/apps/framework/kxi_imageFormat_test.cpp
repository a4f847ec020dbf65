/*
 * Checks how format names, command line keywords and file suffixes map to image formats. Three
 * lookups are compared: getFormat for exact names and a few aliases, getFormatFromCmdLine for a
 * keyword or else the suffix, and guessFormat for the suffix alone. They accept different words,
 * so one table holds the expected answer of each of the last two side by side. isCADRG is tested
 * against the complete list of product codes and against all other pairs.
 */
#include "apps/framework/kxi_imageFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "support/kx_fileSpec.h"

using namespace Kestrimond;

namespace {

// A null keyword leaves the decision to the suffix. The directory name contains a dot on purpose,
// so the suffix must be taken from the last path component.
KXIImageFormat fromSuffix(const std::string& suffix) {
  return KXIFormatUtils::getFormatFromCmdLine(KXFileSpec(("dir.x/image." + suffix).c_str()), nullptr);
}
KXIImageFormat guessed(const std::string& suffix) {
  return KXIFormatUtils::guessFormat(KXFileSpec(("dir.x/image." + suffix).c_str()));
}

}  // namespace

TEST(KXIFormatUtilsTest, NamesOfEveryFormat) {
  // The position in this list is the numeric value of the format, so a new format has to be added
  // at the matching place and the loop bound raised.
  const char* names[] = {"INVALID", "TIFF", "JPEG", "RAST",  "NITF",  "DOQ",       "DOQNC", "BBB",  "LAN", "BMP", "IMG",
                         "JP2",     "ZORBEL", "AUX", "DTED", "ECW", "PNG", "CADRG", "SHAPEFILE", "GML", "NULL"};
  for (int f = 0; f <= 20; ++f) {
    EXPECT_STREQ(KXIFormatUtils::getName(KXIImageFormat(f)), names[f]);
    // Format 0 is left out because its result could not be told from that of an unknown name.
    if (f > 0) EXPECT_EQ(KXIFormatUtils::getFormat(names[f]), KXIImageFormat(f)) << names[f];
  }
  // Values on both sides of the range 0 to 20 give null, not a text, so callers that print the
  // name have to check.
  EXPECT_EQ(KXIFormatUtils::getName(KXIImageFormat(21)), nullptr);
  EXPECT_EQ(KXIFormatUtils::getName(KXIImageFormat(-1)), nullptr);
  struct Case {
    const char* keyword;
    KXIImageFormat format;
  };
  // Letter case does not matter. "tif" is no name for getFormat although the command line lookup
  // takes it as TIFF, so the two functions cannot stand in for each other.
  const Case aliases[] = {{"jpc", KXI_FORMAT_JP2}, {"JPF", KXI_FORMAT_JP2}, {"jpx", KXI_FORMAT_JP2},
                          {"J2k", KXI_FORMAT_JP2}, {"zg2", KXI_FORMAT_ZORBEL}, {"ZG3", KXI_FORMAT_ZORBEL},
                          {"zg4", KXI_FORMAT_ZORBEL}, {"tiff", KXI_FORMAT_TIFF}, {"invalid", KXI_FORMAT_INVALID},
                          {"tif", KXI_FORMAT_INVALID}, {"", KXI_FORMAT_INVALID}};
  for (const Case& c : aliases) EXPECT_EQ(KXIFormatUtils::getFormat(c.keyword), c.format) << c.keyword;
  EXPECT_EQ(KXIFormatUtils::getFormat(nullptr), KXI_FORMAT_INVALID);
}

TEST(KXIFormatUtilsTest, KeywordAndSuffixColumns) {
  struct Case {
    const char* text;
    KXIImageFormat cmdLine;  // as keyword and as suffix
    KXIImageFormat guess;    // as suffix for guessFormat
  };
  // The columns differ in both directions. geotiff, nitf, doq_nc and doqnc count on the command
  // line but are not guessed; nes, ses, sws, nws, aux and txt are guessed but not accepted there.
  // "on" fails in both because a product code needs a further character, as in on1.
  const Case cases[] = {
      {"tif", KXI_FORMAT_TIFF, KXI_FORMAT_TIFF},       {"TIFF", KXI_FORMAT_TIFF, KXI_FORMAT_TIFF},
      {"tifw", KXI_FORMAT_TIFF, KXI_FORMAT_TIFF},      {"tifg", KXI_FORMAT_TIFF, KXI_FORMAT_TIFF},
      {"geotiff", KXI_FORMAT_TIFF, KXI_FORMAT_INVALID}, {"ras", KXI_FORMAT_RAST, KXI_FORMAT_RAST},
      {"jpg", KXI_FORMAT_JPEG, KXI_FORMAT_JPEG},       {"JPEG", KXI_FORMAT_JPEG, KXI_FORMAT_JPEG},
      {"nitf", KXI_FORMAT_NITF, KXI_FORMAT_INVALID},   {"ntf", KXI_FORMAT_NITF, KXI_FORMAT_NITF},
      {"nsf", KXI_FORMAT_NITF, KXI_FORMAT_NITF},       {"doq", KXI_FORMAT_DOQ, KXI_FORMAT_DOQ},
      {"nes", KXI_FORMAT_INVALID, KXI_FORMAT_DOQ},     {"ses", KXI_FORMAT_INVALID, KXI_FORMAT_DOQ},
      {"sws", KXI_FORMAT_INVALID, KXI_FORMAT_DOQ},     {"NWS", KXI_FORMAT_INVALID, KXI_FORMAT_DOQ},
      {"doq_nc", KXI_FORMAT_DOQNC, KXI_FORMAT_INVALID}, {"doqnc", KXI_FORMAT_DOQNC, KXI_FORMAT_INVALID},
      {"bbb", KXI_FORMAT_BBB, KXI_FORMAT_BBB},         {"bil", KXI_FORMAT_BBB, KXI_FORMAT_BBB},
      {"bsq", KXI_FORMAT_BBB, KXI_FORMAT_BBB},         {"bip", KXI_FORMAT_BBB, KXI_FORMAT_BBB},
      {"raw", KXI_FORMAT_BBB, KXI_FORMAT_BBB},         {"lan", KXI_FORMAT_LAN, KXI_FORMAT_LAN},
      {"bmp", KXI_FORMAT_BMP, KXI_FORMAT_BMP},         {"img", KXI_FORMAT_IMG, KXI_FORMAT_IMG},
      {"jp2", KXI_FORMAT_JP2, KXI_FORMAT_JP2},         {"jpc", KXI_FORMAT_JP2, KXI_FORMAT_JP2},
      {"jpf", KXI_FORMAT_JP2, KXI_FORMAT_JP2},         {"jpx", KXI_FORMAT_JP2, KXI_FORMAT_JP2},
      {"j2k", KXI_FORMAT_JP2, KXI_FORMAT_JP2},         {"zg4", KXI_FORMAT_ZORBEL, KXI_FORMAT_ZORBEL},
      {"zg3", KXI_FORMAT_ZORBEL, KXI_FORMAT_ZORBEL},   {"zg2", KXI_FORMAT_ZORBEL, KXI_FORMAT_ZORBEL},
      {"ZBL", KXI_FORMAT_ZORBEL, KXI_FORMAT_ZORBEL},   {"aux", KXI_FORMAT_INVALID, KXI_FORMAT_AUX},
      {"txt", KXI_FORMAT_INVALID, KXI_FORMAT_AUX},     {"dt0", KXI_FORMAT_DTED, KXI_FORMAT_DTED},
      {"dt1", KXI_FORMAT_DTED, KXI_FORMAT_DTED},       {"DT2", KXI_FORMAT_DTED, KXI_FORMAT_DTED},
      {"ecw", KXI_FORMAT_ECW, KXI_FORMAT_ECW},         {"png", KXI_FORMAT_PNG, KXI_FORMAT_PNG},
      {"on1", KXI_FORMAT_CADRG, KXI_FORMAT_CADRG},     {"on", KXI_FORMAT_INVALID, KXI_FORMAT_INVALID},
      {"cadrg", KXI_FORMAT_CADRG, KXI_FORMAT_CADRG},   {"shp", KXI_FORMAT_SHAPEFILE, KXI_FORMAT_SHAPEFILE},
      {"gml", KXI_FORMAT_GML, KXI_FORMAT_GML},         {"null", KXI_FORMAT_NULL, KXI_FORMAT_NULL},
      {"xyz", KXI_FORMAT_INVALID, KXI_FORMAT_INVALID}, {"", KXI_FORMAT_INVALID, KXI_FORMAT_INVALID},
  };
  for (const Case& c : cases) {
    // The file's own suffix would give ZORBEL, so any other answer shows that the keyword was used
    // and that an unknown one, such as xyz, does not fall back to the suffix.
    EXPECT_EQ(KXIFormatUtils::getFormatFromCmdLine(KXFileSpec("image.zbl"), c.text), c.cmdLine) << "keyword " << c.text;
    EXPECT_EQ(fromSuffix(c.text), c.cmdLine) << "suffix " << c.text;
    EXPECT_EQ(guessed(c.text), c.guess) << "guess " << c.text;
  }
  // A keyword wins over the suffix, and a file without a suffix has no format.
  EXPECT_EQ(KXIFormatUtils::getFormatFromCmdLine(KXFileSpec("image.zbl"), "tif"), KXI_FORMAT_TIFF);
  // The only dot is in the directory part, which must not count as the start of a suffix.
  EXPECT_EQ(KXIFormatUtils::getFormatFromCmdLine(KXFileSpec("dir.tif/image"), nullptr), KXI_FORMAT_INVALID);
}

TEST(KXIFormatUtilsTest, EveryCADRGProductCode) {
  const char* codes[] = {"GN", "JN", "OH", "ON", "OW", "TP", "LF", "L1", "L2", "L3", "L4", "L5", "LN", "JG",
                         "JA", "JR", "JO", "VT", "F1", "F2", "F3", "F4", "F5", "AT", "VH", "TN", "TR", "TC",
                         "RV", "TL", "UL", "TT", "TQ", "HA", "CO", "OA", "CG", "C1", "C2", "C3", "C4", "C5",
                         "C6", "C7", "C8", "C9", "CA", "CB", "CC", "CD", "CE", "CF", "CH", "CJ", "CK", "CL",
                         "CN", "CP", "CQ", "CR", "CS", "CT", "CM", "A1", "A2", "A3", "A4", "MI", "M1", "M2",
                         "VN", "MM", "I1", "I2", "I3", "I4", "I5", "IV", "D1", "D2"};
  // Guards the list itself, as the loop below counts up to the same number.
  ASSERT_EQ(sizeof codes / sizeof codes[0], 80u);
  int accepted = 0;
  for (const char* code : codes) {
    // Any code needs a character after it; here GN becomes GN3 and, in lower case, gn3.
    const std::string upper = std::string(code) + "3";
    std::string lower = upper;
    for (char& ch : lower) ch = char(std::tolower(ch));
    EXPECT_TRUE(KXIFormatUtils::isCADRG(upper.c_str())) << upper;
    EXPECT_TRUE(KXIFormatUtils::isCADRG(lower.c_str())) << lower;
    EXPECT_FALSE(KXIFormatUtils::isCADRG(code)) << code;  // two characters are not enough
    // Counts codes that also come through guessFormat as CADRG, which shows that no other suffix
    // rule claims one of them first.
    accepted += guessed(upper) == KXI_FORMAT_CADRG ? 1 : 0;
  }
  EXPECT_EQ(accepted, 80);
  // Every two-letter pair outside the list is refused.
  int others = 0;
  // The first character runs over 26 letters and the second over 10 digits and 26 letters, which
  // makes 936 pairs. Taking away the 80 listed ones leaves 856 that must be refused.
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = '0'; b <= 'Z'; ++b) {
      // Skips the punctuation that ASCII places between 9 and A.
      if (b > '9' && b < 'A') continue;
      const std::string suffix = std::string(1, a) + b + "1";
      bool listed = false;
      for (const char* code : codes) listed = listed || (code[0] == a && code[1] == b);
      if (!listed) others += KXIFormatUtils::isCADRG(suffix.c_str()) ? 1 : 0;
    }
  }
  EXPECT_EQ(others, 0);
  EXPECT_FALSE(KXIFormatUtils::isCADRG(nullptr));
}
