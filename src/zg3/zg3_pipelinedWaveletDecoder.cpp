#include "zg3/zg3_pipelinedWaveletDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_cpu.h"
#include "zg3/zg3_decodeBase.h"
#include "zg3/zg3_rowCopy.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// out[2j] = a[j] (plus c[j] when kAdd), out[2j + 1] = b[j], for j < n.
template <bool kAdd>
void zipSSE2(int32_t* __restrict out, const int32_t* __restrict a, const int32_t* __restrict c,
             const int32_t* __restrict b, uint32_t n) {
  uint32_t j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n; j += 4) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    if constexpr (kAdd) {
      va = _mm_add_epi32(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j)));  // wraps
    }
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi32(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 4), _mm_unpackhi_epi32(va, vb));
  }
#endif
  for (; j < n; ++j) {
    out[2 * j] = kAdd ? zg3WrapAdd(a[j], c[j]) : a[j];
    out[2 * j + 1] = b[j];
  }
}

#if defined(__SSE2__)
// The same eight pairs at a time. The AVX2 unpacks work within each 128-bit half: the
// halves are put back in order before the stores.
template <bool kAdd>
__attribute__((target("avx2"))) void zipAVX2(int32_t* __restrict out, const int32_t* __restrict a,
                                             const int32_t* __restrict c, const int32_t* __restrict b, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
    if constexpr (kAdd) {
      va = _mm256_add_epi32(va, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)));  // wraps
    }
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
    const __m256i lo = _mm256_unpacklo_epi32(va, vb), hi = _mm256_unpackhi_epi32(va, vb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  zipSSE2<kAdd>(out + 2 * j, a + j, kAdd ? c + j : c, b + j, n - j);
}
#endif

template <bool kAdd>
void zip(int32_t* out, const int32_t* a, const int32_t* c, const int32_t* b, uint32_t n) {
#if defined(__SSE2__)
  (zg3CpuUseAVX2() ? zipAVX2<kAdd> : zipSSE2<kAdd>)(out, a, c, b, n);
#else
  zipSSE2<kAdd>(out, a, c, b, n);
#endif
}

// Writes a row of len positions: low[j] (plus corr[j] when corr is set) at lowAt + 2j for
// j < lowCount, high[j] at highAt + 2j for j < highCount, zeros everywhere else.
void interleaveRow(int32_t* out, uint32_t len, const int32_t* low, const int32_t* corr, uint32_t lowAt,
                   uint32_t lowCount, const int32_t* high, uint32_t highAt, uint32_t highCount) {
  // The usual shape: the two runs alternate without a gap, the first one at most one longer.
  const bool lowFirst = lowAt + 1 == highAt;
  const uint32_t firstCount = lowFirst ? lowCount : highCount;
  const uint32_t secondCount = lowFirst ? highCount : lowCount;
  const uint32_t at = lowFirst ? lowAt : highAt;
  if ((lowFirst || highAt + 1 == lowAt) && secondCount > 0 &&
      (firstCount == secondCount || firstCount == secondCount + 1) && at + firstCount + secondCount <= len) {
    const uint32_t end = at + firstCount + secondCount;
    std::fill(out, out + at, 0);
    std::fill(out + end, out + len, 0);
    int32_t* o = out + at;
    if (lowFirst) {
      corr ? zip<true>(o, low, corr, high, secondCount) : zip<false>(o, low, nullptr, high, secondCount);
      if (firstCount > secondCount) {
        o[2 * secondCount] = corr ? zg3WrapAdd(low[secondCount], corr[secondCount]) : low[secondCount];
      }
    } else {
      // High first: pairs (high[j], low[j]).
      uint32_t j = 0;
      if (corr == nullptr) {
        zip<false>(o, high, nullptr, low, secondCount);
        j = secondCount;
      }
      for (; j < secondCount; ++j) {
        o[2 * j] = high[j];
        o[2 * j + 1] = zg3WrapAdd(low[j], corr[j]);
      }
      if (firstCount > secondCount) {
        o[2 * secondCount] = high[secondCount];
      }
    }
    return;
  }
  std::fill(out, out + len, 0);
  for (uint32_t j = 0; j < lowCount; ++j) {
    out[lowAt + 2 * j] = corr ? zg3WrapAdd(low[j], corr[j]) : low[j];
  }
  for (uint32_t j = 0; j < highCount; ++j) {
    out[highAt + 2 * j] = high[j];
  }
}

}  // namespace

// One rebuilt level: turns the coarser level's output rows and this level's three detail
// subbands into output rows, two at a time, over the buffered positions d..e.
class PipeSeg {
public:
  PipeSeg(uint16_t bands, uint32_t subbandBase, uint32_t numSubbands, uint32_t height,
          const ZG3LiftSupport& support, PipeSeg* coarser, uint32_t rowsAhead, uint32_t lastRow)
      : m_rowsAhead(rowsAhead),
        m_lastRow(lastRow),
        m_bands(bands),
        m_base(subbandBase),
        m_numSubbands(numSubbands),
        m_height(height),
        m_support(support),
        m_len(support.length()),
        m_coarser(coarser) {
    const int32_t d = support.d;
    const int32_t lastReal = support.e - int32_t(support.rightExt);
    m_lowFirst = uint32_t((d + 1) / 2);
    m_lowCount = uint32_t(lastReal / 2 - int32_t(m_lowFirst) + 1);
    m_highFirst = support.leftBoundary ? 0u : uint32_t((d - 1) / 2);
    const int32_t highLast = (lastReal - 1) / 2;  // last odd position at or before lastReal
    m_highCount = (lastReal >= 1 && highLast >= int32_t(m_highFirst)) ? uint32_t(highLast - int32_t(m_highFirst) + 1) : 0;
    m_lowRows = (height + 1) / 2;
    m_highRows = height / 2;
  }

  bool allocate() {
    const size_t n = size_t(m_bands) * m_len;
    try {
      for (auto* v : {&m_eCur, &m_eNext, &m_hCur, &m_hNext, &m_out0, &m_out1}) {
        v->assign(n, 0);
      }
      m_zero.assign(std::max<size_t>(m_len, 1), 0);
      m_lines.assign(m_bands, nullptr);
      m_low.assign(m_bands, nullptr);
      m_saved.assign(m_bands, nullptr);
      m_requests.reserve(5);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  const ZG3LiftSupport& support() const { return m_support; }

  // Makes row y of this level's output available through row(); rows are asked for in
  // increasing order.
  KX_STATUS ensureRow(uint32_t y, ZG3CoefficientSource& source) {
    if (y >= m_height) {
      return KX_STS_ZorbelBadArgument;
    }
    if (!m_started) {
      m_b = (y & ~1u) / 2;
      KX_STATUS sts = start(source);
      if (sts != 0) {
        return sts;
      }
      m_started = true;
    }
    while (y >= m_pairFirst + m_pairCount) {
      if (y < m_pairFirst) {
        return KX_STS_ZorbelBadArgument;
      }
      KX_STATUS sts = step(source);
      if (sts != 0) {
        return sts;
      }
    }
    return y < m_pairFirst ? KX_STS_ZorbelBadArgument : 0;
  }

  // Before the first ensureRow(y): announces the lines the start of this level and of
  // every coarser one fetch, in one request, so that the source can decode them as one
  // batch instead of one small batch per level.
  KX_STATUS announceStart(uint32_t y, ZG3CoefficientSource& source) {
    if (m_started) {
      return 0;
    }
    std::vector<ZG3CoefficientSource::LineRequest> requests;
    try {
      requests.reserve(5 * 8);
      for (PipeSeg* seg = this; seg != nullptr && !seg->m_started; seg = seg->m_coarser) {
        const uint32_t b = (y & ~1u) / 2;
        seg->requestStart(b, requests);
        y = b;  // the coarser level's first row is this one's first low row
      }
    } catch (const std::bad_alloc&) {
      return 0;  // each level asks for its own lines when it starts
    }
    return source.prefetch(requests.data(), uint32_t(requests.size()), false);
  }

  // Whether row y is among the rows row() gives now.
  bool holds(uint32_t y) const { return m_started && y >= m_pairFirst && y < m_pairFirst + m_pairCount; }

  // Finished row y (made available by ensureRow) of band b, indexed by position - d.
  const int32_t* row(uint32_t y, uint16_t b) const {
    return (y == m_pairFirst ? m_out0 : m_out1).data() + size_t(b) * m_len;
  }

private:
  int32_t* band(std::vector<int32_t>& v, uint16_t b) { return v.data() + size_t(b) * m_len; }

  // Fetches columns [first, first + count) of a subband row; zero lines for subbands the
  // image does not have (synthetic levels) or for empty ranges.
  KX_STATUS fetch(uint32_t subband, uint32_t r, uint32_t first, uint32_t count, ZG3CoefficientSource& source) {
    std::fill(m_lines.begin(), m_lines.end(), m_zero.data());
    if (subband >= m_numSubbands || count == 0) {
      return 0;
    }
    return source.get_line(m_lines.data(), uint8_t(subband), r, first, first + count - 1);
  }

  // Position of a low column's first sample in a row buffer, and of a high column's.
  uint32_t lowAt() const { return uint32_t(2 * int32_t(m_lowFirst) - m_support.d); }
  uint32_t highAt() const { return uint32_t(2 * int32_t(m_highFirst) + 1 - m_support.d); }

  // The low row b of the vertical step: the coarser output (or subband 0) plus the
  // correction subband at low columns, subband base-2 at high columns. The coarser row
  // (or subband 0's line) stays valid while the two other subbands are fetched.
  KX_STATUS lowRow(uint32_t b, std::vector<int32_t>& dst, ZG3CoefficientSource& source) {
    std::vector<const int32_t*>& low = m_low;
    if (m_coarser != nullptr) {
      KX_STATUS sts = m_coarser->ensureRow(b, source);
      if (sts != 0) {
        return sts;
      }
      const int32_t off = int32_t(m_lowFirst) - m_coarser->support().d;
      for (uint16_t band = 0; band < m_bands; ++band) {
        low[band] = m_coarser->row(b, band) + off;
      }
    } else {
      KX_STATUS sts = fetch(0, b, m_lowFirst, m_lowCount, source);
      if (sts != 0) {
        return sts;
      }
      std::copy(m_lines.begin(), m_lines.end(), low.begin());
    }
    const bool correction = m_base - 3 < m_numSubbands && !source.isZero(uint8_t(m_base - 3));
    if (correction) {
      KX_STATUS sts = fetch(m_base - 3, b, m_lowFirst, m_lowCount, source);
      if (sts != 0) {
        return sts;
      }
      std::copy(m_lines.begin(), m_lines.end(), m_saved.begin());
    }
    KX_STATUS sts = fetch(m_base - 2, b, m_highFirst, m_highCount, source);
    if (sts != 0) {
      return sts;
    }
    for (uint16_t band = 0; band < m_bands; ++band) {
      interleaveRow(this->band(dst, band), m_len, low[band], correction ? m_saved[band] : nullptr, lowAt(),
                    m_lowCount, m_lines[band], highAt(), m_highCount);
    }
    return 0;
  }

  // The vertical high row b from subbands base-1 (low columns) and base (high columns).
  KX_STATUS highRow(uint32_t b, std::vector<int32_t>& dst, ZG3CoefficientSource& source) {
    if (m_highRows == 0) {
      std::fill(dst.begin(), dst.end(), 0);
      return 0;
    }
    b = std::min(b, m_highRows - 1);  // symmetric extension at the bottom of odd heights
    KX_STATUS sts = fetch(m_base - 1, b, m_lowFirst, m_lowCount, source);
    if (sts != 0) {
      return sts;
    }
    // Lines of different subbands stay valid side by side: each subband has its own cache.
    std::copy(m_lines.begin(), m_lines.end(), m_saved.begin());
    sts = fetch(m_base, b, m_highFirst, m_highCount, source);
    if (sts != 0) {
      return sts;
    }
    for (uint16_t band = 0; band < m_bands; ++band) {
      interleaveRow(this->band(dst, band), m_len, m_saved[band], nullptr, lowAt(), m_lowCount, m_lines[band], highAt(),
                    m_highCount);
    }
    return 0;
  }

  void update(std::vector<int32_t>& even, const std::vector<int32_t>& low, const std::vector<int32_t>& hPrev,
              const std::vector<int32_t>& hCur) {
    zg3LiftUpdateRow(even.data(), low.data(), hPrev.data(), hCur.data(), uint32_t(even.size()));
  }

  void horizontal(std::vector<int32_t>& rows) {
    for (uint16_t b = 0; b < m_bands; ++b) {
      zg3LiftRow(band(rows, b), m_len, m_support.leftBoundary ? 1 : 0, m_support.rightExt);
    }
  }

  // Adds the lines highRow(b) fetches to a prefetch list.
  void requestHighRow(uint32_t b, std::vector<ZG3CoefficientSource::LineRequest>& requests) const {
    if (m_highRows == 0) {
      return;
    }
    b = std::min(b, m_highRows - 1);
    request(m_base - 1, b, m_lowFirst, m_lowCount, requests);
    request(m_base, b, m_highFirst, m_highCount, requests);
  }
  // The same for lowRow(b), the coarser level's own lines aside.
  void requestLowRow(uint32_t b, std::vector<ZG3CoefficientSource::LineRequest>& requests) const {
    if (m_coarser == nullptr) {
      request(0, b, m_lowFirst, m_lowCount, requests);
    }
    request(m_base - 3, b, m_lowFirst, m_lowCount, requests);
    request(m_base - 2, b, m_highFirst, m_highCount, requests);
  }
  // A subband's first request wins: a later one for another row of it is left to get_line.
  void request(uint32_t subband, uint32_t r, uint32_t first, uint32_t count,
               std::vector<ZG3CoefficientSource::LineRequest>& requests) const {
    if (subband >= m_numSubbands || count == 0) {
      return;
    }
    for (const auto& q : requests) {
      if (q.subband == subband) {
        return;
      }
    }
    requests.push_back({uint8_t(subband), r, first, first + count - 1, m_lastRow, m_rowsAhead});
  }
  KX_STATUS prefetch(ZG3CoefficientSource& source) {
    const KX_STATUS sts = source.prefetch(m_requests.data(), uint32_t(m_requests.size()), m_rowsAhead > 0);
    m_requests.clear();
    return sts;
  }

  // The lines start() fetches first, when it starts at low row b.
  void requestStart(uint32_t b, std::vector<ZG3CoefficientSource::LineRequest>& requests) const {
    requestHighRow(b > 0 ? b - 1 : 0, requests);
    requestHighRow(b, requests);
    requestLowRow(b, requests);
  }

  // First even row of the level: the previous high row is fetched, or reflected at the top.
  KX_STATUS start(ZG3CoefficientSource& source) {
    requestStart(m_b, m_requests);
    KX_STATUS sts = prefetch(source);
    if (sts == 0) {
      sts = highRow(m_b > 0 ? m_b - 1 : 0, m_hNext, source);  // the previous high row, needed once
    }
    if (sts == 0) {
      sts = highRow(m_b, m_hCur, source);
    }
    if (sts == 0) {
      sts = lowRow(m_b, m_eNext, source);
    }
    if (sts != 0) {
      return sts;
    }
    update(m_eCur, m_eNext, m_hNext, m_hCur);
    return 0;
  }

  // Produces the pair of rows 2b and 2b + 1 (one row at the bottom of an odd height).
  KX_STATUS step(ZG3CoefficientSource& source) {
    const uint32_t even = 2 * m_b;
    m_pairCount = 1;
    if (even + 1 < m_height) {
      if (even + 2 < m_height) {
        requestHighRow(m_b + 1, m_requests);
        requestLowRow(m_b + 1, m_requests);
        KX_STATUS sts = prefetch(source);
        if (sts == 0) {
          sts = highRow(m_b + 1, m_hNext, source);
        }
        if (sts == 0) {
          sts = lowRow(m_b + 1, m_out1, source);  // m_out1 serves as scratch for the low row
        }
        if (sts != 0) {
          return sts;
        }
        update(m_eNext, m_out1, m_hCur, m_hNext);
      } else {
        m_eNext = m_eCur;  // even height: the missing next even row mirrors the last one
        m_hNext = m_hCur;
      }
      zg3LiftPredictRow(m_out1.data(), m_hCur.data(), m_eCur.data(), m_eNext.data(), uint32_t(m_out1.size()));
      horizontal(m_out1);
      m_pairCount = 2;
    }
    // The current even row becomes the first output row; the next even row becomes the
    // current one; what is left over is overwritten before it is read again.
    std::swap(m_out0, m_eCur);
    std::swap(m_eCur, m_eNext);
    std::swap(m_hCur, m_hNext);
    horizontal(m_out0);
    m_pairFirst = even;
    ++m_b;
    return 0;
  }

  uint32_t m_rowsAhead;  // blocks of later rows, up to m_lastRow, the source may decode early
  // The last subband row the level asks for: the step that makes the scene's last row
  // asks for the row after its pair.
  uint32_t m_lastRow;
  uint16_t m_bands;
  uint32_t m_base;
  uint32_t m_numSubbands;
  uint32_t m_height;
  ZG3LiftSupport m_support;
  uint32_t m_len;
  PipeSeg* m_coarser;
  uint32_t m_lowFirst = 0, m_lowCount = 0, m_highFirst = 0, m_highCount = 0;
  uint32_t m_lowRows = 0, m_highRows = 0;
  bool m_started = false;
  uint32_t m_b = 0;
  uint32_t m_pairFirst = 0;
  uint32_t m_pairCount = 0;
  std::vector<int32_t> m_eCur, m_eNext, m_hCur, m_hNext, m_out0, m_out1;
  std::vector<int32_t> m_zero;
  std::vector<int32_t*> m_lines;
  // Line pointers kept across a second fetch, reused from row to row.
  std::vector<const int32_t*> m_low;
  std::vector<const int32_t*> m_saved;
  std::vector<ZG3CoefficientSource::LineRequest> m_requests;  // at most five, reused
};

Pipe::~Pipe() = default;

std::unique_ptr<Pipe> Pipe::create(uint8_t levels, uint32_t height, uint32_t width, uint16_t bands,
                                   const ZG3Rect& rect, int8_t G, uint32_t aheadLength, uint32_t smallLength) {
  if (height <= 2 || width <= 2 || bands == 0 || levels == 0 || int32_t(levels) + G < 0) {
    return nullptr;
  }
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x0 > rect.x1 || rect.y0 > rect.y1 || uint32_t(rect.x1) >= width ||
      uint32_t(rect.y1) >= height) {
    return nullptr;
  }
  std::unique_ptr<Pipe> pipe(new (std::nothrow) Pipe());
  if (!pipe) {
    return nullptr;
  }
  pipe->m_numLevels = levels;
  pipe->m_outputLevel = G;
  pipe->m_numBands = bands;
  pipe->m_imageLevels = uint8_t(levels + G);
  pipe->m_height = height;
  pipe->m_width = width;
  pipe->m_rect = rect;
  const uint32_t numSubbands = 4u * pipe->m_imageLevels + 1;

  // Supports from the finest level to the coarsest, then the segments coarsest first so
  // each can point at its coarser neighbour.
  std::vector<ZG3LiftSupport> supports(levels);
  std::vector<uint32_t> heights(levels);
  int32_t x0 = rect.x0, x1 = rect.x1;
  uint32_t w = width, h = height;
  for (int i = levels - 1; i >= 0; --i) {
    heights[size_t(i)] = h;
    supports[size_t(i)] = zg3GetLiftSupport(x0, x1, int32_t(w));
    x0 = supports[size_t(i)].coarserX0();
    x1 = supports[size_t(i)].coarserX1();
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // The last subband row each level asks for: the row after the pair of the scene's last
  // row, and for a coarser level the same of the last row the finer one asks of it.
  std::vector<uint32_t> lastRows(levels);
  uint32_t last = uint32_t(rect.y1);
  for (int i = levels - 1; i >= 0; --i) {
    last = last / 2 + 1;
    lastRows[size_t(i)] = last;
  }
  try {
    // The finest level lets the source decode its later rows early: its rows are the
    // largest and hold most of the work. A coarser level does too when its rows are short
    // (aheadLength): a second row costs little there, and on a small scene its rows would
    // otherwise be decoded on demand a few subblocks at a time while the workers wait.
    // On a small scene a second block keeps the workers busy while the first is finished.
    const uint32_t depth = supports[size_t(levels) - 1].length() <= smallLength ? 2 : 1;
    PipeSeg* coarser = nullptr;
    for (uint32_t i = 0; i < levels; ++i) {
      const bool ahead = i + 1 == levels || supports[i].length() <= aheadLength;
      pipe->m_segs.emplace_back(new PipeSeg(bands, 4 * (i + 1), numSubbands, heights[i], supports[i], coarser,
                                            ahead ? depth : 0, lastRows[i]));
      if (!pipe->m_segs.back()->allocate()) {
        return nullptr;
      }
      coarser = pipe->m_segs.back().get();
    }
    pipe->m_lines.assign(bands, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return pipe;
}

std::unique_ptr<Pipe> Pipe::create(uint32_t height, uint32_t width, int8_t G, uint16_t bands, uint8_t imageLevels) {
  if (height <= 2 || width <= 2 || bands == 0) {
    return nullptr;
  }
  std::unique_ptr<Pipe> pipe(new (std::nothrow) Pipe());
  if (!pipe) {
    return nullptr;
  }
  pipe->m_outputLevel = G;
  pipe->m_numBands = bands;
  pipe->m_imageLevels = imageLevels;
  pipe->m_height = height;
  pipe->m_width = width;
  pipe->m_rect = ZG3Rect(0, 0, int32_t(width) - 1, int32_t(height) - 1);
  try {
    pipe->m_lines.assign(bands, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return pipe;
}

bool Pipe::addsCorrection(ZG3CoefficientSource& source) const {
  return correctionSubband() < 4u * m_imageLevels + 1 && !source.isZero(uint8_t(correctionSubband()));
}

KX_STATUS Pipe::fillPipe(const ZG3Rect& rect, int32_t* out[], uint32_t stride, ZG3CoefficientSource& source) {
  if (rect.y1 < rect.y0 || rect.y0 < 0 || uint32_t(rect.y1) >= m_height || rect.x0 < 0 || rect.x0 > rect.x1 ||
      uint32_t(rect.x1) >= m_width) {
    return KX_STS_ZorbelBadArgument;
  }
  const uint32_t addIn = correctionSubband();
  const bool add = addsCorrection(source);
  const uint32_t cols = uint32_t(rect.x1 - rect.x0 + 1);
  for (int32_t r = rect.y0; r <= rect.y1; ++r) {
    const size_t rowOffset = size_t(r - rect.y0) * stride;
    if (m_segs.empty()) {
      KX_STATUS sts = source.get_line(m_lines.data(), 0, uint32_t(r), uint32_t(rect.x0), uint32_t(rect.x1));
      if (sts != 0) {
        return sts;
      }
      for (uint16_t b = 0; b < m_numBands; ++b) {
        std::memcpy(out[b] + rowOffset, m_lines[b], cols * sizeof(int32_t));
      }
    } else {
      PipeSeg& finest = *m_segs.back();
      if (rect.x0 < m_rect.x0 || rect.x1 > m_rect.x1) {
        return KX_STS_ZorbelBadArgument;  // columns outside what the pipe was built for
      }
      KX_STATUS sts = finest.announceStart(uint32_t(r), source);
      if (sts == 0) {
        sts = finest.ensureRow(uint32_t(r), source);
      }
      if (sts != 0) {
        return sts;
      }
      const int32_t off = rect.x0 - finest.support().d;
      for (uint16_t b = 0; b < m_numBands; ++b) {
        std::memcpy(out[b] + rowOffset, finest.row(uint32_t(r), b) + off, cols * sizeof(int32_t));
      }
    }
    if (add) {
      KX_STATUS sts = source.get_line(m_lines.data(), uint8_t(addIn), uint32_t(r), uint32_t(rect.x0),
                                      uint32_t(rect.x1));
      if (sts != 0) {
        return sts;
      }
      for (uint16_t b = 0; b < m_numBands; ++b) {
        int32_t* dst = out[b] + rowOffset;
        for (uint32_t c = 0; c < cols; ++c) {
          dst[c] = zg3WrapAdd(dst[c], m_lines[b][c]);
        }
      }
    }
  }
  return 0;
}

KX_STATUS Pipe::lendRows(const ZG3Rect& rect, const int32_t* out[], ZG3CoefficientSource& source, bool& lent) {
  lent = false;
  if (m_segs.empty() || addsCorrection(source) || rect.y1 < rect.y0 || rect.y1 - rect.y0 > 1 || rect.y0 < 0 ||
      uint32_t(rect.y1) >= m_height || rect.x0 < m_rect.x0 || rect.x1 > m_rect.x1 || rect.x0 > rect.x1) {
    return 0;
  }
  PipeSeg& finest = *m_segs.back();
  // Both rows must come from one step.
  if (rect.y1 > rect.y0 && uint32_t(rect.y0) % 2 != 0) {
    return 0;
  }
  KX_STATUS sts = finest.announceStart(uint32_t(rect.y0), source);
  if (sts == 0) {
    sts = finest.ensureRow(uint32_t(rect.y0), source);
  }
  if (sts == 0 && rect.y1 > rect.y0) {
    sts = finest.ensureRow(uint32_t(rect.y1), source);
  }
  if (sts != 0) {
    return sts;
  }
  if (!finest.holds(uint32_t(rect.y0))) {
    return KX_STS_ZorbelBadArgument;
  }
  const int32_t off = rect.x0 - finest.support().d;
  for (int32_t r = rect.y0; r <= rect.y1; ++r) {
    for (uint16_t b = 0; b < m_numBands; ++b) {
      out[size_t(r - rect.y0) * m_numBands + b] = finest.row(uint32_t(r), b) + off;
    }
  }
  lent = true;
  return 0;
}

// ---- Strip delivery ----

PipelinedWaveletDecoder::PipelinedWaveletDecoder(const ZG3ImageInfo& info, DecodeBase& source, uint16_t bands,
                                                 const ZG3Rect& rect)
    : m_info(info), m_source(source), m_numBands(bands), m_rect(rect) {}

PipelinedWaveletDecoder::~PipelinedWaveletDecoder() = default;

std::unique_ptr<PipelinedWaveletDecoder> PipelinedWaveletDecoder::create(const ZG3Rect& rect, uint8_t levelsToRebuild,
                                                                         uint32_t height, uint32_t width,
                                                                         uint16_t bands, int8_t G,
                                                                         DecodeBase& source) {
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x0 > rect.x1 || rect.y0 > rect.y1 || uint32_t(rect.x1) >= width ||
      uint32_t(rect.y1) >= height || bands == 0) {
    return nullptr;
  }
  std::unique_ptr<PipelinedWaveletDecoder> decoder(
      new (std::nothrow) PipelinedWaveletDecoder(source.getImageInfo(), source, bands, rect));
  if (!decoder) {
    return nullptr;
  }
  if (levelsToRebuild > 0) {
    // Rows ahead for every level: a level whose next row is decoded on demand holds the
    // calling thread and most workers up while it is (a full scene on eight threads spent
    // about 5 % of its time so, at the second and third levels' row boundaries); the
    // source gates them by the memory the rows being read give back. Two rows ahead when
    // the finest rows span at most eight subblocks (with the lifting's extension samples).
    const uint32_t S = source.getImageInfo().subblockSize;
    decoder->m_pipe = Pipe::create(levelsToRebuild, height, width, bands, rect, G, UINT32_MAX, 8 * S + 3);
  } else {
    decoder->m_pipe = Pipe::create(height, width, G, bands, uint8_t(G < 0 ? 0 : G));
  }
  if (!decoder->m_pipe) {
    return nullptr;
  }
  decoder->m_rowsPerFill = 2;
  return decoder;
}

KX_STATUS PipelinedWaveletDecoder::begin(uint32_t stripHeight, int32_t min, int32_t max) {
  m_stripHeight = stripHeight;
  m_min = min;
  m_max = max;
  try {
    m_rowBlock.clear();
    m_rows.assign(m_numBands, nullptr);
    m_rowPointers.assign(size_t(m_numBands) * m_rowsPerFill, nullptr);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  m_lastProduced = m_rect.y0 - 1;
  m_numPending = 0;
  m_firstPending = 0;
  // An odd first row is produced alone, so that every later fill starts on an even row.
  const int32_t last = (m_rect.y0 % 2 == 0) ? std::min(m_rect.y1, m_rect.y0 + 1) : m_rect.y0;
  return fill(m_rect.y0, last);
}

KX_STATUS PipelinedWaveletDecoder::fill(int32_t first, int32_t last) {
  if (!m_pipe || m_rows.empty()) {
    return KX_STS_ZorbelBadArgument;
  }
  const ZG3Rect rows(m_rect.x0, first, m_rect.x1, last);
  bool lent = false;
  KX_STATUS status = m_pipe->lendRows(rows, m_rowPointers.data(), m_source, lent);
  if (status == 0 && !lent) {
    // Rows the pipe cannot lend are copied into a row block of our own, made once.
    const size_t cols = size_t(m_rect.x1 - m_rect.x0 + 1);
    if (m_rowBlock.empty()) {
      try {
        m_rowBlock.assign(size_t(m_numBands) * m_rowsPerFill * cols, 0);
      } catch (const std::bad_alloc&) {
        return KX_STS_ZorbelOutOfMemory;
      }
      for (uint16_t b = 0; b < m_numBands; ++b) {
        m_rows[b] = m_rowBlock.data() + size_t(b) * m_rowsPerFill * cols;
      }
    }
    status = m_pipe->fillPipe(rows, m_rows.data(), uint32_t(cols), m_source);
    for (uint32_t r = 0; status == 0 && r <= uint32_t(last - first); ++r) {
      for (uint16_t b = 0; b < m_numBands; ++b) {
        m_rowPointers[size_t(r) * m_numBands + b] = m_rows[b] + r * cols;
      }
    }
  }
  if (status != 0) {
    return status;
  }
  m_lastProduced = last;
  m_firstPending = 0;
  m_numPending = uint32_t(last - first + 1);
  return 0;
}

KX_STATUS PipelinedWaveletDecoder::decodeStrip(const ZG3Rect& rect, KXISceneBuffer& buffer) {
  if (!m_pipe || rect.y0 > rect.y1 || rect.x0 < m_rect.x0 || rect.x1 > m_rect.x1 || rect.x0 > rect.x1 ||
      rect.y1 > m_rect.y1 || rect.y0 != m_lastProduced - int32_t(m_numPending) + 1) {
    return KX_STS_ZorbelBadArgument;  // rows out of order or outside the scene
  }
  const uint32_t wanted = uint32_t(rect.y1 - rect.y0 + 1);
  const uint32_t colOffset = uint32_t(rect.x0 - m_rect.x0);
  uint32_t done = std::min(wanted, m_numPending);
  KX_STATUS status = copyOutBuffer(buffer, done, 0, m_firstPending, colOffset);
  if (status != 0) {
    return status;
  }
  m_firstPending += done;
  m_numPending -= done;
  while (m_lastProduced < rect.y1) {
    const int32_t first = m_lastProduced + 1;
    status = fill(first, std::min(first + int32_t(m_rowsPerFill) - 1, m_rect.y1));
    if (status != 0) {
      return status;
    }
    const uint32_t take = std::min(wanted - done, m_numPending);
    status = copyOutBuffer(buffer, take, done, 0, colOffset);
    if (status != 0) {
      return status;
    }
    done += take;
    m_firstPending = take;
    m_numPending -= take;
  }
  return 0;
}

namespace {

// A range whose minimum lies above its maximum (a corrupt header) still gives some value in
// the sample type; the order of the two bounds decides which.
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

template <typename T>
void copyClamped(const int32_t* src, void* dst, uint32_t n, int32_t lo, int32_t hi) {
  T* out = static_cast<T*>(dst);
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<T>(clampTo(src[i], lo, hi));
  }
}

template <typename T>
void copyScaled(const int32_t* src, void* dst, uint32_t n, float step, float minimum) {
  T* out = static_cast<T*>(dst);
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<T>(float(src[i]) * step + minimum);
  }
}

}  // namespace

KX_STATUS PipelinedWaveletDecoder::copyOutBuffer(KXISceneBuffer& buffer, uint32_t rows, uint32_t destinationRow,
                                                 uint32_t sourceRow, uint32_t colOffset) {
  if (rows == 0) {
    return 0;
  }
  const uint32_t cols = uint32_t(m_rect.x1 - m_rect.x0 + 1);
  if (colOffset >= cols || sourceRow + rows > m_rowsPerFill || destinationRow + rows > buffer.getNumRows()) {
    return KX_STS_ZorbelBadArgument;
  }
  const uint32_t n = std::min(cols - colOffset, buffer.getNumCols());
  const ZG3ComponentSet& set = m_source.getComponentSet();
  const ZG3ImageInfo::QuantizationInfo* quantization = m_info.getQuantizationInfo();
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    // The decoded bands are the selected ones in band order; the buffer may ask for them
    // in any order.
    const uint16_t source = buffer.getSourceBandIndex(b);
    if (!set.isSet(source)) {
      return KX_STS_ZorbelBadBandSelection;
    }
    uint16_t position = 0;
    for (uint16_t s = 0; s < source; ++s) {
      position = uint16_t(position + (set.isSet(s) ? 1 : 0));
    }
    if (position >= m_numBands) {
      return KX_STS_ZorbelBadBandSelection;
    }
    const KXIDataType type = buffer.getPixelProps().getSample(b).getDataType();
    float step = 1.0f, minimum = 0.0f;
    if (type == KXI_DATATYPE_FLOAT32 || type == KXI_DATATYPE_FLOAT64) {
      if (quantization == nullptr || source >= m_info.numBands) {
        return KX_STS_ZorbelBadArgument;
      }
      step = quantization[source].step;
      minimum = quantization[source].minimum;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const int32_t* src = m_rowPointers[size_t(sourceRow + r) * m_numBands + position] + colOffset;
      void* dst = buffer.getSample(0, destinationRow + r, b);
      switch (type) {
        case KXI_DATATYPE_UINT8:
          zg3CopyClampedU8(src, static_cast<uint8_t*>(dst), n, m_min, m_max);
          break;
        case KXI_DATATYPE_SINT8:
          zg3CopyClampedS8(src, static_cast<int8_t*>(dst), n, m_min, m_max);
          break;
        case KXI_DATATYPE_UINT16:
          zg3CopyClampedU16(src, static_cast<uint16_t*>(dst), n, m_min, m_max);
          break;
        case KXI_DATATYPE_SINT16:
          zg3CopyClampedS16(src, static_cast<int16_t*>(dst), n, m_min, m_max);
          break;
        // 32-bit integer bands take the coefficients as they are, clamped like the others:
        // a buffer is never left holding whatever it held before.
        case KXI_DATATYPE_UINT32: {
          uint32_t* out = static_cast<uint32_t*>(dst);
          for (uint32_t i = 0; i < n; ++i) {
            out[i] = uint32_t(clampTo(src[i], m_min, m_max));
          }
          break;
        }
        case KXI_DATATYPE_SINT32:
          copyClamped<int32_t>(src, dst, n, m_min, m_max);
          break;
        case KXI_DATATYPE_FLOAT32:
          copyScaled<float>(src, dst, n, step, minimum);
          break;
        case KXI_DATATYPE_FLOAT64:
          copyScaled<double>(src, dst, n, step, minimum);
          break;
        default:
          return KX_STS_UnsupportedDatatype;
      }
    }
  }
  return 0;
}

KX_STATUS PipelinedWaveletDecoder::end() {
  m_pipe.reset();
  m_rows.clear();
  m_rows.shrink_to_fit();
  m_rowPointers.clear();
  m_rowPointers.shrink_to_fit();
  m_rowBlock.clear();
  m_rowBlock.shrink_to_fit();
  m_numPending = 0;
  return 0;
}

}  // namespace Kestrimond
