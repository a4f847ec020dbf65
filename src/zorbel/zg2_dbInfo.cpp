/*
 * Indexes the blocks of an image's subbands and works out which rectangles they cover at each
 * scale. A subband's init builds sorted row and column bounds plus a grid of cells, and the
 * lookups then translate between row, column, block index and support. ZG2BlockIter walks the
 * cells under a rectangle row by row and fetches their blocks through the subband. ZG2DBInfo keeps
 * the image size and the virtual support that requests are relative to. Rectangles include both
 * their ends, whereas bounds hold the first position after a cell.
 */
#include "zorbel/zg2_dbInfo.h"

#include <algorithm>
#include <limits>

#include "zorbel/zg2_headerIO.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

// Shifts of signed values whose count may come from a file: always in range.
int64_t shiftRight(int64_t v, int64_t s) { return s >= 63 ? (v < 0 ? -1 : 0) : (v >> s); }
// Saturates instead of overflowing. limit is the largest magnitude that still fits after the
// shift: for k = 62 it is 1, so v = 3 gives the int64 maximum and v = -3 the minimum.
int64_t shiftLeft(int64_t v, int64_t k) {
  if (k >= 62) k = 62;
  const int64_t limit = std::numeric_limits<int64_t>::max() >> k;
  if (v > limit) return std::numeric_limits<int64_t>::max();
  if (v < -limit) return std::numeric_limits<int64_t>::min();
  return v * (int64_t(1) << k);
}
int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// Plain division rounds towards zero, which is wrong for negative coordinates: -3 gives -2 here
// and -1 from ceilDiv2.
int64_t floorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
int64_t ceilDiv2(int64_t v) { return -floorDiv2(-v); }

}  // namespace

// ---- ZG2Block -----------------------------------------------------------------------

ZG2Block::ZG2Block(uint32_t bands) : m_bandData(bands) {}

// ---- ZG2SubbandInfo -----------------------------------------------------------------

ZG2SubbandInfo::ZG2SubbandInfo(uint32_t index, ZG2DBInfo* db) : m_index(index), m_db(db) {}

KX_STATUS ZG2SubbandInfo::init(const uint8_t dither[2], uint32_t blockCount, const std::vector<ZG2Rect>& rects) {
  if (rects.size() != blockCount) return KX_STS_ZG2ReadError;
  m_dither[0] = dither[0];
  m_dither[1] = dither[1];
  m_blockCount = blockCount;
  // Both lists start with 0, so the grid begins at the origin even when no block does; the gap
  // becomes cells without a block.
  std::vector<uint32_t> xs = {0}, ys = {0};
  xs.reserve(2 * size_t(blockCount) + 1);
  ys.reserve(2 * size_t(blockCount) + 1);
  for (const ZG2Rect& r : rects) {
    if (r.empty() || r.x0 < 0 || r.y0 < 0) return KX_STS_ZG2ReadError;
    xs.push_back(uint32_t(r.x0));
    // The cast comes before the addition, so an x1 at the int32 maximum does not overflow.
    xs.push_back(uint32_t(r.x1) + 1);
    ys.push_back(uint32_t(r.y0));
    ys.push_back(uint32_t(r.y1) + 1);
  }
  std::sort(xs.begin(), xs.end());
  // Shared edges collapse into one bound: blocks spanning 0..63 and 64..99 leave {0, 64, 100},
  // which is two columns.
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  m_colBounds = std::move(xs);
  m_rowBounds = std::move(ys);
  m_cols = uint32_t(m_colBounds.size() - 1);
  m_rows = uint32_t(m_rowBounds.size() - 1);

  // Blocks of a real file tile their subband, so the grid has about as many cells as
  // blocks. Scattered rectangles could make it quadratic in the block count: refuse.
  int64_t usedRows = 0;
  {
    std::vector<bool> rowUsed(m_rows, false);
    for (const ZG2Rect& r : rects) {
      // The search finds an exact match, because every y0 was put into the bounds above.
      const size_t row = size_t(std::lower_bound(m_rowBounds.begin(), m_rowBounds.end(), uint32_t(r.y0)) - m_rowBounds.begin());
      if (!rowUsed[row]) {
        rowUsed[row] = true;
        ++usedRows;
      }
    }
  }
  // Only rows in which a block starts get cells, so only those are counted. 100 blocks may use up
  // to 64 * 100 + 65536 = 71936 cells. The test has to come before the grid is allocated.
  if (usedRows * int64_t(m_cols) > 64 * int64_t(blockCount) + 65536) return KX_STS_ZG2ReadError;

  m_grid.assign(m_rows, {});
  for (uint32_t j = 0; j < blockCount; ++j) {
    const ZG2Rect& r = rects[j];
    const size_t row = size_t(std::lower_bound(m_rowBounds.begin(), m_rowBounds.end(), uint32_t(r.y0)) - m_rowBounds.begin());
    const size_t col = size_t(std::lower_bound(m_colBounds.begin(), m_colBounds.end(), uint32_t(r.x0)) - m_colBounds.begin());
    if (m_grid[row].empty()) m_grid[row].assign(m_cols, 0);
    // Cells hold the block index plus one, leaving 0 for no block. A block that spans several
    // cells marks just the one at its top-left corner, and of two blocks with the same corner the
    // later one wins.
    m_grid[row][col] = int32_t(j + 1);
  }
  m_support = ZG2Rect();
  if (!rects.empty()) {
    ZG2Rect s = rects[0];
    for (const ZG2Rect& r : rects) {
      s.x0 = std::min(s.x0, r.x0);
      s.y0 = std::min(s.y0, r.y0);
      s.x1 = std::max(s.x1, r.x1);
      s.y1 = std::max(s.y1, r.y1);
    }
    // This is the bounding box of all blocks, so it may include gaps between them.
    m_support = s;
  }
  return 0;
}

KX_STATUS ZG2SubbandInfo::init(const uint8_t dither[2], uint32_t blockCount, const std::vector<uint32_t>& rowHeights,
                               const std::vector<uint32_t>& colWidths) {
  m_dither[0] = dither[0];
  m_dither[1] = dither[1];
  m_blockCount = blockCount;
  m_rows = uint32_t(rowHeights.size());
  m_cols = uint32_t(colWidths.size());
  m_rowBounds.assign(1, 0);
  m_colBounds.assign(1, 0);
  uint64_t sum = 0;
  for (uint32_t h : rowHeights) {
    sum += h;
    // The running sum must fit int32, since the bounds are later cast to rectangle coordinates.
    // Heights 64, 64 and 10 give the bounds 0, 64, 128 and 138.
    if (sum > uint64_t(std::numeric_limits<int32_t>::max())) return KX_STS_ZG2ReadError;
    m_rowBounds.push_back(uint32_t(sum));
  }
  sum = 0;
  for (uint32_t w : colWidths) {
    sum += w;
    if (sum > uint64_t(std::numeric_limits<int32_t>::max())) return KX_STS_ZG2ReadError;
    m_colBounds.push_back(uint32_t(sum));
  }
  // This form sets only the geometry: the rows stay empty, so getIndexForRowCol finds no block
  // until they are filled.
  m_grid.assign(m_rows, {});
  m_support = (m_rows && m_cols) ? ZG2Rect(0, 0, int32_t(m_colBounds.back()) - 1, int32_t(m_rowBounds.back()) - 1)
                                 : ZG2Rect();
  return 0;
}

bool ZG2SubbandInfo::getIndexForRowCol(uint32_t row, uint32_t col, uint32_t& index) const {
  // A row without blocks has no cells at all, so emptiness must be tested before the column is
  // used.
  if (row >= m_rows || col >= m_cols || m_grid[row].empty() || m_grid[row][col] == 0) return false;
  index = uint32_t(m_grid[row][col] - 1);
  return true;
}

bool ZG2SubbandInfo::getRowColForIndex(uint32_t index, uint32_t& row, uint32_t& col) const {
  // Looks through the cells one by one, so the cost grows with the size of the grid.
  for (uint32_t r = 0; r < m_rows; ++r) {
    if (m_grid[r].empty()) continue;
    for (uint32_t c = 0; c < m_cols; ++c)
      if (m_grid[r][c] == int32_t(index + 1)) {
        row = r;
        col = c;
        return true;
      }
  }
  return false;
}

namespace {
// k with b[k] <= v < b[k + 1]; 0 for v <= b[0], count - 1 for v >= b[count].
uint32_t findCell(const std::vector<uint32_t>& b, uint32_t v) {
  // With bounds {0, 64, 128}, 63 gives cell 0 and 64 gives cell 1; 200 lies beyond the end and is
  // pulled back to cell 1.
  const uint32_t count = uint32_t(b.size() - 1);
  if (v <= b[0]) return 0;
  if (v >= b[count]) return count - 1;
  return uint32_t(std::upper_bound(b.begin(), b.end(), v) - b.begin()) - 1;
}
}  // namespace

bool ZG2SubbandInfo::getRowColBoundForSupport(const ZG2Rect& rect, uint32_t& firstRow, uint32_t& lastRow,
                                              uint32_t& firstCol, uint32_t& lastCol) const {
  if (m_rows == 0 || m_cols == 0 || rect.empty()) return false;
  firstRow = findCell(m_rowBounds, uint32_t(rect.y0));
  lastRow = findCell(m_rowBounds, uint32_t(rect.y1));
  firstCol = findCell(m_colBounds, uint32_t(rect.x0));
  lastCol = findCell(m_colBounds, uint32_t(rect.x1));
  // findCell also returns an edge cell for positions beyond the grid, so the overlap is checked
  // here. With column bounds {0, 64, 128} and x from 200 to 210, cx0 is 200 and cx1 is 127, hence
  // false. The row and column outputs are set even then.
  const int64_t cx0 = std::max<int64_t>(uint32_t(rect.x0), m_colBounds[firstCol]);
  const int64_t cx1 = std::min<int64_t>(uint32_t(rect.x1), int64_t(m_colBounds[lastCol + 1]) - 1);
  const int64_t cy0 = std::max<int64_t>(uint32_t(rect.y0), m_rowBounds[firstRow]);
  const int64_t cy1 = std::min<int64_t>(uint32_t(rect.y1), int64_t(m_rowBounds[lastRow + 1]) - 1);
  return cx0 <= cx1 && cy0 <= cy1;
}

ZG2Rect ZG2SubbandInfo::getBlockSupport(uint32_t row, uint32_t col) const {
  if (row >= m_rows || col >= m_cols) return ZG2Rect();
  // The next bound less one is the last position inside: bounds 64 and 128 give 64..127.
  return ZG2Rect(int32_t(m_colBounds[col]), int32_t(m_rowBounds[row]), int32_t(m_colBounds[col + 1]) - 1,
                 int32_t(m_rowBounds[row + 1]) - 1);
}

ZG2Rect ZG2SubbandInfo::getBlockSupport(uint32_t index) const {
  uint32_t row = 0, col = 0;
  if (!getRowColForIndex(index, row, col)) return ZG2Rect();
  return getBlockSupport(row, col);
}

void ZG2SubbandInfo::buildZblletRowCol(std::vector<uint32_t>& heights, std::vector<uint32_t>& widths) const {
  heights.clear();
  widths.clear();
  // Undoes the summing of the second init: bounds 0, 64, 128 and 138 give back 64, 64 and 10.
  for (uint32_t r = 0; r < m_rows; ++r) heights.push_back(m_rowBounds[r + 1] - m_rowBounds[r]);
  for (uint32_t c = 0; c < m_cols; ++c) widths.push_back(m_colBounds[c + 1] - m_colBounds[c]);
}

// ---- ZG2DBInfo ----------------------------------------------------------------------

ZG2DBInfo::ZG2DBInfo(Encryption* cipher, bool lockWhileDecoding, bool dithered)
    : m_cipher(cipher), m_dithered(dithered), m_lockWhileDecoding(lockWhileDecoding) {}

KX_STATUS ZG2DBInfo::init(uint32_t width, uint32_t height, uint32_t levels, uint32_t bands,
                          const uint8_t version[3]) {
  // All checks come before the first assignment, so a refused init leaves the object as it was.
  if (!isSupportedBandCount(bands)) return KX_STS_ZG2UnsupportedBandCount;
  if (levels > ZG2_MAX_LEVELS) return KX_STS_ZG2ReadError;
  if (width == 0 || height == 0 || width > ZG2_MAX_SIDE || height > ZG2_MAX_SIDE) return KX_STS_ZG2ReadError;
  m_width = int32_t(width);
  m_height = int32_t(height);
  m_levels = levels;
  m_bands = bands;
  for (int i = 0; i < 3; ++i) m_version[i] = version[i];
  // Resets the virtual support to the whole image, so setVirtualSupport has to be called after
  // init.
  m_hasVirtualSupport = false;
  m_virtualSupport = ZG2Rect(0, 0, m_width - 1, m_height - 1);
  m_virtualLevel = 0;
  m_subbands.clear();
  // Three subbands per level and one more: 5 levels make 16.
  m_subbands.resize(3 * size_t(levels) + 1);
  return 0;
}

void ZG2DBInfo::setVirtualSupport(const ZG2Rect& rect, int32_t level) {
  m_hasVirtualSupport = true;
  m_virtualSupport = rect;
  m_virtualLevel = level;
}

// The header reader's rule, so that the index and the reader agree on what is ZG2.
KX_STATUS ZG2DBInfo::checkVersion(const uint8_t v[3]) { return ZG2FileHeader::checkVersion(v); }

ZG2Rect ZG2DBInfo::getVirtualSupport(int32_t s) const {
  const ZG2Rect& v = m_virtualSupport;
  int64_t x0, y0, x1, y1;
  if (s >= 0) {
    x0 = shiftRight(v.x0, s);
    y0 = shiftRight(v.y0, s);
    // The extent is shifted, not x1 itself, so that the width does not depend on where x0 falls.
    // For x 1..10 and s = 1 this gives 0..4, five columns, where shifting both ends would give
    // 0..5.
    x1 = shiftRight(int64_t(v.x1) - v.x0, s) + x0;
    y1 = shiftRight(int64_t(v.y1) - v.y0, s) + y0;
  } else {
    const int64_t k = -int64_t(s);
    x0 = shiftLeft(v.x0, k);
    y0 = shiftLeft(v.y0, k);
    // Enlarging scales the full width: x 2..5 with k = 1 starts at 4 and ends at 4 - 1 + 8 = 11,
    // eight columns for four.
    x1 = x0 - 1 + shiftLeft(int64_t(v.x1) + 1 - v.x0, k);
    y1 = y0 - 1 + shiftLeft(int64_t(v.y1) + 1 - v.y0, k);
  }
  const int64_t a = int64_t(s) + m_virtualLevel;
  if (a >= 0) {
    x1 = std::min(x1, shiftLeft(int64_t(m_width) - 1, a));
    y1 = std::min(y1, shiftLeft(int64_t(m_height) - 1, a));
  } else {
    x1 = std::min(x1, shiftLeft(m_width, -a) - 1);
    y1 = std::min(y1, shiftLeft(m_height, -a) - 1);
  }
  return ZG2Rect(clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1));
}

void ZG2DBInfo::getDimsAtScale(int32_t scale, int32_t& width, int32_t& height) const {
  const ZG2Rect r = getVirtualSupport(scale);
  width = clamp32(int64_t(r.x1) - r.x0 + 1);
  height = clamp32(int64_t(r.y1) - r.y0 + 1);
}

KX_STATUS ZG2DBInfo::getRealSupport(const ZG2Rect& rect, int32_t scale, ZG2Rect& out, int32_t& level) const {
  level = scale + m_virtualLevel;
  const ZG2Rect s = getVirtualSupport(scale);
  // rect is relative to the virtual support at this scale: with a support starting at x = 100,
  // 0..9 becomes 100..109. out and level are filled in even when the result does not fit.
  out = ZG2Rect(clamp32(int64_t(rect.x0) + s.x0), clamp32(int64_t(rect.y0) + s.y0), clamp32(int64_t(rect.x1) + s.x0),
                clamp32(int64_t(rect.y1) + s.y0));
  return s.contains(out) ? 0 : KX_STS_ZG2SupportTooLarge;
}

int64_t ZG2DBInfo::getNumRecords(const ZG2Rect& rect, int32_t recordWidth, int32_t recordHeight) {
  if (recordWidth <= 0 || recordHeight <= 0 || rect.empty()) return 0;
  // Partly filled records count as whole ones: a rectangle 100 wide and 50 high with records of 64
  // x 64 needs 1 * 2 = 2.
  return ((rect.height() + recordHeight - 1) / recordHeight) * ((rect.width() + recordWidth - 1) / recordWidth);
}

ZG2Rect ZG2DBInfo::getChildSupport(const ZG2Rect& rect, int32_t fullWidth, int32_t fullHeight, bool xHigh, bool yHigh) {
  auto axis = [](int64_t p0, int64_t p1, int64_t full, bool high, int64_t& c0, int64_t& c1) {
    // The low half gets the odd sample: full = 101 gives 51 low and 50 high coefficients.
    const int64_t C = high ? full / 2 : (full + 1) / 2;
    // Halves the range and widens it by a margin that is larger at the start of a high band. p0 =
    // 20, p1 = 40 gives 9..21 for low and 8..21 for high.
    c0 = ceilDiv2(p0 - (high ? 5 : 3));
    c1 = floorDiv2(p1 + 3);
    // Makes the range at least five long, before the clipping below, which may shorten it again at
    // the image edges.
    c1 = std::max(c1, c0 + 4);
    c0 = std::max<int64_t>(c0, 0);
    c1 = std::min(c1, C - 1);
  };
  int64_t x0, x1, y0, y1;
  axis(rect.x0, rect.x1, fullWidth, xHigh, x0, x1);
  axis(rect.y0, rect.y1, fullHeight, yHigh, y0, y1);
  return ZG2Rect(clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1));
}

// Locks only when the object was made with lockWhileDecoding. Each call needs its endDecodeX, or
// the mutex stays held.
KX_STATUS ZG2DBInfo::beginDecodeX() { return m_lockWhileDecoding ? lockX() : 0; }
KX_STATUS ZG2DBInfo::endDecodeX() { return m_lockWhileDecoding ? unlockX() : 0; }
KX_STATUS ZG2DBInfo::lockX() {
  m_mutex.lock();
  return 0;
}
KX_STATUS ZG2DBInfo::unlockX() {
  m_mutex.unlock();
  return 0;
}

// ---- ZG2BlockIter -------------------------------------------------------------------

void ZG2BlockIter::drop() {
  // A block that getBlock did not hand over is only forgotten, not deleted.
  if (m_owned) delete m_block;
  m_block = nullptr;
  m_owned = true;
}

KX_STATUS ZG2BlockIter::begin(const ZG2Rect& rect) {
  drop();
  m_active = m_info && m_info->getRowColBoundForSupport(rect, m_firstRow, m_lastRow, m_firstCol, m_lastCol);
  // A rectangle without cells is no error: the status is 0 and there is no current block.
  if (!m_active) return 0;
  m_row = m_firstRow;
  m_col = m_firstCol;
  return next();
}

KX_STATUS ZG2BlockIter::next() {
  drop();
  while (m_active && m_row <= m_lastRow) {
    while (m_col <= m_lastCol) {
      uint32_t index;
      // The column moves on before the block is fetched, so the next call continues behind this
      // cell even if getBlock fails.
      const uint32_t col = m_col++;
      if (m_info->getIndexForRowCol(m_row, col, index)) {
        bool owned = true;
        ZG2Block* block = nullptr;
        const KX_STATUS s = m_info->getBlock(index, block, owned);
        // Stored whatever the status is, so that the next drop() can release an owned block.
        m_block = block;
        m_owned = owned;
        return s;
      }
    }
    ++m_row;
    m_col = m_firstCol;
  }
  // The end of the walk also returns 0; only the missing block tells it from a hit.
  m_active = false;
  return 0;
}

}  // namespace Kestrimond
