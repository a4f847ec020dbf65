/*
 * Turns sample grids into wavelet coefficients and coded planes, and computes independently what
 * decoding them should give. zg3SynthesizeImage checks the samples, runs the wavelet per band and
 * applies the colour transform to a copy of the coefficients. makeImageInfo describes the result,
 * and the encoding functions need that description for the subblock layout. The cropped variants
 * follow the same path with a changed description and smaller windows. Reference decoding and the
 * truncated or cropped coefficients start from the same coded grids, so tests can compare them
 * with decoder output.
 */
#include "kxt_zg3Synth.h"

#include <algorithm>
#include <stdexcept>

#include "kxt_zg3ColorTransform.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_ordering.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

using namespace Kestrimond;

namespace kxt {

namespace {

struct ColourCoding {
  uint32_t coding;
  uint32_t transform;
};

// Transform 1 means that the bands are coded as they are, which is the value hasColorTransform
// tests for. For CMYK the transform touches the first three bands, so K goes through the wavelet
// alone.
ColourCoding colourCoding(ZG3ColorSpace space) {
  switch (space) {
    case ZG3_COLORSPACE_RGB:
      return {ZG3_COLORSPACE_YIQ, 10};
    case ZG3_COLORSPACE_CMYK:
      return {ZG3_COLORSPACE_YIQK, 13};
    default:
      return {space, 1};
  }
}

// The float entry bounds the coded integers of the generated patterns. zg3SynthesizeImage replaces
// it with the minimum and maximum it finds, but still calls this function first, so an unsupported
// type is refused there too.
std::pair<int32_t, int32_t> typeRange(ZG3DataType type) {
  switch (type) {
    case ZG3_DATATYPE_UINT8:
      return {0, 255};
    case ZG3_DATATYPE_SINT8:
      return {-128, 127};
    case ZG3_DATATYPE_UINT16:
      return {0, 65535};
    case ZG3_DATATYPE_SINT16:
      return {-32768, 32767};
    case ZG3_DATATYPE_FLOAT32:
      return {0, 4000};
    default:
      throw std::invalid_argument("sample type without a synthesiser range");
  }
}

}  // namespace

std::pair<int32_t, int32_t> zg3SampleRange(ZG3DataType type) { return typeRange(type); }

ZG3SynthImageSpec zg3MakeSpec(uint32_t width, uint32_t height, uint16_t bands, ZG3DataType type, ZG3ColorSpace space,
                              uint8_t levels, uint16_t subblockSize) {
  ZG3SynthImageSpec spec;
  spec.width = width;
  spec.height = height;
  spec.numBands = bands;
  spec.dataType = type;
  spec.colorSpace = space;
  spec.subblockSize = subblockSize;
  spec.wavelet.levels = levels;
  spec.wavelet.randomCorrections = ~0ull;
  // zg3SynthesizeImage wants pairs for float images and none for other types. With this pair a
  // coded 4000 stands for 4000 * 0.5 + 10 = 2010.
  if (type == ZG3_DATATYPE_FLOAT32) spec.quantization.assign(bands, {0.5f, 10.0f});
  return spec;
}

ZG3SynthImageSpec zg3MakeSpec(const ZG3ImageShape& shape) {
  return zg3MakeSpec(shape.width, shape.height, shape.bands, shape.type, shape.space, shape.levels, shape.subblock);
}

std::vector<ZG3Grid> zg3PatternBands(const ZG3SynthImageSpec& spec, uint32_t seed) {
  auto [low, high] = typeRange(spec.dataType);
  std::vector<ZG3Grid> bands;
  // The seed moves on by 977 per band, so the bands are generated from different seeds.
  for (uint16_t b = 0; b < spec.numBands; ++b) bands.push_back(zg3PatternGrid(spec.width, spec.height, low, high, seed + 977 * b));
  return bands;
}

ZG3SynthImage zg3SynthesizeImage(const ZG3SynthImageSpec& spec, std::vector<ZG3Grid> samples) {
  if (samples.size() != spec.numBands || spec.numBands == 0) throw std::invalid_argument("band count");
  for (const ZG3Grid& g : samples) {
    if (g.width != spec.width || g.height != spec.height) throw std::invalid_argument("band size");
  }
  // The first comparison is true when exactly one side holds: float samples without pairs, or
  // pairs with integer samples. The second part catches a wrong number of pairs.
  if ((spec.dataType == ZG3_DATATYPE_FLOAT32) != !spec.quantization.empty() ||
      (!spec.quantization.empty() && spec.quantization.size() != spec.numBands)) {
    throw std::invalid_argument("quantization goes with float samples, one pair per band");
  }
  if (spec.wavelet.levels > ZG3ImageInfo::calcMaxNLev(spec.width, spec.height)) throw std::invalid_argument("levels");

  ZG3SynthImage image;
  image.spec = spec;
  const ColourCoding cc = colourCoding(spec.colorSpace);
  image.codingColorSpace = cc.coding;
  image.colorTransform = cc.transform;
  if (image.hasColorTransform() && spec.numBands < 3) throw std::invalid_argument("colour transform needs 3 bands");

  auto [low, high] = typeRange(spec.dataType);
  // The limits start inverted so that the first sample sets both. Integer images keep the full
  // range of their type, however little of it the samples use.
  if (spec.dataType == ZG3_DATATYPE_FLOAT32) {
    low = INT32_MAX;
    high = INT32_MIN;
  }
  for (const ZG3Grid& g : samples) {
    for (int32_t v : g.values) {
      if (spec.dataType == ZG3_DATATYPE_FLOAT32) {
        low = std::min(low, v);
        high = std::max(high, v);
      } else if (v < low || v > high) {
        throw std::invalid_argument("sample outside its type's range");
      }
    }
  }
  image.rangeMin = low;
  image.rangeMax = high;

  for (uint16_t b = 0; b < spec.numBands; ++b) {
    ZG3WaveletOptions options = spec.wavelet;
    // Each band gets its own seed, so the random corrections of two bands do not come from the
    // same sequence.
    options.seed = spec.wavelet.seed + 7919u * b;
    image.wavelets.push_back(zg3ForwardWavelet(samples[b], options));
    // This is a copy: the colour transform below changes coded in place, while wavelets keeps the
    // untransformed subbands and the expected outputs.
    image.coded.push_back(image.wavelets.back().subbands);
  }
  // The decoder turns Y, I, Q back per coefficient of every subband before the inverse
  // wavelet, so the forward transform runs on the coefficients, not on the samples.
  if (image.hasColorTransform()) {
    // All bands have the same size and level count, so subband s has the same number of values in
    // each of them and one count serves all three.
    for (size_t s = 0; s < image.coded[0].size(); ++s) {
      zg3ForwardColorTransform(image.coded[0][s].values.data(), image.coded[1][s].values.data(),
                               image.coded[2][s].values.data(), image.coded[0][s].values.size());
    }
  }
  // The move comes last because the range scan and the wavelets above still read the samples.
  image.samples = std::move(samples);
  return image;
}

ZG3Grid ZG3SynthImage::delivered(uint16_t band, unsigned outputLevel) const {
  ZG3Grid out = expected(band, outputLevel);
  if (spec.dataType == ZG3_DATATYPE_FLOAT32) return out;
  // For 8-bit unsigned samples, an overshoot of 259 becomes 255 and -3 becomes 0.
  for (int32_t& v : out.values) v = std::clamp(v, rangeMin, rangeMax);
  return out;
}

std::unique_ptr<ZG3ImageInfo> ZG3SynthImage::makeImageInfo(uint32_t imageNumber) const {
  auto info = std::make_unique<ZG3ImageInfo>();
  info->imageNumber = imageNumber;
  info->numLevels = spec.wavelet.levels;
  info->width = int32_t(spec.width);
  info->height = spec.height;
  info->subblockSize = spec.subblockSize;
  info->numBands = spec.numBands;
  info->numBitplanes = 32;
  info->dataType = spec.dataType;
  info->rangeMin = rangeMin;
  info->rangeMax = rangeMax;
  info->colorSpace = spec.colorSpace;
  info->codingColorSpace = codingColorSpace;
  info->colorTransform = colorTransform;
  // The decoder refuses an image whose auxiliary byte and word are not 0; the header
  // carries both unchanged.
  info->aux1 = 0;
  info->aux2 = 0;
  info->auxWord = 0;
  if (!spec.quantization.empty()) {
    std::vector<ZG3ImageInfo::QuantizationInfo> q(spec.numBands);
    for (uint16_t b = 0; b < spec.numBands; ++b) {
      q[b].step = spec.quantization[b].first;
      q[b].minimum = spec.quantization[b].second;
    }
    if (info->setQuantizationInfo(q.data(), false) != 0) throw std::runtime_error("quantization");
  }
  // The table describes how the subbands divide into subblocks, so the size, level count and
  // subblock size have to be filled in before this call.
  if (info->setup_subbands() != 0) throw std::runtime_error("subband table");
  return info;
}

std::vector<ZG3Grid> zg3ReferenceDecode(const std::vector<std::vector<ZG3Grid>>& coded, uint8_t levels,
                                        bool colorTransform, int outputLevel) {
  // The inverse colour transform works in place, so it runs on a copy and the caller's
  // coefficients stay unchanged.
  std::vector<std::vector<ZG3Grid>> bands = coded;
  if (colorTransform) {
    if (bands.size() < 3) throw std::invalid_argument("colour transform needs 3 bands");
    // The colour step has to precede the inverse wavelet, because the forward transform was
    // applied to coefficients. Bands after the third skip it.
    for (size_t s = 0; s < bands[0].size(); ++s) {
      zg3ReferenceInverseColorTransform(bands[0][s].values.data(), bands[1][s].values.data(),
                                        bands[2][s].values.data(), bands[0][s].values.size());
    }
  }
  std::vector<ZG3Grid> out;
  for (const auto& subbands : bands) out.push_back(zg3ReferenceInverseWavelet(subbands, levels, outputLevel));
  return out;
}

// The subblock index is not set here; zg3WholeSubblock fills it in afterwards. The window bounds
// are inclusive.
ZG3SubblockGeometry zg3Subblock(uint8_t subband, uint16_t width, uint16_t height, int32_t x0, int32_t x1, int32_t y0,
                                int32_t y1) {
  ZG3SubblockGeometry g;
  g.subband = subband;
  g.width = width;
  g.height = height;
  g.x0 = x0;
  g.x1 = x1;
  g.y0 = y0;
  g.y1 = y1;
  return g;
}

ZG3SubblockGeometry zg3WholeSubblock(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock) {
  uint16_t width = 0, height = 0;
  info.getSubblockWidthHeight(subband, subblock, width, height);
  // Because the bounds are inclusive, a subblock 64 wide gets the window 0 to 63.
  ZG3SubblockGeometry g = zg3Subblock(subband, width, height, 0, int32_t(width) - 1, 0, int32_t(height) - 1);
  g.subblock = subblock;
  return g;
}

namespace {

// Codes every subblock of the image; with `cropped`, each only over the coefficient
// window the image's crop needs, and subblocks the crop does not use not at all.
ZG3SynthPlanes encodePlanes(const ZG3SynthImage& image, const ZG3ImageInfo& info, uint8_t keepPlanes, bool cropped) {
  const uint16_t bands = image.spec.numBands;
  ZG3SynthPlanes out;
  out.subblocks.resize(info.numSubbands);
  out.bytesPerBand.assign(bands, 0);
  for (uint8_t s = 0; s < info.numSubbands; ++s) {
    const ZG3ImageInfo::SubbandInfo& sb = info.getSubbands()[s];
    const uint32_t count = uint32_t(sb.numSubblockRows) * sb.numSubblockCols;
    out.subblocks[s].resize(count);
    std::vector<int32_t*> coefs(bands);
    // The encoder's parameter is a pointer to non-const, hence the cast. Each pointer addresses
    // the whole subband, and the encoder receives the row stride and the subblock's origin
    // separately.
    for (uint16_t b = 0; b < bands; ++b) coefs[b] = const_cast<int32_t*>(image.coded[b][s].values.data());
    MSE_LUT lut;
    // The weight depends only on the subband, so one table serves all of its subblocks and bands.
    lut.setWeight(MSE_LUT::band_weight(s));
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<ZG3PlaneData>& records = out.subblocks[s][i];
      // The records are sized before the skip below, so a skipped subblock still has its 32 per
      // band and indexing by band and plane works there as well.
      records.resize(size_t(bands) * 32);
      const SubblockImageInfo geometry = cropped ? SubblockImageInfo(info, s, i, bands)
                                                 : SubblockImageInfo(zg3WholeSubblock(info, s, i), bands);
      if (cropped && (geometry.windowEmpty() || !zg3CroppedSubbandStored(info, s))) continue;  // all planes skipped
      uint16_t row, col, w, h;
      info.getSubblockInfo(s, i, row, col, w, h);
      // The origin is in coefficients of the subband: with 64-wide subblocks, row 1 and column 2
      // start at x = 128, y = 64.
      SubblockEncode encoder(geometry, coefs.data(), records.data(), int(sb.width), int(col) * info.subblockSize,
                             int(row) * info.subblockSize);
      if (encoder.encode(lut, false) != 0) throw std::runtime_error("subblock encoding");
      for (uint16_t b = 0; b < bands; ++b) {
        for (unsigned p = 0; p < 32; ++p) {
          ZG3PlaneData& plane = records[32 * size_t(b) + p];
          // The subblock is encoded in full and cut afterwards. Clearing comes before the presence
          // test, so dropped planes do not enter the byte and plane totals.
          if (p >= keepPlanes) plane.clear();
          if (!plane.isPresent()) continue;
          out.bytesPerBand[b] += plane.length;
          ++out.presentPlanes;
        }
      }
    }
  }
  return out;
}

}  // namespace

ZG3SynthPlanes zg3EncodePlanes(const ZG3SynthImage& image, const ZG3ImageInfo& info, uint8_t keepPlanes) {
  return encodePlanes(image, info, keepPlanes, false);
}

std::vector<std::vector<ZG3Grid>> zg3TruncatedCoefficients(const ZG3SynthImage& image, uint8_t keepPlanes) {
  std::vector<std::vector<ZG3Grid>> out = image.coded;
  // Nothing is dropped from 32 on, and above 32 the shift count below would be negative.
  if (keepPlanes >= 32) return out;
  // Plane p carries the bit of value 2^(31 - p): keeping planes 0 .. keepPlanes - 1
  // keeps the bits from 2^(32 - keepPlanes) up.
  const uint32_t mask = ~((uint32_t(1) << (32 - keepPlanes)) - 1);
  for (auto& band : out) {
    for (ZG3Grid& g : band) {
      for (int32_t& v : g.values) {
        // The cut applies to the magnitude, so values move towards zero on both sides. With
        // keepPlanes 28 the low four bits go: 37 becomes 32 and -37 becomes -32, whereas masking
        // the two's complement form of -37 would give -48.
        uint32_t m = (v < 0 ? 0u - uint32_t(v) : uint32_t(v)) & mask;
        v = v < 0 ? -int32_t(m) : int32_t(m);
      }
    }
  }
  return out;
}

// Order 5 lists the subblocks directly from the subband table. Order 1 asks the pipe ordering for
// the subband, row and column at each position, counting up to the image's number of subblocks.
std::vector<std::pair<uint8_t, uint32_t>> zg3SubblockOrder(const ZG3ImageInfo& info, uint32_t order) {
  std::vector<std::pair<uint8_t, uint32_t>> out;
  if (order == 5) {
    for (uint8_t s = 0; s < info.numSubbands; ++s) {
      const ZG3ImageInfo::SubbandInfo& sb = info.getSubbands()[s];
      for (uint32_t i = 0; i < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++i) out.emplace_back(s, i);
    }
    return out;
  }
  if (order != 1) throw std::invalid_argument("planeset order");
  auto pipe = OrderingPipe::create(info.subblockSize, info.numLevels, info.height, uint32_t(info.width));
  if (!pipe) throw std::runtime_error("pipe order");
  for (uint64_t pos = 0; pos < info.numSubblocks; ++pos) {
    uint8_t s;
    uint32_t row, col;
    if (!pipe->invert_ordering(pos, s, row, col)) throw std::runtime_error("pipe order position");
    // Row and column become the row-major index used for the subblock lists: row 2, column 3 in a
    // subband of 8 columns is 19.
    out.emplace_back(s, row * info.getSubbands()[s].numSubblockCols + col);
  }
  return out;
}

std::unique_ptr<ZG3ImageInfo> zg3MakeCroppedImageInfo(const ZG3SynthImage& image, uint32_t imageNumber,
                                                      const ZG3SynthCrop& crop) {
  auto info = image.makeImageInfo(imageNumber);
  // The shift is checked first because the loop below halves the size once per level.
  if (crop.levelShift < 0 || crop.levelShift > int(info->numLevels)) throw std::invalid_argument("level shift");
  int64_t w = info->width, h = info->height;
  for (int8_t l = 0; l < crop.levelShift; ++l) {
    // Each level rounds up, so an odd size keeps its last sample: a width of 13 becomes 7 and then
    // 4 at level shift 2.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // The bounds are inclusive and refer to the reduced size. A default ZG3SynthCrop, whose x1 and
  // y1 are -1, is refused here.
  if (crop.x0 < 0 || crop.y0 < 0 || crop.x0 > crop.x1 || crop.y0 > crop.y1 || crop.x1 >= w || crop.y1 >= h)
    throw std::invalid_argument("crop rectangle");
  info->cropRect = ZG3Rect(crop.x0, crop.y0, crop.x1, crop.y1);
  info->levelShift = crop.levelShift;
  // A rectangle that covers the whole image at shift 0 leaves the flag false. Comparing with the
  // unreduced size is enough, since a shift other than 0 already makes the flag true.
  info->cropped = crop.levelShift != 0 || crop.x0 != 0 || crop.y0 != 0 || crop.x1 != info->width - 1 ||
                  crop.y1 != int32_t(info->height) - 1;
  // makeImageInfo has already set up the table for the whole image; it is set up again now that
  // the crop fields are filled in.
  if (info->setup_subbands() != 0) throw std::runtime_error("subband table");
  return info;
}

bool zg3CroppedSubbandStored(const ZG3ImageInfo& info, uint8_t subband) {
  // Subband k >= 1 holds coefficients on the grid of stored level numLevels - (k - 1) / 4
  // (subband 0 those of the coarsest). A low-pass correction (k mod 4 = 1) is added to
  // the image of its own level, so it matters down to the level shift; the detail
  // subbands rebuild the next finer level, so only above it.
  if (subband == 0) return true;
  // With 5 levels and a level shift of 2, subbands 13 to 16 belong to level 2: 13 is a correction
  // and is stored, 14 to 16 are not. Subband 12 belongs to level 3 and is stored.
  const int level = int(info.numLevels) - (int(subband) - 1) / 4;
  return subband % 4 == 1 ? level >= int(info.levelShift) : level > int(info.levelShift);
}

ZG3SynthPlanes zg3EncodeCroppedPlanes(const ZG3SynthImage& image, const ZG3ImageInfo& info, uint8_t keepPlanes) {
  return encodePlanes(image, info, keepPlanes, true);
}

// Starts from empty grids of the same sizes and copies in only what the windows cover. The two
// skip tests mirror those in encodePlanes, so a change to one has to be made in the other, or the
// expected coefficients no longer match the planes.
std::vector<std::vector<ZG3Grid>> zg3CroppedCoefficients(const ZG3SynthImage& image, const ZG3ImageInfo& info) {
  std::vector<std::vector<ZG3Grid>> out;
  for (const auto& band : image.coded) {
    std::vector<ZG3Grid> subbands;
    for (const ZG3Grid& g : band) subbands.emplace_back(g.width, g.height);
    out.push_back(std::move(subbands));
  }
  for (uint8_t s = 0; s < info.numSubbands; ++s) {
    if (!zg3CroppedSubbandStored(info, s)) continue;
    const ZG3ImageInfo::SubbandInfo& sb = info.getSubbands()[s];
    for (uint32_t i = 0; i < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++i) {
      ZG3SubblockGeometry g;
      if (zg3SubblockGeometryOf(info, s, i, g) != 0) throw std::runtime_error("subblock geometry");
      if (g.windowEmpty()) continue;
      uint16_t row, col, w, h;
      info.getSubblockInfo(s, i, row, col, w, h);
      // Window coordinates count from the subblock's corner, so the origin is added to reach the
      // subband grid: x0 = 3 in column 1 of 64-wide subblocks is coefficient column 67.
      const uint32_t ox = uint32_t(col) * info.subblockSize, oy = uint32_t(row) * info.subblockSize;
      for (size_t b = 0; b < out.size(); ++b) {
        // Both ends of the window belong to it, hence the comparisons with <=.
        for (int32_t y = g.y0; y <= g.y1; ++y)
          for (int32_t x = g.x0; x <= g.x1; ++x)
            out[b][s].at(ox + uint32_t(x), oy + uint32_t(y)) = image.coded[b][s].at(ox + uint32_t(x), oy + uint32_t(y));
      }
    }
  }
  return out;
}

}  // namespace kxt
