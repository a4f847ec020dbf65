/*
 * Converts text between UTF-8, UTF-32 and byte-wise widened strings, formats and reads numbers,
 * and changes or ignores case. Work that builds string objects runs inside orOutOfMemory, so a
 * failed allocation leaves as the library's own exception, whereas UTF8ToWide and WideToUTF8
 * return null. The wide overloads of atod and atol narrow through tostr and then share the narrow
 * code. Nothing is remembered between calls, but case mapping and strtod follow the current C
 * locale.
 */
#include "support/kx_stringUtils.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "support/kx_convertUTF.h"
#include "support/kx_utilException.h"

namespace Kestrimond {
namespace {

// UTF8ToWide and WideToUTF8 copy whole units between wchar_t and UTF32 buffers with memcpy, which
// needs equal sizes; a platform with 16-bit wchar_t must fail to compile here.
static_assert(sizeof(wchar_t) == sizeof(UTF32), "wide characters are UTF-32 code units");

// Runs `make` and turns a failed allocation into the status exception of the library.
template <typename Make>
auto orOutOfMemory(Make make) -> decltype(make()) {
  // Only bad_alloc is translated; other exceptions pass through. The declared return type keeps a
  // reference a reference, which the itoa overloads rely on to hand back the caller's own string.
  try {
    return make();
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

char* copyText(const char* text) {
  if (!text)
    return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  // A failed allocation throws here, so a null result of copyText means null input.
  if (!copy)
    throw KXUtilException(KX_STS_OutOfMemory);
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

wchar_t* KXStringUtils::UTF8ToWide(const char* text) {
  if (!text)
    return nullptr;
  // One UTF-32 unit per byte at most, plus the terminator.
  const size_t units = std::strlen(text) + 1;
  // The () zero-fills the array. The two bytes C3 A9 reserve three units but decode to one, E9,
  // and the two left over stay 0.
  std::unique_ptr<UTF32[]> decoded(new (std::nothrow) UTF32[units]());
  wchar_t* wide = new (std::nothrow) wchar_t[units]();
  if (!decoded || !wide) {
    // Either allocation can fail alone. The raw pointer has to be released by hand, while the
    // unique_ptr frees its own array.
    delete[] wide;
    return nullptr;
  }
  const UTF8* source = reinterpret_cast<const UTF8*>(text);
  UTF32* target = decoded.get();
  // Zero-filled target and terminator in the source: the result is always terminated,
  // also when the conversion stops early.
  ConvertUTF8toUTF32(source, source + units, target, decoded.get() + units, strictConversion);
  // The copy through memcpy avoids writing wchar_t objects through a UTF32 pointer, which the
  // aliasing rules do not allow.
  std::memcpy(wide, decoded.get(), units * sizeof(UTF32));
  return wide;
}

char* KXStringUtils::WideToUTF8(const wchar_t* text) {
  if (!text)
    return nullptr;
  const size_t units = std::wcslen(text) + 1;
  std::unique_ptr<UTF32[]> wide(new (std::nothrow) UTF32[units]);
  // A Unicode scalar value takes at most 4 bytes in UTF-8, and the terminator takes one: three
  // characters reserve 4 * 3 + 1 = 13 bytes.
  const size_t bytes = 4 * (units - 1) + 1;
  char* utf8 = new (std::nothrow) char[bytes]();
  if (!wide || !utf8) {
    delete[] utf8;
    return nullptr;
  }
  std::memcpy(wide.get(), text, units * sizeof(UTF32));
  const UTF32* source = wide.get();
  UTF8* target = reinterpret_cast<UTF8*>(utf8);
  ConvertUTF32toUTF8(source, source + units, target, target + bytes, strictConversion);
  return utf8;
}

char* KXStringUtils::UTF8ToNative(const char* text) { return copyText(text); }

char* KXStringUtils::NativeToUTF8(const char* text) { return copyText(text); }

std::wstring KXStringUtils::towcs(const char* text) {
  return orOutOfMemory([&] {
    std::wstring wide;
    // The cast to unsigned char prevents sign extension: where char is signed, byte E9 would
    // otherwise become FFFFFFE9 instead of 000000E9.
    for (const char* p = text; p && *p; ++p)
      wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return wide;
  });
}

// Going through c_str() ends the text at an embedded NUL, whereas the overload for std::wstring
// copies the full length.
std::wstring KXStringUtils::towcs(const std::string& text) { return towcs(text.c_str()); }

std::wstring KXStringUtils::towcs(const wchar_t* text) {
  return orOutOfMemory([&] { return text ? std::wstring(text) : std::wstring(); });
}

std::wstring KXStringUtils::towcs(const std::wstring& text) {
  return orOutOfMemory([&] { return text; });
}

std::string KXStringUtils::tostr(const char* text) {
  return orOutOfMemory([&] { return text ? std::string(text) : std::string(); });
}

std::string KXStringUtils::tostr(const std::string& text) {
  return orOutOfMemory([&] { return text; });
}

std::string KXStringUtils::tostr(const wchar_t* text) {
  return orOutOfMemory([&] {
    // The high bits are dropped without notice, so different characters can become equal: U+0141
    // narrows to 0x41, the letter A.
    std::string narrow;
    for (const wchar_t* p = text; p && *p; ++p)
      narrow.push_back(static_cast<char>(static_cast<uint32_t>(*p) & 0xFF));
    return narrow;
  });
}

std::string KXStringUtils::tostr(const std::wstring& text) { return tostr(text.c_str()); }

std::string KXStringUtils::itoa(int32_t value) {
  std::string text;
  return itoa(value, text);
}

std::string& KXStringUtils::itoa(int32_t value, std::string& out) {
  // The longest value, -2147483648, needs 11 characters and the terminator, so 16 bytes always
  // suffice.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return orOutOfMemory([&]() -> std::string& { return out.assign(buf); });
}

std::wstring& KXStringUtils::itoa(int32_t value, std::wstring& out) {
  std::string narrow;
  itoa(value, narrow);
  // Digits and the minus sign are plain ASCII, so widening each char keeps its meaning.
  return orOutOfMemory([&]() -> std::wstring& { return out.assign(narrow.begin(), narrow.end()); });
}

std::string KXStringUtils::toUpper(const char* text) {
  // toupper is defined only for EOF and values of unsigned char, hence the cast before the call.
  // Bytes are mapped one at a time, so a multi-byte UTF-8 character is never seen as a whole.
  return orOutOfMemory([&] {
    std::string out;
    for (const char* p = text; p && *p; ++p)
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    return out;
  });
}

std::string KXStringUtils::toLower(const char* text) {
  return orOutOfMemory([&] {
    std::string out;
    for (const char* p = text; p && *p; ++p)
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    return out;
  });
}

std::wstring KXStringUtils::toUpper(const wchar_t* text) {
  return orOutOfMemory([&] {
    std::wstring out;
    for (const wchar_t* p = text; p && *p; ++p)
      out.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p))));
    return out;
  });
}

std::wstring KXStringUtils::toLower(const wchar_t* text) {
  return orOutOfMemory([&] {
    std::wstring out;
    for (const wchar_t* p = text; p && *p; ++p)
      out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p))));
    return out;
  });
}

// With no end pointer, the caller cannot tell a text of 0 from one without a number. Overflow
// gives HUGE_VAL here and LONG_MAX or LONG_MIN in atol.
double KXStringUtils::atod(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

long KXStringUtils::atol(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

double KXStringUtils::atod(const std::wstring& text) { return atod(tostr(text)); }

long KXStringUtils::atol(const std::wstring& text) { return atol(tostr(text)); }

int KXStringUtils::compare_no_case(const char* a, const char* b) {
  return strcasecmp(a ? a : "", b ? b : "");
}

int KXStringUtils::compare_no_case(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str());
}

int KXStringUtils::compare_no_case(const std::wstring& a, const std::wstring& b) {
  return compare_no_case(tostr(a), tostr(b));
}

int KXStringUtils::compare_no_case(const wchar_t* a, const wchar_t* b) {
  return std::wcscmp(a ? a : L"", b ? b : L"");
}

}  // namespace Kestrimond
