/*
 * Rewrites a ZG3 file image by image: the parameters are checked and passed to a ZG3OptimizerTool
 * made for each image, and the tools write to the output one after another. The reader opened by
 * openInput supplies geometry, container and metadata. placeImage maps a scene of the whole mosaic
 * to the part that falls on one image, and the crop, region, bias mask and size steps start from
 * that placement. Metadata edits are queued as delegates that the tool is given by reference. The
 * input must be open before crops, getMetadata or execute are used, otherwise they report a bad
 * calling context.
 */
#include "zorbel/writers/ZG3Optimizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_utils.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataEditor.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_status.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"
#include "zorbel/writers/zg3_optimizerDefaults.h"
#include "zorbel/writers/zg3_optimizerTool.h"
#include "zorbel/writers/zg3_packetWriter.h"

namespace Kestrimond {

// ---------------------------------------------------------------- parameters

ZG3RewriteParams::~ZG3RewriteParams() {
  // One reference is held on each mask, taken in setROIMask and setIconBias.
  if (roiMask) roiMask->release();
  if (iconBiasMask) iconBiasMask->release();
}

// n becomes the upper limit for setBlockSize, and the default is the smaller of n and 64: n = 32
// gives 32, n = 128 gives 64.
void ZG3RewriteParams::initBlockSizes(unsigned short n) {
  maxBlockSize = n;
  blockSize = defaultBlockSize = std::min<unsigned short>(n, 64);
}

KX_STATUS ZG3RewriteParams::setBlockSize(unsigned short n) {
  if (n < getMinBlockSize() || n > maxBlockSize) return KX_STS_OptInvalidBlockSize;
  blockSize = n;
  // Without this flag setBlockSizeOption leaves the stored subblocks alone, so the default size
  // does not force a new split.
  blockSizeSet = true;
  return KX_STS_Success;
}

KX_STATUS ZG3RewriteParams::setIconBias(int bias, KXIMaskSource* mask) {
  iconBias = bias;
  // The new mask is retained before the old one is released, and the same mask again changes no
  // count. A null mask drops the old one and leaves just the bias.
  if (mask != iconBiasMask) {
    if (mask) mask->retain();
    if (iconBiasMask) iconBiasMask->release();
    iconBiasMask = mask;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3RewriteParams::setROIMask(KXIMaskSource* m) {
  // A region is either a scene or a mask, so setting one clears the other; a null mask clears
  // both.
  roiScene.reset();
  if (m == roiMask) return KX_STS_Success;
  if (roiMask) roiMask->release();
  roiMask = m;
  if (roiMask) roiMask->retain();
  return KX_STS_Success;
}

KX_STATUS ZG3RewriteParams::setROIScene(const KXIScene& s) {
  if (roiMask) roiMask->release();
  roiMask = nullptr;
  // The mask is already gone at this point, so a failed copy leaves no region at all.
  roiScene.reset(new (std::nothrow) KXIScene(s));
  return roiScene ? KX_STS_Success : KX_STS_OutOfMemory;
}

// Stops at the first option that o refuses and answers with the status for that option; the ones
// set before it remain in o.
KX_STATUS ZG3RewriteParams::setCommonOptions(ZG3CompressionOptions& o) const {
  const ZG3ImageInfo* old = o.getOldImageInfo();
  // An explicit choice wins. Otherwise the output is optimizable just when the source image was,
  // and a missing old image info counts as not.
  const bool store = optimizableSet ? optimizable : (old && old->optimizable);
  if (!o.setMSEStorage(store)) return KX_STS_OptInvalidMSE;
  if (!o.setOptimizerType(twoPass ? ZG3_OPTIMIZER_TWO_PASS : ZG3_OPTIMIZER_ONE_PASS))
    return KX_STS_OptInvalidOptimizerType;
  if (!o.setOptimizerFrequencyBalance(frequencyBalance)) return KX_STS_OptInvalidFrequencyBalance;
  if (!o.setOptimizerWeight(weight)) return KX_STS_OptInvalidWeight;
  if (!o.setOptimizerKWeight(kWeight)) return KX_STS_OptInvalidKWeight;
  if (!o.setOptimizerSharpness(sharpness)) return KX_STS_OptInvalidSharpness;
  return KX_STS_Success;
}

// Subblocks are only made smaller here: asking for 64 on an image that has 32 succeeds and leaves
// 32.
KX_STATUS ZG3RewriteParams::setBlockSizeOption(ZG3CompressionOptions& o) const {
  // Only a size asked for re-subblocks: a rewrite that changes nothing else keeps
  // every image's planes as they are.
  if (blockSizeSet && blockSize < o.getSubblockSize() && !o.setSubblockSize(blockSize))
    return KX_STS_OptInvalidBlockSize;
  return KX_STS_Success;
}

KX_STATUS ZG3RewriteParams::setROIRegion(ZG3CompressionOptions& o, const KXIImageStage& stage) const {
  const ZG3ImageInfo* old = o.getOldImageInfo();
  // A cropped source has its level shift taken off, so 6 levels with a shift of 2 give 4 as the
  // end level of the region.
  const int levels = old ? old->numLevels - (old->cropped ? old->levelShift : 0) : 0;
  if (roiScene) {
    // A scene is tested against the smallest magnification and then by the navigator, and both
    // failures give the same status. A mask has no such test and is judged by setROIMask alone.
    if (roiScene->getMag() < stage.getMinMagnification()) return KX_STS_OptBadAoiScene;
    KXINavigator navigator(stage);
    if (navigator.setScene(*roiScene, KXINavigator::STYLE_STRICT)) return KX_STS_OptBadAoiScene;
    if (o.setROISupport(roiScene->getRect(), uint8_t(KXIUtils::magToLevel(roiScene->getMag())), uint8_t(levels),
                        roiWeight))
      return KX_STS_OptBadAoiScene;
  } else if (roiMask) {
    if (o.setROIMask(*roiMask, 0, uint8_t(levels), roiWeight)) return KX_STS_OptBadAoiMask;
  }
  return KX_STS_Success;
}

// Weight and target are stored along with the region, so one call replaces all three.
KX_STATUS ZG3OptimizerParams::setROIMask(KXIMaskSource* m, float w, long long target) {
  setROIWeight(w);
  setROITargetFilesize(target);
  return setROIMask(m);
}

// Weight and target are stored first and stay stored even when copying the scene fails.
KX_STATUS ZG3OptimizerParams::setROIScene(const KXIScene& s, float w, long long target) {
  setROIWeight(w);
  setROITargetFilesize(target);
  return setROIScene(s);
}

// Covers the options that do not depend on a region. setROIOptions adds those that do, and needs
// the image stage to check a scene.
KX_STATUS ZG3OptimizerParams::setCompressionOptions(ZG3CompressionOptions& o) const {
  if (KX_STATUS status = setCommonOptions(o)) return status;
  if (!o.setTargetFilesize(targetFilesize)) return KX_STS_OptInvalidTargetFilesize;
  return setBlockSizeOption(o);
}

KX_STATUS ZG3OptimizerParams::setROIOptions(ZG3CompressionOptions& o, const KXIImageStage& stage) const {
  if (KX_STATUS status = setROIRegion(o, stage)) return status;
  // The region's target size is passed on only when there is a region, so without one its value is
  // not checked.
  if ((roiScene || roiMask) && !o.setROITargetFilesize(roiTargetFilesize)) return KX_STS_OptInvalidTargetFilesize;
  return o.setIconBias(iconBias, iconBiasMask);
}

// The limits follow from the image: the subblock limit is the longer side capped at 128, so 100 x
// 40 gives 100 and 5000 x 40 gives 128.
void ZG3WriterParams::init(const KXIImageStage& s) {
  const uint32_t w = s.getWidth(), h = s.getHeight();
  initSubblockSize(uint16_t(std::min<uint32_t>(std::max(w, h), 128)));
  defaultZoomLevels = getDefaultZoomLevels(w, h);
  maxZoomLevels = getMaxZoomLevels(w, h);
  zoomLevels = defaultZoomLevels;
}

KX_STATUS ZG3WriterParams::setZoomLevels(unsigned char n) {
  // 0 is refused as well, so where maxZoomLevels is 0 no explicit value is accepted.
  if (n == 0 || n > maxZoomLevels) return KX_STS_OptInvalidLevels;
  zoomLevels = n;
  return KX_STS_Success;
}

// Counts the halvings that bring the shorter side to 31 or less: 1000 goes through 500, 250, 125
// and 62 to 31 and gives 5. A side of 31 or less gives 0.
unsigned char ZG3WriterParams::getDefaultZoomLevels(uint32_t w, uint32_t h) {
  uint32_t m = std::min(w, h);
  unsigned char n = 0;
  while (m > 31) {
    m /= 2;
    ++n;
  }
  return n;
}

// From 1 upwards, c ends as the largest number for which 2^(c+1) is still below the shorter side,
// and the result is one less. A side of 1000 stops at c = 8, as 512 is below it and 1024 is not,
// and gives 7. A side of 9 gives 1, and sides up to 8 give 0.
unsigned char ZG3WriterParams::getMaxZoomLevels(uint32_t w, uint32_t h) {
  // Held in 64 bits because the shifts are compared with it: for a side above 2^31 the loop has to
  // form 2^32.
  const uint64_t m = std::min(w, h);
  unsigned c = 1;
  while (c < 62 && (uint64_t(1) << (c + 2)) < m) ++c;
  return (uint64_t(1) << (c + 1)) < m ? uint8_t(c - 1) : uint8_t(c > 1 ? c - 2 : 0);
}

unsigned char ZG3WriterParams::getZoomLevelsForIcon(uint32_t w, uint32_t h, uint32_t iconSize) {
  // The smaller of the two limits is raised to 1, so an image with a side of 8, for which the
  // maximum is 0, still gets one level.
  const unsigned char n = std::min<unsigned char>(getMaxZoomLevels(w, h), KXIUtils::getNumLevelsForIcon(w, h, iconSize));
  return n == 0 ? 1 : n;
}

KX_STATUS ZG3WriterParams::getDynamicRange(const KXIImageStage& s, int& min, int& max) const {
  double lo, hi;
  zg3rewrite::dynamicRangeOf(s, lo, hi);
  // The conversion cuts fractions toward zero, so bounds of 0.2 and 3.9 become 0 and 3.
  min = int(lo);
  max = int(hi);
  return KX_STS_Success;
}

// ---------------------------------------------------------------- mask and progress

ShiftedMask* ShiftedMask::create() { return new (std::nothrow) ShiftedMask; }

ShiftedMask::~ShiftedMask() {
  if (inner) inner->release();
}

void ShiftedMask::setInner(KXIMaskSource* m) {
  // Retaining before releasing keeps the object alive when the mask already held is set again.
  if (m) m->retain();
  if (inner) inner->release();
  inner = m;
}

// Turns a scene in one image's coordinates into the mosaic's. The offsets count pixels at
// magnification 1 and so are multiplied by m: x = 10 at magnification 0.5, with scale 1 and offset
// 200, becomes 110. Width and height stay, because the scene still covers the same number of
// pixels.
KXIScene ShiftedMask::shifted(const KXIScene& scene) const {
  const double m = scene.getMag() * scale;
  return KXIScene(scene.getX() + m * xOffset, scene.getY() + m * yOffset, scene.getWidth(), scene.getHeight(), m);
}

KX_STATUS ShiftedMask::getMask(const KXIScene& scene, KXIMask& mask) {
  // setInner has to come first; getArea and getBBoxScene answer the same way without an inner
  // mask.
  return inner ? inner->getMask(shifted(scene), mask) : KX_STS_BadCallingContext;
}

KX_STATUS ShiftedMask::getArea(const KXIScene& scene, double& area) {
  return inner ? inner->getArea(shifted(scene), area) : KX_STS_BadCallingContext;
}

KX_STATUS ShiftedMask::getBBoxScene(const KXIScene& scene, KXIScene& bbox) const {
  return inner ? inner->getBBoxScene(scene, bbox) : KX_STS_BadCallingContext;
}

const char* ShiftedMask::getName() const { return inner ? inner->getName() : nullptr; }
const char* ShiftedMask::getLayer() const { return inner ? inner->getLayer() : nullptr; }

KX_STATUS TiledProgressDelegate::setProgressStatus(float f) {
  // Maps the progress of one image onto the whole job: with share 0.25 and offset 0.5, f = 0.4 is
  // reported as 0.6.
  return target ? target->setProgressStatus(float(share * f + offset)) : KX_STS_Success;
}

// Has to be called as each image starts. It adds the finished image's share to the offset before
// the new share replaces it: an area of 100 out of 400 gets 0.25, and the next call moves the
// offset on by 0.25. A total of 0 gives a share of 0.
void TiledProgressDelegate::advance(double area) {
  offset += share;
  share = total > 0 ? area / total : 0;
}

// ---------------------------------------------------------------- metadata delegates

KX_STATUS MetadataAdder::invoke(const ZG3MetadataDesc&, KXIOStreamInf& out) {
  // prepareTool applied the edit before it made the adder, so the database is just written out
  // here.
  return KXIMetadataClassicalWriter(*db, out, false).write();
}

// The changes are kept by pointer and must outlive the modifier, while the matrix is copied
// element by element.
void MetadataModifier::setChanges(const ZG3MetadataChanges* c, bool verbatim, const double (*m)[3]) {
  changes = c;
  verbatimGeo = verbatim;
  hasMatrix = m != nullptr;
  if (m)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] = m[i][j];
}

void MetadataModifier::setCrop(const KXIScene& scene, const KXIGeoCoord& geo) {
  cropScene.reset(new KXIScene(scene));
  cropGeo.reset(new KXIGeoCoord(geo));
}

void MetadataModifier::setROI(const KXIScene& scene, double weight) {
  roiScene = std::make_unique<KXIScene>(scene);
  roiMask = nullptr;
  roiWeight = weight;
}

// Replaces a region scene, as setROI replaces a mask. The mask is not retained here, so the
// caller's reference has to last until edit has run.
void MetadataModifier::setROIMask(KXIMaskSource* mask, const KXIScene& scene, double weight) {
  roiScene.reset();
  roiMask = mask;
  roiMaskScene = scene;
  roiWeight = weight;
}

// Applies the caller's changes, then the region, then the crop, and last the modification bits.
// The first failure ends it and leaves db partly edited, so a caller must not write db after an
// error.
KX_STATUS MetadataModifier::edit(KXIMetadataDatabase& db) const {
  if (changes) {
    if (KX_STATUS status = changes->apply(db, verbatimGeo, hasMatrix ? matrix : nullptr)) return status;
  }
  KXIMetadataEditor editor(db);
  uint16_t index = 0;
  if (roiScene) {
    if (KX_STATUS status = editor.add_roi(index, *roiScene, KXIMetadataAcc::ROIEncodingMethod(0), roiWeight, nullptr,
                                          0, nullptr, nullptr, nullptr))
      return status;
  } else if (roiMask) {
    // A mask is recorded by its bounding box together with its name and layer; a missing layer
    // becomes 0.
    KXIScene box;
    if (KX_STATUS status = roiMask->getBBoxScene(roiMaskScene, box)) return status;
    const char* layer = roiMask->getLayer();
    if (KX_STATUS status = editor.add_roi(index, box, KXIMetadataAcc::ROIEncodingMethod(0), roiWeight,
                                          roiMask->getName(), layer ? std::atoi(layer) : 0, nullptr, nullptr, nullptr))
      return status;
  }
  if (cropScene && cropGeo) {
    // Runs after add_roi, so the editor sees the region just added when it crops.
    if (KX_STATUS status = editor.crop_roi(*cropScene)) return status;
    if (KX_STATUS status = editor.setDimensions(uint32_t(cropScene->getNumCols()), uint32_t(cropScene->getNumRows())))
      return status;
    // The crop's geo-referencing is written only where the records already hold one, so an image
    // without any does not gain it.
    KXIGeoCoord present;
    bool found = false;
    if (KX_STATUS status = present.readMetadata(db, found)) return status;
    if (found) {
      if (KX_STATUS status = cropGeo->writeMetadata(db)) return status;
    }
  }
  // The new bits are joined to what is recorded, so earlier modifications stay marked.
  uint32_t m = 1;
  KXIMetadataAcc(db).get_modifications(m);
  m |= modificationBits;
  return editor.set_modifications(m);
}

KX_STATUS MetadataModifier::invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& in, KXIOStreamInf& out) {
  if (KX_STATUS status = in.seek(0, KX_IO_SEEK_START)) return status;
  // prepareTool registers modifiers for records of subtype 1 and subsubtype 0, so another kind
  // arriving here is an internal error.
  if (desc.getSubType() != 1 || desc.getSubSubType() != 0) return KX_STS_OptInternalMetadataError;
  // The exception is turned into its status here so that it does not pass through the tool that
  // made the call.
  try {
    KXIMetadataDatabase db;
    if (KX_STATUS status = KXIMetadataClassicalReader(db, in).read()) return status;
    if (KX_STATUS status = edit(db)) return status;
    return KXIMetadataClassicalWriter(db, out, false).write();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// ---------------------------------------------------------------- shared steps

namespace zg3rewrite {

// Opens the input and finds the largest subblock among its ZG3 and ZG4 images, which limits the
// block size that may be asked for. The reader is handed out even when its initialize fails, so
// the caller has to release it in both cases. A file without a container or image list succeeds
// with 0.
KX_STATUS openReader(const KXFileSpec& input, ZorbelImageReader*& reader, unsigned short& maxSubblock) {
  reader = ZorbelImageReader::create();
  if (!reader) return KX_STS_OutOfMemory;
  if (KX_STATUS status = reader->initialize(input, false, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_KEEP_OPEN))
    return status;
  maxSubblock = 0;
  ZG3FileSimpleContainer* container = reader->getManager() ? reader->getManager()->getContainer() : nullptr;
  if (!container || !container->getImageList()) return KX_STS_Success;
  for (const ZG3ImageDesc& d : *container->getImageList()) {
    if (d.getType() != ZG3_IMAGE_TYPE_ZG3 && d.getType() != ZG3_IMAGE_TYPE_ZG4) continue;
    ZG3FileSimpleImageSource source(*container, d.getNumber());
    // An image source that does not initialize is left out of the maximum and does not fail the
    // call.
    if (source.initialize() == KX_STS_Success && source.getImageInfo())
      maxSubblock = std::max(maxSubblock, source.getImageInfo()->subblockSize);
  }
  return KX_STS_Success;
}

KX_STATUS readImageZeroMetadata(ZorbelImageReader& reader, KXIMetadataDatabase& db) {
  db.removeAll();
  ZG3FileSimpleContainer* container = reader.getManager() ? reader.getManager()->getContainer() : nullptr;
  if (!container || !container->getMetadataReader()) return KX_STS_ZorbelBadContext;
  const ZG3MetadataDesc desc(1, 0, 0);
  // An image 0 without records is a success that leaves db empty.
  if (!container->getMetadataReader()->lookup(desc)) return KX_STS_Success;
  std::unique_ptr<KXIOStreamInf> stream(static_cast<KXIOStreamInf*>(KXIOStreamUtils::openTempStream()));
  if (!stream) return KX_STS_OutOfMemory;
  KX_STATUS status = container->getMetadataReader()->extract(desc, *stream);
  // The record is parsed from where the stream stands, so it is set back to the start after
  // extracting.
  if (!status) status = stream->seek(0, KX_IO_SEEK_START);
  if (!status) {
    try {
      status = KXIMetadataClassicalReader(db, *stream).read();
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
  }
  stream->close();
  return status;
}

// Brings an enlarged scene back to magnification 1: 800 x 600 at x = 400 and magnification 2
// becomes 400 x 300 at x = 200. Magnifications up to 1 pass unchanged.
KXIScene normalise(const KXIScene& s) {
  const double m = s.getMag();
  if (m <= 1.0) return s;
  return KXIScene(s.getX() / m, s.getY() / m, s.getWidth() / m, s.getHeight() / m, 1.0);
}

// Enlargement adds no image data, so 800 x 600 at magnification 2 counts as 480000 / 4 = 120000
// pixels. Below 1 the reduced dimensions count as they are.
double areaOf(const KXIScene& part) {
  double a = double(part.getNumCols()) * double(part.getNumRows());
  const double m = part.getMag();
  if (m > 1.0) a /= m * m;
  return a;
}

// Finds the part of a mosaic scene that falls on one image, as mosaicPart in mosaic coordinates
// and imagePart in the image's own. readerIndex is the tile number, -1 for the overview, or 0
// without a mosaic, where both parts are simply the scene. False means that the image has no tile
// or the mosaic filter reports no part, and execute then leaves the image out.
bool placeImage(ZorbelImageReader& reader, uint32_t imageNumber, const KXIScene& scene, ZG3ImagePlacement& out) {
  out.imageNumber = imageNumber;
  KXIMosaicFilter* mosaic = reader.getMosaicFilter();
  ZorbelImageStageManager* manager = reader.getManager();
  if (!mosaic || !manager) {
    out.readerIndex = 0;
    out.mosaicPart = scene;
    out.imagePart = scene;
    return true;
  }
  ZG3FileSimpleContainer* container = manager->getContainer();
  if (container && container->hasOverviewImage() && uint32_t(container->getOverviewImageNumber()) == imageNumber) {
    out.readerIndex = -1;
    return mosaic->getOverviewReaderScene(scene, out.mosaicPart, out.imagePart);
  }
  const uint32_t tile = manager->findTileId(imageNumber);
  if (tile == 0xFFFFFFFF) return false;
  out.readerIndex = int(tile);
  return mosaic->getReaderScene(tile, scene, out.mosaicPart, out.imagePart);
}

namespace {

// The georeference record keeps the no-data and background pixels of the image's
// records as the edit leaves them, so that a removed transparency does not come back
// from the record. The record holds 8- and 16-bit samples only.
KX_STATUS editedTransparency(ZG3OptimizerTool& tool, const ZG3MetadataDesc& desc, const ZG3MetadataChanges& changes,
                             const KXIPixel& props) {
  // The edit is replayed on a copy of the image's records, so the pixels are read as they will be
  // afterwards. An image without records starts from an empty database.
  KXIMetadataDatabase own;
  if (tool.lookupMetadata(desc)) {
    std::unique_ptr<KXIOStreamInf> stream(static_cast<KXIOStreamInf*>(KXIOStreamUtils::openTempStream()));
    if (!stream) return KX_STS_OutOfMemory;
    KX_STATUS status = tool.extractMetadata(desc, *stream);
    if (!status) status = stream->seek(0, KX_IO_SEEK_START);
    if (!status) status = KXIMetadataClassicalReader(own, *stream).read();
    stream->close();
    if (status) return status;
  }
  if (KX_STATUS status = changes.apply(own, true, nullptr)) return status;
  const KXIDataType type = props.getDataType();
  const bool fits = type == KXI_DATATYPE_UINT8 || type == KXI_DATATYPE_SINT8 || type == KXI_DATATYPE_UINT16 ||
                    type == KXI_DATATYPE_SINT16;
  std::unique_ptr<KXIPixel> noData, background;
  if (fits) {
    const KXIMetadataAcc acc(own);
    auto candidate = std::make_unique<KXIPixel>(props);
    if (acc.getNoDataPixel(*candidate) == KX_STS_Success) noData = std::move(candidate);
    // The first candidate may have been moved into noData, so the second lookup needs its own.
    candidate = std::make_unique<KXIPixel>(props);
    if (acc.getBackgroundPixel(*candidate) == KX_STS_Success) background = std::move(candidate);
  }
  // Called even with two null pointers, which is how a removed transparency, or a sample type the
  // record cannot hold, reaches the tool.
  tool.setGeorefPixels(std::move(noData), std::move(background));
  return KX_STS_Success;
}

// Compares the six values exactly, so even a difference in the last digit counts as a transform.
bool sameAffine(const KXIGeoCoord& a, const KXIGeoCoord& b) {
  return a.getX() == b.getX() && a.getY() == b.getY() && a.getXRes() == b.getXRes() && a.getYRes() == b.getYRes() &&
         a.getXRot() == b.getXRot() && a.getYRot() == b.getYRot();
}

}  // namespace

KX_STATUS validateRegion(ZorbelImageReader& reader, const RegionRequest& region) {
  // Without a scene the region is a mask or absent, and neither is checked here.
  if (!region.scene) return KX_STS_Success;
  if (region.scene->getMag() < reader.getMinMagnification()) return KX_STS_OptBadAoiScene;
  KXINavigator navigator(reader);
  if (navigator.setScene(*region.scene, KXINavigator::STYLE_STRICT)) return KX_STS_OptBadAoiScene;
  return KX_STS_Success;
}

// Measures how much of the region lies on one image, which execute uses to share out the region's
// target size. The area is 0 when there is no region or when S does not reach the image.
KX_STATUS regionArea(ZorbelImageReader& reader, uint32_t imageNumber, const KXIScene& S, const RegionRequest& region,
                     double& area) {
  area = 0;
  ZG3ImagePlacement place;
  if (!region.any() || !placeImage(reader, imageNumber, S, place)) return KX_STS_Success;
  if (region.scene) {
    ZG3ImagePlacement inR;
    if (placeImage(reader, imageNumber, *region.scene, inR)) area = areaOf(inR.imagePart);
    return KX_STS_Success;
  }
  if (KX_STATUS status = region.mask->getArea(place.mosaicPart, area)) return status;
  // Brings the mask's area to the same scale as areaOf: at magnification 2 it is divided by 4.
  const double m = place.imagePart.getMag();
  if (m > 1.0) area /= m * m;
  return KX_STS_Success;
}

// Gives the tool the region in the image's own coordinates. A scene is placed on the image and
// passed as a rectangle with its level; a mask answers in mosaic coordinates and is wrapped in the
// caller's ShiftedMask instead.
KX_STATUS setToolRegion(ZG3OptimizerTool& tool, ZorbelImageReader& reader, const ZG3ImagePlacement& place,
                        const RegionRequest& region, ShiftedMask* shifted) {
  const ZG3ImageInfo* old = tool.getOldImageInfo();
  const int levels = old ? old->numLevels - (old->cropped ? old->levelShift : 0) : 0;
  if (region.scene) {
    ZG3ImagePlacement inR;
    // The region misses this image, so the tool gets none, and that is no error.
    if (!placeImage(reader, place.imageNumber, *region.scene, inR)) return KX_STS_Success;
    const KXIScene part = normalise(inR.imagePart);
    return tool.setROISupport(part.getRect(), uint8_t(KXIUtils::magToLevel(part.getMag())), uint8_t(levels),
                              region.weight);
  }
  // The wrapper is needed for a mask only, hence the check after the scene case.
  if (!shifted) return KX_STS_OutOfMemory;
  shifted->setInner(region.mask);
  shifted->setOffsets(place.mosaicPart.getX(), place.mosaicPart.getY());
  shifted->setScale(normalise(place.imagePart).getMag());
  return tool.setROIMask(*shifted, 0, uint8_t(levels), region.weight);
}

// Turns the requests into settings of the tool and a metadata delegate. Crop and bias come before
// the metadata because they add to bits, which the records store, and the transform comes before
// it because the edit uses its matrix. The tool gets references to delegates owned by pool, so
// pool must live until the tool has executed.
KX_STATUS prepareTool(ZG3OptimizerTool& tool, const ZG3ImagePlacement& place, const ImageRequests& r, uint32_t& bits,
                      DelegatePool& pool, bool& addedMetadata) {
  addedMetadata = false;
  const KXIScene P = normalise(place.imagePart);
  if (r.cropScene) {
    const int level = KXIUtils::magToLevel(P.getMag());
    if (KX_STATUS status = tool.setCropSupport(P.getRect(), uint8_t(level))) return status;
    if (level != 0) bits |= KXI_MODIFICATION_SCALED;
    // Partial scene: the image part differs from the whole image at that magnification.
    KXIScene full(0, 0, r.reader->getWidth(), r.reader->getHeight(), 1.0);
    // A crop is recognised by size: the part is compared with what the whole image measures at the
    // same magnification. At 0.25 an image of 1000 x 800 counts as uncropped only when the part is
    // 250 x 200.
    ZG3ImagePlacement whole;
    uint32_t w = 0, h = 0;
    if (placeImage(*r.reader, place.imageNumber, full, whole) && r.reader->getMosaicFilter()) {
      const KXIScene F = normalise(whole.imagePart);
      if (KX_STATUS status = KXIUtils::getDimsAtMag(uint32_t(F.getNumCols()), uint32_t(F.getNumRows()), P.getMag(), w, h))
        return status;
      if (int(w) != P.getNumCols() || int(h) != P.getNumRows()) bits |= KXI_MODIFICATION_CROPPED;
    } else {
      // Without a mosaic filter the image is the whole stage, so the crop scene is compared
      // directly with the stage's dimensions.
      if (KX_STATUS status = KXIUtils::getDimsAtMag(r.reader->getWidth(), r.reader->getHeight(), r.cropScene->getMag(), w, h))
        return status;
      if (int(w) != r.cropScene->getNumCols() || int(h) != r.cropScene->getNumRows()) bits |= KXI_MODIFICATION_CROPPED;
    }
  }
  // A bias of 0 means no bias, and a mask given with it is ignored.
  if (r.iconBias != 0) {
    ShiftedMask* shifted = nullptr;
    if (r.iconBiasMask) {
      shifted = ShiftedMask::create();
      if (!shifted) return KX_STS_OutOfMemory;
      shifted->setInner(r.iconBiasMask);
      shifted->setOffsets(place.mosaicPart.getX(), place.mosaicPart.getY());
      shifted->setScale(P.getMag());
    }
    const KX_STATUS status = tool.setIconBias(r.iconBias, shifted);
    // Gives up the reference from create on success and failure alike, which is why the status is
    // looked at afterwards.
    if (shifted) shifted->release();
    if (status) return status;
    bits |= KXI_MODIFICATION_MASKED;
  }
  bool transformed = false;
  // An override equal to the source's own geo-referencing is no change and leads to no matrix.
  if (r.overrideGeo && !sameAffine(r.reader->getGeoCoord(), *r.overrideGeo)) {
    // The georeference record holds no rotation: a rotated geo-referencing cannot be
    // carried into it.
    if ((r.overrideGeo->getXRot() != 0 || r.overrideGeo->getYRot() != 0) && tool.getGeorefCopy())
      return KX_STS_BadFunctionParameter;
    tool.setGeoCoordTransform(r.reader->getGeoCoord(), *r.overrideGeo);
    transformed = true;
  }
  const ZG3MetadataDesc desc(1, 0, place.imageNumber);
  if (r.haveEdit && r.changes && r.changes->touchesTransparency() && tool.getGeorefCopy()) {
    if (KX_STATUS status = editedTransparency(tool, desc, *r.changes, r.reader->getPixelProps())) return status;
  }
  // The edit is computed against the records of image 0, so they describe this very image only
  // when it is image 0 and the file has no other.
  const bool verbatimGeo = r.singleImage && place.imageNumber == 0;
  const double(*matrix)[3] = transformed ? tool.getTransformMatrix() : nullptr;
  const bool edit = r.haveEdit && r.changes && !r.changes->empty();
  try {
    // Records are created for an image that has none only when there is an edit to store; a crop
    // or region alone does not create them.
    if (!tool.lookupMetadata(desc)) {
      if (!edit) return KX_STS_Success;
      auto db = std::make_unique<KXIMetadataDatabase>();
      MetadataModifier m;
      m.setChanges(r.changes, verbatimGeo, matrix);
      // New records get at least the value 1, whereas existing ones below get bits only when some
      // were gathered.
      m.setModificationBits(bits ? bits : 1);
      if (KX_STATUS status = m.edit(*db)) return status;
      pool.adders.push_back(std::make_unique<MetadataAdder>(std::move(db)));
      addedMetadata = true;
      return tool.addMetadata(desc, *pool.adders.back());
    }
    auto modifier = std::make_unique<MetadataModifier>();
    bool change = edit;
    if (edit) modifier->setChanges(r.changes, verbatimGeo, matrix);
    if (r.cropScene) {
      modifier->setCrop(P, r.reader->getGeoCoord().getGeoCoordForScene(P));
      change = true;
    }
    if (r.roiScene) {
      modifier->setROI(*r.roiScene, r.roiWeight);
      change = true;
    } else if (r.roiMask) {
      modifier->setROIMask(r.roiMask, r.roiMaskScene, r.roiWeight);
      change = true;
    }
    if (bits) modifier->setModificationBits(bits);
    // With nothing to change no modifier is registered.
    if (!bits && !change) return KX_STS_Success;
    pool.modifiers.push_back(std::move(modifier));
    return tool.modifyMetadata(desc, *pool.modifiers.back());
  } catch (const std::bad_alloc&) {
    // execute turns only KXUtilException into a status, so a failed allocation has to leave in
    // that form.
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

// Starts from an inverted range, so the first sample sets each end. No-data and background pixels
// may lie outside the stage's range and can move both ends: 0 to 255 with a no-data value of -1
// gives -1 to 255.
void dynamicRangeOf(const KXIImageStage& s, double& lo, double& hi) {
  lo = DBL_MAX;
  hi = -DBL_MAX;
  auto widen = [&](const KXIPixel& p, bool low, bool high) {
    for (uint16_t b = 0; b < p.getNumBands(); ++b) {
      const double v = p.getSample(b).getValueAsDouble();
      if (low) lo = std::min(lo, v);
      if (high) hi = std::max(hi, v);
    }
  };
  widen(s.getMinDynamicRange(), true, false);
  widen(s.getMaxDynamicRange(), false, true);
  if (s.getNoDataPixel()) widen(*s.getNoDataPixel(), true, true);
  if (s.getBackgroundPixel()) widen(*s.getBackgroundPixel(), true, true);
}

}  // namespace zg3rewrite

// ---------------------------------------------------------------- ZG3 front end

ZG3Rewriter::ZG3Rewriter(const KXFileSpec& input) {
  m_input.reset(new (std::nothrow) KXFileSpec(input));
  if (!m_input) throw KXUtilException(KX_STS_OutOfMemory);
}

ZG3Rewriter::~ZG3Rewriter() {
  if (m_reader) m_reader->release();
}

KX_STATUS ZG3Rewriter::openInput(unsigned short& maxSubblock) {
  if (KX_STATUS status = zg3rewrite::openReader(*m_input, m_reader, maxSubblock)) return status;
  if (!m_readWorldFile) return KX_STS_Success;
  std::unique_ptr<KXIGeoCoord> geo(new (std::nothrow) KXIGeoCoord);
  if (!geo) throw KXUtilException(KX_STS_OutOfMemory);
  bool found = false;
  const KX_STATUS status = geo->readWorldFile(*m_input, true, found);
  // A file that was found, or a read that failed, replaces the override; when there is none, an
  // override set earlier stays.
  if (status || found) m_overrideGeo = std::move(geo);
  return status;
}

KX_STATUS ZG3Rewriter::getMetadata(KXIMetadataDatabase& db) {
  if (!m_reader) return KX_STS_BadCallingContext;
  if (KX_STATUS status = zg3rewrite::readImageZeroMetadata(*m_reader, db)) return status;
  try {
    // Remembers what the caller was given, so that setMetadata can take the edit as the difference
    // from it.
    m_original.reset(new KXIMetadataDatabase(db));
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

// The old override is dropped first, so null clears it.
void ZG3Rewriter::overrideGeoCoord(const KXIGeoCoord* g) {
  m_overrideGeo.reset();
  if (!g) return;
  m_overrideGeo.reset(new (std::nothrow) KXIGeoCoord(*g));
  if (!m_overrideGeo) throw KXUtilException(KX_STS_OutOfMemory);
}

KX_STATUS ZG3Rewriter::setMetadata(KXIMetadataDatabase& db) {
  db.sort();
  m_kept.reset(new (std::nothrow) KXIMetadataDatabase(db));
  if (!m_kept) throw KXUtilException(KX_STS_OutOfMemory);
  if (m_original) return m_changes.compute(*m_original, *m_kept);
  // Without getMetadata the edit is taken against image 0's records as they are.
  KXIMetadataDatabase current;
  // Without a reader the comparison is against an empty database, so everything in db counts as
  // new.
  if (m_reader) {
    if (KX_STATUS status = zg3rewrite::readImageZeroMetadata(*m_reader, current)) return status;
  }
  return m_changes.compute(current, *m_kept);
}

// Removing levels is a crop to the whole image at a lower magnification. It shares m_cropScene
// with setCropScene, so the later call wins, and a failed call of either leaves no crop.
KX_STATUS ZG3Rewriter::setLevelsRemoved(unsigned char n) {
  m_cropScene.reset();
  if (!m_reader) return KX_STS_BadCallingContext;
  const double mag = KXIUtils::levelToMag(n);
  if (m_reader->getMinMagnification() > mag) return KX_STS_OptTooManyLevels;
  uint32_t w = 0, h = 0;
  if (KX_STATUS status = m_reader->getDimsAtMag(mag, w, h)) return status;
  m_cropScene.reset(new (std::nothrow) KXIScene(0, 0, w, h, mag));
  return m_cropScene ? KX_STS_Success : KX_STS_OutOfMemory;
}

KX_STATUS ZG3Rewriter::setCropScene(const KXIScene& s) {
  m_cropScene.reset();
  if (!m_reader) return KX_STS_BadCallingContext;
  // Tested before the rectangle, so that too small a magnification and a bad rectangle give
  // different statuses.
  if (s.getMag() < m_reader->getMinMagnification()) return KX_STS_OptTooManyLevels;
  KXINavigator navigator(*m_reader);
  if (navigator.setScene(s, KXINavigator::STYLE_STRICT)) return KX_STS_OptBadCropScene;
  m_cropScene.reset(new (std::nothrow) KXIScene(s));
  return m_cropScene ? KX_STS_Success : KX_STS_OutOfMemory;
}

// The request borrows pointers from the rewriter and its parameters, so these must not be changed
// while it is in use.
zg3rewrite::ImageRequests ZG3Rewriter::imageRequests(int iconBias, KXIMaskSource* iconBiasMask) const {
  zg3rewrite::ImageRequests r;
  r.reader = m_reader;
  r.cropScene = m_cropScene.get();
  r.overrideGeo = m_overrideGeo.get();
  r.iconBias = iconBias;
  r.iconBiasMask = iconBiasMask;
  r.changes = &m_changes;
  // Tells that setMetadata was called, even if the computed change turned out empty; prepareTool
  // tests for that separately.
  r.haveEdit = m_kept != nullptr;
  const ZG3FileSimpleContainer* container = m_reader && m_reader->getManager() ? m_reader->getManager()->getContainer()
                                                                               : nullptr;
  r.singleImage = container && container->getImageList() && container->getImageList()->size() == 1;
  return r;
}

KXIScene ZG3Rewriter::sceneOfRewrite() const {
  return m_cropScene ? *m_cropScene : KXIScene(0, 0, m_reader->getWidth(), m_reader->getHeight(), 1.0);
}

// Sums the parts of the images that the scene reaches, as the whole against which progress and
// target sizes are shared out. It relies on execute having checked the reader, manager, container
// and image list.
double ZG3Rewriter::totalArea(const KXIScene& scene) const {
  double total = 0;
  const ZG3FileSimpleContainer& container = *m_reader->getManager()->getContainer();
  for (const ZG3ImageDesc& d : *container.getImageList()) {
    ZG3ImagePlacement place;
    if (zg3rewrite::placeImage(*m_reader, d.getNumber(), scene, place)) total += zg3rewrite::areaOf(place.imagePart);
  }
  return total;
}

// Writes to the target itself, so a file already there is emptied on opening, and a failed write
// or close deletes it.
KX_STATUS ZG3Rewriter::executeFile(const KXFileSpec& output, const std::function<KX_STATUS(KXIOStreamInf&)>& write) {
  KXIOStreamInf* stream = static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(output, "wb"));
  if (!stream) return KX_STS_OptErrorOpeningOutput;
  KX_STATUS status = write(*stream);
  const KX_STATUS closed = KXIOStreamUtils::closeStream(stream);
  if (!status) status = closed;
  if (status) {
    KXFileUtils::deleteFile(output);
    return status;
  }
  if (!m_writeWorldFile || !m_reader) return KX_STS_Success;
  // The world file describes the output, so a crop gets the geo-referencing of its own scene. It
  // is written after the image file has been closed without error.
  const KXIGeoCoord geo =
      m_cropScene ? m_reader->getGeoCoord().getGeoCoordForScene(*m_cropScene) : m_reader->getGeoCoord();
  return geo.writeWorldFile(output, true);
}

KX_STATUS ZG3Optimizer::initialize() {
  unsigned short maxSubblock = 0;
  const KX_STATUS status = openInput(maxSubblock);
  m_params.initSubblockSize(maxSubblock);
  return status;
}

KX_STATUS ZG3Optimizer::setProps(ZG3OptimizerTool& tool) {
  if (m_tempStream && !tool.setTempStream(m_tempStream)) return KX_STS_OptInvalidTempStream;
  return m_params.setCompressionOptions(tool);
}

KX_STATUS ZG3Optimizer::execute(const KXFileSpec& output) {
  return executeFile(output, [this](KXIOStreamInf& out) { return execute(out); });
}

KX_STATUS ZG3Optimizer::execute(KXIOStreamInf& out) {
  if (!m_reader || !m_reader->getManager() || !m_reader->getManager()->getContainer())
    return KX_STS_BadCallingContext;
  ZG3FileSimpleContainer& container = *m_reader->getManager()->getContainer();
  const ZG3List<ZG3ImageDesc>* list = container.getImageList();
  if (!list) return KX_STS_ZorbelBadContext;
  const KXIScene S = sceneOfRewrite();
  const double total = totalArea(S);
  TiledProgressDelegate tiled(m_progress, total);
  double remaining = total;
  bool first = true;

  zg3rewrite::RegionRequest region;
  region.scene = m_params.getROIScene();
  region.mask = region.scene ? nullptr : m_params.getROIMask();
  region.weight = m_params.getROIWeight();
  const KXIScene* R = region.scene;
  KXIMaskSource* M = region.mask;
  std::vector<double> regions;
  double regionTotal = 0;
  // The region is checked and measured on all images before the first byte is written, because an
  // image's share of the region's target needs the sum.
  if (region.any()) {
    if (KX_STATUS status = zg3rewrite::validateRegion(*m_reader, region)) return status;
    try {
      regions.assign(list->size(), 0.0);
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    size_t i = 0;
    for (const ZG3ImageDesc& d : *list) {
      if (KX_STATUS status = zg3rewrite::regionArea(*m_reader, d.getNumber(), S, region, regions[i])) return status;
      regionTotal += regions[i++];
    }
  }

  zg3rewrite::ImageRequests requests = imageRequests(m_params.getIconBias(), m_params.getIconBiasMask());
  requests.roiScene = R;
  requests.roiMask = M;
  requests.roiMaskScene = S;
  requests.roiWeight = m_params.getROIWeight();

  size_t index = 0;
  for (const ZG3ImageDesc& d : *list) {
    const double area = index < regions.size() ? regions[index] : 0.0;
    // Moved on before any image is skipped, so that regions stays in step with the list.
    ++index;
    ZG3ImagePlacement place;
    if (!zg3rewrite::placeImage(*m_reader, d.getNumber(), S, place)) continue;
    const KXIScene P = zg3rewrite::normalise(place.imagePart);
    ZG3OptimizerTool tool;
    KX_STATUS status = tool.initialize(container, d.getNumber(), m_progress ? &tiled : nullptr, m_interrupt);
    if (!status) status = setProps(tool);
    if (status) return status;
    // The target sizes below count from the start of the file, not from the image, so they include
    // what has been written so far.
    const int64_t pos = out.tell();
    if (pos < 0) return KX_STS_ZorbelWriteError;
    const double a = double(P.getNumCols()) * double(P.getNumRows());
    tiled.advance(a);
    uint32_t bits = 0;
    const long long T = m_params.getTargetFilesize();
    if (T != 0) {
      double size, left;
      if (R || M) {
        // With a region, remaining keeps the total, so the image gets its part of T by area
        // whatever the earlier ones used: T = 1000 and a quarter of the area give pos + 250.
        size = double(pos) + double(T) * (remaining > 0 ? a / remaining : 0);
        left = a - area;
      } else {
        // Without a region the bytes still left are shared among the areas still left, so what one
        // image saves passes to the next. With T = 1000 and areas of 100 and 300, the first aims
        // at 250; if it ends at 200, the second gets 200 + 800 * 300 / 300 = 1000.
        size = double(pos) + (double(T) - double(pos)) * (remaining > 0 ? a / remaining : 0);
        remaining -= a;
        left = a;
      }
      if (!tool.setTargetFilesize((long long)(size))) return KX_STS_OptInvalidTargetFilesize;
      // left is the area outside the region, so an image that the region covers entirely is not
      // marked here.
      if (left > 0) bits |= KXI_MODIFICATION_COMPRESSED;
    }
    // An image that the region does not touch is written without one.
    if (region.any() && area > 0) {
      ShiftedMask* shifted = M ? ShiftedMask::create() : nullptr;
      if (M && !shifted) return KX_STS_OutOfMemory;
      status = zg3rewrite::setToolRegion(tool, *m_reader, place, region, shifted);
      if (shifted) shifted->release();
      if (status) return status;
      const long long Tr = m_params.getROITargetFilesize();
      if (Tr != 0) {
        // The region's target is shared by region area: an image holding half of regionTotal gets
        // half of Tr on top of pos.
        const double size = double(pos) + double(Tr) * (regionTotal > 0 ? area / regionTotal : 0);
        if (!tool.setROITargetFilesize((long long)(size))) return KX_STS_OptInvalidTargetFilesize;
        bits |= KXI_MODIFICATION_COMPRESSED;
      }
    }
    // Declared outside the try block because the tool refers to these delegates until its execute
    // below has returned.
    zg3rewrite::DelegatePool pool;
    bool added = false;
    try {
      status = zg3rewrite::prepareTool(tool, place, requests, bits, pool, added);
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
    if (status) return status;
    // first is cleared only after an image has been written, so images skipped at the head of the
    // list do not lose the file's opening packets.
    if (first) {
      // The file's version and, when the source has one, its contents packet come
      // with the first image written.
      ZG3FilePacketWriter writer(out, container.getSourceVersion(), true);
      if (KX_STATUS s = writer.writeBegin()) return s;
      ZG3Packet* contents = nullptr;
      const ZG3PacketType pattern(ZG3_PACKET_CONTENTS, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                                  ZG3PacketType::ANY_IMAGE_NUMBER, ZG3PacketType::ANY_MAJOR_VERSION,
                                  ZG3PacketType::ANY_MINOR_VERSION);
      if (KX_STATUS s = container.db_findSinglePacket(pattern, contents)) return s;
      if (contents) {
        // The index of a version 1 contents packet lists the headers as the packet
        // database writes them; written image by image, the packet carries the
        // overview number alone.
        const ZG3PacketType& t = contents->getPacketType();
        ZG3ContentsPacket plain(ZG3PacketType(ZG3_PACKET_CONTENTS, t.subType, t.subSubType, t.imageNumber, 0, 0),
                                nullptr);
        plain.setOverviewImageNumber(static_cast<ZG3ContentsPacket*>(contents)->getOverviewImageNumber());
        if (KX_STATUS s = writer.writeContentsPacket(plain)) return s;
      }
    }
    status = tool.execute(out, false);
    // Ends the rewrite with the earlier images already in the stream; the overload for a file
    // deletes the output in that case.
    if (status) return status;
    first = false;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
