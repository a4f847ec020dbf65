/*
 * Keeps a current view rectangle on an image and changes it by position, size, magnification or
 * geographic coordinates. Positions and sizes are pixels at the scene's own magnification, so they
 * are compared with the image's dimensions at that magnification. The setSceneAs methods store
 * what they compute without checking it against the image. Zooming and moving build a new scene
 * and pass it through setScene, where the style decides whether it is accepted as is, tested or
 * clipped.
 */
#include "image/kxi_navigator.h"

#include <algorithm>
#include <cmath>

#include "image/kxi_image.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// Clipped edges of at most this length count as no overlap.
constexpr double kEmptyEdge = 1e-8;

KX_STATUS invalidScene() {
  KXUtilStatusData::pushBegin(KX_STS_InvalidScene);
  KXUtilStatusData::pushEnd();
  return KX_STS_InvalidScene;
}

// Style values outside the three known ones: a status without a message text.
constexpr KX_STATUS kUnknownStyle = 2;

}  // namespace

KXINavigator::KXINavigator(const KXIImage& image)
    : m_scene(0.0, 0.0, image.getWidth(), image.getHeight(), 1.0), m_image(image) {}

KXINavigator::KXINavigator(const KXIImage& image, const KXIScene& scene)
    : m_scene(scene), m_image(image) {}

bool KXINavigator::isSceneValid() const {
  const double mag = m_scene.getMag();
  if (m_scene.getX() < 0 || m_scene.getY() < 0 || mag < 0) return false;
  uint32_t width = 0, height = 0;
  if (m_image.getDimsAtMag(mag, width, height) != KX_STS_Success) return false;
  // The right and lower edges are exclusive: a scene at x = 90 with width 10 just fits an image
  // 100 pixels wide.
  if (m_scene.getX() + m_scene.getWidth() > width) return false;
  if (m_scene.getY() + m_scene.getHeight() > height) return false;
  return m_image.getMinMagnification() <= mag && mag <= m_image.getMaxMagnification();
}

KX_STATUS KXINavigator::setSceneToFull() {
  m_scene = KXIScene(0.0, 0.0, m_image.getWidth(), m_image.getHeight(), 1.0);
  return KX_STS_Success;
}

KX_STATUS KXINavigator::setSceneToIcon() {
  const double mag = m_image.getMinMagnification();
  uint32_t width = 0, height = 0;
  const KX_STATUS status = m_image.getDimsAtMag(mag, width, height);
  // The current scene is replaced only after the dimensions are known, so a failure leaves it as
  // it was.
  if (status != KX_STS_Success) return status;
  m_scene = KXIScene(0.0, 0.0, width, height, mag);
  return KX_STS_Success;
}

KX_STATUS KXINavigator::setSceneAsULWH(double x, double y, double w, double h, double mag) {
  m_scene = KXIScene(x, y, w, h, mag);
  return KX_STS_Success;
}

KX_STATUS KXINavigator::setSceneAsULLR(double x0, double y0, double x1, double y1, double mag) {
  // The lower right corner is a pixel inside the scene, hence the 1: columns 10 to 19 give a width
  // of 10.
  m_scene = KXIScene(x0, y0, x1 - x0 + 1, y1 - y0 + 1, mag);
  return KX_STS_Success;
}

KX_STATUS KXINavigator::setSceneAsCWH(double cx, double cy, double w, double h, double mag) {
  // A centre of 100 and a width of 40 put the left edge at 80.
  m_scene = KXIScene(cx - 0.5 * w, cy - 0.5 * h, w, h, mag);
  return KX_STS_Success;
}

KX_STATUS KXINavigator::setSceneAsGeoULLR(double gx0, double gy0, double gx1, double gy1,
                                          double mag) {
  const KXIGeoCoord& geo = m_image.getGeoCoord();
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Both corners are converted before the scene is touched, so a failed conversion changes
  // nothing.
  KX_STATUS status = geo.geoToPixel(gx0, gy0, mag, x0, y0);
  if (status == KX_STS_Success) status = geo.geoToPixel(gx1, gy1, mag, x1, y1);
  if (status != KX_STS_Success) return status;
  return setSceneAsULLR(x0, y0, x1, y1, mag);
}

KX_STATUS KXINavigator::setSceneAsGeoULWH(double gx, double gy, double gw, double gh, double mag) {
  const KXIGeoCoord& geo = m_image.getGeoCoord();
  double x = 0, y = 0;
  const KX_STATUS status = geo.geoToPixel(gx, gy, mag, x, y);
  if (status != KX_STS_Success) return status;
  // Dividing by the resolution turns a geographic length into full-size pixels, and mag scales
  // those to the scene: 100 units at a resolution of 2 and magnification 0.5 give 25 pixels. The
  // absolute value keeps the size positive when a resolution is negative.
  const double w = std::fabs(mag * gw / geo.getXRes());
  const double h = std::fabs(mag * gh / geo.getYRes());
  return setSceneAsULWH(x, y, w, h, mag);
}

KX_STATUS KXINavigator::setSceneAsGeoCWH(double gcx, double gcy, double gw, double gh, double mag) {
  // Geographic y grows upward: the upper edge lies above the centre.
  return setSceneAsGeoULWH(gcx - 0.5 * gw, gcy + 0.5 * gh, gw, gh, mag);
}

KXIGeoCoord KXINavigator::getGeoCoord() const {
  return m_image.getGeoCoord().getGeoCoordForScene(m_scene);
}

KX_STATUS KXINavigator::setScene(const KXIScene& scene, Style style) {
  // Stored before the style is looked at, because both the test and the clipping work on the
  // current scene. A scene that fails either one therefore remains current although an error is
  // returned.
  m_scene = scene;
  switch (style) {
    case STYLE_ACCEPT: return KX_STS_Success;
    case STYLE_STRICT: return isSceneValid() ? KX_STS_Success : invalidScene();
    case STYLE_CLIP: return clipToImage() ? KX_STS_Success : invalidScene();
  }
  return kUnknownStyle;
}

KX_STATUS KXINavigator::zoomTo(double mag, Style style) {
  // Position and size keep their pixel numbers, which mean another part of the image at the new
  // magnification. A caller that wants to hold a point in place has to move the scene as well.
  return setScene(KXIScene(m_scene.getX(), m_scene.getY(), m_scene.getWidth(), m_scene.getHeight(), mag),
                  style);
}

KX_STATUS KXINavigator::zoomBy(double factor, Style style) {
  return zoomTo(m_scene.getMag() * factor, style);
}

KX_STATUS KXINavigator::moveTo(double x, double y, Style style) {
  return setScene(KXIScene(x, y, m_scene.getWidth(), m_scene.getHeight(), m_scene.getMag()), style);
}

KX_STATUS KXINavigator::moveBy(double dx, double dy, Style style) {
  return moveTo(m_scene.getX() + dx, m_scene.getY() + dy, style);
}

// Compares plain pixel coordinates and never looks at the other scene's magnification, so both
// must use the same one. With no overlap the current scene is unchanged.
bool KXINavigator::clipToScene(const KXIScene& other) {
  const double left = std::max(m_scene.getX(), other.getX());
  const double right = std::min(m_scene.getX() + m_scene.getWidth(), other.getX() + other.getWidth());
  const double top = std::max(m_scene.getY(), other.getY());
  const double bottom =
      std::min(m_scene.getY() + m_scene.getHeight(), other.getY() + other.getHeight());
  if (right < left || bottom < top) return false;
  const double w = right - left;
  // Scenes that merely touch get past the test above with a width or height of 0 and are turned
  // away by these checks. A scene from 90 to 120 clipped to 0 to 100 keeps 90 to 100, a width of
  // 10.
  if (std::fabs(w) <= kEmptyEdge) return false;
  const double h = bottom - top;
  if (std::fabs(h) <= kEmptyEdge) return false;
  m_scene = KXIScene(left, top, w, h, m_scene.getMag());
  return true;
}

bool KXINavigator::clipToImage() {
  uint32_t width = 0, height = 0;
  if (m_image.getDimsAtMag(m_scene.getMag(), width, height) != KX_STS_Success) return false;
  return clipToScene(KXIScene(0.0, 0.0, width, height, m_scene.getMag()));
}

void KXINavigator::roundScene() {
  // Halves go up, so 2.5 becomes 3 and -2.5 becomes -2. The value passes through a 32-bit integer
  // and has to lie within that range.
  auto round = [](double v) { return double(int32_t(std::floor(v + 0.5))); };
  m_scene = KXIScene(round(m_scene.getX()), round(m_scene.getY()), round(m_scene.getWidth()),
                     round(m_scene.getHeight()), m_scene.getMag());
}

KX_STATUS KXINavigator::bestFit(double maxWidth, double maxHeight, KXIScene& fit) const {
  // The search goes from large to small, so the first magnification that fits is the largest of
  // those tried. With a maximum of 40 and a minimum of 1 it tries 40, 20, 10, 5, 2.5 and 1.25.
  double mag = std::min(256.0, m_image.getMaxMagnification());
  const double minMag = m_image.getMinMagnification();
  // Halving ends at the minimum magnification, and in any case once the
  // magnification is no longer a positive normal number: a minimum of 0 (or a
  // maximum of 0, negative or NaN) must not keep the search going for ever.
  while (std::isnormal(mag) && mag > 0.0) {
    uint32_t width = 0, height = 0;
    const KX_STATUS status = m_image.getDimsAtMag(mag, width, height);
    if (status != KX_STS_Success) return status;
    if (width <= maxWidth && height < maxHeight) {
      fit = KXIScene(0.0, 0.0, width, height, mag);
      return KX_STS_Success;
    }
    mag *= 0.5;
    // Checked after halving, so the starting magnification is tried in any case. When nothing
    // fits, the result is a failure and fit is not written.
    if (minMag > mag) break;
  }
  return KX_STS_Failure;
}

}  // namespace Kestrimond
