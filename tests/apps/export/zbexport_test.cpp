// zbexport as users run it: the built program in a child process (LC_ALL=C, no KX_
// variables), its report and errors compared byte for byte with the golden texts beside
// this file, its outputs read back by GDAL and compared with our own decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apps/export/TIFFImageWriter.h"
#include "apps/export/exportTestUtil.h"
#include "image/kxi_geoCoord.h"
#include "support/kxt_files.h"
#include "support/kxt_formatFixtures.h"
#include "support/kxt_golden.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_openjpeg.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_runProgram.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Sample.h"
#include "zorbel/ZorbelImageReader.h"

using namespace Kestrimond;

namespace {

// Built from the path of this source file, so the golden texts are read from the source tree and
// not from the folder the tool runs in.
const std::string kGoldenDir = std::filesystem::path(__FILE__).parent_path().string() + "/golden";

// The fixtures, made once in one folder; the tool runs there, so texts name relative paths.
class ZbexportTest : public testing::Test {
protected:
  // googletest calls this once before the first test of the suite, so all tests share one folder
  // and see files left by earlier ones. Tests that check whether an output exists therefore remove
  // it first or count the folder's entries. Some fixtures carry a known extension over text that
  // is no image, to reach the errors that come after the format has been chosen by name.
  static void SetUpTestSuite() {
    s_dir = new kxt::TempDir();
    kxt::zg3WriteSample(s_dir->file("sample.zbl"));
    kxt::makeFormatFixture("zg2locked", s_dir->path());
    kxt::writeFile(s_dir->file("fake.jp2"), "not really");
    // A raw codestream of three layers, and a geo-referenced JP2 file made by GDAL.
    kxt::J2KEncodeSpec code;
    code.width = 96;
    code.height = 80;
    code.components = 3;
    code.layers = 3;
    code.levels = 3;
    // Kept in memory as well as on disk: the tool reads layers.JP2, while JPEG2000Input hands the
    // same bytes to the reference decoder.
    s_codestream = kxt::j2kEncode(code, kxt::j2kPatternPlanes(code, 7));
    kxt::writeFile(s_dir->file("layers.JP2"), std::string(s_codestream.begin(), s_codestream.end()));
    makeGeoJP2(s_dir->file("geo.jp2"));
    // Two uncompressed image segments of different sizes.
    kxt::NitfFile nitf;
    kxt::NitfImage first, second;
    // The sizes differ so that the output alone tells which segment was exported: 30 columns by 20
    // rows against 17 by 12.
    first.rows = 20;
    first.cols = 30;
    second.rows = 12;
    second.cols = 17;
    second.bands = 3;
    second.irep = "RGB";
    nitf.images = {first, second};
    kxt::writeNitf(s_dir->file("two.ntf"), nitf);
    s_nitfImages = nitf.images;
    kxt::writeFile(s_dir->file("fake.ntf"), "not really");
    kxt::writeFile(s_dir->file("mark.png"), "not an image");
    // A copy of the sample under a header's name. Exporting it to in.bil would put the header at
    // in.hdr, on top of the input, which err_header_is_input expects to be refused.
    kxt::writeFile(s_dir->file("in.hdr"), kxt::readFile(s_dir->file("sample.zbl")));
    // A 20 x 10 RGB watermark, written with our own TIFF writer.
    kxt::PatternSpec spec;
    spec.width = 20;
    spec.height = 10;
    spec.bands = 3;
    auto mark = kxt::makePatternReader(spec);
    // Declared after mark, so it is destroyed first and does not outlive the reader whose raw
    // pointer it receives.
    TIFFImageWriter writer(false);
    ASSERT_EQ(writer.initialize(mark.get()), KX_STS_Success);
    ASSERT_EQ(writer.setOutputFileSpec(s_dir->file("mark.TIFF").c_str()), KX_STS_Success);
    ASSERT_EQ(writer.write(KXIScene(0, 0, 20, 10, 1.0)), KX_STS_Success);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  // Takes the options by value and sets the working directory last, so a caller can add
  // environment variables or an interrupt condition but cannot move the run out of the fixture
  // folder.
  static kxt::RunResult run(const std::vector<std::string>& args, kxt::RunOptions options = {}) {
    options.cwd = s_dir->path();
    return kxt::runProgram(kxt::programPath("src/apps/zbexport"), args, options);
  }
  static std::string path(const std::string& name) { return s_dir->file(name); }
  static bool exists(const std::string& name) { return std::filesystem::exists(path(name)); }
  static void remove(const std::string& name) { std::filesystem::remove(path(name)); }

  // Our decode of a scene of the sample.
  static std::vector<std::vector<double>> sampleDecode(const KXIScene& scene) {
    // Gives one vector per band, indexed by row * scene width + column. If the reader cannot be
    // initialized the result stays empty, so a comparison with the tool's samples fails in the
    // calling test; the reader is released either way.
    ZorbelImageReader* reader = ZorbelImageReader::create();
    std::vector<std::vector<double>> bands;
    if (reader->initialize(KXFileSpec(path("sample.zbl").c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                           ZORBEL_STREAM_USAGE_CLOSE) == KX_STS_Success)
      bands = kxe::decode(*reader, scene);
    reader->release();
    return bands;
  }

  // A lossless 3-band JP2 file with a geo-referencing (UTM 33N), written by GDAL.
  static void makeGeoJP2(const std::string& file) {
    // Drivers have to be registered before they can be looked up by name. The image is built in
    // the MEM driver first because JP2OpenJPEG writes only by copying an existing dataset.
    GDALAllRegister();
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 70, 50, 3, GDT_Byte, nullptr);
    std::vector<uint8_t> values(70 * 50);
    for (int b = 1; b <= 3; ++b) {
      // The cast keeps the low 8 bits: pixel 30 of band 1 is 30 * 7 + 50 = 260, stored as 4. The
      // step of 50 between bands makes swapped bands visible.
      for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 7 + b * 50);
      ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, 0, 70, 50, values.data(), 70, 50, GDT_Byte, 0, 0),
                CE_None);
    }
    // GDAL's order: x of the outer corner, pixel width, row rotation, y of the outer corner,
    // column rotation, pixel height. The height is negative because rows run south while y grows
    // north.
    double transform[6] = {600000, 2, 0, 5000000, 0, -2};
    GDALSetGeoTransform(mem, transform);
    GDALSetProjection(mem, kxe::utmWkt().c_str());
    // Both options are needed for a lossless file. Lossy decoders may round differently, and
    // JPEG2000Input compares our samples with GDAL's for equality.
    const char* options[] = {"REVERSIBLE=YES", "QUALITY=100", nullptr};
    GDALDatasetH jp2 = GDALCreateCopy(GDALGetDriverByName("JP2OpenJPEG"), file.c_str(), mem, FALSE,
                                      const_cast<char**>(options), nullptr, nullptr);
    ASSERT_NE(jp2, nullptr);
    // Closing the copy completes the file on disk, so it has to happen before the tool reads it.
    GDALClose(jp2);
    GDALClose(mem);
  }

  // Static because SetUpTestSuite fills them once and the static helpers use them too. The folder
  // is held by pointer so that TearDownTestSuite decides when it goes, not the end of the program.
  static kxt::TempDir* s_dir;
  static std::vector<uint8_t> s_codestream;
  static std::vector<kxt::NitfImage> s_nitfImages;
};

kxt::TempDir* ZbexportTest::s_dir = nullptr;
std::vector<uint8_t> ZbexportTest::s_codestream;
std::vector<kxt::NitfImage> ZbexportTest::s_nitfImages;

// Works on its own copy of args, so one shared base list can serve many cases; the additions go
// behind it in their given order.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

TEST_F(ZbexportTest, SummaryOfEachKindOfScene) {
  struct Case {
    const char* golden;
    std::vector<std::string> args;
  };
  // The sample is 512 columns wide. "leaving" starts 5 pixels before the origin, so only 5 x 5 of
  // its 10 x 10 pixels lie on the image, and "outside" begins at column 600, beyond the last one.
  // With -s 1 the width is 256, so "half_leaving" is centred on the right edge and about half of
  // its 101 columns fall outside.
  const Case cases[] = {
      {"whole", {}},
      {"inside", {"-ulxy", "10.9", "20.2", "-wh", "100.7", "50"}},
      {"leaving", {"-ulxy", "-5", "-5", "-wh", "10", "10"}},
      {"outside", {"-ulxy", "600", "700", "-lrxy", "609", "704"}},
      {"half", {"-s", "1", "-cxy", "128", "128", "-wh", "101", "80"}},
      {"half_leaving", {"-s", "1", "-cxy", "256", "256", "-wh", "101", "80"}},
      {"geo", {"-coord", "geo", "-ulxy", "500010", "4649990", "-wh", "30", "20"}},
      {"testscene", {"-testSceneC"}},
      {"testscene_icon", {"-testSceneA", "-s", "3"}},
      {"testscene_icon2", {"-testSceneB"}},
  };
  for (const Case& c : cases) {
    // Without this, the file of the case before would satisfy the existence check below.
    remove("summary.tif");
    const kxt::RunResult r = run(with({"-i", "sample.zbl", "-o", "summary.tif", "-progress", "none"}, c.args));
    kxt::expectGolden(kGoldenDir, c.golden, kxt::transcript(r));
    EXPECT_TRUE(exists("summary.tif")) << c.golden;
  }
}

TEST_F(ZbexportTest, FailuresWriteNothing) {
  struct Case {
    const char* golden;
    std::vector<std::string> args;
  };
  const std::vector<std::string> base = {"-i", "sample.zbl", "-o", "fail.tif"};
  // Several numbers are picked for what narrowing would make of them: 300 becomes 44 in 8 bits and
  // 65536 becomes band 0 in 16 bits, both of which would pass as ordinary values. 3000000000 fits
  // an unsigned 32-bit integer but not a signed one. In err_canvas_overflow the size itself is
  // small, but at -s 20 it spans 3000 * 2^20 = 3145728000 full-resolution pixels, again above the
  // signed limit of 2147483647.
  const Case cases[] = {
      {"err_drmin_only", with(base, {"-drmin", "1"})},
      {"err_drauto", with(base, {"-drauto", "-drmin", "1", "-drmax", "2"})},
      {"err_position_alone", with(base, {"-watermarkPosition", "CENTER"})},
      {"err_position_unknown", with(base, {"-watermarkFile", "mark.TIFF", "-watermarkPosition", "MIDDLE"})},
      {"err_scene_combination", with(base, {"-ulxy", "1", "1", "-cxy", "2", "2"})},
      {"err_scene_size", with(base, {"-ulxy", "0", "0", "-wh", "0", "5"})},
      {"err_coord_alone", with(base, {"-coord", "geo"})},
      {"err_coord_case", with(base, {"-ulxy", "0", "0", "-wh", "5", "5", "-coord", "Geo"})},
      {"err_endian_case", with(base, {"-endian", "LITTLE"})},
      {"err_input_zg4", {"-i", "sample.zg4", "-o", "fail.tif"}},
      {"err_two_legacy", with(base, {"-jpeg", "-tiff"})},
      {"err_output_png", {"-i", "sample.zbl", "-o", "fail.png"}},
      {"err_bandlist_letter", with(base, {"-b", "x"})},
      {"err_bandlist_beyond", with(base, {"-b", "3"})},
      {"err_input_missing", {"-i", "missing.zbl", "-o", "fail.tif"}},
      {"err_locked", {"-i", "zg2locked.zbl", "-o", "fail.tif"}},
      {"err_watermark_missing", with(base, {"-watermarkFile", "nomark.tif"})},
      {"err_watermark_png", with(base, {"-watermarkFile", "mark.png"})},
      {"err_jp2", {"-i", "fake.jp2", "-o", "fail.tif"}},
      {"err_jp2_layers", {"-i", "layers.JP2", "-o", "fail.tif", "-layers", "0"}},
      {"err_nitf", {"-i", "fake.ntf", "-o", "fail.tif"}},
      // Hostile values: refused before anything is written.
      {"err_scale_300", with(base, {"-s", "300"})},
      {"err_bandlist_65536", with(base, {"-b", "65536"})},
      {"err_bandlist_negative", with(base, {"-b", "-1"})},
      {"err_wh_huge", with(base, {"-ulxy", "0", "0", "-wh", "1e300", "1e300"})},
      {"err_wh_32bit", with(base, {"-ulxy", "0", "0", "-wh", "3000000000", "5"})},
      {"err_ulxy_nan", with(base, {"-ulxy", "nan", "0", "-wh", "5", "5"})},
      {"err_wh_inf", with(base, {"-ulxy", "0", "0", "-wh", "inf", "5"})},
      {"err_drmin_negative", with(base, {"-drmin", "-1", "-drmax", "5"})},
      {"err_canvas_overflow", with(base, {"-s", "20", "-ulxy", "0", "0", "-wh", "3000", "3000"})},
      {"err_geo_huge", with(base, {"-coord", "geo", "-ulxy", "500000", "4650000", "-wh", "1e300", "1e300"})},
      {"err_output_is_input", {"-i", "sample.zbl", "-o", "sample.zbl", "-of", "tif"}},
      {"err_header_is_input", {"-i", "in.hdr", "-if", "zbl", "-o", "in.bil"}},
      {"err_output_is_watermark", with({"-i", "sample.zbl", "-o", "mark.TIFF"}, {"-watermarkFile", "mark.TIFF"})},
      {"err_world_name", {"-i", "sample.zbl", "-o", "fail", "-of", "tif", "-wf"}},
  };
  // Counting the entries catches a new file under whatever name, such as a header, a world file or
  // a temporary one. The count cannot show an existing file being overwritten, so the sample's
  // bytes are kept as well, for cases like err_output_is_input.
  const auto before = std::distance(std::filesystem::directory_iterator(s_dir->path()), {});
  const std::string input = kxt::readFile(path("sample.zbl"));
  for (const Case& c : cases) {
    // Progress text is switched off in each run, since the transcript has to match the golden text
    // exactly.
    const kxt::RunResult r = run(with(c.args, {"-progress", "none"}));
    EXPECT_EQ(r.exitCode, 1) << c.golden;
    kxt::expectGolden(kGoldenDir, c.golden, kxt::transcript(r));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s_dir->path()), {}), before);
  EXPECT_EQ(kxt::readFile(path("sample.zbl")), input);
}

TEST_F(ZbexportTest, FormatKeysAndLegacyFlags) {
  struct Case {
    std::vector<std::string> args;
    const char* output;
    const char* format;  // the summary's format line
    const char* driver;  // GDAL's driver of the file
  };
  // The rows fix the precedence. A legacy flag wins over -of (k3.tif is JPEG although -of says
  // tiff), -of wins over the extension (k8.x is BIP, k1.out is TIFF), and the extension decides
  // when neither is given, in upper or lower case (k7.BIL, k10.JPEG). The last row shows that
  // -endian is accepted for a format that has no use for a byte order. Each row has its own output
  // name, so no result can be mistaken for another's.
  const Case cases[] = {
      {{"-of", "TIFW"}, "k1.out", "TIFF", "GTiff"},
      {{}, "k2.geotiff", "GeoTIFF", "GTiff"},
      {{"-jpeg", "-of", "tiff"}, "k3.tif", "JPEG", "JPEG"},
      {{"-bmp"}, "k4.tif", "BMP", "BMP"},
      {{"-raw"}, "k5.img", "BIP", "EHdr"},
      {{"-bsq"}, "k6.img", "BSQ", "EHdr"},
      {{}, "k7.BIL", "BIL", "EHdr"},
      {{"-of", "bbb"}, "k8.x", "BIP", "EHdr"},
      {{"-geotiff"}, "k9.tif", "GeoTIFF", "GTiff"},
      {{}, "k10.JPEG", "JPEG", "JPEG"},
      {{"-endian", "big", "-of", "jpg"}, "k11.j", "JPEG", "JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const kxt::RunResult r =
        run(with({"-i", "sample.zbl", "-o", c.output, "-progress", "none", "-ulxy", "8", "8", "-wh", "40", "30"}, c.args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Matched from the label to the line end, so that an expected TIFF is not found inside
    // GeoTIFF.
    EXPECT_NE(r.out.find(std::string("  format:        ") + c.format + "\n"), std::string::npos) << r.out;
    const kxe::Raster raster = kxe::gdalRead(path(c.output), c.driver);
    ASSERT_TRUE(raster.opened);
    EXPECT_EQ(raster.width, 40);
    EXPECT_EQ(raster.height, 30);
    // JPEG is lossy, so only its size and driver are checked; the other formats have to return the
    // decoded samples unchanged.
    if (std::string(c.driver) != "JPEG") {
      EXPECT_EQ(raster.samples, sampleDecode(KXIScene(8, 8, 40, 30, 1.0)));
    }
  }
}

TEST_F(ZbexportTest, OutputsCarryScenePixelsAndGeoreferencing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    KXIScene scene;  // the sample's scene the output holds
  };
  // Scene coordinates count pixels of the reduced image, and -s n means a magnification of 1 /
  // 2^n. The lower right corner is inclusive: 99 - 30 + 1 = 70 columns and 59 - 20 + 1 = 40 rows.
  // A centre is turned into a corner by taking off half the size: 64 - 32 / 2 = 48 and 64 - 16 / 2
  // = 56.
  const Case cases[] = {
      {"full resolution", {"-ulxy", "100", "50", "-wh", "64", "48"}, KXIScene(100, 50, 64, 48, 1.0)},
      {"half", {"-s", "1", "-ulxy", "30", "20", "-lrxy", "99", "59"}, KXIScene(30, 20, 70, 40, 0.5)},
      {"quarter centre", {"-s", "2", "-cxy", "64", "64", "-wh", "32", "16"}, KXIScene(48, 56, 32, 16, 0.25)},
  };
  for (const Case& c : cases) {
    // The three suffixes carry the position differently. A GeoTIFF stores it in its own tags,
    // whereas a BMP has no place for it, so GDAL depends on the world file that -wf asks for.
    for (const char* suffix : {"tifg", "bil", "bmp"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << suffix);
      const std::string out = std::string("geo.") + suffix;
      const kxt::RunResult r = run(with({"-i", "sample.zbl", "-o", out, "-progress", "none", "-wf"}, c.args));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const kxe::Raster raster = kxe::gdalRead(path(out), suffix == std::string("tifg") ? "GTiff" : nullptr);
      ASSERT_TRUE(raster.opened);
      EXPECT_EQ(raster.samples, sampleDecode(c.scene));
      // The sample: origin (500000, 4650000) at the centre of pixel (0, 0), 0.5 units a pixel.
      const double res = 0.5 / c.scene.getMag();
      ASSERT_TRUE(raster.hasTransform);
      // GDAL's origin is the outer corner of the first pixel, not its centre, hence the half
      // pixel. For the full-resolution case x is 500000 + 100 * 0.5 - 0.25 = 500049.75 and y is
      // 4650000 - 50 * 0.5 + 0.25 = 4649975.25. At half resolution a pixel is 0.5 / 0.5 = 1 unit
      // wide and x is 500000 + 30 - 0.5 = 500029.5.
      EXPECT_DOUBLE_EQ(raster.transform[0], 500000.0 + c.scene.getX() * res - 0.5 * res);
      EXPECT_DOUBLE_EQ(raster.transform[1], res);
      EXPECT_DOUBLE_EQ(raster.transform[3], 4650000.0 - c.scene.getY() * res + 0.5 * res);
      EXPECT_DOUBLE_EQ(raster.transform[5], -res);
    }
  }
}

TEST_F(ZbexportTest, SceneLeavingTheImageIsEmbedded) {
  const kxt::RunResult r =
      run({"-i", "sample.zbl", "-o", "edge.tif", "-progress", "none", "-ulxy", "500", "-4", "-wh", "20", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const kxe::Raster raster = kxe::gdalRead(path("edge.tif"));
  ASSERT_TRUE(raster.opened);
  ASSERT_EQ(raster.width, 20);
  ASSERT_EQ(raster.height, 10);
  // The request covers columns 500 to 519 and rows -4 to 5. The image ends at column 511 and
  // starts at row 0, which leaves 12 columns and 6 rows to decode.
  const auto inside = sampleDecode(KXIScene(500, 0, 12, 6, 1.0));
  for (int b = 0; b < 3; ++b) {
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        // The decoded part sits four rows down in the output: pixel (3, 5) comes from decoded row
        // 1, index 1 * 12 + 3 = 15. Everything around it has to be 0.
        const double expected = x < 12 && y >= 4 ? inside[b][(y - 4) * 12 + x] : 0.0;
        ASSERT_EQ(raster.samples[b][y * 20 + x], expected) << b << " " << x << "," << y;
      }
    }
  }
}

TEST_F(ZbexportTest, FiltersOnTheCommandLine) {
  {
    // The list sets the order as well as the choice of bands, so output band 0 is source band 2.
    // The trailing comma must not add a third band.
    const kxt::RunResult r =
        run({"-i", "sample.zbl", "-o", "bands.tif", "-progress", "none", "-ulxy", "0", "0", "-wh", "16", "16", "-b", "2,0,"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const kxe::Raster raster = kxe::gdalRead(path("bands.tif"));
    const auto decoded = sampleDecode(KXIScene(0, 0, 16, 16, 1.0));
    ASSERT_EQ(raster.bands, 2);
    EXPECT_EQ(raster.samples[0], decoded[2]);
    EXPECT_EQ(raster.samples[1], decoded[0]);
  }
  {
    const kxt::RunResult r = run({"-i", "sample.zbl", "-o", "mark.bip", "-progress", "none", "-watermarkFile",
                                  "mark.TIFF", "-watermarkPosition", "upper_left"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const kxe::Raster raster = kxe::gdalRead(path("mark.bip"), "EHdr");
    ASSERT_TRUE(raster.opened);
    // Row 3, column 4 of a 512-column image is index 1540. It lies inside the 20 x 10 mark at the
    // upper left corner, so it has to hold the mark's own value at the same place.
    EXPECT_EQ(raster.samples[1][3 * 512 + 4], kxt::patternValue(KXI_DATATYPE_UINT8, 4, 3, 1));
  }
  {
    const kxt::RunResult r = run({"-i", "sample.zbl", "-o", "range.tif", "-progress", "none", "-drmin", "100",
                                  "-drmax", "150", "-ulxy", "0", "0", "-wh", "16", "16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const kxe::Raster raster = kxe::gdalRead(path("range.tif"));
    const auto decoded = sampleDecode(KXIScene(0, 0, 16, 16, 1.0));
    for (size_t i = 0; i < decoded[0].size(); ++i) {
      // The range 100 to 150 is stretched to 0 to 255 with a gain of 255 / 50 = 5.1: a sample of
      // 120 gives 612 - 510 = 102, and one of 90 gives -51, which is clamped to 0. The arithmetic
      // is done in float with rounding by floor(v + 0.5), and a difference of 1 is allowed for the
      // order of operations.
      const double v = std::floor(float(255.0 / 50.0) * float(decoded[0][i]) - float(100 * float(255.0 / 50.0)) + 0.5f);
      ASSERT_NEAR(raster.samples[0][i], std::max(0.0, std::min(255.0, v)), 1.0) << i;
    }
  }
}

TEST_F(ZbexportTest, PasswordIsNeverShown) {
  // -ps is given because it prints the arguments, the place where a password would show up. The
  // masked text must appear there, so leaving the argument out would not pass. Success also means
  // that the password was used, as err_locked expects the same file to be refused without one.
  const kxt::RunResult r =
      run({"-i", "zg2locked.zbl", "-o", "locked.tif", "-progress", "none", "-pwd", "secret", "-ps"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
  EXPECT_NE(r.out.find("*****"), std::string::npos);
  EXPECT_TRUE(exists("locked.tif"));
}

TEST_F(ZbexportTest, InterruptKeepsThePreviousOutput) {
  // With -wf the run would replace both files, so both get known contents to compare afterwards.
  kxt::writeFile(path("keep.tif"), "previous output");
  kxt::writeFile(path("keep.tfw"), "previous world");
  kxt::RunOptions options;
  // The condition looks at the output printed so far. The summary's format line shows that the
  // options have been accepted, so the interrupt meets a run that is past argument checking.
  options.interruptWhen = [](const std::string& out) { return out.find("format:") != std::string::npos; };
  // A large embedded scene written one row at a time: still running when the signal comes.
  const kxt::RunResult r = run({"-i", "sample.zbl", "-o", "keep.tif", "-wf", "-sh", "1", "-ulxy", "-4000", "-4000",
                                "-wh", "9000", "9000", "-progress", "none"},
                               options);
  EXPECT_EQ(r.exitCode, 1);
  // The two streams are joined because the test does not care which of them carries the message.
  EXPECT_NE((r.out + r.err).find("(abort requested)"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(kxt::readFile(path("keep.tif")), "previous output");
  EXPECT_EQ(kxt::readFile(path("keep.tfw")), "previous world");
  // The whole shared folder is searched, so an unfinished temporary file is found whatever its
  // base name.
  for (const auto& entry : std::filesystem::directory_iterator(s_dir->path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(ZbexportTest, JPEG2000Input) {
  {
    // GDAL's decode of the lossless file is the reference, and its geo-referencing carries over.
    const kxt::RunResult r = run({"-i", "geo.jp2", "-o", "fromjp2.tifg", "-progress", "none", "-wf"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const kxe::Raster source = kxe::gdalRead(path("geo.jp2"));
    const kxe::Raster out = kxe::gdalRead(path("fromjp2.tifg"), "GTiff");
    ASSERT_TRUE(source.opened && out.opened);
    EXPECT_EQ(out.samples, source.samples);
    // All six values are compared, so the rotation terms have to survive along with origin and
    // pixel size.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out.transform[i], source.transform[i]) << i;
    EXPECT_TRUE(kxe::sameSpatialReference(out.wkt, source.wkt));
    // A world file's extension is the first and last letter of the image's extension followed by
    // w: tifg gives tgw, as tif gives tfw.
    EXPECT_TRUE(exists("fromjp2.tgw"));
  }
  // Two different counts are tried so that a switch without effect cannot pass both rounds: fewer
  // layers give a coarser decode than all three.
  for (unsigned layers : {1u, 3u}) {
    SCOPED_TRACE(layers);
    // OpenJPEG's own decode of that many layers is what the output must hold.
    const kxt::RunResult r = run({"-i", "layers.JP2", "-o", "layers.bip", "-progress", "none", "-qualityLayers",
                                  std::to_string(layers), "-endian", "little"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto reference = kxt::j2kReferenceDecode(s_codestream, 0, layers);
    const kxe::Raster out = kxe::gdalRead(path("layers.bip"), "EHdr");
    ASSERT_TRUE(out.opened);
    ASSERT_EQ(out.bands, 3);
    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(out.samples[b], std::vector<double>(reference[b].values.begin(), reference[b].values.end())) << b;
  }
  {
    const kxt::RunResult r = run({"-i", "layers.JP2", "-o", "half.tif", "-progress", "none", "-s", "1", "-prec", "8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The second argument matches -s 1, one halving, which turns 96 columns into 48.
    const auto reference = kxt::j2kReferenceDecode(s_codestream, 1, 0);
    const kxe::Raster out = kxe::gdalRead(path("half.tif"));
    ASSERT_EQ(out.width, 48);
    EXPECT_EQ(out.samples[1], std::vector<double>(reference[1].values.begin(), reference[1].values.end()));
  }
}

TEST_F(ZbexportTest, NITFInputChoosesTheImageSegment) {
  struct Case {
    const char* number;  // KX_NITF_IMAGENUM; null: unset
    int exitCode;
    int segment;  // 0-based index of the expected image
  };
  // The variable counts from 1, so "2" selects index 1, and without it the first image is taken. A
  // number beyond the two images, a word, and a value too large for 64 bits must all fail instead
  // of falling back to the first image. Segment -1 marks the rows that expect no output.
  const Case cases[] = {{nullptr, 0, 0}, {"1", 0, 0}, {"2", 0, 1}, {"3", 1, -1}, {"two", 1, -1},
                        {"99999999999999999999", 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number != nullptr ? c.number : "unset");
    remove("seg.tif");
    kxt::RunOptions options;
    if (c.number != nullptr) options.env.push_back(std::string("KX_NITF_IMAGENUM=") + c.number);
    const kxt::RunResult r = run({"-i", "two.ntf", "-o", "seg.tif", "-progress", "none"}, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.segment < 0) {
      EXPECT_FALSE(exists("seg.tif"));
      continue;
    }
    const kxt::NitfImage& image = s_nitfImages[size_t(c.segment)];
    const kxe::Raster out = kxe::gdalRead(path("seg.tif"));
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.width, image.cols);
    EXPECT_EQ(out.bands, image.bands);
    const std::vector<double> samples = kxt::nitfSamples(image);
    // The samples come as one whole band after another. For the second image a band has 12 * 17 =
    // 204 samples, so band 1 is the range from 204 up to, but not including, 408.
    const size_t plane = size_t(image.rows) * image.cols;
    for (int b = 0; b < image.bands; ++b)
      EXPECT_EQ(out.samples[size_t(b)],
                std::vector<double>(samples.begin() + b * plane, samples.begin() + (b + 1) * plane));
  }
}
