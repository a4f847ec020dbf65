/*
 * Weighs the squared error of coefficient planes and works out which subblocks a mask touches.
 * MSEAdjuster scales a plane's error by region, component and level, asking a subblock locator for
 * the region's share. ZG3SubblockMaskLocator is such a locator: setMask turns one image mask into
 * a mask per subband, and the other methods compare a subblock's rectangle with the mask of its
 * subband. Until setMask succeeds there are no masks and subblocks count as outside. setROIWeight
 * has to follow setSubblockLocator, which switches the region mode off.
 */
#include "zorbel/writers/MSEAdjuster.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"

#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

namespace Kestrimond {

namespace {

// The luminance weight and the chrominance attenuation of YIQ-coded images.
const float kYIQWeights[4] = {1.0f, 0.509117f, 0.509117f, 1.0f};

bool sameRect(const ZG3Rect& a, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return a.x0 == x0 && a.y0 == y0 && a.x1 == x1 && a.y1 == y1;
}

}  // namespace

MSEAdjuster::MSEAdjuster(const ZG3ImageInfo& source) : info(source) {
  isYIQ = source.colorSpace == ZG3_COLORSPACE_YIQ || source.colorSpace == ZG3_COLORSPACE_YIQK;
  hasK = source.colorSpace == ZG3_COLORSPACE_YIQK || source.colorSpace == ZG3_COLORSPACE_CMYK ||
         source.colorSpace == ZG3_COLORSPACE_RGBK;
}

// The 16 bits are the upper half of an IEEE single, with the low mantissa bits taken as zero:
// 0x3F80 becomes 0x3F800000, which is 1.0.
float MSEAdjuster::valueToFloat(unsigned short value) {
  const uint32_t bits = static_cast<uint32_t>(value) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

KX_STATUS MSEAdjuster::setCompressionParameters(float frequencyBalance_, float weight_, float kWeight_,
                                                float nominalization_, float* subbandWeights_) {
  frequencyBalance = frequencyBalance_;
  weight = weight_;
  kWeight = kWeight_;
  nominalization = nominalization_;
  subbandWeights = subbandWeights_;
  const unsigned n = info.numSubbands ? info.numSubbands : 1;
  levelWeights.reset(new (std::nothrow) float[n]);
  if (!levelWeights) return KX_STS_ZorbelOutOfMemory;
  levelWeights[0] = 1.0f;
  // Each group of four subbands after the first is divided once more by the frequency balance.
  // With a balance of 2, subbands 1 to 4 weigh 1, 5 to 8 weigh 0.5 and 9 to 12 weigh 0.25. A
  // balance of 0 would make the weights infinite from subband 5 on.
  for (unsigned s = 1; s < n; ++s) {
    float w = 1.0f;
    for (unsigned k = (s - 1) / 4; k > 0; --k) w /= frequencyBalance;
    levelWeights[s] = w;
  }
  return KX_STS_Success;
}

float MSEAdjuster::getLevelWeight(unsigned subband) const {
  return levelWeights && subband < (info.numSubbands ? info.numSubbands : 1u) ? levelWeights[subband] : 1.0f;
}

void MSEAdjuster::setSubblockLocator(ZG3SubblockLocator* newLocator, bool local) {
  locator = newLocator;
  if (locator) {
    // A scene equal to the whole image is not a crop, which lets subblockSupportsScene skip the
    // test per subblock.
    cropped = !sameRect(locator->getScene(), 0, 0, info.width - 1, int32_t(info.height) - 1);
    localWeighting = local;
    roiMode = false;
    levelsChanged = locator->getFirstLevel() != 0;
  } else {
    cropped = localWeighting = roiMode = levelsChanged = false;
    roiWeight = 1.0f;
  }
}

// A weight that is not positive, or is exactly 1, resets the region weight. Otherwise local picks
// between weighting subblocks by their share of the region and region mode, in which the whole
// image is kept and the region's subblocks are scaled.
void MSEAdjuster::setROIWeight(float w, bool local) {
  roiMode = false;
  if (w > 0 && w != 1.0f) {
    roiWeight = w;
    localWeighting = local;
    roiMode = !localWeighting;
  } else {
    roiWeight = 1.0f;
  }
}

bool MSEAdjuster::subblockSupportsScene(const ZG3PlaneDesc& desc) const {
  if (!locator || roiMode) return true;
  if (!locator->isSubbandUsedToDecode(desc.subband)) return false;
  return cropped ? locator->subblockSupportsScene(desc) : true;
}

bool MSEAdjuster::subblockNeedsRecoding(const ZG3PlaneDesc& desc) const {
  return localWeighting && locator && locator->subblockPartiallySupportsScene(desc);
}

// The factor grows fourfold for each plane below 31, as an error doubled in size is four times as
// large when squared. A 64 by 64 subblock at plane 30 gives 4096 / 24 * 4, about 682.7, times the
// band weight.
float MSEAdjuster::nominalMSE(const ZG3PlaneDesc& desc) const {
  uint16_t w = 0, h = 0;
  info.getSubblockWidthHeight(desc.subband, desc.subblock, w, h);
  float scale = 1.0f;
  for (int i = desc.plane; i < 31; ++i) scale *= 4.0f;
  return (float(w) * float(h) / 24.0f) * MSE_LUT::band_weight(desc.subband) * scale;
}

float MSEAdjuster::computeWeightedMSE(unsigned short value, const ZG3PlaneDesc& desc) const {
  return computeWeightedMSE(valueToFloat(value), desc);
}

float MSEAdjuster::computeWeightedMSE(float x, const ZG3PlaneDesc& desc) const {
  if (roiMode) {
    if (locator && locator->subblockSupportsScene(desc)) x *= locator->subblockLocalWeight(desc) * roiWeight;
  } else if (localWeighting && locator) {
    x *= locator->subblockLocalWeight(desc);
  }
  // Blends the measured error with the nominal one along a smooth curve: 0 keeps the measured
  // value, 0.25 gives the nominal one a share of 0.15625, and 1 uses it alone. The region weights
  // above act on the measured part only, while the factors below act on the blend.
  if (nominalization != 0) {
    const float n = nominalization;
    const float t = n * n * (3 - 2 * n);
    x = x * (1 - t) + nominalMSE(desc) * t;
  }
  const unsigned c = desc.component;
  if (isYIQ && c <= 2) x *= kYIQWeights[c] * kYIQWeights[c];
  // A table of weights per subband and component replaces the luminance, K and level weights, but
  // not the YIQ factors already applied. With 3 bands, subband 2 and component 1 read entry 7.
  if (subbandWeights) return x * subbandWeights[size_t(desc.subband) * info.numBands + c];
  if (isYIQ && c == 0) x *= weight;
  if (hasK && c == 3) x *= kWeight;
  return x * getLevelWeight(desc.subband);
}

}  // namespace Kestrimond

namespace Kestrimond {

namespace {

bool meets(const ZG3Rect& a, const KXIGeomRect<int, true>& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

}  // namespace

// Sorts the caller's runs in place, drops empty ones and joins those that overlap: 3-8, 1-4 and
// 9-10 become 1-8 and 9-10. If nothing remains the row is not set, and readers take a missing row
// as uncovered.
KX_STATUS zg3SetMaskRow(KXIMask& mask, uint32_t row, std::vector<KXIMask::Run>& runs) {
  std::sort(runs.begin(), runs.end(), [](const KXIMask::Run& a, const KXIMask::Run& b) { return a.start < b.start; });
  std::vector<KXIMask::Run> merged;
  for (const KXIMask::Run& r : runs) {
    if (r.start > r.end) continue;
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  if (merged.empty()) return KX_STS_Success;
  KXIMask::Row* r = KXIMask::Row::alloc(int32_t(merged.size()));
  if (!r) return KX_STS_ZorbelOutOfMemory;
  std::copy(merged.begin(), merged.end(), r->head());
  mask.setRow(row, r);
  return KX_STS_Success;
}

ZG3SubblockMaskLocator::ZG3SubblockMaskLocator(const ZG3ImageInfo& source) : ZG3SubblockLocator(source) {}

ZG3SubblockMaskLocator::~ZG3SubblockMaskLocator() = default;

// Halves a mask for one subband of a level, widening it so that coefficients near a run's edges
// stay covered. Phase 1 rounds the size up and phase 0 down: a height of 5 gives 3 rows or 2. Row
// 2 gathers source rows 3 to 5 in phase 1 and 3 to 7 in phase 0. With a width of 20, the run 5-8
// becomes 2-4 in phase 1 and 1-4 in phase 0.
KX_STATUS ZG3SubblockMaskLocator::deriveMask(const KXIMask& from, int32_t width, int32_t height, int px, int py,
                                             KXIMask& out) {
  const uint32_t rows = uint32_t((height + py) / 2);
  if (out.init(rows)) return KX_STS_ZorbelOutOfMemory;
  const int64_t lastSource = std::min<int64_t>(height, from.getNumRows()) - 1;
  for (uint32_t i = 0; i < rows; ++i) {
    std::vector<KXIMask::Run> runs;
    const int64_t first = std::max<int64_t>(2 * int64_t(i) - 1, 0);
    const int64_t last = std::min<int64_t>(py == 0 ? 2 * int64_t(i) + 3 : 2 * int64_t(i) + 1, lastSource);
    for (int64_t y = first; y <= last; ++y) {
      const KXIMask::Row* row = from.getRow(uint32_t(y));
      if (!row) continue;
      for (const KXIMask::Run* r = row->head(); r != row->end(); ++r) {
        const int32_t s = std::max(px + (r->start & ~1) - 1, 0) / 2;
        const int32_t e = std::min(r->end + (r->end & 1) + 1, px + width - 2) / 2;
        if (s <= e) runs.push_back({s, e});
      }
    }
    if (KX_STATUS status = zg3SetMaskRow(out, i, runs)) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockMaskLocator::setMask(KXIMaskSource& source, unsigned char startLevel, unsigned char endLevel) {
  // The old masks go first and the new ones are installed at the end, so a failure in between
  // leaves the locator without masks rather than with a partial set.
  m_masks.reset();
  m_numMasks = 0;
  ZG3Rect corner, size;
  if (KX_STATUS status = m_info.getSupportAtScale(startLevel, true, true, corner)) return status;
  if (KX_STATUS status = m_info.getSupportAtScale(startLevel, true, false, size)) return status;
  int32_t W = size.x1 - size.x0 + 1, H = size.y1 - size.y0 + 1;
  std::unique_ptr<KXIMask> current(new (std::nothrow) KXIMask);
  if (!current) return KX_STS_ZorbelOutOfMemory;
  if (KX_STATUS status = source.getMask(KXIScene(-corner.x0, -corner.y0, W, H, 1.0), *current)) return status;
  const int shift = m_info.levelShift;
  const int first = startLevel + shift, end = endLevel + shift;
  if (first > m_info.numLevels || end > m_info.numLevels || first > end) return KX_STS_ZorbelBadArgument;
  const uint32_t count = m_info.numSubbands ? m_info.numSubbands : 1;
  std::unique_ptr<KXIMask[]> masks(new (std::nothrow) KXIMask[count]);
  if (!masks) return KX_STS_ZorbelOutOfMemory;
  const KXIGeomRect<int, true> support = current->getSupport();
  m_scene = ZG3Rect(support.x0, support.y0, support.x1, support.y1);
  m_firstLevel = uint8_t(first);
  m_endLevel = uint8_t(end);
  // Index of the last subband of the first level: 13 subbands and first level 0 give 12, first
  // level 1 gives 8. Each pass below fills n down to n - 3, then steps down by four.
  int n = int(count) - 4 * first - 1;
  // The low-pass correction of the group finer than the first level lies on that
  // level's grid: it takes the mask as it is.
  if (first > 0 && n + 1 < int(count)) {
    if (masks[n + 1].copy(*current)) return KX_STS_ZorbelOutOfMemory;
  }
  for (int level = first; level < end && n >= 4; ++level) {
    static const int phases[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
      if (KX_STATUS status = deriveMask(*current, W, H, phases[k][0], phases[k][1], masks[n - k])) return status;
    }
    // The phase (1,1) mask at n - 3 is the low-pass one and becomes the source for the next level;
    // W and H are rounded up to match its size.
    std::unique_ptr<KXIMask> next(new (std::nothrow) KXIMask);
    if (!next || next->copy(masks[n - 3])) return KX_STS_ZorbelOutOfMemory;
    current = std::move(next);
    W = (W + 1) / 2;
    H = (H + 1) / 2;
    n -= 4;
  }
  // n reaches 0 once the levels have been followed down to the coarsest, and subband 0 then shares
  // that last grid.
  if (n == 0) {
    if (masks[0].copy(*current)) return KX_STS_ZorbelOutOfMemory;
  }
  m_masks = std::move(masks);
  m_numMasks = count;
  return KX_STS_Success;
}

const KXIMask* ZG3SubblockMaskLocator::getSubbandMask(unsigned subband) const {
  return subband < m_numMasks ? &m_masks[subband] : nullptr;
}

// A quick test against the mask's bounding box, shared by the three queries below. rect and mask
// are meant for use after a true result; on false, rect may not have been filled.
bool ZG3SubblockMaskLocator::subblockRect(const ZG3PlaneDesc& key, ZG3Rect& rect, const KXIMask*& mask) const {
  mask = getSubbandMask(key.subband);
  if (!mask || !m_info.getSubbands() || !isSubbandUsedToDecode(key.subband)) return false;
  m_info.getSubblockSupport(key.subband, key.subblock, rect);
  return meets(rect, mask->getSupport());
}

bool ZG3SubblockMaskLocator::subblockSupportsScene(const ZG3PlaneDesc& key) const {
  ZG3Rect r;
  const KXIMask* mask;
  if (!subblockRect(key, r, mask)) return false;
  for (int y = r.y0; y <= r.y1; ++y) {
    const KXIMask::Row* row = mask->getRow(uint32_t(y));
    if (!row) continue;
    for (const KXIMask::Run* run = row->head(); run != row->end(); ++run)
      if (run->end >= r.x0 && run->start <= r.x1) return true;
  }
  return false;
}

// True at the first row that no single run spans from edge to edge. False covers two cases: a
// subblock wholly inside the mask, and one that subblockRect rejects.
bool ZG3SubblockMaskLocator::subblockPartiallySupportsScene(const ZG3PlaneDesc& key) const {
  ZG3Rect r;
  const KXIMask* mask;
  if (!subblockRect(key, r, mask)) return false;
  for (int y = r.y0; y <= r.y1; ++y) {
    const KXIMask::Row* row = mask->getRow(uint32_t(y));
    bool whole = false;
    if (row) {
      for (const KXIMask::Run* run = row->head(); run != row->end() && !whole; ++run)
        whole = run->start <= r.x0 && run->end >= r.x1;
    }
    if (!whole) return true;
  }
  return false;
}

// The covered share of the subblock, from 0 to 1: 32 full rows of a 64 by 64 subblock give 0.5.
// Runs are added up as if disjoint, which zg3SetMaskRow ensures for the derived masks.
float ZG3SubblockMaskLocator::subblockLocalWeight(const ZG3PlaneDesc& key) const {
  ZG3Rect r;
  const KXIMask* mask;
  if (!subblockRect(key, r, mask)) return 0.0f;
  uint64_t covered = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    const KXIMask::Row* row = mask->getRow(uint32_t(y));
    if (!row) continue;
    for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
      const int s = std::max(run->start, r.x0), e = std::min(run->end, r.x1);
      if (s <= e) covered += uint64_t(e - s + 1);
    }
  }
  const double area = double(r.x1 - r.x0 + 1) * double(r.y1 - r.y0 + 1);
  return float(double(covered) / area);
}

// Clears the coefficients outside the mask; a row without runs is cleared in full. Without masks
// the data stays untouched. Each band's buffer holds just the subblock, row after row with no
// padding.
KX_STATUS ZG3SubblockMaskLocator::subblockZeroCoef(const ZG3PlaneDesc& key, int32_t* const* coefficients,
                                                   uint16_t bands) const {
  const KXIMask* mask = getSubbandMask(key.subband);
  if (!mask || !m_info.getSubbands()) return KX_STS_Success;
  ZG3Rect r;
  m_info.getSubblockSupport(key.subband, key.subblock, r);
  const size_t w = size_t(r.x1 - r.x0 + 1);
  for (int y = r.y0; y <= r.y1; ++y) {
    // Columns of the row that the mask keeps.
    std::vector<bool> keep(w, false);
    if (const KXIMask::Row* row = mask->getRow(uint32_t(y))) {
      for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
        for (int x = std::max(run->start, r.x0); x <= std::min(run->end, r.x1); ++x) keep[size_t(x - r.x0)] = true;
      }
    }
    for (uint16_t b = 0; b < bands; ++b) {
      int32_t* line = coefficients[b] + size_t(y - r.y0) * w;
      for (size_t x = 0; x < w; ++x)
        if (!keep[x]) line[x] = 0;
    }
  }
  return KX_STS_Success;
}

// The counterpart of subblockZeroCoef: copies the coefficients inside the mask and leaves the
// destination as it is elsewhere. The position arguments are ignored, so both buffers must be laid
// out as the subblock itself.
KX_STATUS ZG3SubblockMaskLocator::subblockMergeCoef(const ZG3PlaneDesc& key, int32_t* const* destination, int32_t,
                                                    int32_t, int32_t, int32_t, const int32_t* const* source, int32_t,
                                                    int32_t, int32_t, int32_t, uint16_t bands) const {
  const KXIMask* mask = getSubbandMask(key.subband);
  if (!mask || !m_info.getSubbands()) return KX_STS_Success;
  ZG3Rect r;
  m_info.getSubblockSupport(key.subband, key.subblock, r);
  const size_t w = size_t(r.x1 - r.x0 + 1);
  for (int y = r.y0; y <= r.y1; ++y) {
    const KXIMask::Row* row = mask->getRow(uint32_t(y));
    if (!row) continue;
    for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
      for (int x = std::max(run->start, r.x0); x <= std::min(run->end, r.x1); ++x) {
        // Offset within the subblock: for one starting at (64, 32) and 64 wide, the coefficient at
        // (70, 33) lies at 1 * 64 + 6 = 70.
        const size_t at = size_t(y - r.y0) * w + size_t(x - r.x0);
        for (uint16_t b = 0; b < bands; ++b) destination[b][at] = source[b][at];
      }
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
