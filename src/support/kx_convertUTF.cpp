/*
 * Converts text between UTF-8, UTF-16 and UTF-32 by way of single code points. One template,
 * convert, runs the loop and is given a decoder for the source form and an encoder for the target
 * form, so the public functions differ just in that pair. The decoders report through Step whether
 * a character is complete, cut off or ill-formed, and convert turns this into a result or a
 * replacement character. The caller's pointers are moved to where the conversion stopped.
 */
#include "support/kx_convertUTF.h"

#include <cstddef>

namespace Kestrimond {
namespace {

constexpr UTF32 kReplacement = 0xFFFD;
constexpr UTF32 kMaxLegal = 0x10FFFF;
constexpr UTF32 kHighSurrogateStart = 0xD800;
constexpr UTF32 kHighSurrogateEnd = 0xDBFF;
constexpr UTF32 kLowSurrogateStart = 0xDC00;
constexpr UTF32 kLowSurrogateEnd = 0xDFFF;

// Exhausted means that the units so far are valid but the input ends too early, so more input
// could complete the character; Illegal means that no further input can help.
enum class Step { Ok, Exhausted, Illegal };

bool isSurrogate(UTF32 ch) { return ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd; }

// Decoders read one character at `source` and set `length` to the units it covers. For
// ill-formed input `length` is the maximal subpart: the longest prefix that could have
// started a well-formed character (at least one unit), so one U+FFFD replaces it.

Step decodeUTF8(const UTF8* source, const UTF8* end, UTF32& ch, size_t& length) {
  const UTF8 lead = source[0];
  length = 1;
  if (lead < 0x80) {
    ch = lead;
    return Step::Ok;
  }
  // Well-formed sequences: the range allowed for the second byte depends on the lead
  // (it excludes overlong forms, surrogates and values above U+10FFFF).
  int trailing;
  // Bounds for the next byte, narrowed below for some leads. After E0 the second byte must be at
  // least A0, as E0 80 80 would be an overlong form of U+0000.
  UTF8 low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    ch = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    ch = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return Step::Illegal;  // continuation byte, C0, C1 or F5..FF as lead
  }
  for (int k = 1; k <= trailing; ++k) {
    if (source + k >= end)
      return Step::Exhausted;
    const UTF8 byte = source[k];
    // The offending byte is not part of length and is decoded again as a new lead. For E2 41 the
    // length is 1, so the letter A after the broken sequence is kept.
    if (byte < low || byte > high) {
      length = static_cast<size_t>(k);
      return Step::Illegal;
    }
    ch = (ch << 6) | (byte & 0x3F);
    // The narrowed range applies to the second byte alone; later ones may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  length = static_cast<size_t>(trailing) + 1;
  return Step::Ok;
}

Step decodeUTF16(const UTF16* source, const UTF16* end, UTF32& ch, size_t& length) {
  const UTF32 first = source[0];
  length = 1;
  if (first >= kHighSurrogateStart && first <= kHighSurrogateEnd) {
    if (source + 1 >= end)
      return Step::Exhausted;
    const UTF32 second = source[1];
    // The length stays 1, so the unit after an unpaired high surrogate is decoded on its own and
    // not lost.
    if (second < kLowSurrogateStart || second > kLowSurrogateEnd)
      return Step::Illegal;
    // Each surrogate carries 10 bits. D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
    ch = ((first - kHighSurrogateStart) << 10) + (second - kLowSurrogateStart) + 0x10000;
    length = 2;
    return Step::Ok;
  }
  if (first >= kLowSurrogateStart && first <= kLowSurrogateEnd)
    return Step::Illegal;
  ch = first;
  return Step::Ok;
}

Step decodeUTF32(const UTF32* source, const UTF32*, UTF32& ch, size_t& length) {
  ch = source[0];
  length = 1;
  return isSurrogate(ch) || ch > kMaxLegal ? Step::Illegal : Step::Ok;
}

// Encoders take a valid scalar value and return the number of units written.

size_t encodeUTF8(UTF32 ch, UTF8* out) {
  // The limits are the largest values that fit in 7, 11 and 16 bits, plus one, which picks the
  // shortest form. U+20AC takes three bytes: E2 82 AC.
  if (ch < 0x80) {
    out[0] = static_cast<UTF8>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<UTF8>(0xC0 | (ch >> 6));
    out[1] = static_cast<UTF8>(0x80 | (ch & 0x3F));
    return 2;
  }
  if (ch < 0x10000) {
    out[0] = static_cast<UTF8>(0xE0 | (ch >> 12));
    out[1] = static_cast<UTF8>(0x80 | ((ch >> 6) & 0x3F));
    out[2] = static_cast<UTF8>(0x80 | (ch & 0x3F));
    return 3;
  }
  out[0] = static_cast<UTF8>(0xF0 | (ch >> 18));
  out[1] = static_cast<UTF8>(0x80 | ((ch >> 12) & 0x3F));
  out[2] = static_cast<UTF8>(0x80 | ((ch >> 6) & 0x3F));
  out[3] = static_cast<UTF8>(0x80 | (ch & 0x3F));
  return 4;
}

size_t encodeUTF16(UTF32 ch, UTF16* out) {
  if (ch < 0x10000) {
    out[0] = static_cast<UTF16>(ch);
    return 1;
  }
  // Leaves 20 bits, split into two halves of 10. 0x1F600 becomes 0xF600, giving D83D and DE00.
  ch -= 0x10000;
  out[0] = static_cast<UTF16>(kHighSurrogateStart + (ch >> 10));
  out[1] = static_cast<UTF16>(kLowSurrogateStart + (ch & 0x3FF));
  return 2;
}

size_t encodeUTF32(UTF32 ch, UTF32* out) {
  out[0] = ch;
  return 1;
}

// Handles whole characters only. On any stop both pointers stand before the character that was not
// converted, so the caller can supply more input or room and call again.
template <typename S, typename T, typename Decode, typename Encode>
ConversionResult convert(const S*& sourceStart, const S* sourceEnd, T*& targetStart,
                         T* targetEnd, ConversionFlags flags, Decode decode, Encode encode) {
  const S* source = sourceStart;
  T* target = targetStart;
  ConversionResult result = conversionOK;
  while (source < sourceEnd) {
    UTF32 ch = 0;
    size_t length = 1;
    const Step step = decode(source, sourceEnd, ch, length);
    // Checked before the flags: a cut-off character at the end is reported even in lenient mode,
    // never replaced, so the caller must deal with the remainder.
    if (step == Step::Exhausted) {
      result = sourceExhausted;
      break;
    }
    if (step == Step::Illegal) {
      // Source is left at the ill-formed unit. With any other flag U+FFFD is written instead and
      // the loop goes on behind the ill-formed part.
      if (flags == strictConversion) {
        result = sourceIllegal;
        break;
      }
      ch = kReplacement;
    }
    // Encoded here first because the size is known only afterwards; four units is the longest
    // result, from encodeUTF8. Writing straight to the target could leave half a character there.
    T units[4];
    const size_t count = encode(ch, units);
    if (static_cast<size_t>(targetEnd - target) < count) {
      result = targetExhausted;
      break;
    }
    for (size_t i = 0; i < count; ++i)
      *target++ = units[i];
    source += length;
  }
  sourceStart = source;
  targetStart = target;
  return result;
}

}  // namespace

ConversionResult ConvertUTF8toUTF16(const UTF8*& sourceStart, const UTF8* sourceEnd,
                                    UTF16*& targetStart, UTF16* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF8, encodeUTF16);
}

ConversionResult ConvertUTF8toUTF32(const UTF8*& sourceStart, const UTF8* sourceEnd,
                                    UTF32*& targetStart, UTF32* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF8, encodeUTF32);
}

ConversionResult ConvertUTF16toUTF8(const UTF16*& sourceStart, const UTF16* sourceEnd,
                                    UTF8*& targetStart, UTF8* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF16, encodeUTF8);
}

ConversionResult ConvertUTF16toUTF32(const UTF16*& sourceStart, const UTF16* sourceEnd,
                                     UTF32*& targetStart, UTF32* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF16, encodeUTF32);
}

ConversionResult ConvertUTF32toUTF8(const UTF32*& sourceStart, const UTF32* sourceEnd,
                                    UTF8*& targetStart, UTF8* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF32, encodeUTF8);
}

ConversionResult ConvertUTF32toUTF16(const UTF32*& sourceStart, const UTF32* sourceEnd,
                                     UTF16*& targetStart, UTF16* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, decodeUTF32, encodeUTF16);
}

// Looks at the first character only and ignores what follows it. Empty input and a sequence cut
// off by sourceEnd both give false.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
  if (!source || source >= sourceEnd)
    return false;
  UTF32 ch = 0;
  size_t length = 0;
  return decodeUTF8(source, sourceEnd, ch, length) == Step::Ok;
}

}  // namespace Kestrimond
