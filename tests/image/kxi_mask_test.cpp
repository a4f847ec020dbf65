/*
 * Checks a mask stored as rows of column runs, and the helper that builds such rows. Most tests
 * draw a mask as text, run an operation and compare the result as text or as lists of runs. The
 * helper collects runs in a working row between beginRow and endRow, which hands the finished row
 * to the caller. Connected components label each run with a group number, and island removal works
 * on areas of connected pixels. Both ends of a run belong to it.
 */
#include "image/kxi_mask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/kxi_maskHelper.h"
#include "support/kxt_maskPicture.h"
#include "support/kx_utilException.h"

using namespace Kestrimond;

namespace {

// A fatal assertion needs a function returning void, and it leaves only this helper, not the
// calling test.
void fromPicture(KXIMask& mask, const std::vector<std::string>& picture) {
  ASSERT_EQ(kxt::maskFromPicture(mask, picture), 0u);
}

std::vector<std::string> toPicture(const KXIMask& mask, size_t width) {
  return kxt::maskPicture(mask, static_cast<unsigned>(width));
}

// Writes the dump to a temporary file and reads it back from the start. The character is kept as
// an int so that EOF stays distinct from a byte of 255.
std::string dumpText(const KXIMask& mask, uint32_t** groups) {
  FILE* file = tmpfile();
  mask.dump(file, groups);
  std::string text;
  rewind(file);
  for (int ch; (ch = fgetc(file)) != EOF;) text.push_back(static_cast<char>(ch));
  fclose(file);
  return text;
}

using Runs = std::vector<std::pair<int, int>>;

// A null row, which is how a mask reports an empty one, gives an empty list.
Runs runsOf(const KXIMask::Row* row) {
  Runs runs;
  if (row)
    for (const KXIMask::Run* r = row->head(); r != row->end(); ++r) runs.push_back({r->start, r->end});
  return runs;
}

// The caller owns the new row and must pass it to setRow or free it with dealloc.
KXIMask::Row* rowOf(const Runs& runs) {
  KXIMask::Row* row = KXIMask::Row::alloc(static_cast<int32_t>(runs.size()));
  for (size_t i = 0; i < runs.size(); ++i) row->head()[i] = {runs[i].first, runs[i].second};
  return row;
}

// With no pixels, the support is an inside-out rectangle: the lower corner holds the largest int
// and the upper corner the smallest.
TEST(KXIMaskTest, EmptyMask) {
  KXIMask mask;
  EXPECT_EQ(mask.getArea(), 0.0);
  const auto support = mask.getSupport();
  EXPECT_EQ(support, (KXIGeomRect<int, true>(2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1)));
  EXPECT_FALSE(mask(0, 0));
  EXPECT_FALSE(mask(-1, 0));
  EXPECT_EQ(mask.getRow(0), nullptr);
}

// setRow takes over the row it is given even when it does not store it, so the test must not free
// it.
TEST(KXIMaskTest, SetRowWithoutRunsLeavesTheRowEmpty) {
  KXIMask mask;
  ASSERT_EQ(mask.init(2), 0u);
  mask.setRow(0, KXIMask::Row::alloc(0));  // freed, not stored (ASan checks the leak)
  EXPECT_EQ(mask.getRow(0), nullptr);
  mask.setRow(5, rowOf({{1, 2}}));  // beyond the mask: freed
  EXPECT_EQ(mask.getArea(), 0.0);
}

TEST(KXIMaskTest, MembershipAreaSupportAndCopy) {
  KXIMask mask;
  fromPicture(mask, {"......", "..###.", "......", "#..#.#"});
  EXPECT_EQ(mask.getArea(), 6.0);
  // The rectangle is given as columns 0 to 5 and rows 1 to 3, ends included; the blank top row
  // does not count.
  EXPECT_EQ(mask.getSupport(), (KXIGeomRect<int, true>(0, 1, 5, 3)));
  struct Case {
    int row, col;
    bool in;
  };
  const Case cases[] = {{1, 1, false}, {1, 2, true}, {1, 4, true}, {1, 5, false}, {-1, 2, false},
                        {4, 0, false}, {3, 5, true}, {3, 4, false}, {0, 2, false}};
  for (const Case& c : cases) EXPECT_EQ(mask(c.row, c.col), c.in) << c.row << "," << c.col;
  KXIMask copy;
  ASSERT_EQ(copy.copy(mask), 0u);
  EXPECT_EQ(toPicture(copy, 6), toPicture(mask, 6));
  // The copy must have rows of its own, or freeing both masks would free the same row twice.
  EXPECT_NE(copy.getRow(1), mask.getRow(1));
}

TEST(KXIMaskTest, ScaleIsNotSupported) {
  KXIMask mask, other;
  fromPicture(mask, {"##"});
  fromPicture(other, {"..#", "#.."});
  // The refusal is reported as status 1, and the mask keeps its previous content.
  EXPECT_EQ(mask.scale(other, 2.0, 2.0), 1u);
  EXPECT_EQ(toPicture(mask, 2), std::vector<std::string>{"##"});
}

TEST(KXIMaskTest, RowSetOperations) {
  struct Case {
    Runs a, b, intersection, unionRuns;
  };
  // Runs that only touch, such as 0-4 and 5-9, stay apart in a union; they are joined when they
  // share a column, as 0-4 and 4-9 do.
  const Case cases[] = {
      {{{0, 4}}, {{5, 9}}, {}, {{0, 4}, {5, 9}}},
      {{{0, 4}}, {{4, 9}}, {{4, 4}}, {{0, 9}}},
      {{{0, 9}}, {{2, 3}}, {{2, 3}}, {{0, 9}}},
      {{{0, 3}, {6, 9}}, {{2, 7}}, {{2, 3}, {6, 7}}, {{0, 9}}},
      {{{0, 1}, {5, 6}, {10, 12}}, {{1, 5}, {12, 20}}, {{1, 1}, {5, 5}, {12, 12}}, {{0, 6}, {10, 20}}},
      {{}, {{3, 4}}, {}, {{3, 4}}},
  };
  for (const Case& c : cases) {
    KXIMask::Row* a = rowOf(c.a);
    KXIMask::Row* b = rowOf(c.b);
    KXIMaskHelper helper;
    helper.beginRow();
    helper.addRowIntersection(a, b);
    EXPECT_EQ(runsOf(helper.getRow()), c.intersection);
    helper.beginRow();
    helper.addRowUnion(a, b);
    EXPECT_EQ(runsOf(helper.getRow()), c.unionRuns);
    helper.beginRow();
    // The union is repeated with the operands swapped, since the result may not depend on which
    // row comes first.
    helper.addRowUnion(b, a);
    EXPECT_EQ(runsOf(helper.getRow()), c.unionRuns);
    // The helper only reads its operands, so the test still owns both rows.
    KXIMask::Row::dealloc(a);
    KXIMask::Row::dealloc(b);
  }
}

// Inversion gives the gaps between runs, clipped to the columns from start to end. Runs 2-3 and
// 6-7 within 0 to 9 leave 0-1, 4-5 and 8-9. A null row counts as empty and gives the full range,
// while a start beyond the end gives nothing. In the last case the run ends at the largest int,
// where stepping to the next column would overflow.
TEST(KXIMaskTest, InvertedRows) {
  struct Case {
    Runs row;
    bool null;
    int start, end;
    Runs expected;
  };
  const Case cases[] = {
      {{{2, 3}, {6, 7}}, false, 0, 9, {{0, 1}, {4, 5}, {8, 9}}},
      {{}, true, 0, 9, {{0, 9}}},
      {{{1, 2}}, false, 5, 4, {}},
      {{{0, 1}, {6, 7}}, false, 4, 9, {{4, 5}, {8, 9}}},
      {{{0, 9}}, false, 2, 5, {}},
      {{{-3, 2147483647}}, false, 0, 2147483647, {}},
  };
  for (const Case& c : cases) {
    KXIMask::Row* row = c.null ? nullptr : rowOf(c.row);
    KXIMaskHelper helper;
    helper.beginRow();
    helper.addInvertedRow(row, c.start, c.end);
    EXPECT_EQ(runsOf(helper.getRow()), c.expected) << c.start << ".." << c.end;
    KXIMask::Row::dealloc(row);
  }
}

// Runs 0-2 and 1-5 overlap and become 0-5, while 7-8 stays separate. The return value is the
// number of runs left.
TEST(KXIMaskTest, ColumnUnionJoinsOverlapsInPlace) {
  KXIMaskHelper helper;
  helper.beginRow();
  helper.addRun(0, 2);
  helper.addRun(1, 5);
  helper.addRun(7, 8);
  EXPECT_EQ(helper.colUnion(), 2);
  EXPECT_EQ(runsOf(helper.getRow()), (Runs{{0, 5}, {7, 8}}));
}

TEST(KXIMaskTest, HelperGrowsInStepsOf256) {
  KXIMaskHelper helper;
  helper.beginRow();
  EXPECT_EQ(helper.getCapacity(), 256u);
  // Single-column runs at even columns up to 510 never touch, so they exactly fill the first 256
  // places. The next run has to trigger the growth.
  for (int i = 0; i < 256; ++i) helper.addRun(2 * i, 2 * i);
  EXPECT_EQ(helper.getCapacity(), 256u);
  helper.addRun(1000, 1000);
  EXPECT_EQ(helper.getCapacity(), 512u);
  KXIMask::Row* row = helper.endRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->getNumRuns(), 257);
  EXPECT_EQ(row->tail()->start, 1000);
  KXIMask::Row::dealloc(row);
  helper.beginRow();
  // A working row without runs ends as null, matching how a mask stores empty rows.
  EXPECT_EQ(helper.endRow(), nullptr);
}

TEST(KXIMaskTest, FailedGrowKeepsTheWorkingRow) {
  KXIMaskHelper helper;
  helper.beginRow();
  helper.addRun(3, 4);
  // More runs than a row can count: the growth fails and must leave the working row
  // owned and intact, so that the helper still works and is freed exactly once.
  try {
    helper.grow(0x80000000u);
    FAIL() << "grow did not throw";
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 8u);
  }
  EXPECT_EQ(runsOf(helper.getRow()), (Runs{{3, 4}}));
  helper.addRun(6, 7);
  KXIMask::Row* row = helper.endRow();
  EXPECT_EQ(runsOf(row), (Runs{{3, 4}, {6, 7}}));
  KXIMask::Row::dealloc(row);
}

// The result takes the larger height, here 5. Rows that only one mask has are empty in the
// intersection and taken over unchanged in the union.
TEST(KXIMaskTest, MaskIntersectionAndUnionOfDifferentHeights) {
  KXIMask a, b, both, either;
  fromPicture(a, {"###...", "..###.", "#....#"});
  fromPicture(b, {".##...", "....##", "......", "#.#...", "..##.."});
  ASSERT_EQ(both.intersection(a, b), 0u);
  EXPECT_EQ(both.getNumRows(), 5u);
  EXPECT_EQ(toPicture(both, 6), (std::vector<std::string>{".##...", "....#.", "......", "......", "......"}));
  ASSERT_EQ(either.Union(a, b), 0u);
  EXPECT_EQ(toPicture(either, 6), (std::vector<std::string>{"###...", "..####", "#....#", "#.#...", "..##.."}));
  // The operand may also be the result.
  ASSERT_EQ(a.Union(a, b), 0u);
  EXPECT_EQ(toPicture(a, 6), toPicture(either, 6));
}

// Empty rows are left out, so the text starts at row 3. With groups, each run is followed by its
// group number in parentheses.
TEST(KXIMaskTest, DumpText) {
  KXIMask mask;
  fromPicture(mask, {"", "", "", "#####..###"});
  EXPECT_EQ(dumpText(mask, nullptr), "3: (0 => 4) (7 => 9)\n");
  uint32_t** groups = nullptr;
  uint32_t numGroups = 0;
  ASSERT_EQ(mask.findConnectedComponents(groups, numGroups), 0u);
  EXPECT_EQ(dumpText(mask, groups), "3: (0 => 4 (0)) (7 => 9 (1))\n");
  mask.deallocGroups(groups);
}

// The label of run i in row r is groups[r][i]. Final numbers run from 0 without gaps, even after
// provisional groups have been joined.
TEST(KXIMaskTest, ConnectedComponents) {
  struct Case {
    std::vector<std::string> picture;
    uint32_t numGroups;
    std::vector<std::vector<uint32_t>> groups;  // per row, per run
  };
  const Case cases[] = {
      // Two runs of one row both touching one run below form one group.
      {{"##.##", "#####"}, 1, {{0, 0}, {0}}},
      // Diagonal contact does not join.
      {{"#.", ".#"}, 2, {{0}, {1}}},
      // A U shape is joined late: both arms end up in group 0, the next blob is 1.
      {{"#.#.#", "#.#..", "###.."}, 2, {{0, 0, 1}, {0, 0}, {0}}},
      // An empty row separates.
      {{"##", "", "##"}, 2, {{0}, {}, {1}}},
      // Joins through a chain across several labels.
      {{"#.#.#", "#####"}, 1, {{0, 0, 0}, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture[0]);
    KXIMask mask;
    fromPicture(mask, c.picture);
    uint32_t** groups = nullptr;
    uint32_t numGroups = 0;
    ASSERT_EQ(mask.findConnectedComponents(groups, numGroups), 0u);
    EXPECT_EQ(numGroups, c.numGroups);
    // Only labels listed in the case are read, so nothing is looked up for an empty row.
    for (size_t r = 0; r < c.groups.size(); ++r)
      for (size_t i = 0; i < c.groups[r].size(); ++i) EXPECT_EQ(groups[r][i], c.groups[r][i]) << r << "/" << i;
    mask.deallocGroups(groups);
  }
}

// An island goes when its area is at most the limit. The picture has three single pixels, a bar of
// 3 and a block of 4, so limits 1, 3 and 4 each remove one more size, and 0 removes nothing.
TEST(KXIMaskTest, RemoveIslands) {
  const std::vector<std::string> picture = {"#...##", "....##", "..#...", "......", "###..#"};
  struct Case {
    uint32_t maxArea;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, picture},
      {1, {"....##", "....##", "......", "......", "###..."}},
      {3, {"....##", "....##", "......", "......", "......"}},
      {4, {"......", "......", "......", "......", "......"}},
  };
  for (const Case& c : cases) {
    KXIMask mask;
    fromPicture(mask, picture);
    ASSERT_EQ(mask.removeIslands(c.maxArea), 0u);
    EXPECT_EQ(toPicture(mask, 6), c.expected) << "max area " << c.maxArea;
  }
}

}  // namespace
