// The engine end to end over a synthesised image's planes: the cache, the pipeline and the
// streamed inverse wavelet give back the image at full resolution, the synthesiser's
// expectation at every lower level, the crop of the full decode for any rectangle, and the
// same samples for every thread count and strip height.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "zg3_decodeFixture.h"

using namespace kxt;
using namespace Kestrimond;

namespace {

// Checks the decoder by exact comparison with grids computed apart from it. An EngineCase becomes
// a spec, and ZG3EngineFixture turns that into an image, its encoded planes and an in-memory
// client. Most tests then call zg3EngineDecode, which creates a decoder, begins it, pulls strips
// from top to bottom and ends it, leaving one int32 grid per band. The later tests call
// PipelinedWaveletDecoder directly, to reach its argument checks, its strip order and its
// conversion into typed buffers.
struct EngineCase {
  const char* name;
  uint32_t w, h;
  uint16_t bands;
  ZG3DataType type;
  ZG3ColorSpace space;
  uint8_t levels;
  uint16_t subblock;
};

// Tests pick rows by index, and some repeat the 17x9 size, three bands and two levels of row 3 as
// literals, so add new cases at the end.
const EngineCase kCases[] = {
    {"3x3 gray u8, no level", 3, 3, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 0, 8},
    {"5x6 gray u8, one level", 5, 6, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 8},
    {"4x7 rgb u8, no level", 4, 7, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 0, 8},
    {"17x9 rgb u16", 17, 9, 3, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_RGB, 2, 8},
    {"33x40 cmyk u8", 33, 40, 4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 3, 8},
    {"64x65 gray s16", 64, 65, 1, ZG3_DATATYPE_SINT16, ZG3_COLORSPACE_GRAY, 4, 16},
    {"31x18 float multiband", 31, 18, 2, ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 2, 8},
    {"130x67 rgb u8", 130, 67, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 5, 32},
    {"96x11 rgb s16, tall levels", 96, 11, 3, ZG3_DATATYPE_SINT16, ZG3_COLORSPACE_RGB, 2, 8},
};

ZG3SynthImageSpec specOf(const EngineCase& c) {
  return zg3MakeSpec(c.w, c.h, c.bands, c.type, c.space, c.levels, c.subblock);
}

// Rectangle corners are inclusive, hence the minus one: 17x9 at G = 1 is 9x5 and gives
// (0,0)-(8,4), while G = -1 gives (0,0)-(33,17).
ZG3Rect whole(const ZG3ImageInfo& info, int G) {
  uint32_t w, h;
  zg3OutputSize(info, G, w, h);
  return ZG3Rect(0, 0, int32_t(w) - 1, int32_t(h) - 1);
}

}  // namespace

TEST(ZG3DecodeEngine, LosslessFullDecodeRestoresTheImage) {
  for (const EngineCase& c : kCases) {
    ZG3EngineFixture f(specOf(c));
    for (int threads : {1, 2, 8}) {
      std::vector<ZG3Grid> out;
      // Strips of 16 rows make the 67-row case end in a short strip of 3 rows, while the smallest
      // images fit in a single strip.
      ASSERT_EQ(0u, zg3EngineDecode(*f.info, f.client, 0, whole(*f.info, 0), threads, 16, out)) << c.name;
      // The helper asks for SINT32 samples over the whole int32 range, so nothing is clamped and
      // the float case too is compared as integers.
      for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(f.image.samples[b], out[b]) << c.name << " band " << b;
    }
  }
}

TEST(ZG3DecodeEngine, EveryLowerLevelEqualsTheSynthesisersExpectation) {
  for (const EngineCase& c : kCases) {
    ZG3EngineFixture f(specOf(c));
    for (int G = 1; G <= c.levels; ++G) {
      uint32_t w, h;
      // Halving rounds up at each level: 17x9 becomes 9x5, then 5x3.
      zg3OutputSize(*f.info, G, w, h);
      std::vector<ZG3Grid> out;
      // Odd levels run with two threads and even ones with one. The status is kept rather than
      // asserted here because the right answer depends on the output size.
      const KX_STATUS status = zg3EngineDecode(*f.info, f.client, G, whole(*f.info, G), G % 2 ? 2 : 1, 5, out);
      if (w <= 2 || h <= 2) {
        EXPECT_EQ(KX_STS_ZorbelBadArgument, status) << c.name << " level " << G;  // too small to decode
        continue;
      }
      ASSERT_EQ(0u, status) << c.name << " level " << G;
      for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(f.image.expected(b, unsigned(G)), out[b]) << c.name << " G " << G;
    }
  }
}

// No synthesised original exists at 34x18, twice the 17x9 image, so the reference is an inverse
// wavelet run to level -1 over the same subbands.
TEST(ZG3DecodeEngine, MagnifiedDecodeRebuildsZeroDetailLevels) {
  ZG3EngineFixture f(specOf(kCases[3]));
  std::vector<ZG3Grid> out;
  ASSERT_EQ(0u, zg3EngineDecode(*f.info, f.client, -1, whole(*f.info, -1), 2, 16, out));
  for (uint16_t b = 0; b < 3; ++b) {
    EXPECT_EQ(zg3ReferenceInverseWavelet(f.image.wavelets[b].subbands, f.info->numLevels, -1), out[b]);
  }
}

TEST(ZG3DecodeEngine, RandomRectanglesEqualTheCropOfTheFullDecode) {
  // The fixed seed repeats the same rectangles on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 gen(11);
  for (const EngineCase& c : {kCases[4], kCases[5], kCases[7], kCases[8]}) {
    ZG3EngineFixture f(specOf(c));
    for (int G = 0; G <= std::min<int>(c.levels, 2); ++G) {
      const ZG3Rect all = whole(*f.info, G);
      std::vector<ZG3Grid> full;
      // One thread and 16-row strips give the baseline that the differently threaded and sliced
      // partial decodes must match.
      ASSERT_EQ(0u, zg3EngineDecode(*f.info, f.client, G, all, 1, 16, full));
      for (int i = 0; i < 6; ++i) {
        std::uniform_int_distribution<int32_t> xs(0, all.x1), ys(0, all.y1);
        int32_t x0 = xs(gen), x1 = xs(gen), y0 = ys(gen), y1 = ys(gen);
        if (i == 0) x1 = all.x1, y1 = all.y1;  // reaching the right and bottom edges
        // The draws come in no order, so min and max sort them. Equal draws leave a rectangle one
        // sample wide or high, which must still decode: the limit of more than two samples applies
        // to the level's size, not to the rectangle.
        const ZG3Rect r(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
        std::vector<ZG3Grid> part;
        // Thread count and strip height vary with i: i = 3 uses eight threads and 4-row strips, i
        // = 5 one thread and 6-row strips.
        ASSERT_EQ(0u, zg3EngineDecode(*f.info, f.client, G, r, i % 3 == 0 ? 8 : 1, 1 + uint32_t(i), part)) << c.name;
        for (uint16_t b = 0; b < c.bands; ++b) {
          EXPECT_EQ(zg3Crop(full[b], r), part[b]) << c.name << " G " << G << " rect " << r.x0 << "," << r.y0 << "-"
                                                  << r.x1 << "," << r.y1;
        }
      }
    }
  }
}

TEST(ZG3DecodeEngine, StripsOutOfOrderAreRefused) {
  ZG3EngineFixture f(specOf(kCases[3]));
  DecodeBase base(*f.info, f.client, nullptr, 1);
  // The rectangle starts at row 1, so image rows and buffer rows differ by one. The sizes are
  // passed as rows, then columns: 9, 17.
  auto decoder = PipelinedWaveletDecoder::create(ZG3Rect(0, 1, 16, 8), 2, 9, 17, 3, 0, base);
  ASSERT_TRUE(decoder);
  ASSERT_EQ(0u, decoder->begin(4, 0, 65535));
  KXIPixel pixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  KXISceneBuffer buffer(pixel, 17, 4);
  // The first strip has to start at row 1, the top of the rectangle. The refusal must not disturb
  // the decoder, since the correct strip is accepted right after it.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, decoder->decodeStrip(ZG3Rect(0, 2, 16, 5), buffer));
  EXPECT_EQ(0u, decoder->decodeStrip(ZG3Rect(0, 1, 16, 4), buffer));
  // Buffer row 3 holds image row 4, the last row of the strip that began at row 1.
  EXPECT_EQ(f.image.samples[2].at(16, 4), *static_cast<uint16_t*>(buffer.getSample(16, 3, 2)));
  // The decoder now stands at row 5, so a strip it has already delivered is refused.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, decoder->decodeStrip(ZG3Rect(0, 1, 16, 4), buffer));
  // Ending is allowed although rows 5 to 8 were never requested.
  EXPECT_EQ(0u, decoder->end());
}

TEST(ZG3DecodeEngine, PipesOfTwoSamplesOrFewerCannotBeBuilt) {
  ZG3EngineFixture f(specOf(kCases[3]));
  DecodeBase base(*f.info, f.client, nullptr, 1);
  EXPECT_FALSE(PipelinedWaveletDecoder::create(ZG3Rect(0, 0, 1, 1), 0, 2, 2, 3, 2, base));
  // Columns run from 0 to 16, so an inclusive x1 of 17 is one past the edge.
  EXPECT_FALSE(PipelinedWaveletDecoder::create(ZG3Rect(0, 0, 17, 8), 2, 9, 17, 3, 0, base));  // x1 outside
  EXPECT_FALSE(PipelinedWaveletDecoder::create(ZG3Rect(0, 0, 16, 8), 2, 9, 17, 0, 0, base));  // no band
}

// Copy-out: integer bands are clamped to the dynamic range, float bands scaled by their
// band's step and minimum, 32-bit integer bands written too, and a band order other than
// the decoded one respected.
TEST(ZG3DecodeEngine, CopyOutClampsScalesAndFollowsTheBufferBands) {
  ZG3EngineFixture f(zg3MakeSpec(12, 10, 3, ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 1, 8));
  DecodeBase base(*f.info, f.client, nullptr, 1);
  auto decoder = PipelinedWaveletDecoder::create(ZG3Rect(0, 0, 11, 9), 1, 10, 12, 3, 0, base);
  ASSERT_TRUE(decoder);
  // The range 0 to 255 binds only the integer bands: a sample of 600 is written as 255 there, but
  // as 310 in the float band. One strip of up to 16 rows covers all ten.
  ASSERT_EQ(0u, decoder->begin(16, 0, 255));
  // The first argument names the decoded band to read, so buffer bands 0, 1 and 2 take decoded
  // bands 2, 0 and 1, each with its own sample type.
  const KXISample samples[3] = {KXISample(2, KXI_COLOR_INVALID, KXI_DATATYPE_FLOAT32, nullptr),
                                KXISample(0, KXI_COLOR_INVALID, KXI_DATATYPE_UINT8, nullptr),
                                KXISample(1, KXI_COLOR_INVALID, KXI_DATATYPE_SINT32, nullptr)};
  const KXIPixel pixel(samples, 3, KXI_COLORSPACE_MULTISPECTRAL);
  KXISceneBuffer buffer(pixel, 12, 10);
  // Poison, so a band left untouched shows.
  for (uint16_t b = 0; b < 3; ++b) std::memset(buffer.getBandData(b), 0x5A, 12 * 10 * 4 / (b == 1 ? 4 : 1));
  ASSERT_EQ(0u, decoder->decodeStrip(ZG3Rect(0, 0, 11, 9), buffer));
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 12; ++x) {
      // The image is indexed by decoded band and the buffer by its own band order. With step 0.5
      // and minimum 10, a sample of 4 reads back as 12.
      EXPECT_FLOAT_EQ(float(f.image.samples[2].at(x, y)) * 0.5f + 10.0f, *static_cast<float*>(buffer.getSample(x, y, 0)));
      EXPECT_EQ(std::clamp(f.image.samples[0].at(x, y), 0, 255), *static_cast<uint8_t*>(buffer.getSample(x, y, 1)));
      // The 32-bit band could hold the unclamped value, yet it follows the range given to begin,
      // not the limits of its type.
      EXPECT_EQ(std::clamp(f.image.samples[1].at(x, y), 0, 255), *static_cast<int32_t*>(buffer.getSample(x, y, 2)));
    }
  }
}
