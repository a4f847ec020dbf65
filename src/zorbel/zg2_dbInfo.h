// In-memory index of one ZG2 image: geometry, version, virtual support and, per
// subband, the grid of coded blocks. Block data is fetched on demand through the
// abstract getBlock of a subband info (the file-backed one reads it from the stream).
// Every size taken from a file is checked in 64 bits before anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "support/kx_status.h"
#include "zorbel/zg2_rect.h"

namespace Kestrimond {

class Encryption;
class ZG2DBInfo;

// Levels beyond this cannot be addressed by 32-bit sizes (each level halves them).
inline constexpr uint32_t ZG2_MAX_LEVELS = 31;
// Largest image width or height: the synthesis grows the support by its filter margins
// at every level and the decoder magnifies by two, both in 31-bit coordinates.
inline constexpr uint32_t ZG2_MAX_SIDE = 1u << 30;

// The records of one band of one block.
class ZG2Band {
public:
  virtual ~ZG2Band() = default;
  virtual bool isEmpty() const = 0;
  virtual const uint8_t* getBits() const = 0;     // 16 code counts
  virtual const uint8_t* getHuffval() const = 0;  // symbols in code order
  virtual float getBinWidth() const = 0;
  virtual void getRecordDims(int32_t& width, int32_t& height) const = 0;
  virtual uint32_t getNumRecords() const = 0;
  virtual int64_t getRecordLength(uint32_t i) const = 0;
  // The record's bytes and the two bytes after it (the next marker); `length` is the
  // number of bytes the pointer may be read at. Valid until the next fetch of the band's
  // subband.
  virtual KX_STATUS getRecord(uint32_t i, const uint8_t*& data, size_t& length) = 0;
};

class ZG2Block {
public:
  explicit ZG2Block(uint32_t bands);
  void set(int32_t index, const ZG2Rect& rect) {
    m_index = index;
    m_rect = rect;
  }
  void setBand(uint32_t i, std::unique_ptr<ZG2Band> band) { m_bandData[i] = std::move(band); }
  uint32_t getNumBands() const { return uint32_t(m_bandData.size()); }
  ZG2Band* getBand(uint32_t i) const { return m_bandData[i].get(); }
  int32_t getIndex() const { return m_index; }
  const ZG2Rect& getRect() const { return m_rect; }

private:
  int32_t m_index = -1;
  ZG2Rect m_rect;
  std::vector<std::unique_ptr<ZG2Band>> m_bandData;
};

class ZG2SubbandInfo {
public:
  ZG2SubbandInfo(uint32_t index, ZG2DBInfo* db);
  virtual ~ZG2SubbandInfo() = default;

  // Builds the boundaries, the block grid and the support from the block rectangles.
  // 8101 for a rectangle that is empty or has negative corners, or a grid far larger
  // than the block count.
  KX_STATUS init(const uint8_t dither[2], uint32_t blockCount, const std::vector<ZG2Rect>& rects);
  // The grid from row heights and column widths (running sums from 0), without cells.
  KX_STATUS init(const uint8_t dither[2], uint32_t blockCount, const std::vector<uint32_t>& rowHeights,
                 const std::vector<uint32_t>& colWidths);

  virtual bool getIndexForRowCol(uint32_t row, uint32_t col, uint32_t& index) const;
  virtual bool getRowColForIndex(uint32_t index, uint32_t& row, uint32_t& col) const;
  // Loads block `index`; owned tells whether the caller must delete it.
  virtual KX_STATUS getBlock(uint32_t index, ZG2Block*& block, bool& owned) = 0;

  bool getRowColBoundForSupport(const ZG2Rect& rect, uint32_t& firstRow, uint32_t& lastRow, uint32_t& firstCol,
                                uint32_t& lastCol) const;
  ZG2Rect getBlockSupport(uint32_t row, uint32_t col) const;
  ZG2Rect getBlockSupport(uint32_t index) const;
  void buildZblletRowCol(std::vector<uint32_t>& heights, std::vector<uint32_t>& widths) const;

  uint32_t getIndex() const { return m_index; }
  ZG2DBInfo* getDB() const { return m_db; }
  const uint8_t* getDither() const { return m_dither; }
  uint32_t getNumBlocks() const { return m_blockCount; }
  const ZG2Rect& getSupport() const { return m_support; }
  uint32_t getNumRows() const { return m_rows; }
  uint32_t getNumCols() const { return m_cols; }

protected:
  uint32_t m_index;
  ZG2DBInfo* m_db;
  uint8_t m_dither[2] = {0, 0};
  uint32_t m_blockCount = 0;
  ZG2Rect m_support;
  uint32_t m_rows = 0, m_cols = 0;
  std::vector<uint32_t> m_rowBounds, m_colBounds;
  std::vector<std::vector<int32_t>> m_grid;  // per row, made on first use; block index + 1
};

class ZG2DBInfo {
public:
  ZG2DBInfo(Encryption* cipher, bool lockWhileDecoding, bool dithered);
  virtual ~ZG2DBInfo() = default;
  ZG2DBInfo(const ZG2DBInfo&) = delete;
  ZG2DBInfo& operator=(const ZG2DBInfo&) = delete;

  // 50601 for a band count other than 1, 3 or 4; 8101 for a level count above
  // ZG2_MAX_LEVELS or a size of 0 or above ZG2_MAX_SIDE; else 0. Checked before the
  // subband table is made.
  KX_STATUS init(uint32_t width, uint32_t height, uint32_t levels, uint32_t bands, const uint8_t version[3]);
  void setSubbandInfo(uint32_t i, std::unique_ptr<ZG2SubbandInfo> info) { m_subbands[i] = std::move(info); }
  void setVirtualSupport(const ZG2Rect& rect, int32_t level);
  void setIsDithered(bool flag) { m_dithered = flag; }

  static KX_STATUS checkVersion(const uint8_t version[3]);
  static bool isSupportedBandCount(uint32_t bands) { return bands == 1 || bands == 3 || bands == 4; }

  ZG2Rect getVirtualSupport(int32_t scale) const;
  void getDimsAtScale(int32_t scale, int32_t& width, int32_t& height) const;
  KX_STATUS getRealSupport(const ZG2Rect& rect, int32_t scale, ZG2Rect& out, int32_t& level) const;
  static int64_t getNumRecords(const ZG2Rect& rect, int32_t recordWidth, int32_t recordHeight);
  static ZG2Rect getChildSupport(const ZG2Rect& rect, int32_t fullWidth, int32_t fullHeight, bool xHigh, bool yHigh);

  virtual KX_STATUS beginDecodeX();
  virtual KX_STATUS endDecodeX();
  virtual KX_STATUS lockX();
  virtual KX_STATUS unlockX();
  virtual KX_STATUS openStream() { return 0; }
  virtual KX_STATUS closeStream() { return 0; }

  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  uint32_t getNumLevels() const { return m_levels; }
  uint32_t getNumBands() const { return m_bands; }
  uint32_t getNumSubbands() const { return uint32_t(m_subbands.size()); }
  ZG2SubbandInfo* getSubbandInfo(uint32_t i) const { return i < m_subbands.size() ? m_subbands[i].get() : nullptr; }
  bool hasVirtualSupport() const { return m_hasVirtualSupport; }
  int32_t getVirtualLevel() const { return m_virtualLevel; }
  Encryption* getCipher() const { return m_cipher; }
  bool isDithered() const { return m_dithered; }
  const uint8_t* getVersion() const { return m_version; }

protected:
  int32_t m_width = 0, m_height = 0;
  uint32_t m_levels = 0, m_bands = 0;
  bool m_hasVirtualSupport = false;
  ZG2Rect m_virtualSupport;
  int32_t m_virtualLevel = 0;
  Encryption* m_cipher;
  bool m_dithered;
  bool m_lockWhileDecoding;
  uint8_t m_version[3] = {0, 0, 0};
  std::vector<std::unique_ptr<ZG2SubbandInfo>> m_subbands;
  std::recursive_mutex m_mutex;
};

// Walks the blocks of a subband that cover a rectangle, row by row.
class ZG2BlockIter {
public:
  explicit ZG2BlockIter(ZG2SubbandInfo* info) : m_info(info) {}
  ~ZG2BlockIter() { drop(); }
  ZG2BlockIter(const ZG2BlockIter&) = delete;
  ZG2BlockIter& operator=(const ZG2BlockIter&) = delete;

  KX_STATUS begin(const ZG2Rect& rect);
  KX_STATUS next();
  ZG2Block* current() const { return m_block; }

private:
  void drop();

  ZG2SubbandInfo* m_info;
  ZG2Block* m_block = nullptr;
  bool m_owned = true;
  uint32_t m_firstCol = 0, m_lastCol = 0, m_col = 0;
  uint32_t m_firstRow = 0, m_lastRow = 0, m_row = 0;
  bool m_active = false;
};

}  // namespace Kestrimond
