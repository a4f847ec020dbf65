/*
 * Checks the contract of KXIMetadataRecord: it copies a name, a type and an array of values, then
 * answers questions about shape, size and tag from its own copy. The tests build records from
 * local data and read them back through the scalar, vector and array getters; a getter for a
 * narrower shape than the record has returns null. The later tests separate input that the
 * constructor refuses with an exception from input it accepts while holding no values.
 */
#include "support/kxi_metadataRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/kx_utilException.h"

using namespace Kestrimond;

namespace {

TEST(MetadataRecord, ZeroDimensionsMakeAScalar) {
  uint32_t value = 640;
  KXIMetadataRecord record("IMAGE::WIDTH", KXI_METADATA_DATATYPE_UINT32, &value, 0, nullptr);
  // Zero dimensions are stored as one dimension of size 1, so a caller can walk getDims() without
  // a special case for scalars.
  EXPECT_EQ(record.getNumDims(), 1u);
  EXPECT_EQ(record.getDims()[0], 1u);
  EXPECT_TRUE(record.isScalar());
  EXPECT_TRUE(record.isVector());
  EXPECT_TRUE(record.isArray());
  ASSERT_NE(record.getScalarData(), nullptr);
  EXPECT_EQ(*static_cast<const uint32_t*>(record.getScalarData()), 640u);
  EXPECT_EQ(record.getTag(), 113);
  EXPECT_EQ(record.computeLen(), 4u);
  // name 12 + value 4 + one dimension 4 + 9
  EXPECT_EQ(record.getApproximateSize(), 29u);
}

TEST(MetadataRecord, ShapesOfVectorsAndArrays) {
  const int16_t values[6] = {1, -2, 3, -4, 5, -6};
  KXIMetadataRecord one("USER::ONE", KXI_METADATA_DATATYPE_SINT16, values, 1u);
  EXPECT_TRUE(one.isScalar());
  EXPECT_TRUE(one.isVector());

  KXIMetadataRecord vector("USER::SIX", KXI_METADATA_DATATYPE_SINT16, values, 6u);
  EXPECT_FALSE(vector.isScalar());
  EXPECT_EQ(vector.getScalarData(), nullptr);
  uint32_t count = 0;
  const void* data = vector.getVectorData(count);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::memcmp(data, values, sizeof(values)), 0);
  // A different address shows that the record holds a copy, so the caller may change or free its
  // array after construction.
  EXPECT_NE(data, static_cast<const void*>(values));

  const uint32_t dims[2] = {2, 3};
  KXIMetadataRecord array("USER::ARRAY", KXI_METADATA_DATATYPE_SINT16, values, 2, dims);
  EXPECT_FALSE(array.isScalar());
  EXPECT_FALSE(array.isVector());
  EXPECT_EQ(array.getNumValues(), 6u);
  EXPECT_EQ(array.computeLen(), 12u);
  // The odd start value shows that a refused call writes nothing: a 2 x 3 record is no vector, so
  // the getter returns null and count stays 99.
  count = 99;
  EXPECT_EQ(array.getVectorData(count), nullptr);
  EXPECT_EQ(count, 99u);
  uint32_t numDims = 0;
  const uint32_t* outDims = nullptr;
  data = array.getArrayData(numDims, outDims);
  ASSERT_EQ(numDims, 2u);
  EXPECT_EQ(outDims[0], 2u);
  EXPECT_EQ(outDims[1], 3u);
  EXPECT_EQ(static_cast<const int16_t*>(data)[5], -6);
  EXPECT_EQ(array.getTag(), 1);
}

TEST(MetadataRecord, ZeroSizedDimensionHoldsNoValue) {
  const uint32_t dims[2] = {3, 0};
  // 3 x 0 makes 0 values, and with nothing to copy a null data pointer is accepted.
  KXIMetadataRecord empty("USER::EMPTY", KXI_METADATA_DATATYPE_FLOAT64, nullptr, 2, dims);
  EXPECT_EQ(empty.getNumValues(), 0u);
  EXPECT_EQ(empty.computeLen(), 0u);
  EXPECT_EQ(empty.getScalarData(), nullptr);
  uint32_t numDims = 0;
  const uint32_t* outDims = nullptr;
  EXPECT_EQ(empty.getArrayData(numDims, outDims), nullptr);

  KXIMetadataRecord emptyVector("USER::EMPTY", KXI_METADATA_DATATYPE_ASCII, nullptr, 0u);
  uint32_t count = 7;
  EXPECT_EQ(emptyVector.getVectorData(count), nullptr);
  // Null alone is ambiguous: for an empty vector count becomes 0, while for a record of two
  // dimensions it keeps its old value.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(emptyVector.getNumValues(), 0u);

  KXIMetadataRecord copy(empty);
  EXPECT_EQ(copy.getNumValues(), 0u);
  EXPECT_EQ(copy.getNumDims(), 2u);
}

TEST(MetadataRecord, AsciiRecordOwnsSeparateCopies) {
  std::string a = "first", b = "", c = "third";
  const char* texts[3] = {a.c_str(), b.c_str(), c.c_str()};
  auto record = std::make_unique<KXIMetadataRecord>("USER::COMMENTS", KXI_METADATA_DATATYPE_ASCII, texts, 3u);
  // Changes the sources after construction; a record that had kept the caller's pointers would now
  // read XXXXX and an empty string.
  a.assign("XXXXX");
  c.clear();
  c.shrink_to_fit();

  uint32_t count = 0;
  auto values = static_cast<const char* const*>(record->getVectorData(count));
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(values[0], "first");
  EXPECT_STREQ(values[1], "");
  EXPECT_STREQ(values[2], "third");
  EXPECT_NE(values[0], values[2]);
  // The length of a text record counts the pointers, 24 bytes where a pointer has 8; the
  // characters and their terminators enter only the approximate size below.
  EXPECT_EQ(record->computeLen(), 3 * sizeof(const char*));
  // name 14 + (6 + 1 + 6) + 4 + 9
  EXPECT_EQ(record->getApproximateSize(), 40u);

  KXIMetadataRecord copy(*record);
  // Destroys the source before the copy is read, so strings shared between the two would be
  // dangling here.
  record.reset();
  auto copied = static_cast<const char* const*>(copy.getVectorData(count));
  EXPECT_STREQ(copied[0], "first");
  EXPECT_STREQ(copied[2], "third");
  EXPECT_STREQ(copy.getTagName(), "USER::COMMENTS");
}

TEST(MetadataRecord, ConstructionByTagNumberTakesTableKey) {
  const double value = 2.5;
  KXIMetadataRecord record(KXIMetadataTag{126}, KXI_METADATA_DATATYPE_FLOAT64, &value);
  EXPECT_STREQ(record.getTagName(), "IMAGE::X_RESOLUTION");
  EXPECT_EQ(*static_cast<const double*>(record.getScalarData()), 2.5);
}

TEST(MetadataRecord, RefusesWhatWouldLeaveItWithoutNameOrValues) {
  const uint32_t value = 1;
  const uint32_t dims[1] = {2};
  const char* texts[2] = {"a", nullptr};
  struct Case {
    const char* what;
    // Wrapping each construction in a function delays it until the loop calls it, so the exception
    // is thrown inside the try block.
    std::function<void()> build;
  } cases[] = {
      {"tag 136 is not in the table",
       [&] { KXIMetadataRecord r(KXIMetadataTag{136}, KXI_METADATA_DATATYPE_UINT32, &value); }},
      {"tag 999", [&] { KXIMetadataRecord r(KXIMetadataTag{999}, KXI_METADATA_DATATYPE_UINT32, &value, 1u); }},
      {"sentinel row 1 has no key",
       [&] { KXIMetadataRecord r(KXIMetadataTag{1}, KXI_METADATA_DATATYPE_UINT32, &value); }},
      {"closing row 10000 has no key",
       [&] { KXIMetadataRecord r(KXIMetadataTag{10000}, KXI_METADATA_DATATYPE_UINT32, &value, 1, dims); }},
      {"null name",
       [&] { KXIMetadataRecord r(static_cast<const char*>(nullptr), KXI_METADATA_DATATYPE_UINT32, &value); }},
      {"null data for values", [&] { KXIMetadataRecord r("USER::X", KXI_METADATA_DATATYPE_UINT32, nullptr, 2u); }},
      {"null text", [&] { KXIMetadataRecord r("USER::X", KXI_METADATA_DATATYPE_ASCII, texts, 2u); }},
      {"null dimensions", [&] { KXIMetadataRecord r("USER::X", KXI_METADATA_DATATYPE_UINT32, &value, 2, nullptr); }},
  };
  for (const Case& c : cases) {
    try {
      c.build();
      // A non-fatal failure lets the remaining cases run; the text in what tells which input was
      // accepted.
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), KX_STS_BadFunctionParameter) << c.what;
    }
  }
}

TEST(MetadataRecord, TypeOutsideTableKeepsNoValues) {
  const uint32_t value = 1;
  // Type 7 has an element size of 0, so the record keeps the number as its type but has no length
  // and no data, and construction does not throw.
  KXIMetadataRecord record("USER::ODD", static_cast<KXIMetadataDataType>(7), &value);
  EXPECT_EQ(record.getDataType(), 7);
  EXPECT_EQ(record.computeLen(), 0u);
  EXPECT_EQ(record.getScalarData(), nullptr);
}

}  // namespace
