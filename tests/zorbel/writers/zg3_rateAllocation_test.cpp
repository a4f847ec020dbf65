// Rate allocation: plane costs, groups, thresholds and budgets of the one-pass,
// two-pass and per-band-group algorithms, fed component by component and written
// through the real interleaved plane writer.
#include "zorbel/writers/zg3_rateAllocation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeLengthCode.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"

using namespace Kestrimond;

namespace {

// 16-bit plane values of some floats.
constexpr uint16_t kOne = 0x3F80, kTwo = 0x4000, kFour = 0x4080, kMinusOne = 0xBF80, kMinusFour = 0xC080;

// Builds a small one-level image description. Colour space follows the band count, and
// setup_subbands comes last because it works from the fields set before it. With optimizable false
// the planes carry no 16-bit value, which changes their cost.
std::unique_ptr<ZG3ImageInfo> makeInfo(uint32_t width, uint32_t height, uint16_t bands, uint16_t subblock = 16,
                                       bool optimizable = true) {
  auto info = std::make_unique<ZG3ImageInfo>();
  info->width = width;
  info->height = height;
  info->numLevels = 1;
  info->numBands = bands;
  info->numBitplanes = 32;
  info->subblockSize = subblock;
  info->colorSpace = bands == 3 ? ZG3_COLORSPACE_RGB : ZG3_COLORSPACE_GRAY;
  info->dataType = ZG3_DATATYPE_UINT8;
  info->rangeMin = 0;
  info->rangeMax = 255;
  info->optimizable = optimizable;
  EXPECT_EQ(info->setup_subbands(), 0u);
  return info;
}

struct PlaneSpec {
  // A plane given by its position from 0 to 31, its data length and its value, the upper 16 bits
  // of a float: kTwo, 0x4000, stands for 2.0.
  int plane;
  uint32_t length;
  uint16_t value;
};

void fill(ZG3PlaneData* planes, const std::vector<PlaneSpec>& specs) {
  // All 32 planes are cleared first, so positions not named in specs are empty even when the array
  // was used before.
  for (int p = 0; p < 32; ++p) planes[p].clear();
  for (const PlaneSpec& s : specs) {
    // A plane of length 0 gets no buffer but still has its value, so it counts as a real plane
    // that costs only its overhead.
    uint8_t* bytes = s.length ? new uint8_t[s.length] : nullptr;
    // The pattern depends on the plane number, so the data of two planes differ.
    for (uint32_t i = 0; i < s.length; ++i) bytes[i] = uint8_t(i * 7 + s.plane);
    planes[s.plane].set(bytes, true, s.length, s.value, false);
  }
}

// A component of one band over the given planes, owned by the test.
struct Component {
  ZG3PlaneData planes[32];
  std::unique_ptr<OptComponent> c;
  // The planes must be filled before the OptComponent is built from them. Since planes is declared
  // before c, c is also destroyed first.
  Component(const ZG3ImageInfo& info, ZG3OptAlg& alg, const std::vector<PlaneSpec>& specs) {
    fill(planes, specs);
    c = std::make_unique<OptComponent>(info, ZG3PlaneDesc(0, 0, 0, 0), planes, alg);
  }
};

TEST(RateTables, CodeLengthsAtEveryBoundary) {
  struct Row {
    uint64_t value;
    uint32_t bytes;
  };
  // Each pair holds the last value of one code size and the first of the next. One byte holds 5
  // bits and each further byte adds 7, so the limits are 2^5, 2^12, 2^19 and so on up to 2^54: 31
  // takes one byte, 32 takes two. From 2^54 on the size is 9. A run of 0 takes no bytes, as there
  // is nothing to write.
  const std::vector<Row> rows = {{0, 0},          {1, 1},          {31, 1},         {32, 2},
                                 {4095, 2},       {4096, 3},       {(1u << 19) - 1, 3},
                                 {1u << 19, 4},   {(1u << 26) - 1, 4},               {1u << 26, 5},
                                 {(1ull << 33) - 1, 5},            {1ull << 33, 6}, {(1ull << 40) - 1, 6},
                                 {1ull << 40, 7}, {(1ull << 47) - 1, 7},            {1ull << 47, 8},
                                 {(1ull << 54) - 1, 8},            {1ull << 54, 9}, {UINT64_MAX, 9}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(zg3RunCodeBytes(r.value), r.bytes);
    // The length code is compared only where both counts agree. At 0 they differ: an empty run
    // costs nothing, but a plane of length 0 still needs a one-byte length code, as the cost table
    // of the next test shows.
    if (r.value > 0 && r.value < (1ull << 54)) {
      uint8_t code[ZG3_MAX_LENGTH_CODE_BYTES];
      EXPECT_EQ(zg3FormatLengthCode(false, false, r.value, code), r.bytes);
      ZG3LengthCode parsed;
      ASSERT_EQ(zg3ParseLengthCode(code, r.bytes, true, parsed), 0u);
      EXPECT_EQ(parsed.value, r.value);
    }
  }
}

TEST(RateTables, PlaneCostCountsCodeOverheadAndPassedPlanes) {
  const auto info = makeInfo(16, 16, 1);
  ZG3OptAlgTwoPass alg;
  // The budget of 1000 plays no part here: planeCost gives the cost of planes far larger than
  // that.
  ASSERT_EQ(alg.init(info.get(), info.get(), nullptr, 1000), 0u);
  struct Row {
    uint32_t length;
    uint64_t cost;  // value (2 bytes) + code + data
  };
  // Length 32 costs 2 + 2 + 32 = 36, while 31 costs 2 + 1 + 31 = 34. At 524288 the code grows from
  // 3 to 4 bytes, so one more data byte raises the cost by two.
  const std::vector<Row> rows = {{0, 3},       {31, 34},      {32, 36},        {4095, 4099},
                                 {4096, 4101}, {524287, 524292}, {524288, 524294}};
  for (const Row& r : rows) {
    // Planes 3 and 9 have a gap before them and plane 4 has none, so both cases of the run byte
    // are covered with the same length.
    Component c(*info, alg, {{3, r.length, kOne}, {4, r.length, kOne}, {9, r.length, kOne}});
    int passed = -1;
    EXPECT_EQ(c.c->nextRealPlane(-1, passed), 3);
    // Planes 0 to 2 are passed, yet the result is 1, so this is not a count of planes. planeCost
    // adds one byte for it, the size of a run code for up to 31 planes.
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(c.c->planeCost(3, passed), r.cost + 1);
    EXPECT_EQ(c.c->nextRealPlane(3, passed), 4);
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(c.c->planeCost(4, passed), r.cost);
    EXPECT_EQ(c.c->nextRealPlane(4, passed), 9);
    EXPECT_EQ(c.c->planeCost(9, passed), r.cost + 1);
    // With no real plane left the answer is 32, one past the last plane.
    EXPECT_EQ(c.c->nextRealPlane(9, passed), 32);
    EXPECT_EQ(c.c->firstValuedPlane, 3);
  }
  // The written image without values, with 2-byte key ids.
  auto bare = makeInfo(16, 16, 1, 16, false);
  bare->keyIdBytes = 2;
  ZG3OptAlgTwoPass alg2;
  ASSERT_EQ(alg2.init(bare.get(), bare.get(), nullptr, 1000), 0u);
  Component c(*bare, alg2, {{0, 40, kOne}});
  // The value in the spec is ignored for this image. The 40 data bytes need a 2-byte code, as 40
  // is above 31, and the key id adds 2, giving 44.
  EXPECT_EQ(c.c->planeCost(0, 0), 40u + 2 + 2);
}

TEST(RateTables, SlopeCodeOrderIsByFloatValueLargestFirst) {
  // order lists all 16-bit codes from the largest float to the smallest, and rank is its inverse,
  // so comparing ranks compares slopes. Negative floats need this: as plain integers their codes
  // grow while their values fall.
  const ZG3SlopeCodeOrder& t = ZG3SlopeCodeOrder::get();
  EXPECT_EQ(t.order[0], 0x7F80);  // +infinity
  auto value = [](uint16_t c) { return std::bit_cast<float>(uint32_t(c) << 16); };
  for (uint32_t i = 0; i + 1 < 65536; ++i) {
    const float a = value(t.order[i]), b = value(t.order[i + 1]);
    // NaN compares false with everything, so pairs ending in one are skipped. The next check fails
    // if a number follows a NaN, which forces all NaN codes to the end of the table.
    if (std::isnan(b)) continue;
    ASSERT_FALSE(std::isnan(a)) << i;
    ASSERT_GE(a, b) << i;
  }
  // The two zeros compare equal as floats, so the loop above cannot tell their order and it is
  // fixed here.
  EXPECT_EQ(t.rank[0x0000] + 1, t.rank[0x8000]);  // +0 right before -0
  EXPECT_TRUE(std::isnan(value(t.order[65535])));
  // Holds for all codes only if order contains each of them exactly once.
  for (uint32_t c = 0; c < 65536; ++c) ASSERT_EQ(t.order[t.rank[c]], c);
  // A slope is cut to the upper half of its float: 2.0 is 0x40000000, so its code is 0x4000.
  EXPECT_EQ(zg3SlopeCode(2.0), 0x4000);
  EXPECT_EQ(zg3SlopeCode(-1.0), 0xBF80);
}

TEST(RateTables, ConglomerationExamples) {
  const auto info = makeInfo(16, 16, 1);
  ZG3OptAlgTwoPass alg;
  ASSERT_EQ(alg.init(info.get(), info.get(), nullptr, 100000), 0u);
  // A group starts after the given plane and grows while a later plane raises its slope, the sum
  // of the values divided by the sum of the costs. In the first row plane 0 alone has 1/13 and
  // plane 1 has 4/8, so both are joined to 5/21. In the second, 4/13 beats 1/8 and plane 1 stays
  // out.
  struct Row {
    const char* name;
    std::vector<PlaneSpec> planes;
    uint64_t budget;
    bool any;
    // The last plane of the group, inclusive. It is 31 when the group takes the whole rest of the
    // component, as in the row with negative slopes.
    int end;
    uint64_t size;
    double slope;
  };
  // Plane costs: 10 bytes -> 13; 5 bytes -> 8.
  const std::vector<Row> rows = {
      {"higher_slope_follower_merges", {{0, 10, kOne}, {1, 5, kFour}}, 1000, true, 1, 21, 5.0 / 21},
      {"lower_slope_follower_stays_out", {{0, 10, kFour}, {1, 5, kOne}}, 1000, true, 0, 13, 4.0 / 13},
      {"follower_merges_through_a_low_plane", {{0, 10, kTwo}, {1, 5, 0x3C00}, {2, 5, 0x4200}}, 1000, true, 2, 29,
       (2.0 + 0.0078125 + 32.0) / 29},
      {"budget_below_first_plane", {{0, 10, kOne}, {1, 5, kFour}}, 12, false, -1, 0, 0},
      {"budget_cuts_the_follower", {{0, 10, kOne}, {1, 5, kFour}}, 20, true, 0, 13, 1.0 / 13},
      {"negative_slope_takes_everything", {{0, 10, kMinusOne}, {1, 5, kMinusFour}}, 1000, true, 31, 21, 0.0},
      {"negative_slope_beyond_budget", {{0, 10, kMinusOne}, {1, 5, kMinusFour}}, 20, false, -1, 0, 0},
      {"no_valued_plane", {}, 1000, false, -1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Component c(*info, alg, r.planes);
    // Starting at -1 means nothing has been taken yet. A group must fit the budget as a whole: 20
    // bytes are too few for the 21 of both planes, so the first pair falls back to plane 0 alone.
    // The negative pair gives no group at all, although its first plane would fit.
    auto g = c.c->conglomerationAt(-1, r.budget);
    ASSERT_EQ(bool(g), r.any);
    if (!g) continue;
    EXPECT_EQ(c.c->groupEnd, r.end);
    EXPECT_EQ(g->size, r.size);
    EXPECT_DOUBLE_EQ(g->slope, r.slope);
    EXPECT_EQ(g->code, zg3SlopeCode(r.slope));
    EXPECT_EQ(g->component, c.c.get());
  }
  // Groups follow one another; breaking recomputes from the committed point.
  Component c(*info, alg, {{0, 10, kFour}, {1, 5, kOne}, {3, 5, kTwo}});
  auto g = c.c->conglomerationAt(-1, 1000);
  ASSERT_TRUE(g);
  // Finding a group does not take it. The truncation point moves only when the next group is asked
  // for, which commits the current one.
  EXPECT_EQ(c.c->truncationPoint, -1);
  auto next = c.c->nextConglomeration(1000);
  EXPECT_EQ(c.c->truncationPoint, 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(c.c->groupEnd, 3);  // the higher slope of plane 3 pulls plane 1 in
  // Plane 1 costs 8 and plane 3 costs 9, because passing plane 2 adds a run byte. The slopes are
  // 1/8 and 2/9, so the later plane is the better one and pulls the other in.
  EXPECT_EQ(next->size, 8u + 9u);
  // A budget of 16 is one byte short of the group, so it shrinks to plane 1 alone, which costs 8.
  auto broken = c.c->breakCurrentConglomeration(next->size - 1);
  ASSERT_TRUE(broken);
  EXPECT_EQ(c.c->groupEnd, 1);
  EXPECT_EQ(broken->size, 8u);
}

TEST(RateTables, OverheadEstimate) {
  struct Row {
    uint32_t width, height;
    uint16_t bands;
    uint64_t components;
    int64_t target;
    int64_t expected;
  };
  // 100 x 100 x 8 bits: q = 800 -> 1004, y3 = 15; breakpoints 0, 1000, 1001, 1004, 7028.
  // 1000 x 1000 x 3 x 8 bits: q = 240000, y3 = 1000; breakpoints 0, 1000, 15491, 240000,
  // 1680000 with values 5, 15, 122, 1000, 50.
  const std::vector<Row> rows = {
      {100, 100, 1, 40, 0, 5},          {100, 100, 1, 40, 500, 10},           {100, 100, 1, 40, 999, 14},
      {100, 100, 1, 40, 1000, 15},      {100, 100, 1, 40, 7027, 49},          {100, 100, 1, 40, 7028, 50},
      {100, 100, 1, 40, INT64_MAX, 50}, {1000, 1000, 3, 8000, 15491, 122},    {1000, 1000, 3, 8000, 8245, 68},
      {1000, 1000, 3, 8000, 240000, 1000}, {1000, 1000, 3, 8000, 960000, 525}, {1000, 1000, 3, 8000, 1680000, 50},
  };
  // Between two breakpoints the estimate is interpolated and its fraction dropped: in the small
  // image target 999 lies between 5 and 15 and gives 14.99, so 14. In the large one 960000 is
  // halfway from 240000 to 1680000 and gives 525, halfway from 1000 to 50. Beyond the last
  // breakpoint the value stays at 50, even for the largest target.
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " target " << r.target);
    auto info = makeInfo(r.width, r.height, r.bands, 64);
    EXPECT_EQ(zg3SkipExcessEstimate(*info, r.components, r.target), r.expected);
  }
}

// ---------------------------------------------------------------- whole allocations

// A small image of random components: some empty, random plane lengths and values.
struct RandomImage {
  std::unique_ptr<ZG3ImageInfo> info;
  std::vector<std::vector<PlaneSpec>> components;  // in component order; empty = no planes
  RandomImage(uint32_t seed, uint16_t bands) : info(makeInfo(64, 64, bands, 16)) {
    // The generator's sequence is fixed by the C++ standard and only its raw numbers are used,
    // without a distribution, so a seed gives the same plane layout on each platform.
    std::mt19937 rng(seed);
    // numSubblocks is counted per band: this 64 x 64 image has 20, so one band gives 20 components
    // and three bands give 60.
    const uint64_t count = uint64_t(info->numSubblocks) * bands;
    components.resize(count);
    for (auto& c : components) {
      if (rng() % 5 == 0) continue;
      const int first = int(rng() % 12);
      float v = float(1 << (rng() % 20));
      for (int p = first; p < 32; ++p) {
        if (rng() % 4 == 0) continue;
        // About a third of the planes have a value but no data, which tests planes that cost only
        // overhead.
        const uint32_t length = rng() % 3 == 0 ? 0 : uint32_t(rng() % 60);
        // The factor lies between 0.3 and 1.29, so values mostly fall but sometimes rise, and
        // groups of several planes can form.
        v *= 0.3f + float(rng() % 100) / 100.0f;
        c.push_back({p, length, uint16_t(std::bit_cast<uint32_t>(v) >> 16)});
      }
    }
  }
};

struct Written {
  int64_t bytes = 0;        // plane data after the fixed header
  uint64_t planes = 0;      // plane records
};

// Feeds every component (once per pass) to the algorithm and writes through a real
// interleaved plane writer.
Written run(ZG3OptAlg& alg, const RandomImage& image, std::unique_ptr<ZG3FilePlaneWriter>& writer,
            KXIOStreamInf& stream) {
  Written w;
  EXPECT_EQ(writer->writeBegin(), 0u);
  // Taken after writeBegin, so the fixed header is not charged to the plane data that is compared
  // with the target.
  const int64_t start = stream.tell();  // after the fixed header
  // Every pass must see the same components in the same order, because a later pass applies what
  // an earlier one has measured.
  for (unsigned pass = 0; pass < alg.getPasses(); ++pass) {
    for (size_t k = 0; k < image.components.size(); ++k) {
      // Components run through the bands of one subblock before the next subblock: with three
      // bands, component 7 is band 1 of subblock 2.
      const uint16_t band = uint16_t(k % image.info->numBands);
      if (image.components[k].empty()) {
        // An empty component is still reported, as null. Its 32 planes have to be counted as
        // skipped, or later planes would land at the wrong position.
        EXPECT_EQ(alg.processComponent(nullptr), 0u);
        continue;
      }
      ZG3PlaneData planes[32];
      fill(planes, image.components[k]);
      // The component is handed to the algorithm and not deleted here. Its planes are filled again
      // for each pass, so no pass depends on what the one before left in them.
      auto* c = new OptComponent(*image.info, ZG3PlaneDesc(0, uint32_t(k / image.info->numBands), band, 0), planes,
                                 alg);
      EXPECT_EQ(alg.processComponent(c), 0u);
    }
  }
  // The size is read only after writeEnd, so bytes the writer puts out when it finishes are
  // included.
  EXPECT_EQ(writer->writeEnd(), 0u);
  w.bytes = stream.tell() - start;
  w.planes = writer->getPlaneCount();
  return w;
}

struct Sink {
  KXIOStreamInf* stream = KXIOStreamUtils::openTempStream();
  std::unique_ptr<ZG3FilePlaneWriter> writer;
  Sink() { writer = ZG3FilePlaneWriter::create(1, 0, *stream, nullptr, true, 0, nullptr); }
  ~Sink() {
    // The writer refers to the stream, so it has to go before the stream is closed.
    writer.reset();
    KXIOStreamUtils::closeStream(stream);
  }
};

Written allocate(int type, const RandomImage& image, int64_t target) {
  Sink sink;
  // Declared after the sink and so destroyed before it: the algorithm holds a plain pointer to the
  // sink's writer.
  std::unique_ptr<ZG3OptAlg> alg;
  if (type == 1) {
    auto* a = new ZG3OptAlgOnePass;
    alg.reset(a);
    EXPECT_EQ(a->init(image.info.get(), image.info.get(), sink.writer.get(), nullptr, target), 0u);
  } else if (type == 2) {
    auto* a = new ZG3OptAlgTwoPass;
    alg.reset(a);
    EXPECT_EQ(a->init(image.info.get(), image.info.get(), sink.writer.get(), target), 0u);
  } else {
    // Type 3 keeps every plane; its target of 0 sets no limit. The budget tests use its result as
    // the reference for size and plane count.
    alg.reset(new ZG3OptAlgLossless);
    EXPECT_EQ(alg->init(image.info.get(), image.info.get(), sink.writer.get(), 0), 0u);
  }
  return run(*alg, image, sink.writer, *sink.stream);
}

TEST(RateAllocation, PlaneDataNeverExceedsTheBudget) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    // Odd seeds give one band, even seeds three.
    const RandomImage image(seed, seed % 2 ? 1 : 3);
    const Written all = allocate(3, image, 0);
    const int64_t full = all.bytes;
    ASSERT_GT(all.planes, 0u);
    for (int type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " type " << type);
      // The targets below must stay in ascending order, because each result is compared with the
      // one before: a larger budget may never lead to fewer planes.
      uint64_t previous = 0;
      for (int64_t target : {int64_t(1), int64_t(3), int64_t(40), full / 50, full / 10, full / 4, full / 2,
                             full * 3 / 4, full - 1, full, full + 1000, full * 2}) {
        SCOPED_TRACE(target);
        const Written w = allocate(type, image, target);
        // Below the single run of an image without planes nothing can be written.
        EXPECT_LE(w.bytes, std::max<int64_t>(target, zg3RunCodeBytes(image.components.size() * 32)));
        EXPECT_GE(w.planes, previous);
        previous = w.planes;
        // With more room than the lossless size nothing may be dropped, and one byte less must
        // cost at least one plane. At exactly the full size no plane count is demanded beyond the
        // rising order.
        if (target > full) EXPECT_EQ(w.planes, all.planes);
        if (target == full - 1) EXPECT_LT(w.planes, all.planes);
      }
    }
  }
}

TEST(RateAllocation, NothingFitsWritesOnlySkippedPlanes) {
  const RandomImage image(7, 1);
  for (int type : {1, 2}) {
    const Written w = allocate(type, image, 1);
    EXPECT_EQ(w.planes, 0u);
    // One run code for every plane of the image.
    EXPECT_EQ(w.bytes, int64_t(zg3RunCodeBytes(image.components.size() * 32)));
  }
}

TEST(RateAllocation, ThresholdGroupTakenOnlyWhileTheExactTotalFits) {
  // Single planes of one slope (one code) in components 0 to 3 of 20: the threshold
  // code is theirs, and only as many are taken as fit exactly. n planes cost 23 each,
  // a 1-byte run between two of them and the 2-byte run of the 543 or more planes
  // after the last: 25, 49, 73, 97.
  RandomImage image(1, 1);
  // The byte counts in this test depend on 20 components, that is 640 plane positions.
  ASSERT_EQ(image.components.size(), 20u);
  for (auto& c : image.components) c.clear();
  // The same length and value in each component give the same slope code, so a threshold on the
  // code alone cannot separate them and only the byte count decides.
  for (int k = 0; k < 4; ++k) image.components[k] = {{0, 20, kTwo}};
  const std::vector<std::pair<int64_t, uint64_t>> rows = {{24, 0}, {25, 1}, {48, 1}, {49, 2},
                                                          {96, 3}, {97, 4}, {500, 4}};
  for (int type : {1, 2}) {
    // The rows stand just below and exactly on a total: 48 bytes allow one plane, 49 allow two.
    // One byte counted wrongly in either direction would show.
    for (auto [target, planes] : rows) {
      SCOPED_TRACE(testing::Message() << "type " << type << " target " << target);
      const Written w = allocate(type, image, target);
      EXPECT_EQ(w.planes, planes);
      EXPECT_LE(w.bytes, target);
    }
  }
  // A lower slope after them ends its component in the second pass even though bytes
  // remain; the exact allocation takes them (5 bytes each).
  for (int k = 0; k < 4; ++k) image.components[k].push_back({1, 2, 0x3000});
  EXPECT_EQ(allocate(2, image, 60).planes, 2u);
  // Two components with both planes cost 28 each, plus a 1-byte run between them and 2 bytes at
  // the end: 59 of 60 bytes. The two-pass algorithm stops at 49 with two planes.
  EXPECT_EQ(allocate(1, image, 60).planes, 4u);
}

TEST(RateAllocation, PerBandGroupTargets) {
  const RandomImage image(11, 3);
  struct Row {
    // map gives each band its group and targets has one budget for each group. A budget below 1
    // means that the bands of the group keep everything.
    std::vector<uint16_t> map;
    std::vector<int64_t> targets;
  };
  const std::vector<Row> rows = {
      {{0, 1, 2}, {0, 0, 0}},          {{0, 1, 1}, {0, 300, 300}},    {{0, 1, 2}, {2000, 500, 100}},
      {{0, 0, 0}, {3000}},             {{1, 0, 1}, {800, 0}},
  };
  for (const Row& r : rows) {
    Sink sink;
    ZG3OptAlgTwoPassPerBand alg;
    ASSERT_EQ(alg.init(image.info.get(), image.info.get(), sink.writer.get(), uint16_t(r.targets.size()),
                       r.map.data(), r.targets.data()),
              0u);
    // Which planes each band kept, from the planes the writer received.
    struct Counting : ZG3PlaneWriter {
      // Forwards every call to the real writer and only adds up what each band received on the
      // way.
      ZG3PlaneWriter& inner;
      std::vector<int64_t> perBand;
      std::vector<uint64_t> planes;
      Counting(ZG3PlaneWriter& inner, uint16_t bands)
          : ZG3PlaneWriter(1, 0, 0, 1), inner(inner), perBand(bands, 0), planes(bands, 0) {}
      KX_STATUS writeBegin() override { return inner.writeBegin(); }
      KX_STATUS writePlane(const ZG3PlaneDesc& d, ZG3PlaneData& p) override {
        // Data, 2 bytes for the value and the length code. Run codes are left out, as one run can
        // cover planes of several bands and belongs to none of them.
        perBand[d.component] += p.length + 2 + zg3LengthCodeBytes(p.length);
        ++planes[d.component];
        return inner.writePlane(d, p);
      }
      KX_STATUS writeSkippedPlane() override { return inner.writeSkippedPlane(); }
      KX_STATUS writeSkippedPlanes(unsigned long long n) override { return inner.writeSkippedPlanes(n); }
      KX_STATUS writeEnd() override { return inner.writeEnd(); }
    } counting(*sink.writer, 3);
    // The algorithm is initialised again with the counting writer in place of the real one, so
    // every plane passes through the counters. This has to happen before the first component.
    ASSERT_EQ(alg.init(image.info.get(), image.info.get(), &counting, uint16_t(r.targets.size()), r.map.data(),
                       r.targets.data()),
              0u);
    ASSERT_EQ(counting.writeBegin(), 0u);
    // The first pass measures and the second writes, with the bands interleaved in both.
    for (unsigned pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < image.components.size(); ++k) {
        if (image.components[k].empty()) {
          ASSERT_EQ(alg.processComponent(nullptr), 0u);
          continue;
        }
        ZG3PlaneData planes[32];
        fill(planes, image.components[k]);
        ASSERT_EQ(alg.processComponent(new OptComponent(*image.info, ZG3PlaneDesc(0, uint32_t(k / 3), uint16_t(k % 3), 0),
                                                        planes, alg)),
                  0u);
      }
    }
    ASSERT_EQ(counting.writeEnd(), 0u);
    // Planes each band has in the source.
    std::vector<uint64_t> sourcePlanes(3, 0);
    for (size_t k = 0; k < image.components.size(); ++k) sourcePlanes[k % 3] += image.components[k].size();
    std::vector<int64_t> groupBytes(r.targets.size(), 0);
    // Bands of one group share its budget, so their bytes are added before the comparison: with
    // the map 0, 1, 1 bands 1 and 2 together may use 300.
    for (uint16_t b = 0; b < 3; ++b) groupBytes[r.map[b]] += counting.perBand[b];
    for (uint16_t b = 0; b < 3; ++b) {
      SCOPED_TRACE(b);
      const int64_t t = r.targets[r.map[b]];
      // A group without a limit must keep each plane of the source, so the count is compared
      // exactly.
      if (t < 1) EXPECT_EQ(counting.planes[b], sourcePlanes[b]);
      else EXPECT_LE(groupBytes[r.map[b]], t);
    }
  }
}

TEST(RateAllocation, PerBandRefusesABandMappedToNoGroup) {
  const auto info = makeInfo(16, 16, 3);
  // Two groups allow only the numbers 0 and 1. Band 1 is mapped to 2, which would read past the
  // end of targets, so init has to refuse the map.
  const uint16_t map[3] = {0, 2, 1};
  const int64_t targets[2] = {10, 10};
  ZG3OptAlgTwoPassPerBand alg;
  EXPECT_EQ(alg.init(info.get(), info.get(), nullptr, 2, map, targets), KX_STS_ZorbelBadArgument);
}

}  // namespace
