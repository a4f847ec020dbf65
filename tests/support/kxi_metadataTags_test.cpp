/*
 * Pins down the metadata tag table and the KXIMetadataUtils functions that read it. The first test
 * walks the whole table for its size, its closing rows and unique numbers and keys; the next two
 * check single rows in both directions, from key to number and from number to key or printed name.
 * The last three cover functions that classify a key by its prefix, name types and classes, and
 * multiply dimensions.
 */
#include "support/kxi_metadataTags.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Kestrimond;

namespace {

TEST(MetadataTagTable, HasNinetySixRowsClosedBySentinels) {
  uint32_t count = 0;
  const KXIMetadataTagData* table = KXIMetadataUtils::tagTable(count);
  // Fatal on a wrong count, because the lines below index rows 94 and 95 directly.
  ASSERT_EQ(count, 96u);
  EXPECT_EQ(table[94].tag, 1);
  EXPECT_STREQ(table[94].key, "");
  EXPECT_EQ(table[95].tag, 10000);
  EXPECT_STREQ(table[95].key, "");
  EXPECT_STREQ(table[95].properName, "");

  // Keys are written into files: a duplicate would make one of two tags unreachable.
  std::set<int32_t> numbers;
  std::set<std::string> keys;
  // Stops before the two sentinel rows: both have an empty key, so the second would count as a
  // duplicate.
  for (uint32_t i = 0; i < 94; ++i) {
    // insert().second is false when the value is already in the set, so a repeated number or key
    // fails at its second row.
    EXPECT_TRUE(numbers.insert(table[i].tag).second) << table[i].tag;
    EXPECT_TRUE(keys.insert(table[i].key).second) << table[i].key;
    EXPECT_NE(table[i].properName[0], '\0') << table[i].key;
    EXPECT_EQ(KXIMetadataUtils::lookupTag(table[i].key), table[i].tag);
  }
}

TEST(MetadataTagTable, LookupsAnswerKnownAndUnknownTags) {
  // Keys match exactly, including case and a trailing colon: USGS::QUADCOMMENT: is 300, but
  // without its last colon it gets 1, the answer for an unknown key.
  struct Case {
    const char* key;
    KXIMetadataTag tag;
  } cases[] = {
      {"IMAGE::WIDTH", 113},
      {"(invalid)", 0},
      {"", 1},
      {"USER::MY_OWN_TAG", 1},
      {"image::width", 1},
      {"USGS::QUADCOMMENT:", 300},
      {"USGS::QUADCOMMENT", 1},
      {"IMG::CLASSNAME:", 400},
      {"IMAGE::Y_ROTATION", 135},
      {"IMAGE::WKT", 137},
      {"IMAGE::STATISTICS:STANDARD_DEVIATION", 903},
      {"GDAL::COORDINATE_SYSTEM", 800},
      {"PShop::ImageResources", 501},
  };
  for (const Case& c : cases) EXPECT_EQ(KXIMetadataUtils::lookupTag(c.key), c.tag) << c.key;
  EXPECT_EQ(KXIMetadataUtils::lookupTag(nullptr), 1);

  EXPECT_STREQ(KXIMetadataUtils::lookupName(113), "IMAGE::WIDTH");
  // Tag 1 is a row with an empty key, so its name is an empty string, while a number without a
  // row, such as 136 between 135 and 137, gives null.
  EXPECT_STREQ(KXIMetadataUtils::lookupName(1), "");
  EXPECT_EQ(KXIMetadataUtils::lookupName(136), nullptr);
  EXPECT_EQ(KXIMetadataUtils::lookupName(999), nullptr);
  EXPECT_EQ(KXIMetadataUtils::lookupName(-1), nullptr);
}

TEST(MetadataTagTable, ProperNamesOfTellingRows) {
  struct Case {
    KXIMetadataTag tag;
    const char* properName;
  } cases[] = {
      {0, "(invalid)"},
      {10, "Start of Metadata"},
      {11, "End of Metadata"},
      {100, "Input format"},
      {102, "Original file name"},
      {103, "NODATA pixel value"},
      {104, "Color lookup-table (LUT)"},
      {105, "Dithering disabled"},
      {106, "Original file size (bytes)"},
      {113, "Image width (pixels)"},
      {116, "Image colorspace"},
      {117, "Number of zoom levels"},
      {119, "Background pixel value"},
      {120, "Transparent pixel value"},
      {124, "Geographic (x,y)-origin"},
      {137, "Geographic Well-Known Text (WKT) string"},
      {139, "Encoding SDK version"},
      {140, "Encoding modifications undergone by this file"},
      {143, "The quantization bucket size"},
      {800, "GDAL coordinate system"},
      {903, "Statistical pixel standard deviation"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KXIMetadataUtils::lookupProperName(c.tag), c.properName) << c.tag;
    // Goes from number to key to printed name, so the two overloads must agree on the row.
    EXPECT_STREQ(KXIMetadataUtils::lookupProperName(KXIMetadataUtils::lookupName(c.tag)), c.properName);
  }
  EXPECT_EQ(KXIMetadataUtils::lookupProperName(136), nullptr);
  EXPECT_STREQ(KXIMetadataUtils::lookupProperName("IMAGE::INPUT_COMPRESSION_FORMAT"),
               "Input compression format");
  EXPECT_EQ(KXIMetadataUtils::lookupProperName("USER::MY_OWN_TAG"), nullptr);
  EXPECT_EQ(KXIMetadataUtils::lookupProperName(static_cast<const char*>(nullptr)), nullptr);
}

TEST(MetadataTagTable, TagClassFollowsKeyPrefix) {
  // The class depends on the prefix and not on a table row: USER::anything has a class without
  // being a known key. The prefix needs both colons, so IMAGE: is unknown, and case counts, so
  // pshop:: is unknown too.
  struct Case {
    const char* key;
    KXIMetadataTagClass tagClass;
  } cases[] = {
      {"TEST::TestScalar", KXI_METADATA_TAGCLASS_TEST},
      {"IMAGE::WIDTH", KXI_METADATA_TAGCLASS_CLASSICAL},
      {"IMAGE", KXI_METADATA_TAGCLASS_UNKNOWN},
      {"IMAGE:", KXI_METADATA_TAGCLASS_UNKNOWN},
      {"GEO::HORIZONTAL_DATUM", KXI_METADATA_TAGCLASS_GEOTIFF},
      {"GEOTIFF_ModelTiepoint", KXI_METADATA_TAGCLASS_GEOTIFF},
      {"USGS::QUADRECT:", KXI_METADATA_TAGCLASS_USGS},
      {"USER::anything", KXI_METADATA_TAGCLASS_USER},
      {"IMG::BYTE_ORDER", KXI_METADATA_TAGCLASS_IMAGINE},
      {"NITF::IM001::IID1", KXI_METADATA_TAGCLASS_NITF},
      {"GDAL::X", KXI_METADATA_TAGCLASS_OTHER},
      {"ASCII::COMMENT", KXI_METADATA_TAGCLASS_OTHER},
      {"ICC::Profile", KXI_METADATA_TAGCLASS_OTHER},
      {"PShop::whatever", KXI_METADATA_TAGCLASS_OTHER},
      {"pshop::whatever", KXI_METADATA_TAGCLASS_UNKNOWN},
      {"", KXI_METADATA_TAGCLASS_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(KXIMetadataUtils::tagClass(c.key), c.tagClass) << c.key;
}

TEST(MetadataTagTable, PrintedNamesOfTypesAndClasses) {
  // A null name marks a number that is no type; its element size must be 0. The element of an
  // ASCII value is a pointer, so its size follows the platform.
  struct TypeCase {
    int32_t value;
    const char* name;
    uint32_t elementSize;
  } types[] = {
      {1, "UINT8", 1},   {2, "SINT8", 1},    {3, "UINT16", 2},          {4, "SINT16", 2},
      {5, "UINT32", 4},  {6, "SINT32", 4},   {9, "FLOAT32", 4},         {10, "FLOAT64", 8},
      {11, "ASCII", sizeof(const char*)},    {0, nullptr, 0},           {7, nullptr, 0},
      {8, nullptr, 0},   {12, nullptr, 0},   {-1, nullptr, 0},
  };
  for (const TypeCase& c : types) {
    auto type = static_cast<KXIMetadataDataType>(c.value);
    if (c.name) {
      EXPECT_STREQ(KXIMetadataUtils::name(type), c.name);
    } else {
      EXPECT_EQ(KXIMetadataUtils::name(type), nullptr) << c.value;
    }
    EXPECT_EQ(KXIMetadataUtils::elementSize(type), c.elementSize) << c.value;
  }
  // The position in this array is the numeric value of the class, so the order must follow the
  // enum; 10 is the first value without a name.
  const char* classNames[] = {"(invalid)", "TEST",    "Classical", "GeoTIFF", "USGS",
                              "User",      "Imagine", "NITF",      "Other",   "(unknown)"};
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(KXIMetadataUtils::name(static_cast<KXIMetadataTagClass>(i)), classNames[i]);
  }
  EXPECT_EQ(KXIMetadataUtils::name(static_cast<KXIMetadataTagClass>(10)), nullptr);
}

TEST(MetadataTagTable, ProductOfDimsSaturatesAndSeesZero) {
  // Each call reads a longer prefix of this array. Two factors still fit in 64 bits: (2^32 - 1)^2
  // = 2^64 - 2^33 + 1. The third overflows and gives UINT64_MAX, and the fourth is 0, which must
  // win, so the product cannot stop at the first overflow.
  const uint32_t big[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  // No dimensions give the empty product 1, which matches a scalar holding one value.
  EXPECT_EQ(KXIMetadataUtils::productOfDims(0, nullptr), 1u);
  EXPECT_EQ(KXIMetadataUtils::productOfDims(2, big), 0xFFFFFFFE00000001ull);
  EXPECT_EQ(KXIMetadataUtils::productOfDims(3, big), UINT64_MAX);
  EXPECT_EQ(KXIMetadataUtils::productOfDims(4, big), 0u);
}

}  // namespace
