/*
 * Feeds every subblock's planes to a background and a region algorithm, captures what each writes
 * in plane arrays, and passes one result on to the real writer. init has to succeed first, since
 * it makes the arrays, the collecting writers and both inner algorithms. Subblocks then arrive in
 * two walks over the image: the first only lets the inner algorithms gather their figures, and
 * secondPass flips once componentIndex reaches componentCount. In the second walk the captured
 * planes are chosen or merged, enciphered where needed, and written in band and plane order.
 */
#include "zorbel/writers/zg3_roiOptimization.h"

#include <bit>
#include <new>
#include <vector>

#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Either bit is enough: the test asks for a non-zero intersection, so a plane with just one of
// them is still written.
constexpr uint8_t kKept = ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET;

// The upper 16 bits of the float of value v (v << 16) times w.
uint16_t scaleValue(uint16_t v, float w) {
  // A value is the upper half of a float, so it has to be widened before multiplying. With v =
  // 0x3F80 (1.0) and w = 0.5 the product is 0x3F000000 and 0x3F00 comes back; the lower 16 bits
  // are cut off, not rounded.
  const float f = std::bit_cast<float>(uint32_t(v) << 16) * w;
  return uint16_t(std::bit_cast<uint32_t>(f) >> 16);
}

int algorithmType(const ZG3OptimizationDriver& d) {
  // The one-pass algorithm writes only at the very end and cannot be captured per
  // subblock.
  const int t = d.getOptType();
  return t == ZG3_OPTIMIZER_ONE_PASS ? ZG3_OPTIMIZER_TWO_PASS : t;
}

// The copy is deep because an algorithm's writer takes over the buffers of the planes it gets, so
// two algorithms cannot share one set. On failure the planes before i are already copied and those
// after it keep their old content.
KX_STATUS copyPlanes(ZG3PlaneData* to, const ZG3PlaneData* from, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    to[i].clear();
    if (KX_STATUS status = to[i].performDeepCopy(from[i])) return status;
  }
  return KX_STS_Success;
}

}  // namespace

// ---------------------------------------------------------------- collecting writer

KX_STATUS ZG3OptAlgROI::ROIPlaneWriter::writePlane(const ZG3PlaneDesc&, ZG3PlaneData& data) {
  // The descriptor is ignored: a plane's slot is the number of planes written or skipped since
  // reset(). The inner algorithm must therefore deliver every plane in order, band by band, 32 to
  // a band.
  if (next >= capacity) return KX_STS_ZorbelNotReached;
  ZG3PlaneData& slot = planes[next];
  slot.clear();
  if (KX_STATUS status = slot.performCopyAndTakeOwnership(data)) return status;
  ++next;
  wroteAny = true;
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlgROI::ROIPlaneWriter::writeSkippedPlane() {
  if (next >= capacity) return KX_STS_ZorbelNotReached;
  // A skipped plane still uses up a slot, or the later planes would land too early. reset() only
  // rewinds, so this clear is what drops an earlier subblock's plane. wroteAny stays as it is,
  // which lets processSubblock recognise a subblock with nothing but skipped planes.
  planes[next++].clear();
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlgROI::ROIPlaneWriter::writeSkippedPlanes(unsigned long long count) {
  for (unsigned long long i = 0; i < count; ++i) {
    if (KX_STATUS status = writeSkippedPlane()) return status;
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- algorithm

ZG3OptAlgROI::~ZG3OptAlgROI() {
  // The inner algorithms write into the collecting writers, which write into the plane
  // arrays: released in that order.
  background.reset();
  roi.reset();
  backgroundWriter.reset();
  roiWriter.reset();
}

KX_STATUS ZG3OptAlgROI::init(ZG3OptimizationDriver* driver, ZG3OptimizationDriver* roiDriver, ZG3PlaneWriter* writer,
                             const ZG3PlaneStoreClient* client) {
  if (!driver || !roiDriver) return KX_STS_ZorbelBadArgument;
  const int t = algorithmType(*driver), tr = algorithmType(*roiDriver);
  // A lossless algorithm has nothing to gather, so processSubblock leaves it out of the first
  // walk.
  backgroundLossless = t == ZG3_OPTIMIZER_LOSSLESS;
  roiLossless = tr == ZG3_OPTIMIZER_LOSSLESS;
  bands = driver->getTargetInfo().numBands;
  // 32 slots per band, 96 for three bands, and never an empty array.
  const size_t n = size_t(bands ? bands : 1) * 32;
  workingPlanes.reset(new (std::nothrow) ZG3PlaneData[n]);
  backgroundPlanes.reset(new (std::nothrow) ZG3PlaneData[n]);
  roiPlanes.reset(new (std::nothrow) ZG3PlaneData[n]);
  if (!workingPlanes || !backgroundPlanes || !roiPlanes) return KX_STS_ZorbelOutOfMemory;
  const ZG3ImageInfo& t0 = driver->getTargetInfo();
  // The writer may be null; order and style then come from the target image, and the version is
  // 0.1.
  const uint32_t order = writer ? writer->order : t0.planesetOrder, style = writer ? writer->style : t0.planesetStyle;
  const uint8_t major = writer ? writer->majorVersion : 0, minor = writer ? writer->minorVersion : 1;
  backgroundWriter.reset(new (std::nothrow) ROIPlaneWriter(order, style, major, minor, backgroundPlanes.get(), n));
  roiWriter.reset(new (std::nothrow) ROIPlaneWriter(order, style, major, minor, roiPlanes.get(), n));
  if (!backgroundWriter || !roiWriter) return KX_STS_ZorbelOutOfMemory;
  // The inner algorithms are given raw pointers to the collecting writers, so those must exist
  // before this and outlive them.
  background.reset(driver->createOptAlg(t, backgroundWriter.get(), client));
  roi.reset(roiDriver->createOptAlg(tr, roiWriter.get(), client));
  if (!background || !roi) return KX_STS_ZorbelOutOfMemory;
  // The base works with the background driver's source and target, so a merged subblock is coded
  // for that target.
  if (KX_STATUS status = ZG3OptAlg::init(&driver->getSourceInfo(), &driver->getTargetInfo(), writer, 0))
    return status;
  setMSEAdjuster(background->getAdjuster(), false);
  return KX_STS_Success;
}

ZG3OptVisitor* ZG3OptAlgROI::createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                                ZG3StatusDelegate& status) {
  return makeVisitor(order, style, client, status);
}

void ZG3OptAlgROI::adjustTargetFilesize(int64_t bytes) {
  ZG3OptAlg::adjustTargetFilesize(bytes);
  // The inner algorithms are null until init has made them, so a call before that reaches only the
  // base.
  if (background) background->adjustTargetFilesize(bytes);
  if (roi) roi->adjustTargetFilesize(bytes);
}

void ZG3OptAlgROI::useTargetFilesizeAdjustment(bool on) {
  ZG3OptAlg::useTargetFilesizeAdjustment(on);
  if (background) background->useTargetFilesizeAdjustment(on);
  if (roi) roi->useTargetFilesizeAdjustment(on);
}

void ZG3OptAlgROI::setIsClientOpt(bool on) {
  ZG3OptAlg::setIsClientOpt(on);
  if (background) background->setIsClientOpt(on);
  if (roi) roi->setIsClientOpt(on);
}

KX_STATUS ZG3OptAlgROI::processComponent(OptComponent* component) {
  // The component is deleted although it is refused, so the caller must not use it after the call.
  delete component;
  return KX_STS_Failure;
}

bool ZG3OptAlgROI::subblockNeedsDecryption(const ZG3PlaneDesc& desc, bool needsRecoding) const {
  // Both inner algorithms get the same planes; a merged subblock is decoded here.
  if (needsRecoding || background->subblockNeedsIconBias(desc) || roi->subblockNeedsIconBias(desc)) return true;
  // This is the merge condition of processSubblock. The two must stay in step, or a merge would
  // decode planes that are still enciphered.
  return roi->subblockSupportsScene(desc) && roi->subblockNeedsRecoding(desc);
}

KX_STATUS ZG3OptAlgROI::processSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                                        bool needsRecoding) {
  const bool inROI = roi->subblockSupportsScene(desc);
  const bool merge = inROI && roi->subblockNeedsRecoding(desc);
  const size_t n = size_t(numBands) * 32;
  // The three arrays were sized in init for the target's bands, so more bands than that would run
  // past their ends.
  if (numBands > bands) return KX_STS_ZorbelBadArgument;
  if (!secondPass) {
    if (backgroundLossless && roiLossless) return KX_STS_ZorbelNotReached;
    KX_STATUS status;
    if (backgroundLossless) {
      status = roi->processSubblock(desc, planes, numBands, merge);
    } else if (roiLossless) {
      status = background->processSubblock(desc, planes, numBands, needsRecoding);
    } else {
      // The copy must be taken before the background algorithm runs, as that may change the planes
      // or take their buffers.
      status = copyPlanes(workingPlanes.get(), planes, n);
      if (!status) status = background->processSubblock(desc, planes, numBands, needsRecoding);
      if (!status) status = roi->processSubblock(desc, workingPlanes.get(), numBands, merge);
    }
    if (status) return status;
    // Progress is counted in bands: with three bands and a componentCount of 12, the fourth
    // subblock ends the first walk.
    componentIndex += numBands;
    if (componentIndex >= componentCount) {
      secondPass = true;
      componentIndex = 0;
    }
    return KX_STS_Success;
  }
  // The planes the walk loaded deciphered are plain in both results; they are
  // enciphered again before they are written.
  const bool deciphered = subblockSupportsScene(desc) && subblockNeedsDecryption(desc, needsRecoding);
  // Merged planes are coded from scratch and carry no key id, so the ids are noted before an
  // algorithm can touch the planes.
  std::vector<uint32_t> keyIds(n);
  for (size_t i = 0; i < n; ++i) keyIds[i] = planes[i].keyId;
  KX_STATUS status = copyPlanes(workingPlanes.get(), planes, n);
  if (!status) status = background->processSubblock(desc, planes, numBands, needsRecoding);
  if (!status) status = roi->processSubblock(desc, workingPlanes.get(), numBands, merge);
  if (status) return status;
  // Has to be read before the resets below, which clear it.
  const bool wroteAny = backgroundWriter->getWroteAny() || roiWriter->getWroteAny();
  backgroundWriter->reset();
  roiWriter->reset();
  componentIndex += numBands;
  if (!wroteAny) return writeSkippedPlanes(n);
  // The planes lie in the captured arrays and stay there after reset(), until the next subblock's
  // planes overwrite them.
  ZG3PlaneData* result = inROI ? roiPlanes.get() : backgroundPlanes.get();
  if (merge) {
    if (KX_STATUS s = mergeSubblock(desc, numBands)) return s;
    result = workingPlanes.get();
    for (size_t i = 0; i < n; ++i) result[i].keyId = keyIds[i];
  }
  // Freshly coded planes are plain, as are those the walk deciphered. Others still carry their
  // cipher, and locking them here would encipher them twice.
  if (merge || deciphered) {
    if (KX_STATUS s = lockPlanes(desc, result, numBands)) return s;
  }
  const float weight = roi->getAdjuster() ? roi->getAdjuster()->getROIWeight() : 1.0f;
  for (uint16_t b = 0; b < numBands; ++b) {
    for (uint8_t p = 0; p < 32; ++p) {
      ZG3PlaneData& plane = result[size_t(b) * 32 + p];
      KX_STATUS s;
      if (plane.flags & kKept) {
        // The weight applies to merged subblocks too, while pure background subblocks keep their
        // value.
        if (inROI) plane.value = scaleValue(plane.value, weight);
        s = writePlane(ZG3PlaneDesc(desc.subband, desc.subblock, b, p), plane);
      } else {
        // Absent planes are reported as well, so that the writer gets exactly 32 entries per band.
        s = writeSkippedPlane();
      }
      if (s) return s;
    }
  }
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlgROI::mergeSubblock(const ZG3PlaneDesc& desc, uint16_t numBands) {
  uint16_t w = 0, h = 0;
  targetInfo->getSubblockWidthHeight(desc.subband, desc.subblock, w, h);
  std::vector<std::vector<int32_t>> back, front;
  std::vector<int32_t*> backPtr, frontPtr;
  try {
    back.assign(numBands, std::vector<int32_t>(size_t(w) * h, 0));
    front.assign(numBands, std::vector<int32_t>(size_t(w) * h, 0));
    for (uint16_t b = 0; b < numBands; ++b) {
      backPtr.push_back(back[b].data());
      frontPtr.push_back(front[b].data());
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  int32_t bx0, bx1, by0, by1, fx0, fx1, fy0, fy1;
  // Each capture is decoded with the target info of the algorithm that wrote it, as the two may
  // differ.
  if (KX_STATUS s = decodeSubblock(desc, backgroundPlanes.get(), *background->getTargetInfo(), backPtr.data(),
                                   numBands, bx0, bx1, by0, by1))
    return s;
  if (KX_STATUS s =
          decodeSubblock(desc, roiPlanes.get(), *roi->getTargetInfo(), frontPtr.data(), numBands, fx0, fx1, fy0, fy1))
    return s;
  ZG3SubblockLocator* locator = roi->getAdjuster() ? roi->getAdjuster()->getLocator() : nullptr;
  if (!locator) return KX_STS_ZorbelBadContext;
  // The background arrays also receive the merged result: they are what is scanned and coded
  // below.
  if (KX_STATUS s = locator->subblockMergeCoef(desc, backPtr.data(), bx0, bx1, by0, by1, frontPtr.data(), fx0, fx1,
                                               fy0, fy1, numBands))
    return s;
  bool allZero = true;
  for (uint16_t b = 0; b < numBands && allZero; ++b)
    for (int32_t v : back[b])
      if (v != 0) {
        allZero = false;
        break;
      }
  // The working planes still hold what was left of the region algorithm's input, so they are
  // emptied before coding.
  for (size_t i = 0; i < size_t(numBands) * 32; ++i) workingPlanes[i].clear();
  return encodeSubblock(desc, backPtr.data(), *targetInfo, allZero, workingPlanes.get(), numBands);
}

}  // namespace Kestrimond
