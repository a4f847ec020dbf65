// A writer that writes nothing: driving a read of a whole chain through it makes
// every stage see every strip.
#pragma once

#include "image/kxi_imageWriter.h"

namespace Kestrimond {

class KXINullImageWriter : public KXIImageWriter {
public:
  KX_STATUS initialize(KXIImageStage* source) { return init(source); }

  KX_STATUS writeBegin(const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS writeStrip(KXISceneBuffer&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS writeEnd() override { return KX_STS_Success; }
  KX_STATUS deleteOutput() override { return KX_STS_Success; }
};

}  // namespace Kestrimond
