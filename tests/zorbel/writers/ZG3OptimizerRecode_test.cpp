// Rewrites that code subblocks again: crops by rectangle, removed levels and the icon
// bias on lossless sources decode to the matching crop, level or shifted decode of the
// source; lossy sources keep no more planes than they had; planes of a locked image
// coded again decipher only with its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3SynthFile.h"
#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/writers/zg3_resubblock.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/writers/ZG3Optimizer.h"
#include "zg3/zg3_status.h"
#include "support/kx_ioFileStream.h"
#include "zorbel/writers/ZG4Optimizer.h"

using namespace Kestrimond;

namespace {

const ZG3Version kZG3Version(3, 0, 26, 'u');

// Decodes scene, or the whole image when scene is null. A caller that passes status gets the
// failure handed back; without it a failure fails the test.
std::vector<uint8_t> decode(const std::string& path, const KXIScene* scene, KX_STATUS* status = nullptr) {
  ZorbelImageReader* reader = ZorbelImageReader::create();
  KX_STATUS s = reader->initialize(KXFileSpec(path.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                                   ZORBEL_STREAM_USAGE_KEEP_OPEN);
  std::vector<uint8_t> all;
  if (!s) {
    KXIScene whole(0, 0, reader->getWidth(), reader->getHeight(), 1.0);
    kxt::RecordingWriter writer;
    s = writer.initialize(reader);
    if (!s) s = writer.write(scene ? *scene : whole);
    // Strips are collected even when write() failed, so the returned bytes may be partial and a
    // caller that expects failure has to look at the status.
    for (const auto& strip : writer.stripData()) all.insert(all.end(), strip.begin(), strip.end());
  }
  reader->release();
  if (status) *status = s;
  EXPECT_TRUE(status || s == 0) << s;
  return all;
}

uint16_t subblockSizeOf(const std::string& path) {
  ZorbelImageReader* reader = ZorbelImageReader::create();
  // Stays 0 when the file cannot be opened or read, which matches none of the sizes the tests ask
  // for, so the caller's comparison fails.
  uint16_t size = 0;
  if (reader->initialize(KXFileSpec(path.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                         ZORBEL_STREAM_USAGE_KEEP_OPEN) == 0) {
    // Lives in the inner block so that it is gone before the reader, whose container it uses, is
    // released.
    ZG3FileSimpleImageSource source(*reader->getManager()->getContainer(), 0);
    if (source.initialize() == 0) size = source.getImageInfo()->subblockSize;
  }
  reader->release();
  return size;
}

// Tells whether the file can be opened for reading. It is used to see that a refused rewrite left
// no output.
bool readable(const std::string& path) {
  std::unique_ptr<KXIOStreamInf> s(static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(path.c_str(), "rb")));
  if (s) s->close();
  return s != nullptr;
}

// spec holds a raw pointer to the image. Keeping the image on the heap leaves that address valid
// when a Source is moved, and the image must live until zg3WriteFile() has used the spec.
struct Source {
  std::unique_ptr<kxt::ZG3SynthImage> image;
  kxt::ZG3SynthFileSpec spec;
};

// Describes a 75 x 58 image with three levels but does not write it; the tests do that. The
// default of 32 for keepPlanes serves the lossless cases, and lower values make a lossy source.
Source makeSource(bool zg4, uint16_t bands, ZG3ColorSpace space, uint8_t keepPlanes = 32, bool locked = false,
                  uint16_t subblock = 16) {
  Source s;
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(75, 58, bands, ZG3_DATATYPE_UINT8, space, 3, subblock);
  s.image = std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 3)));
  kxt::ZG3SynthFileImage entry;
  entry.image = s.image.get();
  entry.keepPlanes = keepPlanes;
  entry.optimizable = true;
  entry.georef = kxt::zg3MakeGeoref(75, 58, 100.0, 900.0, 1.0);
  if (locked) entry.lockPassword = "pw";
  s.spec.images.push_back(entry);
  s.spec.version = zg4 ? ZG3Version::getZG4Version() : kZG3Version;
  return s;
}

// setup is a generic lambda, so one definition serves both optimizers. It runs between
// initialize() and execute(), and a nonzero status from it is returned without starting the
// output.
template <class Optimizer, class Setup>
KX_STATUS rewrite(const std::string& in, const std::string& out, Setup setup) {
  Optimizer o{KXFileSpec(in.c_str())};
  if (KX_STATUS s = o.initialize()) return s;
  if (KX_STATUS s = setup(o)) return s;
  return o.execute(KXFileSpec(out.c_str()));
}

struct CropCase {
  const char* name;
  bool zg4;
  uint16_t bands;
  ZG3ColorSpace space;
  KXIScene scene;
};

class CropRewrite : public testing::TestWithParam<CropCase> {};

TEST_P(CropRewrite, DecodesToTheCropOfTheSource) {
  const CropCase& c = GetParam();
  kxt::TempDir dir;
  Source source = makeSource(c.zg4, c.bands, c.space);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  auto setup = [&](auto& o) { return o.setCropScene(c.scene); };
  const KX_STATUS status =
      c.zg4 ? rewrite<ZG4Optimizer>(in, out, setup) : rewrite<ZG3Optimizer>(in, out, setup);
  ASSERT_EQ(status, 0u);
  // The crop moves the scene's corner to the origin, so the output is decoded whole at the scene's
  // size and compared with the same pixels of the source.
  const KXIScene P(0, 0, c.scene.getNumCols(), c.scene.getNumRows(), 1.0);
  EXPECT_EQ(decode(in, &c.scene), decode(out, &P));
}

// The inner crop starts at (13, 9), off the 16-pixel subblock grid, so its subblocks have to be
// built anew. The corner crop keeps the origin, and the last one ends at 40 + 35 = 75 and 30 + 28
// = 58, the far edges of the image. The names become part of the test names, so they must be
// unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenes, CropRewrite,
    testing::Values(CropCase{"zg4_gray_inner", true, 1, ZG3_COLORSPACE_GRAY, KXIScene(13, 9, 41, 30, 1.0)},
                    CropCase{"zg3_rgb_corner", false, 3, ZG3_COLORSPACE_RGB, KXIScene(0, 0, 33, 17, 1.0)},
                    CropCase{"zg4_rgb_bottom_right", true, 3, ZG3_COLORSPACE_RGB, KXIScene(40, 30, 35, 28, 1.0)}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST(Recode, RemovedLevelsDecodeAsTheSourceAtThatMagnification) {
  for (bool zg4 : {false, true}) {
    for (unsigned char levels : {1, 2}) {
      SCOPED_TRACE(std::string(zg4 ? "zg4 " : "zg3 ") + std::to_string(levels));
      kxt::TempDir dir;
      Source source = makeSource(zg4, 3, ZG3_COLORSPACE_RGB);
      const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
      kxt::zg3WriteFile(source.spec, in);
      auto setup = [&](auto& o) { return o.setLevelsRemoved(levels); };
      ASSERT_EQ(zg4 ? rewrite<ZG4Optimizer>(in, out, setup) : rewrite<ZG3Optimizer>(in, out, setup), 0u);
      const double mag = 1.0 / double(1 << levels);
      // Rounds up, as the level sizes do: 75 x 58 becomes 38 x 29 with one level removed and 19 x
      // 15 with two. Rounding down would leave out the last column of the source level.
      uint32_t w = (75 + (1u << levels) - 1) >> levels, h = (58 + (1u << levels) - 1) >> levels;
      // What the source shows at the reduced magnification is the full resolution of the output,
      // so both scenes have the same size and differ in magnification.
      const KXIScene atMag(0, 0, w, h, mag), whole(0, 0, w, h, 1.0);
      EXPECT_EQ(decode(in, &atMag), decode(out, &whole));
    }
  }
}

TEST(Recode, IconBiasShiftsTheLowPassImage) {
  for (bool zg4 : {false, true}) {
    SCOPED_TRACE(zg4 ? "zg4" : "zg3");
    kxt::TempDir dir;
    Source source = makeSource(zg4, 1, ZG3_COLORSPACE_GRAY);
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    kxt::zg3WriteFile(source.spec, in);
    // A null mask applies the bias to the whole image.
    auto setup = [&](auto& o) { return o.params().setIconBias(5, nullptr); };
    ASSERT_EQ(zg4 ? rewrite<ZG4Optimizer>(in, out, setup) : rewrite<ZG3Optimizer>(in, out, setup), 0u);
    // The low-pass band itself is what the coarsest magnification delivers.
    const KXIScene icon(0, 0, (75 + 7) / 8, (58 + 7) / 8, 0.125);
    std::vector<uint8_t> expected = decode(in, &icon);
    // The sum is formed as int and clamped before narrowing, so 253 becomes 255 and does not wrap
    // to 2.
    for (uint8_t& v : expected) v = uint8_t(std::min(255, v + 5));
    EXPECT_EQ(decode(out, &icon), expected);
    // Every other subband is copied: the detail the finer levels add is unchanged,
    // so the full image moves by about the bias everywhere.
    const std::vector<uint8_t> before = decode(in, nullptr), after = decode(out, nullptr);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
      // Bright pixels are skipped because the shift could be cut off at 255; 245 plus 5, and one
      // more for rounding, still stays below it.
      if (before[i] > 245) continue;
      // One step of tolerance for rounding, since the shifted low-pass value passes through the
      // synthesis before it becomes a pixel.
      EXPECT_NEAR(int(after[i]) - int(before[i]), 5, 1) << i;
    }
  }
}

TEST(Recode, LossyCropKeepsNoMorePlanesThanTheSource) {
  // A re-coded subblock that kept a plane the source did not have would be
  // reconstructed one plane further down and decode differently.
  for (uint8_t keep : {24, 27}) {
    kxt::TempDir dir;
    Source source = makeSource(true, 3, ZG3_COLORSPACE_RGB, keep);
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    kxt::zg3WriteFile(source.spec, in);
    // An odd origin keeps the crop off the subblock grid, so its subblocks are coded again and not
    // merely copied.
    const KXIScene scene(7, 5, 50, 37, 1.0);
    ASSERT_EQ(rewrite<ZG4Optimizer>(in, out, [&](auto& o) { return o.setCropScene(scene); }), 0u);
    const KXIScene P(0, 0, 50, 37, 1.0);
    EXPECT_EQ(decode(in, &scene), decode(out, &P)) << int(keep);
  }
}

TEST(Recode, LockedImageIsCodedAgainOnlyWithItsKey) {
  kxt::TempDir dir;
  Source source = makeSource(false, 1, ZG3_COLORSPACE_GRAY, 32, true);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  const KXIScene scene(9, 6, 40, 31, 1.0), P(0, 0, 40, 31, 1.0);
  auto crop = [&](auto& o) { return o.setCropScene(scene); };
  {
    // This block comes first because the output must not exist yet: the refused rewrite has to
    // leave none behind. The last block in turn needs the file that the middle one writes.
    ZorbelSimplePasswordDelegate wrong("guess");
    wrong.registerProvider();
    EXPECT_EQ(rewrite<ZG3Optimizer>(in, out, crop), KX_STS_ZorbelSecurityError);
    EXPECT_TRUE(readable(out) == false);
  }
  {
    ZorbelSimplePasswordDelegate right("pw");
    right.registerProvider();
    ASSERT_EQ(rewrite<ZG3Optimizer>(in, out, crop), 0u);
    EXPECT_EQ(decode(in, &scene), decode(out, &P));
  }
  {
    // The planes coded again are enciphered: without the key nothing decodes.
    ZorbelSimplePasswordDelegate wrong("guess");
    wrong.registerProvider();
    // Passing a status pointer keeps decode() from failing the test, since a failure is what is
    // expected here.
    KX_STATUS status = 0;
    decode(out, &P, &status);
    EXPECT_NE(status, 0u);
  }
}

// One change of subblock size, from one edge length to another, on an image of the given size.
struct ResubblockCase {
  const char* name;
  bool zg4;
  uint16_t from, to;
  uint32_t width, height;
  bool locked;
};

class Resubblock : public testing::TestWithParam<ResubblockCase> {};

TEST_P(Resubblock, DecodesAsTheSourceAtEveryMagnification) {
  const ResubblockCase& c = GetParam();
  kxt::TempDir dir;
  Source source;
  const kxt::ZG3SynthImageSpec spec =
      kxt::zg3MakeSpec(c.width, c.height, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, c.from);
  source.image = std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 7)));
  kxt::ZG3SynthFileImage entry;
  entry.image = source.image.get();
  entry.optimizable = true;
  if (c.locked) entry.lockPassword = "pw";
  source.spec.images.push_back(entry);
  source.spec.version = c.zg4 ? ZG3Version::getZG4Version() : kZG3Version;
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(source.spec, in);
  // Registered for the unlocked cases too; the locked one needs it for the rewrite and for both
  // decodes.
  ZorbelSimplePasswordDelegate password("pw");
  password.registerProvider();
  auto setup = [&](auto& o) { return o.params().setBlockSize(c.to); };
  ASSERT_EQ(c.zg4 ? rewrite<ZG4Optimizer>(in, out, setup) : rewrite<ZG3Optimizer>(in, out, setup), 0u);
  // Covers full resolution and the three levels below it, so an error in a single subband group
  // shows at the magnification that first uses it.
  for (double mag : {1.0, 0.5, 0.25, 0.125}) {
    const uint32_t w = uint32_t(std::ceil(c.width * mag)), h = uint32_t(std::ceil(c.height * mag));
    const KXIScene scene(0, 0, w, h, mag);
    EXPECT_EQ(decode(in, &scene), decode(out, &scene)) << mag;
  }
  // Equal pixels alone would also pass if the file had been copied unchanged; the stored size
  // shows that the subblocks were really cut anew.
  EXPECT_EQ(subblockSizeOf(out), c.to);
}

TEST(Resubblock, EverySourceSubblockIsDecodedOnce) {
  struct Case {
    uint16_t from, to;
    uint32_t width, height;
    // In these three cases the expected value is twice the new subblock size: 2 * 32, 2 * 48 and 2
    // * 16.
    unsigned finestRows;  // cache rows of the finest subbands
  } cases[] = {{64, 32, 150, 140, 64}, {64, 48, 300, 270, 96}, {32, 16, 90, 75, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    const kxt::ZG3SynthImageSpec spec =
        kxt::zg3MakeSpec(c.width, c.height, 2, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_MULTISPECTRAL, 3, c.from);
    const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 2));
    kxt::ZG3SynthFileSpec fileSpec;
    kxt::ZG3SynthFileImage entry;
    entry.image = &image;
    fileSpec.images.push_back(entry);
    const kxt::ZG3SynthFile file = kxt::zg3WriteFile(fileSpec);
    // From here on each object is built on the one before it, and each is initialised before the
    // next uses it. The declaration order also makes them go away in reverse, so none outlives
    // what it reads from.
    auto stream = kxt::memStream(file.bytes);
    ZG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);
    ZG3FileSimpleImageSource source(container, 0);
    ASSERT_EQ(source.initialize(), 0u);
    ZG3FileSimplePlaneSource planes(source, ZG3_MEMORY_DEFAULT);
    ASSERT_EQ(planes.initialize(), 0u);
    auto client = planes.createFilePlaneStoreClient();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->openStream(), 0u);
    // The target layout starts as a copy of the source's. After the subblock size changes,
    // setup_subbands() has to run again, or the subblock rows and columns would still describe the
    // old size.
    ZG3ImageInfo target(*planes.getImageInfo());
    target.subblockSize = c.to;
    ASSERT_EQ(target.setup_subbands(), 0u);
    ZG3ResubblockPlaneStoreClient resubblock(*client, target);
    ASSERT_EQ(resubblock.init(), 0u);
    // Room for the two bands with 32 records apiece. The buffer is reused for all subblocks
    // because the test looks at the counters and not at the records.
    std::vector<ZG3PlaneData> records(2 * 32);
    uint64_t stored = 0, decoded = 0;
    const ZG3ImageInfo& from = *planes.getImageInfo();
    for (uint8_t s = 0; s < target.numSubbands; ++s) {
      const auto& sb = target.getSubbands()[s];
      // Walks the new subblocks in rising order, row by row, because the cache behind a subband
      // moves downwards and will not return to an earlier row.
      for (uint32_t k = 0; k < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++k)
        ASSERT_EQ(resubblock.getSubblockData(s, k, records.data(), false), 0u);
      const auto& fsb = from.getSubbands()[s];
      // The range includes its last index, hence the - 1. The count is taken from the source
      // layout, not the target's.
      stored += client->countSubblocksInRange(s, 0, uint32_t(fsb.numSubblockRows) * fsb.numSubblockCols - 1);
      decoded += resubblock.getCache(s)->getDecodedSubblocks();
    }
    // An old subblock can feed several new ones: cutting 64 into 32 makes up to four from one.
    // Equal totals show that the cache served the repeats without decoding again.
    EXPECT_EQ(decoded, stored);
    EXPECT_EQ(resubblock.getCache(uint8_t(target.numSubbands - 1))->getCapacityRows(), c.finestRows);
    // Asked out of row order, a cache refuses to go back up.
    EXPECT_EQ(resubblock.getSubblockData(uint8_t(target.numSubbands - 1), 0, records.data(), false),
              KX_STS_ZorbelBadArgument);
    client->closeStream();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resubblock,
                         testing::Values(ResubblockCase{"zg4_64_to_32", true, 64, 32, 150, 140, false},
                                         ResubblockCase{"zg3_64_to_48", false, 64, 48, 300, 270, false},
                                         ResubblockCase{"zg4_32_to_16", true, 32, 16, 90, 75, false},
                                         ResubblockCase{"zg3_locked_64_to_32", false, 64, 32, 150, 140, true}),
                         [](const testing::TestParamInfo<ResubblockCase>& info) { return std::string(info.param.name); });

}  // namespace
