#include "zg3/zg3_decodeBase.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_rowCopy.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_subblockCoder.h"

namespace Kestrimond {
namespace {

// Stores the first failure of a fill; later ones are dropped (any one may be reported).
void storeStatus(std::atomic<KX_STATUS>& word, KX_STATUS status) {
  KX_STATUS expected = 0;
  word.compare_exchange_strong(expected, status);
}

// One arena per thread count for the life of the process: scenes come and go, the arena
// and the workers that joined it stay.
oneapi::tbb::task_arena& arenaFor(int numThreads) {
  static std::mutex mutex;
  static std::vector<std::pair<int, std::unique_ptr<oneapi::tbb::task_arena>>> arenas;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [n, arena] : arenas) {
    if (n == numThreads) {
      return *arena;
    }
  }
  arenas.emplace_back(numThreads, std::make_unique<oneapi::tbb::task_arena>(numThreads));
  return *arenas.back().second;
}

}  // namespace

// The next subblock rows being decoded in the background: up to kSlots entries per
// subband, in row order from the subband's front slot, the subblocks not yet handed to
// the workers, and the first failure. The calling thread hands a row's subblocks over
// part by part as the row being read gives its row groups back; each worker fetches its
// subblock's planes as it takes it, so that only the subblocks being decoded hold theirs.
struct DecodeBase::Ahead {
  static constexpr uint8_t kSlots = 2;
  struct Pending {
    uint8_t subband;
    uint8_t order;  // the row's place in its subband's rows ahead
    uint8_t part;   // which of the row's kNarrowGroups parts (by subblock) it lies in
    bool gated;     // waits for the row being read to give its row groups back
    bool handed;    // handed over before an entry ahead of it in the list
    uint32_t slot;
  };
  explicit Ahead(uint8_t subbands)
      : entries(new CacheEntry[size_t(subbands) * kSlots]),
        front(subbands, 0),
        held(subbands, 0),
        groups(new oneapi::tbb::task_group[size_t(subbands) * kSlots]),
        pending(size_t(subbands) * kSlots, 0),
        nextIndex(size_t(subbands) * kSlots, 0) {}
  // The slot of the subband's i-th row ahead.
  uint32_t slot(uint8_t subband, uint32_t i) const { return subband * kSlots + (front[subband] + i) % kSlots; }
  std::unique_ptr<CacheEntry[]> entries;
  std::vector<uint8_t> front;
  std::vector<uint8_t> held;  // the subband's rows ahead (being) filled
  std::vector<Pending> toHand;
  size_t firstLeft = 0;  // toHand[0 .. firstLeft) are handed over
  // A row being read gave row groups back since the list was last looked through: parts
  // that waited for them may go now.
  bool released = false;
  // The subblocks of each row ahead form one group of tasks: taking a row over waits for
  // that row only, not for the rows of other levels or the subband's next row.
  std::unique_ptr<oneapi::tbb::task_group[]> groups;
  std::vector<uint8_t> pending;  // 1: the slot's tasks may be running
  std::atomic<KX_STATUS> status{0};
  // The next subblock of each slot's row that a worker fetches (under the client's lock):
  // a row's subblocks are handed over in order, one task each, and fetched in that order
  // whichever worker takes the lock first (out of order they moved the stream's read
  // window back and forth).
  std::vector<uint32_t> nextIndex;
};

namespace {

constexpr size_t kMappedBlockBytes = size_t(1) << 16;
// Narrow runs at least this large give their rows back as they are read past.
constexpr size_t kGiveBackBytes = size_t(1) << 16;
// Row groups of a narrow run, given back one by one as they are read past.
constexpr uint32_t kNarrowGroups = 4;
// A kept chunk pool keeps its slabs from scene to scene while they hold no more than this.
// Small scenes (regions) take many chunks for their length, and faulting their pages in
// again took about a tenth of a region's decode on eight threads on a virtual machine;
// a large scene reuses its chunks row after row, and its slabs go back (its peak would
// otherwise count them from its start).
constexpr size_t kKeptSlabBytes = size_t(4) << 20;

}  // namespace

// Chunks are carved from slabs of about 256 KiB.
ZG3TileChunkPool::ZG3TileChunkPool(size_t values)
    : m_values(values),
      m_perSlab(std::max<size_t>(16, (size_t(1) << 18) / std::max<size_t>(values * sizeof(int16_t), 1))) {}

int16_t* ZG3TileChunkPool::take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_free.empty()) {
    int16_t* chunk = m_free.back();
    m_free.pop_back();
    ++m_out;
    return chunk;
  }
  if (m_slabs.empty() || m_carved == m_perSlab) {
    // Large slabs are mapped: a chunk's pages come in only as it is first written.
    if (m_values > SIZE_MAX / m_perSlab) {
      return nullptr;
    }
    try {
      m_slabs.reserve(m_slabs.size() + 1);
      m_free.reserve(m_perSlab * (m_slabs.size() + 1));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    DecodeBase::Block<int16_t> slab = DecodeBase::allocateBlock<int16_t>(m_values * m_perSlab);
    if (!slab) {
      return nullptr;
    }
    m_slabs.push_back(std::move(slab));
    m_carved = 0;
  }
  ++m_made;
  ++m_out;
  return m_slabs.back().get() + m_values * m_carved++;
}

void ZG3TileChunkPool::trim(size_t keepBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_out == 0 && slabBytes() > keepBytes) {
    m_slabs.clear();
    m_free.clear();
    m_carved = 0;
  }
}

void ZG3TileChunkPool::give(int16_t* chunk) {
  if (chunk == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Room for every chunk carved: giving back cannot fail.
  m_free.push_back(chunk);
  --m_out;
}

ZG3TileChunks::ZG3TileChunks(ZG3TileChunks&& other) noexcept
    : m_pool(other.m_pool), m_chunks(std::move(other.m_chunks)), m_count(other.m_count) {
  other.m_count = 0;
}

ZG3TileChunks& ZG3TileChunks::operator=(ZG3TileChunks&& other) noexcept {
  if (this != &other) {
    clear();
    m_pool = other.m_pool;
    m_chunks = std::move(other.m_chunks);
    m_count = other.m_count;
    other.m_count = 0;
  }
  return *this;
}

void ZG3TileChunks::reset(ZG3TileChunkPool& pool, size_t count) {
  clear();
  m_chunks.reset(new int16_t*[count]());
  m_pool = &pool;
  m_count = count;
}

bool ZG3TileChunks::hold(size_t i) {
  if (m_chunks[i] == nullptr) {
    m_chunks[i] = m_pool->take();
  }
  return m_chunks[i] != nullptr;
}

void ZG3TileChunks::giveBack(size_t i) {
  m_pool->give(m_chunks[i]);
  m_chunks[i] = nullptr;
}

void ZG3TileChunks::clear() {
  for (size_t i = 0; i < m_count; ++i) {
    giveBack(i);
  }
  m_chunks.reset();
  m_count = 0;
}

void ZG3CoefficientBlockDeleter::operator()(void* p) const {
#if defined(__unix__)
  if (bytes >= kMappedBlockBytes) {
    munmap(p, bytes);
    return;
  }
#endif
  ::operator delete[](p, std::nothrow);
}

template <class T>
DecodeBase::Block<T> DecodeBase::allocateBlock(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) {
    return Block<T>(nullptr, BlockDeleter{0});
  }
  const size_t bytes = count * sizeof(T);
#if defined(__unix__)
  if (bytes >= kMappedBlockBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return Block<T>(p == MAP_FAILED ? nullptr : static_cast<T*>(p), BlockDeleter{bytes});
  }
#endif
  return Block<T>(static_cast<T*>(::operator new[](bytes, std::nothrow)), BlockDeleter{bytes});
}

DecodeBase::DecodeBase(const ZG3ImageInfo& info, ZG3PlaneStoreClient& client, KXIInterruptDelegate* interrupt,
                       int numThreads, std::shared_ptr<ZG3TileChunkPool>* keptPool)
    : m_info(info),
      m_client(client),
      m_interrupt(interrupt),
      m_numThreads(numThreads),
      m_subblockSize(info.subblockSize),
      m_numSubbands(info.numSubbands),
      m_numBands(client.getComponentSet().getNumSelected()),
      m_keepSlabs(keptPool != nullptr) {
  if (keptPool != nullptr && *keptPool && (*keptPool)->getValues() == narrowTileValues()) {
    m_chunkPool = *keptPool;
  }
  m_transform = ZG3ColorTransformSupport::create(info, true, &client.getComponentSet());
  if (m_numBands < 3) {
    // The transform works on three bands; a file that asks for it with fewer has nothing
    // it could apply to.
    m_transform.reset();
  }
  m_cache.reset(new (std::nothrow) CacheEntry[m_numSubbands]);
  // Samples of 12 bits or less: the 5/3 wavelet's coefficients and their colour transform
  // stay far inside 16 bits; a file whose coefficients do not falls back to 32.
  m_narrow = int64_t(info.rangeMax) - int64_t(info.rangeMin) < 4096;
  try {
    if (!m_chunkPool) {
      m_chunkPool = std::make_shared<ZG3TileChunkPool>(narrowTileValues());
      if (keptPool != nullptr) {
        *keptPool = m_chunkPool;  // an earlier scene's slabs, of another size, go
      }
    }
    m_wide.assign(m_numSubbands, 0);
    m_zero.assign(m_numSubbands, -1);
    m_runs.assign(m_numSubbands, 0);
  } catch (const std::bad_alloc&) {
    m_cache.reset();
  }
  if (m_numThreads >= 2) {
    m_arena = &arenaFor(m_numThreads);
    try {
      m_ahead.reset(new Ahead(m_numSubbands));
    } catch (const std::bad_alloc&) {
      m_ahead.reset();  // no decoding ahead; the rest works as before
    }
  }
}

DecodeBase::~DecodeBase() { invalidateCache(); }

const ZG3ComponentSet& DecodeBase::getComponentSet() const { return m_client.getComponentSet(); }

void DecodeBase::invalidateCache() {
  joinAhead(false);
  if (!m_cache) {
    return;
  }
  for (uint32_t s = 0; s < m_numSubbands; ++s) {
    m_cache[s] = CacheEntry();
  }
  std::fill(m_zero.begin(), m_zero.end(), int8_t(-1));
  for (size_t i = 0; m_ahead && i < size_t(m_numSubbands) * Ahead::kSlots; ++i) {
    m_ahead->entries[i] = CacheEntry();
  }
  if (m_chunkPool) {
    m_chunkPool->trim(m_keepSlabs ? kKeptSlabBytes : 0);
  }
}

bool DecodeBase::isZero(uint8_t subband) {
  if (subband >= m_zero.size() || m_info.getSubbands() == nullptr) {
    return false;
  }
  int8_t& zero = m_zero[subband];
  if (zero < 0) {
    const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[subband];
    if (sb.numSubblockRows == 0 || sb.numSubblockCols == 0) {
      return false;
    }
    bool stored = false;
    oneapi::tbb::spin_mutex::scoped_lock lock(m_clientMutex);
    // The clients answer for runs within one subblock row.
    const uint16_t lastColumn = uint16_t(sb.numSubblockCols - 1);
    for (uint32_t r = 0; r < sb.numSubblockRows && !stored; ++r) {
      stored = m_client.hasSubblocksInRange(subband, m_info.getSubblockIndex(subband, uint16_t(r), 0),
                                            m_info.getSubblockIndex(subband, uint16_t(r), lastColumn));
    }
    zero = stored ? 0 : 1;
  }
  return zero == 1;
}

KX_STATUS DecodeBase::get_line(int32_t* out[], uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) {
  if (subband >= m_numSubbands) {
    return 0;
  }
  if (!m_cache || m_info.getSubbands() == nullptr) {
    return KX_STS_ZorbelOutOfMemory;
  }
  const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[subband];
  if (x1 >= sb.width || row >= sb.height || x0 > x1) {
    return KX_STS_ZorbelBadArgument;
  }
  const uint32_t S = m_subblockSize;
  const uint32_t r = row / S, c0 = x0 / S, c1 = x1 / S;
  const uint32_t first = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c0));
  const uint32_t last = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c1));
  if (m_ahead && m_ahead->released) {
    topUpAhead(false);
  }
  CacheEntry& entry = m_cache[subband];
  // Rows of a narrow run that were read past may be gone: asking again decodes it again.
  const bool hit = entry.form != CacheEntry::Empty && first >= entry.first && last <= entry.last &&
                   row - r * S >= entry.releasedRows;
  KX_STATUS aheadStatus = 0;
  if (!hit && takeAhead(subband, first, last, aheadStatus)) {
    if (aheadStatus != 0) {
      return aheadStatus;
    }
  } else if (!hit) {
    bool decode = false;
    KX_STATUS status = prepareEntry(subband, r, c0, c1, decode);
    if (status != 0) {
      return status;
    }
    if (decode) {
      status = decodeTimed(&subband, 1);
      if (status != 0) {
        return status;
      }
    }
  }
  // A hit may come from a run that starts left of c0.
  const size_t column = x0 - entry.firstColumn * S;
  switch (entry.form) {
    case CacheEntry::Zero:
      for (uint16_t b = 0; b < m_numBands; ++b) {
        out[b] = entry.line.get() + column;
      }
      break;
    case CacheEntry::Narrow: {
      const uint32_t y = row - r * S;
      const uint32_t end = uint32_t(column) + (x1 - x0) + 1;
      const uint32_t G = narrowGroupRows();
      const bool nextInGroup = y % G + 1 < G;
      // This row's chunks, one per tile, and where the row lies in each.
      int16_t* const* const chunks = &entry.chunks[size_t(y / G) * (entry.lastColumn - entry.firstColumn + 1)];
      for (uint16_t b = 0; b < m_numBands; ++b) {
        int32_t* dst = entry.line.get() + size_t(b) * entry.width;
        const size_t offset = size_t(b) * G * S + size_t(y % G) * S;
        uint32_t x = uint32_t(column), inTile = x % S;
        while (x < end) {
          const size_t n = std::min(S - inTile, end - x);
          const int16_t* tileRow = chunks[x / S] + offset;
          const int16_t* src = tileRow + inTile;
          int32_t* to = dst + x;
          // The next row's coefficients of this tile follow: ask for them now, the next
          // call reads them.
          if (nextInGroup) {
            __builtin_prefetch(tileRow + S);
            __builtin_prefetch(tileRow + S + S / 2);
          }
          zg3Widen16(src, to, n);
          x += n;
          inTile = 0;
        }
        out[b] = dst + column;
      }
      // The row groups before this row's are not read again. Their chunks go back while
      // the subband's next row is decoded ahead into another entry, which takes them; a
      // row decoded when asked for refills this entry in place.
      if (m_ahead && m_ahead->held[subband]) {
        releaseRows(entry, y / narrowGroupRows() * narrowGroupRows());
      }
      break;
    }
    default:
      for (uint16_t b = 0; b < m_numBands; ++b) {
        out[b] = entry.bands[b] + size_t(row - r * S) * entry.width + column;
      }
  }
  return 0;
}

KX_STATUS DecodeBase::prefetch(const LineRequest* requests, uint32_t count, bool ahead) {
  if (m_numThreads < 2 || !m_cache || m_info.getSubbands() == nullptr) {
    return 0;
  }
  KX_STATUS status = prefetchNow(requests, count);
  if (status == 0 && ahead) {
    startAhead(requests, count);
  }
  return status;
}

KX_STATUS DecodeBase::prefetchNow(const LineRequest* requests, uint32_t count) {
  // One run per subband at most: every subband's run fits.
  uint8_t* runs = m_runs.data();
  uint32_t numRuns = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LineRequest& q = requests[i];
    if (q.subband >= m_numSubbands) {
      continue;
    }
    const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[q.subband];
    if (q.x1 >= sb.width || q.row >= sb.height || q.x0 > q.x1 ||
        std::find(runs, runs + numRuns, q.subband) != runs + numRuns) {
      continue;
    }
    const uint32_t S = m_subblockSize;
    const uint32_t r = q.row / S, c0 = q.x0 / S, c1 = q.x1 / S;
    const uint32_t first = m_info.getSubblockIndex(q.subband, uint16_t(r), uint16_t(c0));
    const uint32_t last = m_info.getSubblockIndex(q.subband, uint16_t(r), uint16_t(c1));
    const CacheEntry& entry = m_cache[q.subband];
    if (entry.form != CacheEntry::Empty && first >= entry.first && last <= entry.last &&
        q.row - r * S >= entry.releasedRows) {
      continue;
    }
    KX_STATUS status = 0;
    if (takeAhead(q.subband, first, last, status)) {
      if (status != 0) {
        return status;
      }
      continue;
    }
    bool decode = false;
    status = prepareEntry(q.subband, r, c0, c1, decode);
    if (status != 0) {
      return status;
    }
    if (decode) {
      runs[numRuns++] = q.subband;
    }
  }
  return numRuns > 0 ? decodeTimed(runs, numRuns) : 0;
}

KX_STATUS DecodeBase::decodeTimed(const uint8_t* subbands, uint32_t count) {
  m_runsDecoded += count;
  const auto t0 = std::chrono::steady_clock::now();
  const KX_STATUS status = decodeRuns(subbands, count);
  m_decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return status;
}

KX_STATUS DecodeBase::prepareEntry(uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1, bool& decode) {
  return prepareEntry(m_cache[subband], subband, r, c0, c1, decode);
}

KX_STATUS DecodeBase::prepareEntry(CacheEntry& entry, uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1,
                                   bool& decode) {
  decode = false;
  const uint32_t S = m_subblockSize;
  const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[subband];
  const uint32_t width = std::min((c1 + 1) * S, sb.width) - c0 * S;
  const uint32_t first = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c0));
  const uint32_t last = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c1));
  bool stored = false;
  {
    oneapi::tbb::spin_mutex::scoped_lock lock(m_clientMutex);
    stored = m_client.hasSubblocksInRange(subband, first, last);
  }
  const CacheEntry::Form form = !stored                          ? CacheEntry::Zero
                                : m_narrow && !m_wide[subband] ? CacheEntry::Narrow
                                                                 : CacheEntry::Wide;
  const size_t values = size_t(m_numBands) * S * width;
  if (entry.form != form || entry.width != width) {
    // Only what this form uses stays allocated.
    entry = CacheEntry();
    try {
      switch (form) {
        case CacheEntry::Zero:
          entry.line.reset(new int32_t[width]());
          break;
        case CacheEntry::Narrow:
          // Whole row groups, also when the subblock size is odd.
          entry.chunks.reset(*m_chunkPool, size_t(c1 - c0 + 1) * ((S + narrowGroupRows() - 1) / narrowGroupRows()));
          entry.line.reset(new int32_t[size_t(m_numBands) * width]);
          break;
        default:
          entry.bands.reset(new int32_t*[m_numBands]);
          entry.block = allocateBlock<int32_t>(values);
          if (!entry.block) {
            throw std::bad_alloc();
          }
          for (uint16_t b = 0; b < m_numBands; ++b) {
            entry.bands[b] = entry.block.get() + size_t(b) * S * width;
          }
      }
    } catch (const std::bad_alloc&) {
      entry = CacheEntry();
      return KX_STS_ZorbelOutOfMemory;
    }
    entry.form = form;
  }
  entry.row = r;
  entry.width = width;
  entry.firstColumn = c0;
  entry.lastColumn = c1;
  entry.first = first;
  entry.last = last;
  entry.overflow.value = false;
  entry.releasedRows = 0;
  decode = stored;
  return 0;
}

uint32_t DecodeBase::narrowGroupRows() const {
  return std::max<uint32_t>((m_subblockSize + kNarrowGroups - 1) / kNarrowGroups, 1);
}

size_t DecodeBase::narrowTileValues() const {
  // A cache line more than the tile's rows: tiles that lie a multiple of 4 KiB apart would
  // share cache sets, and a line read across them would miss at every tile.
  return size_t(m_numBands) * narrowGroupRows() * m_subblockSize + 32;
}

int16_t* DecodeBase::narrowRow(CacheEntry& entry, uint16_t band, uint32_t y, uint32_t tile) const {
  const uint32_t G = narrowGroupRows(), S = m_subblockSize;
  const size_t tiles = entry.lastColumn - entry.firstColumn + 1;
  return entry.chunks[size_t(y / G) * tiles + tile] + size_t(band) * G * S + size_t(y % G) * S;
}

bool DecodeBase::holdTile(CacheEntry& entry, uint32_t tile) {
  const size_t tiles = entry.lastColumn - entry.firstColumn + 1;
  for (size_t i = tile; i < entry.chunks.size(); i += tiles) {
    if (!entry.chunks.hold(i)) {
      return false;
    }
  }
  return true;
}

bool DecodeBase::givesRowsBack(const CacheEntry& entry) const {
  return entry.form == CacheEntry::Narrow &&
         entry.chunks.size() * narrowTileValues() * sizeof(int16_t) >= kGiveBackBytes;
}

void DecodeBase::releaseRows(CacheEntry& entry, uint32_t rows) {
  if (rows <= entry.releasedRows || !givesRowsBack(entry)) {
    return;
  }
  // Whole groups only: the rest of a group is still to be read.
  const size_t tiles = entry.lastColumn - entry.firstColumn + 1;
  const size_t end = std::min(size_t(std::min(rows, uint32_t(m_subblockSize)) / narrowGroupRows()) * tiles,
                              entry.chunks.size());
  for (size_t i = size_t(entry.releasedRows / narrowGroupRows()) * tiles; i < end; ++i) {
    entry.chunks.giveBack(i);
  }
  if (m_ahead && rows / narrowGroupRows() > entry.releasedRows / narrowGroupRows()) {
    m_ahead->released = !m_ahead->toHand.empty();
  }
  entry.releasedRows = rows;
}

KX_STATUS DecodeBase::redecodeOverflowed(const uint8_t* subbands, uint32_t count) {
  uint8_t runs[8];
  uint32_t numRuns = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CacheEntry& entry = m_cache[subbands[i]];
    if (entry.form != CacheEntry::Narrow || !entry.overflow.value.load()) {
      continue;
    }
    m_wide[subbands[i]] = 1;
    bool decode = false;
    const KX_STATUS status = prepareEntry(entry, subbands[i], entry.row, entry.firstColumn, entry.lastColumn, decode);
    if (status != 0) {
      return status;
    }
    if (numRuns < 8) {
      runs[numRuns++] = subbands[i];
    } else {
      // More runs than one pass takes: decode these now.
      const KX_STATUS decoded = decodeRunsOnce(runs, numRuns);
      if (decoded != 0) {
        return decoded;
      }
      numRuns = 0;
      runs[numRuns++] = subbands[i];
    }
  }
  return numRuns > 0 ? decodeRunsOnce(runs, numRuns) : 0;
}

KX_STATUS DecodeBase::decodeRuns(const uint8_t* subbands, uint32_t count) {
  KX_STATUS status = decodeRunsOnce(subbands, count);
  return status != 0 ? status : redecodeOverflowed(subbands, count);
}

KX_STATUS DecodeBase::decodeRunsOnce(const uint8_t* subbands, uint32_t count) {
  uint64_t subblocks = 0;
  for (uint32_t i = 0; i < count; ++i) {
    subblocks += m_cache[subbands[i]].last - m_cache[subbands[i]].first + 1;
  }
  if (subblocks == 1 || m_numThreads < 2) {
    for (uint32_t i = 0; i < count; ++i) {
      const KX_STATUS status = decodeSequential(m_cache[subbands[i]], subbands[i]);
      if (status != 0) {
        return status;
      }
    }
    return 0;
  }
  return decodePipelined(subbands, count);
}

std::unique_ptr<ZG3SubblockData> DecodeBase::takeToken() {
  {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    if (!m_pool.empty()) {
      std::unique_ptr<ZG3SubblockData> token = std::move(m_pool.back());
      m_pool.pop_back();
      return token;
    }
  }
  return std::unique_ptr<ZG3SubblockData>(new (std::nothrow) ZG3SubblockData());
}

void DecodeBase::giveToken(std::unique_ptr<ZG3SubblockData> token) {
  if (!token) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_poolMutex);
  try {
    m_pool.push_back(std::move(token));
  } catch (const std::bad_alloc&) {
    // The token is freed instead of kept.
  }
}

KX_STATUS DecodeBase::zeroSubblock(CacheEntry& entry, uint8_t subband, uint32_t index) {
  if (entry.form == CacheEntry::Narrow && !holdTile(entry, index - entry.first)) {
    return KX_STS_ZorbelOutOfMemory;
  }
  uint16_t w = 0, h = 0;
  m_info.getSubblockWidthHeight(subband, index, w, h);
  const size_t o = size_t(index - entry.first) * m_subblockSize;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    for (uint32_t y = 0; y < h; ++y) {
      if (entry.form == CacheEntry::Narrow) {
        int16_t* row = narrowRow(entry, b, y, index - entry.first);
        std::fill(row, row + w, int16_t(0));
      } else if (entry.form == CacheEntry::Wide) {
        std::memset(entry.bands[b] + size_t(y) * entry.width + o, 0, size_t(w) * sizeof(int32_t));
      }
    }
  }
  return 0;
}

KX_STATUS DecodeBase::decodeToken(CacheEntry& entry, ZG3SubblockData& token) {
  const size_t o = size_t(token.subblock() - entry.first) * m_subblockSize;
  uint16_t w = 0, h = 0;
  m_info.getSubblockWidthHeight(token.subband(), token.subblock(), w, h);
  if (entry.form == CacheEntry::Narrow) {
    // Decoded and transformed in 32 bits in this thread's scratch, then stored narrow.
    thread_local std::vector<int32_t> scratch;
    thread_local std::vector<int32_t*> pointers;
    const size_t area = size_t(w) * h;
    try {
      scratch.resize(area * m_numBands);
      pointers.resize(m_numBands);
    } catch (const std::bad_alloc&) {
      return KX_STS_ZorbelOutOfMemory;
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
      pointers[b] = scratch.data() + area * b;
    }
    KX_STATUS status = token.decode(pointers.data(), ptrdiff_t(w), 0, true);
    if (status != 0) {
      return status;
    }
    ++m_subblocksDecoded;
    if (m_transform) {
      m_transform->transform(pointers.data(), int32_t(w), 0, w, h);
    }
    int32_t outside = 0;
    const uint32_t tile = token.subblock() - entry.first;
    // The tile's chunks are taken only now: a row decoded ahead holds no more than it has
    // written.
    if (!holdTile(entry, tile)) {
      return KX_STS_ZorbelOutOfMemory;
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
      for (uint32_t y = 0; y < h; ++y) {
        outside |= zg3Narrow16(pointers[b] + size_t(y) * w, narrowRow(entry, b, y, tile), w);
      }
    }
    if (outside != 0) {
      entry.overflow.value = true;
    }
    return m_interrupt ? m_interrupt->getInterruptStatus() : 0;
  }
  KX_STATUS status = token.decode(entry.bands.get(), ptrdiff_t(entry.width), o, true);
  if (status != 0) {
    return status;
  }
  ++m_subblocksDecoded;
  if (m_transform) {
    m_transform->transform(entry.bands.get(), int32_t(entry.width), int32_t(o), w, h);
  }
  return m_interrupt ? m_interrupt->getInterruptStatus() : 0;
}

KX_STATUS DecodeBase::fetchLocked(uint8_t subband, uint32_t index, ZG3SubblockData& token, bool& stored) {
  stored = false;
  KX_STATUS status = token.init(m_info, subband, index, m_numBands);
  // A subblock none of whose coefficients the crop needs is zeros, fetched or not.
  if (status == 0 && !token.getGeometry().windowEmpty() && m_client.hasSubblock(subband, index)) {
    stored = true;
    status = m_client.getSubblockData(subband, index, token.getPlanes(), true, &token.getPlaneArena());
  }
  return status;
}

KX_STATUS DecodeBase::fetch(uint8_t subband, uint32_t index, ZG3SubblockData& token, bool& stored) {
  oneapi::tbb::spin_mutex::scoped_lock lock(m_clientMutex);
  return fetchLocked(subband, index, token, stored);
}

KX_STATUS DecodeBase::decodeFetched(CacheEntry& entry, uint8_t subband, uint32_t index, ZG3SubblockData& token,
                                    bool stored) {
  return stored ? decodeToken(entry, token) : zeroSubblock(entry, subband, index);
}

KX_STATUS DecodeBase::decodeSequential(CacheEntry& entry, uint8_t subband) {
  std::unique_ptr<ZG3SubblockData> token = takeToken();
  if (!token) {
    return KX_STS_ZorbelOutOfMemory;
  }
  KX_STATUS status = 0;
  for (uint32_t i = entry.first; i <= entry.last && status == 0; ++i) {
    bool stored = false;
    status = fetch(subband, i, *token, stored);
    if (status == 0) {
      status = decodeFetched(entry, subband, i, *token, stored);
    }
  }
  giveToken(std::move(token));
  return status;
}

KX_STATUS DecodeBase::decodePipelined(const uint8_t* subbands, uint32_t count) {
  ++m_pipelineRuns;
  std::atomic<KX_STATUS> statusWord{0};
  uint32_t run = 0;
  uint32_t next = m_cache[subbands[0]].first;
  // Every token in flight is owned here; the pipeline only borrows them, so a pipeline
  // that is cancelled half way leaks nothing.
  std::vector<std::unique_ptr<ZG3SubblockData>> owned;
  std::mutex ownedMutex;
  try {
    owned.reserve(size_t(m_numThreads));
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }

  // Moves to the next subblock, across runs; false at the end of the last run.
  auto advance = [&]() {
    ++next;
    if (next > m_cache[subbands[run]].last) {
      if (++run >= count) {
        return false;
      }
      next = m_cache[subbands[run]].first;
    }
    return true;
  };

  auto reader = [&](oneapi::tbb::flow_control& fc) -> ZG3SubblockData* {
    // A failure anywhere ends the input; tokens in flight still finish.
    if (run >= count || statusWord.load() != 0) {
      fc.stop();
      return nullptr;
    }
    std::unique_ptr<ZG3SubblockData> token = takeToken();
    if (!token) {
      storeStatus(statusWord, KX_STS_ZorbelOutOfMemory);
      fc.stop();
      return nullptr;
    }
    for (;;) {
      const uint8_t subband = subbands[run];
      bool stored = false;
      KX_STATUS status = fetch(subband, next, *token, stored);
      if (stored) {
        if (status == 0) {
          advance();
          ZG3SubblockData* raw = token.get();
          std::lock_guard<std::mutex> lock(ownedMutex);
          owned.push_back(std::move(token));
          return raw;
        }
      } else if (status == 0) {
        status = zeroSubblock(m_cache[subband], subband, next);
        if (status == 0 && advance()) {
          continue;
        }
      }
      if (status != 0) {
        storeStatus(statusWord, status);
      }
      giveToken(std::move(token));
      fc.stop();
      return nullptr;
    }
  };

  auto decoder = [&](ZG3SubblockData* raw) {
    if (raw == nullptr) {
      return;
    }
    const KX_STATUS status = decodeToken(m_cache[raw->subband()], *raw);
    if (status != 0) {
      storeStatus(statusWord, status);
    }
    std::unique_ptr<ZG3SubblockData> token;
    {
      std::lock_guard<std::mutex> lock(ownedMutex);
      for (auto& p : owned) {
        if (p.get() == raw) {
          token = std::move(p);
          p = std::move(owned.back());
          owned.pop_back();
          break;
        }
      }
    }
    giveToken(std::move(token));
  };

  try {
    m_arena->execute([&] {
      oneapi::tbb::parallel_pipeline(
          size_t(m_numThreads),
          oneapi::tbb::make_filter<void, ZG3SubblockData*>(oneapi::tbb::filter_mode::serial_in_order, reader) &
              oneapi::tbb::make_filter<ZG3SubblockData*, void>(oneapi::tbb::filter_mode::parallel, decoder));
    });
  } catch (const std::bad_alloc&) {
    storeStatus(statusWord, KX_STS_ZorbelOutOfMemory);
  }
  for (auto& token : owned) {
    giveToken(std::move(token));
  }
  return statusWord.load();
}

void DecodeBase::startAhead(const LineRequest* requests, uint32_t count) {
  if (!m_ahead) {
    return;
  }
  Ahead& ahead = *m_ahead;
  const uint32_t S = m_subblockSize;
  bool full = false;  // no memory for a row: it and the rest are decoded when asked for
  try {
    for (uint32_t i = 0; i < count && !full; ++i) {
      const LineRequest& q = requests[i];
      if (q.subband >= m_numSubbands) {
        continue;
      }
      const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[q.subband];
      const uint32_t depth = std::clamp<uint32_t>(q.rowsAhead, 1, Ahead::kSlots);
      uint8_t& held = ahead.held[q.subband];
      while (held < depth) {
        const uint32_t r = held == 0 ? q.row / S + 1 : ahead.entries[ahead.slot(q.subband, held - 1)].row + 1;
        if (q.x1 >= sb.width || q.x0 > q.x1 || r >= sb.numSubblockRows || uint64_t(r) * S > q.lastRow) {
          break;
        }
        const uint32_t slot = ahead.slot(q.subband, held);
        CacheEntry& entry = ahead.entries[slot];
        bool decode = false;
        if (prepareEntry(entry, q.subband, r, q.x0 / S, q.x1 / S, decode) != 0) {
          full = true;
          break;
        }
        // Reserved first, so that a row is either wholly listed or not held.
        ahead.toHand.reserve(ahead.toHand.size() + (decode ? entry.last - entry.first + 1 : 0));
        const uint8_t order = held++;
        {
          // The slot's earlier tasks have all finished (it was taken over or dropped).
          oneapi::tbb::spin_mutex::scoped_lock lock(m_clientMutex);
          ahead.nextIndex[slot] = entry.first;
        }
        const uint32_t runLength = entry.last - entry.first + 1;
        for (uint32_t index = entry.first; decode && index <= entry.last; ++index) {
          ahead.toHand.push_back(
              {q.subband, order, uint8_t((index - entry.first) * kNarrowGroups / runLength), depth == 1, false, slot});
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // The rows not held are decoded when asked for.
  }
  // Every subband's next row before any row after it; among those every row's first part
  // first, then every row's second part, and so on: a part that has to wait holds up no
  // earlier one.
  std::stable_sort(ahead.toHand.begin() + ptrdiff_t(ahead.firstLeft), ahead.toHand.end(),
                   [](const Ahead::Pending& a, const Ahead::Pending& b) {
                     return a.order != b.order ? a.order < b.order : a.part < b.part;
                   });
  topUpAhead(false);
}

void DecodeBase::topUpAhead(bool all, int forced) {
  Ahead& ahead = *m_ahead;
  ahead.released = false;
  KX_STATUS status = ahead.status.load();
  if (status != 0) {
    ahead.firstLeft = ahead.toHand.size();  // nothing more after a failure
  }
  m_arena->execute([&] {
    for (size_t i = ahead.firstLeft; i < ahead.toHand.size() && status == 0; ++i) {
      Ahead::Pending& next = ahead.toHand[i];
      if (next.handed) {
        continue;
      }
      // Part k of a row ahead waits, while its subband's row is a large narrow run, until
      // that run has given k of its row groups back: the two rows together then hold at
      // most a row and a quarter of chunks. The later parts of its row wait too, the other
      // rows' parts need not. A row being taken over (forced) goes whole.
      const CacheEntry& current = m_cache[next.subband];
      if (!all && int(next.slot) != forced && next.gated &&
          current.releasedRows < uint32_t(next.part) * narrowGroupRows() && givesRowsBack(current)) {
        continue;
      }
      next.handed = true;
      ++m_subblocksHandedOver;
      CacheEntry& entry = ahead.entries[next.slot];
      ahead.pending[next.slot] = 1;
      // Queued to the arena in the order handed over, not spawned into this thread's own
      // deque: waiting for a row, this thread takes the oldest subblock still queued, as
      // the workers do. From its own deque it would take the newest, of a row further
      // ahead, and hold up the row it waits for until that one is decoded.
      try {
        oneapi::tbb::this_task_arena::enqueue(
            ahead.groups[next.slot].defer([this, &entry, subband = next.subband, slot = next.slot] {
              Ahead& a = *m_ahead;
              if (a.status.load() != 0) {
                return;
              }
              std::unique_ptr<ZG3SubblockData> token = takeToken();
              KX_STATUS decoded = KX_STS_ZorbelOutOfMemory;
              if (token) {
                bool stored = false;
                uint32_t index = 0;
                {
                  oneapi::tbb::spin_mutex::scoped_lock lock(m_clientMutex);
                  index = a.nextIndex[slot]++;
                  decoded = fetchLocked(subband, index, *token, stored);
                }
                if (decoded == 0) {
                  decoded = decodeFetched(entry, subband, index, *token, stored);
                }
              }
              giveToken(std::move(token));
              if (decoded != 0) {
                storeStatus(a.status, decoded);
              }
            }));
      } catch (const std::bad_alloc&) {
        // Reported when a row ahead is taken over, as a decode on demand would report it.
        status = KX_STS_ZorbelOutOfMemory;
        storeStatus(ahead.status, status);
        ahead.firstLeft = ahead.toHand.size();
      }
    }
    while (ahead.firstLeft < ahead.toHand.size() && ahead.toHand[ahead.firstLeft].handed) {
      ++ahead.firstLeft;
    }
  });
  if (ahead.firstLeft == ahead.toHand.size()) {
    ahead.toHand.clear();
    ahead.firstLeft = 0;
  }
}

KX_STATUS DecodeBase::joinAhead(bool finish) {
  if (!m_ahead) {
    return 0;
  }
  Ahead& ahead = *m_ahead;
  if (finish) {
    topUpAhead(true);
  } else {
    ahead.toHand.clear();
    ahead.firstLeft = 0;
  }
  for (size_t i = 0; i < ahead.pending.size(); ++i) {
    if (ahead.pending[i]) {
      m_arena->execute([&] { ahead.groups[i].wait(); });
      ahead.pending[i] = 0;
    }
  }
  const KX_STATUS status = ahead.status.exchange(0);
  if (status != 0 || !finish) {
    std::fill(ahead.held.begin(), ahead.held.end(), 0);
  }
  return status;
}

KX_STATUS DecodeBase::joinSubbandAhead(uint8_t subband) {
  Ahead& ahead = *m_ahead;
  // The row's subblocks not handed over yet go to the workers first, with the other rows'
  // parts that may go: they decode them while this thread waits. (Handing every row over
  // whole here let each level's row ahead hold as many chunks as its row being read.)
  const uint32_t slot = ahead.slot(subband, 0);
  topUpAhead(false, int(slot));
  if (ahead.pending[slot]) {
    m_arena->execute([&] { ahead.groups[slot].wait(); });
    ahead.pending[slot] = 0;
  }
  // A failure anywhere stops every row ahead where it is, so any of them may be short of
  // subblocks: the first row taken over after it reports it.
  const KX_STATUS status = ahead.status.exchange(0);
  if (status != 0) {
    joinAhead(false);  // after a failure no row ahead is kept
  }
  return status;
}

bool DecodeBase::takeAhead(uint8_t subband, uint32_t first, uint32_t last, KX_STATUS& status) {
  status = 0;
  if (!m_ahead || !m_ahead->held[subband]) {
    return false;
  }
  CacheEntry& entry = m_ahead->entries[m_ahead->slot(subband, 0)];
  if (first < entry.first || last > entry.last) {
    return false;
  }
  status = joinSubbandAhead(subband);
  if (status != 0) {
    return true;
  }
  // The old entry is kept for a later row ahead; its chunks go back for the tiles that
  // row decodes.
  std::swap(m_cache[subband], entry);
  releaseRows(entry, m_subblockSize);
  m_ahead->front[subband] = uint8_t((m_ahead->front[subband] + 1) % Ahead::kSlots);
  --m_ahead->held[subband];
  status = redecodeOverflowed(&subband, 1);
  return true;
}

}  // namespace Kestrimond
