// The tree of subband arrays that one rectangle of a ZG2 image needs at one scale: each
// inner node has the four children whose rectangles the 9/7 synthesis reads, the leaves
// are filled from the file, and synthesis runs bottom-up until the root holds samples.
// Tree operations throw KXUtilException with their status; the decoder catches them.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "zorbel/zg2_huffmanDecode.h"
#include "zorbel/zg2_rect.h"

namespace Kestrimond {

class ZG2DBInfo;

// Non-zero asks the running decode to stop.
using ZG2InterruptCheck = std::function<uint32_t()>;

// One restart point of a record cut by a strip boundary.
struct HDRestartInfo {
  int32_t band;
  int32_t block;
  int32_t subband;
  int32_t record;
  std::unique_ptr<ZG2HuffmanDecode::State> state;
};
using HDRestartList = std::list<HDRestartInfo>;

template <typename T>
class Array2D {
public:
  virtual ~Array2D() = default;
  int32_t getNumBands() const { return m_bands; }
  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  int32_t getStride() const { return m_stride; }
  // Band b's samples, rows of stride values; null until made.
  T* getPlane(int32_t b) { return m_planes[size_t(b)].empty() ? nullptr : m_planes[size_t(b)].data(); }
  const T* getPlane(int32_t b) const { return m_planes[size_t(b)].empty() ? nullptr : m_planes[size_t(b)].data(); }

protected:
  std::vector<std::vector<T>> m_planes;
  int32_t m_bands = 0;
  int32_t m_stride = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

class ZG2Subband : public Array2D<float> {
public:
  // Throws 8008 for a rectangle outside the subband, 8009 for level > levels.
  ZG2Subband(int32_t fullWidth, int32_t fullHeight, int32_t bands, int32_t levels, int32_t level, const ZG2Rect& rect,
             ZG2Subband* parent, bool xHigh, bool yHigh);
  ~ZG2Subband() override = default;

  static std::unique_ptr<ZG2Subband> subband_init(const ZG2DBInfo& db, const ZG2Rect& rect, int32_t scale);

  void input_data(ZG2DBInfo& db, int32_t scale, HDRestartList& restarts, const ZG2InterruptCheck* interrupt);
  void extract_coef(ZG2DBInfo& db, int32_t scale, HDRestartList& restarts, const ZG2InterruptCheck* interrupt);
  void synthesize(const ZG2InterruptCheck* interrupt);
  void merge(const ZG2InterruptCheck* interrupt);

  // Samples first..last of the signal whose even samples are L and odd samples H
  // (lengths lowLength and highLength). low points at L[lowStart], high at H[highStart],
  // consecutive samples `step` floats apart; lowCount and highCount samples are stored.
  // Throws 8001 when a needed sample is not stored.
  static void us_conv(float* out, int64_t first, int64_t last, const float* low, const float* high, int64_t step,
                      int64_t lowLength, int64_t highLength, int64_t lowStart, int64_t lowCount,
                      int64_t highStart, int64_t highCount);

  static std::unique_ptr<ZG2Subband> intersect(const ZG2Subband* a, const ZG2Subband* b, ZG2Subband* parent);
  static std::unique_ptr<ZG2Subband> difference(const ZG2Subband* a, const ZG2Subband* b, ZG2Subband* parent);
  void copy(ZG2Subband* source);

  static ZG2Subband* find_first(ZG2Subband* node);

  bool isLeaf() const { return !m_child[0][0]; }
  ZG2Subband* child(bool xHigh, bool yHigh) const { return m_child[xHigh][yHigh].get(); }
  int32_t getIndex() const { return m_index; }
  float getWeight() const { return m_weight; }
  int32_t getFullWidth() const { return m_fullWidth; }
  int32_t getFullHeight() const { return m_fullHeight; }
  const ZG2Rect& getRect() const { return m_rect; }
  // The leaves in numbering order.
  void leaves(std::vector<ZG2Subband*>& out);

private:
  // A node of the same place and size as `shape`, with `rect`, no children, no planes.
  ZG2Subband(const ZG2Subband& shape, const ZG2Rect& rect, ZG2Subband* parent);
  void setRect(const ZG2Rect& rect);
  void makePlanes();
  void number(int32_t& next);

  int32_t m_index = 0;
  int32_t m_fullWidth = 0;
  int32_t m_fullHeight = 0;
  float m_weight = 1.0f;
  ZG2Rect m_rect;
  std::unique_ptr<ZG2Subband> m_child[2][2];  // [x high][y high]
  ZG2Subband* m_parent = nullptr;
};

}  // namespace Kestrimond
