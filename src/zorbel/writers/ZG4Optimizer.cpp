/*
 * Rewrites a ZG4 file packet by packet, and keeps the size, region and quantization settings that
 * steer the rewrite. ZG4Optimizer::execute first sums the areas to be rewritten, then fills a new
 * packet database with invokers that hold no data, and writes to the output as its last step.
 * Writing the database calls each invoker, which asks its image's manager for a tool, and the
 * first such call builds that tool from the parameters and the current stream position. The
 * managers of one run share their area totals, which is how a target for the whole file is split
 * between images. initialize must have opened the input before execute is called.
 */
#include "zorbel/writers/ZG4Optimizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/writers/zg3_optimizerDefaults.h"
#include "zorbel/writers/zg3_optimizerTool.h"

namespace Kestrimond {

// ---------------------------------------------------------------- parameters

KX_STATUS ZG4OptimizerParams::setOverviewCompressionRatio(double r) {
  if (r < 0) return KX_STS_BadFunctionParameter;
  overviewRatio = r;
  return KX_STS_Success;
}

KX_STATUS ZG4OptimizerParams::setOverviewMinArea(double a) {
  if (a < 0) return KX_STS_BadFunctionParameter;
  overviewMinArea = a;
  return KX_STS_Success;
}

// Without a stage the block sizes are still set, but the band count and alpha flag keep their
// earlier values (0 and true at construction).
void ZG4OptimizerParams::init(const KXIImageStage* s, unsigned short maxSubblock) {
  initBlockSizes(maxSubblock);
  if (s) {
    numBands = s->getPixelProps().getNumBands();
    hasAlpha = s->getPixelProps().hasAlphaBand();
  }
}

// Shared by the whole-image and region setters, which pass their own members as the outputs. The
// new arrays are built on the side and moved in at the end, so running out of memory also leaves
// the old groups whole. sizes must hold n entries.
KX_STATUS ZG4OptimizerParams::setGroups(unsigned short n, const unsigned short* map, const long long* sizes,
                                        bool splitLastBand, unsigned short& count,
                                        std::unique_ptr<unsigned short[]>& outMap,
                                        std::unique_ptr<long long[]>& outSizes) {
  if (n > numBands) return KX_STS_OptBadNumBandGroups;
  // Checked before anything changes, so that a refused map keeps the groups set before.
  for (unsigned short b = 0; b < numBands; ++b)
    if (!map || map[b] >= n) return KX_STS_OptBadBandGroupMap;
  // The last band gets a group of its own with target 0, unless the group it is mapped to already
  // has target 0. With four bands, n = 1, map {0,0,0,0} and sizes {1000}, the result is two
  // groups, map {0,0,0,1} and sizes {1000,0}.
  const bool split = splitLastBand && numBands > 0 && sizes[map[numBands - 1]] != 0;
  const unsigned short groups = uint16_t(n + (split ? 1 : 0));
  std::unique_ptr<unsigned short[]> m(new (std::nothrow) unsigned short[numBands ? numBands : 1]);
  std::unique_ptr<long long[]> z(new (std::nothrow) long long[groups ? groups : 1]);
  if (!m || !z) return KX_STS_OutOfMemory;
  for (unsigned short b = 0; b < numBands; ++b) m[b] = map[b];
  for (unsigned short g = 0; g < n; ++g) z[g] = sizes[g];
  if (split) {
    z[n] = 0;
    m[numBands - 1] = n;
  }
  count = groups;
  outMap = std::move(m);
  outSizes = std::move(z);
  return KX_STS_Success;
}

KX_STATUS ZG4OptimizerParams::setTargetBandGroupSizes(unsigned short n, const unsigned short* map,
                                                      const long long* sizes) {
  return setGroups(n, map, sizes, true, numGroups, groupMap, groupSizes);
}

// Unlike the whole-image setter, this keeps the caller's groups exactly as given and splits
// nothing off.
KX_STATUS ZG4OptimizerParams::setROITargetBandGroupSizes(unsigned short n, const unsigned short* map,
                                                         const long long* sizes) {
  return setGroups(n, map, sizes, false, roiNumGroups, roiGroupMap, roiGroupSizes);
}

namespace {

// Every band but the last in group 0, the last (alpha) band in group 1.
KX_STATUS alphaApartGroups(unsigned short numBands, long long size, unsigned short& count,
                           std::unique_ptr<unsigned short[]>& map, std::unique_ptr<long long[]>& sizes) {
  // Both arrays must exist before the outputs change, so a failure keeps the former groups. For
  // four bands the map becomes {0,0,0,1}, and the whole size goes to group 0.
  std::unique_ptr<unsigned short[]> m(new (std::nothrow) unsigned short[numBands ? numBands : 1]);
  std::unique_ptr<long long[]> z(new (std::nothrow) long long[2]);
  if (!m || !z) return KX_STS_OutOfMemory;
  for (unsigned short b = 0; b < numBands; ++b) m[b] = b + 1 == numBands ? 1 : 0;
  z[0] = size;
  z[1] = 0;
  count = 2;
  map = std::move(m);
  sizes = std::move(z);
  return KX_STS_Success;
}

}  // namespace

// Group targets replace the single size only when it is positive and the image has alpha;
// targetFilesize then keeps its former value. A size of zero or less is stored as it is and not
// checked here, since the options object judges it in setCompressionOptions.
KX_STATUS ZG4OptimizerParams::setTargetFilesize(long long size, bool alphaApart) {
  if (!alphaApart || size <= 0 || !hasAlpha) {
    targetFilesize = size;
    return KX_STS_Success;
  }
  return alphaApartGroups(numBands, size, numGroups, groupMap, groupSizes);
}

KX_STATUS ZG4OptimizerParams::setROITargetFilesize(long long size, bool alphaApart) {
  if (!alphaApart || size <= 0 || !hasAlpha) {
    roiTargetFilesize = size;
    return KX_STS_Success;
  }
  return alphaApartGroups(numBands, size, roiNumGroups, roiGroupMap, roiGroupSizes);
}

// Band groups win over the single file size when both are set. Mind the two return styles:
// setTargetGroupsizes gives a status, where nonzero is failure, while setTargetFilesize gives true
// for success.
KX_STATUS ZG4OptimizerParams::setCompressionOptions(ZG3CompressionOptions& o) const {
  if (KX_STATUS status = setCommonOptions(o)) return status;
  if (numGroups > 0) {
    if (KX_STATUS status = o.setTargetGroupsizes(numGroups, groupMap.get(), groupSizes.get())) return status;
  } else if (!o.setTargetFilesize(targetFilesize)) {
    return KX_STS_OptInvalidTargetFilesize;
  }
  return setBlockSizeOption(o);
}

// Region targets are passed on only when a region scene or mask is set, with groups again winning
// over the single size. The icon bias does not depend on a region and is set in either case.
KX_STATUS ZG4OptimizerParams::setROIOptions(ZG3CompressionOptions& o, const KXIImageStage& stage) const {
  if (KX_STATUS status = setROIRegion(o, stage)) return status;
  if (roiScene || roiMask) {
    if (roiNumGroups > 0) {
      if (o.setROITargetGroupsizes(roiNumGroups, roiGroupMap.get(), roiGroupSizes.get()))
        return KX_STS_OptInvalidTargetFilesize;
    } else if (!o.setROITargetFilesize(roiTargetFilesize)) {
      return KX_STS_OptInvalidTargetFilesize;
    }
  }
  return o.setIconBias(iconBias, iconBiasMask);
}

// NaN stands for "not given". init refuses it for minimum and maximum but replaces a missing step
// with a default.
ZG4WriterParams::QuantizationParams::QuantizationParams()
    : minimum(NAN), maximum(NAN), third(NAN), step(NAN) {}

ZG4WriterParams::~ZG4WriterParams() = default;

// Takes block sizes and zoom levels from the stage, then checks quantization for float pixels; for
// other pixel types q is ignored. The band count and zoom levels are already set when a
// quantization error is returned.
KX_STATUS ZG4WriterParams::init(const KXIImageStage* s, const QuantizationParams* q) {
  if (!s) return KX_STS_BadFunctionParameter;
  const uint32_t w = s->getWidth(), h = s->getHeight();
  // The longer side caps the block size: a 100 x 60 image passes 100, a 5000 x 300 image passes
  // 128.
  ZG4OptimizerParams::init(s, uint16_t(std::min<uint32_t>(std::max(w, h), 128)));
  defaultZoomLevels = getDefaultZoomLevels(w, h);
  maxZoomLevels = getMaxZoomLevels(w, h);
  zoomLevels = defaultZoomLevels;
  const KXIPixel& pixel = s->getPixelProps();
  if (pixel.getDataType() != KXI_DATATYPE_FLOAT32) return KX_STS_Success;
  if (!q) return KX_STS_OptFPQuantizationMissing;
  const uint16_t bands = pixel.getNumBands();
  // Filled band by band and stored after the loop, so one bad band leaves the earlier quantization
  // in place.
  std::unique_ptr<QuantizationParams[]> params(new (std::nothrow) QuantizationParams[bands ? bands : 1]);
  if (!params) return KX_STS_OutOfMemory;
  for (uint16_t b = 0; b < bands; ++b) {
    QuantizationParams p = q[b];
    if (std::isnan(p.minimum) || std::isnan(p.maximum) || p.maximum < p.minimum)
      return KX_STS_OptFPQuantizationOverflow;
    // A constant alpha band has an empty range, so it is widened to 0..1. Other constant bands
    // keep their range and rely on the fixed step below.
    if (b + 1 == bands && p.minimum == p.maximum && pixel.hasAlphaBand()) {
      p.minimum = 0;
      p.maximum = 1;
    }
    // The default step cuts the range into 65536 parts: 0..255 gives 255/65536, about 0.0039. An
    // empty range would give a step of zero, so it takes 1/65536 itself.
    if (std::isnan(p.step) || p.step == 0)
      p.step = p.maximum == p.minimum ? std::ldexp(1.0f, -16) : (p.maximum - p.minimum) * std::ldexp(1.0f, -16);
    if (!ZG3Type::vaildFPQuantization(p.step, p.minimum, p.maximum, false)) return KX_STS_OptFPQuantizationOverflow;
    params[b] = p;
  }
  quantization = std::move(params);
  return KX_STS_Success;
}

// Valid levels run from 1 to maxZoomLevels. That limit is 0 until init has run, so every value is
// refused before then.
KX_STATUS ZG4WriterParams::setZoomLevels(unsigned char n) {
  if (n == 0 || n > maxZoomLevels) return KX_STS_OptInvalidLevels;
  zoomLevels = n;
  return KX_STS_Success;
}

KX_STATUS ZG4WriterParams::setUseYIQ(bool on) {
  if (useYIQ) return KX_STS_OutOfMemory;
  useYIQ.reset(new (std::nothrow) bool(on));
  return useYIQ ? KX_STS_Success : KX_STS_OutOfMemory;
}

// For float pixels the range must cover the quantized integers as well as what dynamicRangeOf
// reports. The band with the most steps sets the top: 0..1 with a step of 1/65536 raises it to at
// least 65536.
KX_STATUS ZG4WriterParams::getDynamicRange(const KXIImageStage& s, int& min, int& max) const {
  double lo, hi;
  zg3rewrite::dynamicRangeOf(s, lo, hi);
  if (s.getPixelProps().getDataType() == KXI_DATATYPE_FLOAT32 && quantization) {
    lo = std::min(lo, s.getNoDataPixel() ? -42.0 : 0.0);
    for (uint16_t b = 0; b < s.getPixelProps().getNumBands(); ++b) {
      const QuantizationParams& q = quantization[b];
      hi = std::max(hi, std::floor((double(q.maximum) - q.minimum) / q.step + 0.5));
    }
  }
  min = int(lo);
  max = int(hi);
  return KX_STS_Success;
}

ShiftedMaskZG4* ShiftedMaskZG4::create() { return new (std::nothrow) ShiftedMaskZG4; }

// ---------------------------------------------------------------- managers and invokers

ZG3OptimizerToolManager::ZG3OptimizerToolManager(ZG4Optimizer& optimizer, bool budget, const ZG3ImagePlacement& place,
                                                 Shared& shared, TiledProgressDelegate* progress)
    : optimizer(optimizer), progress(progress), budget(budget), place(place), shared(shared) {}

// Members are destroyed in reverse order of declaration, which would take the pool before the
// tool. prepareTool was given both, so the tool is dropped here while the pool still exists.
ZG3OptimizerToolManager::~ZG3OptimizerToolManager() {
  theTool.reset();
}

// Only the first call uses position; later calls return the same tool. A failed build is
// remembered too, so later calls return null at once and the shared totals are not charged a
// second time.
ZG3OptimizerTool* ZG3OptimizerToolManager::tool(long long position) {
  if (theTool) return theTool.get();
  if (status) return nullptr;
  ZorbelImageReader* reader = optimizer.getZorbelImageReader();
  std::unique_ptr<ZG3OptimizerTool> t(new (std::nothrow) ZG3OptimizerTool);
  if (!t) {
    status = KX_STS_OutOfMemory;
    return nullptr;
  }
  KX_STATUS s = t->initialize(*reader->getManager()->getContainer(), place.imageNumber, progress,
                              optimizer.getInterruptDelegate());
  if (!s) s = optimizer.setProps(*t);
  uint32_t bits = 0;
  zg3rewrite::RegionRequest region;
  region.scene = optimizer.params().getROIScene();
  // A region scene takes precedence, and the mask is used only when there is no scene.
  region.mask = region.scene ? nullptr : optimizer.params().getROIMask();
  region.weight = optimizer.params().getROIWeight();
  // Only the budget manager comes in here, so each image is taken off the shared remaining area
  // once, although it has two managers.
  if (!s && budget) {
    const KXIScene P = zg3rewrite::normalise(place.imagePart);
    double a = zg3rewrite::areaOf(P);
    const ZG4OptimizerParams& params = optimizer.params();
    if (params.getNumBandGroups() > 0) {
      const unsigned short n = params.getNumBandGroups();
      std::vector<long long> sizes(n);
      bool any = false;
      for (unsigned short g = 0; g < n; ++g) {
        // Each group gets the image's share by area: an image covering 250 of a total of 1000 gets
        // 1000 of a group target of 4000. The test on total avoids dividing by zero.
        sizes[g] = (long long)(shared.total > 0 ? a / shared.total * double(params.getBandGroupSizes()[g]) : 0);
        any = any || sizes[g] >= 1;
      }
      s = t->setTargetGroupsizes(n, params.getBandGroupMap(), sizes.data());
      if (any) bits |= KXI_MODIFICATION_COMPRESSED;
    } else if (params.getTargetFilesize() != 0) {
      const double T = double(params.getTargetFilesize());
      double size;
      // With a region, the image gets a fixed share of the target by total area. The region's area
      // is then taken off, so the progress and the compressed flag below count only what lies
      // outside it.
      if (region.any()) {
        size = double(position) + double((long long)(shared.total > 0 ? T * a / shared.total : 0));
        a -= regionArea;
      } else {
        // The target is an end position in the stream, and what is left of it is shared over the
        // area still to come. With a target of 10000 and areas 300 and 100, a start at 400 gives
        // 400 + 9600 * 300 / 400 = 7600. If the second image then starts at 7000, it gets 7000 +
        // 3000 * 100 / 100 = 10000, so bytes saved or overspent by one image pass to the next.
        size = double(position) + (shared.remaining > 0 ? (T - double(position)) * a / shared.remaining : 0);
      }
      if (!t->setTargetFilesize((long long)size)) s = KX_STS_OptInvalidTargetFilesize;
      if (a > 0) bits |= KXI_MODIFICATION_COMPRESSED;
    }
    if (progress) progress->advance(a);
    // Must follow the size calculation above, which divides by a remaining area that still
    // includes this image.
    shared.remaining -= a;
  }
  // Both managers apply the region, but an image that the region does not touch skips this block.
  // The shifted mask is made only for a mask region, and the reference held here is given up
  // whether or not setToolRegion succeeds.
  if (!s && region.any() && regionArea > 0) {
    ShiftedMask* shifted = region.mask ? ShiftedMaskZG4::create() : nullptr;
    if (region.mask && !shifted) {
      s = KX_STS_OutOfMemory;
    } else {
      s = zg3rewrite::setToolRegion(*t, *reader, place, region, shifted);
      if (shifted) shifted->release();
    }
    const ZG4OptimizerParams& params = optimizer.params();
    // Region targets are split by region area, not image area. An image holding 200 of 800 region
    // units has a share of 0.25, so a region target of 8000 gives it 2000 beyond the current
    // position.
    const double share = shared.regionTotal > 0 ? regionArea / shared.regionTotal : 0;
    if (!s && budget && params.getROINumBandGroups() > 0) {
      const unsigned short n = params.getROINumBandGroups();
      std::vector<long long> sizes(n);
      bool any = false;
      for (unsigned short g = 0; g < n; ++g) {
        sizes[g] = (long long)(double(position) + double((long long)(double(params.getROIBandGroupSizes()[g]) * share)));
        any = any || sizes[g] >= 1;
      }
      if (t->setROITargetGroupsizes(n, params.getROIBandGroupMap(), sizes.data())) s = KX_STS_OptInvalidTargetFilesize;
      if (any) bits |= KXI_MODIFICATION_COMPRESSED;
    } else if (!s && budget && params.getROITargetFilesize() != 0) {
      const long long size =
          (long long)(double(position) + double((long long)(double(params.getROITargetFilesize()) * share)));
      if (!t->setROITargetFilesize(size)) s = KX_STS_OptInvalidTargetFilesize;
      else bits |= KXI_MODIFICATION_COMPRESSED;
    }
  }
  if (!s) {
    zg3rewrite::ImageRequests requests =
        optimizer.imageRequests(optimizer.params().getIconBias(), optimizer.params().getIconBiasMask());
    requests.roiScene = region.scene;
    requests.roiMask = region.mask;
    requests.roiMaskScene = optimizer.sceneOfRewrite();
    requests.roiWeight = region.weight;
    bool added = false;
    // Turns a KXUtilException into a status, so that it is kept and reported like the other
    // failures of this build.
    try {
      s = zg3rewrite::prepareTool(*t, place, requests, bits, pool, added);
    } catch (const KXUtilException& e) {
      s = e.getStatus();
    }
  }
  if (s) {
    status = s;
    return nullptr;
  }
  // The tool is stored only once fully prepared, so a half-built one is not handed out.
  theTool = std::move(t);
  return theTool.get();
}

// Each invoker holds its own reference, which keeps the manager and its tool alive until the last
// packet that needs them is written or destroyed.
OptimizerInvoker::OptimizerInvoker(const ZG3PacketType& type, ZG3OptimizerToolManager* m, KXIOStreamInf* tempStream)
    : ZG3Packet(type), manager(m), tempStream(tempStream) {
  if (manager) manager->retain();
}

OptimizerInvoker::~OptimizerInvoker() {
  if (manager) manager->release();
}

// The copy shares the manager and takes its own reference. A copy made after a successful write
// has no manager and cannot be written.
DBObject* OptimizerInvoker::createCopy() const {
  return new (std::nothrow) OptimizerInvoker(getPacketType(), manager, tempStream);
}

KX_STATUS OptimizerInvoker::read(KXIOStreamReader<true>&, int64_t) { return KX_STS_NotImplemented; }

// Compares packet types only, not the manager or any content.
bool OptimizerInvoker::operator==(const ZG3Packet& other) const { return getPacketType() == other.getPacketType(); }

// Works once: success gives up the manager, and a second call returns KX_STS_BadCallingContext.
// After a failure the manager is kept.
KX_STATUS OptimizerInvoker::write(KXIOStreamWriter<true>& w) {
  if (!manager) return KX_STS_BadCallingContext;
  const ZG3PacketType& type = getPacketType();
  // Packets no tool step makes fail before any tool is built for them.
  if (type.typeId != ZG3_PACKET_HEADER && type.typeId != ZG3_PACKET_METADATA && type.typeId != ZG3_PACKET_PLANESET)
    return KX_STS_NotImplemented;
  // The position is read at this moment because the size targets depend on how much has been
  // written before this packet.
  ZG3OptimizerTool* t = manager->tool(w.getStream().tell());
  if (!t) return manager->getStatus() ? manager->getStatus() : KX_STS_OutOfMemory;
  DataOnlyPacketWriter writer(w.getStream(), ZG3Version::getZG4Version());
  if (tempStream) writer.setTempStream(tempStream);
  KX_STATUS status;
  switch (type.typeId) {
    case ZG3_PACKET_HEADER:
      status = t->execute_header(writer);
      break;
    case ZG3_PACKET_METADATA:
      status = t->execute_metadata(ZG3MetadataDesc(type.subType, type.subSubType, type.imageNumber), writer);
      break;
    default:
      status = t->execute_planeset(writer);
      break;
  }
  if (status) return status;
  // Letting go now, not when the database is destroyed, allows an image's tool to be freed as soon
  // as its last packet is out.
  manager->release();
  manager = nullptr;
  return KX_STS_Success;
}

// The packet writes itself straight to the stream without a header. Only the three kinds that
// OptimizerInvoker::write asks a tool for are supported; the rest report KX_STS_NotImplemented.
KX_STATUS DataOnlyPacketWriter::writeHeaderPacket(ZG3HeaderPacket& packet) { return packet.write(out); }
KX_STATUS DataOnlyPacketWriter::writeMetadataPacket(ZG3MetadataPacket& packet) { return packet.write(out); }
KX_STATUS DataOnlyPacketWriter::writePlanesetPacket(ZG3PlanesetPacket& packet) { return packet.write(out); }
KX_STATUS DataOnlyPacketWriter::writeUnknownPacket(ZG3UnknownPacket&) { return KX_STS_NotImplemented; }
KX_STATUS DataOnlyPacketWriter::writeSecurityPacket(ZG3SecurityPacket&) { return KX_STS_NotImplemented; }
KX_STATUS DataOnlyPacketWriter::writeZG2Packet(ZG3ZG2Packet&) { return KX_STS_NotImplemented; }
KX_STATUS DataOnlyPacketWriter::writeContentsPacket(ZG3ContentsPacket&) { return KX_STS_NotImplemented; }

// ---------------------------------------------------------------- front end

KX_STATUS ZG4Optimizer::initialize() {
  unsigned short maxSubblock = 0;
  const KX_STATUS status = openInput(maxSubblock);
  // Done before the status is checked, so the parameters describe the image whenever a reader
  // exists, even if opening reported an error.
  if (m_reader) m_params.init(m_reader, maxSubblock);
  if (status) return status;
  // An overview already in the source sets the overview level in place of the default.
  if (KXIMosaicFilter* mosaic = m_reader->getMosaicFilter()) {
    if (mosaic->hasOverviewImage()) m_params.setOverviewLevel(uint8_t(KXIUtils::magToLevel(mosaic->getOverviewMag())));
  }
  return KX_STS_Success;
}

// Called by the manager while it builds a tool. This sets the targets for the whole file; the
// budget manager then replaces them with the image's share.
KX_STATUS ZG4Optimizer::setProps(ZG3OptimizerTool& tool) {
  if (m_tempStream && !tool.setTempStream(m_tempStream)) return KX_STS_OptInvalidTempStream;
  return m_params.setCompressionOptions(tool);
}

KX_STATUS ZG4Optimizer::execute(const KXFileSpec& output) {
  return executeFile(output, [this](KXIOStreamInf& out) { return execute(out); });
}

bool getReaderScene(ZG4Optimizer* o, unsigned int index, const KXIScene& scene, KXIScene& mosaicPart,
                    KXIScene& imagePart) {
  if (!o || !o->getZorbelImageReader()) return false;
  KXIMosaicFilter* mosaic = o->getZorbelImageReader()->getMosaicFilter();
  // Without a mosaic the call succeeds but leaves mosaicPart and imagePart as they were, so true
  // does not mean that they were filled.
  if (!mosaic) return true;
  if (index == 0xFFFFFFFFu) return mosaic->getOverviewReaderScene(scene, mosaicPart, imagePart);
  return mosaic->getReaderScene(index, scene, mosaicPart, imagePart);
}

namespace {

// Releases a reference-counted object at the end of a scope.
struct Released {
  const KXIReferenceCountedObject* object;
  ~Released() {
    if (object) object->release();
  }
};

}  // namespace

KX_STATUS ZG4Optimizer::execute(KXIOStreamInf& out) {
  if (!m_reader || !m_reader->getManager() || !m_reader->getManager()->getContainer())
    return KX_STS_BadCallingContext;
  ZG3FileSimpleContainer& container = *m_reader->getManager()->getContainer();
  const ZG3List<ZG3ImageDesc>* list = container.getImageList();
  ZG3PacketDB* source = container.db_getDatabase();
  if (!list || !source) return KX_STS_ZorbelBadContext;
  const KXIScene S = sceneOfRewrite();
  ZG3OptimizerToolManager::Shared shared;
  // Both start at the full area; total stays fixed, while remaining shrinks as budget tools are
  // built. The managers refer to this object, so it is declared before the database whose invokers
  // keep them alive, and outlives them.
  shared.total = shared.remaining = totalArea(S);
  zg3rewrite::RegionRequest region;
  region.scene = m_params.getROIScene();
  region.mask = region.scene ? nullptr : m_params.getROIMask();
  if (KX_STATUS status = zg3rewrite::validateRegion(*m_reader, region)) return status;
  // The region's total area must be complete before any tool is built, as each tool divides its
  // own region area by it.
  for (const ZG3ImageDesc& d : *list) {
    double area = 0;
    if (KX_STATUS status = zg3rewrite::regionArea(*m_reader, d.getNumber(), S, region, area)) return status;
    shared.regionTotal += area;
  }
  TiledProgressDelegate tiled(m_progress, shared.total);

  ZG3PacketDB db;
  if (KX_STATUS status = db.initialize()) return status;
  db.setVersion(container.getSourceVersion());

  for (const ZG3ImageDesc& d : *list) {
    ZG3ImagePlacement place;
    // An image that cannot be placed in the rewritten scene is left out with all its packets.
    if (!zg3rewrite::placeImage(*m_reader, d.getNumber(), S, place)) continue;
    // Two managers per image: the plain one serves header and metadata packets, the budget one the
    // planesets. The size target is thus worked out when the first planeset is written, with the
    // bytes before it already counted.
    auto* plain = new (std::nothrow) ZG3OptimizerToolManager(*this, false, place, shared, m_progress ? &tiled : nullptr);
    auto* budget = new (std::nothrow) ZG3OptimizerToolManager(*this, true, place, shared, m_progress ? &tiled : nullptr);
    // Set up before the null check, so that if one allocation fails the other is still released.
    // When the loop body ends, only the invokers hold the managers.
    Released keepPlain{plain}, keepBudget{budget};
    if (!plain || !budget) return KX_STS_OutOfMemory;
    if (region.any()) {
      double area = 0;
      if (KX_STATUS status = zg3rewrite::regionArea(*m_reader, d.getNumber(), S, region, area)) return status;
      plain->setRegionArea(area);
      budget->setRegionArea(area);
    }
    // An image that has no classical metadata packet gains one for the edit, before
    // its planeset.
    const ZG3MetadataDesc classical(1, 0, d.getNumber());
    bool addMetadata = m_kept && !m_changes.empty() && container.getMetadataReader() &&
                       !container.getMetadataReader()->lookup(classical);
    auto addInvoker = [&](const ZG3PacketType& type, ZG3OptimizerToolManager* manager) -> KX_STATUS {
      auto* invoker = new (std::nothrow) OptimizerInvoker(type, manager, m_tempStream);
      if (!invoker) return KX_STS_OutOfMemory;
      // The database takes over the invoker only on success; after a refusal it must be deleted
      // here.
      if (!db.addProxyByObject(invoker)) {
        delete invoker;
        return KX_STS_OutOfMemory;
      }
      return KX_STS_Success;
    };
    for (DBObjectProxy* proxy : source->getProxies()) {
      const auto& t = static_cast<const ZG3PacketType&>(proxy->getType());
      // The source's contents packet is not mirrored, since it describes the old layout; a new one
      // is made below.
      if (t.imageNumber != d.getNumber() || t.typeId == ZG3_PACKET_CONTENTS) continue;
      ZG3PacketType type = t;
      if (t.typeId == ZG3_PACKET_PLANESET) {
        if (addMetadata) {
          const ZG3PacketType meta(ZG3_PACKET_METADATA, 1, 0, d.getNumber(), ZG3MetadataPacket::getDefaultMajorVersion(),
                                   ZG3MetadataPacket::getDefaultMinorVersion());
          if (KX_STATUS status = addInvoker(meta, plain)) return status;
          // Cleared after the first planeset, so an image with several planesets gains one
          // metadata packet, not one for each.
          addMetadata = false;
        }
        // A planeset of version 0.0 is declared as version 0.1 in the new database; other versions
        // keep their type.
        if (t.majorVersion == 0 && t.minorVersion == 0)
          type = ZG3PacketType(ZG3_PACKET_PLANESET, 0, 0, d.getNumber(), 0, 1);
      }
      if (KX_STATUS status = addInvoker(type, t.typeId == ZG3_PACKET_PLANESET ? budget : plain)) return status;
    }
  }

  ZG3List<ZG3Packet*> contents;
  const ZG3PacketType pattern(ZG3_PACKET_CONTENTS, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE, 0,
                              ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  if (KX_STATUS status = container.db_findMultiplePackets(pattern, contents)) return status;
  // A new contents packet is made only if the source has exactly one.
  const bool haveContents = contents.size() == 1;
  if (haveContents) {
    // It is given the new database, not the source's, so that it can describe the packets being
    // written.
    auto* packet = new (std::nothrow) ZG3ContentsPacket(ZG3PacketType(ZG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), &db);
    if (!packet) return KX_STS_OutOfMemory;
    packet->setOverviewImageNumber(uint32_t(container.getOverviewImageNumber()));
    if (!db.addProxyByObject(packet)) {
      delete packet;
      return KX_STS_OutOfMemory;
    }
  }
  // A single image without a contents packet keeps the order in which its packets were added.
  if (haveContents || list->size() >= 2) {
    if (KX_STATUS status = db.sortForIndexedComposite()) return status;
  }
  KXIOStreamWriter<true> writer(out);
  // Runs the invokers, and with them all tool building and compression. Nothing before this point
  // writes to the output, so earlier errors leave it untouched, while an error from here on can
  // leave part of a file.
  return db.write(writer);
}

}  // namespace Kestrimond
