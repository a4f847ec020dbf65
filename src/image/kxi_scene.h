// A read request: a rectangle in pixels of a magnification (1.0 full resolution).
// Real edges are exclusive on the right and bottom; the integer views round every
// edge with floor(v + 0.5) and give inclusive corners.
#pragma once

#include "image/kxi_geomRect.h"

namespace Kestrimond {

// Stores the rectangle and magnification as given and computes edges, corners and counts on each
// call, so there are no cached values to keep in step. Apart from assignment, nothing changes a
// scene after construction.
class KXIScene {
public:
  KXIScene();
  // No argument is checked: a negative width or height is kept as passed.
  KXIScene(double x, double y, double width, double height, double mag);
  KXIScene(const KXIGeomRect<int, true>& rect, double mag);
  KXIScene(const KXIScene& other) = default;
  KXIScene& operator=(const KXIScene& other) = default;

  bool operator==(const KXIScene& other) const;
  bool operator!=(const KXIScene& other) const { return !(*this == other); }

  double getMag() const { return m_mag; }
  double getUpperLeftX() const { return m_x; }
  double getX() const { return m_x; }
  double getUpperLeftY() const { return m_y; }
  double getY() const { return m_y; }
  double getWidth() const { return m_width; }
  double getHeight() const { return m_height; }
  // Right and bottom edges are exclusive, so x = 2 with width 3 gives 5, while the last column
  // covered is 4.
  double getUpperRightX() const { return m_x + m_width; }
  double getUpperRightY() const { return m_y; }
  double getLowerLeftX() const { return m_x; }
  double getLowerLeftY() const { return m_y + m_height; }
  double getLowerRightX() const { return m_x + m_width; }
  double getLowerRightY() const { return m_y + m_height; }
  // The real centre lies on the middle line, 5.0 for x = 0 and width 10; getCenterCol gives 4 for
  // the same scene.
  double getCenterX() const { return m_x + 0.5 * m_width; }
  double getCenterY() const { return m_y + 0.5 * m_height; }
  void getPoints(double& ulx, double& uly, double& lrx, double& lry) const;
  void getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx, double& lly, double& lrx,
                 double& lry, double& cx, double& cy) const;

  int getUpperLeftCol() const;
  int getUpperLeftRow() const;
  // The corners form an upright rectangle, so the remaining integer corners reuse the column or
  // row of the two computed ones.
  int getLowerLeftCol() const { return getUpperLeftCol(); }
  int getUpperRightRow() const { return getUpperLeftRow(); }
  int getNumCols() const;
  int getNumRows() const;
  int getLowerRightCol() const;
  int getUpperRightCol() const { return getLowerRightCol(); }
  int getLowerRightRow() const;
  int getLowerLeftRow() const { return getLowerRightRow(); }
  // Columns from the rounded left edge to the rounded middle line, which need not be half of
  // getNumCols when the edges are fractional.
  int getHalfWidth_i() const;
  int getHalfHeight_i() const;
  int getCenterCol() const;
  int getCenterRow() const;
  void getPoints(int& ulCol, int& ulRow, int& lrCol, int& lrRow) const;
  void getPoints(int& ulCol, int& ulRow, int& urCol, int& urRow, int& llCol, int& llRow, int& lrCol, int& lrRow,
                 int& cCol, int& cRow) const;
  KXIGeomRect<int, true> getRect() const;

  // This scene clipped to [0, maxX) x [0, maxY), same magnification.
  KXIScene clip(double maxX, double maxY) const;

private:
  double m_x;
  double m_y;
  // Extents rather than far edges; the right and bottom edges come from adding them to m_x and
  // m_y.
  double m_width;
  double m_height;
  double m_mag;
};

}  // namespace Kestrimond
