/*
 * Works out which coefficients of each subband a region of an image needs and tests subblocks
 * against them. Setting a scene builds a table with one support rectangle per subband, walking
 * from the finest level to the coarsest. The overlap, weight and partial-cover tests then
 * intersect a subblock's rectangle with the entry of its subband. The scene must be set first,
 * since without the table no subblock matches. The static level helpers depend on their arguments
 * alone.
 */
#include "zg3/zg3_locator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

ZG3Rect emptyRect() { return ZG3Rect(0, 1, -1, 0); }

bool isEmpty(const ZG3Rect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

// Halving rounded towards minus infinity: a signal of one sample has an empty
// high-pass half, whose last coefficient is -1.
int64_t halfDown(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// One direction of a level step: the low-pass and high-pass coefficients that the
// samples lo..hi of a signal of n samples need.
void splitRange(int64_t lo, int64_t hi, int64_t n, int64_t& lowFirst, int64_t& lowLast, int64_t& highFirst,
                int64_t& highLast) {
  // The range grows to the right by one sample after an even hi and by two after an odd one, and
  // to the left on the high-pass side only. With n = 20, samples 5..8 reach 9 and give low 2..4
  // and high 1..4.
  const int64_t reach = hi + (hi & 1) + 1;
  lowFirst = std::max<int64_t>(lo, 0) / 2;
  lowLast = halfDown(std::min<int64_t>(reach, n - 1));
  highFirst = std::max<int64_t>((lo & ~int64_t(1)) - 1, 0) / 2;
  highLast = halfDown(std::min<int64_t>(reach, n - 2));
}

ZG3Rect rectOf(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (x0 > x1 || y0 > y1) return emptyRect();
  return ZG3Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
}

bool intersect(const ZG3Rect& a, const ZG3Rect& b, ZG3Rect& out) {
  out = ZG3Rect(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1));
  return !isEmpty(a) && !isEmpty(b) && !isEmpty(out);
}

int64_t area(const ZG3Rect& r) { return isEmpty(r) ? 0 : int64_t(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1); }

}  // namespace

// Keeps a reference to imageInfo, which must outlive the locator.
ZG3SubblockLocator::ZG3SubblockLocator(const ZG3ImageInfo& imageInfo)
    : m_info(imageInfo),
      m_scene(0, 0, imageInfo.width - 1, static_cast<int>(imageInfo.height) - 1),
      m_endLevel(imageInfo.numLevels) {}

// Subbands 1 to 4 form the coarsest group and each further four the next finer one, with subband 0
// counted in the first. With 5 levels, subband 7 falls in group 2: the result is 4, high-pass down
// only.
uint32_t ZG3SubblockLocator::subbandLevel(uint32_t subband, uint32_t levels, bool& highAcross, bool& highDown) {
  const uint32_t i = subband == 0 ? 1 : (subband + 3) / 4;
  const uint32_t position = subband % 4;
  highAcross = subband != 0 && (position == 2 || position == 0);
  highDown = subband != 0 && (position == 3 || position == 0);
  return levels + 1 - i;
}

void ZG3SubblockLocator::relevantCoefs1(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t& first,
                                        int64_t& last) {
  if (level <= 0) {
    first = lo;
    last = hi;
    return;
  }
  level = std::min(level, 62);  // no image has more levels; keeps the shifts defined
  const int64_t h = high ? 1 : 0;
  // The start rounds down and the end rounds up: samples 10..20 at level 2 need low-pass 2..5. The
  // high-pass half starts one coefficient earlier, at 1.
  first = std::max<int64_t>((lo >> level) - h, 0);
  if (hi == 0) {
    last = 0;
    return;
  }
  const int64_t shifted = high ? (int64_t(1) << (level - 1)) : 0;
  // The second bound is the last coefficient that exists: 9 samples at level 1 have low-pass 0..4
  // and high-pass 0..3.
  last = std::min<int64_t>(((hi - 1) >> level) + 1, ((length - shifted) - 1) >> level);
}

uint32_t ZG3SubblockLocator::subbandScale(uint32_t subband, uint32_t levels) {
  const uint32_t i = (subband + 3) / 4;  // 0 for subband 0
  // With 5 levels, subband 0 gets scale 5, subbands 2 to 4 get 4 and subbands 18 to 20 get 0.
  uint32_t f = levels >= i ? levels - i : 0;
  // A low-pass correction is added to the image of its own level, one scale above the
  // detail subbands of its group: the finest group's correction too.
  if (subband % 4 == 1) ++f;
  return f;
}

bool ZG3SubblockLocator::isSubbandUsedToDecode(uint32_t subband) const {
  const uint32_t f = subbandScale(subband, m_info.numLevels);
  // Subbands 0 and 1 have a scale equal to the level count, so the test f < m_endLevel would drop
  // them from a decode that runs to the coarsest level.
  if (m_endLevel == m_info.numLevels) return f >= m_firstLevel;
  return f >= m_firstLevel && f < m_endLevel;
}

KX_STATUS ZG3SubblockRectLocator::setScene(const ZG3Rect& rect, uint8_t firstLevel, uint8_t endLevel) {
  // Dropped before any check, so a failed call cannot leave the supports of an earlier scene in
  // use.
  m_supports.reset();
  if (rect.x0 < 0 || rect.y0 < 0 || isEmpty(rect)) return KX_STS_ZorbelBadArgument;
  ZG3Rect support;
  if (KX_STATUS status = m_info.getSupportAtScale(firstLevel, true, true, support)) return status;
  const int64_t sx1 = int64_t(rect.x1) + support.x0, sy1 = int64_t(rect.y1) + support.y0;
  if (sx1 > support.x1 || sy1 > support.y1) return KX_STS_ZorbelBadArgument;
  const int levels = m_info.numLevels;
  // The caller's levels count from the virtual image; the shift turns them into scales of the
  // stored one, so level 1 with shift 2 is stored scale 3.
  const int first = firstLevel + m_info.levelShift, end = endLevel + m_info.levelShift;
  if (first < 0 || end < 0 || first > levels || end > levels) return KX_STS_ZorbelBadArgument;

  const uint32_t count = 4u * static_cast<uint32_t>(levels) + 1;
  std::unique_ptr<ZG3Rect[]> supports(new (std::nothrow) ZG3Rect[count]);
  if (!supports) return KX_STS_ZorbelOutOfMemory;
  for (uint32_t k = 0; k < count; ++k) supports[k] = emptyRect();

  const ZG3Rect scene(rect.x0 + support.x0, rect.y0 + support.y0, static_cast<int>(sx1), static_cast<int>(sy1));
  // From the finest level down: the whole signal for the levels above the first
  // scale, the scene carried down through the scales asked for, the whole signal
  // again below the end scale.
  int64_t wc = m_info.width, hc = m_info.height;
  ZG3Rect carried = scene;
  for (int t = 0; t < levels; ++t) {
    const int j = levels - t;
    // With 5 levels, first 1 and end 3, pass 0 takes the whole signal, passes 1 and 2 the scene as
    // carried down, and passes 3 and 4 the whole signal again.
    const bool whole = t < first || t >= end;
    const ZG3Rect in = whole ? ZG3Rect(0, 0, static_cast<int>(wc - 1), static_cast<int>(hc - 1)) : carried;
    int64_t lx0, lx1, hx0, hx1, ly0, ly1, hy0, hy1;
    splitRange(in.x0, in.x1, wc, lx0, lx1, hx0, hx1);
    splitRange(in.y0, in.y1, hc, ly0, ly1, hy0, hy1);
    supports[4 * j] = rectOf(hx0, hy0, hx1, hy1);
    supports[4 * j - 1] = rectOf(lx0, hy0, lx1, hy1);
    supports[4 * j - 2] = rectOf(hx0, ly0, hx1, ly1);
    supports[4 * j - 3] = rectOf(lx0, ly0, lx1, ly1);
    // The scene enters at its own scale; until then the carried rectangle is unused.
    carried = t + 1 == first ? scene : supports[4 * j - 3];
    // The low-pass half keeps the odd sample: 9 becomes 5, then 3.
    wc = (wc + 1) / 2;
    hc = (hc + 1) / 2;
  }
  // When there are no levels, or first equals the level count, this is the scene itself.
  supports[0] = carried;
  m_scene = scene;
  m_firstLevel = static_cast<uint8_t>(first);
  m_endLevel = static_cast<uint8_t>(end);
  m_supports = std::move(supports);
  return KX_STS_Success;
}

const ZG3Rect* ZG3SubblockRectLocator::getSupport(uint32_t subband) const {
  if (!m_supports || subband >= 4u * m_info.numLevels + 1) return nullptr;
  return &m_supports[subband];
}

bool ZG3SubblockRectLocator::overlap(const ZG3PlaneDesc& key, ZG3Rect& subblock, ZG3Rect& common) const {
  const ZG3Rect* support = getSupport(key.subband);
  if (!support || !isSubbandUsedToDecode(key.subband) || !m_info.getSubbands()) return false;
  const ZG3ImageInfo::SubbandInfo& band = m_info.getSubbands()[key.subband];
  if (key.subblock >= static_cast<uint32_t>(band.numSubblockRows) * band.numSubblockCols) return false;
  m_info.getSubblockSupport(key.subband, key.subblock, subblock);
  return intersect(subblock, *support, common);
}

bool ZG3SubblockRectLocator::subblockSupportsScene(const ZG3PlaneDesc& key) const {
  ZG3Rect subblock, common;
  return overlap(key, subblock, common);
}

bool ZG3SubblockRectLocator::subblockPartiallySupportsScene(const ZG3PlaneDesc& key) const {
  ZG3Rect subblock, common;
  return overlap(key, subblock, common) && common != subblock;
}

float ZG3SubblockRectLocator::subblockLocalWeight(const ZG3PlaneDesc& key) const {
  ZG3Rect subblock, common;
  if (!overlap(key, subblock, common)) return 0.0f;
  if (common == subblock) return 1.0f;
  // A 64 by 64 subblock with 16 columns inside gives 1024 / 4096 = 0.25. The divisor is never 0
  // because overlap refuses empty subblocks.
  return static_cast<float>(area(common)) / static_cast<float>(area(subblock));
}

KX_STATUS ZG3SubblockRectLocator::subblockZeroCoef(const ZG3PlaneDesc&, int32_t* const*, uint16_t) const {
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockRectLocator::subblockMergeCoef(const ZG3PlaneDesc& key, int32_t* const* destination, int32_t,
                                                    int32_t, int32_t, int32_t, const int32_t* const* source,
                                                    int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                                    uint16_t bands) const {
  if (!m_info.getSubbands() || key.subband >= m_info.numSubbands) return KX_STS_ZorbelBadArgument;
  uint16_t width, height;
  m_info.getSubblockWidthHeight(key.subband, key.subblock, width, height);
  // Only coefficients of the subblock can be copied.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min<int32_t>(x1, width - 1);
  y1 = std::min<int32_t>(y1, height - 1);
  if (x0 > x1 || y0 > y1) return KX_STS_Success;
  for (uint16_t b = 0; b < bands; ++b) {
    for (int32_t y = y0; y <= y1; ++y) {
      // Source and destination share this offset: row 2 from column 5 in a subblock 64 wide starts
      // at 133 in both. The two must not overlap in memory, as memcpy requires.
      const size_t at = static_cast<size_t>(y) * width + static_cast<size_t>(x0);
      std::memcpy(destination[b] + at, source[b] + at, sizeof(int32_t) * static_cast<size_t>(x1 - x0 + 1));
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
