/*
 * Writes metadata records into an in-memory KXIMetadataDatabase and checks what comes back, as
 * plain typed values and as pixels, lookup tables, geo coordinates and modification flags. The
 * usual path is a KXIMetadataEditor bound to a database for writing, then either the accessor it
 * hands out or a separate KXIMetadataAcc on the same database for reading, so the database is the
 * only state the two sides share. Many tests are tables whose rows carry a lambda that plants
 * records, and most loops build a new database per row so that rows cannot influence each other.
 * Records are addressed by key text or by tag number, and expected statuses appear both as named
 * constants and as bare numbers, with 0 for success.
 */
#include "support/kxi_metadataAcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_status.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

// Folds every failed read into nullptr, so a string comparison reports a missing or non-text
// record as a plain mismatch. The accessor is a temporary that is gone on return, so the pointer
// relies on the database: use it while db lives and before the record is changed.
const char* text(const KXIMetadataDatabase& db, const char* key) {
  const char* value = nullptr;
  return KXIMetadataAcc(db).get_string(key, value) == KX_STS_Success ? value : nullptr;
}

// ASSERT_EQ may only be used in a function returning void, and on failure it leaves this helper,
// not the test that called it.
void addRecord(KXIMetadataDatabase& db, const KXIMetadataRecord& record) { ASSERT_EQ(db.add(record), KX_STS_Success); }

}  // namespace

TEST(MetadataAcc, TypedScalarsAndVectors) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // The accessor is taken while the database is still empty and reads records set later, so it
  // works on the live database and not on a snapshot.
  const KXIMetadataAcc& acc = editor.getAccessor();
  ASSERT_EQ(editor.set_double("T::D", 2.5), KX_STS_Success);
  ASSERT_EQ(editor.set_float("T::F", 1.5f), KX_STS_Success);
  ASSERT_EQ(editor.set_sint32("T::S32", -7), KX_STS_Success);
  // All bits set, so that the integer table below can show what happens to a value beyond the
  // int32_t range.
  ASSERT_EQ(editor.set_uint32("T::U32", 0xFFFFFFFFu), KX_STS_Success);
  ASSERT_EQ(editor.set_sint16("T::S16", int16_t(-300)), KX_STS_Success);
  ASSERT_EQ(editor.set_uint16("T::U16", uint16_t(60000)), KX_STS_Success);
  ASSERT_EQ(editor.set_sint8("T::S8", int8_t(-5)), KX_STS_Success);
  ASSERT_EQ(editor.set_uint8("T::U8", uint8_t(200)), KX_STS_Success);
  ASSERT_EQ(editor.set_string("T::A", "text"), KX_STS_Success);
  const double values[3] = {1, 2, 3};
  ASSERT_EQ(editor.set_double("T::V", values, 3), KX_STS_Success);

  double d = 0;
  float f = 0;
  int32_t s32 = 0;
  uint16_t u16 = 0;
  EXPECT_EQ(acc.get_double("T::D", d), KX_STS_Success);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(acc.get_float("T::F", f), KX_STS_Success);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(acc.get_sint32("T::S32", s32), KX_STS_Success);
  EXPECT_EQ(s32, -7);
  EXPECT_EQ(acc.get_uint16("T::U16", u16), KX_STS_Success);
  EXPECT_EQ(u16, 60000);
  EXPECT_STREQ(text(db, "T::A"), "text");
  // The array overload takes no buffer from the caller: it returns a pointer to the values and
  // their count. The count is asserted first because vector[2] is only valid with three values.
  const double* vector = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(acc.get_double("T::V", vector, count), KX_STS_Success);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(vector[2], 3);

  // Reads every key both as a double and as an integer. The double getter is strict: even a float
  // record gives 50021. The integer getter accepts each integer width and signedness written above
  // and converts to int32_t, so 60000 stays 60000 while 0xFFFFFFFF comes back as -1. Asking for a
  // scalar where three values are stored gives 50029, and a key that was not written gives 50503.
  const struct {
    const char* key;
    KX_STATUS asDouble, asInt;
    int32_t intValue;
  } cases[] = {
      {"T::D", 0, 50021, 0},        {"T::F", 50021, 50021, 0},   {"T::S32", 50021, 0, -7},
      {"T::U32", 50021, 0, -1},     {"T::S16", 50021, 0, -300},  {"T::U16", 50021, 0, 60000},
      {"T::S8", 50021, 0, -5},      {"T::U8", 50021, 0, 200},    {"T::A", 50021, 50021, 0},
      {"T::V", 50029, 50029, 0},    {"T::MISSING", 50503, 50503, 0},
  };
  for (const auto& c : cases) {
    double value = 0;
    EXPECT_EQ(acc.get_double(c.key, value), c.asDouble) << c.key;
    int32_t widened = 0;
    EXPECT_EQ(acc.get_as_int(c.key, widened), c.asInt) << c.key;
    // The intValue of a row that is expected to fail is only filler, so it is compared on success
    // alone.
    if (c.asInt == 0) EXPECT_EQ(widened, c.intValue) << c.key;
  }
  // A tag number outside the table names nothing.
  EXPECT_EQ(acc.get_double(KXIMetadataTag(136), d), KX_STS_MetadataTagNotFound);
  // Setting again replaces the record and moves it to the end of the order.
  ASSERT_EQ(editor.set_double("T::D", 4.0), KX_STS_Success);
  // T::D was the first key written, so finding it at index count - 1 can only be the result of the
  // second write.
  const KXIMetadataRecord* last = nullptr;
  db.getDataByIndex(db.getIndexCount() - 1, last);
  EXPECT_STREQ(last->getTagName(), "T::D");
}

TEST(MetadataAcc, NamedPropertiesRoundTrip) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  const KXIMetadataAcc& acc = editor.getAccessor();
  // Each row pairs a dedicated setter with the key it must create and a check that reads the value
  // back. The lambdas capture editor, acc and db by reference, so the table must not outlive them.
  // Some starting values matter: set_dither takes no argument and stores 0, so its check begins
  // with 9 to catch a getter that leaves the variable alone. The file size of 1e10 would not fit
  // into 32 bits, which is why it travels as a double.
  const struct {
    const char* key;
    std::function<KX_STATUS()> set;
    // Uses the dedicated getter where the row has one, and otherwise reads the key directly
    // through text() or a typed getter.
    std::function<bool()> check;
  } cases[] = {
      {"IMAGE::INPUT_FORMAT", [&] { return editor.set_input_format("TIFF"); },
       [&] { const char* t; return acc.get_input_format(t) == 0 && std::strcmp(t, "TIFF") == 0; }},
      {"IMAGE::CREATION_DATE", [&] { return editor.set_creation_date("2026"); },
       [&] { const char* t; return acc.get_creation_date(t) == 0 && std::strcmp(t, "2026") == 0; }},
      {"IMAGE::INPUT_NAME", [&] { return editor.setInputName("a.tif"); },
       [&] { const char* t; return acc.getInputName(t) == 0 && std::strcmp(t, "a.tif") == 0; }},
      {"ASCII::COMMENT", [&] { return editor.set_comment("c"); },
       [&] { const char* t; return acc.get_comment(t) == 0 && std::strcmp(t, "c") == 0; }},
      {"IMAGE::ENCODING_APPLICATION", [&] { return editor.set_encoding_application("app"); },
       [&] { return std::strcmp(text(db, "IMAGE::ENCODING_APPLICATION"), "app") == 0; }},
      {"IMAGE::ENCODING_COMMENT", [&] { return editor.set_encoder_comment("enc"); },
       [&] { return std::strcmp(text(db, "IMAGE::ENCODING_COMMENT"), "enc") == 0; }},
      {"IMAGE::FORMAT", [&] { return editor.set_file_format("ZG3"); },
       [&] { return std::strcmp(text(db, "IMAGE::FORMAT"), "ZG3") == 0; }},
      {"IMAGE::INPUT_FILE_SIZE", [&] { return editor.set_input_file_size(1e10); },
       [&] { double v; return acc.get_input_file_size(v) == 0 && v == 1e10; }},
      {"IMAGE::Z_RESOLUTION", [&] { return editor.set_z_res(0.25); },
       [&] { double v; return acc.get_z_res(v) == 0 && v == 0.25; }},
      {"IMAGE::TARGET_COMPRESSION_RATIO", [&] { return editor.set_target_compression_ratio(20.f); },
       [&] { float v; return acc.get_target_compression_ratio(v) == 0 && v == 20.f; }},
      {"IMAGE::COMPRESSION_WEIGHT", [&] { return editor.set_compression_weight(1.5f); },
       [&] { float v; return acc.get_compression_weight(v) == 0 && v == 1.5f; }},
      {"IMAGE::COMPRESSION_KWEIGHT", [&] { return editor.set_compression_kweight(2.5f); },
       [&] { float v; return acc.get_compression_kweight(v) == 0 && v == 2.5f; }},
      {"IMAGE::COMPRESSION_GAMMA", [&] { return editor.set_compression_gamma(0.5f); },
       [&] { float v; return acc.get_compression_gamma(v) == 0 && v == 0.5f; }},
      {"IMAGE::COMPRESSION_BLOCK_SIZE", [&] { return editor.set_compression_block_size(64); },
       [&] { uint32_t v; return acc.get_compression_block_size(v) == 0 && v == 64; }},
      {"IMAGE::COMPRESSION_NLEV", [&] { return editor.set_compression_nlev(6); },
       [&] { uint32_t v; return acc.get_compression_nlev(v) == 0 && v == 6; }},
      {"IMAGE::HEIGHT", [&] { return editor.setDimensions(640, 480); },
       [&] { uint32_t w, h; return acc.getDimensions(w, h) == 0 && w == 640 && h == 480; }},
      {"IMAGE::HORIZONTAL_UNITS", [&] { return editor.set_units(9001); },
       [&] { uint16_t v; return acc.get_units(v) == 0 && v == 9001; }},
      {"GEO::HORIZONTAL_DATUM", [&] { return editor.set_datum(6326); },
       [&] { uint16_t v; return acc.get_datum(v) == 0 && v == 6326; }},
      {"GEO::ProjectedCSTypeGeoKey", [&] { return editor.set_pcs(32633); },
       [&] { uint16_t v; return acc.get_pcs(v) == 0 && v == 32633; }},
      {"IMAGE::NO_DITHER", [&] { return editor.set_dither(); },
       [&] { uint8_t v = 9; return acc.get_dither(v) == 0 && v == 0; }},
      {"IMAGE::COMPRESSION_VERSION", [&] { const int32_t v[3] = {3, 1, 4}; return editor.set_compression_version(v); },
       [&] { const int32_t* v; return acc.get_compression_version(v) == 0 && v[0] == 3 && v[2] == 4; }},
      {"IMAGE::QUANTIZATION_SCALE", [&] { const float s[2] = {0.5f, 2}; return editor.setQuantizationScale(s, 2); },
       [&] { const float* v; uint32_t n; return acc.get_float("IMAGE::QUANTIZATION_SCALE", v, n) == 0 && n == 2; }},
  };
  // All rows share one database, and each is set and checked before the next is touched. The key
  // is tested apart from the value because a setter and getter that agreed on a wrong key would
  // still pass the round trip.
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(), KX_STS_Success) << c.key;
    EXPECT_TRUE(db.has(c.key)) << c.key;
    EXPECT_TRUE(c.check()) << c.key;
  }
}

TEST(MetadataAcc, VersionTextIsSeventyCharacters) {
  KXIMetadataDatabase db;
  // The editor is a temporary destroyed at the end of this statement, so the text read next has to
  // be held by the database.
  ASSERT_EQ(KXIMetadataEditor(db).set_esdk_version(), KX_STS_Success);
  // Copied into a std::string so that length, prefix and last character can be examined without
  // going back to the record.
  const std::string version = text(db, "IMAGE::KXI_ESDK_VERSION");
  EXPECT_EQ(version.size(), 70u);
  // A reverse search that starts at position 0 can only match there, which makes this a test for a
  // prefix.
  EXPECT_EQ(version.rfind("9.1.0.3982", 0), 0u);
  // The last of the 70 characters is a blank, so trimming the text before storing it would break
  // the fixed length.
  EXPECT_EQ(version.back(), ' ');
}

TEST(MetadataAcc, PixelPropsFromRecords) {
  // The given pixel is input and default at once: what the records do not state, or state with an
  // unknown code, stays as given. Code 13 in tag 116 turns four multispectral bands into RGBA, and
  // code 2 in tag 133 turns 8-bit samples into 16-bit ones. A missing tag 116 is fine, but one
  // stored as uint16 instead of uint32 fails with 50021.
  const struct {
    const char* name;
    std::function<void(KXIMetadataEditor&)> records;
    KXIPixel given;
    KXIColorSpace cs;
    KXIDataType type;
    // Expected bits per band. Tag 130 has priority over the range: with 12 in tag 130 and a range
    // of 0 to 255, the result is 12 and not 8. Without tag 130, window 4096 and level 2047.5
    // describe 0 to 4095, which needs 12 bits, and this single pair applies to all three bands.
    std::vector<uint32_t> precision;
    KX_STATUS status;
  } cases[] = {
      {"no records keep the defaults", [](KXIMetadataEditor&) {}, KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8),
       KXI_COLORSPACE_RGB, KXI_DATATYPE_UINT8, {8, 8, 8}, 0},
      {"colour scheme and type codes",
       [](KXIMetadataEditor& e) { e.set_uint32(116, 13u); e.set_uint32(133, 2u); },
       KXIPixel(KXI_COLORSPACE_MULTISPECTRAL, 4, KXI_DATATYPE_UINT8), KXI_COLORSPACE_RGBA, KXI_DATATYPE_UINT16,
       {16, 16, 16, 16}, 0},
      {"unknown codes keep the defaults",
       [](KXIMetadataEditor& e) { e.set_uint32(116, 99u); e.set_uint32(133, 99u); },
       KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16), KXI_COLORSPACE_GRAYSCALE, KXI_DATATYPE_UINT16, {16}, 0},
      {"window and level give the precision",
       [](KXIMetadataEditor& e) { e.set_double(107, 4096.0); e.set_double(108, 2047.5); },
       KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16), KXI_COLORSPACE_RGB, KXI_DATATYPE_UINT16, {12, 12, 12}, 0},
      {"bits per sample wins over the range",
       [](KXIMetadataEditor& e) { e.set_uint16(130, uint16_t(12)); e.set_double(107, 256.0); e.set_double(108, 127.5); },
       KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16), KXI_COLORSPACE_GRAYSCALE, KXI_DATATYPE_UINT16, {12}, 0},
      {"per-band ranges",
       [](KXIMetadataEditor& e) {
         // One window and level per band: 256 around 127.5 is the range 0 to 255 and gives 8 bits,
         // while 2 around 0.5 is the range 0 to 1 and gives 1 bit.
         const double w[2] = {256, 2}, l[2] = {127.5, 0.5};
         e.set_double(107, w, 2);
         e.set_double(108, l, 2);
       },
       KXIPixel(KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_UINT8), KXI_COLORSPACE_MULTISPECTRAL, KXI_DATATYPE_UINT8,
       {8, 1}, 0},
      {"per-band counts must match the bands",
       [](KXIMetadataEditor& e) {
         // The same two pairs as in the row before, now for three bands. Two values are neither
         // one for all bands nor one for each, so the read is refused with 50029.
         const double w[2] = {256, 2}, l[2] = {127.5, 0.5};
         e.set_double(107, w, 2);
         e.set_double(108, l, 2);
       },
       KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), KXI_COLORSPACE_RGB, KXI_DATATYPE_UINT8, {8, 8, 8}, 50029},
      {"a colour scheme of the wrong type fails",
       [](KXIMetadataEditor& e) { e.set_uint16(116, uint16_t(3)); },
       KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), KXI_COLORSPACE_RGB, KXI_DATATYPE_UINT8, {8, 8, 8}, 50021},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    c.records(editor);
    // getPixelProps changes the pixel it is passed, so it works on a copy and the row's own pixel
    // stays as it was given.
    KXIPixel pixel(c.given);
    EXPECT_EQ(KXIMetadataAcc(db).getPixelProps(pixel), c.status);
    // After a failure nothing is promised here about the pixel, so the remaining columns of such a
    // row are not looked at.
    if (c.status != 0) continue;
    EXPECT_EQ(pixel.getColorSpace(), c.cs);
    EXPECT_EQ(pixel.getDataType(), c.type);
    // Has to stop the test on a mismatch, because the loop below indexes c.precision by band.
    ASSERT_EQ(pixel.getNumBands(), c.precision.size());
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) EXPECT_EQ(pixel.getSample(b).getPrecision(), c.precision[b]);
  }
}

TEST(MetadataEditor, PixelPropsAndBitsPerSample) {
  // Tag 130 is written when it carries information or is asked for: when the precision is below
  // the 16 bits of the data type, when the caller forces it, or when a record is already there. A
  // full precision with none of these leaves the tag out.
  const struct {
    const char* name;
    uint32_t precision;
    bool existing, force, written;
    uint16_t bits;
  } cases[] = {
      {"full precision, no record", 16, false, false, false, 0},
      {"reduced precision", 12, false, false, true, 12},
      {"full precision forced", 16, false, true, true, 16},
      {"existing record is rewritten", 16, true, false, true, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    // Starts with the wrong value 1, so the row passes only if the old record is replaced by 16.
    // Leaving it would make later readers take 1 bit as the precision.
    if (c.existing) editor.set_uint16(130, uint16_t(1));
    KXIPixel pixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
    auto reader = kxt::PatternReader::create({.bands = 3, .dataType = KXI_DATATYPE_UINT16});
    // Must come before getPixelProps(), since the reduced precision reaches the editor through the
    // properties of the reader.
    reader->overridePixelBPS(uint8_t(c.precision));
    ASSERT_EQ(editor.setPixelProps(reader->getPixelProps(), c.force), KX_STS_Success);
    // Given back only after setPixelProps has finished with the properties obtained from the
    // reader.
    reader->release();
    uint32_t cs = 0, type = 0;
    EXPECT_EQ(editor.getAccessor().get_uint32(116, cs), KX_STS_Success);
    EXPECT_EQ(cs, 0u);
    EXPECT_EQ(editor.getAccessor().get_uint32(133, type), KX_STS_Success);
    // The same code 2 that the accessor translates to KXI_DATATYPE_UINT16 in the
    // PixelPropsFromRecords test, so writer and reader agree on it.
    EXPECT_EQ(type, 2u);
    uint16_t bits = 0;
    // Compares two booleans, so a row with written == false demands that the read fails. Checking
    // the value alone would not notice a superfluous record.
    EXPECT_EQ(editor.getAccessor().get_uint16(130, bits) == KX_STS_Success, c.written);
    if (c.written) EXPECT_EQ(bits, c.bits);
  }
}

TEST(MetadataEditor, DynamicRangeIsScalarWhenUniform) {
  // With the same limits in every band one window is enough, and a single value is stored. In the
  // second row band 2 starts at 10, so the bands differ and all three values are stored.
  const struct {
    std::vector<double> min, max;
    uint32_t count;
  } cases[] = {{{0, 0, 0}, {255, 255, 255}, 1}, {{0, 0, 10}, {255, 255, 255}, 3}};
  for (const auto& c : cases) {
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    // max is copied from min to give both the same colour space, band count and type.
    KXIPixel min(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), max(min);
    for (uint16_t b = 0; b < 3; ++b) {
      min.setSampleValueUint8(b, uint8_t(c.min[b]));
      max.setSampleValueUint8(b, uint8_t(c.max[b]));
    }
    ASSERT_EQ(editor.setDynamicRange(min, max), KX_STS_Success);
    const double* windows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(editor.getAccessor().get_double(107, windows, count), KX_STS_Success);
    EXPECT_EQ(count, c.count);
    // The window counts both ends of the range: 255 - 0 + 1 = 256.
    EXPECT_EQ(windows[0], 256);
    KXIPixel readMin(min), readMax(max);
    // Both pixels are filled with 99 first, so equality below proves that every band was written
    // from the records, also when one stored value has to serve three bands.
    readMin.setSampleValuesFromDouble(99);
    readMax.setSampleValuesFromDouble(99);
    ASSERT_EQ(editor.getAccessor().getDynamicRange(readMin, readMax), KX_STS_Success);
    EXPECT_EQ(readMin, min);
    EXPECT_EQ(readMax, max);
    // One band against the three of readMax: the two output pixels must agree with each other
    // before a range can be distributed over them.
    KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
    EXPECT_EQ(editor.getAccessor().getDynamicRange(gray, readMax), KX_STS_BadFunctionParameter);
  }
}

TEST(MetadataAcc, BackgroundAndNoDataPixels) {
  // Background and no-data pixels are read from different tags, 119 and 120 here. An 8-bit image
  // may also take its background from tag 103, whereas a 16-bit image that finds only tag 103 gets
  // 50503. The record's type need not be the image's: values are converted, and 2000.5 becomes
  // 2000 in a 16-bit sample.
  const struct {
    const char* name;
    std::function<void(KXIMetadataDatabase&)> records;
    KXIDataType type;
    // Selects the accessor under test: getNoDataPixel when true, getBackgroundPixel otherwise.
    bool noData;
    KX_STATUS status;
    // Empty for rows that fail, so the comparison loop then runs zero times and only the status
    // counts.
    std::vector<double> expected;
  } cases[] = {
      {"8-bit image falls back to its own tag",
       [](KXIMetadataDatabase& db) { const uint8_t v[3] = {1, 2, 3}; addRecord(db, KXIMetadataRecord(103, KXI_METADATA_DATATYPE_UINT8, v, 3u)); },
       KXI_DATATYPE_UINT8, false, 0, {1, 2, 3}},
      {"16-bit image ignores the 8-bit tag",
       [](KXIMetadataDatabase& db) { const uint8_t v[3] = {1, 2, 3}; addRecord(db, KXIMetadataRecord(103, KXI_METADATA_DATATYPE_UINT8, v, 3u)); },
       KXI_DATATYPE_UINT16, false, 50503, {}},
      {"values are read by the record's own type",
       [](KXIMetadataDatabase& db) { const uint8_t v[3] = {7, 8, 9}; addRecord(db, KXIMetadataRecord(119, KXI_METADATA_DATATYPE_UINT8, v, 3u)); },
       KXI_DATATYPE_UINT16, false, 0, {7, 8, 9}},
      {"wider record values are converted",
       [](KXIMetadataDatabase& db) { const double v[3] = {1000, 2000.5, 3}; addRecord(db, KXIMetadataRecord(120, KXI_METADATA_DATATYPE_FLOAT64, v, 3u)); },
       KXI_DATATYPE_UINT16, true, 0, {1000, 2000, 3}},
      {"fewer values keep the other bands",
       [](KXIMetadataDatabase& db) { const uint16_t v[1] = {500}; addRecord(db, KXIMetadataRecord(120, KXI_METADATA_DATATYPE_UINT16, v, 1u)); },
       KXI_DATATYPE_UINT16, true, 0, {500, 42, 42}},
      {"an array is not a pixel",
       [](KXIMetadataDatabase& db) {
         // Six values in two dimensions of 2 and 3. The record is refused for its shape with
         // 50507, although its type suits the image and it holds enough values for three bands.
         const uint16_t v[6] = {1, 2, 3, 4, 5, 6};
         const uint32_t dims[2] = {2, 3};
         addRecord(db, KXIMetadataRecord(120, KXI_METADATA_DATATYPE_UINT16, v, 2u, dims));
       },
       KXI_DATATYPE_UINT16, true, 50507, {}},
      {"text is not a pixel",
       [](KXIMetadataDatabase& db) { const char* t[1] = {"x"}; addRecord(db, KXIMetadataRecord(120, KXI_METADATA_DATATYPE_ASCII, t)); },
       KXI_DATATYPE_UINT16, true, 50021, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    c.records(db);
    KXIPixel pixel(KXI_COLORSPACE_RGB, 3, c.type);
    // The 42 marks bands that were not written. A record with the single value 500 must leave 500,
    // 42, 42, not zeros or repeated values.
    pixel.setSampleValuesFromDouble(42);
    const KXIMetadataAcc acc(db);
    EXPECT_EQ(c.noData ? acc.getNoDataPixel(pixel) : acc.getBackgroundPixel(pixel), c.status);
    for (size_t b = 0; b < c.expected.size(); ++b) EXPECT_EQ(pixel.getSample(uint16_t(b)).getValueAsDouble(), c.expected[b]);
  }
}

TEST(MetadataEditor, BackgroundTagDependsOnTheDataType) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  KXIPixel bytes(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  bytes.setSampleValuesFromDouble(5);
  ASSERT_EQ(editor.setBackgroundPixel(bytes), KX_STS_Success);
  // An 8-bit background goes to this key, despite its name.
  EXPECT_TRUE(db.has("IMAGE::NO_DATA_VALUE"));
  // A signed 16-bit pixel written to the same database. Reading -9 back below shows that a 16-bit
  // image does not pick up the 5 stored for the bytes.
  KXIPixel words(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_SINT16);
  words.setSampleValuesFromDouble(-9);
  ASSERT_EQ(editor.setBackgroundPixel(words), KX_STS_Success);
  ASSERT_EQ(editor.setNoDataPixel(words), KX_STS_Success);
  KXIPixel back(words);
  // The copy already equals words, so it is zeroed first. Without this the comparison would pass
  // even if the read did nothing.
  back.setSampleValuesFromDouble(0);
  ASSERT_EQ(editor.getAccessor().getBackgroundPixel(back), KX_STS_Success);
  EXPECT_EQ(back, words);
  // Zeroed again for the same reason, since the background read has just restored -9.
  back.setSampleValuesFromDouble(0);
  ASSERT_EQ(editor.getAccessor().getNoDataPixel(back), KX_STS_Success);
  EXPECT_EQ(back, words);
}

TEST(MetadataEditor, LookupTablesOfThreeByteBands) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  KXIPixelLookupTable table(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), 256);
  KXIPixel entry(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const uint8_t rgb[3] = {10, 20, 30};
  entry.setSampleValuesUint8(rgb);
  // Only entry 5 is given a value of its own, so finding 30 in its third band later shows that
  // entries and bands keep their positions.
  table.setTableEntry(5, entry);
  ASSERT_EQ(editor.setPixelLookupTable(table), KX_STS_Success);
  // Tables with 16-bit samples cannot be stored. The refusal must also leave the table written
  // before in place, as the next check confirms.
  KXIPixelLookupTable wide(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16), 16);
  EXPECT_EQ(editor.setPixelLookupTable(wide), KX_STS_InvalidArgument);
  ASSERT_TRUE(db.has("IMAGE::INPUT_LUT"));

  KXIPixelLookupTable* read = nullptr;
  // The image pixel may differ from the table in colour space and band count: a grayscale image
  // gets an RGB table. What has to match is the sample type.
  ASSERT_EQ(editor.getAccessor().getPixelLookupTable(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8), read),
            KX_STS_Success);
  // The accessor allocates the table and passes ownership to the caller.
  std::unique_ptr<KXIPixelLookupTable> owner(read);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getTableSize(), 256u);
  EXPECT_EQ(read->getColorSpace(), KXI_COLORSPACE_RGB);
  // An entry is likewise returned as a new pixel that the caller must delete.
  std::unique_ptr<KXIPixel> got(read->getTableEntry(5));
  EXPECT_EQ(got->getSampleValueUint8(2), 30);
  // A table of another sample type than the image's is malformed.
  KXIPixelLookupTable* none = nullptr;
  EXPECT_EQ(editor.getAccessor().getPixelLookupTable(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16), none),
            KX_STS_MetadataFormatError);
  EXPECT_EQ(none, nullptr);
  KXIMetadataDatabase empty;
  // Having no table is a normal state and not an error: the call succeeds and the pointer stays
  // null, so callers must test the pointer as well as the status.
  EXPECT_EQ(KXIMetadataAcc(empty).getPixelLookupTable(entry, none), KX_STS_Success);
  EXPECT_EQ(none, nullptr);
}

TEST(MetadataEditor, GeoCoordRoundTripsAndDropsWhatItNoLongerHas) {
  KXIMetadataDatabase db;
  // Both rotations and the WKT text are set, so that each optional record exists before the second
  // write has to remove it.
  const KXIGeoCoord rotated(500000, 4e6, 2, -2, 0.1, 0.2, "PROJCS[\"utm\"]");
  ASSERT_EQ(rotated.writeMetadata(db), KX_STS_Success);
  KXIGeoCoord back;
  bool found = false;
  ASSERT_EQ(back.readMetadata(db, found), KX_STS_Success);
  EXPECT_TRUE(found);
  EXPECT_EQ(back, rotated);
  // Tag 127 is read directly because the round trip hides the sign: -2 is written as 2, and
  // readMetadata turns it back into -2.
  double yRes = 0;
  ASSERT_EQ(KXIMetadataAcc(db).get_double(127, yRes), KX_STS_Success);
  EXPECT_EQ(yRes, 2);  // stored positive

  // A new geo coordinate without rotation and WKT must not inherit the old ones.
  const KXIGeoCoord plain(10, 20, 1, -1, 0, 0, nullptr);
  ASSERT_EQ(plain.writeMetadata(db), KX_STS_Success);
  EXPECT_FALSE(db.has("IMAGE::X_ROTATION"));
  EXPECT_FALSE(db.has("IMAGE::Y_ROTATION"));
  EXPECT_FALSE(db.has("IMAGE::WKT"));
  KXIGeoCoord again;
  ASSERT_EQ(again.readMetadata(db, found), KX_STS_Success);
  EXPECT_EQ(again, plain);
}

TEST(MetadataAcc, GeoCoordRecords) {
  // Tag 124 holds the origin as two values, 126 and 127 the resolutions. A y resolution of 2 or -2
  // is read as -2, and zeros become 1 and -1. Rotation needs both of its records, so 0.5 in tag
  // 129 alone has no effect. An origin without resolutions counts as not found but is no error,
  // whereas an origin of three values gives 50028.
  const struct {
    const char* name;
    std::function<void(KXIMetadataEditor&)> records;
    KX_STATUS status;
    bool found;
    KXIGeoCoord expected;
  } cases[] = {
      {"absent records are not an error", [](KXIMetadataEditor&) {}, 0, false, KXIGeoCoord()},
      {"resolution stored positive",
       [](KXIMetadataEditor& e) { const double o[2] = {1, 2}; e.set_double(124, o, 2); e.set_double(126, 3.0); e.set_double(127, 2.0); },
       0, true, KXIGeoCoord(1, 2, 3, -2, 0, 0, nullptr)},
      {"negative stored y resolution",
       [](KXIMetadataEditor& e) { const double o[2] = {1, 2}; e.set_double(124, o, 2); e.set_double(126, 3.0); e.set_double(127, -2.0); },
       0, true, KXIGeoCoord(1, 2, 3, -2, 0, 0, nullptr)},
      {"zero resolutions become 1",
       [](KXIMetadataEditor& e) { const double o[2] = {1, 2}; e.set_double(124, o, 2); e.set_double(126, 0.0); e.set_double(127, 0.0); },
       0, true, KXIGeoCoord(1, 2, 1, -1, 0, 0, nullptr)},
      {"one rotation alone is ignored",
       [](KXIMetadataEditor& e) { const double o[2] = {1, 2}; e.set_double(124, o, 2); e.set_double(126, 1.0); e.set_double(127, 1.0); e.set_double(129, 0.5); },
       0, true, KXIGeoCoord(1, 2, 1, -1, 0, 0, nullptr)},
      {"origin of three values",
       [](KXIMetadataEditor& e) { const double o[3] = {1, 2, 3}; e.set_double(124, o, 3); e.set_double(126, 1.0); e.set_double(127, 1.0); },
       50028, false, KXIGeoCoord()},
      {"missing resolution",
       [](KXIMetadataEditor& e) { const double o[2] = {1, 2}; e.set_double(124, o, 2); },
       0, false, KXIGeoCoord()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    c.records(editor);
    KXIGeoCoord geo;
    // Starts as the opposite of the expected answer, so readMetadata has to set it on every path,
    // including the failing one.
    bool found = !c.found;
    EXPECT_EQ(geo.readMetadata(db, found), c.status);
    EXPECT_EQ(found, c.found);
    // Rows without a usable coordinate expect a default one, which means that a failed or empty
    // read leaves geo as it was constructed.
    EXPECT_EQ(geo, c.expected);
  }
}

TEST(MetadataAcc, Modifications) {
  // The text is split at blanks and tabs and matched word by word without regard to case.
  // COMPRESSED is 0x2 and CROPPED 0x4, so together they give 0x6. A word that is not known sets
  // 0x1: SCALED 0x10, MASKED 0x20 and one unknown word make 0x31. Words must match as a whole, so
  // COMPRESSED-PER-BAND sets 0x8000 without 0x2, and COMPRESSEDX is unknown.
  const struct {
    const char* text;
    uint32_t bits;
  } reads[] = {{"compressed  cropped", 0x6},  {"LOSSLESS", 0},           {"  lossless", 0},
               {"COMPRESSED-PER-BAND", 0x8000}, {"COMPRESSEDX", 0x1},    {"", 0x1},
               {"SCALED nonsense MASKED", 0x31}, {"QUANTIZED\tMOSAICKED", 0x10800}};
  for (const auto& c : reads) {
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    editor.set_string(140, c.text);
    // A value with many bits set, so that a getter which adds its flags to the old content instead
    // of replacing it would be noticed.
    uint32_t bits = 0xDEAD;
    EXPECT_EQ(editor.getAccessor().get_modifications(bits), KX_STS_Success) << c.text;
    EXPECT_EQ(bits, c.bits) << c.text;
  }
  // The reverse direction: 0x10012 is 0x2, 0x10 and 0x10000 and becomes three words in ascending
  // bit order. No bits at all are written as LOSSLESS. A bit without a word of its own, such as
  // 0x40000, turns into UNKNOWN, which appears just once even for 0x20001.
  const struct {
    uint32_t bits;
    const char* text;
  } writes[] = {{0, "LOSSLESS"}, {0x6, "COMPRESSED CROPPED"}, {0x20001, "UNKNOWN"}, {0x1, "UNKNOWN"},
                {0x10012, "COMPRESSED SCALED QUANTIZED"}, {0x40002, "COMPRESSED UNKNOWN"}};
  for (const auto& c : writes) {
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    ASSERT_EQ(editor.set_modifications(c.bits), KX_STS_Success);
    EXPECT_STREQ(text(db, "IMAGE::MODIFICATIONS"), c.text);
  }
  KXIMetadataDatabase empty;
  // An absent tag must leave the caller's value alone, unlike a present one, which overwrites it.
  uint32_t bits = 7;
  EXPECT_EQ(KXIMetadataAcc(empty).get_modifications(bits), KX_STS_MetadataTagNotFound);
  EXPECT_EQ(bits, 7u);
}

TEST(MetadataEditor, StatisticsTakeThePixelsType) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // The limits have fractions on purpose: stored in the pixel's 16-bit type they are cut towards
  // zero, so -2.7 becomes -2 and 3.9 becomes 3. The means remain doubles and keep their fractions.
  const double mean[2] = {1.5, 2.5}, dev[2] = {0.5, 0.25}, min[2] = {-2.7, 3.9}, max[2] = {200.2, 100};
  ASSERT_EQ(editor.setStatistics(KXIPixel(KXI_COLORSPACE_MULTISPECTRAL, 2, KXI_DATATYPE_SINT16), mean, dev, min, max),
            KX_STS_Success);
  const int16_t* values = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(editor.getAccessor().get_sint16("IMAGE::STATISTICS:MIN", values, count), KX_STS_Success);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0], -2);
  EXPECT_EQ(values[1], 3);
  const double* means = nullptr;
  ASSERT_EQ(editor.getAccessor().get_double("IMAGE::STATISTICS:MEAN", means, count), KX_STS_Success);
  EXPECT_EQ(means[1], 2.5);
  KXIMetadataDatabase other;
  // A pixel without a valid data type offers no type for the limits. The means do not depend on it
  // and are written first, so the failing call still leaves that record in the database.
  KXIPixel mixed(KXI_COLORSPACE_INVALID, 0, KXI_DATATYPE_INVALID);
  EXPECT_EQ(KXIMetadataEditor(other).setStatistics(mixed, mean, dev, min, max), KX_STS_UnsupportedDatatype);
  EXPECT_TRUE(other.has("IMAGE::STATISTICS:MEAN"));
}

TEST(MetadataEditor, ClassicalMetadataOfAnImageRoundTrips) {
  auto* reader = kxt::PatternReader::create({.width = 30, .height = 20, .bands = 3, .dataType = KXI_DATATYPE_UINT16,
                                             .geoCoord = KXIGeoCoord(5, 6, 7, -8, 0, 0, "W")});
  // The image takes its own hold on the reader before the reference from create() is given back.
  // In the opposite order the reader could be destroyed in between.
  RC<kxt::PatternReader> image(reader);
  reader->release();
  // The copies inherit three 16-bit bands from the image, which is what the overrides below are
  // meant to describe.
  KXIPixel min(image->getPixelProps()), max(min), noData(min);
  min.setSampleValuesFromDouble(0);
  max.setSampleValuesFromDouble(4095);
  noData.setSampleValuesFromDouble(1);
  image->overrideDynamicRange(min, max);
  image->overrideNoDataPixel(&noData);
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // A record outside the classical set, planted so that the removal at the end can be shown to
  // spare it.
  editor.set_comment("other");
  ASSERT_EQ(editor.setClassicalMetadata(*image), KX_STS_Success);
  for (const char* key : {"IMAGE::WIDTH", "IMAGE::HEIGHT", "IMAGE::COLOR_SCHEME", "IMAGE::DATA_TYPE",
                          "IMAGE::DYNAMIC_RANGE_WINDOW", "IMAGE::TRANSPARENT_DATA_VALUE", "IMAGE::XY_ORIGIN", "IMAGE::WKT"})
    EXPECT_TRUE(db.has(key)) << key;
  // The image was given a no-data pixel but no background, and a property the image does not have
  // must not create a record.
  EXPECT_FALSE(db.has("IMAGE::DEFAULT_DATA_VALUE"));

  // Created without a data type or geo coordinate, so the 16-bit type and the coordinate found
  // after loading must come from the database.
  auto* copy = kxt::PatternReader::create({.width = 30, .height = 20, .bands = 3});
  RC<kxt::PatternReader> loaded(copy);
  copy->release();
  ASSERT_EQ(loaded->loadFromMetadata(db, true, true), KX_STS_Success);
  EXPECT_EQ(loaded->getPixelProps().getDataType(), KXI_DATATYPE_UINT16);
  // The range gives the loaded samples a precision of 12 bits; the values travel.
  EXPECT_EQ(loaded->getPixelProps().getSample(0).getPrecision(), 12u);
  // Stops the test here, because the loop below dereferences the pointer.
  ASSERT_NE(loaded->getNoDataPixel(), nullptr);
  for (uint16_t b = 0; b < 3; ++b) {
    EXPECT_EQ(loaded->getMaxDynamicRange().getSample(b).getValueAsDouble(), 4095);
    EXPECT_EQ(loaded->getNoDataPixel()->getSample(b).getValueAsDouble(), 1);
  }
  EXPECT_EQ(loaded->getGeoCoord(), image->getGeoCoord());

  ASSERT_EQ(editor.removeClassicalMetadata(), KX_STS_Success);
  // The one record left is the comment set before the image was written, so everything
  // setClassicalMetadata added is gone.
  EXPECT_EQ(db.getIndexCount(), 1u);
  EXPECT_TRUE(db.has("ASCII::COMMENT"));
}

TEST(MetadataEditor, CompareGeoTags) {
  // Fills a database with one set of geo tags in which only the x resolution and the citation can
  // vary, so an unequal result can be traced to one of them. A null citation leaves tag 200 out
  // altogether.
  auto fill = [](KXIMetadataDatabase& db, double xRes, const char* citation) {
    KXIMetadataEditor e(db);
    e.set_double(126, xRes);
    e.set_double(127, 1.0);
    e.set_z_res(1.0);
    e.set_units(9001);
    e.set_uint16(132, uint16_t(9001));
    e.set_uint16(134, uint16_t(9001));
    e.set_uint32(133, 0u);
    e.set_uint16(130, uint16_t(8));
    e.set_datum(6326);
    e.set_uint16(204, uint16_t(33));
    e.set_uint16(202, uint16_t(1));
    e.set_pcs(32633);
    if (citation != nullptr) e.set_string(200, citation);
  };
  // b repeats a, c differs in the x resolution only, and d has no citation. The last case shows
  // that a tag present on one side alone counts as a difference.
  KXIMetadataDatabase a, b, c, d;
  fill(a, 1.0, "UTM 33");
  fill(b, 1.0, "UTM 33");
  fill(c, 2.0, "UTM 33");
  fill(d, 1.0, nullptr);
  EXPECT_EQ(KXIMetadataEditor::compare_geo_tags(a, b), KX_STS_Success);
  EXPECT_EQ(KXIMetadataEditor::compare_geo_tags(a, c), KX_STS_Failure);
  EXPECT_EQ(KXIMetadataEditor::compare_geo_tags(a, d), KX_STS_Failure);
  // Changes b only after it was found equal to a, so the failure that follows is due to this one
  // text.
  KXIMetadataEditor(b).set_string(200, "UTM 34");
  EXPECT_EQ(KXIMetadataEditor::compare_geo_tags(a, b), KX_STS_Failure);
}

TEST(MetadataAcc, CompressionVersionNeedsThreeNumbers) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  const int32_t two[2] = {1, 2};
  // get_compression_version returns a bare pointer without a count, so its callers assume three
  // numbers. A record with two has to be refused, or they would read past its end.
  editor.set_sint32(118, two, 2);
  const int32_t* version = nullptr;
  EXPECT_EQ(editor.getAccessor().get_compression_version(version), KX_STS_UnexpectedNumberOfMetadataValues);
  // On failure the pointer is not set to the two values that do exist.
  EXPECT_EQ(version, nullptr);
}
