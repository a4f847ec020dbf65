// Conversions between narrow and wide strings, numbers and case variants. Raw buffers
// come from new[] (free with delete[]) and are null when memory is short; functions
// returning string objects throw KXUtilException(8) instead. Wide characters are
// 32-bit: towcs/tostr widen and narrow byte by byte, only the UTF8/Wide pair decodes.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrimond {

class KXStringUtils {
public:
  KXStringUtils() = delete;

  // Strict UTF-8 -> UTF-32, terminated; text after the first ill-formed character is
  // dropped. Null for null input or when memory is short.
  static wchar_t* UTF8ToWide(const char* text);
  // UTF-32 -> UTF-8, terminated; stops at the first character that is not a Unicode
  // scalar value. Null for null input or when memory is short.
  static char* WideToUTF8(const wchar_t* text);
  // The native encoding is UTF-8: new copies; null for null input.
  static char* UTF8ToNative(const char* text);
  static char* NativeToUTF8(const char* text);

  // Every byte widened unchanged (0..255, no decoding); null gives empty.
  static std::wstring towcs(const char* text);
  static std::wstring towcs(const std::string& text);
  static std::wstring towcs(const wchar_t* text);
  static std::wstring towcs(const std::wstring& text);
  // The low 8 bits of every wide character; null gives empty.
  static std::string tostr(const char* text);
  static std::string tostr(const std::string& text);
  static std::string tostr(const wchar_t* text);
  static std::string tostr(const std::wstring& text);

  static std::string itoa(int32_t value);
  static std::string& itoa(int32_t value, std::string& out);
  static std::wstring& itoa(int32_t value, std::wstring& out);

  // Per byte in the current C locale / per character; null gives empty.
  static std::string toUpper(const char* text);
  static std::string toLower(const char* text);
  static std::wstring toUpper(const wchar_t* text);
  static std::wstring toLower(const wchar_t* text);

  // strtod (current numeric locale) and base-10 strtol: trailing text is ignored, 0
  // when the text does not start with a number.
  static double atod(const std::string& text);
  static long atol(const std::string& text);
  static double atod(const std::wstring& text);
  static long atol(const std::wstring& text);

  // strcasecmp semantics (<0, 0, >0); null compares as the empty text.
  static int compare_no_case(const char* a, const char* b);
  static int compare_no_case(const std::string& a, const std::string& b);
  // Both narrowed to their low 8 bits first.
  static int compare_no_case(const std::wstring& a, const std::wstring& b);
  // Beware: unlike its overloads this form is wcscmp and compares case-sensitively.
  static int compare_no_case(const wchar_t* a, const wchar_t* b);
};

}  // namespace Kestrimond
