// An image that can be read strip by strip: readBegin, one readStrip per strip,
// readEnd. The protocol (validation, strip arithmetic, progress and interrupt polls)
// lives here once; subclasses only decode. Invariant: decodeEnd runs exactly once for
// every decodeBegin that succeeded and was not stopped at the begin poll.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_image.h"
#include "image/kxi_scene.h"

namespace Kestrimond {

class KXIPixel;
class KXISceneBuffer;
class KXIMaskSource;
class KXIProgressDelegate;
class KXIInterruptDelegate;

enum KXIPipelineInfo : int32_t {
  // Can the stage deliver magnifications that are not powers of two?
  KXI_PIPELINE_ARBITRARY_MAGNIFICATION = 1,
};

class KXIImageStage : public KXIImage {
public:
  KXIImageStage();
  ~KXIImageStage() override;

  virtual void setProgressDelegate(KXIProgressDelegate* delegate) = 0;
  virtual KXIProgressDelegate* getProgressDelegate() const = 0;
  virtual void setInterruptDelegate(KXIInterruptDelegate* delegate) = 0;
  virtual KXIInterruptDelegate* getInterruptDelegate() const = 0;

  virtual KX_STATUS readBegin(const KXIPixel& pixel, const KXIScene& scene);
  virtual KX_STATUS readStrip(KXISceneBuffer& buffer, const KXIScene& stripScene);
  virtual KX_STATUS readEnd();

  virtual uint32_t getStripHeight() const = 0;
  virtual KX_STATUS setStripHeight(uint32_t height) = 0;
  virtual int64_t getEncodingCost(const KXIScene& scene) const = 0;
  // True when the scene the bottom reader must decode is not empty.
  virtual bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const = 0;

  virtual KX_STATUS overrideBackgroundPixel(const KXIPixel* pixel) = 0;
  virtual KX_STATUS overrideNoDataPixel(const KXIPixel* pixel) = 0;
  virtual KX_STATUS overrideGeoCoord(const KXIGeoCoord& geo) = 0;
  virtual KX_STATUS overrideDynamicRange(const KXIPixel& min, const KXIPixel& max) = 0;
  virtual KX_STATUS overridePixelBPS(uint8_t bits) = 0;
  virtual KX_STATUS overridePixelLookupTable(const KXIPixelLookupTable* table) = 0;
  virtual KX_STATUS overrideMetadata(const KXIMetadataDatabase& db) = 0;

  virtual KXIMaskSource* getMask() const = 0;
  virtual bool getPipelineInfo(KXIPipelineInfo question) const = 0;

  // Strips of the read in progress; 0 strips outside a read.
  uint32_t getNumStrips() const;
  // The scene of the read in progress, else a default scene (magnification -1).
  const KXIScene& getFullScene() const;
  KXIScene getStripScene(uint32_t index) const;
  bool isReading() const { return m_read != nullptr; }

  // Reads a whole scene into one caller buffer of at least the scene's size.
  KX_STATUS read(const KXIScene& scene, KXISceneBuffer& buffer);

  KX_STATUS validateReadRequest(const KXIPixel& pixel, const KXIScene& scene) const;
  KX_STATUS validateReadRequest(const KXISceneBuffer& buffer, const KXIScene& scene) const;

  // True unless the pixel asks for exactly the native bands in native order.
  bool isBandSelected(const KXIPixel& pixel) const;

protected:
  virtual KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) = 0;
  virtual KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) = 0;
  virtual KX_STATUS decodeEnd() = 0;

  // Interrupt first, then progress: the share of rows above the strip, 0.0 for the
  // begin poll (no strip, not done) and 1.0 for the end poll.
  KX_STATUS checkDelegates(const KXIScene* stripScene, bool done);

  KX_STATUS fillBackground(const KXIScene& scene, KXISceneBuffer& buffer, const KXIPixel& pixel);
  // With the background pixel, else the no-data pixel, else the minimum of the layout.
  KX_STATUS fillBackground(const KXIScene& scene, KXISceneBuffer& buffer);

private:
  struct ReadState {
    KXIScene scene;
    uint32_t stripHeight;
    uint32_t numStrips;
  };
  std::unique_ptr<ReadState> m_read;
};

}  // namespace Kestrimond
