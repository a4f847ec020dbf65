// Small helpers of the filter tests: whole-scene reads into owned buffers and typed
// sample access as doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "image/kxi_geoImageReader.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_rc.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace kxft {

// The band's own data type selects the cast, because getSample returns an untyped address and a
// wrong cast would read the wrong bytes. The listed integer and float types convert to double
// without loss. A type not listed reads as 0.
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

// The value must fit the band's type: the integer casts drop the fraction, so 2.7 is stored as 2,
// but nothing is clipped, and converting an out-of-range double or nan to an integer is undefined
// in C++. A type not listed leaves the sample unchanged.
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
  // The buffer has exactly the scene's size, so sample (0, 0) is the scene's upper left corner and
  // not the image's.
  auto buffer = std::make_unique<Kestrimond::KXISceneBuffer>(pixel ? *pixel : stage.getPixelProps(),
                                                             unsigned(scene.getNumCols()), unsigned(scene.getNumRows()));
  // After a failed read the samples mean nothing, so callers check the status before they look at
  // the buffer.
  status = stage.read(scene, *buffer);
  return buffer;
}

// A reader over a table of values, one plane of width x height doubles per band.
class TableReader : public Kestrimond::KXIGeoImageReader {
public:
  static Kestrimond::RC<TableReader> make(const Kestrimond::KXIPixel& pixel, uint32_t width, uint32_t height,
                                          std::vector<std::vector<double>> planes, uint32_t stripHeight = 16) {
    TableReader* r = new TableReader(std::move(planes), width);
    r->init(true);
    r->setDimensions(width, height);
    r->setPixelProps(pixel);
    r->setDefaultGeoCoord(*r);
    r->setStripHeight(stripHeight);
    // The holder takes its reference before release() gives up the one from new. In the reverse
    // order the count would reach zero and the reader would be gone before it is returned.
    Kestrimond::RC<TableReader> holder(r);
    r->release();
    return holder;
  }
  const char* getSourceName() const override { return "table"; }
  // Together with ends, this lets a test check that begun decodes were also ended, and how many
  // passes a read needed.
  int begins = 0;
  int ends = 0;
  uint16_t lastBeginBands = 0;

protected:
  Kestrimond::KX_STATUS decodeBegin(const Kestrimond::KXIPixel& pixel, const Kestrimond::KXIScene&) override {
    ++begins;
    lastBeginBands = pixel.getNumBands();
    return 0;
  }
  Kestrimond::KX_STATUS decodeStrip(Kestrimond::KXISceneBuffer& buffer, const Kestrimond::KXIScene& scene) override {
    // The scene is in image coordinates, while the buffer counts from 0. With a table 10 wide and
    // a strip starting at column 4, row 2, buffer sample (1, 0) comes from index (2 + 0) * 10 + (4
    // + 1) = 25.
    const int x0 = scene.getUpperLeftCol(), y0 = scene.getUpperLeftRow();
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
      // A buffer may hold a selection of bands: if its band 0 has source index 2, it is filled
      // from the third plane. at() throws when the table has no such plane.
      const auto& plane = m_planes.at(buffer.getSourceBandIndex(b));
      for (int r = 0; r < scene.getNumRows(); ++r)
        for (int c = 0; c < scene.getNumCols(); ++c)
          setSample(buffer, unsigned(c), unsigned(r), b, plane.at(size_t(y0 + r) * m_width + size_t(x0 + c)));
    }
    return 0;
  }
  Kestrimond::KX_STATUS decodeEnd() override {
    ++ends;
    return 0;
  }

private:
  TableReader(std::vector<std::vector<double>> planes, uint32_t width)
      : Kestrimond::KXIGeoImageReader(true), m_planes(std::move(planes)), m_width(width) {}
  std::vector<std::vector<double>> m_planes;
  // The length of one row in each plane, so a plane needs width times height values, stored row by
  // row.
  uint32_t m_width;
};

}  // namespace kxft
