// Writer of a new ZG2 file from a ZG2 image database. Every band of every block is copied
// byte for byte unless something about it changes (a crop edge, a removed level, a new
// record size, fewer quantisation bins, the icon bias); only such bands are decoded and
// Huffman-coded again. Every offset of the format is 32 bits: a file that would outgrow
// them is refused, never written with wrapped offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_geomDim.h"
#include "image/kxi_geomRect.h"
#include "support/kx_status.h"
#include "zorbel/zg2_rect.h"

namespace Kestrimond {

class KXIInterruptDelegate;
class KXIMask;
class KXIMaskSource;
class KXIMetadataDatabase;
class KXIOStreamInf;
class KXIProgressDelegate;
class ZG2Band;
class ZG2DBInfo;
class ZG2FileHeader;
class ZG2SubbandInfo;

class ZG2Optimizer {
public:
  ZG2Optimizer(ZG2DBInfo& db, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt);
  virtual ~ZG2Optimizer();
  ZG2Optimizer(const ZG2Optimizer&) = delete;
  ZG2Optimizer& operator=(const ZG2Optimizer&) = delete;

  // Record sizes per level from the first block of each subband, then the whole image
  // as support. Must run before write.
  virtual KX_STATUS initialize();

  // The support r in the coordinates of level L (L finest levels removed). 8116 for L
  // beyond the level count, 8117 when r reaches outside the image at that level; a
  // refused support leaves the previous one in force.
  KX_STATUS setCropSupport(const KXIGeomRect<int, true>& r, unsigned int level);
  // Level index 0 is subband 0, index i the detail subbands of level i (1 coarsest).
  // 8108 unless both sides exceed 7; 3 for a level index the image does not have.
  KX_STATUS setRecordDims(unsigned int levelIndex, const KXIGeomDim<int>& dims);
  KXIGeomDim<int> getRecordDims(unsigned int levelIndex) const;
  // Square records growing from 8 at the coarse levels to 64 at the two finest.
  void setVelnarOptimizedRecordDims();
  // 0 keeps the bin widths; else 15 .. 255 (8110 below, 8109 above).
  KX_STATUS setMaxNumBins(unsigned int bins);
  // Adds bias x 2^levels to the band-0 coefficients of subband 0 (where the mask covers,
  // or everywhere without one). 3 when the scaled bias does not fit 32 bits.
  KX_STATUS setIconBias(int bias, KXIMaskSource* mask);
  int getIconBias() const;
  bool haveIconNoDataMask() const { return !m_masks.empty(); }
  // The source's Huffman tables are enciphered. Without the cipher in the database the
  // band data cannot even be parsed (the code counts size the symbol table): write then
  // copies the coded data of the stored source as one piece at its own offsets, so the
  // image keeps its lock, and refuses anything that needs re-coding with 4005.
  void setTablesEnciphered(bool enciphered) { m_tablesEnciphered = enciphered; }
  // The source file itself, read from for that copy (not owned).
  void setStoredSource(KXIOStreamInf* stream) { m_storedSource = stream; }

  // The whole file from offset 0 of out; db (may be null) becomes its metadata block,
  // with the modifications record brought up to date.
  KX_STATUS write(KXIOStreamInf& out, const KXIMetadataDatabase* db);

  unsigned int getNumLevelsKept() const { return m_newLevels; }
  bool isCropped() const { return m_cropped; }
  uint32_t getNumBlocksInSupport() const { return m_blocksInSupport; }
  // The part of subband s that the support needs (empty for a removed subband).
  ZG2Rect getSubbandSupport(uint32_t s) const { return s < m_tree.size() ? m_tree[s] : ZG2Rect(); }
  // The no-data mask of subband s, or null.
  const KXIMask* getIconNoDataMask(uint32_t s) const;

  // The supports of the subbands that synthesise r, in subband order (subband 0, then
  // three per level from the coarsest); returns the position after the last one written.
  static ZG2Rect* buildTree(const ZG2Rect& r, ZG2Rect* out, int levels, int width, int height);
  // The mask of one child subband of an image of width x height (xLow, yLow select the
  // low-pass halves): two input rows per output row, runs halved and clipped.
  static KX_STATUS initSubbandNoDataMask(KXIMask& out, const KXIMask& in, int width, int height, int xLow, int yLow);

private:
  static uint32_t levelIndex(uint32_t s) { return s == 0 ? 0 : (s - 1) / 3 + 1; }
  uint32_t countBlocks(const ZG2SubbandInfo& info, const ZG2Rect& support) const;
  KX_STATUS writeEmptySubband(KXIOStreamInf& out, uint32_t s, ZG2FileHeader& header);
  KX_STATUS processSubband(KXIOStreamInf& out, uint32_t s, ZG2FileHeader& header, ZG2SubbandInfo& info,
                           const ZG2Rect& support);
  KX_STATUS copyBand(KXIOStreamInf& out, uint32_t dataOffset, ZG2Band& band, const ZG2Rect& c);
  KX_STATUS recodeBand(KXIOStreamInf& out, uint32_t dataOffset, ZG2Band& band, uint32_t s, const uint8_t* dither,
                       const ZG2Rect& blockRect, const ZG2Rect& c, bool applyIconBias);
  KX_STATUS writeMetadata(KXIOStreamInf& out, ZG2FileHeader& header, const KXIMetadataDatabase& db);
  KX_STATUS interrupted() const;
  bool tablesUnreadable() const;
  KX_STATUS writeStored(KXIOStreamInf& out, const KXIMetadataDatabase* db);
  KX_STATUS finishFile(KXIOStreamInf& out, ZG2FileHeader& header, const KXIMetadataDatabase* db);

  ZG2DBInfo& m_db;
  uint32_t m_newLevels = 0;
  std::vector<ZG2Rect> m_tree;
  std::vector<KXIGeomDim<int>> m_recordDims;
  uint32_t m_maxNumBins = 0;
  bool m_cropped = false;
  ZG2Rect m_support;
  uint32_t m_removedLevels = 0;
  KXIProgressDelegate* m_progress;
  KXIInterruptDelegate* m_interrupt;
  uint32_t m_blocksInSupport = 0;
  uint32_t m_blocksWritten = 0;
  std::vector<std::unique_ptr<KXIMask>> m_masks;
  int32_t m_iconBias = 0;
  bool m_tablesEnciphered = false;
  bool m_recordDimsSet = false;
  KXIOStreamInf* m_storedSource = nullptr;
  bool m_initialized = false;
};

}  // namespace Kestrimond
