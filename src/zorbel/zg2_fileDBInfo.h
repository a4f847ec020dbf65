// The ZG2 database read from a stream: the index is read once (file header, subband
// headers, block headers); band data and records are read when a decode needs them.
// Offsets and counts from the file are checked against the stream's length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_headerIO.h"

namespace Kestrimond {

class KXIOStreamInf;
class ZG2FileSubbandInfo;

// One band of one block, read from the file.
class FileBand : public ZG2Band {
public:
  FileBand(ZG2FileSubbandInfo* owner, uint32_t endOffset) : m_owner(owner), m_end(endOffset) {}
  ZG2BandData& data() { return m_data; }

  bool isEmpty() const override { return false; }
  const uint8_t* getBits() const override { return m_data.getBits(); }
  const uint8_t* getHuffval() const override { return m_data.getHuffval(); }
  float getBinWidth() const override { return m_data.getBinWidth(); }
  void getRecordDims(int32_t& width, int32_t& height) const override {
    width = m_data.getRecordWidth();
    height = m_data.getRecordHeight();
  }
  uint32_t getNumRecords() const override { return m_data.getNumRecords(); }
  int64_t getRecordLength(uint32_t i) const override;
  KX_STATUS getRecord(uint32_t i, const uint8_t*& data, size_t& length) override;

private:
  ZG2BandData m_data;
  ZG2FileSubbandInfo* m_owner;
  uint32_t m_end;
};

class ZG2FileSubbandInfo : public ZG2SubbandInfo {
public:
  ZG2FileSubbandInfo(uint32_t index, ZG2DBInfo* db, KXIOStreamInf* stream, uint32_t offset, int64_t streamLength);
  ~ZG2FileSubbandInfo() override;

  // Reads every block header; 8101 for a block table that does not fit before endOffset.
  KX_STATUS init(bool cacheBlocks, uint32_t endOffset, const ZG2SubbandHeader& header);
  KX_STATUS getBlock(uint32_t index, ZG2Block*& block, bool& owned) override;
  // Reads size bytes at offset into the subband's buffer; valid until the next fill.
  KX_STATUS fillData(int64_t offset, int64_t size, const uint8_t*& data);
  int64_t getStreamLength() const { return m_streamLength; }

private:
  KXIOStreamInf* m_stream;
  uint32_t m_offset;
  int64_t m_streamLength;
  std::vector<uint32_t> m_firstData;  // per block, then the subband's end
  std::vector<std::unique_ptr<ZG2Block>> m_cache;
  bool m_cacheBlocks = false;
  std::vector<uint8_t> m_buffer;
};

class ZG2FileDBInfo : public ZG2DBInfo {
public:
  ZG2FileDBInfo(KXIOStreamInf* stream, Encryption* cipher, bool dithered, bool keepStreamOpen, bool cacheBlocks);
  ~ZG2FileDBInfo() override;

  KX_STATUS init();
  // A database over a duplicate of the stream, initialised; null on failure.
  std::unique_ptr<ZG2FileDBInfo> clone() const;
  KX_STATUS openStream() override;
  KX_STATUS closeStream() override;
  uint32_t getMetadataOffset() const { return m_metadataOffset; }
  static KX_STATUS getMetadataOffset(KXIOStreamInf& stream, uint32_t& offset);

private:
  KXIOStreamInf* m_stream;
  bool m_ownsStream = false;
  bool m_keepStreamOpen;
  bool m_cacheBlocks;
  uint32_t m_metadataOffset = 0;
};

}  // namespace Kestrimond
