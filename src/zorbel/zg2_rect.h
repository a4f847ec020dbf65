// Inclusive integer rectangle of the ZG2 codec (x1 = x0 + width - 1); the empty
// rectangle is (0, 1, -1, 0). Sizes are computed in 64 bits so hostile corners never
// overflow.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Kestrimond {

struct ZG2Rect {
  int32_t x0 = 0, y0 = 1, x1 = -1, y1 = 0;

  ZG2Rect() = default;
  ZG2Rect(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

  bool empty() const { return x0 > x1 || y0 > y1; }
  int64_t width() const { return empty() ? 0 : int64_t(x1) - x0 + 1; }
  int64_t height() const { return empty() ? 0 : int64_t(y1) - y0 + 1; }
  int64_t area() const { return width() * height(); }
  ZG2Rect intersect(const ZG2Rect& o) const {
    ZG2Rect r(std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1));
    return r.empty() ? ZG2Rect() : r;
  }
  bool contains(const ZG2Rect& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
  bool operator==(const ZG2Rect& o) const = default;
};

}  // namespace Kestrimond
