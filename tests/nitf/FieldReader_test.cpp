// Field reader: fixed-width fields confined to their width, and no read outside the
// region, whatever the fields say.
#include "nitf/FieldReader.h"

#include <memory>

#include <gtest/gtest.h>

#include "nitf/NitfStatus.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;
using Kestrimond::Nitf::FieldReader;

namespace {

// Returns an open stream rewound to its start, since writing leaves the position behind the last
// byte.
std::unique_ptr<KXIODynamicMemStream> streamOf(const std::string& bytes) {
  auto stream = std::make_unique<KXIODynamicMemStream>();
  stream->open();
  stream->write(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
  stream->seek(0, KX_IO_SEEK_START);
  return stream;
}

}  // namespace

TEST(NitfFieldReader, IntegerFieldsNeverReadIntoTheNextField) {
  // A field wider than its digits or packed against the next one must still stop at its width: "
  // 4299" read with width 5 sees "   42" and gives 42. The converted column is the number of
  // values read, 0 or 1.
  struct Case {
    const char* text;
    int width;
    int converted;
    int value;
  } cases[] = {
      {"00042", 5, 1, 42},    {"  042", 5, 1, 42},     {"   4299", 5, 1, 42},  // blank-led: only its own characters
      {"-0001", 5, 1, -1},    {"+0012", 5, 1, 12},     {"     9", 5, 0, 77},  // all blanks: no number
      {"12a45", 5, 1, 12},    {"abcde", 5, 0, 77},     {"7", 1, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FieldReader reader(c.text);
    ASSERT_EQ(reader.initialize(0, int64_t(std::strlen(c.text))), 0u);
    // 77 has to survive when nothing converts, as a failed read leaves the caller's value alone.
    int value = 77;
    EXPECT_EQ(reader.readInt(value, c.width), c.converted);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader.getCursor(), uint32_t(c.width));  // advances by the width whatever it read
  }
}

TEST(NitfFieldReader, RealAnd64BitFields) {
  FieldReader reader("  1.50-2.25e1    x999999999999 12");
  // The fields fill the 33 characters exactly: 6 + 8 + 4 for the reals, then 12 + 3 for the
  // integers. The four-character real is "   x", which has no number in it.
  ASSERT_EQ(reader.initialize(0, 33), 0u);
  double a = 0, b = 0, c = 5;
  EXPECT_EQ(reader.readF6(a), 1);
  EXPECT_EQ(reader.readF8(b), 1);
  EXPECT_EQ(reader.readF4(c), 0);
  EXPECT_DOUBLE_EQ(a, 1.5);
  EXPECT_DOUBLE_EQ(b, -22.5);
  EXPECT_EQ(c, 5);
  int64_t big = 0, blankLed = 0;
  reader.readI64(big, 12);
  reader.readI64(blankLed, 3);
  EXPECT_EQ(big, 999999999999);
  EXPECT_EQ(blankLed, 12);
}

TEST(NitfFieldReader, ReadsPastTheRegionGiveBlanksAndMarkTheReader) {
  FieldReader reader("ABCDEFGH");
  ASSERT_EQ(reader.initialize(2, 4), 0u);  // "CDEF"
  char* text = nullptr;
  reader.readStr(text, 3);
  EXPECT_STREQ(text, "CDE");
  delete[] text;
  EXPECT_FALSE(reader.isOverrun());
  // Only "F" remains in the region. The field comes back wholly blank, with no partial text.
  reader.readStr(text, 3);  // would take "FGH"
  EXPECT_STREQ(text, "   ");
  delete[] text;
  EXPECT_TRUE(reader.isOverrun());
  uint8_t* bytes = nullptr;
  reader.readBytes(bytes, 1000000000);  // a length from a file: nothing allocated for it
  EXPECT_EQ(bytes[0], 0);
  delete[] bytes;
  int value = 3;
  EXPECT_EQ(reader.readI5(value), 0);
  EXPECT_EQ(value, 3);
}

TEST(NitfFieldReader, RegionsOutsideTheStreamAreRefusedBeforeAllocating) {
  auto stream = streamOf(std::string(100, '1'));
  FieldReader reader(stream.get());
  EXPECT_EQ(reader.initialize(0, 100), 0u);
  // 90 + 11 ends one byte past the stream's 100.
  EXPECT_EQ(reader.initialize(90, 11), KX_STS_NITFReadError);
  EXPECT_EQ(reader.initialize(101, 0), KX_STS_NITFReadError);
  // The low 32 bits of this length are all zero, so cutting it to 32 bits before the check would
  // make it look like an empty region.
  EXPECT_EQ(reader.initialize(0, int64_t(1) << 40), KX_STS_NITFReadError);
  EXPECT_EQ(reader.initialize(-1, 5), KX_STS_NITFReadError);
  EXPECT_EQ(reader.initialize(40, 20), 0u);
  EXPECT_EQ(reader.tell(), 40);
  EXPECT_TRUE(reader.verifyString("11"));
  EXPECT_FALSE(reader.verifyString("12"));
  // A match moves on by its length, 40 + 2, while the mismatch leaves the position where it was.
  EXPECT_EQ(reader.tell(), 42);
}

TEST(NitfFieldReader, AClosedStreamIsOpenedForTheLoadAndClosedAgain) {
  auto stream = streamOf("NITF02.10");
  stream->close();
  FieldReader reader(stream.get());
  // initialize() loads the region into memory, so the text can be compared below with the stream
  // closed.
  ASSERT_EQ(reader.initialize(4, 5), KX_STS_Success);
  EXPECT_FALSE(stream->isOpen());
  EXPECT_TRUE(reader.verifyString("02.10"));
}
