// Presents its source at another full resolution and over a wider magnification range:
// each read picks the source magnification closest to what the request needs, reads
// the source there and resamples to the requested grid, or passes the source's strips
// through when they are exactly the requested pixels. A delta magnification per axis
// relates the grids: one filter pixel at magnification 1.0 covers 1/delta source
// pixels along that axis.
#pragma once

#include <cstdint>
#include <memory>

#include "filters/kxi_resampler.h"
#include "image/kxi_imageFilter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_scene.h"

namespace Kestrimond {

class KXISceneBuffer;

class KXIMultiResFilter
    : public KXIOverrideDimensions<KXIOverrideGeoCoord<KXIOverrideMagnification<KXIOverrideStripHeight<KXIImageFilter>>>> {
public:
  enum Mode : int32_t {
    MODE_NONE = 0,
    // Streamed resampling over two consecutive source strips.
    MODE_STREAMED = 1,
    MODE_PASS_THROUGH = 2,
    // One small source read per output row (heavy reductions of selective sources).
    MODE_ROW_BY_ROW = 3,
    // Resampling from a single source strip.
    MODE_ONE_STRIP = 4,
  };

  static constexpr double DefaultMagSnapThreshold = 0.4150374992788438;

  // Null when out of memory.
  static KXIMultiResFilter* create();

  // Takes effect at the next initialize; either delta 0.0 lets initialize use its
  // delta magnification for both.
  void setDeltaMagXY(double dx, double dy);
  double getDeltaMagX() const { return m_deltaX; }
  double getDeltaMagY() const { return m_deltaY; }

  KX_STATUS initialize(KXIImageStage* stage, double deltaMag, double minMag, double maxMag);
  KX_STATUS initialize(KXIImageStage* stage, signed char level);
  KX_STATUS initialize(KXIImageStage* stage);

  // initialize overwrites the threshold, so set it afterwards.
  void setMagSnapThreshold(double threshold) { m_snapThreshold = threshold; }
  double getMagSnapThreshold() const { return m_snapThreshold; }
  // 50203 when no resampler exists for the filter's data type and the method.
  KX_STATUS setResampleMethod(KXIResampleMethod method);
  const KXIResampler* getResampler() const { return m_resampler.get(); }

  // The power of two that brings the shorter side to at most size pixels.
  static double magForIcon(unsigned width, unsigned height, unsigned size);
  static double magForIcon(const KXIImage& image, unsigned size);

  // The source scene a request needs, the mode that serves it and the scales (source
  // pixels per output pixel); false when the request holds no pixel of the image.
  bool getChildScene(const KXIScene& scene, Mode& mode, double& xScale, double& yScale, KXIScene& childScene) const;
  Mode getMode() const { return m_mode; }

  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  bool getPipelineInfo(KXIPipelineInfo question) const override;
  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;
  bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const override;

protected:
  KXIMultiResFilter() = default;
  ~KXIMultiResFilter() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  struct SourceStrip {
    KXIScene scene;
    std::unique_ptr<KXISceneBuffer> buffer;
  };

  void freeStrips();
  // Reads the next strip of the source's read into strip (reallocating its buffer
  // when the size changes).
  KX_STATUS takeNextStrip(SourceStrip& strip, const KXIPixel& pixel);
  KXIScene paddedRowScene() const;
  KX_STATUS stripRowByRow(KXISceneBuffer& buffer, int rows, int cols);
  KX_STATUS stripStreamed(KXISceneBuffer& buffer, int rows, int cols);

  double m_deltaX = 0.0;
  double m_deltaY = 0.0;
  double m_snapThreshold = 0.0;
  Mode m_mode = MODE_NONE;
  double m_xScale = 0.0;
  double m_yScale = 0.0;
  KXIScene m_childScene;
  double m_xOffset = 0.0;
  double m_yOffset = 0.0;
  double m_sourceRowPos = 0.0;
  int32_t m_stripsRequested = 0;
  int32_t m_stripsProduced = 0;
  uint32_t m_sourceStripHeight = 0;
  SourceStrip m_first;
  SourceStrip m_second;
  std::unique_ptr<KXIPixel> m_readPixel;
  std::unique_ptr<KXIResampler> m_resampler;
};

}  // namespace Kestrimond
