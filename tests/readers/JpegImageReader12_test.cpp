// JPEG reader, 12-bit build: fixtures written with the 12-bit libjpeg itself (restart
// markers, component counts and numbering GDAL cannot write), read back through the reader.
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "readers/JpegImageReader.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_jpegWriter.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

struct Spec12 {
  uint32_t width = 30, height = 21;
  int components = 1;
  kxt::JpegColour inSpace = kxt::JpegColour::Gray;
  int restartRows = 0;
  int componentIdBase = -1;
};

// Ramps along columns and rows plus a 4 x 4 checkerboard of 400 levels. In the 30 x 21 gray image
// the sum stays below 4096, so no edge comes from the modulo. With k = 2 it wraps: column 29, row
// 20 gives 1450 + 1800 + 1200 = 4450, stored as 354.
int pattern12(uint32_t c, uint32_t r, int k) { return int((c * 50 + r * 90 + k * 600 + ((c / 4 + r / 4) % 2) * 400) % 4096); }

void encode12(const std::string& path, const Spec12& s) {
  kxt::JpegEncoding e;
  e.width = s.width, e.height = s.height, e.components = s.components, e.inSpace = s.inSpace;
  e.restartRows = s.restartRows, e.componentIdBase = s.componentIdBase, e.quality = 95, e.twelveBit = true;
  // Samples are interleaved by pixel: each pixel's components stand together, and pixels follow
  // row by row.
  std::vector<uint16_t> samples;
  for (uint32_t r = 0; r < s.height; ++r)
    for (uint32_t c = 0; c < s.width; ++c)
      for (int k = 0; k < s.components; ++k) samples.push_back(uint16_t(pattern12(c, r, k)));
  const std::vector<uint8_t> bytes = kxt::encodeJpeg(e, samples);
  kxt::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The status check is not fatal, so the reader comes back even when opening was meant to fail;
// such a reader must not be read.
RC<JpegImageReader> openFile(const std::string& path, bool nitfOverride, KX_STATUS expected = KX_STS_Success) {
  JpegImageReader* reader = JpegImageReader::create();
  // The holder takes its reference before release() gives up the one from create(). The other way
  // round, the count could reach zero and destroy the reader.
  RC<JpegImageReader> holder(reader);
  reader->release();
  if (nitfOverride)
    reader->enableNITFOverrideYCC();
  EXPECT_EQ(reader->initialize(KXFileSpec(path.c_str()), false), expected);
  return holder;
}

// Returns the image band after band, each row by row, the order gdalDecode uses too. Samples are
// fetched as uint16_t, so the stage must deliver 16-bit data.
std::vector<double> readAll(KXIImageStage& stage) {
  const KXIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
  KXISceneBuffer buffer(stage.getPixelProps(), stage.getWidth(), stage.getHeight());
  EXPECT_EQ(stage.read(scene, buffer), KX_STS_Success);
  std::vector<double> values;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
    for (uint32_t r = 0; r < stage.getHeight(); ++r)
      for (uint32_t c = 0; c < stage.getWidth(); ++c)
        values.push_back(static_cast<const uint16_t*>(buffer.getBandData(b))[size_t(r) * buffer.getTotalNumCols() + c]);
  return values;
}

// GDAL's decode of the same file, band-sequential.
std::vector<double> gdalDecode(const std::string& path, uint32_t width, uint32_t height) {
  GDALAllRegister();
  const char* drivers[] = {"JPEG", nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  EXPECT_NE(ds, nullptr);
  std::vector<double> values;
  // EXPECT_NE does not leave the function, so a failed open returns here before GDAL is called
  // with a null handle.
  if (ds == nullptr)
    return values;
  std::vector<double> band(size_t(width) * height);
  // GDAL numbers bands from 1.
  for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, width, height, band.data(), width, height,
                           GDT_Float64, 0, 0),
              CE_None);
    values.insert(values.end(), band.begin(), band.end());
  }
  GDALClose(ds);
  return values;
}

}  // namespace

TEST(Jpeg12Reader, DecodesAsGDALDoesAndNearTheWrittenSamples) {
  struct Case {
    const char* what;
    Spec12 spec;
  };
  Spec12 restarts;
  restarts.restartRows = 1;
  Spec12 rgb;
  rgb.components = 3, rgb.inSpace = kxt::JpegColour::RGB;
  const Case cases[] = {{"gray", Spec12()}, {"gray with restart markers", restarts}, {"RGB", rgb}};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("image12.jpg");
    encode12(path, c.spec);
    RC<JpegImageReader> reader = openFile(path, false);
    ASSERT_FALSE(reader->usesEightBitBuild());
    ASSERT_EQ(reader->getNumBands(), c.spec.components);
    // Fatal, because readAll would misread samples of another size.
    ASSERT_EQ(reader->getDataType(), KXI_DATATYPE_UINT16);
    const std::vector<double> got = readAll(*reader);
    EXPECT_EQ(got, gdalDecode(path, c.spec.width, c.spec.height));
    if (c.spec.components != 1)
      continue;  // colour: chroma subsampling blurs the pattern's edges
    double worst = 0, sum = 0;
    // Walks got in its band, row, column order. It ends at 30 x 21 = 630 and so also serves as the
    // divisor of the mean.
    size_t i = 0;
    for (int k = 0; k < c.spec.components; ++k)
      for (uint32_t r = 0; r < c.spec.height; ++r)
        for (uint32_t col = 0; col < c.spec.width; ++col, ++i) {
          const double e = std::fabs(got[i] - pattern12(col, r, k));
          worst = std::max(worst, e);
          sum += e;
        }
    // The mean may be off by about 1 % of the range; the worst sample gets more room, since the
    // 400-level checkerboard steps fall inside 8 x 8 blocks.
    EXPECT_LT(sum / double(i), 40.0);  // of 4096 levels, at quality 95
    EXPECT_LT(worst, 600.0);
  }
}

TEST(Jpeg12Reader, TwoComponentsAreAnUnknownColourSpace) {
  kxt::TempDir dir;
  Spec12 two;
  two.components = 2, two.inSpace = kxt::JpegColour::Unknown;
  const std::string path = dir.file("two12.jpg");
  encode12(path, two);
  // The file has valid 12-bit precision, so the refusal concerns the component count alone. The
  // returned reader is dropped at once; openFile has already checked the status.
  openFile(path, false, KX_STS_JPEGUnknownColorspace);
}

TEST(Jpeg12Reader, NITFOverrideDeliversStoredComponents) {
  kxt::TempDir dir;
  Spec12 spec;
  spec.components = 3, spec.inSpace = kxt::JpegColour::RGB, spec.componentIdBase = 0;  // stored as YCbCr
  const std::string path = dir.file("ycc12.jpg");
  encode12(path, spec);
  // The same file is opened twice, and only the override differs between the two readers.
  RC<JpegImageReader> plain = openFile(path, false);
  RC<JpegImageReader> stored = openFile(path, true);
  const std::vector<double> rgb = readAll(*plain), ycc = readAll(*stored);
  const size_t n = size_t(spec.width) * spec.height;
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    // The planes lie one after another, n = 630 samples each. 12-bit chroma is centred on 2048,
    // which is taken off before converting.
    const double y = ycc[i], cb = ycc[n + i] - 2048, cr = ycc[2 * n + i] - 2048;
    // Results are clamped as a decoder does: y = 4000 with cr = 100 gives 4140.2, compared as
    // 4095.
    worst = std::max({worst, std::fabs(std::clamp(y + 1.402 * cr, 0.0, 4095.0) - rgb[i]),
                      std::fabs(std::clamp(y - 0.344136 * cb - 0.714136 * cr, 0.0, 4095.0) - rgb[n + i]),
                      std::fabs(std::clamp(y + 1.772 * cb, 0.0, 4095.0) - rgb[2 * n + i])});
  }
  // Leaves a few levels for rounding the stored components and the converted result.
  EXPECT_LE(worst, 4.0);
  EXPECT_NE(ycc, rgb);
}
