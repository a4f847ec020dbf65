/*
 * Decodes files synthesised from known pixels and compares the result with those pixels. The
 * synthesiser's weights, analysis filter and colour transform are first checked against the
 * decoder's own code, so that later comparisons rest on matching conventions. A whole decode goes
 * from a memory stream to the database's init, then through the decoder's initialize, begin, one
 * decodeStrip per strip and end. Other tests call the colour conversion alone on a database with
 * just a band count, or work on the subband trees that carry coefficients from one strip to the
 * next.
 */
#include "zorbel/zg2_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxt_zg2Synth.h"
#include "support/kx_ioMemoryStream.h"
#include "zorbel/zg2_fileDBInfo.h"
#include "zorbel/zg2_subband.h"

using namespace Kestrimond;

namespace {

// The capacity is at least 16 bytes, so an empty file still gets a valid buffer. The stream is
// handed over closed, since the database opens it itself, and the caller must keep it alive as
// long as that database, which works through a raw pointer.
std::unique_ptr<KXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<KXIODynamicMemStream>();
  EXPECT_EQ(s->initialize(uint32_t(std::max<size_t>(bytes.size(), 16)), 2.0f), 0u);
  s->open();
  EXPECT_EQ(s->write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  s->close();
  return s;
}

// Every count other than 1 and 3 becomes CMYK, so callers must pass only 1, 3 or 4.
KXIColorSpace colorSpaceOf(uint32_t bands) {
  return bands == 1 ? KXI_COLORSPACE_GRAYSCALE : bands == 3 ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_CMYK;
}

class CountingInterrupt : public KXIInterruptDelegate {
public:
  // The first stopAfter calls return 0 and later ones 1: with stopAfter 30, the 31st call asks for
  // the stop. The default limit is too high for these small images to reach.
  KX_STATUS getInterruptStatus() override { return ++calls > stopAfter ? 1 : 0; }
  int calls = 0;
  int stopAfter = 1 << 30;
};

// Decodes rect at scale strip by strip into band planes of rect size (8-bit).
struct Decoded {
  // Holds the first status that was not zero. The size and the bands are filled in only after
  // begin has succeeded, so check this before calling at.
  KX_STATUS status = 0;
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> bands;
  // Rows are packed, so the width is also the stride; the position is not checked.
  uint8_t at(uint32_t b, uint32_t x, uint32_t y) const { return bands[b][size_t(y) * width + x]; }
};

// A failure in init or begin returns at once with no bands. A failing strip ends the loop, but end
// still runs, and its status counts only if nothing failed before it.
Decoded decode(const std::vector<uint8_t>& file, const ZG2Rect& rect, int8_t scale, uint32_t stripHeight,
               const Encryption* cipher = nullptr, KXIInterruptDelegate* interrupt = nullptr, bool dithered = false) {
  Decoded out;
  auto stream = memoryStream(file);
  // The constructor takes a pointer to a mutable cipher, hence the cast. Stream, database and
  // decoder are declared in this order so that they are destroyed in reverse, each before the one
  // it uses.
  ZG2FileDBInfo db(stream.get(), const_cast<Encryption*>(cipher), dithered, false, false);
  out.status = db.init();
  if (out.status) return out;
  ZG2DBInfo* dbp = &db;
  ZG2Decoder decoder(dbp, interrupt);
  EXPECT_EQ(decoder.initialize(), 0u);
  out.status = decoder.begin(rect, scale, stripHeight);
  if (out.status) return out;
  // The output is sized from the clipped rectangle, not the requested one, so callers can ask for
  // far more than the image holds.
  const ZG2Rect c = decoder.getClippedRect();
  out.width = uint32_t(c.width());
  out.height = uint32_t(c.height());
  const uint32_t bands = db.getNumBands();
  out.bands.assign(bands, std::vector<uint8_t>(size_t(out.width) * out.height));
  KXIPixel pixel(colorSpaceOf(bands), uint16_t(bands), KXI_DATATYPE_UINT8);
  for (uint32_t k = 0; k < decoder.getNumStrips(); ++k) {
    const ZG2Rect r = decoder.getStripRect(k);
    std::vector<void*> planes(bands);
    // Each band pointer is moved down to the strip's first row, and the buffer takes the full
    // width as its stride, so strips land in place without a copy. With strips of 16 rows, strip 2
    // starts 32 * width bytes into each band.
    for (uint32_t b = 0; b < bands; ++b) planes[b] = out.bands[b].data() + size_t(r.y0 - c.y0) * out.width;
    KXISceneBuffer buffer(pixel, uint32_t(r.width()), uint32_t(r.height()), planes.data(), out.width);
    out.status = decoder.decodeStrip(buffer);
    if (out.status) break;
  }
  const KX_STATUS e = decoder.end();
  if (!out.status) out.status = e;
  return out;
}

kxt::ZG2SynthImage makeImage(uint32_t w, uint32_t h, uint32_t bands, bool constant) {
  return kxt::zg2PatternImage(w, h, bands, constant);
}

TEST(ZG2Synth, WeightsMatchTheDecoderTree) {
  class DB : public ZG2DBInfo {
  public:
    DB() : ZG2DBInfo(nullptr, false, false) {
      const uint8_t v[3] = {1, 0, 1};
      init(100, 60, 3, 1, v);
    }
  } db;
  // Rectangles include their last column and row, so this is the whole 100 by 60 image. Three
  // levels give three detail subbands each plus one low-pass subband, hence ten leaves.
  auto root = ZG2Subband::subband_init(db, ZG2Rect(0, 0, 99, 59), 0);
  std::vector<ZG2Subband*> leaves;
  root->leaves(leaves);
  ASSERT_EQ(leaves.size(), 10u);
  for (ZG2Subband* leaf : leaves) EXPECT_EQ(kxt::zg2SubbandWeight(3, uint32_t(leaf->getIndex())), leaf->getWeight());
}

TEST(ZG2Synth, AnalysisIsTheInverseOfSynthesis) {
  // The lengths are even and odd and go down to 2, where the filter has little but border to work
  // with.
  for (int64_t n : {2, 3, 4, 5, 8, 13, 64}) {
    std::vector<double> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) x[size_t(i)] = std::sin(double(i) * 0.9) * 100 + double(i);
    std::vector<double> lo, hi;
    kxt::zg2Analyze1D(x.data(), n, 1, lo, hi);
    // The analysis works in double but us_conv takes float, so the round trip is compared within
    // 1e-3 and not exactly.
    std::vector<float> L(lo.begin(), lo.end()), H(hi.begin(), hi.end()), out(static_cast<size_t>(n));
    ZG2Subband::us_conv(out.data(), 0, n - 1, L.data(), H.data(), 1, int64_t(L.size()), int64_t(H.size()), 0,
                        int64_t(L.size()), 0, int64_t(H.size()));
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(out[size_t(i)], x[size_t(i)], 1e-3) << n << " " << i;
  }
}

TEST(ZG2Synth, ColorTransformRoundTripsThroughTheDecoderConversion) {
  struct Case {
    uint32_t bands;
    std::vector<double> sample;
  } cases[] = {{3, {200, 10, 90}}, {3, {0, 255, 128}}, {4, {10, 50, 100, 60}}, {4, {0, 0, 0, 255}}, {1, {77}}};
  for (const Case& c : cases) {
    kxt::ZG2SynthImage img;
    img.width = img.height = 1;
    img.bands = c.bands;
    for (double v : c.sample) img.planes.push_back({v});
    const auto yiq = kxt::zg2ForwardColor(img);
    std::vector<float> f;
    // All samples are stored before their addresses are taken in the next loop, because a growing
    // vector could move them and leave the pointers dangling.
    for (auto& p : yiq) f.push_back(float(p[0]));
    std::vector<const float*> planes;
    for (float& v : f) planes.push_back(&v);
    ZG2DBInfo* none = nullptr;
    class DB : public ZG2DBInfo {
    public:
      explicit DB(uint32_t bands) : ZG2DBInfo(nullptr, false, false) {
        const uint8_t v[3] = {1, 0, 1};
        init(1, 1, 0, bands, v);
      }
    } db(c.bands);
    none = &db;
    ZG2Decoder dec(none, nullptr);
    KXIPixel pixel(colorSpaceOf(c.bands), uint16_t(c.bands), KXI_DATATYPE_UINT8);
    KXISceneBuffer buffer(pixel, 1, 1);
    ASSERT_EQ(dec.extractFromYIQFloats(buffer, 1, 1, planes.data()), 0u);
    for (uint32_t b = 0; b < c.bands; ++b)
      EXPECT_EQ(*static_cast<uint8_t*>(buffer.getBandData(uint16_t(b))), uint8_t(c.sample[b])) << c.bands << " " << b;
  }
}

struct ImageCase {
  const char* name;
  uint32_t bands;
  bool dithered;
};

TEST(ZG2Decoder, SynthesisedImagesDecodeWithinOneGreyLevel) {
  const ImageCase cases[] = {{"gray", 1, false}, {"gray dithered", 1, true}, {"rgb", 3, false},
                             {"rgb dithered", 3, true}, {"cmyk", 4, false},      {"cmyk dithered", 4, true}};
  for (const ImageCase& c : cases) {
    // With 45 rows and a strip height of 64 the image decodes as one strip, and 77 by 45 is odd in
    // both directions, so the halves at each level are unequal.
    const auto img = makeImage(77, 45, c.bands, false);
    kxt::ZG2SynthOptions o;
    o.levels = 3;
    o.dithered = c.dithered;
    o.blockSize = 16;
    o.binWidth = 0.25f;
    const auto file = kxt::zg2Synthesize(img, o);
    const Decoded d = decode(file, ZG2Rect(0, 0, 76, 44), 0, 64, nullptr, nullptr, c.dithered);
    ASSERT_EQ(d.status, 0u) << c.name;
    ASSERT_EQ(d.width, 77u);
    // Only the largest error over all bands is checked, which gives one message per image instead
    // of one per pixel.
    int worst = 0;
    for (uint32_t b = 0; b < c.bands; ++b)
      for (uint32_t y = 0; y < 45; ++y)
        for (uint32_t x = 0; x < 77; ++x) worst = std::max(worst, std::abs(int(d.at(b, x, y)) - int(img.at(b, x, y))));
    EXPECT_LE(worst, 1) << c.name;
  }
}

TEST(ZG2Decoder, ConstantImageDecodesToItsValueAtEveryScale) {
  for (uint32_t bands : {1u, 3u, 4u}) {
    const auto img = makeImage(50, 37, bands, true);
    kxt::ZG2SynthOptions o;
    o.levels = 3;
    o.blockSize = 8;
    const auto file = kxt::zg2Synthesize(img, o);
    for (int8_t scale = -1; scale <= 3; ++scale) {
      const Decoded d = decode(file, ZG2Rect(0, 0, 1000, 1000), scale, 7);
      ASSERT_EQ(d.status, 0u) << int(scale);
      // Scale -1 doubles the width; positive scales round up, so 50 columns become 25 at scale 1,
      // 13 at scale 2 and 7 at scale 3.
      const uint32_t expectedW = scale < 0 ? 100 : ((50 - 1) >> scale) + 1;
      EXPECT_EQ(d.width, expectedW) << int(scale);
      for (uint32_t b = 0; b < bands; ++b)
        for (uint8_t v : d.bands[b]) ASSERT_NEAR(int(v), int(img.at(b, 0, 0)), 1) << int(scale) << " band " << b;
    }
  }
}

// A database that only carries a band count, for the colour conversion alone.
class BandsOnlyDB : public ZG2DBInfo {
public:
  explicit BandsOnlyDB(uint32_t bands) : ZG2DBInfo(nullptr, false, false) {
    const uint8_t v[3] = {1, 0, 1};
    init(1, 1, 0, bands, v);
  }
};

TEST(ZG2Decoder, NaNSamplesSaturateToZeroInEveryConversion) {
  // A synthesis that overflowed gives NaN: every band count and sample type sends it to
  // 0, next to a finite sample that converts as usual.
  const float nan = std::nanf("");
  // Four bands with FLOAT32 are left out because the conversion refuses that pair with 8118, as
  // the limits test below shows.
  struct Case {
    uint32_t bands;
    KXIDataType type;
  } cases[] = {{1, KXI_DATATYPE_UINT8},  {1, KXI_DATATYPE_UINT16}, {1, KXI_DATATYPE_FLOAT32},
               {3, KXI_DATATYPE_UINT8},  {3, KXI_DATATYPE_UINT16}, {3, KXI_DATATYPE_FLOAT32},
               {4, KXI_DATATYPE_UINT8},  {4, KXI_DATATYPE_UINT16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bands << " bands, type " << int(c.type));
    // Column 0 all NaN, column 1 NaN in Y only, column 2 Y 100 (no chroma).
    std::vector<std::vector<float>> floats(c.bands, std::vector<float>{nan, 0.0f, 0.0f});
    floats[0][1] = nan;
    floats[0][2] = 100.0f;
    std::vector<const float*> planes;
    for (const auto& f : floats) planes.push_back(f.data());
    BandsOnlyDB colours(c.bands);
    ZG2DBInfo* db = &colours;
    ZG2Decoder converter(db, nullptr);
    KXISceneBuffer out(KXIPixel(colorSpaceOf(c.bands), uint16_t(c.bands), c.type), 3, 1);
    ASSERT_EQ(converter.extractFromYIQFloats(out, 3, 1, planes.data()), 0u);
    for (uint16_t b = 0; b < c.bands; ++b) {
      double v[3];
      for (int x = 0; x < 3; ++x) {
        const void* p = out.getBandData(b);
        // The samples are widened to double so that one set of checks serves all three types.
        v[x] = c.type == KXI_DATATYPE_UINT8    ? static_cast<const uint8_t*>(p)[x]
               : c.type == KXI_DATATYPE_UINT16 ? static_cast<const uint16_t*>(p)[x]
                                               : static_cast<const float*>(p)[x];
      }
      EXPECT_EQ(v[0], 0.0) << "band " << b;
      EXPECT_EQ(v[1], 0.0) << "band " << b;
      if (c.bands != 4) {  // gray 100 is 100 in every band
        // The tolerance is just over one half because FLOAT32 output keeps the 0.5 added for
        // rounding: 100 comes out as 100.5.
        EXPECT_NEAR(v[2], 100.0, 0.51) << "band " << b;
      }
    }
  }
}

TEST(ZG2Decoder, CoarserScalesGiveTheLowPassImage) {
  const ImageCase cases[] = {{"gray", 1, false}, {"gray dithered", 1, true}, {"rgb", 3, false},
                             {"rgb dithered", 3, true}, {"cmyk", 4, false},      {"cmyk dithered", 4, true}};
  for (const ImageCase& c : cases) {
    const auto img = makeImage(83, 52, c.bands, false);
    kxt::ZG2SynthOptions o;
    o.levels = 3;
    o.dithered = c.dithered;
    o.binWidth = 0.25f;
    const auto file = kxt::zg2Synthesize(img, o);
    // The expected and the decoded planes go through the same colour conversion, so its rounding
    // and clamping act on both sides and the difference left comes from coding and synthesis.
    for (uint32_t scale = 1; scale <= 3; ++scale) {
      uint32_t w, h;
      const auto expected = kxt::zg2ExpectedPlanesAtScale(img, scale, w, h);
      // The expected low-pass planes through the decoder's own colour conversion.
      std::vector<std::vector<float>> floats;
      std::vector<const float*> planes;
      for (const auto& p : expected) floats.emplace_back(p.begin(), p.end());
      for (const auto& f : floats) planes.push_back(f.data());
      BandsOnlyDB colours(c.bands);
      ZG2DBInfo* colourDB = &colours;
      ZG2Decoder converter(colourDB, nullptr);
      KXIPixel pixel(colorSpaceOf(c.bands), uint16_t(c.bands), KXI_DATATYPE_UINT8);
      KXISceneBuffer want(pixel, w, h);
      ASSERT_EQ(converter.extractFromYIQFloats(want, w, h, planes.data()), 0u);

      const Decoded d = decode(file, ZG2Rect(0, 0, 10000, 10000), int8_t(scale), 16, nullptr, nullptr, c.dithered);
      ASSERT_EQ(d.status, 0u) << c.name;
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      int worst = 0;
      for (uint32_t b = 0; b < c.bands; ++b) {
        const uint8_t* e = static_cast<const uint8_t*>(want.getBandData(uint16_t(b)));
        // The scene buffer's rows may be longer than w, so its own column count is the stride
        // here, while the decoded bands are packed.
        const uint32_t stride = want.getTotalNumCols();
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(int(d.at(b, x, y)) - int(e[size_t(y) * stride + x])));
      }
      EXPECT_LE(worst, 1) << c.name << " scale " << scale;
    }
  }
}

TEST(ZG2Decoder, StripsOfAnyHeightGiveTheSamePixels) {
  const auto img = makeImage(61, 70, 3, false);
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 12;
  o.recordWidth = 5;
  o.recordHeight = 3;
  const auto file = kxt::zg2Synthesize(img, o);
  for (int8_t scale : {0, 1}) {
    const ZG2Rect rect(3, 5, 50, 60);
    const Decoded tall = decode(file, rect, scale, 1000);
    ASSERT_EQ(tall.status, 0u);
    // These heights put strip edges inside the 12-pixel blocks and the 5 by 3 records. The
    // rectangle has 56 rows at full size, so 1000 gives one strip to compare with, and 33 gives
    // two, of 33 and 23 rows.
    for (uint32_t h : {1u, 2u, 7u, 16u, 33u}) {
      const Decoded d = decode(file, rect, scale, h);
      ASSERT_EQ(d.status, 0u) << h;
      EXPECT_EQ(d.bands, tall.bands) << "strip height " << h << " scale " << int(scale);
    }
  }
}

TEST(ZG2Decoder, StripCountsAndClipping) {
  const auto img = makeImage(40, 100, 1, true);
  const auto file = kxt::zg2Synthesize(img, kxt::ZG2SynthOptions());
  auto stream = memoryStream(file);
  ZG2FileDBInfo db(stream.get(), nullptr, false, true, false);
  ASSERT_EQ(db.init(), 0u);
  ZG2DBInfo* dbp = &db;
  ZG2Decoder dec(dbp, nullptr);
  // 100 rows in strips of 16 make six full strips and a seventh with the four rows 96 to 99.
  ASSERT_EQ(dec.begin(ZG2Rect(0, 0, 39, 99), 0, 16), 0u);
  EXPECT_EQ(dec.getNumStrips(), 7u);
  EXPECT_EQ(dec.getStripRect(6), ZG2Rect(0, 96, 39, 99));
  // Wholly outside: empty, no strips, decodeStrip writes nothing.
  ASSERT_EQ(dec.begin(ZG2Rect(500, 0, 600, 10), 0, 16), 0u);
  EXPECT_EQ(dec.getNumStrips(), 0u);
  KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  KXISceneBuffer buffer(pixel, 4, 4);
  EXPECT_EQ(dec.decodeStrip(buffer), 0u);
  // A strip height of 0 is refused with status 3, and end still succeeds afterwards.
  EXPECT_EQ(dec.begin(ZG2Rect(0, 0, 10, 10), 0, 0), 3u);
  EXPECT_EQ(dec.end(), 0u);
}

TEST(ZG2Decoder, InterruptStopsWith8040AndANewDecodeStartsCleanly) {
  const auto img = makeImage(40, 40, 1, false);
  const auto file = kxt::zg2Synthesize(img, kxt::ZG2SynthOptions());
  CountingInterrupt interrupt;
  // The stop comes at the 31st query, part of the way through the decode, and must come out of the
  // helper as 8040.
  interrupt.stopAfter = 30;
  EXPECT_EQ(decode(file, ZG2Rect(0, 0, 39, 39), 0, 8, nullptr, &interrupt).status, 8040u);
  // The count is cleared so that the last check speaks of the second run alone and proves that the
  // decoder did ask the delegate.
  interrupt.calls = 0;
  interrupt.stopAfter = 1 << 30;
  EXPECT_EQ(decode(file, ZG2Rect(0, 0, 39, 39), 0, 8, nullptr, &interrupt).status, 0u);
  EXPECT_GT(interrupt.calls, 0);
}

TEST(ZG2Decoder, ColourConversionLimits) {
  class DB : public ZG2DBInfo {
  public:
    explicit DB(uint32_t bands) : ZG2DBInfo(nullptr, false, false) {
      const uint8_t v[3] = {1, 0, 1};
      init(1, 1, 0, bands, v);
    }
  };
  // Integer output adds one half, cuts off the fraction and clamps: 100.3 gives 100, -3 gives 0
  // and 300 gives 255. FLOAT32 keeps the half, so 5.25 gives 5.75. With four bands, Y at full
  // scale leaves every band 0, and Y at 0 puts the maximum in the last band alone.
  struct Case {
    uint32_t bands;
    KXIDataType type;
    std::vector<float> yiqk;
    KX_STATUS status;
    std::vector<double> expected;
  } cases[] = {
      {3, KXI_DATATYPE_UINT8, {100.3f, 0, 0}, 0, {100, 100, 100}},
      {3, KXI_DATATYPE_UINT8, {-3, 0, 0}, 0, {0, 0, 0}},
      {3, KXI_DATATYPE_UINT8, {300, 0, 0}, 0, {255, 255, 255}},
      {4, KXI_DATATYPE_UINT16, {65535, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {4, KXI_DATATYPE_UINT16, {0, 0, 0, 0}, 0, {0, 0, 0, 65535}},
      {4, KXI_DATATYPE_FLOAT32, {0, 0, 0, 0}, 8118, {}},
      {1, KXI_DATATYPE_SINT16, {5}, 50001, {}},
      {1, KXI_DATATYPE_FLOAT32, {5.25f}, 0, {5.75}},
  };
  for (const Case& c : cases) {
    DB db(c.bands);
    ZG2DBInfo* p = &db;
    ZG2Decoder dec(p, nullptr);
    KXIPixel pixel(colorSpaceOf(c.bands), uint16_t(c.bands), c.type);
    KXISceneBuffer buffer(pixel, 1, 1);
    std::vector<const float*> planes;
    // The loop variable must be a reference: the pointers have to address the case's own samples,
    // not a temporary copy.
    for (const float& v : c.yiqk) planes.push_back(&v);
    ASSERT_EQ(dec.extractFromYIQFloats(buffer, 1, 1, planes.data()), c.status);
    // Refused conversions list no expected values, so the loop does not read their unwritten
    // buffer.
    for (size_t b = 0; b < c.expected.size(); ++b) {
      double v = c.type == KXI_DATATYPE_UINT8    ? *static_cast<uint8_t*>(buffer.getBandData(uint16_t(b)))
                 : c.type == KXI_DATATYPE_UINT16 ? *static_cast<uint16_t*>(buffer.getBandData(uint16_t(b)))
                                                 : *static_cast<float*>(buffer.getBandData(uint16_t(b)));
      EXPECT_EQ(v, c.expected[b]) << c.bands << " band " << b;
    }
  }
}

}  // namespace

namespace {

// Follows the step from one strip to the next: keep the coefficients both strips need, read only
// the rest, and merge the two. Checking against a tree read in one go shows that the shortcut
// loses nothing.
TEST(ZG2Subband, OverlapAndDifferenceRebuildTheNextStripTree) {
  const auto img = makeImage(48, 64, 1, false);
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 8;
  const auto file = kxt::zg2Synthesize(img, o);
  auto stream = memoryStream(file);
  ZG2FileDBInfo db(stream.get(), nullptr, false, true, false);
  ASSERT_EQ(db.init(), 0u);
  ASSERT_EQ(db.openStream(), 0u);
  // The first and the difference tree share one restart list, as successive strips do; the direct
  // tree has its own, so it gains nothing from the earlier reads.
  HDRestartList restarts, fresh;
  // Rows 0 to 15 and 16 to 31 do not meet in the image, yet the trees must overlap, because the
  // synthesis filters need coefficients from beyond a strip's edge.
  auto first = ZG2Subband::subband_init(db, ZG2Rect(0, 0, 47, 15), 0);
  first->input_data(db, 0, restarts, nullptr);
  auto next = ZG2Subband::subband_init(db, ZG2Rect(0, 16, 47, 31), 0);
  auto overlap = ZG2Subband::intersect(first.get(), next.get(), nullptr);
  ASSERT_NE(overlap, nullptr);
  // The overlap holds exactly the shared rows of each leaf.
  std::vector<ZG2Subband*> a, b, o2;
  first->leaves(a);
  next->leaves(b);
  overlap->leaves(o2);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(o2[i]->getRect(), a[i]->getRect().intersect(b[i]->getRect())) << i;
  auto diff = ZG2Subband::difference(next.get(), overlap.get(), nullptr);
  diff->input_data(db, 0, restarts, nullptr);
  // Neither tree covers next alone: the difference supplies the newly read coefficients and the
  // overlap those already held.
  next->copy(diff.get());
  next->copy(overlap.get());
  // A tree of the same rectangle filled from scratch holds the same coefficients.
  auto direct = ZG2Subband::subband_init(db, ZG2Rect(0, 16, 47, 31), 0);
  direct->input_data(db, 0, fresh, nullptr);
  std::vector<ZG2Subband*> rebuilt, expected;
  next->leaves(rebuilt);
  direct->leaves(expected);
  ASSERT_EQ(rebuilt.size(), expected.size());
  for (size_t i = 0; i < rebuilt.size(); ++i) {
    const ZG2Subband* r = rebuilt[i];
    const ZG2Subband* e = expected[i];
    ASSERT_EQ(r->getRect(), e->getRect());
    const size_t n = size_t(r->getRect().area());
    // The comparison is exact, since both trees take the same coefficients from the same file and
    // no arithmetic differs between them. It treats each leaf's plane as packed rows.
    EXPECT_TRUE(std::equal(r->getPlane(0), r->getPlane(0) + n, e->getPlane(0))) << "leaf " << i;
  }
  db.closeStream();
}

}  // namespace
