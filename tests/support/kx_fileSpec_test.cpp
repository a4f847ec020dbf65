/*
 * Checks how KXFileSpec splits a path text into directory, base name and suffix, how its
 * constructors join parts, and how wide and UTF-16 input becomes UTF-8. The larger tests are
 * tables of inputs and literal results, compared through one helper that makes a null text
 * printable. Later tests cover the native and wide copies, which are built on demand, kept until
 * the text changes and shared between threads. One test sends a spec through the status data,
 * which must be initialized before the pushes and is terminated at the end.
 */
#include "support/kx_fileSpec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/kx_utilStatusData.h"

using namespace Kestrimond;

namespace {

// A std::string must not be built from a null pointer, so null becomes a visible marker; this also
// keeps null text apart from empty text in the tables.
std::string text(const KXFileSpec& spec) { return spec.utf8() ? spec.utf8() : "<null>"; }

// A trailing separator stays in the base name: "x/y.d/" has the base name "y.d/", whose dot
// counts, so removal cuts ".d/" and leaves "x/y". Only one separator is cut before the base name,
// which is why "a//b" has the directory "a/". Removing the suffix of ".profile" leaves a null text
// rather than an empty one.
TEST(FileSpec, SuffixBaseNameAndDirectory) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* base;
    const char* dir;
    const char* withoutSuffix;
    const char* withAux;
  } cases[] = {
      {"image.zbl", "zbl", "image.zbl", ".", "image", "image.aux"},
      {"/d/img.zbl", "zbl", "img.zbl", "/d", "/d/img", "/d/img.aux"},
      // The suffix search runs over the whole text; the prefix only looks at the base name.
      {"/a.b/c", "b/c", "c", "/a.b", "/a.b/c", "/a.b/c.aux"},
      {"/d.x/img", "x/img", "img", "/d.x", "/d.x/img", "/d.x/img.aux"},
      {"README", "", "README", ".", "README", "README.aux"},
      {"/x/y/", "", "y/", "/x", "/x/y/", "/x/y/.aux"},
      {"x/y.d/", "d/", "y.d/", "x", "x/y", "x/y.aux"},
      {"/x", "", "x", "/", "/x", "/x.aux"},
      {"/", "", "/", "/", "/", "/.aux"},
      {"//", "", "//", "/", "//", "//.aux"},
      {"a//b", "", "b", "a/", "a//b", "a//b.aux"},
      {"a\\b.c", "c", "b.c", "a", "a\\b", "a\\b.aux"},
      {".profile", "profile", ".profile", ".", "<null>", ".aux"},
      {"y", "", "y", ".", "y", "y.aux"},
      {"a.tar.gz", "gz", "a.tar.gz", ".", "a.tar", "a.tar.aux"},
  };
  for (const Case& c : cases) {
    KXFileSpec spec(c.path);
    EXPECT_STREQ(spec.getSuffix(), c.suffix) << c.path;
    EXPECT_STREQ(spec.basename(), c.base) << c.path;
    EXPECT_EQ(text(spec.dirname()), c.dir) << c.path;
    EXPECT_EQ(text(spec.removeSuffix()), c.withoutSuffix) << c.path;
    EXPECT_EQ(text(spec.replaceSuffix("aux")), c.withAux) << c.path;
  }
}

TEST(FileSpec, EmptySpecAnswers) {
  KXFileSpec spec;
  EXPECT_TRUE(spec.empty());
  EXPECT_FALSE(spec.absolute());
  EXPECT_EQ(spec.utf8(), nullptr);
  EXPECT_STREQ(spec.getSuffix(), "");
  EXPECT_STREQ(spec.basename(), "");
  EXPECT_EQ(spec.getPrefixLength(), 0u);
  EXPECT_EQ(text(spec.dirname()), ".");
  EXPECT_EQ(text(spec.replaceSuffix("tif")), ".tif");
  // A null suffix still adds the dot.
  EXPECT_EQ(text(KXFileSpec("a/b").replaceSuffix(nullptr)), "a/b.");
  // The cast picks the char constructor; wide and UTF-16 pointers are accepted too, so a bare
  // nullptr would not select one.
  EXPECT_TRUE(KXFileSpec(static_cast<const char*>(nullptr)).empty());
}

// Separators are trimmed only at the end of the left part. "/tmp/" and "f" give "/tmp/f", but
// "/tmp" and "/f" keep both slashes. A null part after the first is skipped, while an empty one
// still gets its slash, as "a/" shows.
TEST(FileSpec, JoinsInsertOneSlashAfterTrailingSeparators) {
  struct Case {
    KXFileSpec joined;
    const char* expected;
  } cases[] = {
      {KXFileSpec("/tmp/", "f"), "/tmp/f"},
      {KXFileSpec("/tmp", "/f"), "/tmp//f"},
      {KXFileSpec("", "a"), "/a"},
      {KXFileSpec(static_cast<const char*>(nullptr), "a"), "/a"},
      {KXFileSpec("dir\\\\", "a"), "dir/a"},
      {KXFileSpec("a", nullptr, "c"), "a/c"},
      {KXFileSpec("a", "b", "c"), "a/b/c"},
      {KXFileSpec("a", ""), "a/"},
      {KXFileSpec(KXFileSpec("x"), KXFileSpec(), "z"), "x/z"},
      {KXFileSpec(KXFileSpec("x/"), KXFileSpec("y")), "x/y"},
      {KXFileSpec(KXFileSpec("x"), KXFileSpec("y"), KXFileSpec("z")), "x/y/z"},
      {KXFileSpec(KXFileSpec("x"), "y", "z"), "x/y/z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.joined), c.expected);
}

// empty() is true for both null and empty text, so it cannot replace the comparison where the
// difference matters.
TEST(FileSpec, EqualityTellsNullFromEmptyText) {
  EXPECT_EQ(KXFileSpec("a"), KXFileSpec("a"));
  EXPECT_NE(KXFileSpec("a"), KXFileSpec("b"));
  EXPECT_EQ(KXFileSpec(), KXFileSpec());
  EXPECT_NE(KXFileSpec(""), KXFileSpec());
  EXPECT_TRUE(KXFileSpec("").empty());
}

TEST(FileSpec, CopiesAreIndependent) {
  KXFileSpec a("/one/two.zbl");
  KXFileSpec b(a);
  KXFileSpec c;
  c = a;
  a = KXFileSpec("other");
  EXPECT_EQ(text(b), "/one/two.zbl");
  EXPECT_EQ(text(c), "/one/two.zbl");
  // Self-assignment must not release the text before copying it.
  c = c;
  EXPECT_EQ(text(c), "/one/two.zbl");
  EXPECT_TRUE(c.absolute());
}

TEST(FileSpec, PushedPathFillsThePlaceholder) {
  ASSERT_EQ(KXUtilStatusData::initialize(), KX_STS_Success);
  KXUtilStatusData::pushBegin(50613);
  KXUtilStatusData::pushFileSpec(KXFileSpec());  // not stored
  KXUtilStatusData::pushFileSpec(KXFileSpec("/data/a.zbl"));
  KXUtilStatusData::pushEnd();
  char* argument = nullptr;
  ASSERT_EQ(KXUtilStatusData::popString(argument), KX_STS_Success);
  EXPECT_STREQ(argument, "/data/a.zbl");
  // The popped argument is an array that the caller owns.
  delete[] argument;
  // The second pop fails because the null spec queued nothing; only one argument was waiting.
  EXPECT_EQ(KXUtilStatusData::popString(argument), KX_STS_Failure);
  KXUtilStatusData::terminate();
}

}  // namespace

namespace {

TEST(FileSpec, WideAndUtf16PartsBecomeUtf8) {
  const uint16_t dir16[] = {'d', 0x00E9, 0};             // "dé"
  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four UTF-8 bytes.
  // Converting the two halves separately would give ill-formed text.
  const uint16_t file16[] = {0xD83D, 0xDE00, '.', 'x', 0};  // U+1F600 ".x"
  const uint16_t broken16[] = {'a', 0xDC00, 'b', 0};      // lone low surrogate
  struct Case {
    KXFileSpec spec;
    const char* expected;
  } cases[] = {
      {KXFileSpec(L"/d\u00e9/f"), "/d\xc3\xa9/f"},
      {KXFileSpec(L"a", L"b"), "a/b"},
      {KXFileSpec(L"a/", L"b", L"c"), "a/b/c"},
      {KXFileSpec(KXFileSpec("x"), L"\U0001F600"), "x/\xf0\x9f\x98\x80"},
      {KXFileSpec(KXFileSpec("x"), L"y", static_cast<const wchar_t*>(nullptr)), "x/y"},
      {KXFileSpec(KXFileSpec("x"), KXFileSpec("y"), L"z"), "x/y/z"},
      {KXFileSpec(dir16), "d\xc3\xa9"},
      {KXFileSpec(dir16, file16), "d\xc3\xa9/\xf0\x9f\x98\x80.x"},
      {KXFileSpec(dir16, dir16, dir16), "d\xc3\xa9/d\xc3\xa9/d\xc3\xa9"},
      {KXFileSpec(KXFileSpec("/r"), file16), "/r/\xf0\x9f\x98\x80.x"},
      {KXFileSpec(KXFileSpec("/r"), dir16, file16), "/r/d\xc3\xa9/\xf0\x9f\x98\x80.x"},
      {KXFileSpec(KXFileSpec("/r"), KXFileSpec("s"), dir16), "/r/s/d\xc3\xa9"},
      // Conversion stops at the first ill-formed character.
      {KXFileSpec(broken16), "a"},
      {KXFileSpec(L"ok", L"b\xD800z"), "ok/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.spec), c.expected);
  EXPECT_TRUE(KXFileSpec(static_cast<const wchar_t*>(nullptr)).empty());
  EXPECT_TRUE(KXFileSpec(static_cast<const uint16_t*>(nullptr)).empty());
}

TEST(FileSpec, NativeAndWideCopiesMatchTheText) {
  KXFileSpec spec("/d\xc3\xa9/\xf0\x9f\x98\x80");
  ASSERT_NE(spec.n_str(), nullptr);
  EXPECT_STREQ(spec.n_str(), spec.utf8());
  // Both sides are pointers, so this compares addresses and not characters.
  EXPECT_EQ(spec.n_str(), spec.n_str());  // built once
  ASSERT_NE(spec.w_str(), nullptr);
  EXPECT_EQ(std::wstring(spec.w_str()), std::wstring(L"/d\u00e9/\U0001F600"));
  EXPECT_EQ(KXFileSpec().n_str(), nullptr);
  EXPECT_EQ(KXFileSpec().w_str(), nullptr);
  // A change of the text drops the copies.
  spec = KXFileSpec("other");
  EXPECT_STREQ(spec.n_str(), "other");
  EXPECT_EQ(std::wstring(spec.w_str()), L"other");
  KXFileSpec copy(spec);
  // A copied spec builds its own native text, so its pointer does not depend on the lifetime of
  // the source.
  EXPECT_NE(copy.n_str(), spec.n_str());
}

TEST(FileSpec, CopiesArePublishedOnceAcrossThreads) {
  KXFileSpec spec("/some/shared/path.zbl");
  constexpr int Threads = 8;
  const char* narrow[Threads];
  const wchar_t* wide[Threads];
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own array slot, so the calls on the shared spec are the only
      // contended work. The slots are read after the joins.
      narrow[i] = spec.n_str();
      wide[i] = spec.w_str();
    });
  for (auto& t : threads)
    t.join();
  for (int i = 1; i < Threads; ++i) {
    // Equal addresses show that threads racing for the first call all received the same copy.
    EXPECT_EQ(narrow[i], narrow[0]);
    EXPECT_EQ(wide[i], wide[0]);
  }
}

}  // namespace
