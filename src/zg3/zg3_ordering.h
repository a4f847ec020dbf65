// Subblock orders of a planeset. The pipe order interleaves the resolution levels so
// that a decoder can produce image rows top to bottom while reading the planeset
// front to back; positions are 64-bit and every subblock has exactly one.
#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

namespace Kestrimond {

class Ordering {
public:
  Ordering(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width)
      : subblockSize(subblockSize), levels(levels), height(height), width(width) {}
  virtual ~Ordering() = default;

  virtual uint64_t get_ordering(uint8_t subband, uint32_t row, uint32_t column) = 0;
  // False when position is beyond the last subblock.
  virtual bool invert_ordering(uint64_t position, uint8_t& subband, uint32_t& row, uint32_t& column) = 0;

  uint16_t subblockSize;
  uint8_t levels;
  uint32_t height;
  uint32_t width;
};

// Planeset order 1. Not thread-safe: the inverse keeps the state of its search so that
// consecutive positions cost next to nothing.
class OrderingPipe : public Ordering {
public:
  // Null when the sizes make no order (subblock size 0, more than 62 levels) or memory
  // runs out.
  static std::unique_ptr<OrderingPipe> create(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width);

  uint64_t get_ordering(uint8_t subband, uint32_t row, uint32_t column) override;
  bool invert_ordering(uint64_t position, uint8_t& subband, uint32_t& row, uint32_t& column) override;

  // Subblocks of the whole image.
  uint64_t getNumSubblocks() const { return m_numSubblocks; }
  uint32_t getNumSubbands() const { return static_cast<uint32_t>(m_cols.size()); }
  uint32_t getCols(uint8_t subband) const { return m_cols[subband]; }
  uint32_t getRows(uint8_t subband) const;

private:
  OrderingPipe(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width)
      : Ordering(subblockSize, levels, height, width) {}
  void init_tables();
  // Position of column 0 of a full subblock row.
  uint64_t rowStart(uint8_t subband, uint32_t row);
  bool searchFullRow(uint64_t position);
  void rebuildQueue(uint64_t position);

  std::vector<uint32_t> m_ht;
  std::vector<uint32_t> m_cols;
  std::vector<uint32_t> m_fullRows;
  std::vector<uint64_t> m_levelCols;
  std::vector<uint64_t> m_partialStart;
  uint64_t m_total = 0;
  uint64_t m_numSubblocks = 0;

  // Inverse search: the subblock row holding the last answer, and for every subband
  // the next full row after it, ordered by position.
  struct Run {
    uint64_t start;
    uint8_t subband;
    uint32_t row;
    bool operator>(const Run& o) const { return start > o.start; }
  };
  bool m_haveRun = false;
  Run m_run{};
  std::priority_queue<Run, std::vector<Run>, std::greater<Run>> m_next;
};

}  // namespace Kestrimond
