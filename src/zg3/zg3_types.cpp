// ZG3/ZG4 versions, sample-type and colour-space codes.
#include "zg3/zg3_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "zg3/zg3_status.h"

namespace Kestrimond {

const char ZG3Version::s_ident[4] = {'z', 'o', 'r', 'b'};

ZG3Version::ZG3Version()
    : major(s_defaultMajor), minor(s_defaultMinor), tweak(s_defaultTweak), letter(s_defaultLetter) {}

ZG3Version::ZG3Version(uint8_t major, uint8_t minor, uint8_t tweak, char letter)
    : major(major), minor(minor), tweak(tweak), letter(letter) {}

bool ZG3Version::isKnown() const {
  if (major == 3 && minor == 0 && tweak == 26)
    return letter == 'o' || (letter >= 'q' && letter <= 'u');
  return major == 3 && minor == 4 && tweak == 0 && letter == 'a';
}

// A short read or a wrong magic returns before any field is assigned, so the object then keeps the
// version it had. Once the magic matches, the fields are overwritten even if isKnown refuses them.
KX_STATUS ZG3Version::read(KXIOStreamInf& stream) {
  uint8_t bytes[8];
  if (stream.read(bytes, 8) != 8) return KX_STS_ZorbelReadError;
  if (std::memcmp(bytes, s_ident, 4) != 0) return KX_STS_ZorbelBadVersion;
  major = bytes[4];
  minor = bytes[5];
  tweak = bytes[6];
  letter = char(bytes[7]);
  return isKnown() ? KX_STS_Success : KX_STS_ZorbelBadVersion;
}

KX_STATUS ZG3Version::write(KXIOStreamInf& stream) const {
  uint8_t bytes[8];
  std::memcpy(bytes, s_ident, 4);
  bytes[4] = major;
  bytes[5] = minor;
  bytes[6] = tweak;
  bytes[7] = uint8_t(letter);
  return stream.write(bytes, 8) == 8 ? KX_STS_Success : KX_STS_ZorbelWriteError;
}

KX_STATUS ZG3Version::toString(char*& text) const {
  // Formatted into a local buffer: a shared static one would race between images
  // opened on different threads.
  char buffer[32];
  // The longest text, such as 255.255.255.a, takes 13 characters and the terminator, so 32 bytes
  // always hold it. A zero letter ends the text right after the last dot, since the length is
  // measured with strlen.
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%c", major, minor, tweak, letter);
  const size_t length = std::strlen(buffer) + 1;
  text = new (std::nothrow) char[length];
  if (!text) return KX_STS_OutOfMemory;
  std::memcpy(text, buffer, length);
  return KX_STS_Success;
}

// Compares by toNumber, where major is the highest byte: 3.0.26.u is 0x03001A75 and lies below
// 3.4.0.a at 0x03040061, so it is ZG3. Anything above 3.4.0.a gives no type. The version is not
// tested with isKnown here, so an unknown lower one also answers ZG3.
ZG3ImageType ZG3Version::toImageType() const {
  const ZG3Version zg4 = getZG4Version();
  if (*this < zg4) return ZG3_IMAGE_TYPE_ZG3;
  if (*this == zg4) return ZG3_IMAGE_TYPE_ZG4;
  return ZG3_IMAGE_TYPE_NONE;
}

namespace {

struct DataTypeRow {
  uint32_t bits;
  // Zero where the code states no precision. The nonzero values differ from row to row, which lets
  // getDataTypeFromBitsPrecision go back from a precision to one code.
  uint32_t precision;
  bool isSigned;
  uint32_t sdk;  // KXIDataType value, 0 for none
};

// Indexed by the ZG3 data-type code.
constexpr DataTypeRow kDataTypes[] = {
    {0, 0, false, 0},    // 0
    {8, 0, false, 0},    // 1 8-bit, sign not stated
    {16, 0, false, 0},   // 2
    {24, 0, false, 0},   // 3
    {32, 0, false, 0},   // 4
    {8, 8, false, 1},    // 5 unsigned 8
    {8, 7, true, 2},     // 6 signed 8
    {16, 16, false, 3},  // 7 unsigned 16
    {16, 15, true, 4},   // 8 signed 16
    {32, 32, false, 5},  // 9 unsigned 32
    {32, 31, true, 6},   // 10 signed 32
    {64, 64, false, 0},  // 11 unsigned 64
    {64, 63, true, 0},   // 12 signed 64
    {32, 24, true, 7},   // 13 float 32
    {64, 48, true, 0},   // 14 float 64
};

// A code beyond the table gets row 0, so an unknown byte from a file reads as 0 bits, unsigned and
// without a model type instead of indexing past the end.
const DataTypeRow& dataTypeRow(ZG3DataType type) {
  const uint32_t code = uint32_t(type);
  return code < sizeof kDataTypes / sizeof kDataTypes[0] ? kDataTypes[code] : kDataTypes[0];
}

struct ColorSpaceRow {
  uint32_t zg3;
  uint32_t sdk;
};

// The second and third groups repeat the first with the alpha bits added on both sides: RGB is 10
// and 0x301, with alpha 74 and 0x10301, premultiplied 138 and 0x30301. No value occurs twice in
// either column, so the table can be searched both ways.
constexpr ColorSpaceRow kColorSpaces[] = {
    {1, 0x101},    {5, 0xFF01},    {8, 0x303},    {9, 0x403},    {10, 0x301},   {11, 0x402},   {12, 0x401},
    {65, 0x10101}, {69, 0x1FF01},  {72, 0x10303}, {73, 0x10403}, {74, 0x10301}, {75, 0x10402}, {76, 0x10401},
    {129, 0x30101}, {133, 0x3FF01}, {136, 0x30303}, {137, 0x30403}, {138, 0x30301}, {139, 0x30402},
    {140, 0x30401},
};

}  // namespace

uint32_t ZG3Type::getNumBits(ZG3DataType type) { return dataTypeRow(type).bits; }
uint32_t ZG3Type::getNumBytes(ZG3DataType type) { return (getNumBits(type) + 7) / 8; }
uint32_t ZG3Type::getNumBitsPrecision(ZG3DataType type) { return dataTypeRow(type).precision; }
bool ZG3Type::isSigned(ZG3DataType type) { return dataTypeRow(type).isSigned; }

// Takes the precision, not the storage width, and must match it exactly: 7 gives signed 8-bit, and
// 24 gives 32-bit float rather than the 24-bit code 3. A new row with a precision in kDataTypes
// needs its case here too.
ZG3DataType ZG3Type::getDataTypeFromBitsPrecision(uint32_t bits) {
  switch (bits) {
    case 7: return ZG3DataType(6);
    case 8: return ZG3DataType(5);
    case 15: return ZG3DataType(8);
    case 16: return ZG3DataType(7);
    case 24: return ZG3DataType(13);
    case 31: return ZG3DataType(10);
    case 32: return ZG3DataType(9);
    case 48: return ZG3DataType(14);
    case 63: return ZG3DataType(12);
    case 64: return ZG3DataType(11);
    default: return ZG3_DATATYPE_NONE;
  }
}

ZG3DataType ZG3Type::toZG3(KXIDataType type) {
  const uint32_t sdk = uint32_t(type);
  if (sdk == 0) return ZG3_DATATYPE_NONE;
  // Codes 1 to 4, 11, 12 and 14 have no model type and are therefore never returned.
  for (uint32_t code = 0; code < sizeof kDataTypes / sizeof kDataTypes[0]; ++code)
    if (kDataTypes[code].sdk == sdk) return ZG3DataType(code);
  return ZG3_DATATYPE_NONE;
}

KXIDataType ZG3Type::toSDK(ZG3DataType type) { return KXIDataType(dataTypeRow(type).sdk); }

ZG3ColorSpace ZG3Type::toZG3(KXIColorSpace space) {
  for (const ColorSpaceRow& row : kColorSpaces)
    if (row.sdk == uint32_t(space)) return ZG3ColorSpace(row.zg3);
  return ZG3_COLORSPACE_NONE;
}

KXIColorSpace ZG3Type::toSDK(ZG3ColorSpace space) {
  // One-way: toZG3 answers 72 for the same model value, so a file's code 4 does not survive a
  // round trip.
  if (uint32_t(space) == 4) return KXIColorSpace(0x10303);  // older code of YIQ with alpha
  for (const ColorSpaceRow& row : kColorSpaces)
    if (row.zg3 == uint32_t(space)) return KXIColorSpace(row.sdk);
  return KXIColorSpace(0);
}

// An alpha band adds one to the count of the plain space: CMYK needs 4 and code 75 needs 5. Zero
// means the code is unknown.
uint32_t ZG3Type::getMinNumBands(ZG3ColorSpace space) {
  switch (uint32_t(space)) {
    case 1: case 5: return 1;
    case 65: case 69: case 129: case 133: return 2;
    case 8: case 10: return 3;
    case 4: case 9: case 11: case 12: case 72: case 74: case 136: case 138: return 4;
    case 73: case 75: case 76: case 137: case 139: case 140: return 5;
    default: return 0;
  }
}

bool ZG3Type::vaildFPQuantization(float step, float minimum, float maximum, bool strict) {
  // Written as a negation so that a NaN limit is refused as well.
  if (!(minimum <= maximum)) return false;
  // A zero step over a range that is not empty gives infinity, which fails the bit limit at the
  // end.
  const float span = (maximum - minimum) / step;
  // The number of steps, rounded to the nearest integer: 0 to 1 in steps of 1/1024 gives 1024 and
  // so 10 bits. A range of 2^27 steps passes only when strict is false.
  const double n = std::floor(double(span) + 0.5);
  // log2 is exact at powers of two, where ln n / ln 2 can land just above the integer.
  const double bits = std::ceil(std::log2(n));
  return bits <= (strict ? 26.0 : 28.0);
}

}  // namespace Kestrimond
