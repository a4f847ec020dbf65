// The coefficient source of the inverse wavelet pipeline: one cached row of subblocks per
// subband, decoded on a miss (on worker threads when allowed) and colour-transformed.
// Invariant: a line pointer handed out stays valid until the next get_line or prefetch
// for its subband; lines of different subbands stay valid side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <oneapi/tbb/spin_mutex.h>
#include <oneapi/tbb/task_arena.h>

#include "support/kx_status.h"
#include "zg3/zg3_colorTransform.h"
#include "zg3/zg3_pipelinedWaveletDecoder.h"

namespace Kestrimond {

class ZG3ImageInfo;
class ZG3ComponentSet;
class ZG3PlaneStoreClient;
class ZG3SubblockData;
class KXIInterruptDelegate;

// Frees a coefficient block of DecodeBase (bytes: its size).
struct ZG3CoefficientBlockDeleter {
  size_t bytes = 0;
  void operator()(void* p) const;
};

// Chunks of one size, each one row group of one subblock tile of a narrow run. A chunk
// given back is kept for the next taker instead of going back to the system: the row
// decoded ahead takes the chunks the row being read gives back, with no page faulted in
// again. Any thread may take and give. A decoder tool keeps its pool from scene to scene,
// so that a small scene reuses the slabs an earlier one faulted in.
class ZG3TileChunkPool {
public:
  explicit ZG3TileChunkPool(size_t values);
  ZG3TileChunkPool(const ZG3TileChunkPool&) = delete;
  ZG3TileChunkPool& operator=(const ZG3TileChunkPool&) = delete;
  // Null when the memory is not there.
  int16_t* take();
  void give(int16_t* chunk);
  // Gives every slab back to the system once all their chunks are back, unless together
  // they hold no more than keepBytes.
  void trim(size_t keepBytes = 0);
  // Chunks taken from the system so far.
  size_t getNumMade() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
  }
  // Values of one chunk.
  size_t getValues() const { return m_values; }
  // Bytes of the slabs held now.
  size_t getBytesHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slabBytes();
  }

private:
  // With the mutex held.
  size_t slabBytes() const { return m_slabs.size() * m_perSlab * m_values * sizeof(int16_t); }

  const size_t m_values;
  const size_t m_perSlab;  // chunks carved from one slab
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<int16_t[], ZG3CoefficientBlockDeleter>> m_slabs;
  size_t m_carved = 0;  // chunks carved from the last slab
  size_t m_made = 0;
  size_t m_out = 0;  // chunks taken and not given back
  std::vector<int16_t*> m_free;
};

// A narrow run's chunks, group after group ([group * tiles + tile]), null where not held;
// all go back to the pool when the run is dropped or overwritten.
class ZG3TileChunks {
public:
  ZG3TileChunks() = default;
  ~ZG3TileChunks() { clear(); }
  ZG3TileChunks(ZG3TileChunks&& other) noexcept;
  ZG3TileChunks& operator=(ZG3TileChunks&& other) noexcept;
  // Room for count chunks, none held; throws std::bad_alloc.
  void reset(ZG3TileChunkPool& pool, size_t count);
  int16_t* const& operator[](size_t i) const { return m_chunks[i]; }
  // False when the memory is not there.
  bool hold(size_t i);
  void giveBack(size_t i);
  void clear();
  size_t size() const { return m_count; }

private:
  ZG3TileChunkPool* m_pool = nullptr;
  std::unique_ptr<int16_t*[]> m_chunks;
  size_t m_count = 0;
};

class DecodeBase : public ZG3CoefficientSource {
public:
  // One cached run of subblocks of one subband row, held in one of three forms:
  // - zero: none of its subblocks is stored; `line` holds one row of zeros that every band
  //   and row share;
  // - narrow: 16-bit coefficients in row groups of subblock tiles, one chunk each
  //   (narrowRow), held from the tile's decoding on; get_line widens the columns asked for
  //   into `line` (band b from b * width on), and the rows before the group it reads may be
  //   given back (releasedRows);
  // - wide: 32-bit coefficients at bands[b][(y mod S) * width + x - firstColumn * S].
  // A narrow run whose coefficients turn out not to fit 16 bits is marked overflowed and
  // decoded again wide.
  // A run's coefficients. Large blocks are mapped from the system directly, so that
  // freeing one returns its pages at once and the heap never grows around it.
  using BlockDeleter = ZG3CoefficientBlockDeleter;
  template <class T>
  using Block = std::unique_ptr<T[], BlockDeleter>;
  // Null when the memory is not there.
  template <class T>
  static Block<T> allocateBlock(size_t count);

  struct CacheEntry {
    enum Form : uint8_t { Empty, Zero, Narrow, Wide };
    // A flag the workers may set while the calling thread owns the entry.
    struct Flag {
      std::atomic<bool> value{false};
      Flag() = default;
      Flag(const Flag& other) : value(other.value.load()) {}
      Flag& operator=(const Flag& other) {
        value = other.value.load();
        return *this;
      }
    };
    Form form = Empty;
    uint32_t row = 0;  // subblock row
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t width = 0;
    uint32_t firstColumn = 0;
    uint32_t lastColumn = 0;
    uint32_t releasedRows = 0;
    Flag overflow;
    std::unique_ptr<int32_t*[]> bands;  // wide runs
    Block<int32_t> block;
    ZG3TileChunks chunks;  // narrow runs
    std::unique_ptr<int32_t[]> line;
  };

  // numThreads below 2 decodes on the calling thread. The client is used only by the
  // thread that calls get_line (and the pipeline's serial reader stage it runs).
  // keptPool: where a caller keeps the chunk pool from scene to scene. The base uses the
  // pool there where its chunks have the size this scene needs, else puts its own there;
  // dropping the cache then keeps the pool's slabs for the next scene while they hold no
  // more than a few MiB.
  DecodeBase(const ZG3ImageInfo& info, ZG3PlaneStoreClient& client, KXIInterruptDelegate* interrupt, int numThreads,
             std::shared_ptr<ZG3TileChunkPool>* keptPool = nullptr);
  ~DecodeBase() override;
  DecodeBase(const DecodeBase&) = delete;
  DecodeBase& operator=(const DecodeBase&) = delete;

  KX_STATUS get_line(int32_t* out[], uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) override;
  // With worker threads, decodes the subblock rows of the requested lines that are not
  // cached in one pass, so that the workers share one larger batch; requests outside a
  // subband are ignored. Without worker threads get_line decodes each when asked. With
  // ahead the workers go on, in the background, to the next subblock row of each
  // requested subband that starts at or before the request's lastRow, while the caller
  // works on these (handed over part by part as the row being read gives its row groups
  // back); a later request for that row waits for them and takes it over. A request with
  // rowsAhead 2 has the next two rows decoded so, neither waiting for row groups.
  KX_STATUS prefetch(const LineRequest* requests, uint32_t count, bool ahead) override;
  // True when none of the subband's subblocks is stored: every line of it is zero.
  bool isZero(uint8_t subband) override;
  // Drops every cached and ahead row; their memory goes back to the system (a kept pool's
  // slabs, while few, stay with it).
  void invalidateCache();
  // The pool the narrow rows' chunks come from.
  const ZG3TileChunkPool* getChunkPool() const { return m_chunkPool.get(); }

  const ZG3ImageInfo& getImageInfo() const { return m_info; }
  // The bands decoded, in band order.
  const ZG3ComponentSet& getComponentSet() const;
  int getNumThreads() const { return m_numThreads; }
  uint16_t getNumBands() const { return m_numBands; }
  // Counters of the work done so far, for tests and diagnostics.
  uint64_t getNumRunsDecoded() const { return m_runsDecoded; }
  uint64_t getNumPipelineRuns() const { return m_pipelineRuns; }
  uint64_t getNumSubblocksDecoded() const { return m_subblocksDecoded.load(); }
  // Subblocks of rows ahead handed to the workers (who fetch and decode them).
  uint64_t getNumSubblocksHandedOver() const { return m_subblocksHandedOver; }
  // Chunks of narrow rows taken from the system (the rest were reused), and the bytes
  // their slabs hold now.
  size_t getNumChunksMade() const { return m_chunkPool ? m_chunkPool->getNumMade() : 0; }
  size_t getChunkBytesHeld() const { return m_chunkPool ? m_chunkPool->getBytesHeld() : 0; }
  // Wall time spent decoding runs (the part of a scene the worker threads share).
  double getDecodeSeconds() const { return m_decodeSeconds; }

private:
  // Subblock data objects (planes and coding scratch) recycled from subblock to subblock,
  // so decoding allocates nothing once the first run has warmed them up.
  std::unique_ptr<ZG3SubblockData> takeToken();
  void giveToken(std::unique_ptr<ZG3SubblockData> token);

  // Points the subband's entry at subblock row r, columns c0..c1 (allocating its block
  // when the width changes); zeroes it when none of those subblocks is stored, else
  // sets decode.
  KX_STATUS prepareEntry(uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1, bool& decode);
  KX_STATUS prepareEntry(CacheEntry& entry, uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1, bool& decode);
  // Decodes again, wide, the runs of these subbands that overflowed 16 bits; later runs of
  // those subbands are wide from the start.
  KX_STATUS redecodeOverflowed(const uint8_t* subbands, uint32_t count);
  // A narrow run's rows come in groups of narrowGroupRows(), each a chunk per subblock
  // (tile) holding its rows band after band: a group that has been read past can be given
  // back while the rest is read.
  uint32_t narrowGroupRows() const;
  // Values of one chunk.
  size_t narrowTileValues() const;
  int16_t* narrowRow(CacheEntry& entry, uint16_t band, uint32_t y, uint32_t tile) const;
  // Takes the chunks of a narrow run's tile that it does not hold yet, before the tile is
  // written; false when the memory is not there. Threads may hold different tiles of one
  // run at once.
  bool holdTile(CacheEntry& entry, uint32_t tile);
  // Large narrow runs give their rows back as they are read past.
  bool givesRowsBack(const CacheEntry& entry) const;
  // Gives back rows 0 .. rows - 1 of a narrow run that gives its rows back (whole groups).
  void releaseRows(CacheEntry& entry, uint32_t rows);
  // Background decoding of next subblock rows: started after a prefetch, joined before a
  // row it holds is used (the caller works on meanwhile), before the cache is dropped, and
  // on destruction. takeAhead: true when the background holds subblocks first..last of
  // the subband; then they have become the subband's cache entry, or status is set.
  KX_STATUS prefetchNow(const LineRequest* requests, uint32_t count);
  void startAhead(const LineRequest* requests, uint32_t count);
  // Hands subblocks of the rows ahead to the workers: all that are left, or those whose
  // part of their row may go by now, and the whole row of the forced slot.
  void topUpAhead(bool all, int forced = -1);
  // Waits for the workers. finish: the rows ahead are completed first; else they are
  // dropped.
  KX_STATUS joinAhead(bool finish);
  // Hands every subblock left to fetch to the workers and waits for the subband's row
  // ahead only. After a failure every row ahead is dropped.
  KX_STATUS joinSubbandAhead(uint8_t subband);
  bool takeAhead(uint8_t subband, uint32_t first, uint32_t last, KX_STATUS& status);
  // Decodes the prepared runs of the subbands: on the calling thread for one subblock or
  // without worker threads, else in one pipeline.
  KX_STATUS decodeRuns(const uint8_t* subbands, uint32_t count);
  KX_STATUS decodeRunsOnce(const uint8_t* subbands, uint32_t count);
  // decodeRuns, counted and timed.
  KX_STATUS decodeTimed(const uint8_t* subbands, uint32_t count);
  KX_STATUS decodeSequential(CacheEntry& entry, uint8_t subband);
  // With the client locked: the token set up for one subblock, and its planes fetched
  // where it is stored and the crop needs any of its coefficients (stored).
  KX_STATUS fetchLocked(uint8_t subband, uint32_t index, ZG3SubblockData& token, bool& stored);
  // The same, taking the lock.
  KX_STATUS fetch(uint8_t subband, uint32_t index, ZG3SubblockData& token, bool& stored);
  // Then, on any thread: the subblock decoded into the entry, or zeroed where not stored.
  KX_STATUS decodeFetched(CacheEntry& entry, uint8_t subband, uint32_t index, ZG3SubblockData& token, bool stored);
  KX_STATUS decodePipelined(const uint8_t* subbands, uint32_t count);
  // Decodes one fetched subblock into the entry and transforms it; then polls the
  // interrupt delegate.
  KX_STATUS decodeToken(CacheEntry& entry, ZG3SubblockData& token);
  KX_STATUS zeroSubblock(CacheEntry& entry, uint8_t subband, uint32_t index);

  const ZG3ImageInfo& m_info;
  ZG3PlaneStoreClient& m_client;
  // The client serves one thread at a time, for a few microseconds a subblock: threads
  // that wait for it spin (a sleeping lock had them switched out a thousand times a scene).
  oneapi::tbb::spin_mutex m_clientMutex;
  KXIInterruptDelegate* m_interrupt;
  int m_numThreads;
  uint16_t m_subblockSize;
  uint8_t m_numSubbands;
  uint16_t m_numBands;
  std::unique_ptr<ZG3ColorTransformSupport::Transformer> m_transform;
  // Before the entries, which give their chunks back to it; null only where m_cache is null too.
  std::shared_ptr<ZG3TileChunkPool> m_chunkPool;
  bool m_keepSlabs = false;
  std::unique_ptr<CacheEntry[]> m_cache;  // null when it could not be allocated
  // Runs start narrow when the samples' range is small enough for the coefficients to fit
  // 16 bits, except in subbands where one did not.
  bool m_narrow = false;
  std::vector<uint8_t> m_wide;
  std::vector<int8_t> m_zero;  // per subband: isZero, or -1 until asked
  std::vector<uint8_t> m_runs;  // the runs of one prefetch, one per subband at most
  struct Ahead;
  std::unique_ptr<Ahead> m_ahead;  // null when it could not be allocated
  oneapi::tbb::task_arena* m_arena = nullptr;  // with worker threads

  std::mutex m_poolMutex;
  std::vector<std::unique_ptr<ZG3SubblockData>> m_pool;

  uint64_t m_runsDecoded = 0;
  uint64_t m_pipelineRuns = 0;
  double m_decodeSeconds = 0;
  std::atomic<uint64_t> m_subblocksDecoded{0};
  uint64_t m_subblocksHandedOver = 0;
};

}  // namespace Kestrimond
