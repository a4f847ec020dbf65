/*
 * Builds the index of a ZG2 stream and later serves blocks and records from it.
 * ZG2FileDBInfo::init reads the file header and makes one ZG2FileSubbandInfo for each subband that
 * has blocks, which scans its block headers. During a decode getBlock reads a block's header again
 * along with its band tables, and FileBand::getRecord fetches record bytes through its subband's
 * fillData. They all share one stream and its position, so each seeks before it reads, and the
 * stream must already be open when blocks or records are fetched.
 */
#include "zorbel/zg2_fileDBInfo.h"

#include <algorithm>
#include <new>

#include "support/kx_ioStreamInf.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

// ---- FileBand -----------------------------------------------------------------------

int64_t FileBand::getRecordLength(uint32_t i) const {
  // A record ends where the next one starts, the last one at the band's end: offsets 100 and 180
  // with end 250 give lengths 80 and 70. The subtraction is signed, so offsets that run backwards
  // give a negative length, which getRecord refuses. The index is not checked here.
  const int64_t start = m_data.getRecordOffset(i);
  const int64_t end = i + 1 < m_data.getNumRecords() ? int64_t(m_data.getRecordOffset(i + 1)) : int64_t(m_end);
  return end - start;
}

KX_STATUS FileBand::getRecord(uint32_t i, const uint8_t*& data, size_t& length) {
  if (i >= m_data.getNumRecords()) return KX_STS_ZG2ReadError;
  const int64_t n = getRecordLength(i);
  const int64_t start = m_data.getRecordOffset(i);
  // The two extra bytes are the marker after the record, and they too must lie inside the stream.
  if (n < 0 || start + n + 2 > m_owner->getStreamLength()) return KX_STS_ZG2ReadError;
  if (const KX_STATUS s = m_owner->fillData(start, n + 2, data)) return s;
  length = size_t(n + 2);
  return 0;
}

// ---- ZG2FileSubbandInfo -------------------------------------------------------------

ZG2FileSubbandInfo::ZG2FileSubbandInfo(uint32_t index, ZG2DBInfo* db, KXIOStreamInf* stream, uint32_t offset,
                                       int64_t streamLength)
    : ZG2SubbandInfo(index, db), m_stream(stream), m_offset(offset), m_streamLength(streamLength) {}

ZG2FileSubbandInfo::~ZG2FileSubbandInfo() = default;

KX_STATUS ZG2FileSubbandInfo::init(bool cacheBlocks, uint32_t endOffset, const ZG2SubbandHeader& header) {
  const uint32_t bands = m_db->getNumBands();
  const uint32_t count = header.getNumBlocks();
  // The whole block table lies between the subband's offset and its end.
  if (ZG2SubbandHeader::getBlockOffset(bands, count) > int64_t(endOffset) - int64_t(m_offset))
    return KX_STS_ZG2ReadError;
  std::vector<ZG2Rect> rects;
  try {
    // The check above ties count to the bytes the table occupies, so a huge count in the header
    // fails before this allocation.
    rects.reserve(count);
    m_firstData.assign(size_t(count) + 1, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZG2OutOfMemory;
  }
  ZG2BlockHeader bh(bands);
  for (uint32_t b = 0; b < count; ++b) {
    if (m_stream->seek(m_offset + ZG2SubbandHeader::getBlockOffset(bands, b), KX_IO_SEEK_START) != 0)
      return KX_STS_ZG2IOError;
    if (const KX_STATUS s = bh.read(*m_stream)) return s;
    rects.push_back(bh.getRect());
    // Keeps the block's first non-zero data offset in band order. A block without data keeps the 0
    // from assign, which getBlock skips when it looks for the end of a band.
    for (uint32_t i = 0; i < bands; ++i)
      if (bh.getDataOffset(i)) {
        m_firstData[b] = bh.getDataOffset(i);
        break;
      }
  }
  // The extra last entry ends that search for the last blocks that have data.
  m_firstData[count] = endOffset;
  if (const KX_STATUS s = ZG2SubbandInfo::init(header.getDither(), count, rects)) return s;
  m_cacheBlocks = cacheBlocks;
  if (cacheBlocks) {
    m_cache.clear();
    m_cache.resize(count);
  }
  return 0;
}

KX_STATUS ZG2FileSubbandInfo::fillData(int64_t offset, int64_t size, const uint8_t*& data) {
  if (offset < 0 || size < 0 || offset + size > m_streamLength) return KX_STS_ZG2ReadError;
  if (m_stream->seek(offset, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
  try {
    // The buffer only grows and is shared by all bands of the subband. Each fill overwrites the
    // previous bytes and may move the storage, so a caller must finish with one record before
    // fetching the next.
    if (m_buffer.size() < size_t(size)) m_buffer.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return KX_STS_ZG2OutOfMemory;
  }
  if (size && m_stream->read(m_buffer.data(), uint32_t(size)) != uint32_t(size)) return KX_STS_ZG2ReadError;
  data = m_buffer.data();
  return 0;
}

// On failure block is null and owned false. A cached block stays with this object; an uncached one
// passes to the caller. Either way its bands read records through this object, so the block must
// not be used after the subband info is gone.
KX_STATUS ZG2FileSubbandInfo::getBlock(uint32_t index, ZG2Block*& block, bool& owned) {
  block = nullptr;
  owned = false;
  if (index >= m_blockCount) return KX_STS_ZG2ReadError;
  if (m_cacheBlocks && m_cache[index]) {
    block = m_cache[index].get();
    return 0;
  }
  const uint32_t bands = m_db->getNumBands();
  if (m_stream->seek(m_offset + ZG2SubbandHeader::getBlockOffset(bands, index), KX_IO_SEEK_START) != 0)
    return KX_STS_ZG2IOError;
  ZG2BlockHeader bh(bands);
  if (const KX_STATUS s = bh.read(*m_stream)) return s;
  const ZG2Rect& rect = bh.getRect();
  std::unique_ptr<ZG2Block> made(new (std::nothrow) ZG2Block(bands));
  if (!made) return KX_STS_ZG2OutOfMemory;
  made->set(int32_t(index), rect);
  for (uint32_t i = 0; i < bands; ++i) {
    const uint32_t offset = bh.getDataOffset(i);
    // Offset 0 means the block has no data for this band, so no band is set.
    if (!offset) continue;
    // The band ends where the next data of this block starts, else where the next block
    // with data starts, else at the subband's end.
    uint32_t end = 0;
    // With three bands at offsets 1000, 0 and 1400, band 0 ends at 1400. Band 2 has none after it,
    // so the next blocks are searched: a first offset of 0 is passed over, and one of 1700 ends
    // the band there.
    for (uint32_t j = i + 1; j < bands && !end; ++j) end = bh.getDataOffset(j);
    for (uint32_t b = index + 1; b <= m_blockCount && !end; ++b) end = m_firstData[b];
    // Data must lie in ascending order in the file, which also keeps the size passed to the band's
    // read positive.
    if (end <= offset || int64_t(end) > m_streamLength) return KX_STS_ZG2ReadError;
    auto band = std::make_unique<FileBand>(this, end);
    if (m_stream->seek(offset, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
    if (const KX_STATUS s = band->data().read(*m_stream, int32_t(rect.width()), int32_t(rect.height()),
                                              m_db->getCipher(), int64_t(end) - offset))
      return s;
    made->setBand(i, std::move(band));
  }
  // Reached only once every band has been read, so a failed read leaves no partial block in the
  // cache.
  if (m_cacheBlocks) {
    m_cache[index] = std::move(made);
    block = m_cache[index].get();
    owned = false;
  } else {
    block = made.release();
    owned = true;
  }
  return 0;
}

// ---- ZG2FileDBInfo ------------------------------------------------------------------

ZG2FileDBInfo::ZG2FileDBInfo(KXIOStreamInf* stream, Encryption* cipher, bool dithered, bool keepStreamOpen,
                             bool cacheBlocks)
    : ZG2DBInfo(cipher, false, dithered),
      m_stream(stream),
      m_keepStreamOpen(keepStreamOpen),
      m_cacheBlocks(cacheBlocks) {}

// Only a database made by clone owns its stream; otherwise the stream belongs to the caller and
// must outlive this object.
ZG2FileDBInfo::~ZG2FileDBInfo() {
  m_subbands.clear();  // subband infos refer to the stream
  if (m_ownsStream) delete m_stream;
}

KX_STATUS ZG2FileDBInfo::openStream() {
  if (!m_stream) return KX_STS_ZG2IOError;
  if (!m_stream->isOpen() && m_stream->open() != 0) return KX_STS_ZG2IOError;
  return 0;
}

// Opens are not counted. Unless m_keepStreamOpen is set, one call closes the stream even if it was
// already open before the matching openStream, and that includes the call at the end of init.
KX_STATUS ZG2FileDBInfo::closeStream() {
  if (!m_keepStreamOpen && m_stream && m_stream->isOpen() && m_stream->close() != 0) return KX_STS_ZG2IOError;
  return 0;
}

// Neither opens nor positions the stream, which the caller must do first. On failure offset is
// left unchanged.
KX_STATUS ZG2FileDBInfo::getMetadataOffset(KXIOStreamInf& stream, uint32_t& offset) {
  ZG2FileHeader header;
  const KX_STATUS s = header.read(stream);
  if (s == 0) offset = header.getMetadataOffset();
  return s;
}

// A failure part way leaves the subbands read so far in the table, so the object is usable only
// after a return of 0.
KX_STATUS ZG2FileDBInfo::init() {
  if (const KX_STATUS s = openStream()) return s;
  auto run = [&]() -> KX_STATUS {
    if (m_stream->seek(0, KX_IO_SEEK_END) != 0) return KX_STS_ZG2IOError;
    const int64_t length = m_stream->tell();
    if (length < 0 || m_stream->seek(0, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
    ZG2FileHeader header;
    if (const KX_STATUS s = header.read(*m_stream)) return s;
    m_metadataOffset = header.getMetadataOffset();
    // Checks the band and level counts before the subband table is made.
    if (const KX_STATUS s = ZG2DBInfo::init(header.getWidth(), header.getHeight(), header.getNumLevels(),
                                            header.getNumBands(), header.getVersion()))
      return s;
    if (header.hasVirtualSupport()) setVirtualSupport(header.getVirtualSupport(), header.getVirtualLevel());
    const uint32_t n = header.getNumSubbandOffsets();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t offset = header.getSubbandOffset(i);
      // An absent subband, like one with no blocks below, keeps a null entry, and getSubbandInfo
      // returns null for it.
      if (!offset) continue;
      if (int64_t(offset) >= length || m_stream->seek(offset, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
      ZG2SubbandHeader sh;
      if (const KX_STATUS s = sh.read(*m_stream)) return s;
      if (sh.getNumBlocks() == 0) continue;
      int64_t end = 0;
      // The subband ends at the next non-zero offset. With offsets 500, 0 and 2000, no metadata
      // and a length of 9000, subband 0 ends at 2000 and subband 2 at 8998.
      for (uint32_t j = i + 1; j < n && !end; ++j) end = header.getSubbandOffset(j);
      // Stopping two bytes short of the stream's end leaves room for the marker that getRecord
      // reads after the last record.
      if (!end) end = m_metadataOffset ? int64_t(m_metadataOffset) : length - 2;
      if (end <= int64_t(offset) || end > length) return KX_STS_ZG2ReadError;
      auto info = std::make_unique<ZG2FileSubbandInfo>(i, this, m_stream, offset, length);
      if (const KX_STATUS s = info->init(m_cacheBlocks, uint32_t(end), sh)) return s;
      setSubbandInfo(i, std::move(info));
    }
    return 0;
  };
  KX_STATUS s;
  // Running out of memory is caught here so that closeStream still runs; an error from run takes
  // precedence over one from closing.
  try {
    s = run();
  } catch (const std::bad_alloc&) {
    s = KX_STS_ZG2OutOfMemory;
  }
  const KX_STATUS c = closeStream();
  return s ? s : c;
}

// Reads the whole index again from the duplicate instead of copying it, so the copy has its own
// blocks and buffers. The cipher pointer is shared and must outlive both.
std::unique_ptr<ZG2FileDBInfo> ZG2FileDBInfo::clone() const {
  KXIOStreamInf* dup = m_stream ? m_stream->duplicate() : nullptr;
  if (!dup) return nullptr;
  std::unique_ptr<ZG2FileDBInfo> db(new (std::nothrow)
                                        ZG2FileDBInfo(dup, m_cipher, m_dithered, m_keepStreamOpen, m_cacheBlocks));
  if (!db) {
    delete dup;
    return nullptr;
  }
  // Set before init, so that if init fails the destructor deletes the duplicate.
  db->m_ownsStream = true;
  if (db->init() != 0) return nullptr;
  return db;
}

}  // namespace Kestrimond
