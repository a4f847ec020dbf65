/*
 * Adds an alpha band to the image of a previous stage and works out its values as strips are
 * decoded. setMode() settles how alpha is made and keeps a reference pixel for it: a constant, a
 * mask, a ramp, or a comparison of the samples with a no-data or background pixel. decodeBegin()
 * then starts the previous stage with the bands that mode needs, and decodeStrip() hands each
 * strip to the band-selected or the full-decode routine. The threshold modes carry a padded window
 * from one strip to the next, so their strips must be taken in order, from the top, after
 * decodeBegin().
 */
#include "filters/kxi_addAlphaFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "filters/kxi_filterStatus.h"
#include "image/kxi_mask.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// These modes compare the bands of the previous stage with the reference, so they need its full
// pixel even if the caller selected fewer bands. decodeBegin() and decodeStrip() both rely on this
// test and must agree on the answer.
bool isFullDecodeMode(int32_t mode) {
  return mode == 2 || mode == 3 || mode == 6 || mode == 7 || mode == 8 || mode == 9;
}

// Copying the bytes avoids any demand on the alignment of the value address. T must have the size
// and type of the stored sample, which is not checked here.
template <class T>
T typedValue(const KXISample& sample) {
  T v{};
  std::memcpy(&v, sample.getValueAddr(), sizeof(T));
  return v;
}

// Floating types need their own case because numeric_limits::min() is their smallest positive
// normal value, not their lowest. For int8_t the result is -128, so signed alpha uses the full
// range of the type.
template <class T>
constexpr T transparentValue() {
  if constexpr (std::is_floating_point_v<T>) return T(0);
  else return std::numeric_limits<T>::min();
}

// Floating alpha runs from 0 to 1 and integer alpha up to the type's maximum, such as 255 for
// uint8_t.
template <class T>
constexpr T opaqueValue() {
  if constexpr (std::is_floating_point_v<T>) return T(1);
  else return std::numeric_limits<T>::max();
}

// A double brought into the range of T by truncation (integers) before conversion.
template <class T>
T truncateTo(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    // The negated comparison also catches NaN, which ends as 0, as does a value too far below
    // zero.
    if (!(std::fabs(v) <= double(std::numeric_limits<T>::max()))) return v > 0 ? std::numeric_limits<T>::max() : T(0);
    return T(v);
  } else {
    // Written as a negation so that NaN lands here too. For uint8_t, NaN and -3 give 0, 300 gives
    // 255 and 12.9 gives 12.
    if (!(v >= double(std::numeric_limits<T>::lowest()))) return std::numeric_limits<T>::lowest();
    if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(std::trunc(v));
  }
}

// Planes of a strip: rows of `stride` samples; `planes` holds one plane per data band
// (the previous stage's bands), `alpha` the alpha plane.
template <class T>
struct StripPlanes {
  std::vector<T*> planes;
  T* alpha;
  size_t stride;
  unsigned cols;
  unsigned rows;
};

// Alpha of modes 2, 3, 8 and 9: transparent where every band equals the reference (a
// NaN never does), or lies within the tolerance of it.
template <class T>
void buildAlphaFromPixel(const StripPlanes<T>& s, T transparent, T opaque, T tolerance,
                         const std::vector<T>& reference) {
  const size_t bands = s.planes.size();
  // A reference with a different number of bands cannot be compared, so the alpha plane is left as
  // it was.
  if (reference.size() != bands) return;
  std::vector<T> lo, hi;
  try {
    lo.resize(bands);
    hi.resize(bands);
  } catch (const std::bad_alloc&) {
    return;
  }
  // A zero or negative tolerance means plain equality, and the bounds stay unused.
  const bool exact = !(tolerance > T(0));
  if (!exact) {
    // Bounds formed in double: reference +- tolerance may leave the type.
    for (size_t k = 0; k < bands; ++k) {
      const double f = double(reference[k]), t = double(tolerance);
      // The transparent and opaque values double as the limits of the type, which holds for
      // integers only. For uint8_t with reference 250 and tolerance 10, lo is 240, while hi
      // becomes 255 because 255 - 250 is less than 10.
      lo[k] = (f - double(transparent) < t) ? transparent : T(f - t);
      hi[k] = (double(opaque) - f < t) ? opaque : T(f + t);
    }
  }
  for (unsigned r = 0; r < s.rows; ++r) {
    T* alpha = s.alpha + size_t(r) * s.stride;
    for (unsigned c = 0; c < s.cols; ++c) {
      bool empty = true;
      for (size_t k = 0; k < bands && empty; ++k) {
        const T v = s.planes[k][size_t(r) * s.stride + c];
        empty = exact ? (v == reference[k]) : (v >= lo[k] && v <= hi[k]);
      }
      alpha[c] = empty ? transparent : opaque;
    }
  }
}

// Opaque is the larger of the two alpha values, so the maximum grows opaque areas and the minimum
// in ERODE shrinks them.
template <class T>
struct DILATE {
  static T apply(T a, T b) { return std::max(a, b); }
};
template <class T>
struct ERODE {
  static T apply(T a, T b) { return std::min(a, b); }
};

// 3 x 3 maximum (DILATE) or minimum (ERODE) over the clipped neighbourhood.
template <class OP, class T>
void doMask(const T* src, T* dst, unsigned cols, unsigned rows) {
  // Both buffers are packed at `cols` samples per row. They must be distinct, since the neighbours
  // of later pixels are still read from src after dst has been written.
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) {
      T v = src[size_t(r) * cols + c];
      const unsigned r0 = r > 0 ? r - 1 : 0, r1 = std::min(rows - 1, r + 1);
      const unsigned c0 = c > 0 ? c - 1 : 0, c1 = std::min(cols - 1, c + 1);
      for (unsigned rr = r0; rr <= r1; ++rr)
        for (unsigned cc = c0; cc <= c1; ++cc) v = OP::apply(v, src[size_t(rr) * cols + cc]);
      dst[size_t(r) * cols + c] = v;
    }
}

// The cast brings the result back to A, because negating a narrow integer promotes it to int.
template <class A>
A absOf(A v) {
  return v < A(0) ? A(-v) : v;
}

// Alpha of modes 6 and 7: a 3 x 3 test of each interior position of the padded
// buffer against the reference, then an opening and a closing of the mask.
template <class T, class A>
void buildAlphaFromThreshold(const StripPlanes<T>& s, const KXISceneBuffer& padded, T transparent, T opaque,
                             double threshold, const std::vector<T>& reference) {
  const unsigned C = padded.getNumCols(), R = padded.getNumRows();
  const size_t bands = padded.getNumBands();
  // Without at least 3 x 3 samples no position has a full neighbourhood; alpha is then left
  // untouched.
  if (C < 3 || R < 3 || reference.size() != bands) return;
  const unsigned mc = C - 2, mr = R - 2;
  // m is the mask of the interior, one pixel smaller than the padded buffer on each side, and n is
  // the second buffer for the morphology. Both start transparent, so a pixel that no band declares
  // opaque stays transparent.
  std::vector<T> m, n;
  try {
    m.assign(size_t(mc) * mr, transparent);
    n.assign(size_t(mc) * mr, transparent);
  } catch (const std::bad_alloc&) {
    return;
  }
  A t;
  if constexpr (std::is_floating_point_v<A>) {
    t = A(threshold);
  } else {
    // Within A's range before the conversion; doubled below, so half of it.
    const double limit = double(std::numeric_limits<A>::max()) / 4;
    // For int16_t the limit is 8191.75, so t is at most 8191 and its double, 16382, still fits.
    t = A(std::trunc(std::clamp(threshold, -limit, limit)));
  }
  // Integer thresholds halve with truncation: t = 5 gives half = 2 and twice = 10.
  const A half = std::is_floating_point_v<A> ? A(0.5 * t) : A(t / 2);
  const A twice = A(2 * t);
  const size_t stride = padded.getTotalNumCols();

  for (unsigned r = 1; r + 1 < R; ++r)
    for (unsigned c = 1; c + 1 < C; ++c) {
      bool opaqueHere = false;
      // One band is enough to make the pixel opaque, so the loop ends at the first that does.
      for (size_t k = 0; k < bands && !opaqueHere; ++k) {
        const T* p = static_cast<const T*>(padded.getBandData(static_cast<unsigned short>(k)));
        const T* above = p + size_t(r - 1) * stride;
        const T* own = p + size_t(r) * stride;
        const T* below = p + size_t(r + 1) * stride;
        // The samples are moved to the signed type A first, so that differences may go below zero
        // even for unsigned T.
        const A f = A(reference[k]);
        const A ul = A(above[c - 1]), a = A(above[c]), ur = A(above[c + 1]);
        const A l = A(own[c - 1]), v = A(own[c]), rt = A(own[c + 1]);
        const A ll = A(below[c - 1]), b = A(below[c]), lr = A(below[c + 1]);
        const A d = A(v - f);
        // Far from the reference, the pixel is opaque without looking at its neighbours. With t =
        // 20 this takes a difference above 40.
        if (absOf(d) > twice) {
          opaqueHere = true;
          break;
        }
        // Less than half the threshold away, this band has no say, but a later band may still make
        // the pixel opaque. With t = 20 that covers differences up to 9.
        if (absOf(d) < half) continue;
        const A mean = A(A(ul + a + ur + l + v + rt + ll + b + lr) / A(9));
        const A dm = A(mean - f);
        // The same holds if the neighbourhood as a whole averages close to the reference, even
        // though its centre does not; this keeps single noisy samples from counting.
        if (absOf(dm) < half) continue;
        // gx and gy are Sobel gradients: right minus left and lower minus upper, with the middle
        // row or column weighted twice.
        const A gx = A(A(ur - ul) + A(2) * A(rt - l) + A(lr - ll));
        const A gy = A(A(ll - ul) + A(2) * A(b - a) + A(lr - ur));
        // Weighs the offset of the mean against the local gradient. With dm = 30, gx = 80 and gy =
        // 40 it compares 20 with 15, so the area counts as flat and the plain test against t
        // decides; at t = 20 a difference of 25 is opaque.
        if (A(A(2) * absOf(dm) / A(3)) > A(A(absOf(gx) + absOf(gy)) / A(8))) {
          if (absOf(d) > t) opaqueHere = true;
        } else if (A(A(ul + ur + ll + b - A(4) * v) / A(2)) > A(0)) {
          opaqueHere = true;
        }
      }
      // The padded position is shifted by one in both directions, as the mask has no border.
      if (opaqueHere) m[size_t(r - 1) * mc + (c - 1)] = opaque;
    }

  // Opening then closing: lone opaque pixels go, lone transparent holes close.
  doMask<ERODE<T>, T>(m.data(), n.data(), mc, mr);
  // The passes alternate between m and n, and an even number of them leaves the result in m, from
  // which the rows are copied below. Adding or removing one would mean copying from n.
  doMask<DILATE<T>, T>(n.data(), m.data(), mc, mr);
  doMask<DILATE<T>, T>(m.data(), n.data(), mc, mr);
  doMask<ERODE<T>, T>(n.data(), m.data(), mc, mr);

  // The strip can be smaller than the interior, as the last one of a scene may be, so just the
  // overlap is copied.
  const unsigned cols = std::min(s.cols, mc), rows = std::min(s.rows, mr);
  for (unsigned r = 0; r < rows; ++r) std::memcpy(s.alpha + size_t(r) * s.stride, &m[size_t(r) * mc], cols * sizeof(T));
}

// The horizontal ramp of mode 10, in single precision, stored modulo the type.
template <class T>
void fillRamp(T* alpha, size_t stride, unsigned cols, unsigned rows, float k, float offset) {
  // cols must not be zero; the caller returns before that. The ramp stops one step short of k:
  // with k = 255 and 5 columns the step is 51 and the columns hold 0, 51, 102, 153 and 204.
  const float f = k / float(cols);
  for (unsigned c = 0; c < cols; ++c) {
    T v;
    if constexpr (std::is_floating_point_v<T>) {
      v = T(float(c) * f);
    } else {
      // For signed types the offset is half the range, and the wrap to the type turns it into the
      // lowest value. For int8_t with 5 columns, column 0 gives 128, stored as -128, and column 4
      // gives 204 + 128 = 332, which wraps to 76.
      const float x = float(c) * f + offset;
      const int64_t whole = (x >= 9.2e18f) ? INT64_MAX : int64_t(x);
      v = T(static_cast<std::make_unsigned_t<T>>(uint64_t(whole)));
    }
    for (unsigned r = 0; r < rows; ++r) alpha[size_t(r) * stride + c] = v;
  }
}

// The samples must be of type T. The vector may throw std::bad_alloc, which the callers in
// doFullDecodeModes() catch.
template <class T>
std::vector<T> referenceValues(const KXIPixel& pixel) {
  std::vector<T> values(pixel.getNumBands());
  for (unsigned short k = 0; k < pixel.getNumBands(); ++k) values[k] = typedValue<T>(pixel.getSample(k));
  return values;
}

// Gives the untyped planes the type chosen by dispatch(). The pointers are borrowed, so the
// assembly behind them must outlive the result; the allocation may throw std::bad_alloc.
template <class T>
StripPlanes<T> typedPlanes(const std::vector<void*>& planes, void* alpha, size_t stride, unsigned cols, unsigned rows) {
  StripPlanes<T> s{{}, static_cast<T*>(alpha), stride, cols, rows};
  s.planes.reserve(planes.size());
  for (void* p : planes) s.planes.push_back(static_cast<T*>(p));
  return s;
}

// Calls fn with a value of the sample type; false for a type outside 1..8.
template <class Fn>
bool dispatch(KXIDataType type, Fn&& fn) {
  // The second argument is the type for arithmetic, wide enough for a sum of nine samples: 9 * 255
  // = 2295 fits int16_t. The values passed are mere carriers of their types, which the callbacks
  // read with decltype.
  switch (type) {
    case KXI_DATATYPE_UINT8: fn(uint8_t{}, int16_t{}); return true;
    case KXI_DATATYPE_SINT8: fn(int8_t{}, int16_t{}); return true;
    case KXI_DATATYPE_UINT16: fn(uint16_t{}, int32_t{}); return true;
    case KXI_DATATYPE_SINT16: fn(int16_t{}, int32_t{}); return true;
    case KXI_DATATYPE_UINT32: fn(uint32_t{}, int64_t{}); return true;
    case KXI_DATATYPE_SINT32: fn(int32_t{}, int64_t{}); return true;
    case KXI_DATATYPE_FLOAT32: fn(float{}, float{}); return true;
    case KXI_DATATYPE_FLOAT64: fn(double{}, double{}); return true;
    default: return false;
  }
}

// The previous stage's bands of a strip laid out over the caller's buffer: a band the
// buffer selects is decoded straight into the buffer's plane of that band, the others
// into a scratch buffer of the same row stride, so every band is decoded once.
struct PlaneAssembly {
  // Owns the memory of the bands the caller did not select, and stays null if there are none. It
  // must live as long as `planes` is in use.
  std::unique_ptr<KXISceneBuffer> scratch;
  // Indexed by band of the previous stage, not of the buffer; the pointers lead into the caller's
  // buffer or into scratch.
  std::vector<void*> planes;
  // Buffer bands that select a band already placed: (buffer band, buffer band holding it).
  std::vector<std::pair<unsigned short, unsigned short>> copies;
  // Joins the planes into one buffer with the pixel layout of the previous stage, so that
  // readStrip() can fill them all in one call.
  std::unique_ptr<KXISceneBuffer> view;

  // Needs a buffer whose last band is alpha, since that band is left out of the selection.
  // Exceptions are turned into a status here.
  KX_STATUS build(KXISceneBuffer& buffer, const KXIPixel& previous, unsigned cols, unsigned rows) {
    const unsigned short P = previous.getNumBands();
    const unsigned short dataBands = static_cast<unsigned short>(buffer.getNumBands() - 1);
    try {
      planes.assign(P, nullptr);
      std::vector<unsigned short> missing;
      for (unsigned short b = 0; b < dataBands; ++b) {
        const unsigned short j = buffer.getSourceBandIndex(b);
        if (j >= P) return reportFilterStatus(KX_STS_BandCountImpedanceMismatch);
        // If the buffer selects bands 2, 0 and 2 of three, and band 2 is found first in buffer
        // band 0, then buffer bands 0 and 1 become planes 2 and 0, the pair (2, 0) is noted as a
        // copy, and band 1 goes to scratch.
        const unsigned short first = buffer.getDestinationBandIndex(j);
        if (first == b) planes[j] = buffer.getBandData(b);
        else copies.emplace_back(b, first);
      }
      for (unsigned short j = 0; j < P; ++j)
        if (planes[j] == nullptr) missing.push_back(j);
      if (!missing.empty()) {
        const KXIPixel scratchPixel(previous, missing.data(), static_cast<unsigned short>(missing.size()));
        // Scratch takes the row stride of the caller's buffer because a single stride is used for
        // all planes, and at least one row so that an empty strip does not ask for a buffer of no
        // height.
        scratch = std::make_unique<KXISceneBuffer>(scratchPixel, buffer.getTotalNumCols(), std::max(rows, 1u));
        for (size_t i = 0; i < missing.size(); ++i)
          planes[missing[i]] = scratch->getBandData(static_cast<unsigned short>(i));
      }
      view = std::make_unique<KXISceneBuffer>(previous, cols, rows, planes.data(), buffer.getTotalNumCols());
    } catch (const KXUtilException& e) {
      return e.getStatus();
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    return KX_STS_Success;
  }

  // Fills the buffer bands that select a band twice from their first copy.
  void finish(KXISceneBuffer& buffer) {
    // This has to run after the strip is read, as it copies the samples of the first placement.
    for (const auto& [band, from] : copies) buffer.importDataBand(band, buffer, from);
  }
};

}  // namespace

KXIAddAlphaFilter::PaddedBuffer::~PaddedBuffer() {
  // interior was built as a window of whole, so it goes before whole.
  delete fill;
  delete interior;
  delete whole;
}

// Returns null if memory runs out instead of throwing; push() turns that into a status.
KXIAddAlphaFilter* KXIAddAlphaFilter::create() { return new (std::nothrow) KXIAddAlphaFilter(); }

KXIAddAlphaFilter::~KXIAddAlphaFilter() {
  // The mask is shared and reference-counted, so it is released, while the reference pixel and the
  // padded window belong to this object and are deleted.
  if (m_mask != nullptr) m_mask->release();
  delete m_reference;
  delete m_padded;
}

// The alpha sample goes last and takes the pixel's data type; the rest of the filter counts on
// finding alpha at the highest index. Lack of memory is thrown as KXUtilException, so that callers
// have a single exception type to handle.
KXIPixel KXIAddAlphaFilter::addAlphaSampleOrReturn(const KXIPixel& pixel) {
  if (pixel.hasAlphaBand()) return pixel;
  const unsigned short n = pixel.getNumBands();
  const KXIDataType type = pixel.getDataType();
  std::vector<KXISample> samples;
  try {
    samples.reserve(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  for (unsigned short i = 0; i < n; ++i) samples.push_back(pixel.getSample(i));
  samples.emplace_back(n, KXI_COLOR_ALPHA, type, nullptr);
  return KXIPixel(KXIColorSpace(pixel.getColorSpace() | KXI_COLORSPACE_ALPHA_BIT), static_cast<unsigned short>(n + 1),
                  type, samples.data());
}

// Takes the properties of the previous stage over, with alpha added, and stops at the first step
// that fails. The mask is exchanged only after those steps have succeeded.
KX_STATUS KXIAddAlphaFilter::initialize(KXIImageStage* stage) {
  if (stage == nullptr) return KX_STS_NullPointerDereferenced;
  KX_STATUS status = init(stage);
  if (status != KX_STS_Success) return status;
  try {
    const KXIPixel& pixel = stage->getPixelProps();
    status = setPixelProps(addAlphaSampleOrReturn(pixel));
    if (status != KX_STS_Success) return status;
    KXIPixel minimum = addAlphaSampleOrReturn(stage->getMinDynamicRange());
    KXIPixel maximum = addAlphaSampleOrReturn(stage->getMaxDynamicRange());
    // The limits are set just for an alpha sample added here; one that the previous stage already
    // had keeps its own range. The casts write to local copies.
    if (!pixel.hasAlphaBand() && minimum.getNumBands() > 0 && maximum.getNumBands() > 0) {
      const_cast<KXISample&>(minimum.getSample(minimum.getNumBands() - 1)).setValueToMin();
      const_cast<KXISample&>(maximum.getSample(maximum.getNumBands() - 1)).setValueToMax();
    }
    status = setDynamicRange(minimum, maximum);
    if (status != KX_STS_Success) return status;
    if (const KXIPixel* bg = stage->getBackgroundPixel()) {
      const KXIPixel withAlpha = addAlphaSampleOrReturn(*bg);
      status = setBackgroundPixel(&withAlpha);
      if (status != KX_STS_Success) return status;
    }
    if (const KXIPixel* nd = stage->getNoDataPixel()) {
      const KXIPixel withAlpha = addAlphaSampleOrReturn(*nd);
      status = setNoDataPixel(&withAlpha);
      if (status != KX_STS_Success) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  KXIMaskSource* mask = stage->getMask();
  // Retaining before releasing matters if both are the same mask: the other order could destroy it
  // in between.
  if (mask != nullptr) mask->retain();
  if (m_mask != nullptr) m_mask->release();
  m_mask = mask;
  // Starting out opaque gives the filter a reference pixel, so it can decode even if setMode() is
  // not called again.
  return setMode(ADD_ALPHA_OPAQUE);
}

// Overwrites m_reference without freeing it, so setMode() has to delete the old pixel first. With
// toMax or toMin all samples are set, of which the fills use the alpha one.
KX_STATUS KXIAddAlphaFilter::setReference(const KXIPixel* pixel, bool toMax, bool toMin) {
  if (pixel == nullptr) return KX_STS_Success;
  KXIPixel* copy = nullptr;
  try {
    copy = new (std::nothrow) KXIPixel(*pixel);
  } catch (const KXUtilException&) {
    copy = nullptr;
  }
  if (copy == nullptr) return KX_STS_OutOfMemory;
  if (toMax) copy->setSampleValuesToMax();
  if (toMin) copy->setSampleValuesToMin();
  m_reference = copy;
  return KX_STS_Success;
}

// Frees the old reference before choosing a new one. A mode that lacks its mask, no-data or
// background pixel falls back to opaque and still succeeds, so m_mode may differ from the mode
// asked for.
KX_STATUS KXIAddAlphaFilter::setMode(AddAlphaMode mode) {
  delete m_reference;
  m_reference = nullptr;
  m_thresholdPath = false;
  m_mode = mode;
  const KXIImageStage* previous = getPreviousStage();
  // A second round is needed only after a fall back to opaque, and that case returns, so the loop
  // ends.
  for (;;) {
    switch (m_mode) {
      case ADD_ALPHA_OPAQUE:
      case ADD_ALPHA_TRANSPARENT:
      case ADD_ALPHA_RAMP:
        return setReference(&getPixelProps(), m_mode != ADD_ALPHA_TRANSPARENT, m_mode == ADD_ALPHA_TRANSPARENT);
      case ADD_ALPHA_MASK:
      case ADD_ALPHA_MASK_BLANK:
        if (m_mask == nullptr) {
          m_mode = ADD_ALPHA_OPAQUE;
          continue;
        }
        return setReference(&getPixelProps(), true, false);
      case ADD_ALPHA_NODATA:
      case ADD_ALPHA_NODATA_THRESHOLD:
      case ADD_ALPHA_NODATA_TOLERANCE: {
        // The pixel is taken from the previous stage, not from this one, because its band count
        // must match the bands compared; this stage's own pixel has the added alpha.
        const KXIPixel* nd = previous != nullptr ? previous->getNoDataPixel() : nullptr;
        if (nd == nullptr) {
          m_mode = ADD_ALPHA_OPAQUE;
          continue;
        }
        m_thresholdPath = m_mode == ADD_ALPHA_NODATA_THRESHOLD;
        return setReference(nd, false, false);
      }
      case ADD_ALPHA_BACKGROUND:
      case ADD_ALPHA_BACKGROUND_THRESHOLD:
      case ADD_ALPHA_BACKGROUND_TOLERANCE: {
        const KXIPixel* bg = previous != nullptr ? previous->getBackgroundPixel() : nullptr;
        if (bg == nullptr) {
          m_mode = ADD_ALPHA_OPAQUE;
          continue;
        }
        m_thresholdPath = m_mode == ADD_ALPHA_BACKGROUND_THRESHOLD;
        return setReference(bg, false, false);
      }
      // m_reference stays null here, so decoding fails later if the caller ignores the status.
      default:
        return KX_STS_Failure;
    }
  }
}

KX_STATUS KXIAddAlphaFilter::setThreshold(double threshold) {
  // Stored as given; the conversion to the sample type happens per strip, when that type is known.
  m_threshold = threshold;
  return KX_STS_Success;
}

// Does not run setMode() again. If a mask mode has already fallen back to opaque, supplying a mask
// does not bring it back, so the mask should be set before the mode.
KX_STATUS KXIAddAlphaFilter::setMask(KXIMaskSource* mask) {
  if (mask == m_mask) return KX_STS_Success;
  if (mask != nullptr) mask->retain();
  if (m_mask != nullptr) m_mask->release();
  m_mask = mask;
  return KX_STS_Success;
}

// Does nothing, and succeeds, if no alpha is wanted or the stage already has it. On failure the
// caller's stage pointer is left unchanged.
KX_STATUS KXIAddAlphaFilter::push(KXIImageStage*& stage, const KXIPixel& wanted, AddAlphaMode mode) {
  if (stage == nullptr || !wanted.hasAlphaBand() || stage->getPixelProps().hasAlphaBand()) return KX_STS_Success;
  KXIAddAlphaFilter* filter = create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  KX_STATUS status = filter->initialize(stage);
  if (status == KX_STS_Success) status = filter->setMode(mode);
  if (status != KX_STS_Success) {
    filter->release();
    return status;
  }
  // The caller's reference to the old stage is given up and replaced by the one to the new filter.
  stage->release();
  stage = filter;
  return KX_STS_Success;
}

uint32_t KXIAddAlphaFilter::getModifications(const KXIScene& scene) const {
  const KXIImageStage* previous = getPreviousStage();
  return previous != nullptr ? previous->getModifications(scene) : 0;
}

KX_STATUS KXIAddAlphaFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr) return KX_STS_NullPointerDereferenced;
  // Records whether the previous stage has been begun, which tells decodeEnd() whether there is
  // anything to end.
  m_previousReading = false;
  const KXIPixel& previousPixel = previous->getPixelProps();
  // Strips pass through untouched: the previous stage is begun with the very pixel
  // its strips will be delivered in.
  m_passThrough = previousPixel.hasAlphaBand() || !pixel.hasAlphaBand();
  if (m_passThrough) {
    const KX_STATUS status = previous->readBegin(pixel, scene);
    m_previousReading = status == KX_STS_Success;
    return status;
  }
  if (!m_thresholdPath) {
    KX_STATUS status;
    if (isFullDecodeMode(m_mode)) {
      // The strips will be read into the view built by PlaneAssembly, which has this same full
      // pixel.
      status = previous->readBegin(previousPixel, scene);
    } else {
      try {
        // Drops the last band, alpha, which the previous stage cannot deliver.
        const KXIPixel withoutAlpha(pixel, nullptr, static_cast<unsigned short>(pixel.getNumBands() - 1));
        status = previous->readBegin(withoutAlpha, scene);
      } catch (const KXUtilException& e) {
        return e.getStatus();
      }
    }
    m_previousReading = status == KX_STS_Success;
    return status;
  }

  // Threshold path: a window of the strip with a border of one pixel, scrolled down
  // strip by strip.
  delete m_padded;
  m_padded = nullptr;
  const KXIGeomRect<int, true> rect = scene.getRect();
  const int64_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
  // The rectangle's bounds are inclusive, so the width plus one border pixel on each side is x1 -
  // x0 + 3: columns 100 to 199 give 102. The 64-bit type keeps the sum from overflowing.
  const int64_t C = x1 - x0 + 3;
  const int64_t R = std::min<int64_t>(y1 - y0 + 3, int64_t(getStripHeight()) + 2);
  if (C < 3 || R < 3 || C > UINT32_MAX || R > UINT32_MAX) return reportFilterStatus(KX_STS_FilterInvalidScene);
  try {
    auto padded = std::make_unique<PaddedBuffer>();
    padded->whole = new KXISceneBuffer(previousPixel, unsigned(C), unsigned(R));
    padded->interior = new KXISceneBuffer(*padded->whole, 1, 1, unsigned(C - 2), unsigned(R - 2));
    if (const KXIPixel* nd = previous->getNoDataPixel()) padded->fill = new KXIPixel(*nd);
    // Positions that are never read, such as the border outside the image, keep this fill.
    if (padded->fill != nullptr)
      padded->whole->fill(*padded->fill);
    else
      padded->whole->zero();
    // Ownership passes on only when all parts exist; an exception before this point frees what was
    // built.
    m_padded = padded.release();
  } catch (...) {
    return reportFilterStatus(KX_STS_FilterMemoryAllocationFailed);
  }
  // The image column that lies in column 0 of the window; strips are placed relative to it.
  m_paddedFirstCol = x0 - 1;

  uint32_t W = 0, H = 0;
  KX_STATUS status = previous->getDimsAtMag(scene.getMag(), W, H);
  if (status != KX_STS_Success) return status;
  // The scene's columns widened by one on each side, then cut to the image.
  const int64_t c0 = std::max<int64_t>(0, x0 - 1), c1 = std::min<int64_t>(x1 + 1, int64_t(W) - 1);
  // Rows y0 - 1 and y0 are read ahead into window rows 0 and 1, and the strips follow from row 2.
  // At y0 = 0 there is just row 0, which goes to window row 1, while window row 0 keeps the fill.
  const int64_t r0 = std::max<int64_t>(0, y0 - 1), r1 = std::min<int64_t>(y0, int64_t(H) - 1);
  if (c0 <= c1 && r0 <= r1) {
    try {
      KXISceneBuffer window(*m_padded->whole, unsigned(c0 - (x0 - 1)), unsigned(r0 - (y0 - 1)), unsigned(c1 - c0 + 1),
                            unsigned(r1 - r0 + 1));
      status = previous->read(KXIScene(double(c0), double(r0), double(c1 - c0 + 1), double(r1 - r0 + 1), scene.getMag()),
                              window);
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
    if (status != KX_STS_Success) return status;
  }
  // The remaining rows run one past the scene, since the last row also needs a lower neighbour.
  // For rows 0 to 99 of an image 100 high, that is 1 to 99.
  const int64_t rest0 = std::max<int64_t>(0, y0 + 1), rest1 = std::min<int64_t>(y1 + 1, int64_t(H) - 1);
  if (rest0 > rest1 || c0 > c1) {
    // Tells doFullDecodeModes() that there are no strips to fetch; m_previousReading stays false,
    // so there is nothing to end either.
    m_nextStrip = -1;
    return KX_STS_Success;
  }
  m_nextStrip = 0;
  status = previous->readBegin(
      previousPixel, KXIScene(double(c0), double(rest0), double(c1 - c0 + 1), double(rest1 - rest0 + 1), scene.getMag()));
  m_previousReading = status == KX_STS_Success;
  return status;
}

KX_STATUS KXIAddAlphaFilter::decodeEnd() {
  // Skips the base class if the previous stage was not begun. The flag is cleared before the call,
  // so a second decodeEnd() has no effect.
  if (!m_previousReading) return KX_STS_Success;
  m_previousReading = false;
  return KXIImageFilter::decodeEnd();
}

KX_STATUS KXIAddAlphaFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr) return KX_STS_NullPointerDereferenced;
  // This mirrors the pass-through test of decodeBegin(), so the buffer must have the same kind of
  // pixel as the one decoding was begun with.
  if (previous->getPixelProps().hasAlphaBand() || !buffer.getPixelProps().hasAlphaBand())
    return previous->readStrip(buffer, stripScene);
  if (isFullDecodeMode(m_mode)) return doFullDecodeModes(buffer, stripScene);
  return doBandSelectedModes(buffer, stripScene);
}

KX_STATUS KXIAddAlphaFilter::doBandSelectedModes(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (isFullDecodeMode(m_mode) || m_thresholdPath) return KX_STS_BadCallingContext;
  KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr || buffer.getNumBands() == 0) return KX_STS_NullPointerDereferenced;
  const bool masked = m_mode == ADD_ALPHA_MASK || m_mode == ADD_ALPHA_MASK_BLANK;
  KXIMask mask;
  if (masked) {
    if (m_mask == nullptr) return KX_STS_BadCallingContext;
    // The mask is fetched before anything is written, so a failure here leaves the buffer as it
    // was.
    const KX_STATUS status = m_mask->getMask(stripScene, mask);
    if (status != KX_STS_Success) return status;
  }
  // The scene's extent is held between zero and the buffer's size before it is narrowed to
  // unsigned.
  const unsigned cols = unsigned(std::clamp<int64_t>(stripScene.getNumCols(), 0, buffer.getNumCols()));
  const unsigned rows = unsigned(std::clamp<int64_t>(stripScene.getNumRows(), 0, buffer.getNumRows()));
  const unsigned short alphaBand = static_cast<unsigned short>(buffer.getNumBands() - 1);

  try {
    if (buffer.getNumBands() > 1) {
      const KXIPixel dataPixel(buffer.getPixelProps(), nullptr, alphaBand);
      // A view of the caller's memory without the alpha plane. It works because the planes lie one
      // after another with alpha last.
      KXISceneBuffer data(dataPixel, buffer.getNumCols(), buffer.getNumRows(), buffer.getBSQData(),
                          buffer.getTotalNumCols());
      KX_STATUS status;
      if (m_mode == ADD_ALPHA_MASK_BLANK) {
        // The samples are decoded aside, then brought in through the mask over a background of
        // no-data or zero, so what the mask excludes does not show the decoded image.
        KXISceneBuffer strip(dataPixel, std::max(cols, 1u), std::max(rows, 1u));
        status = previous->readStrip(strip, stripScene);
        if (status != KX_STS_Success) return status;
        if (const KXIPixel* nd = previous->getNoDataPixel())
          data.fill(*nd);
        else
          data.zero();
        status = data.importData(&mask, strip, false);
      } else {
        status = previous->readStrip(data, stripScene);
      }
      if (status != KX_STS_Success) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }

  if (m_reference == nullptr) return KX_STS_Failure;
  switch (m_mode) {
    case ADD_ALPHA_OPAQUE:
    case ADD_ALPHA_TRANSPARENT:
      buffer.fill(*m_reference, alphaBand);
      return KX_STS_Success;
    case ADD_ALPHA_MASK:
    case ADD_ALPHA_MASK_BLANK:
      // Alpha is first made transparent throughout and then opaque where the mask applies; the
      // other way round the fill would wipe out the mask. The reference pixel serves as a work
      // value and ends at its maximum, as setMode() left it.
      m_reference->setSampleValuesToMin();
      buffer.fill(*m_reference, alphaBand);
      m_reference->setSampleValuesToMax();
      buffer.applyMask(mask, *m_reference, alphaBand);
      return KX_STS_Success;
    case ADD_ALPHA_RAMP: {
      void* alpha = buffer.getBandData(alphaBand);
      const size_t stride = buffer.getTotalNumCols();
      const KXIDataType type = buffer.getPixelProps().getSample(alphaBand).getDataType();
      // Must come before fillRamp(), which divides by the number of columns.
      if (cols == 0) return KX_STS_Success;
      switch (type) {
        case KXI_DATATYPE_UINT8: fillRamp(static_cast<uint8_t*>(alpha), stride, cols, rows, 255.0f, 0.0f); break;
        case KXI_DATATYPE_SINT8: fillRamp(static_cast<int8_t*>(alpha), stride, cols, rows, 255.0f, 128.0f); break;
        case KXI_DATATYPE_UINT16: fillRamp(static_cast<uint16_t*>(alpha), stride, cols, rows, 65535.0f, 0.0f); break;
        case KXI_DATATYPE_SINT16:
          fillRamp(static_cast<int16_t*>(alpha), stride, cols, rows, 65535.0f, 32768.0f);
          break;
        case KXI_DATATYPE_UINT32:
          // A float cannot hold 4294967295 exactly, hence the full power of two. With four columns
          // the last one holds 3221225472, which still fits.
          fillRamp(static_cast<uint32_t*>(alpha), stride, cols, rows, 4294967296.0f, 0.0f);
          break;
        case KXI_DATATYPE_SINT32:
          fillRamp(static_cast<int32_t*>(alpha), stride, cols, rows, 4294967296.0f, 2147483648.0f);
          break;
        case KXI_DATATYPE_FLOAT32: fillRamp(static_cast<float*>(alpha), stride, cols, rows, 1.0f, 0.0f); break;
        case KXI_DATATYPE_FLOAT64: fillRamp(static_cast<double*>(alpha), stride, cols, rows, 1.0f, 0.0f); break;
        default: return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
      }
      return KX_STS_Success;
    }
    default:
      return KX_STS_Failure;
  }
}

KX_STATUS KXIAddAlphaFilter::doFullDecodeModes(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (!isFullDecodeMode(m_mode) || !buffer.getPixelProps().hasAlphaBand()) return KX_STS_BadCallingContext;
  KXIImageStage* previous = getPreviousStage();
  if (previous == nullptr) return KX_STS_NullPointerDereferenced;
  const KXIPixel& previousPixel = previous->getPixelProps();
  const unsigned short alphaBand = static_cast<unsigned short>(buffer.getNumBands() - 1);
  // One sample type over the whole pixel: mixed band types have no common arithmetic.
  const KXIDataType type = previousPixel.getDataType();
  if (type < KXI_DATATYPE_UINT8 || type > KXI_DATATYPE_FLOAT64 || buffer.getPixelProps().getDataType() != type)
    return reportFilterStatus(KX_STS_FilterUnsupportedDatatype);
  if (m_reference == nullptr) return KX_STS_Failure;

  const unsigned cols = unsigned(std::clamp<int64_t>(stripScene.getNumCols(), 0, buffer.getNumCols()));
  const unsigned rows = unsigned(std::clamp<int64_t>(stripScene.getNumRows(), 0, buffer.getNumRows()));
  PlaneAssembly assembly;
  // Has to come before the read, because it decides where each band of the previous stage is
  // written.
  KX_STATUS status = assembly.build(buffer, previousPixel, cols, rows);
  if (status != KX_STS_Success) return status;
  KXISceneBuffer& view = *assembly.view;
  void* alpha = buffer.getBandData(alphaBand);
  const size_t stride = buffer.getTotalNumCols();

  if (!m_thresholdPath) {
    status = previous->readStrip(view, stripScene);
    if (status != KX_STS_Success) return status;
    const bool tolerant = m_mode == ADD_ALPHA_NODATA_TOLERANCE || m_mode == ADD_ALPHA_BACKGROUND_TOLERANCE;
    dispatch(type, [&](auto t, auto) {
      using T = decltype(t);
      // Zero selects the exact comparison, which applies outside the tolerance modes and to types
      // that are not integral. A threshold of 12.9 becomes 12.
      const T tolerance = (tolerant && KXIUtils::isIntegral(type)) ? truncateTo<T>(m_threshold) : T(0);
      try {
        buildAlphaFromPixel<T>(typedPlanes<T>(assembly.planes, alpha, stride, cols, rows), transparentValue<T>(),
                               opaqueValue<T>(), tolerance, referenceValues<T>(*m_reference));
      } catch (const std::bad_alloc&) {
        // Without scratch memory the alpha band stays as it was; the strip stands.
      }
    });
    assembly.finish(buffer);
    return KX_STS_Success;
  }

  // The window exists only after decodeBegin() has set up the threshold path.
  if (m_padded == nullptr) return KX_STS_BadCallingContext;
  KXISceneBuffer& whole = *m_padded->whole;
  // Each call takes one strip of the previous stage, so its strips must advance in step with this
  // filter's. Once they run out, the window keeps its fill below the two carried rows.
  if (m_nextStrip >= 0 && uint32_t(m_nextStrip) < previous->getNumStrips()) {
    const KXIScene scene = previous->getStripScene(uint32_t(m_nextStrip));
    ++m_nextStrip;
    const int64_t col = int64_t(scene.getUpperLeftCol()) - m_paddedFirstCol;
    const int64_t stripCols = scene.getNumCols(), stripRows = scene.getNumRows();
    // The strip goes below the two carried rows, so it may have at most R - 2 rows: 32 in a window
    // of 34.
    if (col < 0 || col + stripCols > whole.getNumCols() || 2 + stripRows > whole.getNumRows())
      return reportFilterStatus(KX_STS_FilterInvalidScene);
    try {
      KXISceneBuffer window(whole, unsigned(col), 2, unsigned(stripCols), unsigned(stripRows));
      status = previous->readStrip(window, scene);
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
    if (status != KX_STS_Success) return status;
  }
  // The image samples come from the window without its border, since the strip just read lies one
  // row further down than the strip being delivered.
  status = view.importData(*m_padded->interior);
  if (status != KX_STS_Success) return status;
  // Alpha has to be computed before the window is scrolled, as it needs the rows above and below.
  dispatch(type, [&](auto t, auto a) {
    using T = decltype(t);
    using A = decltype(a);
    try {
      buildAlphaFromThreshold<T, A>(typedPlanes<T>(assembly.planes, alpha, stride, cols, rows), whole,
                                    transparentValue<T>(), opaqueValue<T>(), m_threshold,
                                    referenceValues<T>(*m_reference));
    } catch (const std::bad_alloc&) {
    }
  });
  assembly.finish(buffer);

  // The last two rows become the first two; the rest waits for the next strip.
  const unsigned C = whole.getNumCols(), R = whole.getNumRows();
  for (unsigned short b = 0; b < whole.getNumBands(); ++b) {
    const size_t size = whole.getPixelProps().getSample(b).getNumBytes();
    unsigned char* plane = static_cast<unsigned char*>(whole.getBandData(b));
    const size_t rowBytes = size_t(whole.getTotalNumCols()) * size;
    // In a window of 34 rows, rows 32 and 33 move to 0 and 1. The order matters at the smallest
    // height, 3: row 1 is copied to row 0 before row 2 overwrites it.
    std::memmove(plane, plane + size_t(R - 2) * rowBytes, size_t(C) * size);
    std::memmove(plane + rowBytes, plane + size_t(R - 1) * rowBytes, size_t(C) * size);
  }
  // Clearing the rest keeps old samples from showing below a final strip that is shorter than the
  // window.
  if (R > 2) {
    KXISceneBuffer rest(whole, 0, 2, C, R - 2);
    if (m_padded->fill != nullptr)
      rest.fill(*m_padded->fill);
    else
      rest.zero();
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
