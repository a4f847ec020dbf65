/*
 * Rescales decoded samples band by band from one value range to another, as a stage in a chain of
 * image stages. The initialize overloads all end in the first one, which copies the four bound
 * pixels, publishes the resulting pixel type and range, and has updateMods work out m_mods. That
 * field then steers decoding: zero hands requests straight to the previous stage, while other
 * values make decodeStrip read into a temporary buffer and convert it with transformBuffer. Single
 * pixels such as background and no-data go through the same transformBuffer, so they stay
 * consistent with the image samples. Initialization must succeed before decoding, and decodeBegin
 * must precede decodeStrip because it stores the band selection.
 */
#include "apps/export/kxi_dynamicRangeFilter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "filters/kxi_filterStatus.h"
#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// The same five types appear in the switches of transformTo and transformBuffer. A type added here
// alone would pass the early checks and then fail at the first conversion.
bool isTransformable(KXIDataType type) {
  return type == KXI_DATATYPE_UINT8 || type == KXI_DATATYPE_SINT8 || type == KXI_DATATYPE_UINT16 ||
         type == KXI_DATATYPE_SINT16 || type == KXI_DATATYPE_FLOAT32;
}

// One band, rows advancing by each buffer's own stride. Integer destinations use
// single-precision scale and offset and round half up; the clamp happens before the
// conversion, and a NaN (from a NaN input) clamps to the minimum.
template <class S, class D>
void transformBand(const S* src, size_t srcStride, D* dst, size_t dstStride, uint32_t cols, uint32_t rows,
                   double sMin, double sMax, double dMin, double dMax) {
  // Floating destinations keep fractions, so this branch works in double and does not round. Both
  // branches divide by the width of the source range, so sMax must differ from sMin.
  if constexpr (std::is_floating_point_v<D>) {
    const double scale = (dMax - dMin) / (sMax - sMin);
    const double offset = dMin - sMin * scale;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < cols; ++c) {
        double v = scale * double(src[r * srcStride + c]) + offset;
        // The negated comparison is deliberate: every comparison with NaN is false, so v < dMin
        // would let a NaN through, whereas this form turns it into dMin.
        if (!(v >= dMin)) v = dMin;
        if (v > dMax) v = dMax;
        dst[r * dstStride + c] = D(v);
      }
    }
  } else {
    // Single precision represents every 8-bit and 16-bit sample exactly, so the conversion of the
    // input loses nothing here; rounding can only enter through scale and offset.
    const float fsMin = float(sMin), fsMax = float(sMax), fdMin = float(dMin), fdMax = float(dMax);
    const float scale = (fdMax - fdMin) / (fsMax - fsMin);
    const float offset = fdMin - fsMin * scale;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < cols; ++c) {
        // Mapping 0..2047 onto 0..255 gives a scale of about 0.12457, so 1000 becomes 124.57, then
        // 125.07 after adding one half, and floor yields 125. Using floor instead of a cast keeps
        // halves going upwards below zero too: -2.5 becomes -2.
        float v = std::floor(scale * float(src[r * srcStride + c]) + offset + 0.5f);
        if (!(v >= fdMin)) v = fdMin;
        if (v > fdMax) v = fdMax;
        dst[r * dstStride + c] = D(v);
      }
    }
  }
}

// Second half of the type dispatch: S is already fixed by transformBuffer, and dstType picks D
// here. The cast of dst relies on dstType being the real sample type of that band. A false result
// means that nothing was written.
template <class S>
bool transformTo(KXIDataType dstType, const S* src, size_t srcStride, void* dst, size_t dstStride, uint32_t cols,
                 uint32_t rows, double sMin, double sMax, double dMin, double dMax) {
  switch (dstType) {
    case KXI_DATATYPE_UINT8:
      transformBand(src, srcStride, static_cast<uint8_t*>(dst), dstStride, cols, rows, sMin, sMax, dMin, dMax);
      return true;
    case KXI_DATATYPE_SINT8:
      transformBand(src, srcStride, static_cast<int8_t*>(dst), dstStride, cols, rows, sMin, sMax, dMin, dMax);
      return true;
    case KXI_DATATYPE_UINT16:
      transformBand(src, srcStride, static_cast<uint16_t*>(dst), dstStride, cols, rows, sMin, sMax, dMin, dMax);
      return true;
    case KXI_DATATYPE_SINT16:
      transformBand(src, srcStride, static_cast<int16_t*>(dst), dstStride, cols, rows, sMin, sMax, dMin, dMax);
      return true;
    case KXI_DATATYPE_FLOAT32:
      transformBand(src, srcStride, static_cast<float*>(dst), dstStride, cols, rows, sMin, sMax, dMin, dMax);
      return true;
    default: return false;
  }
}

// Takes just the colour space and band count from shape; its sample values and data type are not
// used.
KXIPixel typeRangePixel(const KXIPixel& shape, KXIDataType type, bool max) {
  KXIPixel pixel(shape.getColorSpace(), shape.getNumBands(), type);
  if (max) pixel.setSampleValuesToMax();
  else pixel.setSampleValuesToMin();
  return pixel;
}

}  // namespace

KXIDynamicRangeFilter* KXIDynamicRangeFilter::create() { return new (std::nothrow) KXIDynamicRangeFilter(); }

// A selection is still held here if decoding began but decodeEnd was not reached.
KXIDynamicRangeFilter::~KXIDynamicRangeFilter() { delete[] m_bandSelection; }

// The other overloads and push rely on this one for validation. The bounds are copied into pixels
// owned by the filter, so callers may pass temporaries. A failure part way leaves the members set
// so far in place, and the filter is then not ready for decoding.
KX_STATUS KXIDynamicRangeFilter::initialize(KXIImageStage* previous, const KXIPixel* srcMin, const KXIPixel* srcMax,
                                            const KXIPixel& dstMin, const KXIPixel& dstMax) {
  KX_STATUS status = init(previous);
  if (status != KX_STS_Success) return status;
  if (previous == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  try {
    m_srcMin = std::make_unique<KXIPixel>(srcMin != nullptr ? *srcMin : previous->getMinDynamicRange());
    m_srcMax = std::make_unique<KXIPixel>(srcMax != nullptr ? *srcMax : previous->getMaxDynamicRange());
    m_dstMin = std::make_unique<KXIPixel>(dstMin);
    m_dstMax = std::make_unique<KXIPixel>(dstMax);
    // Each destination band needs a maximum strictly above its minimum. The negated test refuses
    // equal bounds, such as 0..0, and NaN bounds as well.
    for (unsigned short b = 0; b < m_dstMin->getNumBands(); ++b)
      if (!(m_dstMax->getSample(b).getValueAsDouble() > m_dstMin->getSample(b).getValueAsDouble()))
        return KXUtilStatusData::push(KX_STS_InvalidDynamicRange);
    // An unusable source range is replaced rather than refused, which keeps the division in
    // transformBand away from zero. One bad band resets the bounds of all bands to the full range
    // of their type, so the loop can stop there: 8-bit unsigned bounds of 0..0 become 0..255.
    for (unsigned short b = 0; b < m_srcMin->getNumBands(); ++b) {
      if (!(m_srcMax->getSample(b).getValueAsDouble() > m_srcMin->getSample(b).getValueAsDouble())) {
        m_srcMin->setSampleValuesToMin();
        m_srcMax->setSampleValuesToMax();
        break;
      }
    }
    if (!isTransformable(previous->getDataType())) return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
    // Bounds must cover every band the buffers may ask for.
    if (m_srcMin->getNumBands() < previous->getNumBands() || m_srcMax->getNumBands() < previous->getNumBands() ||
        m_dstMin->getNumBands() < previous->getNumBands() || m_dstMax->getNumBands() < previous->getNumBands())
      return reportFilterStatus(KX_STS_FilterInvalidArgument);
    // The destination pixel also defines what this stage reports as its pixel properties, so later
    // stages see the destination data type. updateMods takes its band count from them.
    status = setPixelProps(*m_dstMin);
    if (status != KX_STS_Success) return status;
    // The published range is the previous stage's range sent through the mapping, not simply the
    // destination bounds. With source bounds 0..2047, destination 0..255 and a previous range of
    // 0..1023, the upper end is 127.4, so an integer output reports 0..127.
    KXIPixel outMin(*m_dstMin), outMax(*m_dstMax);
    status = transformPixel(*m_srcMin, *m_srcMax, previous->getMinDynamicRange(), *m_dstMin, *m_dstMax, outMin);
    if (status == KX_STS_Success)
      status = transformPixel(*m_srcMin, *m_srcMax, previous->getMaxDynamicRange(), *m_dstMin, *m_dstMax, outMax);
    if (status == KX_STS_Success) status = setDynamicRange(outMin, outMax);
    // The background must undergo the same mapping as the samples, or it would no longer match
    // them in type and value.
    if (status == KX_STS_Success && previous->getBackgroundPixel() != nullptr) {
      KXIPixel out(*m_dstMin);
      status = transformPixel(*m_srcMin, *m_srcMax, *previous->getBackgroundPixel(), *m_dstMin, *m_dstMax, out);
      if (status == KX_STS_Success) status = setBackgroundPixel(&out);
    }
    // Likewise for no-data: samples equal to the old marker come out equal to the new one, so
    // comparisons after this stage still find them.
    if (status == KX_STS_Success && previous->getNoDataPixel() != nullptr) {
      KXIPixel out(*m_dstMin);
      status = transformPixel(*m_srcMin, *m_srcMax, *previous->getNoDataPixel(), *m_dstMin, *m_dstMax, out);
      if (status == KX_STS_Success) status = setNoDataPixel(&out);
    }
    if (status != KX_STS_Success) return status;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Runs last because it reads both the stored bounds and the pixel properties set above.
  updateMods();
  return KX_STS_Success;
}

// The null check cannot be left to the first overload, since previous is dereferenced here to find
// the type and the shape. An invalid type means that only the range changes and the data type
// stays.
KX_STATUS KXIDynamicRangeFilter::initialize(KXIImageStage* previous, const KXIPixel* srcMin, const KXIPixel* srcMax,
                                            KXIDataType type) {
  if (previous == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  const KXIDataType dstType = type == KXI_DATATYPE_INVALID ? previous->getDataType() : type;
  try {
    const KXIPixel& shape = previous->getPixelProps();
    return initialize(previous, srcMin, srcMax, typeRangePixel(shape, dstType, false),
                      typeRangePixel(shape, dstType, true));
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// Ignores the range the previous stage reports and uses the limits of its type. The two source
// pixels are locals, which works because the first overload copies them before returning.
KX_STATUS KXIDynamicRangeFilter::initialize(KXIImageStage* previous, KXIDataType type) {
  if (previous == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  try {
    const KXIPixel& shape = previous->getPixelProps();
    const KXIPixel srcMin = typeRangePixel(shape, previous->getDataType(), false);
    const KXIPixel srcMax = typeRangePixel(shape, previous->getDataType(), true);
    return initialize(previous, &srcMin, &srcMax, type);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// Needs an earlier successful initialize, because it assigns into the pixels allocated there.
// m_mods is refreshed since new bounds can turn a pass-through into a real conversion or the
// reverse.
KX_STATUS KXIDynamicRangeFilter::setSrcMinMax(const KXIPixel& min, const KXIPixel& max) {
  *m_srcMin = min;
  *m_srcMax = max;
  updateMods();
  return KX_STS_Success;
}

KX_STATUS KXIDynamicRangeFilter::setDstMinMax(const KXIPixel& min, const KXIPixel& max) {
  *m_dstMin = min;
  *m_dstMax = max;
  updateMods();
  return KX_STS_Success;
}

// Rebuilds m_mods from the bounds. Equal types and bounds within 0.00001 in every band leave it
// zero, which makes decoding bypass the conversion. Going from 16-bit 0..2047 to 8-bit 0..255 sets
// both flags; 16-bit 0..2047 to 16-bit 0..65535 sets only the colour flag.
void KXIDynamicRangeFilter::updateMods() {
  m_mods = 0;
  for (unsigned short b = 0; b < getPixelProps().getNumBands(); ++b) {
    if (m_srcMax->getSample(b).getDataType() != m_dstMax->getSample(b).getDataType())
      m_mods |= KXI_MODIFICATION_CHANGED_DATATYPE;
    if (std::fabs(m_srcMax->getSample(b).getValueAsDouble() - m_dstMax->getSample(b).getValueAsDouble()) > 0.00001 ||
        std::fabs(m_srcMin->getSample(b).getValueAsDouble() - m_dstMin->getSample(b).getValueAsDouble()) > 0.00001)
      m_mods |= KXI_MODIFICATION_ALTERED_COLOR;
  }
}

// On success the caller's pointer is replaced by the new filter; if nothing needs converting it is
// left alone. On failure stage still holds the old stage, and the unfinished filter is released.
KX_STATUS KXIDynamicRangeFilter::push(KXIImageStage*& stage, const KXIPixel& pixel, bool checkRange) {
  if (stage == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  if (pixel.getDataType() == stage->getDataType() && (!checkRange || stage->isNaturalDynamicRange()))
    return KX_STS_Success;
  KXIDynamicRangeFilter* filter = create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  // The stage's reported range is stretched over the full range of the target type, so a 16-bit
  // stage reporting 0..2047 fills 0..255 when pushed to 8 bits.
  const KX_STATUS status =
      filter->initialize(stage, &stage->getMinDynamicRange(), &stage->getMaxDynamicRange(), pixel.getDataType());
  if (status != KX_STS_Success) {
    filter->release();
    return status;
  }
  // The caller's reference to the old stage is given up only now, after initialize has succeeded.
  stage->release();
  stage = filter;
  return KX_STS_Success;
}

// Presents both pixels as 1 x 1 images whose planes point at the pixels' own sample storage, so
// the result lands directly in out. The data type of out decides the conversion, which is why
// initialize builds its out pixels as copies of the destination minimum.
KX_STATUS KXIDynamicRangeFilter::transformPixel(const KXIPixel& srcMin, const KXIPixel& srcMax, const KXIPixel& in,
                                                const KXIPixel& dstMin, const KXIPixel& dstMax, KXIPixel& out) {
  try {
    std::unique_ptr<void*[]> inPlanes(new void*[in.getNumBands() + 1]);
    std::unique_ptr<void*[]> outPlanes(new void*[out.getNumBands() + 1]);
    for (unsigned short b = 0; b < in.getNumBands(); ++b) inPlanes[b] = const_cast<void*>(in.getSampleValueAddr(b));
    for (unsigned short b = 0; b < out.getNumBands(); ++b)
      outPlanes[b] = const_cast<void*>(out.getSampleValueAddr(b));
    const KXISceneBuffer src(in, 1, 1, inPlanes.get());
    KXISceneBuffer dst(out, 1, 1, outPlanes.get());
    return transformBuffer(srcMin, srcMax, src, dstMin, dstMax, dst, 1, 1);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIDynamicRangeFilter::transformBuffer(const KXIPixel& srcMin, const KXIPixel& srcMax,
                                                 const KXISceneBuffer& src, const KXIPixel& dstMin,
                                                 const KXIPixel& dstMax, KXISceneBuffer& dst, uint32_t numCols,
                                                 uint32_t numRows) {
  // Two band numbers are in play: b is the position inside the buffers, k the band of the full
  // image, which selects the bounds. If a caller asks for bands 2 and 0, buffer band 0 must be
  // scaled with the bounds of band 2.
  for (unsigned short b = 0; b < dst.getNumBands(); ++b) {
    if (b >= src.getNumBands()) return reportFilterStatus(KX_STS_FilterInvalidArgument);
    const unsigned short k = dst.getSourceBandIndex(b);
    if (k >= srcMin.getNumBands() || k >= srcMax.getNumBands() || k >= dstMin.getNumBands() ||
        k >= dstMax.getNumBands())
      return reportFilterStatus(KX_STS_FilterInvalidArgument);
    const double sMin = srcMin.getSample(k).getValueAsDouble(), sMax = srcMax.getSample(k).getValueAsDouble();
    const double dMin = dstMin.getSample(k).getValueAsDouble(), dMax = dstMax.getSample(k).getValueAsDouble();
    const KXIDataType srcType = src.getPixelProps().getSample(b).getDataType();
    const KXIDataType dstType = dst.getPixelProps().getSample(b).getDataType();
    if (!isTransformable(srcType) || !isTransformable(dstType)) return reportFilterStatus(KX_STS_UnsupportedDatatypeTransform);
    // Strides count samples, not bytes, and cover the full allocated row, which can be wider than
    // the numCols converted.
    const size_t srcStride = src.getTotalNumCols(), dstStride = dst.getTotalNumCols();
    void* out = dst.getBandData(b);
    const void* in = src.getBandData(b);
    bool done = false;
    switch (srcType) {
      case KXI_DATATYPE_UINT8:
        done = transformTo(dstType, static_cast<const uint8_t*>(in), srcStride, out, dstStride, numCols, numRows, sMin,
                           sMax, dMin, dMax);
        break;
      case KXI_DATATYPE_SINT8:
        done = transformTo(dstType, static_cast<const int8_t*>(in), srcStride, out, dstStride, numCols, numRows, sMin,
                           sMax, dMin, dMax);
        break;
      case KXI_DATATYPE_UINT16:
        done = transformTo(dstType, static_cast<const uint16_t*>(in), srcStride, out, dstStride, numCols, numRows,
                           sMin, sMax, dMin, dMax);
        break;
      case KXI_DATATYPE_SINT16:
        done = transformTo(dstType, static_cast<const int16_t*>(in), srcStride, out, dstStride, numCols, numRows,
                           sMin, sMax, dMin, dMax);
        break;
      case KXI_DATATYPE_FLOAT32:
        done = transformTo(dstType, static_cast<const float*>(in), srcStride, out, dstStride, numCols, numRows, sMin,
                           sMax, dMin, dMax);
        break;
      default: break;
    }
    if (!done) return reportFilterStatus(KX_STS_UnsupportedDatatypeTransform);
  }
  return KX_STS_Success;
}

uint32_t KXIDynamicRangeFilter::getModifications(const KXIScene& scene) const {
  const KXIImageStage* previous = getPreviousStage();
  return (previous != nullptr ? previous->getModifications(scene) : 0) | m_mods;
}

// Scales the estimate down when samples shrink: a cost of 1000 from two-byte samples becomes 500
// for one-byte output. Wider output leaves it unchanged, and multiplying before dividing avoids
// losing the fraction.
int64_t KXIDynamicRangeFilter::getEncodingCost(const KXIScene& scene) const {
  const KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr) return 0;
  const int64_t cost = previous->getEncodingCost(scene);
  const int64_t outBytes = getPixelProps().getMaxBytesPerSample();
  const int64_t inBytes = previous->getPixelProps().getMaxBytesPerSample();
  return outBytes < inBytes && inBytes > 0 ? cost * outBytes / inBytes : cost;
}

// Asks the previous stage for the same bands, but in its own data type, as the caller's pixel
// describes the converted output.
KX_STATUS KXIDynamicRangeFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  if (m_mods == 0) return getPreviousStage()->readBegin(pixel, scene);
  // Clearing the pointer after the delete matters: if getBandSelection fails without setting it,
  // decodeEnd or the destructor would otherwise free the old array twice.
  delete[] m_bandSelection;
  m_bandSelection = nullptr;
  KX_STATUS status = pixel.getBandSelection(m_bandSelection);
  if (status != KX_STS_Success) return status;
  try {
    const KXIPixel request(getPreviousStage()->getPixelProps(), m_bandSelection, pixel.getNumBands());
    return getPreviousStage()->readBegin(request, scene);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// The caller's buffer has the output type, so source samples are first read into a temporary strip
// of the same size. The request is rebuilt from the selection kept by decodeBegin, so its bands
// line up with those of buffer.
KX_STATUS KXIDynamicRangeFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (m_mods == 0) return getPreviousStage()->readStrip(buffer, stripScene);
  try {
    const uint32_t cols = uint32_t(stripScene.getNumCols()), rows = uint32_t(stripScene.getNumRows());
    const KXIPixel request(getPreviousStage()->getPixelProps(), m_bandSelection, buffer.getNumBands());
    KXISceneBuffer temp(request, cols, rows);
    KX_STATUS status = getPreviousStage()->readStrip(temp, stripScene);
    if (status != KX_STS_Success) return status;
    return transformBuffer(*m_srcMin, *m_srcMax, temp, *m_dstMin, *m_dstMax, buffer, cols, rows);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// Serves both paths: in pass-through the pointer is normally null, and deleting null does nothing.
KX_STATUS KXIDynamicRangeFilter::decodeEnd() {
  delete[] m_bandSelection;
  m_bandSelection = nullptr;
  return getPreviousStage()->readEnd();
}

}  // namespace Kestrimond
