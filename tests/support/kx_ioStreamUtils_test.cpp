/*
 * Checks the stream helpers for copying, comparing, cloning, opening, closing and printing.
 * Regular data lives in memory streams filled by memoryWith and inspected through contentOf, while
 * error paths use a fake stream whose public fields choose how its transfers go wrong. The
 * stream-to-stream copy starts at the source's current position and consumes it, whereas copying
 * to a file, comparing and finding the end work on the whole content and put the position back.
 * Tests that need real files create them in a temporary directory.
 */
#include "support/kx_ioStreamUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxt_files.h"
#include "kxt_tempDir.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioSubStream.h"

using namespace Kestrimond;

namespace {

// The helper hands out a stream that is already open. Rewinding after the write matters, because a
// copy would otherwise start at the end and find nothing.
std::unique_ptr<KXIODynamicMemStream> memoryWith(const std::string& content) {
  std::unique_ptr<KXIODynamicMemStream> stream(KXIOStreamUtils::openTempStream());
  stream->write(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(content.size()));
  stream->seek(0, KX_IO_SEEK_START);
  return stream;
}

// Reads the buffer directly, so the stream's position neither matters nor changes.
std::string contentOf(const KXIODynamicMemStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.data()), stream.length());
}

// The letters repeat every 23 bytes, which shares no factor with a power of two. A lost or doubled
// block of 65536 bytes would shift the text by 65536 % 23 = 9 letters and show up in a comparison.
// A shorter pattern is a prefix of a longer one.
std::string pattern(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i)
    text.push_back(static_cast<char>('a' + i % 23));
  return text;
}

// A stream whose transfers misbehave on request: reads deliver `content` in pieces and
// may fail; writes take at most `writeLimit` bytes per call and report `writeError`.
class FaultyStream : public KXIOStreamInf {
public:
  std::string content;
  std::string written;
  size_t position = 0;
  bool failReads = false;         // reads return nothing and no end of data
  KX_STATUS readError = KX_STS_Success;
  uint32_t writeLimit = UINT32_MAX;
  KX_STATUS writeError = KX_STS_Success;
  int writeCalls = 0;
  int shortWritesLeft = -1;  // after this many short writes, writes go through (-1: never)

  // While reads fail the end is not reported, so a caller can tell a read of zero bytes apart from
  // the end of the data.
  bool isEOF() override { return !failReads && position >= content.size(); }
  bool isOpen() override { return true; }
  KX_STATUS open() override { return KX_STS_Success; }
  KX_STATUS close() override { return KX_STS_Success; }
  uint32_t read(uint8_t* buffer, uint32_t count) override {
    if (failReads)
      return 0;
    size_t n = std::min<size_t>(count, content.size() - position);
    std::memcpy(buffer, content.data() + position, n);
    position += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t write(const uint8_t* buffer, uint32_t count) override {
    ++writeCalls;
    uint32_t n = count;
    // A negative counter is never decremented, so oversized writes stay short for good. A positive
    // one counts down to 0, after which writes are taken whole. Writes within the limit do not use
    // it up.
    if (shortWritesLeft != 0 && count > writeLimit) {
      n = writeLimit;
      if (shortWritesLeft > 0)
        --shortWritesLeft;
    }
    written.append(reinterpret_cast<const char*>(buffer), n);
    return n;
  }
  // The origin is ignored and the offset is taken as an absolute position.
  KX_STATUS seek(int64_t offset, KXIOSeekDir) override {
    position = static_cast<size_t>(offset);
    return KX_STS_Success;
  }
  int64_t tell() override { return static_cast<int64_t>(position); }
  KXIOStreamInf* duplicate() override { return nullptr; }
  // One status serves both directions: readError applies only while reads are set to fail, and
  // writeError is reported otherwise, even after a complete write.
  KX_STATUS getLastError() const override { return failReads ? readError : writeError; }
  const char* getID() const override { return "faulty:"; }
};

TEST(StreamUtils, CopyStreamCopiesTheRestInChunks) {
  std::string text = pattern(200000);
  auto src = memoryWith(text);
  src->seek(10, KX_IO_SEEK_START);
  auto dst = memoryWith("");
  ASSERT_EQ(KXIOStreamUtils::copyStream(*dst, *src), KX_STS_Success);
  EXPECT_EQ(contentOf(*dst), text.substr(10));
}

TEST(StreamUtils, BoundedCopyStopsAtTheLengthOrTheSourcesEnd) {
  // 131073 is 2 x 65536 + 1, so that copy has to end on an odd byte within a longer source. A
  // source that ends early is a success, as are an empty source and a length of 0.
  struct Case {
    size_t sourceSize;
    uint64_t length;
    size_t copied;
  } cases[] = {{40, 100, 40}, {100, 40, 40}, {200000, 131073, 131073}, {0, 10, 0}, {10, 0, 0}};
  for (const Case& c : cases) {
    auto src = memoryWith(pattern(c.sourceSize));
    auto dst = memoryWith("");
    EXPECT_EQ(KXIOStreamUtils::copyStream(*dst, *src, c.length), KX_STS_Success) << c.length;
    EXPECT_EQ(contentOf(*dst), pattern(c.copied)) << c.length;
  }
}

TEST(StreamUtils, ReadErrorIsAFailureNotSuccess) {
  // A source that delivers nothing, is not at its end and reports no error must still make the
  // copy fail. If it does report an error, that code is passed through.
  struct Case {
    KX_STATUS sourceError;
    KX_STATUS expected;
  } cases[] = {{KX_STS_Success, KX_STS_Failure}, {KX_STS_StreamReadError, KX_STS_StreamReadError}};
  for (const Case& c : cases) {
    FaultyStream src;
    src.failReads = true;
    src.readError = c.sourceError;
    auto dst = memoryWith("");
    EXPECT_EQ(KXIOStreamUtils::copyStream(*dst, src), c.expected);
    EXPECT_EQ(KXIOStreamUtils::copyStream(*dst, src, 100), c.expected);
  }
}

TEST(StreamUtils, PartialWriteWithoutErrorCodeIsAFailure) {
  auto src = memoryWith(pattern(100));
  FaultyStream dst;
  dst.writeLimit = 10;
  EXPECT_EQ(KXIOStreamUtils::copyStream(dst, *src), KX_STS_Failure);
  // The first copy has consumed bytes from the source. Without the rewind the second could find
  // nothing left to copy and succeed.
  src->seek(0, KX_IO_SEEK_START);
  EXPECT_EQ(KXIOStreamUtils::copyStream(dst, *src, 100), KX_STS_Failure);
}

TEST(StreamUtils, PartialWritesAreRetriedWhileTheDestinationSaysTryAgain) {
  auto src = memoryWith(pattern(100));
  FaultyStream dst;
  dst.writeLimit = 10;
  dst.writeError = KX_STS_StreamTryAgain;
  // The first three writes take 10 bytes each, and later ones take all they are given. The written
  // bytes match the pattern only if each retry continues right after the last accepted byte.
  dst.shortWritesLeft = 3;
  EXPECT_EQ(KXIOStreamUtils::copyStream(dst, *src, 100), KX_STS_Success);
  EXPECT_EQ(dst.written, pattern(100));
}

TEST(StreamUtils, RetriesOfAStuckDestinationAreBounded) {
  auto src = memoryWith(pattern(100));
  FaultyStream dst;
  dst.writeLimit = 0;  // never takes a byte
  dst.writeError = KX_STS_StreamTryAgain;
  EXPECT_EQ(KXIOStreamUtils::copyStream(dst, *src, 100), KX_STS_StreamTryAgain);
  // The bound is loose on purpose of the check: it proves that the retries end without fixing
  // their number.
  EXPECT_LT(dst.writeCalls, 100);
}

TEST(StreamUtils, OtherWriteErrorsArePassedOn) {
  auto src = memoryWith(pattern(100));
  FaultyStream dst;
  dst.writeLimit = 50;
  dst.writeError = KX_STS_StreamWriteError;
  EXPECT_EQ(KXIOStreamUtils::copyStream(dst, *src, 100), KX_STS_StreamWriteError);
  // Only the try-again status leads to a retry, so a write that took 50 of 100 bytes with another
  // error is the last one.
  EXPECT_EQ(dst.writeCalls, 1);
}

TEST(StreamUtils, CopyToFileWritesEverythingAndKeepsThePosition) {
  kxt::TempDir dir;
  std::string text = pattern(70000);
  auto stream = memoryWith(text);
  stream->seek(123, KX_IO_SEEK_START);
  KXFileSpec out(dir.file("out.bin").c_str());
  ASSERT_EQ(KXIOStreamUtils::copyToFile(*stream, out), KX_STS_Success);
  // The file holds the text from its first byte although the stream stood at 123.
  EXPECT_EQ(kxt::readFile(dir.file("out.bin")), text);
  EXPECT_EQ(stream->tell(), 123);
  // The directory does not exist, so the output cannot be opened. The position must survive this
  // path too.
  EXPECT_EQ(KXIOStreamUtils::copyToFile(*stream, KXFileSpec(dir.file("no/such/file").c_str())), KX_STS_Failure);
  EXPECT_EQ(stream->tell(), 123);
  stream->close();
  EXPECT_EQ(KXIOStreamUtils::copyToFile(*stream, out), KX_STS_Failure);
}

TEST(StreamUtils, CompareStreams) {
  // The last two rows differ only in the final byte at most, so the comparison has to read 70000
  // bytes to the end to tell them apart.
  struct Case {
    std::string a;
    std::string b;
    KX_STATUS expected;
  } cases[] = {
      {"", "", KX_STS_Success},
      {"abc", "abc", KX_STS_Success},
      {"abc", "abcd", KX_STS_Failure},
      {"abd", "abc", KX_STS_Failure},
      {pattern(70000), pattern(70000), KX_STS_Success},
      {pattern(70000), pattern(69999) + "!", KX_STS_Failure},
  };
  for (const Case& c : cases) {
    auto a = memoryWith(c.a);
    auto b = memoryWith(c.b);
    // The streams start at different positions, which must not affect the result. For an empty
    // stream, position 1 lies past the end, and that too has to be restored.
    a->seek(static_cast<int64_t>(c.a.size() / 2), KX_IO_SEEK_START);
    b->seek(1, KX_IO_SEEK_START);
    EXPECT_EQ(KXIOStreamUtils::compareStreams(*a, *b), c.expected) << c.a.size() << " vs " << c.b.size();
    EXPECT_EQ(a->tell(), static_cast<int64_t>(c.a.size() / 2));
    EXPECT_EQ(b->tell(), 1);
  }
}

TEST(StreamUtils, StreamsThatCannotBeReadAreNeverEqual) {
  // Both streams deliver no bytes, so a comparison that looked only at the data would find no
  // difference.
  FaultyStream a, b;
  a.failReads = b.failReads = true;
  EXPECT_NE(KXIOStreamUtils::compareStreams(a, b), KX_STS_Success);
  auto closed = memoryWith("x");
  auto other = memoryWith("x");
  // The contents are equal, so only the closed state can cause the failure.
  closed->close();
  EXPECT_EQ(KXIOStreamUtils::compareStreams(*closed, *other), KX_STS_Failure);
}

TEST(StreamUtils, EndPositionLeavesThePosition) {
  auto stream = memoryWith(pattern(10));
  stream->seek(3, KX_IO_SEEK_START);
  EXPECT_EQ(KXIOStreamUtils::getEndPos(*stream), 10);
  EXPECT_EQ(stream->tell(), 3);
  stream->close();
  // A closed stream has no end position and gives -1, which no open stream returns as its end.
  EXPECT_EQ(KXIOStreamUtils::getEndPos(*stream), -1);
}

TEST(StreamUtils, CloneOfAnOpenFileStreamIsIndependent) {
  kxt::TempDir dir;
  kxt::writeFile(dir.file("f"), pattern(1000));
  KXIOFileStream* stream = KXIOStreamUtils::openFileStream(dir.file("f").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->seek(500, KX_IO_SEEK_START), KX_STS_Success);
  // Cloning an open stream gives an open one at the same position, but with a position of its own:
  // reading 10 bytes from the copy leaves the source at 500.
  KXIOStreamInf* copy = KXIOStreamUtils::clone(*stream);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isOpen());
  EXPECT_EQ(copy->tell(), 500);
  uint8_t buffer[10];
  EXPECT_EQ(copy->read(buffer, 10), 10u);
  // The byte at index 500 is 'a' + 500 % 23 = 'a' + 17, the letter 'r'.
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(pattern(501)[500]));
  EXPECT_EQ(stream->tell(), 500);
  stream->close();
  KXIOStreamInf* closedCopy = KXIOStreamUtils::clone(*stream);
  ASSERT_NE(closedCopy, nullptr);
  EXPECT_FALSE(closedCopy->isOpen());
  // The helper takes the pointer by reference and sets it to null. Calling it again with a null
  // pointer is a success, as the last check shows.
  EXPECT_EQ(KXIOStreamUtils::closeStream(closedCopy), KX_STS_Success);
  EXPECT_EQ(closedCopy, nullptr);
  EXPECT_EQ(KXIOStreamUtils::closeStream(copy), KX_STS_Success);
  EXPECT_EQ(KXIOStreamUtils::closeStream(stream), KX_STS_Success);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(KXIOStreamUtils::closeStream(stream), KX_STS_Success);
}

TEST(StreamUtils, OpenFailuresGiveNull) {
  kxt::TempDir dir;
  EXPECT_EQ(KXIOStreamUtils::openFileStream(dir.file("missing").c_str(), "rb"), nullptr);
  // The cast settles which overload receives the null pointer.
  EXPECT_EQ(KXIOStreamUtils::openFileStream(static_cast<const char*>(nullptr), "rb"), nullptr);
  EXPECT_EQ(KXIOStreamUtils::openFileStream(KXFileSpec(dir.file("x").c_str()), nullptr), nullptr);
}

TEST(StreamUtils, TemporaryFileStreamIsOpenAndPrivate) {
  kxt::TempDir dir;
  KXFileSpec out;
  // The path of the new file comes back in the last argument. The file outlives the stream, so its
  // content and permissions can be checked after closing.
  KXIOFileStream* stream = KXIOStreamUtils::openTempFileStream(KXFileSpec(dir.path().c_str()), "rw", out);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(KXIOStreamUtils::print(*stream, "%d-%s", 7, "x"), 3);
  EXPECT_EQ(stream->seek(0, KX_IO_SEEK_START), KX_STS_Success);
  uint8_t buffer[3];
  EXPECT_EQ(stream->read(buffer, 3), 3u);
  EXPECT_EQ(KXIOStreamUtils::closeStream(stream), KX_STS_Success);
  EXPECT_EQ(kxt::readFile(out.utf8()), "7-x");
  auto perms = std::filesystem::status(out.utf8()).permissions();
  // Masking with the group and other bits leaves the owner's rights out of the check; a single bit
  // for anyone else fails it.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(StreamUtils, PrintWritesTheWholeTextOnce) {
  auto stream = memoryWith("");
  EXPECT_EQ(KXIOStreamUtils::print(*stream, "%d-%s", 7, "x"), 3);
  EXPECT_EQ(KXIOStreamUtils::print(*stream, "%s", ""), 0);
  EXPECT_EQ(contentOf(*stream), "7-x");
  FaultyStream shortWriter;
  shortWriter.writeLimit = 2;
  // Only 2 of the 5 bytes are taken, which gives -1 and not the partial count. The single call
  // shows that printing does not retry.
  EXPECT_EQ(KXIOStreamUtils::print(shortWriter, "%s", "hello"), -1);
  EXPECT_EQ(shortWriter.writeCalls, 1);
}

TEST(StreamUtils, CopyThroughAWindow) {
  auto parent = memoryWith(pattern(100));
  KXIOSubStream window;
  // The two numbers are the start and the end of the window, not a start and a length, so it spans
  // 50 - 20 = 30 bytes.
  ASSERT_EQ(window.initialize(parent.get(), 20, 50, false), KX_STS_Success);
  ASSERT_EQ(window.open(), KX_STS_Success);
  auto dst = memoryWith("");
  EXPECT_EQ(KXIOStreamUtils::copyStream(*dst, window), KX_STS_Success);
  EXPECT_EQ(contentOf(*dst), pattern(100).substr(20, 30));
  // Positions inside the window count from its own start, so the end is 30 and not 50.
  EXPECT_EQ(KXIOStreamUtils::getEndPos(window), 30);
  window.initialize(nullptr, 0, 0, false);
}

}  // namespace
