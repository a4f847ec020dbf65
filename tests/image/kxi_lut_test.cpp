/*
 * Checks a pixel lookup table that keeps its entries in one block, with the values of a whole band
 * stored together. Tests write entries singly or as a full colour map, then read them back as
 * pixels or look at the raw bytes to pin down the layout. The sample type and band count come from
 * the pixel given at construction, and values that do not match it are refused. Copies have their
 * own storage.
 */
#include "image/kxi_lut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Kestrimond;

namespace {

// A sample sits at band * table size + index. For entry 5 of 256 that is byte 5, 256 + 5 = 261 and
// 512 + 5 = 517.
TEST(KXIPixelLookupTableTest, EntriesAreBandMajorAndZeroFilled) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixelLookupTable table(rgb, 256);
  EXPECT_EQ(table.getTableSize(), 256u);
  const auto* block = static_cast<const unsigned char*>(table.getTableEntries());
  for (int i = 0; i < 768; ++i) ASSERT_EQ(block[i], 0) << i;

  KXIPixel value(rgb);
  const uint8_t values[] = {10, 20, 30};
  value.setSampleValuesUint8(values);
  ASSERT_EQ(table.setTableEntry(5, value), 0u);
  EXPECT_EQ(block[5], 10);
  EXPECT_EQ(block[261], 20);
  EXPECT_EQ(block[517], 30);

  // The caller owns the returned pixel, so it goes into a unique_ptr. It carries the colour space
  // and type of the table's pixel as well as the values.
  std::unique_ptr<KXIPixel> entry(table.getTableEntry(5));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->getColorSpace(), KXI_COLORSPACE_RGB);
  EXPECT_EQ(entry->getDataType(), KXI_DATATYPE_UINT8);
  EXPECT_EQ(entry->getSampleValueUint8(0), 10);
  EXPECT_EQ(entry->getSampleValueUint8(1), 20);
  EXPECT_EQ(entry->getSampleValueUint8(2), 30);
  EXPECT_EQ(entry->getSample(2).getColor(), KXI_COLOR_BLUE);
}

TEST(KXIPixelLookupTableTest, SetTableEntriesFromAColourMap) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixelLookupTable table(rgb, 256);
  std::vector<unsigned char> map(768);
  // Each band gets a different ramp, so swapped bands or a wrong offset would show up in the
  // entries read below.
  for (int i = 0; i < 256; ++i) {
    map[i] = static_cast<unsigned char>(i);
    map[256 + i] = static_cast<unsigned char>(255 - i);
    map[512 + i] = static_cast<unsigned char>(i / 2);
  }
  table.setTableEntries(map.data());
  for (unsigned i : {0u, 77u, 255u}) {
    std::unique_ptr<KXIPixel> entry(table.getTableEntry(i));
    EXPECT_EQ(entry->getSampleValueUint8(0), i);
    EXPECT_EQ(entry->getSampleValueUint8(1), 255 - i);
    EXPECT_EQ(entry->getSampleValueUint8(2), i / 2);
  }
  // A null map leaves the table as it was: entry 77 still has 255 - 77 = 178 in its second band.
  table.setTableEntries(nullptr);
  std::unique_ptr<KXIPixel> kept(table.getTableEntry(77));
  EXPECT_EQ(kept->getSampleValueUint8(1), 178);
}

TEST(KXIPixelLookupTableTest, SixteenBitTableLayout) {
  KXIPixel rgb16(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  KXIPixelLookupTable table(rgb16, 65536);
  KXIPixel value(rgb16);
  const uint16_t values[] = {1, 2, 0xBEEF};
  value.setSampleValuesUint16(values);
  ASSERT_EQ(table.setTableEntry(1, value), 0u);
  const auto* block = static_cast<const unsigned char*>(table.getTableEntries());
  uint16_t stored;
  // Offsets count samples and are then doubled for two-byte values: entry 1 of the third band is
  // at byte (131072 + 1) * 2 = 262146. Copying with memcpy avoids reading a uint16_t through a
  // byte pointer.
  std::memcpy(&stored, block + (2 * 65536 + 1) * 2, 2);
  EXPECT_EQ(stored, 0xBEEF);
  std::memcpy(&stored, block + (3 * 65536 - 1) * 2, 2);  // last byte pair of the 393216-byte block
  EXPECT_EQ(stored, 0);
}

TEST(KXIPixelLookupTableTest, CopiesAreIndependent) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXIPixelLookupTable table(gray, 4);
  KXIPixel value(gray);
  value.setSampleValueUint8(0, 9);
  ASSERT_EQ(table.setTableEntry(2, value), 0u);
  KXIPixelLookupTable copy(table);
  // The same pixel object is changed and written to the copy only, so the original must still hold
  // 9.
  value.setSampleValueUint8(0, 1);
  ASSERT_EQ(copy.setTableEntry(2, value), 0u);
  std::unique_ptr<KXIPixel> original(table.getTableEntry(2));
  std::unique_ptr<KXIPixel> changed(copy.getTableEntry(2));
  EXPECT_EQ(original->getSampleValueUint8(0), 9);
  EXPECT_EQ(changed->getSampleValueUint8(0), 1);
}

// A refused write returns 3 and must leave the block untouched; a read outside the table gives
// null. The index 0xFFFFFFFF also covers offset arithmetic that might wrap around.
TEST(KXIPixelLookupTableTest, IndexesAndValuesOutsideTheTableAreRefused) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXIPixelLookupTable table(rgb, 4);
  KXIPixel value(rgb);
  value.setSampleValuesUint8(static_cast<uint8_t>(7));
  struct Case {
    const char* what;
    unsigned index;
    KXIPixel pixel;
  };
  // The first two cases have a fitting pixel and a bad index, the last two a valid index and a
  // pixel of the wrong shape, so each check is tested by itself.
  const Case cases[] = {
      {"index equal to the size", 4, value},
      {"index far beyond", 0xFFFFFFFFu, value},
      {"too few bands", 0, KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8)},
      {"wider samples", 0, KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16)},
  };
  for (const Case& c : cases) EXPECT_EQ(table.setTableEntry(c.index, c.pixel), 3u) << c.what;
  const auto* block = static_cast<const unsigned char*>(table.getTableEntries());
  // Three bands of four one-byte entries make 12 bytes.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(table.getTableEntry(4), nullptr);
  EXPECT_EQ(table.getTableEntry(0xFFFFFFFFu), nullptr);
}

// Samples of different types have no common width, so even a pixel of the table's own make-up is
// refused.
TEST(KXIPixelLookupTableTest, MixedTypesGiveAnEmptyBlock) {
  KXISample samples[2] = {KXISample(0, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr),
                          KXISample(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr)};
  KXIPixel mixed(samples, 2, KXI_COLORSPACE_MULTISPECTRAL);
  KXIPixelLookupTable table(mixed, 16);
  KXIPixel value(mixed);
  EXPECT_EQ(table.setTableEntry(0, value), 3u);
  std::vector<unsigned char> map(64, 1);
  table.setTableEntries(map.data());  // copies 0 bytes
}

}  // namespace
