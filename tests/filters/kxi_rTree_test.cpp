/*
 * Checks an R-tree of boxes with ids by running inserts, searches and removals and comparing the
 * answers with a plain scan over the same entries. Results arrive through callbacks, where a
 * status of 0 goes on and another value stops the walk, so small collector types gather them for
 * comparison. Besides the answers, checkNode() walks the nodes themselves and verifies levels,
 * fill limits and covering boxes, since a wrong box may show up in few searches. The last tests
 * cover the conversion between image scenes and ground rectangles.
 */
#include "filters/kxi_rTree.h"

#include "image/kxi_geoCoord.h"
#include "image/kxi_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace Kestrimond;

namespace {

using Box = KXIGeomBBox<double>;

// Keeps ids and overlaps in the order found, so the same index in both vectors belongs to one
// entry.
struct Collect : KXIRTree::SearchBBoxCallback {
  std::vector<unsigned> ids;
  std::vector<Box> overlaps;
  KX_STATUS found(unsigned id, const Box&, const Box& overlap) override {
    ids.push_back(id);
    overlaps.push_back(overlap);
    return 0;
  }
};

struct CollectPoint : KXIRTree::SearchPointCallback {
  std::vector<unsigned> ids;
  KX_STATUS found(unsigned id, const Box&, const KXIGeomPoint<double>&) override {
    ids.push_back(id);
    return 0;
  }
};

// The map would hide an entry visited twice, so the calls are counted separately.
struct CollectAll : KXIRTree::EnumerateCallback {
  std::map<unsigned, Box> seen;
  int calls = 0;
  KX_STATUS visited(unsigned id, const Box& box) override {
    seen[id] = box;
    ++calls;
    return 0;
  }
};

// Returns 77 on the n-th hit. Any further call would take left below zero, which shows whether the
// walk really ended.
struct StopAfter : KXIRTree::SearchBBoxCallback {
  int left;
  explicit StopAfter(int n) : left(n) {}
  KX_STATUS found(unsigned, const Box&, const Box&) override { return --left == 0 ? 77u : 0u; }
};

// Counts shared edges and corners as overlap, as the tree's own search does.
bool overlapsBrute(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

Box randomBox(std::mt19937& rng) {
  std::uniform_real_distribution<double> pos(0.0, 1000.0);
  std::uniform_real_distribution<double> size(0.0, 60.0);
  const double x = pos(rng);
  const double y = pos(rng);
  return Box(x, y, x + size(rng), y + size(rng));
}

// Checks the structural invariants and returns the number of leaf entries.
int checkNode(const KXIRTree::Node& n, bool isRoot, int expectLevel) {
  if (expectLevel >= 0) {
    EXPECT_EQ(n.level, expectLevel);
  }
  EXPECT_LE(n.count, KXIRTree::MaxBranches);
  if (!isRoot) {
    EXPECT_GE(n.count, KXIRTree::MinBranches);
  }
  if (n.level == 0) return n.count;
  int entries = 0;
  for (int i = 0; i < n.count; ++i) {
    const KXIRTree::Node& c = *n.branches[i].child;
    Box cover = c.branches[0].box;
    for (int k = 1; k < c.count; ++k) {
      cover.x0 = std::min(cover.x0, c.branches[k].box.x0);
      cover.y0 = std::min(cover.y0, c.branches[k].box.y0);
      cover.x1 = std::max(cover.x1, c.branches[k].box.x1);
      cover.y1 = std::max(cover.y1, c.branches[k].box.y1);
    }
    // The box must be exact, not just large enough: one left too large after a removal would still
    // give correct searches, but would make them visit needless nodes.
    EXPECT_TRUE(cover == n.branches[i].box) << "branch box is not the cover of its child";
    entries += checkNode(c, false, n.level - 1);
  }
  return entries;
}

// Goes through a set to be independent of the visiting order, and compares the sizes first because
// the set would swallow duplicates.
std::set<unsigned> searchIds(const KXIRTree& tree, const Box& q) {
  Collect c;
  EXPECT_EQ(tree.search(q, c), 0u);
  std::set<unsigned> ids(c.ids.begin(), c.ids.end());
  EXPECT_EQ(ids.size(), c.ids.size()) << "an entry was reported twice";
  return ids;
}

std::set<unsigned> bruteIds(const std::map<unsigned, Box>& entries, const Box& q) {
  std::set<unsigned> ids;
  for (const auto& [id, box] : entries)
    if (overlapsBrute(box, q)) ids.insert(id);
  return ids;
}

}  // namespace

TEST(KXIRTree, EmptyTreeHasZeroBoxAndFindsNothing) {
  KXIRTree tree;
  EXPECT_TRUE(tree.getBBox() == Box(0, 0, 0, 0));
  Collect c;
  EXPECT_EQ(tree.search(Box(-1e9, -1e9, 1e9, 1e9), c), 0u);
  EXPECT_TRUE(c.ids.empty());
  CollectAll all;
  EXPECT_EQ(tree.enumerate(all), 0u);
  EXPECT_EQ(all.calls, 0);
}

TEST(KXIRTree, EleventhEntrySplitsTheRootIntoTwoLeaves) {
  KXIRTree tree;
  // Ten entries are the most one node holds, so the root is still a leaf after this loop.
  for (unsigned i = 0; i < 10; ++i) ASSERT_EQ(tree.insert(Box(i * 10.0, 0, i * 10.0 + 5, 5), i), 0u);
  EXPECT_EQ(tree.getRoot()->level, 0);
  EXPECT_EQ(tree.getRoot()->count, 10);
  ASSERT_EQ(tree.insert(Box(100, 0, 105, 5), 10), 0u);
  const KXIRTree::Node& root = *tree.getRoot();
  ASSERT_EQ(root.level, 1);
  ASSERT_EQ(root.count, 2);
  for (int g = 0; g < 2; ++g) {
    // Neither half may fall below 4 entries, so of 11 the other can have at most 7.
    EXPECT_GE(root.branches[g].child->count, 4);
    EXPECT_LE(root.branches[g].child->count, 7);
  }
  EXPECT_EQ(root.branches[0].child->count + root.branches[1].child->count, 11);
  EXPECT_EQ(checkNode(root, true, 1), 11);
  // Points far apart on a line: the seeds are the two ends, and each group keeps
  // one side, so the two leaves do not overlap.
  const Box a = root.branches[0].box;
  const Box b = root.branches[1].box;
  EXPECT_TRUE(a.x1 < b.x0 || b.x1 < a.x0);
}

TEST(KXIRTree, EqualBoxesSplitByIndexOrderAndTieRule) {
  // All measures and enlargements equal: seeds are entries 0 and 1; every pick is a
  // tie, and the tie group alternates by the rule "B when not larger and not fuller".
  KXIRTree tree;
  for (unsigned i = 0; i < 11; ++i) ASSERT_EQ(tree.insert(Box(0, 0, 1, 1), i), 0u);
  const KXIRTree::Node& root = *tree.getRoot();
  ASSERT_EQ(root.count, 2);
  std::set<unsigned> a, b;
  for (int k = 0; k < root.branches[0].child->count; ++k) a.insert(root.branches[0].child->branches[k].id);
  for (int k = 0; k < root.branches[1].child->count; ++k) b.insert(root.branches[1].child->branches[k].id);
  // The seeds start the two groups and stay in them: entry 0 in the first node, entry 1 in the
  // second, whatever the ties decide for the rest.
  EXPECT_TRUE(a.count(0));
  EXPECT_TRUE(b.count(1));
  EXPECT_EQ(a.size() + b.size(), 11u);
  EXPECT_GE(std::min(a.size(), b.size()), 4u);
}

TEST(KXIRTree, TouchingBoxIsFoundWithEmptyOverlap) {
  KXIRTree tree;
  ASSERT_EQ(tree.insert(Box(0, 0, 10, 10), 3), 0u);
  Collect c;
  ASSERT_EQ(tree.search(Box(10, 2, 20, 8), c), 0u);
  ASSERT_EQ(c.ids.size(), 1u);
  EXPECT_EQ(c.ids[0], 3u);
  // The overlap is the larger of the lower bounds and the smaller of the upper ones: x from max(0,
  // 10) to min(10, 20), which leaves zero width, and y from 2 to 8. Callers that need a real area
  // must test for this themselves.
  EXPECT_TRUE(c.overlaps[0] == Box(10, 2, 10, 8));
}

TEST(KXIRTree, CallbackStatusStopsTheWalk) {
  KXIRTree tree;
  for (unsigned i = 0; i < 30; ++i) ASSERT_EQ(tree.insert(Box(i, i, i + 1, i + 1), i), 0u);
  StopAfter stop(3);
  // The query covers all 30 entries, so only the callback's status can end the search at the third
  // hit.
  EXPECT_EQ(tree.search(Box(-100, -100, 100, 100), stop), 77u);
  EXPECT_EQ(stop.left, 0);
}

TEST(KXIRTree, RandomInsertSearchRemoveAgreeWithBruteForce) {
  // A fixed seed keeps the sequence repeatable, so a failure can be run again.
  std::mt19937 rng(12345);
  KXIRTree tree;
  std::map<unsigned, Box> entries;
  for (unsigned i = 0; i < 600; ++i) {
    const Box b = randomBox(rng);
    ASSERT_EQ(tree.insert(b, i), 0u);
    entries[i] = b;
  }
  EXPECT_EQ(checkNode(*tree.getRoot(), true, -1), 600);
  // A root with one level of leaves holds at most 10 * 10 = 100 entries, so 600 need at least
  // level 2.
  EXPECT_GE(tree.getRoot()->level, 2);

  for (int q = 0; q < 200; ++q) {
    const Box query = randomBox(rng);
    EXPECT_EQ(searchIds(tree, query), bruteIds(entries, query));
  }
  std::uniform_real_distribution<double> pos(0.0, 1000.0);
  for (int q = 0; q < 100; ++q) {
    const KXIGeomPoint<double> p(pos(rng), pos(rng));
    CollectPoint c;
    ASSERT_EQ(tree.search(p, c), 0u);
    std::set<unsigned> got(c.ids.begin(), c.ids.end()), want;
    // Points on an edge count as inside, the same closed bounds as for boxes.
    for (const auto& [id, b] : entries)
      if (b.x0 <= p.x && p.x <= b.x1 && b.y0 <= p.y && p.y <= b.y1) want.insert(id);
    EXPECT_EQ(got, want);
  }

  // Remove two thirds in random order; the tree keeps its invariants and answers
  // like brute force after every batch.
  std::vector<unsigned> order;
  for (const auto& e : entries) order.push_back(e.first);
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t k = 0; k < 400; ++k) {
    const unsigned id = order[k];
    // The box guides the descent and the id selects the entry, so the box it was inserted with is
    // passed along.
    ASSERT_EQ(tree.remove(entries[id], id), 0u);
    entries.erase(id);
    // True after 50, 100 and so on up to 400 removals, which gives eight checks of a shrinking
    // tree.
    if (k % 50 == 49) {
      EXPECT_EQ(checkNode(*tree.getRoot(), true, -1), static_cast<int>(entries.size()));
      for (int q = 0; q < 20; ++q) {
        const Box query = randomBox(rng);
        EXPECT_EQ(searchIds(tree, query), bruteIds(entries, query));
      }
    }
  }
  CollectAll all;
  ASSERT_EQ(tree.enumerate(all), 0u);
  EXPECT_EQ(all.seen, entries);

  // Starts from a real entry, not from a zero box, which would wrongly pull the union towards the
  // origin. After the removals the tree's box must have shrunk to the entries left.
  Box want = entries.begin()->second;
  for (const auto& [id, b] : entries) {
    want.x0 = std::min(want.x0, b.x0);
    want.y0 = std::min(want.y0, b.y0);
    want.x1 = std::max(want.x1, b.x1);
    want.y1 = std::max(want.y1, b.y1);
  }
  EXPECT_TRUE(tree.getBBox() == want);

  for (const auto& [id, b] : std::map<unsigned, Box>(entries)) ASSERT_EQ(tree.remove(b, id), 0u);
  // Removing the last entries must also lower the tree's height again, down to an empty leaf as
  // root.
  EXPECT_EQ(tree.getRoot()->count, 0);
  EXPECT_EQ(tree.getRoot()->level, 0);
  EXPECT_TRUE(tree.getBBox() == Box(0, 0, 0, 0));
}

TEST(KXIRTree, RemovingAnUnknownIdChangesNothing) {
  KXIRTree tree;
  for (unsigned i = 0; i < 25; ++i) ASSERT_EQ(tree.insert(Box(i, 0, i + 1, 1), i), 0u);
  // The box overlaps every entry, so the search reaches them all and only the id fails to match.
  // The call still returns 0: not finding an entry is no error.
  EXPECT_EQ(tree.remove(Box(-1, -1, 100, 100), 999), 0u);
  CollectAll all;
  ASSERT_EQ(tree.enumerate(all), 0u);
  EXPECT_EQ(all.calls, 25);
  // A box that misses the entry does not reach it either.
  EXPECT_EQ(tree.remove(Box(500, 500, 501, 501), 4), 0u);
  // A query of zero width at x = 4.5 lies inside entry 4, which spans 4 to 5, and touches no
  // neighbour.
  EXPECT_EQ(searchIds(tree, Box(4.5, 0, 4.5, 1)).count(4), 1u);
}

TEST(KXIRTree, UnderfullLeafIsDissolvedAndItsEntriesReinserted) {
  KXIRTree tree;
  for (unsigned i = 0; i < 11; ++i) ASSERT_EQ(tree.insert(Box(i * 10.0, 0, i * 10.0 + 5, 5), i), 0u);
  const KXIRTree::Node* small = tree.getRoot()->branches[0].child;
  if (tree.getRoot()->branches[1].child->count < small->count) small = tree.getRoot()->branches[1].child;
  std::vector<unsigned> ids;
  // The ids are copied first because the leaf that small points to can be gone once a removal
  // dissolves it.
  for (int k = 0; k < small->count; ++k) ids.push_back(small->branches[k].id);
  // Take the smaller leaf down to 3 entries: it dissolves and the root keeps one
  // leaf holding everything.
  std::map<unsigned, Box> left;
  for (unsigned i = 0; i < 11; ++i) left[i] = Box(i * 10.0, 0, i * 10.0 + 5, 5);
  // The smaller of two leaves with 11 entries has 4 or 5, so one or two removals bring it to 3,
  // below the minimum of 4. The 9 or 10 entries left fit into one node.
  while (ids.size() > 3) {
    const unsigned id = ids.back();
    ids.pop_back();
    ASSERT_EQ(tree.remove(left[id], id), 0u);
    left.erase(id);
  }
  EXPECT_EQ(checkNode(*tree.getRoot(), true, -1), static_cast<int>(left.size()));
  CollectAll all;
  ASSERT_EQ(tree.enumerate(all), 0u);
  EXPECT_EQ(all.seen, left);
  // The three survivors of the dissolved leaf are the ones that had to be inserted again, so each
  // is looked up by itself.
  for (unsigned id : ids) EXPECT_EQ(searchIds(tree, left[id]).count(id), 1u);
}

TEST(KXIRTree, RemoveAllLeavesAnEmptyUsableTree) {
  KXIRTree tree;
  for (unsigned i = 0; i < 120; ++i) ASSERT_EQ(tree.insert(Box(i, i, i + 2, i + 2), i), 0u);
  tree.removeAll();
  EXPECT_EQ(tree.getRoot()->level, 0);
  EXPECT_EQ(tree.getRoot()->count, 0);
  // The tree must accept entries again after being cleared, and the search below must not find any
  // of the old ones.
  ASSERT_EQ(tree.insert(Box(1, 1, 2, 2), 7), 0u);
  EXPECT_EQ(searchIds(tree, Box(0, 0, 3, 3)), std::set<unsigned>{7});
}

TEST(KXIRTree, MeasureIsTheCircleAreaWithTheFixedConstant) {
  // The squared diagonal, 3 * 3 + 4 * 4 = 25, is multiplied by the constant. It has to be this
  // exact literal: pi / 4 at full precision is 0.78539816... and would not compare equal.
  EXPECT_DOUBLE_EQ(KXIRTree::measure(Box(0, 0, 3, 4)), 25 * 0.78539825);
}

TEST(KXIRTree, ScenesAndGroundRectanglesConvertBothWays) {
  // Resolutions 2 and -3 differ in size and sign, so swapped axes or a missed flip show up. Scene
  // (1, 2, 3, 4) gives x from 100 + 1 * 2 to 100 + 4 * 2 and y from 200 - 6 * 3 to 200 - 2 * 3. At
  // magnification 0.5 the 10 pixels count as 20 at full size, so x reaches 140.
  const KXIGeoCoord geo(100.0, 200.0, 2.0, -3.0, 0.0, 0.0, nullptr);
  struct Case {
    KXIScene scene;
    Box box;
  } cases[] = {
      {KXIScene(1, 2, 3, 4, 1.0), Box(102, 182, 108, 194)},
      {KXIScene(0, 0, 10, 10, 0.5), Box(100, 140, 140, 200)},
      {KXIScene(5, 0, 1, 1, 1.0), Box(110, 197, 112, 200)},
  };
  for (const Case& c : cases) {
    const Box box = KXIRTree::sceneToRect(c.scene, geo);
    EXPECT_DOUBLE_EQ(box.x0, c.box.x0);
    EXPECT_DOUBLE_EQ(box.y0, c.box.y0);
    EXPECT_DOUBLE_EQ(box.x1, c.box.x1);
    EXPECT_DOUBLE_EQ(box.y1, c.box.y1);
    // Converting back at the scene's own magnification must give the same scene, so the two
    // functions are exact inverses for these cases.
    EXPECT_EQ(KXIRTree::rectToScene(box, geo, c.scene.getMag()), c.scene);
  }
  // A rotated grid puts the extremes at other corners.
  const KXIGeoCoord rotated(0.0, 0.0, 1.0, -1.0, 1.0, 1.0, nullptr);
  // With rotation terms of 1, x is col + row and y is col - row. The corners (0, 0), (2, 0), (0,
  // 2) and (2, 2) give x of 0, 2, 2, 4 and y of 0, 2, -2, 0, so two opposite corners alone would
  // miss the range of y.
  const Box box = KXIRTree::sceneToRect(KXIScene(0, 0, 2, 2, 1.0), rotated);
  EXPECT_DOUBLE_EQ(box.x0, 0.0);
  EXPECT_DOUBLE_EQ(box.x1, 4.0);
  EXPECT_DOUBLE_EQ(box.y0, -2.0);
  EXPECT_DOUBLE_EQ(box.y1, 2.0);
}
