// The frame of a ZG3/ZG4 rewrite: the settings of one image's rewrite (target size,
// band groups, weights, crop or mask, levels, icon bias) and the algorithm they choose;
// the walk over every subblock in planeset order that feeds the algorithm the stored
// planes; and the lossless algorithm, which keeps every plane. Planes that are copied
// go out exactly as stored (still enciphered for a locked image); planes coded again
// are enciphered with the image's lock before they reach the plane writer.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_mask.h"
#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"
#include "zg3/zg3_planeKey.h"
#include "zorbel/writers/MSEAdjuster.h"
#include "zorbel/writers/zg3_optimizerDefaults.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

namespace Kestrimond {

class KXIMaskSource;
class KXIProgressDelegate;
class KXIInterruptDelegate;
class KXLock;
class ZG3PlaneStoreClient;
class ZG3PlaneWriter;
class ZG3OptAlg;
class ZG3OptVisitor;

// Progress and interrupt reporting of the walk: reports on the first call and then on
// every (chock + 1)-th.
class ZG3StatusDelegate {
public:
  ZG3StatusDelegate(KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt)
      : progress(progress), interrupt(interrupt) {}

  void setStepSize(double s) {
    step = s;
    done_ = 0;
  }
  void setProgressChock(unsigned c) {
    chock = c;
    countdown = 1;
  }
  KX_STATUS updateStatus();
  KX_STATUS done();
  double getProgress() const { return done_; }
  unsigned getChock() const { return chock; }

private:
  KXIProgressDelegate* progress;
  KXIInterruptDelegate* interrupt;
  double step = 0;
  double done_ = 0;
  unsigned chock = 0;
  unsigned countdown = 1;
};

struct Conglomeration;

// One band of one subblock with its 32 planes, handed to an algorithm. The rate
// allocators cut it into groups of consecutive planes of falling slope and keep the
// planes up to a truncation point.
class OptComponent {
public:
  // Takes the 32 plane records over (they are left absent).
  OptComponent(const ZG3ImageInfo& info, const ZG3PlaneDesc& desc, ZG3PlaneData* planes, ZG3OptAlg& alg);
  const ZG3PlaneDesc& getDesc() const { return desc; }
  ZG3PlaneData* getPlanes() { return planes; }

  // The first plane after from that carries a value (client mode: a value and no
  // data), 32 when none; passedOver is 1 when planes lay in between.
  int nextRealPlane(int from, int& passedOver) const;
  // Bytes plane p adds to the planeset body.
  uint64_t planeCost(int p, int passedOver) const;
  // The group starting after plane from that fits in budget; null when none.
  std::unique_ptr<Conglomeration> conglomerationAt(int from, uint64_t budget);
  // Commits the last computed group, then computes the next.
  std::unique_ptr<Conglomeration> nextConglomeration(uint64_t budget);
  // Computes again, from the truncation point, the group after it.
  std::unique_ptr<Conglomeration> breakCurrentConglomeration(uint64_t budget);
  // Every plane with data or a value, the others skipped.
  KX_STATUS writeComponentToPIF();
  // The same up to the truncation point, every later plane skipped.
  KX_STATUS writeTruncatedComponentToPIF();

  uint64_t index = 0;
  int truncationPoint = -1;
  int groupEnd = -1;
  int firstValuedPlane = 32;
  uint32_t overhead = 0;

private:
  bool isReal(int p) const;

  const ZG3ImageInfo& info;
  ZG3PlaneDesc desc;
  ZG3OptAlg& alg;
  ZG3PlaneData planes[32];
};

// A group of consecutive planes of one component: their weighted distortion per byte,
// its code (the upper 16 bits of the slope as a float) and their bytes.
struct Conglomeration {
  OptComponent* component = nullptr;
  double slope = 0;
  uint16_t code = 0;
  uint64_t size = 0;
};

// The upper 16 bits of a slope as a float.
uint16_t zg3SlopeCode(double slope);

// The settings of one image's rewrite. The target info starts as a copy of the source
// info; the options change its subblock size, order, style and value storage.
class ZG3OptimizationDriver {
public:
  // Throws KXUtilException(8) when the image information cannot be copied.
  ZG3OptimizationDriver(KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt, const ZG3ImageInfo& source);
  ~ZG3OptimizationDriver();
  ZG3OptimizationDriver(const ZG3OptimizationDriver&) = delete;
  ZG3OptimizationDriver& operator=(const ZG3OptimizationDriver&) = delete;

  static float getDefaultWeight() { return ZG3OptimizerDefaults::WEIGHT; }
  static float getDefaultKWeight() { return ZG3OptimizerDefaults::KWEIGHT; }
  static float getDefaultFrequencyBalance() { return ZG3OptimizerDefaults::FREQUENCY_BALANCE; }
  static float getDefaultNominalization() { return ZG3OptimizerDefaults::NOMINALIZATION; }
  static bool getDefaultUsePipeFilter() { return ZG3OptimizerDefaults::USE_PIPE_FILTER; }

  int64_t getFilesizeTarget() const { return filesizeTarget; }
  void setFilesizeTarget(int64_t bytes) { filesizeTarget = bytes; }
  float getWeight() const { return weight; }
  void setWeight(float v) { weight = v; }
  float getKWeight() const { return kWeight; }
  void setKWeight(float v) { kWeight = v; }
  float getFrequencyBalance() const { return frequencyBalance; }
  void setFrequencyBalance(float v) { frequencyBalance = v; }
  float getNominalization() const { return nominalization; }
  void setNominalization(float v) { nominalization = v; }
  float* getSubbandWeights() const { return subbandWeights; }
  void setSubbandWeights(float* w) { subbandWeights = w; }
  bool getUsePipeFilter() const { return usePipeFilter; }
  void setUsePipeFilter(bool v) { usePipeFilter = v; }
  float getROIWeight() const { return roiWeight; }
  // 2009 for a negative weight.
  KX_STATUS setROIWeight(float w);

  uint16_t getNumGroups() const { return numGroups; }
  const uint16_t* getBandMap() const { return bandMap.get(); }
  const int64_t* getGroupTargets() const { return groupTargets.get(); }
  // Replaces groups, map (one entry per band) and targets; the file size target becomes
  // their sum. 2009 for a map entry not below numGroups (nothing changes then); 2012.
  KX_STATUS setGroupsizeTarget(uint16_t numGroups, const uint16_t* bandMap, const int64_t* targets);

  // The scene as a rectangle of the image at startLevel, over the levels up to
  // endLevel; the locator is kept only when it narrows the image.
  KX_STATUS setNewSupport(const ZG3Rect& rect, uint8_t startLevel, uint8_t endLevel, bool localWeighting);
  KX_STATUS setNewMask(KXIMaskSource& mask, uint8_t startLevel, uint8_t endLevel, bool localWeighting);
  // The whole image without its n finest levels.
  KX_STATUS setRemoveLevels(uint8_t n);
  // The bias added to band 0 of subband 0, where the mask (when given) covers the image.
  KX_STATUS setIconBias(int bias, KXIMaskSource* source);

  // 4 with band groups; else 3 without a size target; else 2 for the two-pass switch;
  // else 1.
  int getOptType() const;
  // Null for a type without an algorithm here or when memory runs out.
  ZG3OptAlg* createOptAlg(int type, ZG3PlaneWriter* writer, const ZG3PlaneStoreClient* client);
  static ZG3OptAlg* createOptAlg(ZG3OptimizationDriver* driver, ZG3OptimizationDriver* roiDriver,
                                 ZG3PlaneWriter* writer, const ZG3PlaneStoreClient* client);

  const ZG3ImageInfo& getSourceInfo() const { return *sourceInfo; }
  ZG3ImageInfo& getTargetInfo() { return targetInfo; }
  const ZG3ImageInfo& getTargetInfo() const { return targetInfo; }
  const ZG3Rect& getNewSupport() const { return newSupport; }
  uint8_t getTargetCropLevel() const { return targetCropLevel; }
  bool isCropped() const { return cropped; }
  bool areLevelsChanged() const { return levelsChanged; }
  int getIconBias() const { return iconBias; }
  KXIMask* getIconMasks() const { return iconMasks.get(); }
  ZG3SubblockLocator* getLocator() const { return locator.get(); }

  // The source's support and level: its crop when it is cropped, else the whole image.
  static ZG3Rect sourceSupport(const ZG3ImageInfo& info);

private:
  const ZG3ImageInfo& geometryInfo() const;
  KX_STATUS keepLocator(std::unique_ptr<ZG3SubblockLocator> newLocator, bool localWeighting, bool always);

  KXIProgressDelegate* progress;
  KXIInterruptDelegate* interrupt;
  const ZG3ImageInfo* sourceInfo;
  ZG3ImageInfo targetInfo;
  ZG3Rect newSupport;
  bool cropped = false;
  bool localWeighting = false;
  uint8_t targetCropLevel;
  bool levelsChanged = false;
  int64_t filesizeTarget = 0;
  uint16_t numGroups = 0;
  std::unique_ptr<uint16_t[]> bandMap;
  std::unique_ptr<int64_t[]> groupTargets;
  float weight = ZG3OptimizerDefaults::WEIGHT;
  float kWeight = -1.0f;
  float frequencyBalance = ZG3OptimizerDefaults::FREQUENCY_BALANCE;
  float nominalization = ZG3OptimizerDefaults::NOMINALIZATION;
  float* subbandWeights = nullptr;
  bool usePipeFilter = ZG3OptimizerDefaults::USE_PIPE_FILTER;
  float roiWeight = 1.0f;
  std::unique_ptr<ZG3SubblockLocator> locator;
  int iconBias = 0;
  std::unique_ptr<KXIMask[]> iconMasks;
};

// The base of the rewriting algorithms: plane forwarding, re-coding and icon bias.
class ZG3OptAlg {
public:
  explicit ZG3OptAlg(unsigned passes) : passes(passes) {}
  virtual ~ZG3OptAlg();
  ZG3OptAlg(const ZG3OptAlg&) = delete;
  ZG3OptAlg& operator=(const ZG3OptAlg&) = delete;

  virtual KX_STATUS processSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                    bool needsRecoding);
  // Null when memory runs out; the visitor is the caller's.
  virtual ZG3OptVisitor* createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                            ZG3StatusDelegate& status) = 0;
  virtual void adjustTargetFilesize(int64_t bytes);
  virtual void useTargetFilesizeAdjustment(bool on) { adjustTarget = on; }
  virtual void setIsClientOpt(bool on) { isClientOpt = on; }
  virtual KX_STATUS processComponent(OptComponent* component) = 0;

  KX_STATUS init(const ZG3ImageInfo* source, const ZG3ImageInfo* target, ZG3PlaneWriter* writer, int64_t target_);
  void setMSEAdjuster(MSEAdjuster* adjuster, bool owned);
  void setIconBias(int bias, KXIMask* masks) {
    iconBias = bias;
    iconMasks = masks;
  }
  // The lock that enciphers planes coded again (the source image's; null for an
  // unlocked image).
  void setLock(KXLock* l) { lock = l; }
  KXLock* getLock() const { return lock; }

  KX_STATUS writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& plane);
  KX_STATUS writeSkippedPlane();
  KX_STATUS writeSkippedPlanes(uint64_t n);

  bool subblockSupportsScene(const ZG3PlaneDesc& desc) const;
  bool subblockNeedsRecoding(const ZG3PlaneDesc& desc) const;
  bool subblockNeedsIconBias(const ZG3PlaneDesc& desc) const { return iconBias != 0 && desc.subband == 0; }
  // Whether the walk loads the subblock deciphered: when it is coded again here.
  virtual bool subblockNeedsDecryption(const ZG3PlaneDesc& desc, bool needsRecoding) const {
    return needsRecoding || subblockNeedsIconBias(desc);
  }
  float computeWeightedMSE(float mse, const ZG3PlaneDesc& desc) const;
  float computeWeightedMSE(unsigned short value, const ZG3PlaneDesc& desc) const;

  // Decodes (with reconstruction) into one subblock-sized array per band; the window
  // comes back in x0..y1.
  KX_STATUS decodeSubblock(const ZG3PlaneDesc& desc, const ZG3PlaneData* planes, const ZG3ImageInfo& info,
                           int32_t* const* coefs, uint16_t numBands, int32_t& x0, int32_t& x1, int32_t& y0,
                           int32_t& y1);
  KX_STATUS encodeSubblock(const ZG3PlaneDesc& desc, int32_t* const* coefs, const ZG3ImageInfo& info, bool skip,
                           ZG3PlaneData* planes, uint16_t numBands);
  // Decodes, clears what lies outside the scene and codes with the target geometry;
  // no band keeps more planes than it had.
  KX_STATUS recodeSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands);
  KX_STATUS applyIconBias(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands);
  // Enciphers every present plane of a subblock coded again, when the image is locked.
  KX_STATUS lockPlanes(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands);

  unsigned getPasses() const { return passes; }
  // A plain walk over this algorithm writing to its plane writer; null when memory runs out.
  ZG3OptVisitor* makeVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client, ZG3StatusDelegate& status);
  int64_t getTarget() const { return target; }
  uint64_t getComponentCount() const { return componentCount; }
  const ZG3ImageInfo* getSourceInfo() const { return sourceInfo; }
  const ZG3ImageInfo* getTargetInfo() const { return targetInfo; }
  MSEAdjuster* getAdjuster() const { return adjuster; }
  bool getIsClientOpt() const { return isClientOpt; }

protected:
  unsigned passes;
  bool isClientOpt = false;
  const ZG3ImageInfo* sourceInfo = nullptr;
  const ZG3ImageInfo* targetInfo = nullptr;
  ZG3PlaneWriter* planeWriter = nullptr;
  int64_t target = INT64_MAX;
  uint64_t componentCount = 0;
  uint64_t componentIndex = 0;
  MSEAdjuster* adjuster = nullptr;
  bool ownsAdjuster = false;
  bool adjustTarget = true;
  std::unique_ptr<MSE_LUT> lut;
  int iconBias = 0;
  KXIMask* iconMasks = nullptr;
  KXLock* lock = nullptr;
};

// Keeps every plane of every component.
class ZG3OptAlgLossless : public ZG3OptAlg {
public:
  ZG3OptAlgLossless() : ZG3OptAlg(1) {}
  ZG3OptVisitor* createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                    ZG3StatusDelegate& status) override;
  KX_STATUS processComponent(OptComponent* component) override;
};

// The walk over all subblocks of the target image in planeset order.
class ZG3OptVisitor {
public:
  ZG3OptVisitor(uint32_t order, uint32_t style, ZG3PlaneWriter* writer, ZG3OptAlg& alg, ZG3PlaneStoreClient& client,
                ZG3StatusDelegate& status);
  virtual ~ZG3OptVisitor() = default;

  virtual KX_STATUS visitPlanesInSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                          const ZG3ImageInfo& target);
  KX_STATUS visitPlanes();
  KX_STATUS loadSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands, bool decrypt);
  ZG3OptAlg& getAlgorithm() const { return alg; }

protected:
  uint32_t order;
  uint32_t style;
  ZG3PlaneWriter* writer;
  ZG3OptAlg& alg;
  ZG3PlaneStoreClient& client;
  ZG3StatusDelegate& status;
};

class ZG3OptVisitorLossless : public ZG3OptVisitor {
public:
  using ZG3OptVisitor::ZG3OptVisitor;
  KX_STATUS visitPlanesInSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                  const ZG3ImageInfo& target) override;
};

}  // namespace Kestrimond
