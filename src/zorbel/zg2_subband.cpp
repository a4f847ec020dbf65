/*
 * Builds the tree of subbands behind one rectangle, fills its leaves with dequantised Huffman
 * records and merges four children at a time into their parent until the root holds samples. The
 * order is subband_init, which also numbers the leaves, then input_data, then synthesize, which
 * drops the children as it goes. Work shared with another rectangle is saved by intersect, which
 * takes the common coefficients, difference, which leaves the rows still to decode, and copy,
 * which moves such parts into a full tree. Failures leave as KXUtilException carrying a status.
 */
#include "zorbel/zg2_subband.h"

#include <cmath>
#include <cstring>
#include <new>

#include "support/kx_utilException.h"
#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_scalarQuantizer.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

// Per-axis gains of the 9/7 bands and the per-level gain of the low-pass chain.
constexpr double kHighGain = 0.8698644206960049;
constexpr double kLowGain = 1.1496044397354126;
// Equals kLowGain squared to within about 1e-7, so a root started one level down gets the weight
// that the low-low child of a full-size root would have.
constexpr double kLevelGain = 1.3215904235839844;
constexpr double kScaleStep = 1.5133281569763917;

// Inverse lifting constants.
constexpr float kLift1 = -0.4435068368911743f;
constexpr float kLift2 = -0.8829110860824585f;
constexpr float kLift3 = 0.05298011749982834f;
constexpr float kLift4 = 1.586134433746338f;

[[noreturn]] void fail(KX_STATUS s) { throw KXUtilException(s); }

// Plain division rounds towards zero, which is wrong for negative positions: floorDiv2(-3) is -2
// and ceilDiv2(-3) is -1.
int64_t floorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
int64_t ceilDiv2(int64_t v) { return -floorDiv2(-v); }

// A null pointer and an empty std::function both mean that there is nothing to ask.
void checkInterrupt(const ZG2InterruptCheck* interrupt) {
  if (interrupt && *interrupt && (*interrupt)() != 0) fail(KX_STS_ZG2Interrupt);
}

// Both ways a vector can refuse the size become one status, so a failed allocation reaches callers
// as KXUtilException.
std::vector<float> zeroPlane(int64_t count) {
  try {
    return std::vector<float>(size_t(count), 0.0f);
  } catch (const std::bad_alloc&) {
    fail(KX_STS_ZG2MemAlloc);
  } catch (const std::length_error&) {
    fail(KX_STS_ZG2MemAlloc);
  }
}

}  // namespace

// ---- construction -------------------------------------------------------------------

void ZG2Subband::setRect(const ZG2Rect& rect) {
  m_rect = rect;
  m_width = int32_t(rect.width());
  m_height = int32_t(rect.height());
  m_stride = m_width;
}

// With a parent, fullWidth and fullHeight are ignored and the size comes from the parent's: the
// low half rounds up and the high half down, so 5 columns split into 3 and 2. Without one, level
// scales the full size, halving it per positive level or doubling it per negative one.
ZG2Subband::ZG2Subband(int32_t fullWidth, int32_t fullHeight, int32_t bands, int32_t levels, int32_t level,
                       const ZG2Rect& rect, ZG2Subband* parent, bool xHigh, bool yHigh)
    : m_parent(parent) {
  m_bands = bands;
  m_planes.resize(size_t(std::max(bands, 0)));
  if (parent) {
    m_weight = float(double(parent->m_weight) * (xHigh ? kHighGain : kLowGain) * (yHigh ? kHighGain : kLowGain));
    m_fullWidth = (parent->m_fullWidth + (xHigh ? 0 : 1)) / 2;
    m_fullHeight = (parent->m_fullHeight + (yHigh ? 0 : 1)) / 2;
  } else {
    int64_t w = fullWidth, h = fullHeight;
    if (level < 0) {
      // A finer-than-full tree; sizes must still fit 31 bits.
      const int k = -level;
      // k is tested first because too large a shift is undefined; up to 31, a shifted 31-bit size
      // still fits in 64 bits.
      if (k > 31 || (w << k) > INT32_MAX || (h << k) > INT32_MAX) fail(KX_STS_ZG2SubbandRect);
      w <<= k;
      h <<= k;
      m_weight = float(std::pow(kLevelGain, double(level)));
    } else {
      float weight = 1.0f;
      // level is compared with levels only after this loop, so the cap bounds the work for a huge
      // value; a 31-bit size is down to 1 long before 64 halvings.
      for (int i = 0; i < level && i < 64; ++i) {
        weight *= float(kLevelGain);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
      }
      m_weight = weight;
    }
    m_fullWidth = int32_t(w);
    m_fullHeight = int32_t(h);
  }
  if (level > levels) fail(KX_STS_ZG2SubbandLevel);
  // A high-pass band of a one-sample axis has no samples: an empty leaf.
  if (m_fullWidth == 0 || m_fullHeight == 0) {
    setRect(ZG2Rect());
    return;
  }
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= m_fullWidth || rect.y1 >= m_fullHeight) fail(KX_STS_ZG2SubbandRect);
  if (rect.x0 > rect.x1 || rect.y0 > rect.y1) fail(KX_STS_ZG2SubbandRect);
  setRect(rect);
  if (level == levels) return;
  // Only the low-low child goes one level deeper. The other three are built with level equal to
  // levels, which makes them leaves.
  for (int yh = 0; yh < 2; ++yh) {
    const ZG2Rect lowRect = ZG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, false, yh);
    m_child[0][yh] = std::make_unique<ZG2Subband>(0, 0, bands, levels, yh ? levels : level + 1, lowRect, this, false, yh);
    const ZG2Rect highRect = ZG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, true, yh);
    m_child[1][yh] = std::make_unique<ZG2Subband>(0, 0, bands, levels, levels, highRect, this, true, yh);
  }
}

// Keeping m_index lets a tree made by difference go to input_data without being numbered again.
ZG2Subband::ZG2Subband(const ZG2Subband& shape, const ZG2Rect& rect, ZG2Subband* parent)
    : m_index(shape.m_index),
      m_fullWidth(shape.m_fullWidth),
      m_fullHeight(shape.m_fullHeight),
      m_weight(shape.m_weight),
      m_parent(parent) {
  m_bands = shape.m_bands;
  m_planes.resize(shape.m_planes.size());
  setRect(rect);
}

// Low-low comes first, so 0 is the coarsest band whatever scale the root starts at, and a finer
// start only adds higher indices. With 2 levels below the root the leaves are 0 to 6, which is 3 *
// 2 + 1 of them, the same count that extract_coef checks against.
void ZG2Subband::number(int32_t& next) {
  if (isLeaf()) {
    m_index = next++;
    return;
  }
  m_child[0][0]->number(next);
  m_child[1][0]->number(next);
  m_child[0][1]->number(next);
  m_child[1][1]->number(next);
}

void ZG2Subband::leaves(std::vector<ZG2Subband*>& out) {
  if (isLeaf()) {
    out.push_back(this);
    return;
  }
  m_child[0][0]->leaves(out);
  m_child[1][0]->leaves(out);
  m_child[0][1]->leaves(out);
  m_child[1][1]->leaves(out);
}

ZG2Subband* ZG2Subband::find_first(ZG2Subband* node) {
  while (node && !node->isLeaf()) node = node->m_child[0][0].get();
  return node;
}

std::unique_ptr<ZG2Subband> ZG2Subband::subband_init(const ZG2DBInfo& db, const ZG2Rect& rect, int32_t scale) {
  auto root = std::make_unique<ZG2Subband>(db.getWidth(), db.getHeight(), int32_t(db.getNumBands()),
                                           int32_t(db.getNumLevels()), scale, rect, nullptr, false, false);
  int32_t next = 0;
  root->number(next);
  return root;
}

// Fills only planes that are still missing, so data already copied in survives another call.
void ZG2Subband::makePlanes() {
  for (auto& p : m_planes)
    if (p.empty()) p = zeroPlane(int64_t(m_width) * m_height);
}

// ---- coefficient extraction ---------------------------------------------------------

void ZG2Subband::input_data(ZG2DBInfo& db, int32_t scale, HDRestartList& restarts, const ZG2InterruptCheck* interrupt) {
  std::vector<ZG2Subband*> all;
  leaves(all);
  for (ZG2Subband* leaf : all) leaf->extract_coef(db, scale, restarts, interrupt);
}

void ZG2Subband::extract_coef(ZG2DBInfo& db, int32_t scale, HDRestartList& restarts,
                              const ZG2InterruptCheck* interrupt) {
  if (m_rect.empty()) return;
  // Planes start at zero, so missing blocks and empty bands need no further handling.
  for (auto& p : m_planes) p.clear();
  makePlanes();
  // A negative scale gives the tree finer bands than the file holds; their indices lie past the
  // stored ones and they stay zero.
  if (m_index < 0 || uint32_t(m_index) >= 3 * db.getNumLevels() + 1) return;
  ZG2SubbandInfo* info = db.getSubbandInfo(uint32_t(m_index));
  if (!info) return;

  const float t = float(std::pow(kScaleStep, double(scale)));
  ZG2BlockIter it(info);
  KX_STATUS s = it.begin(m_rect);
  for (; s == 0 && it.current(); s = it.next()) {
    ZG2Block* block = it.current();
    const ZG2Rect& br = block->getRect();
    for (uint32_t b = 0; b < block->getNumBands(); ++b) {
      ZG2Band* band = block->getBand(b);
      if (!band || band->isEmpty()) continue;
      if (int32_t(b) >= m_bands) fail(KX_STS_ZG2DecoderInternal);
      const ZG2HuffmanDecode decoder(band->getBits(), band->getHuffval());
      // The stored width is divided by the scale factor and by the node's accumulated gain, so the
      // values need no scaling after dequantisation.
      const float binWidth = band->getBinWidth() * ((1.0f / t) / m_weight);
      int32_t rw = 0, rh = 0;
      band->getRecordDims(rw, rh);
      // A size of zero would keep the loops below from advancing.
      if (rw <= 0 || rh <= 0) fail(KX_STS_ZG2DecodeError);
      const uint32_t records = band->getNumRecords();
      uint32_t i = 0;
      for (int64_t y = br.y0; y <= br.y1; y += rh) {
        // Records are numbered row by row over the whole block, so i also advances past those
        // outside m_rect. With rw = 40, a block with columns 0 to 99 has records starting at 0, 40
        // and 80, the last one cut to 80..99.
        for (int64_t x = br.x0; x <= br.x1; x += rw, ++i) {
          if (i >= records) fail(KX_STS_ZG2DecodeError);
          const ZG2Rect rr(int32_t(x), int32_t(y), int32_t(std::min<int64_t>(x + rw - 1, br.x1)),
                           int32_t(std::min<int64_t>(y + rh - 1, br.y1)));
          const ZG2Rect q = rr.intersect(m_rect);
          if (q.empty()) continue;
          const uint8_t* data = nullptr;
          size_t length = 0;
          if (const KX_STATUS rs = band->getRecord(i, data, length)) fail(rs);
          std::vector<int32_t> indices(size_t(q.area()), 0);
          checkInterrupt(interrupt);
          // One list serves all leaves of the tree, so all four keys must match.
          auto found = restarts.end();
          for (auto r = restarts.begin(); r != restarts.end(); ++r)
            if (r->band == int32_t(b) && r->block == block->getIndex() && r->subband == m_index &&
                r->record == int32_t(i)) {
              found = r;
              break;
            }
          auto next = decoder.decompress(data, length, indices.data(), rr, q,
                                         found != restarts.end() ? found->state.get() : nullptr);
          // The old state is lent to decompress, so it is replaced or erased only after the call.
          // No returned state means nothing is left to resume, and the entry goes.
          if (found != restarts.end()) {
            if (next)
              found->state = std::move(next);
            else
              restarts.erase(found);
          } else if (next) {
            restarts.push_back(HDRestartInfo{int32_t(b), block->getIndex(), m_index, int32_t(i), std::move(next)});
          }
          checkInterrupt(interrupt);

          std::vector<float> values(indices.size());
          const bool dither = db.isDithered() && b == 0;
          ZG2ScalarQuantizer(q, dither ? info->getDither() : nullptr).decode(values.data(), indices.data(), binWidth);
          if (!m_rect.contains(q)) fail(KX_STS_ZG2RecordPlacement);
          float* plane = getPlane(int32_t(b));
          const int64_t qw = q.width();
          for (int64_t r = 0; r < q.height(); ++r)
            std::memcpy(plane + (q.y0 - m_rect.y0 + r) * m_stride + (q.x0 - m_rect.x0), values.data() + r * qw,
                        size_t(qw) * sizeof(float));
        }
      }
    }
  }
  // The loop also ends when the iterator fails; its status is reported here.
  if (s) fail(s);
}

// ---- synthesis ----------------------------------------------------------------------

void ZG2Subband::us_conv(float* out, int64_t first, int64_t last, const float* low, const float* high, int64_t step,
                         int64_t lowLength, int64_t highLength, int64_t lowStart, int64_t lowCount,
                         int64_t highStart, int64_t highCount) {
  if (first > last) return;
  const int64_t N = lowLength + highLength;
  // Even positions are the low samples, so low has one more when N is odd: 5 splits into 3 and 2.
  if (N <= 0 || lowLength != highLength + (N & 1) || first < 0 || last >= N) fail(KX_STS_ZG2DecoderInternal);
  auto L = [&](int64_t k) -> float {
    // A count of 0 makes every request throw before the pointer is used, which is why merge may
    // pass null for an empty band.
    if (k < lowStart || k >= lowStart + lowCount) fail(KX_STS_ZG2DecoderInternal);
    return low[(k - lowStart) * step];
  };
  auto H = [&](int64_t k) -> float {
    if (k < highStart || k >= highStart + highCount) fail(KX_STS_ZG2DecoderInternal);
    return high[(k - highStart) * step];
  };
  // Has to come before the extension, whose period would be 0 here and its remainder undefined.
  if (N == 1) {
    out[0] = L(0);  // a one-sample signal passes through
    return;
  }
  // Whole-sample symmetric extension of the signal keeps even samples in L, odd in H.
  const int64_t period = 2 * (N - 1);
  // With N = 5 the period is 8, so -1 goes to 7 and then to 1, and 5 goes to 3. The period is
  // even, so parity survives the reflection.
  auto reflect = [&](int64_t i) {
    i %= period;
    if (i < 0) i += period;
    return i > N - 1 ? period - i : i;
  };
  auto Lx = [&](int64_t k) { return L(reflect(2 * k) / 2); };
  auto Hx = [&](int64_t k) { return H((reflect(2 * k + 1) - 1) / 2); };

  // An even output 2k needs s'[k]; an odd output 2k + 1 needs s'[k], s'[k + 1] and d[k]. For
  // outputs 2 to 5 both ranges are 1 to 2, so s' runs from 1 to 3, d from 0 to 3 and s from 0 to
  // 4.
  const int64_t eLo = ceilDiv2(first), eHi = floorDiv2(last);
  const int64_t oLo = ceilDiv2(first - 1), oHi = floorDiv2(last - 1);
  int64_t sA = INT64_MAX, sB = INT64_MIN;
  if (eLo <= eHi) {
    sA = std::min(sA, eLo);
    sB = std::max(sB, eHi);
  }
  if (oLo <= oHi) {
    sA = std::min(sA, oLo);
    sB = std::max(sB, oHi + 1);
  }
  // s on [sA-1, sB+1], d on [sA-1, sB], s' on [sA, sB].
  thread_local std::vector<float> scratch;
  // The longest range, that of s, sizes all three parts. The buffer is kept per thread because
  // merge calls this for each column and each row.
  const size_t n = size_t(sB - sA + 3);
  scratch.resize(3 * n);
  float* s = scratch.data();          // s[k] at s[k - (sA - 1)]
  float* d = s + n;                   // d[k] at d[k - (sA - 1)]
  float* sp = d + n;                  // s'[k] at sp[k - sA]
  const int64_t base = sA - 1;
  // The lifting steps must run in this order: each reads neighbours made by the step before, which
  // is why the ranges shrink from one to the next.
  for (int64_t k = sA - 1; k <= sB + 1; ++k) s[k - base] = (Hx(k - 1) + Hx(k)) * kLift1 + Lx(k);
  for (int64_t k = sA - 1; k <= sB; ++k) d[k - base] = (s[k - base] + s[k + 1 - base]) * kLift2 + Hx(k);
  for (int64_t k = sA; k <= sB; ++k) sp[k - sA] = (d[k - 1 - base] + d[k - base]) * kLift3 + s[k - base];
  for (int64_t i = first; i <= last; ++i) {
    const int64_t k = floorDiv2(i);
    if ((i & 1) == 0)
      out[i - first] = sp[k - sA];
    else
      out[i - first] = (sp[k - sA] + sp[k + 1 - sA]) * kLift4 + d[k - base];
  }
}

void ZG2Subband::synthesize(const ZG2InterruptCheck* interrupt) {
  if (isLeaf()) return;
  // Children must hold samples before merge reads them. Once they are dropped the node counts as a
  // leaf, so a second call does nothing.
  for (auto& pair : m_child)
    for (auto& c : pair) c->synthesize(interrupt);
  merge(interrupt);
  for (auto& pair : m_child)
    for (auto& c : pair) c.reset();
}

void ZG2Subband::merge(const ZG2InterruptCheck* interrupt) {
  ZG2Subband* c00 = m_child[0][0].get();
  ZG2Subband* c01 = m_child[0][1].get();
  ZG2Subband* c10 = m_child[1][0].get();
  ZG2Subband* c11 = m_child[1][1].get();
  // A pair shares its x half and differs in y, so both must cover the same columns for the
  // vertical pass to walk them with one index and one step.
  auto samePair = [](const ZG2Subband* a, const ZG2Subband* b, KX_STATUS range, KX_STATUS stride) {
    if (a->m_rect.empty() || b->m_rect.empty()) return;
    if (a->m_rect.x0 != b->m_rect.x0 || a->m_rect.x1 != b->m_rect.x1) fail(range);
    if (a->m_stride != b->m_stride) fail(stride);
  };
  samePair(c00, c01, KX_STS_ZG2MergeXLow, KX_STS_ZG2MergeXLowStride);
  samePair(c10, c11, KX_STS_ZG2MergeXHigh, KX_STS_ZG2MergeXHighStride);
  for (ZG2Subband* c : {c00, c01, c10, c11})
    if (c->m_bands < m_bands) fail(KX_STS_ZG2DecoderInternal);

  // Storing columns as runs turns the array sideways: with H = 8, row 2 of column 3 is at A[26],
  // and the row pass reaches it as its stored sample 3, using step 8.
  const int64_t H = m_height;
  // One vertical pass over a pair: column c of the result is the c-th run of H floats.
  auto vertical = [&](ZG2Subband* lo, ZG2Subband* hi, int32_t band, std::vector<float>& out) {
    const int64_t columns = lo->m_rect.empty() ? hi->m_width : lo->m_width;
    out = zeroPlane(columns * H);
    if (!lo->m_rect.empty()) lo->makePlanes();
    if (!hi->m_rect.empty()) hi->makePlanes();
    for (int64_t c = 0; c < columns; ++c) {
      us_conv(out.data() + c * H, m_rect.y0, m_rect.y1, lo->m_rect.empty() ? nullptr : lo->getPlane(band) + c,
              hi->m_rect.empty() ? nullptr : hi->getPlane(band) + c, lo->m_rect.empty() ? hi->m_stride : lo->m_stride,
              lo->m_fullHeight, hi->m_fullHeight, lo->m_rect.y0, lo->m_height, hi->m_rect.y0, hi->m_height);
      checkInterrupt(interrupt);
    }
    return columns;
  };
  for (int32_t j = 0; j < m_bands; ++j) {
    std::vector<float> A, B;
    const int64_t aCols = vertical(c00, c01, j, A);
    // An array one column wide has no x-high half; the row pass then copies the single low sample.
    const int64_t bCols = c10->m_fullWidth == 0 ? 0 : vertical(c10, c11, j, B);
    // Swapping with an empty vector gives the memory back, which clear would not, before the
    // result plane is allocated.
    for (ZG2Subband* c : {c00, c01, c10, c11})
      if (size_t(j) < c->m_planes.size()) std::vector<float>().swap(c->m_planes[size_t(j)]);
    std::vector<float> plane = zeroPlane(int64_t(m_width) * H);
    for (int64_t r = 0; r < H; ++r)
      us_conv(plane.data() + r * m_width, m_rect.x0, m_rect.x1, A.data() + r, bCols ? B.data() + r : nullptr, H,
              c00->m_fullWidth, c10->m_fullWidth, c00->m_rect.x0, aCols, c10->m_rect.x0, bCols);
    if (int64_t(plane.size()) != int64_t(m_width) * m_height) fail(KX_STS_ZG2PlaneSize);
    m_planes[size_t(j)] = std::move(plane);
  }
}

// ---- overlap operations -------------------------------------------------------------

std::unique_ptr<ZG2Subband> ZG2Subband::intersect(const ZG2Subband* a, const ZG2Subband* b, ZG2Subband* parent) {
  // The trees must have the same shape. synthesize drops the children, so coefficients can be
  // shared only before it has run on either tree.
  if (!a || !b) return nullptr;
  if (a->m_bands != b->m_bands) fail(KX_STS_ZG2IntersectBands);
  if (a->isLeaf() != b->isLeaf()) fail(KX_STS_ZG2IntersectShape);
  const ZG2Rect r = a->m_rect.intersect(b->m_rect);
  std::unique_ptr<ZG2Subband> node(new ZG2Subband(*a, r, parent));
  if (a->isLeaf()) {
    if (r.empty()) {
      // Below the root, two leaves that both have a rectangle are required to overlap; an empty
      // leaf on either side just gives an empty one.
      if (parent && !a->m_rect.empty() && !b->m_rect.empty()) fail(KX_STS_ZG2OverlapRect);
    } else {
      for (int32_t j = 0; j < a->m_bands; ++j) {
        node->m_planes[size_t(j)] = zeroPlane(r.area());
        const float* src = a->getPlane(j);
        // A plane that was never made stands for zeros, which the new node already holds.
        if (!src) continue;
        for (int64_t y = 0; y < r.height(); ++y)
          std::memcpy(node->m_planes[size_t(j)].data() + y * r.width(),
                      src + (r.y0 - a->m_rect.y0 + y) * a->m_stride + (r.x0 - a->m_rect.x0), size_t(r.width()) * sizeof(float));
      }
    }
  } else {
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh)
        node->m_child[xh][yh] = intersect(a->m_child[xh][yh].get(), b->m_child[xh][yh].get(), node.get());
  }
  // Only the root is judged, by its lowest leaf: without shared low-low coefficients the whole
  // result is dropped.
  if (!parent && find_first(node.get())->m_rect.empty()) return nullptr;
  return node;
}

std::unique_ptr<ZG2Subband> ZG2Subband::difference(const ZG2Subband* a, const ZG2Subband* b, ZG2Subband* parent) {
  if (!a || !b) return nullptr;
  const ZG2Rect& ar = a->m_rect;
  const ZG2Rect& br = b->m_rect;
  // b must be the top rows of a over the full width, since what is left has to be a single
  // rectangle.
  if (!br.empty() && (br.x0 != ar.x0 || br.x1 != ar.x1 || br.y0 != ar.y0 || br.y1 > ar.y1))
    fail(KX_STS_ZG2OverlapRect);
  if (a->m_bands != b->m_bands) fail(KX_STS_ZG2DifferenceBands);
  if (a->isLeaf() != b->isLeaf()) fail(KX_STS_ZG2DifferenceShape);
  ZG2Rect r;
  // If a has rows 0 to 99 and b rows 0 to 39, rows 40 to 99 remain; if b reaches the last row, r
  // stays empty.
  if (br.empty())
    r = ar;  // nothing shared: every row of a is still to be decoded
  else if (br.y1 < ar.y1)
    r = ZG2Rect(ar.x0, br.y1 + 1, ar.x1, ar.y1);
  std::unique_ptr<ZG2Subband> node(new ZG2Subband(*a, r, parent));
  if (!a->isLeaf())
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh)
        node->m_child[xh][yh] = difference(a->m_child[xh][yh].get(), b->m_child[xh][yh].get(), node.get());
  return node;
}

void ZG2Subband::copy(ZG2Subband* source) {
  if (!source) return;
  if (isLeaf() != source->isLeaf()) fail(KX_STS_ZG2CopyShape);
  if (!isLeaf()) {
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh) m_child[xh][yh]->copy(source->m_child[xh][yh].get());
    return;
  }
  const ZG2Rect& sr = source->m_rect;
  if (sr.empty()) return;
  // Full width makes the rows contiguous in both planes, so one memcpy moves them all.
  if (sr.x0 != m_rect.x0 || sr.x1 != m_rect.x1 || sr.y0 < m_rect.y0 || sr.y1 > m_rect.y1) fail(KX_STS_ZG2CopyRows);
  // Rows from an earlier copy stay, so several trees can fill one destination in turn.
  makePlanes();
  for (int32_t j = 0; j < m_bands; ++j) {
    if (j >= source->m_bands) fail(KX_STS_ZG2DecoderInternal);
    const float* src = source->getPlane(j);
    if (!src) continue;
    if (source->m_width != m_width) fail(KX_STS_ZG2PlaneSize);
    std::memcpy(getPlane(j) + int64_t(sr.y0 - m_rect.y0) * m_stride, src,
                size_t(source->m_height) * size_t(m_width) * sizeof(float));
    // The source gives up its plane here; a second copy from it would find nothing for this band.
    std::vector<float>().swap(source->m_planes[size_t(j)]);
  }
}

}  // namespace Kestrimond
