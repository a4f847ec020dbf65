/*
 * Exercises the growable memory stream from its configuration to its teardown: growth arithmetic,
 * seek limits, the end flag, and what survives a close, a failed growth, a duplicate or a detach.
 * Most tests take an open stream from openStream, drive it with writes and seeks, and compare the
 * returned counts and status codes with data(), length(), capacity() and tell(). Initialization
 * has to come before opening, because an open stream refuses it. The allocation failure test
 * instead passes in its own allocators, which read one shared size limit that has to be set before
 * the stream allocates.
 */
#include "support/kx_ioMemoryStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Kestrimond;

namespace {

// The checks are EXPECT and not ASSERT because a fatal assertion returns without a value, which a
// function returning a pointer cannot do. A failed setup is therefore recorded, and the caller
// still gets a stream.
std::unique_ptr<KXIODynamicMemStream> openStream(uint32_t capacity = 16, float factor = 2.0f) {
  auto stream = std::make_unique<KXIODynamicMemStream>();
  EXPECT_EQ(stream->initialize(capacity, factor), KX_STS_Success);
  EXPECT_EQ(stream->open(), KX_STS_Success);
  return stream;
}

// Each int is reduced to its low eight bits, so a value above 255 wraps instead of being rejected.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> result;
  for (int v : values)
    result.push_back(static_cast<uint8_t>(v));
  return result;
}

TEST(MemoryStream, GrowthFactorMustLieAboveOneUpToTwo) {
  // The range is open at 1 and closed at 2. A factor of 1.0 would leave the capacity unchanged by
  // the multiplication, while 1.01 is already accepted.
  struct Case {
    float factor;
    KX_STATUS expected;
  } cases[] = {{1.0f, KX_STS_StreamInvalidArguments}, {0.5f, KX_STS_StreamInvalidArguments},
               {2.5f, KX_STS_StreamInvalidArguments}, {2.0f, KX_STS_Success},
               {1.01f, KX_STS_Success}};
  for (const Case& c : cases) {
    KXIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(8, c.factor), c.expected) << c.factor;
  }
}

TEST(MemoryStream, InitializeWhileOpenIsRefused) {
  auto stream = openStream();
  // Both arguments are valid on their own, so the refusal can only come from the stream being
  // open.
  EXPECT_EQ(stream->initialize(8, 1.5f), KX_STS_StreamInvalidState);
}

TEST(MemoryStream, WritePastTheEndZeroFillsTheGap) {
  auto stream = openStream();
  // Seeking beyond the end is legal on an empty stream. The length follows only with the write,
  // here 100 + 10 = 110.
  ASSERT_EQ(stream->seek(100, KX_IO_SEEK_START), KX_STS_Success);
  std::vector<uint8_t> data(10, 0xAB);
  ASSERT_EQ(stream->write(data.data(), 10), 10u);
  ASSERT_EQ(stream->length(), 110u);
  for (uint32_t i = 0; i < 100; ++i)
    ASSERT_EQ(stream->data()[i], 0) << i;
  EXPECT_EQ(stream->data()[100], 0xAB);
  EXPECT_EQ(stream->tell(), 110);
}

TEST(MemoryStream, EndFlagIsSetOnlyWhenAReadComesUpShort) {
  auto stream = openStream();
  auto data = bytes({1, 2, 3, 4});
  stream->write(data.data(), 4);
  stream->seek(0, KX_IO_SEEK_START);
  uint8_t buffer[8] = {};
  EXPECT_EQ(stream->read(buffer, 4), 4u);
  EXPECT_FALSE(stream->isEOF());
  // Reading exactly the four available bytes leaves the flag clear. It takes a further request,
  // which returns nothing, to set it.
  EXPECT_EQ(stream->read(buffer, 1), 0u);
  EXPECT_TRUE(stream->isEOF());

  stream->seek(2, KX_IO_SEEK_START);
  // A successful seek clears the flag again. From position 2 the request for 8 bytes gets the last
  // two, 3 and 4, and stops at position 4.
  EXPECT_FALSE(stream->isEOF());
  EXPECT_EQ(stream->read(buffer, 8), 2u);
  EXPECT_TRUE(stream->isEOF());
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(stream->tell(), 4);
}

TEST(MemoryStream, ReadBeyondTheLengthMovesToTheEnd) {
  auto stream = openStream();
  auto data = bytes({1, 2, 3});
  stream->write(data.data(), 3);
  ASSERT_EQ(stream->seek(50, KX_IO_SEEK_START), KX_STS_Success);
  uint8_t buffer[4];
  EXPECT_EQ(stream->read(buffer, 4), 0u);
  EXPECT_TRUE(stream->isEOF());
  // The read pulls the position back from 50 to the length, so it no longer lies past the content.
  EXPECT_EQ(stream->tell(), 3);
}

TEST(MemoryStream, SeekRefusesEveryPositionOutsideTheStream) {
  // Each row runs on a fresh stream of 10 bytes. An offset that does not fit in 32 signed bits is
  // an invalid argument, while one that fits but leads out of range is a plain failure: 5 - 6 = -1
  // and 10 - 11 = -1 are refused, and 5 + INT32_MAX is too large. Targets past the content are
  // fine, as in 10 + 3 = 13.
  struct Case {
    int64_t start;  // position before the seek
    int64_t offset;
    KXIOSeekDir origin;
    KX_STATUS expected;
    int64_t position;  // position after the seek
  } cases[] = {
      {5, -1, KX_IO_SEEK_START, KX_STS_Failure, 5},
      {5, -2, KX_IO_SEEK_START, KX_STS_Failure, 5},
      {5, -6, KX_IO_SEEK_CURRENT, KX_STS_Failure, 5},
      {5, -11, KX_IO_SEEK_END, KX_STS_Failure, 5},
      {5, INT32_MIN, KX_IO_SEEK_CURRENT, KX_STS_Failure, 5},
      {5, int64_t(1) << 31, KX_IO_SEEK_START, KX_STS_StreamInvalidArguments, 5},
      {5, -(int64_t(1) << 31) - 1, KX_IO_SEEK_START, KX_STS_StreamInvalidArguments, 5},
      {5, INT32_MAX, KX_IO_SEEK_CURRENT, KX_STS_Failure, 5},
      {5, 0, static_cast<KXIOSeekDir>(1), KX_STS_Failure, 5},
      {5, -5, KX_IO_SEEK_CURRENT, KX_STS_Success, 0},
      {5, -10, KX_IO_SEEK_END, KX_STS_Success, 0},
      {5, 3, KX_IO_SEEK_END, KX_STS_Success, 13},
      {5, INT32_MAX, KX_IO_SEEK_START, KX_STS_Success, INT32_MAX},
  };
  for (const Case& c : cases) {
    auto stream = openStream();
    std::vector<uint8_t> data(10, 1);
    stream->write(data.data(), 10);
    ASSERT_EQ(stream->seek(c.start, KX_IO_SEEK_START), KX_STS_Success);
    EXPECT_EQ(stream->seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
    // A refused seek must leave the position where it was, so failing rows expect 5 again.
    EXPECT_EQ(stream->tell(), c.position) << c.offset << " from " << c.origin;
  }
}

TEST(MemoryStream, ClosedStreamTellsANegativePosition) {
  auto stream = openStream();
  stream->close();
  // A negative value keeps a closed stream apart from an open one standing at position 0.
  EXPECT_LT(stream->tell(), 0);
  EXPECT_FALSE(stream->isOpen());
}

TEST(MemoryStream, ClosedStreamTransfersNothingAndKeepsItsContent) {
  auto stream = openStream();
  auto data = bytes({7, 8, 9});
  stream->write(data.data(), 3);
  stream->close();
  uint8_t buffer[3] = {};
  EXPECT_EQ(stream->read(buffer, 3), 0u);
  EXPECT_EQ(stream->write(data.data(), 3), 0u);
  ASSERT_EQ(stream->open(), KX_STS_Success);
  // Reopening rewinds to the start, and the three bytes written before the close are still
  // readable.
  EXPECT_EQ(stream->tell(), 0);
  EXPECT_EQ(stream->read(buffer, 3), 3u);
  EXPECT_EQ(buffer[2], 9);
}

TEST(MemoryStream, CapacityGrowsByTheFactorButAtLeastToTheNeededSize) {
  struct Case {
    uint32_t initial;
    float factor;
    uint32_t writeSize;
    uint32_t capacity;
  } cases[] = {
      {8, 2.0f, 8, 8},     // fits: no growth
      {8, 2.0f, 9, 16},    // factor wins
      {8, 2.0f, 40, 40},   // needed size wins
      {10, 1.5f, 11, 15},  // truncated toward zero
      {10, 1.55f, 11, 15},
      {0, 2.0f, 5, 5},
  };
  // The new capacity is the larger of the truncated product and the needed size. 10 x 1.55 = 15.5
  // becomes 15, which still holds 11 bytes; an initial capacity of 0 stays 0 when multiplied, so
  // the needed 5 bytes decide.
  for (const Case& c : cases) {
    auto stream = openStream(c.initial, c.factor);
    std::vector<uint8_t> data(c.writeSize, 3);
    ASSERT_EQ(stream->write(data.data(), c.writeSize), c.writeSize);
    EXPECT_EQ(stream->capacity(), c.capacity) << c.initial << " x " << c.factor << " for " << c.writeSize;
    EXPECT_EQ(stream->length(), c.writeSize);
  }
}

TEST(MemoryStream, NothingIsWrittenBeyondTwoGigabytes) {
  auto stream = openStream();
  // MaxLength itself is a legal position, but one more byte there would exceed the limit.
  ASSERT_EQ(stream->seek(KXIODynamicMemStream::MaxLength, KX_IO_SEEK_START), KX_STS_Success);
  uint8_t byte = 1;
  EXPECT_EQ(stream->write(&byte, 1), 0u);
  EXPECT_EQ(stream->getLastError(), KX_STS_StreamOutOfMemory);
  EXPECT_EQ(stream->length(), 0u);
  // The unchanged capacity shows that the write was refused without growing the buffer.
  EXPECT_EQ(stream->capacity(), 16u);
}

// Allocator whose calls fail above a size limit, to drive the growth failure paths.
size_t g_allocLimit = 0;
// The limit is inclusive: with 16 set, a request for 16 bytes goes through and one for 17 returns
// null.
void* limitedAllocate(size_t size) { return size > g_allocLimit ? nullptr : std::malloc(size); }
// On refusal realloc is not called, so the old block stays valid, just as when realloc itself
// fails.
void* limitedReallocate(void* data, size_t size) {
  return size > g_allocLimit ? nullptr : std::realloc(data, size);
}

TEST(MemoryStream, FailedGrowthLeavesContentLengthAndPosition) {
  // The second round has no reallocate function, which leaves only the allocate function to obtain
  // a larger buffer. The cast is needed because the braces must deduce a single element type.
  for (KXIOReallocateFunc reallocate : {limitedReallocate, static_cast<KXIOReallocateFunc>(nullptr)}) {
    g_allocLimit = 16;
    KXIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(4, limitedAllocate, std::free, reallocate, 2.0f), KX_STS_Success);
    stream.open();
    auto data = bytes({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(stream.write(data.data(), 6), 6u);  // grows to 8 bytes
    EXPECT_EQ(stream.capacity(), 8u);
    std::vector<uint8_t> big(20, 9);
    // The write needs 6 + 20 = 26 bytes, which is over the limit of 16, so the growth fails and
    // not even part of the data is taken.
    EXPECT_EQ(stream.write(big.data(), 20), 0u);
    EXPECT_EQ(stream.getLastError(), KX_STS_StreamOutOfMemory);
    EXPECT_EQ(stream.length(), 6u);
    EXPECT_EQ(stream.tell(), 6);
    EXPECT_EQ(stream.capacity(), 8u);
    EXPECT_EQ(std::memcmp(stream.data(), data.data(), 6), 0);
  }
}

TEST(MemoryStream, DuplicateIsAClosedPrivateCopy) {
  auto stream = openStream(4, 1.5f);
  auto data = bytes({1, 2, 3, 4, 5});
  stream->write(data.data(), 5);
  // The caller owns the returned pointer.
  std::unique_ptr<KXIOStreamInf> copy(stream->duplicate());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isOpen());
  EXPECT_LT(copy->tell(), 0);
  ASSERT_EQ(copy->open(), KX_STS_Success);
  uint8_t x = 42;
  // The copy opens at position 0, so this overwrites its first byte and its length stays 5. The
  // source still starting with 1 proves that the buffers are separate.
  copy->write(&x, 1);
  EXPECT_EQ(stream->data()[0], 1);
  auto* memCopy = static_cast<KXIODynamicMemStream*>(copy.get());
  EXPECT_EQ(memCopy->length(), 5u);
  EXPECT_EQ(memCopy->capacity(), stream->capacity());
  EXPECT_EQ(memCopy->data()[0], 42);
  EXPECT_EQ(memCopy->data()[4], 5);
}

TEST(MemoryStream, DetachHandsOverTheBufferAndCloses) {
  auto stream = openStream();
  auto data = bytes({1, 2, 3});
  stream->write(data.data(), 3);
  uint8_t* buffer = nullptr;
  stream->detachAndClose(buffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[2], 3);
  // The buffer now belongs to the caller, who has to free it; the stream no longer refers to it.
  std::free(buffer);
  EXPECT_FALSE(stream->isOpen());
  EXPECT_EQ(stream->length(), 0u);
  EXPECT_EQ(stream->data(), nullptr);
  // Writable again after reopening: the buffer is grown from nothing.
  stream->open();
  EXPECT_EQ(stream->write(data.data(), 3), 3u);
}

TEST(MemoryStream, IdentifierNamesTheKind) {
  KXIODynamicMemStream stream;
  // The identifier is available without initializing or opening the stream.
  EXPECT_STREQ(stream.getID(), "kx_dynamicmemstream:");
}

}  // namespace
