/*
 * Measures minimum, maximum, mean and standard deviation per band while strips pass through the
 * filter chain. initialize() must size the per-band arrays first; decodeBegin() then resets the
 * totals, and each decodeStrip() lets the base class fill the buffer before measure() adds its
 * pixels. A mask leaves out no-data pixels or, without a no-data pixel, transparent ones. Results
 * are refreshed after every measured strip, so getStats() shows the running state, and
 * updateDynamicRange() turns the extremes into typed range pixels.
 */
#include "filters/kxi_statisticsFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "filters/kxi_filterStatus.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"

namespace Kestrimond {

namespace {

// Copies bytes, so the address needs no particular alignment. The sample must really hold a T;
// measure() compares the data types before calling this.
template <class T>
T sampleValue(const KXISample& sample) {
  T v{};
  std::memcpy(&v, sample.getValueAddr(), sizeof(T));
  return v;
}

// Clears the mask entries of pixels whose sample equals the no-data value (ordered
// equality: a NaN no-data value excludes nothing).
template <class T>
void excludeNoData(const KXISceneBuffer& buffer, unsigned short band, T value, unsigned cols, unsigned rows,
                   std::vector<unsigned char>& mask) {
  // The plane is stepped by the buffer's full row width but the mask is packed to cols, so the two
  // need separate indices.
  const T* plane = static_cast<const T*>(buffer.getBandData(band));
  const size_t stride = buffer.getTotalNumCols();
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c)
      if (plane[size_t(r) * stride + c] == value) mask[size_t(r) * cols + c] = 0;
}

// Clears the mask entries of pixels whose alpha lies below half the opaque value.
template <class T>
void excludeTransparent(const KXISceneBuffer& buffer, unsigned short band, unsigned cols, unsigned rows,
                        std::vector<unsigned char>& mask) {
  const T* plane = static_cast<const T*>(buffer.getBandData(band));
  const size_t stride = buffer.getTotalNumCols();
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) {
      // For uint8_t the limit is 255 / 2 - 1 = 126, so 126 is excluded and 127 is kept. Signed
      // types exclude negative values and floating types those below 0.5.
      const T a = plane[size_t(r) * stride + c];
      bool excluded;
      if constexpr (std::is_floating_point_v<T>) excluded = a < T(0.5);
      else if constexpr (std::is_signed_v<T>) excluded = a < T(0);
      else excluded = a <= T(std::numeric_limits<T>::max() / 2 - 1);
      if (excluded) mask[size_t(r) * cols + c] = 0;
    }
}

template <class T>
void accumulate(const KXISceneBuffer& buffer, unsigned short band, unsigned cols, unsigned rows,
                const std::vector<unsigned char>* mask, double& minimum, double& maximum, double& sum,
                double& sumSquares) {
  const T* plane = static_cast<const T*>(buffer.getBandData(band));
  const size_t stride = buffer.getTotalNumCols();
  // The strip is summed locally and added to the running totals once at the end.
  double s = 0.0, q = 0.0;
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) {
      // A null mask means every pixel counts.
      if (mask != nullptr && (*mask)[size_t(r) * cols + c] == 0) continue;
      const double x = double(plane[size_t(r) * stride + c]);
      // Two separate tests, not an else: after a reset the first sample has to set both the
      // maximum and the minimum.
      if (x > maximum) maximum = x;
      if (x < minimum) minimum = x;
      s += x;
      q += x * x;
    }
  sum += s;
  sumSquares += q;
}

// Calls fn with a value of the band's sample type; false for a type outside 1..8.
template <class Fn>
bool forType(KXIDataType type, Fn&& fn) {
  // The zero passed to fn only carries a type; the callers use decltype of it and ignore the
  // value.
  switch (type) {
    case KXI_DATATYPE_UINT8: fn(uint8_t{}); return true;
    case KXI_DATATYPE_SINT8: fn(int8_t{}); return true;
    case KXI_DATATYPE_UINT16: fn(uint16_t{}); return true;
    case KXI_DATATYPE_SINT16: fn(int16_t{}); return true;
    case KXI_DATATYPE_UINT32: fn(uint32_t{}); return true;
    case KXI_DATATYPE_SINT32: fn(int32_t{}); return true;
    case KXI_DATATYPE_FLOAT32: fn(float{}); return true;
    case KXI_DATATYPE_FLOAT64: fn(double{}); return true;
    default: return false;
  }
}

// A measured value in the type: integers truncated toward zero, kept in the type's
// range first (an empty measurement holds the largest doubles).
template <class T>
T toType(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    // Keeps a DBL_MAX placeholder within float's range, since converting a larger double to float
    // is undefined.
    if constexpr (std::is_same_v<T, float>) v = std::clamp(v, -double(FLT_MAX), double(FLT_MAX));
    return T(v);
  } else {
    // Written as a negated test so that NaN also gives the type's minimum.
    if (!(v >= double(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
    if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(std::trunc(v));
  }
}

// Turns measured extremes into a low and a high value of type T for each band. The first shared
// bands receive one common range; the others keep their own. Values are passed on by address as T,
// so the samples of both pixels must be of that type.
template <class T>
void rangeFor(const std::vector<double>& minima, const std::vector<double>& maxima, KXIPixel& minPixel,
              KXIPixel& maxPixel, bool bitDepth, unsigned shared, bool alpha) {
  const unsigned short b = minPixel.getNumBands();
  constexpr bool floating = std::is_floating_point_v<T>;
  const T typeMin = floating ? T(0) : std::numeric_limits<T>::min();
  const T typeMax = floating ? T(1) : std::numeric_limits<T>::max();
  // Starts inverted so that the first shared band replaces both ends.
  T sharedMin = typeMax, sharedMax = typeMin;
  for (unsigned short i = 0; i < b; ++i) {
    T lo, hi;
    // A band without samples still holds DBL_MAX and -DBL_MAX from clearStats(), so its minimum
    // exceeds its maximum and the test fails.
    if (i < minima.size() && minima[i] <= maxima[i]) {
      lo = toType<T>(minima[i]);
      hi = toType<T>(maxima[i]);
    } else {
      // Nothing measured in this band: the type's nominal range.
      lo = typeMin;
      hi = typeMax;
    }
    // A constant alpha band would give a range of zero width, so one end moves to the type's
    // limit: a uint8_t alpha of 255 throughout becomes 0 to 255, and so does one of 0.
    if (alpha && i == b - 1 && lo == hi) {
      if (lo != typeMin) lo = typeMin;
      else hi = typeMax;
    }
    if constexpr (std::is_unsigned_v<T>) {
      if (bitDepth) {
        lo = 0;
        // Finds the smallest value of the form 2^n - 1 that is not below hi: 1000 becomes 1023,
        // while 255 stays 255. The 64-bit counter leaves room for the full uint32_t range.
        uint64_t full = 0;
        while (full < uint64_t(hi)) full = full * 2 + 1;
        hi = T(full);
      }
    }
    if (i < shared) {
      // Bands measured as 10 to 200, 5 to 150 and 20 to 250 share the range 5 to 250.
      sharedMin = std::min(sharedMin, lo);
      sharedMax = std::max(sharedMax, hi);
    } else {
      minPixel.setSampleValueAddr(i, &lo);
      maxPixel.setSampleValueAddr(i, &hi);
    }
  }
  // Needs its own pass, because the common range is known only after the last shared band has been
  // seen.
  for (unsigned short i = 0; i < shared && i < b; ++i) {
    minPixel.setSampleValueAddr(i, &sharedMin);
    maxPixel.setSampleValueAddr(i, &sharedMax);
  }
}

}  // namespace

KXIStatisticsFilter* KXIStatisticsFilter::create() { return new (std::nothrow) KXIStatisticsFilter(); }

KX_STATUS KXIStatisticsFilter::initialize(KXIImageStage* stage) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  KX_STATUS status = init(stage);
  if (status != KX_STS_Success) return status;
  const size_t bands = stage->getPixelProps().getNumBands();
  try {
    // Sizes all arrays to the stage's band count; measure() later ignores bands beyond that size.
    for (auto* v : {&m_min, &m_max, &m_sum, &m_sumSquares, &m_mean, &m_variance, &m_stdDev}) v->assign(bands, 0.0);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // The zeros just assigned would be wrong starting extremes: samples from 10 to 20 would report a
  // minimum of 0.
  clearStats();
  return KX_STS_Success;
}

// Hands out pointers into the member arrays, one value per band. The caller must not free them,
// and they change with later strips and can dangle after another initialize().
void KXIStatisticsFilter::getStats(const double*& minimum, const double*& maximum, const double*& mean,
                                   const double*& stdDev, uint64_t& count) const {
  minimum = m_min.data();
  maximum = m_max.data();
  mean = m_mean.data();
  stdDev = m_stdDev.data();
  count = m_count;
}

// Sets each minimum to the largest double and each maximum to the lowest, so any ordinary sample
// replaces them. Mean and deviation keep their earlier values until updateStats() runs again.
void KXIStatisticsFilter::clearStats() {
  std::fill(m_min.begin(), m_min.end(), DBL_MAX);
  std::fill(m_max.begin(), m_max.end(), -DBL_MAX);
  std::fill(m_sum.begin(), m_sum.end(), 0.0);
  std::fill(m_sumSquares.begin(), m_sumSquares.end(), 0.0);
  m_count = 0;
}

void KXIStatisticsFilter::updateStats() {
  const double n = double(m_count);
  for (size_t b = 0; b < m_sum.size(); ++b) {
    m_mean[b] = m_sum[b] / n;
    // Population variance from the running sums, so no second pass over the pixels is needed:
    // samples 1 and 3 give sums 4 and 10, and (10 - 16 / 2) / 2 = 1.
    m_variance[b] = (m_sumSquares[b] - m_sum[b] * m_sum[b] / n) / n;
    m_stdDev[b] = std::sqrt(m_variance[b]);
  }
}

// Measuring alters no pixels, so the answer is whatever the previous stage reports, or 0 without
// one.
uint32_t KXIStatisticsFilter::getModifications(const KXIScene& scene) const {
  const KXIImageStage* previous = getPreviousStage();
  return previous != nullptr ? previous->getModifications(scene) : 0;
}

KX_STATUS KXIStatisticsFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  // Totals restart with each decode, so the statistics cover only the strips decoded since.
  clearStats();
  return KXIImageFilter::decodeBegin(pixel, scene);
}

KX_STATUS KXIStatisticsFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  // The pixels must be in the buffer before they can be measured; a strip that fails here adds
  // nothing to the totals.
  const KX_STATUS status = KXIImageFilter::decodeStrip(buffer, stripScene);
  if (status != KX_STS_Success) return status;
  // Limits the measured area to the buffer, and turns a negative scene size into zero before the
  // conversion to unsigned.
  const unsigned cols = unsigned(std::clamp<int64_t>(stripScene.getNumCols(), 0, buffer.getNumCols()));
  const unsigned rows = unsigned(std::clamp<int64_t>(stripScene.getNumRows(), 0, buffer.getNumRows()));
  return measure(buffer, cols, rows);
}

KX_STATUS KXIStatisticsFilter::measure(const KXISceneBuffer& buffer, unsigned cols, unsigned rows) {
  const KXIPixel& pixel = buffer.getPixelProps();
  const unsigned short bands = std::min<unsigned short>(pixel.getNumBands(), uint16_t(m_sum.size()));
  const KXIPixel* noData = getNoDataPixel();
  const bool alpha = pixel.hasAlphaBand();
  std::vector<unsigned char> mask;
  const bool masked = noData != nullptr || alpha;
  if (masked) {
    try {
      // Starts with every pixel included; the helpers only ever clear entries, so one matching
      // band is enough to exclude a pixel.
      mask.assign(size_t(cols) * rows, 1);
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    if (noData != nullptr) {
      for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
        // The no-data pixel is indexed by source band, which need not equal the band's position in
        // this buffer.
        const KXISample& nd = noData->getSample(pixel.getSample(b).getSourceBandIndex());
        const KXIDataType type = pixel.getSample(b).getDataType();
        // A no-data sample of another type cannot be compared as stored, so that band excludes
        // nothing.
        if (nd.getDataType() != type) continue;
        if (!forType(type, [&](auto t) { excludeNoData(buffer, b, sampleValue<decltype(t)>(nd), cols, rows, mask); }))
          return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
      }
    } else {
      // Reached only with an alpha band and no no-data pixel. Alpha is taken to be the last band.
      const unsigned short a = static_cast<unsigned short>(pixel.getNumBands() - 1);
      if (!forType(pixel.getSample(a).getDataType(),
                   [&](auto t) { excludeTransparent<decltype(t)>(buffer, a, cols, rows, mask); }))
        return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
    }
  }
  for (unsigned short b = 0; b < bands; ++b) {
    // The alpha band itself is measured over every pixel.
    const bool useMask = masked && !(alpha && b == pixel.getNumBands() - 1);
    if (!forType(pixel.getSample(b).getDataType(), [&](auto t) {
          accumulate<decltype(t)>(buffer, b, cols, rows, useMask ? &mask : nullptr, m_min[b], m_max[b], m_sum[b],
                                  m_sumSquares[b]);
        }))
      return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
  }
  if (masked)
    m_count += uint64_t(std::count(mask.begin(), mask.end(), static_cast<unsigned char>(1)));
  else
    m_count += uint64_t(cols) * rows;
  // Recomputed after every strip, so results are usable before the last one arrives.
  updateStats();
  return KX_STS_Success;
}

void KXIStatisticsFilter::updateDynamicRange(KXIPixel& minPixel, KXIPixel& maxPixel, bool bitDepth,
                                             unsigned sharedBands) const {
  const unsigned short b = minPixel.getNumBands();
  // Leaves both pixels untouched when their band counts differ; a zero count must stop here
  // because b - 1 is used below.
  if (b == 0 || maxPixel.getNumBands() != b) return;
  const bool alpha = minPixel.hasAlphaBand();
  unsigned k = std::min<unsigned>(sharedBands, b);
  // Alpha never joins the shared range: four bands with alpha and sharedBands = 4 share only the
  // first three.
  if (alpha) k = std::min<unsigned>(k, b - 1u);
  // The flag only widens unsigned integer bands (signed and float types ignore it).
  forType(minPixel.getDataType(), [&](auto t) { rangeFor<decltype(t)>(m_min, m_max, minPixel, maxPixel, bitDepth, k, alpha); });
}

}  // namespace Kestrimond
