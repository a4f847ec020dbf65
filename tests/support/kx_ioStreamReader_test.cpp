/*
 * Pins the big-endian byte layout that the writer produces and checks that the reader decodes it.
 * Both work directly on a stream passed in by reference, here a memory stream, and the position of
 * that stream is the only one there is. A test therefore has to seek back between writing and
 * reading, and may mix direct stream calls with typed ones.
 */
#include "support/kx_ioStreamReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

// Readers and writers refer to the stream held here, so this object has to outlive them.
struct MemStream {
  MemStream() {
    stream.initialize(16, 2.0f);
    stream.open();
  }
  // Copies the whole content from the first byte, wherever the position stands.
  std::vector<uint8_t> content() const { return {stream.data(), stream.data() + stream.length()}; }
  KXIODynamicMemStream stream;
};

TEST(BigEndianWriter, StoresTheMostSignificantByteFirst) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which lets one table cover
    // writer methods with different parameter types.
    bool (*write)(KXIOStreamWriter<true>&);
    std::vector<uint8_t> expected;
  } cases[] = {
      {"u8", [](KXIOStreamWriter<true>& w) { return w.writeUint8(0xA5); }, {0xA5}},
      {"s8", [](KXIOStreamWriter<true>& w) { return w.writeInt8(-2); }, {0xFE}},
      {"u16", [](KXIOStreamWriter<true>& w) { return w.writeUint16(0x0102); }, {0x01, 0x02}},
      {"s16", [](KXIOStreamWriter<true>& w) { return w.writeInt16(-2); }, {0xFF, 0xFE}},
      {"u32", [](KXIOStreamWriter<true>& w) { return w.writeUint32(0x01020304); }, {1, 2, 3, 4}},
      {"s32", [](KXIOStreamWriter<true>& w) { return w.writeInt32(INT32_MIN); }, {0x80, 0, 0, 0}},
      {"u64", [](KXIOStreamWriter<true>& w) { return w.writeUint64(0x0102030405060708ull); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"s64", [](KXIOStreamWriter<true>& w) { return w.writeInt64(-1); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"double", [](KXIOStreamWriter<true>& w) { return w.writeDouble(1.0); },
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case gets an empty stream, so the content is exactly one encoded value. Signed values are
  // two's complement, -2 in 16 bits being FF FE. The double 1.0 has a biased exponent of 0x3FF and
  // a zero fraction, hence 3F F0 and six zero bytes.
  for (const Case& c : cases) {
    MemStream m;
    KXIOStreamWriter<true> writer(m.stream);
    ASSERT_TRUE(c.write(writer)) << c.what;
    EXPECT_EQ(m.content(), c.expected) << c.what;
  }
}

TEST(BigEndianReader, ReadsBackWhatTheWriterStored) {
  MemStream m;
  KXIOStreamWriter<true> writer(m.stream);
  ASSERT_TRUE(writer.writeUint8(200));
  ASSERT_TRUE(writer.writeInt8(-100));
  ASSERT_TRUE(writer.writeUint16(65000));
  ASSERT_TRUE(writer.writeInt16(-32768));
  ASSERT_TRUE(writer.writeUint32(4000000000u));
  ASSERT_TRUE(writer.writeInt32(-123456789));
  ASSERT_TRUE(writer.writeUint64(0xFEDCBA9876543210ull));
  ASSERT_TRUE(writer.writeInt64(INT64_MIN + 5));
  ASSERT_TRUE(writer.writeDouble(-0.1));
  ASSERT_TRUE(writer.writeDouble(NAN));

  m.stream.seek(0, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(m.stream);
  uint8_t u8;
  int8_t s8;
  uint16_t u16;
  int16_t s16;
  uint32_t u32;
  int32_t s32;
  uint64_t u64;
  int64_t s64;
  double d, nan;
  // The && operator evaluates from left to right, so the reads happen in the order of the writes
  // above. A failed read stops the chain before the later ones.
  ASSERT_TRUE(reader.readUint8(u8) && reader.readInt8(s8) && reader.readUint16(u16) && reader.readInt16(s16) &&
              reader.readUint32(u32) && reader.readInt32(s32) && reader.readUint64(u64) &&
              reader.readInt64(s64) && reader.readDouble(d) && reader.readDouble(nan));
  EXPECT_EQ(u8, 200);
  EXPECT_EQ(s8, -100);
  EXPECT_EQ(u16, 65000);
  EXPECT_EQ(s16, -32768);
  EXPECT_EQ(u32, 4000000000u);
  EXPECT_EQ(s32, -123456789);
  EXPECT_EQ(u64, 0xFEDCBA9876543210ull);
  EXPECT_EQ(s64, INT64_MIN + 5);
  EXPECT_EQ(d, -0.1);
  // NaN compares unequal even to itself, so equality cannot be used here.
  EXPECT_TRUE(std::isnan(nan));
}

TEST(BigEndianReader, ShortReadIsAnError) {
  MemStream m;
  uint8_t three[] = {1, 2, 3};
  m.stream.write(three, 3);
  m.stream.seek(0, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(m.stream);
  uint32_t value = 77;
  EXPECT_FALSE(reader.readUint32(value));
  // The position has to be reset before each attempt, since a short read moves it to the end.
  m.stream.seek(0, KX_IO_SEEK_START);
  uint8_t buffer[4];
  EXPECT_FALSE(reader.readBytes(buffer, 4));
  m.stream.seek(0, KX_IO_SEEK_START);
  EXPECT_TRUE(reader.readBytes(buffer, 3));
}

TEST(BigEndianWriter, FailedWriteIsReported) {
  KXIODynamicMemStream closed;
  closed.initialize(4, 2.0f);
  KXIOStreamWriter<true> writer(closed);
  // The stream was initialized but not opened, so it takes no bytes and the writer returns false.
  EXPECT_FALSE(writer.writeUint16(1));
  EXPECT_EQ(&writer.getStream(), &closed);
}

TEST(BigEndianReader, DirectStreamCallsInterleaveWithValues) {
  MemStream m;
  KXIOStreamWriter<true> writer(m.stream);
  writer.writeUint16(0x1234);
  uint8_t raw[] = {9, 8};
  m.stream.write(raw, 2);
  writer.writeUint16(0x5678);
  // The content is 12 34 09 08 56 78, and position 2 skips the first value. The direct read takes
  // 09, the reader takes 08 and then 56 78, which ends at 2 + 1 + 1 + 2 = 6. A reader that fetched
  // ahead would break this sequence.
  m.stream.seek(2, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(m.stream);
  uint16_t value = 0;
  uint8_t b = 0;
  ASSERT_EQ(m.stream.read(&b, 1), 1u);
  EXPECT_EQ(b, 9);
  ASSERT_TRUE(reader.readUint8(b));
  EXPECT_EQ(b, 8);
  ASSERT_TRUE(reader.readUint16(value));
  EXPECT_EQ(value, 0x5678);
  EXPECT_EQ(m.stream.tell(), 6);
}

}  // namespace
