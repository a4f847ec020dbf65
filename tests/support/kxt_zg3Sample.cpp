#include "kxt_zg3Sample.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/kxi_metadataRecord.h"

using namespace Kestrimond;

namespace kxt {

namespace {

const uint32_t kSize = ZG3Sample::kSize;

// Three colour bands over one shared scene, so that they are correlated as in a
// photograph: a landscape-like luminance, a warm left and a cool right half, a little
// texture of its own in each band.
std::vector<ZG3Grid> sampleBands() {
  const ZG3Grid luminance = zg3PatternGrid(kSize, kSize, 0, 255, 2026);
  const ZG3Grid texture = zg3PatternGrid(kSize, kSize, -24, 24, 77);
  std::vector<ZG3Grid> bands(3, ZG3Grid(kSize, kSize));
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const int32_t l = luminance.at(x, y), t = texture.at(x, y);
      const int32_t warm = int32_t(x) * 40 / int32_t(kSize) - 20;
      bands[0].at(x, y) = std::clamp(l + warm + t / 2, 0, 255);
      bands[1].at(x, y) = std::clamp(l + t, 0, 255);
      bands[2].at(x, y) = std::clamp(l - warm + int32_t(y) * 24 / int32_t(kSize) - 12, 0, 255);
    }
  }
  return bands;
}

std::shared_ptr<KXIMetadataDatabase> sampleMetadata() {
  auto db = std::make_shared<KXIMetadataDatabase>();
  const char* name[1] = {"sample.tif"};
  const char* format[1] = {"TIFF"};
  const char* date[1] = {"2026:01:01 12:00:00"};
  const char* note[1] = {"Synthetic sample image"};
  const uint32_t size[1] = {kSize};
  db->add(KXIMetadataRecord("IMAGE::INPUT_NAME", KXI_METADATA_DATATYPE_ASCII, name));
  db->add(KXIMetadataRecord("IMAGE::INPUT_FORMAT", KXI_METADATA_DATATYPE_ASCII, format));
  db->add(KXIMetadataRecord("IMAGE::CREATION_DATE", KXI_METADATA_DATATYPE_ASCII, date));
  db->add(KXIMetadataRecord("IMAGE::WIDTH", KXI_METADATA_DATATYPE_UINT32, size));
  db->add(KXIMetadataRecord("IMAGE::HEIGHT", KXI_METADATA_DATATYPE_UINT32, size));
  db->add(KXIMetadataRecord("USER::COMMENT", KXI_METADATA_DATATYPE_ASCII, note));
  return db;
}

ZG3SynthFileSpec sampleSpec(const ZG3SynthImage& image) {
  ZG3SynthFileSpec file;
  ZG3SynthFileImage entry;
  entry.image = &image;
  entry.order = 1;
  entry.style = 2;
  entry.optimizable = true;
  entry.georef = zg3MakeGeoref(kSize, kSize, 500000.0, 4650000.0, 0.5);
  entry.metadata = sampleMetadata();
  file.images.push_back(entry);
  return file;
}

std::unique_ptr<ZG3SynthImage> sampleImage() {
  ZG3SynthImageSpec spec = zg3MakeSpec(kSize, kSize, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, ZG3Sample::kLevels, 64);
  // An encoder of real images leaves no correction in the low-pass bands.
  spec.wavelet.randomCorrections = 0;
  return std::make_unique<ZG3SynthImage>(zg3SynthesizeImage(spec, sampleBands()));
}

}  // namespace

ZG3Sample zg3MakeSample() {
  ZG3Sample sample;
  sample.image = sampleImage();
  sample.file = zg3WriteFile(sampleSpec(*sample.image));
  return sample;
}

ZG3Sample zg3WriteSample(const std::string& path) {
  ZG3Sample sample;
  sample.image = sampleImage();
  sample.file = zg3WriteFile(sampleSpec(*sample.image), path);
  return sample;
}

}  // namespace kxt
