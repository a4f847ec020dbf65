// Reader manager: files written by GDAL's NITF driver read as GDAL reads them, image
// numbers, independent readers with the header records, multi-image files.
#include "nitf/NITFReaderManager.h"

#include <cmath>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "nitf/ImageSegment.h"
#include "nitf/NitfStatus.h"
#include "nitf/RawBlockReader.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;

namespace {

// Describes one image to write. The defaults give a 40 x 30 single-band byte image without
// georeferencing; a null srs means that no projection or geotransform is set.
struct GdalImage {
  int width = 40, height = 30, bands = 1;
  GDALDataType type = GDT_Byte;
  std::vector<std::string> options;
  const char* srs = nullptr;  // "WGS84" or "UTM33N" / "UTM33S"
  bool rpc = false;
};

// A ramp plus an 8 x 8 checkerboard, different in each band, so swapped rows, columns, bands or
// blocks change the values. For b = 0, r = 0, c = 8 the sum is 24 + 20 = 44: a byte image gets 44,
// a 16-bit one 396 and a real one 1.
double gdalPattern(const GdalImage& g, int b, int r, int c) {
  const double v = c * 3 + r * 2 + b * 40 + ((c / 8 + r / 8) % 2) * 20;
  // Quarters are exact in a 32-bit float, so the values can later be compared for equality.
  if (g.type == GDT_Float32) return v / 4 - 10;
  // Stays below 4096, which the 12-bit JPEG case needs.
  if (g.type == GDT_UInt16) return std::fmod(v * 9, 4096);
  return std::fmod(v, 256);
}

// Writes the image with GDAL's NITF driver (appending it when `append`).
void gdalWrite(const std::string& path, const GdalImage& g, bool append = false) {
  // Registering the drivers again on each call is harmless, and it has to come before the first
  // driver lookup.
  GDALAllRegister();
  GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", g.width, g.height, g.bands, g.type, nullptr);
  ASSERT_NE(mem, nullptr);
  // Samples are handed over as doubles whatever the type of the image; GDALRasterIO converts them
  // to the band's type.
  std::vector<double> band(size_t(g.width) * g.height);
  for (int b = 0; b < g.bands; ++b) {
    for (int r = 0; r < g.height; ++r)
      for (int c = 0; c < g.width; ++c) band[size_t(r) * g.width + c] = gdalPattern(g, b, r, c);
    // GDAL counts bands from 1, the pattern from 0.
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, b + 1), GF_Write, 0, 0, g.width, g.height, band.data(), g.width,
                           g.height, GDT_Float64, 0, 0),
              CE_None);
  }
  if (g.srs != nullptr) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetWellKnownGeogCS(srs, "WGS84");
    // The origin is the outer corner of the upper left pixel, not its centre, and the negative
    // last term makes rows run southwards.
    double gt[6] = {7.0, 0.01, 0, 45.0, 0, -0.01};
    if (std::string(g.srs) != "WGS84") {
      OSRSetUTM(srs, 33, std::string(g.srs) == "UTM33N");
      // An easting of 500000 lies on the central meridian of the zone. North and south differ in
      // both the hemisphere flag and the northing.
      gt[0] = 500000, gt[1] = 10, gt[3] = std::string(g.srs) == "UTM33N" ? 4000000 : 6000000, gt[5] = -10;
    }
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(mem, wkt);
    // OSRExportToWkt allocates the text, so it is freed with CPLFree once the dataset has taken
    // it.
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    GDALSetGeoTransform(mem, gt);
  }
  if (g.rpc) {
    const char* rpc[] = {"LINE_OFF=100", "SAMP_OFF=200", "LAT_OFF=45", "LONG_OFF=7", "HEIGHT_OFF=100",
                         "LINE_SCALE=100", "SAMP_SCALE=200", "LAT_SCALE=0.5", "LONG_SCALE=0.5", "HEIGHT_SCALE=500",
                         "LINE_NUM_COEFF=0 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                         "LINE_DEN_COEFF=1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                         "SAMP_NUM_COEFF=0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                         "SAMP_DEN_COEFF=1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", nullptr};
    GDALSetMetadata(mem, const_cast<char**>(rpc), "RPC");
  }
  // Only pointers are stored here, so the strings in g.options must live until the copy is made.
  // GDAL finds the end of the list by the null pointer.
  std::vector<const char*> options;
  for (const std::string& o : g.options) options.push_back(o.c_str());
  if (append) options.push_back("APPEND_SUBDATASET=YES");
  options.push_back(nullptr);
  // Keeps GDAL's messages out of the test output; the text of the last error can still be read in
  // the assertion below.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // FALSE turns off strict copying, so the driver may write a file that does not match the source
  // exactly, as with JPEG.
  GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("NITF"), path.c_str(), mem, FALSE,
                                    const_cast<char**>(options.data()), nullptr, nullptr);
  CPLPopErrorHandler();
  ASSERT_NE(out, nullptr) << CPLGetLastErrorMsg();
  // Closing completes the file on disk, so it must happen before anything reads the path.
  GDALClose(out);
  GDALClose(mem);
}

}  // namespace

TEST(NitfReaderManager, FilesWrittenByGDALReadAsGDALReadsThem) {
  struct Case {
    const char* name;
    GdalImage image;
    std::vector<std::string> records;  // present in the reader's metadata
  };
  // For a compressed image the "IC=" option must come first in the list, because the lossy test
  // further down looks at the first option only.
  auto with = [](std::vector<std::string> options, int bands = 1, GDALDataType type = GDT_Byte) {
    GdalImage g;
    g.options = std::move(options), g.bands = bands, g.type = type;
    return g;
  };
  GdalImage geographic = with({"ICORDS=G"});
  geographic.srs = "WGS84";
  GdalImage decimal = with({"ICORDS=D"});
  decimal.srs = "WGS84";
  GdalImage utmNorth = with({});
  utmNorth.srs = "UTM33N";
  GdalImage utmSouth = with({});
  utmSouth.srs = "UTM33S";
  GdalImage rpc = with({});
  rpc.rpc = true;
  // 300 x 200 samples in a single block of 512 x 512, so most of the block is padding that must
  // not turn up among the values.
  GdalImage padded = with({"BLOCKSIZE=512"});
  padded.width = 300, padded.height = 200;
  const Case cases[] = {
      {"uncompressed", with({}), {"NITF::IM001::IID1", "NITF::FH000::FHDR"}},
      {"uncompressed blocked", with({"BLOCKXSIZE=16", "BLOCKYSIZE=16"}), {}},
      {"one block larger than the image", padded, {}},
      {"16-bit RGB", with({"IREP=RGB"}, 3, GDT_UInt16), {}},
      {"32-bit reals", with({}, 2, GDT_Float32), {}},
      {"NSIF", with({"FHDR=NSIF01.00"}), {}},
      {"JPEG gray", with({"IC=C3", "QUALITY=90"}), {}},
      {"JPEG RGB", with({"IC=C3", "IREP=RGB", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, 3), {}},
      {"JPEG masked", with({"IC=M3", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}), {}},
      {"JPEG 12-bit", with({"IC=C3", "ABPP=12"}, 1, GDT_UInt16), {}},
      {"geographic corners", geographic, {"NITF::IM001::ICORDS", "NITF::IM001::IGEOLO"}},
      {"decimal corners", decimal, {"NITF::IM001::IGEOLO"}},
      {"UTM north corners", utmNorth, {"NITF::IM001::IGEOLO"}},
      {"UTM south corners", utmSouth, {"NITF::IM001::IGEOLO"}},
      {"TREs", with({"TRE=TSTTRE=hello", "FILE_TRE=FILTRE=world"}), {"NITF::IM001::TRE_TSTTRE", "NITF::FH000::TRE_FILTRE"}},
      {"BLOCKA", with({"BLOCKA_BLOCK_COUNT=01", "BLOCKA_N_GRAY_01=00000", "BLOCKA_L_LINES_01=00030",
                       "BLOCKA_LAYOVER_ANGLE_01=000", "BLOCKA_SHADOW_ANGLE_01=000",
                       "BLOCKA_FRLC_LOC_01=+45.000000+007.400000", "BLOCKA_LRLC_LOC_01=+44.700000+007.400000",
                       "BLOCKA_LRFC_LOC_01=+44.700000+007.000000", "BLOCKA_FRFC_LOC_01=+45.000000+007.000000"}),
       {"NITF::IM001::TRE_BLOCKA", "NITF::IM001::TRE_BLOCKA_FRFC_LOC"}},
      {"RPC00B", rpc, {"NITF::IM001::TRE_RPC00B", "NITF::IM001::TRE_RPC00B_LINE_NUM_COEFF"}},
      {"text segment", with({"TEXT=DATA_0=Some text"}), {}},
      {"JPEG 2000", with({"IC=C8", "JPEG2000_DRIVER=JP2OPENJPEG"}), {}},
      {"JPEG 2000 RGB in blocks", with({"IC=C8", "JPEG2000_DRIVER=JP2OPENJPEG", "BLOCKXSIZE=32", "BLOCKYSIZE=32"}, 3), {}},
      {"JPEG 2000 with J2KLRA", with({"IC=C8", "JPEG2000_DRIVER=JP2OPENJPEG", "PROFILE=NPJE", "J2KLRA=YES"}),
       {"NITF::IM001::TRE_J2KLRA", "NITF::IM001::TRE_J2KLRA_ORIG", "NITF::IM001::TRE_J2KLRA_NLAYERS_O"}},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes over the same file, so everything read from it has to be compared before
    // the next round.
    const std::string path = dir.file(std::string("gdal") + ".ntf");
    gdalWrite(path, c.image);
    const kxt::NitfRead read = kxt::readNitf(path);
    ASSERT_EQ(read.status, 0u);
    // Borrowed from read, which must stay in scope as long as the pointer is used.
    const Nitf::ImageReader* reader = read.reader.get();
    const std::vector<double>& values = read.values;
    // Exact equality holds for compressed images too, since both sides decode the same stored
    // data.
    EXPECT_EQ(values, kxt::gdalNitfValues(path));
    // True when the first option starts with "IC=". Such an image is compared with GDAL's values
    // alone, because the decoded samples need not equal the pattern.
    const bool lossy = !c.image.options.empty() && c.image.options[0].rfind("IC=", 0) == 0;
    if (!lossy) {
      // Built band after band, then row by row, the order in which the values were read.
      std::vector<double> pattern;
      for (int b = 0; b < c.image.bands; ++b)
        for (int r = 0; r < c.image.height; ++r)
          for (int col = 0; col < c.image.width; ++col) pattern.push_back(gdalPattern(c.image, b, r, col));
      EXPECT_EQ(values, pattern);
    }
    for (const std::string& name : c.records) EXPECT_NE(kxt::record(reader->getMetadata(), name), nullptr) << name;
    if (c.image.srs != nullptr) {
      // The reference is the geotransform GDAL reads back from the file, not the one written, so
      // the rounding of the stored corner texts affects both sides alike.
      GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
      double gt[6];
      ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
      GDALClose(ds);
      // The reader gives the centre of the first pixel and GDAL its outer corner, hence half a
      // pixel: 7.0 + 0.01 / 2 = 7.005 for the geographic image. The tolerance is a hundredth of a
      // pixel.
      EXPECT_NEAR(reader->getGeoCoord().getX(), gt[0] + gt[1] / 2, std::fabs(gt[1]) * 0.01);
      EXPECT_NEAR(reader->getGeoCoord().getY(), gt[3] + gt[5] / 2, std::fabs(gt[5]) * 0.01);
      // With 40 columns this allows about 1/39 of a pixel, the gap between dividing one span by 39
      // steps and by 40 pixels.
      EXPECT_NEAR(reader->getGeoCoord().getXRes(), gt[1], std::fabs(gt[1]) / (c.image.width - 1) * 1.01);
    }
  }
}

TEST(NitfReaderManager, EveryImageOfAMultiImageFileWithItsOwnCompression) {
  kxt::TempDir dir;
  const std::string path = dir.file("multi.ntf");
  GdalImage first;
  // Declares room for four images but writes just the first; the appending calls below fill the
  // other places in turn.
  first.options = {"NUMI=4", "WRITE_ONLY_FIRST_IMAGE=YES", "IID1=FIRST"};
  GdalImage second;
  second.options = {"IC=C3", "IID1=SECOND"};
  second.bands = 3;
  GdalImage third;
  third.options = {"IID1=THIRD", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
  third.type = GDT_UInt16;
  GdalImage fourth;
  fourth.options = {"IID1=FOURTH", "IC=C8", "JPEG2000_DRIVER=JP2OPENJPEG"};
  // The order of the four writes fixes the image numbers. The first call creates the file and must
  // not append.
  gdalWrite(path, first);
  gdalWrite(path, second, true);
  gdalWrite(path, third, true);
  gdalWrite(path, fourth, true);
  // Starts as a failure, so a helper that never sets it cannot pass for success.
  KX_STATUS status = 1;
  auto manager = kxt::openNitf(path, status);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(manager->getNumImageSegments(), 4u);
  const char* const ics[] = {"NC", "C3", "NC", "C8"};
  // IID1 is ten characters wide and keeps its trailing blanks.
  const char* const ids[] = {"FIRST     ", "SECOND    ", "THIRD     ", "FOURTH    "};
  // Image numbers count from 1, hence n - 1 for the two arrays.
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(manager->getImageSegment(n)->getIC(), ics[n - 1]);
    EXPECT_STREQ(manager->getImageSegmentIID1(n), ids[n - 1]);
    auto reader = kxt::nitfReader(*manager, n, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(reader->getSegmentNumber(), int(n));
    // The two fixed zeros make a three-digit number only while n is below 10.
    EXPECT_EQ(kxt::recordText(reader->getMetadata(), "NITF::IM00" + std::to_string(n) + "::IID1"), ids[n - 1]);
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(values, kxt::gdalNitfValues(path, int(n)));
  }
  // The merged records of every image.
  KXIImageStage* stage = nullptr;
  // Unlike the reader numbers, this index counts from 0: the test below gets an error for index 2
  // in a file of two images.
  ASSERT_EQ(manager->createImageStage(0, stage), 0u);
  auto holder = kxt::adoptNew(stage);
  // The stage was created for the first image, yet afterwards it holds the IID1 record of the
  // third.
  ASSERT_EQ(manager->fixMetadata(*stage), 0u);
  EXPECT_EQ(kxt::recordText(stage->getMetadata(), "NITF::IM003::IID1"), ids[2]);
}

TEST(NitfReaderManager, ImageNumbersAndIndependentReaders) {
  kxt::TempDir dir;
  kxt::NitfFile file;
  file.images.resize(2);
  const std::string path = dir.file("two.ntf");
  kxt::writeNitf(path, file);
  KX_STATUS status = 1;
  auto manager = kxt::openNitf(path, status);
  ASSERT_EQ(status, 0u);
  // The two numbers just outside the valid range of 1 to 2.
  for (uint32_t n : {0u, 3u}) {
    auto none = kxt::nitfReader(*manager, n, status);
    EXPECT_EQ(status, KX_STS_NITFInvalidImageSegment);
    EXPECT_EQ(none.get(), nullptr);
  }
  KXIImageStage* stage = nullptr;
  EXPECT_EQ(manager->createImageStage(2, stage), KX_STS_NITFInvalidImageSegment);
  // Two readers of the same image must be separate objects, each with the file header records and
  // those of its own image, but without those of image 1.
  auto a = kxt::nitfReader(*manager, 2, status);
  ASSERT_EQ(status, 0u);
  auto b = kxt::nitfReader(*manager, 2, status);
  ASSERT_EQ(status, 0u);
  EXPECT_NE(a.get(), b.get());
  for (auto* reader : {a.get(), b.get()}) {
    EXPECT_NE(kxt::record(reader->getMetadata(), "NITF::FH000::FHDR"), nullptr);
    EXPECT_NE(kxt::record(reader->getMetadata(), "NITF::IM002::IID1"), nullptr);
    EXPECT_EQ(kxt::record(reader->getMetadata(), "NITF::IM001::IID1"), nullptr);
  }
  // Readers keep the manager, and with it the segments, alive.
  Nitf::ImageReader* raw = a.get();
  // Takes a reference of its own before the holders let go; without it a.clear() would drop the
  // holder's reference while raw is still needed.
  raw->retain();
  a.clear();
  b.clear();
  manager.clear();
  const std::vector<double> values = kxt::readAllValues(*raw, status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(values.size(), 600u);
  // Balances the retain above.
  raw->release();
}

TEST(NitfReaderManager, StreamsThatHoldNoHeader) {
  auto manager = kxt::adoptNew(NITFReaderManager::create());
  // The cast picks the overload that takes a stream, since a bare nullptr does not say which one
  // is meant.
  EXPECT_EQ(manager->initialize(static_cast<KXIOStreamInf*>(nullptr)), KX_STS_NITFOpenError);
  // A stream that ends early, whether or not it says why.
  struct SilentStream : KXIODynamicMemStream {
    // Reports success even after a short read, so initialize has to notice the missing bytes
    // itself and return the invalid file status.
    KX_STATUS getLastError() const override { return KX_STS_Success; }
  };
  KXIODynamicMemStream loud;
  SilentStream silent;
  for (KXIODynamicMemStream* stream : {&loud, static_cast<KXIODynamicMemStream*>(&silent)}) {
    stream->open();
    // Nine bytes, just the file type and version, after which the header breaks off.
    stream->write(reinterpret_cast<const uint8_t*>("NITF02.10"), 9);
    // Without going back to the start, reading would begin behind the bytes just written.
    stream->seek(0, KX_IO_SEEK_START);
    auto second = kxt::adoptNew(NITFReaderManager::create());
    const KX_STATUS result = second->initialize(stream);
    EXPECT_NE(result, 0u);
    if (stream == &silent) {
      EXPECT_EQ(result, KX_STS_NITFInvalidFile);
    }
    // The version stays readable although initialize failed, because those nine bytes did arrive.
    EXPECT_STREQ(second->getVersionString(), "NITF02.10");
  }
  // Starts as success here, because this time an error is expected.
  KX_STATUS status = 0;
  auto missing = kxt::openNitf("/nonexistent/file.ntf", status);
  EXPECT_EQ(status, KX_STS_NITFOpenError);
}

TEST(NitfReaderManager, ATileMaskListReachesTheJpeg2000Readers) {
  kxt::TempDir dir;
  kxt::NitfImage image;
  // Four tiles of 16 x 16 in a 2 x 2 grid, numbered row by row from 0.
  image.rows = 32, image.cols = 32, image.nbpr = 2, image.nbpc = 2, image.nppbh = 16, image.nppbv = 16;
  image.ic = "C8", image.comrat = "N001";
  kxt::NitfFile file;
  file.images = {image};
  const std::string path = dir.file("tiles.ntf");
  kxt::writeNitf(path, file);
  KX_STATUS status = 1;
  auto manager = kxt::openNitf(path, status);
  ASSERT_EQ(status, 0u);
  static const uint32_t masked[] = {1};
  // The list is set on the manager before the reader is created, and reaches the reader from
  // there.
  ASSERT_EQ(manager->setTileMaskList(masked, 1), 0u);
  auto reader = kxt::nitfReader(*manager, 1, status);
  ASSERT_EQ(status, 0u);
  const std::vector<double> values = kxt::readAllValues(*reader, status);
  ASSERT_EQ(status, 0u);
  const std::vector<double> samples = kxt::nitfSamples(image);
  // Tile 1 (upper right) is not decoded; the others are.
  EXPECT_NE(values[20], samples[20]);
  // Index 5 is row 0, column 5, in tile 0. Index 20 * 32 + 20 = 660 is row 20, column 20, in tile
  // 3. Both lie outside the masked tile and keep their samples.
  EXPECT_EQ(values[5], samples[5]);
  EXPECT_EQ(values[20 * 32 + 20], samples[20 * 32 + 20]);
  // Other readers take no list.
  auto raw = kxt::adoptNew(Nitf::RawBlockReader::create());
  // The list is refused with a failure status rather than silently ignored.
  EXPECT_EQ(raw->setTileMaskList(masked, 1), KX_STS_Failure);
}
