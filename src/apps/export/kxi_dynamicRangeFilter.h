// Filter that maps each band linearly from a source range onto a destination range,
// optionally into another data type, clamping to the destination range. Invariant:
// clamping happens in floating point before any conversion to an integer type, so no
// value outside the destination type is ever converted (NaN gives the minimum).
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_imageFilter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_pixel.h"

namespace Kestrimond {

class KXISceneBuffer;

inline constexpr KX_STATUS KX_STS_UnsupportedDatatypeTransform = 50204;  // "unsupported datatype transform"
inline constexpr KX_STATUS KX_STS_InvalidDynamicRange = 50217;           // "invalid dynamic range"

class KXIDynamicRangeFilter : public KXIOverridePixelProps<KXIOverrideBackgroundPixel<KXIImageFilter>> {
public:
  static KXIDynamicRangeFilter* create();

  // Null source bounds stand for the previous stage's dynamic range.
  KX_STATUS initialize(KXIImageStage* previous, const KXIPixel* srcMin, const KXIPixel* srcMax,
                       const KXIPixel& dstMin, const KXIPixel& dstMax);
  // Destination: the full range of type (0: the previous stage's own type).
  KX_STATUS initialize(KXIImageStage* previous, const KXIPixel* srcMin, const KXIPixel* srcMax, KXIDataType type);
  // Source: the full range of the previous stage's type.
  KX_STATUS initialize(KXIImageStage* previous, KXIDataType type);

  KX_STATUS setSrcMinMax(const KXIPixel& min, const KXIPixel& max);
  KX_STATUS setDstMinMax(const KXIPixel& min, const KXIPixel& max);

  // Puts a filter converting to pixel's data type in front of stage when the types
  // differ (or, with checkRange, when the stage's range is not natural).
  static KX_STATUS push(KXIImageStage*& stage, const KXIPixel& pixel, bool checkRange);
  static KX_STATUS transformPixel(const KXIPixel& srcMin, const KXIPixel& srcMax, const KXIPixel& in,
                                  const KXIPixel& dstMin, const KXIPixel& dstMax, KXIPixel& out);
  static KX_STATUS transformBuffer(const KXIPixel& srcMin, const KXIPixel& srcMax, const KXISceneBuffer& src,
                                   const KXIPixel& dstMin, const KXIPixel& dstMax, KXISceneBuffer& dst,
                                   uint32_t numCols, uint32_t numRows);

  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

protected:
  KXIDynamicRangeFilter() = default;
  ~KXIDynamicRangeFilter() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  void updateMods();

  uint32_t m_mods = 0;
  unsigned short* m_bandSelection = nullptr;
  std::unique_ptr<KXIPixel> m_srcMin, m_srcMax, m_dstMin, m_dstMax;
};

}  // namespace Kestrimond
