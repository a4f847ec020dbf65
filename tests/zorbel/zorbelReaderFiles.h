// Fixtures of the Zorbel reader tests: synthesised ZG2, ZG3 and ZG4 files written to a
// scratch folder, and reads of whole scenes through the null writer and the recording
// writer, band by band.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_imageStage.h"
#include "image/kxi_nullWriter.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg2Synth.h"
#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3SynthFile.h"

namespace zbt {

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// One synthesised ZG3/ZG4 image; the file's description points into it.
struct ZG3Fixture {
  std::unique_ptr<kxt::ZG3SynthImage> image;
  kxt::ZG3SynthFile file;
};

inline ZG3Fixture makeZG3File(const Kestrimond::ZG3Version& version, uint32_t width, uint32_t height,
                              uint16_t bands, Kestrimond::ZG3ColorSpace space, uint8_t levels,
                              std::shared_ptr<const Kestrimond::KXIMetadataDatabase> metadata = nullptr,
                              std::shared_ptr<const Kestrimond::ZG3GeorefData> georef = nullptr,
                              uint32_t seed = 11) {
  ZG3Fixture f;
  const kxt::ZG3SynthImageSpec spec =
      kxt::zg3MakeSpec(width, height, bands, Kestrimond::ZG3_DATATYPE_UINT8, space, levels, 16);
  f.image = std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, seed)));
  kxt::ZG3SynthFileSpec fileSpec;
  fileSpec.version = version;
  kxt::ZG3SynthFileImage entry;
  entry.image = f.image.get();
  entry.metadata = std::move(metadata);
  entry.georef = std::move(georef);
  fileSpec.images.push_back(entry);
  f.file = kxt::zg3WriteFile(fileSpec);
  return f;
}

inline kxt::ZG2SynthImage makeZG2Image(uint32_t w, uint32_t h, uint32_t bands) {
  return kxt::zg2PatternImage(w, h, bands);
}

inline std::vector<uint8_t> makeZG2File(const kxt::ZG2SynthImage& img, const Kestrimond::Encryption* cipher = nullptr,
                                        const Kestrimond::KXIMetadataDatabase* metadata = nullptr) {
  kxt::ZG2SynthOptions o;
  o.levels = 3;
  o.blockSize = 16;
  o.binWidth = 0.25f;
  o.cipher = cipher;
  o.metadata = metadata;
  return kxt::zg2Synthesize(img, o);
}

// A scene read whole, one plane of 8-bit samples per band.
struct Planes {
  Kestrimond::KX_STATUS status = 0;
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> bands;
  int at(uint32_t b, uint32_t x, uint32_t y) const { return bands[b][size_t(y) * width + x]; }
};

// Reads the scene through a null writer (every strip pulled, nothing kept), then
// through the recording writer, whose strips are put together into planes.
inline Planes readThroughWriters(Kestrimond::KXIImageStage& stage, const Kestrimond::KXIScene& scene) {
  Planes p;
  {
    Kestrimond::KXINullImageWriter null;
    p.status = null.initialize(&stage);
    if (p.status == 0) p.status = null.write(scene);
    if (p.status != 0) return p;
  }
  kxt::RecordingWriter writer;
  p.status = writer.initialize(&stage);
  if (p.status == 0) p.status = writer.write(scene);
  if (p.status != 0) return p;
  p.width = scene.getNumCols();
  p.height = scene.getNumRows();
  const uint32_t bands = stage.getNumBands();
  p.bands.assign(bands, std::vector<uint8_t>(size_t(p.width) * p.height));
  for (size_t s = 0; s < writer.stripScenes().size(); ++s) {
    const Kestrimond::KXIScene& strip = writer.stripScenes()[s];
    const std::vector<uint8_t>& data = writer.stripData()[s];
    const uint32_t rows = strip.getNumRows();
    const uint32_t row0 = strip.getUpperLeftRow() - scene.getUpperLeftRow();
    const size_t plane = size_t(rows) * p.width;
    EXPECT_EQ(data.size(), plane * bands);
    if (data.size() != plane * bands) break;
    for (uint32_t b = 0; b < bands; ++b)
      std::copy(data.begin() + b * plane, data.begin() + (b + 1) * plane,
                p.bands[b].begin() + size_t(row0) * p.width);
  }
  return p;
}

inline Kestrimond::KXIScene wholeScene(const Kestrimond::KXIImage& image, double mag = 1.0) {
  uint32_t w = 0, h = 0;
  image.getDimsAtMag(mag, w, h);
  return Kestrimond::KXIScene(0.0, 0.0, double(w), double(h), mag);
}

// Largest difference between a decoded band and a grid of expected samples.
inline int worstDifference(const Planes& p, uint32_t band, const kxt::ZG3Grid& expected) {
  if (expected.width != p.width || expected.height != p.height) return 1 << 30;
  int worst = 0;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) worst = std::max(worst, std::abs(p.at(band, x, y) - expected.at(x, y)));
  return worst;
}

}  // namespace zbt
