// Validity masks of merges: which source pixels are to be written into the
// destination. Compiled per sample type, copier and pair of pixel representations
// so that the per-pixel test holds no dispatch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_maskHelper.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// The row pointers of one buffer's bands for the row being tested.
template <class T>
using BandRows = std::vector<const T*>;

// Difference of two samples: exact in integers, single precision for floats.
template <class T>
double difference(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(static_cast<float>(a) - static_cast<float>(b));
  } else {
    return static_cast<double>(int64_t{a} - int64_t{b});
  }
}

// Every pixel is empty (a destination without alpha and without no-data pixel).
template <class T, bool Empty>
class PIXELREP_CONST {
public:
  bool isEmpty(const BandRows<T>&, unsigned) const { return Empty; }
  double distance(const BandRows<T>&, unsigned) const { return 0.0; }
};

// Empty when every band equals the no-data value.
template <class T>
class PIXELREP_NODATA {
public:
  // The value of band i is noData's sample at the source band index of pixel's
  // sample i; a no-data pixel that lacks that band cannot describe this buffer.
  PIXELREP_NODATA(const KXIPixel& pixel, const KXIPixel& noData) : m_numBands(pixel.getNumBands()), m_values() {
    try {
      m_values.resize(m_numBands);
    } catch (const std::bad_alloc&) {
      throw KXUtilException(KX_STS_OutOfMemory);
    }
    m_valid = true;
    for (unsigned short i = 0; i < m_numBands; ++i) {
      const void* value = noData.getSampleValueAddr(pixel.getSample(i).getSourceBandIndex());
      if (!value) {
        m_valid = false;
        return;
      }
      std::memcpy(&m_values[i], value, sizeof(T));
    }
  }

  bool valid() const { return m_valid; }

  bool isEmpty(const BandRows<T>& rows, unsigned c) const {
    for (unsigned short b = 0; b < m_numBands; ++b) {
      if (!(rows[b][c] == m_values[b])) return false;
    }
    return true;
  }

  double distance(const BandRows<T>& rows, unsigned c) const {
    double sum = 0.0;
    for (unsigned short b = 0; b < m_numBands; ++b) {
      const double d = difference<T>(m_values[b], rows[b][c]);
      sum += d * d;
    }
    return sum;
  }

private:
  unsigned short m_numBands;
  std::vector<T> m_values;
  bool m_valid = false;
};

// Empty when the alpha sample (the last band) is at most the threshold.
template <class T>
class PIXELREP_ALPHA {
public:
  PIXELREP_ALPHA(const KXIPixel& pixel, double min, double max, double x)
      : m_numBands(pixel.getNumBands()), m_alphaBand(static_cast<unsigned short>(pixel.getNumBands() - 1)) {
    const double t = min * x + (1.0 - x) * max;
    if constexpr (std::is_floating_point_v<T>) {
      m_threshold = static_cast<T>(static_cast<float>(t));
    } else {
      m_threshold = static_cast<T>(std::trunc(t));  // t lies within the type's range
    }
  }

  bool isEmpty(const BandRows<T>& rows, unsigned c) const { return rows[m_alphaBand][c] <= m_threshold; }

  double distance(const BandRows<T>& rows, unsigned c) const {
    const double d = difference<T>(rows[m_alphaBand][c], m_threshold);
    return d * d;
  }

private:
  unsigned short m_numBands;
  unsigned short m_alphaBand;
  T m_threshold;
};

template <class T, class S, class D>
class HARD_COPIER {
public:
  HARD_COPIER(const S& src, const D&) : m_src(src) {}
  bool isValid(const BandRows<T>& src, const BandRows<T>&, unsigned c) const { return !m_src.isEmpty(src, c); }

private:
  const S& m_src;
};

template <class T, class S, class D>
class FUZZY_COPIER {
public:
  FUZZY_COPIER(const S& src, const D& dst, double h) : m_src(&src), m_dst(&dst), m_h(h) {}
  bool isValid(const BandRows<T>& src, const BandRows<T>& dst, unsigned c) const {
    if (m_src->isEmpty(src, c)) return false;
    if (m_dst->isEmpty(dst, c)) return true;
    const double dS = m_src->distance(src, c);
    const double dD = m_dst->distance(dst, c);
    return dS > m_h || m_h > dD || dS > 2.0 * dD;
  }

private:
  const S* m_src;
  const D* m_dst;
  double m_h;
};

template <class T>
void rowPointers(const KXISceneBuffer& buffer, unsigned r, BandRows<T>& rows) {
  for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
    rows[b] = static_cast<const T*>(buffer.getBandData(b)) + size_t{r} * buffer.getTotalNumCols();
  }
}

template <class T, class Copier>
KX_STATUS doBuildMask(const KXISceneBuffer& dst, const KXISceneBuffer& src, unsigned numCols, unsigned numRows,
                      const Copier& copier, KXIMask& mask) {
  BandRows<T> srcRows, dstRows;
  try {
    srcRows.resize(src.getNumBands());
    dstRows.resize(dst.getNumBands());
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  KXIMaskHelper helper;
  for (unsigned r = 0; r < numRows; ++r) {
    rowPointers(src, r, srcRows);
    rowPointers(dst, r, dstRows);
    helper.beginRow();
    bool open = false;
    unsigned start = 0;
    for (unsigned c = 0; c < numCols; ++c) {
      const bool valid = copier.isValid(srcRows, dstRows, c);
      if (valid && !open) {
        start = c;
        open = true;
      } else if (!valid && open) {
        helper.addRun(static_cast<int32_t>(start), static_cast<int32_t>(c - 1));
        open = false;
      }
    }
    if (open) helper.addRun(static_cast<int32_t>(start), static_cast<int32_t>(numCols - 1));
    mask.setRow(r, helper.endRow());
  }
  return KX_STS_Success;
}

struct MaskRequest {
  KXIPixelFillMethod fillMethod;
  double h;
  double x;
  const KXISceneBuffer& dst;
  const KXIPixel* dstNoData;
  const KXISceneBuffer& src;
  const KXIPixel* srcNoData;
  unsigned numCols;
  unsigned numRows;
  KXIMask& mask;
};

template <class T, class S, class D>
KX_STATUS runCopier(const MaskRequest& q, const S& srcRep, const D& dstRep) {
  if (q.fillMethod == KXI_PIXELFILL_HARD) {
    return doBuildMask<T>(q.dst, q.src, q.numCols, q.numRows, HARD_COPIER<T, S, D>(srcRep, dstRep), q.mask);
  }
  return doBuildMask<T>(q.dst, q.src, q.numCols, q.numRows, FUZZY_COPIER<T, S, D>(srcRep, dstRep, q.h), q.mask);
}

template <class T, class S>
KX_STATUS withDestination(const MaskRequest& q, const S& srcRep, double min, double max) {
  const KXIPixel& dstPixel = q.dst.getPixelProps();
  if (dstPixel.hasAlphaBand()) {
    return runCopier<T>(q, srcRep, PIXELREP_ALPHA<T>(dstPixel, min, max, q.x));
  }
  if (q.dstNoData) {
    PIXELREP_NODATA<T> dstRep(dstPixel, *q.dstNoData);
    if (!dstRep.valid()) return KX_STS_BandCountImpedanceMismatch;
    return runCopier<T>(q, srcRep, dstRep);
  }
  return runCopier<T>(q, srcRep, PIXELREP_CONST<T, true>());
}

template <class T>
KX_STATUS buildForType(const MaskRequest& q, KXIDataType type) {
  const double min = KXIUtils::getMinValue(type);
  const double max = KXIUtils::getMaxValue(type);
  const KXIPixel& srcPixel = q.src.getPixelProps();
  if (srcPixel.hasAlphaBand()) {
    return withDestination<T>(q, PIXELREP_ALPHA<T>(srcPixel, min, max, q.x), min, max);
  }
  PIXELREP_NODATA<T> srcRep(srcPixel, *q.srcNoData);
  if (!srcRep.valid()) return KX_STS_BandCountImpedanceMismatch;
  return withDestination<T>(q, srcRep, min, max);
}

}  // namespace

KX_STATUS KXISceneBuffer::buildMask(KXIPixelFillMethod fillMethod, double mag, double threshold, bool blend,
                                    const KXISceneBuffer& dst, const KXIPixel* dstNoData, const KXISceneBuffer& src,
                                    const KXIPixel* srcNoData, KXIMask& mask) {
  const KXIPixel& srcPixel = src.getPixelProps();
  const KXIPixel& dstPixel = dst.getPixelProps();
  const bool srcCanBeEmpty = srcPixel.hasAlphaBand() || srcNoData;
  const bool maskMethod = fillMethod == KXI_PIXELFILL_HARD || fillMethod == KXI_PIXELFILL_FUZZY;
  if (!srcCanBeEmpty && maskMethod) return KX_STS_BadFunctionParameter;

  const unsigned numRows = std::min(dst.getNumRows(), src.getNumRows());
  const unsigned numCols = std::min(dst.getNumCols(), src.getNumCols());
  KX_STATUS status = mask.init(numRows);
  if (status != KX_STS_Success) return status;

  // Lower magnifications blur emptiness into neighbouring pixels: the fuzzy test
  // grows more tolerant, up to four times at magnification 0.
  const double f = mag > 1.0 ? 1.0 : std::sqrt((16.0 / 15.0) / (mag + 1.0 / 15.0));

  status = dst.checkImpedance(srcPixel);
  if (status != KX_STS_Success) return status;

  const double x = blend ? 1.0 : 0.5;
  const double h = std::min(dstPixel.getNumBands(), srcPixel.getNumBands()) * (f * threshold);
  const KXIDataType type = dstPixel.getDataType();
  if (!srcCanBeEmpty || !maskMethod) return KX_STS_BadFunctionParameter;
  // 32-bit integer and 64-bit float buffers get no validity mask.
  if (type != KXI_DATATYPE_UINT8 && type != KXI_DATATYPE_SINT8 && type != KXI_DATATYPE_UINT16 &&
      type != KXI_DATATYPE_SINT16 && type != KXI_DATATYPE_FLOAT32) {
    return KX_STS_BadFunctionParameter;
  }
  // Both buffers' planes are read as the destination's type: a source alpha band of
  // another width would be read past its end.
  if (srcPixel.getDataType() != type) return KX_STS_DatatypeImpedanceMismatch;

  const MaskRequest q{fillMethod, h, x, dst, dstNoData, src, srcNoData, numCols, numRows, mask};
  switch (type) {
    case KXI_DATATYPE_UINT8: return buildForType<uint8_t>(q, type);
    case KXI_DATATYPE_SINT8: return buildForType<int8_t>(q, type);
    case KXI_DATATYPE_UINT16: return buildForType<uint16_t>(q, type);
    case KXI_DATATYPE_SINT16: return buildForType<int16_t>(q, type);
    default: return buildForType<float>(q, type);
  }
}

}  // namespace Kestrimond
