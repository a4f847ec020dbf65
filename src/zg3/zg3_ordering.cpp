/*
 * Maps each subblock of a multi-level image to its position and back. Full subblock rows come
 * first, interleaved across the levels; the shorter last rows follow, subband after subband. Both
 * directions rely on the tables of init_tables, which create fills before handing the object out.
 * get_ordering computes a position directly, while invert_ordering searches with it, then
 * remembers the row it found and a queue of the rows after it, so that a walk from position to
 * position needs no new search.
 */
#include "zg3/zg3_ordering.h"

#include <algorithm>
#include <new>

namespace Kestrimond {

std::unique_ptr<OrderingPipe> OrderingPipe::create(uint16_t subblockSize, uint8_t levels, uint32_t height,
                                                   uint32_t width) {
  // 62 levels make 4 * 62 + 1 = 249 subbands, which a uint8_t index can hold.
  if (subblockSize == 0 || levels > 62) return nullptr;
  std::unique_ptr<OrderingPipe> order(new (std::nothrow) OrderingPipe(subblockSize, levels, height, width));
  if (!order) return nullptr;
  try {
    order->init_tables();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return order;
}

void OrderingPipe::init_tables() {
  const uint32_t s = subblockSize;
  const uint32_t L = levels;
  const size_t n = 4 * L + 1;
  m_ht.assign(n, 0);
  m_cols.assign(n, 0);
  std::vector<uint32_t> wd(n, 0);
  uint64_t w = width, h = height;
  // Runs from the finest level L down to 1, each level halving the low part left by the one
  // before. Low halves round up and high halves down: a width of 5 gives 3 and 2. Subband 0 takes
  // the size left at the end.
  for (uint32_t j = L; j >= 1; --j) {
    const uint32_t lw = static_cast<uint32_t>((w + 1) / 2), hw = static_cast<uint32_t>(w / 2);
    const uint32_t lh = static_cast<uint32_t>((h + 1) / 2), hh = static_cast<uint32_t>(h / 2);
    wd[4 * j - 3] = lw, m_ht[4 * j - 3] = lh;
    wd[4 * j - 2] = hw, m_ht[4 * j - 2] = lh;
    wd[4 * j - 1] = lw, m_ht[4 * j - 1] = hh;
    wd[4 * j] = hw, m_ht[4 * j] = hh;
    w = lw;
    h = lh;
  }
  wd[0] = static_cast<uint32_t>(w);
  m_ht[0] = static_cast<uint32_t>(h);
  m_fullRows.assign(n, 0);
  m_partialStart.assign(n, 0);
  m_total = 0;
  m_numSubblocks = 0;
  uint64_t partial = 0;
  for (size_t k = 0; k < n; ++k) {
    m_cols[k] = (wd[k] + s - 1) / s;
    m_fullRows[k] = m_ht[k] / s;
    m_total += static_cast<uint64_t>(m_cols[k]) * m_fullRows[k];
    m_numSubblocks += static_cast<uint64_t>(m_cols[k]) * ((m_ht[k] + s - 1) / s);
    // Offset of this subband's partial row within the tail that starts at m_total. A height of 70
    // with s = 32 has two full rows and one partial row; a height of 64 has no partial row and
    // adds nothing.
    m_partialStart[k] = partial;
    if (m_ht[k] % s) partial += m_cols[k];
  }
  m_levelCols.assign(L + 1, 0);
  for (uint32_t j = 1; j <= L; ++j) {
    m_levelCols[j] = static_cast<uint64_t>(m_cols[4 * j - 3]) + m_cols[4 * j - 2] + m_cols[4 * j - 1] + m_cols[4 * j];
  }
  // Subband 0 is ordered with level 1, so a row of that level includes its columns.
  if (L >= 1) m_levelCols[1] += m_cols[0];
  m_haveRun = false;
  m_next = {};
}

uint32_t OrderingPipe::getRows(uint8_t subband) const { return (m_ht[subband] + subblockSize - 1) / subblockSize; }

uint64_t OrderingPipe::get_ordering(uint8_t k, uint32_t row, uint32_t col) {
  const uint32_t L = levels;
  const uint64_t s = subblockSize;
  if (L == 0) return col + static_cast<uint64_t>(row) * m_cols[0];
  if (row >= m_fullRows[k]) return m_total + m_partialStart[k] + col;
  // Step 3: within its level's block of one subblock row, the subbands come in order.
  const uint32_t i = k == 0 ? 1 : (k + 3u) / 4;
  int64_t pos = static_cast<int64_t>(col) + static_cast<int64_t>(row) * static_cast<int64_t>(m_levelCols[i]);
  if (i == 1 && k != 0) pos += m_cols[0];
  if (k == 4 * i - 2 || k == 4 * i - 1 || k == 4 * i) pos += m_cols[4 * i - 3];
  if (k == 4 * i - 1 || k == 4 * i) pos += m_cols[4 * i - 2];
  if (k == 4 * i) pos += m_cols[4 * i - 1];
  // Step 4: the last signal row this subblock row reaches.
  const uint64_t g = (static_cast<uint64_t>(row) + 1) * s;
  uint64_t h;
  // The last two subbands of a level reach one signal row further, unless the first one ends
  // there: with s = 3, row 0 has h = 2 in the first two and h = 3 in these.
  if (k == 4 * i - 1 || k == 4 * i) {
    h = g >= m_ht[4 * i - 3] ? g - 1 : g;
  } else {
    h = g - 1;
  }
  // Step 5: the rows of every finer level that must precede it.
  uint64_t o = h;
  for (uint32_t m = i + 1; m <= L; ++m) {
    const uint64_t t = m_ht[4 * m - 3];
    o = std::min(2 * o + 3, t);
    pos += static_cast<int64_t>((o / s) * m_levelCols[m]);
    // When o is a multiple of s, the last row counted comes without its last two subbands. With s
    // = 3 and h = 3, o is 9 (if t is larger): three rows of the next level's first two subbands
    // precede, but only two rows of the others. This subtraction is why pos is signed.
    if (o % s == 0 && (o < t || m_ht[4 * m - 1] < t)) pos -= static_cast<int64_t>(m_cols[4 * m - 1]) + m_cols[4 * m];
  }
  // Step 6: the rows of coarser levels that it needs.
  if (i > 1) {
    int64_t hc = static_cast<int64_t>(h);
    for (uint32_t m = i - 1; m >= 1 && hc > 2; --m) {
      // Undoes the 2 * o + 3 of step 5, and hc > 2 keeps it from going negative. With s = 3, row 2
      // of a level's first subband has h = 8, so hc is 2: one coarser row precedes it, less that
      // row's last two subbands.
      hc = (hc - 3) / 2;
      pos += static_cast<int64_t>(((hc + 1) / static_cast<int64_t>(s)) * static_cast<int64_t>(m_levelCols[m]));
      if ((hc + 1) % static_cast<int64_t>(s) == 0) pos -= static_cast<int64_t>(m_cols[4 * m - 1]) + m_cols[4 * m];
    }
  }
  return static_cast<uint64_t>(pos);
}

uint64_t OrderingPipe::rowStart(uint8_t subband, uint32_t row) { return get_ordering(subband, row, 0); }

// Finds the full subblock row holding position (below the count of full-row
// subblocks): each subband's full rows come in increasing positions, so a binary
// search per subband finds the one row that can hold it.
bool OrderingPipe::searchFullRow(uint64_t position) {
  for (size_t k = 0; k < m_cols.size(); ++k) {
    if (m_cols[k] == 0 || m_fullRows[k] == 0) continue;
    const uint8_t sb = static_cast<uint8_t>(k);
    if (rowStart(sb, 0) > position) continue;
    uint32_t lo = 0, hi = m_fullRows[k] - 1;
    while (lo < hi) {
      // Row lo starts at or before position throughout. Rounding mid up lets lo = mid advance when
      // only two rows are left.
      const uint32_t mid = lo + (hi - lo + 1) / 2;
      if (rowStart(sb, mid) <= position) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    const uint64_t start = rowStart(sb, lo);
    // A row fills m_cols[k] consecutive positions, so the last one to start at or before position
    // may also end before it; then another subband holds it.
    if (position < start + m_cols[k]) {
      m_run = Run{start, sb, lo};
      m_haveRun = true;
      return true;
    }
  }
  return false;
}

void OrderingPipe::rebuildQueue(uint64_t position) {
  m_next = {};
  for (size_t k = 0; k < m_cols.size(); ++k) {
    if (m_cols[k] == 0 || m_fullRows[k] == 0) continue;
    const uint8_t sb = static_cast<uint8_t>(k);
    // The first full row that starts after position.
    uint32_t lo = 0, hi = m_fullRows[k];
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (rowStart(sb, mid) > position) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    // If lo reached m_fullRows[k], no later row exists. The queue gets at most one entry per
    // subband.
    if (lo < m_fullRows[k]) m_next.push(Run{rowStart(sb, lo), sb, lo});
  }
}

bool OrderingPipe::invert_ordering(uint64_t n, uint8_t& subband, uint32_t& row, uint32_t& column) {
  // This also catches an empty image, so the division for level 0 never meets m_cols[0] = 0.
  if (n >= m_numSubblocks) return false;
  if (levels == 0) {
    subband = 0;
    row = static_cast<uint32_t>(n / m_cols[0]);
    column = static_cast<uint32_t>(n % m_cols[0]);
    return true;
  }
  if (n >= m_total) {
    // Partial last rows: subband after subband, each its columns in order.
    const uint64_t offset = n - m_total;
    // Going from the back, the first partial row that starts at or before offset holds it. With
    // starts 0 and 3, offset 4 is column 1 of the second.
    size_t k = m_cols.size();
    while (k > 0 && !(m_ht[k - 1] % subblockSize && m_cols[k - 1] && m_partialStart[k - 1] <= offset)) --k;
    if (k == 0) return false;
    subband = static_cast<uint8_t>(k - 1);
    row = m_fullRows[k - 1];
    column = static_cast<uint32_t>(offset - m_partialStart[k - 1]);
    return true;
  }
  if (!(m_haveRun && n >= m_run.start && n < m_run.start + m_cols[m_run.subband])) {
    if (m_haveRun && !m_next.empty() && m_next.top().start == n) {
      // The usual walk: the run after the last one starts here.
      m_run = m_next.top();
      m_next.pop();
      // Replacing the entry just taken with the same subband's next row keeps the queue at the
      // rows that follow m_run.
      const uint32_t nextRow = m_run.row + 1;
      if (nextRow < m_fullRows[m_run.subband]) {
        m_next.push(Run{rowStart(m_run.subband, nextRow), m_run.subband, nextRow});
      }
    } else {
      // Any other position starts afresh; the queue is rebuilt because its entries follow the old
      // row, not the new one.
      if (!searchFullRow(n)) return false;
      rebuildQueue(n);
    }
  }
  subband = m_run.subband;
  row = m_run.row;
  column = static_cast<uint32_t>(n - m_run.start);
  return true;
}

}  // namespace Kestrimond
