/*
 * Checks a writer that stores a scene as raw samples with a text header beside it. The tests send
 * pattern readers through writeRaw() and then look at the result in several ways: the exact header
 * text, single header lines, the bytes at computed offsets, and the pixels as read back by our own
 * reader and by GDAL. Other tests make a write fail and look at what is left in the directory. The
 * files go to temporary directories, and the header takes the data file's name with the extension
 * hdr.
 */
#include "apps/export/kxi_bbbImageWriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/export/exportTestUtil.h"
#include "image/kxi_geoCoord.h"
#include "readers/kxi_bbbImageReader.h"
#include "support/kxt_files.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// The 17 rows make five strips, the last with one row. minMag 0.5 lets the tests read at half
// resolution. The geo coordinate has x steps of 0.5 and y steps of -0.25, so an error that mixes
// up the axes or the sign shows in the header.
kxt::PatternSpec pattern(uint16_t bands, KXIDataType type, KXIColorSpace cs = KXI_COLORSPACE_INVALID) {
  kxt::PatternSpec spec;
  spec.width = 23;
  spec.height = 17;
  spec.bands = bands;
  spec.dataType = type;
  spec.colorSpace = cs;
  spec.stripHeight = 4;
  spec.minMag = 0.5;
  spec.geoCoord = KXIGeoCoord(1000.25, 2000.5, 0.5, -0.25, 0, 0, nullptr);
  return spec;
}

// Runs the writer in its needed order: the stage first, then the format settings, then the output
// path, then the scene. The first failing status is returned and the later steps are skipped. A
// stripHeight of 0 keeps the writer's own choice.
KX_STATUS writeRaw(KXIImageStage* stage, const std::string& path, const KXIScene& scene, KXILayout layout,
                   KXIEndian order, uint32_t stripHeight = 0) {
  KXIBBBImageWriter writer;
  KX_STATUS status = writer.initialize(stage);
  if (status != KX_STS_Success) return status;
  writer.setLayout(layout);
  writer.setByteOrder(order);
  if (stripHeight != 0) writer.setStripHeight(stripHeight);
  status = writer.setOutputFileSpec(path.c_str());
  return status != KX_STS_Success ? status : writer.write(scene);
}

// Splits at newlines. A final newline adds no empty line, while text after the last newline still
// counts as one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the length is far too large, which substr cuts to
    // the rest of the text.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Searching backwards from position 0 can match only at the start of the line. Since a prefix is
// enough, "COLORSPACE" in an absent list rules out the line with any value.
bool hasLine(const std::vector<std::string>& all, const std::string& prefix) {
  for (const std::string& line : all)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// Compares the whole file, so the order of the lines and the number of digits are fixed too. The
// corner is 1000.25 + 4 * 0.5 = 1002.25 and 2000.5 - 4 * 0.25 = 1999.5. YDIM is written without
// the minus sign of the y step.
TEST(BBBImageWriter, HeaderOfAScene) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(pattern(1, KXI_DATATYPE_UINT16));
  ASSERT_EQ(writeRaw(reader.get(), dir.file("out.bil"), KXIScene(2, 2, 10, 6, 0.5), KXI_LAYOUT_BIL, KXI_ENDIAN_BIG),
            KX_STS_Success);
  // Pixel (2, 2) at 1/2 is (4, 4) at full resolution; the resolutions double.
  EXPECT_EQ(kxt::readFile(dir.file("out.hdr")),
            "BYTEORDER M\nLAYOUT BIL\nNROWS 6\nNCOLS 10\nNBANDS 1\nNBITS 16\nDATATYPE U16\n"
            "ULXMAP 1002.250000000000000\nULYMAP 1999.500000000000000\nXDIM 1.000000000000000\n"
            "YDIM 0.500000000000000\n");
}

// The cases fix when optional lines appear. BYTEORDER needs both an explicit order and samples
// wider than one byte, so 8-bit RGB asked for as big endian has none. Gray, RGB and multispectral
// images get no COLORSPACE line, and the float case must state its dynamic range.
TEST(BBBImageWriter, HeaderLinesFollowTheImage) {
  struct Case {
    const char* name;
    uint16_t bands;
    KXIDataType type;
    KXIColorSpace cs;
    KXIEndian order;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"8-bit rgb", 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB, KXI_ENDIAN_BIG, {"DATATYPE U8"},
       {"BYTEORDER", "COLORSPACE", "DYNAMICRANGE"}},
      {"16-bit gray host order", 1, KXI_DATATYPE_UINT16, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_HOST, {"DATATYPE U16"},
       {"BYTEORDER", "COLORSPACE"}},
      {"16-bit little", 1, KXI_DATATYPE_SINT16, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_LITTLE,
       {"BYTEORDER I", "DATATYPE S16"}, {}},
      {"multispectral", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_MULTISPECTRAL, KXI_ENDIAN_HOST, {"NBANDS 4"},
       {"COLORSPACE"}},
      {"rgba", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGBA, KXI_ENDIAN_HOST, {"COLORSPACE RGBA"}, {}},
      {"gray alpha premultiplied", 2, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALEALPHA_PM, KXI_ENDIAN_HOST,
       {"COLORSPACE GRAYALPHA_PM"}, {}},
      {"multispectral alpha premultiplied", 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_MULTISPECTRALA_PM, KXI_ENDIAN_HOST,
       {"COLORSPACE MULTISPETRALA_PM"}, {}},
      {"cmyk", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_CMYK, KXI_ENDIAN_HOST, {"COLORSPACE CMYK"}, {}},
      {"float", 1, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_BIG,
       {"BYTEORDER M", "DATATYPE F32", "DYNAMICRANGEMIN 0.000000", "DYNAMICRANGEMAX 1.000000"}, {}},
      {"double", 2, KXI_DATATYPE_FLOAT64, KXI_COLORSPACE_MULTISPECTRAL, KXI_ENDIAN_LITTLE, {"DATATYPE F64"}, {}},
      {"uint32", 1, KXI_DATATYPE_UINT32, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_LITTLE, {"DATATYPE U32", "NBITS 32"}, {}},
      {"sint32", 1, KXI_DATATYPE_SINT32, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_LITTLE, {"DATATYPE S32"}, {}},
      {"sint8", 1, KXI_DATATYPE_SINT8, KXI_COLORSPACE_GRAYSCALE, KXI_ENDIAN_LITTLE, {"DATATYPE S8"}, {"BYTEORDER"}},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(pattern(c.bands, c.type, c.cs));
    // The cases share one file name, so each write has to replace the header of the case before
    // it.
    ASSERT_EQ(writeRaw(reader.get(), dir.file("h.bip"), KXIScene(0, 0, 5, 5, 1.0), KXI_LAYOUT_BIP, c.order),
              KX_STS_Success);
    const auto all = lines(kxt::readFile(dir.file("h.hdr")));
    for (const std::string& p : c.present) EXPECT_TRUE(hasLine(all, p)) << p;
    for (const std::string& a : c.absent) EXPECT_FALSE(hasLine(all, a)) << a;
  }
}

// The header has one pair of range lines for the whole image. Bands of 0 to 10 and 5 to 20 give
// the lowest minimum, 0, and the highest maximum, 20.
TEST(BBBImageWriter, DynamicRangeLinesSpanTheBands) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(pattern(2, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_MULTISPECTRAL));
  KXIPixel lo(reader->getPixelProps()), hi(reader->getPixelProps());
  lo.setSampleValueFloat32(0, 0);
  lo.setSampleValueFloat32(1, 5);
  hi.setSampleValueFloat32(0, 10);
  hi.setSampleValueFloat32(1, 20);
  ASSERT_EQ(reader->overrideDynamicRange(lo, hi), KX_STS_Success);
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale() call may overwrite the string it returned.
  const std::string saved = old != nullptr ? old : "C";
  // If the locale isn't installed, the call changes nothing and the test runs with the current
  // one. Where it is, numbers must still be written with a point, or the header lines wouldn't
  // match.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma where the machine has it
  const KX_STATUS status =
      writeRaw(reader.get(), dir.file("r.bsq"), KXIScene(0, 0, 3, 3, 1.0), KXI_LAYOUT_BSQ, KXI_ENDIAN_HOST);
  // Restored before the status is asserted, because a failing ASSERT leaves the function and the
  // comma would carry over into later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(status, KX_STS_Success);
  const auto all = lines(kxt::readFile(dir.file("r.hdr")));
  EXPECT_TRUE(hasLine(all, "DYNAMICRANGEMIN 0.000000"));
  EXPECT_TRUE(hasLine(all, "DYNAMICRANGEMAX 20.000000"));
  EXPECT_TRUE(hasLine(all, "ULXMAP 1000.250000000000000"));
}

TEST(BBBImageWriter, LayoutsAndByteOrders) {
  // Two bands of 16-bit samples, 3 columns, 4 rows.
  kxt::PatternSpec spec = pattern(2, KXI_DATATYPE_UINT16, KXI_COLORSPACE_MULTISPECTRAL);
  spec.width = 3;
  spec.height = 4;
  // The image is only 3 by 4 pixels and is written at full resolution, so the reduced sizes of
  // pattern() aren't wanted.
  spec.minMag = 1;
  auto reader = kxt::makePatternReader(spec);
  auto value = [](uint32_t c, uint32_t r, uint16_t b) {
    return uint16_t(kxt::patternValue(KXI_DATATYPE_UINT16, c, r, b));
  };
  kxt::TempDir dir;
  for (KXILayout layout : {KXI_LAYOUT_BIP, KXI_LAYOUT_BIL, KXI_LAYOUT_BSQ}) {
    for (KXIEndian order : {KXI_ENDIAN_HOST, KXI_ENDIAN_LITTLE, KXI_ENDIAN_BIG}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " order " << order);
      // The strip height is only a matter of buffering and must not show in the file. This matters
      // most for BSQ, where the rows of one strip belong in separate band planes.
      for (uint32_t strip : {1u, 2u, 4u}) {
        const std::string path = dir.file("d" + std::to_string(strip) + ".raw");
        ASSERT_EQ(writeRaw(reader.get(), path, KXIScene(0, 0, 3, 4, 1.0), layout, order, strip), KX_STS_Success);
      }
      const std::string bytes = kxt::readFile(dir.file("d1.raw"));
      // 3 columns * 4 rows * 2 bands * 2 bytes.
      ASSERT_EQ(bytes.size(), 48u);
      EXPECT_EQ(kxt::readFile(dir.file("d2.raw")), bytes);
      EXPECT_EQ(kxt::readFile(dir.file("d4.raw")), bytes);
      for (uint16_t b = 0; b < 2; ++b) {
        for (uint32_t r = 0; r < 4; ++r) {
          for (uint32_t c = 0; c < 3; ++c) {
            // Byte offset of the sample. Column 1, row 2, band 1 is at ((2 * 3 + 1) * 2 + 1) * 2 =
            // 30 in BIP, at ((2 * 2 + 1) * 3 + 1) * 2 = 32 in BIL, and at 24 + (2 * 3 + 1) * 2 =
            // 38 in BSQ, where a band plane takes 24 bytes.
            size_t at = 0;
            if (layout == KXI_LAYOUT_BIP) at = ((r * 3 + c) * 2 + b) * 2;
            else if (layout == KXI_LAYOUT_BIL) at = ((r * 2 + b) * 3 + c) * 2;
            else at = b * 24 + (r * 3 + c) * 2;
            const uint8_t hi = uint8_t(bytes[at]), lo = uint8_t(bytes[at + 1]);
            // Host order is decoded with the low byte first, like little endian, so the test
            // expects a little-endian machine.
            const uint16_t v = order == KXI_ENDIAN_BIG ? uint16_t(hi << 8 | lo) : uint16_t(lo << 8 | hi);
            ASSERT_EQ(v, value(c, r, b)) << "band " << b << " at " << c << "," << r;
          }
        }
      }
    }
  }
}

TEST(BBBImageWriter, OurReaderAndGDALReadTheOutput) {
  struct Case {
    uint16_t bands;
    KXIDataType type;
    KXIColorSpace cs;
  };
  const Case cases[] = {
      {1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE},      {3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB},
      {4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGBA},           {2, KXI_DATATYPE_UINT16, KXI_COLORSPACE_MULTISPECTRAL},
      {1, KXI_DATATYPE_SINT16, KXI_COLORSPACE_GRAYSCALE},     {1, KXI_DATATYPE_SINT8, KXI_COLORSPACE_GRAYSCALE},
      {1, KXI_DATATYPE_UINT32, KXI_COLORSPACE_GRAYSCALE},     {3, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_RGB},
      {1, KXI_DATATYPE_FLOAT64, KXI_COLORSPACE_GRAYSCALE},
  };
  // The second scene is an offset part at half resolution. The written file knows nothing of that:
  // it is a 9 by 7 image of its own, so it is read back from (0, 0) at magnification 1.
  const KXIScene scenes[] = {KXIScene(0, 0, 23, 17, 1.0), KXIScene(3, 1, 9, 7, 0.5)};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    for (KXILayout layout : {KXI_LAYOUT_BIP, KXI_LAYOUT_BIL, KXI_LAYOUT_BSQ}) {
      for (KXIEndian order : {KXI_ENDIAN_LITTLE, KXI_ENDIAN_BIG}) {
        for (const KXIScene& scene : scenes) {
          SCOPED_TRACE(testing::Message() << "type " << c.type << " bands " << c.bands << " layout " << layout
                                          << " order " << order << " mag " << scene.getMag());
          auto reader = kxt::makePatternReader(pattern(c.bands, c.type, c.cs));
          const std::string path = dir.file("rt.raw");
          ASSERT_EQ(writeRaw(reader.get(), path, scene, layout, order), KX_STS_Success);
          // Decoded straight from the source for the same scene, so the comparisons cover the
          // writer and the reading side without using the pattern formula.
          const auto expected = kxe::decode(*reader, scene);
          KXIBBBImageReader* back = KXIBBBImageReader::create();
          ASSERT_EQ(back->initialize(path.c_str(), false), KX_STS_Success);
          EXPECT_EQ(back->getDataType(), c.type);
          EXPECT_EQ(back->getNumBands(), c.bands);
          EXPECT_EQ(kxe::decode(*back, KXIScene(0, 0, scene.getNumCols(), scene.getNumRows(), 1.0)), expected);
          // Released before the next round writes to the same path again.
          back->release();
          // GDAL's EHdr driver knows unsigned samples of full precision.
          if (c.type == KXI_DATATYPE_UINT8 || c.type == KXI_DATATYPE_UINT16 || c.type == KXI_DATATYPE_UINT32) {
            // Naming the driver keeps another one from claiming the raw file, and it makes GDAL
            // depend on the header we wrote.
            const kxe::Raster raster = kxe::gdalRead(path, "EHdr");
            ASSERT_TRUE(raster.opened);
            EXPECT_EQ(raster.width, scene.getNumCols());
            EXPECT_EQ(raster.bands, c.bands);
            EXPECT_EQ(raster.samples, expected);
          }
        }
      }
    }
  }
}

// A failed write must look as if it had never been started. New files must not appear, and files
// already there must keep their old content, so the writer can't truncate the target before it
// knows the write succeeded.
TEST(BBBImageWriter, FailedWriteLeavesNeitherDataNorHeader) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing files" : "new files");
    kxt::TempDir dir;
    if (existing) {
      kxt::writeFile(dir.file("out.bil"), "old data");
      kxt::writeFile(dir.file("out.hdr"), "old header");
    }
    kxt::PatternSpec spec = pattern(1, KXI_DATATYPE_UINT8);
    // Strips count from 0, so the failure comes at the third of five, when earlier strips may
    // already have been written.
    spec.failStripIndex = 2;
    auto reader = kxt::makePatternReader(spec);
    EXPECT_EQ(writeRaw(reader.get(), dir.file("out.bil"), KXIScene(0, 0, 23, 17, 1.0), KXI_LAYOUT_BIL, KXI_ENDIAN_HOST),
              1);
    std::vector<std::string> names;
    // Lists everything in the directory, so a temporary file left under another name fails the
    // test as well.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // The directory iterator has no defined order, and the comparison needs one.
    std::sort(names.begin(), names.end());
    if (existing) {
      EXPECT_EQ(names, (std::vector<std::string>{"out.bil", "out.hdr"}));
      EXPECT_EQ(kxt::readFile(dir.file("out.bil")), "old data");
      EXPECT_EQ(kxt::readFile(dir.file("out.hdr")), "old header");
    } else {
      EXPECT_TRUE(names.empty());
    }
  }
}

// The refusal must also leave the directory empty, with no data file lacking its header.
TEST(BBBImageWriter, PaletteHeaderIsRefused) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(pattern(1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_PALETTE));
  EXPECT_EQ(writeRaw(reader.get(), dir.file("p.bip"), KXIScene(0, 0, 3, 3, 1.0), KXI_LAYOUT_BIP, KXI_ENDIAN_HOST),
            KX_STS_UnsupportedDatatype);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
