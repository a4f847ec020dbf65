/*
 * Checks conversion between UTF-8, UTF-16 and UTF-32 in all six directions, in strict and lenient
 * mode. A common runner calls a converter on a whole vector and reports its result code, how far
 * it read and what it wrote. Tables then feed it well-formed characters at the length boundaries,
 * ill-formed input, cut-off input and targets that are too small. The last test covers the
 * separate check for one legal UTF-8 character.
 */
#include "support/kx_convertUTF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

// These helpers copy by length, not up to a terminator, so the zero character in the table below
// counts as text.
std::vector<UTF8> u8(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<UTF16> u16(const std::u16string& units) { return {units.begin(), units.end()}; }
std::vector<UTF32> u32(const std::u32string& units) { return {units.begin(), units.end()}; }

// What a conversion left behind: its code, the source units it moved past and the target units it
// wrote. On an error, `consumed` gives the offset at which the offending character starts.
template <typename T>
struct Outcome {
  ConversionResult result;
  size_t consumed;
  std::vector<T> output;
};

// Runs one conversion over `source` into a target of `capacity` units.
template <typename S, typename T, typename F>
Outcome<T> run(F convert, const std::vector<S>& source, size_t capacity, ConversionFlags flags) {
  // The converter is told of `capacity` units only, so a change to the extra one reveals an
  // overrun. The vector also stays non-empty when the capacity is 0.
  std::vector<T> target(capacity + 1, T(0x5A));  // one guard unit beyond the end
  // The converter advances both `from` and `to`; their final positions give the consumed count and
  // the end of the output.
  const S* from = source.data();
  T* to = target.data();
  const ConversionResult result =
      convert(from, source.data() + source.size(), to, target.data() + capacity, flags);
  EXPECT_EQ(target[capacity], T(0x5A)) << "wrote beyond the target";
  return {result, static_cast<size_t>(from - source.data()),
          std::vector<T>(target.data(), to)};
}

// One character in all three forms.
struct Encoded {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  std::u32string utf32;
};

// The entries sit on both sides of each change in encoded length: 7F/80, 7FF/800 and FFFF/10000,
// and on both sides of the surrogate gap D800 to DFFF. For the emoji, 1F600 - 10000 = F600 in hex;
// its upper ten bits 3D and lower ten bits 200 give the UTF-16 pair D83D DE00.
const Encoded kWellFormed[] = {
    {"ascii", "A", u"A", U"A"},
    {"zero", std::string(1, '\0'), std::u16string(1, 0), std::u32string(1, 0)},
    {"last 1-byte", "\x7F", u"\x7F", U"\x7F"},
    {"first 2-byte", "\xC2\x80", u"\x80", U"\x80"},
    {"e acute", "\xC3\xA9", u"\u00E9", U"\u00E9"},
    {"last 2-byte", "\xDF\xBF", u"\u07FF", U"\u07FF"},
    {"first 3-byte", "\xE0\xA0\x80", u"\u0800", U"\u0800"},
    {"before surrogates", "\xED\x9F\xBF", u"\uD7FF", U"\uD7FF"},
    {"after surrogates", "\xEE\x80\x80", u"\uE000", U"\uE000"},
    {"last BMP", "\xEF\xBF\xBF", u"\uFFFF", U"\uFFFF"},
    {"first 4-byte", "\xF0\x90\x80\x80", u"\U00010000", U"\U00010000"},
    {"emoji", "\xF0\x9F\x98\x80", u"\U0001F600", U"\U0001F600"},
    {"last scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", U"\U0010FFFF"},
    {"mixed text", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z",
     U"a\u00E9\u20AC\U0001F600z"},
};

TEST(ConvertUTF, WellFormedTextConvertsExactlyInEveryDirection) {
  for (const Encoded& e : kWellFormed) {
    // Well-formed input has nothing to replace, so both modes have to agree. The capacities of 16
    // and 32 leave room for the longest entry, which takes 11 bytes in UTF-8.
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
      const auto a = run<UTF8, UTF16>(ConvertUTF8toUTF16, u8(e.utf8), 16, flags);
      EXPECT_EQ(a.result, conversionOK) << e.name;
      EXPECT_EQ(a.output, u16(e.utf16)) << e.name;
      EXPECT_EQ(a.consumed, e.utf8.size()) << e.name;
      const auto b = run<UTF8, UTF32>(ConvertUTF8toUTF32, u8(e.utf8), 16, flags);
      EXPECT_EQ(b.result, conversionOK) << e.name;
      EXPECT_EQ(b.output, u32(e.utf32)) << e.name;
      const auto c = run<UTF16, UTF8>(ConvertUTF16toUTF8, u16(e.utf16), 32, flags);
      EXPECT_EQ(c.result, conversionOK) << e.name;
      EXPECT_EQ(c.output, u8(e.utf8)) << e.name;
      const auto d = run<UTF16, UTF32>(ConvertUTF16toUTF32, u16(e.utf16), 16, flags);
      EXPECT_EQ(d.result, conversionOK) << e.name;
      EXPECT_EQ(d.output, u32(e.utf32)) << e.name;
      const auto f = run<UTF32, UTF8>(ConvertUTF32toUTF8, u32(e.utf32), 32, flags);
      EXPECT_EQ(f.result, conversionOK) << e.name;
      EXPECT_EQ(f.output, u8(e.utf8)) << e.name;
      const auto g = run<UTF32, UTF16>(ConvertUTF32toUTF16, u32(e.utf32), 16, flags);
      EXPECT_EQ(g.result, conversionOK) << e.name;
      EXPECT_EQ(g.output, u16(e.utf16)) << e.name;
    }
  }
}

// Ill-formed UTF-8: strict stops at the bad character (having converted what came
// before), lenient replaces each maximal ill-formed part by one U+FFFD.
struct IllFormed8 {
  const char* name;
  std::string source;
  // Offset of the first bad character. It doubles as the expected output length, because the text
  // before it is ASCII, one unit in and one unit out.
  size_t strictConsumed;
  std::u32string lenient;
};

TEST(ConvertUTF, IllFormedUTF8StopsWhenStrictAndIsReplacedWhenLenient) {
  // How many replacements appear depends on how far the bytes could still begin a character. After
  // E0 the next byte must be A0 to BF, so in E0 80 80 the lead stands alone and each 80 is a
  // further error: three U+FFFD. F0 9F 98 is a proper beginning that merely lacks its last byte,
  // so it yields one. In E2 28 A1 the byte 28 is not swallowed with the lead but comes out as "(".
  const IllFormed8 cases[] = {
      {"lone continuation", "a\x80z", 1, U"a\uFFFDz"},
      {"overlong 2-byte", "a\xC0\xAFz", 1, U"a\uFFFD\uFFFDz"},
      {"C1 lead", "\xC1\xBF", 0, U"\uFFFD\uFFFD"},
      {"overlong 3-byte", "a\xE0\x80\x80z", 1, U"a\uFFFD\uFFFD\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80", 0, U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", 0, U"\uFFFD\uFFFD"},
      {"FF byte", "ab\xFF", 2, U"ab\uFFFD"},
      {"missing continuation", "\xC3\x41", 0, U"\uFFFDA"},
      {"cut 4-byte before ascii", "\xF0\x9F\x98z", 0, U"\uFFFDz"},
      {"bad second of valid 3-byte", "\xE2\x28\xA1", 0, U"\uFFFD(\uFFFD"},
  };
  for (const IllFormed8& c : cases) {
    const auto strict = run<UTF8, UTF32>(ConvertUTF8toUTF32, u8(c.source), 16, strictConversion);
    EXPECT_EQ(strict.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict.consumed, c.strictConsumed) << c.name;
    EXPECT_EQ(strict.output.size(), c.strictConsumed) << c.name;  // ASCII prefixes only
    const auto lenient = run<UTF8, UTF32>(ConvertUTF8toUTF32, u8(c.source), 16, lenientConversion);
    EXPECT_EQ(lenient.result, conversionOK) << c.name;
    EXPECT_EQ(lenient.output, u32(c.lenient)) << c.name;
    EXPECT_EQ(lenient.consumed, c.source.size()) << c.name;
    // The UTF-16 target sees the same characters.
    const auto lenient16 = run<UTF8, UTF16>(ConvertUTF8toUTF16, u8(c.source), 16, lenientConversion);
    EXPECT_EQ(lenient16.result, conversionOK) << c.name;
    // The expected characters here all lie below U+10000 and take one UTF-16 unit each, so the
    // UTF-32 length can be compared directly.
    EXPECT_EQ(lenient16.output.size(), c.lenient.size()) << c.name;
    const auto strict16 = run<UTF8, UTF16>(ConvertUTF8toUTF16, u8(c.source), 16, strictConversion);
    EXPECT_EQ(strict16.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict16.consumed, c.strictConsumed) << c.name;
  }
}

TEST(ConvertUTF, IllFormedUTF16AndUTF32StopWhenStrictAndAreReplacedWhenLenient) {
  struct Case16 {
    const char* name;
    std::vector<UTF16> source;
    size_t strictConsumed;
    std::u32string lenient;
  };
  // An unpaired surrogate costs just its own unit: in the last case the first D83D is replaced,
  // while the second still pairs with DE00 to make U+1F600. A converter that skipped two units
  // after the error would lose that character.
  const Case16 cases16[] = {
      {"high then ascii", {'a', 0xD800, 'b'}, 1, U"a\uFFFDb"},
      {"lone low", {0xDC00, 'b'}, 0, U"\uFFFDb"},
      {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, 0, U"\uFFFD\U0001F600"},
  };
  for (const Case16& c : cases16) {
    const auto strict = run<UTF16, UTF32>(ConvertUTF16toUTF32, c.source, 16, strictConversion);
    EXPECT_EQ(strict.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict.consumed, c.strictConsumed) << c.name;
    const auto lenient = run<UTF16, UTF32>(ConvertUTF16toUTF32, c.source, 16, lenientConversion);
    EXPECT_EQ(lenient.result, conversionOK) << c.name;
    EXPECT_EQ(lenient.output, u32(c.lenient)) << c.name;
    const auto strict8 = run<UTF16, UTF8>(ConvertUTF16toUTF8, c.source, 32, strictConversion);
    EXPECT_EQ(strict8.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict8.consumed, c.strictConsumed) << c.name;
  }

  struct Case32 {
    const char* name;
    UTF32 bad;
  };
  // The first and last surrogate and the first value past the Unicode range. All ones would read
  // as -1 in a signed comparison and slip under the upper limit.
  const Case32 cases32[] = {
      {"high surrogate", 0xD800}, {"low surrogate", 0xDFFF},
      {"above U+10FFFF", 0x110000}, {"all ones", 0xFFFFFFFF},
  };
  for (const Case32& c : cases32) {
    // The bad value stands between two good ones, to show that strict keeps what came before it
    // and lenient carries on after it.
    const std::vector<UTF32> source = {'a', c.bad, 'b'};
    const auto strict8 = run<UTF32, UTF8>(ConvertUTF32toUTF8, source, 32, strictConversion);
    EXPECT_EQ(strict8.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict8.consumed, 1u) << c.name;
    EXPECT_EQ(strict8.output, u8("a")) << c.name;
    const auto lenient8 = run<UTF32, UTF8>(ConvertUTF32toUTF8, source, 32, lenientConversion);
    EXPECT_EQ(lenient8.result, conversionOK) << c.name;
    // EF BF BD is U+FFFD in UTF-8. The literal is split because "b" is a hex digit and would
    // otherwise be taken into the \xBD escape.
    EXPECT_EQ(lenient8.output, u8("a\xEF\xBF\xBD" "b")) << c.name;
    const auto strict16 = run<UTF32, UTF16>(ConvertUTF32toUTF16, source, 32, strictConversion);
    EXPECT_EQ(strict16.result, sourceIllegal) << c.name;
    EXPECT_EQ(strict16.consumed, 1u) << c.name;
    const auto lenient16 = run<UTF32, UTF16>(ConvertUTF32toUTF16, source, 32, lenientConversion);
    EXPECT_EQ(lenient16.output, u16(u"a\uFFFDb")) << c.name;
  }
}

TEST(ConvertUTF, SourceEndingInsideACharacterIsExhausted) {
  for (ConversionFlags flags : {strictConversion, lenientConversion}) {
    // The bytes so far are a valid beginning, so even lenient mode writes no replacement. The
    // source position stays before the cut character, which lets a caller add the missing bytes
    // and resume there. The same three bytes followed by "z" count as ill-formed in the table
    // above.
    const auto a = run<UTF8, UTF32>(ConvertUTF8toUTF32, u8("a\xF0\x9F\x98"), 16, flags);
    EXPECT_EQ(a.result, sourceExhausted);
    EXPECT_EQ(a.consumed, 1u);
    EXPECT_EQ(a.output, u32(U"a"));
    // A high surrogate at the very end is likewise unfinished, not wrong, since its low half could
    // still follow.
    const auto b = run<UTF16, UTF8>(ConvertUTF16toUTF8, {'a', 0xD83D}, 16, flags);
    EXPECT_EQ(b.result, sourceExhausted);
    EXPECT_EQ(b.consumed, 1u);
    EXPECT_EQ(b.output, u8("a"));
  }
}

TEST(ConvertUTF, TargetTooSmallWritesNoPartialCharacter) {
  // After "a" three of the four bytes are free, but the emoji needs four. None of it is written,
  // and the source position stays in front of it so that a retry with a new target loses nothing.
  const auto a = run<UTF32, UTF8>(ConvertUTF32toUTF8, u32(U"a\U0001F600"), 4, strictConversion);
  EXPECT_EQ(a.result, targetExhausted);
  EXPECT_EQ(a.consumed, 1u);
  EXPECT_EQ(a.output, u8("a"));
  // One unit is left after "a", too few for a surrogate pair.
  const auto b = run<UTF8, UTF16>(ConvertUTF8toUTF16, u8("a\xF0\x9F\x98\x80"), 2, strictConversion);
  EXPECT_EQ(b.result, targetExhausted);
  EXPECT_EQ(b.consumed, 1u);
  EXPECT_EQ(b.output, u16(u"a"));
  const auto c = run<UTF16, UTF32>(ConvertUTF16toUTF32, u16(u"ab"), 0, strictConversion);
  EXPECT_EQ(c.result, targetExhausted);
  EXPECT_EQ(c.consumed, 0u);
}

TEST(ConvertUTF, LegalSequenceNeedsOneCompleteWellFormedCharacter) {
  struct Case {
    std::string bytes;
    bool legal;
  };
  // Just the first character is judged, so the bytes "xyz" after a complete one do no harm. A
  // sequence cut short is not legal here, although the converters report it as exhausted.
  const Case cases[] = {
      {"A", true},           {"\xC3\xA9", true},      {"\xC3\xA9xyz", true},
      {"\xC3", false},       {"\xE2\x82", false},     {"\xE2\x82\xAC", true},
      {"\xF4\x8F\xBF\xBF", true}, {"\xF4\x90\x80\x80", false}, {"\xC0\x80", false},
      {"\x80", false},       {"\xED\xA0\x80", false}, {"\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    const auto bytes = u8(c.bytes);
    EXPECT_EQ(isLegalUTF8Sequence(bytes.data(), bytes.data() + bytes.size()), c.legal)
        << testing::PrintToString(c.bytes);
  }
  // An empty range holds no character and is not legal. The variable merely supplies a valid
  // address for both ends.
  const UTF8 none = 0;
  EXPECT_FALSE(isLegalUTF8Sequence(&none, &none));
}

}  // namespace
