/*
 * Runs KXFileUtils against real files in a temporary folder and compares both the returned status
 * and what is left on disk. The tests go from single-file queries, copies and moves to recursive
 * walks, then to path search and temporary files. Failure cases matter as much as successes: they
 * check that a failed copy leaves no partial destination and that a failed move leaves the old one
 * alone. Small guard objects change the environment, the working directory or a folder's immutable
 * flag and undo it at scope end. They are declared after the TempDir, so they are destroyed before
 * it.
 */
#include "support/kx_fileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "kxt_files.h"
#include "kxt_tempDir.h"

using namespace Kestrimond;
namespace fs = std::filesystem;

namespace {

KXFileSpec spec(const std::string& path) { return KXFileSpec(path.c_str()); }

// The order of directory entries is not specified, so listings are compared as sets. Duplicates
// collapse here; a test that must notice a repeated file checks the size of the vector instead.
std::set<std::string> names(const std::vector<KXFileSpec>& specs) {
  std::set<std::string> result;
  for (const KXFileSpec& s : specs)
    result.insert(s.utf8());
  return result;
}

// Sets environment variables for one scope and restores them afterwards.
class EnvGuard {
public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. nullopt records that the variable was unset, which differs from being set to an
    // empty text.
    m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    // Restoring in reverse order matters when one name is set twice. If PATH goes from A to B to
    // C, the saved values are A and B; undoing B first and A last ends with A.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Changes the working directory for one scope.
class CwdGuard {
public:
  // The old folder is read in the initializer list, before the body changes it.
  explicit CwdGuard(const std::string& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(m_old); }

private:
  fs::path m_old;
};

// Makes a folder immutable for one scope (deletions and renames inside it fail, even for
// root); skips the test where the file system does not support it.
class ImmutableGuard {
public:
  explicit ImmutableGuard(const std::string& path) : m_path(path), m_ok(kxt::setImmutable(path, true)) {}
  ~ImmutableGuard() {
    // The flag is cleared only if this guard set it. While it is set, nothing in the folder can be
    // deleted, so it must go before the temporary folder is cleaned up.
    if (m_ok)
      kxt::setImmutable(m_path, false);
  }
  bool ok() const { return m_ok; }

private:
  std::string m_path;
  bool m_ok;
};

TEST(FileUtils, StatusQueriesOfPresentAndMissingPaths) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("f"), "12345");
  KXFileStat stats;
  ASSERT_EQ(KXFileUtils::getStats(spec(dir.file("f")), stats), KX_STS_Success);
  EXPECT_EQ(stats.size, 5);
  EXPECT_FALSE(stats.isDirectory);
  EXPECT_GT(stats.modificationTime, 0);
  EXPECT_EQ(KXFileUtils::getFileSize(spec(dir.file("f"))), 5);
  EXPECT_GT(KXFileUtils::getAccessTime(spec(dir.file("f"))), 0);
  EXPECT_TRUE(KXFileUtils::isDirectory(spec(dir.path())));
  EXPECT_TRUE(KXFileUtils::fileExists(spec(dir.path())));

  EXPECT_EQ(KXFileUtils::getStats(spec(dir.file("missing")), stats), KX_STS_FileNotFoundError);
  // A missing file gives size -1, so it stays distinct from an empty file of size 0. The access
  // time query answers 0 instead.
  EXPECT_EQ(KXFileUtils::getFileSize(spec(dir.file("missing"))), -1);
  EXPECT_EQ(KXFileUtils::getAccessTime(spec(dir.file("missing"))), 0);
  EXPECT_FALSE(KXFileUtils::isDirectory(spec(dir.file("missing"))));
  EXPECT_FALSE(KXFileUtils::fileExists(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(KXFileUtils::isValidPath(KXFileSpec()));
  EXPECT_TRUE(KXFileUtils::isValidPath(spec("x")));
}

TEST(FileUtils, TouchOpenAndDelete) {
  kxt::TempDir dir;
  KXFileSpec f = spec(dir.file("t"));
  EXPECT_EQ(KXFileUtils::touch(f), KX_STS_Success);
  EXPECT_EQ(KXFileUtils::getFileSize(f), 0);
  // The file cannot be created because its parent folder does not exist; touch does not make
  // folders.
  EXPECT_EQ(KXFileUtils::touch(spec(dir.file("no/such"))), KX_STS_Failure);
  EXPECT_EQ(KXFileUtils::open(f, nullptr), nullptr);
  std::FILE* file = KXFileUtils::open(f, "ab");
  ASSERT_NE(file, nullptr);
  // The old FILE* is handed over to reopen, so only the returned stream is closed afterwards.
  std::FILE* again = KXFileUtils::reopen(f, "rb", file);
  ASSERT_NE(again, nullptr);
  std::fclose(again);
  EXPECT_EQ(KXFileUtils::deleteFile(f), KX_STS_Success);
  // Deleting a file that is already gone is an error, not a silent success.
  EXPECT_EQ(KXFileUtils::deleteFile(f), KX_STS_FileDeleteError);
  EXPECT_EQ(KXFileUtils::deleteFile(static_cast<const char*>(nullptr)), KX_STS_FileDeleteError);
}

// An existing folder counts as success, while a plain file in the way is an error even with
// recursion. The cases share one temporary folder, so their order matters: "b/c/d" must fail
// without recursion before the recursive case creates its parents.
TEST(FileUtils, CreateDirectory) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("plain"), "x");
  struct Case {
    std::string path;
    bool recursive;
    KX_STATUS expected;
  } cases[] = {
      {"", false, KX_STS_FileCreateDirError},
      {dir.path(), false, KX_STS_Success},
      {dir.file("a"), false, KX_STS_Success},
      {dir.file("b/c/d"), false, KX_STS_FileCreateDirError},
      {dir.file("b/c/d/"), true, KX_STS_Success},
      {dir.file("plain"), true, KX_STS_FileCreateDirError},
      {dir.file("plain/sub"), true, KX_STS_FileCreateDirError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KXFileUtils::createDirectory(spec(c.path), c.recursive), c.expected) << c.path;
    if (c.expected == KX_STS_Success) {
      EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
    }
  }
}

TEST(FileUtils, CopyFileCopiesEveryByte) {
  kxt::TempDir dir;
  std::string content;
  // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256 bytes. Zero bytes
  // and line ends are therefore included, and a copy that treated the data as text would show up.
  for (int i = 0; i < 200000; ++i)
    content.push_back(static_cast<char>(i * 7));
  kxt::writeFile(dir.file("src"), content);
  kxt::writeFile(dir.file("dst"), "old content that is longer than nothing");
  ASSERT_EQ(KXFileUtils::copyFile(spec(dir.file("src")), spec(dir.file("dst"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("dst")), content);
  kxt::writeFile(dir.file("empty"), "");
  // The destination still holds 200000 bytes here, so copying an empty file proves that the old
  // content is cut off even when no byte is written.
  ASSERT_EQ(KXFileUtils::copyFile(spec(dir.file("empty")), spec(dir.file("dst"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("dst")), "");
}

TEST(FileUtils, FailedCopyFileLeavesNoDestination) {
  kxt::TempDir dir;
  fs::create_directory(dir.file("folder"));
  kxt::writeFile(dir.file("src"), "abc");
  struct Case {
    std::string src;
    std::string dst;
  } cases[] = {
      {dir.file("missing"), dir.file("d1")},
      {dir.file("src"), dir.file("no/such/d2")},
      // A folder opens for reading but every read fails.
      {dir.file("folder"), dir.file("d3")},
  };
  // The cases fail at different stages: opening the source, opening the destination and reading.
  // After the last one, a destination that was already created must be gone again.
  for (const Case& c : cases) {
    EXPECT_EQ(KXFileUtils::copyFile(spec(c.src), spec(c.dst)), KX_STS_Failure) << c.src;
    EXPECT_FALSE(fs::exists(c.dst)) << c.dst;
  }
}

TEST(FileUtils, CopyOntoItselfKeepsTheFile) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("f"), "content");
  // The link has another path text but leads to the same file, so comparing names would not detect
  // this copy. Opening the destination for writing would truncate the source before it was read.
  fs::create_symlink(dir.file("f"), dir.file("alias"));
  EXPECT_EQ(KXFileUtils::copyFile(spec(dir.file("f")), spec(dir.file("f"))), KX_STS_Failure);
  EXPECT_EQ(KXFileUtils::copyFile(spec(dir.file("alias")), spec(dir.file("f"))), KX_STS_Failure);
  EXPECT_EQ(kxt::readFile(dir.file("f")), "content");
}

TEST(FileUtils, CopyFileChecksTheDestinationsClose) {
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  kxt::TempDir dir;
  kxt::writeFile(dir.file("src"), "abc");
  // The few bytes sit in the stdio buffer until fclose, which fails on a full device.
  EXPECT_EQ(KXFileUtils::copyFile(spec(dir.file("src")), spec("/dev/full")), KX_STS_Failure);
  // Cleaning up after a failed copy must not unlink a destination that is a device.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(FileUtils, MoveFileRenames) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("a"), "payload");
  ASSERT_EQ(KXFileUtils::moveFile(spec(dir.file("a")), spec(dir.file("b"))), KX_STS_Success);
  EXPECT_FALSE(fs::exists(dir.file("a")));
  EXPECT_EQ(kxt::readFile(dir.file("b")), "payload");
}

TEST(FileUtils, MoveFileAcrossFileSystemsCopiesAndDeletes) {
  kxt::TempDir dir;
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char shmTemplate[] = "/dev/shm/kxt-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !mkdtemp(shmTemplate))
    GTEST_SKIP() << "no second file system";
  std::string other = shmTemplate;
  struct stat a, b;
  stat(dir.path().c_str(), &a);
  stat(other.c_str(), &b);
  // rename works only within one file system. Different device numbers make it fail, which forces
  // the copy and delete path that this test is about.
  if (a.st_dev == b.st_dev) {
    // GTEST_SKIP returns from the test, so the second folder is removed first.
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  kxt::writeFile(dir.file("src"), "moved bytes");
  // The mode is set explicitly because a copied file would otherwise get default permissions; the
  // move has to carry 0640 over.
  chmod(dir.file("src").c_str(), 0640);
  kxt::writeFile(other + "/dst", "previous");
  EXPECT_EQ(KXFileUtils::moveFile(spec(dir.file("src")), spec(other + "/dst")), KX_STS_Success);
  EXPECT_FALSE(fs::exists(dir.file("src")));
  EXPECT_EQ(kxt::readFile(other + "/dst"), "moved bytes");
  struct stat moved;
  stat((other + "/dst").c_str(), &moved);
  EXPECT_EQ(moved.st_mode & 0777, 0640u);
  // No temporary file is left beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  fs::remove_all(other);
}

// The fallback must not open the destination for writing until it has a complete copy, or "keep
// me" would be lost.
TEST(FileUtils, FailedMoveFileLeavesTheDestinationUntouched) {
  kxt::TempDir dir;
  fs::create_directory(dir.file("folder"));
  kxt::writeFile(dir.file("dst"), "keep me");
  // rename fails (a folder onto a file), and the fallback cannot copy a folder.
  EXPECT_NE(KXFileUtils::moveFile(spec(dir.file("folder")), spec(dir.file("dst"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("dst")), "keep me");
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  // Only the folder and the old file remain, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FileUtils, MoveReportsAFailedDeleteOfTheSource) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("locked/tree"));
  kxt::writeFile(dir.file("locked/file"), "data");
  kxt::writeFile(dir.file("locked/tree/inner"), "inner");
  // The flag is set after the content is in place, since an immutable folder accepts no new
  // entries.
  ImmutableGuard guard(dir.file("locked"));
  if (!guard.ok())
    GTEST_SKIP() << "cannot make a folder immutable here";
  // Nothing can be renamed out of or deleted from the immutable folder, so both moves
  // fall back to copying and then cannot remove their source.
  EXPECT_EQ(KXFileUtils::moveFile(spec(dir.file("locked/file")), spec(dir.file("copy"))), KX_STS_FileDeleteError);
  EXPECT_EQ(kxt::readFile(dir.file("copy")), "data");
  EXPECT_EQ(KXFileUtils::moveDirectory(spec(dir.file("locked/tree")), spec(dir.file("tree2"))),
            KX_STS_FileDeleteError);
  EXPECT_EQ(kxt::readFile(dir.file("tree2/inner")), "inner");
}

// getContents lists one level and returns files and folders separately, while RecurseFiles
// descends and returns files only. The results carry the path of the listed folder in front of the
// entry name.
TEST(FileUtils, ListingsOfAFolder) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("top/sub/deeper"));
  kxt::writeFile(dir.file("top/a"), "a");
  kxt::writeFile(dir.file("top/sub/b"), "b");
  kxt::writeFile(dir.file("top/sub/deeper/c"), "c");
  std::vector<KXFileSpec> files, dirs;
  ASSERT_EQ(KXFileUtils::getContents(spec(dir.file("top")), files, dirs), KX_STS_Success);
  EXPECT_EQ(names(files), std::set<std::string>{dir.file("top/a")});
  EXPECT_EQ(names(dirs), std::set<std::string>{dir.file("top/sub")});
  EXPECT_EQ(KXFileUtils::getContents(spec(dir.file("top/a")), files, dirs), KX_STS_FileInvalidSpec);

  // Clearing keeps the result of the earlier listing out of the comparison below.
  files.clear();
  ASSERT_EQ(KXFileUtils::RecurseFiles(spec(dir.file("top")), files), KX_STS_Success);
  // The extra parentheses are needed because the preprocessor would split the braced list at its
  // commas into several macro arguments.
  EXPECT_EQ(names(files), (std::set<std::string>{dir.file("top/a"), dir.file("top/sub/b"),
                                                 dir.file("top/sub/deeper/c")}));
}

TEST(FileUtils, RecursiveWalksDoNotFollowLinkCycles) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("top/sub"));
  kxt::writeFile(dir.file("top/sub/f"), "f");
  fs::create_directory_symlink(dir.file("top"), dir.file("top/sub/loop"));
  fs::create_directory_symlink(dir.file("top"), dir.file("top/sub/loop2"));
  std::vector<KXFileSpec> files;
  ASSERT_EQ(KXFileUtils::RecurseFiles(spec(dir.file("top")), files), KX_STS_Success);
  // Following a link would find the same file again as "sub/loop/sub/f", so a count of one shows
  // that neither link was entered.
  EXPECT_EQ(files.size(), 1u);

  ASSERT_EQ(KXFileUtils::copyDirectory(spec(dir.file("top")), spec(dir.file("copy"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("copy/sub/f")), "f");
  // exists follows links, so this rules out both a copied folder and a copied link that still
  // leads to the original.
  EXPECT_FALSE(fs::exists(dir.file("copy/sub/loop")));
}

TEST(FileUtils, RecursiveDeleteRemovesLinksNotTheirTargets) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("outside"));
  kxt::writeFile(dir.file("outside/precious"), "keep");
  fs::create_directories(dir.file("doomed/sub"));
  kxt::writeFile(dir.file("doomed/sub/x"), "x");
  fs::create_directory_symlink(dir.file("outside"), dir.file("doomed/sub/link"));
  fs::create_symlink(dir.file("outside/precious"), dir.file("doomed/filelink"));

  fs::create_directory_symlink(dir.file("outside"), dir.file("toplink"));
  // A link given as the starting folder is refused even with recursion, so the folder behind it
  // keeps its content.
  EXPECT_EQ(KXFileUtils::deleteDir(spec(dir.file("toplink")), true), KX_STS_FileDeleteError);
  EXPECT_TRUE(fs::exists(dir.file("outside/precious")));

  // Without recursion a folder that is not empty is refused, and the tree must survive for the
  // next call.
  EXPECT_EQ(KXFileUtils::deleteDir(spec(dir.file("doomed")), false), KX_STS_FileDeleteError);
  EXPECT_EQ(KXFileUtils::deleteDir(spec(dir.file("doomed")), true), KX_STS_Success);
  EXPECT_FALSE(fs::exists(dir.file("doomed")));
  EXPECT_EQ(kxt::readFile(dir.file("outside/precious")), "keep");
  // A missing folder is reported as an invalid path, unlike deleteFile, which reports a delete
  // error for a missing file.
  EXPECT_EQ(KXFileUtils::deleteDir(spec(dir.file("doomed")), true), KX_STS_FileInvalidSpec);
}

TEST(FileUtils, CopyDirectoryCopiesTheTree) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("src/a/b"));
  kxt::writeFile(dir.file("src/top"), "1");
  kxt::writeFile(dir.file("src/a/b/leaf"), "2");
  fs::create_symlink(dir.file("src/top"), dir.file("src/alias"));
  // The missing parents "x" and "x/y" are created on the way.
  ASSERT_EQ(KXFileUtils::copyDirectory(spec(dir.file("src")), spec(dir.file("x/y/dst"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("x/y/dst/top")), "1");
  EXPECT_EQ(kxt::readFile(dir.file("x/y/dst/a/b/leaf")), "2");
  EXPECT_EQ(kxt::readFile(dir.file("x/y/dst/alias")), "1");
  // A link to a file is followed and becomes a regular file with the same bytes, in contrast to
  // links to folders, which the copy leaves out.
  EXPECT_FALSE(fs::is_symlink(dir.file("x/y/dst/alias")));
  EXPECT_EQ(KXFileUtils::copyDirectory(spec(dir.file("src/top")), spec(dir.file("z"))), KX_STS_FileInvalidSpec);
}

TEST(FileUtils, CopyDirectoryThatFailsMidwayLeavesNoDestination) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("src/sub"));
  kxt::writeFile(dir.file("src/sub/good"), "g");
  // Reading this file fails with an I/O error.
  fs::create_symlink("/proc/self/mem", dir.file("src/sub/bad"));
  EXPECT_NE(KXFileUtils::copyDirectory(spec(dir.file("src")), spec(dir.file("dst"))), KX_STS_Success);
  // The whole new tree must be gone, including "good", whichever of the two entries was copied
  // first.
  EXPECT_FALSE(fs::exists(dir.file("dst")));
}

TEST(FileUtils, MoveDirectory) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("a/b"));
  kxt::writeFile(dir.file("a/b/f"), "f");
  ASSERT_EQ(KXFileUtils::moveDirectory(spec(dir.file("a")), spec(dir.file("c"))), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(dir.file("c/b/f")), "f");
  EXPECT_FALSE(fs::exists(dir.file("a")));
  // The first move took the source away, so it is now an invalid path.
  EXPECT_EQ(KXFileUtils::moveDirectory(spec(dir.file("a")), spec(dir.file("d"))), KX_STS_FileInvalidSpec);
}

TEST(FileUtils, FullPathSearchFindsOnlyRegularFiles) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("first/tool"));  // a folder of the same name comes first
  fs::create_directories(dir.file("second"));
  kxt::writeFile(dir.file("second/tool"), "#!/bin/sh\n");
  fs::create_directories(dir.file("work/rel"));
  kxt::writeFile(dir.file("work/rel/prog"), "");
  // The list starts with a missing folder and has an empty entry between the two colons; the
  // search has to get past both, and past the folder named "tool", to reach the second folder.
  std::string path = "/nonexistent::" + dir.file("first") + ":" + dir.file("second");

  EnvGuard env;
  env.set("PATH", path.c_str());
  CwdGuard cwd(dir.file("work"));
  // A name with a slash is looked up from the working directory and not in PATH, and comes back
  // absolute. The expected text uses current_path because the system may report the temporary
  // folder under a resolved name.
  struct Case {
    const char* name;
    KX_STATUS expected;
    std::string found;
  } cases[] = {
      {"tool", KX_STS_Success, dir.file("second/tool")},
      {"absent", KX_STS_Failure, ""},
      {"rel/prog", KX_STS_Success, fs::current_path().string() + "/rel/prog"},
      {"rel", KX_STS_Failure, ""},
      {"rel/", KX_STS_Failure, ""},
  };
  for (const Case& c : cases) {
    // The old value lets the failing cases show that the result is cleared, since they expect an
    // empty text.
    KXFileSpec out("stale");
    EXPECT_EQ(KXFileUtils::getFullPath(c.name, out), c.expected) << c.name;
    EXPECT_EQ(out.utf8() ? std::string(out.utf8()) : "", c.found) << c.name;
  }
  std::string absolute = dir.file("second/tool");
  KXFileSpec out;
  EXPECT_EQ(KXFileUtils::getFullPath(absolute.c_str(), out), KX_STS_Success);
  EXPECT_EQ(std::string(out.utf8()), absolute);
  EXPECT_EQ(KXFileUtils::getFullPath(nullptr, out), KX_STS_BadFunctionParameter);
  EXPECT_TRUE(out.empty());
  // This is the second change of the same variable, so the guard now holds two saved values for
  // PATH.
  env.set("PATH", nullptr);
  EXPECT_EQ(KXFileUtils::getFullPath("tool", out), KX_STS_Failure);
  EXPECT_TRUE(out.empty());
}

TEST(FileUtils, WorkingDirectoryMayBeLongerThan2048Bytes) {
  kxt::TempDir dir;
  std::string component(200, 'd');
  std::string deep = dir.path();
  // Twelve components of 200 bytes plus a slash add 12 * 201 = 2412 bytes to the temporary path.
  // Single names stay below the usual 255 byte limit, so only the total length is unusual.
  for (int i = 0; i < 12; ++i)
    deep += "/" + component;
  fs::create_directories(deep);
  CwdGuard cwd(deep);
  KXFileSpec here = KXFileUtils::cwd();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(std::string(here.utf8()), fs::current_path().string());
  EXPECT_GT(std::string(here.utf8()).size(), 2048u);
}

// A given folder wins over both variables, and TMPDIR wins over TEMP. If TMPDIR names a missing
// folder, the search does not go on to TEMP but falls back to the working directory.
TEST(FileUtils, TemporaryFilesHonourTmpdirAndTemp) {
  kxt::TempDir dir;
  fs::create_directories(dir.file("tmpdir"));
  fs::create_directories(dir.file("temp"));
  fs::create_directories(dir.file("cwd"));
  fs::create_directories(dir.file("given"));
  // The fallback writes into ".", so the test first moves into a folder of its own.
  CwdGuard cwd(dir.file("cwd"));
  struct Case {
    std::string given;
    const char* tmpdir;
    const char* temp;
    const char* prefix;
    std::string folder;
    std::string stem;
  } cases[] = {
      {"", nullptr, nullptr, nullptr, "/tmp", "kxi"},
      {"", "T", nullptr, "p", "T", "p"},
      {"", nullptr, "E", nullptr, "E", "kxi"},
      {"", "T", "E", nullptr, "T", "kxi"},
      {"", "M", "E", nullptr, ".", "kxi"},  // TMPDIR names a missing folder
      {dir.file("given"), "T", "E", "zb", dir.file("given"), "zb"},
  };
  for (const Case& c : cases) {
    // The letters stand for folders whose paths are known only at run time: T and E map to
    // existing ones, and any other letter to a missing one.
    auto resolve = [&](const char* v) -> std::string {
      if (!v)
        return "";
      if (std::string(v) == "T")
        return dir.file("tmpdir");
      if (std::string(v) == "E")
        return dir.file("temp");
      return dir.file("missing");
    };
    std::string tmpdir = resolve(c.tmpdir), temp = resolve(c.temp);
    // A guard inside the loop restores both variables after each case, so no setting leaks into
    // the next one.
    EnvGuard env;
    env.set("TMPDIR", c.tmpdir ? tmpdir.c_str() : nullptr);
    env.set("TEMP", c.temp ? temp.c_str() : nullptr);
    std::string folder = c.folder == "T" ? tmpdir : c.folder == "E" ? temp : c.folder;
    KXFileSpec out;
    ASSERT_EQ(KXFileUtils::createTempFile(spec(c.given), c.prefix, out), KX_STS_Success) << c.folder;
    std::string made = out.utf8();
    EXPECT_EQ(KXFileSpec(made.c_str()).dirname(), spec(folder)) << made;
    std::string base = KXFileSpec(made.c_str()).basename();
    // The six X characters of the template are replaced one for one, so the prefix "p" gives a
    // name of 7 characters and "kxi" one of 9.
    EXPECT_EQ(base.size(), c.stem.size() + 6) << made;
    EXPECT_EQ(base.substr(0, c.stem.size()), c.stem) << made;
    EXPECT_NE(base, c.stem + "XXXXXX") << made;
    struct stat info;
    ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_size, 0);
    // The mask 0077 covers the group and other bits; neither may have any access.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "temporary file open to others: " << made;
    EXPECT_EQ(KXFileUtils::deleteFile(out), KX_STS_Success);
  }
}

TEST(FileUtils, TemporaryFileCanBeHandedBackOpen) {
  kxt::TempDir dir;
  KXFileSpec out;
  std::FILE* file = nullptr;
  ASSERT_EQ(KXFileUtils::createTempFile(spec(dir.path()), "open", out, file), KX_STS_Success);
  ASSERT_NE(file, nullptr);
  std::fputs("abc", file);
  std::fclose(file);
  EXPECT_EQ(kxt::readFile(out.utf8()), "abc");
  // The slash in the prefix points into a folder that does not exist, so no file can be made. The
  // pointer still holds the closed stream at this point and must be reset to null, or a caller
  // could use it again.
  EXPECT_EQ(KXFileUtils::createTempFile(spec(dir.path()), "no/such/dir/", out, file), KX_STS_FileMkTempError);
  EXPECT_EQ(file, nullptr);
}

}  // namespace
