/*
 * Builds one deterministic landscape image and turns it into a complete in-memory or on-disk file.
 * Seeded lattice noise gives each pixel a height, the height picks a terrain colour, and the three
 * resulting bands go through zg3SynthesizeImage. A file description then adds order, georeference
 * and metadata and is handed to zg3WriteFile. No clock or random device is read, so the seeds and
 * constants fix the pixels. The synthesised image has to exist before the description, which holds
 * only a pointer to it.
 */
#include "kxt_zg3Sample.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "support/kxi_metadataRecord.h"

using namespace Kestrimond;

namespace kxt {

namespace {

const uint32_t kSize = ZG3Sample::kSize;

// A deterministic hash of a lattice point, spread over 32 bits.
uint32_t latticeHash(int32_t x, int32_t y, uint32_t seed) {
  // Multiplication binds tighter than xor, so three separate products are mixed. Unsigned
  // arithmetic wraps, which makes negative coordinates and large products well defined.
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
  // A product carries bits only upwards; the shifts bring the high bits back down before the next
  // multiplication.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// The divisor is 2^32 - 1, so the largest hash gives exactly 1.0.
double latticeValue(int32_t x, int32_t y, uint32_t seed) { return latticeHash(x, y, seed) / 4294967295.0; }

// Smoothly interpolated lattice noise in [0, 1].
double valueNoise(double x, double y, uint32_t seed) {
  // floor rounds down for negative coordinates too, where a plain cast would round towards zero;
  // tx and ty therefore stay in [0, 1).
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  double tx = x - fx, ty = y - fy;
  // The cubic has zero slope at 0 and 1, which hides the cell borders: 0.25 becomes 0.15625 and
  // 0.5 stays 0.5.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double top = latticeValue(ix, iy, seed) * (1 - tx) + latticeValue(ix + 1, iy, seed) * tx;
  const double bottom = latticeValue(ix, iy + 1, seed) * (1 - tx) + latticeValue(ix + 1, iy + 1, seed) * tx;
  return top * (1 - ty) + bottom * ty;
}

// Several octaves of noise: the large shapes of a landscape with detail at every scale.
double terrain(double x, double y, uint32_t seed) {
  double sum = 0, amplitude = 0.5, frequency = 1.0 / 128, total = 0;
  for (int octave = 0; octave < 6; ++octave) {
    sum += amplitude * valueNoise(x * frequency, y * frequency, seed + octave);
    total += amplitude;
    amplitude *= 0.5;
    frequency *= 2;
  }
  // The six amplitudes add up to 63/64, so dividing by their sum brings the result back to [0, 1],
  // the scale that the height thresholds in sampleBands rely on.
  return sum / total;
}

// An aerial-looking scene: water in the low ground, a sandy shore, meadows and
// ploughed fields, bare hills, and a winding road; a little sensor noise on top.
std::vector<ZG3Grid> sampleBands() {
  std::vector<ZG3Grid> bands(3, ZG3Grid(kSize, kSize));
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const double h = terrain(x, y, 11), detail = valueNoise(x / 6.0, y / 6.0, 29);
      double r, g, b;
      if (h < 0.40) {
        r = 25 + 60 * h;
        g = 55 + 90 * h;
        b = 95 + 120 * h;
      } else if (h < 0.43) {
        r = 185 + 20 * detail;
        g = 170 + 20 * detail;
        b = 125 + 15 * detail;
      } else if (h < 0.62) {
        // Some 64-pixel plots are ploughed fields with furrows.
        const uint32_t plot = latticeHash(int32_t(x / 64), int32_t(y / 64), 5);
        if (plot % 3 == 0) {
          // The plot's parity chooses whether the furrows vary along x or y. A factor of 0.9 gives
          // a period of about 7 pixels, and the result lies in [0, 1].
          const double furrow = 0.5 + 0.5 * std::sin((plot % 2 ? x : y) * 0.9);
          r = 120 + 30 * furrow;
          g = 95 + 25 * furrow;
          b = 60 + 15 * furrow;
        } else {
          r = 55 + 45 * detail;
          g = 100 + 60 * detail + 40 * (h - 0.43);
          b = 45 + 25 * detail;
        }
      } else {
        r = 115 + 160 * (h - 0.62) + 25 * detail;
        g = 105 + 140 * (h - 0.62) + 20 * detail;
        b = 90 + 120 * (h - 0.62) + 15 * detail;
      }
      const double roadCentre = 260 + 70 * std::sin(x / 85.0) + 25 * std::sin(x / 23.0);
      // The centre line swings at most 95 rows around row 260, so it stays within rows 165 to 355.
      // The height test breaks the road off at the water.
      if (h >= 0.40 && std::fabs(double(y) - roadCentre) < 3.0) r = g = b = 150 + 10 * detail;
      // One value between -5 and 5 is shared by the three bands, so the grain changes brightness
      // and leaves the differences between bands nearly alone.
      const double grain = (latticeValue(int32_t(x), int32_t(y), 47) - 0.5) * 10;
      // zg3SynthesizeImage throws on values outside 0 to 255. The present colours stay within
      // about 20 to 210, so the clamp matters only once the constants change.
      bands[0].at(x, y) = std::clamp(int32_t(std::lround(r + grain)), 0, 255);
      bands[1].at(x, y) = std::clamp(int32_t(std::lround(g + grain)), 0, 255);
      bands[2].at(x, y) = std::clamp(int32_t(std::lround(b + grain)), 0, 255);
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
  // Only the address is stored: the image must outlive the returned description and whatever still
  // refers to it.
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
  // The image lives on the heap, so its address stays the same when the sample is moved to the
  // caller, and the pointer taken by sampleSpec keeps its target.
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
