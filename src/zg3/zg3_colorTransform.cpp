#include "zg3/zg3_colorTransform.h"

#include <new>

#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_cpu.h"
#include "zg3/zg3_imageInfo.h"

namespace Kestrimond {

namespace {

// Lifting constants in 14-bit fixed point.
constexpr int64_t kA = 19637;
constexpr int64_t kB = 19309;
constexpr int64_t kC = 22640;
constexpr int64_t kD = 24279;
constexpr int64_t kE = 11469;

// Nearest integer to x / 16384, halves up. Products of 32-bit samples and 15-bit constants
// fit in 64 bits with room to spare, so the rounding needs no split evaluation; the
// arithmetic shift of a signed 64-bit value is a floor division.
inline int64_t rnd(int64_t x) { return (x + 8192) >> 14; }

// Sums of wrapped samples are formed in 64 bits and wrapped back to the 32-bit sample,
// which is what two's-complement coefficients of the coded image do.
inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

void zg3ForwardYIQ(int32_t& r, int32_t& g, int32_t& b) {
  const int64_t dR = int64_t(r) - g;
  const int64_t dB = int64_t(b) - g;
  const int64_t g1 = g + rnd(kD * dB - kE * dR);
  const int64_t dR1 = dR + rnd(-kC * dB);
  const int64_t dB1 = dB + rnd(kB * dR1);
  const int64_t y = g1 + dR1;
  const int64_t q = g1 + rnd(kA * dB1) - y;
  r = wrap(y);
  g = wrap(dB1);
  b = wrap(q);
}

void zg3InverseYIQ(int32_t& y, int32_t& i, int32_t& q) {
  if ((y | i | q) == 0) {
    return;
  }
  const int64_t q1 = int64_t(q) + y - rnd(kA * i);
  const int64_t i1 = i - rnd(kB * (y - q1));
  const int64_t d = y - q1 - rnd(-kC * i1);
  const int64_t g = q1 - rnd(kD * i1 - kE * d);
  y = wrap(g + d);
  i = wrap(g);
  q = wrap(g + i1);
}

namespace {

template <void (*Kernel)(int32_t&, int32_t&, int32_t&)>
void transformRows(int32_t* bands[], int32_t stride, int32_t offset, int32_t width, int32_t height) {
  for (int32_t row = 0; row < height; ++row) {
    const int64_t start = int64_t(row) * stride + offset;
    int32_t* p0 = bands[0] + start;
    int32_t* p1 = bands[1] + start;
    int32_t* p2 = bands[2] + start;
    for (int32_t col = 0; col < width; ++col) {
      Kernel(p0[col], p1[col], p2[col]);
    }
  }
}

}  // namespace

void ZG3ColorTransformSupport::RGB2YIQ::transform(int32_t* bands[], int32_t stride, int32_t offset, int32_t width,
                                                  int32_t height) const {
  transformRows<zg3ForwardYIQ>(bands, stride, offset, width, height);
}

namespace {

// Samples of magnitude up to this keep every product and sum of the inverse in 32 bits:
// the largest intermediate, kD * i1 - kE * d, stays below 1.2e9.
constexpr int32_t kSmall = 4095;

inline int32_t rnd32(int32_t x) { return (x + 8192) >> 14; }

// The inverse on small samples, in 32-bit arithmetic the compiler vectorises; the
// same results as zg3InverseYIQ, which only wraps what never overflows here.
__attribute__((always_inline)) inline void inverseSmallRow(int32_t* __restrict p0, int32_t* __restrict p1,
                                                           int32_t* __restrict p2, int32_t width) {
  for (int32_t col = 0; col < width; ++col) {
    const int32_t y = p0[col], i = p1[col], q = p2[col];
    const int32_t q1 = q + y - rnd32(int32_t(kA) * i);
    const int32_t i1 = i - rnd32(int32_t(kB) * (y - q1));
    const int32_t d = y - q1 - rnd32(-int32_t(kC) * i1);
    const int32_t g = q1 - rnd32(int32_t(kD) * i1 - int32_t(kE) * d);
    p0[col] = g + d;
    p1[col] = g;
    p2[col] = g + i1;
  }
}

__attribute__((always_inline)) inline bool allSmall(const int32_t* p0, const int32_t* p1, const int32_t* p2,
                                                    int32_t width) {
  uint32_t outside = 0;
  for (int32_t col = 0; col < width; ++col) {
    outside |= (uint32_t(p0[col] + kSmall) > uint32_t(2 * kSmall)) | (uint32_t(p1[col] + kSmall) > uint32_t(2 * kSmall)) |
               (uint32_t(p2[col] + kSmall) > uint32_t(2 * kSmall));
  }
  return outside == 0;
}

__attribute__((always_inline)) inline void inverseRows(int32_t* bands[], int32_t stride, int32_t offset, int32_t width,
                                                       int32_t height) {
  for (int32_t row = 0; row < height; ++row) {
    const int64_t start = int64_t(row) * stride + offset;
    int32_t* p0 = bands[0] + start;
    int32_t* p1 = bands[1] + start;
    int32_t* p2 = bands[2] + start;
    if (allSmall(p0, p1, p2, width)) {
      inverseSmallRow(p0, p1, p2, width);
    } else {
      for (int32_t col = 0; col < width; ++col) zg3InverseYIQ(p0[col], p1[col], p2[col]);
    }
  }
}

// The same rows compiled for processors with AVX2 (eight lanes and a 32-bit multiply),
// chosen at run time.
__attribute__((target("avx2"))) void inverseRowsAVX2(int32_t* bands[], int32_t stride, int32_t offset, int32_t width,
                                                     int32_t height) {
  inverseRows(bands, stride, offset, width, height);
}

void inverseRowsBaseline(int32_t* bands[], int32_t stride, int32_t offset, int32_t width, int32_t height) {
  inverseRows(bands, stride, offset, width, height);
}

}  // namespace

void ZG3ColorTransformSupport::YIQ2RGB::transform(int32_t* bands[], int32_t stride, int32_t offset, int32_t width,
                                                  int32_t height) const {
  (zg3CpuUseAVX2() ? inverseRowsAVX2 : inverseRowsBaseline)(bands, stride, offset, width, height);
}

bool ZG3ColorTransformSupport::validateCombination(ZG3ColorSpace a, ZG3ColorSpace b, ZG3ColorTransform t) {
  a = ZG3Type::getColorSpaceWithoutAlpha(a);
  b = ZG3Type::getColorSpaceWithoutAlpha(b);
  const bool aRgbOrMulti = a == ZG3_COLORSPACE_RGB || a == ZG3_COLORSPACE_MULTISPECTRAL;
  const bool bRgbOrMulti = b == ZG3_COLORSPACE_RGB || b == ZG3_COLORSPACE_MULTISPECTRAL;
  switch (t) {
    case ZG3_COLORTRANSFORM_NONE:
      return a == b || a == ZG3_COLORSPACE_MULTISPECTRAL || b == ZG3_COLORSPACE_MULTISPECTRAL;
    case ZG3_COLORTRANSFORM_YIQ_TO_RGB:
      return a == ZG3_COLORSPACE_YIQ && bRgbOrMulti;
    case ZG3_COLORTRANSFORM_YIQK_TO_CMYK:
      return a == ZG3_COLORSPACE_YIQK && b == ZG3_COLORSPACE_CMYK;
    case ZG3_COLORTRANSFORM_RGB_TO_YIQ:
      return aRgbOrMulti && b == ZG3_COLORSPACE_YIQ;
    case ZG3_COLORTRANSFORM_CMYK_TO_YIQK:
      return a == ZG3_COLORSPACE_CMYK && b == ZG3_COLORSPACE_YIQK;
    default:
      return false;
  }
}

ZG3ColorTransform ZG3ColorTransformSupport::getDefaultTransform(ZG3ColorSpace a, ZG3ColorSpace b) {
  // 255 marks an unknown space; it is tested before the alpha bits are stripped, which
  // would otherwise turn it into an ordinary-looking code.
  auto unusable = [](uint32_t s) { return s == 0 || s == 17 || s == 255; };
  if (unusable(a) || unusable(b)) {
    return ZG3_COLORTRANSFORM_INVALID;
  }
  a = ZG3Type::getColorSpaceWithoutAlpha(a);
  b = ZG3Type::getColorSpaceWithoutAlpha(b);
  if (unusable(a) || unusable(b)) {
    return ZG3_COLORTRANSFORM_INVALID;
  }
  if (a == b) {
    return ZG3_COLORTRANSFORM_NONE;
  }
  if ((a == ZG3_COLORSPACE_RGB || a == ZG3_COLORSPACE_MULTISPECTRAL) && b == ZG3_COLORSPACE_YIQ) {
    return ZG3_COLORTRANSFORM_RGB_TO_YIQ;
  }
  if (a == ZG3_COLORSPACE_CMYK && b == ZG3_COLORSPACE_YIQK) {
    return ZG3_COLORTRANSFORM_CMYK_TO_YIQK;
  }
  return ZG3_COLORTRANSFORM_NO_DEFAULT;
}

std::unique_ptr<ZG3ColorTransformSupport::Transformer> ZG3ColorTransformSupport::create(const ZG3ImageInfo& info,
                                                                                        bool inverse,
                                                                                        const ZG3ComponentSet* bands) {
  switch (info.colorTransform) {
    case ZG3_COLORTRANSFORM_YIQ_TO_RGB:
    case ZG3_COLORTRANSFORM_YIQK_TO_CMYK:
    case ZG3_COLORTRANSFORM_RGB_TO_YIQ:
    case ZG3_COLORTRANSFORM_CMYK_TO_YIQK:
      break;
    default:
      return nullptr;
  }
  if (bands != nullptr && bands->getNumSelected() != info.numBands) {
    // A partial selection is transformed only when it carries all three colour bands.
    if (info.numBands < 3 || !bands->isSet(0) || !bands->isSet(1) || !bands->isSet(2)) {
      return nullptr;
    }
  }
  if (inverse) {
    return std::unique_ptr<Transformer>(new (std::nothrow) YIQ2RGB());
  }
  return std::unique_ptr<Transformer>(new (std::nothrow) RGB2YIQ());
}

}  // namespace Kestrimond
