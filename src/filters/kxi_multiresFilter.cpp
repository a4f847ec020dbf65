/*
 * Shows an image stage at another size, with separate horizontal and vertical factors and at
 * magnifications the source may not have. getChildScene turns a requested scene into a source
 * scene, leftover scales and a mode, and the queries about cost, modifications and reader scene
 * use the same mapping as decoding. decodeBegin stores that mapping and prepares the source,
 * decodeStrip fills output strips by the chosen mode, and decodeEnd releases the buffers. The
 * source row position and the strip counters carry over from one strip to the next, so strips must
 * be decoded in order after decodeBegin. Streaming keeps two neighbouring source strips as a
 * sliding window under the resampling kernel.
 */
#include "filters/kxi_multiresFilter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Sizes and indexes computed in double are kept inside [lo, hi] before they become
// integers (NaN gives lo).
int64_t toIndex(double v, int64_t lo, int64_t hi) {
  // The test is negated because a comparison with NaN is false, which sends NaN here as well as
  // values below lo.
  if (!(v >= double(lo))) return lo;
  // The upper bound must be tested before the cast: converting a double outside the integer's
  // range is undefined in C++.
  if (v >= double(hi)) return hi;
  return int64_t(v);
}

}  // namespace

KXIMultiResFilter* KXIMultiResFilter::create() { return new (std::nothrow) KXIMultiResFilter(); }

KXIMultiResFilter::~KXIMultiResFilter() { freeStrips(); }

// Call this before initialize, which derives the dimensions and ground resolution from the deltas.
// If either value is zero, initialize replaces both with its own deltaMag.
void KXIMultiResFilter::setDeltaMagXY(double dx, double dy) {
  m_deltaX = dx;
  m_deltaY = dy;
}

// Gives the largest power of two at which the shorter side still fits in size pixels. For 1000 x
// 600 and size 32, log2(32 / 600) is about -4.2, floored to -5, so the result is 1/32 and the
// shorter side becomes 18.75 pixels.
double KXIMultiResFilter::magForIcon(unsigned width, unsigned height, unsigned size) {
  const double shorter = double(std::min(width, height));
  return std::pow(2.0, std::floor((std::log(double(size)) - std::log(shorter)) / std::log(2.0)));
}

double KXIMultiResFilter::magForIcon(const KXIImage& image, unsigned size) {
  return magForIcon(image.getWidth(), image.getHeight(), size);
}

KX_STATUS KXIMultiResFilter::initialize(KXIImageStage* stage, signed char level) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  return initialize(stage, KXMath::levelToMag(level), magForIcon(*stage, 32), 512.0);
}

KX_STATUS KXIMultiResFilter::initialize(KXIImageStage* stage) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  return initialize(stage, 1.0, magForIcon(*stage, 32), 512.0);
}

KX_STATUS KXIMultiResFilter::initialize(KXIImageStage* stage, double deltaMag, double minMag, double maxMag) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  KX_STATUS status = init(stage);
  if (status != KX_STS_Success) return status;
  m_sourceStripHeight = stage->getStripHeight();
  status = setStripHeight(m_sourceStripHeight);
  if (status != KX_STS_Success) return status;
  // Deltas that are already set and both non-zero win over the deltaMag argument.
  if (m_deltaX == 0.0 || m_deltaY == 0.0) {
    m_deltaX = deltaMag;
    m_deltaY = deltaMag;
  }
  m_snapThreshold = DefaultMagSnapThreshold;

  // A zero, negative or unbounded delta has no image size: refused before any size
  // is converted to an integer.
  if (!(m_deltaX > 0.0) || !(m_deltaY > 0.0) || !std::isfinite(m_deltaX) || !std::isfinite(m_deltaY))
    return reportFilterStatus(KX_STS_FilterInvalidArgument);
  // Rounded up so that a partly covered last pixel is kept: 1001 columns at 0.5 give 501. The
  // limit below keeps both sizes within a signed 32-bit integer and also refuses a product that
  // overflowed to infinity.
  const double w = std::ceil(double(stage->getWidth()) * m_deltaX);
  const double h = std::ceil(double(stage->getHeight()) * m_deltaY);
  if (!(w <= 2147483647.0) || !(h <= 2147483647.0)) return reportFilterStatus(KX_STS_FilterInvalidArgument);
  status = setDimensions(uint32_t(w), uint32_t(h));
  if (status != KX_STS_Success) return status;

  try {
    KXIGeoCoord geo(stage->getGeoCoord());
    // Fewer pixels over the same ground means larger pixels, so a delta of 0.5 doubles the
    // resolution values. The X rotation goes with the vertical delta and the Y rotation with the
    // horizontal one, crosswise to the resolutions.
    geo.setXRes(geo.getXRes() / m_deltaX);
    geo.setYRes(geo.getYRes() / m_deltaY);
    geo.setXRot(geo.getXRot() / m_deltaY);
    geo.setYRot(geo.getYRot() / m_deltaX);
    status = setGeoCoord(geo);
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  }
  if (status != KX_STS_Success) return status;
  m_geoCoordImplicit = stage->isGeoCoordImplicit();

  const double s = std::sqrt(m_deltaX * m_deltaY);
  status = setMagnification(std::min(minMag, stage->getMinMagnification() * s),
                            std::max(maxMag, stage->getMaxMagnification() * s));
  if (status != KX_STS_Success) return status;
  // This comes after init because the resampler is created for the stage's data type. A caller who
  // wants another method must set it after initialize, which puts nearest neighbour back.
  return setResampleMethod(KXI_RESAMPLE_NEAREST_NEIGHBOR);
}

// Call this between reads, not during one: decodeBegin sizes the source strips and buffers from
// the padding of the resampler in place at that time. After a failure there is no resampler, and
// decodeBegin refuses to start.
KX_STATUS KXIMultiResFilter::setResampleMethod(KXIResampleMethod method) {
  m_resampler.reset(KXIResampler::create(getDataType(), method));
  if (m_resampler == nullptr) return reportFilterStatus(KX_STS_FilterInvalidArgument);
  return KX_STS_Success;
}

KX_STATUS KXIMultiResFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (mag < getMinMagnification() || mag > getMaxMagnification())
    return reportFilterStatus(KX_STS_MagnificationOutOfRange);
  return KXIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

bool KXIMultiResFilter::getPipelineInfo(KXIPipelineInfo question) const {
  if (question == KXI_PIPELINE_ARBITRARY_MAGNIFICATION) return true;
  return KXIImageFilter::getPipelineInfo(question);
}

// Clips the scene to the image, picks one source magnification, and maps the clipped edges to
// whole source pixels. xScale and yScale are source pixels per output pixel. False means there is
// nothing to decode: no source, a magnification out of range, or a scene outside the image.
bool KXIMultiResFilter::getChildScene(const KXIScene& scene, Mode& mode, double& xScale, double& yScale,
                                      KXIScene& childScene) const {
  const KXIImageStage* source = getPreviousStage();
  if (source == nullptr) return false;
  const double m = scene.getMag();
  uint32_t W = 0, H = 0;
  if (getDimsAtMag(m, W, H) != KX_STS_Success) return false;
  int64_t x0 = scene.getUpperLeftCol(), y0 = scene.getUpperLeftRow();
  int64_t x1 = scene.getLowerRightCol(), y1 = scene.getLowerRightRow();
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, int64_t(W) - 1);
  y1 = std::min<int64_t>(y1, int64_t(H) - 1);
  if (x0 > x1 || y0 > y1) return false;

  const double mx = m * m_deltaX;
  const double my = m * m_deltaY;
  // The source has one magnification for both axes, so the geometric mean of the two wanted ones
  // is used and the scales make up the difference. If 0.3 is wanted on both axes and the source
  // supplies 0.5, each output pixel steps 0.5 / 0.3, about 1.67 source pixels.
  double s = std::sqrt(mx * my);
  if (source->getPipelineInfo(KXI_PIPELINE_ARBITRARY_MAGNIFICATION))
    s = std::clamp(s, source->getMinMagnification(), source->getMaxMagnification());
  else
    s = KXIUtils::snapToOctave(s, *source, m_snapThreshold);
  xScale = s / mx;
  yScale = s / my;

  uint32_t w = 0, h = 0;
  if (source->getDimsAtMag(s, w, h) != KX_STS_Success || w == 0 || h == 0) return false;
  const int64_t cx0 = toIndex(std::floor(double(x0) * xScale), 0, int64_t(w) - 1);
  const int64_t cy0 = toIndex(std::floor(double(y0) * yScale), 0, int64_t(h) - 1);
  // The last child column is the one that holds the last sample position: rounding
  // the edge (floor(x + 0.5) - 1) instead would drop it whenever the request enlarges
  // by more than two, and the last output rows would repeat the row before.
  const double ex = double(x1 + 1) * xScale;
  const double ey = double(y1 + 1) * yScale;
  // With xScale 0.25 and last output column 8, ex is 2.25. Rounding alone would end at column 1,
  // but column 8 samples at 2.0, so the ceiling keeps column 2.
  const int64_t cx1 = toIndex(std::max(std::floor(ex + 0.5), std::ceil(ex)) - 1, 0, int64_t(w) - 1);
  const int64_t cy1 = toIndex(std::max(std::floor(ey + 0.5), std::ceil(ey)) - 1, 0, int64_t(h) - 1);

  // This case is tested first. For a source with a single magnification and a reduction of more
  // than 16 in area, such as 5 x 5, reading each output row by itself avoids requesting the source
  // rows in between.
  if (source->getMinMagnification() == source->getMaxMagnification() && xScale * yScale > 16.0 &&
      source->isSelective())
    mode = MODE_ROW_BY_ROW;
  else if (cx1 - cx0 == x1 - x0 && cy1 - cy0 == y1 - y0)
    mode = MODE_PASS_THROUGH;
  else
    mode = MODE_STREAMED;
  // The corner is a whole source pixel; decodeBegin recovers the fraction dropped here as
  // m_xOffset and m_yOffset.
  childScene = KXIScene(double(cx0), double(cy0), double(cx1 - cx0 + 1), double(cy1 - cy0 + 1), s);
  return true;
}

uint32_t KXIMultiResFilter::getModifications(const KXIScene& scene) const {
  const KXIImageStage* source = getPreviousStage();
  if (source == nullptr) return KXI_MODIFICATION_UNKNOWN;
  uint32_t bits = source->getModifications(scene);
  Mode mode = MODE_NONE;
  double xs = 0, ys = 0;
  KXIScene child;
  // A pass-through scene still counts as scaled when the source is read at a magnification other
  // than 1, because its pixels are then already reduced or enlarged.
  if (getChildScene(scene, mode, xs, ys, child) && (mode != MODE_PASS_THROUGH || child.getMag() != 1.0))
    bits |= KXI_MODIFICATION_SCALED;
  return bits;
}

int64_t KXIMultiResFilter::getEncodingCost(const KXIScene& scene) const {
  Mode mode = MODE_NONE;
  double xs = 0, ys = 0;
  KXIScene child;
  if (!getChildScene(scene, mode, xs, ys, child)) return 0;
  return KXIImageFilter::getEncodingCost(child);
}

// The scene handed on is the mapped one without the kernel's padding, so decoding may ask the
// source for a few more pixels around it.
bool KXIMultiResFilter::getReaderScene(const KXIScene& scene, KXIScene& readerScene) const {
  Mode mode = MODE_NONE;
  double xs = 0, ys = 0;
  KXIScene child;
  if (!getChildScene(scene, mode, xs, ys, child)) return false;
  return KXIImageFilter::getReaderScene(child, readerScene);
}

void KXIMultiResFilter::freeStrips() {
  m_first.buffer.reset();
  m_second.buffer.reset();
}

// Reads the source's next strip in sequence into the given holder, overwriting what it held.
// m_stripsRequested is both the index of the next strip and the sign that the source is used up
// once it equals the strip count.
KX_STATUS KXIMultiResFilter::takeNextStrip(SourceStrip& strip, const KXIPixel& pixel) {
  KXIImageStage* source = getPreviousStage();
  strip.scene = source->getStripScene(uint32_t(m_stripsRequested));
  ++m_stripsRequested;
  const unsigned cols = unsigned(std::max(strip.scene.getNumCols(), 0));
  const unsigned rows = unsigned(std::max(strip.scene.getNumRows(), 0));
  try {
    // The buffer is reused while the strip size stays the same; a shorter last strip needs a new
    // one. The old buffer is released first, so the two never take up memory together.
    if (strip.buffer == nullptr || strip.buffer->getNumCols() != cols || strip.buffer->getNumRows() != rows) {
      strip.buffer.reset();
      strip.buffer = std::make_unique<KXISceneBuffer>(pixel, cols, rows);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return source->readStrip(*strip.buffer, strip.scene);
}

// One source row at the current, possibly fractional, row position, widened by the rows and
// columns the kernel needs around it.
KXIScene KXIMultiResFilter::paddedRowScene() const {
  const KXIScene row(m_childScene.getUpperLeftCol(), m_sourceRowPos, m_childScene.getNumCols(), 1.0,
                     m_childScene.getMag());
  return m_resampler->addPadding(*getPreviousStage(), row);
}

KX_STATUS KXIMultiResFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  KXIImageStage* source = getPreviousStage();
  if (source == nullptr || m_resampler == nullptr) return KX_STS_NullPointerDereferenced;
  freeStrips();
  m_stripsRequested = 0;
  m_stripsProduced = 0;
  if (!getChildScene(scene, m_mode, m_xScale, m_yScale, m_childScene)) {
    m_mode = MODE_NONE;
    return reportFilterStatus(KX_STS_FilterInvalidScene);
  }
  // Two strips must hold a whole kernel plus the step to the next row, so the source strips grow
  // if needed. With yScale 3.5 and paddings -1 and 2, the reach is 3 + 1 + 2 = 6 rows. The larger
  // height is kept for later reads.
  const double reach = std::trunc(m_yScale) - m_resampler->getPaddingBefore() + m_resampler->getPaddingAfter();
  if (reach < 0) return KX_STS_BadCallingContext;
  if (reach > double(m_sourceStripHeight)) m_sourceStripHeight = uint32_t(std::min(reach, 4294967295.0));

  // What was lost when the child corner was rounded down: a scene starting at 5 with scale 1.5
  // begins at 7.5, the child at column 7, and the offset is 0.5. m_sourceRowPos leaves the offset
  // out, so it must be added wherever a sampling position is needed.
  m_xOffset = scene.getUpperLeftX() * m_xScale - m_childScene.getUpperLeftCol();
  m_yOffset = scene.getUpperLeftY() * m_yScale - m_childScene.getUpperLeftRow();
  m_sourceRowPos = m_childScene.getUpperLeftRow();

  try {
    // A copy is kept because later source strips are allocated during decodeStrip, which is not
    // given the pixel.
    m_readPixel = std::make_unique<KXIPixel>(pixel);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }

  KX_STATUS status = KX_STS_Success;
  switch (m_mode) {
    case MODE_PASS_THROUGH:
      // Source and output strips must have the same height here, as each source strip is read
      // straight into the caller's buffer.
      status = source->setStripHeight(getStripHeight());
      if (status != KX_STS_Success) return status;
      return source->readBegin(pixel, m_childScene);

    case MODE_ROW_BY_ROW: {
      const KXIScene padded = paddedRowScene();
      // With paddings -1 and 2 this gives 5 rows: four for the kernel and one spare for a
      // fractional position. The buffer is allocated once and serves every row. No readBegin is
      // made on the source in this mode.
      const int rows = m_resampler->getPaddingAfter() - m_resampler->getPaddingBefore() + 2;
      try {
        m_first.scene = padded;
        m_first.buffer = std::make_unique<KXISceneBuffer>(pixel, unsigned(std::max(padded.getNumCols(), 1)),
                                                          unsigned(rows));
      } catch (const KXUtilException& e) {
        return e.getStatus();
      } catch (const std::bad_alloc&) {
        return KX_STS_OutOfMemory;
      }
      return KX_STS_Success;
    }

    default:
      // The strip height must be set before readBegin, since it decides how the padded scene is
      // divided into strips.
      status = source->setStripHeight(m_sourceStripHeight);
      if (status != KX_STS_Success) return status;
      status = source->readBegin(pixel, m_resampler->addPadding(*source, m_childScene));
      if (status != KX_STS_Success) return status;
      status = takeNextStrip(m_first, pixel);
      if (status != KX_STS_Success) return status;
      // A second strip does not exist here, so the mode changes and all output is resampled from
      // the first strip alone.
      if (source->getNumStrips() == 1) {
        m_mode = MODE_ONE_STRIP;
        return KX_STS_Success;
      }
      return takeNextStrip(m_second, pixel);
  }
}

KX_STATUS KXIMultiResFilter::stripRowByRow(KXISceneBuffer& buffer, int rows, int cols) {
  KXIImageStage* source = getPreviousStage();
  for (int r = 0; r < rows; ++r) {
    const KXIScene padded = paddedRowScene();
    m_first.scene = padded;
    const KX_STATUS status = source->read(padded, *m_first.buffer);
    if (status != KX_STS_Success) return status;
    const KXIGeomRect<int, true> dst(0, r, cols - 1, r);
    const KXIGeomRect<int, true> src(0, 0, padded.getNumCols() - 1, padded.getNumRows() - 1);
    // The start position is given relative to the padded scene's corner, because the buffer's
    // pixel (0, 0) is that corner and not the child scene's.
    m_resampler->resample(buffer, dst, *m_first.buffer, src,
                          m_childScene.getUpperLeftCol() - padded.getUpperLeftCol() + m_xOffset,
                          m_sourceRowPos - padded.getUpperLeftRow() + m_yOffset, m_xScale, m_yScale);
    m_sourceRowPos += m_yScale;
  }
  return KX_STS_Success;
}

// Serves as many output rows as the two strips in memory allow, then moves the window down by one
// strip, until the output strip is full. The window is left in place for the next call.
KX_STATUS KXIMultiResFilter::stripStreamed(KXISceneBuffer& buffer, int rows, int cols) {
  KXIImageStage* source = getPreviousStage();
  const int pb = m_resampler->getPaddingBefore();
  const int pa = m_resampler->getPaddingAfter();
  int g = 0;
  while (g < rows) {
    const bool last = m_stripsRequested == int32_t(source->getNumStrips());
    int k;
    if (last) {
      // Every source row is at hand: the remaining rows are all served now (the
      // kernels replicate the last rows at the bottom edge).
      k = rows - g;
    } else {
      // The end is one past the last row a kernel may be centred on. A full-height strip can have
      // more rows below it, so the kernel's trailing rows are held back until the next strip is
      // in.
      double usableEnd = double(m_second.scene.getLowerRightRow()) + 1.0;
      if (m_second.scene.getNumRows() == int(m_sourceStripHeight)) usableEnd -= pa;
      // Positions compared with source rows include the y offset: that is where the
      // kernel samples.
      const double n = std::trunc(std::ceil((usableEnd - (m_sourceRowPos + m_yOffset)) / m_yScale));
      k = int(toIndex(n, 0, rows - g));
    }
    if (k > 0) {
      const KXIGeomRect<int, true> dst(0, g, cols - 1, g + k - 1);
      // The two strips are addressed as one image, the second directly below the first, so m_first
      // must always hold the upper one.
      const KXIGeomRect<int, true> src(0, 0, m_first.scene.getNumCols() - 1,
                                       m_first.scene.getNumRows() + m_second.scene.getNumRows() - 1);
      m_resampler->resample(buffer, dst, *m_first.buffer, *m_second.buffer, src,
                            m_childScene.getUpperLeftCol() - m_first.scene.getUpperLeftCol() + m_xOffset,
                            m_sourceRowPos - m_first.scene.getUpperLeftRow() + m_yOffset, m_xScale, m_yScale);
      g += k;
      m_sourceRowPos += k * m_yScale;
    }
    if (m_stripsProduced == int32_t(getNumStrips()) && last) break;
    // The first strip is dropped once the next row's kernel no longer reaches into it
    // (its first row trunc(p) + padding before lies in the second strip); a window
    // that served no row moves on too, so the loop always ends.
    if (!last && (m_sourceRowPos + m_yOffset >= double(m_second.scene.getUpperLeftRow()) - pb || k == 0)) {
      // The new strip overwrites the upper one and the swap makes it the lower one, so the buffers
      // take turns without copying pixels.
      const KX_STATUS status = takeNextStrip(m_first, *m_readPixel);
      if (status != KX_STS_Success) return status;
      std::swap(m_first, m_second);
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXIMultiResFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  KXIImageStage* source = getPreviousStage();
  ++m_stripsProduced;
  const int rows = std::min<int>(stripScene.getNumRows(), int(buffer.getNumRows()));
  const int cols = std::min<int>(stripScene.getNumCols(), int(buffer.getNumCols()));
  try {
    switch (m_mode) {
      case MODE_PASS_THROUGH: {
        // The strip scene comes from the source, because stripScene is in this filter's
        // coordinates and the source may be read at another magnification or origin.
        const KXIScene scene = source->getStripScene(uint32_t(m_stripsRequested));
        ++m_stripsRequested;
        return source->readStrip(buffer, scene);
      }
      case MODE_ROW_BY_ROW:
        return stripRowByRow(buffer, rows, cols);
      case MODE_ONE_STRIP: {
        if (rows <= 0) return KX_STS_Success;
        const KXIGeomRect<int, true> dst(0, 0, cols - 1, rows - 1);
        const KXIGeomRect<int, true> src(0, 0, m_first.scene.getNumCols() - 1, m_first.scene.getNumRows() - 1);
        m_resampler->resample(buffer, dst, *m_first.buffer, src,
                              m_childScene.getUpperLeftCol() - m_first.scene.getUpperLeftCol() + m_xOffset,
                              m_sourceRowPos - m_first.scene.getUpperLeftRow() + m_yOffset, m_xScale, m_yScale);
        // The next output strip continues from here: 64 rows at yScale 3.5 move the position by
        // 224 source rows.
        m_sourceRowPos += rows * m_yScale;
        return KX_STS_Success;
      }
      case MODE_STREAMED:
        if (rows <= 0) return KX_STS_Success;
        return stripStreamed(buffer, rows, cols);
      // Reached with MODE_NONE, which decodeBegin leaves behind when the scene could not be
      // mapped.
      default:
        return KX_STS_BadCallingContext;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS KXIMultiResFilter::decodeEnd() {
  freeStrips();
  m_readPixel.reset();
  // In these modes decodeBegin opened no strip read on the source, so there is none to end; the
  // other modes hand over to the base class.
  if (m_mode == MODE_ROW_BY_ROW || m_mode == MODE_NONE) return KX_STS_Success;
  return KXIImageFilter::decodeEnd();
}

}  // namespace Kestrimond
