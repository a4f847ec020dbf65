// The settings of one image's rewrite as the front ends set them: a main optimization
// driver and an optional region-of-interest driver, with the refusals of settings that
// the source cannot honour.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geomRect.h"
#include "support/kx_status.h"
#include "zg3/zg3_tool.h"
#include "zorbel/writers/zg3_optimizationDriver.h"

namespace Kestrimond {

class KXIMaskSource;
class ZG3ImageInfo;

class ZG3CompressionOptions : public ZG3Tool {
public:
  explicit ZG3CompressionOptions(bool orderOneOnly) : orderOneOnly(orderOneOnly) {}
  virtual ~ZG3CompressionOptions();
  ZG3CompressionOptions(const ZG3CompressionOptions&) = delete;
  ZG3CompressionOptions& operator=(const ZG3CompressionOptions&) = delete;

  // Keeps info and makes the main driver (order and style at their defaults); 2012.
  KX_STATUS setupOptimizationDrivers(const ZG3ImageInfo* info);

  static bool getDefaultMSEStorage() { return ZG3OptimizerDefaults::MSE_STORAGE; }
  static int getDefaultOptimizerType() { return ZG3OptimizerDefaults::OPTIMIZER_TYPE; }
  static int getDefaultPlanesetStyle() { return ZG3OptimizerDefaults::PLANESET_STYLE; }
  static int getDefaultPlanesetOrder() { return ZG3OptimizerDefaults::PLANESET_ORDER; }
  static unsigned short getMinSubblockSize() { return 5; }
  unsigned short getDefaultSubblockSize() const;
  virtual unsigned short getMaxSubblockSize() const = 0;
  static float getDefaultOptimizerWeight() { return ZG3OptimizationDriver::getDefaultWeight(); }
  static float getDefaultOptimizerKWeight() { return ZG3OptimizationDriver::getDefaultKWeight(); }
  static float getDefaultOptimizerFrequencyBalance() { return ZG3OptimizationDriver::getDefaultFrequencyBalance(); }
  static float getDefaultOptimizerSharpness() { return ZG3OptimizationDriver::getDefaultNominalization(); }

  bool setOptimizerWeight(float v);
  bool setOptimizerKWeight(float v);
  bool setOptimizerFrequencyBalance(float v);
  bool setOptimizerSharpness(float v);
  bool setOptimizerType(int type);
  int getOptimizerType() const { return optimizerType; }
  bool setPlanesetOrder(uint32_t order);
  bool setPlanesetStyle(uint32_t style);
  // Storing values the source does not have is refused.
  bool setMSEStorage(bool on);
  bool getMSEStorage() const;
  virtual bool setSubblockSize(unsigned short n);
  unsigned short getSubblockSize() const;
  // A target of 0 (none) is accepted on any source; any other needs the source's
  // per-plane values.
  bool setTargetFilesize(long long bytes);
  bool setROITargetFilesize(long long bytes);
  KX_STATUS setTargetGroupsizes(unsigned short groups, const unsigned short* bandToGroup, const long long* sizes);
  KX_STATUS setROITargetGroupsizes(unsigned short groups, const unsigned short* bandToGroup, const long long* sizes);
  KX_STATUS setIconBias(int bias, KXIMaskSource* mask);
  // The region of interest: makes the region driver (sharing the written image's
  // geometry) and gives it the weight and the mask or rectangle.
  KX_STATUS setROIMask(KXIMaskSource& mask, unsigned char level, unsigned char levels, float weight);
  KX_STATUS setROISupport(const KXIGeomRect<int, true>& rect, unsigned char level, unsigned char levels, float weight);

  const ZG3ImageInfo* getOldImageInfo() const;
  const ZG3ImageInfo* getNewImageInfo() const;
  ZG3OptimizationDriver* getMainDriver() const { return mainDriver.get(); }
  ZG3OptimizationDriver* getROIDriver() const { return roiDriver.get(); }

protected:
  std::unique_ptr<ZG3OptimizationDriver> mainDriver;
  // Makes the region driver when there is none and sets its weight.
  KX_STATUS makeROIDriver(float weight);
  std::unique_ptr<ZG3OptimizationDriver> roiDriver;
  int optimizerType = ZG3OptimizerDefaults::OPTIMIZER_TYPE;
  const ZG3ImageInfo* sourceInfo = nullptr;
  bool orderOneOnly;
};

}  // namespace Kestrimond
