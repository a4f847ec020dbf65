// A canvas of a chosen size in which the previous stage (the child) is placed at a
// chosen position; the crop filter is the canvas that shows one rectangle of its stage.
// Canvas pixels outside the child are background (or left as the caller had them);
// a child with no-data pixels, a mask or alpha is merged into the canvas instead of
// copied. Invariant: the child's read is open exactly from the first strip that holds
// child rows to the last one, and its strips are aligned to the canvas strips.
#pragma once

#include <cstdint>

#include "image/kxi_imageFilter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace Kestrimond {

class KXIEmbeddedImage
    : public KXIOverrideDimensions<KXIOverridePixelProps<KXIOverrideBackgroundPixel<KXIOverrideGeoCoord<KXIImageFilter>>>> {
public:
  enum AlphaMode : int32_t {
    ALPHA_NONE = 0,
    ALPHA_ADD = 1,
    // Add an alpha band and make it opaque wherever the child lies.
    ALPHA_ADD_OPAQUE_CHILD = 2,
  };

  // Null when out of memory.
  static KXIEmbeddedImage* create();

  // Null pixels stand for the stage's own. 50016, 50017, 50018 for a given pixel that
  // does not match the stage's.
  KX_STATUS initialize(KXIImageStage* stage, unsigned width, unsigned height, double xPos, double yPos,
                       const KXIPixel* backgroundPixel, const KXIPixel* noDataPixel, AlphaMode alphaMode);

  KX_STATUS setFillingBackground(bool filling);
  bool getFillingBackground() const { return m_fillingBackground; }
  KX_STATUS setFillMethod(KXIPixelFillMethod method, double fuzzyThreshold);
  KXIPixelFillMethod getFillMethod() const { return m_fillMethod; }
  double getFuzzyThreshold() const { return m_fuzzyThreshold; }
  AlphaMode getAlphaMode() const { return m_alphaMode; }

  // Canvas column (row) of the child's column (row) 0 at mag: floor(mag * pos + 0.5).
  int getChildXPosAtMag(double mag) const;
  int getChildYPosAtMag(double mag) const;
  // The part of the child a canvas scene covers, in child coordinates at the scene's
  // magnification; childScene is written only when the result is true.
  bool getChildScene(const KXIScene& scene, KXIScene& childScene) const;

  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;
  bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const override;

protected:
  KXIEmbeddedImage() = default;
  ~KXIEmbeddedImage() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS readChildStrip(KXISceneBuffer& window, const KXIPixel& readPixel, const KXIScene& part);

  double m_childXPos = 0.0;
  double m_childYPos = 0.0;
  KXIScene m_readScene;
  KXIScene m_childScene;
  bool m_childOverlap = false;
  int32_t m_stripsBeforeChild = 0;
  int32_t m_stripsToChildEnd = 0;
  bool m_fillingBackground = false;
  KXIPixelFillMethod m_fillMethod = KXI_PIXELFILL_HARD;
  double m_fuzzyThreshold = KXISceneBuffer::DefaultFuzzyThreshold;
  AlphaMode m_alphaMode = ALPHA_NONE;
  KXIPixel* m_childReadPixel = nullptr;
  // The child's read is open (begun and not yet ended by this filter).
  bool m_childReading = false;
};

// An embedded image whose canvas is the rectangle (x, y, width, height) of its stage.
class KXICropFilter : public KXIEmbeddedImage {
public:
  static KXICropFilter* create();
  KX_STATUS initialize(KXIImageStage* stage, int x, int y, int width, int height);

protected:
  KXICropFilter() = default;
  ~KXICropFilter() override = default;
};

}  // namespace Kestrimond
