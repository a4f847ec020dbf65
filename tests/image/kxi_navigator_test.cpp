/*
 * Checks the scene arithmetic of KXINavigator: a navigator is put over a pattern reader of chosen
 * size, magnification range and geo transform, a call changes or tests its scene, and getScene
 * shows what it holds afterwards. Where a call returns a status the tests compare that too,
 * because a refused request may still replace the held scene. The setter table runs its rows on
 * one navigator, whereas the later tables build a new one for each row.
 */
#include "image/kxi_navigator.h"

#include <gtest/gtest.h>

#include "image/kxi_rc.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

TEST(Navigator, SceneSetters) {
  // Pixels are 2 geo units wide and y falls by 2 per row, so geo (1010, 1990) is pixel ((1010 -
  // 1000) / 2, (1990 - 2000) / -2) = (5, 5). At magnification 0.5 the same point becomes (2.5,
  // 2.5).
  auto image = kxt::makePatternReader({.width = 1000, .height = 800, .minMag = 0.125,
                          .geoCoord = KXIGeoCoord(1000, 2000, 2, -2, 0, 0, nullptr)});
  KXINavigator nav(*image);
  EXPECT_EQ(nav.getScene(), KXIScene(0, 0, 1000, 800, 1.0));
  const struct {
    const char* name;
    KX_STATUS (*set)(KXINavigator&);
    KXIScene expected;
  } cases[] = {
      {"ULLR is inclusive", [](KXINavigator& n) { return n.setSceneAsULLR(0, 0, 99, 49, 1); }, {0, 0, 100, 50, 1}},
      {"ULWH", [](KXINavigator& n) { return n.setSceneAsULWH(1, 2, 3, 4, 0.5); }, {1, 2, 3, 4, 0.5}},
      {"CWH", [](KXINavigator& n) { return n.setSceneAsCWH(50, 40, 20, 10, 1); }, {40, 35, 20, 10, 1}},
      {"geo ULLR", [](KXINavigator& n) { return n.setSceneAsGeoULLR(1010, 1990, 1028, 1972, 1); }, {5, 5, 10, 10, 1}},
      {"geo ULWH", [](KXINavigator& n) { return n.setSceneAsGeoULWH(1010, 1990, 20, 10, 1); }, {5, 5, 10, 5, 1}},
      {"geo ULWH at half", [](KXINavigator& n) { return n.setSceneAsGeoULWH(1010, 1990, 20, 10, 0.5); },
       {2.5, 2.5, 5, 2.5, 0.5}},
      {"geo CWH: y grows upward", [](KXINavigator& n) { return n.setSceneAsGeoCWH(1020, 1985, 20, 10, 1); },
       {5, 5, 10, 5, 1}},
      {"icon", [](KXINavigator& n) { return n.setSceneToIcon(); }, {0, 0, 125, 100, 0.125}},
      {"full", [](KXINavigator& n) { return n.setSceneToFull(); }, {0, 0, 1000, 800, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(nav), KX_STS_Success) << c.name;
    EXPECT_EQ(nav.getScene(), c.expected) << c.name;
  }
}

TEST(Navigator, GeoSettersPassOnSingularTransforms) {
  // The determinant is 0 * -1 - 0 * 5 = 0, so geo positions cannot be turned back into pixels and
  // the setter has to fail without touching the scene.
  auto image = kxt::makePatternReader({.geoCoord = KXIGeoCoord(0, 0, 0, -1, 0, 5, nullptr)});
  KXINavigator nav(*image);
  EXPECT_EQ(nav.setSceneAsGeoULLR(1, 1, 2, 2, 1), KX_STS_Failure);
  EXPECT_EQ(nav.getScene(), KXIScene(0, 0, 64, 48, 1.0));
}

TEST(Navigator, StylesDecideWhatASceneMustBe) {
  auto image = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.5});
  const struct {
    const char* name;
    KXIScene scene;
    int style;
    KX_STATUS status;
    // The scene expected afterwards. A refused scene is still stored as requested; only a
    // successful clip changes it, as when {-10, 40, 30, 30} meets the 64 x 48 image in columns 0
    // to 20 and rows 40 to 48.
    KXIScene held;
  } cases[] = {
      {"accept anything", {-5, -5, 500, 500, 4}, KXINavigator::STYLE_ACCEPT, 0, {-5, -5, 500, 500, 4}},
      {"strict valid", {0, 0, 64, 48, 1}, KXINavigator::STYLE_STRICT, 0, {0, 0, 64, 48, 1}},
      {"strict past the edge", {1, 0, 64, 48, 1}, KXINavigator::STYLE_STRICT, 50013, {1, 0, 64, 48, 1}},
      {"strict magnification below range", {0, 0, 8, 8, 0.25}, KXINavigator::STYLE_STRICT, 50013, {0, 0, 8, 8, 0.25}},
      {"clip overlapping", {-10, 40, 30, 30, 1}, KXINavigator::STYLE_CLIP, 0, {0, 40, 20, 8, 1}},
      {"clip outside keeps the request", {100, 0, 5, 5, 1}, KXINavigator::STYLE_CLIP, 50013, {100, 0, 5, 5, 1}},
      {"unknown style", {1, 2, 3, 4, 1}, 7, 2, {1, 2, 3, 4, 1}},
  };
  for (const auto& c : cases) {
    KXINavigator nav(*image);
    EXPECT_EQ(nav.setScene(c.scene, KXINavigator::Style(c.style)), c.status) << c.name;
    EXPECT_EQ(nav.getScene(), c.held) << c.name;
  }
}

TEST(Navigator, MovesAndZoomsKeepTheOtherNumbers) {
  auto image = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.25});
  KXINavigator nav(*image);
  // Width and height keep their full-resolution numbers, too large at half.
  EXPECT_EQ(nav.zoomBy(0.5, KXINavigator::STYLE_STRICT), KX_STS_InvalidScene);
  // The refusal above still left the magnification at 0.5, which is why the next call has to zoom
  // back to 1.0, where 64 x 48 fits again.
  EXPECT_EQ(nav.getScene(), KXIScene(0, 0, 64, 48, 0.5));
  EXPECT_EQ(nav.zoomTo(1.0, KXINavigator::STYLE_STRICT), KX_STS_Success);
  EXPECT_EQ(nav.setSceneAsULWH(0, 0, 10, 10, 1), KX_STS_Success);
  EXPECT_EQ(nav.moveBy(5, 6, KXINavigator::STYLE_STRICT), KX_STS_Success);
  EXPECT_EQ(nav.getScene(), KXIScene(5, 6, 10, 10, 1));
  EXPECT_EQ(nav.moveTo(60, 0, KXINavigator::STYLE_CLIP), KX_STS_Success);
  EXPECT_EQ(nav.getScene(), KXIScene(60, 0, 4, 10, 1));
}

TEST(Navigator, ClipToSceneNeedsAnOverlapWithArea) {
  auto image = kxt::makePatternReader({});
  const struct {
    KXIScene current, other;
    bool any;
    KXIScene result;
  } cases[] = {
      {{0, 0, 10, 10, 1}, {5, 5, 10, 10, 1}, true, {5, 5, 5, 5, 1}},
      {{0, 0, 10, 10, 1}, {10, 0, 10, 10, 1}, false, {0, 0, 10, 10, 1}},  // touches along an edge
      {{0, 0, 10, 10, 1}, {0, 10 - 1e-9, 10, 10, 1}, false, {0, 0, 10, 10, 1}},
      {{0, 0, 10, 10, 1}, {20, 20, 1, 1, 1}, false, {0, 0, 10, 10, 1}},
      {{2, 2, 4, 4, 0.5}, {0, 0, 100, 100, 1}, true, {2, 2, 4, 4, 0.5}},
  };
  // An overlap only 1e-9 high counts as none. When clipToScene returns false the current scene
  // stays as it was, and a clipped scene keeps its own magnification, as the 0.5 in the last row
  // shows.
  for (const auto& c : cases) {
    KXINavigator nav(*image, c.current);
    EXPECT_EQ(nav.clipToScene(c.other), c.any);
    EXPECT_EQ(nav.getScene(), c.result);
  }
}

TEST(Navigator, ValidityAndRounding) {
  auto image = kxt::makePatternReader({.width = 64, .height = 48, .minMag = 0.5});
  const struct {
    KXIScene scene;
    bool valid;
  } cases[] = {{{0, 0, 64, 48, 1}, true},   {{0, 0, 32, 24, 0.5}, true}, {{0, 0, 33, 24, 0.5}, false},
               {{-1, 0, 5, 5, 1}, false},   {{0, 0, 5, 5, 0.25}, false}, {{0, 0, 5, 5, 2}, false}};
  // The image bounds scale with the magnification: at 0.5 the width limit is 64 * 0.5 = 32, so 32
  // passes and 33 fails.
  for (const auto& c : cases) EXPECT_EQ(KXINavigator(*image, c.scene).isSceneValid(), c.valid);
  // Rounding -0.6 must give -1; adding a half and truncating would turn -0.1 into 0. The
  // magnification is not rounded.
  KXINavigator nav(*image, KXIScene(1.4, 2.5, 3.49, -0.6, 0.5));
  nav.roundScene();
  EXPECT_EQ(nav.getScene(), KXIScene(1, 3, 3, -1, 0.5));
}

TEST(Navigator, GeoCoordOfTheCurrentScene) {
  auto image = kxt::makePatternReader({.minMag = 0.5, .geoCoord = KXIGeoCoord(0, 0, 1, -1, 0, 0, nullptr)});
  // Scene position (10, 20) at 0.5 is full-resolution pixel (20, 40), hence geo (20, -40), and
  // each scene pixel spans 1 / 0.5 = 2 units.
  KXINavigator nav(*image, KXIScene(10, 20, 5, 5, 0.5));
  EXPECT_EQ(nav.getGeoCoord(), KXIGeoCoord(20, -40, 2, -2, 0, 0, nullptr));
}

TEST(Navigator, BestFit) {
  const struct {
    const char* name;
    uint32_t width, height;
    double minMag, maxMag, maxWidth, maxHeight;
    KX_STATUS status;
    KXIScene fit;
  } cases[] = {
      {"height must stay below its bound", 1000, 800, 0.125, 1, 1000, 800, 0, {0, 0, 500, 400, 0.5}},
      {"width may equal its bound", 1000, 800, 0.125, 1, 1000, 801, 0, {0, 0, 1000, 800, 1}},
      {"nothing fits", 1000, 800, 0.125, 1, 10, 10, 1, {}},
      {"tried first at 256", 2, 2, 0.125, 1024, 1000, 1000, 0, {0, 0, 512, 512, 256}},
      // A minimum of 0 must not keep the halving going for ever.
      {"minimum of zero, nothing fits", 64, 48, 0, 1, 100, 0, 1, {}},
      {"maximum of zero", 64, 48, 0, 0, 100, 100, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = kxt::makePatternReader({.width = c.width, .height = c.height, .minMag = c.minMag, .maxMag = c.maxMag});
    KXINavigator nav(*image);
    // Rows with status 1 expect fit to equal a default scene. In the first row full size fails
    // because height 800 is not below 800, and one halving gives 500 x 400 at 0.5.
    KXIScene fit;
    EXPECT_EQ(nav.bestFit(c.maxWidth, c.maxHeight, fit), c.status);
    EXPECT_EQ(fit, c.fit);
  }
}
