/*
 * Places one child stage on a canvas of its own size and serves strips of that canvas. The set-up
 * derives the canvas pixel, background, no-data pixel and georeference from the child; from then
 * on getChildScene converts canvas scenes to child scenes for the cost and reader queries and for
 * decoding. A read runs decodeBegin, then decodeStrip from top to bottom, then decodeEnd.
 * decodeBegin turns the child's row range into two strip counters, decodeStrip counts them down to
 * know when to open and close the child's read, and decodeEnd closes a read left open. Strips must
 * therefore arrive in order and without gaps.
 */
#include "filters/kxi_embeddedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "filters/kxi_addAlphaFilter.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// floor(mag * pos + 0.5) kept inside the int range (positions far off the canvas
// saturate instead of converting undefined).
int positionAtMag(double mag, double pos) {
  // Halves round upwards on both sides of zero: at mag 0.5, position 3 gives floor(2.0) = 2 and
  // position -3 gives floor(-1.0) = -1.
  const double v = std::floor(mag * pos + 0.5);
  // The negated test is also true for NaN, which then fails v < 0 and becomes 0.
  if (!(v >= double(std::numeric_limits<int>::min()))) return v < 0 ? std::numeric_limits<int>::min() : 0;
  if (v > double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(v);
}

// hi itself is a legal result, because callers also clamp exclusive ends, which may equal the
// width or height.
int64_t clampTo(int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); }

}  // namespace

KXIEmbeddedImage* KXIEmbeddedImage::create() { return new (std::nothrow) KXIEmbeddedImage(); }

// decodeEnd normally frees this pixel; the delete here covers a read that was begun and never
// ended.
KXIEmbeddedImage::~KXIEmbeddedImage() { delete m_childReadPixel; }

// Given pixels are compared with the child's pixel before any alpha sample is appended, so a
// caller describes them in the child's bands even when alphaMode adds one.
KX_STATUS KXIEmbeddedImage::initialize(KXIImageStage* stage, unsigned width, unsigned height, double xPos,
                                       double yPos, const KXIPixel* backgroundPixel, const KXIPixel* noDataPixel,
                                       AlphaMode alphaMode) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  KX_STATUS status = init(stage);
  if (status != KX_STS_Success) return status;
  m_childXPos = xPos;
  m_childYPos = yPos;
  try {
    const KXIPixel& pixel = stage->getPixelProps();
    // A child with its own alpha gets no second alpha band. The mode is dropped before it is
    // stored, so decodeStrip does not overwrite the child's alpha either.
    if (pixel.hasAlphaBand()) alphaMode = ALPHA_NONE;
    m_alphaMode = alphaMode;

    if (backgroundPixel != nullptr) {
      status = backgroundPixel->checkImpedance(pixel, true);
      if (status != KX_STS_Success) return status;
    } else {
      backgroundPixel = stage->getBackgroundPixel();
    }
    if (noDataPixel != nullptr) {
      status = noDataPixel->checkImpedance(pixel, true);
      if (status != KX_STS_Success) return status;
    } else {
      noDataPixel = stage->getNoDataPixel();
    }

    // The canvas pixel, background, no-data pixel and dynamic range all get the appended sample,
    // so that their band layouts stay the same.
    if (alphaMode != ALPHA_NONE) {
      status = setPixelProps(KXIAddAlphaFilter::addAlphaSampleOrReturn(pixel));
      if (status == KX_STS_Success && backgroundPixel != nullptr) {
        const KXIPixel withAlpha = KXIAddAlphaFilter::addAlphaSampleOrReturn(*backgroundPixel);
        status = setBackgroundPixel(&withAlpha);
      }
      if (status == KX_STS_Success && noDataPixel != nullptr) {
        const KXIPixel withAlpha = KXIAddAlphaFilter::addAlphaSampleOrReturn(*noDataPixel);
        status = setNoDataPixel(&withAlpha);
      }
      if (status == KX_STS_Success)
        status = setDynamicRange(KXIAddAlphaFilter::addAlphaSampleOrReturn(stage->getMinDynamicRange()),
                                 KXIAddAlphaFilter::addAlphaSampleOrReturn(stage->getMaxDynamicRange()));
    } else {
      status = setPixelProps(pixel);
      if (status == KX_STS_Success) status = setBackgroundPixel(backgroundPixel);
      if (status == KX_STS_Success) status = setNoDataPixel(noDataPixel);
      if (status == KX_STS_Success) status = setDynamicRange(stage->getMinDynamicRange(), stage->getMaxDynamicRange());
    }
    if (status != KX_STS_Success) return status;

    setDimensions(width, height);

    KXIGeoCoord geo(stage->getGeoCoord());
    // The child keeps its place on the ground, so the canvas origin moves by the child's offset:
    // with child X 100, resolution 2 and xPos 10 the canvas starts at X 80.
    geo.setX(geo.getX() - geo.getXRes() * xPos);
    geo.setY(geo.getY() - geo.getYRes() * yPos);
    status = setGeoCoord(geo);
    if (status != KX_STS_Success) return status;
    // A child in pixel space leaves the canvas in pixel space too.
    m_geoCoordImplicit = stage->isGeoCoordImplicit();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  // Read after the pixels are set, so that it reflects the canvas's background and not just the
  // argument.
  m_fillingBackground = getBackgroundPixel() != nullptr;
  return KX_STS_Success;
}

// Replaces the default chosen by initialize. With false, decodeStrip leaves pixels outside the
// child as they are, which lets several canvases be painted into one buffer.
KX_STATUS KXIEmbeddedImage::setFillingBackground(bool filling) {
  m_fillingBackground = filling;
  return KX_STS_Success;
}

// decodeBegin looks at the method to choose between a direct and a merged child read, so a change
// takes full effect with the next read.
KX_STATUS KXIEmbeddedImage::setFillMethod(KXIPixelFillMethod method, double fuzzyThreshold) {
  m_fillMethod = method;
  m_fuzzyThreshold = fuzzyThreshold;
  return KX_STS_Success;
}

int KXIEmbeddedImage::getChildXPosAtMag(double mag) const { return positionAtMag(mag, m_childXPos); }

int KXIEmbeddedImage::getChildYPosAtMag(double mag) const { return positionAtMag(mag, m_childYPos); }

KX_STATUS KXIEmbeddedImage::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  return KXIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// Clamps the scene to the canvas, shifts it by the child's position at the same magnification,
// then clamps it to the child. An empty result after either clamp means that no child pixel is
// visible.
bool KXIEmbeddedImage::getChildScene(const KXIScene& scene, KXIScene& childScene) const {
  const KXIImageStage* child = getPreviousStage();
  if (child == nullptr) return false;
  const double m = scene.getMag();
  uint32_t W = 0, H = 0;
  if (getDimsAtMag(m, W, H) != KX_STS_Success) return false;
  // In 64 bits: the corners and the child position may lie anywhere in the int range.
  int64_t x0 = clampTo(scene.getUpperLeftCol(), W);
  int64_t y0 = clampTo(scene.getUpperLeftRow(), H);
  int64_t x1 = clampTo(int64_t(scene.getLowerRightCol()) + 1, W);
  int64_t y1 = clampTo(int64_t(scene.getLowerRightRow()) + 1, H);
  if (x0 >= x1 || y0 >= y1) return false;
  const int64_t cx = getChildXPosAtMag(m);
  const int64_t cy = getChildYPosAtMag(m);
  uint32_t w = 0, h = 0;
  if (child->getDimsAtMag(m, w, h) != KX_STS_Success) return false;
  // Ends are exclusive here. With the child at column -20, 50 columns wide, and a scene of columns
  // 0 to 99, x0 = 0 becomes 20 and x1 = 100 becomes 120, cut to 50: child columns 20 to 49.
  x0 = clampTo(x0 - cx, w);
  x1 = clampTo(x1 - cx, w);
  y0 = clampTo(y0 - cy, h);
  y1 = clampTo(y1 - cy, h);
  if (x0 >= x1 || y0 >= y1) return false;
  childScene = KXIScene(double(x0), double(y0), double(x1 - x0), double(y1 - y0), m);
  return true;
}

bool KXIEmbeddedImage::getReaderScene(const KXIScene& scene, KXIScene& readerScene) const {
  KXIScene childScene;
  if (!getChildScene(scene, childScene)) return false;
  return KXIImageFilter::getReaderScene(childScene, readerScene);
}

// Canvas pixels beside the child cost nothing, so a scene that misses the child returns 0 and any
// other is charged for its child part only.
int64_t KXIEmbeddedImage::getEncodingCost(const KXIScene& scene) const {
  KXIScene childScene;
  if (!getChildScene(scene, childScene)) return 0;
  return KXIImageFilter::getEncodingCost(childScene);
}

// Joins the child's own modifications for the visible part with two bits found by comparing three
// inclusive rectangles: child, canvas and scene.
uint32_t KXIEmbeddedImage::getModifications(const KXIScene& scene) const {
  const double m = scene.getMag();
  const KXIImageStage* child = getPreviousStage();
  const int cx = getChildXPosAtMag(m);
  const int cy = getChildYPosAtMag(m);

  // Extents are taken at the scene's magnification, so that they share its grid.
  int cLeft = scene.getUpperLeftCol(), cTop = scene.getUpperLeftRow();
  int cRight = scene.getLowerRightCol(), cBottom = scene.getLowerRightRow();
  uint32_t bits = KXI_MODIFICATION_UNKNOWN;
  // When the child has no size at this magnification, its extent stays equal to the scene's, so no
  // scene edge lies outside it and the embedded bit is not set.
  if (child != nullptr) {
    uint32_t w = 0, h = 0;
    if (child->getDimsAtMag(m, w, h) == KX_STS_Success) {
      cLeft = cx;
      cTop = cy;
      cRight = int(int64_t(cx) + w - 1);
      cBottom = int(int64_t(cy) + h - 1);
    }
    KXINavigator nav(*child);
    nav.setScene(scene, KXINavigator::STYLE_ACCEPT);
    // The shift into child coordinates comes before the clip, which works against the child's own
    // bounds.
    nav.moveBy(-double(cx), -double(cy), KXINavigator::STYLE_ACCEPT);
    nav.clipToImage();
    bits = child->getModifications(nav.getScene());
  }

  uint32_t W = 0, H = 0;
  if (getDimsAtMag(m, W, H) != KX_STS_Success) return bits;
  const int eLeft = 0, eTop = 0;
  const int eRight = int(int64_t(W) - 1), eBottom = int(int64_t(H) - 1);
  const int sLeft = scene.getUpperLeftCol(), sTop = scene.getUpperLeftRow();
  const int sRight = scene.getLowerRightCol(), sBottom = scene.getLowerRightRow();

  // Cropped: on some side the canvas edge cuts the child and the scene reaches that
  // edge (a valid scene never lies beyond the canvas, so "reaches" includes equality).
  if ((eLeft > cLeft && eLeft >= sLeft) || (eTop > cTop && eTop >= sTop) || (eRight < cRight && eRight <= sRight) ||
      (eBottom < cBottom && eBottom <= sBottom))
    bits |= KXI_MODIFICATION_CROPPED;
  // Embedded: the canvas extends past the child on some side and the scene shows pixels there.
  // With the child at columns 10 to 59 of 100, a scene from column 10 to 59 has no border, while
  // one from column 5 does. Hence the strict comparisons.
  if ((eLeft < cLeft && sLeft < cLeft) || (eTop < cTop && sTop < cTop) || (eRight > cRight && sRight > cRight) ||
      (eBottom > cBottom && sBottom > cBottom))
    bits |= KXI_MODIFICATION_EMBEDDED;
  return bits;
}

// Only plans the read: it finds the visible child part, the pixel to read it with and the strips
// that hold it. The child's read is opened later, by the first strip that needs it.
KX_STATUS KXIEmbeddedImage::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  m_readScene = scene;
  m_childReading = false;
  m_stripsBeforeChild = 0;
  m_stripsToChildEnd = 0;
  m_childOverlap = getChildScene(scene, m_childScene);
  delete m_childReadPixel;
  m_childReadPixel = nullptr;
  // A read that misses the child is valid; its strips get background at most.
  if (!m_childOverlap) return KX_STS_Success;
  if (m_childScene.getNumRows() <= 0 || m_childScene.getNumCols() <= 0) {
    m_childOverlap = false;
    return KX_STS_Success;
  }

  KXIImageStage* child = getPreviousStage();
  const KXIPixel& childPixel = child->getPixelProps();
  const bool childAlpha = childPixel.hasAlphaBand();
  // Any of these means that child pixels cannot simply overwrite the canvas. A non-null
  // m_childReadPixel is the sign for readChildStrip to go through a temporary buffer.
  const bool merge = childAlpha || pixel.hasAlphaBand() || child->getMask() != nullptr ||
                     (getNoDataPixel() != nullptr && m_fillMethod != KXI_PIXELFILL_NO_MASK);
  if (merge) {
    try {
      std::vector<unsigned short> bands;
      bands.reserve(size_t(pixel.getNumBands()) + 1);
      for (unsigned short i = 0; i < pixel.getNumBands(); ++i) bands.push_back(pixel.getSample(i).getSourceBandIndex());
      // The temporary holds the requested bands, with alpha present exactly when the child has it:
      // a request for bands 0, 1, 2, 3 from a child without alpha reads 0, 1, 2, and a request for
      // 0, 1, 2 from a child with alpha in band 3 reads all four.
      if (childAlpha != pixel.hasAlphaBand()) {
        if (childAlpha)
          bands.push_back(static_cast<unsigned short>(childPixel.getNumBands() - 1));
        else if (!bands.empty())
          bands.pop_back();
      }
      m_childReadPixel = new (std::nothrow)
          KXIPixel(childPixel, bands.data(), static_cast<unsigned short>(bands.size()));
      if (m_childReadPixel == nullptr) return KX_STS_OutOfMemory;
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    } catch (const KXUtilException& e) {
      return e.getStatus();
    }
  }

  const int64_t h = std::max<uint32_t>(getStripHeight(), 1);
  const int64_t first = std::max<int64_t>(int64_t(getChildYPosAtMag(scene.getMag())) - scene.getUpperLeftRow(), 0);
  const int64_t last = first + m_childScene.getNumRows();
  m_stripsBeforeChild = int32_t(first / h);
  // Index of the last strip with child rows. With strips of 16 rows and child rows 40 to 59, first
  // = 40 and last = 60 give strips 2 to 3; with last = 64 the division yields 4, and the
  // correction brings it back to 3.
  m_stripsToChildEnd = int32_t(last / h - (last % h == 0 ? 1 : 0));
  return KX_STS_Success;
}

KX_STATUS KXIEmbeddedImage::readChildStrip(KXISceneBuffer& window, const KXIPixel& readPixel, const KXIScene& part) {
  KXIImageStage* child = getPreviousStage();
  if (m_childReadPixel == nullptr) return child->readStrip(window, part);
  // The temporary has the window's size but the child's alpha layout; mergeData then decides per
  // pixel what reaches the window, using the no-data pixels, the mask and the fill method.
  KXISceneBuffer temporary(readPixel, window.getNumCols(), window.getNumRows());
  KX_STATUS status = child->readStrip(temporary, part);
  if (status != KX_STS_Success) return status;
  return window.mergeData(m_fillMethod, temporary, child->getNoDataPixel(), getNoDataPixel(), child->getMask(), part,
                          m_fuzzyThreshold, true);
}

KX_STATUS KXIEmbeddedImage::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  const KXIPixel& readPixel = m_childReadPixel != nullptr ? *m_childReadPixel : buffer.getPixelProps();
  KX_STATUS status = KX_STS_Success;
  // Background goes in first, over the whole strip, because the child is then written or merged on
  // top.
  if (m_fillingBackground) {
    status = fillBackground(stripScene, buffer);
    if (status != KX_STS_Success) return status;
  }
  if (!m_childOverlap) return KX_STS_Success;
  // Both counters drop on every strip, also on those without child rows; decodeEnd relies on their
  // signs. s reaches 0 at the first child strip and e at the last.
  const int32_t s = m_stripsBeforeChild--;
  const int32_t e = m_stripsToChildEnd--;
  if (s > 0 || e < 0) return KX_STS_Success;

  KXIScene part;
  if (!getChildScene(stripScene, part)) return reportFilterStatus(KX_STS_InvalidScene);

  KXIImageStage* child = getPreviousStage();
  const int h = int(std::max<uint32_t>(getStripHeight(), 1));
  const int partRows = part.getNumRows();
  const int partCols = part.getNumCols();
  if (s == 0) {
    // A child that starts in the middle of a strip is first read for that part alone, so that the
    // next read can begin on a canvas strip boundary.
    status = child->readBegin(readPixel, partRows == h ? m_childScene : part);
    if (status != KX_STS_Success) return status;
    m_childReading = true;
  }

  // The window never leaves the strip: rounding of the child position may put it one
  // column or row past the edge, and it moves back into the strip.
  const double m = stripScene.getMag();
  const int64_t stripCols = std::min<int64_t>(stripScene.getNumCols(), buffer.getNumCols());
  const int64_t stripRows = std::min<int64_t>(stripScene.getNumRows(), buffer.getNumRows());
  if (partCols > stripCols || partRows > stripRows) return reportFilterStatus(KX_STS_InvalidScene);
  int64_t dx = int64_t(part.getUpperLeftCol()) + getChildXPosAtMag(m) - stripScene.getUpperLeftCol();
  int64_t dy = int64_t(part.getUpperLeftRow()) + getChildYPosAtMag(m) - stripScene.getUpperLeftRow();
  if (dx + partCols > stripCols) dx -= 1;
  if (dy + partRows > stripRows) dy -= 1;
  // The size check above guarantees that the upper bounds are not negative, which std::clamp
  // needs.
  dx = std::clamp<int64_t>(dx, 0, stripCols - partCols);
  dy = std::clamp<int64_t>(dy, 0, stripRows - partRows);

  try {
    KXISceneBuffer window(buffer, unsigned(dx), unsigned(dy), unsigned(partCols), unsigned(partRows));
    status = readChildStrip(window, readPixel, part);
    if (status != KX_STS_Success) return status;
    // Runs after the merge, so the child's whole rectangle becomes opaque, including pixels that
    // the merge did not take from the child.
    if (m_alphaMode == ALPHA_ADD_OPAQUE_CHILD && buffer.getPixelProps().hasAlphaBand()) {
      // Indexed by source band, as the buffer's samples name them.
      KXIPixel opaque(getPixelProps());
      opaque.setSampleValuesToMax();
      window.fill(opaque, static_cast<unsigned short>(window.getNumBands() - 1));
    }
  } catch (const KXUtilException& ex) {
    return ex.getStatus();
  }

  // The flag is cleared before the child's read is ended, so decodeEnd does not end it a second
  // time.
  if (e == 0) {
    m_childReading = false;
    return child->readEnd();
  }
  // With strips of 16 rows and the child starting at row 40, the first part has 8 rows. That read
  // ends here and a new one covers the remaining rows from canvas row 48, in step with the
  // following strips.
  if (s == 0 && partRows != h) {
    m_childReading = false;
    status = child->readEnd();
    const KXIScene rest(m_childScene.getUpperLeftCol(), double(m_childScene.getUpperLeftRow()) + partRows,
                        m_childScene.getNumCols(), double(m_childScene.getNumRows()) - partRows, m_childScene.getMag());
    status = child->readBegin(readPixel, rest);
    if (status == KX_STS_Success) m_childReading = true;
  }
  return status;
}

// After a complete read the last child strip has already closed the child. This closes it when the
// caller stops between the first and the last child strip.
KX_STATUS KXIEmbeddedImage::decodeEnd() {
  delete m_childReadPixel;
  m_childReadPixel = nullptr;
  if (m_childOverlap && m_stripsBeforeChild < 0 && m_stripsToChildEnd >= 0 && m_childReading) {
    m_childReading = false;
    return getPreviousStage()->readEnd();
  }
  m_childReading = false;
  return KX_STS_Success;
}

KXICropFilter* KXICropFilter::create() { return new (std::nothrow) KXICropFilter(); }

KX_STATUS KXICropFilter::initialize(KXIImageStage* stage, int x, int y, int width, int height) {
  // A negative size would turn into a canvas of four billion pixels.
  if (width < 0 || height < 0) return KX_STS_FilterInvalidArgument;
  // Cropping is embedding with a negative offset: for x = 10 the child lies at column -10, so
  // canvas column 0 shows child column 10.
  return KXIEmbeddedImage::initialize(stage, unsigned(width), unsigned(height), -double(x), -double(y), nullptr,
                                      nullptr, ALPHA_NONE);
}

}  // namespace Kestrimond
