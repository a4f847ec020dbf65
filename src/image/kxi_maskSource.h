// Reference-counted provider of a mask for any requested scene: the pixels of the
// scene that the source covers, one mask row per scene row, columns counted from the
// scene's left edge.
#pragma once

#include "image/kxi_mask.h"
#include "image/kxi_referenceCountedObject.h"
#include "image/kxi_scene.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIMaskSource : public KXIReferenceCountedObject {
public:
  virtual KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) = 0;
  // The number of pixels of the scene that the source covers.
  virtual KX_STATUS getArea(const KXIScene& scene, double& area) = 0;
  // The smallest scene at the same magnification holding every covered pixel.
  virtual KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const = 0;
  // The source's name, or null.
  virtual const char* getName() const = 0;
  // The source's layer name, or null when it has none.
  virtual const char* getLayer() const = 0;
};

}  // namespace Kestrimond
