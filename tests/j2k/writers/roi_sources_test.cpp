/*
 * Checks two region-of-interest sources whose nodes fill rows with 255 for samples in the region
 * and 0 for the others. A source is built over a grid of image size, tile size and component
 * subsampling; acquire_node() then gives the node for one component and tile, pull() delivers its
 * rows from the top down, and release() ends it. The rectangle source works from coordinates
 * alone. The graphics source fetches image rows from a mask as pulls need them, so tiles have to
 * be taken in tile-row order, and breaking that order or a failing mask raises a KXUtilException
 * with a status.
 */
#include "j2k/writers/roi_sources.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"
#include "support/kx_utilException.h"

using namespace Kestrimond;

namespace {

kdu_dims dims(int x, int y, int w, int h) {
  kdu_dims d;
  d.pos.x = x;
  d.pos.y = y;
  d.size.x = w;
  d.size.y = h;
  return d;
}

// A tile size of 0 x 0 stands for an untiled image, whose one tile covers everything. The
// subsampling list has one entry per component.
J2KROIGrid grid(int w, int h, int tw, int th, std::vector<kdu_coords> subsampling) {
  J2KROIGrid g;
  g.width = w;
  g.height = h;
  g.tileWidth = tw;
  g.tileHeight = th;
  g.subsampling = std::move(subsampling);
  return g;
}

// Marks the image pixels for which inside(x, y) holds, one run per marked pixel; counts
// the rows asked for and fails from a given row on.
class FunctionMask : public KXIMaskSource {
public:
  explicit FunctionMask(std::function<bool(int, int)> inside) : m_inside(std::move(inside)) {}
  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override {
    // Counted before the failure check, so failed fetches show in the total too.
    ++fetches;
    if (scene.getUpperLeftRow() >= failFromRow) return 7;
    KX_STATUS sts = mask.init(uint32_t(scene.getNumRows()));
    if (sts != 0) return sts;
    for (int r = 0; r < scene.getNumRows(); ++r) {
      std::vector<KXIMask::Run> runs;
      for (int c = 0; c < scene.getNumCols(); ++c)
        if (m_inside(scene.getUpperLeftCol() + c, scene.getUpperLeftRow() + r)) runs.push_back({c, c});
      // An empty row is left unset in the mask, which lets the tests cover rows for which the mask
      // holds no runs.
      if (runs.empty()) continue;
      KXIMask::Row* row = KXIMask::Row::alloc(int32_t(runs.size()));
      std::copy(runs.begin(), runs.end(), row->head());
      mask.setRow(uint32_t(r), row);
    }
    return 0;
  }
  // The comma expression assigns the output argument first and then yields 0, the success status.
  KX_STATUS getArea(const KXIScene&, double& area) override { return area = 0, 0; }
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override { return bbox = scene, 0; }
  const char* getName() const override { return nullptr; }
  const char* getLayer() const override { return nullptr; }

  int fetches = 0;
  // Far above any row used here, so a mask does not fail unless a test lowers it.
  int failFromRow = 1 << 30;

private:
  std::function<bool(int, int)> m_inside;
};

std::vector<unsigned char> pullRow(kdu_roi_node& node, int width) {
  // The filler 0x5a is neither 0 nor 255, so a byte that pull() leaves unwritten cannot pass for a
  // result.
  std::vector<unsigned char> row(size_t(width), 0x5a);
  node.pull(row.data(), width);
  return row;
}

}  // namespace

TEST(ROIRect, RowsAcrossATileWithAndWithoutInsideFlag) {
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside);
    // Clearing the flag swaps the two values, which makes the outside of the rectangle the region.
    const unsigned char in = inside ? 255 : 0, out = inside ? 0 : 255;
    kdu_roi_rect rect(grid(512, 40, 0, 0, {{1, 1}}), dims(100, 10, 100, 20), inside);
    kdu_roi_node* node = rect.acquire_node(0, dims(0, 0, 512, 40));
    ASSERT_NE(node, nullptr);
    for (int y = 0; y < 40; ++y) {
      std::vector<unsigned char> row = pullRow(*node, 512);
      for (int x = 0; x < 512; ++x) {
        bool inRect = y >= 10 && y < 30 && x >= 100 && x < 200;
        ASSERT_EQ(row[size_t(x)], inRect ? in : out) << x << "," << y;
      }
    }
    node->release();
  }
}

TEST(ROIRect, TileOffsetsAndSubsampledComponents) {
  kdu_roi_rect rect(grid(400, 200, 128, 64, {{1, 1}, {2, 2}}), dims(101, 51, 10, 10), true);
  // A sample x of the halved component stands for image column 2x. Columns 101 to 110 therefore
  // hold samples 51 to 55, the even columns 102 to 110, and rows 51 to 60 hold samples 26 to 30:
  // both ends are halved rounding up, giving 5 x 5.
  const kdu_dims& half = rect.componentRect(1);
  EXPECT_EQ(half.pos.x, 51);
  EXPECT_EQ(half.pos.y, 26);
  EXPECT_EQ(half.size.x, 5);
  EXPECT_EQ(half.size.y, 5);

  // Tile (0,0) of the full component holds rows 51..60 of the rectangle only up to row 63
  // and columns 101..110; tile (1,0) starts at column 128 and sees nothing.
  kdu_roi_node* node = rect.acquire_node(0, dims(0, 0, 128, 64));
  ASSERT_NE(node, nullptr);
  int insideSamples = 0;
  for (int y = 0; y < 64; ++y)
    for (unsigned char b : pullRow(*node, 128)) insideSamples += b == 255;
  node->release();
  // All 10 x 10 pixels fall in this tile, since column 110 is below 128 and row 60 is below 64.
  EXPECT_EQ(insideSamples, 100);
  node = rect.acquire_node(0, dims(128, 0, 128, 64));
  for (int y = 0; y < 64; ++y)
    for (unsigned char b : pullRow(*node, 128)) ASSERT_EQ(b, 0);
  node->release();
}

TEST(ROIGraphics, RowsMatchTheMaskInEveryTileAndComponent) {
  // Checkerboard blocks 3 wide and 5 high do not line up with tiles of 16 x 8, so runs cross tile
  // edges and tile rows start partway through a block.
  auto inside = [](int x, int y) { return (x / 3 + y / 5) % 2 == 0; };
  struct Case {
    const char* name;
    int tw, th;
    bool full;
  } cases[] = {{"tiled", 16, 8, false}, {"untiled", 0, 0, false}, {"full mask", 16, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunctionMask mask(c.full ? std::function<bool(int, int)>([](int, int) { return true; })
                             : std::function<bool(int, int)>(inside));
    J2KROIGrid g = grid(40, 30, c.tw, c.th, {{1, 1}, {2, 2}});
    kdu_roi_graphics roi(g, mask, 40, 30);
    // Tile rows go outermost because the source reads the mask downwards. Both components of a
    // tile, and the tiles beside it, draw on the same image rows, which must be kept until the
    // last of them has been served.
    for (int ty = 0; ty < g.numTileRows(); ++ty) {
      for (int tx = 0; tx < g.numTileColumns(); ++tx) {
        for (int comp = 0; comp < 2; ++comp) {
          kdu_dims t = g.tileDims(comp, tx, ty);
          kdu_roi_node* node = roi.acquire_node(comp, t);
          for (int y = 0; y < t.size.y; ++y) {
            std::vector<unsigned char> row = pullRow(*node, t.size.x);
            for (int x = 0; x < t.size.x; ++x) {
              // Sample (x, y) of the second component takes the value of image pixel (2x, 2y),
              // with no averaging of its neighbours.
              int s = comp == 0 ? 1 : 2;
              bool want = c.full || inside((t.pos.x + x) * s, (t.pos.y + y) * s);
              ASSERT_EQ(row[size_t(x)], want ? 255 : 0) << comp << ": " << t.pos.x + x << "," << t.pos.y + y;
            }
          }
          node->release();
        }
      }
    }
    EXPECT_EQ(mask.fetches, 30);  // each image row once
  }
}

// Giving up a tile early must not hold back or shift the rows of the tiles that follow, beside it
// or below it.
TEST(ROIGraphics, RowsOfAReleasedTileAreSkipped) {
  auto inside = [](int x, int y) { return (x + y) % 7 == 0; };
  FunctionMask mask(inside);
  J2KROIGrid g = grid(32, 32, 16, 16, {{1, 1}});
  kdu_roi_graphics roi(g, mask, 32, 32);
  kdu_roi_node* node = roi.acquire_node(0, g.tileDims(0, 0, 0));
  pullRow(*node, 16);
  node->release();  // 15 rows of tile (0,0) never pulled
  // Visits the three other tiles in the order (1,0), (0,1), (1,1): ty goes up whenever tx wraps to
  // 0, and the loop stops when ty reaches 2.
  for (int tx = 1, ty = 0; ty < 2; tx = (tx + 1) % 2, ty += tx == 0) {
    kdu_dims t = g.tileDims(0, tx, ty);
    node = roi.acquire_node(0, t);
    for (int y = 0; y < t.size.y; ++y) {
      std::vector<unsigned char> row = pullRow(*node, 16);
      for (int x = 0; x < 16; ++x) ASSERT_EQ(row[size_t(x)], inside(t.pos.x + x, t.pos.y + y) ? 255 : 0);
    }
    node->release();
  }
}

TEST(ROIGraphics, NodeLookUpFailures) {
  FunctionMask mask([](int, int) { return false; });
  J2KROIGrid g = grid(32, 32, 16, 16, {{1, 1}});
  kdu_roi_graphics roi(g, mask, 32, 32);
  // The first case asks for tile row 1 while tile row 0 is still to come. The second asks for
  // columns 8 to 23, which straddle the tiles starting at 0 and 16 and so match no node. Neither
  // failure may disturb the source, which is used again below.
  struct Case {
    const char* name;
    kdu_dims tile;
    KX_STATUS status;
  } cases[] = {{"tile row out of order", g.tileDims(0, 0, 1), KX_STS_J2KROINodeOrder},
               {"no node with these columns", dims(8, 0, 16, 16), KX_STS_J2KROINodeMissing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      roi.acquire_node(0, c.tile);
      ADD_FAILURE() << "no exception";
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), c.status);
    }
  }
  // A node with rows still pending cannot start its next tile.
  roi.acquire_node(0, g.tileDims(0, 0, 0));
  try {
    roi.acquire_node(0, g.tileDims(0, 0, 1));
    ADD_FAILURE() << "no exception";
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), KX_STS_J2KROINodeOrder);
  }
}

TEST(ROIGraphics, FailingMaskEndsThePullWithItsStatus) {
  FunctionMask mask([](int, int) { return true; });
  // Rows 0 to 2 are delivered and row 3 is the first to fail.
  mask.failFromRow = 3;
  J2KROIGrid g = grid(16, 16, 0, 0, {{1, 1}});
  kdu_roi_graphics roi(g, mask, 16, 16);
  kdu_roi_node* node = roi.acquire_node(0, g.tileDims(0, 0, 0));
  for (int y = 0; y < 3; ++y) pullRow(*node, 16);
  // The second attempt shows that the failure can be met again: row 3 is asked for anew and
  // reports the same status. Three good fetches and two failed ones make the 5 below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      pullRow(*node, 16);
      ADD_FAILURE() << "no exception";
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), 7);
    }
  }
  EXPECT_EQ(mask.fetches, 5);  // one failed fetch per pull, never a loop
}
