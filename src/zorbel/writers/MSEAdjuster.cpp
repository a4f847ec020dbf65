#include "zorbel/writers/MSEAdjuster.h"

#include <cstring>
#include <new>

#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

namespace Kestrimond {

namespace {

// The luminance weight and the chrominance attenuation of YIQ-coded images.
const float kYIQWeights[4] = {1.0f, 0.509117f, 0.509117f, 1.0f};

bool sameRect(const ZG3Rect& a, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return a.x0 == x0 && a.y0 == y0 && a.x1 == x1 && a.y1 == y1;
}

}  // namespace

MSEAdjuster::MSEAdjuster(const ZG3ImageInfo& source) : info(source) {
  isYIQ = source.colorSpace == ZG3_COLORSPACE_YIQ || source.colorSpace == ZG3_COLORSPACE_YIQK;
  hasK = source.colorSpace == ZG3_COLORSPACE_YIQK || source.colorSpace == ZG3_COLORSPACE_CMYK ||
         source.colorSpace == ZG3_COLORSPACE_RGBK;
}

float MSEAdjuster::valueToFloat(unsigned short value) {
  const uint32_t bits = static_cast<uint32_t>(value) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

KX_STATUS MSEAdjuster::setCompressionParameters(float frequencyBalance_, float weight_, float kWeight_,
                                                float nominalization_, float* subbandWeights_) {
  frequencyBalance = frequencyBalance_;
  weight = weight_;
  kWeight = kWeight_;
  nominalization = nominalization_;
  subbandWeights = subbandWeights_;
  const unsigned n = info.numSubbands ? info.numSubbands : 1;
  levelWeights.reset(new (std::nothrow) float[n]);
  if (!levelWeights) return KX_STS_ZorbelOutOfMemory;
  levelWeights[0] = 1.0f;
  for (unsigned s = 1; s < n; ++s) {
    float w = 1.0f;
    for (unsigned k = (s - 1) / 4; k > 0; --k) w /= frequencyBalance;
    levelWeights[s] = w;
  }
  return KX_STS_Success;
}

float MSEAdjuster::getLevelWeight(unsigned subband) const {
  return levelWeights && subband < (info.numSubbands ? info.numSubbands : 1u) ? levelWeights[subband] : 1.0f;
}

void MSEAdjuster::setSubblockLocator(ZG3SubblockLocator* newLocator, bool local) {
  locator = newLocator;
  if (locator) {
    cropped = !sameRect(locator->getScene(), 0, 0, info.width - 1, int32_t(info.height) - 1);
    localWeighting = local;
    roiMode = false;
    levelsChanged = locator->getFirstLevel() != 0;
  } else {
    cropped = localWeighting = roiMode = levelsChanged = false;
    roiWeight = 1.0f;
  }
}

void MSEAdjuster::setROIWeight(float w, bool local) {
  roiMode = false;
  if (w > 0 && w != 1.0f) {
    roiWeight = w;
    localWeighting = local;
    roiMode = !localWeighting;
  } else {
    roiWeight = 1.0f;
  }
}

bool MSEAdjuster::subblockSupportsScene(const ZG3PlaneDesc& desc) const {
  if (!locator || roiMode) return true;
  if (!locator->isSubbandUsedToDecode(desc.subband)) return false;
  return cropped ? locator->subblockSupportsScene(desc) : true;
}

bool MSEAdjuster::subblockNeedsRecoding(const ZG3PlaneDesc& desc) const {
  return localWeighting && locator && locator->subblockPartiallySupportsScene(desc);
}

float MSEAdjuster::nominalMSE(const ZG3PlaneDesc& desc) const {
  uint16_t w = 0, h = 0;
  info.getSubblockWidthHeight(desc.subband, desc.subblock, w, h);
  float scale = 1.0f;
  for (int i = desc.plane; i < 31; ++i) scale *= 4.0f;
  return (float(w) * float(h) / 24.0f) * MSE_LUT::band_weight(desc.subband) * scale;
}

float MSEAdjuster::computeWeightedMSE(unsigned short value, const ZG3PlaneDesc& desc) const {
  return computeWeightedMSE(valueToFloat(value), desc);
}

float MSEAdjuster::computeWeightedMSE(float x, const ZG3PlaneDesc& desc) const {
  if (roiMode) {
    if (locator && locator->subblockSupportsScene(desc)) x *= locator->subblockLocalWeight(desc) * roiWeight;
  } else if (localWeighting && locator) {
    x *= locator->subblockLocalWeight(desc);
  }
  if (nominalization != 0) {
    const float n = nominalization;
    const float t = n * n * (3 - 2 * n);
    x = x * (1 - t) + nominalMSE(desc) * t;
  }
  const unsigned c = desc.component;
  if (isYIQ && c <= 2) x *= kYIQWeights[c] * kYIQWeights[c];
  if (subbandWeights) return x * subbandWeights[size_t(desc.subband) * info.numBands + c];
  if (isYIQ && c == 0) x *= weight;
  if (hasK && c == 3) x *= kWeight;
  return x * getLevelWeight(desc.subband);
}

}  // namespace Kestrimond
