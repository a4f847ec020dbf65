// The rewriter of whole ZG3 files (single images and composites): opens the input
// through the Zorbel reader, turns a rewrite plan (crop or removed levels, icon bias,
// block size, metadata edit, new geo-referencing) into per-image settings and writes
// each image that takes part with an optimizer tool, one after another on one output
// stream. A metadata edit is applied to every image's own records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamInf.h"
#include "support/kxi_metadataDatabase.h"
#include "zg3/zg3_metadataEdit.h"
#include "zorbel/writers/zg3_metadataChanges.h"

namespace Kestrimond {

class KXIImageStage;
class KXIInterruptDelegate;
class ZG3CompressionOptions;
class ZG3OptimizerTool;
class ZorbelImageReader;

// What the ZG3 and ZG4 rewrite plans share: value storage, optimizer weights, the
// region of interest, the icon bias and the block size.
class ZG3RewriteParams {
public:
  ZG3RewriteParams() = default;
  virtual ~ZG3RewriteParams();
  ZG3RewriteParams(const ZG3RewriteParams&) = delete;
  ZG3RewriteParams& operator=(const ZG3RewriteParams&) = delete;

  static long long getDefaultTargetFilesize() { return 0; }
  static bool getDefaultOptimizable() { return true; }
  static float getDefaultFrequencyBalance() { return 2.0f; }
  static float getDefaultWeight() { return 2.0f; }
  static float getDefaultKWeight() { return 2.0f; }
  static float getDefaultSharpness() { return 0.0f; }
  static float getDefaultROIWeight() { return 1.0f; }
  static int getDefaultIconBias() { return 0; }
  static unsigned short getMinBlockSize() { return 5; }

  // Until set, the output stores per-plane values exactly when the source does.
  KX_STATUS setOptimizable(bool v) { optimizable = v; optimizableSet = true; return 0; }
  bool getOptimizable() const { return optimizable; }
  bool isOptimizableSet() const { return optimizableSet; }
  KX_STATUS setTwoPassOptimizer(bool v) { twoPass = v; return 0; }
  bool getTwoPassOptimizer() const { return twoPass; }
  KX_STATUS setFrequencyBalance(float v) { frequencyBalance = v; return 0; }
  float getFrequencyBalance() const { return frequencyBalance; }
  KX_STATUS setWeight(float v) { weight = v; return 0; }
  float getWeight() const { return weight; }
  KX_STATUS setKWeight(float v) { kWeight = v; return 0; }
  float getKWeight() const { return kWeight; }
  KX_STATUS setSharpness(float v) { sharpness = v; return 0; }
  float getSharpness() const { return sharpness; }
  KX_STATUS setROIWeight(float v) { roiWeight = v; return 0; }
  float getROIWeight() const { return roiWeight; }

  // 50706 outside [5, maximum]. Until set, images keep their own subblock size.
  KX_STATUS setBlockSize(unsigned short n);
  unsigned short getBlockSize() const { return blockSize; }
  unsigned short getDefaultBlockSize() const { return defaultBlockSize; }
  unsigned short getMaxBlockSize() const { return maxBlockSize; }
  bool isBlockSizeSet() const { return blockSizeSet; }

  KX_STATUS setIconBias(int bias, KXIMaskSource* mask);
  int getIconBias() const { return iconBias; }
  KXIMaskSource* getIconBiasMask() const { return iconBiasMask; }
  KX_STATUS setROIMask(KXIMaskSource* m);
  KX_STATUS setROIScene(const KXIScene& s);
  const KXIScene* getROIScene() const { return roiScene.get(); }
  KXIMaskSource* getROIMask() const { return roiMask; }

protected:
  void initBlockSizes(unsigned short maximum);
  // The steps of setCompressionOptions before the size target.
  KX_STATUS setCommonOptions(ZG3CompressionOptions& o) const;
  KX_STATUS setBlockSizeOption(ZG3CompressionOptions& o) const;
  // The region of interest onto the options (its scene checked against the stage).
  KX_STATUS setROIRegion(ZG3CompressionOptions& o, const KXIImageStage& stage) const;

  bool optimizable = true;
  bool optimizableSet = false;
  bool twoPass = false;
  float frequencyBalance = 2.0f, weight = 2.0f, kWeight = 2.0f, sharpness = 0.0f;
  std::unique_ptr<KXIScene> roiScene;
  KXIMaskSource* roiMask = nullptr;
  float roiWeight = 1.0f;
  int iconBias = 0;
  KXIMaskSource* iconBiasMask = nullptr;
  unsigned short blockSize = 0, defaultBlockSize = 0, maxBlockSize = 0;
  bool blockSizeSet = false;
};

class ZG3OptimizerParams : public ZG3RewriteParams {
public:
  KX_STATUS setTargetFilesize(long long v) { targetFilesize = v; return 0; }
  long long getTargetFilesize() const { return targetFilesize; }
  KX_STATUS setROITargetFilesize(long long v) { roiTargetFilesize = v; return 0; }
  long long getROITargetFilesize() const { return roiTargetFilesize; }
  void initSubblockSize(unsigned short n) { initBlockSizes(n); }
  using ZG3RewriteParams::setROIMask;
  using ZG3RewriteParams::setROIScene;
  KX_STATUS setROIMask(KXIMaskSource* m, float weight, long long target);
  KX_STATUS setROIScene(const KXIScene& s, float weight, long long target);

  // The settings onto one image's options; the first refusal gives its status.
  KX_STATUS setCompressionOptions(ZG3CompressionOptions& o) const;
  KX_STATUS setROIOptions(ZG3CompressionOptions& o, const KXIImageStage& stage) const;

protected:
  long long targetFilesize = 0;
  long long roiTargetFilesize = 0;
};

class ZG3WriterParams : public ZG3OptimizerParams {
public:
  void init(const KXIImageStage& s);
  KX_STATUS setZoomLevels(unsigned char n);
  unsigned char getZoomLevels() const { return zoomLevels; }
  unsigned char getDefaultZoomLevels() const { return defaultZoomLevels; }
  unsigned char getMaxZoomLevels() const { return maxZoomLevels; }
  static unsigned char getDefaultZoomLevels(uint32_t w, uint32_t h);
  static unsigned char getMaxZoomLevels(uint32_t w, uint32_t h);
  static unsigned char getZoomLevelsForIcon(uint32_t w, uint32_t h, uint32_t iconSize);
  KX_STATUS getDynamicRange(const KXIImageStage& s, int& min, int& max) const;

private:
  unsigned char zoomLevels = 0, defaultZoomLevels = 0, maxZoomLevels = 0;
};

// A mask source that maps one image's coordinates into a composite's mask source.
class ShiftedMask : public KXIMaskSource {
public:
  static ShiftedMask* create();
  void setInner(KXIMaskSource* inner);
  void setOffsets(double x, double y) { xOffset = x; yOffset = y; }
  void setScale(double s) { scale = s; }

  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override;
  KX_STATUS getArea(const KXIScene& scene, double& area) override;
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override;
  const char* getName() const override;
  const char* getLayer() const override;

protected:
  ShiftedMask() = default;
  ~ShiftedMask() override;

private:
  KXIScene shifted(const KXIScene& scene) const;
  KXIMaskSource* inner = nullptr;
  double xOffset = 0, yOffset = 0, scale = 1.0;
};

// Maps each image's progress into the whole file's.
class TiledProgressDelegate : public KXIProgressDelegate {
public:
  TiledProgressDelegate(KXIProgressDelegate* target, double total) : target(target), total(total) {}
  KX_STATUS setProgressStatus(float f) override;
  void advance(double area);
  double getTotal() const { return total; }

  KXIProgressDelegate* target;
  double total;
  double share = 0;
  double offset = 0;
};

// Writes a new classical metadata packet (the database it owns).
class MetadataAdder : public ZG3MetadataAdderDelegate {
public:
  explicit MetadataAdder(std::unique_ptr<KXIMetadataDatabase> db) : db(std::move(db)) {}
  KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& out) override;
  const KXIMetadataDatabase& getDatabase() const { return *db; }

private:
  std::unique_ptr<KXIMetadataDatabase> db;
};

// Rewrites an image's classical metadata packet: its own records, the edit applied to
// them, the crop's dimensions and geo-referencing, and the modification bits.
class MetadataModifier : public ZG3MetadataModifierDelegate {
public:
  MetadataModifier() = default;
  KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& in, KXIOStreamInf& out) override;

  void setChanges(const ZG3MetadataChanges* c, bool verbatimGeo, const double (*matrix)[3]);
  void setCrop(const KXIScene& scene, const KXIGeoCoord& geo);
  // The region of interest recorded with the image: a scene, or a mask's bounding box
  // within scene; encoding method 0 ("weight").
  void setROI(const KXIScene& scene, double weight);
  void setROIMask(KXIMaskSource* mask, const KXIScene& scene, double weight);
  void setModificationBits(uint32_t bits) { modificationBits = bits; }
  uint32_t getModificationBits() const { return modificationBits; }

  // The edit, crop and modification bits applied to one database.
  KX_STATUS edit(KXIMetadataDatabase& db) const;

private:
  const ZG3MetadataChanges* changes = nullptr;
  bool verbatimGeo = false;
  bool hasMatrix = false;
  double matrix[3][3] = {};
  std::unique_ptr<KXIGeoCoord> cropGeo;
  std::unique_ptr<KXIScene> cropScene;
  uint32_t modificationBits = 1;
  std::unique_ptr<KXIScene> roiScene;
  KXIMaskSource* roiMask = nullptr;
  KXIScene roiMaskScene;
  double roiWeight = 0;
};

// What one image of a rewrite needs besides the tool: where it lies in the composite
// and the delegates that must outlive the tool's run.
struct ZG3ImagePlacement {
  uint32_t imageNumber = 0;
  // Tile index of the reader's mosaic, -1 for the overview image.
  int readerIndex = 0;
  KXIScene mosaicPart;
  KXIScene imagePart;
};

// Shared by the ZG3 and ZG4 rewriters.
namespace zg3rewrite {

// Opens the input as the rewriters do and finds the largest subblock size of its images.
KX_STATUS openReader(const KXFileSpec& input, ZorbelImageReader*& reader, unsigned short& maxSubblock);
// Image 0's classical metadata records.
KX_STATUS readImageZeroMetadata(ZorbelImageReader& reader, KXIMetadataDatabase& db);
// The parts of scene that image imageNumber covers (by image number; the overview
// image through the mosaic's overview); false when it takes no part.
bool placeImage(ZorbelImageReader& reader, uint32_t imageNumber, const KXIScene& scene, ZG3ImagePlacement& out);
// A scene at a magnification above 1 as its full-resolution equivalent.
KXIScene normalise(const KXIScene& scene);
double areaOf(const KXIScene& part);

// Everything one image's tool is asked besides its compression options. The delegates
// made go into the pool, which must outlive the tool's run.
struct ImageRequests {
  ZorbelImageReader* reader = nullptr;
  const KXIScene* cropScene = nullptr;
  const KXIGeoCoord* overrideGeo = nullptr;
  int iconBias = 0;
  KXIMaskSource* iconBiasMask = nullptr;
  const ZG3MetadataChanges* changes = nullptr;
  bool haveEdit = false;
  bool singleImage = false;
  // The region of interest recorded in the metadata: a scene, or a mask over scene.
  const KXIScene* roiScene = nullptr;
  KXIMaskSource* roiMask = nullptr;
  KXIScene roiMaskScene;
  float roiWeight = 1.0f;
};
struct DelegatePool {
  std::vector<std::unique_ptr<MetadataModifier>> modifiers;
  std::vector<std::unique_ptr<MetadataAdder>> adders;
};
// Steps crop, icon bias, geo transform and metadata of one image. bits carries the
// modification bits of the size target in and the full set out; addedMetadata tells
// whether a new classical packet was requested.
// The region of interest of a rewrite: a scene R or a mask M of the composite.
struct RegionRequest {
  const KXIScene* scene = nullptr;
  KXIMaskSource* mask = nullptr;
  float weight = 1.0f;
  bool any() const { return scene || mask; }
};
// 50726 when the region's scene is below the reader's smallest magnification or the
// strict navigator refuses it.
KX_STATUS validateRegion(ZorbelImageReader& reader, const RegionRequest& region);
// The area of the region within image imageNumber's part of scene S (0 when the image
// takes no part), at full resolution of the image part.
KX_STATUS regionArea(ZorbelImageReader& reader, uint32_t imageNumber, const KXIScene& S, const RegionRequest& region,
                     double& area);
// Gives the tool the region as its own image sees it (a rectangle or the mask shifted
// to the image; shifted is the caller's empty shifted mask, used only for a mask).
KX_STATUS setToolRegion(ZG3OptimizerTool& tool, ZorbelImageReader& reader, const ZG3ImagePlacement& place,
                        const RegionRequest& region, ShiftedMask* shifted);

KX_STATUS prepareTool(ZG3OptimizerTool& tool, const ZG3ImagePlacement& place, const ImageRequests& requests,
                      uint32_t& bits, DelegatePool& pool, bool& addedMetadata);

// The bounds of dynamic range of a stage: its minimum and maximum pixels widened by its
// no-data and background pixels.
void dynamicRangeOf(const KXIImageStage& s, double& lo, double& hi);

}  // namespace zg3rewrite

// What the ZG3 and ZG4 rewriters share: the input and its reader, the metadata edit,
// the crop, the new geo-referencing and the delegates, in the order the metadata
// editor calls them.
class ZG3Rewriter {
public:
  ZG3Rewriter(const ZG3Rewriter&) = delete;
  ZG3Rewriter& operator=(const ZG3Rewriter&) = delete;

  // Image 0's classical metadata records; empty when it has none.
  KX_STATUS getMetadata(KXIMetadataDatabase& db);
  // Geo-referencing the output takes; null clears. Equal to the reader's (affine part),
  // it changes nothing.
  void overrideGeoCoord(const KXIGeoCoord* g);
  // The edited database: what it adds, replaces or removes against what getMetadata gave
  // is applied to each image's own records.
  KX_STATUS setMetadata(KXIMetadataDatabase& db);

  void setWriteWorldFile(bool on) { m_writeWorldFile = on; }
  void setReadWorldFile(bool on) { m_readWorldFile = on; }
  KX_STATUS setTempStream(KXIOStreamInf* s) { m_tempStream = s; return 0; }
  void setProgressDelegate(KXIProgressDelegate* d) { m_progress = d; }
  void setInterruptDelegate(KXIInterruptDelegate* d) { m_interrupt = d; }
  ZorbelImageReader* getZorbelImageReader() const { return m_reader; }
  KX_STATUS setLevelsRemoved(unsigned char n);
  KX_STATUS setCropScene(const KXIScene& s);

  KXIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
  KXIOStreamInf* getTempStream() const { return m_tempStream; }
  const KXIScene* getCropScene() const { return m_cropScene.get(); }
  const KXIGeoCoord* getOverrideGeo() const { return m_overrideGeo.get(); }
  const ZG3MetadataChanges& getChanges() const { return m_changes; }
  bool haveEdit() const { return m_kept != nullptr; }
  // What every image's tool is asked besides its compression options.
  zg3rewrite::ImageRequests imageRequests(int iconBias, KXIMaskSource* iconBiasMask) const;
  // The scene every image is cut from.
  KXIScene sceneOfRewrite() const;

protected:
  // Throws KXUtilException(8) when the file spec cannot be copied.
  explicit ZG3Rewriter(const KXFileSpec& input);
  ~ZG3Rewriter();

  // Opens the reader (and the world file beside the input when asked).
  KX_STATUS openInput(unsigned short& maxSubblock);
  // The area the images cover of a scene.
  double totalArea(const KXIScene& scene) const;
  // Opens output, runs write on it, deletes it on failure, writes the world file.
  KX_STATUS executeFile(const KXFileSpec& output, const std::function<KX_STATUS(KXIOStreamInf&)>& write);

  std::unique_ptr<KXFileSpec> m_input;
  ZorbelImageReader* m_reader = nullptr;
  std::unique_ptr<KXIMetadataDatabase> m_original;
  std::unique_ptr<KXIMetadataDatabase> m_kept;
  ZG3MetadataChanges m_changes;
  std::unique_ptr<KXIScene> m_cropScene;
  KXIOStreamInf* m_tempStream = nullptr;
  std::unique_ptr<KXIGeoCoord> m_overrideGeo;
  bool m_writeWorldFile = false;
  bool m_readWorldFile = true;
  KXIProgressDelegate* m_progress = nullptr;
  KXIInterruptDelegate* m_interrupt = nullptr;
};

class ZG3Optimizer : public ZG3Rewriter {
public:
  explicit ZG3Optimizer(const KXFileSpec& input) : ZG3Rewriter(input) {}

  KX_STATUS initialize();
  KX_STATUS execute(const KXFileSpec& output);
  // Onto an open, seekable stream the caller keeps; on failure the stream holds a
  // partial file.
  KX_STATUS execute(KXIOStreamInf& out);

  ZG3OptimizerParams& params() { return m_params; }
  KX_STATUS setProps(ZG3OptimizerTool& tool);

private:
  ZG3OptimizerParams m_params;
};


}  // namespace Kestrimond
