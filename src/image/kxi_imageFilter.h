// A stage that wraps a previous stage, holding one reference to it for its whole
// life. By default transparent: every property and operation is the previous stage's,
// and decoding a strip is reading that strip from the previous stage.
#pragma once

#include "image/kxi_imageStage.h"

namespace Kestrimond {

class KXIImageFilter : public KXIImageStage {
public:
  KXIImageFilter() = default;
  ~KXIImageFilter() override;

  KXIImageStage* getPreviousStage() const { return m_previous; }
  // Releases the previous stage now (a subclass that must drop it early).
  void releasePreviousStageNow();

  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  const KXIPixel& getPixelProps() const override;
  const KXIPixel* getBackgroundPixel() const override;
  const KXIPixel* getNoDataPixel() const override;
  const KXIPixelLookupTable* getPixelLookupTable() const override;
  const KXIPixel& getMinDynamicRange() const override;
  const KXIPixel& getMaxDynamicRange() const override;
  const KXIGeoCoord& getGeoCoord() const override;
  bool isGeoCoordImplicit() const override;
  const KXIMetadataDatabase& getMetadata() const override;
  double getMinMagnification() const override;
  double getMaxMagnification() const override;
  bool isSelective() const override;
  // The previous stage's bits plus KXI_MODIFICATION_UNKNOWN: a filter changes the
  // data in ways only its subclass knows.
  uint32_t getModifications(const KXIScene& scene) const override;

  void setProgressDelegate(KXIProgressDelegate* delegate) override;
  KXIProgressDelegate* getProgressDelegate() const override;
  void setInterruptDelegate(KXIInterruptDelegate* delegate) override;
  KXIInterruptDelegate* getInterruptDelegate() const override;
  uint32_t getStripHeight() const override;
  KX_STATUS setStripHeight(uint32_t height) override;
  int64_t getEncodingCost(const KXIScene& scene) const override;
  bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const override;
  KX_STATUS overrideBackgroundPixel(const KXIPixel* pixel) override;
  KX_STATUS overrideNoDataPixel(const KXIPixel* pixel) override;
  KX_STATUS overrideGeoCoord(const KXIGeoCoord& geo) override;
  KX_STATUS overrideDynamicRange(const KXIPixel& min, const KXIPixel& max) override;
  KX_STATUS overridePixelBPS(uint8_t bits) override;
  KX_STATUS overridePixelLookupTable(const KXIPixelLookupTable* table) override;
  KX_STATUS overrideMetadata(const KXIMetadataDatabase& db) override;
  KXIMaskSource* getMask() const override;
  bool getPipelineInfo(KXIPipelineInfo question) const override;

protected:
  // Retains and keeps previous (null is allowed); called once, from initialize.
  KX_STATUS init(KXIImageStage* previous);

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KXIImageStage* m_previous = nullptr;
};

}  // namespace Kestrimond
