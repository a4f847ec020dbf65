/*
 * Runs the JP2 writer from end to end. Codestreams encoded in memory and files made by GDAL go in
 * through a reader, come out through JP2WriterManager, and are judged by the order of top-level
 * boxes, the bytes of carried boxes and the decoded samples. transcode() holds the usual order of
 * calls, which is open, initialize, set parameters, set the output, write, and it returns the
 * first non-zero status. Tests that need an application identity, a caller's stream, an encoder
 * stage or a compression ratio drive the manager themselves.
 */
#include "j2k/writers/JP2WriterManager.h"
#include "j2k/writers/j2k_fileTranscoder.h"

#include <gtest/gtest.h>
#include <gdal.h>
#include <openjpeg.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/MDBox.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataTags.h"
#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"
#include "j2k_writersTesting.h"

using namespace Kestrimond;
using kxt::Bytes;

namespace {

using Opened = kxt::OpenedReader;

using kxt::opjDecode;

// Every band as GDAL reads it, as 32-bit integers.
std::vector<std::vector<int32_t>> gdalDecode(const std::string& path, double* transform = nullptr) {
  // An unopenable file gives an empty list and an unreadable band is skipped, so two failed
  // decodes compare equal; checking one side for emptiness rules that out.
  std::vector<std::vector<int32_t>> planes;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr)
    return planes;
  int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
    // The width is widened before the multiplication, so a large raster does not overflow int.
    std::vector<int32_t> plane(size_t(w) * h);
    if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, w, h, plane.data(), w, h, GDT_Int32, 0, 0) == CE_None)
      planes.push_back(plane);
  }
  // Without georeferencing GDAL fails the call but still fills in a default transform. The marker
  // in the first coefficient keeps such a file from matching one that really has that transform.
  if (transform != nullptr && GDALGetGeoTransform(ds, transform) != CE_None)
    transform[0] = -1e300;
  GDALClose(ds);
  return planes;
}

using kxt::TopBox;
using kxt::topBoxes;

// Joins the box types in file order, with a suffix that tells uuid boxes apart, so one string
// comparison checks presence, count and order together. The blanks in "jP  " and "xml " belong to
// the four-character types and must stay in the expected strings.
std::string order(const std::vector<TopBox>& boxes) {
  std::string s;
  for (const TopBox& b : boxes) {
    if (!s.empty())
      s += ",";
    s += kxt::boxTypeName(b.type);
    if (b.type == j2kBoxType("uuid")) {
      // The box bytes include their header: four bytes of length and four of type come before the
      // 16-byte identifier.
      const uint8_t* id = b.bytes.data() + 8;
      s += std::memcmp(id, J2KUtils::kxi_uuid, 16) == 0       ? ":sdk"
           : std::memcmp(id, GeoMDChunk::ZBQ_UUID, 16) == 0     ? ":zbq"
           : std::memcmp(id, GeoMDChunk::GeoTIFF_UUID, 16) == 0 ? ":geo"
                                                                 : ":other";
    }
  }
  return s;
}

// Sets no application identity: rewrapping an existing codestream succeeds without one, while
// encoding from a stage is refused.
KX_STATUS transcode(const std::string& in, const std::string& out, bool metadataFirst = true,
                    J2KTilePartFlags parts = J2K_TILEPART_NONE, bool plt = false) {
  Opened source(in);
  if (source.status != 0)
    return source.status;
  JP2WriterManager writer;
  KX_STATUS status = writer.initialize(source.reader.get());
  if (status != 0)
    return status;
  // These choices come after initialize because that call fills the parameters from the reader.
  writer.writeMetadataFirst(metadataFirst);
  writer.params()->setTilePartFlags(parts);
  writer.params()->setPLTMarkersUsed(plt);
  if ((status = writer.setOutputFileSpec(out.c_str())) != 0)
    return status;
  // The scene covers the whole image at magnification 1.0, so nothing is cropped or scaled on the
  // way.
  return writer.write(KXIScene(0, 0, source.reader->getWidth(), source.reader->getHeight(), 1.0));
}

Bytes fileBytes(const std::string& path) {
  std::string s = kxt::readFile(path);
  return Bytes(s.begin(), s.end());
}

class JP2Writer : public kxt::J2KStatusTest {
protected:
  // GoogleTest builds a new fixture for each test, so names such as in.j2k can be used again from
  // test to test. Within a loop over cases the same paths are overwritten.
  kxt::TempDir dir;
};

}  // namespace

// Rewrapping must not change a sample, so the decoded input is the reference for two independent
// decoders of the output. The five layers give the requested split into tile-parts by layer
// something to divide, and the signed 12-bit case shows that sign and depth survive in the new
// header.
TEST_F(JP2Writer, RawCodestreamBecomesJp2WithUnchangedSamples) {
  struct Case {
    const char* name;
    int components;
    int depth;
    bool isSigned;
    const char* expected;
  } cases[] = {
      {"gray 8", 1, 8, false, "jP  ,ftyp,jp2h,uuid:sdk,jp2c"},
      {"rgb 12 signed", 3, 12, true, "jP  ,ftyp,jp2h,uuid:sdk,jp2c"},
      {"4 bands 16", 4, 16, false, "jP  ,ftyp,jp2h,uuid:sdk,jp2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::J2KEncodeOptions o;
    o.components = c.components;
    o.depth = c.depth;
    o.isSigned = c.isSigned;
    o.layers = 5;
    o.plt = true;
    std::string in = dir.file("in.j2k"), out = dir.file("out.jp2");
    Bytes codestream = kxt::encodeJ2K(o);
    kxt::writeBytes(in, codestream);
    ASSERT_EQ(transcode(in, out, true, J2K_TILEPART_L, true), 0u) << lastText(50905);
    // The flag tells the decoder what it gets: false for a bare codestream, true for a JP2 file.
    auto expected = opjDecode(in, false);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(opjDecode(out, true), expected);
    EXPECT_EQ(gdalDecode(out), expected);
    Bytes written = fileBytes(out);
    EXPECT_EQ(order(topBoxes(written)), c.expected);
  }
}

// Only the SDK box moves behind the codestream. The jp2h box stays in front, as JP2 requires the
// header before jp2c.
TEST_F(JP2Writer, MetadataLastFollowsTheCodestream) {
  std::string in = dir.file("in.j2k"), out = dir.file("out.jp2");
  Bytes codestream = kxt::encodeJ2K(kxt::J2KEncodeOptions());
  kxt::writeBytes(in, codestream);
  ASSERT_EQ(transcode(in, out, false), 0u);
  EXPECT_EQ(order(topBoxes(fileBytes(out))), "jP  ,ftyp,jp2h,jp2c,uuid:sdk");
}

// The source file is put together by hand so that the bytes of every box are known. The writer has
// to put its own SDK box after jp2h, drop the old one, and keep the other boxes in order and on
// their side of the codestream.
TEST_F(JP2Writer, BoxesOfTheSourceAreCarried) {
  kxt::J2KEncodeOptions o;
  o.components = 3;
  o.layers = 3;
  Bytes codestream = kxt::encodeJ2K(o);
  Bytes res = kxt::box("res ", kxt::box("resc", Bytes{0, 1, 0, 1, 0, 1, 0, 1, 0, 0}));
  Bytes xml = kxt::box("xml ", kxt::text("<a>b</a>"));
  // This identifier is none of the three that order() knows, so the box appears as uuid:other and
  // has to be carried.
  Bytes xmpId = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
  Bytes xmp = kxt::box("uuid", kxt::concat({xmpId, kxt::text("<x:xmpmeta/>")}));
  Bytes ipr = kxt::box("jp2i", kxt::text("rights"));
  // Carries the SDK's own identifier with a two-byte payload. The writer replaces such a box, so
  // the output must show a single uuid:sdk.
  Bytes oldSdk = kxt::box("uuid", kxt::concat({Bytes(J2KUtils::kxi_uuid, J2KUtils::kxi_uuid + 16), Bytes{1, 2}}));
  Bytes after = kxt::box("xml ", kxt::text("<after/>"));
  // The header describes 64 x 48 with three components of 8 bits, which has to agree with the
  // codestream encoded above.
  Bytes file = kxt::concat({kxt::jp2Signature(), kxt::fileType("jp2 ", {"jp2 "}),
                            kxt::box("jp2h", kxt::concat({kxt::imageHeader(64, 48, 3, 8), kxt::colourEnum(16), res})),
                            xml, xmp, ipr, oldSdk, kxt::box("jp2c", codestream), after});
  std::string in = dir.file("in.jp2"), out = dir.file("out.jp2");
  kxt::writeBytes(in, file);
  ASSERT_EQ(transcode(in, out), 0u) << lastText(50905);
  std::vector<TopBox> boxes = topBoxes(fileBytes(out));
  EXPECT_EQ(order(boxes), "jP  ,ftyp,jp2h,uuid:sdk,xml ,uuid:other,jp2i,jp2c,xml ");
  std::vector<TopBox> source = topBoxes(file);
  // The first three boxes keep their places. The new SDK box takes index 3, so xml, xmp and ipr
  // move from 3, 4, 5 to 4, 5, 6; dropping the old SDK box at source index 6 evens this out, and
  // the last box stays at 8. Index 7 is the rewritten codestream, which is compared through its
  // samples instead.
  for (size_t i : {0, 1, 2})
    EXPECT_EQ(boxes[i].bytes, source[i].bytes) << i;
  EXPECT_EQ(boxes[4].bytes, xml);
  EXPECT_EQ(boxes[5].bytes, xmp);
  EXPECT_EQ(boxes[6].bytes, ipr);
  EXPECT_EQ(boxes[8].bytes, after);
  EXPECT_EQ(opjDecode(out, true), opjDecode(in, true));
}

// The source's GeoJP2 box is replaced and not copied, so the georeferencing has to survive being
// read and written anew. The GML case also keeps its old description beside the new box, and the
// two must not contradict each other.
TEST_F(JP2Writer, GdalFilesKeepTheirGeoreferencing) {
  struct Case {
    const char* name;
    int bands;
    std::vector<std::string> options;
  } cases[] = {
      {"GeoJP2, RGB", 3, {"GMLJP2=NO"}},
      // WGS 84 GML lists latitude first; the carried box and the new GeoJP2 box agree.
      {"GML and GeoJP2, RGB", 3, {}},
      {"gray, two layers, RPCL", 1, {"QUALITY=50,100", "PROGRESSION=RPCL", "GMLJP2=NO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = dir.file("gdal.jp2"), out = dir.file("out.jp2");
    kxt::writeGdalJp2(in, 64, 48, c.bands, c.options);
    ASSERT_EQ(transcode(in, out), 0u) << lastText(50905);
    double before[6], afterT[6];
    auto expected = gdalDecode(in, before);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(gdalDecode(out, afterT), expected);
    // EXPECT_DOUBLE_EQ allows four units in the last place, which leaves room for rounding but not
    // for a shift of half a pixel.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(afterT[i], before[i]) << i;
    // Everything but the SDK/ZBQG/GeoJP2 boxes and the codestream is carried as it was.
    std::vector<TopBox> src = topBoxes(fileBytes(in)), dst = topBoxes(fileBytes(out));
    std::vector<Bytes> carriedSrc, carriedDst;
    // The type is tested first, so the identifier at offset 8 is read only in uuid boxes; another
    // box may be too short to hold 16 bytes there.
    for (const TopBox& b : src)
      if (b.type != j2kBoxType("jp2c") && !(b.type == j2kBoxType("uuid") && j2kIsReplacedUuid(b.bytes.data() + 8)))
        carriedSrc.push_back(b.bytes);
    for (const TopBox& b : dst)
      if (b.type != j2kBoxType("jp2c") && !(b.type == j2kBoxType("uuid") && j2kIsReplacedUuid(b.bytes.data() + 8)))
        carriedDst.push_back(b.bytes);
    // Comparing ordered lists catches a box that is lost, added, moved or altered.
    EXPECT_EQ(carriedDst, carriedSrc);
  }
}

// A failed write must neither empty nor replace a file that already stands at the target, so the
// target is given known content first.
TEST_F(JP2Writer, FailuresLeaveTheTargetAlone) {
  std::string in = dir.file("in.j2k"), out = dir.file("out.jp2");
  kxt::J2KEncodeOptions o;
  o.layers = 3;
  Bytes codestream = kxt::encodeJ2K(o);
  // A packet header damaged so that it cannot be measured (no PLT to fall back on).
  auto stream = kxt::memStream(codestream);
  J2KCodestreamInfo info;
  // Reads the undamaged stream to learn where the first tile-part's packets begin. Reading starts
  // at 0, so dataOffset is also an index into the vector.
  ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
  Bytes damaged = codestream;
  // The bytes are overwritten in place, so lengths and marker segments still parse and the failure
  // comes from the packets alone.
  damaged[size_t(info.tileParts[0].dataOffset)] = 0xE0;
  std::fill(damaged.begin() + info.tileParts[0].dataOffset + 1, damaged.begin() + info.tileParts[0].dataOffset + 40, 0);
  kxt::writeBytes(in, damaged);
  kxt::writeFile(out, "old");
  EXPECT_EQ(transcode(in, out), KX_STS_J2KCodecError);
  EXPECT_EQ(kxt::readFile(out), "old");
  // A missing folder.
  kxt::writeBytes(in, codestream);
  // The source is intact again here, so the status can only come from the output path.
  EXPECT_EQ(transcode(in, dir.file("missing/out.jp2")), 50004u);
}

// A stage has no codestream to copy, so the writer must encode, and encoding demands an
// application identity. The refusal must not leave a file behind.
TEST_F(JP2Writer, EncodingWithoutApplicationLeavesNoOutput) {
  kxt::PatternSpec spec;
  spec.bands = 1;
  kxt::PatternReader* stage = kxt::PatternReader::create(spec);
  {
    // The inner block destroys the writer before the stage is released and before the path is
    // checked, so anything the destructor does to the file is seen as well.
    JP2WriterManager writer;
    ASSERT_EQ(writer.initialize(stage), 0u);
    ASSERT_EQ(writer.setOutputFileSpec(dir.file("enc.jp2").c_str()), 0u);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 64, 48, 1.0)), KX_STS_J2KNoApplication);
  }
  stage->release();
  EXPECT_NE(access(dir.file("enc.jp2").c_str(), F_OK), 0);
}

TEST_F(JP2Writer, WritesToACallersStream) {
  std::string in = dir.file("in.j2k");
  Bytes codestream = kxt::encodeJ2K(kxt::J2KEncodeOptions());
  kxt::writeBytes(in, codestream);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  JP2WriterManager writer;
  ASSERT_EQ(writer.initialize(source.reader.get()), 0u);
  ASSERT_EQ(writer.setEncodingApplication("app", "1.0", nullptr), 0u);
  auto out = kxt::memStream({});
  ASSERT_EQ(writer.setOutputStream(out.get()), 0u);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 64, 48, 1.0)), 0u);
  EXPECT_EQ(order(topBoxes(kxt::streamBytes(*out))), "jP  ,ftyp,jp2h,uuid:sdk,jp2c");
  EXPECT_EQ(writer.getNumLayers(), 1u);
  long long bytes = 0;
  // Both variables start with values the checks below reject, so passing proves that getLayerInfo
  // wrote them.
  unsigned short threshold = 1;
  ASSERT_EQ(writer.getLayerInfo(0, bytes, threshold), 0u);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(threshold, 0);
}

// At one byte a sample, 128 x 128 is 16384 bytes, and a ratio of 1000 leaves about 16 bytes a
// component. The first layer is kept even under so small a budget, so the output still decodes.
TEST_F(JP2Writer, CompressionRatioDropsWholeTrailingLayers) {
  kxt::J2KEncodeOptions o;
  o.layers = 5;
  o.width = o.height = 128;
  std::string in = dir.file("in.j2k"), out = dir.file("out.jp2");
  Bytes codestream = kxt::encodeJ2K(o);
  kxt::writeBytes(in, codestream);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  JP2WriterManager writer;
  ASSERT_EQ(writer.initialize(source.reader.get()), 0u);
  // A budget below the first two layers' bytes keeps only the first.
  writer.params()->setCompressionRatio(1000.0f);
  ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), 0u);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 128, 128, 1.0)), 0u) << lastText(50905);
  // The last argument limits the reference to its first layer. The second check shows that all
  // five layers decode differently; without it the first could pass with no layer dropped.
  EXPECT_EQ(opjDecode(out, true), opjDecode(in, false, 1));
  EXPECT_NE(opjDecode(out, true), opjDecode(in, false));
}

// The palette and its mapping live inside jp2h, so the header box must come through byte for byte.
// A header rebuilt from the image's size and type would lose them.
TEST_F(JP2Writer, GdalPaletteFileKeepsItsHeaderBoxes) {
  GDALAllRegister();
  std::string in = dir.file("palette.jp2"), out = dir.file("out.jp2");
  // The picture is built in memory first because GDAL's JP2OpenJPEG driver creates files only by
  // copying a dataset.
  GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 40, 30, 1, GDT_Byte, nullptr);
  std::vector<uint8_t> pixels(40 * 30);
  // The samples run through 0 to 3, so each one is an index into the four-colour table below.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, 1), GF_Write, 0, 0, 40, 30, pixels.data(), 40, 30, GDT_Byte, 0, 0),
            CE_None);
  GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
  for (int i = 0; i < 4; ++i) {
    GDALColorEntry entry = {short(i * 60), short(255 - i * 60), short(i * 30), 255};
    GDALSetColorEntry(table, i, &entry);
  }
  GDALSetRasterColorTable(GDALGetRasterBand(mem, 1), table);
  // The band keeps its own copy of the table, so the local one can be destroyed at once.
  GDALDestroyColorTable(table);
  GDALDatasetH jp2 = GDALCreateCopy(GDALGetDriverByName("JP2OpenJPEG"), in.c_str(), mem, FALSE, nullptr, nullptr,
                                    nullptr);
  GDALClose(mem);
  ASSERT_NE(jp2, nullptr);
  // Closing completes the file on disk, so this has to come before transcode opens it.
  GDALClose(jp2);
  KX_STATUS status = transcode(in, out);
  // Whether the reader accepts a palette image is not what this test is about, so these two
  // refusals skip it; any other failure counts.
  if (status == KX_STS_J2KUnsupportedColorspace || status == KX_STS_J2KUnsupportedDatatype)
    GTEST_SKIP() << "the reader gives the palette image as " << status;
  ASSERT_EQ(status, 0u) << lastText(50905);
  std::vector<TopBox> src = topBoxes(fileBytes(in)), dst = topBoxes(fileBytes(out));
  auto header = [](const std::vector<TopBox>& boxes) {
    for (const TopBox& b : boxes)
      if (b.type == j2kBoxType("jp2h"))
        return b.bytes;
    return Bytes();
  };
  ASSERT_FALSE(header(src).empty());
  EXPECT_EQ(header(dst), header(src));  // pclr and cmap as they were
  EXPECT_EQ(gdalDecode(out), gdalDecode(in));
  // Equal samples do not prove that the colours survived, since the samples are only indexes, so
  // the file is opened again to look for the table.
  GDALDatasetH check = GDALOpen(out.c_str(), GA_ReadOnly);
  ASSERT_NE(check, nullptr);
  EXPECT_NE(GDALGetRasterColorTable(GDALGetRasterBand(check, 1)), nullptr);
  GDALClose(check);
}

TEST_F(JP2Writer, ParametersComeFromTheReaderWithoutRememberingIt) {
  kxt::J2KEncodeOptions o;
  o.depth = 12;
  o.width = 1000;
  o.height = 800;
  o.resolutions = 2;
  std::string in = dir.file("in.j2k");
  Bytes codestream = kxt::encodeJ2K(o);
  kxt::writeBytes(in, codestream);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  JP2WriterManager writer;
  ASSERT_EQ(writer.initialize(source.reader.get()), 0u);
  JPCWriterParams* p = writer.params();
  EXPECT_EQ(p->getImageStage(), nullptr);
  // Precision is the 12 bits of the source, while the maximum is the width of the 16-bit type that
  // holds them.
  EXPECT_EQ(p->getPrecision(), 12u);
  EXPECT_EQ(p->getMaxPrecision(), 16u);
  // The source has 2 resolutions, yet the default is 5: the level count comes from the 1000 x 800
  // size and not from the existing codestream.
  EXPECT_EQ(p->getNumZoomLevels(), 5);
  EXPECT_EQ(p->getMaxZoomLevels(), 8);
  int w = 0, h = 0;
  p->getTileSize(w, h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
}

// The inner block ends the first writer and its reader before the result is opened. Name and
// version come back as one string joined by a blank, and the comment comes back under its own tag.
TEST_F(JP2Writer, SdkBoxReadsBackThroughTheReader) {
  std::string in = dir.file("in.j2k"), out = dir.file("out.jp2");
  Bytes codestream = kxt::encodeJ2K(kxt::J2KEncodeOptions());
  kxt::writeBytes(in, codestream);
  {
    Opened source(in);
    ASSERT_EQ(source.status, 0u);
    JP2WriterManager writer;
    ASSERT_EQ(writer.initialize(source.reader.get()), 0u);
    ASSERT_EQ(writer.setEncodingApplication("zbamend", "2.1", "edited"), 0u);
    ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), 0u);
    ASSERT_EQ(writer.write(KXIScene(0, 0, 64, 48, 1.0)), 0u);
  }
  Opened result(out);
  ASSERT_EQ(result.status, 0u);
  KXIMetadataAcc acc(result.reader->getMetadata());
  const char* text = nullptr;
  ASSERT_EQ(acc.get_string(KXI_TAG_ENCODING_APPLICATION, text), 0u);
  EXPECT_STREQ(text, "zbamend 2.1");
  ASSERT_EQ(acc.get_string(KXI_TAG_ENCODER_COMMENT, text), 0u);
  EXPECT_STREQ(text, "edited");
  // A stored identity without a blank is refused.
  JP2WriterManager bad;
  Opened source(in);
  ASSERT_EQ(bad.initialize(source.reader.get()), 0u);
  ASSERT_EQ(bad.setEncodingApplication("", "x", nullptr), 0u);  // stored as " x": nothing before the blank
  ASSERT_EQ(bad.setOutputFileSpec(dir.file("bad.jp2").c_str()), 0u);
  // The malformed identity is accepted when it is set and refused only at write. Giving no
  // identity at all is fine for this kind of source; giving a bad one is not.
  EXPECT_EQ(bad.write(KXIScene(0, 0, 64, 48, 1.0)), KX_STS_J2KNoApplication);
}
