// Plane length codes of both minor versions: parsing, the shortest writing, faults.
#include <gtest/gtest.h>

#include <vector>

#include "zg3/zg3_planeLengthCode.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

// Reads and writes the variable-length codes that give either the length of a present plane or the
// number of absent planes in a run. In the first byte bit 7 means present, bit 6 raw and bit 5
// that more bytes follow, with the low 5 bits of the value below them. Later bytes add 7 bits
// each, lowest first, so 0xA5 0x03 is 5 + (3 << 5) = 101. The writing test feeds its output back
// through the parser.
TEST(ZG3PlaneLengthCode, ParsesCodesOfBothMinorVersions) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool minor1;
    KX_STATUS status;
    bool present, raw;
    uint64_t value;
    uint32_t codeBytes;
  } cases[] = {
      {"coded plane of 101 bytes", {0xA5, 0x03}, true, 0, true, false, 101, 2},
      {"raw plane of 32 bytes", {0xE0, 0x01}, true, 0, true, true, 32, 2},
      {"run of zero", {0x00}, true, KX_STS_ZorbelReadError, false, false, 0, 1},
      {"run of three", {0x03}, true, 0, false, false, 3, 1},
      {"minor 0 fourth byte holds 8 bits", {0x20, 0x80, 0x80, 0xFF, 0x55}, false, 0, false, false, 0xFFull << 19, 4},
      {"minor 1 goes on into a fifth byte", {0x20, 0x80, 0x80, 0xFF, 0x01}, true, 0, false, false,
       (0x7Full << 19) | (1ull << 26), 5},
      {"minor 1 longest", {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0, true, false, (1ull << 54) - 1, 8},
      {"minor 1 eighth byte still continues", {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true,
       KX_STS_ZorbelBadContext, false, false, 0, 0},
      {"ends inside the code", {0xA5}, true, KX_STS_ZorbelFormatError, false, false, 0, 0},
      {"nothing left", {}, false, KX_STS_ZorbelFormatError, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZG3LengthCode code;
    // An empty case may pass a null pointer with size 0, so the size must be checked before the
    // first byte is read.
    ASSERT_EQ(zg3ParseLengthCode(c.bytes.data(), c.bytes.size(), c.minor1, code), c.status);
    // After a failure the fields of code are left unchecked; the values in those cases are only
    // fillers.
    if (c.status) continue;
    EXPECT_EQ(code.present, c.present);
    EXPECT_EQ(code.raw, c.raw);
    EXPECT_EQ(code.value, c.value);
    EXPECT_EQ(code.codeBytes, c.codeBytes);
  }
}

TEST(ZG3PlaneLengthCode, WritesTheShortestCode) {
  // The cases sit on both sides of a change in length: 31 is the most that 5 bits hold, and 4095
  // the most that 5 + 7 bits hold, so 4096 takes a third byte. Eight bytes carry 5 + 7 * 7 = 54
  // bits, hence the largest value.
  struct Case {
    bool present, raw;
    uint64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {true, false, 31, {0x9F}},
      {true, false, 32, {0xA0, 0x01}},
      {true, false, 4095, {0xBF, 0x7F}},
      {true, false, 4096, {0xA0, 0x80, 0x01}},
      {true, true, 0, {0xC0}},
      {true, false, 0, {0x80}},
      {false, false, 3, {0x03}},
      {true, false, 0xFFFFFFFFull, {0xBF, 0xFF, 0xFF, 0xFF, 0x3F}},
      {false, false, (1ull << 54) - 1, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    uint8_t out[ZG3_MAX_LENGTH_CODE_BYTES];
    const uint32_t n = zg3FormatLengthCode(c.present, c.raw, c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.value;
    ZG3LengthCode back;
    // A run of zero absent planes can be written but is refused by the parser, so such a case
    // would have no way back.
    if (c.present || c.value) {
      ASSERT_EQ(zg3ParseLengthCode(out, n, true, back), 0u);
      EXPECT_EQ(back.value, c.value);
      EXPECT_EQ(back.codeBytes, n);
    }
  }
}
