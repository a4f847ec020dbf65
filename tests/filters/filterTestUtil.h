// Small helpers of the filter tests: whole-scene reads into owned buffers and typed
// sample access as doubles.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace kxft {

inline double sampleAt(const Kestrimond::KXISceneBuffer& b, unsigned c, unsigned r, unsigned short band) {
  const void* p = b.getSample(c, r, band);
  switch (b.getPixelProps().getSample(band).getDataType()) {
    case KXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(p);
    case KXI_DATATYPE_SINT8: return *static_cast<const int8_t*>(p);
    case KXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(p);
    case KXI_DATATYPE_SINT16: return *static_cast<const int16_t*>(p);
    case KXI_DATATYPE_UINT32: return *static_cast<const uint32_t*>(p);
    case KXI_DATATYPE_SINT32: return *static_cast<const int32_t*>(p);
    case KXI_DATATYPE_FLOAT32: return *static_cast<const float*>(p);
    case KXI_DATATYPE_FLOAT64: return *static_cast<const double*>(p);
    default: return 0.0;
  }
}

inline void setSample(Kestrimond::KXISceneBuffer& b, unsigned c, unsigned r, unsigned short band, double v) {
  void* p = b.getSample(c, r, band);
  switch (b.getPixelProps().getSample(band).getDataType()) {
    case KXI_DATATYPE_UINT8: *static_cast<uint8_t*>(p) = uint8_t(v); break;
    case KXI_DATATYPE_SINT8: *static_cast<int8_t*>(p) = int8_t(v); break;
    case KXI_DATATYPE_UINT16: *static_cast<uint16_t*>(p) = uint16_t(v); break;
    case KXI_DATATYPE_SINT16: *static_cast<int16_t*>(p) = int16_t(v); break;
    case KXI_DATATYPE_UINT32: *static_cast<uint32_t*>(p) = uint32_t(v); break;
    case KXI_DATATYPE_SINT32: *static_cast<int32_t*>(p) = int32_t(v); break;
    case KXI_DATATYPE_FLOAT32: *static_cast<float*>(p) = float(v); break;
    case KXI_DATATYPE_FLOAT64: *static_cast<double*>(p) = v; break;
    default: break;
  }
}

// Reads the scene in the given pixel (the stage's own by default); the status goes to
// status, the buffer is returned whatever happened.
inline std::unique_ptr<Kestrimond::KXISceneBuffer> readScene(Kestrimond::KXIImageStage& stage,
                                                             const Kestrimond::KXIScene& scene,
                                                             Kestrimond::KX_STATUS& status,
                                                             const Kestrimond::KXIPixel* pixel = nullptr) {
  auto buffer = std::make_unique<Kestrimond::KXISceneBuffer>(pixel ? *pixel : stage.getPixelProps(),
                                                             unsigned(scene.getNumCols()), unsigned(scene.getNumRows()));
  status = stage.read(scene, *buffer);
  return buffer;
}

}  // namespace kxft
