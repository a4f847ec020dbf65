// JPEG reader: 8-bit fixtures written with libjpeg-turbo and 12-bit ones with GDAL's JPEG
// driver decode to what GDAL decodes (or to the stored values where GDAL converts).
#include "readers/JpegImageReader.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxt_gdalFiles.h"
#include "support/kxt_jpegWriter.h"
#include "support/kxt_memoryLimit.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

struct JpegSpec {
  uint32_t width = 40, height = 27;
  int components = 3;
  kxt::JpegColour inSpace = kxt::JpegColour::RGB;
  int restartRows = 0;
  int componentIdBase = -1;  // -1: libjpeg's own numbering
  int quality = 90;
  bool progressive = false;
};

// Ramps plus a 4 x 4 checkerboard, kept to the low eight bits. Column 39, row 26, k = 2 gives 195
// + 234 + 120 + 40 = 589, stored as 77.
uint8_t pattern(uint32_t c, uint32_t r, int k) { return uint8_t((c * 5 + r * 9 + k * 60 + ((c / 4 + r / 4) % 2) * 40) & 0xFF); }

// The 8-bit counterpart of a 12-bit encoding: twelveBit keeps its default, and the samples still
// travel as uint16_t because encodeJpeg takes that type for either depth.
std::vector<uint8_t> encode8(const JpegSpec& s) {
  kxt::JpegEncoding e;
  e.width = s.width, e.height = s.height, e.components = s.components, e.inSpace = s.inSpace;
  e.restartRows = s.restartRows, e.componentIdBase = s.componentIdBase, e.quality = s.quality;
  e.progressive = s.progressive;
  std::vector<uint16_t> samples;
  for (uint32_t r = 0; r < s.height; ++r)
    for (uint32_t c = 0; c < s.width; ++c)
      for (int k = 0; k < s.components; ++k) samples.push_back(pattern(c, r, k));
  return kxt::encodeJpeg(e, samples);
}

// Truncating lets a test write case after case to one path. The stream closes when the function
// returns, so the bytes are in the file before a reader opens it.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Opens a file and checks the status without stopping the test; the reader is returned in either
// case, so error tests can simply drop it.
RC<JpegImageReader> openFile(const std::string& path, KX_STATUS expected = KX_STS_Success) {
  JpegImageReader* reader = JpegImageReader::create();
  // Must come before release(): the holder's reference keeps the reader alive once the one from
  // create() is given up, and leaves the holder as sole owner.
  RC<JpegImageReader> holder(reader);
  reader->release();
  EXPECT_EQ(reader->initialize(KXFileSpec(path.c_str()), false), expected);
  return holder;
}

// Band-sequential samples of the whole scene as doubles.
std::vector<double> readScene(KXIImageStage& stage, const KXIScene& scene, KX_STATUS expected = KX_STS_Success) {
  // The buffer is as large as the scene, not the image, so its row 0 and column 0 are the scene's
  // upper left corner.
  KXISceneBuffer buffer(stage.getPixelProps(), scene.getNumCols(), scene.getNumRows());
  // The samples are collected whatever the status was, so callers that expect a failure ignore the
  // returned values.
  EXPECT_EQ(stage.read(scene, buffer), expected);
  std::vector<double> values;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r)
      for (int c = 0; c < scene.getNumCols(); ++c) {
        // Rows are stepped by the buffer's own row length, which is a separate property from the
        // scene's width.
        const size_t i = size_t(r) * buffer.getTotalNumCols() + c;
        // The pointer type must follow the stage's data type: with the wrong one the index would
        // land on other bytes.
        if (stage.getDataType() == KXI_DATATYPE_UINT8)
          values.push_back(static_cast<const uint8_t*>(buffer.getBandData(b))[i]);
        else
          values.push_back(static_cast<const uint16_t*>(buffer.getBandData(b))[i]);
      }
  return values;
}

// GDAL's decode of the same file, band-sequential.
std::vector<double> gdalDecode(const std::string& path, const KXIScene& scene, const char* const* options = nullptr) {
  GDALAllRegister();
  const char* drivers[] = {"JPEG", nullptr};
  // The driver list keeps any other GDAL driver from opening the file, so the reference values
  // come from the JPEG driver.
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, drivers, options, nullptr);
  EXPECT_NE(ds, nullptr);
  std::vector<double> values;
  // The failed expectation above does not end the function; without this return the null handle
  // would go on to GDAL.
  if (ds == nullptr)
    return values;
  const int cols = scene.getNumCols(), rows = scene.getNumRows();
  std::vector<double> band(size_t(cols) * rows);
  for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
    // The output size equals the window size, so GDAL copies samples without resampling. Float64
    // holds 8-bit and 12-bit values exactly, which lets the tests compare with equality.
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, scene.getUpperLeftCol(), scene.getUpperLeftRow(), cols,
                           rows, band.data(), cols, rows, GDT_Float64, 0, 0),
              CE_None);
    values.insert(values.end(), band.begin(), band.end());
  }
  GDALClose(ds);
  return values;
}

// A 12-bit JPEG through GDAL's JPEG driver (UInt16 data gives 12-bit samples).
void write12(const std::string& path, uint32_t width, uint32_t height, int bands,
             std::vector<std::string> options = {}) {
  kxt::GDALFileSpec spec;
  spec.driver = "JPEG";
  spec.width = int(width);
  spec.height = int(height);
  spec.bands = bands;
  spec.type = GDT_UInt16;
  spec.options = std::move(options);
  // The modulo keeps values within 12 bits. It is needed even for small images: at 35 x 22 the
  // column and row terms alone reach 34 * 97 + 21 * 53 = 4411.
  spec.value = [](int b, int c, int r) { return double((c * 97 + r * 53 + b * 700) % 4096); };
  kxt::writeGDALFile(path, spec);
}

}  // namespace

TEST(JpegReader, EightBitFilesMatchGDAL) {
  struct Case {
    const char* what;
    JpegSpec spec;
    KXIColorSpace colorSpace;
  };
  JpegSpec gray;
  gray.components = 1, gray.inSpace = kxt::JpegColour::Gray;
  JpegSpec rgb;
  JpegSpec restarts;
  // Neither side is a multiple of 8, so the last blocks are partly filled on the right and at the
  // bottom, in addition to the restart markers.
  restarts.restartRows = 1, restarts.width = 33, restarts.height = 41;
  const Case cases[] = {
      {"gray", gray, KXI_COLORSPACE_GRAYSCALE},
      {"RGB", rgb, KXI_COLORSPACE_RGB},
      {"RGB with restart markers", restarts, KXI_COLORSPACE_RGB},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file; the previous reader has gone out of scope by then.
    const std::string path = dir.file("image.jpg");
    writeFile(path, encode8(c.spec));
    RC<JpegImageReader> reader = openFile(path);
    // Tells which of the two libjpeg builds opened the file; 8-bit data must end up in the 8-bit
    // one.
    ASSERT_TRUE(reader->usesEightBitBuild());
    EXPECT_EQ(reader->getWidth(), c.spec.width);
    EXPECT_EQ(reader->getHeight(), c.spec.height);
    EXPECT_EQ(reader->getColorSpace(), c.colorSpace);
    EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_UINT8);
    EXPECT_FALSE(reader->isSelective());
    const char* format = nullptr;
    ASSERT_EQ(KXIMetadataAcc(reader->getMetadata()).get_input_format(format), KX_STS_Success);
    EXPECT_STREQ(format, "JPEG");
    const KXIScene whole(0, 0, c.spec.width, c.spec.height, 1.0);
    EXPECT_EQ(readScene(*reader, whole), gdalDecode(path, whole));
    // Columns 5 to 24 and rows 9 to 21 start and end inside 8 x 8 blocks. The read follows one
    // that went to the last row, so the reader also has to go back up.
    const KXIScene window(5, 9, 20, 13, 1.0);
    EXPECT_EQ(readScene(*reader, window), gdalDecode(path, window));
  }
}

// JPEG rows decode in order from the top. The reads cover rows 0 to 19, then 40 to 63, then 0 to
// 19 again, and the last one can only succeed if decoding starts over.
TEST(JpegReader, ReadingAboveAnEarlierStripRestartsFromTheTop) {
  kxt::TempDir dir;
  const std::string path = dir.file("image.jpg");
  JpegSpec spec;
  spec.height = 64;
  writeFile(path, encode8(spec));
  RC<JpegImageReader> reader = openFile(path);
  const KXIScene top(0, 0, spec.width, 20, 1.0), bottom(0, 40, spec.width, 24, 1.0);
  const std::vector<double> first = readScene(*reader, top);
  readScene(*reader, bottom);
  EXPECT_EQ(readScene(*reader, top), first);
  // Equality with the first read shows only that the reader repeats itself; GDAL confirms that the
  // repeated values are right.
  EXPECT_EQ(first, gdalDecode(path, top));
}

TEST(JpegReader, AdobeCMYKIsInverted) {
  kxt::TempDir dir;
  const std::string path = dir.file("cmyk.jpg");
  JpegSpec spec;
  // Quality 100 keeps the quantisation loss small enough to compare with the written pattern
  // instead of GDAL's output.
  spec.components = 4, spec.inSpace = kxt::JpegColour::CMYK, spec.quality = 100;
  writeFile(path, encode8(spec));
  RC<JpegImageReader> reader = openFile(path);
  ASSERT_EQ(reader->getColorSpace(), KXI_COLORSPACE_CMYK);
  const KXIScene whole(0, 0, spec.width, spec.height, 1.0);
  const std::vector<double> got = readScene(*reader, whole);
  // libjpeg-turbo writes CMYK with an Adobe marker and stores the samples as given:
  // the reader delivers them inverted (at quality 100, within the codec's rounding).
  double worst = 0;
  // Runs through the four bands in the order readScene returns them. A written 77 is expected back
  // as 255 - 77 = 178, give or take 8.
  size_t i = 0;
  for (int k = 0; k < 4; ++k)
    for (uint32_t r = 0; r < spec.height; ++r)
      for (uint32_t c = 0; c < spec.width; ++c, ++i)
        worst = std::max(worst, std::fabs(got[i] - (255 - pattern(c, r, k))));
  EXPECT_LE(worst, 8.0);
}

TEST(JpegReader, TwelveBitFilesUseTheTwelveBitBuild) {
  kxt::TempDir dir;
  for (int bands : {1, 3}) {
    SCOPED_TRACE(bands);
    const std::string path = dir.file("image12.jpg");
    write12(path, 35, 22, bands);
    RC<JpegImageReader> reader = openFile(path);
    EXPECT_FALSE(reader->usesEightBitBuild());
    EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_UINT16);
    // Fatal, so that a wrong band count is reported as such and not as a mismatch of two vectors.
    ASSERT_EQ(reader->getNumBands(), bands);
    const KXIScene whole(0, 0, 35, 22, 1.0);
    const std::vector<double> got = readScene(*reader, whole);
    EXPECT_EQ(got, gdalDecode(path, whole));
    // Samples keep their 12-bit range inside the 16-bit type; scaling them up to 65535 would fail
    // here.
    EXPECT_LE(*std::max_element(got.begin(), got.end()), 4095.0);
  }
}

// The encoder turns RGB input into YCbCr. Whether the reader turns it back depends on two things
// together, the override and component ids that start at 0; either one alone still gives RGB.
TEST(JpegReader, NITFComponentNumberingControlsConversion) {
  JpegSpec zeroBased;
  zeroBased.componentIdBase = 0;
  JpegSpec oneBased;
  oneBased.componentIdBase = 1;
  struct Case {
    const char* what;
    JpegSpec spec;
    bool override;
    bool converted;
  };
  const Case cases[] = {
      {"ids 0, 1, 2 with the override: stored components", zeroBased, true, false},
      {"ids 1, 2, 3 with the override: converted", oneBased, true, true},
      {"ids 0, 1, 2 without the override: converted", zeroBased, false, true},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = encode8(c.spec);
    const std::string path = dir.file("block.jpg");
    writeFile(path, bytes);
    // The NITF readers hand a stream over the block's bytes.
    KXIODynamicMemStream stream;
    // The stream is declared before the reader's holder, so it is destroyed after it and outlives
    // the reader that was given its address.
    ASSERT_EQ(stream.open(), KX_STS_Success);
    // write() reports the bytes taken; a short count would leave the reader a truncated image.
    ASSERT_EQ(stream.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    JpegImageReader* reader = JpegImageReader::create();
    RC<JpegImageReader> holder(reader);
    reader->release();
    // The override is switched on before initialize() opens the image.
    if (c.override)
      reader->enableNITFOverrideYCC();
    ASSERT_EQ(reader->initialize(&stream, false), KX_STS_Success);
    const KXIScene whole(0, 0, c.spec.width, c.spec.height, 1.0);
    const std::vector<double> got = readScene(*reader, whole);
    // GDAL reads the file copy of the same bytes and converts to RGB in all three cases, so it
    // serves as reference for converted and stored output alike.
    const std::vector<double> rgb = gdalDecode(path, whole);
    if (c.converted) {
      EXPECT_EQ(got, rgb);
    } else {
      // The stored components are YCbCr: converting them gives GDAL's RGB.
      const size_t n = size_t(c.spec.width) * c.spec.height;
      double worst = 0;
      for (size_t i = 0; i < n; ++i) {
        // The three planes follow each other, n samples apart, and 8-bit chroma is centred on 128.
        // With y = 100, cb = 0 and cr = 50, red comes to 170.1.
        const double y = got[i], cb = got[n + i] - 128, cr = got[2 * n + i] - 128;
        const double r = y + 1.402 * cr, g = y - 0.344136 * cb - 0.714136 * cr, b = y + 1.772 * cb;
        // Clamping matches the decoder's limit to 0 to 255; without it saturated colours would
        // count as large errors.
        worst = std::max({worst, std::fabs(std::clamp(r, 0.0, 255.0) - rgb[i]),
                          std::fabs(std::clamp(g, 0.0, 255.0) - rgb[n + i]),
                          std::fabs(std::clamp(b, 0.0, 255.0) - rgb[2 * n + i])});
      }
      // Two levels cover the rounding of the stored components and of GDAL's own conversion.
      EXPECT_LE(worst, 2.0);
      EXPECT_NE(got, rgb);
    }
  }
}

TEST(JpegReader, TruncatedFileDecodesItsAvailableRows) {
  kxt::TempDir dir;
  JpegSpec spec;
  spec.height = 64;
  std::vector<uint8_t> bytes = encode8(spec);
  const std::string full = dir.file("full.jpg"), cut = dir.file("cut.jpg");
  writeFile(full, bytes);
  // Baseline data is stored from the top down, so half of the bytes still holds the first block
  // rows complete.
  bytes.resize(bytes.size() / 2);
  writeFile(cut, bytes);
  RC<JpegImageReader> whole = openFile(full);
  RC<JpegImageReader> truncated = openFile(cut);
  const KXIScene top(0, 0, spec.width, 8, 1.0);
  // Only the first 8 of 64 rows are compared, well above the cut, and they must be identical, not
  // just close.
  EXPECT_EQ(readScene(*truncated, top), readScene(*whole, top));
  const KXIScene all(0, 0, spec.width, spec.height, 1.0);
  readScene(*truncated, all);  // the missing rows come as libjpeg fills them, no failure
}

TEST(JpegReader, ErrorStatuses) {
  kxt::TempDir dir;
  // A file that cannot be opened gives a different status from one that opens but holds no JPEG,
  // as the empty and the junk file below do.
  openFile(dir.file("missing.jpg"), KX_STS_BadFunctionParameter);
  writeFile(dir.file("empty.jpg"), {});
  openFile(dir.file("empty.jpg"), KX_STS_JPEGInternalError);
  writeFile(dir.file("junk.jpg"), {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  openFile(dir.file("junk.jpg"), KX_STS_JPEGInternalError);
  // Two components: the 8-bit build refuses the colour space, the 12-bit build the
  // 8-bit precision.
  JpegSpec two;
  two.components = 2, two.inSpace = kxt::JpegColour::Unknown;
  writeFile(dir.file("two.jpg"), encode8(two));
  openFile(dir.file("two.jpg"), KX_STS_JPEGInternalError);
  JpegImageReader* reader = JpegImageReader::create();
  // The cast selects the overload that takes a stream, as initialize() also accepts a KXFileSpec.
  EXPECT_EQ(reader->initialize(static_cast<KXIOStreamInf*>(nullptr), false), KX_STS_BadFunctionParameter);
  // No RC holds this reader, so the reference from create() is given back by hand.
  reader->release();
}

namespace {

// A minimal JPEG: one frame of the given marker (C0 baseline, C3 lossless) with 8 x 8
// samples, one Huffman table of a single 1-bit code, one scan over the given component
// ids and a few bytes of entropy-coded data.
std::vector<uint8_t> tinyJpeg(uint8_t sof, uint8_t precision, const std::vector<uint8_t>& frameIds,
                              const std::vector<uint8_t>& scanIds) {
  // Segments are appended in the order a decoder needs them: frame, tables, scan, data, end
  // marker. The ids in frame and scan are passed separately so that they can disagree.
  std::vector<uint8_t> b = {0xFF, 0xD8};
  const int nf = int(frameIds.size()), ns = int(scanIds.size());
  // The segment length counts itself: 8 fixed bytes plus 3 for each component, 11 for one. The
  // high byte is always 0, so the frame takes at most 82 components.
  b.insert(b.end(), {0xFF, sof, 0, uint8_t(8 + 3 * nf), precision, 0, 8, 0, 8, uint8_t(nf)});
  for (uint8_t id : frameIds)
    b.insert(b.end(), {id, 0x11, 0});
  if (sof != 0xC3) {  // a flat quantisation table for the DCT processes
    // 67 is the two length bytes, one table byte and the 64 entries that follow.
    b.insert(b.end(), {0xFF, 0xDB, 0, 67, 0});
    b.insert(b.end(), 64, 1);
  }
  // The DC and the AC table, both with number 0, which is what the scan's 0x00 selector refers to.
  for (uint8_t tableClass : {0x00, 0x10}) {
    // 20 is two length bytes, one class byte, 16 code counts and one symbol. The first count is 1
    // and the other 15 are 0, hence a single code of one bit.
    b.insert(b.end(), {0xFF, 0xC4, 0, 20, tableClass, 1});
    b.insert(b.end(), 15, 0);
    b.push_back(0);  // the one symbol
  }
  // Length is 6 plus 2 for each scan component: 8 for {1}, 10 for {1, 1}.
  b.insert(b.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * ns), uint8_t(ns)});
  for (uint8_t id : scanIds)
    b.insert(b.end(), {id, 0x00});
  // The same three bytes mean different things here: a lossless scan gives its predictor first, a
  // DCT scan its coefficient range, 0 to 63 for all of them.
  if (sof == 0xC3)
    b.insert(b.end(), {1, 0, 0});  // predictor 1
  else
    b.insert(b.end(), {0, 63, 0});
  // The single 1-bit code is 0, so zero bytes are a valid run of codes.
  b.insert(b.end(), 8, 0x00);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace

TEST(JpegReader, FramesNeitherBuildDecodesAreRefusedBeforeDecoding) {
  // libjpeg-turbo refuses these frames; the 12-bit build would take lossless frames and
  // other precisions into buffers made for 12-bit DCT samples.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"lossless, one component named twice in the scan", tinyJpeg(0xC3, 12, {1}, {1, 1})},
      {"lossless at 12 bits", tinyJpeg(0xC3, 12, {1}, {1})},
      {"lossless at 16 bits", tinyJpeg(0xC3, 16, {1}, {1})},
      {"lossless at 8 bits", tinyJpeg(0xC3, 8, {1}, {1})},
      {"extended at 16 bits", tinyJpeg(0xC1, 16, {1}, {1})},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("frame.jpg"), c.bytes);
    RC<JpegImageReader> reader = openFile(dir.file("frame.jpg"), KX_STS_JPEGInternalError);
    // The check in openFile does not end the test. Should a frame be accepted, it is decoded too,
    // so that trouble in that step also shows.
    if (reader->getWidth() > 0)  // opened after all: decoding is what must not go wrong
      readScene(*reader, KXIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0), KX_STS_JPEGInternalError);
  }
}

TEST(JpegReader, HugeProgressiveHeaderFailsInsteadOfAllocating) {
  // A progressive image keeps coefficient arrays of the size its frame header declares;
  // 65000 x 65000 would need gigabytes.
  JpegSpec spec;
  spec.width = 16, spec.height = 16, spec.progressive = true;
  std::vector<uint8_t> bytes = encode8(spec);
  bool patched = false;
  // The bound keeps bytes[i + 8], the last byte patched, inside the vector.
  for (size_t i = 0; i + 8 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {  // SOF2: length, precision, height, width
      // Sizes are stored high byte first: 0xFDE8 is 253 * 256 + 232 = 65000, written to the height
      // and then to the width.
      bytes[i + 5] = 0xFD, bytes[i + 6] = 0xE8;
      bytes[i + 7] = 0xFD, bytes[i + 8] = 0xE8;
      patched = true;
      break;
    }
  // Without the patch the file would be an ordinary 16 x 16 image and the test would check nothing
  // about size.
  ASSERT_TRUE(patched);
  kxt::TempDir dir;
  writeFile(dir.file("huge.jpg"), bytes);
  openFile(dir.file("huge.jpg"), KX_STS_JPEGInternalError);
}

TEST(JpegReaderDeathTest, HugeTwelveBitProgressiveHeaderFailsInsteadOfAllocating) {
  // The 12-bit build sizes its coefficient buffers by the frame header whatever its
  // memory limit says: 65000 x 65000 would be 8 GB. Under an address-space cap an
  // allocation of that size fails the child.
  kxt::TempDir dir;
  const std::string path = dir.file("huge12.jpg");
  write12(path, 16, 16, 1, {"PROGRESSIVE=ON"});
  // GDAL writes straight to a file, so the bytes are read back for patching. The extra parentheses
  // around the first iterator below stop the line from being parsed as a function declaration.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool patched = false;
  for (size_t i = 0; i + 8 < bytes.size() && !patched; ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {  // SOF2: length, precision, height, width
      // Confirms 12-bit precision, without which the 8-bit build would handle the file and the
      // test would miss its target.
      ASSERT_EQ(bytes[i + 4], 12);
      bytes[i + 5] = 0xFD, bytes[i + 6] = 0xE8;
      bytes[i + 7] = 0xFD, bytes[i + 8] = 0xE8;
      patched = true;
    }
  ASSERT_TRUE(patched);
  writeFile(path, bytes);
  // The statement runs in a child process, so the 512 MB cap does not stay on the other tests.
  // Exit code 0 means the expected status, 1 another result and 2 that the cap could not be set.
  EXPECT_EXIT(
      {
        if (!kxt::limitAddressSpace(uint64_t(512) << 20))
          std::_Exit(2);
        JpegImageReader* reader = JpegImageReader::create();
        std::_Exit(reader->initialize(KXFileSpec(path.c_str()), false) == KX_STS_JPEGInternalError ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
