// Resampling kernels (nearest neighbour, bilinear, cubic convolution) from one
// sampling grid onto another, in double precision for the eight sample types.
// Source positions outside the source rectangle take the nearest edge sample.
#pragma once
#include <cmath>
#include <cstdint>

#include "image/kxi_dataType.h"
#include "image/kxi_geomRect.h"
#include "image/kxi_scene.h"

enum KXIResampleMethod : uint32_t {
  KXI_RESAMPLE_NEAREST_NEIGHBOR = 1,
  KXI_RESAMPLE_BILINEAR = 2,
  KXI_RESAMPLE_BICUBIC = 3,
};

namespace Kestrimond {

class KXISceneBuffer;

class KXIResampler {
public:
  // Null for a data type outside 1..8 or an unknown method; the caller deletes it.
  static KXIResampler* create(KXIDataType type, KXIResampleMethod method);
  virtual ~KXIResampler() = default;
  KXIResampler(const KXIResampler&) = delete;
  KXIResampler& operator=(const KXIResampler&) = delete;

  // First and last source index the kernel reads, relative to a position's
  // integer part.
  int getPaddingBefore() const { return m_paddingBefore; }
  int getPaddingAfter() const { return m_paddingAfter; }

  // The source scene to read for scene: widened by the kernel's reach and clipped
  // to the image at the scene's magnification (any image class with getDimsAtMag).
  template <class Image>
  KXIScene addPadding(const Image& image, const KXIScene& scene) const {
    uint32_t w = 0;
    uint32_t h = 0;
    const bool haveDims = image.getDimsAtMag(scene.getMag(), w, h) == 0;
    double x0, y0, x1, y1;
    padCorners(scene, x0, y0, x1, y1);
    x0 = std::fmax(0.0, x0);
    y0 = std::fmax(0.0, y0);
    if (haveDims) {
      x1 = std::fmin(static_cast<double>(w), x1);
      y1 = std::fmin(static_cast<double>(h), y1);
    }
    return KXIScene(x0, y0, x1 - x0, y1 - y0, scene.getMag());
  }
  KXIScene addPadding(const KXIScene& scene) const;

  // Scene b in a's pixel grid (inclusive corners).
  static KXIGeomRect<int, true> getDestRect(const KXIScene& a, const KXIScene& b);
  // Scene a relative to b's upper-left corner (real edges).
  static KXIGeomRect<double, false> getSrcRect(const KXIScene& a, const KXIScene& b);

  // Resamples srcRect (in source buffer pixels) onto dstRect of dst.
  void resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src,
                const KXIGeomRect<double, false>& srcRect);
  // Destination column i of row j samples the source at (x + i dx, y + j dy); y counts
  // source rows with the buffer's first row being srcRect.y0, x counts from the
  // buffer's column srcRect.x0.
  void resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src,
                const KXIGeomRect<int, true>& srcRect, double x, double y, double dx, double dy);
  // The same over two buffers: src1 holds the first source rows, src2 those after.
  void resample(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src1,
                const KXISceneBuffer& src2, const KXIGeomRect<int, true>& srcRect, double x, double y, double dx,
                double dy);

protected:
  KXIResampler(int paddingBefore, int paddingAfter);

  // Throws KXUtilException(8) when the row table cannot be allocated.
  virtual void setup(const KXIGeomRect<int, true>& dstRect, const KXIGeomRect<int, true>& srcRect, double x,
                     double y, double dx, double dy);
  void setup(unsigned short band, const KXIGeomRect<int, true>& srcRect, const KXISceneBuffer& src1,
             const KXISceneBuffer& src2);
  void setup(unsigned band, const KXIGeomRect<int, true>& srcRect, const KXISceneBuffer& src);
  // Writes destination-columns samples; row is a source row number in y0-1 .. y1+1.
  virtual void doResampleRow(void* dst, int row, double fy) const = 0;
  virtual void cleanup();

  // Row table entry for source row number row (already resolved for the edges).
  const void* rowAt(int row) const { return m_rowTable[row - m_firstTableRow]; }

  const int m_paddingBefore;
  const int m_paddingAfter;
  const void** m_rowTable = nullptr;
  int m_firstTableRow = 0;
  int m_tableSize = 0;
  int m_dstCols = 0;
  int m_srcCols = 0;
  double m_xStart = 0.0;
  double m_xStep = 0.0;

private:
  void padCorners(const KXIScene& scene, double& x0, double& y0, double& x1, double& y1) const;
  void run(KXISceneBuffer& dst, const KXIGeomRect<int, true>& dstRect, const KXISceneBuffer& src1,
           const KXISceneBuffer* src2, const KXIGeomRect<int, true>& srcRect, double x, double y, double dx, double dy);
};

template <class T, class A>
class NearestNeighbor : public KXIResampler {
public:
  NearestNeighbor() : KXIResampler(0, 0) {}

protected:
  void doResampleRow(void* dst, int row, double fy) const override;
};

template <class T, class A>
class BiLinear : public KXIResampler {
public:
  BiLinear() : KXIResampler(0, 1) {}

protected:
  void doResampleRow(void* dst, int row, double fy) const override;
};

template <class T, class A>
class BiCubic : public KXIResampler {
public:
  BiCubic(A lower, A upper) : KXIResampler(-1, 2), m_lower(lower), m_upper(upper) {}

protected:
  void doResampleRow(void* dst, int row, double fy) const override;

private:
  A m_lower;
  A m_upper;
};

}  // namespace Kestrimond
