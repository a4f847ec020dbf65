/*
 * Resamples image bands from one pixel grid onto another by nearest neighbour, bilinear or cubic
 * convolution. A kernel is chosen by sample type and method, and the resample() overloads all end
 * in run(), which builds a table of row pointers, refills it per band and hands each destination
 * row to doResampleRow(). The table repeats edge rows and clampCol() repeats edge columns, so
 * kernels need no border cases. Table, start and step live in members during a run, so one
 * instance must not serve two calls at once. Rows are cast unchecked, so both buffers must hold
 * the kernel's sample type.
 */
#include "filters/kxi_resampler.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <new>
#include <type_traits>

#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Integer results are truncated toward zero. Bilinear interpolation extrapolates at
// the negative fractions of positions just left of or above the source, so a result
// may leave the type's range: it saturates there instead of wrapping around (a
// bright edge must not turn dark).
template <class T>
T toSample(double v) {
  // Floating types skip the saturation; the cubic kernel applies its own bounds before calling
  // this.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    // NaN would fail both range tests below, and converting it to an integer is undefined, so it
    // becomes 0 here.
    if (std::isnan(v)) return T(0);
    // For uint8_t, 305.0 gives 255, -20.0 gives 0 and 254.9 gives 254.
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(static_cast<int64_t>(v));
  }
}

// Column of a position: its truncation toward zero, clamped into 0 .. cols - 1.
inline int clampCol(double v, int cols) {
  // The negated test also sends NaN to column 0. Both limits are compared as doubles, so a
  // position too large for int never reaches the cast.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(cols - 1)) return cols - 1;
  return static_cast<int>(v);
}

// The bounds reach only the cubic kernel, whose curve can overshoot its inputs. A failed
// allocation returns null just as an unknown method does, so a caller cannot tell the two apart.
template <class T>
KXIResampler* makeFor(KXIResampleMethod method, double lower, double upper) {
  switch (method) {
    case KXI_RESAMPLE_NEAREST_NEIGHBOR:
      return new (std::nothrow) NearestNeighbor<T, double>();
    case KXI_RESAMPLE_BILINEAR:
      return new (std::nothrow) BiLinear<T, double>();
    case KXI_RESAMPLE_BICUBIC:
      return new (std::nothrow) BiCubic<T, double>(lower, upper);
  }
  return nullptr;
}

// Address of sample (col, row) of a band, in bytes from the band's window origin.
const unsigned char* sampleAt(const KXISceneBuffer& buf, unsigned band, int col, int row) {
  // Rows are getTotalNumCols() samples apart, which may differ from the window's getNumCols();
  // stepping by the window width would then misplace every row after the first.
  const size_t size = buf.getPixelProps().getSample(static_cast<unsigned short>(band)).getNumBytes();
  return static_cast<const unsigned char*>(buf.getBandData(static_cast<unsigned short>(band))) +
         (static_cast<size_t>(row) * buf.getTotalNumCols() + static_cast<size_t>(col)) * size;
}

}  // namespace

KXIResampler* KXIResampler::create(KXIDataType type, KXIResampleMethod method) {
  switch (type) {
    case KXI_DATATYPE_UINT8:
      return makeFor<uint8_t>(method, 0.0, 255.0);
    case KXI_DATATYPE_SINT8:
      return makeFor<int8_t>(method, -128.0, 127.0);
    case KXI_DATATYPE_UINT16:
      return makeFor<uint16_t>(method, 0.0, 65535.0);
    case KXI_DATATYPE_SINT16:
      return makeFor<int16_t>(method, -32768.0, 32767.0);
    case KXI_DATATYPE_UINT32:
      return makeFor<uint32_t>(method, 0.0, 4294967295.0);
    case KXI_DATATYPE_SINT32:
      return makeFor<int32_t>(method, -2147483648.0, 2147483647.0);
    case KXI_DATATYPE_FLOAT32:
      // Finite bounds pull a cubic overshoot beyond FLT_MAX back before the double is narrowed to
      // float.
      return makeFor<float>(method, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    case KXI_DATATYPE_FLOAT64:
      return makeFor<double>(method, -DBL_MAX, DBL_MAX);
    default:
      return nullptr;
  }
}

KXIResampler::KXIResampler(int paddingBefore, int paddingAfter)
    : m_paddingBefore(paddingBefore), m_paddingAfter(paddingAfter) {}

// Rounds outward after adding the kernel's reach, so partly covered pixels are included. With the
// cubic reach of -1 and 2, a scene spanning x 10.3 to 20.6 becomes floor(9.3) = 9 to ceil(22.6) =
// 23.
void KXIResampler::padCorners(const KXIScene& scene, double& x0, double& y0, double& x1, double& y1) const {
  x0 = std::floor(scene.getUpperLeftX() + m_paddingBefore);
  y0 = std::floor(scene.getUpperLeftY() + m_paddingBefore);
  x1 = std::ceil(scene.getLowerRightX() + m_paddingAfter);
  y1 = std::ceil(scene.getLowerRightY() + m_paddingAfter);
}

// Unlike the overload that takes an image, this one does not clip, so the corners may be negative
// or lie past the image.
KXIScene KXIResampler::addPadding(const KXIScene& scene) const {
  double x0, y0, x1, y1;
  padCorners(scene, x0, y0, x1, y1);
  return KXIScene(x0, y0, x1 - x0, y1 - y0, scene.getMag());
}

// Subtracts a's first pixel from both of b's corners: with a starting at column 100 and b covering
// 120 to 149, the result covers 20 to 49.
KXIGeomRect<int, true> KXIResampler::getDestRect(const KXIScene& a, const KXIScene& b) {
  const int c = a.getUpperLeftCol();
  const int r = a.getUpperLeftRow();
  return KXIGeomRect<int, true>(b.getUpperLeftCol() - c, b.getUpperLeftRow() - r, b.getLowerRightCol() - c,
                                b.getLowerRightRow() - r);
}

// The fraction is kept because it sets the sampling phase: a left edge of 10.5 against 8.0 gives
// 2.5. The result is negative where a starts before b.
KXIGeomRect<double, false> KXIResampler::getSrcRect(const KXIScene& a, const KXIScene& b) {
  const double x = b.getUpperLeftX();
  const double y = b.getUpperLeftY();
  return KXIGeomRect<double, false>(a.getUpperLeftX() - x, a.getUpperLeftY() - y, a.getLowerRightX() - x,
                                    a.getLowerRightY() - y);
}

void KXIResampler::resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src,
                            const KXIGeomRect<double, false>& srcRect) {
  // The destination corners are inclusive, hence the + 1: a source width of 50 over columns 0 to
  // 99 steps by 0.5. The destination must not be empty, or the divisor is zero.
  const double dx = (srcRect.x1 - srcRect.x0) / (dstRect.x1 - dstRect.x0 + 1);
  const double dy = (srcRect.y1 - srcRect.y0) / (dstRect.y1 - dstRect.y0 + 1);
  // The kernels may read the whole source buffer, so neighbours just outside srcRect contribute
  // real samples instead of repeated edges.
  const KXIGeomRect<int, true> whole(0, 0, static_cast<int>(src.getNumCols()) - 1,
                                     static_cast<int>(src.getNumRows()) - 1);
  resample(dst, dstRect, src, whole, srcRect.x0, srcRect.y0, dx, dy);
}

void KXIResampler::resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src,
                            const KXIGeomRect<int, true>& srcRect, double x, double y, double dx, double dy) {
  run(dst, dstRect, src, nullptr, srcRect, x, y, dx, dy);
}

void KXIResampler::resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src1,
                            const KXISceneBuffer& src2, const KXIGeomRect<int, true>& srcRect, double x, double y,
                            double dx, double dy) {
  run(dst, dstRect, src1, &src2, srcRect, x, y, dx, dy);
}

void KXIResampler::run(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src1,
                       const KXISceneBuffer* src2, const KXIGeomRect<int, true>& srcRect, double x, double y,
                       double dx, double dy) {
  // This call allocates the table and fixes the horizontal geometry once; the per-band calls below
  // only replace the pointers in it.
  setup(dstRect, srcRect, x, y, dx, dy);
  const unsigned bands = dst.getPixelProps().getNumBands();
  // The kernels read rows row - 1 .. row + 2 at most; keeping the integer part in
  // y0 - 1 .. y1 + 1 keeps every read inside the table (rows beyond repeat the edge
  // anyway).
  const int lowRow = srcRect.y0 - 1;
  const int highRow = srcRect.y1 + 1;
  for (unsigned b = 0; b < bands; ++b) {
    if (src2 != nullptr)
      setup(static_cast<unsigned short>(b), srcRect, src1, *src2);
    else
      setup(b, srcRect, src1);
    // Each band restarts at y, so all bands sample the same positions.
    double v = y;
    for (int r = dstRect.y0; r <= dstRect.y1; ++r, v += dy) {
      // Truncation leaves a negative fraction above row 0: v = -0.25 gives row 0 and fy = -0.25,
      // which is the extrapolation toSample() saturates.
      const double whole = std::trunc(v);
      const double fy = v - whole;
      int row;
      // The range is checked on the double, so the cast to int below cannot overflow. NaN lands on
      // lowRow.
      if (!(whole > lowRow))
        row = lowRow;
      else if (whole >= highRow)
        row = highRow;
      else
        row = static_cast<int>(whole);
      void* out = const_cast<unsigned char*>(sampleAt(dst, b, dstRect.x0, r));
      doResampleRow(out, row, fy);
    }
  }
  cleanup();
}

void KXIResampler::setup(const KXIGeomRect<int, true>& dstRect, const KXIGeomRect<int, true>& srcRect, double x,
                         double, double dx, double) {
  // Holds every row a kernel can reach from y0 - 1 to y1 + 1. For rows 0 to 9 and the cubic kernel
  // that is 10 + 3 + 2 = 15 entries, rows -2 to 12. The sum is 64-bit so that extreme corners
  // cannot overflow it.
  const int64_t size = (int64_t{srcRect.y1} - srcRect.y0 + 1) + (m_paddingAfter - m_paddingBefore) + 2;
  if (size < 1 || size > std::numeric_limits<int>::max()) throw KXUtilException(KX_STS_OutOfMemory);
  const void** table = new (std::nothrow) const void*[static_cast<size_t>(size)];
  if (table == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  m_rowTable = table;
  m_tableSize = static_cast<int>(size);
  // rowAt() subtracts this value, so it must stay in step with the table size above.
  m_firstTableRow = srcRect.y0 + m_paddingBefore - 1;
  m_dstCols = dstRect.x1 - dstRect.x0 + 1;
  m_srcCols = srcRect.x1 - srcRect.x0 + 1;
  // Only the horizontal start and step are stored; run() advances the vertical position itself.
  m_xStart = x;
  m_xStep = dx;
}

void KXIResampler::setup(unsigned band, const KXIGeomRect<int, true>& srcRect, const KXISceneBuffer& src) {
  const int y0 = srcRect.y0;
  const int y1 = srcRect.y1;
  // Table rows are source row numbers, while buffer rows start at 0. With y0 = 5 and y1 = 8, row 4
  // maps to buffer row 0, row 6 to 1 and row 9 to 3.
  for (int i = 0; i < m_tableSize; ++i) {
    const int k = m_firstTableRow + i;
    int bufRow;
    if (k < y0)
      bufRow = 0;
    else if (k < y1)
      bufRow = k - y0;
    else
      bufRow = y1 - y0;
    m_rowTable[i] = sampleAt(src, band, srcRect.x0, bufRow);
  }
}

void KXIResampler::setup(unsigned short band, const KXIGeomRect<int, true>& srcRect, const KXISceneBuffer& src1,
                         const KXISceneBuffer& src2) {
  const int y0 = srcRect.y0;
  const int y1 = srcRect.y1;
  const int rows1 = static_cast<int>(src1.getNumRows());
  const int rows2 = static_cast<int>(src2.getNumRows());
  // Rows past src2's end (a caller whose rectangle overruns the strips) repeat its
  // last row rather than reading beyond it.
  auto second = [&](int r) { return sampleAt(src2, band, srcRect.x0, std::clamp(r, 0, std::max(rows2 - 1, 0))); };
  // Fills the table in source order: rows above the rectangle, src1, src2, then rows from y1 on.
  // With y0 = 0, y1 = 4 and two rows in src1, rows 2 and 3 take src2 rows 0 and 1.
  int i = 0;
  int k = m_firstTableRow;
  for (; i < m_tableSize && k < y0; ++i, ++k) m_rowTable[i] = sampleAt(src1, band, srcRect.x0, 0);
  for (; i < m_tableSize && k < y0 + rows1; ++i, ++k) m_rowTable[i] = sampleAt(src1, band, srcRect.x0, k - y0);
  int next = 0;
  for (; i < m_tableSize && k < y1; ++i, ++k) {
    m_rowTable[i] = second(k - y0 - rows1);
    next = k - y0 - rows1 + 1;
  }
  // This loop also places row y1 itself, since the one before stops short of it. In the example
  // next is 2, so row 4 and those after it take src2 row 2. An empty src2 repeats src1's last row.
  for (; i < m_tableSize; ++i) {
    m_rowTable[i] = rows2 > 0 ? second(next) : sampleAt(src1, band, srcRect.x0, std::max(rows1 - 1, 0));
  }
}

void KXIResampler::cleanup() {
  // Must run before the next geometry setup, which overwrites the pointer without freeing it.
  delete[] m_rowTable;
  m_rowTable = nullptr;
}

template <class T, class A>
void NearestNeighbor<T, A>::doResampleRow(void* dst, int row, double) const {
  T* out = static_cast<T*>(dst);
  const T* in = static_cast<const T*>(rowAt(row));
  double u = m_xStart;
  // The fraction is dropped, not rounded: position 2.9 takes column 2.
  for (int i = 0; i < m_dstCols; ++i, u += m_xStep) out[i] = in[clampCol(std::trunc(u), m_srcCols)];
}

template <class T, class A>
void BiLinear<T, A>::doResampleRow(void* dst, int row, double fy) const {
  T* out = static_cast<T*>(dst);
  const T* a = static_cast<const T*>(rowAt(row));
  const T* b = static_cast<const T*>(rowAt(row + 1));
  double u = m_xStart;
  for (int i = 0; i < m_dstCols; ++i, u += m_xStep) {
    const double n = std::trunc(u);
    const A t = u - n;
    // Past the right edge both columns clamp to the last one, so their difference is zero and t
    // has no effect.
    const int c0 = clampCol(n, m_srcCols);
    const int c1 = clampCol(n + 1, m_srcCols);
    // Samples are widened to A before subtracting, because a falling uint32_t pair would otherwise
    // wrap around.
    const A top = static_cast<A>(a[c0]) + (static_cast<A>(a[c1]) - static_cast<A>(a[c0])) * t;
    const A bottom = static_cast<A>(b[c0]) + (static_cast<A>(b[c1]) - static_cast<A>(b[c0])) * t;
    // With upper samples 10 and 20, lower samples 30 and 40, t = 0.5 and fy = 0.25, top is 15,
    // bottom is 35 and the result is 20.
    out[i] = toSample<T>(top + (bottom - top) * fy);
  }
}

namespace {

// Cubic convolution with a = -1 over p0..p3 at fraction t of the p1..p2 interval.
template <class A>
inline A cubic(A p0, A p1, A p2, A p3, A t) {
  // The curve gives p1 at t = 0 and p2 at t = 1, and may overshoot between them: 0, 100, 100, 0 at
  // t = 0.5 gives a = 0, b = -100, c = 100 and a result of 125.
  const A a = ((p1 - p0) - p2) + p3;
  const A b = (2 * (p0 - p1) + p2) - p3;
  const A c = p2 - p0;
  return ((a * t + b) * t + c) * t + p1;
}

}  // namespace

template <class T, class A>
void BiCubic<T, A>::doResampleRow(void* dst, int row, double fy) const {
  T* out = static_cast<T*>(dst);
  const T* rows[4];
  // The interpolated interval lies between rows[1] and rows[2], so the window starts one row
  // early.
  for (int k = 0; k < 4; ++k) rows[k] = static_cast<const T*>(rowAt(row - 1 + k));
  double u = m_xStart;
  for (int i = 0; i < m_dstCols; ++i, u += m_xStep) {
    const double n = std::trunc(u);
    const A t = u - n;
    int c[4];
    for (int k = 0; k < 4; ++k) c[k] = clampCol(n - 1 + k, m_srcCols);
    A h[4];
    // Four horizontal passes reduce the 4 x 4 neighbourhood to one value per row, which the
    // vertical pass then combines.
    for (int k = 0; k < 4; ++k) {
      const T* r = rows[k];
      h[k] = cubic<A>(r[c[0]], r[c[1]], r[c[2]], r[c[3]], t);
    }
    A v = cubic<A>(h[0], h[1], h[2], h[3], fy);
    // Bounds the final value only; the intermediate h values may overshoot and are kept that way
    // for the vertical pass.
    if (v < m_lower) v = m_lower;
    if (v > m_upper) v = m_upper;
    out[i] = toSample<T>(v);
  }
}

// The kernel bodies are defined here and not in the header, so a new sample type needs an instance
// below as well as a case in create().
#define KXI_RESAMPLER_INSTANCES(T)          \
  template class NearestNeighbor<T, double>; \
  template class BiLinear<T, double>;        \
  template class BiCubic<T, double>;
KXI_RESAMPLER_INSTANCES(uint8_t)
KXI_RESAMPLER_INSTANCES(int8_t)
KXI_RESAMPLER_INSTANCES(uint16_t)
KXI_RESAMPLER_INSTANCES(int16_t)
KXI_RESAMPLER_INSTANCES(uint32_t)
KXI_RESAMPLER_INSTANCES(int32_t)
KXI_RESAMPLER_INSTANCES(float)
KXI_RESAMPLER_INSTANCES(double)
#undef KXI_RESAMPLER_INSTANCES

}  // namespace Kestrimond
