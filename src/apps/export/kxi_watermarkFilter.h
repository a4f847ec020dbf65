// Filter that overwrites a rectangle of its image with the samples of a watermark
// image of the same pixel layout, anchored at one of nine positions and kept a margin
// from the edges. Outside the rectangle the image's samples pass unchanged.
#pragma once

#include <cstdint>

#include "image/kxi_image.h"
#include "image/kxi_imageFilter.h"

namespace Kestrimond {

class KXIEmbeddedImage;

inline constexpr KX_STATUS KX_STS_WatermarkTooBig = 50208;  // "watermark too big"

class KXIWatermarkFilter : public KXIImageFilter {
public:
  static KXIWatermarkFilter* create();

  // 50016-50018 when the layouts differ, 50208 when the watermark plus the margin
  // does not fit, 50203 for a position outside 1..9.
  KX_STATUS initialize(KXIImageStage* image, KXIImageStage* watermark, KXIPosition position, uint32_t margin);

  // Upper-left corner of a w x h watermark on a W x H image (signed: a watermark as
  // wide as the image at a right-hand position of the top row starts at -1).
  static void placement(KXIPosition position, int64_t W, int64_t H, int64_t w, int64_t h, int64_t m, int64_t& x,
                        int64_t& y);

  uint32_t getModifications(const KXIScene& scene) const override;

protected:
  KXIWatermarkFilter() = default;
  ~KXIWatermarkFilter() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KXIEmbeddedImage* m_watermark = nullptr;
};

}  // namespace Kestrimond
