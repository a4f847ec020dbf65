/*
 * Carries a source image's planes into a new plane sequence under settings for size, region,
 * weighting and icon bias. A driver collects the settings, and createOptAlg turns them into an
 * algorithm with its MSEAdjuster. A visitor then walks the target's subblocks, loads their planes
 * from the client and has the algorithm recode those that need it; the planes reach the plane
 * writer through the algorithm. Subblocks outside the scene still count as skipped planes, which
 * keeps the sequence complete. ZG3OptAlg::init stores a pointer to the driver's targetInfo, so the
 * driver must outlive the algorithm.
 */
#include "zorbel/writers/zg3_optimizationDriver.h"

#include <algorithm>
#include <new>
#include <vector>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_scene.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"
#include "zorbel/writers/zg3_planeWriter.h"
#include "zorbel/writers/zg3_rateAllocation.h"
#include "zorbel/writers/zg3_roiOptimization.h"

namespace Kestrimond {

namespace {

bool sameRect(const ZG3Rect& a, const ZG3Rect& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

// The icon-bias mask of the half-size band of phases (px, py) of a W x H mask: rows 2i
// and 2i + 1 united, each run halved.
KX_STATUS halveIconMask(const KXIMask& from, int32_t width, int32_t height, int px, int py, KXIMask& out) {
  // A phase of 1 rounds an odd size up and a phase of 0 rounds it down: a height of 5 gives 3 rows
  // or 2, and the columns below follow the same rule.
  const uint32_t rows = uint32_t((height + py) / 2);
  if (KX_STATUS status = out.init(rows)) return status;
  const int32_t lastColumn = (width + px) / 2 - 1;
  for (uint32_t i = 0; i < rows; ++i) {
    std::vector<KXIMask::Run> runs;
    // With an odd height, the last output row may have just one source row, which the height test
    // allows for.
    for (uint32_t src = 2 * i; src <= 2 * i + 1 && int64_t(src) < height; ++src) {
      const KXIMask::Row* row = from.getRow(src);
      if (!row) continue;
      for (const KXIMask::Run* r = row->head(); r != row->end(); ++r) {
        // Run ends are inclusive. The start is rounded down and the end up, then both are held
        // within the band: the run 2..5 of a mask 8 wide becomes 1..3.
        const int32_t s = r->start < -1 ? 0 : r->start / 2;
        runs.push_back({std::max(s, 0), std::min((r->end + 1) / 2, lastColumn)});
      }
    }
    if (KX_STATUS status = zg3SetMaskRow(out, i, runs)) return status;
  }
  return KX_STS_Success;
}

}  // namespace

// ---------------------------------------------------------------- status delegate

KX_STATUS ZG3StatusDelegate::updateStatus() {
  // The interrupt is asked on each call, so a stop takes effect at the next subblock, while
  // progress is reported only when the countdown runs out. With a chock of 8, a report resets it
  // to 9, so the next one comes nine calls later.
  if (interrupt) {
    if (KX_STATUS status = interrupt->getInterruptStatus()) return status;
  }
  if (!progress) return KX_STS_Success;
  done_ += step;
  if (--countdown != 0) return KX_STS_Success;
  countdown = chock + 1;
  return progress->setProgressStatus(float(done_));
}

KX_STATUS ZG3StatusDelegate::done() {
  // Set outright, since a sum of rounded steps need not end at exactly 1.
  done_ = 1.0;
  return progress ? progress->setProgressStatus(1.0f) : KX_STS_Success;
}

// ---------------------------------------------------------------- driver

ZG3Rect ZG3OptimizationDriver::sourceSupport(const ZG3ImageInfo& info) {
  if (info.cropped) return info.cropRect;
  // Corners are inclusive, so a width of 100 gives x1 = 99.
  return ZG3Rect(0, 0, info.width - 1, int32_t(info.height) - 1);
}

// The target starts as a copy of the source, with the source's own support and level, so a driver
// without a new scene leaves the geometry as it is.
ZG3OptimizationDriver::ZG3OptimizationDriver(KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt,
                                             const ZG3ImageInfo& source)
    : progress(progress),
      interrupt(interrupt),
      sourceInfo(&source),
      targetInfo(source),
      newSupport(sourceSupport(source)),
      targetCropLevel(uint8_t(source.cropped ? source.levelShift : 0)) {}

ZG3OptimizationDriver::~ZG3OptimizationDriver() = default;

const ZG3ImageInfo& ZG3OptimizationDriver::geometryInfo() const {
  // Subblocks are walked on the target's grid; its subband table differs from the
  // source's only when the subblock size does.
  return targetInfo.subblockSize == sourceInfo->subblockSize ? *sourceInfo : targetInfo;
}

KX_STATUS ZG3OptimizationDriver::setROIWeight(float w) {
  if (w < 0) return KX_STS_ZorbelBadArgument;
  roiWeight = w;
  return KX_STS_Success;
}

// The map needs an entry below n for each source band, and targets needs n entries. Members change
// only after the checks and allocations have succeeded, so a refused call keeps the earlier
// targets. With n = 0 the groups are cleared and the total becomes 0, which getOptType reads as
// lossless.
KX_STATUS ZG3OptimizationDriver::setGroupsizeTarget(uint16_t n, const uint16_t* map, const int64_t* targets) {
  const uint16_t bands = sourceInfo->numBands;
  if (n > 0 && (!map || !targets)) return KX_STS_ZorbelBadArgument;
  for (uint16_t b = 0; b < bands && n > 0; ++b)
    if (map[b] >= n) return KX_STS_ZorbelBadArgument;
  std::unique_ptr<uint16_t[]> newMap(new (std::nothrow) uint16_t[bands ? bands : 1]);
  std::unique_ptr<int64_t[]> newTargets(new (std::nothrow) int64_t[n ? n : 1]);
  if (!newMap || !newTargets) return KX_STS_ZorbelOutOfMemory;
  int64_t sum = 0;
  // Targets of 1000 and 500 for two groups give a total of 1500, which is kept as filesizeTarget
  // beside the per-group values.
  for (uint16_t b = 0; b < bands; ++b) newMap[b] = n ? map[b] : 0;
  for (uint16_t g = 0; g < n; ++g) {
    newTargets[g] = targets[g];
    sum += targets[g];
  }
  numGroups = n;
  bandMap = std::move(newMap);
  groupTargets = std::move(newTargets);
  filesizeTarget = sum;
  return KX_STS_Success;
}

KX_STATUS ZG3OptimizationDriver::keepLocator(std::unique_ptr<ZG3SubblockLocator> newLocator, bool local, bool always) {
  // The scene and level are read from the locator first, because it may be freed below.
  newSupport = newLocator->getScene();
  targetCropLevel = newLocator->getFirstLevel();
  const uint8_t sourceLevel = uint8_t(sourceInfo->cropped ? sourceInfo->levelShift : 0);
  cropped = !sameRect(newSupport, sourceSupport(*sourceInfo));
  levelsChanged = targetCropLevel != sourceLevel;
  localWeighting = local;
  // A rectangle that matches the source's own support and level selects nothing new and needs no
  // locator. A mask is kept even then, since its shape can leave out part of its rectangle.
  if (always || cropped || levelsChanged) {
    locator = std::move(newLocator);
  } else {
    locator.reset();
  }
  return KX_STS_Success;
}

KX_STATUS ZG3OptimizationDriver::setNewSupport(const ZG3Rect& rect, uint8_t startLevel, uint8_t endLevel, bool local) {
  std::unique_ptr<ZG3SubblockRectLocator> l(new (std::nothrow) ZG3SubblockRectLocator(geometryInfo()));
  if (!l) return KX_STS_ZorbelOutOfMemory;
  // A refused scene returns before keepLocator, so the support and locator set earlier stay in
  // force.
  if (KX_STATUS status = l->setScene(rect, startLevel, endLevel)) return status;
  return keepLocator(std::move(l), local, false);
}

KX_STATUS ZG3OptimizationDriver::setNewMask(KXIMaskSource& mask, uint8_t startLevel, uint8_t endLevel, bool local) {
  std::unique_ptr<ZG3SubblockMaskLocator> l(new (std::nothrow) ZG3SubblockMaskLocator(geometryInfo()));
  if (!l) return KX_STS_ZorbelOutOfMemory;
  // A locator whose mask failed is dropped.
  if (KX_STATUS status = l->setMask(mask, startLevel, endLevel)) return status;
  return keepLocator(std::move(l), local, true);
}

KX_STATUS ZG3OptimizationDriver::setRemoveLevels(uint8_t n) {
  ZG3Rect support;
  if (KX_STATUS status = sourceInfo->getSupportAtScale(n, true, sourceInfo->cropped, support)) return status;
  // The support at the reduced scale is moved to the origin: 10..109 becomes 0..99.
  const ZG3Rect rect(0, 0, support.x1 - support.x0, support.y1 - support.y0);
  // Levels that a cropped source has already given up do not count: 6 levels with a levelShift of
  // 2 leave 4 as the end level.
  const int levels = int(sourceInfo->numLevels) - int(sourceInfo->cropped ? sourceInfo->levelShift : 0);
  if (levels < 0) return KX_STS_ZorbelBadArgument;
  return setNewSupport(rect, n, uint8_t(levels), false);
}

KX_STATUS ZG3OptimizationDriver::setIconBias(int bias, KXIMaskSource* source) {
  iconBias = bias;
  iconMasks.reset();
  // Without a mask, applyIconBias adds the bias over the whole valid rectangle of a subblock.
  if (!source) return KX_STS_Success;
  const unsigned numSubbands = sourceInfo->numSubbands ? sourceInfo->numSubbands : 1;
  std::unique_ptr<KXIMask[]> masks(new (std::nothrow) KXIMask[numSubbands]);
  std::unique_ptr<KXIMask> current(new (std::nothrow) KXIMask);
  if (!masks || !current) return KX_STS_OutOfMemory;
  int32_t w = sourceInfo->width, h = int32_t(sourceInfo->height);
  if (KX_STATUS status = source->getMask(KXIScene(0, 0, w, h, 1.0), *current)) return status;
  if (numSubbands < 2) {
    if (KX_STATUS status = masks[0].copy(*current)) return status;
    iconMasks = std::move(masks);
    return KX_STS_Success;
  }
  // Each level takes four masks, filled from the highest indices down while the image halves. With
  // 9 subbands, m = 1 fills masks 5 to 8 and m = 0 fills 1 to 4; mask 0 then receives a copy of
  // mask 1.
  for (int m = (int(numSubbands) - 1) / 4 - 1; m >= 0; --m) {
    // The first pair rounds up both ways, which matches the halving of w and h below, so mask 4m +
    // 1 can serve as the input of the next round.
    static const int phases[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
      const KX_STATUS status = halveIconMask(*current, w, h, phases[k][0], phases[k][1], masks[4 * m + 1 + k]);
      if (status) return status;
    }
    std::unique_ptr<KXIMask> next(new (std::nothrow) KXIMask);
    if (!next) return KX_STS_OutOfMemory;
    if (KX_STATUS status = next->copy(masks[4 * m + 1])) return status;
    current = std::move(next);
    // A width of 101 goes to 51 and then to 26.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  if (KX_STATUS status = masks[0].copy(*current)) return status;
  // Handed over only when the full set is built, so a failure part way leaves no masks.
  iconMasks = std::move(masks);
  return KX_STS_Success;
}

int ZG3OptimizationDriver::getOptType() const {
  // Groups are tested first because setGroupsizeTarget also sets filesizeTarget; in the other
  // order, per-band targets would be taken for one total.
  if (numGroups > 0) return ZG3_OPTIMIZER_TWO_PASS_PER_BAND;
  if (filesizeTarget == 0) return ZG3_OPTIMIZER_LOSSLESS;
  return usePipeFilter ? ZG3_OPTIMIZER_TWO_PASS : ZG3_OPTIMIZER_ONE_PASS;
}

ZG3OptAlg* ZG3OptimizationDriver::createOptAlg(int type, ZG3PlaneWriter* writer, const ZG3PlaneStoreClient* client) {
  // The switch below takes a type it does not name for the per-band one, so types outside the
  // range must be refused here. The caller owns the result, and null stands for any failure.
  if (type < ZG3_OPTIMIZER_ONE_PASS || type > ZG3_OPTIMIZER_TWO_PASS_PER_BAND) return nullptr;
  std::unique_ptr<MSEAdjuster> adjuster(new (std::nothrow) MSEAdjuster(geometryInfo()));
  if (!adjuster) return nullptr;
  if (adjuster->setCompressionParameters(frequencyBalance, weight, kWeight, nominalization, subbandWeights))
    return nullptr;
  adjuster->setSubblockLocator(locator.get(), localWeighting);
  adjuster->setROIWeight(roiWeight, localWeighting);
  // This must come before init, which receives targetInfo. Without a new scene, the crop and level
  // fields keep the values copied from the source.
  if (cropped || levelsChanged) {
    targetInfo.levelShift = int8_t(targetCropLevel);
    targetInfo.cropRect = newSupport;
    // The comparison is with the full image and not with the source's crop, so a full rectangle at
    // level 0 is marked uncropped even when the source was cropped.
    targetInfo.cropped = targetCropLevel > 0 || !sameRect(newSupport, ZG3Rect(0, 0, sourceInfo->width - 1,
                                                                                 int32_t(sourceInfo->height) - 1));
  }
  std::unique_ptr<ZG3OptAlg> alg;
  // Preset so that a failed allocation, which skips init, also ends in the null return below.
  KX_STATUS status = KX_STS_ZorbelOutOfMemory;
  switch (type) {
    case ZG3_OPTIMIZER_ONE_PASS: {
      auto* a = new (std::nothrow) ZG3OptAlgOnePass;
      alg.reset(a);
      if (a) status = a->init(sourceInfo, &targetInfo, writer, client, filesizeTarget);
      break;
    }
    case ZG3_OPTIMIZER_TWO_PASS: {
      auto* a = new (std::nothrow) ZG3OptAlgTwoPass;
      alg.reset(a);
      if (a) status = a->init(sourceInfo, &targetInfo, writer, filesizeTarget);
      break;
    }
    case ZG3_OPTIMIZER_LOSSLESS:
      alg.reset(new (std::nothrow) ZG3OptAlgLossless);
      if (alg) status = alg->init(sourceInfo, &targetInfo, writer, 0);
      break;
    default: {
      auto* a = new (std::nothrow) ZG3OptAlgTwoPassPerBand;
      alg.reset(a);
      if (a) status = a->init(sourceInfo, &targetInfo, writer, numGroups, bandMap.get(), groupTargets.get());
      break;
    }
  }
  if (!alg || status) return nullptr;
  // Ownership passes to the algorithm only here; on the earlier returns the unique_ptr frees the
  // adjuster.
  alg->setMSEAdjuster(adjuster.release(), true);
  alg->setIconBias(iconBias, iconMasks.get());
  return alg.release();
}

ZG3OptAlg* ZG3OptimizationDriver::createOptAlg(ZG3OptimizationDriver* driver, ZG3OptimizationDriver* roiDriver,
                                               ZG3PlaneWriter* writer, const ZG3PlaneStoreClient* client) {
  if (!driver) return nullptr;
  if (!roiDriver) return driver->createOptAlg(driver->getOptType(), writer, client);
  std::unique_ptr<ZG3OptAlgROI> roi(new (std::nothrow) ZG3OptAlgROI);
  if (!roi || roi->init(driver, roiDriver, writer, client)) return nullptr;
  return roi.release();
}

// ---------------------------------------------------------------- algorithm base

ZG3OptAlg::~ZG3OptAlg() {
  if (ownsAdjuster) delete adjuster;
}

KX_STATUS ZG3OptAlg::init(const ZG3ImageInfo* source, const ZG3ImageInfo* target_, ZG3PlaneWriter* writer,
                          int64_t bytes) {
  sourceInfo = source;
  targetInfo = target_;
  planeWriter = writer;
  // A size below 1 means no limit. INT64_MAX stands for that, and adjustTargetFilesize leaves it
  // alone.
  target = bytes < 1 ? INT64_MAX : bytes;
  // One component is one band of one subblock: 4 bands of 1000 subblocks give 4000. The cast comes
  // first so that the product is formed in 64 bits.
  componentCount = uint64_t(target_->numBands) * target_->numSubblocks;
  componentIndex = 0;
  return KX_STS_Success;
}

void ZG3OptAlg::setMSEAdjuster(MSEAdjuster* a, bool owned) {
  // Setting the same adjuster again must not delete it, hence the comparison.
  if (ownsAdjuster && adjuster != a) delete adjuster;
  adjuster = a;
  ownsAdjuster = owned;
}

void ZG3OptAlg::adjustTargetFilesize(int64_t bytes) {
  if (!adjustTarget || target == INT64_MAX) return;
  // Held at 1 or more, so a limit stays a limit: 500 less 800 gives 1.
  target = std::max<int64_t>(target - bytes, 1);
}

KX_STATUS ZG3OptAlg::writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& plane) {
  return planeWriter ? planeWriter->writePlane(desc, plane) : KX_STS_ZorbelBadContext;
}

KX_STATUS ZG3OptAlg::writeSkippedPlane() { return planeWriter ? planeWriter->writeSkippedPlane() : KX_STS_ZorbelBadContext; }

KX_STATUS ZG3OptAlg::writeSkippedPlanes(uint64_t n) {
  return planeWriter ? planeWriter->writeSkippedPlanes(n) : KX_STS_ZorbelBadContext;
}

bool ZG3OptAlg::subblockSupportsScene(const ZG3PlaneDesc& desc) const {
  // Without an adjuster no subblock supports the scene, and the visitors would treat them all as
  // absent, so the adjuster must be set before planes are visited.
  return adjuster && adjuster->subblockSupportsScene(desc);
}

bool ZG3OptAlg::subblockNeedsRecoding(const ZG3PlaneDesc& desc) const {
  return adjuster && adjuster->subblockNeedsRecoding(desc);
}

float ZG3OptAlg::computeWeightedMSE(float mse, const ZG3PlaneDesc& desc) const {
  return adjuster ? adjuster->computeWeightedMSE(mse, desc) : mse;
}

float ZG3OptAlg::computeWeightedMSE(unsigned short value, const ZG3PlaneDesc& desc) const {
  return adjuster ? adjuster->computeWeightedMSE(value, desc) : MSEAdjuster::valueToFloat(value);
}

// Recodes the subblock if needed, then hands its bands one by one to processComponent. planes
// holds 32 records per band in band order, so band 2 starts at record 64.
KX_STATUS ZG3OptAlg::processSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                     bool needsRecoding) {
  KX_STATUS status = KX_STS_Success;
  // The bias comes first because applyIconBias also zeroes coefficients through the locator; a
  // subblock that needs both is decoded and encoded only once.
  if (subblockNeedsIconBias(desc)) {
    status = applyIconBias(desc, planes, numBands);
  } else if (needsRecoding) {
    status = recodeSubblock(desc, planes, numBands);
  }
  // Planes that were not coded anew go on as they were loaded.
  if (!status && (needsRecoding || subblockNeedsIconBias(desc))) status = lockPlanes(desc, planes, numBands);
  if (status) return status;
  for (uint16_t b = 0; b < numBands; ++b) {
    ZG3PlaneData* band = planes + size_t(b) * 32;
    bool any = false;
    for (int p = 0; p < 32 && !any; ++p) any = (band[p].flags & (ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET));
    ZG3PlaneDesc d = desc;
    d.component = b;
    if (!any) {
      // A null component tells the algorithm that the band has no planes, so that it can still
      // account for all 32 places.
      status = processComponent(nullptr);
    } else {
      std::unique_ptr<OptComponent> component(new (std::nothrow) OptComponent(*sourceInfo, d, band, *this));
      if (!component) return KX_STS_ZorbelOutOfMemory;
      // The component passes to processComponent, which takes ownership of it.
      status = processComponent(component.release());
    }
    if (status) return status;
  }
  return KX_STS_Success;
}

namespace {

// One subblock-sized coefficient array per band.
struct CoefArrays {
  std::vector<std::vector<int32_t>> bands;
  std::vector<int32_t*> pointers;
  bool make(uint16_t numBands, size_t size) {
    try {
      bands.assign(numBands, std::vector<int32_t>(size, 0));
      // The pointers reach into the vectors of bands, so they are gathered after the arrays have
      // their final size and are stale once bands is assigned again.
      pointers.clear();
      for (auto& b : bands) pointers.push_back(b.data());
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

// A subblock decoded (with reconstruction) into one subblock-sized array per band.
struct DecodedSubblock : CoefArrays {
  const ZG3ImageInfo* info = nullptr;
  uint16_t width = 0, height = 0;
  // These bounds start as an empty rectangle, so loops over it do nothing until decode has filled
  // them in.
  int32_t x0 = 1, x1 = 0, y0 = 1, y1 = 0;
  KX_STATUS decode(ZG3OptAlg& alg, const ZG3PlaneDesc& desc, const ZG3PlaneData* planes, const ZG3ImageInfo& from,
                   uint16_t numBands) {
    info = &from;
    from.getSubblockWidthHeight(desc.subband, desc.subblock, width, height);
    if (!make(numBands, size_t(width) * height)) return KX_STS_ZorbelOutOfMemory;
    return alg.decodeSubblock(desc, planes, from, pointers.data(), numBands, x0, x1, y0, y1);
  }
};

// The geometry the planes were coded with: the source's, or the target's when the
// client serves subblocks of the target size.
const ZG3ImageInfo& codedInfo(const ZG3ImageInfo& source, const ZG3ImageInfo& target) {
  return source.subblockSize == target.subblockSize ? source : target;
}

}  // namespace

KX_STATUS ZG3OptAlg::decodeSubblock(const ZG3PlaneDesc& desc, const ZG3PlaneData* planes, const ZG3ImageInfo& info,
                                    int32_t* const* coefs, uint16_t numBands, int32_t& x0, int32_t& x1, int32_t& y0,
                                    int32_t& y1) {
  try {
    SubblockDecode decoder(SubblockImageInfo(info, desc.subband, desc.subblock, numBands));
    const SubblockImageInfo& g = decoder.getInfo();
    // The bounds are copied out only after a successful decode; on failure the caller's values
    // stay as they were.
    if (KX_STATUS status = decoder.decode(planes, coefs, 0, g.width, true)) return status;
    x0 = g.x0;
    x1 = g.x1;
    y0 = g.y0;
    y1 = g.y1;
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS ZG3OptAlg::encodeSubblock(const ZG3PlaneDesc& desc, int32_t* const* coefs, const ZG3ImageInfo& info,
                                    bool skip, ZG3PlaneData* planes, uint16_t numBands) {
  try {
    // The table is made at first use and kept for later subblocks; only its weight is set anew for
    // each subband.
    if (!lut) {
      lut.reset(new (std::nothrow) MSE_LUT);
      if (!lut) return KX_STS_ZorbelOutOfMemory;
    }
    lut->setWeight(MSE_LUT::band_weight(desc.subband));
    SubblockImageInfo geometry(info, desc.subband, desc.subblock, numBands);
    SubblockEncode encoder(geometry, coefs, planes, geometry.width, 0, 0);
    return encoder.encode(*lut, skip);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// Decodes the subblock, zeroes coefficients through the locator and encodes the rest for the
// target's geometry. The encoder writes into the same records that were decoded, so whatever must
// survive is saved in between.
KX_STATUS ZG3OptAlg::recodeSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands) {
  DecodedSubblock coefs;
  if (KX_STATUS status = coefs.decode(*this, desc, planes, codedInfo(*sourceInfo, *targetInfo), numBands))
    return status;
  if (adjuster && adjuster->getLocator()) {
    if (KX_STATUS status = adjuster->getLocator()->subblockZeroCoef(desc, coefs.pointers.data(), numBands))
      return status;
  }
  // Holds the last plane each band had, or -1 for none. If planes 0 to 9 were there, last is 9 and
  // planes 10 to 31 are cleared after encoding, so reconstructed low bits cannot bring in planes
  // that the source did not have.
  std::vector<int> last(numBands, -1);
  std::vector<uint32_t> keyIds(size_t(numBands) * 32, 0);
  // Becomes the encoder's skip argument when no band has a coefficient left.
  bool allZero = true;
  for (uint16_t b = 0; b < numBands; ++b) {
    for (int p = 0; p < 32; ++p) {
      const ZG3PlaneData& plane = planes[size_t(b) * 32 + p];
      keyIds[size_t(b) * 32 + p] = plane.keyId;
      if (plane.flags & (ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET)) last[b] = p;
    }
    for (int32_t v : coefs.bands[b]) {
      if (v != 0) {
        allZero = false;
        break;
      }
    }
  }
  if (KX_STATUS status = encodeSubblock(desc, coefs.pointers.data(), *targetInfo, allZero, planes, numBands))
    return status;
  for (uint16_t b = 0; b < numBands; ++b) {
    for (int p = 0; p < 32; ++p) {
      ZG3PlaneData& plane = planes[size_t(b) * 32 + p];
      // The key ids from before encoding are put back, as lockPlanes runs later on these same
      // records.
      plane.keyId = keyIds[size_t(b) * 32 + p];
      if (p > last[b]) plane.clear();
    }
  }
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlg::applyIconBias(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands) {
  DecodedSubblock coefs;
  if (KX_STATUS status = coefs.decode(*this, desc, planes, codedInfo(*sourceInfo, *targetInfo), numBands))
    return status;
  const ZG3ImageInfo& info = *coefs.info;
  const uint16_t w = coefs.width;
  const int32_t x0 = coefs.x0, x1 = coefs.x1, y0 = coefs.y0, y1 = coefs.y1;
  std::vector<uint32_t> keyIds(size_t(numBands) * 32, 0);
  for (size_t i = 0; i < keyIds.size(); ++i) keyIds[i] = planes[i].keyId;
  // The bias goes to the first band alone; an empty rectangle or a subblock without bands is
  // encoded again unbiased.
  if (numBands > 0 && x0 <= x1 && y0 <= y1) {
    int32_t* band0 = coefs.pointers[0];
    if (iconMasks) {
      ZG3Rect r;
      info.getSubblockSupport(desc.subband, desc.subblock, r);
      const KXIMask& mask = iconMasks[0];
      for (int32_t y = y0; y <= y1; ++y) {
        // Mask rows and runs count from the band's origin, while x and y count from the
        // subblock's, so the support's corner links the two.
        const KXIMask::Row* row = mask.getRow(uint32_t(r.y0 + y));
        if (!row) continue;
        for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
          // With r.x0 = 64 and valid columns 0..63, the run 60..70 becomes -4..6 and is cut to
          // 0..6.
          const int32_t s = std::max(run->start - r.x0, x0), e = std::min(run->end - r.x0, x1);
          for (int32_t x = s; x <= e; ++x) band0[size_t(y) * w + x] += iconBias;
        }
      }
    } else {
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) band0[size_t(y) * w + x] += iconBias;
    }
  }
  // Zeroing follows the bias; in the other order, the bias would put values back into coefficients
  // outside the scene.
  if (adjuster && adjuster->getLocator()) {
    if (KX_STATUS status = adjuster->getLocator()->subblockZeroCoef(desc, coefs.pointers.data(), numBands))
      return status;
  }
  // Unlike recodeSubblock, no planes are cleared afterwards, because biased coefficients may need
  // planes that the source did not have.
  if (KX_STATUS status = encodeSubblock(desc, coefs.pointers.data(), *targetInfo, false, planes, numBands))
    return status;
  for (size_t i = 0; i < keyIds.size(); ++i) planes[i].keyId = keyIds[i];
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlg::lockPlanes(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands) {
  if (!lock) return KX_STS_Success;
  for (uint16_t b = 0; b < numBands; ++b) {
    for (uint8_t p = 0; p < 32; ++p) {
      ZG3PlaneData& plane = planes[size_t(b) * 32 + p];
      // Planes that are not present are passed over, whatever their other flags say.
      if (!plane.isPresent()) continue;
      if (KX_STATUS status = KXLock::MyLock(lock, ZG3PlaneDesc(desc.subband, desc.subblock, b, p), plane))
        return status;
    }
  }
  return KX_STS_Success;
}

ZG3OptVisitor* ZG3OptAlg::makeVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                      ZG3StatusDelegate& status) {
  // The caller owns the visitor and gets null when memory runs out.
  return new (std::nothrow) ZG3OptVisitor(order, style, planeWriter, *this, client, status);
}

// ---------------------------------------------------------------- lossless

ZG3OptVisitor* ZG3OptAlgLossless::createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                                     ZG3StatusDelegate& status) {
  return new (std::nothrow) ZG3OptVisitorLossless(order, style, planeWriter, *this, client, status);
}

// Takes ownership of the component and frees it on return. Each call writes or skips exactly 32
// planes: a skipped plane carries no address, so one missing call would shift all planes after it.
KX_STATUS ZG3OptAlgLossless::processComponent(OptComponent* component) {
  std::unique_ptr<OptComponent> owned(component);
  ++componentIndex;
  if (!owned) return writeSkippedPlanes(32);
  for (uint8_t p = 0; p < 32; ++p) {
    ZG3PlaneData& plane = owned->getPlanes()[p];
    ZG3PlaneDesc d = owned->getDesc();
    d.plane = p;
    const KX_STATUS status = (plane.flags & (ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET))
                                 ? writePlane(d, plane)
                                 : writeSkippedPlane();
    if (status) return status;
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- visitors

ZG3OptVisitor::ZG3OptVisitor(uint32_t order, uint32_t style, ZG3PlaneWriter* writer, ZG3OptAlg& alg,
                             ZG3PlaneStoreClient& client, ZG3StatusDelegate& status)
    : order(order), style(style), writer(writer), alg(alg), client(client), status(status) {
  const ZG3ImageInfo* target = alg.getTargetInfo();
  const uint64_t subblocks = target ? target->numSubblocks : 0;
  const unsigned passes = alg.getPasses();
  // The steps of all passes add up to 1: 1000 subblocks in 2 passes give 0.0005 each. The order of
  // passes and subblocks is of no matter to the sum.
  status.setStepSize(subblocks ? 1.0 / (double(subblocks) * passes) : 0.0);
  // Below 16384 subblocks the shift gives 0 and each update is reported. With 65536 subblocks and
  // 2 passes the chock is 2 * 4 = 8.
  status.setProgressChock(unsigned(passes * (subblocks >> 14)));
}

KX_STATUS ZG3OptVisitor::loadSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t, bool decrypt) {
  return client.getSubblockData(desc.subband, desc.subblock, planes, decrypt);
}

KX_STATUS ZG3OptVisitor::visitPlanesInSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                               const ZG3ImageInfo&) {
  bool needsRecoding = false;
  if (alg.subblockSupportsScene(desc)) {
    // Recoding is settled before loading, because it bears on whether the planes must be loaded
    // deciphered.
    needsRecoding = alg.subblockNeedsRecoding(desc);
    const bool decrypt = alg.subblockNeedsDecryption(desc, needsRecoding);
    if (KX_STATUS status = loadSubblock(desc, planes, numBands, decrypt)) return status;
  } else {
    // The records are shared by all subblocks and still hold the previous one's planes, which
    // would otherwise be written again here.
    for (size_t i = 0; i < size_t(numBands) * 32; ++i) planes[i].clear();
  }
  return alg.processSubblock(desc, planes, numBands, needsRecoding);
}

KX_STATUS ZG3OptVisitor::visitPlanes() {
  const ZG3ImageInfo* target = alg.getTargetInfo();
  if (!target) return KX_STS_ZorbelBadContext;
  const uint16_t numBands = target->numBands;
  // One set of records serves the whole walk, so a subblock's planes are valid only until the next
  // one is visited.
  std::unique_ptr<ZG3PlaneData[]> records(new (std::nothrow) ZG3PlaneData[size_t(numBands ? numBands : 1) * 32]);
  if (!records) return KX_STS_ZorbelOutOfMemory;
  std::unique_ptr<ZG3SubblockIter> iter = ZG3SubblockIter::create(order);
  if (!iter) return KX_STS_ZorbelOutOfMemory;
  if (!iter->init(*target)) return KX_STS_ZorbelBadArgument;
  // Each pass walks the same subblocks in the same order and loads them again.
  for (unsigned pass = 0; pass < alg.getPasses(); ++pass) {
    for (iter->begin(); !iter->atEnd(); *iter += 1) {
      ZG3PlaneDesc desc = iter->key();
      desc.component = 0;
      desc.plane = 0;
      if (KX_STATUS s = visitPlanesInSubblock(desc, records.get(), numBands, *target)) return s;
      if (KX_STATUS s = status.updateStatus()) return s;
    }
  }
  return KX_STS_Success;
}

KX_STATUS ZG3OptVisitorLossless::visitPlanesInSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes,
                                                       uint16_t numBands, const ZG3ImageInfo&) {
  const uint64_t all = uint64_t(numBands) * 32;
  // Nothing is loaded for a subblock outside the scene; with 3 bands, 96 skipped planes take its
  // place in the sequence.
  if (!alg.subblockSupportsScene(desc)) return alg.writeSkippedPlanes(all);
  const bool bias = alg.subblockNeedsIconBias(desc);
  const bool recode = alg.subblockNeedsRecoding(desc);
  // Untouched planes are written only if flagged present. After recoding FLAG_SET counts too, or a
  // plane carrying that flag alone would be skipped.
  uint8_t keep = ZG3PlaneData::FLAG_PRESENT;
  if (bias || recode) {
    if (KX_STATUS s = loadSubblock(desc, planes, numBands, true)) return s;
    KX_STATUS s = bias ? alg.applyIconBias(desc, planes, numBands) : alg.recodeSubblock(desc, planes, numBands);
    // The planes were loaded deciphered for recoding, so the lock has to run again before they are
    // written.
    if (!s) s = alg.lockPlanes(desc, planes, numBands);
    if (s) return s;
    keep = ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET;
  } else {
    // Untouched planes are loaded without deciphering and passed on in that form.
    if (KX_STATUS s = loadSubblock(desc, planes, numBands, false)) return s;
  }
  for (uint16_t b = 0; b < numBands; ++b) {
    for (uint8_t p = 0; p < 32; ++p) {
      ZG3PlaneData& plane = planes[size_t(b) * 32 + p];
      const KX_STATUS s =
          (plane.flags & keep) ? alg.writePlane(ZG3PlaneDesc(desc.subband, desc.subblock, b, p), plane)
                               : alg.writeSkippedPlane();
      if (s) return s;
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
