/*
 * Checks the replacement of a file by way of a temporary one, on real files in a fresh folder. A
 * replacement is opened by begin(), or by prepareKeeping() followed by openTemp() when the old
 * file's attributes must survive; content is then written, and commit() puts it at the target
 * path. Abandoning or destroying the object instead leaves the target as it was. The tests look at
 * content, links, mode and owner, and at the folder listing, which would betray a leftover
 * temporary file.
 */
#include "support/kx_fileReplacer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// The names in the folder, to show that no temporary file stays behind.
std::vector<std::string> listing(const kxt::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted to compare with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Writes through the replacer's own stream. The bytes may still be in the stdio buffer on return,
// so commit() has to bring them to the file. A failed ASSERT leaves this helper but not the
// calling test.
void put(KXFileReplacer& replacer, const std::string& text) {
  ASSERT_NE(replacer.file(), nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), replacer.file()), text.size());
}

}  // namespace

TEST(FileReplacer, CommitReplacesAndAbandonKeepsTheOldBytes) {
  struct Case {
    const char* name;
    bool existing;
    bool commit;
    std::string expected;  // content afterwards; "-" for no file
  };
  const Case cases[] = {
      {"new file committed", false, true, "new"},
      {"new file abandoned", false, false, "-"},
      {"existing file committed", true, true, "new"},
      {"existing file abandoned", true, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::TempDir dir;
    const std::string target = dir.file("out.tif");
    if (c.existing) kxt::writeFile(target, "old");
    {
      // The inner scope destroys the replacer before the folder is listed, so the listing shows
      // the state after its cleanup.
      KXFileReplacer replacer;
      ASSERT_EQ(replacer.begin(KXFileSpec(target.c_str())), KX_STS_Success);
      EXPECT_FALSE(replacer.isInPlace());
      EXPECT_STRNE(replacer.tempPath().utf8(), target.c_str());
      put(replacer, "new");
      // Until the commit the target keeps what it had.
      EXPECT_EQ(std::filesystem::exists(target), c.existing);
      if (c.commit) EXPECT_EQ(replacer.commit(), KX_STS_Success);
      else replacer.abandon();
    }
    if (c.expected == "-") {
      // Neither the target nor a temporary file may exist.
      EXPECT_TRUE(listing(dir).empty());
    } else {
      EXPECT_EQ(kxt::readFile(target), c.expected);
      EXPECT_EQ(listing(dir), std::vector<std::string>{"out.tif"});
    }
  }
}

TEST(FileReplacer, DestructorAbandonsAnOpenReplacement) {
  kxt::TempDir dir;
  const std::string target = dir.file("a.bmp");
  kxt::writeFile(target, "keep");
  {
    // Neither commit() nor abandon() is called; leaving the scope is all that ends this
    // replacement.
    KXFileReplacer replacer;
    ASSERT_EQ(replacer.begin(KXFileSpec(target.c_str())), KX_STS_Success);
    put(replacer, "lost");
  }
  EXPECT_EQ(kxt::readFile(target), "keep");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"a.bmp"});
}

TEST(FileReplacer, NewFileHasTheModeOfACreatedFile) {
  kxt::TempDir dir;
  const std::string target = dir.file("m.raw");
  // A newly created file gets 0666 without the masked bits, here 0666 & ~027 = 0640. The mask
  // belongs to the process, so it is put back right after begin(), ahead of the ASSERT that could
  // leave the test. The commit then runs under the old mask, so the mode has to come from the mask
  // in force at begin().
  const mode_t old = umask(027);
  KXFileReplacer replacer;
  const KX_STATUS status = replacer.begin(KXFileSpec(target.c_str()));
  umask(old);
  ASSERT_EQ(status, KX_STS_Success);
  ASSERT_EQ(replacer.commit(), KX_STS_Success);
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(FileReplacer, SymbolicLinkKeepsPointingAtTheReplacedFile) {
  kxt::TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  const std::string real = dir.file("data/real.tif");
  kxt::writeFile(real, "old");
  // The link text is relative to the folder holding the link, not to the working directory. With
  // the second link this makes a chain of two that begin() has to follow to the real file.
  std::filesystem::create_symlink("data/real.tif", dir.file("link.tif"));
  std::filesystem::create_symlink("link.tif", dir.file("link2.tif"));
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.begin(KXFileSpec(dir.file("link2.tif").c_str())), KX_STS_Success);
  put(replacer, "new");
  ASSERT_EQ(replacer.commit(), KX_STS_Success);
  // Renaming onto the name that was passed in would have turned the link into a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link2.tif")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.tif")));
  EXPECT_EQ(kxt::readFile(real), "new");
  EXPECT_EQ(kxt::readFile(dir.file("link2.tif")), "new");
}

TEST(FileReplacer, DeviceIsWrittenInPlace) {
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.begin(KXFileSpec("/dev/null")), KX_STS_Success);
  // A rename would put a regular file where the device node is, so the replacer writes to the
  // device itself. The check at the end confirms that the path is still a character device.
  EXPECT_TRUE(replacer.isInPlace());
  put(replacer, "discarded");
  EXPECT_EQ(replacer.commit(), KX_STS_Success);
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(FileReplacer, UnusableTargetsCreateNothing) {
  kxt::TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink("loop2", dir.file("loop1"));
  std::filesystem::create_symlink("loop1", dir.file("loop2"));
  // A missing parent folder, a folder as target, two links pointing at each other, and an empty
  // name.
  const std::string cases[] = {dir.file("missing/out.tif"), dir.file("folder"), dir.file("loop1"), ""};
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    KXFileReplacer replacer;
    EXPECT_EQ(replacer.begin(KXFileSpec(target.c_str())), KX_STS_ReplaceOpenError);
    EXPECT_FALSE(replacer.isOpen());
    // With no replacement open, commit() reports the wrong calling order instead of a write error.
    EXPECT_EQ(replacer.commit(), KX_STS_BadCallingContext);
  }
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"folder", "loop1", "loop2"}));
}

TEST(FileReplacer, ContentWrittenByPathIsCommitted) {
  kxt::TempDir dir;
  const std::string target = dir.file("x.hdr");
  kxt::writeFile(target, "old");
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.begin(KXFileSpec(target.c_str())), KX_STS_Success);
  // releaseFile() gives up the stream but keeps the replacement pending. The temporary path can
  // then be written by code that opens files by name, and commit() takes whatever is there.
  ASSERT_EQ(replacer.releaseFile(), KX_STS_Success);
  EXPECT_EQ(replacer.file(), nullptr);
  kxt::writeFile(replacer.tempPath().utf8(), "by path");
  ASSERT_EQ(replacer.commit(), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(target), "by path");
}

TEST(FileReplacer, SameFileComparesIdentityNotText) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("a"), "x");
  // Same content as "a" but a different file, so a comparison by content would give the wrong
  // answer.
  kxt::writeFile(dir.file("b"), "x");
  std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
  std::filesystem::create_symlink("a", dir.file("soft"));
  // Points to a name that does not exist. Two paths without a file still count as the same when
  // they lead to the same place, as "new" and "dangling" do.
  std::filesystem::create_symlink("new", dir.file("dangling"));
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {dir.file("a"), dir.file("a"), true},
      {dir.file("a"), dir.path() + "/./a", true},
      {dir.file("a"), dir.file("hard"), true},
      {dir.file("a"), dir.file("soft"), true},
      {dir.file("a"), dir.file("b"), false},
      {dir.file("new"), dir.file("new"), true},
      {dir.file("new"), dir.file("dangling"), true},
      {dir.file("new"), dir.file("other"), false},
      {dir.file("a"), dir.file("new"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(KXFileReplacer::sameFile(KXFileSpec(c.a.c_str()), KXFileSpec(c.b.c_str())), c.same);
  }
}

TEST(FileReplacer, FailedRenameIsReportedAndKeepsTheTarget) {
  kxt::TempDir dir;
  const std::string target = dir.file("t.tif");
  kxt::writeFile(target, "old");
  // Declared after the folder and therefore destroyed before it, while the folder still exists.
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.begin(KXFileSpec(target.c_str())), KX_STS_Success);
  put(replacer, "new");
  // A folder whose entries cannot change: the rename fails.
  if (!kxt::setImmutable(dir.path(), true)) GTEST_SKIP() << "no immutable folders here";
  // The status is stored and checked later, so that the folder becomes changeable again before the
  // checks and before it is removed.
  const KX_STATUS status = replacer.commit();
  kxt::setImmutable(dir.path(), false);
  EXPECT_EQ(status, KX_STS_ReplaceWriteError);
  // A failed commit also ends the replacement; the object is not left open for a second try.
  EXPECT_FALSE(replacer.isOpen());
  EXPECT_EQ(kxt::readFile(target), "old");
}

// Rewriting a file in its own place: both ways of making the temporary file keep the
// file's mode, owner, group and extended attributes, and leave nothing else behind.
TEST(FileReplacerKeeping, ReplacesKeepingAttributesWithEitherTemporaryFile) {
  for (const bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous ? "O_TMPFILE" : "mkostemp");
    // A static setting, shared by all replacers. It selects between a temporary file without a
    // name and one with a name.
    KXFileReplacer::setAnonymousTempAllowed(anonymous);
    kxt::TempDir dir;
    const std::string target = dir.file("image.zbl");
    kxt::writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // Giving a file to another owner takes root. Otherwise the owner checks below compare the ids
    // the file was created with.
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
    // Not every file system takes user attributes; where this fails, the attribute check is left
    // out. The 4 bytes are stored without a terminating zero.
    const bool xattrs = setxattr(target.c_str(), "user.kx", "kept", 4, 0) == 0;
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    KXFileReplacer replacer;
    ASSERT_EQ(replacer.prepareKeeping(KXFileSpec(target.c_str())), 0);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"image.zbl"});  // nothing made yet
    ASSERT_EQ(replacer.openTemp(), 0);
    put(replacer, "new content");
    // The new content must not be visible at the path before the commit.
    EXPECT_EQ(kxt::readFile(target), "old");
    EXPECT_EQ(replacer.commit(), 0);
    // Put back for the tests that follow, since the setting outlives this replacer.
    KXFileReplacer::setAnonymousTempAllowed(true);

    EXPECT_EQ(kxt::readFile(target), "new content");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"image.zbl"});
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The new file is made while the old one still exists, so their inode numbers differ. Equal
    // numbers would mean that the old file had been overwritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (xattrs) {
      // Zero-filled, which supplies the terminator that the stored value lacks.
      char value[16] = {};
      EXPECT_EQ(getxattr(target.c_str(), "user.kx", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
  }
}

TEST(FileReplacerKeeping, SetIdBitsOnlyWhenOwnerAndGroupAreKept) {
  kxt::TempDir dir;
  const std::string target = dir.file("tool");
  kxt::writeFile(target, "old");
  // 06750 is set-user-ID (04000) and set-group-ID (02000) on top of 0750. Linux can clear these
  // bits when a file is written or changes owner, so the mode has to be applied after both.
  ASSERT_EQ(chmod(target.c_str(), 06750), 0);
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.prepareKeeping(KXFileSpec(target.c_str())), 0);
  ASSERT_EQ(replacer.openTemp(), 0);
  put(replacer, "new");
  ASSERT_EQ(replacer.commit(), 0);
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 06750u);  // our own file: owner and group kept
}

TEST(FileReplacerKeeping, LinkStaysALinkAndItsTargetIsReplaced) {
  kxt::TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  const std::string real = dir.file("data/image.zbl");
  kxt::writeFile(real, "old");
  // Here prepareKeeping() has to follow the link, so that the temporary file replaces
  // data/image.zbl and not the link.
  std::filesystem::create_symlink("data/image.zbl", dir.file("link.zbl"));
  KXFileReplacer replacer;
  ASSERT_EQ(replacer.prepareKeeping(KXFileSpec(dir.file("link.zbl").c_str())), 0);
  ASSERT_EQ(replacer.openTemp(), 0);
  put(replacer, "new");
  ASSERT_EQ(replacer.commit(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.zbl")));
  EXPECT_EQ(kxt::readFile(real), "new");
}

TEST(FileReplacerKeeping, RefusesFilesARenameWouldSplitOrReplaceWrongly) {
  kxt::TempDir dir;
  const std::string linked = dir.file("linked");
  kxt::writeFile(linked, "old");
  // A second name for the same file. A rename would give the new content to one name and leave the
  // old content under the other, so a link count above 1 is refused.
  ASSERT_EQ(link(linked.c_str(), dir.file("second").c_str()), 0);
  // A rename would replace the pipe by a regular file.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    KX_STATUS status;
    uint32_t links;
  };
  const Case cases[] = {
      {linked, KX_STS_ReplaceNotRegular, 2},
      {dir.file("fifo"), KX_STS_ReplaceNotRegular, 1},
      {dir.file("."), KX_STS_ReplaceNotRegular, 2},
      {dir.file("missing"), KX_STS_ReplaceNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KXFileReplacer replacer;
    EXPECT_EQ(replacer.prepareKeeping(KXFileSpec(c.path.c_str())), c.status);
    // The folder's link count is not compared because it depends on the file system, and a missing
    // file has none to report.
    if (c.status == KX_STS_ReplaceNotRegular && c.path != dir.file(".")) EXPECT_EQ(replacer.linkCount(), c.links);
    // A refused prepareKeeping() also blocks the next step, so no temporary file is made; the
    // listing below confirms it.
    EXPECT_NE(replacer.openTemp(), 0);
  }
  EXPECT_EQ(kxt::readFile(linked), "old");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"fifo", "linked", "second"}));
}

// A keeping replacement that is not committed, or whose file was swapped by somebody
// else meanwhile, leaves the path's file as it is and nothing beside it.
TEST(FileReplacerKeeping, UncommittedOrSwappedLeavesThePathsFile) {
  struct Case {
    const char* name;
    bool swap;  // else destroyed without commit
    const char* expected;
  };
  const Case cases[] = {{"abandoned", false, "old"}, {"swapped", true, "somebody else's"}};
  for (const Case& c : cases) {
    for (const bool anonymous : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (anonymous ? " O_TMPFILE" : " mkostemp"));
      KXFileReplacer::setAnonymousTempAllowed(anonymous);
      kxt::TempDir dir;
      const std::string target = dir.file("image.zbl");
      kxt::writeFile(target, "old");
      {
        KXFileReplacer replacer;
        ASSERT_EQ(replacer.prepareKeeping(KXFileSpec(target.c_str())), 0);
        ASSERT_EQ(replacer.openTemp(), 0);
        put(replacer, "new");
        if (c.swap) {
          kxt::writeFile(dir.file("other"), "somebody else's");
          // Renaming puts a different file at the path between preparation and commit. Writing
          // into the target would have kept its identity and not produced this case. commit() has
          // to notice the change and leave the newcomer alone.
          ASSERT_EQ(rename(dir.file("other").c_str(), target.c_str()), 0);
          EXPECT_EQ(replacer.commit(), KX_STS_ReplaceMoved);
        }
      }
      KXFileReplacer::setAnonymousTempAllowed(true);
      EXPECT_EQ(kxt::readFile(target), c.expected);
      // "other" is gone through its own rename, so a second name here could only be a leftover
      // temporary file.
      EXPECT_EQ(listing(dir), std::vector<std::string>{"image.zbl"});
    }
  }
}
