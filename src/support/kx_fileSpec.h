// A path held as UTF-8 text, with its directory, base name and suffix operations.
// Invariant: the native and wide copies are either absent or equal in content to the
// UTF-8 text; every change of the text drops them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrimond {

class KXFileSpec {
public:
  // Encoding of a char text given to a constructor. Native is UTF-8 on this platform;
  // the two differ only in how a failed allocation is reported (native throws
  // KXUtilException(8), UTF-8 leaves the path empty).
  enum EncodingType { ENCODING_NATIVE = 0, ENCODING_UTF8 = 1 };

  KXFileSpec();
  KXFileSpec(const KXFileSpec& other);
  KXFileSpec(const char* path, EncodingType encoding = ENCODING_NATIVE);

  // Joins: each further present part is appended after one "/", once the trailing
  // separators of the text so far are removed; absent parts (null texts, specs without
  // text) are skipped.
  KXFileSpec(const char* a, const char* b, EncodingType encoding = ENCODING_NATIVE);
  KXFileSpec(const char* a, const char* b, const char* c, EncodingType encoding = ENCODING_NATIVE);
  KXFileSpec(const KXFileSpec& a, const char* b, EncodingType encoding = ENCODING_NATIVE);
  KXFileSpec(const KXFileSpec& a, const char* b, const char* c, EncodingType encoding = ENCODING_NATIVE);
  KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const char* c, EncodingType encoding = ENCODING_NATIVE);
  KXFileSpec(const KXFileSpec& a, const KXFileSpec& b);
  KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const KXFileSpec& c);

  // Wide (UTF-32) and UTF-16 parts are converted to UTF-8 first; conversion stops at
  // the first ill-formed character. A part whose buffer cannot be allocated counts as
  // absent.
  KXFileSpec(const wchar_t* a);
  KXFileSpec(const wchar_t* a, const wchar_t* b);
  KXFileSpec(const wchar_t* a, const wchar_t* b, const wchar_t* c);
  KXFileSpec(const KXFileSpec& a, const wchar_t* b);
  KXFileSpec(const KXFileSpec& a, const wchar_t* b, const wchar_t* c);
  KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const wchar_t* c);
  KXFileSpec(const uint16_t* a);
  KXFileSpec(const uint16_t* a, const uint16_t* b);
  KXFileSpec(const uint16_t* a, const uint16_t* b, const uint16_t* c);
  KXFileSpec(const KXFileSpec& a, const uint16_t* b);
  KXFileSpec(const KXFileSpec& a, const uint16_t* b, const uint16_t* c);
  KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const uint16_t* c);

  ~KXFileSpec();
  KXFileSpec& operator=(const KXFileSpec& other);

  // The UTF-8 text; null for an empty spec.
  const char* utf8() const { return m_utf8; }
  // Native-encoding copy, built once and then shared; null for an empty spec. Safe to
  // call from several threads at once. Throws KXUtilException(8) when out of memory.
  const char* n_str() const;
  // Wide (UTF-32) copy, built and shared the same way; null for an empty spec or when
  // memory is short.
  const wchar_t* w_str() const;
  bool empty() const { return m_utf8 == nullptr || m_utf8[0] == '\0'; }
  // True when the text starts with "/"; false for an empty spec.
  bool absolute() const { return m_utf8 != nullptr && m_utf8[0] == '/'; }

  bool operator==(const KXFileSpec& other) const;
  bool operator!=(const KXFileSpec& other) const { return !(*this == other); }

  // After the last "." of the whole text (not only of the last component: 'a.d/b'
  // gives 'd/b'); the empty text when there is none.
  const char* getSuffix() const;
  // After the last separator that precedes the last non-separator character; trailing
  // separators stay part of the result ('x/y/' gives 'y/').
  const char* basename() const;
  // Offset of the last "." of the base name from the start of the text, or the text's
  // length when the base name has none; 0 for an empty spec.
  size_t getPrefixLength() const;
  KXFileSpec removeSuffix() const;
  KXFileSpec replaceSuffix(const char* suffix) const;
  KXFileSpec dirname() const;

private:
  void assignJoin(const char* const* parts, size_t count);
  void freeCopies();

  char* m_utf8 = nullptr;
  mutable char* m_native = nullptr;
  mutable wchar_t* m_wide = nullptr;
};

}  // namespace Kestrimond
