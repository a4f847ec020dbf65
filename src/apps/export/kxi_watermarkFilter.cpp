/*
 * Lays a second image over the first while strips are being decoded. Setup checks that both share
 * a pixel layout, computes the corner and wraps the watermark in an embedded image as large as the
 * main one, so both accept the same scenes. Each decoding call then goes to the previous stage
 * first and to the embedded image second, on the same buffer.
 */
#include "apps/export/kxi_watermarkFilter.h"

#include <new>

#include "filters/kxi_embeddedImage.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_pixel.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KXIWatermarkFilter* KXIWatermarkFilter::create() { return new (std::nothrow) KXIWatermarkFilter(); }

KXIWatermarkFilter::~KXIWatermarkFilter() {
  if (m_watermark != nullptr) m_watermark->release();
}

void KXIWatermarkFilter::placement(KXIPosition position, int64_t W, int64_t H, int64_t w, int64_t h, int64_t m,
                                   int64_t& x, int64_t& y) {
  // The halves are taken separately, so odd sizes round differently from (W - w) / 2: 100 and 21
  // give 50 - 10 = 40, not 39. The margin plays no part on a centred axis.
  const int64_t centreX = W / 2 - w / 2, centreY = H / 2 - h / 2;
  switch (position) {
    case KXI_POSITION_UPPER_LEFT: x = m; y = m; break;
    case KXI_POSITION_UPPER_CENTER: x = centreX; y = m; break;
    case KXI_POSITION_UPPER_RIGHT: x = W - 1 - w - m; y = m; break;
    case KXI_POSITION_LOWER_LEFT: x = m; y = H - h - m; break;
    case KXI_POSITION_LOWER_CENTER: x = centreX; y = H - h - m; break;
    case KXI_POSITION_LOWER_RIGHT: x = W - w - m; y = H - h - m; break;
    case KXI_POSITION_CENTER_LEFT: x = m; y = centreY; break;
    case KXI_POSITION_CENTER: x = centreX; y = centreY; break;
    case KXI_POSITION_CENTER_RIGHT: x = W - 1 - w - m; y = centreY; break;
    default: x = 0; y = 0; break;
  }
}

KX_STATUS KXIWatermarkFilter::initialize(KXIImageStage* image, KXIImageStage* watermark, KXIPosition position,
                                         uint32_t margin) {
  KX_STATUS status = init(image);
  if (status != KX_STS_Success) return status;
  if (image == nullptr || watermark == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  status = image->getPixelProps().checkImpedance(watermark->getPixelProps(), true);
  if (status != KX_STS_Success) return status;
  const int64_t W = image->getWidth(), H = image->getHeight();
  const int64_t w = watermark->getWidth(), h = watermark->getHeight(), m = margin;
  // The margin is counted once per axis, for centred positions too: a width of 90 with margin 10
  // just fits into 100, and margin 11 is refused.
  if (W < w + m || H < h + m) return reportFilterStatus(KX_STS_WatermarkTooBig);
  if (position < KXI_POSITION_UPPER_LEFT || position > KXI_POSITION_CENTER_RIGHT)
    return reportFilterStatus(KX_STS_FilterInvalidArgument);
  int64_t x = 0, y = 0;
  placement(position, W, H, w, h, m, x, y);
  // Held in the member before it is initialized, so the destructor releases it even if that step
  // fails.
  m_watermark = KXIEmbeddedImage::create();
  if (m_watermark == nullptr) return KX_STS_OutOfMemory;
  return m_watermark->initialize(watermark, uint32_t(W), uint32_t(H), double(x), double(y), nullptr, nullptr,
                                 KXIEmbeddedImage::ALPHA_NONE);
}

uint32_t KXIWatermarkFilter::getModifications(const KXIScene& scene) const {
  const KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr) return KXI_MODIFICATION_WATERMARKED | KXI_MODIFICATION_UNKNOWN;
  return previous->getModifications(scene) | KXI_MODIFICATION_WATERMARKED;
}

KX_STATUS KXIWatermarkFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  KX_STATUS status = getPreviousStage()->readBegin(pixel, scene);
  if (status != KX_STS_Success) return status;
  // Both stages must work with the same strip height, because they fill the same buffers.
  status = m_watermark->setStripHeight(getStripHeight());
  if (status == KX_STS_Success) status = m_watermark->readBegin(pixel, scene);
  // The previous stage has already begun, so it is ended here to keep its begin and end calls
  // paired.
  if (status != KX_STS_Success) getPreviousStage()->readEnd();
  return status;
}

// The order matters: the image fills the buffer first, and read the other way round it would cover
// the watermark.
KX_STATUS KXIWatermarkFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  const KX_STATUS status = getPreviousStage()->readStrip(buffer, stripScene);
  if (status != KX_STS_Success) return status;
  return m_watermark->readStrip(buffer, stripScene);
}

// Both stages are ended even if the first reports an error, and the earlier error is the one
// returned.
KX_STATUS KXIWatermarkFilter::decodeEnd() {
  const KX_STATUS first = getPreviousStage()->readEnd();
  const KX_STATUS second = m_watermark->readEnd();
  return first != KX_STS_Success ? first : second;
}

}  // namespace Kestrimond
