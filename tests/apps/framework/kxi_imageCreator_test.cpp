/*
 * Opens generated files of many image formats through the image creator and checks the stage,
 * manager and status that come back. Fixtures are written into a temporary directory; open asks
 * createImage for a stage and its manager, and readAll then pulls the pixels through a null
 * writer. Other cases call createImageReader directly to see which reader class a format selects,
 * or the manager-only createImage. A status of 0 means success, and results are held in RC
 * pointers that keep their references.
 */
#include "apps/framework/kxi_imageCreator.h"

#include <gtest/gtest.h>

#include <string>

#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_nullWriter.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "readers/AUXImageReader.h"
#include "readers/DOQImageReader.h"
#include "readers/LANImageReader.h"
#include "readers/TIFFXImageReader.h"
#include "support/kx_utilStatusData.h"
#include "support/kxt_files.h"
#include "support/kxt_formatFixtures.h"
#include "support/kxt_tempDir.h"
#include "zorbel/ZorbelImageReader.h"

using namespace Kestrimond;

namespace {

// Both holders start empty, so after a failed open a test can tell that nothing was handed out.
struct Opened {
  KX_STATUS status = 0;
  RC<KXIImageStage> stage;
  RC<KXIImageStageManager> manager;
};

// With the default null pixels no background or no-data override is passed on; OverridePixels is
// the case that gives both.
Opened open(const std::string& path, KXIImageFormat format, const KXIPixel* background = nullptr,
            const KXIPixel* noData = nullptr) {
  Opened o;
  o.status = KXIImageCreator::createImage(o.stage, o.manager, KXFileSpec(path.c_str()), format, KXI_FORMAT_INVALID,
                                          background, noData, true, true);
  return o;
}

// Every strip of the whole image read through a null writer.
KX_STATUS readAll(KXIImageStage& stage) {
  KXINullImageWriter writer;
  // Writing starts only after initialize has succeeded, and the first non-zero status is the one
  // returned.
  KX_STATUS status = writer.initialize(&stage);
  if (status == 0) status = writer.write(KXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0));
  return status;
}

}  // namespace

TEST(KXIImageCreatorTest, OpensAFixtureOfEveryFormat) {
  kxt::TempDir dir;
  struct Case {
    const char* fixture;
    KXIImageFormat format;
    uint32_t width, height;
    uint16_t bands;
  };
  // The doq fixture is listed twice: the same file is 581 x 23 under KXI_FORMAT_DOQ and 600 x 40
  // under KXI_FORMAT_DOQNC, so the requested format decides what is exposed, not the file alone.
  const Case cases[] = {
      {"zg2", KXI_FORMAT_ZORBEL, 40, 33, 3},     {"zg3", KXI_FORMAT_ZORBEL, 48, 40, 3},
      {"zg4bands", KXI_FORMAT_ZORBEL, 48, 40, 4}, {"zg3composite", KXI_FORMAT_ZORBEL, 64, 48, 1},
      {"tiff", KXI_FORMAT_TIFF, 24, 18, 3},       {"geotiff", KXI_FORMAT_TIFF, 24, 18, 1},
      {"jpeg8", KXI_FORMAT_JPEG, 24, 18, 3},      {"jpeg12", KXI_FORMAT_JPEG, 24, 18, 1},
      {"png", KXI_FORMAT_PNG, 24, 18, 3},         {"img", KXI_FORMAT_IMG, 24, 18, 2},
      {"dted", KXI_FORMAT_DTED, 121, 121, 1},     {"bbb", KXI_FORMAT_BBB, 10, 6, 2},
      {"doq", KXI_FORMAT_DOQ, 581, 23, 1},        {"doq", KXI_FORMAT_DOQNC, 600, 40, 1},
      {"lan", KXI_FORMAT_LAN, 20, 10, 3},         {"ras", KXI_FORMAT_RAST, 16, 8, 3},
      {"tiles", KXI_FORMAT_AUX, 61, 11, 1},       {"jp2gml", KXI_FORMAT_JP2, 40, 30, 3},
      {"jpc", KXI_FORMAT_JP2, 40, 30, 3},         {"nitf2", KXI_FORMAT_NITF, 16, 12, 1},
  };
  for (const Case& c : cases) {
    const std::string path = kxt::makeFormatFixture(c.fixture, dir.path());
    Opened o = open(path, c.format);
    // ASSERT, because the following lines dereference the stage, which is null after a failed
    // open.
    ASSERT_EQ(o.status, 0u) << c.fixture;
    ASSERT_NE(o.stage.get(), nullptr);
    EXPECT_EQ(o.stage->getWidth(), c.width) << c.fixture;
    EXPECT_EQ(o.stage->getHeight(), c.height) << c.fixture;
    EXPECT_EQ(o.stage->getNumBands(), c.bands) << c.fixture;
    // Size and band count may be known from a header; reading the whole scene also makes the
    // reader fetch its pixel data.
    EXPECT_EQ(readAll(*o.stage), 0u) << c.fixture;
  }
}

TEST(KXIImageCreatorTest, ReadersOfTheFormats) {
  kxt::TempDir dir;
  const std::string doq = kxt::makeFormatFixture("doq", dir.path());
  const std::string zbl = kxt::makeFormatFixture("zg3", dir.path());
  RC<KXIImageStage> stage;
  RC<KXIImageStageManager> manager;
  ASSERT_EQ(KXIImageCreator::createImageReader(KXFileSpec(doq.c_str()), KXI_FORMAT_DOQ, false, stage, manager), 0u);
  // The cast succeeds for the concrete reader class alone, which shows where the format was sent.
  // A format with one image per file leaves the manager empty.
  EXPECT_NE(dynamic_cast<DOQImageReader*>(stage.get()), nullptr);
  EXPECT_EQ(manager.get(), nullptr);
  ASSERT_EQ(KXIImageCreator::createImageReader(KXFileSpec(zbl.c_str()), KXI_FORMAT_ZORBEL, false, stage, manager), 0u);
  EXPECT_NE(dynamic_cast<ZorbelImageReader*>(stage.get()), nullptr);
  // A keyword wins over the suffix: a Zorbel file opened as TIFF is refused by the TIFF reader.
  const KX_STATUS asTiff =
      KXIImageCreator::createImageReader(KXFileSpec(zbl.c_str()), KXI_FORMAT_TIFF, false, stage, manager);
  // On refusal createImageReader leaves its reader in the holder, whereas createImage empties both
  // holders, as the failing cases further down check.
  EXPECT_NE(asTiff, 0u);
  EXPECT_NE(dynamic_cast<TIFFXImageReader*>(stage.get()), nullptr);  // left for the caller to release
}

TEST(KXIImageCreatorTest, FormatsWithoutReaders) {
  kxt::TempDir dir;
  const std::string bmp = kxt::makeFormatFixture("bmp", dir.path());
  const std::string lan = kxt::makeFormatFixture("lan", dir.path());
  // Status texts are looked up at the end, so the status data has to be set up before the failing
  // calls.
  KXUtilStatusData::initialize();
  struct Case {
    KXIImageFormat format;
    KX_STATUS status;
  };
  // KXIImageFormat(21) is one past the last named format, 20. ECW is a known format but answers
  // with its own status, 7012, instead of the bad format one.
  const Case cases[] = {{KXI_FORMAT_INVALID, 50801}, {KXI_FORMAT_BMP, 50801},      {KXI_FORMAT_AUX, 50801},
                        {KXI_FORMAT_SHAPEFILE, 50801}, {KXI_FORMAT_GML, 50801},    {KXI_FORMAT_NULL, 50801},
                        {KXIImageFormat(21), 50801},  {KXI_FORMAT_ECW, 7012}};
  for (const Case& c : cases) {
    RC<KXIImageStage> stage;
    RC<KXIImageStageManager> manager;
    EXPECT_EQ(KXIImageCreator::createImageReader(KXFileSpec(bmp.c_str()), c.format, false, stage, manager), c.status)
        << c.format;
    // AUX is replaced by BMP here because the two entry points differ: createImageReader refuses
    // AUX with 50801, while createImage does open tile lists.
    Opened o = open(bmp, c.format == KXI_FORMAT_AUX ? KXI_FORMAT_BMP : c.format);
    EXPECT_NE(o.status, 0u);
    EXPECT_EQ(o.stage.get(), nullptr) << c.format;
    EXPECT_EQ(o.manager.get(), nullptr) << c.format;
  }
  EXPECT_STREQ(getLastStatusString(50801), "bad image format [50801]");
  // Pairs with initialize above. The loop uses EXPECT throughout, so a failing case still gets
  // here.
  KXUtilStatusData::terminate();
}

TEST(KXIImageCreatorTest, MultiImageFormatsHandOutTheirManagers) {
  kxt::TempDir dir;
  for (const char* fixture : {"nitf2", "jp2gml"}) {
    const std::string path = kxt::makeFormatFixture(fixture, dir.path());
    const KXIImageFormat format = std::string(fixture) == "nitf2" ? KXI_FORMAT_NITF : KXI_FORMAT_JP2;
    RC<KXIImageStage> stage;
    RC<KXIImageStageManager> manager;
    ASSERT_EQ(KXIImageCreator::createImageReader(KXFileSpec(path.c_str()), format, false, stage, manager), 0u)
        << fixture;
    EXPECT_NE(manager.get(), nullptr) << fixture;
    // This overload of createImage hands out a manager and no stage. The nitf2 fixture holds two
    // images and the jp2gml one a single image, yet both formats have a manager.
    RC<KXIImageStageManager> alone;
    ASSERT_EQ(KXIImageCreator::createImage(alone, KXFileSpec(path.c_str()), format, KXI_FORMAT_INVALID, true), 0u);
    EXPECT_EQ(alone->getNumImages(), std::string(fixture) == "nitf2" ? 2u : 1u) << fixture;
  }
  // Files of another format are refused by these readers, and nothing is handed out.
  const std::string lan = kxt::makeFormatFixture("lan", dir.path());
  for (KXIImageFormat format : {KXI_FORMAT_NITF, KXI_FORMAT_JP2}) {
    Opened o = open(lan, format);
    EXPECT_NE(o.status, 0u) << format;
    EXPECT_EQ(o.stage.get(), nullptr);
    EXPECT_EQ(o.manager.get(), nullptr);
  }
}

TEST(KXIImageCreatorTest, OverridePixels) {
  kxt::TempDir dir;
  const std::string lan = kxt::makeFormatFixture("lan", dir.path());
  // Three 8-bit RGB samples, in line with the three bands of the lan fixture. The two pixels get
  // different values, 9 and 4, so swapping background and no-data would be noticed.
  KXIPixel background(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  background.setSampleValuesFromDouble(9);
  KXIPixel noData(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  noData.setSampleValuesFromDouble(4);
  Opened o = open(lan, KXI_FORMAT_LAN, &background, &noData);
  ASSERT_EQ(o.status, 0u);
  ASSERT_NE(o.stage->getBackgroundPixel(), nullptr);
  // Compares pixel contents, not addresses, so the stage may hold a pixel of its own.
  EXPECT_EQ(*o.stage->getBackgroundPixel(), background);
  ASSERT_NE(o.stage->getNoDataPixel(), nullptr);
  EXPECT_EQ(*o.stage->getNoDataPixel(), noData);
}

TEST(KXIImageCreatorTest, TileListOfFourFormatsThroughTheProcessOpener) {
  kxt::TempDir dir;
  const std::string list = kxt::makeFormatFixture("tiles", dir.path());
  // The opener is reached through a static getter and is not taken out at the end, so it outlives
  // this test.
  KXIImageCreator::installTileOpener();
  ASSERT_NE(AUXImageStageManager::getTileOpener(), nullptr);
  // No file of this name is made; the answer comes from the suffix, the product code ON followed
  // by one more character.
  EXPECT_EQ(AUXImageStageManager::getTileOpener()->guessFormat(KXFileSpec("a.ON1")), KXI_FORMAT_CADRG);
  Opened o = open(list, KXI_FORMAT_AUX);
  ASSERT_EQ(o.status, 0u);
  auto* reader = dynamic_cast<AUXImageReader*>(o.stage.get());
  ASSERT_NE(reader, nullptr);
  AUXImageStageManager* tiles = reader->getStageManager();
  ASSERT_EQ(tiles->getNumImages(), 4u);
  // Labels for failure messages, in the order of the tiles in the list.
  const char* kinds[] = {"LANImageReader", "SunRastImageReader", "TIFFXImageReader", "ZorbelImageReader"};
  for (uint32_t i = 0; i < 4; ++i) {
    KXIImageStage* tile = nullptr;
    ASSERT_EQ(tiles->createImageStage(i, tile), 0u) << kinds[i];
    // createImageStage hands over a raw pointer with a reference that the caller owns. held adds
    // its own, then release gives the first one up, so the tile stays alive until the end of this
    // pass. Without held, the release could destroy it before getWidth.
    RC<KXIImageStage> held(tile);
    tile->release();
    EXPECT_EQ(tile->getWidth(), 20u) << kinds[i];
  }
  EXPECT_EQ(readAll(*o.stage), 0u);

  // The manager form: the list's own manager, a Zorbel manager, a wrapper for others.
  RC<KXIImageStageManager> manager;
  ASSERT_EQ(KXIImageCreator::createImage(manager, KXFileSpec(list.c_str()), KXI_FORMAT_AUX, KXI_FORMAT_INVALID, true),
            0u);
  EXPECT_EQ(manager->getNumImages(), 4u);
  // The tiles fixture wrote this file next to its list.
  const std::string lan = dir.file("t1.lan");
  ASSERT_EQ(KXIImageCreator::createImage(manager, KXFileSpec(lan.c_str()), KXI_FORMAT_LAN, KXI_FORMAT_INVALID, true),
            0u);
  // LAN has no manager of its own, so the creator wraps the single file in one.
  auto* wrapper = dynamic_cast<KXIImageCreator::WrapperImageStageManager*>(manager.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->getNumImages(), 1u);
  KXFileSpec name;
  // Index 3 is past the single image, yet the call succeeds: the wrapper answers with the file's
  // own name whatever the index.
  EXPECT_EQ(wrapper->getImageName(3, name), 0u);
  EXPECT_STREQ(name.utf8(), lan.c_str());
  KXIImageStage* stage = nullptr;
  ASSERT_EQ(wrapper->createImageStage(0, stage), 0u);
  EXPECT_NE(dynamic_cast<LANImageReader*>(stage), nullptr);
  // Done last, as the cast above still reads the object and this gives up the caller's reference.
  stage->release();
  // The holder still has the wrapper from before. A missing file must give status 1 and also empty
  // the holder, so that no stale manager is left.
  EXPECT_EQ(KXIImageCreator::createImage(manager, KXFileSpec(dir.file("none.lan").c_str()), KXI_FORMAT_LAN,
                                         KXI_FORMAT_INVALID, true),
            1u);
  EXPECT_EQ(manager.get(), nullptr);
}
