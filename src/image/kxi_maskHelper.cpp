/*
 * Assembles mask rows in a working buffer that is reused from row to row, which spares an
 * allocation per run. A caller starts with beginRow, adds runs directly or through the row
 * operations, and collects the result with endRow. The row operations walk their sorted input from
 * left to right and emit runs in the same order, and nothing here sorts, so runs added one by one
 * must already be in column order.
 */
#include "image/kxi_maskHelper.h"

#include <algorithm>
#include <cstring>

#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

constexpr uint32_t kGrowStep = 256;

bool hasRuns(const KXIMask::Row* row) { return row && row->getNumRuns() > 0; }

}  // namespace

KXIMaskHelper::KXIMaskHelper() : m_row(KXIMask::Row::alloc(static_cast<int32_t>(kGrowStep))), m_capacity(0) {
  // A helper whose first row could not be allocated starts without capacity; the
  // first run then grows it (and throws when that fails too).
  if (m_row) {
    m_capacity = kGrowStep;
    m_row->setNumRuns(0);
  }
}

KXIMaskHelper::~KXIMaskHelper() { KXIMask::Row::dealloc(m_row); }

void KXIMaskHelper::grow(uint32_t n) {
  if (m_row && n <= m_capacity) return;
  // Rounds up to a multiple of 256, so 257 runs ask for room for 512. The 64-bit sum keeps a very
  // large n from wrapping to a small size.
  const uint64_t wanted = (static_cast<uint64_t>(n) + kGrowStep - 1) / kGrowStep * kGrowStep;
  // The run count of a row is a signed 32-bit number: more runs cannot be stored.
  if (wanted > static_cast<uint64_t>(INT32_MAX)) throw KXUtilException(KX_STS_OutOfMemory);
  // Remembered before the block is resized and written back afterwards, so a newly created block
  // starts with a count of 0.
  const int32_t count = m_row ? m_row->getNumRuns() : 0;
  KXIMask::Row* grown = KXIMask::Row::realloc(m_row, static_cast<int32_t>(wanted));
  // On failure the working row stays as it was and stays ours: the destructor frees
  // it exactly once.
  if (!grown) throw KXUtilException(KX_STS_OutOfMemory);
  m_row = grown;
  m_row->setNumRuns(count);
  m_capacity = static_cast<uint32_t>(wanted);
}

void KXIMaskHelper::beginRow() {
  if (!m_row) grow(kGrowStep);
  // Resets only the count; the capacity reached by earlier rows stays available.
  m_row->setNumRuns(0);
}

void KXIMaskHelper::append(int32_t start, int32_t end) {
  const uint32_t count = m_row ? static_cast<uint32_t>(m_row->getNumRuns()) : 0;
  grow(count + 1);
  // The address is taken after grow, because growing can move the working row and leave earlier
  // run pointers dangling.
  KXIMask::Run* run = m_row->head() + count;
  run->start = start;
  run->end = end;
  m_row->setNumRuns(static_cast<int32_t>(count + 1));
}

void KXIMaskHelper::addRun(int32_t start, int32_t end) { append(start, end); }

void KXIMaskHelper::addRun(const KXIMask::Run& run) { append(run.start, run.end); }

void KXIMaskHelper::addRow(const KXIMask::Row* row) {
  if (!hasRuns(row)) return;
  const uint32_t count = m_row ? static_cast<uint32_t>(m_row->getNumRuns()) : 0;
  grow(count + static_cast<uint32_t>(row->getNumRuns()));
  std::memcpy(m_row->head() + count, row->head(), static_cast<size_t>(row->getNumRuns()) * sizeof(KXIMask::Run));
  m_row->setNumRuns(static_cast<int32_t>(count + static_cast<uint32_t>(row->getNumRuns())));
}

KXIMask::Row* KXIMaskHelper::endRow() {
  // The working row keeps its runs after the copy, so the next row must start with beginRow or it
  // would contain them too.
  if (!hasRuns(m_row)) return nullptr;
  return m_row->copy();
}

void KXIMaskHelper::addRowIntersection(const KXIMask::Row* a, const KXIMask::Row* b) {
  if (!hasRuns(a) || !hasRuns(b)) return;
  const KXIMask::Run* ra = a->head();
  const KXIMask::Run* rb = b->head();
  while (ra != a->end() && rb != b->end()) {
    const int32_t start = std::max(ra->start, rb->start);
    const int32_t end = std::min(ra->end, rb->end);
    if (start <= end) append(start, end);
    // The run that ends first cannot meet a later run of the other row, so it is the one to leave
    // behind; when both end together, both advance. For a = 2-8 and b = 1-3, 5-10 this yields 2-3
    // and 5-8.
    const bool advanceA = ra->end == end;
    const bool advanceB = rb->end == end;
    if (advanceA) ++ra;
    if (advanceB) ++rb;
  }
}

void KXIMaskHelper::addRowUnion(const KXIMask::Row* a, const KXIMask::Row* b) {
  // An empty or null row gives two null pointers, so it counts as used up from the start and the
  // other row is taken alone.
  const KXIMask::Run* ra = hasRuns(a) ? a->head() : nullptr;
  const KXIMask::Run* ea = hasRuns(a) ? a->end() : nullptr;
  const KXIMask::Run* rb = hasRuns(b) ? b->head() : nullptr;
  const KXIMask::Run* eb = hasRuns(b) ? b->end() : nullptr;
  bool open = false;
  bool lastFromA = true;
  KXIMask::Run current{0, 0};
  while (ra != ea || rb != eb) {
    const KXIMask::Run* next;
    if (ra == ea) {
      next = rb++;
      lastFromA = false;
    } else if (rb == eb) {
      next = ra++;
      lastFromA = true;
    } else if (ra->start < rb->start || (ra->start == rb->start && lastFromA)) {
      next = ra++;
      lastFromA = true;
    } else {
      next = rb++;
      lastFromA = false;
    }
    if (!open) {
      current = *next;
      // The current run is held back until a run starts beyond its end, since later ones may still
      // extend it. 1-4 and 4-6 become 1-6, while 1-3 and 4-6 share no column and stay two runs.
      open = true;
    } else if (next->start <= current.end) {
      current.end = std::max(current.end, next->end);
    } else {
      append(current.start, current.end);
      current = *next;
    }
  }
  if (open) append(current.start, current.end);
}

void KXIMaskHelper::addInvertedRow(const KXIMask::Row* row, int32_t start, int32_t end) {
  if (start > end) return;
  if (!hasRuns(row)) {
    append(start, end);
    return;
  }
  // p in 64 bits: a run ending at INT32_MAX moves it one past the int range.
  int64_t p = start;
  for (const KXIMask::Run* run = row->head(); run != row->end() && p <= end; ++run) {
    if (run->start > p) append(static_cast<int32_t>(p), std::min(run->start - 1, end));
    p = std::max(p, int64_t{run->end} + 1);
  }
  if (p <= end) append(static_cast<int32_t>(p), end);
}

int32_t KXIMaskHelper::colUnion() {
  if (!hasRuns(m_row)) return 0;
  KXIMask::Run* runs = m_row->head();
  int32_t kept = 0;
  // Compacts in place: kept never passes i, so no unread run is overwritten. 1-4, 3-6, 7-8 becomes
  // 1-6, 7-8 and the result is 2.
  for (int32_t i = 1; i < m_row->getNumRuns(); ++i) {
    if (runs[i].start <= runs[kept].end) {
      runs[kept].end = std::max(runs[kept].end, runs[i].end);
    } else {
      runs[++kept] = runs[i];
    }
  }
  m_row->setNumRuns(kept + 1);
  return kept + 1;
}

}  // namespace Kestrimond
