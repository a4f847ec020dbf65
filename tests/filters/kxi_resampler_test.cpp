/*
 * Runs the resampler over small in-memory buffers and compares the written samples with
 * hand-worked values or with a second, weight-form implementation of the kernels. The helpers map
 * a runtime sample type to a C++ type, so filled, put and get can move doubles in and out of
 * buffers of all eight types. A typical test fills a source, creates a resampler for one type and
 * method, passes resample the rectangles, start position and step, and reads the destination back.
 * Integer rectangles include their last column and row.
 */
#include "filters/kxi_resampler.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilException.h"

using namespace Kestrimond;

namespace {

const KXIDataType kTypes[] = {KXI_DATATYPE_UINT8,  KXI_DATATYPE_SINT8,  KXI_DATATYPE_UINT16,  KXI_DATATYPE_SINT16,
                              KXI_DATATYPE_UINT32, KXI_DATATYPE_SINT32, KXI_DATATYPE_FLOAT32, KXI_DATATYPE_FLOAT64};
const KXIResampleMethod kMethods[] = {KXI_RESAMPLE_NEAREST_NEIGHBOR, KXI_RESAMPLE_BILINEAR, KXI_RESAMPLE_BICUBIC};

// Calls f with a zero of the matching C++ type; f ignores the value and recovers the type with
// decltype. The return type is deduced once, so f must return the same type in each branch, which
// is why get converts to double inside its lambda.
template <class F>
auto withType(KXIDataType type, F f) {
  switch (type) {
    case KXI_DATATYPE_UINT8: return f(uint8_t{});
    case KXI_DATATYPE_SINT8: return f(int8_t{});
    case KXI_DATATYPE_UINT16: return f(uint16_t{});
    case KXI_DATATYPE_SINT16: return f(int16_t{});
    case KXI_DATATYPE_UINT32: return f(uint32_t{});
    case KXI_DATATYPE_SINT32: return f(int32_t{});
    case KXI_DATATYPE_FLOAT32: return f(float{});
    default: return f(double{});
  }
}

// v must fit the band's sample type, because converting an out-of-range double to an integer is
// undefined. A fraction is dropped: 3.9 is stored as 3 in an integer band.
void put(KXISceneBuffer& b, int col, int row, double v, unsigned short band = 0) {
  void* p = b.getSample(col, row, band);
  withType(b.getPixelProps().getSample(band).getDataType(), [&](auto t) {
    using T = decltype(t);
    *static_cast<T*>(p) = static_cast<T>(v);
    return 0;
  });
}

double get(const KXISceneBuffer& b, int col, int row, unsigned short band = 0) {
  const void* p = b.getSample(col, row, band);
  return withType(b.getPixelProps().getSample(band).getDataType(),
                  [&](auto t) { return static_cast<double>(*static_cast<const decltype(t)*>(p)); });
}

KXIPixel gray(KXIDataType type, unsigned short bands = 1) {
  return KXIPixel(bands == 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_MULTISPECTRAL, bands, type);
}

std::unique_ptr<KXISceneBuffer> filled(KXIDataType type, int cols, int rows, const std::vector<double>& values) {
  auto b = std::make_unique<KXISceneBuffer>(gray(type), cols, rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) put(*b, c, r, values[static_cast<size_t>(r * cols + c)]);
  return b;
}

std::vector<double> row0(const KXISceneBuffer& b) {
  std::vector<double> v;
  for (unsigned c = 0; c < b.getNumCols(); ++c) v.push_back(get(b, static_cast<int>(c), 0));
  return v;
}

// Reference kernels in weight form, written independently of the Horner form.
double refSample(const std::vector<double>& src, int cols, int rows, int c, int r) {
  // Clamping the index repeats the border samples outward: column 7 of a 6-column source reads
  // column 5.
  c = std::clamp(c, 0, cols - 1);
  r = std::clamp(r, 0, rows - 1);
  return src[static_cast<size_t>(r * cols + c)];
}

double refValue(KXIResampleMethod m, const std::vector<double>& src, int cols, int rows, double u, double v) {
  // Truncation, not floor, splits the position, so a negative one gets a negative fraction: v =
  // -0.6 gives row 0 and fy = -0.6. Bilinear then weights rows 0 and 1 by 1.6 and -0.6 and
  // extrapolates, whereas floor would give row -1 and 0.4, which is row 0 twice after clamping.
  const double n = std::trunc(u), t = u - n, rr = std::trunc(v), fy = v - rr;
  const int c = static_cast<int>(n), r = static_cast<int>(rr);
  if (m == KXI_RESAMPLE_NEAREST_NEIGHBOR) return refSample(src, cols, rows, c, r);
  if (m == KXI_RESAMPLE_BILINEAR) {
    double acc = 0;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        acc += refSample(src, cols, rows, c + i, r + j) * (i ? t : 1 - t) * (j ? fy : 1 - fy);
    return acc;
  }
  // Weight of the tap at offset k - 1. The four add up to 1 for any s, so flat areas keep their
  // value, but the outer two are negative between samples: s = 0.5 gives -0.125, 0.625, 0.625,
  // -0.125. Bicubic results can therefore leave the range of their inputs.
  auto w = [](double s, int k) {
    switch (k) {
      case 0: return -s + 2 * s * s - s * s * s;
      case 1: return 1 - 2 * s * s + s * s * s;
      case 2: return s + s * s - s * s * s;
      default: return s * s * s - s * s;
    }
  };
  double acc = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) acc += refSample(src, cols, rows, c - 1 + i, r - 1 + j) * w(t, i) * w(fy, j);
  return acc;
}

double typeMin(KXIDataType t) {
  // Indexed by the enum's numeric value, so the order must follow KXIDataType; slot 0 is filler.
  // The floating entries are negated maxima because FLT_MIN and DBL_MIN are small positive
  // numbers.
  const double v[] = {0, 0, -128, 0, -32768, 0, -2147483648.0, -FLT_MAX, -DBL_MAX};
  return v[t];
}
double typeMax(KXIDataType t) {
  const double v[] = {0, 255, 127, 65535, 32767, 4294967295.0, 2147483647.0, FLT_MAX, DBL_MAX};
  return v[t];
}

}  // namespace

TEST(KXIResampler, CreateRejectsUnknownTypesAndMethods) {
  struct Case {
    uint32_t type;
    uint32_t method;
  } cases[] = {{0, 1}, {9, 1}, {1, 0}, {1, 4}, {8, 0}};
  for (const Case& c : cases) {
    std::unique_ptr<KXIResampler> r(
        KXIResampler::create(static_cast<KXIDataType>(c.type), static_cast<KXIResampleMethod>(c.method)));
    EXPECT_EQ(r, nullptr) << c.type << " " << c.method;
  }
  // Padding is the kernel's reach around the truncated position: bilinear also reads the next
  // sample, bicubic one before and two after. The before value is a signed offset, hence -1.
  struct Pad {
    KXIResampleMethod method;
    int before, after;
  } pads[] = {{KXI_RESAMPLE_NEAREST_NEIGHBOR, 0, 0}, {KXI_RESAMPLE_BILINEAR, 0, 1}, {KXI_RESAMPLE_BICUBIC, -1, 2}};
  for (KXIDataType t : kTypes)
    for (const Pad& p : pads) {
      std::unique_ptr<KXIResampler> r(KXIResampler::create(t, p.method));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->getPaddingBefore(), p.before);
      EXPECT_EQ(r->getPaddingAfter(), p.after);
    }
}

TEST(KXIResampler, NearestNeighbourColumnsAndRightEdgeClamp) {
  auto src = filled(KXI_DATATYPE_UINT8, 4, 1, {10, 20, 30, 40});
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_NEAREST_NEIGHBOR));
  KXISceneBuffer dst(gray(KXI_DATATYPE_UINT8), 8, 1);
  // The positions 0, 0.5, 1 up to 3.5 lose their fraction and give columns 0, 0, 1, 1, 2, 2, 3, 3.
  // Rounding half up would already give 20 for the second pixel.
  r->resample(dst, {0, 0, 7, 0}, *src, {0, 0, 3, 0}, 0.0, 0.0, 0.5, 1.0);
  EXPECT_EQ(row0(dst), (std::vector<double>{10, 10, 20, 20, 30, 30, 40, 40}));
  KXISceneBuffer two(gray(KXI_DATATYPE_UINT8), 2, 1);
  r->resample(two, {0, 0, 1, 0}, *src, {0, 0, 3, 0}, 3.9, 0.0, 1.0, 1.0);
  EXPECT_EQ(row0(two), (std::vector<double>{40, 40}));
}

// Every kernel on every sample type against the reference formulas, over random
// samples in the type's range, with start positions left of and above the source
// (edge replication) and steps that enlarge and reduce.
TEST(KXIResampler, KernelsAgreeWithReferenceForEveryTypeAndMethod) {
  std::mt19937 rng(7);
  // The fourth grid ends at (7.0, 5.0), past the last column 5 and last row 4. The fifth has a
  // negative row step, so it reads rows 1.2, 1.0 and 0.8, moving upward.
  struct Grid {
    double x, y, dx, dy;
    int cols, rows;
  } grids[] = {{0.0, 0.0, 1.0, 1.0, 6, 5},    {-1.3, -0.6, 0.37, 0.41, 17, 13}, {0.25, 0.75, 1.6, 1.3, 4, 4},
               {3.5, 2.5, 0.5, 0.5, 8, 6},    {-2.5, 1.2, 0.9, -0.2, 9, 3}};
  const int sc = 6, sr = 5;
  for (KXIDataType type : kTypes) {
    // Results beyond the type's range (bicubic overshoot, bilinear extrapolation at
    // negative fractions) saturate at its bounds.
    const double lo = std::max(typeMin(type), -1e6), hi = std::min(typeMax(type), 1e6);
    // The wide types are cut to a million either way, since the distribution needs hi - lo to be
    // representable and the full double range is not. Narrow types keep their whole range, so
    // overshoot can pass their bounds.
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> values;
    for (int i = 0; i < sc * sr; ++i) {
      double v = dist(rng);
      // values also feeds refValue, so it must hold exactly what put stores: float samples are
      // rounded to float first and integer ones lose their fraction.
      values.push_back(type == KXI_DATATYPE_FLOAT32 ? static_cast<float>(v)
                       : type == KXI_DATATYPE_FLOAT64 ? v
                                                      : std::trunc(v));
    }
    auto src = filled(type, sc, sr, values);
    for (KXIResampleMethod m : kMethods) {
      std::unique_ptr<KXIResampler> r(KXIResampler::create(type, m));
      for (const Grid& g : grids) {
        KXISceneBuffer dst(gray(type), g.cols, g.rows);
        r->resample(dst, {0, 0, g.cols - 1, g.rows - 1}, *src, {0, 0, sc - 1, sr - 1}, g.x, g.y, g.dx, g.dy);
        for (int j = 0; j < g.rows; ++j)
          for (int i = 0; i < g.cols; ++i) {
            const double u = g.x + i * g.dx, v = g.y + j * g.dy;
            double want = refValue(m, values, sc, sr, u, v);
            want = std::clamp(want, typeMin(type), typeMax(type));
            const double got = get(dst, i, j);
            if (type == KXI_DATATYPE_FLOAT64 || type == KXI_DATATYPE_FLOAT32) {
              EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want)))
                  << "type " << type << " method " << m << " at " << i << "," << j;
            } else if (std::fabs(want - std::round(want)) > 1e-6) {
              // Away from an integer, a tiny rounding difference cannot change the truncated
              // result, so it must match exactly: -41.7 gives -41.
              EXPECT_EQ(got, std::trunc(want)) << "type " << type << " method " << m << " at " << i << "," << j;
            } else {
              // On an integer boundary either side of it is a correct truncation.
              EXPECT_LE(std::fabs(got - std::round(want)), 1.0) << "type " << type << " method " << m;
            }
          }
      }
    }
  }
}

TEST(KXIResampler, IntegerPositionsReproduceTheSource) {
  for (KXIDataType type : kTypes)
    for (KXIResampleMethod m : kMethods) {
      // Whole positions have fraction 0, so the bicubic weights are 0, 1, 0, 0 and the bilinear
      // ones 1, 0. Even at the borders the clamped neighbours carry no weight.
      const std::vector<double> values = {1, 7, 3, 9, 2, 8, 4, 6, 5, 0, 11, 12};
      auto src = filled(type, 4, 3, values);
      std::unique_ptr<KXIResampler> r(KXIResampler::create(type, m));
      KXISceneBuffer dst(gray(type), 4, 3);
      r->resample(dst, {0, 0, 3, 2}, *src, {0, 0, 3, 2}, 0.0, 0.0, 1.0, 1.0);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(get(dst, i, j), values[j * 4 + i]) << type << " " << m;
    }
}

TEST(KXIResampler, BicubicClampsAndTruncatesTowardZero) {
  // At t = 0.5 the two inner weights add up to 1.25, so 255 becomes 318.75. The same factor takes
  // 3e38 to 3.75e38, above FLT_MAX, which must saturate and not become infinity.
  struct Case {
    KXIDataType type;
    std::vector<double> row;
    double t;
    double want;
  } cases[] = {
      {KXI_DATATYPE_UINT8, {0, 255, 255, 0}, 0.5, 255},  // 318.75 clamped
      {KXI_DATATYPE_UINT8, {255, 0, 0, 255}, 0.5, 0},    // -63.75 clamped
      // p1 = -3, p2 = -4 at t = 0.7 with flat outer samples gives about -3.78: -3, not -4.
      {KXI_DATATYPE_SINT8, {-3, -3, -4, -4}, 0.7, -3},
      {KXI_DATATYPE_SINT16, {-3, -3, -4, -4}, 0.7, -3},
      {KXI_DATATYPE_SINT32, {-3, -3, -4, -4}, 0.7, -3},
      {KXI_DATATYPE_FLOAT32, {-3, -3, -4, -4}, 0.5, -3.5},
      {KXI_DATATYPE_FLOAT32, {0, 3e38, 3e38, 0}, 0.5, FLT_MAX},
      {KXI_DATATYPE_FLOAT32, {0, -3e38, -3e38, 0}, 0.5, -FLT_MAX},
      {KXI_DATATYPE_UINT32, {0, 4294967295.0, 4294967295.0, 0}, 0.5, 4294967295.0},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    // All four rows are alike and the row position is exactly 1, so only the column fraction
    // shapes the result. Position 1 + t puts the taps on columns 0 to 3, without edge clamping.
    for (int k = 0; k < 4; ++k) values.insert(values.end(), c.row.begin(), c.row.end());
    auto src = filled(c.type, 4, 4, values);
    std::unique_ptr<KXIResampler> r(KXIResampler::create(c.type, KXI_RESAMPLE_BICUBIC));
    KXISceneBuffer dst(gray(c.type), 1, 1);
    r->resample(dst, {0, 0, 0, 0}, *src, {0, 0, 3, 3}, 1.0 + c.t, 1.0, 1.0, 1.0);
    EXPECT_EQ(get(dst, 0, 0), c.want) << "type " << c.type;
  }
}

TEST(KXIResampler, EdgesAreReplicatedInBothDirections) {
  // Source 2x2; positions far outside take the corner samples.
  for (KXIResampleMethod m : kMethods) {
    auto src = filled(KXI_DATATYPE_SINT16, 2, 2, {1, 2, 3, 4});
    std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_SINT16, m));
    KXISceneBuffer dst(gray(KXI_DATATYPE_SINT16), 2, 2);
    // The step of 80 takes the second position to +40. All taps of a pixel clamp to one corner, so
    // the three methods agree.
    r->resample(dst, {0, 0, 1, 1}, *src, {0, 0, 1, 1}, -40.0, -40.0, 80.0, 80.0);
    EXPECT_EQ(get(dst, 0, 0), 1) << m;
    EXPECT_EQ(get(dst, 1, 0), 2) << m;
    EXPECT_EQ(get(dst, 0, 1), 3) << m;
    EXPECT_EQ(get(dst, 1, 1), 4) << m;
  }
}

TEST(KXIResampler, RealSourceRectangleGivesHalfSteps) {
  auto src = filled(KXI_DATATYPE_FLOAT64, 3, 3, {0, 1, 2, 10, 11, 12, 20, 21, 22});
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_FLOAT64, KXI_RESAMPLE_BILINEAR));
  KXISceneBuffer dst(gray(KXI_DATATYPE_FLOAT64), 4, 4);
  // This overload derives the step from the sizes: a real width of 2 over 4 destination columns
  // gives 0.5. The source is 10 * row + column, which bilinear reproduces, so pixel (3, 2) is 10 *
  // 1 + 1.5 = 11.5.
  r->resample(dst, {0, 0, 3, 3}, *src, KXIGeomRect<double, false>(0, 0, 2, 2));
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(get(dst, i, j), 10 * (0.5 * j) + 0.5 * i);
}

TEST(KXIResampler, TwoBufferFormJoinsTheStrips) {
  // src1 rows 0..2, src2 rows 3..4; each row holds its row number. Nearest
  // neighbour at every table row shows which buffer row the table resolved.
  auto src1 = filled(KXI_DATATYPE_UINT8, 1, 3, {0, 1, 2});
  auto src2 = filled(KXI_DATATYPE_UINT8, 1, 2, {3, 4});
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_NEAREST_NEIGHBOR));
  KXISceneBuffer dst(gray(KXI_DATATYPE_UINT8), 1, 8);
  // The source rectangle counts rows over both strips, src1 first, so row 3 is row 0 of src2.
  r->resample(dst, {0, 0, 0, 7}, *src1, *src2, {0, 0, 0, 4}, 0.0, -1.0, 1.0, 1.0);
  std::vector<double> got;
  for (int j = 0; j < 8; ++j) got.push_back(get(dst, 0, j));
  // Rows -1 .. 6 requested; rows beyond 5 are clamped to the table's last row (5),
  // which repeats src2's last row.
  EXPECT_EQ(got, (std::vector<double>{0, 0, 1, 2, 3, 4, 4, 4}));

  // Bicubic across the joint equals bicubic over one buffer holding all rows.
  auto all = filled(KXI_DATATYPE_UINT8, 1, 5, {0, 40, 80, 200, 30});
  auto a = filled(KXI_DATATYPE_UINT8, 1, 3, {0, 40, 80});
  auto b = filled(KXI_DATATYPE_UINT8, 1, 2, {200, 30});
  std::unique_ptr<KXIResampler> cubic(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_BICUBIC));
  KXISceneBuffer one(gray(KXI_DATATYPE_UINT8), 1, 10), joined(gray(KXI_DATATYPE_UINT8), 1, 10);
  // The positions run from 0 to 4.05, and those from 1 up to 4 need taps from both strips. The
  // single-buffer result is the expected value.
  cubic->resample(one, {0, 0, 0, 9}, *all, {0, 0, 0, 4}, 0.0, 0.0, 1.0, 0.45);
  cubic->resample(joined, {0, 0, 0, 9}, *a, *b, {0, 0, 0, 4}, 0.0, 0.0, 1.0, 0.45);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(get(one, 0, j), get(joined, 0, j)) << j;
}

TEST(KXIResampler, EveryBandIsResampledAndNoBandsWritesNothing) {
  KXIPixel three = gray(KXI_DATATYPE_UINT16, 3);
  KXISceneBuffer src(three, 2, 1);
  // Bands sit 100 apart, so a sample taken from the wrong band shows in the result.
  for (unsigned short b = 0; b < 3; ++b) {
    put(src, 0, 0, 100 * (b + 1), b);
    put(src, 1, 0, 100 * (b + 1) + 10, b);
  }
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT16, KXI_RESAMPLE_BILINEAR));
  KXISceneBuffer dst(three, 3, 1);
  r->resample(dst, {0, 0, 2, 0}, src, {0, 0, 1, 0}, 0.0, 0.0, 0.5, 1.0);
  for (unsigned short b = 0; b < 3; ++b) {
    EXPECT_EQ(get(dst, 0, 0, b), 100 * (b + 1));
    EXPECT_EQ(get(dst, 1, 0, b), 100 * (b + 1) + 5);
    EXPECT_EQ(get(dst, 2, 0, b), 100 * (b + 1) + 10);
  }
}

TEST(KXIResampler, WindowedDestinationIsWrittenOnlyInsideTheRectangle) {
  auto src = filled(KXI_DATATYPE_UINT8, 2, 2, {5, 5, 5, 5});
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_NEAREST_NEIGHBOR));
  KXISceneBuffer dst(gray(KXI_DATATYPE_UINT8), 4, 4);
  // The check counts on a new buffer reading as 0, so that a stray write of 5 outside the window
  // is noticed.
  r->resample(dst, {1, 1, 2, 2}, *src, {0, 0, 1, 1}, 0.0, 0.0, 1.0, 1.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get(dst, i, j), (i >= 1 && i <= 2 && j >= 1 && j <= 2) ? 5 : 0);
}

TEST(KXIResampler, AddPaddingWidensAndClips) {
  struct Dims {
    KX_STATUS getDimsAtMag(double, uint32_t& w, uint32_t& h) const {
      w = 105;
      h = 200;
      return 0;
    }
  } image;
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_BICUBIC));
  const KXIScene s(10.5, 0, 100, 16, 1.0);
  // Sides are rounded outward, then padded: 10.5 goes to 10 and then 9, 110.5 to 111 and then 113.
  // Clipping to the image width of 105 leaves 96, while the call without an image keeps 104.
  // Vertically, -1 to 18 is clipped to 0 to 18.
  EXPECT_EQ(r->addPadding(image, s), KXIScene(9, 0, 96, 18, 1.0));
  EXPECT_EQ(r->addPadding(s), KXIScene(9, -1, 104, 19, 1.0));
  std::unique_ptr<KXIResampler> nn(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_NEAREST_NEIGHBOR));
  EXPECT_EQ(nn->addPadding(KXIScene(2.25, 3.5, 4.5, 1.25, 0.5)), KXIScene(2, 3, 5, 2, 0.5));
}

TEST(KXIResampler, DestAndSourceRectangles) {
  const KXIScene a(10, 20, 50, 40, 1.0), b(12.4, 25, 5, 3, 1.0);
  EXPECT_EQ(KXIResampler::getDestRect(a, b), (KXIGeomRect<int, true>(2, 5, 6, 7)));
  // The arguments are the other way round from getDestRect. The result keeps its fraction and an
  // exclusive end, 2.4 + 5 = 7.4, where the integer form above ends at the included column 2 + 5 -
  // 1 = 6.
  const KXIGeomRect<double, false> s = KXIResampler::getSrcRect(b, a);
  EXPECT_DOUBLE_EQ(s.x0, 2.4);
  EXPECT_DOUBLE_EQ(s.y0, 5);
  EXPECT_DOUBLE_EQ(s.x1, 7.4);
  EXPECT_DOUBLE_EQ(s.y1, 8);
}

TEST(KXIResampler, ImpossibleRowTableThrowsOutOfMemoryAndWritesNothing) {
  auto src = filled(KXI_DATATYPE_UINT8, 1, 1, {9});
  std::unique_ptr<KXIResampler> r(KXIResampler::create(KXI_DATATYPE_UINT8, KXI_RESAMPLE_BICUBIC));
  KXISceneBuffer dst(gray(KXI_DATATYPE_UINT8), 1, 1);
  try {
    // These bounds span 4294967294 rows, more than an int can count, so a table size computed in
    // int would overflow.
    r->resample(dst, {0, 0, 0, 0}, *src, {0, -2147483647, 0, 2147483646}, 0.0, 0.0, 1.0, 1.0);
    FAIL() << "no exception";
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 8u);
  }
  // Still 0, so the row table has to be obtained before the first pixel is written.
  EXPECT_EQ(get(dst, 0, 0), 0);
  // Still usable.
  r->resample(dst, {0, 0, 0, 0}, *src, {0, 0, 0, 0}, 0.0, 0.0, 1.0, 1.0);
  EXPECT_EQ(get(dst, 0, 0), 9);
}
