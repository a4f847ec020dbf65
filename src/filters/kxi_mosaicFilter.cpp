/*
 * Presents many georeferenced tiles, and an optional overview, as one image. initialize collects
 * the tiles' properties, then derives the common pixel, the grid and the magnification range, and
 * files each tile's rectangle in an R-tree. A strip is decoded by searching the tree, opening the
 * tiles it hits on demand and painting them over the background; low magnifications go to the
 * overview instead. m_stripsLeft drives each tile's read: -1 means none open, a positive value is
 * the number of strips still to come, and 0 tells closeImage to end it. m_foundTiles is a scratch
 * list that every search overwrites.
 */
#include "filters/kxi_mosaicFilter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "filters/kxi_addAlphaFilter.h"
#include "filters/kxi_filterStatus.h"
#include "filters/kxi_multiresFilter.h"
#include "image/kxi_imageStageManager.h"
#include "image/kxi_rc.h"
#include "image/kxi_sample.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

// Same sign, and neither zero nor NaN: a zero resolution has no pixel size.
bool sameSign(double value, double reference) {
  return (value > 0.0 && reference > 0.0) || (value < 0.0 && reference < 0.0);
}

// P's bands take Q's sample values over the bands both have, the rest their minimum;
// with alpha, P's alpha sample its minimum.
KXIPixel fillFrom(const KXIPixel& p, const KXIPixel& q, bool hasAlpha) {
  KXIPixel result(p);
  const unsigned short n = result.getNumBands();
  for (unsigned short b = 0; b < n; ++b) {
    KXISample& sample = const_cast<KXISample&>(result.getSample(b));
    if (b < q.getNumBands()) {
      const KXISample& from = q.getSample(b);
      // Equal data types copy the stored value directly; the detour through double is only for
      // differing types.
      if (from.getDataType() == sample.getDataType())
        sample.setValueAddr(from.getValueAddr());
      else
        sample.setValueFromDouble(from.getValueAsDouble());
    } else {
      sample.setValueToMin();
    }
  }
  // Comes last, so it also replaces an alpha value just copied from q.
  if (hasAlpha && n > 0) const_cast<KXISample&>(result.getSample(n - 1)).setValueToMin();
  return result;
}

// Values of q over the bands both have; the other bands of p keep theirs.
void copyValues(KXIPixel& p, const KXIPixel& q) {
  const unsigned short n = std::min(p.getNumBands(), q.getNumBands());
  for (unsigned short b = 0; b < n; ++b) {
    KXISample& sample = const_cast<KXISample&>(p.getSample(b));
    const KXISample& from = q.getSample(b);
    if (from.getDataType() == sample.getDataType())
      sample.setValueAddr(from.getValueAddr());
    else
      sample.setValueFromDouble(from.getValueAsDouble());
  }
}

}  // namespace

// The capacity is the length of m_foundTiles, one slot per tile; hits beyond it are dropped
// instead of being written past the array.
KX_STATUS KXIMosaicFilter::ListImageStagesInSceneCallback::found(unsigned id, const KXIGeomBBox<double>&,
                                                                 const KXIGeomBBox<double>& overlap) {
  // Only a real overlap counts: a tile that touches the strip along an edge holds
  // none of its pixels.
  if (std::fabs(overlap.x1 - overlap.x0) > 0 && std::fabs(overlap.y1 - overlap.y0) > 0 && m_count < m_capacity)
    m_found[m_count++] = id;
  return KX_STS_Success;
}

KXIMosaicFilter* KXIMosaicFilter::create() {
  // nothrow covers only a failed allocation of the object; the catch also turns an exception from
  // its constructor into null.
  try {
    return new (std::nothrow) KXIMosaicFilter();
  } catch (...) {
    return nullptr;
  }
}

KXIMosaicFilter::~KXIMosaicFilter() {
  // Runs over the slots that exist, not over m_numTiles, because initialize may have failed after
  // the count was set and before the slots were made.
  for (uint32_t i = 0; i < m_tileImages.size(); ++i) releaseTile(i);
  if (m_overview != nullptr) m_overview->release();
  if (m_manager != nullptr) m_manager->release();
}

// Drops both references of a slot and marks it as having no read. It does not call readEnd;
// closeImage and decodeEnd do that before they come here.
void KXIMosaicFilter::releaseTile(unsigned index) {
  if (index < m_tileImages.size() && m_tileImages[index] != nullptr) {
    m_tileImages[index]->release();
    m_tileImages[index] = nullptr;
  }
  if (index < m_tileStages.size() && m_tileStages[index] != nullptr) {
    m_tileStages[index]->release();
    m_tileStages[index] = nullptr;
  }
  if (index < m_stripsLeft.size()) m_stripsLeft[index] = -1;
}

bool KXIMosaicFilter::isImageLoaded(unsigned index) const {
  // A stage alone counts as loaded, since loadImage stores the opened stage before it tries to
  // wrap it.
  return index < m_tileImages.size() && (m_tileImages[index] != nullptr || m_tileStages[index] != nullptr);
}

// Runs the full set-up on a temporary mosaic, so the status may also report mismatched pixels, an
// unreadable tile or an unsuitable overview, not just resolutions.
KX_STATUS KXIMosaicFilter::checkResolutionConformance(KXIImageStageManager* manager, bool multiResolution) {
  KXIMosaicFilter* mosaic = create();
  if (mosaic == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = mosaic->initialize(manager, nullptr, multiResolution, true, ALPHA_NONE);
  mosaic->release();
  return status;
}

KX_STATUS KXIMosaicFilter::initialize(KXIImageStageManager* manager, const KXIPixel* backgroundPixel,
                                      bool multiResolution, bool mergeMetadata, AlphaMode alphaMode) {
  if (manager == nullptr) return KX_STS_NullPointerDereferenced;
  m_alphaMode = alphaMode;
  // Retained before the old one is released, so that passing the current manager again cannot
  // destroy it in between.
  manager->retain();
  if (m_manager != nullptr) m_manager->release();
  m_manager = manager;
  m_numTiles = manager->getNumImages();
  // The set-up steps take the first tile as their reference, so an empty list is refused here.
  if (m_numTiles == 0) return reportFilterStatus(KX_STS_FilterInvalidArgument);

  KX_STATUS status = KX_STS_Success;
  try {
    m_rTree = std::make_unique<KXIRTree>();
    std::vector<TileInfo> tiles(m_numTiles);
    status = setupPixelProps(tiles, backgroundPixel, mergeMetadata);
    // Has to follow setupPixelProps, which fills the sizes, georeferences and magnifications in
    // tiles that this step reads.
    if (status == KX_STS_Success) status = setupGeoProps(tiles, multiResolution);
    if (status != KX_STS_Success) return status;
    m_tileStages.assign(m_numTiles, nullptr);
    m_tileImages.assign(m_numTiles, nullptr);
    m_stripsLeft.assign(m_numTiles, -1);
    m_foundTiles.assign(m_numTiles, 0);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Last, because the overview is checked against the finished mosaic pixel and grid and widens
  // the magnification range just computed.
  return setupOverview();
}

// Opens each tile's properties once and keeps what the later steps need in tiles. The first tile
// supplies the base pixel, metadata, no-data pixel and default background; the others must be
// compatible with it apart from alpha.
KX_STATUS KXIMosaicFilter::setupPixelProps(std::vector<TileInfo>& tiles, const KXIPixel* backgroundPixel,
                                           bool mergeMetadata) {
  bool hasAlpha = m_alphaMode != ALPHA_NONE;
  bool selective = true;
  std::string names;
  double fileSize = 0.0;
  uint32_t modifications = 0;
  std::unique_ptr<KXIPixel> tileNoData;
  std::unique_ptr<KXIPixel> tileBackground;

  for (uint32_t i = 0; i < m_numTiles; ++i) {
    KXIImage* image = nullptr;
    KX_STATUS status = m_manager->createImageProps(i, image);
    if (status != KX_STS_Success) {
      if (image != nullptr) image->release();
      return status;
    }
    if (image == nullptr) return reportFilterStatus(KX_STS_FilterInvalidArgument);
    RC<KXIImage> holder(image);
    image->release();

    TileInfo& info = tiles[i];
    info.width = image->getWidth();
    info.height = image->getHeight();
    info.minMag = image->getMinMagnification();
    info.maxMag = image->getMaxMagnification();
    info.pixelProps = image->getPixelProps();
    info.minDynamicRange = image->getMinDynamicRange();
    info.maxDynamicRange = image->getMaxDynamicRange();
    info.geoCoord = image->getGeoCoord();
    // A single tile with alpha gives the whole mosaic an alpha band, even with ALPHA_NONE.
    if (info.pixelProps.hasAlphaBand()) hasAlpha = true;
    // The opposite rule holds here: the mosaic is selective only if all of its tiles are.
    if (!image->isSelective()) selective = false;

    if (mergeMetadata) {
      const KXIMetadataAcc acc(image->getMetadata());
      const char* name = nullptr;
      // Names are joined with ", " between them, never after the last one.
      if (acc.getInputName(name) == KX_STS_Success && name != nullptr && name[0] != '\0') {
        if (!names.empty()) names += ", ";
        names += name;
      }
      double size = 0.0;
      if (acc.get_input_file_size(size) == KX_STS_Success) fileSize += size;
      // Taken over the tile's full extent at magnification 1 and merged by OR, so a modification
      // in one tile marks the mosaic's metadata.
      modifications |= image->getModifications(KXIScene(0.0, 0.0, info.width, info.height, 1.0));
    }
    if (i == 0) {
      status = createMetadata(&image->getMetadata());
      if (status != KX_STS_Success) return status;
      if (const KXIPixel* nd = image->getNoDataPixel()) tileNoData = std::make_unique<KXIPixel>(*nd);
      if (backgroundPixel == nullptr)
        if (const KXIPixel* bg = image->getBackgroundPixel()) tileBackground = std::make_unique<KXIPixel>(*bg);
    }
  }

  setIsSelective(selective);
  if (mergeMetadata) {
    KXIMetadataDatabase* db = getOwnMetadata();
    if (db != nullptr) {
      KXIMetadataEditor editor(*db);
      KX_STATUS status = KX_STS_Success;
      if (!names.empty()) status = editor.setInputName(names.c_str());
      // A total of zero is left out, because it means that no tile gave a usable size.
      if (status == KX_STS_Success && fileSize != 0.0) status = editor.set_input_file_size(fileSize);
      if (status == KX_STS_Success) status = editor.set_modifications(modifications);
      if (status != KX_STS_Success) return status;
    }
  }

  const KXIPixel& first = tiles[0].pixelProps;
  KXIPixel p(first);
  if (hasAlpha && !p.hasAlphaBand()) {
    p = KXIAddAlphaFilter::addAlphaSampleOrReturn(first);
    // The appended alpha starts at its minimum, so the template pixel is transparent.
    const_cast<KXISample&>(p.getSample(p.getNumBands() - 1)).setValueToMin();
  }
  KX_STATUS status = setPixelProps(p);
  if (status != KX_STS_Success) return status;

  // Without a no-data pixel in the first tile the mosaic sets none, whatever the later tiles have.
  if (tileNoData != nullptr) {
    const KXIPixel nd = fillFrom(p, *tileNoData, hasAlpha);
    status = setNoDataPixel(&nd);
    if (status != KX_STS_Success) return status;
  }
  {
    std::unique_ptr<KXIPixel> fallback;
    // Order of preference: the caller's pixel, the first tile's background, then a newly created
    // one. A mosaic therefore always has a background for decodeStrip to fill with.
    const KXIPixel* q = backgroundPixel != nullptr ? backgroundPixel : tileBackground.get();
    if (q == nullptr) {
      fallback.reset(createBackgroundPixel());
      if (fallback == nullptr) return KX_STS_OutOfMemory;
      q = fallback.get();
    }
    const KXIPixel bg = fillFrom(p, *q, hasAlpha);
    status = setBackgroundPixel(&bg);
    if (status != KX_STS_Success) return status;
  }

  for (uint32_t i = 0; i < m_numTiles; ++i) {
    // Alpha is left out of the comparison so that tiles with and without it can be mixed;
    // tileAlphaMode settles the difference when a tile is wrapped.
    status = p.checkImpedanceWithoutAlpha(tiles[i].pixelProps);
    if (status != KX_STS_Success) return reportFilterStatus(status);
  }

  KXIPixel minimum(p), maximum(p);
  // The range starts from the first tile and takes in the others band by band. Bands that one side
  // lacks, or whose data types differ, are skipped.
  copyValues(minimum, tiles[0].minDynamicRange);
  copyValues(maximum, tiles[0].maxDynamicRange);
  bool rangeHasAlpha = tiles[0].minDynamicRange.hasAlphaBand() || tiles[0].maxDynamicRange.hasAlphaBand();
  for (uint32_t i = 1; i < m_numTiles; ++i) {
    const KXIPixel& lo = tiles[i].minDynamicRange;
    const KXIPixel& hi = tiles[i].maxDynamicRange;
    if (lo.hasAlphaBand() || hi.hasAlphaBand()) rangeHasAlpha = true;
    for (unsigned short b = 0; b < std::min(minimum.getNumBands(), lo.getNumBands()); ++b)
      if (lo.getSample(b).getDataType() == minimum.getSample(b).getDataType())
        const_cast<KXISample&>(minimum.getSample(b)).setValueToMin(lo.getSample(b));
    for (unsigned short b = 0; b < std::min(maximum.getNumBands(), hi.getNumBands()); ++b)
      if (hi.getSample(b).getDataType() == maximum.getSample(b).getDataType())
        const_cast<KXISample&>(maximum.getSample(b)).setValueToMax(hi.getSample(b));
  }
  // When no tile range has an alpha sample, both ends would keep the template's own alpha value.
  // The data type's full range is used for that band instead.
  if (hasAlpha && !rangeHasAlpha && p.getNumBands() > 0) {
    const unsigned short a = p.getNumBands() - 1;
    const_cast<KXISample&>(minimum.getSample(a)).setValueToMin();
    const_cast<KXISample&>(maximum.getSample(a)).setValueToMax();
  }
  return setDynamicRange(minimum, maximum);
}

// Chooses the mosaic's resolution, files the tiles in the R-tree and computes canvas size and
// magnification range from them. The first tile fixes the sign of both resolutions, and tiles that
// differ in sign are refused.
KX_STATUS KXIMosaicFilter::setupGeoProps(std::vector<TileInfo>& tiles, bool multiResolution) {
  const double r = tiles[0].geoCoord.getXRes();
  const double s = tiles[0].geoCoord.getYRes();
  double a = std::fabs(r);
  double b = std::fabs(s);
  for (uint32_t i = 0; i < m_numTiles; ++i) {
    const KXIGeoCoord& geo = tiles[i].geoCoord;
    if (!sameSign(geo.getXRes(), r)) return reportFilterStatus(KX_STS_IncompatibleXResolutions);
    if (!sameSign(geo.getYRes(), s)) return reportFilterStatus(KX_STS_IncompatibleYResolutions);
    if (multiResolution) {
      // The finest resolution wins, so no tile loses detail at magnification 1: tiles with
      // resolutions 2 and 4 give a mosaic with 2. Without multiResolution the first tile's
      // resolution stands and the others are tested against it below.
      a = std::min(a, std::fabs(geo.getXRes()));
      b = std::min(b, std::fabs(geo.getYRes()));
    }
    // The leaf value is the tile index; it comes back through the search callback and addresses
    // the tile slots.
    const KXIGeomBBox<double> rect =
        KXIRTree::sceneToRect(KXIScene(0.0, 0.0, tiles[i].width, tiles[i].height, 1.0), geo);
    const KX_STATUS status = m_rTree->insert(rect, i);
    if (status != KX_STS_Success) return status;
  }

  const KXIGeomBBox<double> box = m_rTree->getBBox();
  // The origin is the corner (x0, y1) of the box around all tiles. a and b are magnitudes, so
  // copysign gives them back the common signs.
  KXIGeoCoord geo(box.x0, box.y1, std::copysign(a, r), std::copysign(b, s), 0.0, 0.0, tiles[0].geoCoord.getWKT());
  KX_STATUS status = setGeoCoord(geo);
  if (status != KX_STS_Success) return status;

  // Range-checked before they become sizes: extents of unbounded numbers have none.
  const double w = std::floor((box.x1 - box.x0) / a + 0.5);
  const double h = std::floor((box.y1 - box.y0) / b + 0.5);
  // The negated form refuses NaN as well, and the upper limit keeps the canvas within the int
  // range used for scene coordinates.
  if (!(w >= 0.0 && w <= 2147483647.0)) return reportFilterStatus(KX_STS_IncompatibleXResolutions);
  if (!(h >= 0.0 && h <= 2147483647.0)) return reportFilterStatus(KX_STS_IncompatibleYResolutions);
  setDimensions(uint32_t(w), uint32_t(h));

  const double mosaicX = geo.getXRes();
  const double mosaicY = geo.getYRes();
  double hi = 1.0, lo = 1.0;
  for (uint32_t i = 0; i < m_numTiles; ++i) {
    const double fx = tiles[i].geoCoord.getXRes() / mosaicX;
    const double fy = tiles[i].geoCoord.getYRes() / mosaicY;
    if (!multiResolution) {
      const double tw = tiles[i].width, th = tiles[i].height;
      // The error is measured over the whole tile, not per pixel: for 1000 columns, resolution
      // 1.0004 against 1.0 drifts by 0.4 column and passes, while 1.0006 drifts by 0.6 and is
      // refused.
      if (!(std::fabs(fx * tw - tw) < 0.5)) return reportFilterStatus(KX_STS_IncompatibleXResolutions);
      if (!(std::fabs(fy * th - th) < 0.5)) return reportFilterStatus(KX_STS_IncompatibleYResolutions);
    }
    // q is how much coarser the tile is than the mosaic. With resolution 4 against 2, q = 2, so
    // the tile's magnification 1 corresponds to 0.5 in the mosaic, and its limits are divided by
    // q.
    const double q = std::sqrt(fx * fy);
    hi = std::max(hi, tiles[i].maxMag / q);
    lo = std::min(lo, tiles[i].minMag / q);
  }
  const double maxMag = KXIUtils::snapToOctave(hi, DefaultMagSnapThreshold);
  double minMag = KXIUtils::snapToOctave(lo, DefaultMagSnapThreshold);
  // The smallest view holds at most 1024 pixels.
  double v = minMag * minMag * double(getWidth()) * double(getHeight());
  // Halving the magnification quarters the pixel count. A 4096 x 4096 canvas at 1/8 has 262144
  // pixels; four rounds bring that to 1024 and the magnification to 1/128. The isfinite test stops
  // a loop that an infinite count would never leave.
  while (v > 1024.0 && std::isfinite(v)) {
    v /= 4.0;
    minMag /= 2.0;
  }
  return setMagnification(minMag, maxMag);
}

// The mosaic has alpha as soon as one tile has it, so a difference normally means that the tile
// lacks the band. If the stage has alpha instead, the embedded image's own initialize turns the
// mode back to none.
KXIEmbeddedImage::AlphaMode KXIMosaicFilter::tileAlphaMode(const KXIPixel& tilePixel) const {
  if (tilePixel.hasAlphaBand() == getPixelProps().hasAlphaBand()) return KXIEmbeddedImage::ALPHA_NONE;
  return m_alphaMode == ALPHA_ADD_OPAQUE_TILES ? KXIEmbeddedImage::ALPHA_ADD_OPAQUE_CHILD : KXIEmbeddedImage::ALPHA_ADD;
}

KX_STATUS KXIMosaicFilter::setupOverview() {
  KXIImageStage* stage = nullptr;
  KX_STATUS status = m_manager->createOverviewImageStage(stage);
  if (status != KX_STS_Success) {
    if (stage != nullptr) stage->release();
    return status;
  }
  // An overview is optional; m_overview stays null and every read goes to the tiles.
  if (stage == nullptr) return KX_STS_Success;
  RC<KXIImageStage> overview(stage);
  stage->release();

  status = overview->getPixelProps().checkImpedanceWithoutAlpha(getPixelProps());
  if (status != KX_STS_Success) return reportFilterStatus(status);
  const KXIGeoCoord& ovGeo = overview->getGeoCoord();
  const KXIGeoCoord& geo = getGeoCoord();
  if (!sameSign(ovGeo.getXRes(), geo.getXRes())) return reportFilterStatus(KX_STS_IncompatibleXResolutions);
  if (!sameSign(ovGeo.getYRes(), geo.getYRes())) return reportFilterStatus(KX_STS_IncompatibleYResolutions);

  const double dx = ovGeo.getXRes() / geo.getXRes();
  const double dy = ovGeo.getYRes() / geo.getYRes();
  // Mosaic magnification at which the overview is at its own full resolution: resolution 8 against
  // 2 gives dx = dy = 4 and ovMag = 0.25.
  const double ovMag = 1.0 / std::sqrt(dx * dy);
  // The overview's limits are converted to mosaic magnifications and can only widen the range.
  status = setMagnification(std::min(getMinMagnification(), overview->getMinMagnification() * ovMag),
                            std::max(getMaxMagnification(), overview->getMaxMagnification() * ovMag));
  if (status != KX_STS_Success) return status;

  KXIMultiResFilter* multires = KXIMultiResFilter::create();
  if (multires == nullptr) return KX_STS_OutOfMemory;
  RC<KXIImageStage> scaled(multires);
  multires->release();
  // The resampler is told the resolution ratio so that it delivers the overview on the mosaic's
  // pixel grid.
  multires->setDeltaMagXY(dx, dy);
  status = multires->initialize(overview, 0.0, getMinMagnification(), getMaxMagnification());
  if (status != KX_STS_Success) return status;

  KXIEmbeddedImage* image = KXIEmbeddedImage::create();
  if (image == nullptr) return KX_STS_OutOfMemory;
  // Offset on the ground divided by the mosaic's resolution: an overview at X 120 in a mosaic
  // starting at X 100 with resolution 2 lies at column 10.
  const double x = (multires->getGeoCoord().getX() - geo.getX()) / geo.getXRes();
  const double y = (multires->getGeoCoord().getY() - geo.getY()) / geo.getYRes();
  // Background filling stays as the embedded image's initialize chose it, since an overview read
  // has no other layer to fill the canvas.
  status = image->initialize(multires, getWidth(), getHeight(), x, y, nullptr, nullptr,
                             tileAlphaMode(multires->getPixelProps()));
  if (status != KX_STS_Success) {
    image->release();
    return status;
  }
  // Stored only after all steps succeeded, so a non-null m_overview can be read from at once.
  m_overview = image;
  m_overviewMag = ovMag;
  return KX_STS_Success;
}

// loadImage hands both values to a tile when it wraps it, so they apply to tiles wrapped from then
// on.
KX_STATUS KXIMosaicFilter::setFillMethod(KXIPixelFillMethod method, double threshold) {
  m_fillMethod = method;
  m_fuzzyThreshold = threshold;
  return KX_STS_Success;
}

KX_STATUS KXIMosaicFilter::setPipelineBuilder(KXIPipelineBuilder* builder) {
  m_pipelineBuilder = builder;
  // The stage slots hold the wrapped stages, so both go: a tile is then opened and
  // wrapped again from its manager stage.
  for (uint32_t i = 0; i < m_tileImages.size(); ++i) releaseTile(i);
  return KX_STS_Success;
}

KX_STATUS KXIMosaicFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (mag < getMinMagnification() || mag > getMaxMagnification())
    return reportFilterStatus(KX_STS_MagnificationOutOfRange);
  return KXIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

bool KXIMosaicFilter::getPipelineInfo(KXIPipelineInfo question) const {
  return question == KXI_PIPELINE_ARBITRARY_MAGNIFICATION;
}

// No single reader scene can describe a mosaic. The overload with a tile index and
// getOverviewReaderScene answer for one source each.
bool KXIMosaicFilter::getReaderScene(const KXIScene&, KXIScene&) const { return false; }

// Opens and wraps a tile unless its slots already hold it. The chain is the tile's stage, a
// resampler to the mosaic's grid, the optional pipeline, and a canvas of the mosaic's size. The
// pointers returned are borrowed from the slots, and a later closeImage may release them.
KX_STATUS KXIMosaicFilter::loadImage(unsigned index, KXIEmbeddedImage*& image, KXIImageStage*& stage) {
  image = nullptr;
  stage = nullptr;
  if (index >= m_numTiles || m_manager == nullptr) return reportFilterStatus(KX_STS_FilterInvalidArgument);
  if (m_tileStages[index] == nullptr) {
    KXIImageStage* created = nullptr;
    const KX_STATUS status = m_manager->createImageStage(index, created);
    if (status != KX_STS_Success) {
      if (created != nullptr) created->release();
      return status;
    }
    if (created == nullptr) return reportFilterStatus(KX_STS_FilterInvalidArgument);
    // Kept at once, so that if resampling cannot be set up the next call starts from this stage
    // without asking the manager again.
    m_tileStages[index] = created;
  }
  if (m_tileImages[index] != nullptr) {
    image = m_tileImages[index];
    stage = m_tileStages[index];
    return KX_STS_Success;
  }

  KXIImageStage* tile = m_tileStages[index];
  const KXIGeoCoord& tileGeo = tile->getGeoCoord();
  // Copied out now because tileGeo refers into the tile, whose slot reference is dropped before
  // the position is used.
  const double tileX = tileGeo.getX(), tileY = tileGeo.getY();
  const double fx = tileGeo.getXRes() / getGeoCoord().getXRes();
  const double fy = tileGeo.getYRes() / getGeoCoord().getYRes();

  KXIMultiResFilter* multires = KXIMultiResFilter::create();
  if (multires == nullptr) return KX_STS_OutOfMemory;
  multires->setDeltaMagXY(fx, fy);
  KX_STATUS status = multires->initialize(tile, 1.0, getMinMagnification(), getMaxMagnification());
  if (status == KX_STS_Success) {
    multires->setMagSnapThreshold(m_magSnapThreshold);
    status = multires->setResampleMethod(m_resampleMethod);
  }
  if (status != KX_STS_Success) {
    multires->release();
    return status;
  }
  KXIImageStage* wrapped = multires;
  if (m_pipelineBuilder != nullptr) {
    // The builder may replace wrapped with a stage of its own; the code below works only with what
    // comes back.
    status = m_pipelineBuilder->buildPipeline(index, wrapped);
    if (status != KX_STS_Success || wrapped == nullptr) {
      if (wrapped != nullptr) wrapped->release();
      return status != KX_STS_Success ? status : reportFilterStatus(KX_STS_FilterInvalidArgument);
    }
  }
  // The slot gives up its reference to the bare tile and takes over the one to the outermost
  // wrapper, which is what callers see as the stage.
  tile->release();
  m_tileStages[index] = wrapped;

  KXIEmbeddedImage* embedded = KXIEmbeddedImage::create();
  if (embedded == nullptr) return KX_STS_OutOfMemory;
  const KXIGeoCoord& geo = getGeoCoord();
  // The canvas is as large as the mosaic, so mosaic scenes can be passed to the tile unchanged.
  // With tileX 300, mosaic X 100 and resolution 2 the tile lies at column 100.
  status = embedded->initialize(wrapped, getWidth(), getHeight(), (tileX - geo.getX()) / geo.getXRes(),
                                (tileY - geo.getY()) / geo.getYRes(), nullptr, nullptr,
                                tileAlphaMode(wrapped->getPixelProps()));
  if (status != KX_STS_Success) {
    embedded->release();
    return status;
  }
  // Each tile canvas covers the whole mosaic, so filling its background would wipe out the tiles
  // painted before it.
  embedded->setFillingBackground(false);
  embedded->setFillMethod(m_fillMethod, m_fuzzyThreshold);
  m_tileImages[index] = embedded;
  m_stripsLeft[index] = -1;
  image = embedded;
  stage = wrapped;
  return KX_STS_Success;
}

// Meant to be called after every use: it leaves a tile with strips still to serve alone, ends a
// read that has served its last one, and otherwise only releases the tile when m_deleteImages is
// set. Unknown and unloaded tiles count as success.
KX_STATUS KXIMosaicFilter::closeImage(unsigned index) {
  if (index >= m_numTiles) return KX_STS_Success;
  if (m_tileImages[index] == nullptr && m_tileStages[index] == nullptr) return KX_STS_Success;
  if (m_stripsLeft[index] > 0) return KX_STS_Success;
  if (m_stripsLeft[index] == 0 && m_tileImages[index] != nullptr) {
    // Reset before readEnd, so that a failing end is not tried again by a later call.
    m_stripsLeft[index] = -1;
    const KX_STATUS status = m_tileImages[index]->readEnd();
    if (status != KX_STS_Success) return status;
  }
  if (m_deleteImages) releaseTile(index);
  return KX_STS_Success;
}

// Only the first count entries of m_foundTiles belong to this search, in the tree's order. Callers
// that load tiles or call out while going through them work on a copy or sort them first.
KX_STATUS KXIMosaicFilter::findTiles(const KXIScene& scene, uint32_t& count) const {
  count = 0;
  ListImageStagesInSceneCallback callback(m_foundTiles.data(), uint32_t(m_foundTiles.size()));
  const KX_STATUS status = m_rTree->search(KXIRTree::sceneToRect(scene, getGeoCoord()), callback);
  count = callback.getCount();
  return status;
}

bool KXIMosaicFilter::getReaderScene(unsigned index, const KXIScene& scene, KXIScene& mosaicPart,
                                     KXIScene& readerScene) {
  KXIEmbeddedImage* image = nullptr;
  KXIImageStage* stage = nullptr;
  if (loadImage(index, image, stage) != KX_STS_Success) return false;
  bool found = image->getReaderScene(scene, readerScene);
  KXIScene child;
  if (found && image->getChildScene(scene, child)) {
    const double m = child.getMag();
    // The child scene is in tile coordinates; adding the tile's position brings it back to the
    // mosaic. A tile at column 30 whose columns 5 to 14 are visible covers mosaic columns 35 to
    // 44.
    mosaicPart = KXIScene(double(child.getUpperLeftCol()) + image->getChildXPosAtMag(m),
                          double(child.getUpperLeftRow()) + image->getChildYPosAtMag(m), child.getNumCols(),
                          child.getNumRows(), m);
  } else {
    found = false;
  }
  // Leaves a tile alone whose strips are still being read, so this query does not disturb a
  // running decode.
  closeImage(index);
  return found;
}

// The overview counterpart of the per-tile query. It does not ask whether a read at this
// magnification would use the overview; isOverviewRead decides that.
bool KXIMosaicFilter::getOverviewReaderScene(const KXIScene& scene, KXIScene& mosaicPart, KXIScene& readerScene) {
  if (m_overview == nullptr) return false;
  if (!m_overview->getReaderScene(scene, readerScene)) return false;
  KXIScene child;
  if (!m_overview->getChildScene(scene, child)) return false;
  const double m = child.getMag();
  mosaicPart = KXIScene(double(child.getUpperLeftCol()) + m_overview->getChildXPosAtMag(m),
                        double(child.getUpperLeftRow()) + m_overview->getChildYPosAtMag(m), child.getNumCols(),
                        child.getNumRows(), m);
  return true;
}

// Visits the tiles in the order in which the tree found them, not in painting order, and stops at
// the first failure.
KX_STATUS KXIMosaicFilter::forEachImageStageInScene(const KXIScene& scene, InSceneCallback& callback) {
  uint32_t count = 0;
  KX_STATUS status = findTiles(scene, count);
  if (status != KX_STS_Success) return status;
  // The list is copied: the callback may search again.
  const std::vector<uint32_t> found(m_foundTiles.begin(), m_foundTiles.begin() + count);
  for (const uint32_t index : found) {
    KXIEmbeddedImage* image = nullptr;
    KXIImageStage* stage = nullptr;
    status = loadImage(index, image, stage);
    if (status != KX_STS_Success) return status;
    status = callback.process(scene, index, image, stage);
    // The tile is closed even when the callback failed; the callback's status takes precedence
    // over the one from closing.
    const KX_STATUS closed = closeImage(index);
    if (status == KX_STS_Success) status = closed;
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

uint32_t KXIMosaicFilter::getModifications(const KXIScene& scene) const {
  if (m_rTree == nullptr) return KXI_MODIFICATION_UNKNOWN;
  // Loading fills the tile slots, which changes the object although the answer is logically const.
  KXIMosaicFilter* self = const_cast<KXIMosaicFilter*>(this);
  uint32_t count = 0;
  std::vector<uint32_t> found;
  try {
    if (findTiles(scene, count) != KX_STS_Success) return KXI_MODIFICATION_UNKNOWN;
    found.assign(m_foundTiles.begin(), m_foundTiles.begin() + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (found.empty()) return 0;
  // One tile alone is not a mosaic for this scene; the bit needs at least two overlapping tiles.
  uint32_t bits = found.size() > 1 ? uint32_t(KXI_MODIFICATION_MOSAICKED) : 0u;
  for (const uint32_t index : found) {
    KXIEmbeddedImage* image = nullptr;
    KXIImageStage* stage = nullptr;
    // A tile that cannot be opened is skipped, so the result describes the ones that can.
    if (self->loadImage(index, image, stage) != KX_STS_Success) continue;
    bits |= image->getModifications(scene);
    self->closeImage(index);
  }
  return bits;
}

int64_t KXIMosaicFilter::getEncodingCost(const KXIScene& scene) const {
  if (m_rTree == nullptr) return 0;
  KXIMosaicFilter* self = const_cast<KXIMosaicFilter*>(this);
  uint32_t count = 0;
  std::vector<uint32_t> found;
  try {
    if (findTiles(scene, count) != KX_STS_Success) return 0;
    found.assign(m_foundTiles.begin(), m_foundTiles.begin() + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int64_t cost = 0;
  for (const uint32_t index : found) {
    KXIEmbeddedImage* image = nullptr;
    KXIImageStage* stage = nullptr;
    if (self->loadImage(index, image, stage) != KX_STS_Success) continue;
    cost += image->getEncodingCost(scene);
    self->closeImage(index);
  }
  // Upper limit from the uncompressed size in units of 1024 bytes: 512 x 512 pixels of 3 bytes
  // allow at most 768, however many tiles overlap. Negative sizes count as 0.
  const int64_t cap = int64_t(std::max(scene.getNumCols(), 0)) * int64_t(std::max(scene.getNumRows(), 0)) *
                      int64_t(getPixelProps().getNumBytes()) / 1024;
  return std::min(cost, cap);
}

// At or below m_overviewMag the overview has enough detail. With 0.25, a read at 0.25 uses it and
// one at 0.5 uses the tiles. Begin, strip and end all ask with the magnification of the full
// scene, so one read never changes its source.
bool KXIMosaicFilter::isOverviewRead(double mag) const { return m_overview != nullptr && mag <= m_overviewMag; }

KX_STATUS KXIMosaicFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  // Tile reads have nothing to open yet; decodeStrip begins each tile when a strip first meets it.
  if (!isOverviewRead(scene.getMag())) return KX_STS_Success;
  // The overview has to cut its strips like the mosaic, since it is handed the same strip scenes.
  const KX_STATUS status = m_overview->setStripHeight(getStripHeight());
  if (status != KX_STS_Success) return status;
  return m_overview->readBegin(pixel, scene);
}

KX_STATUS KXIMosaicFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (isOverviewRead(getFullScene().getMag())) return m_overview->readStrip(buffer, stripScene);

  uint32_t count = 0;
  KX_STATUS status = findTiles(stripScene, count);
  if (status != KX_STS_Success) return status;
  // Ascending tile order, so that later tiles cover earlier ones (compared, never
  // subtracted: indexes beyond the int range would change sign).
  std::sort(m_foundTiles.begin(), m_foundTiles.begin() + count);
  // Filled once, before any tile is painted, because the tile canvases leave the pixels around
  // them untouched.
  status = fillBackground(stripScene, buffer);
  if (status != KX_STS_Success) return status;

  const double m = stripScene.getMag();
  const int r0 = stripScene.getUpperLeftRow();
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t c = m_foundTiles[k];
    KXIEmbeddedImage* image = nullptr;
    KXIImageStage* stage = nullptr;
    status = loadImage(c, image, stage);
    if (status != KX_STS_Success) return status;
    // No read is open on this tile, so one is begun at the current strip. It runs to the tile's
    // last row within the full scene, which lets it close early.
    if (m_stripsLeft[c] < 1) {
      status = image->setStripHeight(getStripHeight());
      if (status != KX_STS_Success) return status;
      KXIScene child;
      if (!image->getChildScene(getFullScene(), child) || child.getNumCols() <= 0 || child.getNumRows() <= 0) continue;
      const int64_t end = int64_t(image->getChildYPosAtMag(m)) + child.getLowerRightRow() + 1;
      // Rounding can put a tile's last row just above a strip that the tree still reports as
      // touched; such a tile has nothing to add.
      if (r0 >= end) continue;
      // Example with strips of 64 rows and a tile on rows 100 to 179: the strip at row 64 opens a
      // read of rows 64 to 179, 116 rows, so getNumStrips gives 2 and the tile closes after the
      // strip at row 128.
      status = image->readBegin(buffer.getPixelProps(), KXIScene(stripScene.getUpperLeftX(), r0,
                                                                 stripScene.getWidth(), double(end - r0), m));
      if (status != KX_STS_Success) return status;
      m_stripsLeft[c] = int32_t(image->getNumStrips());
    }
    status = image->readStrip(buffer, stripScene);
    if (status != KX_STS_Success) return status;
  }

  KX_STATUS first = KX_STS_Success;
  // Goes over all tiles, not only those found, so that an open read is counted down even for a
  // strip where the search did not report its tile. A failing close does not keep the others from
  // being closed.
  for (uint32_t i = 0; i < m_numTiles; ++i) {
    // A read just served its last strip stands at 0 and closeImage ends it; counts of
    // tiles without an open read stay at -1.
    if (m_stripsLeft[i] >= 0) --m_stripsLeft[i];
    status = closeImage(i);
    if (first == KX_STS_Success) first = status;
  }
  return first;
}

// Ends the tile reads that still expected strips, which happens when the caller stops early. Every
// counter goes back to -1 so that the next read begins its tiles afresh, and the first error is
// returned after all tiles are handled.
KX_STATUS KXIMosaicFilter::decodeEnd() {
  if (isOverviewRead(getFullScene().getMag())) return m_overview->readEnd();
  KX_STATUS first = KX_STS_Success;
  for (uint32_t i = 0; i < m_numTiles; ++i) {
    if (m_tileImages[i] != nullptr && m_stripsLeft[i] > 0) {
      const KX_STATUS status = m_tileImages[i]->readEnd();
      if (first == KX_STS_Success) first = status;
    }
    m_stripsLeft[i] = -1;
    if (m_deleteImages) releaseTile(i);
  }
  return first;
}

}  // namespace Kestrimond
