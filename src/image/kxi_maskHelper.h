// Builder of one mask row at a time: a reusable working row that grows in steps of
// 256 runs and stays owned by the helper; endRow hands out exact-size copies.
#pragma once

#include <cstdint>

#include "image/kxi_mask.h"

namespace Kestrimond {

class KXIMaskHelper {
public:
  KXIMaskHelper();
  ~KXIMaskHelper();
  KXIMaskHelper(const KXIMaskHelper&) = delete;
  KXIMaskHelper& operator=(const KXIMaskHelper&) = delete;

  void beginRow();
  void addRun(int32_t start, int32_t end);
  void addRun(const KXIMask::Run& run);
  void addRow(const KXIMask::Row* row);
  // The working row itself (still the helper's).
  KXIMask::Row* getRow() { return m_row; }
  // A new exact-size copy of the working row for the caller; null when it has no
  // runs or the copy cannot be allocated.
  KXIMask::Row* endRow();
  // Room for n runs; throws KXUtilException(8) when the row cannot grow, keeping
  // the working row as it was.
  void grow(uint32_t n);
  uint32_t getCapacity() const { return m_capacity; }

  void addRowIntersection(const KXIMask::Row* a, const KXIMask::Row* b);
  void addRowUnion(const KXIMask::Row* a, const KXIMask::Row* b);
  // The columns of [start, end] that no run of row covers.
  void addInvertedRow(const KXIMask::Row* row, int32_t start, int32_t end);
  // Joins overlapping runs of a working row sorted by start; returns the new count.
  int32_t colUnion();

private:
  void append(int32_t start, int32_t end);

  KXIMask::Row* m_row;
  uint32_t m_capacity;
};

}  // namespace Kestrimond
