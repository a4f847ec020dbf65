// Distortion weighting of coded planes for the rewriters: turns a plane's stored
// 16-bit estimate into a value weighted by colour band, resolution level, region and
// scene coverage, and answers per subblock whether it carries the scene and whether it
// must be coded again.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"

namespace Kestrimond {

class ZG3PlaneDesc;

class MSEAdjuster {
public:
  explicit MSEAdjuster(const ZG3ImageInfo& source);
  virtual ~MSEAdjuster() = default;

  // Stores the parameters and builds the per-subband level weights; 2012 when they
  // cannot be allocated. subbandWeights (numSubbands x numBands, not owned) replaces
  // the colour and level weighting when given.
  KX_STATUS setCompressionParameters(float frequencyBalance, float weight, float kWeight, float nominalization,
                                     float* subbandWeights);
  void setSubblockLocator(ZG3SubblockLocator* locator, bool localWeighting);
  void setROIWeight(float weight, bool localWeighting);

  bool subblockSupportsScene(const ZG3PlaneDesc& desc) const;
  bool subblockNeedsRecoding(const ZG3PlaneDesc& desc) const;
  float nominalMSE(const ZG3PlaneDesc& desc) const;
  float computeWeightedMSE(float mse, const ZG3PlaneDesc& desc) const;
  // The value is the upper half of the float's bits.
  float computeWeightedMSE(unsigned short value, const ZG3PlaneDesc& desc) const;

  ZG3SubblockLocator* getLocator() const { return locator; }
  bool isCropped() const { return cropped; }
  bool isLocalWeighting() const { return localWeighting; }
  bool isROIMode() const { return roiMode; }
  bool areLevelsChanged() const { return levelsChanged; }
  float getROIWeight() const { return roiWeight; }
  float getLevelWeight(unsigned subband) const;

  static float valueToFloat(unsigned short value);

private:
  const ZG3ImageInfo& info;
  float frequencyBalance = 0, weight = 0, kWeight = 0, nominalization = 0;
  float* subbandWeights = nullptr;
  bool isYIQ = false;
  bool hasK = false;
  std::unique_ptr<float[]> levelWeights;
  bool cropped = false;
  bool localWeighting = false;
  bool roiMode = false;
  bool levelsChanged = false;
  float roiWeight = 1.0f;
  ZG3SubblockLocator* locator = nullptr;
};

}  // namespace Kestrimond
