/*
 * Drives KXIOFileStream through its life: initialize with a path and mode, open, transfer or seek,
 * then close. Results are checked both through the stream and by reading the file back from disk.
 * A large part concerns failures, where the stream has to turn stdio and errno conditions into its
 * own statuses. The device /dev/full provides write errors on demand, and tests that need it are
 * skipped where it is absent. The last tests cover a second stream made by duplicate and a FILE*
 * handed over by attach.
 */
#include "support/kx_ioFileStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "kxt_files.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioStreamUtils.h"
#include "kxt_tempDir.h"

using namespace Kestrimond;

namespace {

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// /dev/full accepts buffered writes and fails when they are flushed (at fclose, or at
// once without a buffer).
bool hasFullDevice() {
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

// A failed ASSERT only returns from this helper, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop their own test as well.
void openFullDevice(KXIOFileStream& stream) {
  ASSERT_EQ(stream.initialize("/dev/full", "wb"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
}

TEST(FileStream, OpenNeedsInitializationAndRefusesASecondOpen) {
  kxt::TempDir dir;
  KXIOFileStream stream;
  EXPECT_EQ(stream.open(), KX_STS_StreamNotInitialized);
  ASSERT_EQ(stream.initialize(dir.file("a.bin").c_str(), "wb"), KX_STS_Success);
  EXPECT_EQ(stream.open(), KX_STS_Success);
  EXPECT_EQ(stream.open(), KX_STS_StreamInvalidState);
  EXPECT_EQ(stream.close(), KX_STS_Success);
  EXPECT_FALSE(stream.isOpen());
}

TEST(FileStream, InitializeRejectsMissingPathOrMode) {
  KXIOFileStream stream;
  EXPECT_EQ(stream.initialize(KXFileSpec(), "rb"), KX_STS_StreamInvalidArguments);
  EXPECT_EQ(stream.initialize(KXFileSpec("a"), nullptr), KX_STS_StreamInvalidArguments);
  EXPECT_EQ(stream.initialize(static_cast<const char*>(nullptr), "rb"), KX_STS_StreamInvalidArguments);
}

TEST(FileStream, OpeningAMissingFileFails) {
  kxt::TempDir dir;
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(dir.file("missing").c_str(), "rb"), KX_STS_Success);
  EXPECT_EQ(stream.open(), KX_STS_Failure);
  // A stream that failed to open reports its end at once, so a loop that reads until isEOF stops.
  EXPECT_TRUE(stream.isEOF());
  EXPECT_EQ(stream.getLastError(), KX_STS_StreamInvalidState);
}

TEST(FileStream, IdentifierIsAFileUrlOnlyForAbsolutePaths) {
  struct Case {
    const char* path;
    const char* id;
  } cases[] = {{"/tmp/a.zbl", "file:///tmp/a.zbl"}, {"a.zbl", "a.zbl"}, {"../x/b", "../x/b"}};
  for (const Case& c : cases) {
    KXIOFileStream stream;
    ASSERT_EQ(stream.initialize(c.path, "rb"), KX_STS_Success);
    EXPECT_STREQ(stream.getID(), c.id);
  }
}

// In an update stream, C requires a flush or a seek between writing and reading, and a seek when
// going from reading to writing. The stream has to do this itself. Here the position goes 3, 5, 6,
// 7: "XY" replaces "de", "f" is read, and "Z" is appended.
TEST(FileStream, ReadsAndWritesMayAlternateWithoutSeeks) {
  kxt::TempDir dir;
  std::string path = dir.file("rw.bin");
  kxt::writeFile(path, "abcdef");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "r+b"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  uint8_t buffer[8] = {};
  ASSERT_EQ(stream.read(buffer, 3), 3u);
  ASSERT_EQ(stream.write(bytesOf("XY"), 2), 2u);
  ASSERT_EQ(stream.read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 'f');
  ASSERT_EQ(stream.write(bytesOf("Z"), 1), 1u);
  EXPECT_EQ(stream.tell(), 7);
  ASSERT_EQ(stream.close(), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(path), "abcXYfZ");
}

TEST(FileStream, OffsetsBeyondFourGigabytesWork) {
  kxt::TempDir dir;
  std::string path = dir.file("sparse.bin");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "w+b"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  // 5 * 2^30 + 7 is 5368709127, above 2^32, so an offset kept in 32 bits would wrap. Only one byte
  // is written, and the gap before it can stay sparse on disk.
  const int64_t far = (int64_t(5) << 30) + 7;
  ASSERT_EQ(stream.seek(far, KX_IO_SEEK_START), KX_STS_Success);
  ASSERT_EQ(stream.write(bytesOf("Q"), 1), 1u);
  EXPECT_EQ(stream.tell(), far + 1);
  // The file is far + 1 bytes long, so one byte back from the end is far again.
  ASSERT_EQ(stream.seek(-1, KX_IO_SEEK_END), KX_STS_Success);
  EXPECT_EQ(stream.tell(), far);
  uint8_t byte = 0;
  ASSERT_EQ(stream.read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'Q');
  EXPECT_EQ(KXIOStreamUtils::getEndPos(stream), far + 1);
  ASSERT_EQ(stream.close(), KX_STS_Success);
  EXPECT_EQ(KXFileUtils::getFileSize(KXFileSpec(path.c_str())), far + 1);
}

TEST(FileStream, SeekAndTellNeedAnOpenStreamAndAKnownOrigin) {
  kxt::TempDir dir;
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(dir.file("s.bin").c_str(), "w+b"), KX_STS_Success);
  EXPECT_EQ(stream.seek(0, KX_IO_SEEK_START), KX_STS_StreamInvalidState);
  EXPECT_EQ(stream.tell(), -1);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  // The stream has its own origin constants, and a stdio constant cast to that type must be
  // refused rather than taken for one of them.
  EXPECT_EQ(stream.seek(0, static_cast<KXIOSeekDir>(SEEK_SET)), KX_STS_StreamInvalidArguments);
  EXPECT_EQ(stream.seek(-1, KX_IO_SEEK_START), KX_STS_Failure);
}

TEST(FileStream, ShortReadAtTheEndIsAFailureNotSuccess) {
  kxt::TempDir dir;
  std::string path = dir.file("short.bin");
  kxt::writeFile(path, "abc");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "rb"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  EXPECT_EQ(stream.getLastError(), KX_STS_Success);
  uint8_t buffer[8];
  ASSERT_EQ(stream.read(buffer, 8), 3u);
  EXPECT_TRUE(stream.isEOF());
  // Reaching the end early is no I/O error for stdio, yet the status is a read error, so a caller
  // that asked for 8 bytes and got 3 cannot take it for success.
  EXPECT_EQ(stream.getLastError(), KX_STS_StreamReadError);
  // A seek clears the end condition.
  ASSERT_EQ(stream.seek(0, KX_IO_SEEK_START), KX_STS_Success);
  EXPECT_EQ(stream.getLastError(), KX_STS_Success);
}

TEST(FileStream, LastErrorIsAStatusNotAnErrno) {
  kxt::TempDir dir;
  std::string path = dir.file("ro.bin");
  kxt::writeFile(path, "abc");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "rb"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  EXPECT_EQ(stream.write(bytesOf("x"), 1), 0u);  // EBADF on a read-only FILE*
  EXPECT_EQ(stream.getLastError(), KX_STS_StreamWriteError);
}

// An errno of 0 still maps to a read or write error. Some stdio failures leave errno unset, and
// the result must not look like success.
TEST(FileStream, ErrnoValuesMapOntoStreamStatuses) {
  // Raw errno values would read as unrelated general codes: EIO (5) as "3rd-party
  // library error", ENOEXEC (8) as "out of memory".
  struct Case {
    int err;
    bool writing;
    KX_STATUS expected;
  } cases[] = {
      {EIO, false, KX_STS_StreamReadError},     {EIO, true, KX_STS_StreamWriteError},
      {ENOEXEC, false, KX_STS_StreamReadError}, {ENOSPC, true, KX_STS_StreamWriteError},
      {ENOMEM, true, KX_STS_StreamOutOfMemory}, {EINTR, true, KX_STS_StreamTryAgain},
      {EAGAIN, false, KX_STS_StreamTryAgain},   {0, true, KX_STS_StreamWriteError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KXIOFileStream::statusFromErrno(c.err, c.writing), c.expected) << c.err;
}

TEST(FileStream, FailedCloseStillReleasesTheFile) {
  if (!hasFullDevice()) GTEST_SKIP() << "no /dev/full";
  KXIOFileStream stream;
  ASSERT_NO_FATAL_FAILURE(openFullDevice(stream));
  // The three bytes fit into the stdio buffer, so the write reports success and the error appears
  // only at close. A caller that ignores the result of close would miss the lost data.
  ASSERT_EQ(stream.write(bytesOf("abc"), 3), 3u);
  EXPECT_EQ(stream.close(), KX_STS_Failure);
  EXPECT_FALSE(stream.isOpen());
  // A second close must not touch the released FILE* again.
  EXPECT_EQ(stream.close(), KX_STS_Success);
}

TEST(FileStream, UnbufferedWriteToAFullDeviceReportsAWriteError) {
  if (!hasFullDevice()) GTEST_SKIP() << "no /dev/full";
  KXIOFileStream stream;
  ASSERT_NO_FATAL_FAILURE(openFullDevice(stream));
  // setvbuf has to come after opening and before any other operation on the file. Without a buffer
  // the device refuses the bytes during the write itself.
  ASSERT_EQ(stream.stdio_setvbuf(nullptr, _IONBF, 0), 0);
  EXPECT_LT(stream.write(bytesOf("abc"), 3), 3u);
  EXPECT_NE(stream.stdio_ferror(), 0);
  EXPECT_EQ(stream.getLastError(), KX_STS_StreamWriteError);
  stream.stdio_clearerr();
  EXPECT_EQ(stream.stdio_ferror(), 0);
}

TEST(FileStream, DuplicateIsClosedAndDoesNotTruncateWhatWasWritten) {
  kxt::TempDir dir;
  std::string path = dir.file("dup.bin");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "wb"), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  ASSERT_EQ(stream.write(bytesOf("hello"), 5), 5u);
  // The bytes may still be in the stdio buffer of the first stream, where a second FILE* cannot
  // see them. A null argument flushes all open output streams.
  std::fflush(nullptr);
  // The caller owns the duplicate.
  std::unique_ptr<KXIOStreamInf> copy(stream.duplicate());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isOpen());
  EXPECT_STREQ(copy->getID(), stream.getID());
  ASSERT_EQ(copy->open(), KX_STS_Success);
  uint8_t buffer[5] = {};
  // The original was opened with "wb", which cannot read and would empty the file. The duplicate
  // therefore has to open with a mode that does neither.
  EXPECT_EQ(copy->read(buffer, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  copy->close();
  stream.close();
  EXPECT_EQ(kxt::readFile(path), "hello");
}

TEST(FileStream, AttachAdoptsAnOpenFile) {
  kxt::TempDir dir;
  std::string path = dir.file("att.bin");
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  KXIOFileStream stream;
  // The mode is "r+b" although the file was opened with "w+b", so a later open with the stored
  // mode would not truncate it. After this call the stream owns the FILE*, and its close releases
  // it; the test must not call fclose as well.
  ASSERT_EQ(stream.attach(file, KXFileSpec(path.c_str()), "r+b"), KX_STS_Success);
  EXPECT_TRUE(stream.isOpen());
  EXPECT_EQ(stream.write(bytesOf("xy"), 2), 2u);
  EXPECT_EQ(stream.close(), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(path), "xy");
  EXPECT_EQ(stream.attach(nullptr, KXFileSpec(path.c_str()), "rb"), KX_STS_StreamInvalidArguments);
}

}  // namespace
