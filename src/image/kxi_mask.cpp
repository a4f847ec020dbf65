/*
 * Stores a binary image as one heap block of runs per row and does its work run by run instead of
 * pixel by pixel. Operations that produce rows build each one in a KXIMaskHelper and hand the
 * exact-size result to setRow, which takes over the memory. Island removal first labels connected
 * runs through a union-find table, then sums the area of each label and rebuilds the rows. Group
 * numbers live outside the mask in arrays that match its rows and runs by index, so they describe
 * the mask only until its rows change.
 */
#include "image/kxi_mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/kxi_maskHelper.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Bytes of a row block of n runs; 0 when n is negative.
size_t rowBytes(int32_t n) {
  if (n < 0) return 0;
  return sizeof(KXIMask::Row) + static_cast<size_t>(n) * sizeof(KXIMask::Run);
}

bool hasRuns(const KXIMask::Row* row) { return row && row->getNumRuns() > 0; }

}  // namespace

// ---------------------------------------------------------------- Row

const KXIMask::Run* KXIMask::Row::begin(int32_t col) const {
  // A linear scan that relies on the sort order: the first run ending at or after col is the only
  // one that could contain it or, failing that, the next one to the right.
  const Run* run = head();
  const Run* last = end();
  while (run != last && run->end < col) ++run;
  return run;
}

KXIMask::Row* KXIMask::Row::copy() const {
  Row* row = alloc(m_numRuns);
  if (row && m_numRuns > 0) std::memcpy(row->head(), head(), static_cast<size_t>(m_numRuns) * sizeof(Run));
  return row;
}

// Sets the count but leaves the runs uninitialised; the caller fills all n of them or lowers the
// count.
KXIMask::Row* KXIMask::Row::alloc(int32_t n) {
  if (n < 0) return nullptr;
  Row* row = static_cast<Row*>(std::malloc(rowBytes(n)));
  if (row) row->m_numRuns = n;
  return row;
}

KXIMask::Row* KXIMask::Row::realloc(Row* row, int32_t n) {
  if (n < 0) return nullptr;
  return static_cast<Row*>(std::realloc(row, rowBytes(n)));
}

void KXIMask::Row::dealloc(Row* row) { std::free(row); }

// ---------------------------------------------------------------- KXIMask

KXIMask::KXIMask() : m_numRows(0), m_rows(nullptr) {}

KXIMask::~KXIMask() { clear(); }

void KXIMask::clear() {
  for (uint32_t r = 0; r < m_numRows; ++r) Row::dealloc(m_rows[r]);
  delete[] m_rows;
  m_rows = nullptr;
  m_numRows = 0;
}

// Exchanges pointers only, so it cannot fail and no row is copied.
void KXIMask::swap(KXIMask& other) {
  std::swap(m_numRows, other.m_numRows);
  std::swap(m_rows, other.m_rows);
}

KX_STATUS KXIMask::init(uint32_t numRows) {
  clear();
  if (numRows == 0) return KX_STS_Success;
  // The row pointers start as null, so an untouched row counts as empty and can be passed to
  // dealloc. The row count is set only after the allocation succeeded, which keeps clear() from
  // walking an array that does not exist.
  m_rows = new (std::nothrow) Row*[numRows]();
  if (!m_rows) return KX_STS_OutOfMemory;
  m_numRows = numRows;
  return KX_STS_Success;
}

// The row is released here even when i is out of range, so a caller must not use or free it after
// the call.
void KXIMask::setRow(uint32_t i, Row* row) {
  if (i >= m_numRows) {
    Row::dealloc(row);
    return;
  }
  Row::dealloc(m_rows[i]);
  // A block without runs is turned into null to keep the rule that a stored row has at least one
  // run.
  if (row && row->getNumRuns() <= 0) {
    Row::dealloc(row);
    row = nullptr;
  }
  m_rows[i] = row;
}

KX_STATUS KXIMask::copy(const KXIMask& other) {
  if (this == &other) return KX_STS_Success;
  // init sets this mask's rows to null first, so source rows without runs can simply be skipped.
  KX_STATUS status = init(other.m_numRows);
  if (status != KX_STS_Success) return status;
  for (uint32_t r = 0; r < m_numRows; ++r) {
    if (!hasRuns(other.m_rows[r])) continue;
    Row* row = other.m_rows[r]->copy();
    if (!row) return KX_STS_OutOfMemory;
    m_rows[r] = row;
  }
  return KX_STS_Success;
}

double KXIMask::getArea() const {
  double area = 0.0;
  for (uint32_t r = 0; r < m_numRows; ++r) {
    const Row* row = m_rows[r];
    if (!row) continue;
    for (const Run* run = row->head(); run != row->end(); ++run) {
      // Both ends are inclusive, so columns 3 to 5 count as 3. The subtraction runs in 64 bits
      // because a run across the whole int32 range would overflow 32.
      area += static_cast<double>(int64_t{run->end} - run->start + 1);
    }
  }
  return area;
}

KXIGeomRect<int, true> KXIMask::getSupport() const {
  // Starts inverted so that the first run replaces every edge. A mask without runs returns these
  // values unchanged, with x0 > x1 and y0 > y1, and callers have to recognise that as empty.
  KXIGeomRect<int, true> rect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
  for (uint32_t r = 0; r < m_numRows; ++r) {
    const Row* row = m_rows[r];
    if (!hasRuns(row)) continue;
    const int rowNumber = static_cast<int>(r);
    if (rect.y0 == INT32_MAX) rect.y0 = rowNumber;
    rect.y1 = rowNumber;
    // Runs are sorted and disjoint, so the first one holds the row's smallest column and the last
    // one its largest.
    rect.x0 = std::min(rect.x0, row->head()->start);
    rect.x1 = std::max(rect.x1, row->tail()->end);
  }
  return rect;
}

bool KXIMask::operator()(int32_t row, int32_t col) const {
  if (row < 0 || static_cast<uint32_t>(row) >= m_numRows) return false;
  const Row* r = m_rows[row];
  if (!r) return false;
  // begin() already ensures that the run ends at or after col, so only its start is left to test.
  // With runs 2-4 and 8-9, column 6 finds 8-9, which starts too late, and the answer is false.
  const Run* run = r->begin(col);
  return run != r->end() && run->start <= col;
}

KX_STATUS KXIMask::combine(const KXIMask& a, const KXIMask& b, bool unite) {
  if (this == &a || this == &b) {
    // The result must not overwrite an operand while it is read.
    KXIMask result;
    // The nested call writes to a separate mask and therefore takes the direct path below.
    // Swapping only on success leaves the operand intact when the call reports an error.
    KX_STATUS status = result.combine(a, b, unite);
    if (status == KX_STS_Success) swap(result);
    return status;
  }
  // The result has as many rows as the longer operand, for an intersection too.
  KX_STATUS status = init(std::max(a.m_numRows, b.m_numRows));
  if (status != KX_STS_Success) return status;
  KXIMaskHelper helper;
  const uint32_t common = std::min(a.m_numRows, b.m_numRows);
  const KXIMask& longer = a.m_numRows >= b.m_numRows ? a : b;
  // Rows beyond the shorter mask stay empty in an intersection and copy the longer
  // mask's rows in a union.
  const uint32_t rows = unite ? m_numRows : common;
  for (uint32_t r = 0; r < rows; ++r) {
    helper.beginRow();
    const Row* ra = r < common ? a.m_rows[r] : nullptr;
    const Row* rb = r < common ? b.m_rows[r] : nullptr;
    if (!unite) {
      if (hasRuns(ra) && hasRuns(rb)) helper.addRowIntersection(ra, rb);
    } else if (r >= common) {
      helper.addRow(longer.m_rows[r]);
    } else if (hasRuns(ra) && hasRuns(rb)) {
      helper.addRowUnion(ra, rb);
    } else {
      // When both rows are empty, addRow ignores its argument and endRow returns null, which
      // leaves the row empty.
      helper.addRow(hasRuns(ra) ? ra : rb);
    }
    setRow(r, helper.endRow());
  }
  return KX_STS_Success;
}

KX_STATUS KXIMask::intersection(const KXIMask& a, const KXIMask& b) { return combine(a, b, false); }

KX_STATUS KXIMask::Union(const KXIMask& a, const KXIMask& b) { return combine(a, b, true); }

KX_STATUS KXIMask::scale(const KXIMask&, double, double) { return KX_STS_Failure; }

void KXIMask::dump(FILE* file, uint32_t** groups) const {
  for (uint32_t r = 0; r < m_numRows; ++r) {
    const Row* row = m_rows[r];
    if (!hasRuns(row)) continue;
    std::fprintf(file, "%d:", static_cast<int>(r));
    for (int32_t i = 0; i < row->getNumRuns(); ++i) {
      const Run& run = row->head()[i];
      if (groups) {
        // The group is looked up by row and run index, so groups must come from this mask with its
        // present rows.
        std::fprintf(file, " (%d => %d (%d))", run.start, run.end, static_cast<int>(groups[r][i]));
      } else {
        std::fprintf(file, " (%d => %d)", run.start, run.end);
      }
    }
    std::fprintf(file, "\n");
  }
}

KX_STATUS KXIMask::allocGroups(uint32_t**& groups, uint32_t& total) const {
  // Summed in 64 bits so that the limit check below sees the true number instead of a wrapped one.
  uint64_t runs = 0;
  for (uint32_t r = 0; r < m_numRows; ++r) {
    if (m_rows[r]) runs += static_cast<uint32_t>(std::max(m_rows[r]->getNumRuns(), 0));
  }
  if (runs > UINT32_MAX) return KX_STS_OutOfMemory;
  groups = new (std::nothrow) uint32_t*[m_numRows > 0 ? m_numRows : 1];
  if (!groups) return KX_STS_OutOfMemory;
  uint32_t* values = new (std::nothrow) uint32_t[runs > 0 ? runs : 1]();
  if (!values) {
    delete[] groups;
    groups = nullptr;
    return KX_STS_OutOfMemory;
  }
  // groups[0] always holds the base of the value array, even for a mask without
  // rows, so that deallocGroups can free it.
  groups[0] = values;
  uint32_t* next = values;
  for (uint32_t r = 0; r < m_numRows; ++r) {
    // All rows share one value array. Rows with 2, 0 and 3 runs start at offsets 0, 2 and 2, for a
    // total of 5; the empty row's pointer equals the next row's and must not be read through.
    groups[r] = next;
    if (m_rows[r]) next += std::max(m_rows[r]->getNumRuns(), 0);
  }
  total = static_cast<uint32_t>(runs);
  return KX_STS_Success;
}

void KXIMask::deallocGroups(uint32_t** groups) const {
  if (!groups) return;
  // groups[0] is the start of the shared value array, so callers must not redirect it.
  delete[] groups[0];
  delete[] groups;
}

namespace {

// Union-find over run labels; a root is always the smallest label of its set.
class LabelTable {
public:
  uint32_t newLabel() {
    const uint32_t label = static_cast<uint32_t>(m_parent.size());
    try {
      if (label % 256 == 0) m_parent.reserve(static_cast<size_t>(label) + 256);
      m_parent.push_back(label);
    } catch (const std::bad_alloc&) {
      throw KXUtilException(KX_STS_OutOfMemory);
    }
    return label;
  }

  uint32_t root(uint32_t label) const {
    while (m_parent[label] != label) label = m_parent[label];
    return label;
  }

  // Joins the sets of a and b and returns the common root (the smaller one); every
  // entry on both paths is pointed straight at it.
  uint32_t unite(uint32_t a, uint32_t b) {
    const uint32_t ra = root(a);
    const uint32_t rb = root(b);
    const uint32_t smaller = std::min(ra, rb);
    compress(a, smaller);
    compress(b, smaller);
    m_parent[std::max(ra, rb)] = smaller;
    return smaller;
  }

  uint32_t size() const { return static_cast<uint32_t>(m_parent.size()); }

private:
  void compress(uint32_t label, uint32_t target) {
    while (m_parent[label] != label) {
      // The old parent is read before it is overwritten; otherwise the walk towards the root would
      // lose its way.
      const uint32_t next = m_parent[label];
      m_parent[label] = target;
      label = next;
    }
    m_parent[label] = target;
  }

  std::vector<uint32_t> m_parent;
};

}  // namespace

KX_STATUS KXIMask::findConnectedComponents(uint32_t**& groups, uint32_t& numGroups) const {
  uint32_t total = 0;
  KX_STATUS status = allocGroups(groups, total);
  if (status != KX_STS_Success) return status;

  LabelTable labels;
  try {
    for (uint32_t r = 0; r < m_numRows; ++r) {
      const Row* row = m_rows[r];
      if (!hasRuns(row)) continue;
      const Row* above = r > 0 ? m_rows[r - 1] : nullptr;
      // Labels are provisional during this pass. A later row may join two of them, so final
      // numbers are given only after all rows have been visited.
      uint32_t* rowLabels = groups[r];
      if (!hasRuns(above)) {
        for (int32_t i = 0; i < row->getNumRuns(); ++i) rowLabels[i] = labels.newLabel();
        continue;
      }
      uint32_t* aboveLabels = groups[r - 1];
      for (int32_t i = 0; i < row->getNumRuns(); ++i) {
        const Run& run = row->head()[i];
        bool labelled = false;
        for (int32_t j = 0; j < above->getNumRuns(); ++j) {
          const Run& s = above->head()[j];
          // Runs are neighbours only if they share a column. 3-6 below 5-9 connects because 6 >=
          // 5, while 3-4 below 5-9 touches just diagonally and is skipped because 4 < 5.
          if (std::min(run.end, s.end) < std::max(run.start, s.start)) continue;
          if (!labelled) {
            // The first neighbour above passes its label on and each further one is merged with
            // it. If a run spans two runs above labelled 0 and 1, it takes 0, and unite then makes
            // 0 the root of both.
            rowLabels[i] = aboveLabels[j];
            labelled = true;
          } else {
            const uint32_t joined = labels.unite(rowLabels[i], aboveLabels[j]);
            rowLabels[i] = joined;
            aboveLabels[j] = joined;
          }
        }
        if (!labelled) rowLabels[i] = labels.newLabel();
      }
    }
  } catch (...) {
    deallocGroups(groups);
    groups = nullptr;
    throw;
  }

  // Roots in increasing label order become groups 0, 1, 2, ...
  uint32_t* number = new (std::nothrow) uint32_t[labels.size() > 0 ? labels.size() : 1];
  if (!number) {
    deallocGroups(groups);
    groups = nullptr;
    return KX_STS_OutOfMemory;
  }
  uint32_t count = 0;
  for (uint32_t label = 0; label < labels.size(); ++label) {
    // Only roots get a number, and only roots are used as an index below. For labels 0, 1 and 2
    // with 1 joined to 0, number[0] = 0, number[2] = 1 and the count is 2.
    if (labels.root(label) == label) number[label] = count++;
  }
  uint32_t* values = groups[0];
  for (uint32_t i = 0; i < total; ++i) values[i] = number[labels.root(values[i])];
  delete[] number;
  numGroups = count;
  return KX_STS_Success;
}

KX_STATUS KXIMask::removeIslands(uint32_t maxArea) {
  uint32_t** groups = nullptr;
  uint32_t numGroups = 0;
  KX_STATUS status = findConnectedComponents(groups, numGroups);
  if (status != KX_STS_Success) return status;
  // 64-bit counters: a counter stops growing once past maxArea, but one run may
  // still add up to 2^32 columns to it.
  uint64_t* area = new (std::nothrow) uint64_t[numGroups > 0 ? numGroups : 1]();
  if (!area) {
    deallocGroups(groups);
    return KX_STS_OutOfMemory;
  }
  for (uint32_t r = 0; r < m_numRows; ++r) {
    const Row* row = m_rows[r];
    if (!row) continue;
    for (int32_t i = 0; i < row->getNumRuns(); ++i) {
      const Run& run = row->head()[i];
      uint64_t& counter = area[groups[r][i]];
      // Counting may stop above maxArea because only the comparison with it matters later. A
      // component of exactly maxArea pixels does not pass that test and is removed.
      if (counter <= maxArea) counter += static_cast<uint64_t>(int64_t{run.end} - run.start + 1);
    }
  }
  try {
    KXIMaskHelper helper;
    // A component can reach over many rows, so this second pass starts only once all areas are
    // known.
    for (uint32_t r = 0; r < m_numRows; ++r) {
      const Row* row = m_rows[r];
      if (!row) continue;
      helper.beginRow();
      for (int32_t i = 0; i < row->getNumRuns(); ++i) {
        if (area[groups[r][i]] > maxArea) helper.addRun(row->head()[i]);
      }
      // endRow copies the surviving runs before setRow frees the old row they were read from. If
      // none survive it returns null and the row becomes empty.
      setRow(r, helper.endRow());
    }
  } catch (...) {
    delete[] area;
    deallocGroups(groups);
    throw;
  }
  delete[] area;
  deallocGroups(groups);
  return KX_STS_Success;
}

}  // namespace Kestrimond
