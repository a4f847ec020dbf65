/*
 * Tests the storage and addressing of KXISceneBuffer and its operations without blending: filling,
 * masking, packed import and export, band copies, byte swapping and clearing. A buffer holds one
 * plane per band, either its own or the caller's, and a window addresses a rectangle of its
 * parent's planes with the parent's row length. Many tests therefore work through a window and
 * then inspect the parent to see that nothing outside changed. Samples are written through
 * getSample and read back with u8 and u16.
 */
#include "image/kxi_sceneBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_status.h"
#include "support/kxt_maskPicture.h"

using namespace Kestrimond;

namespace {

unsigned char u8(const KXISceneBuffer& b, unsigned col, unsigned row, unsigned short band) {
  return *static_cast<const unsigned char*>(b.getSample(col, row, band));
}

uint16_t u16(const KXISceneBuffer& b, unsigned col, unsigned row, unsigned short band) {
  uint16_t v;
  std::memcpy(&v, b.getSample(col, row, band), 2);
  return v;
}

// Every sample of an 8-bit buffer gets band * 100 + row * 10 + col.
void numberSamples(KXISceneBuffer& b) {
  // The sum is cut to 8 bits and stays unambiguous for buffers of up to 10 columns and 10 rows
  // while it is below 256; the largest value used with three bands here is 211.
  for (unsigned short band = 0; band < b.getNumBands(); ++band)
    for (unsigned r = 0; r < b.getNumRows(); ++r)
      for (unsigned c = 0; c < b.getNumCols(); ++c)
        *static_cast<unsigned char*>(b.getSample(c, r, band)) = static_cast<unsigned char>(band * 100 + r * 10 + c);
}

// A mask from rows of runs; an empty inner list is an empty row.
void makeMask(KXIMask& mask, const std::vector<kxt::RunList>& rows) { ASSERT_EQ(kxt::maskFromRuns(mask, rows), 0u); }

KXIPixel mixedPixel() {
  KXISample samples[2] = {KXISample(0, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr),
                          KXISample(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr)};
  return KXIPixel(samples, 2, KXI_COLORSPACE_MULTISPECTRAL);
}

TEST(KXISceneBufferTest, OwnedPlanesAreZeroFilledAndAddressedByTheLayout) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  // With no planes given the buffer allocates its own, and a total column count of 0 falls back to
  // the 10 visible columns. The last sample is then at 3 * 10 + 9 = 39.
  KXISceneBuffer b(rgb, 10, 4, nullptr, 0);
  EXPECT_EQ(b.getTotalNumCols(), 10u);
  EXPECT_EQ(b.getNumPixels(), 40u);
  EXPECT_EQ(b.getSample(9, 3, 2), static_cast<unsigned char*>(b.getBandData(2)) + 39);
  for (unsigned short band = 0; band < 3; ++band)
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(static_cast<unsigned char*>(b.getBandData(band))[i], 0);
}

TEST(KXISceneBufferTest, CallerPlanesAreUsedAndNotFreed) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  std::vector<unsigned char> storage[3] = {std::vector<unsigned char>(64), std::vector<unsigned char>(64),
                                           std::vector<unsigned char>(64)};
  void* planes[3] = {storage[0].data(), storage[1].data(), storage[2].data()};
  {
    KXISceneBuffer b(rgb, 10, 4, planes, 16);
    // The row length is the caller's 16 and not the 10 visible columns: 3 * 16 + 9 = 57.
    EXPECT_EQ(b.getSample(9, 3, 0), storage[0].data() + 57);
  }
  // Destroying the buffer must not have freed the vectors' memory (ASan would report it).
  storage[0][57] = 1;
}

TEST(KXISceneBufferTest, WindowsShareTheParentsPlanes) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXISceneBuffer parent(rgb, 10, 4);
  // Without a size the window reaches to the parent's last column and row: 10 - 2 = 8 columns and
  // 4 - 1 = 3 rows. Its row length stays 10.
  KXISceneBuffer tail(parent, 2, 1);
  EXPECT_EQ(tail.getNumCols(), 8u);
  EXPECT_EQ(tail.getNumRows(), 3u);
  EXPECT_EQ(tail.getTotalNumCols(), 10u);
  EXPECT_EQ(tail.getSample(0, 0, 1), parent.getSample(2, 1, 1));

  KXISceneBuffer window(parent, 2, 1, 3, 2);
  KXIPixel value(rgb);
  // The single value goes to all three bands.
  value.setSampleValuesUint8(7);
  ASSERT_EQ(window.fill(value), 0u);
  for (unsigned short band = 0; band < 3; ++band) {
    int changed = 0;
    for (unsigned r = 0; r < 4; ++r)
      for (unsigned c = 0; c < 10; ++c) changed += u8(parent, c, r, band) == 7;
    EXPECT_EQ(changed, 6);
  }
  EXPECT_EQ(u8(parent, 2, 1, 0), 7);
  EXPECT_EQ(u8(parent, 4, 2, 0), 7);
  EXPECT_EQ(u8(parent, 5, 2, 0), 0);

  // Offsets add up: (1, 1) inside a window that starts at (2, 1) is the parent's (3, 2). The size
  // is taken from the window, 3 - 1 by 2 - 1, not from the parent.
  KXISceneBuffer nested(window, 1, 1);
  EXPECT_EQ(nested.getSample(0, 0, 2), parent.getSample(3, 2, 2));
  EXPECT_EQ(nested.getNumCols(), 2u);
  EXPECT_EQ(nested.getNumRows(), 1u);
}

TEST(KXISceneBufferTest, OffsetsBeyondFourGigaSamplesAreAddressedIn64Bits) {
  // A reserved, mostly untouched plane of 5 GB: only the pages written are backed.
  const size_t totalCols = 100000, totalRows = 50000;
  const size_t bytes = totalCols * totalRows;
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) GTEST_SKIP() << "cannot reserve 5 GB of address space";
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  void* planes[1] = {base};
  const unsigned colOffset = 5, rowOffset = 45000;  // 4.5 G samples in
  // Total size first, then offset, then window size. The planes belong to the caller, and the 2 by
  // 2 fill touches just a few pages of the reservation.
  KXISceneBuffer window(gray, totalCols, totalRows, colOffset, rowOffset, 2, 2, planes);
  KXIPixel value(gray);
  value.setSampleValueUint8(0, 0xAB);
  ASSERT_EQ(window.fill(value), 0u);
  auto* bytesAt = static_cast<unsigned char*>(base);
  // 5 + 45000 * 100000 = 4500000005. The cast widens the row offset before the multiplication, so
  // the expected position does not depend on 32-bit arithmetic.
  const size_t origin = colOffset + size_t{rowOffset} * totalCols;
  EXPECT_EQ(bytesAt[origin], 0xAB);
  EXPECT_EQ(bytesAt[origin + 1 + totalCols], 0xAB);
  // Where 32-bit offset arithmetic would have put the window.
  EXPECT_EQ(bytesAt[origin & 0xFFFFFFFFu], 0);
  munmap(base, bytes);
}

TEST(KXISceneBufferTest, FillTakesTheValueOfTheSourceBand) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  const unsigned short blueOnly[] = {2};
  // A pixel made from band 2 of rgb alone: destination band 0 remembers that it came from source
  // band 2, and 0xFFFF marks a source band that is not present.
  KXIPixel blue(rgb, blueOnly, 1);
  KXISceneBuffer b(blue, 3, 2);
  EXPECT_EQ(b.getDestinationBandIndex(2), 0);
  EXPECT_EQ(b.getDestinationBandIndex(1), 0xFFFF);
  EXPECT_EQ(b.getSourceBandIndex(0), 2);

  KXIPixel full(rgb);
  const uint8_t values[] = {10, 20, 30};
  full.setSampleValuesUint8(values);
  ASSERT_EQ(b.fill(full), 0u);
  // The stored value is 30, found through source band 2; matching by position would have given 10.
  // The two further bands of the full pixel are no obstacle.
  EXPECT_EQ(u8(b, 2, 1, 0), 30);

  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  // A one-band pixel has no source band 2 to take a value from, which is reported as a band count
  // mismatch.
  EXPECT_EQ(b.fill(gray), KX_STS_BandCountImpedanceMismatch);
  KXIPixel rgb16(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  EXPECT_EQ(b.fill(rgb16), KX_STS_DatatypeImpedanceMismatch);
  EXPECT_EQ(u8(b, 0, 0, 0), 30);  // nothing written by the refused fills
  // The single-band form ignores a pixel that lacks the source band.
  b.fill(gray, 0);
  EXPECT_EQ(u8(b, 0, 0, 0), 30);
}

TEST(KXISceneBufferTest, FillWritesEveryWidth) {
  // One type for each sample size of 1, 2, 4 and 8 bytes.
  const KXIDataType types[] = {KXI_DATATYPE_UINT8, KXI_DATATYPE_SINT16, KXI_DATATYPE_FLOAT32, KXI_DATATYPE_FLOAT64};
  for (KXIDataType type : types) {
    SCOPED_TRACE(type);
    KXIPixel p(KXI_COLORSPACE_MULTISPECTRAL, 2, type);
    // The value's bytes must differ from the zero fill in each type, or pixels outside the window
    // would compare as equal.
    p.setSampleValuesFromDouble(-3.0);
    KXISceneBuffer parent(p, 5, 3);
    KXISceneBuffer window(parent, 1, 1, 3, 1);
    ASSERT_EQ(window.fill(p), 0u);
    const size_t n = p.getSample(0).getNumBytes();
    for (unsigned short band = 0; band < 2; ++band)
      for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 5; ++c) {
          const bool inside = r == 1 && c >= 1 && c <= 3;
          const bool equal = std::memcmp(parent.getSample(c, r, band), p.getSampleValueAddr(band), n) == 0;
          EXPECT_EQ(equal, inside) << "band " << band << " at " << c << "," << r;
        }
  }
}

TEST(KXISceneBufferTest, AddAlignment) {
  // Value, alignment, expected result. Values are rounded up to the next multiple, exact multiples
  // and zero stay as they are, and alignments of 0 and 1 change nothing.
  const unsigned cases[][3] = {{13, 4, 16}, {16, 4, 16}, {13, 1, 13}, {13, 0, 13}, {0, 8, 0}, {1, 8, 8}};
  for (const auto& c : cases) EXPECT_EQ(KXISceneBuffer::addAlignment(c[0], c[1]), c[2]) << c[0] << " by " << c[1];
}

TEST(KXISceneBufferTest, PackedExportsOfAnRgbBuffer) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXISceneBuffer b(rgb, 2, 1);
  const unsigned char bip[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(b.importDataBIP(bip), 0u);

  void* block = nullptr;
  ASSERT_EQ(b.exportDataBIP(block), 0u);
  EXPECT_EQ(std::memcmp(block, bip, 6), 0);
  delete[] static_cast<unsigned char*>(block);

  void* bsq = nullptr;
  ASSERT_EQ(b.exportDataBSQ(bsq), 0u);
  // The two interleaved pixels 1,2,3 and 4,5,6 are regrouped by band: 1,4 then 2,5 then 3,6.
  const unsigned char expectedBsq[] = {1, 4, 2, 5, 3, 6};
  EXPECT_EQ(std::memcmp(bsq, expectedBsq, 6), 0);

  KXISceneBuffer back(rgb, 2, 1);
  // The cast to const void* selects the overload for one packed block, as opposed to the one below
  // that takes an array of planes.
  ASSERT_EQ(back.importDataBSQ(static_cast<const void*>(bsq)), 0u);
  for (unsigned short band = 0; band < 3; ++band)
    for (unsigned c = 0; c < 2; ++c) EXPECT_EQ(u8(back, c, 0, band), u8(b, c, 0, band));
  delete[] static_cast<unsigned char*>(bsq);

  void** planes = nullptr;
  ASSERT_EQ(b.exportDataBSQ(planes), 0u);
  EXPECT_EQ(static_cast<unsigned char*>(planes[1])[1], 5);
  KXISceneBuffer fromPlanes(rgb, 2, 1);
  ASSERT_EQ(fromPlanes.importDataBSQ(planes), 0u);
  EXPECT_EQ(u8(fromPlanes, 1, 0, 2), 6);
  // The planes form allocates each band separately as well as the pointer array, so the caller
  // frees three planes first and then the array that holds their addresses.
  for (int i = 0; i < 3; ++i) delete[] static_cast<unsigned char*>(planes[i]);
  delete[] planes;
}

TEST(KXISceneBufferTest, BipExportOfEightByteSamplesIsUnsupported) {
  KXIPixel doubles(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_FLOAT64);
  KXISceneBuffer b(doubles, 2, 2);
  void* block = nullptr;
  EXPECT_EQ(b.exportDataBIP(block), KX_STS_UnsupportedDatatype);
  // Deleting a null pointer does nothing, so this holds whether or not the refused export
  // allocated a block.
  delete[] static_cast<unsigned char*>(block);
}

TEST(KXISceneBufferTest, BipExportCopiesEachBandWithItsOwnSize) {
  // Band 0 has 1-byte samples, band 1 2-byte samples: 3 bytes per pixel. Copying
  // both with band 0's size would scramble the block; with band 1's it would overrun.
  KXISceneBuffer b(mixedPixel(), 2, 2);
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 2; ++c) {
      *static_cast<unsigned char*>(b.getSample(c, r, 0)) = static_cast<unsigned char>(10 * r + c);
      const uint16_t v = static_cast<uint16_t>(0x1000 * (r + 1) + c);
      std::memcpy(b.getSample(c, r, 1), &v, 2);
    }
  void* block = nullptr;
  ASSERT_EQ(b.exportDataBIP(block), 0u);
  const auto* bytes = static_cast<const unsigned char*>(block);
  // The 2-byte samples appear with the low byte first, so the table assumes a little-endian host:
  // 0x2001 in the last pixel is stored as 0x01, 0x20.
  const unsigned char expected[12] = {0, 0x00, 0x10, 1, 0x01, 0x10, 10, 0x00, 0x20, 11, 0x01, 0x20};
  EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);

  KXISceneBuffer back(mixedPixel(), 2, 2);
  ASSERT_EQ(back.importDataBIP(block), 0u);
  EXPECT_EQ(u16(back, 1, 1, 1), 0x2001);
  EXPECT_EQ(u8(back, 1, 1, 0), 11);
  delete[] static_cast<unsigned char*>(block);
}

TEST(KXISceneBufferTest, RoundTripsThroughWindowsOfLargerBuffers) {
  KXIPixel mixed = mixedPixel();
  KXISceneBuffer parent(mixed, 7, 5);
  KXISceneBuffer window(parent, 2, 1, 4, 3);
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c) {
      *static_cast<unsigned char*>(window.getSample(c, r, 0)) = static_cast<unsigned char>(r * 4 + c + 1);
      const uint16_t v = static_cast<uint16_t>(1000 + r * 4 + c);
      std::memcpy(window.getSample(c, r, 1), &v, 2);
    }
  struct Layout {
    const char* name;
    std::function<KX_STATUS(void*&)> out;
    std::function<KX_STATUS(KXISceneBuffer&, void*)> in;
  };
  const Layout layouts[] = {
      {"BIP", [&](void*& p) { return window.exportDataBIP(p); },
       [](KXISceneBuffer& b, void* p) { return b.importDataBIP(static_cast<const void*>(p)); }},
      {"BSQ", [&](void*& p) { return window.exportDataBSQ(p); },
       [](KXISceneBuffer& b, void* p) { return b.importDataBSQ(static_cast<const void*>(p)); }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    void* block = nullptr;
    ASSERT_EQ(layout.out(block), 0u);
    // The target sits at another offset in a parent of another width, so neither side can get by
    // with the other's row length or with packed rows.
    KXISceneBuffer other(mixed, 9, 6);
    KXISceneBuffer target(other, 3, 2, 4, 3);
    ASSERT_EQ(layout.in(target, block), 0u);
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 4; ++c) {
        EXPECT_EQ(u8(target, c, r, 0), u8(window, c, r, 0));
        EXPECT_EQ(u16(target, c, r, 1), u16(window, c, r, 1));
      }
    // Nothing outside the target window was touched.
    EXPECT_EQ(u8(other, 2, 2, 0), 0);
    EXPECT_EQ(u16(other, 7, 2, 1), 0);
    delete[] static_cast<unsigned char*>(block);
  }
}

TEST(KXISceneBufferTest, GeneralExportWithStrides) {
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  KXISceneBuffer b(rgb, 2, 2);
  numberSamples(b);
  // BIL with each row padded to 8 bytes: row r holds band 0's row, band 1's row, ...
  std::vector<unsigned char> bil(2 * 8 * 3 + 8, 0xEE);
  // The strides are in bytes: 1 between pixels, 24 between rows, 8 between bands. Band 2, row 1,
  // column 1 lands at 24 + 2 * 8 + 1 = 41 and holds 211, while the padding keeps its 0xEE.
  ASSERT_EQ(b.exportData(bil.data(), 1, 3 * 8, 8), 0u);
  EXPECT_EQ(bil[0], 0);
  EXPECT_EQ(bil[1], 1);
  EXPECT_EQ(bil[2], 0xEE);
  EXPECT_EQ(bil[8], 100);
  EXPECT_EQ(bil[16 + 1], 201);
  EXPECT_EQ(bil[24], 10);
  EXPECT_EQ(bil[24 + 16 + 1], 211);
}

TEST(KXISceneBufferTest, ApplyMaskWritesOnlyCoveredColumnsAndRows) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXISceneBuffer b(gray, 4, 4);
  KXIMask mask;
  // The first run is cut to columns 0 to 2, and the second lies wholly right of the 4 columns and
  // covers nothing. Rows 2 and 3 have no mask row and count as uncovered.
  makeMask(mask, {{{-5, 2}}, {{6, 9}}});
  KXIPixel value(gray);
  value.setSampleValueUint8(0, 9);
  ASSERT_EQ(b.applyMask(mask, value), 0u);
  const unsigned char expected[4][4] = {{9, 9, 9, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(u8(b, c, r, 0), expected[r][c]) << c << "," << r;

  KXIMask full;
  makeMask(full, {{{0, 3}}, {{0, 3}}});
  ASSERT_EQ(b.applyMask(full, value), 0u);
  EXPECT_EQ(u8(b, 3, 1, 0), 9);
  // The mask has two rows, so row 2 stays at zero even though both rows are fully covered.
  EXPECT_EQ(u8(b, 0, 2, 0), 0);
  KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  EXPECT_EQ(b.applyMask(full, rgb), KX_STS_DatatypeImpedanceMismatch);
}

TEST(KXISceneBufferTest, ImportDataBandCopiesTheCommonArea) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXISceneBuffer source(gray, 6, 6);
  numberSamples(source);
  KXISceneBuffer dest(gray, 4, 8);
  // Destination band, source, source band. The common area is min(4, 6) = 4 columns by min(8, 6) =
  // 6 rows, and destination rows 6 and 7 keep their zeros.
  ASSERT_EQ(dest.importDataBand(0, source, 0), 0u);
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(u8(dest, c, r, 0), r < 6 ? r * 10 + c : 0) << c << "," << r;
}

TEST(KXISceneBufferTest, ImportDataBandUnderAMaskWithFewerRows) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXISceneBuffer source(gray, 5, 3);
  numberSamples(source);
  KXISceneBuffer dest(gray, 5, 3);
  KXIMask mask;
  // Columns 1 to 2 and 4 are copied in row 0, since the run to 10 is cut at the last column. Row 1
  // has a mask row without runs and row 2 has none; both stay untouched.
  makeMask(mask, {{{1, 2}, {4, 10}}, {}});
  ASSERT_EQ(dest.importDataBand(0, source, 0, &mask), 0u);
  const unsigned char expected[3][5] = {{0, 1, 2, 0, 4}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(u8(dest, c, r, 0), expected[r][c]) << c << "," << r;
}

TEST(KXISceneBufferTest, ByteSwapReversesMultiByteSamplesOnly) {
  KXIPixel mixed = mixedPixel();
  KXISceneBuffer parent(mixed, 3, 2);
  KXISceneBuffer window(parent, 1, 0, 2, 1);
  const uint16_t v = 0x1234;
  std::memcpy(window.getSample(0, 0, 1), &v, 2);
  std::memcpy(parent.getSample(0, 0, 1), &v, 2);  // outside the window
  *static_cast<unsigned char*>(window.getSample(0, 0, 0)) = 0x56;
  window.byteSwap();
  // The 2-byte sample is reversed inside the window, while its neighbour in the parent and the
  // 1-byte band keep their values. A second swap restores the original.
  EXPECT_EQ(u16(window, 0, 0, 1), 0x3412);
  EXPECT_EQ(u16(parent, 0, 0, 1), 0x1234);
  EXPECT_EQ(u8(window, 0, 0, 0), 0x56);
  window.byteSwap();
  EXPECT_EQ(u16(window, 0, 0, 1), 0x1234);

  KXIPixel d(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_FLOAT64);
  KXISceneBuffer doubles(d, 1, 1);
  const uint64_t x = 0x0102030405060708ull;
  std::memcpy(doubles.getBandData(0), &x, 8);
  doubles.byteSwap();
  uint64_t y;
  std::memcpy(&y, doubles.getBandData(0), 8);
  EXPECT_EQ(y, 0x0807060504030201ull);
}

TEST(KXISceneBufferTest, ZeroClearsOnlyTheWindow) {
  KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXISceneBuffer parent(gray, 4, 3);
  // The pattern gives row 1 the values 10 to 13 and row 2 the values 20 to 23, so the 13 and 21
  // checked below show that the samples right of and under the window survived.
  numberSamples(parent);
  KXISceneBuffer window(parent, 1, 1, 2, 1);
  window.zero();
  EXPECT_EQ(u8(parent, 1, 1, 0), 0);
  EXPECT_EQ(u8(parent, 2, 1, 0), 0);
  EXPECT_EQ(u8(parent, 3, 1, 0), 13);
  EXPECT_EQ(u8(parent, 1, 2, 0), 21);
}

}  // namespace
