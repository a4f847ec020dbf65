/*
 * Records where the planes of each subblock start in an image file and fetches them on request.
 * ZG3FilePlaneStore::initialize picks a table by memory model and hands the store to the reader's
 * walk, for which addData passes on the first plane of each subblock. A fetch then runs from
 * client to store, to the table's lookupMSP for the start position, to the reader for the bytes,
 * and last through the lock. The full table answers from memory; the partial one keeps one
 * position per row and has the reader scan from there, remembering progress in the reader and not
 * in the table.
 */
#include "zg3/zg3_planeStore.h"

#include <new>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"

namespace Kestrimond {

namespace {

// Whether the first present plane (band, plane) does not come after the asked one.
bool notAfter(uint16_t band, uint8_t plane, const ZG3PlaneDesc& key) {
  // Order is by band, then by plane number. For a key of band 2, plane 5, the pairs (1, 9) and (2,
  // 5) pass while (2, 6) does not.
  return band < key.component || (band == key.component && plane <= key.plane);
}

uint32_t colsOf(const ZG3ImageInfo& info, uint8_t subband) {
  // Zero stands for an unknown subband or a missing subband array. Callers test for it before they
  // divide by the column count.
  return subband < info.numSubbands && info.getSubbands() ? info.getSubbands()[subband].numSubblockCols : 0;
}

uint32_t rowsOf(const ZG3ImageInfo& info, uint8_t subband) {
  return subband < info.numSubbands && info.getSubbands() ? info.getSubbands()[subband].numSubblockRows : 0;
}

}  // namespace

// ---- full table ----

std::unique_ptr<ZG3FullMSPTable> ZG3FullMSPTable::create(const ZG3ImageInfo& info, uint8_t numSubbands,
                                                         const uint32_t* counts, uint16_t numBands) {
  // The counts array is kept by pointer, not copied, so it must outlive the table. A failed
  // allocation gives a null pointer.
  return std::unique_ptr<ZG3FullMSPTable>(new (std::nothrow) ZG3FullMSPTable(info, numSubbands, counts, numBands));
}

const ZG3FullMSPTable::Entry* ZG3FullMSPTable::entry(uint8_t subband, uint32_t subblock) const {
  // The order matters: m_counts is indexed only once the subband is known to be in range.
  if (subband >= m_numSubbands || subblock >= m_counts[subband]) return nullptr;
  if (m_counts[subband] > kDenseSubblocks) {
    // Subband 2, subblock 5 becomes key 0x200000005. Using find instead of the index operator
    // keeps a query from inserting an empty slot.
    const auto it = m_sparse.find((uint64_t(subband) << 32) | subblock);
    return it == m_sparse.end() ? nullptr : it->second;
  }
  // Slot arrays appear with a subband's first added plane, so a null one means that nothing was
  // recorded there.
  if (!m_subbands || !m_subbands[subband]) return nullptr;
  return m_subbands[subband][subblock];
}

KX_STATUS ZG3FullMSPTable::addMSP(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) {
  if (key.subband >= m_numSubbands || key.subblock >= m_counts[key.subband]) return KX_STS_ZorbelBadArgument;
  // Must be the same test as in entry(), or entries would be written to one container and looked
  // for in the other.
  const bool sparse = m_counts[key.subband] > kDenseSubblocks;
  Entry** slot = nullptr;
  if (sparse) {
    try {
      // Indexing inserts a null slot for a new key. Should a later allocation fail, that slot
      // stays behind, and entry() reports it as absent.
      slot = &m_sparse[(uint64_t(key.subband) << 32) | key.subblock];
    } catch (const std::bad_alloc&) {
      return KX_STS_ZorbelOutOfMemory;
    }
  } else {
    if (!m_subbands) {
      m_subbands.reset(new (std::nothrow) std::unique_ptr<Entry*[]>[m_numSubbands]);
      if (!m_subbands) return KX_STS_ZorbelOutOfMemory;
    }
    auto& slots = m_subbands[key.subband];
    if (!slots) {
      // The trailing parentheses zero the array; entry() and the first-seen test below both rely
      // on unset slots being null.
      slots.reset(new (std::nothrow) Entry*[m_counts[key.subband]]());
      if (!slots) return KX_STS_ZorbelOutOfMemory;
      m_numSlots += m_counts[key.subband];
    }
    slot = &slots[key.subblock];
  }
  // A subblock keeps the position where it was first seen.
  if (*slot) return KX_STS_Success;
  // Slots point straight into chunks, so entries must never move. Growing m_chunks moves only the
  // owning pointers, and a full chunk is followed by a new one: entry 1025 opens the second.
  if (m_chunks.empty() || m_chunks.back()->used == Chunk::kEntries) {
    std::unique_ptr<Chunk> chunk(new (std::nothrow) Chunk());
    if (!chunk) return KX_STS_ZorbelOutOfMemory;
    try {
      m_chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  Chunk& chunk = *m_chunks.back();
  Entry& e = chunk.entries[chunk.used++];
  e.first = offset.first;
  e.second = offset.second;
  e.band = key.component;
  e.plane = key.plane;
  *slot = &e;
  ++m_numEntries;
  return KX_STS_Success;
}

KX_STATUS ZG3FullMSPTable::lookupMSP(const ZG3PlaneDesc& key, ZG3FilePlaneReader&, bool& found,
                                     ZG3PlaneDesc& firstKey, int64_t& secondPosition, int64_t& firstPosition) {
  found = false;
  secondPosition = firstPosition = 0;
  const Entry* e = entry(key.subband, key.subblock);
  // An absent subblock is not an error: the status is success, found stays false and firstKey is
  // left untouched.
  if (!e || !notAfter(e->band, e->plane, key)) return KX_STS_Success;
  found = true;
  firstKey = ZG3PlaneDesc(key.subband, key.subblock, e->band, e->plane);
  secondPosition = e->second;
  firstPosition = e->first;
  return KX_STS_Success;
}

bool ZG3FullMSPTable::hasSubblock(uint8_t subband, uint32_t subblock) const {
  return entry(subband, subblock) != nullptr;
}

bool ZG3FullMSPTable::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after a last of 0xFFFFFFFF
  // and never end the loop. Indices past the subband's end count as absent.
  for (uint64_t i = first; i <= last; ++i) {
    if (entry(subband, static_cast<uint32_t>(i))) return true;
  }
  return false;
}

uint32_t ZG3FullMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  uint32_t n = 0;
  for (uint64_t i = first; i <= last; ++i) n += entry(subband, static_cast<uint32_t>(i)) != nullptr;
  return n;
}

// ---- partial table ----

std::unique_ptr<ZG3PartialMSPTable> ZG3PartialMSPTable::create(const ZG3ImageInfo& info) {
  std::unique_ptr<ZG3PartialMSPTable> table(new (std::nothrow) ZG3PartialMSPTable(info));
  if (!table) return nullptr;
  table->m_subbands.reset(new (std::nothrow) std::unique_ptr<Subband>[info.numSubbands]);
  if (!table->m_subbands) return nullptr;
  return table;
}

// Splits a subblock number into row and column: with 10 columns, subblock 23 is row 2, column 3.
// The column is set only on some paths, so callers must check the returned row before using it.
const ZG3PartialMSPTable::Row* ZG3PartialMSPTable::rowOf(uint8_t subband, uint32_t subblock, uint32_t& column) const {
  const uint32_t cols = colsOf(m_info, subband);
  // A nonzero column count also proves that subband is below numSubbands, which makes the index
  // into m_subbands valid.
  if (cols == 0 || !m_subbands[subband]) return nullptr;
  const Subband& s = *m_subbands[subband];
  const uint32_t row = subblock / cols;
  column = subblock % cols;
  return row < s.rows ? s.row[row].get() : nullptr;
}

KX_STATUS ZG3PartialMSPTable::addMSP(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) {
  const uint32_t cols = colsOf(m_info, key.subband);
  const uint32_t rows = rowsOf(m_info, key.subband);
  if (cols == 0 || key.subblock / cols >= rows) return KX_STS_ZorbelBadArgument;
  auto& subband = m_subbands[key.subband];
  if (!subband) {
    subband.reset(new (std::nothrow) Subband());
    if (!subband) return KX_STS_ZorbelOutOfMemory;
    subband->rows = rows;
    subband->row.reset(new (std::nothrow) std::unique_ptr<Row>[rows]);
    if (!subband->row) {
      // Dropped again so that no Subband exists without its row array, which rowOf() reads
      // unchecked.
      subband.reset();
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  const uint32_t r = key.subblock / cols, column = key.subblock % cols;
  auto& row = subband->row[r];
  if (!row) {
    row.reset(new (std::nothrow) Row());
    if (!row) return KX_STS_ZorbelOutOfMemory;
    // One bit per column, rounded up to whole bytes (10 columns take 2) and zeroed, so every
    // subblock starts as absent.
    row->bits.reset(new (std::nothrow) uint8_t[(cols + 7) / 8]());
    if (!row->bits) {
      row.reset();
      return KX_STS_ZorbelOutOfMemory;
    }
    // Only the first subblock added to a row leaves its position; later ones just set their bit.
    // Since lookups scan forward from here, a row's subblocks must be added in the order in which
    // the scan meets them.
    row->first = offset.first;
    row->second = offset.second;
    row->column = column;
    row->band = key.component;
    row->plane = key.plane;
  }
  // Column 11 is bit 3 of byte 1.
  row->bits[column / 8] |= static_cast<uint8_t>(1u << (column % 8));
  return KX_STS_Success;
}

KX_STATUS ZG3PartialMSPTable::lookupMSP(const ZG3PlaneDesc& key, ZG3FilePlaneReader& reader, bool& found,
                                        ZG3PlaneDesc& firstKey, int64_t& secondPosition, int64_t& firstPosition) {
  found = false;
  secondPosition = firstPosition = 0;
  // Each reader carries its own scan memory, made at its first lookup, so lookups leave the table
  // itself unchanged.
  ZG3PartialMSPTableCache* cache = reader.getMSPTableCache();
  if (!cache) {
    std::unique_ptr<ZG3PartialMSPTableCache> made(new (std::nothrow) ZG3PartialMSPTableCache(m_info));
    if (!made) return KX_STS_ZorbelOutOfMemory;
    cache = made.get();
    reader.setMSPTableCache(std::move(made));
  }
  uint32_t column;
  const Row* row = rowOf(key.subband, key.subblock, column);
  // The bit settles absence before any scan, so a missing subblock costs no reading.
  if (!row || !((row->bits[column / 8] >> (column % 8)) & 1)) return KX_STS_Success;
  const uint32_t cols = colsOf(m_info, key.subband);
  const uint32_t r = key.subblock / cols;
  ZG3PlaneDesc start(key.subband, r * cols + row->column, row->band, row->plane);
  int64_t first = row->first, second = row->second;
  // Scanning goes forward only: from the reader's last subblock when it lies in this
  // row at or before the asked column.
  if (cache->valid && cache->key.subband == key.subband && cache->row == r && cache->column <= column &&
      cache->column > row->column) {
    // With the row's first subblock in column 2 and the last scan at column 7, a request for
    // column 9 starts from 7, but one for column 5 has to start again from 2.
    start = cache->key;
    first = cache->first;
    second = cache->second;
  }
  if (start.subblock != key.subblock) {
    ZG3PlaneDesc next;
    int64_t nextFirst, nextSecond;
    if (KX_STATUS status = reader.advanceToSubblock(start, first, second, key.subblock, next, nextFirst, nextSecond)) {
      return status;
    }
    // Two zero positions count as nothing met. Like an error above, this leaves the cache with its
    // earlier content.
    if (nextFirst == 0 && nextSecond == 0) return KX_STS_Success;
    cache->valid = true;
    cache->key = next;
    cache->row = r;
    cache->column = next.subblock % cols;
    cache->first = nextFirst;
    cache->second = nextSecond;
    if (next.subblock != key.subblock) return KX_STS_Success;
    start = next;
    first = nextFirst;
    second = nextSecond;
  }
  // Tested last because the first plane of a subblock reached by scanning is known only after the
  // scan.
  if (!notAfter(start.component, start.plane, key)) return KX_STS_Success;
  found = true;
  firstKey = start;
  firstPosition = first;
  secondPosition = second;
  return KX_STS_Success;
}

bool ZG3PartialMSPTable::hasSubblock(uint8_t subband, uint32_t subblock) const {
  uint32_t column;
  const Row* row = rowOf(subband, subblock, column);
  return row && ((row->bits[column / 8] >> (column % 8)) & 1);
}

bool ZG3PartialMSPTable::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  return countSubblocksInRange(subband, first, last) > 0;
}

uint32_t ZG3PartialMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  // Callers ask for runs within one subblock row: only first's row is looked at.
  uint32_t column;
  const Row* row = rowOf(subband, first, column);
  // Without the second test, a reversed range ending in an earlier row would be counted up to the
  // row's end.
  if (!row || last < first) return 0;
  const uint32_t cols = colsOf(m_info, subband);
  // With 10 columns, 23 to 27 covers columns 3 to 7, while 23 to 35 is cut at column 9.
  const uint32_t lastColumn = (last / cols == first / cols) ? last % cols : cols - 1;
  uint32_t n = 0;
  for (uint32_t c = column; c <= lastColumn; ++c) n += (row->bits[c / 8] >> (c % 8)) & 1;
  return n;
}

// ---- store ----

KX_STATUS ZG3FilePlaneStore::initialize(ZG3FilePlaneReader& reader) {
  const uint32_t n = m_info.numSubbands;
  // At least one element is allocated, even for an image without subbands.
  m_counts.reset(new (std::nothrow) uint32_t[n ? n : 1]);
  if (!m_counts) return KX_STS_ZorbelOutOfMemory;
  for (uint32_t k = 0; k < n; ++k) m_counts[k] = rowsOf(m_info, static_cast<uint8_t>(k)) * colsOf(m_info, static_cast<uint8_t>(k));
  if (m_model == ZG3_MEMORY_FULL) {
    m_table = ZG3FullMSPTable::create(m_info, static_cast<uint8_t>(n), m_counts.get(), m_info.numBands);
  } else if (m_model == ZG3_MEMORY_PARTIAL) {
    m_table = ZG3PartialMSPTable::create(m_info);
  } else {
    return KX_STS_ZorbelStatusInvalid;
  }
  if (!m_table) return KX_STS_ZorbelOutOfMemory;
  // Forgets the key of any earlier walk, which could otherwise make addData skip the first
  // subblock of this one.
  m_haveLastKey = false;
  KX_STATUS status = reader.openStream();
  if (status) return status;
  status = reader.readAllPlaneLengths(*this, reader.getLayout().dataPosition);
  // The stream is closed whether or not the walk succeeded, and the walk's own error takes
  // precedence over one from closing.
  const KX_STATUS closed = reader.closeStream();
  if (!status) status = closed;
  if (status) m_table.reset();
  return status;
}

KX_STATUS ZG3FilePlaneStore::addData(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) {
  // Each subblock is recorded at its first present plane.
  if (m_haveLastKey && key.subband == m_lastKey.subband && key.subblock == m_lastKey.subblock) return KX_STS_Success;
  // Only consecutive repeats are filtered, which suffices when a subblock's planes arrive
  // together.
  m_lastKey = key;
  m_haveLastKey = true;
  return m_table->addMSP(key, offset);
}

KX_STATUS ZG3FilePlaneStore::getSubblockData(const ZG3PlaneDesc& key, const ZG3ComponentSet& components,
                                             ZG3FilePlaneReader& reader, bool& found, ZG3PlaneData* planes,
                                             ZG3PlaneArena* arena) {
  found = false;
  // Clearing comes before every return, so a failed or empty fetch leaves no stale records. Three
  // selected bands mean 96 records.
  for (size_t i = 0; i < static_cast<size_t>(components.getNumSelected()) * 32; ++i) planes[i].clear();
  if (!m_table) return KX_STS_ZorbelStatusInvalid;
  ZG3PlaneDesc first;
  int64_t second, firstPosition;
  if (KX_STATUS status = m_table->lookupMSP(key, reader, found, first, second, firstPosition)) return status;
  if (!found) return KX_STS_Success;
  // The lookup hands back the second position before the first, while ZG3PlaneOffset takes the
  // first one first.
  return reader.readPlanesFromSubblock(ZG3PlaneOffset{firstPosition, second}, first, components, planes, arena);
}

bool ZG3FilePlaneStore::hasSubblock(uint8_t subband, uint32_t subblock) const {
  return m_table && m_table->hasSubblock(subband, subblock);
}

bool ZG3FilePlaneStore::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  return m_table && m_table->hasSubblocksInRange(subband, first, last);
}

uint32_t ZG3FilePlaneStore::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
  return m_table ? m_table->countSubblocksInRange(subband, first, last) : 0;
}

// ---- clients ----

ZG3PlaneStoreClient::ZG3PlaneStoreClient(ZG3PlaneStore& store, KXLock* lock)
    : m_store(store), m_info(store.getImageInfo()), m_lock(lock) {
  m_components.setNumComponents(m_info.numBands);
}

KX_STATUS ZG3PlaneStoreClient::getSubblockData(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes,
                                               bool unlock, ZG3PlaneArena* arena) {
  // getSubblockDataInternal has no arena parameter, so the arena travels in this member and is
  // cleared right after the call. Two fetches on one client must therefore not overlap.
  m_arena = arena;
  KX_STATUS status = getSubblockDataInternal(subband, subblock, planes);
  m_arena = nullptr;
  if (status || !unlock || !m_info.locked) return status;
  // Every stored plane of a locked image goes through the lock, keyed by its place
  // among the selected bands; without a lock that is a security error, so that no
  // plane is handed out still enciphered.
  const uint16_t selected = m_components.getNumSelected();
  for (uint16_t i = 0; i < selected; ++i) {
    for (uint8_t j = 0; j < 32; ++j) {
      // Records are grouped by band: selected band 1, plane 4 is record 36.
      ZG3PlaneData& plane = planes[i * 32u + j];
      if (!plane.isPresent() || plane.length == 0) continue;
      status = KXLock::MyUnlock(m_lock, ZG3PlaneDesc(subband, subblock, i, j), plane);
      // The first failure ends the loop, so the records after it have not been through the lock.
      if (status) return status;
    }
  }
  return KX_STS_Success;
}

// The client owns its reader but only refers to the store, which must outlive it.
ZG3FilePlaneStoreClient::ZG3FilePlaneStoreClient(ZG3FilePlaneStore& store, std::unique_ptr<ZG3FilePlaneReader> reader,
                                                 KXLock* lock)
    : ZG3PlaneStoreClient(store, lock), m_fileStore(store), m_reader(std::move(reader)) {}

bool ZG3FilePlaneStoreClient::hasSubblock(uint8_t subband, uint32_t subblock) {
  return m_fileStore.hasSubblock(subband, subblock);
}

bool ZG3FilePlaneStoreClient::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) {
  return m_fileStore.hasSubblocksInRange(subband, first, last);
}

uint32_t ZG3FilePlaneStoreClient::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) {
  return m_fileStore.countSubblocksInRange(subband, first, last);
}

KX_STATUS ZG3FilePlaneStoreClient::getSubblockDataInternal(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes) {
  bool found;
  // Band 0xFFFF and plane 0xFF let any first plane pass notAfter. The found flag is dropped here,
  // so callers recognise an empty subblock by its cleared records.
  return m_fileStore.getSubblockData(ZG3PlaneDesc(subband, subblock, 0xFFFF, 0xFF), m_components, *m_reader, found,
                                     planes, m_arena);
}

}  // namespace Kestrimond
