// Conversions between UTF-8, UTF-16 and UTF-32 code-unit arrays. A conversion never
// writes part of a character: on return both start pointers stand just past what was
// converted, and the result says why it stopped.
#pragma once

#include <cstdint>

namespace Kestrimond {

typedef uint8_t UTF8;
typedef uint16_t UTF16;
typedef uint32_t UTF32;

enum ConversionResult {
  conversionOK = 0,     // the whole source was converted
  sourceExhausted = 1,  // the source ends inside a character
  targetExhausted = 2,  // the next character does not fit the target
  sourceIllegal = 3     // ill-formed source (strict mode only)
};

enum ConversionFlags {
  strictConversion = 0,  // ill-formed input stops the conversion at the bad unit
  lenientConversion = 1  // each ill-formed part is replaced by U+FFFD
};

ConversionResult ConvertUTF8toUTF16(const UTF8*& sourceStart, const UTF8* sourceEnd,
                                    UTF16*& targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8*& sourceStart, const UTF8* sourceEnd,
                                    UTF32*& targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16*& sourceStart, const UTF16* sourceEnd,
                                    UTF8*& targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16*& sourceStart, const UTF16* sourceEnd,
                                     UTF32*& targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32*& sourceStart, const UTF32* sourceEnd,
                                    UTF8*& targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32*& sourceStart, const UTF32* sourceEnd,
                                     UTF16*& targetStart, UTF16* targetEnd, ConversionFlags flags);

// Whether [source, sourceEnd) starts with one complete, well-formed UTF-8 character.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

}  // namespace Kestrimond
