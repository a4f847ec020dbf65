// The ZG3 and ZG4 rewriters driven as the metadata editor drives them (initialize,
// getMetadata, edit, overrideGeoCoord with the reader's own geo-referencing,
// setMetadata, execute on an open stream) over a table of synthesised files: the output
// decodes exactly as the source at every magnification, keeps every plane's stored
// bytes, gives each image its own records plus exactly the edit and keeps each
// georeference record byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_decodeLevels.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/writers/ZG3Optimizer.h"
#include "zorbel/writers/ZG4Optimizer.h"
#include "zorbel/writers/zg3_optimizerDefaults.h"

using namespace Kestrimond;

namespace {

const ZG3Version kZG3Version(3, 0, 26, 'u');
const char* kPassword = "pw";

std::vector<uint8_t> readFile(const std::string& path) {
  std::unique_ptr<KXIOStreamInf> s(static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(path.c_str(), "rb")));
  if (!s) return {};
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  for (uint32_t n; (n = s->read(buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
  s->close();
  return out;
}

// The file opened as a packet container over its bytes.
struct Container {
  std::unique_ptr<KXIODynamicMemStream> stream;
  std::unique_ptr<ZG3FileSimpleContainer> container;
  explicit Container(const std::vector<uint8_t>& bytes) : stream(kxt::memStream(bytes)) {
    container = std::make_unique<ZG3FileSimpleContainer>(*stream, true);
    EXPECT_EQ(container->initialize(), 0u);
  }
  std::vector<uint32_t> images() const {
    std::vector<uint32_t> out;
    for (const ZG3ImageDesc& d : *container->getImageList()) out.push_back(d.getNumber());
    return out;
  }
  // The metadata packet's body, or nullopt without one.
  std::optional<std::vector<uint8_t>> metadata(uint32_t subType, uint32_t image) const {
    const ZG3MetadataDesc desc(subType, 0, image);
    if (!container->getMetadataReader()->lookup(desc)) return std::nullopt;
    auto out = kxt::emptyMemStream();
    EXPECT_EQ(container->getMetadataReader()->extract(desc, *out), 0u);
    return kxt::streamBytes(*out);
  }
  // Every stored plane of the image as stored (enciphered planes stay so), keyed by
  // subband, subblock, band and plane.
  std::map<uint64_t, std::vector<uint8_t>> planes(uint32_t image) const {
    std::map<uint64_t, std::vector<uint8_t>> out;
    ZG3FileSimpleImageSource source(*container, image);
    EXPECT_EQ(source.initialize(), 0u);
    ZG3FileSimplePlaneSource planeSource(source, ZG3_MEMORY_DEFAULT);
    EXPECT_EQ(planeSource.initialize(), 0u);
    auto client = planeSource.createFilePlaneStoreClient();
    if (!client) return out;
    EXPECT_EQ(client->openStream(), 0u);
    const ZG3ImageInfo& info = *planeSource.getImageInfo();
    std::vector<ZG3PlaneData> records(size_t(info.numBands) * 32);
    for (uint8_t s = 0; s < info.numSubbands; ++s) {
      const ZG3ImageInfo::SubbandInfo& sb = info.getSubbands()[s];
      for (uint32_t k = 0; k < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++k) {
        EXPECT_EQ(client->getSubblockData(s, k, records.data(), false), 0u);
        for (uint16_t b = 0; b < info.numBands; ++b)
          for (uint8_t p = 0; p < 32; ++p) {
            const ZG3PlaneData& r = records[size_t(b) * 32 + p];
            if (r.isPresent()) out[ZG3PlaneDesc(s, k, b, p).to_index()].assign(r.data, r.data + r.length);
          }
      }
    }
    client->closeStream();
    return out;
  }
};


KXIMetadataRecord text(const char* name, const char* value) {
  const char* values[1] = {value};
  return KXIMetadataRecord(name, KXI_METADATA_DATATYPE_ASCII, values, 1u);
}

std::shared_ptr<KXIMetadataDatabase> ownRecords(uint32_t image) {
  auto db = std::make_shared<KXIMetadataDatabase>();
  const std::string which = "image " + std::to_string(image);
  db->add(text("USER::which", which.c_str()));
  db->add(text("USER::keep", "kept"));
  db->add(text("USER::drop", "dropped"));
  return db;
}

// The editor's change: one record added, one replaced, one removed.
void edit(KXIMetadataDatabase& db) {
  db.add(text("USER::added", "new"));
  if (db.has("USER::keep")) db.remove("USER::keep");
  db.add(text("USER::keep", "changed"));
  if (db.has("USER::drop")) db.remove("USER::drop");
}

// What an image's classical packet must hold after the rewrite.
std::vector<uint8_t> expectedMetadata(const KXIMetadataDatabase* own) {
  KXIMetadataDatabase db;
  if (own) db.add(*own);
  edit(db);
  KXIMetadataEditor(db).set_modifications(KXI_MODIFICATION_UNKNOWN);
  return kxt::zg3ClassicalMetadataBytes(db);
}

enum class Layout { Single, OverviewLast, OverviewFirst };

struct Case {
  const char* name;
  bool zg4;
  ZG3DataType type;
  ZG3ColorSpace space;
  uint16_t bands;
  uint32_t order = 1, style = 0;
  uint16_t subblock = 16;
  uint8_t keepPlanes = 32;
  bool optimizable = true;
  bool crop = false;
  bool locked = false;
  bool metadata = true;
  Layout layout = Layout::Single;
};

struct Source {
  std::vector<std::unique_ptr<kxt::ZG3SynthImage>> images;
  kxt::ZG3SynthComposite composite;
  kxt::ZG3SynthFileSpec spec;
};

Source makeSource(const Case& c) {
  Source s;
  if (c.layout == Layout::Single) {
    const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(70, 53, c.bands, c.type, c.space, 3, c.subblock);
    s.images.push_back(std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 5))));
    kxt::ZG3SynthFileImage entry;
    entry.image = s.images[0].get();
    entry.georef = kxt::zg3MakeGeoref(70, 53, 1000.0, 5000.0, 2.0);
    if (c.crop) entry.crop = kxt::ZG3SynthCrop{5, 4, 50, 40, 0};
    s.spec.images.push_back(entry);
  } else {
    const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(96, 64, c.bands, c.type, c.space, 3, c.subblock);
    s.composite = kxt::zg3MakeComposite(whole, kxt::zg3PatternBands(whole, 9), 48, 32, 1, 1000.0, 5000.0, 2.0);
    if (c.layout == Layout::OverviewFirst) kxt::zg3PutOverviewFirst(s.composite);
    s.spec = s.composite.spec;
  }
  s.spec.version = c.zg4 ? ZG3Version::getZG4Version() : kZG3Version;
  for (uint32_t i = 0; i < s.spec.images.size(); ++i) {
    kxt::ZG3SynthFileImage& e = s.spec.images[i];
    e.order = c.order;
    e.style = c.style;
    e.keepPlanes = c.keepPlanes;
    e.optimizable = c.optimizable;
    // In a composite one tile comes without classical metadata.
    if (c.metadata && !(c.layout != Layout::Single && i == 2)) e.metadata = ownRecords(i);
    if (c.locked) e.lockPassword = kPassword;
  }
  return s;
}

// The editor's sequence onto a stream the caller keeps.
template <class Optimizer>
KX_STATUS amendStream(const std::string& input, KXIOStreamInf& out) {
  Optimizer optimizer{KXFileSpec(input.c_str())};
  if (KX_STATUS s = optimizer.initialize()) return s;
  KXIMetadataDatabase db;
  if (KX_STATUS s = optimizer.getMetadata(db)) return s;
  edit(db);
  const KXIGeoCoord geo = optimizer.getZorbelImageReader()->getGeoCoord();
  optimizer.overrideGeoCoord(&geo);
  if (KX_STATUS s = optimizer.setMetadata(db)) return s;
  return optimizer.execute(out);
}

KX_STATUS amendOn(bool zg4, const std::string& input, KXIOStreamInf& out) {
  return zg4 ? amendStream<ZG4Optimizer>(input, out) : amendStream<ZG3Optimizer>(input, out);
}

KX_STATUS amendFile(bool zg4, const std::string& input, const std::string& output) {
  KXIOStreamInf* out = static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(output.c_str(), "wb"));
  if (!out) return KX_STS_OptErrorOpeningOutput;
  const KX_STATUS status = amendOn(zg4, input, *out);
  KXIOStreamUtils::closeStream(out);
  return status;
}

// The editor's sequence with a geo-referencing of the caller's choosing, the database
// edited by edit.
template <class Optimizer, class Edit>
KX_STATUS amendGeo(const std::string& input, const std::string& output, const Edit& change,
                   const std::function<KXIGeoCoord(const KXIGeoCoord&)>& geo) {
  Optimizer optimizer{KXFileSpec(input.c_str())};
  if (KX_STATUS s = optimizer.initialize()) return s;
  KXIMetadataDatabase db;
  if (KX_STATUS s = optimizer.getMetadata(db)) return s;
  const KXIGeoCoord g = geo(optimizer.getZorbelImageReader()->getGeoCoord());
  change(db, g);
  optimizer.overrideGeoCoord(&g);
  if (KX_STATUS s = optimizer.setMetadata(db)) return s;
  return optimizer.execute(KXFileSpec(output.c_str()));
}

ZG3GeorefData georefOf(const Container& c, uint32_t image) {
  ZG3GeorefData g;
  const auto body = c.metadata(3, image);
  EXPECT_TRUE(body.has_value());
  if (!body) return g;
  auto stream = kxt::memStream(*body);
  EXPECT_EQ(g.read(*stream, ZG3_COLORSPACE_GRAY), 0u);
  return g;
}

class MetadataOnlyRewrite : public testing::TestWithParam<Case> {};

TEST_P(MetadataOnlyRewrite, LosesNothingAndAddsExactlyTheEdit) {
  const Case& c = GetParam();
  kxt::TempDir dir;
  Source source = makeSource(c);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  ZorbelSimplePasswordDelegate password(kPassword);
  password.registerProvider();

  ASSERT_EQ(amendFile(c.zg4, in, out), 0u);

  EXPECT_EQ(kxt::decodeAllLevels(in), kxt::decodeAllLevels(out));
  const Container before(readFile(in)), after(readFile(out));
  ASSERT_EQ(before.images(), after.images());
  EXPECT_EQ(before.container->getOverviewImageNumber(), after.container->getOverviewImageNumber());
  for (uint32_t image : before.images()) {
    SCOPED_TRACE("image " + std::to_string(image));
    EXPECT_EQ(before.planes(image), after.planes(image));
    EXPECT_EQ(before.metadata(3, image), after.metadata(3, image));
    const kxt::ZG3SynthFileImage& entry = source.spec.images[image];
    EXPECT_EQ(after.metadata(1, image), expectedMetadata(entry.metadata.get()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MetadataOnlyRewrite,
    testing::Values(
        Case{"zg3_gray_u8", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1},
        Case{"zg4_gray_u8", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1},
        Case{"zg3_rgb_u8_order5_style2", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 5, 2},
        Case{"zg4_rgb_u16_order5", true, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_RGB, 3, 5, 0},
        Case{"zg4_multiband_float", true, ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 4, 1, 2},
        Case{"zg3_u16_without_values", false, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, false},
        Case{"zg4_without_values", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2, 16, 32, false},
        Case{"zg4_subblock32", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 0, 32},
        Case{"zg3_subblock64", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 0, 64},
        Case{"zg4_subblock128", true, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_GRAY, 1, 1, 2, 128},
        Case{"zg4_lossy", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 0, 16, 27},
        Case{"zg3_lossy", false, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_GRAY, 1, 5, 2, 16, 26},
        Case{"zg4_cropped", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, true, true},
        Case{"zg3_cropped", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2, 16, 32, true, true},
        Case{"zg3_locked", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, true, false, true},
        Case{"zg4_no_metadata", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, true, false, false,
             false},
        Case{"zg3_no_metadata", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2, 16, 32, true, false, false,
             false},
        Case{"zg4_composite_overview_last", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2, 16, 32, true,
             false, false, true, Layout::OverviewLast},
        Case{"zg4_composite_overview_first", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 5, 0, 16, 32, true,
             false, false, true, Layout::OverviewFirst},
        Case{"zg3_composite_overview_last", false, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, true,
             false, false, true, Layout::OverviewLast},
        Case{"zg3_composite_overview_first", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2, 16, 32, true,
             false, false, true, Layout::OverviewFirst},
        Case{"zg3_locked_composite", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 2, 16, 32, true, false,
             true, true, Layout::OverviewLast}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(GeoReferencing, OwnGeoKeepsEveryRecordByteForByteOverTenRuns) {
  for (bool zg4 : {false, true}) {
    SCOPED_TRACE(zg4 ? "zg4" : "zg3");
    kxt::TempDir dir;
    Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 2, 16, 32, true, false,
                                    false, true, Layout::OverviewLast});
    std::string in = dir.file("run0.zbl");
    kxt::zg3WriteFile(source.spec, in);
    const Container original(readFile(in));
    for (int run = 1; run <= 10; ++run) {
      const std::string out = dir.file("run" + std::to_string(run) + ".zbl");
      ASSERT_EQ(amendFile(zg4, in, out), 0u) << run;
      const Container now(readFile(out));
      for (uint32_t image : original.images()) EXPECT_EQ(original.metadata(3, image), now.metadata(3, image)) << run;
      in = out;
    }
  }
}

TEST(GeoReferencing, MovedGeoMovesEveryImageByItsOwnGeo) {
  for (bool zg4 : {false, true}) {
    SCOPED_TRACE(zg4 ? "zg4" : "zg3");
    kxt::TempDir dir;
    Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 0, 16, 32, true, false,
                                    false, true, Layout::OverviewFirst});
    // Every image's records carry its own geo-referencing, as its record has it.
    for (kxt::ZG3SynthFileImage& e : source.spec.images) {
      auto db = std::make_shared<KXIMetadataDatabase>();
      KXIGeoCoord(e.georef->xUL, e.georef->yUL, e.georef->xRes, e.georef->yRes, 0, 0, nullptr).writeMetadata(*db);
      e.metadata = db;
    }
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    kxt::zg3WriteFile(source.spec, in);
    auto moved = [](const KXIGeoCoord& g) {
      KXIGeoCoord m(g);
      m.setX(g.getX() + 100);
      m.setY(g.getY() - 50);
      return m;
    };
    // The editor writes the new geo-referencing into image 0's records.
    auto change = [](KXIMetadataDatabase& db, const KXIGeoCoord& g) { g.writeMetadata(db); };
    ASSERT_EQ(zg4 ? amendGeo<ZG4Optimizer>(in, out, change, moved) : amendGeo<ZG3Optimizer>(in, out, change, moved),
              0u);
    const Container before(readFile(in)), after(readFile(out));
    for (uint32_t image : before.images()) {
      SCOPED_TRACE(image);
      const ZG3GeorefData a = georefOf(before, image), b = georefOf(after, image);
      EXPECT_NEAR(b.xUL, a.xUL + 100, 1e-6);
      EXPECT_NEAR(b.yUL, a.yUL - 50, 1e-6);
      EXPECT_NEAR(b.xLR, a.xLR + 100, 1e-6);
      EXPECT_NEAR(b.yLR, a.yLR - 50, 1e-6);
      EXPECT_NEAR(b.xRes, a.xRes, 1e-9);
      EXPECT_NEAR(b.yRes, a.yRes, 1e-9);
      KXIMetadataDatabase db;
      auto body = after.metadata(1, image);
      ASSERT_TRUE(body.has_value());
      auto stream = kxt::memStream(*body);
      ASSERT_EQ(KXIMetadataClassicalReader(db, *stream).read(), 0u);
      KXIGeoCoord geo;
      bool found = false;
      ASSERT_EQ(geo.readMetadata(db, found), 0u);
      ASSERT_TRUE(found);
      EXPECT_NEAR(geo.getX(), a.xUL + 100, 1e-6);
      EXPECT_NEAR(geo.getY(), a.yUL - 50, 1e-6);
      EXPECT_NEAR(geo.getXRes(), a.xRes, 1e-9);
    }
  }
}

TEST(GeoReferencing, RotationCannotGoIntoAGeoreferenceRecord) {
  kxt::TempDir dir;
  Source source = makeSource(Case{"", true, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1});
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  auto rotated = [](const KXIGeoCoord& g) {
    KXIGeoCoord r(g);
    r.setXRot(0.5);
    return r;
  };
  auto nothing = [](KXIMetadataDatabase&, const KXIGeoCoord&) {};
  EXPECT_EQ(amendGeo<ZG4Optimizer>(in, out, nothing, rotated), KX_STS_BadFunctionParameter);
  EXPECT_EQ(readFile(out).size(), 0u);
}

// A gray 8-bit pixel of that value.
KXIPixel grayPixel(double v) {
  KXIPixel p(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  p.setSampleValuesFromDouble(v);
  return p;
}

TEST(Transparency, GeoreferenceRecordFollowsTheEditedTransparency) {
  struct Edit {
    const char* name;
    std::function<void(KXIMetadataDatabase&)> change;
    int noData;  // -1: none
  } cases[] = {
      {"removed", [](KXIMetadataDatabase& db) {
         KXIMetadataEditor e(db);
         e.removeNoDataPixel();
         e.removeBackgroundPixel();
       }, -1},
      {"replaced", [](KXIMetadataDatabase& db) {
         KXIMetadataEditor e(db);
         e.removeNoDataPixel();
         e.setNoDataPixel(grayPixel(7));
         e.removeBackgroundPixel();
         e.setBackgroundPixel(grayPixel(7));
       }, 7},
      {"untouched", [](KXIMetadataDatabase& db) { db.add(text("USER::other", "x")); }, 9},
  };
  for (bool zg4 : {false, true}) {
    for (const Edit& c : cases) {
      SCOPED_TRACE(std::string(zg4 ? "zg4 " : "zg3 ") + c.name);
      kxt::TempDir dir;
      Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1});
      auto georef = std::make_shared<ZG3GeorefData>(*source.spec.images[0].georef);
      const KXIPixel nine = grayPixel(9);
      georef->setNoDataPixel(&nine);
      georef->setBackgroundPixel(&nine);
      source.spec.images[0].georef = georef;
      auto db = std::make_shared<KXIMetadataDatabase>();
      KXIMetadataEditor(*db).setNoDataPixel(nine);
      source.spec.images[0].metadata = db;
      const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
      kxt::zg3WriteFile(source.spec, in);
      auto change = [&](KXIMetadataDatabase& d, const KXIGeoCoord&) { c.change(d); };
      auto same = [](const KXIGeoCoord& g) { return g; };
      ASSERT_EQ(zg4 ? amendGeo<ZG4Optimizer>(in, out, change, same) : amendGeo<ZG3Optimizer>(in, out, change, same),
                0u);
      const Container before(readFile(in)), after(readFile(out));
      const ZG3GeorefData record = georefOf(after, 0);
      if (c.noData < 0) {
        EXPECT_EQ(record.getNoDataPixel(), nullptr);
      } else {
        ASSERT_NE(record.getNoDataPixel(), nullptr);
        EXPECT_EQ(record.getNoDataPixel()->getSampleValueUint8(0), c.noData);
      }
      if (c.noData == 9) {
        EXPECT_EQ(before.metadata(3, 0), after.metadata(3, 0));
      }
      // What a reader of the output sees.
      ZorbelImageReader* reader = ZorbelImageReader::create();
      ASSERT_EQ(reader->initialize(KXFileSpec(out.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                                   ZORBEL_STREAM_USAGE_KEEP_OPEN),
                0u);
      if (c.noData < 0) {
        EXPECT_EQ(reader->getNoDataPixel(), nullptr);
      } else {
        ASSERT_NE(reader->getNoDataPixel(), nullptr);
        EXPECT_EQ(reader->getNoDataPixel()->getSampleValueUint8(0), c.noData);
      }
      reader->release();
    }
  }
}

struct Refusal {
  const char* name;
  bool zg4;
  bool optimizable;
  std::function<void(kxt::ZG3SynthFileImage&)> file;
  // Runs the settings on the rewriter; returns what a setter refused with, else 0.
  std::function<KX_STATUS(ZG3Optimizer&)> zg3;
  std::function<KX_STATUS(ZG4Optimizer&)> zg4Setup;
  KX_STATUS expected;
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, FailTheRewriteAndLeaveNoOutput) {
  const Refusal& r = GetParam();
  kxt::TempDir dir;
  Case c{"", r.zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1};
  c.optimizable = r.optimizable;
  Source source = makeSource(c);
  if (r.file) r.file(source.spec.images[0]);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  KX_STATUS status;
  if (r.zg4) {
    ZG4Optimizer o{KXFileSpec(in.c_str())};
    ASSERT_EQ(o.initialize(), 0u);
    status = r.zg4Setup ? r.zg4Setup(o) : 0;
    if (!status) status = o.execute(KXFileSpec(out.c_str()));
  } else {
    ZG3Optimizer o{KXFileSpec(in.c_str())};
    ASSERT_EQ(o.initialize(), 0u);
    status = r.zg3 ? r.zg3(o) : 0;
    if (!status) status = o.execute(KXFileSpec(out.c_str()));
  }
  EXPECT_EQ(status, r.expected);
  EXPECT_TRUE(readFile(out).empty());
}

KX_STATUS roiScene(ZG3Optimizer& o) { return o.params().setROIScene(KXIScene(0, 0, 10, 10, 1.0)); }
KX_STATUS roiScene4(ZG4Optimizer& o) { return o.params().setROIScene(KXIScene(0, 0, 10, 10, 1.0)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        Refusal{"zg4_locked", true, true, [](kxt::ZG3SynthFileImage& e) { e.lockPassword = kPassword; }, nullptr,
                nullptr, KX_STS_NotImplemented},
        Refusal{"zg4_unknown_packet", true, true,
                [](kxt::ZG3SynthFileImage& e) { e.unknownPackets.push_back({1, 2, 3}); }, nullptr, nullptr,
                KX_STS_NotImplemented},
        // A region without targets asks for two lossless rewrites.
        Refusal{"zg3_region_of_interest_both_lossless", false, true, nullptr, roiScene, nullptr,
                KX_STS_ZorbelNotReached},
        Refusal{"zg4_region_of_interest_both_lossless", true, true, nullptr, nullptr, roiScene4,
                KX_STS_ZorbelNotReached},
        Refusal{"zg4_size_target_without_values", true, false, nullptr, nullptr,
                [](ZG4Optimizer& o) { return o.params().setTargetFilesize(1000, false); },
                KX_STS_OptInvalidTargetFilesize},
        Refusal{"zg3_values_the_source_lacks", false, false, nullptr,
                [](ZG3Optimizer& o) { return o.params().setOptimizable(true); }, nullptr, KX_STS_OptInvalidMSE},
        Refusal{"zg3_block_size_too_small", false, true, nullptr,
                [](ZG3Optimizer& o) { return o.params().setBlockSize(4); }, nullptr, KX_STS_OptInvalidBlockSize},
        Refusal{"zg4_block_size_too_large", true, true, nullptr, nullptr,
                [](ZG4Optimizer& o) { return o.params().setBlockSize(17); }, KX_STS_OptInvalidBlockSize},
        Refusal{"zg3_crop_outside", false, true, nullptr,
                [](ZG3Optimizer& o) { return o.setCropScene(KXIScene(60, 40, 20, 20, 1.0)); }, nullptr,
                KX_STS_OptBadCropScene},
        Refusal{"zg4_too_many_levels", true, true, nullptr, nullptr,
                [](ZG4Optimizer& o) { return o.setLevelsRemoved(9); }, KX_STS_OptTooManyLevels}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Rewrite, UnknownPacketsOfAZG3ImageAreCopied) {
  kxt::TempDir dir;
  Source source = makeSource(Case{"", false, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1});
  source.spec.images[0].unknownPackets = {{1, 2, 3}, {}};
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  ASSERT_EQ(amendFile(false, in, out), 0u);
  auto bodies = [](const std::string& path) {
    const Container c(readFile(path));
    ZG3List<ZG3Packet*> packets;
    EXPECT_EQ(c.container->db_findMultiplePackets(ZG3PacketType(ZG3_PACKET_UNKNOWN, ZG3PacketType::ANY_SUBTYPE,
                                                                ZG3PacketType::ANY_SUBSUBTYPE, 0,
                                                                ZG3PacketType::ANY_MAJOR_VERSION,
                                                                ZG3PacketType::ANY_MINOR_VERSION),
                                                  packets),
              0u);
    std::vector<std::vector<uint8_t>> out;
    for (ZG3Packet* p : packets) {
      auto* u = static_cast<ZG3UnknownPacket*>(p);
      out.emplace_back(u->getRawData(), u->getRawData() + u->getRawDataSize());
    }
    return out;
  };
  EXPECT_EQ(bodies(in).size(), 2u);
  EXPECT_EQ(bodies(in), bodies(out));
}

class CountingInterrupt : public KXIInterruptDelegate {
public:
  explicit CountingInterrupt(int after) : after(after) {}
  KX_STATUS getInterruptStatus() override { return ++calls > after ? 1 : 0; }
  int after;
  int calls = 0;
};

TEST(Rewrite, InterruptStopsTheWalkWithItsStatus) {
  for (bool zg4 : {false, true}) {
    kxt::TempDir dir;
    Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3});
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    kxt::zg3WriteFile(source.spec, in);
    CountingInterrupt interrupt(3);
    KX_STATUS status;
    if (zg4) {
      ZG4Optimizer o{KXFileSpec(in.c_str())};
      ASSERT_EQ(o.initialize(), 0u);
      o.setInterruptDelegate(&interrupt);
      status = o.execute(KXFileSpec(out.c_str()));
    } else {
      ZG3Optimizer o{KXFileSpec(in.c_str())};
      ASSERT_EQ(o.initialize(), 0u);
      o.setInterruptDelegate(&interrupt);
      status = o.execute(KXFileSpec(out.c_str()));
    }
    EXPECT_EQ(status, 1u) << zg4;
    EXPECT_EQ(interrupt.calls, 4) << zg4;
    EXPECT_TRUE(readFile(out).empty());
  }
}

class RecordingProgress : public KXIProgressDelegate {
public:
  KX_STATUS setProgressStatus(float f) override {
    values.push_back(f);
    return 0;
  }
  std::vector<float> values;
};

TEST(Rewrite, ProgressOfAllImagesRisesToTheEnd) {
  for (bool zg4 : {false, true}) {
    SCOPED_TRACE(zg4 ? "zg4" : "zg3");
    kxt::TempDir dir;
    Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 1, 2, 16, 32, true, false,
                                    false, true, Layout::OverviewLast});
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    kxt::zg3WriteFile(source.spec, in);
    RecordingProgress progress;
    KX_STATUS status;
    if (zg4) {
      ZG4Optimizer o{KXFileSpec(in.c_str())};
      ASSERT_EQ(o.initialize(), 0u);
      o.setProgressDelegate(&progress);
      status = o.execute(KXFileSpec(out.c_str()));
    } else {
      ZG3Optimizer o{KXFileSpec(in.c_str())};
      ASSERT_EQ(o.initialize(), 0u);
      o.setProgressDelegate(&progress);
      status = o.execute(KXFileSpec(out.c_str()));
    }
    ASSERT_EQ(status, 0u);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_GT(progress.values.front(), 0.0f);
    EXPECT_NEAR(progress.values.back(), 1.0f, 1e-4);
  }
}

TEST(Rewrite, TruncatedSourcesGiveAStatusAndLeaveTheStreamToTheCaller) {
  for (bool zg4 : {false, true}) {
    kxt::TempDir dir;
    Source source = makeSource(Case{"", zg4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 1, 2});
    const kxt::ZG3SynthFile file = kxt::zg3WriteFile(source.spec);
    for (size_t keep : {size_t(8), size_t(40), file.bytes.size() / 3, file.bytes.size() / 2, file.bytes.size() - 5}) {
      SCOPED_TRACE(std::string(zg4 ? "zg4 " : "zg3 ") + std::to_string(keep));
      const std::string in = dir.file("cut.zbl"), out = dir.file("out.zbl");
      {
        std::vector<uint8_t> cut(file.bytes.begin(), file.bytes.begin() + ptrdiff_t(keep));
        std::unique_ptr<KXIOStreamInf> s(static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(in.c_str(), "wb")));
        ASSERT_TRUE(s);
        s->write(cut.data(), uint32_t(cut.size()));
        s->close();
      }
      KXIOStreamInf* stream = static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(out.c_str(), "wb"));
      ASSERT_TRUE(stream);
      KX_STATUS status = amendOn(zg4, in, *stream);
      EXPECT_NE(status, 0u);
      // The stream is still the caller's: open and writable.
      const uint8_t byte = 7;
      EXPECT_EQ(stream->write(&byte, 1), 1u);
      KXIOStreamUtils::closeStream(stream);
    }
  }
}

}  // namespace
