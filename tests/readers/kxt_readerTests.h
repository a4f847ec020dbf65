// Small helpers of the format-reader tests: adopting a new stage into an RC and
// reading a scene into per-band byte planes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace kxt {

// Holds a freshly created object (reference count 1) without taking another reference.
template <class T>
Kestrimond::RC<T> adopt(T* object) {
  Kestrimond::RC<T> rc(object);
  if (object != nullptr) object->release();
  return rc;
}

// Band-sequential bytes of a read: planes[b] holds rows x cols samples of band b.
struct Planes {
  Kestrimond::KX_STATUS status = 1;
  std::vector<std::vector<uint8_t>> planes;
  template <class T>
  T at(int band, int col, int row, int cols) const {
    T v;
    std::memcpy(&v, planes[band].data() + (size_t(row) * cols + col) * sizeof(T), sizeof(T));
    return v;
  }
};

inline Planes readScene(Kestrimond::KXIImageStage& stage, const Kestrimond::KXIScene& scene,
                        const Kestrimond::KXIPixel& pixel) {
  using namespace Kestrimond;
  Planes out;
  KXISceneBuffer buffer(pixel, unsigned(scene.getNumCols()), unsigned(scene.getNumRows()));
  out.status = stage.read(scene, buffer);
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
    const size_t bytes = size_t(scene.getNumCols()) * scene.getNumRows() * pixel.getSample(b).getNumBytes();
    const uint8_t* p = static_cast<const uint8_t*>(buffer.getBandData(b));
    out.planes.emplace_back(p, p + bytes);
  }
  return out;
}

inline Planes readAll(Kestrimond::KXIImageStage& stage) {
  return readScene(stage, Kestrimond::KXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0),
                   stage.getPixelProps());
}

}  // namespace kxt
