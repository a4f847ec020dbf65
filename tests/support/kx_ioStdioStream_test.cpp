/*
 * Checks the stream that wraps a caller's FILE*: its refusal of a null file, transfers through the
 * file, and stdio errors reported as status codes. The wrapper does not own the file, so the tests
 * that open one close it themselves, and a duplicate works on the same file and position.
 */
#include "support/kx_ioStdioStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace Kestrimond;

namespace {

TEST(StdioStream, NeedsAFile) {
  KXSTDIOStream stream;
  EXPECT_EQ(stream.initialize(nullptr), KX_STS_Failure);
  EXPECT_FALSE(stream.isOpen());
  EXPECT_EQ(stream.open(), KX_STS_Failure);
  uint8_t byte = 0;
  EXPECT_EQ(stream.read(&byte, 1), 0u);
  EXPECT_EQ(stream.write(&byte, 1), 0u);
  EXPECT_LT(stream.tell(), 0);
  EXPECT_STREQ(stream.getID(), "kx_stdiostream:");
}

TEST(StdioStream, TransfersThroughTheFileAndNeverClosesIt) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The inner scope destroys both streams before the file is used again below.
    KXSTDIOStream stream;
    ASSERT_EQ(stream.initialize(file), KX_STS_Success);
    ASSERT_EQ(stream.open(), KX_STS_Success);
    const uint8_t text[] = {'a', 'b', 'c'};
    ASSERT_EQ(stream.write(text, 3), 3u);
    EXPECT_EQ(stream.stdio_fflush(), 0);
    EXPECT_EQ(stream.tell(), 3);
    std::unique_ptr<KXIOStreamInf> copy(stream.duplicate());
    ASSERT_TRUE(copy);
    // The duplicate shares the FILE* and so the position.
    ASSERT_EQ(copy->seek(1, KX_IO_SEEK_START), KX_STS_Success);
    EXPECT_EQ(stream.tell(), 1);
    uint8_t buffer[4] = {};
    // Only 'b' and 'c' remain after position 1. Reaching the end sets the end flag but is not an
    // error.
    EXPECT_EQ(stream.read(buffer, 4), 2u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(stream.getLastError(), KX_STS_Success);
    // The stdio constant is not a valid origin here, even with a zero offset.
    EXPECT_EQ(stream.seek(0, static_cast<KXIOSeekDir>(SEEK_CUR)), KX_STS_Failure);
    EXPECT_EQ(stream.close(), KX_STS_Success);
    // Closing reports success yet leaves the stream open.
    EXPECT_TRUE(stream.isOpen());
  }
  // Still usable after the streams are gone.
  EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(file), 'a');
  std::fclose(file);
}

TEST(StdioStream, WriteErrorIsAStatus) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  if (!file)
    GTEST_SKIP() << "no /dev/full";
  // Without buffering, the write fails at once instead of at a later flush.
  std::setvbuf(file, nullptr, _IONBF, 0);
  KXSTDIOStream stream;
  stream.initialize(file);
  const uint8_t text[] = {'a'};
  EXPECT_EQ(stream.write(text, 1), 0u);
  EXPECT_NE(stream.stdio_ferror(), 0);
  EXPECT_EQ(stream.getLastError(), KX_STS_StreamWriteError);
  stream.stdio_clearerr();
  // Clearing the file's error flag also clears the stream's status.
  EXPECT_EQ(stream.getLastError(), KX_STS_Success);
  std::fclose(file);
}

}  // namespace
