// Base of objects that open a source holding several images once and create a stage
// for any of them on request. Each pair of operations below is defined by its partner,
// so a subclass overrides one form of each; a subclass that overrides neither gets a
// failure, not an endless recursion.
#pragma once

#include <cstdint>

#include "image/kxi_referenceCountedObject.h"
#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIImage;
class KXIImageStage;

class KXIImageStageManager : public KXIReferenceCountedObject {
public:
  KXIImageStageManager() = default;

  // By default the stage of createImageStage(index, stage), stored even on failure.
  virtual KX_STATUS createImageProps(uint32_t index, KXIImage*& image);
  // The caller owns the reference it receives.
  virtual KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage);
  virtual KXIImageStage* createImageStage(uint32_t index);
  // A stage showing all images at once; null with status 0 by default.
  virtual KX_STATUS createOverviewImageStage(KXIImageStage*& stage);
  virtual void setNumImages(uint32_t count) { m_numImages = count; }

  uint32_t getNumImages() const { return m_numImages; }

private:
  uint32_t m_numImages = 0;
  bool m_inDefaultCreate = false;
};

class KXIImageStageManager2 : public KXIImageStageManager {
public:
  void setNumImages(uint32_t count) override { KXIImageStageManager::setNumImages(count); }

  virtual KX_STATUS getImageName(uint32_t index, KXFileSpec& name);
  // The path from which the side files of the image (world file, .aux) are named.
  virtual KX_STATUS getSupportFileBaseName(uint32_t index, KXFileSpec& name);
  virtual KXFileSpec getImageName(uint32_t index);
  virtual KXFileSpec getSupportFileBaseName(uint32_t index);

private:
  bool m_inDefaultName = false;
  bool m_inDefaultBaseName = false;
};

}  // namespace Kestrimond
