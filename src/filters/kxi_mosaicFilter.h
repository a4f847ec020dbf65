// All images (tiles) of an image-stage manager presented as one geo-referenced image.
// Each strip opens only the tiles whose ground rectangles meet it (one R-tree search),
// brings each to the mosaic's grid (multi-resolution filter) and canvas (embedded
// image), and merges them in ascending tile order: a later tile covers an earlier one
// wherever its pixels are valid under the fill method. At or below the overview
// magnification the manager's overview image serves the whole request.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/kxi_embeddedImage.h"
#include "filters/kxi_rTree.h"
#include "filters/kxi_resampler.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"

namespace Kestrimond {

class KXIImageStageManager;

// Hook that may replace a tile's stage before the mosaic places it on its canvas. The
// builder receives the mosaic's reference; when it replaces the stage it releases that
// reference and hands back one of the new stage, which the mosaic then holds.
class KXIPipelineBuilder {
public:
  virtual ~KXIPipelineBuilder() = default;
  virtual KX_STATUS buildPipeline(unsigned index, KXIImageStage*& stage) = 0;
};

class KXIMosaicFilter : public KXIReaderChain {
public:
  enum AlphaMode : int32_t {
    ALPHA_NONE = 0,
    ALPHA_ADD = 1,
    // Add an alpha band and make it opaque wherever a tile lies.
    ALPHA_ADD_OPAQUE_TILES = 2,
  };

  static constexpr double DefaultMagSnapThreshold = 0.4150374992788438;

  // The properties of one tile, kept during initialization only.
  struct TileInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    double minMag = 1.0;
    double maxMag = 1.0;
    KXIPixel pixelProps;
    KXIPixel minDynamicRange;
    KXIPixel maxDynamicRange;
    KXIGeoCoord geoCoord;
  };

  class InSceneCallback {
  public:
    virtual ~InSceneCallback() = default;
    virtual KX_STATUS process(const KXIScene& scene, unsigned index, KXIEmbeddedImage* tileImage,
                              KXIImageStage* tileStage) = 0;
  };

  // Collects the tiles whose rectangles overlap the search box with a non-zero area
  // (tiles that only touch it are left out).
  class ListImageStagesInSceneCallback : public KXIRTree::SearchBBoxCallback {
  public:
    ListImageStagesInSceneCallback(uint32_t* found, uint32_t capacity) : m_found(found), m_capacity(capacity) {}
    KX_STATUS found(unsigned id, const KXIGeomBBox<double>& entryBox, const KXIGeomBBox<double>& overlap) override;
    uint32_t getCount() const { return m_count; }

  private:
    uint32_t* m_found;
    uint32_t m_capacity;
    uint32_t m_count = 0;
  };

  // Null when out of memory.
  static KXIMosaicFilter* create();

  // backgroundPixel may be null (tile 0's, else the darkest opaque pixel).
  KX_STATUS initialize(KXIImageStageManager* manager, const KXIPixel* backgroundPixel, bool multiResolution,
                       bool mergeMetadata, AlphaMode alphaMode);
  // The status a mosaic over the manager would be initialized with.
  static KX_STATUS checkResolutionConformance(KXIImageStageManager* manager, bool multiResolution);

  // The setters take effect for tiles loaded afterwards.
  KX_STATUS setFillMethod(KXIPixelFillMethod method, double threshold);
  KXIPixelFillMethod getFillMethod() const { return m_fillMethod; }
  double getFuzzyThreshold() const { return m_fuzzyThreshold; }
  void setMagSnapThreshold(double threshold) { m_magSnapThreshold = threshold; }
  double getMagSnapThreshold() const { return m_magSnapThreshold; }
  void setResampleMethod(KXIResampleMethod method) { m_resampleMethod = method; }
  KXIResampleMethod getResampleMethod() const { return m_resampleMethod; }
  void setDeleteImages(bool deleteImages) { m_deleteImages = deleteImages; }
  bool getDeleteImages() const { return m_deleteImages; }
  // Releases every loaded tile, so that tiles are wrapped again through the builder.
  KX_STATUS setPipelineBuilder(KXIPipelineBuilder* builder);

  const KXIRTree* getRTree() const { return m_rTree.get(); }
  KXIImageStageManager* getImageStageManager() const { return m_manager; }
  bool hasOverviewImage() const { return m_overview != nullptr; }
  double getOverviewMag() const { return m_overviewMag; }
  AlphaMode getAlphaMode() const { return m_alphaMode; }
  uint32_t getNumTiles() const { return m_numTiles; }
  // Whether tile index has a stage and image loaded (for callers that watch memory).
  bool isImageLoaded(unsigned index) const;

  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  bool getPipelineInfo(KXIPipelineInfo question) const override;
  KXIMaskSource* getMask() const override { return nullptr; }
  bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const override;
  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

  // Tile index on the mosaic's grid and canvas; the references stay the mosaic's.
  KX_STATUS loadImage(unsigned index, KXIEmbeddedImage*& image, KXIImageStage*& stage);
  KX_STATUS closeImage(unsigned index);
  // The part of the mosaic scene that tile index covers and the scene its reader
  // decodes for it; false when the tile misses the scene or cannot be loaded.
  bool getReaderScene(unsigned index, const KXIScene& scene, KXIScene& mosaicPart, KXIScene& readerScene);
  bool getOverviewReaderScene(const KXIScene& scene, KXIScene& mosaicPart, KXIScene& readerScene);
  // Loads, hands to the callback and closes every tile the scene meets.
  KX_STATUS forEachImageStageInScene(const KXIScene& scene, InSceneCallback& callback);

protected:
  KXIMosaicFilter() = default;
  ~KXIMosaicFilter() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS setupPixelProps(std::vector<TileInfo>& tiles, const KXIPixel* backgroundPixel, bool mergeMetadata);
  KX_STATUS setupGeoProps(std::vector<TileInfo>& tiles, bool multiResolution);
  KX_STATUS setupOverview();
  // Searches the tiles whose rectangles meet the scene into m_foundTiles.
  KX_STATUS findTiles(const KXIScene& scene, uint32_t& count) const;
  KXIEmbeddedImage::AlphaMode tileAlphaMode(const KXIPixel& tilePixel) const;
  bool isOverviewRead(double mag) const;
  void releaseTile(unsigned index);

  KXIImageStageManager* m_manager = nullptr;
  std::unique_ptr<KXIRTree> m_rTree;
  uint32_t m_numTiles = 0;
  std::vector<KXIImageStage*> m_tileStages;
  std::vector<KXIEmbeddedImage*> m_tileImages;
  std::vector<int32_t> m_stripsLeft;
  KXIPixelFillMethod m_fillMethod = KXI_PIXELFILL_HARD;
  double m_fuzzyThreshold = KXISceneBuffer::DefaultFuzzyThreshold;
  AlphaMode m_alphaMode = ALPHA_NONE;
  KXIResampleMethod m_resampleMethod = KXI_RESAMPLE_NEAREST_NEIGHBOR;
  double m_magSnapThreshold = DefaultMagSnapThreshold;
  bool m_deleteImages = true;
  KXIPipelineBuilder* m_pipelineBuilder = nullptr;
  mutable std::vector<uint32_t> m_foundTiles;
  KXIEmbeddedImage* m_overview = nullptr;
  double m_overviewMag = 0.0;
};

}  // namespace Kestrimond
