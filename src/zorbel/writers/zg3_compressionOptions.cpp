/*
 * Passes compression settings on to a main optimisation driver and, once a region of interest is
 * asked for, to a second driver for that region. setupOptimizationDrivers has to run first, since
 * it records the source info and creates the main driver that the other calls configure or query.
 * The tuning setters reach the drivers that exist at the time of the call, and what they change in
 * the target info describes the image to be written. The region driver is created on the first
 * region request and takes its shared layout from the main driver.
 */
#include "zorbel/writers/zg3_compressionOptions.h"

#include <algorithm>
#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

ZG3CompressionOptions::~ZG3CompressionOptions() = default;

// The pointer is kept and read again by later setters and by makeROIDriver, so info must outlive
// this use. A null info is refused before anything changes.
KX_STATUS ZG3CompressionOptions::setupOptimizationDrivers(const ZG3ImageInfo* info) {
  if (!info) return KX_STS_ZorbelBadArgument;
  sourceInfo = info;
  try {
    mainDriver.reset(new (std::nothrow) ZG3OptimizationDriver(getProgressDelegate(), getInterruptDelegate(), *info));
  } catch (const KXUtilException&) {
    // When the constructor throws, the outer reset never runs and a driver from an earlier call
    // would still be held. Clearing it lets the null test below catch this case as well as a
    // failed allocation, and both return the out-of-memory status.
    mainDriver.reset();
  }
  if (!mainDriver) return KX_STS_ZorbelOutOfMemory;
  mainDriver->getTargetInfo().planesetOrder = ZG3OptimizerDefaults::PLANESET_ORDER;
  mainDriver->getTargetInfo().planesetStyle = ZG3OptimizerDefaults::PLANESET_STYLE;
  return KX_STS_Success;
}

// A maximum of 32 gives 32, while a maximum of 128 gives 64.
unsigned short ZG3CompressionOptions::getDefaultSubblockSize() const {
  return std::min<unsigned short>(getMaxSubblockSize(), 64);
}

// The argument is pasted after the arrow, so it can be a method call or an assignment to a field
// of the target info. It is evaluated once per existing driver, and the do-while wrapper keeps it
// a single statement, as the unbraced if in setOptimizerType needs.
#define KX_FOR_DRIVERS(call)          \
  do {                                \
    if (mainDriver) mainDriver->call; \
    if (roiDriver) roiDriver->call;   \
  } while (0)

bool ZG3CompressionOptions::setOptimizerWeight(float v) {
  KX_FOR_DRIVERS(setWeight(v));
  return true;
}

bool ZG3CompressionOptions::setOptimizerKWeight(float v) {
  KX_FOR_DRIVERS(setKWeight(v));
  return true;
}

bool ZG3CompressionOptions::setOptimizerFrequencyBalance(float v) {
  KX_FOR_DRIVERS(setFrequencyBalance(v));
  return true;
}

bool ZG3CompressionOptions::setOptimizerSharpness(float v) {
  KX_FOR_DRIVERS(setNominalization(v));
  return true;
}

bool ZG3CompressionOptions::setOptimizerType(int type) {
  if (type != ZG3_OPTIMIZER_ONE_PASS && type != ZG3_OPTIMIZER_TWO_PASS) return false;
  optimizerType = type;
  if (type == ZG3_OPTIMIZER_TWO_PASS) KX_FOR_DRIVERS(setUsePipeFilter(true));
  return true;
}

bool ZG3CompressionOptions::setPlanesetOrder(uint32_t order) {
  if (orderOneOnly && order != 1) return false;
  KX_FOR_DRIVERS(getTargetInfo().planesetOrder = order);
  return true;
}

bool ZG3CompressionOptions::setPlanesetStyle(uint32_t style) {
  if (style != 0 && style != 2) return false;
  KX_FOR_DRIVERS(getTargetInfo().planesetStyle = style);
  return true;
}

// Switching on needs a source that is itself optimizable; switching off is accepted for any
// source.
bool ZG3CompressionOptions::setMSEStorage(bool on) {
  if (on && (!sourceInfo || !sourceInfo->optimizable)) return false;
  KX_FOR_DRIVERS(getTargetInfo().optimizable = on);
  return true;
}

bool ZG3CompressionOptions::getMSEStorage() const { return mainDriver && mainDriver->getTargetInfo().optimizable; }

bool ZG3CompressionOptions::setSubblockSize(unsigned short n) {
  // The range is tested before either driver is touched, so a size out of range changes nothing.
  if (n < getMinSubblockSize() || n > getMaxSubblockSize()) return false;
  for (ZG3OptimizationDriver* d : {mainDriver.get(), roiDriver.get()}) {
    if (!d) continue;
    d->getTargetInfo().subblockSize = n;
    // The subbands are set up again after the size changes; a nonzero status means failure.
    if (d->getTargetInfo().setup_subbands()) return false;
  }
  return true;
}

unsigned short ZG3CompressionOptions::getSubblockSize() const {
  return mainDriver ? mainDriver->getTargetInfo().subblockSize : 0;
}

// Zero is accepted even when the source is not optimizable, but any other target then returns
// false.
bool ZG3CompressionOptions::setTargetFilesize(long long bytes) {
  if (!mainDriver) return false;
  if (bytes != 0 && (!sourceInfo || !sourceInfo->optimizable)) return false;
  mainDriver->setFilesizeTarget(bytes);
  return true;
}

// Needs the region driver, so setROIMask or setROISupport must come first. Unlike the main target,
// zero also requires an optimizable source.
bool ZG3CompressionOptions::setROITargetFilesize(long long bytes) {
  if (!sourceInfo || !sourceInfo->optimizable || !roiDriver) return false;
  roiDriver->setFilesizeTarget(bytes);
  return true;
}

KX_STATUS ZG3CompressionOptions::setTargetGroupsizes(unsigned short groups, const unsigned short* bandToGroup,
                                                     const long long* sizes) {
  if (!mainDriver) return KX_STS_ZorbelBadContext;
  static_assert(sizeof(long long) == sizeof(int64_t));
  // On platforms where int64_t is long, it is a distinct type from long long despite the equal
  // size, hence the cast.
  return mainDriver->setGroupsizeTarget(groups, bandToGroup, reinterpret_cast<const int64_t*>(sizes));
}

KX_STATUS ZG3CompressionOptions::setROITargetGroupsizes(unsigned short groups, const unsigned short* bandToGroup,
                                                        const long long* sizes) {
  if (!roiDriver) return KX_STS_ZorbelBadContext;
  return roiDriver->setGroupsizeTarget(groups, bandToGroup, reinterpret_cast<const int64_t*>(sizes));
}

KX_STATUS ZG3CompressionOptions::setIconBias(int bias, KXIMaskSource* mask) {
  if (!mainDriver) return KX_STS_ZorbelBadContext;
  if (KX_STATUS status = mainDriver->setIconBias(bias, mask)) return status;
  return roiDriver ? roiDriver->setIconBias(bias, mask) : KX_STS_Success;
}

// Only the first successful creation copies the layout settings; later calls just update the
// weight. The copies stay in step afterwards because the setters for these fields write to both
// drivers.
KX_STATUS ZG3CompressionOptions::makeROIDriver(float weight) {
  if (!mainDriver || !sourceInfo) return KX_STS_ZorbelBadContext;
  if (!roiDriver) {
    try {
      roiDriver.reset(new (std::nothrow) ZG3OptimizationDriver(getProgressDelegate(), getInterruptDelegate(),
                                                               *sourceInfo));
    } catch (const KXUtilException&) {
      roiDriver.reset();
    }
    if (!roiDriver) return KX_STS_ZorbelOutOfMemory;
    // The region's planes are merged with the background's and written by the same
    // plane writer: they share the image being written (subblock size, order, style,
    // value storage).
    const ZG3ImageInfo& main = mainDriver->getTargetInfo();
    ZG3ImageInfo& own = roiDriver->getTargetInfo();
    own.planesetOrder = main.planesetOrder;
    own.planesetStyle = main.planesetStyle;
    own.optimizable = main.optimizable;
    if (own.subblockSize != main.subblockSize) {
      own.subblockSize = main.subblockSize;
      if (KX_STATUS status = own.setup_subbands()) return status;
    }
  }
  return roiDriver->setROIWeight(weight);
}

KX_STATUS ZG3CompressionOptions::setROIMask(KXIMaskSource& mask, unsigned char level, unsigned char levels,
                                            float weight) {
  // The driver must exist and accept the weight before the mask is handed over; a failure here
  // leaves the mask unset.
  if (KX_STATUS status = makeROIDriver(weight)) return status;
  return roiDriver->setNewMask(mask, level, levels, true);
}

KX_STATUS ZG3CompressionOptions::setROISupport(const KXIGeomRect<int, true>& rect, unsigned char level,
                                               unsigned char levels, float weight) {
  if (KX_STATUS status = makeROIDriver(weight)) return status;
  return roiDriver->setNewSupport(ZG3Rect(rect.x0, rect.y0, rect.x1, rect.y1), level, levels, true);
}

const ZG3ImageInfo* ZG3CompressionOptions::getOldImageInfo() const {
  return mainDriver ? &mainDriver->getSourceInfo() : nullptr;
}

// Null before setup. The result refers to the same record the setters modify, so later settings
// show through it.
const ZG3ImageInfo* ZG3CompressionOptions::getNewImageInfo() const {
  return mainDriver ? &mainDriver->getTargetInfo() : nullptr;
}

}  // namespace Kestrimond
