// The reversible integer colour transform of ZG3/ZG4 images: which colour-space pairs a
// transform may join, the default transform of a pair, and the forward and inverse
// transformers. Every step is an integer lifting step, so the inverse restores the
// forward transform's input exactly.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3ImageInfo;
class ZG3ComponentSet;

enum ZG3ColorTransform : uint32_t {
  ZG3_COLORTRANSFORM_NO_DEFAULT = 0,
  ZG3_COLORTRANSFORM_NONE = 1,
  ZG3_COLORTRANSFORM_YIQ_TO_RGB = 4,
  ZG3_COLORTRANSFORM_YIQK_TO_CMYK = 7,
  ZG3_COLORTRANSFORM_RGB_TO_YIQ = 10,
  ZG3_COLORTRANSFORM_CMYK_TO_YIQK = 13,
  ZG3_COLORTRANSFORM_INVALID = 254,
};

// Per-sample kernels over one sample triple; exposed so the hot loops and the tests share
// one definition.
void zg3ForwardYIQ(int32_t& r, int32_t& g, int32_t& b);
void zg3InverseYIQ(int32_t& y, int32_t& i, int32_t& q);

class ZG3ColorTransformSupport {
public:
  ZG3ColorTransformSupport() = delete;

  // Stateless, so one object serves every worker thread at once.
  class Transformer {
  public:
    virtual ~Transformer() = default;
    // In place on bands 0, 1 and 2: height rows of width samples starting at offset, each
    // row stride samples after the previous one.
    virtual void transform(int32_t* bands[], int32_t stride, int32_t offset, int32_t width, int32_t height) const = 0;
  };

  class RGB2YIQ : public Transformer {
  public:
    void transform(int32_t* bands[], int32_t stride, int32_t offset, int32_t width, int32_t height) const override;
  };

  class YIQ2RGB : public Transformer {
  public:
    void transform(int32_t* bands[], int32_t stride, int32_t offset, int32_t width, int32_t height) const override;
  };

  static bool validateCombination(ZG3ColorSpace a, ZG3ColorSpace b, ZG3ColorTransform t);
  static ZG3ColorTransform getDefaultTransform(ZG3ColorSpace a, ZG3ColorSpace b);
  // The inverse or forward transformer for the image, or null when no transform applies
  // (or the allocation fails).
  static std::unique_ptr<Transformer> create(const ZG3ImageInfo& info, bool inverse, const ZG3ComponentSet* bands);
};

}  // namespace Kestrimond
