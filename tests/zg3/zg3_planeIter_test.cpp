// Plane iteration in both planeset orders, arithmetic steps over long runs, and the
// coefficient window of a subblock of a cropped image.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeTestImage.h"
#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_subblockCoder.h"

using namespace Kestrimond;

namespace {


// Walks the planes and subblocks of small test images and compares the keys met with lists and
// counts worked out beforehand. A walk in single steps, from begin to the end, gives the reference
// list against which longer steps are checked by position. An iterator has to be initialised for
// an image and an order before it can walk, and begin makes the same iterator usable again. The
// last test leaves iteration and checks which coefficients of a subblock fall inside the crop.
std::vector<uint64_t> walkByIncrement(ZG3PlaneDescIter& it) {
  std::vector<uint64_t> keys;
  for (it.begin(); !it.atEnd(); ++it) keys.push_back(it.key().to_index());
  return keys;
}

}  // namespace

TEST(ZG3PlaneIter, SubbandOrderWalksSubbandsRowMajor) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 40, 20, 1, 8, 1);
  auto it = ZG3SubblockIter::create(ZG3_ORDER_SBCP);
  ASSERT_TRUE(it && it->init(info));
  std::vector<std::pair<int, uint32_t>> seen;
  for (it->begin(); !it->atEnd(); *it += 1) seen.emplace_back(it->key().subband, it->key().subblock);
  // Subbands 20x10 (low) and 20x10 / 20x10 / 20x10: 3x2 subblocks each.
  ASSERT_EQ(seen.size(), info.numSubblocks);
  EXPECT_EQ(seen.front(), std::make_pair(0, 0u));
  EXPECT_EQ(seen[5], std::make_pair(0, 5u));
  // Subband 0 has 3 columns by 2 rows of subblocks, so entries 0 to 5 belong to it and entry 6
  // must start subband 1.
  EXPECT_EQ(seen[6], std::make_pair(1, 0u));
  EXPECT_EQ(seen.back(), std::make_pair(4, 5u));
  EXPECT_FALSE(ZG3SubblockIter::create(2));
}

TEST(ZG3PlaneIter, PipeOrderFollowsTheOrdering) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 16, 64, 2, 8, 1);
  auto it = ZG3SubblockIter::create(ZG3_ORDER_PIPE);
  ASSERT_TRUE(it && it->init(info));
  std::vector<int> subbands;
  for (it->begin(); !it->atEnd(); *it += 1) subbands.push_back(it->key().subband);
  // Subbands 5 to 8 are 8x32, four rows of one subblock; subbands 0 to 4 are 4x16, two rows. A
  // subblock row of the finer level covers 16 image rows and one of the coarser level 32, so two
  // finer rows come before each coarser one.
  EXPECT_EQ(subbands, std::vector<int>({5, 6, 7, 8, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                        5, 6, 7, 8, 0, 1, 2, 3, 4}));
}

TEST(ZG3PlaneIter, StepsOfAnyLengthMatchSingleSteps) {
  struct Case {
    uint32_t order;
    int32_t width;
    uint32_t height;
    uint8_t levels;
    uint16_t s, bands;
  } cases[] = {{5, 30, 20, 1, 8, 3}, {1, 30, 20, 1, 8, 3}, {1, 37, 45, 2, 4, 2}, {5, 9, 70, 3, 8, 1}};
  std::mt19937 rng(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " " << c.width << "x" << c.height);
    ZG3ImageInfo info;
    kxt::makePlaneTestImage(info, c.width, c.height, c.levels, c.s, c.bands);
    ZG3PlaneDescIter it;
    ASSERT_TRUE(it.init(info, c.order));
    // The walk leaves the iterator at the end, so each check below calls begin first.
    const auto all = walkByIncrement(it);
    ASSERT_EQ(all.size(), info.numSubblocks * 32 * c.bands);
    // Random runs land where single steps land.
    it.begin();
    uint64_t at = 0;
    while (true) {
      // Steps of 1 to 150 planes cross every kind of boundary: with three bands a subblock has 96
      // planes, and with one band a step can pass four subblocks of 32. The fixed seed keeps the
      // steps the same on each run.
      const uint64_t n = 1 + rng() % 150;
      it += n;
      at += n;
      // A step may overshoot the list, so this test has to come before all[at] is read;
      // overshooting must still count as the end.
      if (at >= all.size()) {
        EXPECT_TRUE(it.atEnd());
        break;
      }
      ASSERT_EQ(it.key().to_index(), all[at]) << "after " << at;
    }
    // A run that ends exactly after the last plane leaves the key at the end; one of
    // 2^54 planes does so at once.
    it.begin();
    it += all.size() - 1;
    EXPECT_EQ(it.key().to_index(), all.back());
    ++it;
    EXPECT_TRUE(it.atEnd());
    it.begin();
    it += all.size();
    EXPECT_TRUE(it.atEnd());
    it.begin();
    it += (uint64_t(1) << 54) - 1;
    EXPECT_TRUE(it.atEnd());
  }
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 8, 8, 0, 8, 1);
  ZG3PlaneDescIter it;
  // Order 3 is refused by the return value of init, not by an empty walk.
  EXPECT_FALSE(it.init(info, 3));
}

TEST(ZG3PlaneIter, KeysAreValidForTheImage) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 20, 12, 1, 8, 2);
  // This key has the largest valid value in each field: 20x12 with one level gives 10x6 subbands
  // of two subblocks, and there are two bands. Each key below breaks the limit of a single field.
  EXPECT_TRUE(ZG3PlaneDesc(4, 1, 1, 31).isValid(info));
  EXPECT_FALSE(ZG3PlaneDesc(5, 0, 0, 0).isValid(info));
  EXPECT_FALSE(ZG3PlaneDesc(4, 2, 0, 0).isValid(info));
  EXPECT_FALSE(ZG3PlaneDesc(4, 0, 2, 0).isValid(info));
  EXPECT_FALSE(ZG3PlaneDesc(4, 0, 0, 32).isValid(info));
}

TEST(ZG3SubblockWindow, CropDecidesTheCodedCoefficients) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 100, 80, 1, 16, 1);
  // The expected bounds are inclusive and count from the subblock's own corner. Subblock 1 starts
  // at column 16, so the crop's last column 30 becomes 14. An empty window is 1..0 on both axes,
  // even where only the columns miss the crop.
  struct Case {
    const char* name;
    ZG3Rect crop;
    uint8_t subband;
    uint32_t subblock;
    int x0, x1, y0, y1;
  } cases[] = {
      {"whole image, full subblock", ZG3Rect(0, 0, 99, 79), 1, 0, 0, 15, 0, 15},
      {"whole image, partial edge subblock", ZG3Rect(0, 0, 99, 79), 1, 3, 0, 1, 0, 15},
      // Low-pass across: columns 5..30 of the subband; high-pass down: rows 1..20.
      {"crop, low across high down", ZG3Rect(10, 5, 60, 40), 3, 0, 5, 15, 1, 15},
      {"crop, next subblock", ZG3Rect(10, 5, 60, 40), 3, 1, 0, 14, 1, 15},
      {"crop leaves no column", ZG3Rect(10, 5, 60, 40), 3, 2, 1, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window follows the crop held by info, so it must be set before data is initialised for
    // the case.
    info.cropRect = c.crop;
    ZG3SubblockData data;
    ASSERT_EQ(data.init(info, c.subband, c.subblock, 1), 0u);
    const auto& g = data.getGeometry();
    EXPECT_EQ(g.x0, c.x0);
    EXPECT_EQ(g.x1, c.x1);
    EXPECT_EQ(g.y0, c.y0);
    EXPECT_EQ(g.y1, c.y1);
  }
}
