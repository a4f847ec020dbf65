// The entrance to Zorbel files: the generation probe of the 8 header bytes, the tile
// table and overview record of the stage manager, and the switch of the default memory
// usage when the full plane-offset tables of all images would be too large.
#include "zorbel/ZorbelImageStageManager.h"

#include <gtest/gtest.h>

#include <map>

#include "support/kx_fileSpec.h"
#include "zg3/zg3_types.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZG3SingleImageReader.h"
#include "zorbel/ZorbelReaderStatus.h"
#include "zorbelReaderFiles.h"

using namespace Kestrimond;

namespace {

// Feeds header bytes and small synthesised files to the generation probe and to
// ZorbelImageStageManager and checks the status, the tile table and the memory usage chosen. The
// probe needs eight bytes and no manager. A manager is initialised from a stream or file first;
// that fills the tile table and the overview record, and createImageStage() then builds a reader
// and completes the tile's record. Readers made this way are released by the caller.
// InjectedEstimates replaces the size estimate, so the memory limit can be reached with small
// files.
struct ProbeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  KX_STATUS status;
  int generation;
  bool raster;
};

// Builds the eight bytes the probe looks at: four of magic, major, minor, a zero and a letter. The
// magic must have at least four characters, as they are read by index.
std::vector<uint8_t> head(const char* magic, uint8_t major, uint8_t minor) {
  return {uint8_t(magic[0]), uint8_t(magic[1]), uint8_t(magic[2]), uint8_t(magic[3]), major, minor, 0, 'a'};
}

// Majors 1 and 2 are generation 2. Within major 3 the minor decides: up to 3 is generation 3, from
// 4 on generation 4. Major 4 is recognised as generation 4 but is not raster. Refused headers are
// expected to give generation 0 and raster false.
const ProbeCase kProbes[] = {
    {"not zorb", head("zorc", 3, 0), 50607, 0, false},
    {"major 0", head("zorb", 0, 0), 50614, 0, false},
    {"major 1", head("zorb", 1, 0), 0, 2, true},
    {"major 2", head("zorb", 2, 7), 0, 2, true},
    {"major 3 minor 0", head("zorb", 3, 0), 0, 3, true},
    {"major 3 minor 3", head("zorb", 3, 3), 0, 3, true},
    {"major 3 minor 4", head("zorb", 3, 4), 0, 4, true},
    {"major 3 minor 200", head("zorb", 3, 200), 0, 4, true},
    {"major 4 (points)", head("zorb", 4, 0), 0, 4, false},
    {"major 5", head("zorb", 5, 0), 50614, 0, false},
    {"major 255", head("zorb", 255, 0), 50614, 0, false},
};

TEST(ZorbelProbe, EightByteTable) {
  for (const ProbeCase& c : kProbes) {
    // The start values -1 and true differ from the results of a refused header, so the checks also
    // prove that both outputs are written on failure.
    int generation = -1;
    bool raster = true;
    EXPECT_EQ(c.status, ZorbelImageReaderInterface::getZorbelGeneration(c.bytes.data(), generation, raster)) << c.name;
    EXPECT_EQ(c.generation, generation) << c.name;
    EXPECT_EQ(c.raster, raster) << c.name;

    // The stream form reads the same bytes and leaves the stream at its start.
    std::vector<uint8_t> file = c.bytes;
    // The ninth byte makes the stream longer than the header. The position must be back at 0
    // afterwards, for refused headers as well, so that a caller can go on to read the file from
    // its start.
    file.push_back(0x42);
    auto stream = kxt::memStream(file);
    EXPECT_EQ(c.status, ZorbelImageReaderInterface::getZorbelGeneration(*stream, generation, raster)) << c.name;
    EXPECT_EQ(0, stream->tell()) << c.name;
  }
}

TEST(ZorbelProbe, ShortOrMissingFiles) {
  int generation = 0;
  bool raster = false;
  auto shortStream = kxt::memStream({'z', 'o', 'r', 'b', 3});
  EXPECT_EQ(50607u, ZorbelImageReaderInterface::getZorbelGeneration(*shortStream, generation, raster));
  // The probe reports a missing file as 50607, the same as a short one. Opening through the stage
  // manager distinguishes the two and gives 50613 for the missing file.
  EXPECT_EQ(50607u, ZorbelImageReaderInterface::getZorbelGeneration(KXFileSpec("/nonexistent/x.zbl"), generation,
                                                                    raster));
  kxt::TempDir dir;
  zbt::writeBytes(dir.file("g4.zbl"), head("zorb", 3, 4));
  EXPECT_EQ(0u, ZorbelImageReaderInterface::getZorbelGeneration(KXFileSpec(dir.file("g4.zbl").c_str()), generation,
                                                                raster));
  EXPECT_EQ(4, generation);
}

struct ManagerRef {
  ZorbelImageStageManager* m = ZorbelImageStageManager::create();
  ~ManagerRef() {
    if (m) m->release();
  }
  ZorbelImageStageManager* operator->() const { return m; }
};

TEST(ZorbelStageManager, RefusedHeaders) {
  // The magic is case sensitive, so ZORB is refused. Point data passes the probe with status 0,
  // but the manager handles images and refuses it with its own status, 50617.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    KX_STATUS status;
  } cases[] = {
      {"shorter than 8 bytes", {'z', 'o', 'r', 'b', 3, 0}, 50607},
      {"wrong magic", head("ZORB", 3, 0), 50607},
      {"major 0", head("zorb", 0, 0), 50614},
      {"major 9", head("zorb", 9, 0), 50614},
      {"point data", head("zorb", 4, 0), 50617},
  };
  for (const Case& c : cases) {
    ManagerRef manager;
    auto stream = kxt::memStream(c.bytes);
    EXPECT_EQ(c.status, manager->initialize(stream.get(), ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE))
        << c.name;
  }
  ManagerRef manager;
  // The cast selects the stream overload, since initialize() also takes a file specification. A
  // null stream is answered with status 3.
  EXPECT_EQ(3u, manager->initialize(static_cast<KXIOStreamInf*>(nullptr), ZORBEL_MEMORY_USAGE_DEFAULT,
                                    ZORBEL_STREAM_USAGE_CLOSE));
  ManagerRef missing;
  EXPECT_EQ(50613u, missing->initialize(KXFileSpec("/nonexistent/missing.zbl"), ZORBEL_MEMORY_USAGE_DEFAULT,
                                        ZORBEL_STREAM_USAGE_CLOSE));
}

TEST(ZorbelStageManager, PlainZG2FileIsOneTileWithoutContainer) {
  const auto file = zbt::makeZG2File(zbt::makeZG2Image(40, 30, 1));
  auto stream = kxt::memStream(file);
  ManagerRef manager;
  ASSERT_EQ(0u, manager->initialize(stream.get(), ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE));
  EXPECT_EQ(1u, manager->getNumImages());
  EXPECT_EQ(nullptr, manager->getContainer());
  EXPECT_TRUE(manager->hasZG2Tiles());
  EXPECT_FALSE(manager->hasZG3Tiles());
  const ZorbelTileInfo* tile = manager->getTileInfo(0);
  ASSERT_NE(nullptr, tile);
  EXPECT_EQ(0u, tile->imageNumber);
  EXPECT_EQ(ZORBEL_TILE_ZG2, tile->kind);
  // Opening does not read the image's header, so levels is 0 here. createImageStage() below fills
  // the same record in place, and the pointer obtained earlier then shows 3.
  EXPECT_EQ(0, tile->levels);
  EXPECT_EQ(nullptr, manager->getTileInfo(1));
  EXPECT_FALSE(manager->hasOverviewImage());

  ZorbelSingleImageReaderBase* reader = nullptr;
  ASSERT_EQ(0u, manager->createImageStage(0, reader));
  ASSERT_NE(nullptr, dynamic_cast<ZG2ImageReader*>(reader));
  EXPECT_EQ(3, tile->levels);
  EXPECT_FALSE(tile->locked);
  EXPECT_EQ(0u, tile->subblockSize);
  EXPECT_EQ(40u, reader->getWidth());
  reader->release();
  // The table has one tile, so index 1 is out of range. The output must be reset to null: it still
  // holds the address of the reader released one line above.
  EXPECT_EQ(3u, manager->createImageStage(1, reader));
  EXPECT_EQ(nullptr, reader);
}

// Two tiles and an overview: images 0 and 1 are tiles, image 2 the overview.
kxt::ZG3SynthComposite makeComposite(const Kestrimond::ZG3Version& version) {
  const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(48, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  kxt::ZG3SynthComposite composite =
      kxt::zg3MakeComposite(whole, kxt::zg3PatternBands(whole, 5), 24, 20, 1, 1000.0, 2000.0, 1.0);
  // Set before the file is written, because the version in the header decides whether the images
  // are listed as ZG3 or ZG4.
  composite.spec.version = version;
  return composite;
}

TEST(ZorbelStageManager, CompositeListsTilesAndOverview) {
  const auto composite = makeComposite(ZG3Version::getAlphaVersion());
  const kxt::ZG3SynthFile file = kxt::zg3WriteFile(composite.spec);
  auto stream = kxt::memStream(file.bytes);
  ManagerRef manager;
  ASSERT_EQ(0u, manager->initialize(stream.get(), ZORBEL_MEMORY_USAGE_MEDIUM, ZORBEL_STREAM_USAGE_CLOSE));
  // The file holds three images but the count is 2: the overview has its own record and no tile
  // id, so findTileId(2) returns 0xFFFFFFFF.
  ASSERT_EQ(2u, manager->getNumImages());
  ASSERT_TRUE(manager->hasOverviewImage());
  EXPECT_EQ(2u, manager->getOverviewInfo()->imageNumber);
  EXPECT_EQ(ZORBEL_TILE_ZG3, manager->getOverviewInfo()->kind);
  EXPECT_EQ(0u, manager->getTileInfo(0)->imageNumber);
  EXPECT_EQ(1u, manager->getTileInfo(1)->imageNumber);
  EXPECT_EQ(nullptr, manager->getTileInfo(2));
  EXPECT_EQ(1u, manager->findTileId(1));
  EXPECT_EQ(0xFFFFFFFFu, manager->findTileId(2));
  EXPECT_TRUE(manager->hasZG3Tiles());
  EXPECT_FALSE(manager->hasZG4Tiles());
  EXPECT_EQ(ZORBEL_MEMORY_USAGE_MEDIUM, manager->getMemoryUsage());
  uint8_t major, minor, tweak, letter;
  manager->getZorbelVersion(major, minor, tweak, letter);
  EXPECT_EQ(3, major);
  EXPECT_EQ('u', letter);

  // Levels read 0 until the tile's stage exists.
  EXPECT_EQ(0, manager->getTileInfo(1)->levels);
  // Must come before createImageStage(), which passes the count on to the reader it makes.
  manager->setMaxWorkerThreads(3);
  ZorbelSingleImageReaderBase* tile = nullptr;
  ASSERT_EQ(0u, manager->createImageStage(1, tile));
  ASSERT_NE(nullptr, dynamic_cast<ZG3SingleImageReader*>(tile));
  EXPECT_EQ(tile->getNumLevels(), manager->getTileInfo(1)->levels);
  EXPECT_GT(manager->getTileInfo(1)->levels, 0);
  EXPECT_EQ(16u, manager->getTileInfo(1)->subblockSize);
  EXPECT_EQ(3, tile->getMaxWorkerThreads());
  tile->release();

  // The overview, of kind ZG3, is still read by a ZG4 reader.
  ZorbelSingleImageReaderBase* overview = nullptr;
  ASSERT_EQ(0u, manager->createOverviewImageStage(overview));
  ASSERT_NE(nullptr, dynamic_cast<ZG4SingleImageReader*>(overview));
  EXPECT_EQ(overview->getNumLevels(), manager->getOverviewInfo()->levels);
  overview->release();

  // Changes the kind in the existing records, the overview's included; no file is read again.
  // Stages created afterwards would follow the new kind, while those above were already made and
  // released.
  manager->treatZG3asZG4();
  EXPECT_EQ(ZORBEL_TILE_ZG4, manager->getTileInfo(0)->kind);
  EXPECT_EQ(ZORBEL_TILE_ZG4, manager->getOverviewInfo()->kind);
  EXPECT_FALSE(manager->hasZG3Tiles());
  EXPECT_TRUE(manager->hasZG4Tiles());
}

TEST(ZorbelStageManager, ContainerWithOnlyAnOverviewHasNoTile) {
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(20, 12, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 3));
  kxt::ZG3SynthFileSpec fileSpec;
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  fileSpec.images.push_back(entry);
  fileSpec.contents = kxt::ZG3SynthContents::Plain;
  // Declares the one image to be the overview, which leaves the tile table empty. Initialising
  // still succeeds, and asking for tile 0 fails with 3 like any index beyond the table.
  fileSpec.overviewImage = 0;
  const kxt::ZG3SynthFile file = kxt::zg3WriteFile(fileSpec);
  auto stream = kxt::memStream(file.bytes);
  ManagerRef manager;
  ASSERT_EQ(0u, manager->initialize(stream.get(), ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE));
  EXPECT_EQ(0u, manager->getNumImages());
  EXPECT_TRUE(manager->hasOverviewImage());
  ZorbelSingleImageReaderBase* reader = nullptr;
  EXPECT_EQ(3u, manager->createImageStage(0, reader));
}

// A manager whose full-table estimates are given by the test.
class InjectedEstimates : public ZorbelImageStageManager {
public:
  std::map<uint32_t, int64_t> estimates;
  int calls = 0;

protected:
  // Counts the request and returns the value set for that image number; a number missing from the
  // map yields 0. The count shows whether the manager asked at all.
  KX_STATUS getMemoryUsageForFullTable(uint32_t imageNumber, int64_t& bytes) override {
    ++calls;
    bytes = estimates[imageNumber];
    return 0;
  }
};

TEST(ZorbelStageManager, DefaultMemoryUsageSwitchesAboveTheLimit) {
  const auto composite = makeComposite(ZG3Version::getZG4Version());
  const kxt::ZG3SynthFile file = kxt::zg3WriteFile(composite.spec);
  struct Case {
    ZorbelMemoryUsage usage;
    // The limit is 268435456 bytes: 100000000 + 100000000 + 68435456 reaches it exactly and keeps
    // the default, and one byte more switches to low. Two estimates of INT64_MAX would overflow a
    // plain 64-bit sum, and the result must still be low. A usage chosen by the caller is kept and
    // no estimate is made, hence 0 calls.
    int64_t first, second, overview;
    ZorbelMemoryUsage expected;
    int calls;
  } cases[] = {
      {ZORBEL_MEMORY_USAGE_DEFAULT, 100000000, 100000000, 68435456, ZORBEL_MEMORY_USAGE_DEFAULT, 3},
      {ZORBEL_MEMORY_USAGE_DEFAULT, 100000000, 100000000, 68435457, ZORBEL_MEMORY_USAGE_LOW, 3},
      {ZORBEL_MEMORY_USAGE_DEFAULT, INT64_MAX, INT64_MAX, 1, ZORBEL_MEMORY_USAGE_LOW, 3},
      {ZORBEL_MEMORY_USAGE_MEDIUM, INT64_MAX, INT64_MAX, 1, ZORBEL_MEMORY_USAGE_MEDIUM, 0},
  };
  for (const Case& c : cases) {
    auto* manager = new InjectedEstimates();
    // Has to be set before initialize(), which is where the estimates are requested.
    manager->estimates = {{0, c.first}, {1, c.second}, {2, c.overview}};
    auto stream = kxt::memStream(file.bytes);
    ASSERT_EQ(0u, manager->initialize(stream.get(), c.usage, ZORBEL_STREAM_USAGE_CLOSE));
    EXPECT_EQ(c.expected, manager->getMemoryUsage()) << c.overview;
    EXPECT_EQ(c.calls, manager->calls);
    manager->release();
  }
}

TEST(ZorbelStageManager, RealEstimatesOfSmallImagesKeepDefaultUsage) {
  const auto composite = makeComposite(ZG3Version::getZG4Version());
  const kxt::ZG3SynthFile file = kxt::zg3WriteFile(composite.spec);
  auto stream = kxt::memStream(file.bytes);
  ManagerRef manager;
  // Here the manager's own estimate runs against real planes, where the test above replaced it.
  // Small images stay far below the limit, so the default remains, and the stream usage must come
  // back as it was given.
  ASSERT_EQ(0u, manager->initialize(stream.get(), ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_KEEP_OPEN));
  EXPECT_EQ(ZORBEL_MEMORY_USAGE_DEFAULT, manager->getMemoryUsage());
  EXPECT_EQ(ZORBEL_STREAM_USAGE_KEEP_OPEN, manager->getStreamUsage());
  EXPECT_TRUE(manager->hasZG4Tiles());
}

}  // namespace
