/*
 * Exercises a scene, which is a position and size in doubles plus a magnification, through its
 * integer and real views, its conversion to and from a pixel rectangle, and its clipping to an
 * image. Table-driven cases pin down how real edges become first, last and center pixels. Each
 * test builds its own scenes, so no state carries over between them.
 */
#include "image/kxi_scene.h"

#include <gtest/gtest.h>

using namespace Kestrimond;

namespace {

TEST(KXISceneTest, DefaultSceneHasNoMagnification) {
  KXIScene s;
  EXPECT_EQ(s.getMag(), -1.0);
  EXPECT_NE(s, KXIScene(0, 0, 0, 0, 1.0));
  EXPECT_EQ(s, KXIScene(0, 0, 0, 0, -1.0));
}

TEST(KXISceneTest, IntegerViewsRoundEveryEdge) {
  struct Case {
    double x, y, w, h;
    int ulCol, ulRow, cols, rows, lrCol, lrRow, centerCol, centerRow;
  };
  // The expected values fit these rules: the upper left rounds halves up, sizes round up, and the
  // lower right and center are the real coordinate rounded up, less one. In the last row x = -2.5
  // gives -2, the right edge 0.5 gives 0, and the center -1 gives -2.
  const Case cases[] = {
      {10.4, 0, 20.2, 5, 10, 0, 21, 5, 30, 4, 20, 2},
      {10.5, 0, 20, 5, 11, 0, 20, 5, 30, 4, 20, 2},
      {0, 0, 4, 10, 0, 0, 4, 10, 3, 9, 1, 4},
      {0, 0, 4, 11, 0, 0, 4, 11, 3, 10, 1, 5},
      {-2.5, -0.6, 3, 1.1, -2, -1, 3, 2, 0, 0, -2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    KXIScene s(c.x, c.y, c.w, c.h, 1.0);
    EXPECT_EQ(s.getUpperLeftCol(), c.ulCol);
    EXPECT_EQ(s.getUpperLeftRow(), c.ulRow);
    EXPECT_EQ(s.getNumCols(), c.cols);
    EXPECT_EQ(s.getNumRows(), c.rows);
    EXPECT_EQ(s.getLowerRightCol(), c.lrCol);
    EXPECT_EQ(s.getUpperRightCol(), c.lrCol);
    EXPECT_EQ(s.getLowerRightRow(), c.lrRow);
    EXPECT_EQ(s.getLowerLeftRow(), c.lrRow);
    EXPECT_EQ(s.getCenterCol(), c.centerCol);
    EXPECT_EQ(s.getCenterRow(), c.centerRow);
    int p[10];
    s.getPoints(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    const int expected[10] = {c.ulCol, c.ulRow, c.lrCol, c.ulRow, c.ulCol, c.lrRow, c.lrCol, c.lrRow, c.centerCol, c.centerRow};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], expected[i]) << "point " << i;
  }
}

TEST(KXISceneTest, RealViews) {
  KXIScene s(1, 2, 10, 20, 0.5);
  double p[10];
  s.getPoints(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
  const double expected[10] = {1, 2, 11, 2, 1, 22, 11, 22, 6, 12};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], expected[i]) << "point " << i;
}

TEST(KXISceneTest, RectangleRoundTrip) {
  // Rectangle corners are inclusive, so the width is 11 - 2 + 1 = 10 and the height 7 - 3 + 1 = 5.
  KXIGeomRect<int, true> rect(2, 3, 11, 7);
  KXIScene s(rect, 0.5);
  EXPECT_EQ(s, KXIScene(2, 3, 10, 5, 0.5));
  EXPECT_EQ(s.getRect(), rect);
  EXPECT_EQ(rect.getWidth(), 10);
}

TEST(KXISceneTest, FarOutScenesStayDefined) {
  // -3e9 is below the int range, where a plain cast would be undefined behavior, so the view has
  // to saturate.
  KXIScene s(-3e9, 0, 6e9, 1, 1.0);
  EXPECT_EQ(s.getUpperLeftCol(), INT32_MIN);
  (void)s.getLowerRightCol();
  (void)s.getCenterCol();
  KXIScene wide(KXIGeomRect<int, true>(INT32_MIN, 0, INT32_MAX, 0), 1.0);
  EXPECT_EQ(wide.getWidth(), 4294967296.0);
}

TEST(KXISceneTest, ClipToImage) {
  struct Case {
    KXIScene scene;
    KXIScene expected;
  };
  // Clipping to 100x50 turns x from -10 to 20 into 0 to 20. A scene wholly past the right edge
  // keeps its x of 120 and gets width 0, while one wholly above moves to y = 0 with height 0.
  const Case cases[] = {
      {KXIScene(-10, 40, 30, 30, 1), KXIScene(0, 40, 20, 10, 1)},
      {KXIScene(120, 0, 10, 10, 1), KXIScene(120, 0, 0, 10, 1)},
      {KXIScene(5, 5, 10, 10, 0.5), KXIScene(5, 5, 10, 10, 0.5)},
      {KXIScene(0, -20, 10, 10, 1), KXIScene(0, 0, 10, 0, 1)},
  };
  for (const Case& c : cases) {
    KXIScene clipped = c.scene.clip(100, 50);
    EXPECT_EQ(clipped, c.expected) << clipped.getX() << "," << clipped.getY() << " " << clipped.getWidth() << "x"
                                   << clipped.getHeight();
  }
}

}  // namespace
