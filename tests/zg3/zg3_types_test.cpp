// Versions, sample-type and colour-space codes of ZG3/ZG4 files.
#include <gtest/gtest.h>

#include <cmath>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"

using namespace Kestrimond;

// Pins the fixed codes and rules of the format's basic types with tables of expected values.
// Versions are read from and written to memory streams, so both the status and the value left
// behind are checked. The type and colour-space tables run each code through the conversions and,
// where a counterpart exists, back again. The remaining tests cover the limits of float
// quantization and the defaults and equality of descriptors. No state is shared between tests.
TEST(ZG3Version, ReadChecksMagicAndKnownVersions) {
  struct Case {
    const char* magic;
    uint8_t major, minor, tweak;
    char letter;
    KX_STATUS status;
    ZG3ImageType imageType;
  } cases[] = {
      {"zorb", 3, 0, 26, 'o', 0, ZG3_IMAGE_TYPE_ZG3},
      {"zorb", 3, 0, 26, 'p', KX_STS_ZorbelBadVersion, ZG3_IMAGE_TYPE_ZG3},
      {"zorb", 3, 0, 26, 'q', 0, ZG3_IMAGE_TYPE_ZG3},
      {"zorb", 3, 0, 26, 'u', 0, ZG3_IMAGE_TYPE_ZG3},
      {"zorb", 3, 0, 26, 'v', KX_STS_ZorbelBadVersion, ZG3_IMAGE_TYPE_ZG3},
      {"zorb", 3, 4, 0, 'a', 0, ZG3_IMAGE_TYPE_ZG4},
      {"zorb", 3, 4, 0, 'b', KX_STS_ZorbelBadVersion, ZG3_IMAGE_TYPE_NONE},
  };
  for (const Case& c : cases) {
    kxt::ZG3Bytes bytes;
    // Eight bytes in all: four magic letters, then major, minor and tweak as one byte each, then
    // the letter.
    bytes.text(c.magic).u8(c.major).u8(c.minor).u8(c.tweak).u8(uint8_t(c.letter));
    auto stream = kxt::memStream(bytes.data);
    // Starts from a version that no case uses, so a match below can only come from the read.
    ZG3Version version(1, 1, 1, 'x');
    EXPECT_EQ(c.status, version.read(*stream)) << c.letter;
    // An unknown version is still kept so that it can be reported.
    EXPECT_EQ(ZG3Version(c.major, c.minor, c.tweak, c.letter), version);
    // The image type does not depend on the status: 3.0.26.p is refused yet still counts as ZG3,
    // while 3.4.0.b has no type at all.
    EXPECT_EQ(c.imageType, version.toImageType()) << c.letter;
  }
}

TEST(ZG3Version, BadMagicLeavesVersionAndShortReadIsAnError) {
  kxt::ZG3Bytes bytes;
  bytes.text("zorc").u8(3).u8(4).u8(0).u8('a');
  auto stream = kxt::memStream(bytes.data);
  // Begins as the single-image version, so the comparison after the failed read shows that 3.4.0.a
  // was not taken over from behind the wrong magic.
  ZG3Version version(3, 0, 26, 'q');
  EXPECT_EQ(KX_STS_ZorbelBadVersion, version.read(*stream));
  EXPECT_EQ(ZG3Version::getSingleVersion(), version);

  // The magic is right but only seven of the eight bytes are there, so this is a read error and
  // not a bad version.
  auto shortStream = kxt::memStream({'z', 'o', 'r', 'b', 3, 4, 0});
  EXPECT_EQ(KX_STS_ZorbelReadError, version.read(*shortStream));
}

TEST(ZG3Version, WriteAndTextAndOrder) {
  auto stream = kxt::emptyMemStream();
  ASSERT_EQ(0u, ZG3Version().write(*stream));
  EXPECT_EQ((std::vector<uint8_t>{'z', 'o', 'r', 'b', 3, 4, 0, 'a'}), kxt::streamBytes(*stream));

  // toString allocates the text and the caller owns it, to be released with delete[].
  char* text = nullptr;
  ASSERT_EQ(0u, ZG3Version::getAlphaVersion().toString(text));
  EXPECT_STREQ("3.0.26.u", text);
  delete[] text;

  EXPECT_TRUE(ZG3Version::getSignedDataVersion() < ZG3Version::getZG4Version());
  EXPECT_TRUE(ZG3Version::getTiledVersion1() < ZG3Version::getTiledVersion2());
  // Shows only that the second tiled version is not older than the multispectral one; the two
  // might also compare equal.
  EXPECT_FALSE(ZG3Version::getTiledVersion2() < ZG3Version::getMultiSpectralVersion());
}

TEST(ZG3Type, DataTypeTable) {
  struct Case {
    uint32_t code, bits, precision;
    bool isSigned;
    uint32_t sdk;
  } cases[] = {
      {1, 8, 0, false, 0},   {3, 24, 0, false, 0},  {5, 8, 8, false, 1},    {6, 8, 7, true, 2},
      {7, 16, 16, false, 3}, {8, 16, 15, true, 4},  {9, 32, 32, false, 5},  {10, 32, 31, true, 6},
      {11, 64, 64, false, 0}, {12, 64, 63, true, 0}, {13, 32, 24, true, 7}, {14, 64, 48, true, 0},
      {15, 0, 0, false, 0},  {0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    const ZG3DataType type = ZG3DataType(c.code);
    EXPECT_EQ(c.bits, ZG3Type::getNumBits(type)) << c.code;
    // Rounds bits up to whole bytes, so 24 bits give 3 and a type of 0 bits gives 0.
    EXPECT_EQ((c.bits + 7) / 8, ZG3Type::getNumBytes(type)) << c.code;
    EXPECT_EQ(c.precision, ZG3Type::getNumBitsPrecision(type)) << c.code;
    EXPECT_EQ(c.isSigned, ZG3Type::isSigned(type)) << c.code;
    EXPECT_EQ(c.sdk, uint32_t(ZG3Type::toSDK(type))) << c.code;
    // An sdk value of 0 means there is no counterpart, so there is nothing to map back from.
    if (c.sdk) EXPECT_EQ(c.code, uint32_t(ZG3Type::toZG3(KXIDataType(c.sdk)))) << c.code;
    // The nonzero precisions in the table all differ, so each leads back to exactly one code. Only
    // exact values match: 12 gives 0 below instead of the next larger type.
    if (c.precision) EXPECT_EQ(c.code, uint32_t(ZG3Type::getDataTypeFromBitsPrecision(c.precision))) << c.code;
  }
  EXPECT_EQ(0u, uint32_t(ZG3Type::toZG3(KXIDataType(8))));  // 64-bit float has no code
  EXPECT_EQ(0u, uint32_t(ZG3Type::getDataTypeFromBitsPrecision(12)));
}

TEST(ZG3Type, ColorSpaceTable) {
  struct Case {
    uint32_t code, sdk, minBands;
  } cases[] = {
      {1, 0x101, 1},     {5, 0xFF01, 1},     {8, 0x303, 3},      {9, 0x403, 4},      {10, 0x301, 3},
      {11, 0x402, 4},    {12, 0x401, 4},     {65, 0x10101, 2},   {69, 0x1FF01, 2},   {72, 0x10303, 4},
      {73, 0x10403, 5},  {74, 0x10301, 4},   {75, 0x10402, 5},   {76, 0x10401, 5},   {129, 0x30101, 2},
      {133, 0x3FF01, 2}, {136, 0x30303, 4},  {137, 0x30403, 5},  {138, 0x30301, 4},  {139, 0x30402, 5},
      {140, 0x30401, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sdk, uint32_t(ZG3Type::toSDK(ZG3ColorSpace(c.code)))) << c.code;
    EXPECT_EQ(c.code, uint32_t(ZG3Type::toZG3(KXIColorSpace(c.sdk)))) << c.code;
    EXPECT_EQ(c.minBands, ZG3Type::getMinNumBands(ZG3ColorSpace(c.code))) << c.code;
    EXPECT_EQ(c.code >= 64, ZG3Type::hasAlphaBand(ZG3ColorSpace(c.code))) << c.code;
    // The mask clears the two top bits that mark alpha, so 72 and 136 both come back to 8.
    EXPECT_EQ(c.code & 0x3F, uint32_t(ZG3Type::getColorSpaceWithoutAlpha(ZG3ColorSpace(c.code)))) << c.code;
  }
  // The old code of YIQ with alpha reads like 72 and is never written.
  EXPECT_EQ(0x10303u, uint32_t(ZG3Type::toSDK(ZG3ColorSpace(4))));
  // Checked outside the table because code 4 is below 64 and would break the table's rule for
  // alpha, and because converting back gives 72.
  EXPECT_EQ(4u, ZG3Type::getMinNumBands(ZG3ColorSpace(4)));
  EXPECT_EQ(0u, uint32_t(ZG3Type::toZG3(KXIColorSpace(0x102))));  // palette
  EXPECT_EQ(0u, uint32_t(ZG3Type::toZG3(KXIColorSpace(0x302))));  // CMY
  EXPECT_EQ(0u, uint32_t(ZG3Type::toSDK(ZG3ColorSpace(2))));
}

TEST(ZG3Type, FloatQuantizationFitsBitBudget) {
  const float twoTo28 = std::ldexp(1.0f, 28);
  EXPECT_TRUE(ZG3Type::vaildFPQuantization(1.0f, 0.0f, twoTo28, false));
  // The same values pass with the last argument false, so setting it lowers the limit: 2^26 still
  // fits, 2^28 no longer does.
  EXPECT_FALSE(ZG3Type::vaildFPQuantization(1.0f, 0.0f, twoTo28, true));
  EXPECT_TRUE(ZG3Type::vaildFPQuantization(1.0f, 0.0f, std::ldexp(1.0f, 26), true));
  EXPECT_FALSE(ZG3Type::vaildFPQuantization(1.0f, 0.0f, std::ldexp(1.0f, 29), false));
  // Here the second argument is larger than the third, which is refused even though the numbers
  // are small.
  EXPECT_FALSE(ZG3Type::vaildFPQuantization(1.0f, 5.0f, 4.0f, false));
}

TEST(ZG3Descriptors, DefaultsAndEquality) {
  const ZG3MetadataDesc none;
  EXPECT_EQ(0xFFFFFFFFu, none.getSubType());
  EXPECT_EQ(0xFFFFFFFFu, none.getSubSubType());
  EXPECT_EQ(0xFFFFFFFFu, none.getImageNumber());
  EXPECT_EQ(ZG3MetadataDesc(3, 0, 1), ZG3MetadataDesc(3, 0, 1));
  EXPECT_NE(ZG3MetadataDesc(3, 0, 1), ZG3MetadataDesc(3, 0, 2));
  const ZG3ImageDesc image;
  // Image number 0 is also a real image, so it is the type NONE that marks a default descriptor as
  // unset.
  EXPECT_EQ(0u, image.getNumber());
  EXPECT_EQ(ZG3_IMAGE_TYPE_NONE, image.getType());
  EXPECT_FALSE(ZG3ImageDesc(1, ZG3_IMAGE_TYPE_ZG3) == ZG3ImageDesc(1, ZG3_IMAGE_TYPE_ZG4));
}
