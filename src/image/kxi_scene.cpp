/*
 * Turns a rectangle with real edges into whole pixel columns and rows, and cuts it to the bounds
 * of an image. The integer views round the edges, and sizes follow as differences of rounded edges
 * rather than from rounding the width or height. The inclusive corners and centres are then
 * derived from those results, so a change to the rounding shifts the integer views together.
 */
#include "image/kxi_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Kestrimond {

namespace {

// floor(v + 0.5) as a 32-bit integer; values beyond the range saturate (NaN gives 0)
// instead of converting undefined.
int roundToInt(double v) {
  const double r = std::floor(v + 0.5);
  // The negated test also catches NaN, which then fails r < 0 and gives 0. Halves go upward: 2.5
  // becomes 3 and -2.5 becomes -2.
  if (!(r >= -2147483648.0)) return r < 0 ? INT32_MIN : 0;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int>(r);
}

}  // namespace

// The default scene is empty, lies at the origin and carries a magnification of -1.0.
KXIScene::KXIScene() : m_x(0.0), m_y(0.0), m_width(0.0), m_height(0.0), m_mag(-1.0) {}

KXIScene::KXIScene(double x, double y, double width, double height, double mag)
    : m_x(x), m_y(y), m_width(width), m_height(height), m_mag(mag) {}

// The corners of the rectangle are inclusive, hence the + 1: x0 = 0 and x1 = 9 give a width of 10.
KXIScene::KXIScene(const KXIGeomRect<int, true>& rect, double mag)
    : m_x(rect.x0),
      m_y(rect.y0),
      // Widths in 64 bits: a rectangle spanning the whole int range does not overflow.
      m_width(static_cast<double>(int64_t{rect.x1} + 1 - rect.x0)),
      m_height(static_cast<double>(int64_t{rect.y1} + 1 - rect.y0)),
      m_mag(mag) {}

// An exact comparison without tolerance; a scene with a NaN member is unequal even to itself.
bool KXIScene::operator==(const KXIScene& o) const {
  return m_x == o.m_x && m_y == o.m_y && m_width == o.m_width && m_height == o.m_height && m_mag == o.m_mag;
}

void KXIScene::getPoints(double& ulx, double& uly, double& lrx, double& lry) const {
  ulx = getUpperLeftX();
  uly = getUpperLeftY();
  lrx = getLowerRightX();
  lry = getLowerRightY();
}

void KXIScene::getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx, double& lly, double& lrx,
                         double& lry, double& cx, double& cy) const {
  ulx = getUpperLeftX();
  uly = getUpperLeftY();
  urx = getUpperRightX();
  ury = getUpperRightY();
  llx = getLowerLeftX();
  lly = getLowerLeftY();
  lrx = getLowerRightX();
  lry = getLowerRightY();
  cx = getCenterX();
  cy = getCenterY();
}

// Differences and sums of rounded edges are formed in 64 bits and narrowed (modulo
// 2^32 in C++20), so scenes at the ends of the int range stay defined.
int KXIScene::getUpperLeftCol() const { return roundToInt(m_x); }
int KXIScene::getUpperLeftRow() const { return roundToInt(m_y); }
// With x = 0.4 and width 1.2 the edges round to 0 and 2, so there are 2 columns although the width
// alone would round to 1. Two scenes that share an edge therefore meet without a gap or an
// overlap.
int KXIScene::getNumCols() const { return static_cast<int>(int64_t{roundToInt(m_x + m_width)} - getUpperLeftCol()); }
int KXIScene::getNumRows() const { return static_cast<int>(int64_t{roundToInt(m_y + m_height)} - getUpperLeftRow()); }
// For an empty scene this lies one column before the upper left one.
int KXIScene::getLowerRightCol() const { return static_cast<int>(int64_t{getUpperLeftCol()} + getNumCols() - 1); }
int KXIScene::getLowerRightRow() const { return static_cast<int>(int64_t{getUpperLeftRow()} + getNumRows() - 1); }
// Rounds the middle line like an edge, then measures from the rounded left edge: x = 0 and width
// 10 give 5.
int KXIScene::getHalfWidth_i() const {
  return static_cast<int>(int64_t{roundToInt(m_x + 0.5 * m_width)} - getUpperLeftCol());
}
int KXIScene::getHalfHeight_i() const {
  return static_cast<int>(int64_t{roundToInt(m_y + 0.5 * m_height)} - getUpperLeftRow());
}
// The last column of the left half, so columns 0 to 9 have their centre at 4.
int KXIScene::getCenterCol() const { return static_cast<int>(int64_t{getUpperLeftCol()} + getHalfWidth_i() - 1); }
int KXIScene::getCenterRow() const { return static_cast<int>(int64_t{getUpperLeftRow()} + getHalfHeight_i() - 1); }

void KXIScene::getPoints(int& ulCol, int& ulRow, int& lrCol, int& lrRow) const {
  ulCol = getUpperLeftCol();
  ulRow = getUpperLeftRow();
  lrCol = getLowerRightCol();
  lrRow = getLowerRightRow();
}

void KXIScene::getPoints(int& ulCol, int& ulRow, int& urCol, int& urRow, int& llCol, int& llRow, int& lrCol,
                         int& lrRow, int& cCol, int& cRow) const {
  ulCol = getUpperLeftCol();
  ulRow = getUpperLeftRow();
  urCol = getUpperRightCol();
  urRow = getUpperRightRow();
  llCol = getLowerLeftCol();
  llRow = getLowerLeftRow();
  lrCol = getLowerRightCol();
  lrRow = getLowerRightRow();
  cCol = getCenterCol();
  cRow = getCenterRow();
}

// The inverse of the rectangle constructor for whole edges: width 10 at x = 0 gives back columns 0
// to 9.
KXIGeomRect<int, true> KXIScene::getRect() const {
  return KXIGeomRect<int, true>(getUpperLeftCol(), getUpperLeftRow(), getLowerRightCol(), getLowerRightRow());
}

KXIScene KXIScene::clip(double maxX, double maxY) const {
  const double x = std::max(m_x, 0.0);
  const double y = std::max(m_y, 0.0);
  const double right = std::min(maxX, m_x + m_width);
  const double bottom = std::min(maxY, m_y + m_height);
  // A scene wholly outside gets size 0 instead of a negative one: x = 120 with maxX = 100 gives
  // -20, raised to 0, while x stays 120.
  return KXIScene(x, y, std::max(right - x, 0.0), std::max(bottom - y, 0.0), m_mag);
}

}  // namespace Kestrimond
