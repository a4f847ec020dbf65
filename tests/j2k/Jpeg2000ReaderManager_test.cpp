// The reader manager over JP2 files: colour spaces and band order from the colour and
// channel boxes, files written by GDAL, geo boxes and GML.
#include "j2k/Jpeg2000ReaderManager.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include <cpl_conv.h>
#include <gdal.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KImageReader.h"
#include "j2k/JPCReader.h"
#include "j2k/JPXBoxSupport.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/MDBox.h"
#include "kxt_j2kFixtures.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

// A manager over a file made from the bytes, with its reader of codestream 0.
struct ManagedFile {
  // Members are destroyed in reverse order, so the reader and the manager let go of the file
  // before the directory object goes away. Keep this member first.
  TempDir dir;
  RC<Jpeg2000ReaderManager> manager;
  RC<JPCReader> reader;
  KX_STATUS status = 0;

  // Writes the bytes into a directory of its own and opens them without a world file. The default
  // name ends in .jp2 even when the bytes are a raw codestream, so the manager has to tell the two
  // apart by content.
  explicit ManagedFile(const Bytes& bytes, const char* name = "image.jp2") {
    const std::string path = dir.file(name);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    open(path, false);
  }
  // Opens a file that the caller has already written. The directory member then plays no part, and
  // the caller has to keep the file in place.
  ManagedFile(const std::string& path, bool useWorldFile) { open(path, useWorldFile); }

  // The status is stored and not asserted, because some tests expect opening to fail. Check it for
  // 0 before touching the reader.
  void open(const std::string& path, bool useWorldFile) { status = kxt::openJ2KFile(path, useWorldFile, manager, reader); }
};

// Builds the content of a channel definition box: a 16-bit count, then three big-endian 16-bit
// numbers for each channel. These are the channel index, its type (0 colour, 1 opacity, 2
// premultiplied opacity) and what it belongs to (0 the whole image, otherwise a colour counted
// from 1). The entry {3, 1, 0} becomes 00 03 00 01 00 00, and four channels take 2 + 4 * 6 = 26
// bytes.
Bytes channelDefinitions(std::initializer_list<std::array<uint16_t, 3>> channels) {
  Bytes content = be16(uint16_t(channels.size()));
  for (const auto& c : channels)
    for (uint16_t v : c) {
      const Bytes b = be16(v);
      content.insert(content.end(), b.begin(), b.end());
    }
  return box("cdef", content);
}

}  // namespace

// Two codestreams, one of four components and one of three, are wrapped in different colour and
// channel boxes. Each case checks the colour space and the band order, then decodes the whole
// image and compares every band with the plane it should come from, so a correct order that is
// reported but not applied still fails.
TEST(Jpeg2000ReaderManager, ColourSpaceAndBandOrderFromChannelDefinitions) {
  auto spec = j2kSpec(40, 30, 4, 8, false);
  spec.levels = 2;
  const std::vector<ZG3Grid> planes = j2kPatternPlanes(spec, 17);
  const Bytes code = j2kEncode(spec, planes);
  auto spec3 = j2kSpec(40, 30, 3, 8, false);
  spec3.levels = 2;
  const std::vector<ZG3Grid> planes3 = j2kPatternPlanes(spec3, 18);
  const Bytes code3 = j2kEncode(spec3, planes3);
  struct Case {
    const char* name;
    Bytes file;
    KXIColorSpace colorSpace;
    // Entry b is the codestream component that band b must carry, so the list is as long as the
    // number of bands.
    std::vector<uint16_t> bandComponents;
  };
  // With alpha first, component 0 is the opacity and components 1 to 3 are colours 1 to 3, which
  // gives the bands {1, 2, 3, 0}. With blue first, component 0 belongs to colour 3 and component 2
  // to colour 1, so the bands are {2, 1, 0}. Where nothing declares the fourth component an
  // opacity, or the colour box asks for fewer colours than there are components, the result is
  // multispectral in stored order.
  const Case cases[] = {
      {"RGBA, fourth component the opacity of all colours",
       jp2File(code, 4, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})),
       KXI_COLORSPACE_RGBA,
       {0, 1, 2, 3}},
      {"four components without channel definitions", jp2File(code, 4, 16), KXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2, 3}},
      {"alpha first: colours still come first, alpha last",
       jp2File(code, 4, 16, channelDefinitions({{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}})),
       KXI_COLORSPACE_RGBA,
       {1, 2, 3, 0}},
      {"premultiplied alpha",
       jp2File(code, 4, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}})),
       KXI_COLORSPACE_RGBA_PM,
       {0, 1, 2, 3}},
      {"colours stored blue first",
       jp2File(code3, 3, 16, channelDefinitions({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}})),
       KXI_COLORSPACE_RGB,
       {2, 1, 0}},
      {"greyscale colour box over three components", jp2File(code3, 3, 17), KXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2}},
      {"raw codestream of four components", code, KXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedFile file(c.file);
    ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
    EXPECT_EQ(file.reader->getPixelProps().getColorSpace(), c.colorSpace);
    EXPECT_EQ(file.reader->getBandComponents(), c.bandComponents);
    const uint16_t n = file.reader->getPixelProps().getNumBands();
    // The buffer takes its layout from the reader's own pixel properties, so a wrong band count or
    // sample type would show up in the comparison below.
    KXISceneBuffer buffer(file.reader->getPixelProps(), 40, 30);
    ASSERT_EQ(file.reader->read(KXIScene(0, 0, 40, 30, 1.0), buffer), 0u);
    // The cases use only the four-component or the three-component codestream, so the band count
    // is enough to pick the source planes. A new case with another count needs its own planes
    // here.
    const std::vector<ZG3Grid>& source = n == 4 ? planes : planes3;
    for (uint16_t b = 0; b < n; ++b) {
      const uint8_t* band = static_cast<const uint8_t*>(buffer.getBandData(b));
      // The planes hold 32-bit values, so the 1200 bytes of the band are widened before comparing.
      // Equality is exact.
      EXPECT_EQ(std::vector<int32_t>(band, band + 40 * 30), source[c.bandComponents[b]].values) << "band " << b;
    }
  }
}

namespace {

// Serialises a box through a memory stream. A failed write is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value; the caller then goes on with whatever was
// written.
Bytes boxBytes(const JPXBox& box) {
  auto stream = memStream({});
  EXPECT_EQ(box.write(stream.get(), nullptr), 0u);
  return streamBytes(*stream);
}

// The 16-byte identifier precedes the data inside the box. The result is a complete box, header
// included, ready to be joined with others.
Bytes uuidBox(const uint8_t id[16], const Bytes& data) {
  JPXBoxUUID box;
  box.setData(id, data.data(), uint32_t(data.size()));
  return boxBytes(box);
}

// The SDK box: a classical block holding the geo-referencing records.
Bytes sdkBox(const KXIGeoCoord& geo) {
  // The coordinates go through a metadata database, which the classical writer then turns into the
  // block that becomes the payload of the box.
  KXIMetadataDatabase db;
  EXPECT_EQ(geo.writeMetadata(db), 0u);
  auto stream = memStream({});
  EXPECT_EQ(KXIMetadataClassicalWriter(db, *stream, true).write(), 0u);
  return uuidBox(J2KUtils::kxi_uuid, streamBytes(*stream));
}

// Takes the position first and the resolutions next, as the GeoMDChunk constructor does; reading
// back with GetGeoData uses another order. The buffer is sized by GetMDBoxLen and then trimmed to
// the length that WriteMDBox reports.
Bytes zbqBox(double x, double y, double xres, double yres, double xrot, double yrot) {
  MDBox payload(new GeoMDChunk(0, x, y, xres, yres, xrot, yrot));
  Bytes data(payload.GetMDBoxLen());
  uint32_t length = uint32_t(data.size());
  EXPECT_TRUE(payload.WriteMDBox(data.data(), length));
  data.resize(length);
  return uuidBox(GeoMDChunk::ZBQ_UUID, data);
}

// The file with the boxes put in front of its first codestream box.
Bytes withBoxes(const Bytes& file, const Bytes& boxes) {
  // The family source is used here only to locate the codestream. Its offset is that of the
  // content, so the box header before it has to be subtracted to reach the start of the box. The
  // new boxes go in at the top level, so no enclosing box length needs adjusting.
  auto stream = memStream(file);
  J2KFamilySource family;
  EXPECT_EQ(family.open(*stream), 0u);
  const int64_t at = family.getCodestream(0).offset - 8;  // the jp2c header (8 bytes in these files)
  Bytes out(file.begin(), file.begin() + at);
  out.insert(out.end(), boxes.begin(), boxes.end());
  out.insert(out.end(), file.begin() + at, file.end());
  return out;
}

Bytes readBytesOf(const std::string& path) {
  const std::string content = readFile(path);
  return Bytes(content.begin(), content.end());
}

// Returns the bytes and not a path because the temporary directory belongs to this call. The
// options decide which kinds of geo-referencing GDAL puts into the 48 by 40 file.
Bytes gdalFile(const std::vector<std::string>& options) {
  TempDir dir;
  const std::string path = dir.file("gdal.jp2");
  writeGdalJp2(path, 48, 40, 3, options);
  const std::string content = readFile(path);
  return Bytes(content.begin(), content.end());
}

// The position is the centre of the upper-left pixel, not its corner as in a GDAL transform. The
// conversion is done in gdalGeo.
struct Geo {
  double x, y, xres, yres;
};

// GDAL's own reading of the file's geo-referencing, as the centre of the upper-left pixel.
Geo gdalGeo(const Bytes& file) {
  TempDir dir;
  const std::string path = dir.file("check.jp2");
  writeFile(path, std::string(file.begin(), file.end()));
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  double gt[6] = {0, 0, 0, 0, 0, 0};
  // A file that GDAL cannot open leaves the transform at zeros, so the comparison made by the
  // caller fails instead of this function crashing.
  if (dataset != nullptr) {
    EXPECT_EQ(GDALGetGeoTransform(dataset, gt), CE_None);
    GDALClose(dataset);
  }
  // GDAL places a point at gt[0] + column * gt[1] + row * gt[2], and likewise for y. The centre of
  // the first pixel is at column and row 0.5, hence half of both terms: 10 + (0.5 + 0) / 2 = 10.25
  // and 50 + (0 - 0.5) / 2 = 49.75.
  return Geo{gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1], gt[5]};
}

// Compares position and resolution only; rotation is not looked at. Positions are allowed a wider
// tolerance than resolutions.
void expectGeo(const KXIGeoCoord& geo, const Geo& want) {
  EXPECT_NEAR(geo.getX(), want.x, 1e-9);
  EXPECT_NEAR(geo.getY(), want.y, 1e-9);
  EXPECT_NEAR(geo.getXRes(), want.xres, 1e-12);
  EXPECT_NEAR(geo.getYRes(), want.yres, 1e-12);
}

}  // namespace

// Puts several geo-referencing sources into one file and checks which of them wins. The cases
// establish that a world file beats GeoJP2 and GML, that each of these beats the ZBQG box, and
// that ZBQG beats the SDK box. No case sets GeoJP2 against GML.
TEST(Jpeg2000ReaderManager, GeoReferencingPrecedence) {
  auto spec = j2kSpec(48, 40, 3, 8, false);
  spec.levels = 2;
  const Bytes code = j2kEncode(spec, j2kPatternPlanes(spec, 5));
  const Bytes plain = jp2File(code, 3, 16);
  const Bytes sdk = sdkBox(KXIGeoCoord(1000.0, 2000.0, 4.0, -4.0, 0.0, 0.0, nullptr));
  const Bytes zbq = zbqBox(300.0, 400.0, 2.0, -0.5, 0.0, 0.0);
  const Bytes geoJP2 = gdalFile({"GMLJP2=NO", "GeoJP2=YES"});
  const Bytes gml = gdalFile({"GMLJP2=YES", "GeoJP2=NO"});
  // Each source has numbers of its own, so a failing comparison shows which source was taken
  // instead.
  const Geo fromSdk{1000.0, 2000.0, 4.0, -4.0}, fromZbq{300.0, 400.0, 2.0, -0.5};
  // GDAL's transform is (10, 0.5, 0, 50, 0, -0.5): the centre of the upper-left pixel.
  const Geo fromGdal{10.25, 49.75, 0.5, -0.5}, fromWorld{7.0, 8.0, 3.0, -3.0};
  const Geo fromGml = gdalGeo(gml);
  struct Case {
    const char* name;
    Bytes file;
    bool worldFile;
    Geo want;
    // Tells whether GML must be reported as present. It stays true when a world file overrides the
    // GML coordinates.
    bool gml;
  };
  // The corrupt box has the right identifier and tag but only 12 bytes, fewer than the 16-byte
  // payload header. The reader must pass over it and fall back to the SDK box, not refuse the
  // file.
  const Case cases[] = {
      {"SDK box", withBoxes(plain, sdk), false, fromSdk, false},
      {"ZBQG over SDK", withBoxes(plain, concat({sdk, zbq})), false, fromZbq, false},
      {"GeoJP2 over ZBQG", withBoxes(geoJP2, zbq), false, fromGdal, false},
      {"world file over GeoJP2", withBoxes(geoJP2, zbq), true, fromWorld, false},
      {"GML over ZBQG", withBoxes(gml, concat({sdk, zbq})), false, fromGml, true},
      {"world file over GML", gml, true, fromWorld, true},
      {"corrupt ZBQG still opens", withBoxes(plain, concat({sdk, uuidBox(GeoMDChunk::ZBQ_UUID, text("ZBQG garbage"))})),
       false, fromSdk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps the world file of one case from being found by the
    // next.
    TempDir dir;
    const std::string path = dir.file("image.jp2");
    // The world file has the same stem as the image and must exist before the manager opens it.
    // Its six lines are x resolution, two rotations, y resolution, then x and y of the centre of
    // the upper-left pixel. That gives {7, 8, 3, -3} with no half-pixel shift.
    writeFile(path, std::string(c.file.begin(), c.file.end()));
    if (c.worldFile) writeFile(dir.file("image.j2w"), "3.0\n0.0\n0.0\n-3.0\n7.0\n8.0\n");
    ManagedFile file(path, c.worldFile);
    ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
    EXPECT_EQ(file.manager->hasGML(), c.gml);
    expectGeo(file.reader->getGeoCoord(), c.want);
    // The image information is gathered before the GML is read.
    if (!c.gml) expectGeo(file.manager->getImageInfo(0)->geoCoord, c.want);
  }
}

// Reads a GDAL file whose only geo-referencing is GML, and compares the result first with GDAL's
// own transform and then with fixed numbers. Agreement with GDAL alone would not show an error
// that both sides share.
TEST(Jpeg2000ReaderManager, GmlGeoReferencingEqualsGdal) {
  TempDir dir;
  const std::string path = dir.file("gml.jp2");
  writeGdalJp2(path, 48, 40, 3, {"GMLJP2=YES", "GeoJP2=NO"});
  ManagedFile file(path, false);
  ASSERT_EQ(file.status, 0u);
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(dataset, gt), CE_None);
  GDALClose(dataset);
  ASSERT_TRUE(file.manager->hasGML());
  const KXIGeoCoord& geo = file.reader->getGeoCoord();
  EXPECT_NEAR(geo.getX(), gt[0] + (gt[1] + gt[2]) / 2, 1e-9);
  EXPECT_NEAR(geo.getY(), gt[3] + (gt[4] + gt[5]) / 2, 1e-9);
  EXPECT_NEAR(geo.getXRes(), gt[1], 1e-12);
  EXPECT_NEAR(geo.getYRes(), gt[5], 1e-12);
  // The WGS 84 coverage lists latitude first: longitude 10, latitude 50 at the corner,
  // half a degree a pixel, no rotation.
  EXPECT_NEAR(geo.getX(), 10.25, 1e-9);
  EXPECT_NEAR(geo.getY(), 49.75, 1e-9);
  EXPECT_NEAR(geo.getXRes(), 0.5, 1e-12);
  EXPECT_NEAR(geo.getYRes(), -0.5, 1e-12);
  // The rotations are compared exactly: the axes are not tilted, so no rounding residue is
  // accepted.
  EXPECT_EQ(geo.getXRot(), 0.0);
  EXPECT_EQ(geo.getYRot(), 0.0);
  ASSERT_NE(geo.getWKT(), nullptr);
  EXPECT_NE(std::string(geo.getWKT()).find("WGS"), std::string::npos);
  EXPECT_GT(file.manager->getNumEmbeddedSchemas(), 0u);
  EXPECT_NE(file.manager->getRootInstanceString(), nullptr);
  // The root instance must also appear in the list of embedded schemas under its own label, with
  // the same text that getRootInstanceString returns.
  bool sawRoot = false;
  for (uint32_t i = 0; i < file.manager->getNumEmbeddedSchemas(); ++i) {
    const char* label = file.manager->getSchemaLabel(i);
    ASSERT_NE(label, nullptr);
    if (std::string(label) == "gml.root-instance") {
      sawRoot = true;
      EXPECT_STREQ(file.manager->getSchemaData(i), file.manager->getRootInstanceString());
    }
  }
  EXPECT_TRUE(sawRoot);
  // An index equal to the count is one past the end and must give null.
  EXPECT_EQ(file.manager->getSchemaLabel(file.manager->getNumEmbeddedSchemas()), nullptr);
}

TEST(Jpeg2000ReaderManager, GmlFoundInALaterAssociation) {
  // The GML association of a GDAL file, moved behind two others.
  TempDir dir;
  const std::string path = dir.file("gml.jp2");
  writeGdalJp2(path, 48, 40, 3, {"GMLJP2=YES", "GeoJP2=NO"});
  Bytes gmlAssoc;
  {
    // The inner scope closes the manager over the GDAL file once the association has been copied.
    // The copy is serialised bytes, so it does not depend on the boxes the manager holds. If there
    // were several associations, the last one would be kept.
    ManagedFile gdal(path, false);
    ASSERT_EQ(gdal.status, 0u);
    Jpeg2000ReaderSource* source = gdal.manager->getReaderSource();
    for (uint32_t i = 0; i < source->getNumMetaBoxes(); ++i)
      if (source->getMetaBox(i)->getType() == JPX_BOX_ASSOC) gmlAssoc = boxBytes(*source->getMetaBox(i));
  }
  ASSERT_FALSE(gmlAssoc.empty());
  auto spec = j2kSpec(48, 40, 3, 8, false);
  spec.levels = 2;
  const Bytes code = j2kEncode(spec, j2kPatternPlanes(spec, 5));
  // This association opens with a number list and carries the label gml.data, yet has no XML
  // behind it. The next one has XML under an unrelated label. A search that stops at the first
  // association, or at the first matching label, would miss the real GML.
  const Bytes numbered = box("asoc", concat({box("nlst", be32(1)), box("lbl ", text("gml.data"))}));
  const Bytes other = box("asoc", concat({box("lbl ", text("other")), box("xml ", text("<a/>"))}));
  // Each decoy is tried alone and then both together. The coordinates must equal those GDAL reads
  // from the untouched file.
  for (const Bytes& before : {numbered, other, concat({numbered, other})}) {
    ManagedFile file(jp2File(code, 3, 16, {}, concat({before, gmlAssoc})));
    ASSERT_EQ(file.status, 0u);
    EXPECT_TRUE(file.manager->hasGML());
    expectGeo(file.reader->getGeoCoord(), gdalGeo(readBytesOf(path)));
  }
}

// Signature, file type and header boxes are well formed, but no codestream follows.
// J2KFamilySource can open a file with no codestream, so the manager has to turn that into a
// status of its own.
TEST(Jpeg2000ReaderManager, FileWithoutCodestreamFails) {
  const Bytes file = concat(
      {jp2Signature(), fileType("jp2 ", {"jp2 "}), box("jp2h", concat({imageHeader(8, 8, 1, 8), colourEnum(17)}))});
  ManagedFile opened(file);
  EXPECT_EQ(opened.status, 1u);
}

TEST(Jpeg2000ReaderManager, Jp2FactsAndUuidBoxes) {
  auto spec = j2kSpec(16, 16, 1, 8, false);
  spec.levels = 1;
  const Bytes data = text("payload");
  // An identifier made up for this test. The box with it is the only UUID box added to the file,
  // which makes the lookup of the SDK identifier below a miss.
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ManagedFile file(jp2File(j2kEncode(spec, j2kPatternPlanes(spec, 1)), 1, 17, {}, uuidBox(id, data)));
  ASSERT_EQ(file.status, 0u);
  EXPECT_FALSE(file.manager->isJPC());
  EXPECT_TRUE(file.manager->isJP2());
  EXPECT_TRUE(file.manager->isJP2Compatible());
  EXPECT_EQ(file.reader->getPixelProps().getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  // The stream receives the data alone, without the 16-byte identifier.
  auto stream = memStream({});
  ASSERT_EQ(file.manager->readMetadataBox2(id, *stream), 0u);
  EXPECT_EQ(streamBytes(*stream), data);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // Asking for an identifier that the file does not hold gives status 50911.
  EXPECT_EQ(file.manager->readMetadataBox(J2KUtils::kxi_uuid, bytes, length), 50911u);
  // Settings kept for the stage made without them: not persistent.
  ASSERT_EQ(file.manager->prepImageStage(0, false, -1.0f), 0u);
  KXIImageStage* stage = nullptr;
  ASSERT_EQ(file.manager->createImageStage(0, stage), 0u);
  // The order matters: kept takes its own reference first, then release gives up the one from
  // createImageStage. Released first, the stage could be gone before kept got hold of it.
  RC<KXIImageStage> kept(stage);
  stage->release();
  KXISceneBuffer buffer(stage->getPixelProps(), 16, 16);
  // A stage that is not persistent serves one read. The same request again must give 50953, not a
  // second copy of the image.
  EXPECT_EQ(stage->read(KXIScene(0, 0, 16, 16, 1.0), buffer), 0u);
  EXPECT_EQ(stage->read(KXIScene(0, 0, 16, 16, 1.0), buffer), 50953u);
  // The file has a single codestream, so index 1 is out of range.
  EXPECT_EQ(file.manager->createImageStage(1, stage), 50954u);
}

// Collects damaged files in one list and runs each through opening and decoding. Each must finish
// within a second, and those not made by cutting must end in a failing status at one of the two
// steps.
TEST(Jpeg2000ReaderManager, HostileFilesGiveStatusesQuickly) {
  ASSERT_EQ(KXUtilStatusData::initialize(), 0u);
  auto spec = j2kSpec(48, 40, 3, 8, false);
  // Tiles of 16 split the 48 by 40 image into 3 by 3, so the cuts also fall between and inside
  // tiles.
  spec.tileWidth = spec.tileHeight = 16;
  spec.levels = 2;
  const Bytes code = j2kEncode(spec, j2kPatternPlanes(spec, 10));
  const Bytes file = jp2File(code, 3, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}}),
                             concat({sdkBox(KXIGeoCoord(1, 2, 3, -3, 0, 0, nullptr)), zbqBox(1, 2, 3, -4, 0, 0)}));
  std::vector<std::pair<std::string, Bytes>> cases;
  // Starts with an empty file and stops short of the whole one. The step of 11 bytes moves the cut
  // through box headers, marker segments and packet data.
  for (size_t cut = 0; cut < file.size(); cut += 11)
    cases.emplace_back("JP2 cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + long(cut)));
  Bytes deep = box("lbl ", text("x"));
  // Each turn wraps the previous result in another association, giving 2000 levels around one
  // label.
  for (int i = 0; i < 2000; ++i) deep = box("asoc", deep);
  cases.emplace_back("deep associations", jp2File(code, 3, 16, {}, deep));
  // Seven bytes cannot hold the 16-byte identifier of a UUID box.
  cases.emplace_back("short uuid box", jp2File(code, 3, 16, {}, box("uuid", Bytes(7, 1))));
  cases.emplace_back("box longer than the file", jp2File(code, 3, 16, {}, box("xml ", text("<a/>"), 1 << 30)));
  // The last argument selects the 16-byte header with an extended length, and the length written
  // there is 1, less than the header itself.
  cases.emplace_back("extended length below its header", jp2File(code, 3, 16, {}, box("xml ", text("<a/>"), 1, true)));
  cases.emplace_back("cdef naming a missing component",
                     jp2File(code, 3, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {7, 0, 3}})));
  {
    Bytes bad = code;
    // Xsiz starts at byte 8 of a raw codestream: SOC, the SIZ marker, its length and the
    // capabilities take two bytes each.
    bad[8] = bad[9] = bad[10] = bad[11] = 0xFF;  // Xsiz 4294967295
    cases.emplace_back("huge width", jp2File(bad, 3, 16));
    cases.emplace_back("huge width, raw codestream", bad);
    bad = code;
    // Csiz occupies bytes 40 and 41, high byte first, so 0x40 in the second gives 64. The marker
    // segment still has the length for three components.
    bad[41] = 0x40;  // Csiz 64 with three components described
    cases.emplace_back("component count beyond SIZ, raw codestream", bad);
  }
  {
    // One tile moved beyond 2^31 on the reference grid, consistent otherwise.
    auto single = j2kSpec(48, 40, 1, 8, false);
    single.levels = 2;
    Bytes far = j2kEncode(single, j2kPatternPlanes(single, 3));
    // Writes the value high byte first, as codestream fields are stored.
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) far[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // Width is Xsiz less XOsiz, so it is still 48. The coordinates themselves, from 0x80000005 to
    // 0x80000035, turn negative if they are held in signed 32-bit numbers.
    const uint32_t origin = 0x80000005u;
    put32(8, origin + 48);  // Xsiz
    put32(16, origin);      // XOsiz
    put32(32, origin);      // XTOsiz
    cases.emplace_back("reference grid beyond 2^31, raw codestream", far);
  }
  // Two bytes leave only SOC, and twenty end inside SIZ. For three components SIZ ends at byte 2 +
  // 2 + 47 = 51, so sixty bytes end in what follows it.
  for (size_t cut : {size_t(2), size_t(20), size_t(60)})
    cases.emplace_back("raw codestream cut at " + std::to_string(cut), Bytes(code.begin(), code.begin() + long(cut)));
  cases.emplace_back("not JPEG 2000", Bytes(200, 0x5A));
  for (const auto& [name, bytes] : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    ManagedFile opened(bytes);
    // The status of this read is ignored: here only the time counts, and a cut file may decode or
    // fail.
    if (opened.status == 0) {
      KXISceneBuffer buffer(opened.reader->getPixelProps(), opened.reader->getWidth(), opened.reader->getHeight());
      opened.reader->read(KXIScene(0, 0, opened.reader->getWidth(), opened.reader->getHeight(), 1.0), buffer);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0) << name;
    // The name decides the check. Cases with "cut at" in their name are exempt from the required
    // failure, so a new case must use these words only if it may decode successfully.
    if (name.find("cut at") == std::string::npos && opened.status == 0) {
      // Opened: the decode must have failed with a status.
      KXISceneBuffer buffer(opened.reader->getPixelProps(), opened.reader->getWidth(), opened.reader->getHeight());
      EXPECT_NE(opened.reader->read(KXIScene(0, 0, opened.reader->getWidth(), opened.reader->getHeight(), 1.0), buffer),
                0u)
          << name;
    }
    // Clears the recorded status texts so that one case leaves nothing behind for the next.
    KXUtilStatusData::clear();
  }
}

// Decodes files written by GDAL and requires each sample to equal what GDAL itself reads from the
// same file. The lossy 9/7 case is held to this too, with no tolerance. Its 32-pixel tiles do not
// divide 70 by 50 evenly: there are 3 by 2 of them, the last column 6 wide and the last row 18
// high.
TEST(Jpeg2000ReaderManager, GdalFilesDecodeAsGdalReadsThem) {
  struct Case {
    const char* name;
    int bands;
    std::vector<std::string> options;
    KXIColorSpace colorSpace;
  };
  const Case cases[] = {
      {"RGB with GML and GeoJP2", 3, {"GMLJP2=YES", "GeoJP2=YES"}, KXI_COLORSPACE_RGB},
      {"RGBA", 4, {"ALPHA=YES"}, KXI_COLORSPACE_RGBA},
      {"grey, tiled, 9/7", 1, {"BLOCKXSIZE=32", "BLOCKYSIZE=32", "REVERSIBLE=NO", "QUALITY=50"}, KXI_COLORSPACE_GRAYSCALE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("gdal.jp2");
    writeGdalJp2(path, 70, 50, c.bands, c.options);
    ManagedFile file(path, false);
    ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
    EXPECT_EQ(file.reader->getPixelProps().getColorSpace(), c.colorSpace);
    KXISceneBuffer buffer(file.reader->getPixelProps(), 70, 50);
    ASSERT_EQ(file.reader->read(KXIScene(0, 0, 70, 50, 1.0), buffer), 0u);
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(dataset, nullptr);
    // GDAL counts bands from 1 and the scene buffer from 0.
    for (int b = 0; b < c.bands; ++b) {
      std::vector<uint8_t> want(70 * 50);
      ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, b + 1), GF_Read, 0, 0, 70, 50, want.data(), 70, 50, GDT_Byte, 0, 0),
                CE_None);
      const uint8_t* got = static_cast<const uint8_t*>(buffer.getBandData(uint16_t(b)));
      EXPECT_EQ(std::vector<uint8_t>(got, got + 70 * 50), want) << "band " << b;
    }
    GDALClose(dataset);
  }
}
