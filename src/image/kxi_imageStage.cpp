/*
 * Runs the strip protocol around the decode methods of a subclass. readBegin validates the
 * request, records scene, strip height and strip count in m_read, and calls decodeBegin; readStrip
 * decodes one strip; readEnd calls decodeEnd and clears m_read. Successful steps are followed by a
 * poll of the delegates, whose status can stop the read. read drives the whole sequence into one
 * caller buffer, and fillBackground is a helper for areas that have no image data.
 */
#include "image/kxi_imageStage.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_pixel.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KXIImageStage::KXIImageStage() = default;

KXIImageStage::~KXIImageStage() = default;

KX_STATUS KXIImageStage::readBegin(const KXIPixel& pixel, const KXIScene& scene) {
  const KX_STATUS valid = validateReadRequest(pixel, scene);
  if (valid != KX_STS_Success) return valid;

  // A read still open is ended properly, so the subclass can release what its
  // decodeBegin prepared before it prepares the next read.
  if (m_read != nullptr) {
    // The status is dropped: a failure to close the old read does not prevent the new one.
    decodeEnd();
    m_read.reset();
  }

  // A strip height of 0 would make every strip empty and the count a division by 0.
  const uint32_t stripHeight = std::max<uint32_t>(getStripHeight(), 1);
  const int64_t rows = scene.getNumRows();
  // Rounds up in 64 bits, so the addition cannot wrap: 1000 rows in strips of 256 give 1255 / 256
  // = 4 strips.
  const uint64_t numStrips = rows > 0 ? (uint64_t(rows) + stripHeight - 1) / stripHeight : 0;
  // Stored before decodeBegin, which can therefore already ask for strips and the full scene. The
  // strip height is fixed here, so a later setStripHeight does not move the strips of an open
  // read.
  m_read.reset(new (std::nothrow) ReadState{scene, stripHeight, uint32_t(numStrips)});
  if (m_read == nullptr) return KX_STS_OutOfMemory;

  KX_STATUS status = decodeBegin(pixel, scene);
  if (status == KX_STS_Success) status = checkDelegates(nullptr, false);
  // The read no longer counts as open: isReading is false and getNumStrips returns 0.
  if (status != KX_STS_Success) m_read.reset();
  return status;
}

// The poll runs only after a successful decode, so a decode error is never replaced by a
// delegate's status.
KX_STATUS KXIImageStage::readStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  KX_STATUS status = decodeStrip(buffer, stripScene);
  if (status == KX_STS_Success) status = checkDelegates(&stripScene, false);
  return status;
}

// m_read is cleared last and on failure too, so decodeEnd still sees the real scene and no read
// stays open afterwards.
KX_STATUS KXIImageStage::readEnd() {
  KX_STATUS status = decodeEnd();
  if (status == KX_STS_Success) status = checkDelegates(nullptr, true);
  m_read.reset();
  return status;
}

uint32_t KXIImageStage::getNumStrips() const { return m_read != nullptr ? m_read->numStrips : 0; }

// During a read the reference points into m_read and dies with it; read therefore keeps a copy.
const KXIScene& KXIImageStage::getFullScene() const {
  static const KXIScene noScene(0.0, 0.0, 0.0, 0.0, -1.0);
  return m_read != nullptr ? m_read->scene : noScene;
}

KXIScene KXIImageStage::getStripScene(uint32_t index) const {
  const KXIScene& full = getFullScene();
  const uint32_t h = m_read != nullptr ? m_read->stripHeight : 1;
  // In 64 bits: the offset of a late strip of a tall scene does not fit 32.
  const double y = full.getY() + double(int64_t(index) * int64_t(h));
  // The last strip is cut at the bottom of the scene: with 1000 rows and strips of 256, strip 3
  // starts at 768 and is 232 high. The index is not checked, so callers must stay below
  // getNumStrips.
  const double height = std::min(full.getY() + full.getHeight() - y, double(h));
  return KXIScene(full.getX(), y, full.getWidth(), height, full.getMag());
}

KX_STATUS KXIImageStage::read(const KXIScene& scene, KXISceneBuffer& buffer) {
  KX_STATUS status = validateReadRequest(buffer, scene);
  if (status != KX_STS_Success) return status;
  status = readBegin(buffer.getPixelProps(), scene);
  if (status != KX_STS_Success) return status;
  const uint32_t numStrips = getNumStrips();
  const KXIScene full = getFullScene();
  for (uint32_t i = 0; i < numStrips && status == KX_STS_Success; ++i) {
    const KXIScene strip = getStripScene(i);
    // Rounded to the nearest row, because a y that is off by a tiny fraction, such as 767.9999,
    // would otherwise be truncated to the row above.
    const uint32_t row = uint32_t(std::floor((strip.getY() - full.getY()) + 0.5));
    const uint32_t cols = uint32_t(strip.getNumCols());
    const uint32_t rows = uint32_t(strip.getNumRows());
    if (uint32_t(cols * rows) == 0) {
      status = KXUtilStatusData::push(KX_STS_SceneTooLarge);
      break;
    }
    try {
      KXISceneBuffer window(buffer, 0, row, cols, rows);
      status = readStrip(window, strip);
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
  }
  // The read is still closed, but the caller gets the first failure, not the status of readEnd.
  if (status != KX_STS_Success) {
    readEnd();
    return status;
  }
  return readEnd();
}

KX_STATUS KXIImageStage::validateReadRequest(const KXIPixel& pixel, const KXIScene& scene) const {
  const double mag = scene.getMag();
  if (mag < getMinMagnification() || mag > getMaxMagnification())
    return KXUtilStatusData::push(KX_STS_MagnificationOutOfRange);
  if (!KXMath::isPowerOfTwo(mag) && !getPipelineInfo(KXI_PIPELINE_ARBITRARY_MAGNIFICATION))
    return KXUtilStatusData::push(KX_STS_MagnificationOutOfRange);
  if (scene.getUpperLeftCol() < 0 || scene.getUpperLeftRow() < 0)
    return KXUtilStatusData::push(KX_STS_SceneOutOfRange);
  uint32_t width = 0, height = 0;
  const KX_STATUS status = getDimsAtMag(mag, width, height);
  if (status != KX_STS_Success) return status;
  // The lower right corner is inclusive: in an image 1000 wide, column 999 passes and 1000 fails.
  // Comparing in 64 bits keeps a negative coordinate from turning into a huge unsigned one.
  if (int64_t(scene.getLowerRightCol()) >= int64_t(width) ||
      int64_t(scene.getLowerRightRow()) >= int64_t(height))
    return KXUtilStatusData::push(KX_STS_SceneOutOfRange);
  return KXIPixel::checkCompatible(pixel, getPixelProps());
}

KX_STATUS KXIImageStage::validateReadRequest(const KXISceneBuffer& buffer,
                                             const KXIScene& scene) const {
  const KX_STATUS status = validateReadRequest(buffer.getPixelProps(), scene);
  if (status != KX_STS_Success) return status;
  // A larger buffer is accepted; read then fills only its upper left part.
  if (int64_t(buffer.getNumCols()) < scene.getNumCols() ||
      int64_t(buffer.getNumRows()) < scene.getNumRows())
    return KXUtilStatusData::push(KX_STS_SceneBufferSizeMismatch);
  return KX_STS_Success;
}

// For three native bands, a pixel naming 0, 1, 2 gives false, while 2, 1, 0 (reordered) or 0, 1
// (fewer) gives true.
bool KXIImageStage::isBandSelected(const KXIPixel& pixel) const {
  if (pixel.getNumBands() != getPixelProps().getNumBands()) return true;
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
    if (pixel.getSample(i).getSourceBandIndex() != i) return true;
  return false;
}

KX_STATUS KXIImageStage::checkDelegates(const KXIScene* stripScene, bool done) {
  if (KXIInterruptDelegate* interrupt = getInterruptDelegate()) {
    const KX_STATUS status = interrupt->getInterruptStatus();
    if (status != KX_STS_Success) return status;
  }
  KXIProgressDelegate* progress = getProgressDelegate();
  if (progress == nullptr) return KX_STS_Success;
  double fraction = done ? 1.0 : 0.0;
  if (stripScene != nullptr) {
    const KXIScene& full = getFullScene();
    // Measured at the top of the strip just decoded: in 1000 rows, the strip starting at 256
    // reports 0.256. Even the last strip stays below 1.0, which only the end poll sends.
    fraction = (stripScene->getY() - full.getY()) / full.getHeight();
  }
  return progress->setProgressStatus(float(fraction));
}

// Fills from the upper left corner; buffer rows and columns beyond the scene keep their contents.
KX_STATUS KXIImageStage::fillBackground(const KXIScene& scene, KXISceneBuffer& buffer,
                                        const KXIPixel& pixel) {
  // Never beyond the buffer, whatever the scene says.
  const uint32_t cols = uint32_t(std::clamp<int64_t>(scene.getNumCols(), 0, buffer.getNumCols()));
  const uint32_t rows = uint32_t(std::clamp<int64_t>(scene.getNumRows(), 0, buffer.getNumRows()));
  try {
    KXISceneBuffer window(buffer, 0, 0, cols, rows);
    return window.fill(pixel);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS KXIImageStage::fillBackground(const KXIScene& scene, KXISceneBuffer& buffer) {
  if (const KXIPixel* background = getBackgroundPixel())
    return fillBackground(scene, buffer, *background);
  if (const KXIPixel* noData = getNoDataPixel()) return fillBackground(scene, buffer, *noData);
  try {
    // The native pixel rather than the buffer's: a buffer of selected bands names
    // native bands, which a copy of its own pixel would not have.
    KXIPixel minimum(getPixelProps());
    minimum.setSampleValuesToMin();
    return fillBackground(scene, buffer, minimum);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond
