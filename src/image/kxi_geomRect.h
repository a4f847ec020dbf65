// Axis-aligned rectangle given by its corners. With Inclusive true the corners are
// inclusive (width x1 - x0 + 1), the form scenes, masks and the codecs exchange.
#pragma once

namespace Kestrimond {

template <class T, bool Inclusive>
class KXIGeomRect {
public:
  KXIGeomRect() : x0(0), y0(0), x1(0), y1(0) {}
  KXIGeomRect(T ax0, T ay0, T ax1, T ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

  T getWidth() const { return Inclusive ? x1 - x0 + 1 : x1 - x0; }
  T getHeight() const { return Inclusive ? y1 - y0 + 1 : y1 - y0; }

  bool operator==(const KXIGeomRect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
  bool operator!=(const KXIGeomRect& o) const { return !(*this == o); }

  T x0;
  T y0;
  T x1;
  T y1;
};

}  // namespace Kestrimond
