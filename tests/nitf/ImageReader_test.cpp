// NITF image readers: pixels of every version, IMODE, data type, blocking and mask equal
// the builder's samples and GDAL's decode of the same file; image properties from the
// segment and the file header.
#include "nitf/ImageReader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "image/kxi_geoCoord.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::NitfImage;
using kxt::NitfVersion;

namespace {

struct RawCase {
  const char* name;
  NitfVersion version;
  NitfImage image;
};

NitfImage raw(int bands, const char* imode, int nbpr, int nbpc, int bw, int bh) {
  NitfImage image;
  image.rows = 21, image.cols = 29, image.bands = bands;
  image.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
  image.imode = imode;
  image.nbpr = nbpr, image.nbpc = nbpc, image.nppbh = bw, image.nppbv = bh;
  return image;
}

NitfImage typed(NitfImage image, const char* pvtype, int nbpp, int abpp) {
  image.pvtype = pvtype, image.nbpp = nbpp, image.abpp = abpp;
  return image;
}

}  // namespace

TEST(NitfRawReader, PixelsEqualTheSamplesAndGDAL) {
  const RawCase cases[] = {
      {"2.1 mono single block", NitfVersion::V21, raw(1, "B", 1, 1, 0, 0)},
      {"2.0 mono single block", NitfVersion::V20, raw(1, "B", 1, 1, 0, 0)},
      {"NSIF mono single block", NitfVersion::NSIF, raw(1, "B", 1, 1, 0, 0)},
      {"RGB IMODE B single", NitfVersion::V21, raw(3, "B", 1, 1, 0, 0)},
      {"RGB IMODE P single", NitfVersion::V21, raw(3, "P", 1, 1, 0, 0)},
      {"RGB IMODE R single", NitfVersion::V21, raw(3, "R", 1, 1, 0, 0)},
      {"RGB IMODE S single", NitfVersion::V21, raw(3, "S", 1, 1, 0, 0)},
      {"RGB IMODE B blocked", NitfVersion::V21, raw(3, "B", 3, 2, 10, 11)},
      {"RGB IMODE P blocked", NitfVersion::V21, raw(3, "P", 3, 2, 10, 11)},
      {"RGB IMODE R blocked", NitfVersion::V21, raw(3, "R", 3, 2, 10, 11)},
      {"RGB IMODE S blocked", NitfVersion::V21, raw(3, "S", 3, 2, 10, 11)},
      {"2.0 four bands S blocked", NitfVersion::V20, raw(4, "S", 2, 3, 16, 8)},
      {"one padded block", NitfVersion::V21, raw(1, "B", 1, 1, 32, 32)},
      {"uint16 blocked", NitfVersion::V21, typed(raw(2, "P", 2, 2, 16, 16), "INT", 16, 11)},
      {"sint16", NitfVersion::V21, typed(raw(1, "B", 2, 1, 16, 0), "SI", 16, 16)},
      {"uint32", NitfVersion::V21, typed(raw(1, "B", 1, 1, 0, 0), "INT", 32, 32)},
      {"sint8", NitfVersion::V21, typed(raw(2, "R", 1, 1, 0, 0), "SI", 8, 8)},
      {"float32 blocked", NitfVersion::V21, typed(raw(2, "B", 2, 2, 16, 16), "R", 32, 32)},
      {"twelve bands (XBANDS)", NitfVersion::V21, raw(12, "B", 1, 1, 0, 0)},
  };
  kxt::TempDir dir;
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    file.images = {c.image};
    const std::string path = dir.file("raw.ntf");
    kxt::writeNitf(path, file);
    KX_STATUS status = 1;
    auto manager = kxt::openNitf(path, status);
    ASSERT_EQ(status, 0u);
    auto reader = kxt::nitfReader(*manager, 1, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(reader->getWidth(), uint32_t(c.image.cols));
    EXPECT_EQ(reader->getHeight(), uint32_t(c.image.rows));
    EXPECT_EQ(reader->getPixelProps().getNumBands(), c.image.bands);
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(values, kxt::nitfSamples(c.image));
    std::vector<double> gdal = kxt::gdalNitfValues(path);
    // GDAL gives signed bytes as unsigned ones.
    if (c.image.pvtype == "SI" && c.image.nbpp == 8)
      for (double& v : gdal) v = v > 127 ? v - 256 : v;
    EXPECT_EQ(values, gdal);
  }
}

TEST(NitfJpegReader, BlocksDecodeAsGDALDecodesThemAndNearTheSamples) {
  struct Case {
    const char* name;
    NitfVersion version;
    NitfImage image;
    double tolerance;  // mean difference from the samples: JPEG is lossy
  };
  auto jpeg = [](NitfImage image, const char* ic) {
    image.ic = ic;
    image.comrat = "00.0";
    return image;
  };
  // Colour is stored subsampled: smooth samples keep the loss small.
  auto smooth = [](NitfImage image) {
    image.samples.clear();
    for (int b = 0; b < image.bands; ++b)
      for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) image.samples.push_back(c * 3 + r * 2 + b * 40);
    return image;
  };
  NitfImage rgbBlocked = jpeg(raw(3, "P", 2, 2, 16, 16), "C3");
  rgbBlocked.rows = 32, rgbBlocked.cols = 32;
  rgbBlocked = smooth(rgbBlocked);
  NitfImage restart = jpeg(raw(1, "B", 2, 3, 16, 8), "C3");
  restart.restartRows = 1;
  const Case cases[] = {
      {"gray single", NitfVersion::V21, jpeg(raw(1, "B", 1, 1, 0, 0), "C3"), 3},
      {"gray blocked 2.0", NitfVersion::V20, jpeg(raw(1, "B", 2, 3, 16, 8), "C3"), 3},
      {"gray blocked with restart markers", NitfVersion::V21, restart, 3},
      {"gray one padded block", NitfVersion::V21, jpeg(raw(1, "B", 1, 1, 32, 24), "C3"), 3},
      {"RGB blocked", NitfVersion::NSIF, rgbBlocked, 3},
      {"RGB single", NitfVersion::V21, smooth(jpeg(raw(3, "P", 1, 1, 0, 0), "C3")), 3},
      {"12-bit blocked", NitfVersion::V21, typed(jpeg(raw(1, "B", 2, 2, 16, 16), "C3"), "INT", 12, 12), 3},
      {"masked, every block stored", NitfVersion::V21, jpeg(raw(1, "B", 2, 2, 16, 16), "M3"), 3},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    file.images = {c.image};
    const std::string path = dir.file("jpeg.ntf");
    kxt::writeNitf(path, file);
    KX_STATUS status = 1;
    auto manager = kxt::openNitf(path, status);
    ASSERT_EQ(status, 0u);
    auto reader = kxt::nitfReader(*manager, 1, status);
    ASSERT_EQ(status, 0u);
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    const std::vector<double> samples = kxt::nitfSamples(c.image);
    ASSERT_EQ(values.size(), samples.size());
    double error = 0;
    for (size_t i = 0; i < values.size(); ++i) error += std::fabs(values[i] - samples[i]);
    EXPECT_LE(error / double(values.size()), c.tolerance);
    EXPECT_EQ(values, kxt::gdalNitfValues(path));
  }
}

TEST(NitfMaskedReader, AbsentBlocksShowTheBackgroundAndPadPixelsTheNoDataRule) {
  NitfImage image = raw(1, "B", 3, 2, 10, 11);
  image.ic = "NM";
  image.absentBlocks = {1, 5};
  NitfImage padded = image;
  padded.pvtype = "INT", padded.nbpp = 16, padded.abpp = 16;
  padded.padBits = 16, padded.padValue = 0x0100;  // big-endian like the samples
  padded.writeTMR = true;
  NitfImage shortPad = padded;
  shortPad.padBits = 8, shortPad.padValue = 7;  // shorter than a sample: zero-extended
  NitfImage jpegMasked = image;
  jpegMasked.ic = "M3", jpegMasked.comrat = "00.0";
  NitfImage noBMR = image;
  noBMR.writeBMR = false;
  NitfImage sequential = raw(2, "S", 2, 2, 16, 11);
  sequential.ic = "NM";
  sequential.absentBlocks = {2, 4};  // band 1's block 2 and band 2's block 0
  struct Case {
    const char* name;
    NitfImage image;
    uint8_t background;
  } cases[] = {{"raw", image, 0x40}, {"raw 16-bit with a pad code", padded, 0x40},
               {"raw 16-bit with a one-byte pad code", shortPad, 0x40}, {"JPEG", jpegMasked, 0x40},
               {"mask without block records", noBMR, 0x40}, {"IMODE S", sequential, 0}};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.fbkgc[0] = c.background;
    file.images = {c.image};
    const std::string path = dir.file("masked.ntf");
    kxt::writeNitf(path, file);
    KX_STATUS status = 1;
    auto manager = kxt::openNitf(path, status);
    ASSERT_EQ(status, 0u);
    auto reader = kxt::nitfReader(*manager, 1, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(reader->isMasked());
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    const NitfImage& im = c.image;
    const std::vector<double> samples = kxt::nitfSamples(im);
    const bool jpeg = im.ic == "M3";
    const int bw = im.nppbh, bh = im.nppbv;
    const double background = im.nbpp == 16 ? c.background * 256.0 : c.background;
    for (int b = 0; b < im.bands; ++b)
      for (int r = 0; r < im.rows; ++r)
        for (int col = 0; col < im.cols; ++col) {
          uint64_t entry = uint64_t(r / bh) * im.nbpr + col / bw;
          if (im.imode == "S") entry += uint64_t(b) * im.nbpr * im.nbpc;
          const bool absent = im.writeBMR && std::count(im.absentBlocks.begin(), im.absentBlocks.end(), entry);
          const size_t i = (size_t(b) * im.rows + r) * im.cols + col;
          double expected = absent ? 0.0 : samples[i];
          // Samples equal to the pad value let the background show; others, the zeros
          // of absent blocks included, cover it.
          if (im.padBits > 0 && expected == double(im.padValue)) expected = background;
          if (jpeg && !absent)
            EXPECT_NEAR(values[i], expected, 12.0) << b << " " << r << " " << col;
          else
            ASSERT_EQ(values[i], expected) << b << " " << r << " " << col;
        }
    if (im.padBits > 0) {
      ASSERT_NE(reader->getNoDataPixel(), nullptr);
      EXPECT_EQ(reader->getNoDataPixel()->getSampleValueUint16(0), im.padValue);
    }
  }
}
