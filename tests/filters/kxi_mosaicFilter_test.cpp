/*
 * Checks the mosaic filter by reading tiles whose pixel values follow a known pattern and
 * comparing the result with that pattern moved to the tile's place. A test builds pattern readers,
 * adds them to a TileManager, initializes a mosaic from the manager and reads scenes through it.
 * The manager counts stage openings; together with isImageLoaded() the counts show which tiles a
 * read touched and what stayed loaded. A tile has the same index in the manager, the mosaic and
 * the reader list, and where tiles overlap the higher index lies on top, so the order of adding
 * matters.
 */
#include "filters/kxi_mosaicFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filterTestUtil.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStageManager.h"
#include "image/kxi_rc.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;
using kxft::sampleAt;

namespace {

// Tiles held as ready stages; counts how often each tile's stage is opened for reading.
class TileManager : public KXIImageStageManager {
public:
  // The new object carries one reference that belongs to the caller, who drops it with release()
  // once an RC holder has taken its own.
  static TileManager* create() { return new TileManager(); }
  // Both vectors grow together so that an index is valid in either, and the base class is told the
  // new count last, when the tile can already be served.
  void add(KXIImageStage* stage) {
    m_tiles.emplace_back(stage);
    m_opened.push_back(0);
    setNumImages(uint32_t(m_tiles.size()));
  }
  void setOverview(KXIImageStage* stage) { m_overview = stage; }

  // Hands out the same object as createImageStage() but leaves the counter alone, so asking for a
  // tile's properties does not count as opening it. The extra reference belongs to the caller.
  KX_STATUS createImageProps(uint32_t index, KXIImage*& image) override {
    image = m_tiles.at(index).get();
    image->retain();
    return KX_STS_Success;
  }
  KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override {
    stage = m_tiles.at(index).get();
    stage->retain();
    ++m_opened[index];
    return KX_STS_Success;
  }
  using KXIImageStageManager::createImageStage;
  // Having no overview is not an error: the call succeeds with a null stage, and the mosaic then
  // reports hasOverviewImage() as false.
  KX_STATUS createOverviewImageStage(KXIImageStage*& stage) override {
    stage = m_overview.get();
    if (stage != nullptr) stage->retain();
    return KX_STS_Success;
  }
  int opened(unsigned i) const { return m_opened[i]; }
  // Lets a test count the openings of one read alone, without those of initialization or earlier
  // reads.
  void resetCounts() { std::fill(m_opened.begin(), m_opened.end(), 0); }

private:
  std::vector<RC<KXIImageStage>> m_tiles;
  std::vector<int> m_opened;
  RC<KXIImageStage> m_overview;
};

// Size in pixels, ground position of the upper left corner, and ground units per pixel. With a
// negative yRes the rows run towards smaller y: 20 rows from y = 100 at -1 end at y = 80.
struct Tile {
  uint32_t w, h;
  double x, y, xRes, yRes;
};

RC<kxt::PatternReader> tileReader(const Tile& t, uint16_t bands = 1) {
  kxt::PatternSpec spec;
  spec.width = t.w;
  spec.height = t.h;
  spec.bands = bands;
  spec.geoCoord = KXIGeoCoord(t.x, t.y, t.xRes, t.yRes, 0.0, 0.0, nullptr);
  return kxt::makePatternReader(spec);
}

// Adds the tiles in list order, so the position in the list is the tile index. A caller that
// passes readers gets the same objects the manager holds and can change their no-data pixel or
// look at their decode counts later.
RC<TileManager> managerOf(const std::vector<Tile>& tiles, std::vector<RC<kxt::PatternReader>>* readers = nullptr) {
  TileManager* m = TileManager::create();
  RC<TileManager> holder(m);
  // The holder has its own reference by now; dropping the one from create() leaves the holder as
  // the owner, so the manager goes away with the last RC.
  m->release();
  for (const Tile& t : tiles) {
    auto r = tileReader(t);
    m->add(r);
    if (readers != nullptr) readers->push_back(r);
  }
  return holder;
}

// Initializes with the expected status rather than always with success, so refusals can be tested
// through the same helper. With bg left null the mosaic chooses its own background.
RC<KXIMosaicFilter> mosaicOf(KXIImageStageManager* manager, KX_STATUS expected = KX_STS_Success,
                             const KXIPixel* bg = nullptr, bool multiResolution = false,
                             KXIMosaicFilter::AlphaMode alpha = KXIMosaicFilter::ALPHA_NONE) {
  KXIMosaicFilter* f = KXIMosaicFilter::create();
  RC<KXIMosaicFilter> holder(f);
  f->release();
  EXPECT_EQ(f->initialize(manager, bg, multiResolution, true, alpha), expected);
  return holder;
}

KXIPixel gray(double v) {
  KXIPixel p(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  p.setSampleValuesFromDouble(v);
  return p;
}

// Expected 8-bit value of band 0 at a tile's own column and row, not at mosaic coordinates;
// callers subtract the tile's offset first.
double pat(int c, int r) { return kxt::patternValue(KXI_DATATYPE_UINT8, uint32_t(c), uint32_t(r), 0); }

}  // namespace

// Tile 0 covers x 0 to 20 and y 80 to 100, tile 1 covers x 10 to 30 and y 70 to 90. Their union is
// 30 by 30 units, which at resolution 1 gives 30 by 30 pixels with the origin at (0, 100).
TEST(KXIMosaicFilter, GeometryOfTwoOverlappingTiles) {
  auto manager = managerOf({{20, 20, 0, 100, 1, -1}, {20, 20, 10, 90, 1, -1}});
  auto mosaic = mosaicOf(manager);
  EXPECT_EQ(mosaic->getWidth(), 30u);
  EXPECT_EQ(mosaic->getHeight(), 30u);
  EXPECT_DOUBLE_EQ(mosaic->getGeoCoord().getX(), 0.0);
  EXPECT_DOUBLE_EQ(mosaic->getGeoCoord().getY(), 100.0);
  EXPECT_DOUBLE_EQ(mosaic->getGeoCoord().getYRes(), -1.0);
  EXPECT_DOUBLE_EQ(mosaic->getMaxMagnification(), 1.0);
  EXPECT_FALSE(mosaic->hasOverviewImage());
  struct Count : KXIRTree::EnumerateCallback {
    int n = 0;
    // The comma expression counts the entry and then returns 0, which lets the walk go on.
    KX_STATUS visited(unsigned, const KXIGeomBBox<double>&) override { return ++n, 0; }
  } count;
  mosaic->getRTree()->enumerate(count);
  EXPECT_EQ(count.n, 2);
  EXPECT_TRUE(mosaic->getPipelineInfo(KXI_PIPELINE_ARBITRARY_MAGNIFICATION));
  EXPECT_EQ(mosaic->getMask(), nullptr);
  uint32_t w, h;
  EXPECT_EQ(mosaic->getDimsAtMag(2.0, w, h), KX_STS_MagnificationOutOfRange);
  // Columns and rows 5 to 24 reach both tiles, so the scene is marked as mosaicked. The 5 by 5
  // corner on the next line lies in tile 0 alone and must not be.
  EXPECT_NE(mosaic->getModifications(KXIScene(5, 5, 20, 20, 1.0)) & KXI_MODIFICATION_MOSAICKED, 0u);
  EXPECT_EQ(mosaic->getModifications(KXIScene(0, 0, 5, 5, 1.0)) & KXI_MODIFICATION_MOSAICKED, 0u);
}

// Tile 1's pixel (0, 0) lands on mosaic (10, 10), above tile 0's pixel (10, 10). The hard mask
// skips exact no-data values, the fuzzy mask also skips values close to them, and without a mask
// the upper tile is copied as it is, zeros included.
TEST(KXIMosaicFilter, HigherTileWinsWhereItsPixelsAreValid) {
  std::vector<RC<kxt::PatternReader>> readers;
  auto manager = managerOf({{20, 20, 0, 100, 1, -1}, {20, 20, 10, 90, 1, -1}}, &readers);
  // Tile 1's pixel (0, 0) holds 0 and (1, 0) holds 3: 0 is its no-data value.
  const KXIPixel nd = gray(0);
  ASSERT_EQ(readers[1]->overrideNoDataPixel(&nd), KX_STS_Success);
  struct Case {
    KXIPixelFillMethod method;
    double at10, at11;  // mosaic (10, 10) and (11, 10)
  } cases[] = {
      {KXI_PIXELFILL_HARD, pat(10, 10), 3.0},
      // Fuzzy: 3 lies within the threshold of no-data while tile 0's 103 does not.
      {KXI_PIXELFILL_FUZZY, pat(10, 10), pat(11, 10)},
      {KXI_PIXELFILL_NO_MASK, 0.0, 3.0},
  };
  for (const Case& c : cases) {
    auto mosaic = mosaicOf(manager);
    mosaic->setFillMethod(c.method, KXISceneBuffer::DefaultFuzzyThreshold);
    // 30 rows in strips of 7 give strips starting at rows 0, 7, 14, 21 and 28, so tile 1's first
    // row, 10, falls inside a strip and not on its edge.
    mosaic->setStripHeight(7);
    KX_STATUS status = 1;
    auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 30, 30, 1.0), status);
    ASSERT_EQ(status, KX_STS_Success);
    EXPECT_EQ(sampleAt(*buf, 10, 10, 0), c.at10) << c.method;
    EXPECT_EQ(sampleAt(*buf, 11, 10, 0), c.at11) << c.method;
    for (int r = 0; r < 30; ++r)
      for (int col = 0; col < 30; ++col) {
        // These two pixels differ between the fill methods and were compared above.
        if ((col == 10 || col == 11) && r == 10) continue;
        double want = 0.0;  // background: the darkest pixel
        if (col >= 10 && r >= 10) want = pat(col - 10, r - 10);
        else if (col < 20 && r < 20) want = pat(col, r);
        // The pattern can produce 0 at other places of tile 1 too. In the overlap tile 0 then
        // shows through; outside tile 0 nothing lies below, and the wanted value stays at the
        // background's 0.
        if (col >= 10 && r >= 10 && want == 0.0 && c.method != KXI_PIXELFILL_NO_MASK && col < 20 && r < 20)
          want = pat(col, r);
        ASSERT_EQ(sampleAt(*buf, col, r, 0), want) << c.method << " " << col << "," << r;
      }
  }
}

// The tiles cover mosaic rows 0 to 9, 10 to 19 and 40 to 49, which leaves rows 20 to 39 to the
// background. The value 250 makes an unfilled row easy to tell from a buffer of zeros.
TEST(KXIMosaicFilter, StripsOpenOnlyTheTilesTheyOverlap) {
  // Tile 1 starts right below tile 0; a gap of 20 rows before tile 2.
  auto manager = managerOf({{10, 10, 0, 100, 1, -1}, {10, 10, 0, 90, 1, -1}, {10, 10, 0, 60, 1, -1}});
  const KXIPixel bg = gray(250);
  auto mosaic = mosaicOf(manager, KX_STS_Success, &bg);
  ASSERT_EQ(mosaic->getHeight(), 50u);
  mosaic->setStripHeight(10);

  // The first strip's ground rectangle touches tile 1's top edge only.
  KX_STATUS status = 1;
  auto top = kxft::readScene(*mosaic, KXIScene(0, 0, 10, 10, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(manager->opened(0), 1);
  // The tree search also reports boxes that merely touch, so the mosaic has to drop an overlap of
  // zero height itself. No reset came before, so the zero also shows that initialization did not
  // open this tile's stage.
  EXPECT_EQ(manager->opened(1), 0);
  EXPECT_EQ(manager->opened(2), 0);

  manager->resetCounts();
  auto gap = kxft::readScene(*mosaic, KXIScene(0, 20, 10, 20, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(manager->opened(0) + manager->opened(1) + manager->opened(2), 0);
  for (int r = 0; r < 20; ++r) ASSERT_EQ(sampleAt(*gap, 3, r, 0), 250.0);

  // A whole read opens each tile once and releases it after its last strip.
  manager->resetCounts();
  auto all = kxft::readScene(*mosaic, KXIScene(0, 0, 10, 50, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(manager->opened(i), 1) << i;
    EXPECT_FALSE(mosaic->isImageLoaded(i));
  }
  // Row 12 is row 2 of tile 1, row 45 is row 5 of tile 2, and row 25 lies in the gap.
  EXPECT_EQ(sampleAt(*all, 4, 12, 0), pat(4, 2));
  EXPECT_EQ(sampleAt(*all, 4, 45, 0), pat(4, 5));
  EXPECT_EQ(sampleAt(*all, 4, 25, 0), 250.0);
}

// Both tiles span the full height of 30 rows, so after two strips of 8 rows they still have rows
// to deliver and their reads are open. Calling readEnd() at that point has to end them, although
// the stages stay loaded.
TEST(KXIMosaicFilter, KeptTilesStayLoadedAndReadsStoppedEarlyAreEnded) {
  std::vector<RC<kxt::PatternReader>> readers;
  auto manager = managerOf({{10, 30, 0, 100, 1, -1}, {10, 30, 10, 100, 1, -1}}, &readers);
  auto mosaic = mosaicOf(manager);
  mosaic->setDeleteImages(false);
  mosaic->setStripHeight(8);
  KXISceneBuffer buf(mosaic->getPixelProps(), 20, 8);
  ASSERT_EQ(mosaic->readBegin(mosaic->getPixelProps(), KXIScene(0, 0, 20, 30, 1.0)), KX_STS_Success);
  ASSERT_EQ(mosaic->readStrip(buf, mosaic->getStripScene(0)), KX_STS_Success);
  ASSERT_EQ(mosaic->readStrip(buf, mosaic->getStripScene(1)), KX_STS_Success);
  // Still zero because rows 16 to 29 of the tile have not been read.
  EXPECT_EQ(readers[0]->decodeEndCount(), 0);
  ASSERT_EQ(mosaic->readEnd(), KX_STS_Success);
  // Compares ends with begins instead of with a fixed number, so the check holds however many
  // reads the mosaic started on a tile.
  for (auto& r : readers) EXPECT_EQ(r->decodeEndCount(), r->decodeBeginCount());
  EXPECT_TRUE(mosaic->isImageLoaded(0));
  EXPECT_TRUE(mosaic->isImageLoaded(1));
  // Closing a tile without an open read changes nothing; the next read reuses it.
  EXPECT_EQ(mosaic->closeImage(0), KX_STS_Success);
  EXPECT_TRUE(mosaic->isImageLoaded(0));
  KX_STATUS status = 1;
  kxft::readScene(*mosaic, KXIScene(0, 0, 20, 30, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  // One opening over two reads: the second used the stage kept by setDeleteImages(false).
  EXPECT_EQ(manager->opened(0), 1);
  EXPECT_EQ(manager->opened(1), 1);
}

TEST(KXIMosaicFilter, ResolutionsThatDoNotFitAreRefused) {
  // Resolutions must agree in sign in either mode. Without multi-resolution a tile's size in
  // mosaic pixels must also come close to its own size: 10 pixels of 1.04 give 10.4 and pass, 10
  // of 1.05 give 10.5 and fail. With it, a resolution of 2 is accepted. In the last case the finer
  // tile sets 1e-300, and the other tile would be 1e301 pixels wide.
  struct Case {
    std::vector<Tile> tiles;
    bool multi;
    KX_STATUS status;
  } cases[] = {
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 0, 80, 1, 1}}, false, KX_STS_IncompatibleYResolutions},
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 0, 80, -1, -1}}, true, KX_STS_IncompatibleXResolutions},
      // 10 pixels of 1.05 are 10.5 mosaic pixels.
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 20, 100, 1.05, -1}}, false, KX_STS_IncompatibleXResolutions},
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 20, 100, 1, -1.05}}, false, KX_STS_IncompatibleYResolutions},
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 20, 100, 1.04, -1}}, false, KX_STS_Success},
      {{{10, 10, 0, 100, 1, -1}, {10, 10, 20, 100, 2, -1}}, true, KX_STS_Success},
      // A zero resolution has no size.
      {{{10, 10, 0, 100, 0, -1}}, false, KX_STS_IncompatibleXResolutions},
      {{{10, 10, 0, 100, 1, 0}}, true, KX_STS_IncompatibleYResolutions},
      // Sizes beyond the int range are refused before they are converted.
      {{{10, 10, 0, 100, 1e-300, -1}, {10, 10, 1000, 100, 1, -1}}, true, KX_STS_IncompatibleXResolutions},
  };
  for (const Case& c : cases) {
    auto manager = managerOf(c.tiles);
    EXPECT_EQ(KXIMosaicFilter::checkResolutionConformance(manager, c.multi), c.status);
  }
  // With no tiles there is no resolution to compare, and the check reports an invalid argument
  // instead of success.
  TileManager* empty = TileManager::create();
  EXPECT_EQ(KXIMosaicFilter::checkResolutionConformance(empty, false), KX_STS_FilterInvalidArgument);
  empty->release();
}

// The finest resolution, 1, sets the grid. Tile 1 has 4 pixels of 2 units, so it fills mosaic
// columns 8 to 15 and each of its pixels appears as a 2 by 2 block: column 11 shows tile column
// (11 - 8) / 2 = 1.
TEST(KXIMosaicFilter, MultiResolutionEnlargesCoarserTiles) {
  auto manager = managerOf({{8, 8, 0, 100, 1, -1}, {4, 4, 8, 100, 2, -2}});
  auto mosaic = mosaicOf(manager, KX_STS_Success, nullptr, true);
  ASSERT_EQ(mosaic->getWidth(), 16u);
  ASSERT_EQ(mosaic->getHeight(), 8u);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 16, 8, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c)
      ASSERT_EQ(sampleAt(*buf, c, r, 0), c < 8 ? pat(c, r) : pat((c - 8) / 2, r / 2)) << c << "," << r;
}

// The full mosaic has 1e10 pixels. The smallest view must have at most 1024 of them, while one
// twice as large on each side must have more. A magnification of 1/4096 fits: about 596 pixels,
// against about 2384 at 1/2048.
TEST(KXIMosaicFilter, HugeMosaicHasATinySmallestView) {
  auto manager = managerOf({{100000, 100000, 0, 100000, 1, -1}});
  auto mosaic = mosaicOf(manager);
  const double m = mosaic->getMinMagnification();
  EXPECT_LE(m * m * 1e10, 1024.0);
  EXPECT_GT(4 * m * m * 1e10, 1024.0);
}

// The mosaic is 32 by 32 pixels at resolution 1. An overview of 8 by 8 pixels at resolution 4
// covers the same ground, so its magnification is 1 / 4 = 0.25, which also becomes the lowest one
// offered.
TEST(KXIMosaicFilter, LowMagnificationsAreServedByTheOverview) {
  auto manager = managerOf({{16, 32, 0, 100, 1, -1}, {16, 32, 16, 100, 1, -1}});
  kxt::PatternSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.bands = 1;
  spec.geoCoord = KXIGeoCoord(0, 100, 4, -4, 0, 0, nullptr);
  auto overview = kxt::makePatternReader(spec);
  manager->setOverview(overview);
  auto mosaic = mosaicOf(manager);
  ASSERT_TRUE(mosaic->hasOverviewImage());
  EXPECT_DOUBLE_EQ(mosaic->getOverviewMag(), 0.25);
  EXPECT_DOUBLE_EQ(mosaic->getMinMagnification(), 0.25);
  manager->resetCounts();
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 8, 8, 0.25), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(manager->opened(0) + manager->opened(1), 0);
  EXPECT_EQ(overview->decodeBeginCount(), 1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(sampleAt(*buf, c, r, 0), pat(c, r));
  KXIScene part, reader;
  ASSERT_TRUE(mosaic->getOverviewReaderScene(KXIScene(2, 2, 4, 4, 0.25), part, reader));
  EXPECT_EQ(part, KXIScene(2, 2, 4, 4, 0.25));
  // The rectangle is the same, but the overview reads it at its own full size, so 0.25 in the
  // mosaic becomes 1.0 in the reader scene.
  EXPECT_EQ(reader, KXIScene(2, 2, 4, 4, 1.0));

  // Above the overview magnification the tiles serve.
  buf = kxft::readScene(*mosaic, KXIScene(0, 0, 16, 16, 0.5), status);
  ASSERT_EQ(status, KX_STS_Success);
  EXPECT_EQ(manager->opened(0), 1);
  // At 0.5 each output pixel stands for two tile pixels per axis, so (3, 5) comes from (6, 10) of
  // tile 0.
  EXPECT_EQ(sampleAt(*buf, 3, 5, 0), pat(6, 10));
}

// Input names are joined with a comma and a space in tile order, and file sizes are added: 100 +
// 200 + 300 = 600.
TEST(KXIMosaicFilter, MetadataIsMergedFromAllTiles) {
  TileManager* m = TileManager::create();
  RC<TileManager> manager(m);
  m->release();
  const char* names[] = {"north.tif", "", "south.tif"};
  for (int i = 0; i < 3; ++i) {
    auto r = tileReader({10, 10, 0, 100.0 - 10 * i, 1, -1});
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    if (names[i][0] != '\0') {
      ASSERT_EQ(editor.setInputName(names[i]), KX_STS_Success);
    }
    ASSERT_EQ(editor.set_input_file_size(100.0 * (i + 1)), KX_STS_Success);
    // The metadata has to be in place before the mosaic is initialized below, where the tiles'
    // values are merged.
    ASSERT_EQ(r->overrideMetadata(db), KX_STS_Success);
    m->add(r);
  }
  auto mosaic = mosaicOf(manager);
  const KXIMetadataAcc acc(mosaic->getMetadata());
  const char* name = nullptr;
  ASSERT_EQ(acc.getInputName(name), KX_STS_Success);
  EXPECT_STREQ(name, "north.tif, south.tif");
  double size = 0;
  ASSERT_EQ(acc.get_input_file_size(size), KX_STS_Success);
  EXPECT_DOUBLE_EQ(size, 600.0);
  uint32_t bits = 0xFFFF;
  EXPECT_EQ(acc.get_modifications(bits), KX_STS_Success);
}

// The tiles have one gray band; the mode adds a second as alpha. Tiles cover columns 0 to 3 and 6
// to 9 with alpha 255, and the gap at columns 4 and 5 keeps the background's alpha of 0.
TEST(KXIMosaicFilter, AlphaModeTwoMakesTilesOpaque) {
  auto manager = managerOf({{4, 4, 0, 100, 1, -1}, {4, 4, 6, 100, 1, -1}});
  auto mosaic = mosaicOf(manager, KX_STS_Success, nullptr, false, KXIMosaicFilter::ALPHA_ADD_OPAQUE_TILES);
  ASSERT_EQ(mosaic->getPixelProps().getNumBands(), 2);
  ASSERT_NE(mosaic->getBackgroundPixel(), nullptr);
  EXPECT_EQ(mosaic->getBackgroundPixel()->getSample(1).getValueUint8(), 0);
  EXPECT_EQ(mosaic->getMaxDynamicRange().getSample(1).getValueUint8(), 255);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 10, 4, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  for (int c = 0; c < 10; ++c) EXPECT_EQ(sampleAt(*buf, c, 2, 1), (c < 4 || c >= 6) ? 255.0 : 0.0) << c;
  EXPECT_EQ(sampleAt(*buf, 7, 2, 0), pat(1, 2));
}

TEST(KXIMosaicFilter, ReaderScenesOfTilesAndTheWalkOverTiles) {
  auto manager = managerOf({{20, 20, 0, 100, 1, -1}, {20, 20, 10, 90, 1, -1}});
  auto mosaic = mosaicOf(manager);
  KXIScene part, reader;
  // The scene spans columns and rows 5 to 14 and tile 1 starts at 10, which leaves a 5 by 5 part
  // at mosaic (10, 10). In the tile's own coordinates that part starts at (0, 0).
  ASSERT_TRUE(mosaic->getReaderScene(1, KXIScene(5, 5, 10, 10, 1.0), part, reader));
  EXPECT_EQ(part, KXIScene(10, 10, 5, 5, 1.0));
  EXPECT_EQ(reader, KXIScene(0, 0, 5, 5, 1.0));
  EXPECT_FALSE(mosaic->getReaderScene(1, KXIScene(0, 0, 5, 5, 1.0), part, reader));
  // Working out the scenes is pure geometry and must not load the tile.
  EXPECT_FALSE(mosaic->isImageLoaded(1));

  struct Visit : KXIMosaicFilter::InSceneCallback {
    std::vector<unsigned> seen;
    KX_STATUS process(const KXIScene&, unsigned index, KXIEmbeddedImage* image, KXIImageStage* stage) override {
      EXPECT_NE(image, nullptr);
      EXPECT_NE(stage, nullptr);
      seen.push_back(index);
      // A nonzero status ends the walk and comes back unchanged from forEachImageStageInScene().
      // The tiles loaded for it must be let go on this early exit too.
      return index == 1 ? 99u : 0u;
    }
  } visit;
  EXPECT_EQ(mosaic->forEachImageStageInScene(KXIScene(0, 0, 30, 30, 1.0), visit), 99u);
  EXPECT_FALSE(mosaic->isImageLoaded(0));
  EXPECT_FALSE(mosaic->isImageLoaded(1));
  EXPECT_GT(mosaic->getEncodingCost(KXIScene(0, 0, 30, 30, 1.0)), -1);
}

// The builder sees a tile's stage when it is loaded, so a stage loaded earlier has not passed
// through it. Setting a builder therefore unloads such tiles even with setDeleteImages(false), and
// the next read loads them again through the builder.
TEST(KXIMosaicFilter, PipelineBuilderWrapsEveryLoadedTile) {
  auto manager = managerOf({{8, 8, 0, 100, 1, -1}});
  auto mosaic = mosaicOf(manager);
  struct Builder : KXIPipelineBuilder {
    std::vector<unsigned> calls;
    KX_STATUS buildPipeline(unsigned index, KXIImageStage*&) override {
      calls.push_back(index);
      return 0;
    }
  } builder;
  KXIEmbeddedImage* image = nullptr;
  KXIImageStage* stage = nullptr;
  mosaic->setDeleteImages(false);
  ASSERT_EQ(mosaic->loadImage(0, image, stage), KX_STS_Success);
  EXPECT_EQ(mosaic->setPipelineBuilder(&builder), KX_STS_Success);
  EXPECT_FALSE(mosaic->isImageLoaded(0));
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 8, 8, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  // One call for tile 0: the load made before the builder was set is not reported. This builder
  // leaves the stage as it is, so the pixels still match the pattern.
  EXPECT_EQ(builder.calls, std::vector<unsigned>{0});
  EXPECT_EQ(sampleAt(*buf, 5, 6, 0), pat(5, 6));
}

// The first tile has one band and the second three, which initialization must refuse.
TEST(KXIMosaicFilter, TilesOfAnotherLayoutAreRefused) {
  TileManager* m = TileManager::create();
  RC<TileManager> manager(m);
  m->release();
  m->add(tileReader({4, 4, 0, 100, 1, -1}, 1));
  m->add(tileReader({4, 4, 4, 100, 1, -1}, 3));
  mosaicOf(manager, KX_STS_BandCountImpedanceMismatch);
}

TEST(KXIMosaicFilter, BandSelectedReadsReachEveryTile) {
  TileManager* m = TileManager::create();
  RC<TileManager> manager(m);
  m->release();
  m->add(tileReader({4, 4, 0, 100, 1, -1}, 3));
  m->add(tileReader({4, 4, 4, 100, 1, -1}, 3));
  auto mosaic = mosaicOf(manager);
  const unsigned short list[] = {2, 0};
  // Selects source band 2 as output band 0 and source band 0 as output band 1, so both the choice
  // and the order have to reach the tiles.
  const KXIPixel wanted(mosaic->getPixelProps(), list, 2);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*mosaic, KXIScene(0, 0, 8, 4, 1.0), status, &wanted);
  ASSERT_EQ(status, KX_STS_Success);
  for (int c = 0; c < 8; ++c) {
    // The tiles are 4 columns wide and lie side by side, so c % 4 is the column inside either one.
    EXPECT_EQ(sampleAt(*buf, c, 1, 0), kxt::patternValue(KXI_DATATYPE_UINT8, c % 4, 1, 2));
    EXPECT_EQ(sampleAt(*buf, c, 1, 1), kxt::patternValue(KXI_DATATYPE_UINT8, c % 4, 1, 0));
  }
}

// With offset 50 the scene has 150 x 150 = 22500 pixels, more than the tiles' 2 x 10000, so the
// sum over the tiles counts. With offset 10 it has 110 x 110 = 12100, fewer than the tiles
// together because their overlap is counted twice, and the scene size caps the cost.
TEST(KXIMosaicFilter, EncodingCostSumsTheTilesUpToTheSceneSize) {
  struct Case {
    double offset;
    int64_t cost;
  } cases[] = {{50, 18}, {10, 11}};
  for (const Case& c : cases) {
    auto manager = managerOf({{100, 100, 0, 1000, 1, -1}, {100, 100, c.offset, 1000 - c.offset, 1, -1}});
    auto mosaic = mosaicOf(manager);
    const double side = 100 + c.offset;
    EXPECT_EQ(mosaic->getEncodingCost(KXIScene(0, 0, side, side, 1.0)), c.cost) << c.offset;
    // Asking for the cost must not leave a tile loaded.
    EXPECT_FALSE(mosaic->isImageLoaded(0));
  }
}
