#include "zg3/zg3_decodeBase.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeStore.h"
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

// The next subblock rows being decoded in the background: one entry per subband, the
// fetched subblocks the workers decode into them, and the first failure.
struct DecodeBase::Ahead {
  // The subblocks one start hands to the workers, each with its subband.
  struct Job {
    std::vector<std::unique_ptr<ZG3SubblockData>> tokens;
    std::vector<uint8_t> subbands;
  };
  explicit Ahead(uint8_t subbands) : entries(new CacheEntry[subbands]), held(subbands, 0) {}
  std::unique_ptr<CacheEntry[]> entries;
  std::vector<uint8_t> held;  // 1: entries[s] is (being) filled with a row ahead
  std::vector<std::shared_ptr<Job>> jobs;
  oneapi::tbb::task_group group;
  bool pending = false;
  std::atomic<KX_STATUS> status{0};
};

DecodeBase::DecodeBase(const ZG3ImageInfo& info, ZG3PlaneStoreClient& client, KXIInterruptDelegate* interrupt,
                       int numThreads)
    : m_info(info),
      m_client(client),
      m_interrupt(interrupt),
      m_numThreads(numThreads),
      m_subblockSize(info.subblockSize),
      m_numSubbands(info.numSubbands),
      m_numBands(client.getComponentSet().getNumSelected()) {
  m_transform = ZG3ColorTransformSupport::create(info, true, &client.getComponentSet());
  if (m_numBands < 3) {
    // The transform works on three bands; a file that asks for it with fewer has nothing
    // it could apply to.
    m_transform.reset();
  }
  m_cache.reset(new (std::nothrow) CacheEntry[m_numSubbands]);
  if (m_numThreads >= 2) {
    try {
      m_ahead.reset(new Ahead(m_numSubbands));
    } catch (const std::bad_alloc&) {
      m_ahead.reset();  // no decoding ahead; the rest works as before
    }
  }
}

DecodeBase::~DecodeBase() { joinAhead(); }

const ZG3ComponentSet& DecodeBase::getComponentSet() const { return m_client.getComponentSet(); }

void DecodeBase::invalidateCache() {
  joinAhead();
  if (m_ahead) {
    std::fill(m_ahead->held.begin(), m_ahead->held.end(), 0);
  }
  if (!m_cache) {
    return;
  }
  for (uint32_t s = 0; s < m_numSubbands; ++s) {
    m_cache[s] = CacheEntry();
  }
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
  CacheEntry& entry = m_cache[subband];
  const bool hit = entry.bands && first >= entry.first && last <= entry.last;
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
  const size_t at = size_t(row - r * S) * entry.width + (x0 - entry.firstColumn * S);
  for (uint16_t b = 0; b < m_numBands; ++b) {
    out[b] = entry.bands[b] + at;
  }
  return 0;
}

KX_STATUS DecodeBase::prefetch(const LineRequest* requests, uint32_t count, bool toBottom) {
  if (m_numThreads < 2 || !m_cache || m_info.getSubbands() == nullptr) {
    return 0;
  }
  KX_STATUS status = prefetchNow(requests, count);
  if (status == 0 && toBottom) {
    startAhead(requests, count);
  }
  return status;
}

KX_STATUS DecodeBase::prefetchNow(const LineRequest* requests, uint32_t count) {
  uint8_t runs[8];
  uint32_t numRuns = 0;
  for (uint32_t i = 0; i < count && numRuns < 8; ++i) {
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
    if (entry.bands && first >= entry.first && last <= entry.last) {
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
  const size_t values = size_t(m_numBands) * S * width;
  if (!entry.bands || entry.width != width) {
    entry.block.reset();
    if (!entry.bands) {
      entry.bands.reset(new (std::nothrow) int32_t*[m_numBands]);
    }
    if (entry.bands) {
      entry.block.reset(new (std::nothrow) int32_t[values]);
    }
    if (!entry.bands || !entry.block) {
      entry = CacheEntry();
      return KX_STS_ZorbelOutOfMemory;
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
      entry.bands[b] = entry.block.get() + size_t(b) * S * width;
    }
  }
  entry.width = width;
  entry.firstColumn = c0;
  entry.first = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c0));
  entry.last = m_info.getSubblockIndex(subband, uint16_t(r), uint16_t(c1));
  if (!m_client.hasSubblocksInRange(subband, entry.first, entry.last)) {
    std::memset(entry.block.get(), 0, values * sizeof(int32_t));
  } else {
    decode = true;
  }
  return 0;
}

KX_STATUS DecodeBase::decodeRuns(const uint8_t* subbands, uint32_t count) {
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

void DecodeBase::zeroSubblock(CacheEntry& entry, uint8_t subband, uint32_t index) {
  uint16_t w = 0, h = 0;
  m_info.getSubblockWidthHeight(subband, index, w, h);
  const size_t o = size_t(index - entry.first) * m_subblockSize;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    for (uint32_t y = 0; y < h; ++y) {
      std::memset(entry.bands[b] + size_t(y) * entry.width + o, 0, size_t(w) * sizeof(int32_t));
    }
  }
}

KX_STATUS DecodeBase::decodeToken(CacheEntry& entry, ZG3SubblockData& token) {
  const size_t o = size_t(token.subblock() - entry.first) * m_subblockSize;
  KX_STATUS status = token.decode(entry.bands.get(), ptrdiff_t(entry.width), o, true);
  if (status != 0) {
    return status;
  }
  ++m_subblocksDecoded;
  if (m_transform) {
    uint16_t w = 0, h = 0;
    m_info.getSubblockWidthHeight(token.subband(), token.subblock(), w, h);
    m_transform->transform(entry.bands.get(), int32_t(entry.width), int32_t(o), w, h);
  }
  return m_interrupt ? m_interrupt->getInterruptStatus() : 0;
}

KX_STATUS DecodeBase::decodeSequential(CacheEntry& entry, uint8_t subband) {
  std::unique_ptr<ZG3SubblockData> token = takeToken();
  if (!token) {
    return KX_STS_ZorbelOutOfMemory;
  }
  KX_STATUS status = 0;
  for (uint32_t i = entry.first; i <= entry.last && status == 0; ++i) {
    status = token->init(m_info, subband, i, m_numBands);
    if (status != 0) {
      break;
    }
    // A subblock none of whose coefficients the crop needs is zeros, fetched or not.
    if (!token->getGeometry().windowEmpty() && m_client.hasSubblock(subband, i)) {
      status = m_client.getSubblockData(subband, i, token->getPlanes(), true, &token->getPlaneArena());
      if (status == 0) {
        status = decodeToken(entry, *token);
      }
    } else {
      zeroSubblock(entry, subband, i);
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
      KX_STATUS status = token->init(m_info, subband, next, m_numBands);
      if (status == 0 && !token->getGeometry().windowEmpty() && m_client.hasSubblock(subband, next)) {
        status = m_client.getSubblockData(subband, next, token->getPlanes(), true, &token->getPlaneArena());
        if (status == 0) {
          advance();
          ZG3SubblockData* raw = token.get();
          std::lock_guard<std::mutex> lock(ownedMutex);
          owned.push_back(std::move(token));
          return raw;
        }
      } else if (status == 0) {
        zeroSubblock(m_cache[subband], subband, next);
        if (advance()) {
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
    arenaFor(m_numThreads).execute([&] {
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
  std::shared_ptr<Ahead::Job> job;
  KX_STATUS status = 0;
  try {
    job = std::make_shared<Ahead::Job>();
    // Fetching stays on this thread (the client serves one thread); the workers decode.
    for (uint32_t i = 0; i < count && status == 0; ++i) {
      const LineRequest& q = requests[i];
      if (q.subband >= m_numSubbands || ahead.held[q.subband]) {
        continue;
      }
      const ZG3ImageInfo::SubbandInfo& sb = m_info.getSubbands()[q.subband];
      const uint32_t r = q.row / S + 1;
      if (q.x1 >= sb.width || q.x0 > q.x1 || r >= sb.numSubblockRows) {
        continue;
      }
      CacheEntry& entry = ahead.entries[q.subband];
      bool decode = false;
      if (prepareEntry(entry, q.subband, r, q.x0 / S, q.x1 / S, decode) != 0) {
        break;  // no memory for it: this row and the rest are decoded when asked for
      }
      ahead.held[q.subband] = 1;
      for (uint32_t index = entry.first; decode && index <= entry.last && status == 0; ++index) {
        std::unique_ptr<ZG3SubblockData> token = takeToken();
        status = token ? token->init(m_info, q.subband, index, m_numBands) : KX_STS_ZorbelOutOfMemory;
        if (status == 0 && !token->getGeometry().windowEmpty() && m_client.hasSubblock(q.subband, index)) {
          status = m_client.getSubblockData(q.subband, index, token->getPlanes(), true,
                                            &token->getPlaneArena());
          if (status == 0) {
            job->subbands.push_back(q.subband);
            job->tokens.push_back(std::move(token));
          }
        } else if (status == 0) {
          zeroSubblock(entry, q.subband, index);
        }
        giveToken(std::move(token));
      }
    }
    if (status == 0 && job->tokens.empty()) {
      return;
    }
    ahead.jobs.push_back(job);
  } catch (const std::bad_alloc&) {
    status = KX_STS_ZorbelOutOfMemory;
  }
  ahead.pending = true;
  if (status != 0) {
    // Reported when a row ahead is taken over, as a decode on demand would report it.
    storeStatus(ahead.status, status);
    return;
  }
  arenaFor(m_numThreads).execute([&] {
    ahead.group.run([this, job] {
      Ahead& a = *m_ahead;
      oneapi::tbb::parallel_for(size_t(0), job->tokens.size(), [this, &a, &job](size_t i) {
        if (a.status.load() != 0) {
          return;
        }
        const KX_STATUS decoded = decodeToken(a.entries[job->subbands[i]], *job->tokens[i]);
        if (decoded != 0) {
          storeStatus(a.status, decoded);
        }
      });
    });
  });
}

KX_STATUS DecodeBase::joinAhead() {
  if (!m_ahead || !m_ahead->pending) {
    return 0;
  }
  Ahead& ahead = *m_ahead;
  arenaFor(m_numThreads).execute([&] { ahead.group.wait(); });
  ahead.pending = false;
  for (auto& job : ahead.jobs) {
    for (auto& token : job->tokens) {
      giveToken(std::move(token));
    }
  }
  ahead.jobs.clear();
  const KX_STATUS status = ahead.status.exchange(0);
  if (status != 0) {
    std::fill(ahead.held.begin(), ahead.held.end(), 0);
  }
  return status;
}

bool DecodeBase::takeAhead(uint8_t subband, uint32_t first, uint32_t last, KX_STATUS& status) {
  status = 0;
  if (!m_ahead || !m_ahead->held[subband]) {
    return false;
  }
  CacheEntry& entry = m_ahead->entries[subband];
  if (first < entry.first || last > entry.last) {
    return false;
  }
  status = joinAhead();
  if (status != 0) {
    return true;
  }
  // The old entry's block is kept for the next row ahead.
  std::swap(m_cache[subband], entry);
  m_ahead->held[subband] = 0;
  return true;
}

}  // namespace Kestrimond
