/*
 * Checks that KXIMetadataClassicalReader turns a big-endian binary block into records of a
 * KXIMetadataDatabase, and that it refuses damaged input. The tests chain calls on ClassicalBlock
 * to lay out header, records and end record as bytes, put these in a stream, run read() and
 * compare the status with what the database then holds. Records completed before an error stay in
 * the database, so several tests check status and contents together. The helpers names, recordOf
 * and valueAt fetch the results back through the database's own lookups.
 */
#include "support/kxi_metadataClassicalReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/kxt_metadataFixtures.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;
using kxt::ClassicalBlock;
using kxt::FakeStream;

namespace {

constexpr KX_STATUS FormatError = KX_STS_MetadataClassicalFormatError;

// Runs one read over a stream that is gone when the status returns, so only the database is left
// to inspect. Tests that also check the stream's position or read sizes build their own stream
// instead.
KX_STATUS readInto(KXIMetadataDatabase& db, const std::vector<uint8_t>& bytes, bool seekable = true) {
  FakeStream stream(bytes, seekable);
  return KXIMetadataClassicalReader(db, stream).read();
}

// Lists the tag names in index order, so one comparison covers both which records exist and how
// they are ordered.
std::vector<std::string> names(const KXIMetadataDatabase& db) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    db.getDataByIndex(i, record);
    out.push_back(record->getTagName());
  }
  return out;
}

// A failed lookup is recorded as a test failure, and a static one-byte record is returned so that
// the caller still gets a valid reference. A found record belongs to the database, so the
// reference must not be used once that record is removed or the database is gone.
const KXIMetadataRecord& recordOf(const KXIMetadataDatabase& db, const char* name) {
  const KXIMetadataRecord* record = nullptr;
  EXPECT_EQ(db.get(name, record), 0u) << name;
  static const uint8_t none = 0;
  static const KXIMetadataRecord missing("missing", KXI_METADATA_DATATYPE_UINT8, &none);
  return record ? *record : missing;
}

// Copies the bytes at index * sizeof(T) with memcpy, which needs no alignment of the source.
// Neither argument is checked: T must have the width of the record's data type, and index must be
// below its number of values.
template <typename T>
T valueAt(const KXIMetadataRecord& record, size_t index) {
  uint32_t numDims;
  const uint32_t* dims;
  T value{};
  std::memcpy(&value, static_cast<const uint8_t*>(record.getArrayData(numDims, dims)) + index * sizeof(T), sizeof(T));
  return value;
}

TEST(MetadataClassicalReader, ReadsEveryTypeCodeFromBigEndianBytes) {
  ClassicalBlock block;
  block.header().startRecord();
  block.record("U8", 1, 2, {2}, {0x01, 0xFE});
  block.record("U16", 2, 1, {1}, {0x12, 0x34});
  block.record("U32", 3, 1, {1}, {0xFF, 0xFF, 0xFF, 0xFE});
  // The count is 2 strings, not bytes: the zeros split the five bytes into "a" and "bc".
  block.record("TEXT", 5, 2, {2}, {'a', 0, 'b', 'c', 0});
  // 0x3F800000 is 1.0 as an IEEE 754 float, and the F64 record's 0xBFF8000000000000 is -1.5 as a
  // double.
  block.record("F32", 6, 1, {1}, {0x3F, 0x80, 0, 0});
  block.record("F64", 7, 1, {1}, {0xBF, 0xF8, 0, 0, 0, 0, 0, 0});
  block.record("S8", 8, 1, {1}, {0x80});
  block.record("S16", 9, 1, {1}, {0xFF, 0xFE});
  block.record("S32", 10, 1, {1}, {0x80, 0, 0, 0});
  block.endRecord().u32(0xFFFFFFFF);

  KXIMetadataDatabase db;
  FakeStream stream(block.bytes());
  ASSERT_EQ(KXIMetadataClassicalReader(db, stream).read(), 0u);
  // The trailer stays unread.
  EXPECT_EQ(stream.position(), block.bytes().size() - 4);
  EXPECT_EQ(names(db), (std::vector<std::string>{"U8", "U16", "U32", "TEXT", "F32", "F64", "S8", "S16", "S32"}));

  struct TypeCase {
    const char* name;
    KXIMetadataDataType type;
  } types[] = {
      {"U8", KXI_METADATA_DATATYPE_UINT8},    {"U16", KXI_METADATA_DATATYPE_UINT16}, {"U32", KXI_METADATA_DATATYPE_UINT32},
      {"TEXT", KXI_METADATA_DATATYPE_ASCII},  {"F32", KXI_METADATA_DATATYPE_FLOAT32}, {"F64", KXI_METADATA_DATATYPE_FLOAT64},
      {"S8", KXI_METADATA_DATATYPE_SINT8},    {"S16", KXI_METADATA_DATATYPE_SINT16}, {"S32", KXI_METADATA_DATATYPE_SINT32},
  };
  for (const TypeCase& c : types) EXPECT_EQ(recordOf(db, c.name).getDataType(), c.type) << c.name;

  EXPECT_EQ(valueAt<uint8_t>(recordOf(db, "U8"), 1), 0xFE);
  // Bytes 12 34 must give 0x1234; a plain copy on a little-endian host would give 0x3412.
  EXPECT_EQ(valueAt<uint16_t>(recordOf(db, "U16"), 0), 0x1234);
  EXPECT_EQ(valueAt<uint32_t>(recordOf(db, "U32"), 0), 0xFFFFFFFEu);
  EXPECT_EQ(valueAt<float>(recordOf(db, "F32"), 0), 1.0f);
  EXPECT_EQ(valueAt<double>(recordOf(db, "F64"), 0), -1.5);
  EXPECT_EQ(valueAt<int8_t>(recordOf(db, "S8"), 0), -128);
  EXPECT_EQ(valueAt<int16_t>(recordOf(db, "S16"), 0), -2);
  EXPECT_EQ(valueAt<int32_t>(recordOf(db, "S32"), 0), INT32_MIN);
  uint32_t count = 0;
  auto texts = static_cast<const char* const*>(recordOf(db, "TEXT").getVectorData(count));
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(texts[0], "a");
  EXPECT_STREQ(texts[1], "bc");
}

TEST(MetadataClassicalReader, OnlyVersionsZeroAndOneAreRead) {
  // 0x8000 and 0xFFFF are negative as signed 16-bit numbers, so a signed test for "at most 1"
  // would let them through.
  struct Case {
    uint16_t version;
    KX_STATUS status;
  } cases[] = {{0, 0}, {1, 0}, {2, FormatError}, {0x7FFF, FormatError}, {0x8000, FormatError}, {0xFFFF, FormatError}};
  for (const Case& c : cases) {
    ClassicalBlock block;
    block.header(c.version).startRecord().record("USER::A", 3, 1, {1}, {0, 0, 0, 7}).endRecord();
    KXIMetadataDatabase db;
    EXPECT_EQ(readInto(db, block.bytes()), c.status) << c.version;
    // A refused version is refused before any record is read.
    EXPECT_EQ(db.getIndexCount(), c.status == 0 ? 1u : 0u) << c.version;
  }
}

TEST(MetadataClassicalReader, EveryTruncationIsAnError) {
  ClassicalBlock block;
  block.header().startRecord();
  block.record("IMAGE::WIDTH", 3, 1, {1}, {0, 0, 2, 0x80});
  block.record("USER::COMMENTS", 5, 2, {2}, {'h', 'i', 0, 0});
  block.record("USER::GRID", 9, 4, {2, 2}, {0, 1, 0, 2, 0, 3, 0, 4});
  block.endRecord();
  const std::vector<uint8_t>& whole = block.bytes();
  for (bool seekable : {true, false}) {
    // The cuts run from an empty stream to one byte short of the whole. One of them falls right
    // after the last complete record, so a missing end record has to count as an error too.
    for (size_t length = 0; length < whole.size(); ++length) {
      KXIMetadataDatabase db;
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(readInto(db, cut, seekable), FormatError) << "length " << length;
    }
    // The uncut block must succeed on the same kind of stream, which shows that the failures above
    // come from the cut alone.
    KXIMetadataDatabase db;
    EXPECT_EQ(readInto(db, whole, seekable), 0u);
    EXPECT_EQ(db.getIndexCount(), 3u);
  }
}

TEST(MetadataClassicalReader, MalformedRecordsAreRefusedAndEarlierRecordsStay) {
  const std::vector<uint8_t> four = {0, 0, 0, 1};
  // "count above product" appends four spare bytes, so data for the claimed 2 values is there and
  // only the mismatch with dimension 1 is left to refuse. 0x10000 * 0x10000 is 2^32, which wraps
  // to 0 in 32 bits and would then match the count of 0. The huge counts agree with their
  // dimension, so there the refusal has to come from the data running out.
  struct Case {
    const char* what;
    std::function<void(ClassicalBlock&)> bad;
  } cases[] = {
      {"eleven dimensions", [](ClassicalBlock& b) { b.record("B", 1, 1, std::vector<uint32_t>(11, 1), {7}); }},
      {"type code 0", [](ClassicalBlock& b) { b.record("B", 0, 1, {1}, {7}); }},
      {"type code 4", [](ClassicalBlock& b) { b.record("B", 4, 1, {1}, {7}); }},
      {"type code 11", [](ClassicalBlock& b) { b.record("B", 11, 1, {1}, {7}); }},
      {"type code 0xFFFFFFFF", [](ClassicalBlock& b) { b.record("B", 0xFFFFFFFF, 1, {1}, {7}); }},
      {"count above product", [&](ClassicalBlock& b) { b.record("B", 3, 2, {1}, four).raw(four); }},
      {"count below product", [](ClassicalBlock& b) { b.record("B", 1, 4, {2, 3}, {1, 2, 3, 4, 5, 6}); }},
      {"count with zero dimension", [](ClassicalBlock& b) { b.record("B", 1, 1, {0}, {7}); }},
      {"product past 32 bits", [](ClassicalBlock& b) { b.record("B", 1, 0, {0x10000, 0x10000}, {}); }},
      {"huge numeric count", [](ClassicalBlock& b) { b.record("B", 7, 0xFFFFFFFF, {0xFFFFFFFF}, {1, 2, 3}); }},
      {"huge text count", [](ClassicalBlock& b) { b.record("B", 5, 0xFFFFFFFF, {0xFFFFFFFF}, {'a', 0}); }},
      {"key past the bound",
       [](ClassicalBlock& b) {
         // One character over the limit; the next test accepts exactly MaxKeyLength.
         b.record(std::string(KXIMetadataClassicalReader::MaxKeyLength + 1, 'K'), 1, 1, {1}, {7}).endRecord();
       }},
  };
  for (bool seekable : {true, false}) {
    for (const Case& c : cases) {
      ClassicalBlock block;
      block.header().startRecord().record("USER::BEFORE", 1, 1, {1}, {9});
      c.bad(block);
      // A well-formed record after the bad one must not be stored: reading stops at the error and
      // does not resume.
      block.record("USER::AFTER", 1, 1, {1}, {9}).endRecord();
      KXIMetadataDatabase db;
      // Kept in a variable because largestRead() is checked after the read. A claimed count of
      // 0xFFFFFFFF doubles is almost 32 GiB, so the size of a read must not simply follow the
      // count.
      FakeStream stream(block.bytes(), seekable);
      EXPECT_EQ(KXIMetadataClassicalReader(db, stream).read(), FormatError) << c.what;
      EXPECT_EQ(names(db), (std::vector<std::string>{"USER::BEFORE"})) << c.what;
      // Nothing was read in one piece larger than what the stream holds.
      EXPECT_LE(stream.largestRead(), 65536u) << c.what;
    }
  }
}

TEST(MetadataClassicalReader, LimitsThemselvesAreAccepted) {
  ClassicalBlock block;
  block.header().startRecord();
  // Ten dimensions of 1 multiply to 1, which matches the count; eleven are refused in the test
  // above.
  block.record("TEN", 1, 1, std::vector<uint32_t>(10, 1), {5});
  block.record(std::string(KXIMetadataClassicalReader::MaxKeyLength, 'K'), 1, 1, {1}, {6});
  block.record("NODIMS", 3, 1, {}, {0, 0, 0, 9});
  block.endRecord();
  KXIMetadataDatabase db;
  ASSERT_EQ(readInto(db, block.bytes()), 0u);
  EXPECT_EQ(recordOf(db, "TEN").getNumDims(), 10u);
  EXPECT_TRUE(db.has(std::string(KXIMetadataClassicalReader::MaxKeyLength, 'K').c_str()));
  // No dimensions read as a scalar.
  EXPECT_TRUE(recordOf(db, "NODIMS").isScalar());
  EXPECT_EQ(valueAt<uint32_t>(recordOf(db, "NODIMS"), 0), 9u);
}

TEST(MetadataClassicalReader, ZeroDimensionRecordHasNoValues) {
  ClassicalBlock block;
  // 3 * 0 is 0, so a count of 0 without data bytes is consistent. The record is stored with both
  // dimensions, but there is no value to point to.
  block.header().startRecord().record("USER::EMPTY", 7, 0, {3, 0}, {}).endRecord();
  KXIMetadataDatabase db;
  ASSERT_EQ(readInto(db, block.bytes()), 0u);
  const KXIMetadataRecord& record = recordOf(db, "USER::EMPTY");
  EXPECT_EQ(record.getNumDims(), 2u);
  EXPECT_EQ(record.getNumValues(), 0u);
  EXPECT_EQ(record.getScalarData(), nullptr);
}

TEST(MetadataClassicalReader, RecordReplacesSameNameAndMovesToEnd) {
  KXIMetadataDatabase db;
  const uint8_t old = 1;
  // Both names exist before the read, A first, so the final order B, A shows that the replacement
  // went to the end. The database's add() refuses a name it already holds, so a plain add would
  // not give this result.
  db.add(KXIMetadataRecord("USER::A", KXI_METADATA_DATATYPE_UINT8, &old));
  db.add(KXIMetadataRecord("USER::B", KXI_METADATA_DATATYPE_UINT8, &old));
  ClassicalBlock block;
  block.header().startRecord().record("USER::A", 2, 1, {1}, {0, 42}).endRecord();
  ASSERT_EQ(readInto(db, block.bytes()), 0u);
  EXPECT_EQ(names(db), (std::vector<std::string>{"USER::B", "USER::A"}));
  EXPECT_EQ(recordOf(db, "USER::A").getDataType(), KXI_METADATA_DATATYPE_UINT16);
  EXPECT_EQ(valueAt<uint16_t>(recordOf(db, "USER::A"), 0), 42);
}

TEST(MetadataClassicalReader, EndsAtEmptyNameOrEndRecordAndNeverStoresFrames) {
  // An empty name ends the read with success although more bytes follow, and a record placed after
  // the end record is not read. A missing start record is accepted, while a missing end is an
  // error that still leaves the completed record stored.
  struct Case {
    const char* what;
    // Held by value, because the builders in the table are temporaries that are gone once the
    // table is initialised.
    std::vector<uint8_t> bytes;
    KX_STATUS status;
    size_t records;
  } cases[] = {
      {"empty name", ClassicalBlock().header().startRecord().record("USER::A", 1, 1, {1}, {1}).u32(12).u8(0).raw({1, 2, 3}).bytes(), 0, 1},
      {"end record", ClassicalBlock().header().startRecord().endRecord().record("USER::A", 1, 1, {1}, {1}).bytes(), 0, 0},
      {"no start record", ClassicalBlock().header().record("USER::A", 1, 1, {1}, {1}).endRecord().bytes(), 0, 1},
      {"ends after a complete record", ClassicalBlock().header().startRecord().record("USER::A", 1, 1, {1}, {1}).bytes(),
       FormatError, 1},
  };
  for (const Case& c : cases) {
    KXIMetadataDatabase db;
    EXPECT_EQ(readInto(db, c.bytes), c.status) << c.what;
    EXPECT_EQ(db.getIndexCount(), c.records) << c.what;
    EXPECT_FALSE(db.has("IMAGE::SOM"));
    EXPECT_FALSE(db.has("IMAGE::EOM"));
  }
}

TEST(MetadataClassicalReader, ReadsFromProjectMemoryStreamAtItsPosition) {
  ClassicalBlock block;
  // Two bytes on either side surround the block, so the read has to begin at offset 2 and stop
  // with two bytes left.
  block.u8(0xFF).u8(0xD1).header().startRecord().record("USER::A", 1, 1, {1}, {3}).endRecord().u8(0xFF).u8(0xD2);
  KXIODynamicMemStream stream;
  ASSERT_EQ(stream.initialize(64, 2.0f), 0u);
  ASSERT_EQ(stream.open(), 0u);
  ASSERT_EQ(stream.write(block.bytes().data(), static_cast<uint32_t>(block.bytes().size())), block.bytes().size());
  // The reader starts wherever the stream stands, so the position has to be set before read().
  ASSERT_EQ(stream.seek(2, KX_IO_SEEK_START), 0u);
  KXIMetadataDatabase db;
  ASSERT_EQ(KXIMetadataClassicalReader(db, stream).read(), 0u);
  EXPECT_EQ(stream.tell(), static_cast<int64_t>(block.bytes().size() - 2));
  EXPECT_EQ(valueAt<uint8_t>(recordOf(db, "USER::A"), 0), 3);
}

}  // namespace
