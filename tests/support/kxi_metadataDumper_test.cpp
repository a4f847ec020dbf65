/*
 * Checks the text that KXIMetadataDumper writes for metadata records, in a layout that shows tag,
 * type and data of a record and in a formatted layout with one labelled line per listed tag.
 * Output goes to a FakeStream in memory and is compared with expected text. everyType supplies one
 * database whose whole output is fixed in s_briefDump and s_formattedDump, so a change to it has
 * to be matched there. Other tests call the static writeRecord, writeRecordData and
 * writeFormattedRecord on single records to reach limits, errors and units.
 */
#include "support/kxi_metadataDumper.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/kxt_metadataFixtures.h"

using namespace Kestrimond;
using kxt::FakeStream;

namespace {

std::string text(const FakeStream& stream) {
  return std::string(stream.data().begin(), stream.data().end());
}

// The record constructor sees only an address, so T has to have the width and format that the type
// argument claims. Callers therefore name T explicitly: a bare 1 would be deduced as int, which is
// neither the size nor the format of a FLOAT64.
template <typename T>
KXIMetadataRecord scalar(const char* name, KXIMetadataDataType type, T value) {
  return KXIMetadataRecord(name, type, &value);
}

// An ASCII value is a pointer to a string, so the record takes the address of that pointer.
KXIMetadataRecord ascii(const char* name, const char* value) {
  return KXIMetadataRecord(name, KXI_METADATA_DATATYPE_ASCII, &value);
}

// Uses writeRecord directly, so the text lacks the "Record 0:" heading and the closing blank line
// that write() adds for the records of a database.
std::string dump(const KXIMetadataRecord& record, bool brief = false) {
  FakeStream stream;
  EXPECT_EQ(KXIMetadataDumper::writeRecord(record, stream, brief), 0u);
  return text(stream);
}

// A database with a record of every data type, in an order that is not sorted.
KXIMetadataDatabase everyType() {
  KXIMetadataDatabase db;
  const uint8_t grid[6] = {10, 11, 12, 13, 14, 15};
  const uint32_t gridDims[2] = {2, 3};
  const int16_t noData[2] = {-1, 2};
  const uint16_t longVector[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Twelve values are one more than brief mode prints, so the brief dump shows indices 0 to 10 and
  // then an ellipsis.
  db.add(scalar<uint32_t>("IMAGE::WIDTH", KXI_METADATA_DATATYPE_UINT32, 4294967295u));
  db.add(ascii("IMAGE::INPUT_NAME", "/data/a.tif"));
  db.add(scalar<double>("IMAGE::INPUT_FILE_SIZE", KXI_METADATA_DATATYPE_FLOAT64, 1536.0));
  // The value ends in a blank and a line break. The brief dump keeps both, which gives an extra
  // empty line, while the formatted dump strips them.
  db.add(ascii("IMAGE::CREATION_DATE", "Wed Dec 16 05:00:00 2026 \n"));
  db.add(KXIMetadataRecord("IMAGE::NO_DATA_VALUE", KXI_METADATA_DATATYPE_SINT16, noData, 2u));
  db.add(KXIMetadataRecord("USER::GRID", KXI_METADATA_DATATYPE_UINT8, grid, 2, gridDims));
  db.add(scalar<float>("IMAGE::X_RESOLUTION", KXI_METADATA_DATATYPE_FLOAT32, 0.5f));
  db.add(scalar<int8_t>("IMAGE::Z_UNITS", KXI_METADATA_DATATYPE_SINT8, -1));
  db.add(scalar<int32_t>("IMAGE::COMPRESSION_NLEV", KXI_METADATA_DATATYPE_SINT32, -6));
  db.add(KXIMetadataRecord("IMAGE::INPUT_LUT", KXI_METADATA_DATATYPE_UINT16, longVector, 12u));
  db.add(scalar<double>("IMAGE::Y_RESOLUTION", KXI_METADATA_DATATYPE_FLOAT64, -0.25));
  db.add(ascii("IMAGE::MODIFICATIONS", "CROPPED SCALED"));
  db.add(ascii("IMAGE::WKT", "LOCAL_CS[\"x\"]"));
  return db;
}

// Records are numbered from 0 in the order they were added. The file name record shows only a
// notice, because the tests using this text switch input file names off. Floating-point numbers
// appear as stored with six decimals: the file size is 1536.000000 here but 1.50 KB in the
// formatted dump. The subscripts of USER::GRID advance the last dimension first.
const char* const s_briefDump =
    "Record 0:\n  Tag: IMAGE::WIDTH\n  Type: UINT32[1]\n  Data: \n    [0]: 4294967295\n\n"
    "Record 1:\n  Tag: IMAGE::INPUT_NAME\n   filename suppressed\n\n"
    "Record 2:\n  Tag: IMAGE::INPUT_FILE_SIZE\n  Type: FLOAT64[1]\n  Data: \n    [0]: 1536.000000\n\n"
    "Record 3:\n  Tag: IMAGE::CREATION_DATE\n  Type: ASCII[1]\n  Data: \n    [0]: Wed Dec 16 05:00:00 2026 \n\n\n"
    "Record 4:\n  Tag: IMAGE::NO_DATA_VALUE\n  Type: SINT16[2]\n  Data: \n    [0]: -1\n    [1]: 2\n\n"
    "Record 5:\n  Tag: USER::GRID\n  Type: UINT8[2][3]\n  Data: \n"
    "    [0][0]: 10\n    [0][1]: 11\n    [0][2]: 12\n    [1][0]: 13\n    [1][1]: 14\n    [1][2]: 15\n\n"
    "Record 6:\n  Tag: IMAGE::X_RESOLUTION\n  Type: FLOAT32[1]\n  Data: \n    [0]: 0.500000\n\n"
    "Record 7:\n  Tag: IMAGE::Z_UNITS\n  Type: SINT8[1]\n  Data: \n    [0]: -1\n\n"
    "Record 8:\n  Tag: IMAGE::COMPRESSION_NLEV\n  Type: SINT32[1]\n  Data: \n    [0]: -6\n\n"
    "Record 9:\n  Tag: IMAGE::INPUT_LUT\n  Type: UINT16[12]\n  Data: \n"
    "    [0]: 0\n    [1]: 1\n    [2]: 2\n    [3]: 3\n    [4]: 4\n    [5]: 5\n    [6]: 6\n    [7]: 7\n"
    "    [8]: 8\n    [9]: 9\n    [10]: 10\n    ...\n\n"
    "Record 10:\n  Tag: IMAGE::Y_RESOLUTION\n  Type: FLOAT64[1]\n  Data: \n    [0]: -0.250000\n\n"
    "Record 11:\n  Tag: IMAGE::MODIFICATIONS\n  Type: ASCII[1]\n  Data: \n    [0]: CROPPED SCALED\n\n"
    "Record 12:\n  Tag: IMAGE::WKT\n  Type: ASCII[1]\n  Data: \n    [0]: LOCAL_CS[\"x\"]\n\n";

// Proper name, colon and blanks fill 41 characters, then two blanks.
const char* const s_formattedDump =
    "Image width (pixels):                      4294967295\n"
    "Original file name:                        /data/a.tif\n"
    "Original file size (bytes):                1.50 KB\n"
    "Creation date:                             Wed Dec 16 05:00:00 2026\n"
    "NODATA pixel value:                        -1, 2\n"
    "Geographic x-resolution:                   0.500000\n"
    "Z units:                                   -1\n"
    "Number of zoom levels:                     -6\n"
    "Geographic y-resolution:                   -0.250000\n"
    "Encoding modifications undergone by this file:  CROPPED SCALED\n"
    "Geographic Well-Known Text (WKT) string:   LOCAL_CS[\"x\"]\n";

TEST(MetadataDumper, BriefDumpOfEveryRecordType) {
  KXIMetadataDatabase db = everyType();
  FakeStream stream;
  KXIMetadataDumper dumper(db, &stream, true);
  // Has to come before write(), or the path would be printed where the expected text has the
  // notice.
  dumper.setWriteInputFilename(false);
  ASSERT_EQ(dumper.write(), 0u);
  EXPECT_EQ(text(stream), s_briefDump);
}

// Thirteen records give eleven lines, since USER::GRID and IMAGE::INPUT_LUT are not listed tags
// and are left out without an error. Several values of one record share a line, as in "-1, 2". A
// label longer than the column, such as the one for modifications, is not cut and still gets its
// two blanks.
TEST(MetadataDumper, FormattedDumpOfEveryRecordType) {
  KXIMetadataDatabase db = everyType();
  FakeStream stream;
  ASSERT_EQ(KXIMetadataDumper(db, &stream, false).writeFormatted(false), 0u);
  EXPECT_EQ(text(stream), s_formattedDump);

  // Skipping image properties drops the width and nothing else of this database.
  FakeStream skipped;
  ASSERT_EQ(KXIMetadataDumper(db, &skipped, false).writeFormatted(true), 0u);
  // The width is the first record, so the expected text is the full dump from just after its first
  // line break.
  EXPECT_EQ(text(skipped), std::string(s_formattedDump).substr(std::string(s_formattedDump).find('\n') + 1));
}

TEST(MetadataDumper, NumbersIgnoreTheProcessLocale) {
  // Copied into a string, because later setlocale calls may overwrite the buffer behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Systems spell this locale differently, so two forms are tried. A failed setlocale changes
  // nothing, so the skip has no locale to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  KXIMetadataDatabase db = everyType();
  FakeStream brief, formatted;
  KXIMetadataDumper briefDumper(db, &brief, true);
  briefDumper.setWriteInputFilename(false);
  KX_STATUS briefStatus = briefDumper.write();
  KX_STATUS formattedStatus = KXIMetadataDumper(db, &formatted, false).writeFormatted(false);
  // Restored before the ASSERT lines, which leave the test on failure and would otherwise keep the
  // changed locale for later tests. Under a decimal comma, plain printf formatting would give
  // 0,500000 for 0.5.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(briefStatus, 0u);
  ASSERT_EQ(formattedStatus, 0u);
  EXPECT_EQ(text(brief), s_briefDump);
  EXPECT_EQ(text(formatted), s_formattedDump);
}

TEST(MetadataDumper, SubscriptsRunRowMajor) {
  uint8_t cube[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint32_t dims[3] = {2, 2, 2};
  // Values equal their position in memory, so [1][0][1] has to print 1*4 + 0*2 + 1 = 5.
  std::string out = dump(KXIMetadataRecord("USER::CUBE", KXI_METADATA_DATATYPE_UINT8, cube, 3, dims));
  EXPECT_NE(out.find("    [1][0][1]: 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    [0][1][1]: 3\n    [1][0][0]: 4\n"), std::string::npos) << out;
}

TEST(MetadataDumper, BriefModeStopsAfterElevenValues) {
  uint32_t values[20] = {};
  // Eleven values fit in brief mode without an ellipsis. With twelve, eleven are printed and the
  // ellipsis takes the place of the last.
  struct Case {
    uint32_t count;
    bool brief;
    size_t valueLines;
    bool ellipsis;
  } cases[] = {{20, true, 11, true}, {11, true, 11, false}, {12, true, 11, true}, {20, false, 20, false}};
  for (const Case& c : cases) {
    std::string out = dump(KXIMetadataRecord("USER::V", KXI_METADATA_DATATYPE_UINT32, values, c.count), c.brief);
    size_t lines = 0;
    // Counts value lines: "]: " follows a subscript there, while the Type line has a line break
    // after its bracket and is not counted.
    for (size_t at = out.find("]: "); at != std::string::npos; at = out.find("]: ", at + 1)) ++lines;
    EXPECT_EQ(lines, c.valueLines) << c.count;
    EXPECT_EQ(out.find("    ...\n") != std::string::npos, c.ellipsis) << c.count;
  }
}

TEST(MetadataDumper, ZeroDimensionPrintsHeaderOnly) {
  const uint32_t dims[2] = {3, 0};
  // 3 * 0 leaves no values, so a null data pointer is acceptable here. The dimensions still appear
  // in the Type line.
  EXPECT_EQ(dump(KXIMetadataRecord("USER::EMPTY", KXI_METADATA_DATATYPE_FLOAT64, nullptr, 2, dims)),
            "  Tag: USER::EMPTY\n  Type: FLOAT64[3][0]\n  Data: \n");
  // Nor does a single value of it print: there is none to read.
  FakeStream stream;
  EXPECT_EQ(KXIMetadataDumper::writeRecordData(KXIMetadataRecord("USER::EMPTY", KXI_METADATA_DATATYPE_UINT8, nullptr, 0u),
                                               stream, 0),
            KX_STS_BadFunctionParameter);
  EXPECT_TRUE(stream.data().empty());
}

TEST(MetadataDumper, SingleValuesByType) {
  // Eight-bit values have to print as numbers, not characters, and 4294967295 must not become -1.
  // 1e20 takes 28 characters with its six decimals, far more than an integer row needs. A record
  // with one value has only index 0, so 1 and -1 are both refused. The rows with an error status
  // expect empty text, so nothing may be written before the refusal.
  struct Case {
    const char* what;
    KXIMetadataRecord record;
    int32_t index;
    KX_STATUS status;
    const char* text;
  } cases[] = {
      {"uint32 max", scalar<uint32_t>("X", KXI_METADATA_DATATYPE_UINT32, 4294967295u), 0, 0, "4294967295"},
      {"sint8 -1", scalar<int8_t>("X", KXI_METADATA_DATATYPE_SINT8, -1), 0, 0, "-1"},
      {"uint8 255", scalar<uint8_t>("X", KXI_METADATA_DATATYPE_UINT8, 255), 0, 0, "255"},
      {"uint16 65535", scalar<uint16_t>("X", KXI_METADATA_DATATYPE_UINT16, 65535), 0, 0, "65535"},
      {"sint32 min", scalar<int32_t>("X", KXI_METADATA_DATATYPE_SINT32, INT32_MIN), 0, 0, "-2147483648"},
      {"float64 0.5", scalar<double>("X", KXI_METADATA_DATATYPE_FLOAT64, 0.5), 0, 0, "0.500000"},
      {"float64 large", scalar<double>("X", KXI_METADATA_DATATYPE_FLOAT64, 1e20), 0, 0, "100000000000000000000.000000"},
      {"type 7", scalar<uint32_t>("X", static_cast<KXIMetadataDataType>(7), 1), 0, KX_STS_MetadataUnsupportedDatatype, ""},
      {"index past the values", scalar<uint32_t>("X", KXI_METADATA_DATATYPE_UINT32, 1), 1, KX_STS_BadFunctionParameter, ""},
      {"negative index", scalar<uint32_t>("X", KXI_METADATA_DATATYPE_UINT32, 1), -1, KX_STS_BadFunctionParameter, ""},
  };
  for (const Case& c : cases) {
    FakeStream stream;
    EXPECT_EQ(KXIMetadataDumper::writeRecordData(c.record, stream, c.index), c.status) << c.what;
    EXPECT_EQ(text(stream), c.text) << c.what;
  }
}

TEST(MetadataDumper, FileSizeUnits) {
  // The unit changes above 1024, not at it: 1024 stays in bytes and 1048576 is 1024.00 KB, while
  // 1536 / 1024 gives 1.50 KB. Sizes are doubles, and the last one, 5 * 2^30, would not fit in 32
  // bits.
  struct Case {
    double size;
    const char* text;
  } cases[] = {
      {512, "512.00 bytes"},     {1024, "1024.00 bytes"},      {1536, "1.50 KB"},
      {1048576, "1024.00 KB"},   {3145728, "3.00 MB"},         {1073741824, "1024.00 MB"},
      {5368709120.0, "5.00 GB"},
  };
  for (const Case& c : cases) {
    FakeStream stream;
    ASSERT_EQ(KXIMetadataDumper::writeFormattedRecord(
                  scalar<double>("IMAGE::INPUT_FILE_SIZE", KXI_METADATA_DATATYPE_FLOAT64, c.size), stream, false),
              0u);
    EXPECT_EQ(text(stream), std::string("Original file size (bytes):                ") + c.text + "\n");
  }
}

TEST(MetadataDumper, FormattedLayoutPrintsOnlyListedTags) {
  // The rows share one ASCII value, so only the tag name and the skip flag decide. IMAGE::HEIGHT
  // prints without skip but not with it, while IMAGE::INPUT_FORMAT prints even with it.
  struct Case {
    const char* name;
    bool skip;
    bool prints;
  } cases[] = {
      {"IMAGE::INPUT_FORMAT", true, true},    {"IMAGE::INPUT_LUT", false, false}, {"IMAGE::HEIGHT", false, true},
      {"IMAGE::HEIGHT", true, false},          {"IMAGE::DATA_TYPE", true, false},  {"IMAGE::KEY", false, false},
      {"IMAGE::SOM", false, false},            {"USER::COMMENTS", true, true},     {"USER::MY_OWN", false, false},
      {"GEO::HORIZONTAL_DATUM", false, false}, {"ASCII::COMMENT", true, true},     {"IMAGE::STATISTICS:MAX", true, true},
  };
  for (const Case& c : cases) {
    FakeStream stream;
    // Leaving a tag out is not an error: the status is 0 and the stream stays empty.
    ASSERT_EQ(KXIMetadataDumper::writeFormattedRecord(ascii(c.name, "v"), stream, c.skip), 0u);
    EXPECT_EQ(!stream.data().empty(), c.prints) << c.name << " skip " << c.skip;
  }
}

TEST(MetadataDumper, ShortPrintEndsWithStreamError) {
  KXIMetadataDatabase db = everyType();
  FakeStream full;
  ASSERT_EQ(KXIMetadataDumper(db, &full, false).write(), 0u);
  // The limit caps how many bytes the stream takes. With 0 nothing can be written, and with the
  // full size less 1 only the final byte is missing, so an error from the very last write has to
  // reach the caller too.
  for (uint64_t limit : {uint64_t{0}, uint64_t{5}, uint64_t{100}, uint64_t{full.data().size() - 1}}) {
    FakeStream stream({}, true, limit);
    // The stream's own error code comes back from write() unchanged, not replaced by a dumper
    // status.
    EXPECT_EQ(KXIMetadataDumper(db, &stream, false).write(), FakeStream::WriteError) << limit;
    EXPECT_LE(stream.data().size(), limit);
  }
}

TEST(MetadataDumper, DatabaseOrderIsKept) {
  KXIMetadataDatabase db;
  // Added with B before A, so sorting by name on the way out would swap them.
  db.add(scalar<uint8_t>("USER::B", KXI_METADATA_DATATYPE_UINT8, 1));
  db.add(scalar<uint8_t>("USER::A", KXI_METADATA_DATATYPE_UINT8, 2));
  FakeStream stream;
  ASSERT_EQ(KXIMetadataDumper(db, &stream, false).write(), 0u);
  std::string out = text(stream);
  EXPECT_LT(out.find("USER::B"), out.find("USER::A"));
}

}  // namespace
