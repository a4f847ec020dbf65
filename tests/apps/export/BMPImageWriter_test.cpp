/*
 * Checks BMP output byte by byte, against GDAL, and on input that has to be refused. A synthetic
 * reader supplies pixels whose values can be computed from position and band, so the expected
 * content needs no stored reference file. Data runs from that reader through the writer, which is
 * initialized with the stage, given an output and then handed a scene to write. Each test that
 * writes uses its own temporary directory, which also lets the last one show that a refusal leaves
 * nothing on disk.
 */
#include "apps/export/BMPImageWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/export/TIFFImageWriter.h"
#include "apps/export/exportTestUtil.h"
#include "support/kxt_files.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

kxt::PatternSpec pattern(uint32_t width, uint32_t height, uint16_t bands, KXIDataType type = KXI_DATATYPE_UINT8,
                         KXIColorSpace cs = KXI_COLORSPACE_INVALID) {
  kxt::PatternSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bands = bands;
  spec.dataType = type;
  spec.colorSpace = cs;
  spec.stripHeight = 2;
  spec.minMag = 0.5;
  return spec;
}

// Returns the first failing status, so a refusal by initialize reaches the caller without an
// output being set. A stripHeight of 0 leaves the writer's own strip height in place.
KX_STATUS writeBmp(KXIImageStage* stage, const std::string& path, const KXIScene& scene, uint32_t stripHeight = 0) {
  BMPImageWriter writer;
  KX_STATUS status = writer.initialize(stage);
  if (status != KX_STS_Success) return status;
  if (stripHeight != 0) writer.setStripHeight(stripHeight);
  status = writer.setOutputFileSpec(path.c_str());
  return status != KX_STS_Success ? status : writer.write(scene);
}

// Reads little-endian by starting at the highest byte: 36 04 00 00 in hex gives 0x436, or 1078.
// The uint8_t cast stops bytes of 0x80 and above from being sign-extended where char is signed.
uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + i]);
  return v;
}

uint16_t u16(const std::string& bytes, size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); }

}  // namespace

TEST(BMPImageWriter, FileLayout) {
  struct Case {
    const char* name;
    uint32_t columns, rows;
    uint16_t bands;
    uint32_t stride, offset, imageSize;
    uint16_t bits;
  };
  // Rows are padded to four bytes, so 3 gray bytes take 4 and 5 * 3 = 15 RGB bytes take 16. Gray
  // pixels start behind the palette, at 54 + 256 * 4 = 1078. The image size field is expected to
  // hold the unpadded 3 * 5 = 15 for gray and 0 for RGB.
  const Case cases[] = {
      {"gray 3 wide", 3, 5, 1, 4, 1078, 15, 8},
      {"gray 4 wide", 4, 2, 1, 4, 1078, 8, 8},
      {"rgb 5 wide", 5, 3, 3, 16, 54, 0, 24},
      {"rgb 4 wide", 4, 3, 3, 12, 54, 0, 24},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(pattern(c.columns, c.rows, c.bands));
    const std::string path = dir.file("out.bmp");
    ASSERT_EQ(writeBmp(reader.get(), path, KXIScene(0, 0, c.columns, c.rows, 1.0)), KX_STS_Success);
    const std::string bytes = kxt::readFile(path);
    // Fatal on a mismatch, because the checks below index into the string without bounds checks.
    ASSERT_EQ(bytes.size(), c.offset + c.stride * c.rows);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(u32(bytes, 2), bytes.size());
    EXPECT_EQ(u32(bytes, 6), 0u);
    EXPECT_EQ(u32(bytes, 10), c.offset);
    EXPECT_EQ(u32(bytes, 14), 40u);
    EXPECT_EQ(u32(bytes, 18), c.columns);
    EXPECT_EQ(u32(bytes, 22), c.rows);
    EXPECT_EQ(u16(bytes, 26), 1);
    EXPECT_EQ(u16(bytes, 28), c.bits);
    EXPECT_EQ(u32(bytes, 30), 0u);
    EXPECT_EQ(u32(bytes, 34), c.imageSize);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32(bytes, at), 0u);
    if (c.bands == 1)
      for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(u32(bytes, 54 + 4 * i), i | i << 8 | i << 16);
    // Rows bottom-up, blue-green-red, zero padding to the stride.
    for (uint32_t r = 0; r < c.rows; ++r) {
      // Row 0 is stored last: with 5 rows of stride 4 it starts at 1078 + 4 * 4 = 1094.
      const size_t row = c.offset + size_t(c.rows - 1 - r) * c.stride;
      for (uint32_t x = 0; x < c.columns; ++x)
        for (uint16_t b = 0; b < c.bands; ++b)
          ASSERT_EQ(uint8_t(bytes[row + x * c.bands + b]),
                    kxt::patternValue(KXI_DATATYPE_UINT8, x, r, uint16_t(c.bands - 1 - b)));
      for (size_t p = c.columns * c.bands; p < c.stride; ++p) ASSERT_EQ(bytes[row + p], 0);
    }
  }
}

TEST(BMPImageWriter, StripsAndGDALAgree) {
  kxt::TempDir dir;
  for (uint16_t bands : {uint16_t(1), uint16_t(3)}) {
    for (const KXIScene& scene : {KXIScene(1, 2, 19, 13, 1.0), KXIScene(0, 1, 11, 7, 0.5)}) {
      SCOPED_TRACE(testing::Message() << bands << " bands, mag " << scene.getMag());
      auto reader = kxt::makePatternReader(pattern(25, 17, bands));
      // A strip height of 64 covers either scene at once, while 3 cuts 13 rows into five strips,
      // the last with a single row. Equal files show that strip borders leave no trace.
      ASSERT_EQ(writeBmp(reader.get(), dir.file("one.bmp"), scene, 64), KX_STS_Success);
      ASSERT_EQ(writeBmp(reader.get(), dir.file("many.bmp"), scene, 3), KX_STS_Success);
      EXPECT_EQ(kxt::readFile(dir.file("one.bmp")), kxt::readFile(dir.file("many.bmp")));
      const kxe::Raster raster = kxe::gdalRead(dir.file("many.bmp"), "BMP");
      ASSERT_TRUE(raster.opened);
      EXPECT_EQ(raster.bands, bands);
      EXPECT_EQ(raster.samples, kxe::decode(*reader, scene));
    }
  }
}

TEST(BMPImageWriter, RefusalsCreateNothing) {
  EXPECT_EQ(BMPImageWriter::fileSize(3, 5, true), 54u + 1024 + 20);
  // Zero reports an image that can't be stored: a width of 2^31 exceeds the signed 32-bit maximum,
  // and 65536 * 65536 is already 2^32 bytes of pixels.
  EXPECT_EQ(BMPImageWriter::fileSize(0x80000000ull, 1, true), 0u);
  EXPECT_EQ(BMPImageWriter::fileSize(65536, 65536, true), 0u);
  EXPECT_EQ(BMPImageWriter::fileSize(65535, 65535, false), 0u);
  struct Case {
    const char* name;
    kxt::PatternSpec spec;
    KXIScene scene;
    KX_STATUS init, write;
  };
  // The 70000 * 70000 case needs 4.9 billion bytes, which passes initialize and is refused by
  // write. The other two end at initialize, so their write status of 0 is not looked at.
  const Case cases[] = {
      {"16-bit", pattern(4, 4, 1, KXI_DATATYPE_UINT16), KXIScene(0, 0, 4, 4, 1.0), KX_STS_WriterUnsupportedDatatype, 0},
      {"rgba", pattern(4, 4, 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGBA), KXIScene(0, 0, 4, 4, 1.0),
       KX_STS_WriterUnsupportedColorspace, 0},
      {"more than 4 GiB", pattern(70000, 70000, 1), KXIScene(0, 0, 70000, 70000, 1.0), KX_STS_Success,
       KX_STS_BMPCannotWrite},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(c.spec);
    BMPImageWriter writer;
    ASSERT_EQ(writer.initialize(reader.get()), c.init);
    if (c.init != KX_STS_Success) continue;
    ASSERT_EQ(writer.setOutputFileSpec(dir.file("big.bmp").c_str()), KX_STS_Success);
    EXPECT_EQ(writer.write(c.scene), c.write);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
