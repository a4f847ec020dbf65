// zbsample <out.zbl>: writes the sample image of the README and the benchmarks, a
// 512 x 512 RGB ZG4 image of five levels with a georeference record and classical
// metadata. The same program always writes the same bytes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_zg3SynthFile.h"

using namespace Kestrimond;

namespace {

const uint32_t kSize = 512;
const uint8_t kLevels = 5;

// Three colour bands over one shared scene, so that they are correlated as in a
// photograph: a landscape-like luminance with a warm left and a cool right half.
std::vector<kxt::ZG3Grid> sampleBands() {
  const kxt::ZG3Grid luminance = kxt::zg3PatternGrid(kSize, kSize, 0, 255, 2026);
  const kxt::ZG3Grid texture = kxt::zg3PatternGrid(kSize, kSize, -24, 24, 77);
  std::vector<kxt::ZG3Grid> bands(3, kxt::ZG3Grid(kSize, kSize));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zbsample <out.zbl>\n");
    return 2;
  }
  try {
    kxt::ZG3SynthImageSpec spec =
        kxt::zg3MakeSpec(kSize, kSize, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, kLevels, 64);
    // A real encoder leaves no correction in the low-pass bands.
    spec.wavelet.randomCorrections = 0;
    const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, sampleBands());

    kxt::ZG3SynthFileSpec file;
    kxt::ZG3SynthFileImage entry;
    entry.image = &image;
    entry.order = 1;
    entry.style = 2;
    entry.optimizable = true;
    entry.georef = kxt::zg3MakeGeoref(kSize, kSize, 500000.0, 4650000.0, 0.5);
    entry.metadata = sampleMetadata();
    file.images.push_back(entry);
    const kxt::ZG3SynthFile written = kxt::zg3WriteFile(file, argv[1]);
    std::printf("zbsample: wrote %s (%zu bytes)\n", argv[1], written.bytes.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zbsample: %s\n", e.what());
    return 1;
  }
}
