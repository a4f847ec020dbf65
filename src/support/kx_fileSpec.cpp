/*
 * Keeps a path as one UTF-8 text, m_utf8, and derives the other forms and the parts of the path
 * from it. Constructors for wide and UTF-16 input convert first, and those with several parts hand
 * them to assignJoin(). n_str() and w_str() build their text on first use and keep it in m_native
 * and m_wide, so code that replaces m_utf8 must also call freeCopies(). The path methods compare
 * single bytes, which works because no byte of a multi-byte UTF-8 character equals a separator or
 * a dot. Nothing here consults the file system.
 */
#include "support/kx_fileSpec.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "support/kx_convertUTF.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kx_utilSync.h"

namespace Kestrimond {

namespace {

// Both kinds end a path component, but assignJoin() itself inserts only '/'.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Takes length bytes without needing a terminator after them, which lets prefixSpec() cut a text
// short. Returns null when memory runs out; the caller owns the result and frees it with delete[].
char* copyText(const char* text, size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (copy) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// Counts 16-bit units, not characters: a surrogate pair counts as two.
size_t unitLength(const uint16_t* text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

// UTF-8 form of a UTF-32 or UTF-16 text, terminating zero included in the conversion
// so that the zero-filled output is always terminated; an ill-formed character ends the
// text there. Null for a null text or when the buffer cannot be allocated.
template <typename Unit, typename Source>
std::unique_ptr<char[]> toUTF8(const Source* text, size_t length,
                               ConversionResult (*convert)(const Unit*&, const Unit*, UTF8*&, UTF8*,
                                                           ConversionFlags)) {
  size_t size = 4 * length + 1;  // no character takes more than four bytes
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
  if (!buffer)
    return nullptr;
  const Unit* source = reinterpret_cast<const Unit*>(text);
  UTF8* target = reinterpret_cast<UTF8*>(buffer.get());
  // The result code is ignored on purpose: if the conversion stops early, the zeros already in the
  // buffer end the text after the last good character. One character of two UTF-8 bytes gets 4 * 1
  // + 1 = 5 bytes and uses three, the zero included.
  convert(source, source + length + 1, target, target + size, strictConversion);
  buffer[size - 1] = '\0';
  return buffer;
}

// wcslen and the conversion count the same units only while wchar_t has 32 bits, hence the
// assertion. A null text stays null, which assignJoin() skips.
std::unique_ptr<char[]> fromWide(const wchar_t* text) {
  static_assert(sizeof(wchar_t) == sizeof(UTF32), "wide texts are UTF-32");
  return text ? toUTF8<UTF32>(text, std::wcslen(text), ConvertUTF32toUTF8) : nullptr;
}

std::unique_ptr<char[]> fromUTF16(const uint16_t* text) {
  return text ? toUTF8<UTF16>(text, unitLength(text), ConvertUTF16toUTF8) : nullptr;
}

// A spec built from a prefix of another's text; throws like the native constructors.
KXFileSpec prefixSpec(const char* text, size_t length) {
  // The constructor below reads up to a zero byte, so the prefix needs a terminated copy of its
  // own.
  char* copy = copyText(text, length);
  if (!copy)
    throw KXUtilException(KX_STS_OutOfMemory);
  KXFileSpec result(copy, KXFileSpec::ENCODING_UTF8);
  delete[] copy;
  // With ENCODING_UTF8 the constructor does not throw when memory runs out but leaves the text
  // null, so that is tested here.
  if (result.utf8() == nullptr)
    throw KXUtilException(KX_STS_OutOfMemory);
  return result;
}

}  // namespace

KXFileSpec::KXFileSpec() = default;

// Only the text is copied; the new spec makes its own native and wide forms when asked.
KXFileSpec::KXFileSpec(const KXFileSpec& other) {
  if (other.m_utf8) {
    m_utf8 = copyText(other.m_utf8, std::strlen(other.m_utf8));
    if (!m_utf8)
      throw KXUtilException(KX_STS_OutOfMemory);
  }
}

// The encoding does not change the bytes, which are copied as they are. It only decides what
// happens when memory runs out: ENCODING_UTF8 leaves the spec without text, other values throw.
KXFileSpec::KXFileSpec(const char* path, EncodingType encoding) {
  if (!path)
    return;
  m_utf8 = copyText(path, std::strlen(path));
  if (!m_utf8 && encoding != ENCODING_UTF8)
    throw KXUtilException(KX_STS_OutOfMemory);
}

KXFileSpec::KXFileSpec(const char* a, const char* b, EncodingType) {
  const char* parts[] = {a, b};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const char* a, const char* b, const char* c, EncodingType) {
  const char* parts[] = {a, b, c};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const char* b, EncodingType) {
  const char* parts[] = {a.m_utf8, b};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const char* b, const char* c, EncodingType) {
  const char* parts[] = {a.m_utf8, b, c};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const char* c, EncodingType) {
  const char* parts[] = {a.m_utf8, b.m_utf8, c};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const KXFileSpec& b) {
  const char* parts[] = {a.m_utf8, b.m_utf8};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const KXFileSpec& c) {
  const char* parts[] = {a.m_utf8, b.m_utf8, c.m_utf8};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const wchar_t* a) {
  // release() hands the array over to the spec, whose destructor frees it with delete[].
  m_utf8 = fromWide(a).release();
}

KXFileSpec::KXFileSpec(const wchar_t* a, const wchar_t* b) {
  // The converted parts must outlive the assignJoin() call, which reads them through plain
  // pointers.
  auto pa = fromWide(a), pb = fromWide(b);
  const char* parts[] = {pa.get(), pb.get()};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const wchar_t* a, const wchar_t* b, const wchar_t* c) {
  auto pa = fromWide(a), pb = fromWide(b), pc = fromWide(c);
  const char* parts[] = {pa.get(), pb.get(), pc.get()};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const wchar_t* b) {
  auto pb = fromWide(b);
  const char* parts[] = {a.m_utf8, pb.get()};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const wchar_t* b, const wchar_t* c) {
  auto pb = fromWide(b), pc = fromWide(c);
  const char* parts[] = {a.m_utf8, pb.get(), pc.get()};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const wchar_t* c) {
  auto pc = fromWide(c);
  const char* parts[] = {a.m_utf8, b.m_utf8, pc.get()};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const uint16_t* a) {
  m_utf8 = fromUTF16(a).release();
}

KXFileSpec::KXFileSpec(const uint16_t* a, const uint16_t* b) {
  auto pa = fromUTF16(a), pb = fromUTF16(b);
  const char* parts[] = {pa.get(), pb.get()};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const uint16_t* a, const uint16_t* b, const uint16_t* c) {
  auto pa = fromUTF16(a), pb = fromUTF16(b), pc = fromUTF16(c);
  const char* parts[] = {pa.get(), pb.get(), pc.get()};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const uint16_t* b) {
  auto pb = fromUTF16(b);
  const char* parts[] = {a.m_utf8, pb.get()};
  assignJoin(parts, 2);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const uint16_t* b, const uint16_t* c) {
  auto pb = fromUTF16(b), pc = fromUTF16(c);
  const char* parts[] = {a.m_utf8, pb.get(), pc.get()};
  assignJoin(parts, 3);
}

KXFileSpec::KXFileSpec(const KXFileSpec& a, const KXFileSpec& b, const uint16_t* c) {
  auto pc = fromUTF16(c);
  const char* parts[] = {a.m_utf8, b.m_utf8, pc.get()};
  assignJoin(parts, 3);
}

// The result belongs to the spec and is valid until it is assigned to or destroyed. Several
// threads may make the first call at once, as long as none changes the spec.
const char* KXFileSpec::n_str() const {
  if (empty())
    return nullptr;
  // The acquire load makes sure that a thread which sees the pointer also sees the characters
  // behind it.
  if (const char* published = __atomic_load_n(&m_native, __ATOMIC_ACQUIRE))
    return published;
  char* copy = copyText(m_utf8, std::strlen(m_utf8));
  if (!copy)
    throw KXUtilException(KX_STS_OutOfMemory);
  // Publish once: a thread that loses the race frees its copy and uses the winner's.
  if (!KXUtilSync::doAtomicCompareAndSwap(reinterpret_cast<void**>(&m_native), nullptr, copy))
    delete[] copy;
  return __atomic_load_n(&m_native, __ATOMIC_ACQUIRE);
}

// Works like n_str(), but returns null instead of throwing when memory runs out.
const wchar_t* KXFileSpec::w_str() const {
  if (empty())
    return nullptr;
  if (const wchar_t* published = __atomic_load_n(&m_wide, __ATOMIC_ACQUIRE))
    return published;
  size_t length = std::strlen(m_utf8);
  // Each character takes at least one byte in UTF-8, so one wide unit per byte is enough: a single
  // two-byte character gets three units and uses two, the zero included. The zero fill also ends
  // the text where ill-formed input stops the conversion.
  wchar_t* copy = new (std::nothrow) wchar_t[length + 1]();
  if (!copy)
    return nullptr;
  const UTF8* source = reinterpret_cast<const UTF8*>(m_utf8);
  UTF32* target = reinterpret_cast<UTF32*>(copy);
  ConvertUTF8toUTF32(source, source + length + 1, target, target + length + 1, strictConversion);
  copy[length] = L'\0';
  if (!KXUtilSync::doAtomicCompareAndSwap(reinterpret_cast<void**>(&m_wide), nullptr, copy))
    delete[] copy;
  return __atomic_load_n(&m_wide, __ATOMIC_ACQUIRE);
}

KXFileSpec::~KXFileSpec() {
  freeCopies();
  delete[] m_utf8;
}

KXFileSpec& KXFileSpec::operator=(const KXFileSpec& other) {
  if (this == &other)
    return *this;
  // The copy is made before anything is freed, so the spec keeps its old text if memory runs out.
  char* copy = nullptr;
  if (other.m_utf8) {
    copy = copyText(other.m_utf8, std::strlen(other.m_utf8));
    if (!copy)
      throw KXUtilException(KX_STS_OutOfMemory);
  }
  freeCopies();
  delete[] m_utf8;
  m_utf8 = copy;
  return *this;
}

// Pointers handed out earlier by n_str() and w_str() are dead after this.
void KXFileSpec::freeCopies() {
  delete[] m_native;
  m_native = nullptr;
  delete[] m_wide;
  m_wide = nullptr;
}

// Joins the parts with one '/' between them and skips null ones. As it frees the old pointers, a
// constructor calling it needs them to start as null.
void KXFileSpec::assignJoin(const char* const* parts, size_t count) {
  // Sized for the worst case: every part plus one separator each.
  size_t capacity = 1;
  for (size_t i = 0; i < count; ++i)
    if (parts[i])
      capacity += std::strlen(parts[i]) + 1;
  char* result = new (std::nothrow) char[capacity];
  if (!result)
    throw KXUtilException(KX_STS_OutOfMemory);
  size_t length = 0;
  if (parts[0]) {
    length = std::strlen(parts[0]);
    std::memcpy(result, parts[0], length);
  }
  for (size_t i = 1; i < count; ++i) {
    if (!parts[i])
      continue;
    // Separators at the end of the text so far are dropped before one is added: "a/" and "b" give
    // "a/b", and "/" and "b" give "/b". Those at the start of a part stay, and an empty last part
    // leaves a trailing '/': "a" and "" give "a/".
    while (length > 0 && isSeparator(result[length - 1]))
      --length;
    result[length++] = '/';
    size_t partLength = std::strlen(parts[i]);
    std::memcpy(result + length, parts[i], partLength);
    length += partLength;
  }
  result[length] = '\0';
  // The old text goes only after the new one is complete, so a part may point into it.
  freeCopies();
  delete[] m_utf8;
  m_utf8 = result;
}

// Compares bytes, so "a/b" and "a//b" differ. A spec without text equals only another one without
// text, not one holding an empty string.
bool KXFileSpec::operator==(const KXFileSpec& other) const {
  if (m_utf8 == nullptr || other.m_utf8 == nullptr)
    return m_utf8 == other.m_utf8;
  return std::strcmp(m_utf8, other.m_utf8) == 0;
}

// Returns a pointer into the spec's text or to a constant, so the caller must not free it.
// "a.tar.gz" gives "gz"; a text ending in a dot gives "".
const char* KXFileSpec::getSuffix() const {
  if (!m_utf8)
    return "";
  const char* dot = std::strrchr(m_utf8, '.');
  return dot ? dot + 1 : "";
}

// The result points into the spec's text and runs to its end, so trailing separators are skipped
// in the search but stay in the result: "a/b/" gives "b/".
const char* KXFileSpec::basename() const {
  if (!m_utf8)
    return "";
  size_t end = std::strlen(m_utf8);
  while (end > 0 && isSeparator(m_utf8[end - 1]))
    --end;
  if (end == 0)
    return m_utf8;  // empty, or separators only
  for (size_t i = end; i > 0; --i)
    if (isSeparator(m_utf8[i - 1]))
      return m_utf8 + i;
  return m_utf8;
}

size_t KXFileSpec::getPrefixLength() const {
  if (empty())
    return 0;
  const char* base = basename();
  // Searching from the last component on keeps dots in folder names out: "a.d/f" has the full
  // length 5, while "a/b.c" gives 3.
  const char* dot = std::strrchr(base, '.');
  return dot ? static_cast<size_t>(dot - m_utf8) : std::strlen(m_utf8);
}

KXFileSpec KXFileSpec::removeSuffix() const {
  size_t length = getPrefixLength();
  // Also the case for a name such as ".x", whose only dot comes first: nothing remains.
  if (length == 0)
    return KXFileSpec();
  return prefixSpec(m_utf8, length);
}

KXFileSpec KXFileSpec::replaceSuffix(const char* suffix) const {
  size_t length = getPrefixLength();
  size_t suffixLength = suffix ? std::strlen(suffix) : 0;
  // The two extra bytes are for the dot and the terminating zero. The dot is written even without
  // a suffix: "a.b" with null becomes "a.", and an empty spec with "x" becomes ".x".
  char* text = new (std::nothrow) char[length + suffixLength + 2];
  if (!text)
    throw KXUtilException(KX_STS_OutOfMemory);
  if (length)
    std::memcpy(text, m_utf8, length);
  text[length] = '.';
  if (suffixLength)
    std::memcpy(text + length + 1, suffix, suffixLength);
  text[length + 1 + suffixLength] = '\0';
  KXFileSpec result(text, ENCODING_UTF8);
  delete[] text;
  if (result.utf8() == nullptr)
    throw KXUtilException(KX_STS_OutOfMemory);
  return result;
}

// Ignores trailing separators, then cuts before the last component: "/a/b/" gives "/a", "/a" gives
// "/" and "a" gives ".".
KXFileSpec KXFileSpec::dirname() const {
  if (empty())
    return prefixSpec(".", 1);
  size_t end = std::strlen(m_utf8);
  while (end > 0 && isSeparator(m_utf8[end - 1]))
    --end;
  if (end == 0)
    return prefixSpec(m_utf8, 1);  // separators only: the first of them
  // Moves back to the start of the last component: for "/a/b" cut goes from 4 to 3, and a prefix
  // of length 2 is kept.
  size_t cut = end;
  while (cut > 0 && !isSeparator(m_utf8[cut - 1]))
    --cut;
  if (cut == 0)
    return prefixSpec(".", 1);
  // cut - 1 is the last separator; one at the very start is the root and stays.
  return prefixSpec(m_utf8, cut - 1 == 0 ? 1 : cut - 1);
}

}  // namespace Kestrimond

// An empty spec pushes nothing, so a frame built with it holds one string less.
void Kestrimond::KXUtilStatusData::pushFileSpec(const KXFileSpec& spec) {
  if (!spec.empty())
    pushString(spec.utf8());
}
