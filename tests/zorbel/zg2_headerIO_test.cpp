/*
 * Checks the ZG2 file header and band section against bytes built by hand and against their own
 * output. Bytes go into a memory stream held by Mem, rewound so that read() starts at the first
 * one; the returned status, 0 for success, and the decoded fields are then compared. Round trips
 * go the other way: an object writes into an empty Mem, and its bytes() feed another Mem for a
 * fresh object to read. Table cases get their own stream and object, so no result leans on the
 * case before.
 */
#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_headerIO.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zorbel/Encryption.h"

using namespace Kestrimond;

namespace {

struct Mem {
  KXIODynamicMemStream s;
  Mem() {
    s.initialize(64, 2.0f);
    s.open();
  }
  explicit Mem(const std::vector<uint8_t>& bytes) : Mem() {
    s.write(bytes.data(), uint32_t(bytes.size()));
    // Writing leaves the position behind the last byte, so without the rewind a read would start
    // at the end.
    s.seek(0, KX_IO_SEEK_START);
  }
  // Copies from offset 0 whatever the current position is, so it can follow a write without a
  // seek.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data(), s.data() + s.length()); }
};

// Most significant byte first: 0x1234 becomes 00 00 12 34.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// A header of `levels` levels (3 levels + 1 offsets) followed by the given tail bytes.
std::vector<uint8_t> header(const uint8_t version[3], uint32_t levels, std::vector<uint8_t> tail,
                            uint32_t width = 100, uint32_t height = 80) {
  std::vector<uint8_t> v = {'z', 'o', 'r', 'b', version[0], version[1], version[2]};
  put32(v, 1);
  put32(v, levels);
  put32(v, width);
  put32(v, height);
  // One level gives 4 offsets, 1000 to 1003. The bound on levels is for 0xFFFFFFFF, where 3 *
  // levels + 1 wraps to 0xFFFFFFFE and the loop would push billions of entries.
  for (uint32_t i = 0; i < 3 * levels + 1 && levels < 1000; ++i) put32(v, 1000 + i);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// Sections are told apart by their marker: FF D0 brings a 4-byte metadata offset, FF D2 five
// 32-bit values (x0, y0, x1, y1, level), and FF D3 sets the data start. FF AC is none of these and
// ends the search without an error.
TEST(ZG2FileHeader, OptionalSections) {
  const uint8_t v101[3] = {1, 0, 1};
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
    uint32_t metadata;
    bool virtualSupport;
    bool dataStart;
  } cases[] = {
      {"none", {0xFF, 0xAC}, 0, false, false},
      {"metadata then data start", {0xFF, 0xD0, 0, 0, 0x12, 0x34, 0xFF, 0xD3}, 0x1234, false, true},
      {"virtual support only", {0xFF, 0xD2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 1, 0xFF, 0xD3},
       0, true, true},
  };
  for (const Case& c : cases) {
    Mem m(header(v101, 1, c.tail));
    ZG2FileHeader h;
    ASSERT_EQ(h.read(m.s), 0u) << c.name;
    EXPECT_EQ(h.getMetadataOffset(), c.metadata) << c.name;
    EXPECT_EQ(h.hasVirtualSupport(), c.virtualSupport) << c.name;
    EXPECT_EQ(h.getDataStart() != 0, c.dataStart) << c.name;
    if (c.virtualSupport) {
      EXPECT_EQ(h.getVirtualSupport(), ZG2Rect(1, 2, 9, 8));
      EXPECT_EQ(h.getVirtualLevel(), 1);
    } else {
      // With no stored support the whole image is used; corners are inclusive, so 100 x 80 ends at
      // (99, 79).
      EXPECT_EQ(h.getVirtualSupport(), ZG2Rect(0, 0, 99, 79));
    }
    EXPECT_EQ(h.getNumSubbandOffsets(), 4u);
    EXPECT_EQ(h.getSubbandOffset(3), 1003u);
  }
}

// 1.1.7 passes and 1.2.0 fails, so the minor number decides there. The 40-level header holds all
// its 121 offsets, so its 8101 comes from the level count and not from a short stream.
TEST(ZG2FileHeader, VersionsAndHostileCounts) {
  struct Case {
    uint8_t version[3];
    uint32_t levels;
    KX_STATUS expected;
  } cases[] = {
      {{1, 0, 1}, 1, 0},      {{1, 1, 7}, 1, 0},      {{1, 2, 0}, 1, 8105},
      {{2, 0, 0}, 1, 8105},   {{0, 9, 9}, 1, 8105},  // major 0 is not ZG2 for the probe either
      {{1, 0, 1}, 0xFFFFFFFF, 8101}, {{1, 0, 1}, 40, 8101},
  };
  for (const Case& c : cases) {
    Mem m(header(c.version, c.levels, {0xFF, 0xAC}));
    ZG2FileHeader h;
    EXPECT_EQ(h.read(m.s), c.expected) << int(c.version[0]) << "." << int(c.version[1]) << " levels " << c.levels;
  }
  EXPECT_TRUE(ZG2FileHeader::isZG2MajorVersion(1));
  EXPECT_FALSE(ZG2FileHeader::isZG2MajorVersion(0));
  EXPECT_FALSE(ZG2FileHeader::isZG2MajorVersion(2));
  // The index applies the reader's rule.
  for (const auto& v : {std::array<uint8_t, 3>{0, 9, 9}, std::array<uint8_t, 3>{1, 1, 7}, std::array<uint8_t, 3>{1, 2, 0}})
    EXPECT_EQ(ZG2DBInfo::checkVersion(v.data()), ZG2FileHeader::checkVersion(v.data())) << int(v[0]) << int(v[1]);
  // Nothing follows the version, so 8104 must be returned before the later fields are read.
  Mem bad({'z', 'o', 'r', 'c', 1, 0, 1});
  ZG2FileHeader h;
  EXPECT_EQ(h.read(bad.s), 8104u);
}

// A side of 0 would put the last corner at -1, and 0x80000000 does not fit the signed corners.
// Width and height are each tried beside a valid partner, so both need their own check.
TEST(ZG2FileHeader, SizesTheDecoderCannotAddressAreRefused) {
  const uint8_t v101[3] = {1, 0, 1};
  struct Case {
    uint32_t width, height;
    KX_STATUS expected;
  } cases[] = {
      {1, 1, 0},
      {ZG2_MAX_SIDE, 30, 0},
      {30, ZG2_MAX_SIDE, 0},
      {0, 80, 8101},
      {100, 0, 8101},
      {ZG2_MAX_SIDE + 1, 30, 8101},
      {30, 0x7FFFFFFF, 8101},
      {0x80000000, 30, 8101},
      {30, 0x80000000, 8101},
      {0xFFFFFFFF, 0xFFFFFFFF, 8101},
  };
  for (const Case& c : cases) {
    Mem m(header(v101, 1, {0xFF, 0xAC}, c.width, c.height));
    ZG2FileHeader h;
    ASSERT_EQ(h.read(m.s), c.expected) << c.width << " x " << c.height;
    if (c.expected == 0) {
      const ZG2Rect& support = h.getVirtualSupport();
      EXPECT_EQ(support.x1, int32_t(c.width - 1));
      EXPECT_EQ(support.y1, int32_t(c.height - 1));
    }
  }
}

TEST(ZG2FileHeader, WrittenSizesAndVersions) {
  ZG2FileHeader h(3, 4, 500, 300);
  Mem plain;
  ASSERT_EQ(h.write(plain.s), 0u);
  // Magic 4, version 3 and four 32-bit fields make 23 bytes; 4 levels add 3 * 4 + 1 = 13 offsets.
  EXPECT_EQ(plain.bytes().size(), 23u + 4 * 13);
  h.setVirtualSupport(ZG2Rect(0, 0, 99, 99), 2);
  Mem withSupport;
  ASSERT_EQ(h.write(withSupport.s), 0u);
  // The 22 bytes are the 2-byte marker and five 32-bit values.
  EXPECT_EQ(withSupport.bytes().size(), 23u + 4 * 13 + 22);
  // Read it back, with two bytes to end the optional sections.
  std::vector<uint8_t> bytes = withSupport.bytes();
  bytes.push_back(0xFF);
  bytes.push_back(0xAC);
  Mem back(bytes);
  ZG2FileHeader r;
  ASSERT_EQ(r.read(back.s), 0u);
  EXPECT_EQ(r.getVersion()[0], 1);
  EXPECT_EQ(r.getVersion()[1], 1);
  EXPECT_EQ(r.getVersion()[2], 0);
  EXPECT_EQ(r.getVirtualLevel(), 2);
  EXPECT_EQ(ZG2SubbandHeader::getBlockOffset(3, 2), 64);
}

TEST(ZG2BandData, CipheredTablesRoundTripAndDifferOnDisk) {
  ZG2BandData data(20, 10, 8, 4, 1.5f);
  // 20 x 10 in records of 8 x 4 gives 3 columns and 3 rows, the last ones cut short.
  ASSERT_EQ(data.getNumRecords(), 9u);
  uint8_t counts[16] = {0, 2, 3, 1};
  const uint8_t symbols[6] = {181, 182, 0, 5, 105, 101};
  data.setHuffman(counts, symbols);
  for (uint32_t i = 0; i < 9; ++i) data.setRecordOffset(i, 100 + i);
  Encryption cipher;
  cipher.setKey("content key");
  Mem plain, locked;
  ASSERT_EQ(data.write(plain.s, nullptr), 0u);
  ASSERT_EQ(data.write(locked.s, &cipher), 0u);
  const auto p = plain.bytes(), l = locked.bytes();
  ASSERT_EQ(p.size(), l.size());
  // The marker takes 2 bytes and the counts 16, so the six symbols (2 + 3 + 1) sit at 18 to 23.
  for (size_t i = 18; i < 24; ++i) EXPECT_NE(p[i], l[i]) << i;  // the whole symbol table
  EXPECT_EQ(std::memcmp(data.getHuffval(), symbols, 6), 0);     // the object is unchanged
  for (const auto* bytes : {&p, &l}) {
    Mem in(*bytes);
    ZG2BandData r;
    // The block size is passed in because the section stores just the record size; both are needed
    // to know that 9 offsets follow.
    ASSERT_EQ(r.read(in.s, 20, 10, bytes == &l ? &cipher : nullptr), 0u);
    EXPECT_EQ(std::memcmp(r.getBits(), counts, 16), 0);
    EXPECT_EQ(std::memcmp(r.getHuffval(), symbols, 6), 0);
    EXPECT_EQ(r.getBinWidth(), 1.5f);
    EXPECT_EQ(r.getRecordOffset(8), 108u);
  }
}

TEST(ZG2BandData, HostileSections) {
  // All 16 counts are 0, so the bin width follows them directly. It is given as bits, 1.0f by
  // default, so that NaN, infinity and -0 arrive exactly.
  auto section = [](uint32_t rw, uint32_t rh, uint32_t offsets, uint32_t binWidthBits = 0x3F800000) {
    std::vector<uint8_t> v = {0xFF, 0xAA};
    v.insert(v.end(), 16, 0);
    put32(v, binWidthBits);
    put32(v, rw);
    put32(v, rh);
    for (uint32_t i = 0; i < offsets; ++i) put32(v, 7);
    return v;
  };
  // An 8 x 8 block in 4 x 4 records needs 4 offsets, so 3 are too few. With 1 x 1 records, 60000 x
  // 60000 needs 3.6 billion offsets, or 14.4 billion bytes, a size that would wrap in 32 bits.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t blockW, blockH;
    KX_STATUS expected;
  } cases[] = {
      {"empty tables are fine", section(4, 4, 4), 8, 8, 0},
      {"record width 0", section(0, 4, 4), 8, 8, 8101},
      {"record height 0", section(4, 0, 4), 8, 8, 8101},
      {"record table beyond the data", section(1, 1, 4), 60000, 60000, 8101},
      {"truncated table", section(4, 4, 3), 8, 8, 8101},
      {"bin width NaN", section(4, 4, 4, 0x7FC00000), 8, 8, 8101},
      {"bin width negative NaN", section(4, 4, 4, 0xFFC00001), 8, 8, 8101},
      {"bin width infinite", section(4, 4, 4, 0x7F800000), 8, 8, 8101},
      {"bin width minus infinity", section(4, 4, 4, 0xFF800000), 8, 8, 8101},
      {"bin width 0", section(4, 4, 4, 0), 8, 8, 8101},
      {"bin width -0", section(4, 4, 4, 0x80000000), 8, 8, 8101},
      {"bin width -1", section(4, 4, 4, 0xBF800000), 8, 8, 8101},
      {"smallest positive bin width", section(4, 4, 4, 1), 8, 8, 0},
      {"largest bin width", section(4, 4, 4, 0x7F7FFFFF), 8, 8, 0},
      {"wrong marker", {0xFF, 0xAB}, 8, 8, 8106},
  };
  for (const Case& c : cases) {
    Mem m(c.bytes);
    ZG2BandData d;
    EXPECT_EQ(d.read(m.s, c.blockW, c.blockH, nullptr), c.expected) << c.name;
  }
}

}  // namespace
