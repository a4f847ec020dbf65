/*
 * Checks KXISample, which pairs a colour, a source band index and a data type with eight bytes of
 * value storage. The typed setters write raw bytes even when the sample has another type or none,
 * while conversions from and to double, comparisons and the minimum and maximum follow the
 * sample's own type. The tests therefore often store a value one way and read it another, and look
 * at the edges: no type, wrapping, infinities, NaN and bytes beyond the type's size.
 */
#include "image/kxi_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "image/kxi_status.h"

using namespace Kestrimond;

namespace {

TEST(KXISampleTest, DefaultSampleHasNoTypeAndEqualsAnother) {
  KXISample a, b;
  EXPECT_EQ(a.getSourceBandIndex(), 0xFFFF);
  EXPECT_EQ(a.getDataType(), KXI_DATATYPE_INVALID);
  EXPECT_EQ(a.getNumBytes(), 0u);
  EXPECT_EQ(a.getPrecision(), 0u);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(std::isnan(a.getValueAsDouble()));
}

TEST(KXISampleTest, ConstructorCopiesOnlyTheTypesBytes) {
  const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  KXISample s(4, KXI_COLOR_RED, KXI_DATATYPE_UINT16, value);
  EXPECT_EQ(s.getNumBytes(), 2u);
  EXPECT_EQ(s.getPrecision(), 16u);
  const auto* bytes = static_cast<const unsigned char*>(s.getValueAddr());
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  // Two bytes are copied for UINT16, and the storage behind them has to read as zero.
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[7], 0);
}

TEST(KXISampleTest, SetPrecisionCountsZeroAsOneAndCapsAtTheTypeWidth) {
  KXISample s(0, KXI_COLOR_GRAY, KXI_DATATYPE_UINT8, nullptr);
  s.setPrecision(0);
  EXPECT_EQ(s.getPrecision(), 1u);
  s.setPrecision(12);
  EXPECT_EQ(s.getPrecision(), 8u);
  s.setPrecision(5);
  EXPECT_EQ(s.getPrecision(), 5u);
}

TEST(KXISampleTest, SetValueFromDoubleWrapsWithoutUndefinedConversions) {
  struct Case {
    KXIDataType type;
    double v;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // For integer types fractions are cut toward zero, then the value wraps to the type's width: 300
  // - 256 = 44, -1 becomes 255, and 200 as a signed byte is 200 - 256 = -56. Infinities and NaN
  // give 0. 1e300 also gives 0, because a double that large is a multiple of 256.
  const Case cases[] = {
      {KXI_DATATYPE_UINT8, 300.0, 44},
      {KXI_DATATYPE_UINT8, -1.0, 255},
      {KXI_DATATYPE_UINT8, 255.9, 255},
      {KXI_DATATYPE_SINT16, -2.7, -2},
      {KXI_DATATYPE_SINT16, 32768.0, -32768},
      {KXI_DATATYPE_SINT8, 200.0, -56},
      {KXI_DATATYPE_UINT32, 4294967296.0 + 7.0, 7},
      {KXI_DATATYPE_UINT32, -1.0, 4294967295.0},
      {KXI_DATATYPE_SINT32, 2147483648.0, -2147483648.0},
      // Beyond the 64-bit range the true low bits are kept: 2^70 + 2^20 has low 32 bits 2^20.
      {KXI_DATATYPE_UINT32, 1180591620717411303424.0 + 1048576.0, 1048576},
      {KXI_DATATYPE_SINT32, -1180591620717411303424.0 - 1048576.0, -1048576},
      {KXI_DATATYPE_UINT16, -1180591620717411303424.0, 0},
      {KXI_DATATYPE_UINT8, 1e300, 0},
      {KXI_DATATYPE_UINT8, nan, 0},
      {KXI_DATATYPE_SINT32, inf, 0},
      {KXI_DATATYPE_UINT16, -inf, 0},
      {KXI_DATATYPE_FLOAT32, 0.1, static_cast<double>(0.1f)},
      {KXI_DATATYPE_FLOAT64, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.v);
    KXISample s(0, KXI_COLOR_GRAY, c.type, nullptr);
    s.setValueUint8(0x5A);  // something other than the expected result
    // With 0x5A already stored, a row that expects 0, such as NaN, passes only if the conversion
    // writes the zero.
    s.setValueFromDouble(c.v);
    EXPECT_EQ(s.getValueAsDouble(), c.expected);
  }
}

TEST(KXISampleTest, SetValueFromDoubleOnInvalidTypeChangesNothing) {
  KXISample s;
  // Stored and read back as raw bytes, which works without a type; the conversion has no width to
  // convert to and must leave them alone.
  s.setValueUint32(0xDEADBEEF);
  s.setValueFromDouble(1.0);
  EXPECT_EQ(s.getValueUint32(), 0xDEADBEEFu);
}

TEST(KXISampleTest, MinAndMaxOfEachType) {
  const KXIDataType types[] = {KXI_DATATYPE_UINT8,  KXI_DATATYPE_SINT8,  KXI_DATATYPE_UINT16,  KXI_DATATYPE_SINT16,
                               KXI_DATATYPE_UINT32, KXI_DATATYPE_SINT32, KXI_DATATYPE_FLOAT32, KXI_DATATYPE_FLOAT64};
  const double mins[] = {0, -128, 0, -32768, 0, -2147483648.0, 0, 0};
  // Entries line up with types by position. For the floating types the range is 0 to 1, not the
  // largest values they can hold.
  const double maxs[] = {255, 127, 65535, 32767, 4294967295.0, 2147483647.0, 1, 1};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(types[i]);
    KXISample s(0, KXI_COLOR_GRAY, types[i], nullptr);
    s.setValueToMax();
    EXPECT_EQ(s.getValueAsDouble(), maxs[i]);
    EXPECT_TRUE(s.isValueMax());
    EXPECT_FALSE(s.isValueMin());
    s.setValueToMin();
    EXPECT_EQ(s.getValueAsDouble(), mins[i]);
    EXPECT_TRUE(s.isValueMin());
    EXPECT_FALSE(s.isValueMax());
  }
  // Without a type there are no limits, so both questions are answered with false.
  KXISample invalid;
  EXPECT_FALSE(invalid.isValueMin());
  EXPECT_FALSE(invalid.isValueMax());
}

TEST(KXISampleTest, MinAndMaxOfTwoComparedInOwnType) {
  KXISample a(0, KXI_COLOR_GRAY, KXI_DATATYPE_UINT32, nullptr);
  KXISample b(0, KXI_COLOR_GRAY, KXI_DATATYPE_UINT32, nullptr);
  // Read as signed, 0x80000000 would be below 5 and would stay as the minimum.
  a.setValueUint32(0x80000000u);
  b.setValueUint32(5);
  a.setValueToMin(b);
  EXPECT_EQ(a.getValueUint32(), 5u);  // unsigned comparison: 5 is smaller

  KXISample c(0, KXI_COLOR_GRAY, KXI_DATATYPE_SINT32, nullptr);
  KXISample d(0, KXI_COLOR_GRAY, KXI_DATATYPE_SINT32, nullptr);
  c.setValueSint32(-5);
  d.setValueSint32(3);
  c.setValueToMax(d);
  EXPECT_EQ(c.getValueSint32(), 3);
  d.setValueToMin(c);  // equal: unchanged
  EXPECT_EQ(d.getValueSint32(), 3);

  KXISample f(0, KXI_COLOR_GRAY, KXI_DATATYPE_FLOAT32, nullptr);
  KXISample g(0, KXI_COLOR_GRAY, KXI_DATATYPE_FLOAT32, nullptr);
  f.setValueFloat32(std::numeric_limits<float>::quiet_NaN());
  g.setValueFloat32(-1.0f);
  // Comparisons with NaN are false, so -1 never counts as smaller and f keeps its NaN.
  f.setValueToMin(g);
  EXPECT_TRUE(std::isnan(f.getValueFloat32()));  // NaN is never replaced
}

TEST(KXISampleTest, ImpedanceAndEquality) {
  KXISample red8(0, KXI_COLOR_RED, KXI_DATATYPE_UINT8, nullptr);
  KXISample green8(0, KXI_COLOR_GREEN, KXI_DATATYPE_UINT8, nullptr);
  KXISample red16(0, KXI_COLOR_RED, KXI_DATATYPE_UINT16, nullptr);
  EXPECT_EQ(red8.checkImpedance(red8), 0u);
  EXPECT_EQ(red8.checkImpedance(green8), KX_STS_ColorspaceImpedanceMismatch);
  EXPECT_EQ(red8.checkImpedance(red16), KX_STS_DatatypeImpedanceMismatch);
  // These two differ in both colour and type; the type mismatch is the one reported.
  EXPECT_EQ(green8.checkImpedance(red16), KX_STS_DatatypeImpedanceMismatch);

  KXISample other(0, KXI_COLOR_RED, KXI_DATATYPE_UINT8, nullptr);
  // Bytes beyond the type's size do not take part in the comparison.
  static_cast<unsigned char*>(other.getValueAddr())[5] = 9;
  EXPECT_TRUE(red8 == other);
  other.setValueUint8(1);
  EXPECT_TRUE(red8 != other);
  KXISample copy(other);
  EXPECT_TRUE(copy == other);
  // Copying takes over the whole storage, including the byte that equality ignores.
  EXPECT_EQ(static_cast<const unsigned char*>(copy.getValueAddr())[5], 9);
}

}  // namespace
