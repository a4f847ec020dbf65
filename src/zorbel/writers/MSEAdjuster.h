// Distortion weighting of coded planes for the rewriters: turns a plane's stored
// 16-bit estimate into a value weighted by colour band, resolution level, region and
// scene coverage, and answers per subblock whether it carries the scene and whether it
// must be coded again. Also the mask locator, which follows a pixel mask through the
// wavelet levels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_mask.h"
#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"

namespace Kestrimond {

class KXIMaskSource;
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

// Sorts the runs, merges those that overlap and makes them row `row` of the mask (an
// empty list leaves the row empty). 0, or 2012.
KX_STATUS zg3SetMaskRow(KXIMask& mask, uint32_t row, std::vector<KXIMask::Run>& runs);

// A locator over an arbitrary pixel mask: one mask per subband in the subband's own
// coefficients, derived level by level from the mask of the image, each widened by
// what the synthesis filters reach.
class ZG3SubblockMaskLocator : public ZG3SubblockLocator {
public:
  explicit ZG3SubblockMaskLocator(const ZG3ImageInfo& source);
  ~ZG3SubblockMaskLocator() override;

  // The mask of the image at startLevel, carried down to endLevel (levels of the
  // virtual image). 0; 2009 for levels beyond the image; 2012 when the masks cannot be
  // had; the mask source's status.
  KX_STATUS setMask(KXIMaskSource& source, unsigned char startLevel, unsigned char endLevel);

  bool subblockSupportsScene(const ZG3PlaneDesc& key) const override;
  bool subblockPartiallySupportsScene(const ZG3PlaneDesc& key) const override;
  float subblockLocalWeight(const ZG3PlaneDesc& key) const override;
  KX_STATUS subblockZeroCoef(const ZG3PlaneDesc& key, int32_t* const* coefficients, uint16_t bands) const override;
  KX_STATUS subblockMergeCoef(const ZG3PlaneDesc& key, int32_t* const* destination, int32_t, int32_t, int32_t, int32_t,
                              const int32_t* const* source, int32_t, int32_t, int32_t, int32_t,
                              uint16_t bands) const override;

  // The mask of a subband; empty outside the levels.
  const KXIMask* getSubbandMask(unsigned subband) const;

  // One step of the pyramid: the mask of the half-size band of phases (px, py) of a
  // W x H mask (phase 1: the larger half).
  static KX_STATUS deriveMask(const KXIMask& from, int32_t width, int32_t height, int px, int py, KXIMask& out);

private:
  // The subblock's rectangle in its subband and the subband's mask; false when the
  // subband is not used or the rectangle misses the mask's support.
  bool subblockRect(const ZG3PlaneDesc& key, ZG3Rect& rect, const KXIMask*& mask) const;

  std::unique_ptr<KXIMask[]> m_masks;
  uint32_t m_numMasks = 0;
};

}  // namespace Kestrimond
