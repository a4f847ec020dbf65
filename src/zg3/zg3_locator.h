// Which subbands and coefficients a region of the image needs: the level arithmetic
// shared by the subblock coder's coefficient window and the rectangle locator used by
// scene locks and rewriters.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"

namespace Kestrimond {

class ZG3PlaneDesc;

class ZG3SubblockLocator {
public:
  // The scene is the whole stored image over all levels until a subclass narrows it.
  explicit ZG3SubblockLocator(const ZG3ImageInfo& imageInfo);
  virtual ~ZG3SubblockLocator() = default;
  ZG3SubblockLocator(const ZG3SubblockLocator&) = delete;
  ZG3SubblockLocator& operator=(const ZG3SubblockLocator&) = delete;

  // Whether the subblock carries part of the scene at the locator's levels.
  virtual bool subblockSupportsScene(const ZG3PlaneDesc& key) const = 0;
  // ... and also coefficients outside it.
  virtual bool subblockPartiallySupportsScene(const ZG3PlaneDesc& key) const = 0;
  // Share of the subblock's area inside the scene's support: 0 to 1.
  virtual float subblockLocalWeight(const ZG3PlaneDesc& key) const = 0;
  virtual KX_STATUS subblockZeroCoef(const ZG3PlaneDesc& key, int32_t* const* coefficients, uint16_t bands) const = 0;
  // Copies columns x0..x1 and rows y0..y1 of the subblock from source to destination
  // for each band; both arrays have the subblock's width as row stride.
  virtual KX_STATUS subblockMergeCoef(const ZG3PlaneDesc& key, int32_t* const* destination, int32_t, int32_t, int32_t,
                                      int32_t, const int32_t* const* source, int32_t x0, int32_t x1, int32_t y0,
                                      int32_t y1, uint16_t bands) const = 0;

  // Whether a decode between the locator's first and end level needs the subband.
  bool isSubbandUsedToDecode(uint32_t subband) const;
  // Scale of a subband: the number of halvings below full resolution at which a
  // decode first needs it.
  static uint32_t subbandScale(uint32_t subband, uint32_t levels);

  // The subband's level counted from the finest (levels + 1 - its level from the
  // coarsest) and whether it is high-pass across and down.
  static uint32_t subbandLevel(uint32_t subband, uint32_t levels, bool& highAcross, bool& highDown);
  // The coefficients of one direction of a subband `level` halvings below a signal
  // of `length` samples that the samples lo..hi need; high for the high-pass half.
  static void relevantCoefs1(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t& first,
                             int64_t& last);

  const ZG3Rect& getScene() const { return m_scene; }
  uint8_t getFirstLevel() const { return m_firstLevel; }
  uint8_t getEndLevel() const { return m_endLevel; }

protected:
  const ZG3ImageInfo& m_info;
  ZG3Rect m_scene;
  uint8_t m_firstLevel = 0;
  uint8_t m_endLevel;
};

// The subblocks that carry one rectangle of the image over a range of scales.
class ZG3SubblockRectLocator : public ZG3SubblockLocator {
public:
  explicit ZG3SubblockRectLocator(const ZG3ImageInfo& imageInfo) : ZG3SubblockLocator(imageInfo) {}

  // rect is in coordinates of the (virtual) image at scale firstLevel; the levels are
  // scales of the virtual image. 0; 2009 for a rectangle outside the image or levels
  // beyond it; 2012 when the support table cannot be had; the projection's 2020. After
  // a failure the locator has no support table and answers no subblock.
  KX_STATUS setScene(const ZG3Rect& rect, uint8_t firstLevel, uint8_t endLevel);

  bool subblockSupportsScene(const ZG3PlaneDesc& key) const override;
  bool subblockPartiallySupportsScene(const ZG3PlaneDesc& key) const override;
  float subblockLocalWeight(const ZG3PlaneDesc& key) const override;
  KX_STATUS subblockZeroCoef(const ZG3PlaneDesc& key, int32_t* const* coefficients, uint16_t bands) const override;
  KX_STATUS subblockMergeCoef(const ZG3PlaneDesc& key, int32_t* const* destination, int32_t, int32_t, int32_t, int32_t,
                              const int32_t* const* source, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              uint16_t bands) const override;

  // The support rectangle of a subband, in its own coefficients; empty is (0, 1, -1, 0).
  const ZG3Rect* getSupport(uint32_t subband) const;

private:
  // The subblock's rectangle and its overlap with the support; false when the subband
  // is not used or they do not meet.
  bool overlap(const ZG3PlaneDesc& key, ZG3Rect& subblock, ZG3Rect& common) const;

  std::unique_ptr<ZG3Rect[]> m_supports;
};

}  // namespace Kestrimond
