// Plane stores: which subblocks of an image hold data and where their planes start
// (the plane-offset table, filled once by the open-time walk and read-only after),
// and the clients through which each consumer fetches a subblock's planes with its
// own reader and stream.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/kx_status.h"
#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_memoryModel.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeReader.h"

namespace Kestrimond {

class ZG3ImageInfo;
class KXLock;

class ZG3MSPTable {
public:
  explicit ZG3MSPTable(const ZG3ImageInfo& info) : m_info(info) {}
  virtual ~ZG3MSPTable() = default;

  virtual KX_STATUS addMSP(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) = 0;
  // The first present plane of key's subblock when it does not come after key's
  // (band, plane); the stores ask with band 0xFFFF and plane 0xFF.
  virtual KX_STATUS lookupMSP(const ZG3PlaneDesc& key, ZG3FilePlaneReader& reader, bool& found,
                              ZG3PlaneDesc& firstKey, int64_t& secondPosition, int64_t& firstPosition) = 0;
  virtual bool hasSubblock(uint8_t subband, uint32_t subblock) const = 0;
  virtual bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const = 0;
  virtual uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const = 0;

protected:
  const ZG3ImageInfo& m_info;
};

// One entry per subblock with data, allocated in chunks.
class ZG3FullMSPTable : public ZG3MSPTable {
public:
  static std::unique_ptr<ZG3FullMSPTable> create(const ZG3ImageInfo& info, uint8_t numSubbands,
                                                 const uint32_t* subblockCounts, uint16_t numBands);

  KX_STATUS addMSP(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) override;
  KX_STATUS lookupMSP(const ZG3PlaneDesc& key, ZG3FilePlaneReader& reader, bool& found, ZG3PlaneDesc& firstKey,
                      int64_t& secondPosition, int64_t& firstPosition) override;
  bool hasSubblock(uint8_t subband, uint32_t subblock) const override;
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;

  uint64_t getNumEntries() const { return m_numEntries; }
  // Per-subblock slots held (8 bytes each), whether met or not: the dense subbands'.
  uint64_t getNumSlots() const { return m_numSlots; }

private:
  struct Entry {
    int64_t first;
    int64_t second;
    uint16_t band;
    uint8_t plane;
  };
  struct Chunk {
    static const uint32_t kEntries = 1024;
    uint32_t used = 0;
    Entry entries[kEntries];
  };

  ZG3FullMSPTable(const ZG3ImageInfo& info, uint8_t numSubbands, const uint32_t* counts, uint16_t numBands)
      : ZG3MSPTable(info), m_numSubbands(numSubbands), m_counts(counts), m_numBands(numBands) {}
  const Entry* entry(uint8_t subband, uint32_t subblock) const;

  uint8_t m_numSubbands;
  const uint32_t* m_counts;
  uint16_t m_numBands;
  // Subbands of at most kDenseSubblocks subblocks keep a slot per subblock; larger ones
  // (sizes that only a header can claim cheaply) keep the subblocks actually met, so
  // the table never grows beyond what the planes in the file pay for.
  static const uint32_t kDenseSubblocks = 1u << 22;
  std::unique_ptr<std::unique_ptr<Entry*[]>[]> m_subbands;
  std::unordered_map<uint64_t, Entry*> m_sparse;
  std::vector<std::unique_ptr<Chunk>> m_chunks;
  uint64_t m_numEntries = 0;
  uint64_t m_numSlots = 0;
};

// The partial table's per-reader memory of the last subblock found by scanning.
class ZG3PartialMSPTableCache {
public:
  explicit ZG3PartialMSPTableCache(const ZG3ImageInfo& info) : info(&info) {}

  const ZG3ImageInfo* info;
  bool valid = false;
  ZG3PlaneDesc key;
  uint32_t row = 0;
  uint32_t column = 0;
  int64_t first = 0;
  int64_t second = 0;
};

// One position per subblock row and a bit per subblock; the other subblocks of a row
// are found by scanning forward from the row's first (or the reader's last).
class ZG3PartialMSPTable : public ZG3MSPTable {
public:
  static std::unique_ptr<ZG3PartialMSPTable> create(const ZG3ImageInfo& info);

  KX_STATUS addMSP(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset) override;
  KX_STATUS lookupMSP(const ZG3PlaneDesc& key, ZG3FilePlaneReader& reader, bool& found, ZG3PlaneDesc& firstKey,
                      int64_t& secondPosition, int64_t& firstPosition) override;
  bool hasSubblock(uint8_t subband, uint32_t subblock) const override;
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;

private:
  struct Row {
    int64_t second;
    int64_t first;
    uint32_t column;
    uint16_t band;
    uint8_t plane;
    std::unique_ptr<uint8_t[]> bits;
  };
  struct Subband {
    uint32_t rows = 0;
    std::unique_ptr<std::unique_ptr<Row>[]> row;
  };

  explicit ZG3PartialMSPTable(const ZG3ImageInfo& info) : ZG3MSPTable(info) {}
  const Row* rowOf(uint8_t subband, uint32_t subblock, uint32_t& column) const;

  std::unique_ptr<std::unique_ptr<Subband>[]> m_subbands;
};

class ZG3PlaneStore {
public:
  explicit ZG3PlaneStore(const ZG3ImageInfo& info) : m_info(info) {}
  virtual ~ZG3PlaneStore() = default;
  const ZG3ImageInfo& getImageInfo() const { return m_info; }

protected:
  const ZG3ImageInfo& m_info;
};

class ZG3FilePlaneStore : public ZG3PlaneStore {
public:
  ZG3FilePlaneStore(const ZG3ImageInfo& info, ZG3MemoryModel model) : ZG3PlaneStore(info), m_model(model) {}

  // Builds the table from the reader's open-time walk; after a failure the store
  // holds no table.
  KX_STATUS initialize(ZG3FilePlaneReader& reader);
  KX_STATUS addData(const ZG3PlaneDesc& key, const ZG3PlaneOffset& offset);
  // Fills (selected bands) x 32 records of one subblock; all absent when it has none.
  KX_STATUS getSubblockData(const ZG3PlaneDesc& key, const ZG3ComponentSet& components, ZG3FilePlaneReader& reader,
                            bool& found, ZG3PlaneData* planes, ZG3PlaneArena* arena = nullptr);

  bool hasSubblock(uint8_t subband, uint32_t subblock) const;
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const;
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const;

  ZG3MemoryModel getMemoryModel() const { return m_model; }
  const ZG3MSPTable* getTable() const { return m_table.get(); }

private:
  ZG3MemoryModel m_model;
  std::unique_ptr<uint32_t[]> m_counts;
  std::unique_ptr<ZG3MSPTable> m_table;
  ZG3PlaneDesc m_lastKey;
  bool m_haveLastKey = false;
};

class ZG3PlaneStoreClient {
public:
  // Throws KXUtilException(8) when the band set cannot be allocated.
  ZG3PlaneStoreClient(ZG3PlaneStore& store, KXLock* lock);
  virtual ~ZG3PlaneStoreClient() = default;

  virtual bool hasSubblock(uint8_t subband, uint32_t subblock) = 0;
  virtual bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) = 0;
  virtual uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) = 0;
  virtual bool havePlanesBeenUpdated() { return false; }
  virtual KX_STATUS getSubblockDataInternal(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes) = 0;

  // The planes of one subblock: (selected bands) x 32 records, deciphered when asked
  // and the image is locked. A client that reads files puts the bytes of all the planes
  // into the arena when one is given (the records then point into it, valid until its
  // next fill), else into a buffer per plane owned by its record.
  KX_STATUS getSubblockData(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes, bool unlock,
                            ZG3PlaneArena* arena = nullptr);

  ZG3ComponentSet& getComponentSet() { return m_components; }
  ZG3PlaneStore& getPlaneStore() const { return m_store; }
  const ZG3ImageInfo& getImageInfo() const { return m_info; }
  KXLock* getLock() const { return m_lock; }

protected:
  ZG3PlaneStore& m_store;
  const ZG3ImageInfo& m_info;
  ZG3ComponentSet m_components;
  KXLock* m_lock;
  ZG3PlaneArena* m_arena = nullptr;  // of the fetch under way
};

class ZG3FilePlaneStoreClient : public ZG3PlaneStoreClient {
public:
  ZG3FilePlaneStoreClient(ZG3FilePlaneStore& store, std::unique_ptr<ZG3FilePlaneReader> reader, KXLock* lock);

  bool hasSubblock(uint8_t subband, uint32_t subblock) override;
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override;
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override;
  KX_STATUS getSubblockDataInternal(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes) override;

  KX_STATUS openStream() { return m_reader->openStream(); }
  KX_STATUS closeStream() { return m_reader->closeStream(); }
  ZG3FilePlaneReader& getReader() { return *m_reader; }

private:
  ZG3FilePlaneStore& m_fileStore;
  std::unique_ptr<ZG3FilePlaneReader> m_reader;
};

}  // namespace Kestrimond
