/*
 * Checks the metadata writer byte for byte, then against the reader. writeBlock runs the writer
 * over an in-memory stream and returns whatever arrived, while expectedBlock assembles the same
 * block from ClassicalBlock calls. The block has two forms that differ only at their ends: with
 * markers it lies between FF D1 and FF D2, without them it ends in four FF bytes. Later tests cut
 * the stream short, write onto a C file, and send a database of many record kinds through writer,
 * reader and writer again, expecting the first bytes back.
 */
#include "zorbel/writers/kxi_metadataClassicalWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/kxt_metadataFixtures.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataClassicalReader.h"

using namespace Kestrimond;
using kxt::ClassicalBlock;
using kxt::FakeStream;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr KX_STATUS FormatError = KX_STS_MetadataClassicalFormatError;

// The status check does not abort the test, so the bytes come back after a failed write too. The
// failure tests use them to see how far the writer got.
Bytes writeBlock(const KXIMetadataDatabase& db, bool markers, KX_STATUS expected = 0) {
  FakeStream stream;
  EXPECT_EQ(KXIMetadataClassicalWriter(db, stream, markers).write(), expected);
  return stream.data();
}

// The bytes a block of the given records has, built independently of the writer.
Bytes expectedBlock(bool markers, const std::function<void(ClassicalBlock&)>& records) {
  // The callback adds only what lies between the start and end records, and has to append in name
  // order because the writer emits records that way.
  ClassicalBlock block;
  if (markers) block.u8(0xFF).u8(0xD1);
  block.header().startRecord();
  records(block);
  block.endRecord();
  if (markers) return block.u8(0xFF).u8(0xD2).bytes();
  return block.u32(0xFFFFFFFF).bytes();
}

// The address passed on is that of the by-value parameter, which dies when this function returns.
// The records are written out later, so this helper depends on the constructor taking its own copy
// of the value.
template <typename T>
KXIMetadataRecord scalar(const char* name, KXIMetadataDataType type, T value) {
  return KXIMetadataRecord(name, type, &value);
}

// Both forms come to 74 bytes: a 4-byte header and the two 33-byte start and end records make 70,
// and then either two 2-byte markers or one 4-byte trailer is added.
TEST(MetadataClassicalWriter, EmptyDatabaseInBothForms) {
  KXIMetadataDatabase db;
  Bytes plain = writeBlock(db, false);
  Bytes marked = writeBlock(db, true);
  EXPECT_EQ(plain.size(), 74u);
  EXPECT_EQ(marked.size(), 74u);
  EXPECT_EQ(plain, expectedBlock(false, [](ClassicalBlock&) {}));
  EXPECT_EQ(marked, expectedBlock(true, [](ClassicalBlock&) {}));
}

TEST(MetadataClassicalWriter, StartRecordHasItsFixedBytes) {
  KXIMetadataDatabase db;
  Bytes plain = writeBlock(db, false);
  // The leading length 0x1A is 26: the 10 characters of the name plus four 4-byte fields (type,
  // count, number of dimensions, the one dimension). Neither the terminating NUL nor the 2-byte
  // value is counted, so the record takes 4 + 26 + 1 + 2 = 33 bytes.
  const Bytes som = {0x00, 0x00, 0x00, 0x1A, 'I', 'M', 'A', 'G', 'E', ':', ':', 'S', 'O', 'M', 0x00, 0x00, 0x00,
                     0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  ASSERT_EQ(som.size(), 33u);
  EXPECT_EQ(Bytes(plain.begin() + 4, plain.begin() + 37), som);
  Bytes eom = som;
  // Index 11 is the S of SOM, after 4 length bytes and the 7 characters of "IMAGE::". The end
  // record differs from the start record in this letter alone.
  eom[11] = 'E';
  EXPECT_EQ(Bytes(plain.begin() + 37, plain.begin() + 70), eom);
}

// Values are big-endian and follow the dimensions without padding. A one-dimensional record named
// X has length 0x11 = 1 + 4 + 4 + 4 + 4; a second dimension adds four bytes and gives 0x15. Each
// text ends in its own NUL, so "ab" and "" take four bytes together, and the length field does not
// include them.
TEST(MetadataClassicalWriter, RecordBytesByType) {
  const char* twoTexts[2] = {"ab", ""};
  const int16_t grid[6] = {1, -1, 2, -2, 3, -3};
  const uint32_t gridDims[2] = {2, 3};
  // 4 x 0 gives a count of 0, so the record ends after its dimensions and null data is acceptable.
  const uint32_t zeroDims[2] = {4, 0};
  struct Case {
    const char* what;
    KXIMetadataRecord record;
    Bytes bytes;
  } cases[] = {
      {"uint32 scalar", scalar<uint32_t>("X", KXI_METADATA_DATATYPE_UINT32, 5),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5}},
      {"uint8", scalar<uint8_t>("X", KXI_METADATA_DATATYPE_UINT8, 0xAB),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xAB}},
      {"sint8", scalar<int8_t>("X", KXI_METADATA_DATATYPE_SINT8, -2),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xFE}},
      {"uint16", scalar<uint16_t>("X", KXI_METADATA_DATATYPE_UINT16, 0x1234),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x12, 0x34}},
      {"sint32", scalar<int32_t>("X", KXI_METADATA_DATATYPE_SINT32, -2),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"float 1.0", scalar<float>("X", KXI_METADATA_DATATYPE_FLOAT32, 1.0f),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x3F, 0x80, 0, 0}},
      {"double 1.0", scalar<double>("X", KXI_METADATA_DATATYPE_FLOAT64, 1.0),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"two texts", KXIMetadataRecord("X", KXI_METADATA_DATATYPE_ASCII, twoTexts, 2u),
       {0, 0, 0, 0x11, 'X', 0, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b', 0, 0}},
      {"2 x 3 sint16", KXIMetadataRecord("X", KXI_METADATA_DATATYPE_SINT16, grid, 2, gridDims),
       {0, 0, 0, 0x15, 'X', 0, 0, 0, 0, 9, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3,
        0, 1, 0xFF, 0xFF, 0, 2, 0xFF, 0xFE, 0, 3, 0xFF, 0xFD}},
      {"zero dimension", KXIMetadataRecord("X", KXI_METADATA_DATATYPE_FLOAT64, nullptr, 2, zeroDims),
       {0, 0, 0, 0x15, 'X', 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    KXIMetadataDatabase db;
    ASSERT_EQ(db.add(c.record), 0u);
    EXPECT_EQ(writeBlock(db, false), expectedBlock(false, [&](ClassicalBlock& b) { b.raw(c.bytes); })) << c.what;
  }
}

// The writer sorts for output only. Index 0 of the database must still be the record that was
// added first, although it is written last.
TEST(MetadataClassicalWriter, RecordsGoOutInNameOrderAndDatabaseKeepsItsOrder) {
  KXIMetadataDatabase db;
  for (const char* name : {"USER::b", "IMAGE::WIDTH", "USER::a"}) db.add(scalar<uint8_t>(name, KXI_METADATA_DATATYPE_UINT8, 1));
  Bytes bytes = writeBlock(db, false);
  EXPECT_EQ(bytes, expectedBlock(false, [](ClassicalBlock& b) {
              for (const char* name : {"IMAGE::WIDTH", "USER::a", "USER::b"}) b.record(name, 1, 1, {1}, {1});
            }));
  const KXIMetadataRecord* first = nullptr;
  db.getDataByIndex(0, first);
  EXPECT_STREQ(first->getTagName(), "USER::b");
}

// The numbers are database type values, not the codes in the file: FLOAT64 is written as code 7
// above, yet database type 7 is refused here. A refused record has already put out its header with
// type code 11, but no value. The record sorted before it stays in the stream, and the one after
// it is never reached.
TEST(MetadataClassicalWriter, RecordsItCannotCarryFailAfterTheirHeader) {
  struct Case {
    const char* what;
    int32_t type;
  } cases[] = {{"type 7", 7}, {"type 8", 8}, {"type 0", 0}, {"type 12", 12}};
  for (const Case& c : cases) {
    KXIMetadataDatabase db;
    db.add(scalar<uint8_t>("A", KXI_METADATA_DATATYPE_UINT8, 1));
    const uint32_t value = 0;
    db.add(KXIMetadataRecord("B", static_cast<KXIMetadataDataType>(c.type), &value));
    db.add(scalar<uint8_t>("C", KXI_METADATA_DATATYPE_UINT8, 1));
    Bytes bytes = writeBlock(db, false, FormatError);
    ClassicalBlock expected;
    expected.header().startRecord().record("A", 1, 1, {1}, {1}).record("B", 11, 1, {1}, {});
    EXPECT_EQ(bytes, expected.bytes()) << c.what;
  }
}

TEST(MetadataClassicalWriter, RecordWithEmptyNameIsRefused) {
  // A reader stops at an empty name, so writing one would silently drop every record
  // sorted after it.
  KXIMetadataDatabase db;
  // The empty string sorts before any other name, so USER::A is the record a reader would lose.
  db.add(scalar<uint8_t>("", KXI_METADATA_DATATYPE_UINT8, 1));
  db.add(scalar<uint8_t>("USER::A", KXI_METADATA_DATATYPE_UINT8, 1));
  writeBlock(db, false, FormatError);
}

TEST(MetadataClassicalWriter, CountPastThirtyTwoBitsIsRefusedBeforeItsHeader) {
  // 65536 x 65536 values do not fit the 32-bit count field; a truncated count of 0 would
  // make a reader take the values for the next record. (Type 7 keeps the record free of
  // a value area, so the test allocates nothing.)
  KXIMetadataDatabase db;
  const uint32_t dims[2] = {65536, 65536};
  db.add(KXIMetadataRecord("USER::HUGE", static_cast<KXIMetadataDataType>(7), nullptr, 2, dims));
  Bytes bytes = writeBlock(db, false, FormatError);
  // Type 7 would also end in FormatError, but only after a header with code 11. The status alone
  // could not tell the two refusals apart; the absence of any byte of this record shows that the
  // count is checked first.
  EXPECT_EQ(bytes, ClassicalBlock().header().startRecord().bytes());
}

TEST(MetadataClassicalWriter, ShortWritesFailWithTheirStepsStatus) {
  KXIMetadataDatabase db;
  db.add(scalar<uint32_t>("USER::A", KXI_METADATA_DATATYPE_UINT32, 7));
  const char* text = "text";
  db.add(KXIMetadataRecord("USER::B", KXI_METADATA_DATATYPE_ASCII, &text));
  for (bool markers : {true, false}) {
    const Bytes whole = writeBlock(db, markers);
    // The stream takes limit bytes and then fails, so each byte of the block is once the first one
    // refused. A limit equal to the block's size would let the write succeed, which is why the
    // loop stops before it.
    for (size_t limit = 0; limit < whole.size(); ++limit) {
      FakeStream stream({}, true, limit);
      KX_STATUS status = KXIMetadataClassicalWriter(db, stream, markers).write();
      // The markers fail with the general failure, everything between with 50505.
      bool inMarker = markers && (limit < 2 || limit >= whole.size() - 2);
      EXPECT_EQ(status, inMarker ? KX_STS_Failure : FormatError) << "markers " << markers << " limit " << limit;
      // What fitted before the failure stays in the stream: the writer neither takes back nor
      // reorders bytes.
      EXPECT_EQ(stream.data(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
  }
}

TEST(MetadataClassicalWriter, WritesWithMarkersOntoCFile) {
  KXIMetadataDatabase db;
  db.add(scalar<uint16_t>("USER::A", KXI_METADATA_DATATYPE_UINT16, 3));
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // A byte already in the file shows that the block starts at the current position and not at the
  // start of the file.
  ASSERT_EQ(std::fputc('Z', file), 'Z');
  ASSERT_EQ(KXIMetadataClassicalWriter::writeMetadata(db, file), 0u);
  // The file stays open and usable.
  ASSERT_EQ(std::fflush(file), 0);
  // C allows reading after writing on the same stream only after a flush or a repositioning.
  std::rewind(file);
  Bytes content;
  for (int c; (c = std::fgetc(file)) != EOF;) content.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  Bytes expected = {'Z'};
  Bytes block = expectedBlock(true, [](ClassicalBlock& b) { b.record("USER::A", 2, 1, {1}, {0, 3}); });
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(content, expected);
  EXPECT_EQ(KXIMetadataClassicalWriter::writeMetadata(db, nullptr), KX_STS_Failure);
}

// A database with a record of every data type and every shape the block carries.
KXIMetadataDatabase everyKindOfRecord() {
  // The arrays are local, so the returned database is usable only because its records hold copies.
  // The values sit at the ends of their types' ranges, where a wrong width or sign would show.
  KXIMetadataDatabase db;
  const uint8_t u8[3] = {0, 128, 255};
  const int8_t s8[2] = {-128, 127};
  const uint16_t u16[2] = {0, 65535};
  const int16_t s16[6] = {-32768, -1, 0, 1, 2, 32767};
  const uint32_t u32[2] = {0, 4294967295u};
  const int32_t s32[8] = {INT32_MIN, -1, 0, 1, 2, 3, 4, INT32_MAX};
  // Negative zero compares equal to zero as a float, so only a byte comparison notices a lost
  // sign.
  const float f32[3] = {1.5f, -0.0f, std::numeric_limits<float>::infinity()};
  const double f64[2] = {0.1, -1e300};
  const char* texts[3] = {"GEOGCS[\"WGS 84\"]", "", "caf\xc3\xa9"};
  const uint32_t dims23[2] = {2, 3};
  const uint32_t dims222[3] = {2, 2, 2};
  const uint32_t dims0[2] = {5, 0};
  db.add(KXIMetadataRecord("USER::U8", KXI_METADATA_DATATYPE_UINT8, u8, 3u));
  db.add(KXIMetadataRecord("USER::S8", KXI_METADATA_DATATYPE_SINT8, s8, 2u));
  db.add(KXIMetadataRecord("USER::U16", KXI_METADATA_DATATYPE_UINT16, u16, 2u));
  db.add(KXIMetadataRecord("USER::S16", KXI_METADATA_DATATYPE_SINT16, s16, 2, dims23));
  db.add(KXIMetadataRecord("USER::U32", KXI_METADATA_DATATYPE_UINT32, u32, 2u));
  db.add(KXIMetadataRecord("USER::S32", KXI_METADATA_DATATYPE_SINT32, s32, 3, dims222));
  db.add(KXIMetadataRecord("USER::F32", KXI_METADATA_DATATYPE_FLOAT32, f32, 3u));
  db.add(KXIMetadataRecord("USER::F64", KXI_METADATA_DATATYPE_FLOAT64, f64, 2u));
  db.add(KXIMetadataRecord("IMAGE::WKT", KXI_METADATA_DATATYPE_ASCII, texts, 3u));
  db.add(KXIMetadataRecord("USER::NONE", KXI_METADATA_DATATYPE_UINT16, nullptr, 2, dims0));
  db.add(scalar<double>("IMAGE::X_RESOLUTION", KXI_METADATA_DATATYPE_FLOAT64, 0.25));
  return db;
}

bool sameRecord(const KXIMetadataRecord& a, const KXIMetadataRecord& b) {
  // The number of dimensions is compared before the dimensions, because it sets how many bytes
  // memcmp reads from both sides.
  if (std::strcmp(a.getTagName(), b.getTagName()) != 0 || a.getDataType() != b.getDataType() ||
      a.getNumDims() != b.getNumDims() ||
      std::memcmp(a.getDims(), b.getDims(), a.getNumDims() * sizeof(uint32_t)) != 0) {
    return false;
  }
  uint32_t n;
  const uint32_t* d;
  const void* va = a.getArrayData(n, d);
  const void* vb = b.getArrayData(n, d);
  if (a.getDataType() != KXI_METADATA_DATATYPE_ASCII) {
    // A record without values may have a null data pointer, which memcmp must not be given even
    // for zero bytes.
    return a.computeLen() == 0 || std::memcmp(va, vb, a.computeLen()) == 0;
  }
  // For texts the array holds pointers, which differ between two databases, so the strings
  // themselves are compared.
  for (uint64_t i = 0; i < a.getNumValues(); ++i) {
    if (std::strcmp(static_cast<const char* const*>(va)[i], static_cast<const char* const*>(vb)[i]) != 0) return false;
  }
  return true;
}

TEST(MetadataClassicalRoundTrip, EveryRecordKindSurvivesByteExactInBothForms) {
  const KXIMetadataDatabase db = everyKindOfRecord();
  for (bool markers : {true, false}) {
    KXIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(256, 1.5f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    ASSERT_EQ(KXIMetadataClassicalWriter(db, stream, markers).write(), 0u);
    const Bytes first(stream.data(), stream.data() + stream.length());
    ASSERT_EQ(Bytes(first.end() - (markers ? 2 : 4), first.end()),
              markers ? Bytes({0xFF, 0xD2}) : Bytes({0xFF, 0xFF, 0xFF, 0xFF}));

    // The reader expects to start at the header, so the two bytes of the leading marker are
    // skipped first.
    ASSERT_EQ(stream.seek(markers ? 2 : 0, KX_IO_SEEK_START), 0u);
    KXIMetadataDatabase back;
    ASSERT_EQ(KXIMetadataClassicalReader(back, stream).read(), 0u);
    // The reader stops right before the trailer.
    EXPECT_EQ(stream.tell(), static_cast<int64_t>(first.size() - (markers ? 2 : 4)));
    ASSERT_EQ(back.getIndexCount(), db.getIndexCount());
    for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
      const KXIMetadataRecord* original = nullptr;
      const KXIMetadataRecord* read = nullptr;
      db.getDataByIndex(i, original);
      // Records are looked up by name because the block holds them in name order, while db keeps
      // the order in which they were added.
      ASSERT_EQ(back.get(original->getTagName(), read), 0u) << original->getTagName();
      EXPECT_TRUE(sameRecord(*original, *read)) << original->getTagName();
    }
    // Writing what was read must give the same bytes again, which also covers anything sameRecord
    // does not compare.
    EXPECT_EQ(writeBlock(back, markers), first);
  }
}

}  // namespace
