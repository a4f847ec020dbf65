/*
 * Checks the LAN and Sun raster readers on small files built in memory, whose sample values follow
 * a formula or are spelled out in the test. Each test writes its bytes to a temporary directory,
 * opens them with a new reader and compares status, colour space and samples with values worked
 * out from the same input. Tables of damaged headers check that a given defect leads to its own
 * status. A last test runs in a child process with limited address space, because the status alone
 * cannot show that a size was refused before memory was requested.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_status.h"
#include "readers/LANImageReader.h"
#include "readers/SunRastImageReader.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_memoryLimit.h"
#include "support/kxt_rasterFiles.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

using kxt::lanValue;
using kxt::makeLAN;
using kxt::makeSun;
using kxt::putBE;
using kxt::putLE;
using kxt::SunHeader;

// Returns the status instead of checking it, so valid files and the error table can share the
// helper. The caller's reader is replaced and lets go of any earlier one.
KX_STATUS openLAN(const std::string& path, const std::string& content, RC<LANImageReader>& reader) {
  kxt::writeFile(path, content);
  reader = kxt::adopt(LANImageReader::create());
  return reader->initialize(KXFileSpec(path.c_str()), false);
}

// Same contract as openLAN: the file at path is overwritten, reader receives a new object, and
// judging the status is left to the caller.
KX_STATUS openSun(const std::string& path, const std::string& content, RC<SunRastImageReader>& reader) {
  kxt::writeFile(path, content);
  reader = kxt::adopt(SunRastImageReader::create());
  return reader->initialize(KXFileSpec(path.c_str()), false);
}

}  // namespace

TEST(LANImageReader, FourBandFilesAreRGBFromTheFirstThreeReversed) {
  kxt::TempDir dir;
  RC<LANImageReader> reader;
  // Four bands, 7 columns, 5 rows, 8-bit samples. The fourth band is stored in the file but not
  // delivered.
  ASSERT_EQ(openLAN(dir.file("a.lan"), makeLAN(4, 7, 5, false), reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGB);
  ASSERT_EQ(reader->getNumBands(), 3);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) {
      // Delivered band 0 is the file's third band and band 2 its first. The cast keeps the low
      // byte, as an 8-bit file can hold no more of lanValue.
      EXPECT_EQ(p.planes[0][r * 7 + c], uint8_t(lanValue(r, c, 2)));
      EXPECT_EQ(p.planes[1][r * 7 + c], uint8_t(lanValue(r, c, 1)));
      EXPECT_EQ(p.planes[2][r * 7 + c], uint8_t(lanValue(r, c, 0)));
    }
  // Zero cell sizes mean one unit per pixel.
  const KXIGeoCoord& g = reader->getGeoCoord();
  EXPECT_EQ(g.getX(), 1000.5);
  EXPECT_EQ(g.getY(), 2000.5);
  EXPECT_EQ(g.getXRes(), 1.0);
  EXPECT_EQ(g.getYRes(), -1.0);
}

TEST(LANImageReader, SixteenBitSamplesFromAnyColumn) {
  kxt::TempDir dir;
  for (int bands : {1, 3}) {
    RC<LANImageReader> reader;
    // Cell sizes of 2.5 and 3.0 are given here; the vertical one comes back negated, as -3.0,
    // since y falls from row to row.
    ASSERT_EQ(openLAN(dir.file("b.lan"), makeLAN(bands, 9, 4, true, 2.5f, 3.0f), reader), KX_STS_Success);
    EXPECT_EQ(reader->getColorSpace(), bands == 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_RGB);
    EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_UINT16);
    EXPECT_EQ(reader->getGeoCoord().getYRes(), -3.0);
    // Columns 3 to 7 and rows 1 to 3, so neither the first column nor the first row is read.
    const KXIScene scene(3, 1, 5, 3, 1.0);
    kxt::Planes p = kxt::readScene(*reader, scene, reader->getPixelProps());
    ASSERT_EQ(p.status, KX_STS_Success);
    // Scene position (0, 0) must equal file row 1, column 3. These three-band 16-bit files are
    // expected in file order, not reversed as in the test above.
    for (int b = 0; b < bands; ++b)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) ASSERT_EQ(p.at<uint16_t>(b, c, r, 5), lanValue(r + 1, c + 3, b));
  }
}

TEST(LANImageReader, HeaderErrorTable) {
  // Each damaged header starts from a valid 2 x 2 file and changes one thing, so the status can be
  // traced to that change.
  std::string badWord = makeLAN(1, 2, 2, false);
  badWord[0] = 'X';
  std::string packing = makeLAN(1, 2, 2, false);
  putLE(packing, 6, 1, 2);
  std::string huge = makeLAN(1, 2, 2, false);
  // Both size fields at 2147483647 give a product of about 4.6e18, far beyond 32 bits; size
  // arithmetic done in 32 bits would wrap to a small number.
  putLE(huge, 16, 0x7FFFFFFF, 4);
  putLE(huge, 20, 0x7FFFFFFF, 4);
  std::string negative = makeLAN(1, 2, 2, false);
  putLE(negative, 16, uint32_t(-5), 4);
  // The truncated entry needs 3 * 4 * 4 = 48 pixel bytes after the 128-byte header and gets 47, so
  // one missing byte is enough to be refused. "HEAD74" ends inside the header and gives the read
  // error instead.
  const struct {
    std::string content;
    KX_STATUS status;
  } cases[] = {
      {makeLAN(2, 2, 2, false), KX_STS_LANTwoBands},
      {makeLAN(0, 2, 2, false), KX_STS_LANTwoBands},
      {makeLAN(5, 2, 2, false), KX_STS_LANNumBands},
      {badWord, KX_STS_LANInternal},
      {packing, KX_STS_LANDatatype},
      {makeLAN(3, 4, 4, false).substr(0, 128 + 47), KX_STS_LANInternal},
      {huge, KX_STS_LANInternal},
      {negative, KX_STS_LANInternal},
      {std::string("HEAD74"), KX_STS_ImageCannotReadFile},
  };
  kxt::TempDir dir;
  for (const auto& c : cases) {
    RC<LANImageReader> reader;
    EXPECT_EQ(openLAN(dir.file("c.lan"), c.content, reader), c.status);
  }
  // Opened directly, because openLAN would create the file first.
  RC<LANImageReader> reader = kxt::adopt(LANImageReader::create());
  EXPECT_EQ(reader->initialize(KXFileSpec(dir.file("missing.lan").c_str()), false), KX_STS_ImageCannotOpenFile);
}

TEST(SunRastImageReader, BitmapRowsArePaddedAndInverted) {
  // Width 16 and depth 1: two bytes a row, already even; the last row ends the file.
  SunHeader h;
  h.width = 16;
  h.height = 3;
  h.depth = 1;
  // The explicit length is needed: the data contains a zero byte, where a plain C string would
  // end.
  const std::string pixels("\x80\x01\xFF\x00\x0F\xF0", 6);
  kxt::TempDir dir;
  RC<SunRastImageReader> reader;
  ASSERT_EQ(openSun(dir.file("bits.ras"), makeSun(h, "", pixels), reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  // Starts at column 6, inside the first byte, and crosses into the second at column 8.
  kxt::Planes p = kxt::readScene(*reader, KXIScene(6, 0, 10, 3, 1.0), reader->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 10; ++c) {
      const int x = c + 6;
      // The leftmost pixel is the highest bit. In row 0, x = 15 is the lowest bit of 0x01, set, so
      // 0 is expected; x = 6 is a clear bit of 0x80 and gives 255.
      const bool set = (uint8_t(pixels[r * 2 + x / 8]) >> (7 - x % 8)) & 1;
      ASSERT_EQ(p.planes[0][r * 10 + c], set ? 0 : 255) << r << " " << x;
    }
}

TEST(SunRastImageReader, ColourMapsAreLookedUp) {
  kxt::TempDir dir;
  SunHeader h;
  h.width = 3;  // rows of 3 index bytes padded to 4
  h.height = 2;
  h.mapType = 1;
  // Nine bytes are three entries, stored as three planes: all reds, then all greens, then all
  // blues.
  h.mapLength = 9;
  const std::string pixels("\x00\x01\x02\x00\x02\x07\x01\x00", 8);
  // When the three planes are equal the image is delivered as one gray band, otherwise as three.
  for (bool gray : {true, false}) {
    // Entry 1 is (50, 50, 50) or (50, 60, 70); index 7 lies beyond the map.
    const std::string map = gray ? std::string("\x0A\x32\x64\x0A\x32\x64\x0A\x32\x64", 9)
                                 : std::string("\x0A\x32\x64\x0A\x3C\x64\x0A\x46\x64", 9);
    RC<SunRastImageReader> reader;
    ASSERT_EQ(openSun(dir.file("map.ras"), makeSun(h, map, pixels), reader), KX_STS_Success);
    ASSERT_EQ(reader->getNumBands(), gray ? 1 : 3);
    const KXIPixelLookupTable* table = reader->getPixelLookupTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getTableSize(), 3u);
    // The table keeps the file's layout, plane after plane, not entry by entry.
    EXPECT_EQ(std::memcmp(table->getTableEntries(), map.data(), 9), 0);
    kxt::Planes p = kxt::readAll(*reader);
    ASSERT_EQ(p.status, KX_STS_Success);
    const int indexes[6] = {0, 1, 2, 2, 7, 1};
    // The index list leaves out the padding byte of each row. In the colour map, index 1 in band 1
    // reads map[4] = 0x3C, which is 60; index 7 has no entry and must give 0.
    for (int b = 0; b < (gray ? 1 : 3); ++b)
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.planes[b][i], indexes[i] < 3 ? uint8_t(map[b * 3 + indexes[i]]) : 0) << b << " " << i;
  }
}

TEST(SunRastImageReader, TrueColourOrders) {
  kxt::TempDir dir;
  // Type 3 stores red first, the other types blue first. At 32 bits, byte 0 of each pixel belongs
  // to no band, so the orders use bytes 1 to 3 only.
  const struct {
    uint32_t depth, type;
    bool reversedMagic;
    int order[3];  // file byte of each delivered band
  } cases[] = {
      {24, 1, false, {2, 1, 0}},
      {24, 0, true, {2, 1, 0}},
      {24, 3, false, {0, 1, 2}},
      {32, 1, false, {3, 2, 1}},
      {32, 3, false, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SunHeader h;
    h.width = 3;
    h.height = 2;
    h.depth = c.depth;
    h.type = c.type;
    // The usual magic with its four bytes in reverse order; the reader has to accept it too.
    if (c.reversedMagic) h.magic = 0x956aa659;
    const int n = int(c.depth / 8);
    // Rows are padded to an even length: 9 bytes become 10 at 24 bits, while 12 stay 12 at 32
    // bits.
    const int stride = (3 * n + 1) & ~1;
    std::string pixels(size_t(stride * 2), '\0');
    // Every byte names its row, pixel and position, with a maximum of 100 + 20 + 3 = 123, which
    // fits a signed char. Row 1, pixel 2 under order {2, 1, 0} gives 122 in band 0.
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < n; ++k) pixels[r * stride + x * n + k] = char(100 * r + 10 * x + k);
    RC<SunRastImageReader> reader;
    ASSERT_EQ(openSun(dir.file("rgb.ras"), makeSun(h, "", pixels), reader), KX_STS_Success);
    ASSERT_EQ(reader->getNumBands(), 3);
    kxt::Planes p = kxt::readAll(*reader);
    ASSERT_EQ(p.status, KX_STS_Success);
    for (int b = 0; b < 3; ++b)
      for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
          EXPECT_EQ(p.planes[b][r * 3 + x], 100 * r + 10 * x + c.order[b]) << c.depth << "/" << c.type;
  }
}

TEST(SunRastImageReader, HeaderErrorTable) {
  // Starts from a 2 x 2 header and applies the case's change, so a case spells out just the fields
  // that matter to it.
  auto with = [](auto change) {
    SunHeader h;
    h.width = 2;
    h.height = 2;
    change(h);
    return h;
  };
  const struct {
    SunHeader header;
    std::string map;
    KX_STATUS status;
  } cases[] = {
      {with([](SunHeader& h) { h.magic = 0x12345678; }), "", KX_STS_RASMagic},
      {with([](SunHeader& h) { h.depth = 16; }), "", KX_STS_RASDepth},
      {with([](SunHeader& h) { h.type = 2; }), "", KX_STS_RASEncoded},
      {with([](SunHeader& h) { h.type = 4; }), "", KX_STS_RASTIFF},
      {with([](SunHeader& h) { h.type = 5; }), "", KX_STS_RASIFF},
      {with([](SunHeader& h) { h.type = 0xffff; }), "", KX_STS_RASExperimental},
      {with([](SunHeader& h) { h.type = 9; }), "", KX_STS_RASType},
      {with([](SunHeader& h) { h.mapType = 2; }), "", KX_STS_RASRawColorMap},
      {with([](SunHeader& h) { h.mapType = 3; }), "", KX_STS_RASColorMapType},
      {with([](SunHeader& h) { h.mapType = 1, h.depth = 24, h.mapLength = 3; }), "abc", KX_STS_RASColorDepth},
      {with([](SunHeader& h) { h.mapType = 1, h.mapLength = 4; }), "abcd", KX_STS_RASColorMapLength},
      // Sizes beyond the file are refused before anything is allocated for them.
      {with([](SunHeader& h) { h.mapType = 1, h.mapLength = 0xFFFFFFF0; }), "", KX_STS_ImageCannotReadFile},
      {with([](SunHeader& h) { h.width = 0x7FFFFFFF, h.height = 0x7FFFFFFF; }), "", KX_STS_ImageCannotReadFile},
      {with([](SunHeader& h) { h.width = 0xFFFFFFFF; }), "", KX_STS_ImageCannotReadFile},
      {with([](SunHeader& h) { h.height = 3; }), "", KX_STS_ImageCannotReadFile},
  };
  kxt::TempDir dir;
  for (const auto& c : cases) {
    RC<SunRastImageReader> reader;
    // Four pixel bytes exactly fill a 2 x 2 image of depth 8. With height 3 the rows need 6, which
    // is why that case cannot be read.
    EXPECT_EQ(openSun(dir.file("e.ras"), makeSun(c.header, c.map, std::string(4, '\0')), reader), c.status)
        << c.header.depth << " " << c.header.type << " " << c.header.mapType;
  }
  RC<SunRastImageReader> reader;
  // Five bytes, the magic and one more, end inside the header. The length is given because the
  // last byte is zero.
  EXPECT_EQ(openSun(dir.file("short.ras"), std::string("\x59\xa6\x6a\x95\x00", 5), reader), KX_STS_ImageCannotReadFile);
}

TEST(SunRastImageReaderDeathTest, ColourMapBeyondTheFileIsRefusedBeforeItIsAllocated) {
  // A short read after a 4 GB allocation gives the same status as the size check: only
  // a cap on the address space tells them apart.
  SunHeader h;
  // The length is a multiple of three, 3 * 1431655760, so it is not refused for the reason that a
  // length of 4 is in the table above.
  h.width = 2, h.height = 2, h.mapType = 1, h.mapLength = 0xFFFFFFF0;
  kxt::TempDir dir;
  const std::string path = dir.file("map.ras");
  kxt::writeFile(path, makeSun(h, "", std::string(4, '\0')));
  // The cap of 512 MB holds in the child only. It exits with 0 for the expected status, 1 for
  // another and 2 if the cap could not be set, so a missing cap cannot pass as success.
  EXPECT_EXIT(
      {
        if (!kxt::limitAddressSpace(uint64_t(512) << 20))
          std::_Exit(2);
        RC<SunRastImageReader> reader = kxt::adopt(SunRastImageReader::create());
        std::_Exit(reader->initialize(KXFileSpec(path.c_str()), false) == KX_STS_ImageCannotReadFile ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
