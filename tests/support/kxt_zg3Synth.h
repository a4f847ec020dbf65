// Test-side synthesiser of ZG3/ZG4 images: samples of any band layout and sample type
// go through the test-only forward wavelet and colour transform into the coefficients
// that a file's planes must hold, together with what a decoder has to deliver at every
// output level.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kxt_zg3Wavelet.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_subblockCoder.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {
class ZG3ImageInfo;
}

namespace kxt {

struct ZG3SynthImageSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t numBands = 1;
  Kestrimond::ZG3DataType dataType = Kestrimond::ZG3_DATATYPE_UINT8;
  // The delivered colour space; RGB is coded as YIQ and CMYK as YIQK with the colour
  // transform on the first three bands, every other space as it is.
  Kestrimond::ZG3ColorSpace colorSpace = Kestrimond::ZG3_COLORSPACE_GRAY;
  uint16_t subblockSize = 64;
  ZG3WaveletOptions wavelet;
  // Float images only: per band (step, minimum); a sample is its coded integer times
  // the step plus the minimum.
  std::vector<std::pair<float, float>> quantization;
};

// An image description in one call; float images get (step 0.5, minimum 10) for every band and every
// level a random correction band.
ZG3SynthImageSpec zg3MakeSpec(uint32_t width, uint32_t height, uint16_t bands, Kestrimond::ZG3DataType type,
                              Kestrimond::ZG3ColorSpace space, uint8_t levels, uint16_t subblockSize);

// What the case tables of the synthesiser tests vary about an image.
struct ZG3ImageShape {
  Kestrimond::ZG3DataType type;
  Kestrimond::ZG3ColorSpace space;
  uint16_t bands;
  uint32_t width, height;
  uint8_t levels;
  uint16_t subblock = 16;
};

ZG3SynthImageSpec zg3MakeSpec(const ZG3ImageShape& shape);

struct ZG3SynthImage {
  ZG3SynthImageSpec spec;
  uint32_t codingColorSpace = 0;
  uint32_t colorTransform = 1;
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  // Per band, the integers that are coded (float images: (sample - minimum) / step).
  std::vector<ZG3Grid> samples;
  // Per band, the wavelet before the colour transform: expected[G] is what a decoder
  // delivers for that band at output level G.
  std::vector<ZG3Wavelet> wavelets;
  // [band][subband]: the coefficients the planes hold.
  std::vector<std::vector<ZG3Grid>> coded;

  bool hasColorTransform() const { return colorTransform != 1; }
  const ZG3Grid& expected(uint16_t band, unsigned outputLevel) const { return wavelets[band].expected[outputLevel]; }
  // What a decoder writes into an integer sample buffer for that band at output level
  // G: expected(band, G) clamped to the dynamic range (a level's low-pass band may
  // overshoot the samples' range). Float images: the coded integers unclamped; the
  // decoder delivers them times the step plus the minimum.
  ZG3Grid delivered(uint16_t band, unsigned outputLevel) const;
  // The image information a header packet of this image carries (32 bit-planes,
  // auxiliary fields at 0, subband table set up).
  std::unique_ptr<Kestrimond::ZG3ImageInfo> makeImageInfo(uint32_t imageNumber) const;
};

// The samples a type holds (float images: the coded integers of the patterns, 0 to
// 4000). Throws std::invalid_argument for a type the synthesiser does not make.
std::pair<int32_t, int32_t> zg3SampleRange(Kestrimond::ZG3DataType type);

// Pattern samples for every band, within the range of the image's sample type (float
// images: coded integers from 0 to 4000).
std::vector<ZG3Grid> zg3PatternBands(const ZG3SynthImageSpec& spec, uint32_t seed);

// Throws std::invalid_argument for samples that do not fit the image description.
ZG3SynthImage zg3SynthesizeImage(const ZG3SynthImageSpec& spec, std::vector<ZG3Grid> samples);

// The naive reference decoder: the inverse colour transform on the coefficients of every
// subband (when asked), then the whole-image inverse wavelet of each band at output
// level G.
std::vector<ZG3Grid> zg3ReferenceDecode(const std::vector<std::vector<ZG3Grid>>& coded, uint8_t levels,
                                        bool colorTransform, int outputLevel);

// The coded planes of one image: [subband][subblock] holds numBands x 32 records,
// band-major (record 32 x band + plane), as the production subblock encoder made them.
struct ZG3SynthPlanes {
  std::vector<std::vector<std::vector<Kestrimond::ZG3PlaneData>>> subblocks;
  // Plane bytes per band over the whole image (without per-plane fields).
  std::vector<uint64_t> bytesPerBand;
  uint64_t presentPlanes = 0;

  std::vector<Kestrimond::ZG3PlaneData>& at(uint8_t subband, uint32_t subblock) { return subblocks[subband][subblock]; }
};

// A subblock of the given size whose coded window is [x0, x1] x [y0, y1].
Kestrimond::ZG3SubblockGeometry zg3Subblock(uint8_t subband, uint16_t width, uint16_t height, int32_t x0, int32_t x1,
                                            int32_t y0, int32_t y1);

// The geometry of a subblock of an image without crop, whose window is the whole
// subblock.
Kestrimond::ZG3SubblockGeometry zg3WholeSubblock(const Kestrimond::ZG3ImageInfo& info, uint8_t subband,
                                                 uint32_t subblock);

// Codes every subblock of the image with the production encoder. Planes from
// keepPlanes on are dropped, which makes the lossy variant of the same image (32
// keeps everything).
ZG3SynthPlanes zg3EncodePlanes(const ZG3SynthImage& image, const Kestrimond::ZG3ImageInfo& info,
                               uint8_t keepPlanes = 32);

// [band][subband]: what a decoder without midpoint reconstruction gets back from planes
// cut at keepPlanes (each magnitude loses the bits that the dropped planes carried).
std::vector<std::vector<ZG3Grid>> zg3TruncatedCoefficients(const ZG3SynthImage& image, uint8_t keepPlanes);

// The (subband, subblock) pairs of an image in planeset order: 1 the pipe order, 5
// subband by subband. Throws std::invalid_argument for other orders.
std::vector<std::pair<uint8_t, uint32_t>> zg3SubblockOrder(const Kestrimond::ZG3ImageInfo& info, uint32_t order);

// A crop as a rewriter makes it: the virtual image is `rect` of the stored image at
// stored level `levelShift` (in that level's coordinates).
struct ZG3SynthCrop {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int8_t levelShift = 0;
};

// The image information of the cropped image: the header's with the crop rectangle,
// level shift and cropped flag set. Throws std::invalid_argument for a rectangle outside
// the stored image at that level or a shift beyond the level count.
std::unique_ptr<Kestrimond::ZG3ImageInfo> zg3MakeCroppedImageInfo(const ZG3SynthImage& image, uint32_t imageNumber,
                                                                  const ZG3SynthCrop& crop);

// Whether a cropped image stores the subband at all: the detail subbands that rebuild
// levels finer than the level shift carry nothing of the virtual image.
bool zg3CroppedSubbandStored(const Kestrimond::ZG3ImageInfo& info, uint8_t subband);

// Codes what a cropped image (info from zg3MakeCroppedImageInfo) keeps: each stored
// subblock over the coefficient window the crop needs (the production geometry); a
// subblock with an empty window, or of a subband zg3CroppedSubbandStored leaves out, has
// every plane skipped.
ZG3SynthPlanes zg3EncodeCroppedPlanes(const ZG3SynthImage& image, const Kestrimond::ZG3ImageInfo& info,
                                      uint8_t keepPlanes = 32);

// [band][subband]: what the planes of zg3EncodeCroppedPlanes decode to: the image's
// coefficients inside the stored windows, zero everywhere else.
std::vector<std::vector<ZG3Grid>> zg3CroppedCoefficients(const ZG3SynthImage& image,
                                                         const Kestrimond::ZG3ImageInfo& info);

}  // namespace kxt
