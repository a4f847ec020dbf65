#include "support/kx_stringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

using namespace Kestrimond;

namespace {

std::wstring wideOf(const char* utf8) {
  std::unique_ptr<wchar_t[]> wide(KXStringUtils::UTF8ToWide(utf8));
  return wide ? std::wstring(wide.get()) : std::wstring(L"<null>");
}

std::string utf8Of(const wchar_t* wide) {
  std::unique_ptr<char[]> utf8(KXStringUtils::WideToUTF8(wide));
  return utf8 ? std::string(utf8.get()) : std::string("<null>");
}

TEST(StringUtils, UTF8AndWideConvertCharactersNotBytes) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xC3\xA9", std::wstring(1, wchar_t(0xE9))},
      {"a\xE2\x82\xAC" "b", L"a\u20ACb"},
      {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wideOf(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(utf8Of(c.wide.c_str()), c.utf8) << c.utf8;
  }
}

TEST(StringUtils, TextAfterTheFirstIllFormedCharacterIsDropped) {
  EXPECT_EQ(wideOf("ab\xFF" "cd"), L"ab");
  EXPECT_EQ(wideOf("ab\xF0\x9F"), L"ab");  // cut at the end of the text
  EXPECT_EQ(wideOf("\xED\xA0\x80x"), L"");
  const wchar_t surrogate[] = {L'a', wchar_t(0xD800), L'b', 0};
  EXPECT_EQ(utf8Of(surrogate), "a");
  const wchar_t negative[] = {L'x', wchar_t(-1), L'y', 0};
  EXPECT_EQ(utf8Of(negative), "x");
}

TEST(StringUtils, NullInputsGiveNullBuffersAndEmptyStrings) {
  EXPECT_EQ(KXStringUtils::UTF8ToWide(nullptr), nullptr);
  EXPECT_EQ(KXStringUtils::WideToUTF8(nullptr), nullptr);
  EXPECT_EQ(KXStringUtils::UTF8ToNative(nullptr), nullptr);
  EXPECT_EQ(KXStringUtils::NativeToUTF8(nullptr), nullptr);
  EXPECT_EQ(KXStringUtils::towcs(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(KXStringUtils::towcs(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(KXStringUtils::tostr(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(KXStringUtils::tostr(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(KXStringUtils::toUpper(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(KXStringUtils::toLower(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(KXStringUtils::compare_no_case(static_cast<const char*>(nullptr), ""), 0);
}

TEST(StringUtils, NativeCopiesAreIndependent) {
  const char text[] = "/data/\xC3\xA9.zbl";
  std::unique_ptr<char[]> a(KXStringUtils::UTF8ToNative(text));
  std::unique_ptr<char[]> b(KXStringUtils::NativeToUTF8(text));
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(a.get(), text);
  EXPECT_STREQ(b.get(), text);
  EXPECT_NE(a.get(), text);
}

TEST(StringUtils, WideningAndNarrowingWorkByteByByte) {
  // towcs does no UTF-8 decoding: the two bytes of e-acute stay two characters.
  EXPECT_EQ(KXStringUtils::towcs("\xC3\xA9"), (std::wstring{wchar_t(0xC3), wchar_t(0xA9)}));
  EXPECT_EQ(KXStringUtils::towcs(std::string("\xFF" "a")), (std::wstring{wchar_t(0xFF), L'a'}));
  EXPECT_EQ(KXStringUtils::towcs(L"same"), L"same");
  EXPECT_EQ(KXStringUtils::towcs(std::wstring(L"same")), L"same");
  // tostr keeps the low 8 bits.
  EXPECT_EQ(KXStringUtils::tostr(L"\u0141\u00E9z"), "\x41\xE9z");
  EXPECT_EQ(KXStringUtils::tostr(std::wstring(L"ab")), "ab");
  EXPECT_EQ(KXStringUtils::tostr("copy"), "copy");
  EXPECT_EQ(KXStringUtils::tostr(std::string("copy")), "copy");
}

TEST(StringUtils, NumbersToAndFromText) {
  struct Itoa {
    int32_t value;
    const char* text;
  };
  for (const Itoa& c : {Itoa{0, "0"}, Itoa{-17, "-17"}, Itoa{INT32_MAX, "2147483647"},
                        Itoa{INT32_MIN, "-2147483648"}}) {
    EXPECT_EQ(KXStringUtils::itoa(c.value), c.text);
    std::string narrow = "old";
    EXPECT_EQ(KXStringUtils::itoa(c.value, narrow), c.text);
    EXPECT_EQ(narrow, c.text);
    std::wstring wide = L"old";
    KXStringUtils::itoa(c.value, wide);
    EXPECT_EQ(wide, KXStringUtils::towcs(c.text));
  }

  struct Parse {
    const char* text;
    double d;
    long l;
  };
  const Parse parses[] = {
      {"12", 12, 12},      {"  -7.5xyz", -7.5, -7}, {"abc", 0, 0},
      {"", 0, 0},          {"1e3", 1000, 1},        {"0x10", 16, 0},
  };
  for (const Parse& c : parses) {
    EXPECT_DOUBLE_EQ(KXStringUtils::atod(std::string(c.text)), c.d) << c.text;
    EXPECT_EQ(KXStringUtils::atol(std::string(c.text)), c.l) << c.text;
    EXPECT_DOUBLE_EQ(KXStringUtils::atod(KXStringUtils::towcs(c.text)), c.d) << c.text;
    EXPECT_EQ(KXStringUtils::atol(KXStringUtils::towcs(c.text)), c.l) << c.text;
  }
}

TEST(StringUtils, CaseConversion) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_EQ(KXStringUtils::toUpper("tiff-Zbl 1.x"), "TIFF-ZBL 1.X");
  EXPECT_EQ(KXStringUtils::toLower("TIFF-Zbl 1.X"), "tiff-zbl 1.x");
  EXPECT_EQ(KXStringUtils::toUpper("\xE9"), "\xE9");  // bytes above 127 stay in the C locale
  EXPECT_EQ(KXStringUtils::toUpper(L"jpeg2000"), L"JPEG2000");
  EXPECT_EQ(KXStringUtils::toLower(L"NITF"), L"nitf");
}

TEST(StringUtils, CompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // of the narrow comparison
  };
  const Case cases[] = {
      {"TIFF", "tiff", 0}, {"Zbl", "zBL", 0}, {"abc", "abd", -1},
      {"b", "A", 1},       {"", "", 0},       {"ab", "abc", -1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(KXStringUtils::compare_no_case(c.a, c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(KXStringUtils::compare_no_case(std::string(c.a), std::string(c.b))), c.sign);
    EXPECT_EQ(sign(KXStringUtils::compare_no_case(KXStringUtils::towcs(c.a),
                                                  KXStringUtils::towcs(c.b))),
              c.sign);
  }
  // The wide C-string form is case-sensitive.
  EXPECT_NE(KXStringUtils::compare_no_case(L"TIFF", L"tiff"), 0);
  EXPECT_EQ(KXStringUtils::compare_no_case(L"tiff", L"tiff"), 0);
}

}  // namespace
