// Binary run-length mask over the rows of a scene or strip. Each stored row holds at
// least one run; runs are inclusive column intervals sorted by start that share no
// column (touching runs may stand side by side). A null row is empty.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/kxi_geomRect.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIMask {
public:
  struct Run {
    int32_t start;
    int32_t end;
  };

  // One C-allocated block: a signed 32-bit run count followed by the runs. Made and
  // released only by alloc, realloc and dealloc, because the mask helper grows its
  // working row in place.
  class Row {
  public:
    Row() = delete;

    int32_t getNumRuns() const { return m_numRuns; }
    void setNumRuns(int32_t n) { m_numRuns = n; }
    Run* head() { return reinterpret_cast<Run*>(this + 1); }
    const Run* head() const { return reinterpret_cast<const Run*>(this + 1); }
    Run* tail() { return head() + (m_numRuns - 1); }
    const Run* tail() const { return head() + (m_numRuns - 1); }
    // Just past the last run.
    Run* end() { return head() + m_numRuns; }
    const Run* end() const { return head() + m_numRuns; }
    // The first run whose end is at or after col, or end() when there is none.
    const Run* begin(int32_t col) const;
    // An exact-size copy; null when it cannot be allocated.
    Row* copy() const;

    // Room for n runs, count set to n; null on failure or for a negative n.
    static Row* alloc(int32_t n);
    // Room for n runs, count unchanged; null on failure (row is then still valid).
    static Row* realloc(Row* row, int32_t n);
    static void dealloc(Row* row);

  private:
    int32_t m_numRuns;
  };

  KXIMask();
  ~KXIMask();
  KXIMask(const KXIMask&) = delete;
  KXIMask& operator=(const KXIMask&) = delete;

  // Discards everything and makes numRows empty rows; 8 when the array cannot be
  // allocated (the mask then has no rows).
  KX_STATUS init(uint32_t numRows);
  uint32_t getNumRows() const { return m_numRows; }
  // Null for an empty row and for a row number beyond the mask.
  const Row* getRow(uint32_t i) const { return i < m_numRows ? m_rows[i] : nullptr; }
  // Takes ownership of row; a null row or one without runs leaves row i empty.
  void setRow(uint32_t i, Row* row);

  KX_STATUS copy(const KXIMask& other);
  double getArea() const;
  KXIGeomRect<int, true> getSupport() const;
  bool operator()(int32_t row, int32_t col) const;

  KX_STATUS intersection(const KXIMask& a, const KXIMask& b);
  KX_STATUS Union(const KXIMask& a, const KXIMask& b);
  // Not supported: returns 1 and changes nothing.
  KX_STATUS scale(const KXIMask& other, double xFactor, double yFactor);

  // One line per row with runs: "r: (s => e) ..." with the group of each run when
  // groups is given.
  void dump(FILE* file, uint32_t** groups) const;

  // groups[r] points at one group number per run of row r (4-connectivity), groups
  // numbered from 0 in order of first appearance. Free with deallocGroups.
  KX_STATUS findConnectedComponents(uint32_t**& groups, uint32_t& numGroups) const;
  KX_STATUS allocGroups(uint32_t**& groups, uint32_t& total) const;
  void deallocGroups(uint32_t** groups) const;
  // Removes every connected component of at most maxArea pixels.
  KX_STATUS removeIslands(uint32_t maxArea);

private:
  void clear();
  void swap(KXIMask& other);
  // The intersection or, with unite, the union of a and b.
  KX_STATUS combine(const KXIMask& a, const KXIMask& b, bool unite);

  uint32_t m_numRows;
  Row** m_rows;
};

}  // namespace Kestrimond
