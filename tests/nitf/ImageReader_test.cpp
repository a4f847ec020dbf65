// NITF image readers: pixels of every version, IMODE, data type, blocking and mask equal
// the builder's samples and GDAL's decode of the same file; image properties from the
// segment and the file header.
#include "nitf/ImageReader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "image/kxi_geoCoord.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "nitf/SimpleReader.h"
#include "support/kxt_files.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::NitfImage;
using kxt::NitfVersion;

namespace {

// One row of the raw test. The name only labels failures through SCOPED_TRACE; version and image
// go to the builder as they stand.
struct RawCase {
  const char* name;
  NitfVersion version;
  NitfImage image;
};

// Builds a 21 row by 29 column image description and leaves the samples to the builder. The grid
// arguments put the column direction first: blocks per row, blocks per column, block width, block
// height. The odd size is on purpose: 3 x 2 blocks of 10 x 11 cover 30 x 22 pixels, so the last
// block column and row carry padding that a reader must drop. A block size of 0 stands for the
// full image extent. Band counts other than 1 and 3 become "MULTI".
NitfImage raw(int bands, const char* imode, int nbpr, int nbpc, int bw, int bh) {
  NitfImage image;
  image.rows = 21, image.cols = 29, image.bands = bands;
  image.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
  image.imode = imode;
  image.nbpr = nbpr, image.nbpc = nbpc, image.nppbh = bw, image.nppbv = bh;
  return image;
}

// Changes only the sample type. NBPP is the stored width and ABPP the bits in use, so ("INT", 16,
// 11) means 11-bit values in 16-bit samples. The image is taken by value, so the caller's copy
// keeps its own type.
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
  // One directory serves all cases and is declared before the loop, so it outlives the reader of
  // each round.
  kxt::TempDir dir;
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    const kxt::NitfRead read = kxt::readBuilt(dir, c.version, c.image);
    // Must be an ASSERT: the lines below dereference the reader. A failure here leaves the whole
    // test, so the cases after it do not run.
    ASSERT_EQ(read.status, 0u);
    EXPECT_EQ(read.reader->getWidth(), uint32_t(c.image.cols));
    EXPECT_EQ(read.reader->getHeight(), uint32_t(c.image.rows));
    EXPECT_EQ(read.reader->getPixelProps().getNumBands(), c.image.bands);
    const std::vector<double>& values = read.values;
    // Values come band by band, then row by row, whatever the IMODE of the file. Equality
    // therefore shows that the interleaving and the block order were both undone and that no block
    // padding leaked in.
    EXPECT_EQ(values, kxt::nitfSamples(c.image));
    // Not const, because signed bytes are folded back in place below: 200 becomes -56, while 127
    // stays 127.
    std::vector<double> gdal = kxt::gdalNitfValues(read.path);
    // GDAL gives signed bytes as unsigned ones.
    if (c.image.pvtype == "SI" && c.image.nbpp == 8)
      for (double& v : gdal) v = v > 127 ? v - 256 : v;
    EXPECT_EQ(values, gdal);
  }
}

TEST(NitfJpegReader, BlocksDecodeAsGDALDecodesThemAndNearTheSamples) {
  // The tolerance is in sample units and applies to the mean over all bands, not to a single
  // pixel.
  struct Case {
    const char* name;
    NitfVersion version;
    NitfImage image;
    double tolerance;  // mean difference from the samples: JPEG is lossy
  };
  // Turns a raw description into a JPEG one. The code is a parameter because the same helper makes
  // plain ("C3") and masked ("M3") images.
  auto jpeg = [](NitfImage image, const char* ic) {
    image.ic = ic;
    image.comrat = "00.0";
    return image;
  };
  // Colour is stored subsampled: smooth samples keep the loss small.
  auto smooth = [](NitfImage image) {
    // Samples are pushed band by band, row by row, in the order the values are compared in. The
    // loops use the current rows, cols and bands, so the size has to be final before this runs.
    // The largest value for 32 x 32 RGB is 31 * 3 + 31 * 2 + 2 * 40 = 235, which still fits 8
    // bits.
    image.samples.clear();
    for (int b = 0; b < image.bands; ++b)
      for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) image.samples.push_back(c * 3 + r * 2 + b * 40);
    return image;
  };
  NitfImage rgbBlocked = jpeg(raw(3, "P", 2, 2, 16, 16), "C3");
  // The size must change before smooth() fills the samples. With 32 x 32 pixels the 2 x 2 blocks
  // of 16 x 16 fit exactly, so this case has no padding.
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
    const kxt::NitfRead read = kxt::readBuilt(dir, c.version, c.image);
    ASSERT_EQ(read.status, 0u);
    const std::vector<double>& values = read.values;
    const std::vector<double> samples = kxt::nitfSamples(c.image);
    // Stops on a size mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(values.size(), samples.size());
    double error = 0;
    for (size_t i = 0; i < values.size(); ++i) error += std::fabs(values[i] - samples[i]);
    // The mean alone is a weak check: in a gray image of 21 * 29 = 609 samples, one pixel wrong by
    // 255 adds only about 0.42. The exact comparison with GDAL below catches such single pixels.
    EXPECT_LE(error / double(values.size()), c.tolerance);
    EXPECT_EQ(values, kxt::gdalNitfValues(read.path));
  }
}

TEST(NitfMaskedReader, AbsentBlocksShowTheBackgroundAndPadPixelsTheNoDataRule) {
  // Blocks are counted along the rows of a 3 x 2 grid. Entry 1 covers columns 10 to 19 of rows 0
  // to 10; entry 5 is the last block, columns 20 to 28 of rows 11 to 20, so an absent block at the
  // padded edge is covered too.
  NitfImage image = raw(1, "B", 3, 2, 10, 11);
  image.ic = "NM";
  image.absentBlocks = {1, 5};
  NitfImage padded = image;
  padded.pvtype = "INT", padded.nbpp = 16, padded.abpp = 16;
  padded.padBits = 16, padded.padValue = 0x0100;  // big-endian like the samples
  // Writes the pad pixel records as well, so this case has both kinds of mask table.
  padded.writeTMR = true;
  NitfImage shortPad = padded;
  shortPad.padBits = 8, shortPad.padValue = 7;  // shorter than a sample: zero-extended
  NitfImage jpegMasked = image;
  jpegMasked.ic = "M3", jpegMasked.comrat = "00.0";
  NitfImage noBMR = image;
  // The absent blocks stay listed in the description, but without block records the file cannot
  // mark them. Every block then counts as stored, which is why the expectation below also looks at
  // writeBMR.
  noBMR.writeBMR = false;
  NitfImage sequential = raw(2, "S", 2, 2, 16, 11);
  sequential.ic = "NM";
  // IMODE S has a run of entries for each band. With 2 x 2 blocks, entries 0 to 3 belong to the
  // first band and 4 to 7 to the second, so entry 4 is the second band's first block.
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
    const kxt::NitfRead read = kxt::readBuilt(dir, NitfVersion::V21, c.image, c.background);
    ASSERT_EQ(read.status, 0u);
    const Nitf::ImageReader* reader = read.reader.get();
    EXPECT_TRUE(reader->isMasked());
    const std::vector<double>& values = read.values;
    const NitfImage& im = c.image;
    const std::vector<double> samples = kxt::nitfSamples(im);
    const bool jpeg = im.ic == "M3";
    const int bw = im.nppbh, bh = im.nppbv;
    // The background is given as one byte and widened into the high byte of 16-bit samples: 0x40
    // becomes 0x4000, which is 16384.
    const double background = im.nbpp == 16 ? c.background * 256.0 : c.background;
    for (int b = 0; b < im.bands; ++b)
      for (int r = 0; r < im.rows; ++r)
        for (int col = 0; col < im.cols; ++col) {
          // Finds the mask entry of a pixel. For row 12, column 25 in 10 x 11 blocks this gives 1
          // * 3 + 2 = 5, an absent block.
          uint64_t entry = uint64_t(r / bh) * im.nbpr + col / bw;
          if (im.imode == "S") entry += uint64_t(b) * im.nbpr * im.nbpc;
          // Only block records can make a block absent, so without them the list is ignored.
          const bool absent = im.writeBMR && std::count(im.absentBlocks.begin(), im.absentBlocks.end(), entry);
          const size_t i = (size_t(b) * im.rows + r) * im.cols + col;
          // An absent block is expected as zeros, not as the background, even though most cases
          // set a background of 0x40. Only a sample that equals the pad value is replaced, in the
          // step below.
          double expected = absent ? 0.0 : samples[i];
          // Samples equal to the pad value let the background show; others, the zeros
          // of absent blocks included, cover it.
          if (im.padBits > 0 && expected == double(im.padValue)) expected = background;
          // Stored JPEG blocks are lossy and get a margin. Absent ones involve no decoding, so
          // they must be exactly zero even in the JPEG case.
          if (jpeg && !absent)
            EXPECT_NEAR(values[i], expected, 12.0) << b << " " << r << " " << col;
          else
            ASSERT_EQ(values[i], expected) << b << " " << r << " " << col;
        }
    // The reader also hands out the pad value as its no-data pixel. The one-byte pad code 7 must
    // arrive as the 16-bit value 7, not moved into the high byte as the background is.
    if (im.padBits > 0) {
      ASSERT_NE(reader->getNoDataPixel(), nullptr);
      EXPECT_EQ(reader->getNoDataPixel()->getSampleValueUint16(0), im.padValue);
    }
  }
}

TEST(NitfImageReader, BackgroundAndDynamicRangeFromTheHeaders) {
  // The expected backgrounds follow from the bytes 0x10, 0x20, 0x30 set below: 16, 32, 48 for
  // 8-bit samples and 256 times that for 16-bit ones, so 0x10 gives 4096. Mono uses the first byte
  // alone; four bands or 32-bit samples give no background. With ABPP 11 the range ends at 2^11 -
  // 1 = 2047, while ABPP 16 fills the type.
  struct Case {
    const char* name;
    NitfImage image;
    std::vector<double> background;  // empty: none
    double maxRange;                 // 0: the type's own range
  } cases[] = {
      {"RGB 8-bit", raw(3, "P", 1, 1, 0, 0), {16, 32, 48}, 0},
      {"RGB 16-bit, ABPP 11", typed(raw(3, "P", 1, 1, 0, 0), "INT", 16, 11), {4096, 8192, 12288}, 2047},
      {"mono 16-bit, ABPP 16", typed(raw(1, "B", 1, 1, 0, 0), "INT", 16, 16), {4096}, 0},
      {"four bands", raw(4, "B", 1, 1, 0, 0), {}, 0},
      {"mono 32-bit", typed(raw(1, "B", 1, 1, 0, 0), "INT", 32, 32), {}, 0},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.fbkgc[0] = 0x10, file.fbkgc[1] = 0x20, file.fbkgc[2] = 0x30;
    file.images = {c.image};
    const std::string path = dir.file("props.ntf");
    kxt::writeNitf(path, file);
    const kxt::NitfRead read = kxt::readNitf(path, 1, false);
    ASSERT_EQ(read.status, 0u);
    const Nitf::ImageReader* reader = read.reader.get();
    const KXIPixel* background = reader->getBackgroundPixel();
    // Checks both directions: a pixel where one is expected and null where none is. The loop below
    // only runs when the pixel exists.
    ASSERT_EQ(background != nullptr, !c.background.empty());
    for (size_t b = 0; b < c.background.size(); ++b) {
      // The accessor has to match the stored width, NBPP, not the bits in use.
      const double v = c.image.nbpp == 8 ? background->getSampleValueUint8(uint16_t(b))
                                         : background->getSampleValueUint16(uint16_t(b));
      EXPECT_EQ(v, c.background[b]);
    }
    // The 16-bit accessors are enough here, because the only case with a narrowed range has 16-bit
    // samples.
    if (c.maxRange > 0) {
      EXPECT_EQ(reader->getMaxDynamicRange().getSampleValueUint16(0), c.maxRange);
      EXPECT_EQ(reader->getMinDynamicRange().getSampleValueUint16(0), 0);
    } else {
      EXPECT_TRUE(reader->getMaxDynamicRange().areSampleValuesMax());
    }
    // Precision follows ABPP: 11 for the 16-bit samples with 11 bits in use.
    EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), uint32_t(c.image.abpp));
  }
}

TEST(NitfImageReader, LocationAndWorldFileSetTheOrigin) {
  kxt::TempDir dir;
  NitfFile file;
  NitfImage located = raw(1, "B", 1, 1, 0, 0);
  located.ilocRow = 100, located.ilocCol = 200;
  file.images = {located, located};
  const std::string path = dir.file("located.ntf");
  kxt::writeNitf(path, file);
  // Starts non-zero, so a call that forgets to set it fails the next check.
  KX_STATUS status = 1;
  {
    // The inner scope destroys this reader before the same path is written again below.
    const kxt::NitfRead read = kxt::readNitf(path, 1, false);
    ASSERT_EQ(read.status, 0u);
    const Nitf::ImageReader* reader = read.reader.get();
    // Pixel (200, 100) of the default geo-referencing of a 21-row image.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getX(), 200.0);
    // Y grows upwards and the top row of 21 rows lies at 20, so moving down by 100 rows gives -80.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getY(), 20.0 - 100.0);
  }
  // A world file counts for the first image only, and only when the manager allows it.
  kxt::writeFile(dir.file("located.nfw"), "2.0\n0.0\n0.0\n-2.0\n1000.0\n5000.0\n");
  // These images have no location offset, so an origin other than 0 can only come from the world
  // file beside them.
  NitfFile plain;
  plain.images = {raw(1, "B", 1, 1, 0, 0), raw(1, "B", 1, 1, 0, 0)};
  kxt::writeNitf(path, plain);
  // The permission is given when the file is opened, so each round needs a new manager.
  for (bool allowed : {true, false}) {
    auto manager = kxt::openNitf(path, status, allowed);
    ASSERT_EQ(status, 0u);
    auto first = kxt::nitfReader(*manager, 1, status);
    ASSERT_EQ(status, 0u);
    auto second = kxt::nitfReader(*manager, 2, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(first->getGeoCoord().getX(), allowed ? 1000.0 : 0.0);
    EXPECT_EQ(first->getGeoCoord().getXRes(), allowed ? 2.0 : 1.0);
    // Holds in both rounds: the second image keeps the default origin even when the world file is
    // allowed.
    EXPECT_EQ(second->getGeoCoord().getX(), 0.0);
  }
}

// Proves the caching by overwriting the samples on disk while the reader stays open: old values
// mean that the cache answered, new ones that the file was read.
TEST(NitfImageReader, StripsInsideTheCachedBlocksReadNothingFromTheFile) {
  kxt::TempDir dir;
  NitfFile file;
  // Blocks of 20000 bytes: far larger than any read-ahead of the file stream.
  NitfImage image = raw(1, "B", 2, 2, 200, 100);
  // Two blocks of 200 by two of 100 tile the image without padding. The stored data is then
  // exactly as long as the sample list, which the offset computed below relies on.
  image.rows = 200, image.cols = 400;
  file.images = {image};
  const std::string path = dir.file("cached.ntf");
  kxt::writeNitf(path, file);
  const kxt::NitfRead read = kxt::readNitf(path, 1, false);
  ASSERT_EQ(read.status, 0u);
  Nitf::ImageReader* reader = read.reader.get();
  KX_STATUS status = 1;
  const std::vector<double> samples = kxt::nitfSamples(image);
  // The first strip decodes the first block of the first block row.
  std::vector<double> first = kxt::readValues(*reader, KXIScene(2, 0, 12, 4, 1.0), status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(first[0], samples[2]);
  // The file's samples change; a request inside the cached block still shows the old
  // ones, one outside it the new ones.
  std::string bytes = kxt::readFile(path);
  // Takes the image data to be the last 80000 bytes of the file. Only those bytes change and the
  // length stays the same, so the headers and offsets remain valid.
  const size_t dataStart = bytes.size() - samples.size();
  for (size_t i = dataStart; i < bytes.size(); ++i) bytes[i] = char(0xEE);
  kxt::writeFile(path, bytes);
  // Rows 60 to 64 and columns 5 to 14 lie in block 0, which spans 200 columns and 100 rows and was
  // decoded for the first strip.
  std::vector<double> inside = kxt::readValues(*reader, KXIScene(5, 60, 10, 5, 1.0), status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(inside[0], samples[60 * 400 + 5]);
  // Column 300, row 150 falls in the last block, which no request has touched so far.
  std::vector<double> outside = kxt::readValues(*reader, KXIScene(300, 150, 5, 5, 1.0), status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(outside[0], double(0xEE));
  // Grows a scene outwards to whole blocks. Columns 210 to 219 lie in the block starting at 200;
  // rows 30 to 119 touch both block rows, so the height becomes 200.
  const KXIScene blocked = reader->computeBlockedScene(KXIScene(210, 30, 10, 90, 1.0));
  EXPECT_EQ(blocked, KXIScene(200, 0, 200, 200, 1.0));
}

TEST(NitfImageReader, JpegBlocksNumberedFromZeroAreDeliveredUnconverted) {
  kxt::TempDir dir;
  NitfImage image = raw(3, "P", 1, 1, 0, 0);
  image.ic = "C3", image.comrat = "00.0";
  image.componentIdBase = 0;
  // Fills one flat colour, red 200 with green and blue 40. Without edges, chroma subsampling and
  // JPEG loss hardly move the values, so the tight margin below works.
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < image.rows * image.cols; ++i) image.samples.push_back(b == 0 ? 200 : 40);
  NitfFile file;
  file.images = {image};
  const std::string path = dir.file("ycc.ntf");
  kxt::writeNitf(path, file);
  const kxt::NitfRead read = kxt::readNitf(path);
  ASSERT_EQ(read.status, 0u);
  const std::vector<double>& values = read.values;
  // libjpeg stored the red pixels as YCbCr; numbered 0, 1, 2 they come back as stored.
  const double y = 0.299 * 200 + 0.587 * 40 + 0.114 * 40;
  // The luminance is 59.8 + 23.48 + 4.56 = 87.84. A reader that converted to RGB would give about
  // 200 here and fail.
  EXPECT_NEAR(values[0], y, 3.0);
  // The index skips two planes of 21 * 29 samples to reach the third. Cr is about 128 + 0.5 * 200
  // - 0.5 * 40 = 208, whereas converted data would show blue, about 40.
  EXPECT_GT(values[size_t(image.rows) * image.cols * 2], 180.0);  // Cr of a red pixel
}

TEST(NitfJpeg2000Reader, CodestreamsDecodeToTheSamplesAndAsGDALDoes) {
  auto j2k = [](NitfImage image, const char* ic) {
    image.ic = ic;
    image.comrat = "N001";
    return image;
  };
  // The only case with corners; the others leave ICORDS blank, and the last check of the loop
  // expects implicit geo-referencing exactly for those.
  NitfImage geo = j2k(raw(1, "B", 1, 1, 0, 0), "C8");
  geo.icords = "D", geo.igeolo = "+45.000+007.000+45.000+007.500+44.500+007.500+44.500+007.000";
  struct Case {
    const char* name;
    NitfVersion version;
    NitfImage image;
  } cases[] = {
      {"gray", NitfVersion::V21, j2k(raw(1, "B", 1, 1, 0, 0), "C8")},
      {"RGB in tiles", NitfVersion::V21, j2k(raw(3, "B", 2, 2, 16, 16), "C8")},
      {"12 bits in 16", NitfVersion::NSIF, j2k(typed(raw(1, "B", 2, 1, 16, 0), "INT", 16, 12), "C8")},
      {"signed", NitfVersion::V21, j2k(typed(raw(2, "B", 1, 1, 0, 0), "SI", 16, 16), "C8")},
      {"masked", NitfVersion::V21, j2k(raw(1, "B", 1, 1, 0, 0), "M8")},
      {"corners in the subheader", NitfVersion::V21, geo},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kxt::NitfRead read = kxt::readBuilt(dir, c.version, c.image);
    ASSERT_EQ(read.status, 0u);
    // Makes sure that JPEG 2000 segments get their own reader class; correct pixels alone would
    // not show that.
    EXPECT_NE(dynamic_cast<const Nitf::Jp2SimpleReader*>(read.reader.get()), nullptr);
    EXPECT_EQ(read.reader->isBlocked(), c.image.nbpr > 1 || c.image.nbpc > 1);
    // Exact equality, unlike the JPEG test, so the builder's codestreams have to be lossless.
    EXPECT_EQ(read.values, kxt::nitfSamples(c.image));
    if (c.image.ic == "C8") {  // GDAL reads no masked codestreams
      EXPECT_EQ(read.values, kxt::gdalNitfValues(read.path));
    }
    // The codestream has no geo-referencing of its own: the subheader's stays.
    EXPECT_EQ(read.reader->isGeoCoordImplicit(), c.image.icords == " ");
  }
}

TEST(NitfImageReader, BandSelectionAndMagnificationsOfEveryReader) {
  NitfImage rgbBlocked = raw(3, "R", 3, 2, 10, 11);
  NitfImage rgbSingle = raw(3, "P", 1, 1, 0, 0);
  NitfImage jpegBlocked = raw(3, "P", 2, 2, 16, 16);
  jpegBlocked.ic = "C3", jpegBlocked.comrat = "00.0";
  NitfImage j2kTiled = raw(3, "B", 2, 2, 16, 16);
  j2kTiled.ic = "C8", j2kTiled.comrat = "N001";
  const struct Case {
    const char* name;
    NitfImage image;
  } cases[] = {{"raw blocks", rgbBlocked}, {"raw single", rgbSingle}, {"JPEG blocks", jpegBlocked},
               {"JPEG 2000", j2kTiled}};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kxt::NitfRead read = kxt::readBuilt(dir, NitfVersion::V21, c.image);
    ASSERT_EQ(read.status, 0u);
    Nitf::ImageReader& reader = *read.reader;
    // Band 2 alone equals the third plane of the whole read.
    const unsigned short bands[] = {2};
    // Describes a pixel with one band, taken from the third band of the reader (band numbers start
    // at 0). The read then has to pick that band out of the file's interleaving.
    const KXIPixel third(reader.getPixelProps(), bands, 1);
    // Covers columns 3 to 22 and rows 2 to 18, so it crosses block borders in every blocked case,
    // both for 10 x 11 and for 16 x 16 blocks.
    const KXIScene scene(3, 2, 20, 17, 1.0);
    KXISceneBuffer buffer(third, 20, 17);
    ASSERT_EQ(reader.read(scene, buffer), 0u);
    KX_STATUS status = 1;
    const std::vector<double> all = kxt::readValues(reader, scene, status);
    ASSERT_EQ(status, 0u);
    // The buffer holds one plane, the full read three. The third plane starts after 2 * 17 rows of
    // 20 values, at index 680.
    for (int r = 0; r < 17; ++r)
      for (int col = 0; col < 20; ++col)
        ASSERT_EQ(kxt::sampleValue(buffer, 0, size_t(r) * 20 + col), all[size_t(2 * 17 + r) * 20 + col]) << r << " " << col;
    uint32_t w = 0, h = 0;
    const bool scalable = c.image.ic == "C8";
    // Half size is only available from the JPEG 2000 reader. The others must refuse it, and their
    // width and height are not looked at.
    EXPECT_EQ(reader.getDimsAtMag(0.5, w, h), scalable ? 0u : KX_STS_MagnificationOutOfRange);
    if (scalable) {
      // Odd sizes round up here too: 29 columns give 15.
      EXPECT_EQ(w, 15u);
      EXPECT_EQ(h, 11u);  // 21 rows: the odd one rounds up
    }
  }
}
