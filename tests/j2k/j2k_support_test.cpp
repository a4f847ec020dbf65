/*
 * Checks the pieces around the JPEG 2000 codec: recognising file types, reading and rewriting
 * through streams, passing on codec messages and finding a uuid box. Most tests run on memory
 * streams and follow the stream position as well as the data, because callers go on reading or
 * writing from there. Real files are used where a file stream's short read, or its closing and
 * reopening, is the point. The tests share no state; those that touch the status stack run on a
 * fixture that sets it up and tears it down around each one.
 */
#include <cstdio>

#include "j2k/J2KCompressedTarget.h"
#include "j2k/J2KErrorHandler.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/kdu_output_stream.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"
#include "j2k/j2k_testing.h"
#include "support/kx_ioFileStream.h"
#include "support/kxt_files.h"

using namespace Kestrimond;
using kxt::Bytes;

namespace {

// Tests use this fixture to reach lastText, which is protected, and to have a status stack for the
// code that pushes errors.
class J2KSupport : public kxt::J2KStatusTest {};

TEST(FileType, SniffsTheFirstBytesAndKeepsThePosition) {
  Bytes jp2 = kxt::concat({kxt::jp2Signature(), kxt::fileType("jp2 ", {"jp2 "})});
  // The signature box takes 12 bytes, so 11 of them, or a changed byte 11, must not count as JP2.
  // A codestream needs both of its first two markers, 4 bytes in all.
  struct Case {
    const char* name;
    Bytes bytes;
    J2KFileFormat expected;
  } cases[] = {
      {"jp2 signature", jp2, J2K_FORMAT_JP2},
      {"SOC SIZ", {0xFF, 0x4F, 0xFF, 0x51, 0, 0}, J2K_FORMAT_JPC},
      {"SOC alone", {0xFF, 0x4F, 0xFF, 0x52, 0, 0}, J2K_FORMAT_UNKNOWN},
      {"signature cut to 11 bytes", Bytes(jp2.begin(), jp2.begin() + 11), J2K_FORMAT_UNKNOWN},
      {"4 bytes of codestream", {0xFF, 0x4F, 0xFF, 0x51}, J2K_FORMAT_JPC},
      {"3 bytes", {0xFF, 0x4F, 0xFF}, J2K_FORMAT_UNKNOWN},
      {"empty", {}, J2K_FORMAT_UNKNOWN},
      {"signature with a wrong last byte", [&] { Bytes b = jp2; b[11] = 0x0B; return b; }(), J2K_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(c.bytes);
    if (!c.bytes.empty())
      stream->seek(0, KX_IO_SEEK_START);
    // Starts as a real format, so a call that leaves it untouched fails the cases that expect
    // unknown.
    J2KFileFormat format = J2K_FORMAT_JP2;
    EXPECT_EQ(J2KUtils::determineFileType(*stream, format), 0u) << c.name;
    EXPECT_EQ(format, c.expected) << c.name;
    EXPECT_EQ(stream->tell(), 0) << c.name;
  }
}

// The three bytes of the memory case again, this time from a file, where the read meets the real
// end of file. That must neither give an error status nor move the position from 0.
TEST(FileType, ShortFileIsUnknownNotAnError) {
  kxt::TempDir dir;
  std::string path = dir.file("short.j2k");
  kxt::writeFile(path, std::string("\xFF\x4F\xFF", 3));
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0u);
  ASSERT_EQ(stream.open(), 0u);
  J2KFileFormat format = J2K_FORMAT_JP2;
  EXPECT_EQ(J2KUtils::determineFileType(stream, format), 0u);
  EXPECT_EQ(format, J2K_FORMAT_UNKNOWN);
  EXPECT_EQ(stream.tell(), 0);
}

TEST(CompressedSource, WindowBoundsReadsAndPositions) {
  // Byte i holds the value i, so a value read back shows the absolute position it came from.
  Bytes data;
  for (int i = 0; i < 100; ++i)
    data.push_back(uint8_t(i));
  auto stream = kxt::memStream(data);
  Jpeg2000CompressedSource whole(*stream);
  EXPECT_EQ(whole.get_capabilities(), 3);
  EXPECT_TRUE(whole.close());
  EXPECT_FALSE(whole.set_tileheader_scope(0, 1));
  uint8_t buffer[200];
  EXPECT_TRUE(whole.seek(90));
  EXPECT_EQ(whole.read(buffer, 200), 10u);
  EXPECT_EQ(whole.get_pos(), 100);

  // The window covers bytes 20 to 49 and counts positions from its own start: seeking to 25 reads
  // byte 45 and leaves 5 bytes. It shares the stream with the source above, which left it at the
  // end, so the seek to 0 has to come before the first read.
  Jpeg2000CompressedSource window(*stream, 20, 30);
  EXPECT_TRUE(window.seek(0));
  EXPECT_EQ(window.get_pos(), 0);
  EXPECT_EQ(window.read(buffer, 200), 30u);
  EXPECT_EQ(buffer[0], 20);
  EXPECT_EQ(buffer[29], 49);
  EXPECT_EQ(window.read(buffer, 10), 0u);
  EXPECT_TRUE(window.seek(25));
  EXPECT_EQ(window.read(buffer, 10), 5u);
  EXPECT_EQ(buffer[0], 45);
  EXPECT_FALSE(window.seek(-1));
}

// tempClose has to remember the position, 1000 here, because tempOpen must return there for the
// next read to give ABCD. Asking for the length of a closed stream answers 1004 and leaves it
// closed.
TEST(CompressedSourceControl, ClosesBetweenAccessesAndReopensAtThePosition) {
  kxt::TempDir dir;
  std::string path = dir.file("data.bin");
  kxt::writeFile(path, std::string(1000, 'x') + "ABCD");
  KXIOFileStream stream;
  ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0u);
  ASSERT_EQ(stream.open(), 0u);
  Jpeg2000CompressedSourceControl control(stream, false);
  EXPECT_FALSE(control.keepOpen());
  ASSERT_EQ(stream.seek(1000, KX_IO_SEEK_START), 0u);
  EXPECT_EQ(control.tempClose(), 0u);
  EXPECT_FALSE(stream.isOpen());
  EXPECT_EQ(control.getLength(), 1004);
  EXPECT_FALSE(stream.isOpen());
  EXPECT_EQ(control.tempOpen(), 0u);
  EXPECT_TRUE(stream.isOpen());
  uint8_t b[4];
  ASSERT_EQ(stream.read(b, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "ABCD");
  // Opening an open stream changes nothing.
  EXPECT_EQ(control.tempOpen(), 0u);
  // Still behind the four bytes just read: a second tempOpen must not jump back to the remembered
  // 1000.
  EXPECT_EQ(stream.tell(), 1004);

  Jpeg2000CompressedSourceControl keeper(stream, true);
  EXPECT_EQ(keeper.tempClose(), 0u);
  EXPECT_TRUE(stream.isOpen());
  Jpeg2000CompressedSourceControlBase base;
  EXPECT_TRUE(base.keepOpen());
  EXPECT_EQ(base.getLength(), 0);
}

TEST(CompressedTarget, RewriteReturnsToWhereItStarted) {
  auto stream = kxt::memStream({});
  J2KCompressedTarget target(*stream);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(target.write(data, 8));
  // The cases share one target, so each has to leave it at position 8 for the next. Going back 3
  // patches index 5 and going back 8 patches index 0; 9 would pass the start and is refused, as is
  // a negative distance.
  struct Case {
    int64_t back;
    bool accepted;
  } cases[] = {{0, true}, {3, true}, {8, true}, {9, false}, {-1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(target.start_rewrite(c.back), c.accepted) << c.back;
    if (c.accepted) {
      EXPECT_EQ(stream->tell(), 8 - c.back);
      if (c.back > 0) {
        uint8_t patch = 0xEE;
        ASSERT_TRUE(target.write(&patch, 1));
      }
      EXPECT_TRUE(target.end_rewrite());
      EXPECT_EQ(stream->tell(), 8);
    }
    // Fails after a refused start as well as after a finished rewrite, since no rewrite is open in
    // either case.
    EXPECT_FALSE(target.end_rewrite()) << "second end_rewrite";
  }
  Bytes written = kxt::streamBytes(*stream);
  EXPECT_EQ(written, (Bytes{0xEE, 2, 3, 4, 5, 0xEE, 7, 8}));
  EXPECT_TRUE(target.close());
}

TEST_F(J2KSupport, FailingMessagesBecomeOne50905WithTheFirstText) {
  J2KErrorHandler sink(J2K_DISPOSITION_FAIL);
  EXPECT_EQ(sink.takeFailure(), 0u);
  J2KErrorHandler::codecMessage("Marker is not compliant with its position\n", &sink);
  // The later, more general message must not replace the first one, which names the cause. Taking
  // the failure clears it, so the next error is recorded anew.
  J2KErrorHandler::codecMessage("Failed to decode the codestream in the JP2 file\n", &sink);
  EXPECT_TRUE(sink.hasFailure());
  EXPECT_EQ(sink.takeFailure(), 50905u);
  EXPECT_EQ(lastText(50905), "JP2: internal error (Marker is not compliant with its position) [50905]");
  EXPECT_FALSE(sink.hasFailure());
  // The next call's first error is recorded afresh.
  sink.start_message();
  // flush(false) keeps the message open and the next text is appended; flush(true) ends it, and
  // trailing newlines are dropped.
  sink.put_text("part one, ");
  sink.flush(false);
  sink.put_text("part two\n\n");
  sink.flush(true);
  EXPECT_EQ(sink.getFailureText(), "part one, part two");
}

// A warning is printed at once with its prefix and does not count as a failure; an ignored message
// is neither printed nor recorded.
TEST_F(J2KSupport, WarningsPrintSeparatelyAndIgnoredMessagesVanish) {
  J2KErrorHandler warn(J2K_DISPOSITION_WARN);
  testing::internal::CaptureStderr();
  J2KErrorHandler::codecMessage("first warning\n", &warn);
  J2KErrorHandler::codecMessage("second\n", &warn);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "J2K warning: first warning\nJ2K warning: second\n");
  EXPECT_FALSE(warn.hasFailure());
  J2KErrorHandler ignore(J2K_DISPOSITION_IGNORE);
  testing::internal::CaptureStderr();
  J2KErrorHandler::codecMessage("dropped\n", &ignore);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ignore.takeFailure(), 0u);
}

TEST(TextOutput, BuffersUntilFlushAndAtTheEnd) {
  auto stream = kxt::memStream({});
  {
    kdu_output_stream out(*stream);
    std::string longText(700, 'a');
    out.put_text(longText.c_str());
    // Of the 700 characters, 512 have gone out and 188 wait in the buffer. With the b, flush
    // writes 189 more, which makes 701.
    EXPECT_EQ(stream->length(), 512u);
    out.put_text("b");
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(stream->length(), 701u);
    out.rewind();
    // Left in the buffer on purpose: the destructor at the end of the block has to write it, over
    // the first byte and without changing the length.
    out.put_text("Z");
  }
  EXPECT_EQ(stream->data()[0], 'Z');
  EXPECT_EQ(stream->length(), 701u);
}

TEST_F(J2KSupport, UuidBoxIsFoundOnlyByAllSixteenBytes) {
  uint8_t wanted[16];
  std::memcpy(wanted, J2KUtils::kxi_uuid, 16);
  Bytes id(wanted, wanted + 16);
  Bytes nearMatch = id;
  nearMatch[15] ^= 1;
  // Matches only up to the zero byte at index 12: a string comparison would take it.
  Bytes upToZero = id;
  upToZero[13] = 0x55;
  Bytes payload = kxt::text("payload bytes");
  auto file = [&](Bytes boxes) {
    return kxt::concat({kxt::jp2Signature(), kxt::fileType("jp2 ", {"jp2 "}), boxes,
                        kxt::box("jp2c", {0xFF, 0x4F, 0xFF, 0x51})});
  };
  // A box too short to hold the 16 identifier bytes gives 50910, unlike 50911 for no match, while
  // a matching box with nothing after the identifier succeeds with length 0.
  struct Case {
    const char* name;
    Bytes file;
    KX_STATUS status;
    Bytes data;
  } cases[] = {
      {"exact", file(kxt::box("uuid", kxt::concat({id, payload}))), 0, payload},
      {"near match first", file(kxt::concat({kxt::box("uuid", kxt::concat({nearMatch, kxt::text("x")})),
                                             kxt::box("uuid", kxt::concat({id, payload}))})),
       0, payload},
      {"equal up to a zero byte", file(kxt::box("uuid", kxt::concat({upToZero, payload}))), 50911, {}},
      {"empty data", file(kxt::box("uuid", id)), 0, {}},
      {"no uuid box", file({}), 50911, {}},
      {"uuid shorter than its identifier", file(kxt::box("uuid", Bytes(id.begin(), id.begin() + 10))), 50910, {}},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(c.file);
    J2KFamilySource family;
    ASSERT_EQ(family.open(*stream), 0u) << c.name;
    // Deliberately invalid start values: readUuidBox has to set both outputs on failure too, or
    // the copy and the delete[] below would use a bad pointer. The caller owns the returned array.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    EXPECT_EQ(J2KUtils::readUuidBox(family, wanted, bytes, length), c.status) << c.name;
    EXPECT_EQ(Bytes(bytes, bytes + length), c.data) << c.name;
    delete[] bytes;
  }
}

}  // namespace
