/*
 * Copies a scene from a source stage to an output, strip by strip. write calls writeBegin, then
 * writeStrips, which pulls each strip from the source and hands it to writeStrip, and finally
 * writeEnd; a failure in any of them deletes the output. init must supply the source first, and
 * the writer holds a reference to it until it is replaced or the writer is destroyed.
 */
#include "image/kxi_imageWriter.h"

#include "image/kxi_imageStage.h"
#include "image/kxi_interruptDelegate.h"
#include "image/kxi_pixel.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_reusableBSQBuffer.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KXIImageWriter::~KXIImageWriter() {
  if (m_source != nullptr) m_source->release();
}

KX_STATUS KXIImageWriter::init(KXIImageStage* source) {
  if (source == nullptr) {
    KXUtilStatusData::pushBegin(KX_STS_NullPointerDereferenced);
    KXUtilStatusData::pushEnd();
    return KX_STS_NullPointerDereferenced;
  }
  // Retained before the old source is released, so passing the same source again cannot destroy it
  // in between.
  source->retain();
  if (m_source != nullptr) m_source->release();
  m_source = source;
  // Must follow the assignment of m_source, from which the default height is read.
  m_stripHeight = getDefaultStripHeight();
  return KX_STS_Success;
}

uint32_t KXIImageWriter::getDefaultStripHeight() {
  return m_source != nullptr ? m_source->getStripHeight() : 0;
}

int64_t KXIImageWriter::getEncodingCost(const KXIScene& scene) const {
  return m_source != nullptr ? m_source->getEncodingCost(scene) : 0;
}

KX_STATUS KXIImageWriter::setEncodingApplication(const char*, const char*, const char*) {
  return KX_STS_Success;
}

KX_STATUS KXIImageWriter::setStripHeight(uint32_t height) {
  m_stripHeight = height;
  return m_source != nullptr ? m_source->setStripHeight(height) : KX_STS_NullPointerDereferenced;
}

// writeEnd runs before the output is deleted, and its own status is dropped so that the caller
// sees the original failure.
KX_STATUS KXIImageWriter::writeCleanup(KX_STATUS status) {
  writeEnd();
  deleteOutput();
  return status;
}

KX_STATUS KXIImageWriter::checkDelegates(const KXIScene& scene, const KXIScene* stripScene,
                                         bool done) {
  if (m_interrupt != nullptr) {
    const KX_STATUS status = m_interrupt->getInterruptStatus();
    if (status != KX_STS_Success) return status;
  }
  if (m_progress == nullptr) return KX_STS_Success;
  double fraction = done ? 1.0 : 0.0;
  if (stripScene != nullptr) fraction = (stripScene->getY() - scene.getY()) / scene.getHeight();
  return m_progress->setProgressStatus(float(fraction));
}

KX_STATUS KXIImageWriter::write(const KXIScene& scene) {
  if (m_source == nullptr) return KX_STS_NullPointerDereferenced;
  KX_STATUS status = writeBegin(scene);
  if (status != KX_STS_Success) {
    // Whatever writeBegin created before it failed must not stay behind.
    deleteOutput();
    return status;
  }
  status = writeStrips(scene);
  if (status != KX_STS_Success) return writeCleanup(status);
  status = writeEnd();
  // An output that could not be finished is as partial as one that failed midway.
  if (status != KX_STS_Success) deleteOutput();
  return status;
}

// Everything between writeBegin and writeEnd; the source's read is always ended once
// its readBegin succeeded.
KX_STATUS KXIImageWriter::writeStrips(const KXIScene& scene) {
  KX_STATUS status = checkDelegates(scene, nullptr, false);
  // Has to precede readBegin, which fixes the strip height for the whole read.
  if (status == KX_STS_Success) status = m_source->setStripHeight(m_stripHeight);
  if (status != KX_STS_Success) return status;
  try {
    // A writer always receives all bands of its source in their native order.
    const KXIPixel native(m_source->getPixelProps());
    status = m_source->readBegin(native, scene);
    if (status != KX_STS_Success) return status;
    try {
      KXIReusableBSQBuffer planes(native);
      // The planes are reused from strip to strip. Without a background pixel in the source they
      // are zeroed each time, so samples the source leaves unwritten do not show the previous
      // strip.
      const bool clear = m_source->getBackgroundPixel() == nullptr;
      const uint32_t numStrips = m_source->getNumStrips();
      for (uint32_t i = 0; i < numStrips && status == KX_STS_Success; ++i) {
        const KXIScene stripScene = m_source->getStripScene(i);
        const uint32_t cols = uint32_t(stripScene.getNumCols());
        const uint32_t rows = uint32_t(stripScene.getNumRows());
        // Computed in 64 bits because safeResize takes 32: 70000 by 70000 is 4900000000 samples,
        // above the limit of 4294967295, and is refused instead of wrapping.
        const uint64_t samples = uint64_t(cols) * rows;
        if (samples > 0xFFFFFFFFull || !planes.safeResize(uint32_t(samples))) {
          status = KX_STS_OutOfMemory;
          break;
        }
        if (clear) planes.memset(0);
        KXISceneBuffer strip(native, cols, rows, planes.getData(), 0);
        status = m_source->readStrip(strip, stripScene);
        if (status == KX_STS_Success) status = writeStrip(strip, stripScene);
        if (status == KX_STS_Success) status = checkDelegates(scene, &stripScene, false);
      }
    } catch (const KXUtilException& e) {
      // Caught inside the outer try so that control reaches the readEnd below; the outer handler
      // would leave the source's read open.
      status = e.getStatus();
    }
    if (status != KX_STS_Success) {
      m_source->readEnd();
      return status;
    }
    status = m_source->readEnd();
    if (status != KX_STS_Success) return status;
    // An interrupt at this last poll still counts as a failure, so write deletes the output
    // although all strips were written.
    return checkDelegates(scene, nullptr, true);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond
