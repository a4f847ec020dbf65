// The synthesiser's files: every variant opens through the container, its header says
// what was synthesised, its metadata packets give back the records and georeference
// written, and its planes, walked and fetched by the production plane readers, decode
// to the coefficients the synthesiser coded (or their truncation for lossy variants).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3Sample.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_planeReader.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_subblockCoder.h"

using namespace kxt;
using namespace Kestrimond;

namespace {

using ImageCase = ZG3ImageShape;

// One row of the file table. Each of the row's images is written with the same order, style,
// optimizable flag and number of kept planes, so a row varies the file as a whole and ImageCase
// varies the pictures in it.
struct FileCase {
  const char* name;
  ZG3Version version;
  std::vector<ImageCase> images;
  uint32_t order;
  uint32_t style;
  bool optimizable;
  // How many of the 32 bitplanes are kept, counted from plane 0. 32 makes a lossless file; 24
  // drops the eight lowest planes of every coefficient, and the checks against the original
  // samples are then skipped.
  uint8_t keepPlanes;
  ZG3SynthContents contents;
  // Index into images of the overview, or kNoOverview. An index needs an image behind it: 2 fits
  // the row with three images, 1 the row with two.
  uint32_t overview;
  bool withMetadata;
};

// The shapes leave partly filled subblocks at the edges, since 45 and 38 are no multiples of 16.
// kCmyk goes the other way: its subblock size of 64 exceeds the whole 23 x 20 image, so each
// subband fits in one subblock.
const ImageCase kGray{ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 45, 38, 3, 16};
const ImageCase kRgb16{ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_RGB, 3, 33, 40, 2, 8};
const ImageCase kCmyk{ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 4, 23, 20, 1, 64};
const ImageCase kSigned{ZG3_DATATYPE_SINT16, ZG3_COLORSPACE_GRAY, 1, 30, 17, 2, 8};
const ImageCase kFloat{ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 2, 18, 30, 2, 8};
const ImageCase kOverview{ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 12, 10, 1, 8};

const ZG3Version kZG4 = ZG3Version::getZG4Version();
const ZG3Version kZG3 = ZG3Version::getAlphaVersion();
const auto kNone = ZG3SynthContents::None;
const auto kPlain = ZG3SynthContents::Plain;
const auto kIndexed = ZG3SynthContents::Indexed;
// Passed on unchanged as the file's overviewImage; the container reports such a file as having
// overview number -1.
const uint32_t kNoOverview = 0xFFFFFFFF;

// The rows cross both versions with orders 1 and 5, styles 0 and 2, lossless and lossy planes, and
// the three kinds of contents. A new row is picked up by both tests that run through
// forEachOpenedCase.
const FileCase kFiles[] = {
    {"zg4 gray, pipe order, interleaved", kZG4, {kGray}, 1, 0, false, 32, kNone, kNoOverview, true},
    {"zg4 rgb u16, subband order, data-first", kZG4, {kRgb16}, 5, 2, true, 32, kNone, kNoOverview, true},
    {"zg3 cmyk, pipe order, data-first", kZG3, {kCmyk}, 1, 2, false, 32, kNone, kNoOverview, false},
    {"zg3 s16, subband order, interleaved, plain contents", kZG3, {kSigned}, 5, 0, true, 32, kPlain, kNoOverview, true},
    {"zg4 float multiband", kZG4, {kFloat}, 1, 0, false, 32, kNone, kNoOverview, true},
    {"lossy rgb, interleaved", kZG4, {kRgb16}, 1, 0, false, 24, kNone, kNoOverview, false},
    {"lossy gray, data-first", kZG4, {kGray}, 5, 2, true, 28, kNone, kNoOverview, false},
    {"composite with overview, indexed contents", kZG4, {kGray, kCmyk, kOverview}, 1, 2, false, 32, kIndexed, 2, true},
    {"composite, plain contents", kZG3, {kGray, kOverview}, 5, 0, false, 32, kPlain, 1, false},
};

// Keeps the source images and metadata beside the finished file, so that a test can compare what
// it reads with what went in.
struct Written {
  std::vector<ZG3SynthImage> images;
  std::shared_ptr<KXIMetadataDatabase> metadata;
  ZG3SynthFile file;
};

// Gives one text record and one numeric record, which covers both a string and an array value. A
// text value is passed as an array of pointers, hence the one-element name; with seed 7 the
// numbers are 7, 8 and 9.
std::shared_ptr<KXIMetadataDatabase> someMetadata(uint32_t seed) {
  auto db = std::make_shared<KXIMetadataDatabase>();
  const char* name[1] = {"synth.tif"};
  const uint32_t values[3] = {seed, seed + 1, seed + 2};
  db->add(KXIMetadataRecord("IMAGE::INPUT_NAME", KXI_METADATA_DATATYPE_ASCII, name));
  db->add(KXIMetadataRecord("USER::NUMBERS", KXI_METADATA_DATATYPE_UINT32, values, 3u));
  return db;
}

// Synthesises the images of a row first, then describes them to the file writer. The seed rises
// with each image, so a row of three uses the patterns 3, 4 and 5.
Written writeCase(const FileCase& c) {
  Written w;
  w.metadata = someMetadata(7);
  uint32_t seed = 3;
  for (const ImageCase& ic : c.images) {
    const ZG3SynthImageSpec spec = zg3MakeSpec(ic);
    w.images.push_back(zg3SynthesizeImage(spec, zg3PatternBands(spec, seed++)));
  }
  ZG3SynthFileSpec spec;
  spec.version = c.version;
  spec.contents = c.contents;
  spec.overviewImage = c.overview;
  // This needs a second loop: the entries point into w.images, and a push_back after the first
  // address was taken could move the elements and leave the pointer dangling.
  for (size_t i = 0; i < w.images.size(); ++i) {
    ZG3SynthFileImage entry;
    entry.image = &w.images[i];
    entry.keepPlanes = c.keepPlanes;
    entry.order = c.order;
    entry.style = c.style;
    entry.optimizable = c.optimizable;
    // Without metadata the entry keeps its defaults, and the reader must then report neither a
    // georeference nor records.
    if (c.withMetadata) {
      entry.metadata = w.metadata;
      // The x origin depends on the image index, 0 for the first image and 1000 for the second, so
      // a georeference attached to the wrong image is noticed.
      entry.georef = zg3MakeGeoref(w.images[i].spec.width, w.images[i].spec.height, 1000.0 * double(i), 5000.0, 0.5);
    }
    spec.images.push_back(entry);
  }
  w.file = zg3WriteFile(spec);
  return w;
}

// Looks a packet up by type, subtype and image, with both version numbers left open. The cast is
// unchecked, so the caller must name the Packet class that belongs to typeId. The result can be
// null, which is why the callers assert on it before use.
template <class Packet>
Packet* findPacket(ZG3Container& container, int32_t typeId, uint32_t subType, uint32_t image) {
  ZG3Packet* packet = nullptr;
  const KX_STATUS status = container.db_findSinglePacket(
      ZG3PacketType(typeId, subType, 0, image, ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION),
      packet);
  // An ASSERT macro returns without a value and so cannot stand in a function that returns a
  // pointer; the failure is recorded here and the caller stops on the null result.
  EXPECT_EQ(0u, status) << "packet " << typeId << "." << subType << " of image " << image;
  return static_cast<Packet*>(packet);
}

// Tallies made while the planes are fetched, for comparison with the counts the synthesiser kept
// when it wrote them.
struct ReadBack {
  uint64_t presentPlanes = 0;
  // Stored plane bytes per band.
  std::vector<uint64_t> bytesPerBand;
};

// The planes of one image read back through a plane store and a client of it, each
// subblock decoded without midpoint reconstruction into [band][subband] grids.
std::vector<std::vector<ZG3Grid>> readCoefficients(ZG3FileSimpleContainer& container, const ZG3ImageInfo& info,
                                                   const ZG3PlanesetPacket& planeset, int64_t fileSize,
                                                   ReadBack& readBack) {
  // Order, style, version and position are taken from the packet found in the file, while the
  // callers pass the synthesiser's own image information. A wrong value in the packet therefore
  // upsets the reading below.
  ZG3PlanesetLayout layout;
  layout.order = planeset.getOrder();
  layout.style = planeset.getStyle();
  layout.majorVersion = planeset.getVersionMajor();
  layout.minorVersion = planeset.getVersionMinor();
  layout.dataPosition = planeset.getDataPosition();
  layout.end = fileSize;
  layout.headerLength = planeset.getPacketType().headerLength;
  // The walker and the client's reader each get a clone of their own, so that neither moves the
  // other's read position. The readers hold plain pointers to these streams, which must outlive
  // them; declaring the streams first ensures that, as locals are destroyed in reverse order.
  std::unique_ptr<KXIOStreamInf> walkStream(container.cloneStream());
  std::unique_ptr<KXIOStreamInf> clientStream(container.cloneStream());
  if (!walkStream || !clientStream) throw std::runtime_error("stream clone");
  auto walker = ZG3FilePlaneReader::create(info, layout, walkStream.get(), false, info.optimizable, 0, true, false);
  if (!walker) throw std::runtime_error("plane reader");
  // The store must be initialised from the walker before the client asks it for subblocks. The
  // client refers to the store, so the store is declared first and destroyed later.
  ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
  EXPECT_EQ(0u, store.initialize(*walker));
  ZG3FilePlaneStoreClient client(
      store, ZG3FilePlaneReader::create(info, layout, clientStream.get(), false, info.optimizable, 0, true, true),
      nullptr);

  // Every grid starts out filled with 12345, so a coefficient that no subblock decode writes shows
  // up as a mismatch instead of passing as a zero.
  std::vector<std::vector<ZG3Grid>> out(info.numBands);
  for (uint16_t b = 0; b < info.numBands; ++b) {
    for (uint8_t s = 0; s < info.numSubbands; ++s)
      out[b].emplace_back(info.getSubbands()[s].width, info.getSubbands()[s].height, 12345);
  }
  // The caller's tallies are cleared first, so the counts cover this image alone even if the
  // object was used before.
  readBack = ReadBack();
  readBack.bytesPerBand.assign(info.numBands, 0);
  for (uint8_t s = 0; s < info.numSubbands; ++s) {
    const ZG3ImageInfo::SubbandInfo& sb = info.getSubbands()[s];
    for (uint32_t i = 0; i < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++i) {
      ZG3SubblockData data;
      EXPECT_EQ(0u, data.setGeometry(zg3WholeSubblock(info, s, i), info.numBands));
      EXPECT_EQ(0u, client.getSubblockData(s, i, data.getPlanes(), false)) << int(s) << ":" << i;
      // The plane records lie in one flat array, 32 for each band, so r / 32 is the band and r %
      // 32 the plane. Record 37, for example, is plane 5 of band 1.
      for (size_t r = 0; r < size_t(info.numBands) * 32; ++r) {
        const ZG3PlaneData& plane = data.getPlanes()[r];
        // Planes that are absent add neither to the count nor to the bytes; in a lossy file this
        // includes every dropped plane.
        if (!plane.isPresent()) continue;
        ++readBack.presentPlanes;
        readBack.bytesPerBand[r / 32] += plane.length;
      }
      uint16_t row, col, w, h;
      info.getSubblockInfo(s, i, row, col, w, h);
      std::vector<int32_t*> coefs;
      // The decoder takes one pointer per band, each to the start of that band's grid for this
      // subband. The position of the subblock is given once, as an offset shared by all bands.
      for (uint16_t b = 0; b < info.numBands; ++b) coefs.push_back(out[b][s].values.data());
      // Index of the subblock's first coefficient in a grid stored row by row. In a subband 23
      // wide with subblock size 16, the subblock at row 1, column 1 starts at 1 * 16 * 23 + 1 * 16
      // = 384.
      const size_t offset = size_t(row) * info.subblockSize * sb.width + size_t(col) * info.subblockSize;
      // Midpoint reconstruction stays off because lossy files are compared with plainly truncated
      // coefficients, which a midpoint would shift.
      EXPECT_EQ(0u, data.decode(coefs.data(), sb.width, offset, false));
    }
  }
  return out;
}

// Writes every file case and hands it to check opened as a container over a memory
// copy of its bytes.
template <class Check>
void forEachOpenedCase(Check check) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const Written w = writeCase(c);
    auto stream = memStream(w.file.bytes);
    ZG3FileSimpleContainer container(*stream, true);
    // A failure here returns from the whole helper, so the remaining rows are not run. A fatal
    // failure inside the check lambda leaves only that lambda, and the loop goes on with the next
    // row.
    ASSERT_EQ(0u, container.initialize());
    check(c, w, container);
  }
}

}  // namespace

// Works from the outside in: the image list, the header, the planeset packet, the coefficients,
// and last the metadata. The assertions guard the pointers that the later steps follow.
TEST(ZG3SynthFile, EveryVariantOpensAndDecodesToTheCoefficientsWritten) {
  forEachOpenedCase([](const FileCase& c, const Written& w, ZG3FileSimpleContainer& container) {
    ASSERT_EQ(c.images.size(), container.getImageList()->size());
    EXPECT_EQ(c.version, container.getSourceVersion());
    EXPECT_EQ(c.overview == kNoOverview ? -1 : int32_t(c.overview), container.getOverviewImageNumber());

    for (uint32_t i = 0; i < c.images.size(); ++i) {
      SCOPED_TRACE("image " + std::to_string(i));
      ZG3ImageDesc desc;
      ASSERT_EQ(0u, container.getImageDesc(i, desc));
      EXPECT_EQ(c.version == kZG4 ? ZG3_IMAGE_TYPE_ZG4 : ZG3_IMAGE_TYPE_ZG3, desc.getType());

      auto* header = findPacket<ZG3HeaderPacket>(container, ZG3_PACKET_HEADER, 0, i);
      ASSERT_TRUE(header && header->getImageInfo());
      // What the header stores of the image information; order and style live in
      // the planeset packet.
      ZG3ImageInfo expected(*w.file.infos[i]);
      expected.aux3 = expected.aux4 = 0;
      // Order 0 and style 5 are used by no row of the table, so the comparison also shows that the
      // header does not carry the row's real order and style.
      expected.planesetOrder = 0;
      expected.planesetStyle = 5;
      EXPECT_TRUE(expected == *header->getImageInfo());
      EXPECT_EQ(32u, header->getImageInfo()->numBitplanes);

      auto* planeset = findPacket<ZG3PlanesetPacket>(container, ZG3_PACKET_PLANESET, 0, i);
      ASSERT_TRUE(planeset);
      EXPECT_EQ(c.order, planeset->getOrder());
      EXPECT_EQ(c.style, planeset->getStyle());
      EXPECT_EQ(w.file.planes[i].presentPlanes, planeset->getNumPlaneRecords());
      ReadBack readBack;
      const auto decoded =
          readCoefficients(container, *w.file.infos[i], *planeset, int64_t(w.file.bytes.size()), readBack);
      // The synthesiser's coefficients are already truncated for a lossy row, so the same
      // comparison serves lossless and lossy files.
      EXPECT_EQ(w.file.coefficients[i], decoded);
      // A lossless file gives the image back at every output level.
      const ZG3SynthImage& image = w.images[i];
      // The test on keepPlanes sits in the loop condition, so a lossy row skips the loop entirely.
      // The upper bound is inclusive: an image with 3 levels is decoded at four sizes, level 0
      // being the full one.
      for (int level = 0; c.keepPlanes == 32 && level <= image.spec.wavelet.levels; ++level) {
        const auto bands = zg3ReferenceDecode(decoded, image.spec.wavelet.levels, image.hasColorTransform(), level);
        for (uint16_t b = 0; b < image.spec.numBands; ++b) EXPECT_EQ(image.expected(b, unsigned(level)), bands[b]);
      }
      EXPECT_EQ(w.file.planes[i].presentPlanes, readBack.presentPlanes);
      EXPECT_EQ(w.file.planes[i].bytesPerBand, readBack.bytesPerBand);

      const ZG3MetadataReader* metadata = container.getMetadataReader();
      ASSERT_TRUE(metadata);
      bool found = false;
      ZG3GeorefData georef;
      // A missing georeference is not an error: the status must be zero either way, and found
      // alone tells the two cases apart.
      EXPECT_EQ(0u, metadata->extractGeorefData(i, found, georef, ZG3ColorSpace(c.images[i].space)));
      EXPECT_EQ(c.withMetadata, found);
      EXPECT_EQ(c.withMetadata, metadata->lookup(ZG3MetadataDesc(1, 0, i)));
      if (!c.withMetadata) continue;
      EXPECT_DOUBLE_EQ(1000.0 * i, georef.xUL);
      // The lower edge lies height - 1 steps below the upper one, because the georeference names
      // the positions of the first and last rows. With 38 rows it is 5000 - 0.5 * 37 = 4981.5.
      EXPECT_DOUBLE_EQ(5000.0 - 0.5 * (c.images[i].height - 1), georef.yLR);
      // Rows run downwards while y grows upwards, so the step between rows is negative.
      EXPECT_DOUBLE_EQ(-0.5, georef.yRes);
      auto records = emptyMemStream();
      ASSERT_EQ(0u, metadata->extract(ZG3MetadataDesc(1, 0, i), *records));
      // Extracting leaves the stream behind the bytes just written, so it is rewound before the
      // records are parsed.
      ASSERT_EQ(0, records->seek(0, KX_IO_SEEK_START));
      KXIMetadataDatabase read;
      KXIMetadataClassicalReader reader(read, *records);
      ASSERT_EQ(0u, reader.read());
      EXPECT_TRUE(read.has("IMAGE::INPUT_NAME"));
      EXPECT_TRUE(read.has("USER::NUMBERS"));
    }
  });
}

TEST(ZG3SynthFile, LossyVariantsAreSmallerAndKeepOnlyTheirPlanes) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(40, 36, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 2, 16);
  const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 5));
  size_t previous = SIZE_MAX;
  // The values must fall from step to step, since each file has to be smaller than the one before.
  // SIZE_MAX lets the first comparison pass.
  for (uint8_t keep : {32, 28, 26, 24}) {
    ZG3SynthFileSpec file;
    ZG3SynthFileImage entry;
    entry.image = &image;
    entry.keepPlanes = keep;
    file.images.push_back(entry);
    const ZG3SynthFile written = zg3WriteFile(file);
    EXPECT_LT(written.bytes.size(), previous) << int(keep);
    previous = written.bytes.size();
    EXPECT_EQ(zg3TruncatedCoefficients(image, keep), written.coefficients[0]);
    // With 32 planes nothing is dropped, so the truncated coefficients must equal the coded ones
    // exactly.
    if (keep == 32) {
      EXPECT_EQ(image.coded, written.coefficients[0]);
    }
  }
}

TEST(ZG3SynthFile, WritesTheSameBytesToAFile) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(20, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 8);
  const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 9));
  ZG3SynthFileSpec file;
  ZG3SynthFileImage entry;
  entry.image = &image;
  file.images.push_back(entry);
  TempDir dir;
  const ZG3SynthFile written = zg3WriteFile(file, dir.file("a.zbl"));
  std::ifstream in(dir.file("a.zbl"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.bytes, bytes);
  // The same description gives the same bytes.
  EXPECT_EQ(written.bytes, zg3WriteFile(file).bytes);
  // The writer does not create missing directories; a path it cannot open has to end in an
  // exception, not in a silently unwritten file.
  EXPECT_THROW(zg3WriteFile(file, dir.file("missing/a.zbl")), std::runtime_error);
}

TEST(ZG3SynthFile, RefusesWhatNoWriterMakes) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(20, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 8);
  const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 9));
  // Builds a description with one image and then applies a single change to it, so that a refusal
  // can be traced to that change.
  auto withEntry = [&](auto change) {
    ZG3SynthFileSpec file;
    ZG3SynthFileImage entry;
    entry.image = &image;
    file.images.push_back(entry);
    change(file);
    return file;
  };
  EXPECT_THROW(zg3WriteFile(ZG3SynthFileSpec{}), std::invalid_argument);
  EXPECT_THROW(zg3WriteFile(withEntry([](ZG3SynthFileSpec& f) { f.images[0].style = 3; })), std::invalid_argument);
  EXPECT_THROW(zg3WriteFile(withEntry([](ZG3SynthFileSpec& f) { f.images[0].order = 2; })), std::invalid_argument);
  // With one image the only valid overview index is 0, so 1 is the first value out of range.
  EXPECT_THROW(zg3WriteFile(withEntry([](ZG3SynthFileSpec& f) { f.overviewImage = 1; })), std::invalid_argument);
  EXPECT_THROW(zg3WriteFile(withEntry([](ZG3SynthFileSpec& f) { f.version = ZG3Version(3, 0, 26, 'p'); })),
               std::invalid_argument);
}

TEST(ZG3SynthFile, SampleImageOpensWithItsMetadataAndPlanes) {
  TempDir dir;
  const ZG3Sample sample = zg3WriteSample(dir.file("sample.zbl"));
  std::ifstream in(dir.file("sample.zbl"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(sample.file.bytes, bytes);

  // The container is opened on the bytes read back from disk, so the checks below apply to the
  // file itself.
  auto stream = memStream(bytes);
  ZG3FileSimpleContainer container(*stream, true);
  ASSERT_EQ(0u, container.initialize());
  ASSERT_EQ(1u, container.getImageList()->size());
  EXPECT_EQ(ZG3Version::getZG4Version(), container.getSourceVersion());
  auto* header = findPacket<ZG3HeaderPacket>(container, ZG3_PACKET_HEADER, 0, 0);
  ASSERT_TRUE(header && header->getImageInfo());
  const ZG3ImageInfo& info = *header->getImageInfo();
  EXPECT_EQ(512, info.width);
  EXPECT_EQ(512u, info.height);
  EXPECT_EQ(5u, info.numLevels);
  EXPECT_EQ(3u, info.numBands);
  EXPECT_EQ(uint32_t(ZG3_COLORSPACE_RGB), info.colorSpace);
  // The two colour spaces differ on purpose: the image is delivered as RGB, but its planes hold
  // the transformed YIQ bands.
  EXPECT_EQ(uint32_t(ZG3_COLORSPACE_YIQ), info.codingColorSpace);
  EXPECT_TRUE(info.optimizable);
  EXPECT_EQ(0u, info.aux1);
  EXPECT_EQ(0u, info.auxWord);

  bool found = false;
  ZG3GeorefData georef;
  EXPECT_EQ(0u, container.getMetadataReader()->extractGeorefData(0, found, georef, ZG3_COLORSPACE_RGB));
  EXPECT_TRUE(found);
  EXPECT_DOUBLE_EQ(500000.0, georef.xUL);
  EXPECT_DOUBLE_EQ(0.5, georef.xRes);
  auto records = emptyMemStream();
  ASSERT_EQ(0u, container.getMetadataReader()->extract(ZG3MetadataDesc(1, 0, 0), *records));
  ASSERT_EQ(0, records->seek(0, KX_IO_SEEK_START));
  KXIMetadataDatabase read;
  KXIMetadataClassicalReader reader(read, *records);
  ASSERT_EQ(0u, reader.read());
  EXPECT_TRUE(read.has("IMAGE::CREATION_DATE"));
  EXPECT_TRUE(read.has("USER::COMMENT"));

  auto* planeset = findPacket<ZG3PlanesetPacket>(container, ZG3_PACKET_PLANESET, 0, 0);
  ASSERT_TRUE(planeset);
  ReadBack readBack;
  // The sample is expected to be lossless, hence the comparison with the untruncated coefficients.
  EXPECT_EQ(sample.image->coded,
            readCoefficients(container, *sample.file.infos[0], *planeset, int64_t(bytes.size()), readBack));
  EXPECT_EQ(sample.file.planes[0].presentPlanes, readBack.presentPlanes);
  EXPECT_EQ(sample.file.planes[0].bytesPerBand, readBack.bytesPerBand);
}

TEST(ZG3SynthFile, CompositeTilesTheImageAndEndsWithItsOverview) {
  ZG3SynthImageSpec whole = zg3MakeSpec(70, 50, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 16);
  const std::vector<ZG3Grid> samples = zg3PatternBands(whole, 13);
  const ZG3SynthComposite composite = zg3MakeComposite(whole, samples, 32, 32, 2, 1000.0, 2000.0, 2.0);
  // Tiles of 32 x 32 over 70 x 50 give columns of 32, 32 and 6 and rows of 32 and 18, which makes
  // six tiles; the overview is the seventh image. It has no entry in origins.
  ASSERT_EQ(7u, composite.images.size());
  ASSERT_EQ(6u, composite.origins.size());

  // The tiles hold the whole image, each its own part; the narrow last column gets
  // only the levels its width allows.
  std::vector<ZG3Grid> rebuilt(3, ZG3Grid(70, 50, -1));
  // The rebuilt grids start at -1, a value no 8-bit sample has, so a pixel left uncovered by the
  // tiles fails the comparison.
  for (size_t t = 0; t < 6; ++t) {
    const ZG3SynthImage& tile = *composite.images[t];
    const auto [x0, y0] = composite.origins[t];
    for (uint16_t b = 0; b < 3; ++b) {
      for (uint32_t y = 0; y < tile.spec.height; ++y) {
        for (uint32_t x = 0; x < tile.spec.width; ++x) rebuilt[b].at(x0 + x, y0 + y) = tile.samples[b].at(x, y);
      }
    }
  }
  EXPECT_EQ(samples, rebuilt);
  EXPECT_EQ(6u, composite.images[2]->spec.width);
  EXPECT_EQ(1u, composite.images[2]->spec.wavelet.levels);
  EXPECT_EQ(3u, composite.images[0]->spec.wavelet.levels);

  // The overview is the whole image two levels down, within the samples' range.
  const ZG3SynthImage& overview = *composite.images.back();
  const ZG3SynthImage wholeImage = zg3SynthesizeImage(whole, samples);
  // Each level halves the size and rounds up: 70 becomes 35 and then 18, 50 becomes 25 and then
  // 13.
  ASSERT_EQ(18u, overview.spec.width);
  ASSERT_EQ(13u, overview.spec.height);
  for (uint16_t b = 0; b < 3; ++b) {
    const ZG3Grid& low = wholeImage.expected(b, 2);
    // The low-pass values can leave the range 0 to 255, so they are clamped before the comparison,
    // as overview samples must be valid 8-bit samples.
    for (size_t i = 0; i < low.values.size(); ++i)
      ASSERT_EQ(std::clamp(low.values[i], 0, 255), overview.samples[b].values[i]) << i;
  }

  const ZG3SynthFile file = zg3WriteFile(composite.spec);
  auto stream = memStream(file.bytes);
  ZG3FileSimpleContainer container(*stream, true);
  ASSERT_EQ(0u, container.initialize());
  ASSERT_EQ(7u, container.getImageList()->size());
  EXPECT_EQ(6, container.getOverviewImageNumber());
  for (uint32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    bool found = false;
    ZG3GeorefData georef;
    EXPECT_EQ(0u, container.getMetadataReader()->extractGeorefData(i, found, georef, ZG3_COLORSPACE_RGB));
    ASSERT_TRUE(found);
    // The overview covers the same ground with two levels fewer, so its pixels are four times as
    // large: 2.0 * 4 = 8.0.
    const double res = i == 6 ? 8.0 : 2.0;
    // The overview is handled apart because origins ends at index 5. A tile at pixel 32, 32 has
    // its upper left corner at x = 1000 + 2 * 32 = 1064 and y = 2000 - 2 * 32 = 1936.
    EXPECT_DOUBLE_EQ(i == 6 ? 1000.0 : 1000.0 + 2.0 * composite.origins[i].first, georef.xUL);
    EXPECT_DOUBLE_EQ(i == 6 ? 2000.0 : 2000.0 - 2.0 * composite.origins[i].second, georef.yUL);
    EXPECT_DOUBLE_EQ(res, georef.xRes);
    EXPECT_DOUBLE_EQ(-res, georef.yRes);
    auto* planeset = findPacket<ZG3PlanesetPacket>(container, ZG3_PACKET_PLANESET, 0, i);
    ASSERT_TRUE(planeset);
    ReadBack readBack;
    EXPECT_EQ(composite.images[i]->coded,
              readCoefficients(container, *file.infos[i], *planeset, int64_t(file.bytes.size()), readBack));
  }
}

// The plane source's walk over all planes (the plane-info tool) counts, per band,
// exactly the plane bytes the synthesiser wrote, in every order, style and file shape.
TEST(ZG3SynthFile, PlaneSourcesCountTheBytesWrittenPerBand) {
  forEachOpenedCase([](const FileCase& c, const Written& w, ZG3FileSimpleContainer& container) {
    for (uint32_t i = 0; i < c.images.size(); ++i) {
      // The sources build on one another: the image source must be initialised before the plane
      // source made from it is.
      ZG3FileSimpleImageSource image(container, i);
      ASSERT_EQ(0u, image.initialize()) << i;
      ZG3FileSimplePlaneSource planes(image, ZG3_MEMORY_DEFAULT);
      ASSERT_EQ(0u, planes.initialize()) << i;
      // The sizes are written through a plain pointer, so the vector must already hold one entry
      // per band.
      std::vector<uint64_t> sizes(c.images[i].bands, 0);
      ASSERT_EQ(0u, planes.getComponentSizes(sizes.data())) << i;
      EXPECT_EQ(w.file.planes[i].bytesPerBand, sizes) << i;
    }
  });
}
