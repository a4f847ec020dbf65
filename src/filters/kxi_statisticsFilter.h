// Pass-through filter that measures the samples flowing through it: per band minimum,
// maximum, sum, sum of squares, mean, variance and standard deviation over the pixels
// that are neither no-data nor transparent. Each read measures only its own scene.
#pragma once

#include <cstdint>
#include <vector>

#include "image/kxi_imageFilter.h"

namespace Kestrimond {

class KXIPixel;
class KXISceneBuffer;

class KXIStatisticsFilter : public KXIImageFilter {
public:
  // Null when out of memory.
  static KXIStatisticsFilter* create();
  // 8 when the per-band arrays cannot be allocated.
  KX_STATUS initialize(KXIImageStage* stage);

  // Arrays of one entry per band, the filter's own, valid until the next read.
  void getStats(const double*& minimum, const double*& maximum, const double*& mean, const double*& stdDev,
                uint64_t& count) const;
  const double* getSums() const { return m_sum.data(); }
  const double* getSumsOfSquares() const { return m_sumSquares.data(); }
  const double* getVariances() const { return m_variance.data(); }
  uint64_t getCount() const { return m_count; }

  void clearStats();
  void updateStats();
  // Writes a dynamic range into the two pixels (made with the image's pixel
  // description). With the bit-depth flag, unsigned bands widen to a full bit depth;
  // the first sharedBands bands (never the alpha band) share one range.
  void updateDynamicRange(KXIPixel& minPixel, KXIPixel& maxPixel, bool bitDepth, unsigned sharedBands) const;

  uint32_t getModifications(const KXIScene& scene) const override;

protected:
  KXIStatisticsFilter() = default;
  ~KXIStatisticsFilter() override = default;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;

private:
  KX_STATUS measure(const KXISceneBuffer& buffer, unsigned cols, unsigned rows);

  uint64_t m_count = 0;
  std::vector<double> m_min;
  std::vector<double> m_max;
  std::vector<double> m_sum;
  std::vector<double> m_sumSquares;
  std::vector<double> m_mean;
  std::vector<double> m_variance;
  std::vector<double> m_stdDev;
};

}  // namespace Kestrimond
