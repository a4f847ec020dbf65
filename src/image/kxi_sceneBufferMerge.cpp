// Writing one scene buffer into another: band copies under a mask, alpha compositing
// "over" the destination, and merges that combine a mask source with the validity
// mask of the pixel data.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "image/kxi_mask.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"

namespace Kestrimond {

namespace {

// v limited to [lo, hi] and truncated toward zero, defined for every double (NaN
// gives lo) before the conversion to T.
template <class T>
T limitTruncate(double v, double lo, double hi) {
  if (!(v >= lo)) return static_cast<T>(lo);
  if (v > hi) return static_cast<T>(hi);
  return static_cast<T>(std::trunc(v));
}

// Composites src "over" dst across the top-left overlap, under mask when given.
// Integer samples normalise alpha to [0, 1] through the type's limits; floating
// samples take alpha as it stands, limited to [0, 1]. A missing alpha band counts as
// fully opaque: straight on the source side, premultiplied on the destination side.
// Works without any allocation: the constant alpha of a missing band is one value
// read with a row stride of 0.
template <class T>
void blendData(const KXISceneBuffer& src, KXISceneBuffer& dst, const KXIMask* mask, T min, T max) {
  // Products are formed in single precision, except for 64-bit float samples.
  using P = std::conditional_t<std::is_same_v<T, double>, double, float>;
  constexpr bool integral = std::is_integral_v<T>;

  const unsigned numCols = std::min(dst.getNumCols(), src.getNumCols());
  const unsigned numRows = std::min(dst.getNumRows(), src.getNumRows());
  const KXIPixel& srcPixel = src.getPixelProps();
  const KXIPixel& dstPixel = dst.getPixelProps();

  const T opaque = max;
  const bool srcAlpha = srcPixel.hasAlphaBand();
  const bool dstAlpha = dstPixel.hasAlphaBand();
  const bool srcPremultiplied = srcAlpha && srcPixel.hasPreMultipliedAlphaBand();
  const bool dstStraight = dstAlpha && !dstPixel.hasPreMultipliedAlphaBand();
  const T* srcAlphaPlane = srcAlpha ? static_cast<const T*>(src.getBandData(srcPixel.getNumBands() - 1)) : &opaque;
  const size_t srcAlphaStride = srcAlpha ? src.getTotalNumCols() : 0;
  T* dstAlphaPlane = dstAlpha ? static_cast<T*>(dst.getBandData(dstPixel.getNumBands() - 1)) : nullptr;
  const unsigned short numColorBands = dstAlpha ? dstPixel.getNumBands() - 1 : dstPixel.getNumBands();

  const float fmin = static_cast<float>(min);
  const float fmax = static_cast<float>(max);
  const KXIMask::Run allColumns{0, static_cast<int32_t>(std::min<unsigned>(numCols, INT32_MAX) - 1)};

  for (unsigned r = 0; r < numRows; ++r) {
    const KXIMask::Run* run = &allColumns;
    const KXIMask::Run* runEnd = numCols > 0 ? &allColumns + 1 : &allColumns;
    if (mask) {
      // Rows beyond the mask are empty: nothing of them is written.
      const KXIMask::Row* maskRow = mask->getRow(r);
      if (!maskRow) continue;
      run = maskRow->begin(0);
      runEnd = maskRow->end();
    }
    const T* srcAlphaRow = srcAlphaPlane + r * srcAlphaStride;
    T* dstAlphaRow = dstAlpha ? dstAlphaPlane + size_t{r} * dst.getTotalNumCols() : nullptr;
    const size_t srcRowOffset = size_t{r} * src.getTotalNumCols();
    const size_t dstRowOffset = size_t{r} * dst.getTotalNumCols();

    for (; run != runEnd; ++run) {
      const int64_t first = std::max<int64_t>(run->start, 0);
      const int64_t last = std::min<int64_t>(run->end, int64_t{numCols} - 1);
      for (int64_t c = first; c <= last; ++c) {
        const T as = srcAlpha ? srcAlphaRow[c] : opaque;
        const T ad = dstAlpha ? dstAlphaRow[c] : opaque;
        float alphaS, alphaD;
        if constexpr (integral) {
          alphaS = (static_cast<float>(as) - fmin) / (fmax - fmin);
          alphaD = (static_cast<float>(ad) - fmin) / (fmax - fmin);
        } else {
          alphaS = std::clamp(static_cast<float>(as), 0.0f, 1.0f);
          alphaD = std::clamp(static_cast<float>(ad), 0.0f, 1.0f);
          if (std::isnan(alphaS)) alphaS = 0.0f;
          if (std::isnan(alphaD)) alphaD = 0.0f;
        }
        const float k = 1.0f - alphaS;
        const float alphaO = alphaD * k + alphaS;
        const float aoUnits = alphaO * fmax + (1.0f - alphaO) * fmin;
        double aoLimit;
        T ao;
        if constexpr (integral) {
          ao = limitTruncate<T>(aoUnits, static_cast<double>(min), static_cast<double>(max));
          aoLimit = static_cast<double>(ao);
        } else {
          ao = static_cast<T>(alphaO);
          aoLimit = 0.0;
        }

        for (unsigned short j = 0; j < numColorBands; ++j) {
          const T cs = static_cast<const T*>(src.getBandData(j))[srcRowOffset + c];
          T& cdRef = static_cast<T*>(dst.getBandData(j))[dstRowOffset + c];
          const P pk = static_cast<P>(k);
          const P cd = static_cast<P>(cdRef);
          double result;
          if (!dstStraight) {
            result = srcPremultiplied ? static_cast<double>(cs) + static_cast<double>(pk * cd)
                                      : static_cast<double>(static_cast<P>(alphaS) * static_cast<P>(cs)) +
                                            static_cast<double>(pk * cd);
          } else {
            const P faded = (pk * cd) * static_cast<P>(alphaD);
            result = srcPremultiplied ? static_cast<double>(cs) + static_cast<double>(faded)
                                      : static_cast<double>(faded) +
                                            static_cast<double>(static_cast<P>(alphaS) * static_cast<P>(cs));
          }
          T stored;
          if constexpr (integral) {
            stored = limitTruncate<T>(result, static_cast<double>(min), aoLimit);
          } else {
            stored = static_cast<T>(static_cast<float>(result));
          }
          // A straight destination holds colour divided by its alpha again; nearly
          // transparent results keep the premultiplied value.
          if (dstStraight && static_cast<double>(alphaO) > 0.00392) {
            if constexpr (integral) {
              stored = limitTruncate<T>(static_cast<double>(static_cast<float>(stored) / alphaO),
                                        static_cast<double>(min), static_cast<double>(max));
            } else if constexpr (std::is_same_v<T, float>) {
              stored = stored / alphaO;
            } else {
              stored = stored / static_cast<double>(alphaO);
            }
          }
          cdRef = stored;
        }
        if (dstAlpha) dstAlphaRow[c] = ao;
      }
    }
  }
}

}  // namespace

KX_STATUS KXISceneBuffer::importData(const KXIMask* mask, const KXISceneBuffer& src, bool blend) {
  KX_STATUS status = checkImpedance(src.getPixelProps());
  if (status != KX_STS_Success) return status;
  const KXIPixel& srcPixel = src.getPixelProps();

  if (blend && (srcPixel.hasAlphaBand() || m_pixel->hasAlphaBand())) {
    const KXIDataType type = srcPixel.getDataType();
    if (type == KXI_DATATYPE_INVALID || type > KXI_DATATYPE_FLOAT64) return KX_STS_UnsupportedDatatype;
    // Both buffers are walked as the source's type; an alpha band of another width
    // would be read or written past its plane.
    if (m_pixel->getDataType() != type) return KX_STS_DatatypeImpedanceMismatch;
    switch (type) {
      case KXI_DATATYPE_UINT8: blendData<uint8_t>(src, *this, mask, 0, UINT8_MAX); break;
      case KXI_DATATYPE_SINT8: blendData<int8_t>(src, *this, mask, INT8_MIN, INT8_MAX); break;
      case KXI_DATATYPE_UINT16: blendData<uint16_t>(src, *this, mask, 0, UINT16_MAX); break;
      case KXI_DATATYPE_SINT16: blendData<int16_t>(src, *this, mask, INT16_MIN, INT16_MAX); break;
      case KXI_DATATYPE_UINT32: blendData<uint32_t>(src, *this, mask, 0, UINT32_MAX); break;
      case KXI_DATATYPE_SINT32: blendData<int32_t>(src, *this, mask, INT32_MIN, INT32_MAX); break;
      case KXI_DATATYPE_FLOAT32: blendData<float>(src, *this, mask, 0.0f, 1.0f); break;
      default: blendData<double>(src, *this, mask, 0.0, 1.0); break;
    }
    return KX_STS_Success;
  }

  const unsigned short bands = std::min(m_numBands, src.getNumBands());
  // A band pair of different sample widths (an alpha band the impedance check does
  // not look at) would be copied past the narrower plane.
  for (unsigned short i = 0; i < bands; ++i) {
    if (sampleSize(i) != src.sampleSize(i)) return KX_STS_DatatypeImpedanceMismatch;
  }
  for (unsigned short i = 0; i < bands; ++i) {
    status = importDataBand(i, src, i, mask);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS KXISceneBuffer::importData(const KXISceneBuffer& src) { return importData(nullptr, src, false); }

KX_STATUS KXISceneBuffer::mergeData(KXIPixelFillMethod fillMethod, const KXISceneBuffer& src, const KXIPixel* srcNoData,
                                    const KXIPixel* dstNoData, KXIMaskSource* maskSource, const KXIScene& scene,
                                    double threshold, bool blend) {
  KX_STATUS status = checkImpedance(src.getPixelProps());
  if (status != KX_STS_Success) return status;

  KXIMask sourceMask;
  if (maskSource) {
    status = maskSource->getMask(scene, sourceMask);
    if (status != KX_STS_Success) return status;
  }
  const KXIMask* regionMask = maskSource ? &sourceMask : nullptr;

  if (!src.getPixelProps().hasAlphaBand() && !srcNoData) {
    // The source has no empty pixels: the fill method plays no part.
    return importData(regionMask, src, blend);
  }
  switch (fillMethod) {
    case KXI_PIXELFILL_HARD:
    case KXI_PIXELFILL_FUZZY: {
      KXIMask validMask;
      status = buildMask(fillMethod, scene.getMag(), threshold, blend, *this, dstNoData, src, srcNoData, validMask);
      if (status != KX_STS_Success) return status;
      if (!regionMask) return importData(&validMask, src, blend);
      KXIMask both;
      status = both.intersection(sourceMask, validMask);
      if (status != KX_STS_Success) return status;
      return importData(&both, src, blend);
    }
    case KXI_PIXELFILL_NO_MASK:
      return importData(regionMask, src, blend);
    default:
      return KX_STS_InvalidArgument;
  }
}

KX_STATUS KXISceneBuffer::mergeData(KXIPixelFillMethod fillMethod, const KXISceneBuffer& src, const KXIPixel* srcNoData,
                                    const KXIPixel* dstNoData, double mag, double threshold, bool blend) {
  const KXIScene scene(0.0, 0.0, src.getNumCols(), src.getNumRows(), mag);
  return mergeData(fillMethod, src, srcNoData, dstNoData, nullptr, scene, threshold, blend);
}

}  // namespace Kestrimond
