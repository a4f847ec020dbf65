// The decoder tool as a reader: scenes at every magnification of a synthesised image
// read back as the synthesiser expects, band selections, refusals with their codes, the
// properties it derives from the image and its thread counts.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstring>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_math.h"
#include "support/kxt_zg3ToolSource.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3_decodeFixture.h"

using namespace kxt;
using namespace Kestrimond;

namespace {

// Opens decodeBegin for the refusals that readBegin's own checks would hide.
class OpenTool : public ZG3DecoderTool {
public:
  // The holder keeps the only reference.
  static RC<OpenTool> make() {
    OpenTool* tool = new OpenTool();
    RC<OpenTool> held(tool);
    tool->release();
    return held;
  }
  using ZG3DecoderTool::decodeBegin;
  using ZG3DecoderTool::decodeEnd;
};

struct ToolFixture {
  explicit ToolFixture(const ZG3SynthImageSpec& spec) : f(spec), source(*f.info) {}
  RC<OpenTool> makeTool() {
    RC<OpenTool> tool = OpenTool::make();
    EXPECT_EQ(0u, tool->init(&source, std::make_unique<ZG3MemoryClient>(f.store, f.planes)));
    return tool;
  }
  ZG3EngineFixture f;
  ZG3InfoSource source;
};

// Reads the scene as int grids of the selected bands (u8 and u16 images).
KX_STATUS readScene(ZG3DecoderTool& tool, const KXIPixel& pixel, const KXIScene& scene, std::vector<ZG3Grid>& out) {
  KXISceneBuffer buffer(pixel, uint32_t(scene.getNumCols()), uint32_t(scene.getNumRows()));
  const KX_STATUS status = tool.read(scene, buffer);
  out.assign(pixel.getNumBands(), ZG3Grid(buffer.getNumCols(), buffer.getNumRows()));
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    for (uint32_t y = 0; y < buffer.getNumRows(); ++y) {
      for (uint32_t x = 0; x < buffer.getNumCols(); ++x) {
        const void* p = buffer.getSample(x, y, b);
        out[b].at(x, y) = pixel.getSample(b).getDataType() == KXI_DATATYPE_UINT8 ? *static_cast<const uint8_t*>(p)
                                                                                  : *static_cast<const uint16_t*>(p);
      }
    }
  }
  return status;
}

ZG3Grid clampGrid(ZG3Grid g, int32_t lo, int32_t hi) {
  for (auto& v : g.values) v = std::clamp(v, lo, hi);
  return g;
}

}  // namespace

// The 96 x 96 five-level image: magnification 1 is G = 0, 1/32 the single-level path
// (3 x 3), 2 a rebuilt level of zero details; 1/64 is beyond the levels.
TEST(ZG3DecoderTool, FiveLevelImageAtEveryMagnification) {
  ToolFixture t(zg3MakeSpec(96, 96, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 5, 16));
  RC<OpenTool> tool = t.makeTool();
  const KXIPixel& pixel = tool->getPixelProps();
  EXPECT_DOUBLE_EQ(1.0 / 32, tool->getMinMagnification());
  for (int level = 0; level <= 5; ++level) {
    const uint32_t size = uint32_t(KXMath::projectImageDimension(96, level));
    std::vector<ZG3Grid> out;
    ASSERT_EQ(0u, readScene(*tool, pixel, KXIScene(0, 0, size, size, KXMath::levelToMag(level)), out)) << level;
    for (uint16_t b = 0; b < 3; ++b) {
      EXPECT_EQ(clampGrid(t.f.image.expected(b, unsigned(level)), 0, 255), out[b]) << "level " << level;
    }
  }
  std::vector<ZG3Grid> big;
  ASSERT_EQ(0u, readScene(*tool, pixel, KXIScene(10, 20, 50, 40, 2.0), big));
  for (uint16_t b = 0; b < 3; ++b) {
    const ZG3Grid twice = zg3ReferenceInverseWavelet(t.f.image.wavelets[b].subbands, 5, -1);
    EXPECT_EQ(clampGrid(zg3Crop(twice, ZG3Rect(10, 20, 59, 59)), 0, 255), big[b]);
  }
  // Beyond the coarsest level: the reader refuses the magnification, the decoder the level.
  KXISceneBuffer buffer(pixel, 1, 1);
  EXPECT_EQ(KX_STS_MagnificationOutOfRange, tool->read(KXIScene(0, 0, 1, 1, 1.0 / 64), buffer));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool->decodeBegin(pixel, KXIScene(0, 0, 1, 1, 1.0 / 64)));
  uint32_t w = 0, h = 0;
  EXPECT_EQ(KX_STS_MagnificationOutOfRange, tool->getDimsAtMag(1.0 / 64, w, h));
  ASSERT_EQ(0u, tool->getDimsAtMag(1.0 / 32, w, h));
  EXPECT_EQ(3u, w);
}

TEST(ZG3DecoderTool, ScenesAndBandSelectionsEqualTheCropOfTheFullImage) {
  ToolFixture t(zg3MakeSpec(70, 45, 4, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_CMYK, 3, 8));
  RC<OpenTool> tool = t.makeTool();
  tool->setStripHeight(7);
  const struct {
    int x, y, w, h;
    std::vector<unsigned short> bands;
  } cases[] = {
      {0, 0, 70, 45, {0, 1, 2, 3}}, {13, 5, 40, 31, {2, 0}}, {69, 44, 1, 1, {3}}, {1, 1, 69, 44, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    const KXIPixel pixel(tool->getPixelProps(), c.bands.data(), uint16_t(c.bands.size()));
    std::vector<ZG3Grid> out;
    ASSERT_EQ(0u, readScene(*tool, pixel, KXIScene(c.x, c.y, c.w, c.h, 1.0), out));
    const ZG3Rect r(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1);
    for (size_t i = 0; i < c.bands.size(); ++i) {
      EXPECT_EQ(zg3Crop(t.f.image.samples[c.bands[i]], r), out[i]) << "band " << c.bands[i] << " of scene at " << c.x;
    }
  }
}

TEST(ZG3DecoderTool, ThreadCountsGiveIdenticalScenes) {
  ToolFixture t(zg3MakeSpec(130, 67, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 16));
  std::vector<ZG3Grid> first;
  for (int threads : {1, 2, 8}) {
    RC<OpenTool> tool = t.makeTool();
    tool->setNumThreads(threads);
    EXPECT_EQ(threads, tool->getNumThreads());
    std::vector<ZG3Grid> out;
    ASSERT_EQ(0u, readScene(*tool, tool->getPixelProps(), KXIScene(3, 0, 120, 67, 1.0), out));
    EXPECT_EQ(threads, tool->getDecodeBase()->getNumThreads());
    if (first.empty()) first = out;
    EXPECT_EQ(first, out) << threads;
  }
}

TEST(ZG3DecoderTool, DefaultThreadCountIsTheSchedulersAndIsRemembered) {
  ToolFixture t(zg3MakeSpec(20, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 8));
  RC<OpenTool> tool = t.makeTool();
  ZG3DecoderTool::setDefaultNumThreads(0);
  const int automatic = ZG3DecoderTool::getDefaultNumThreads();
  EXPECT_GE(automatic, 1);
  EXPECT_EQ(automatic, tool->getNumThreads());
  const auto limit = [] {
    return oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
  };
  const size_t unlimited = limit();
  ZG3DecoderTool::setDefaultNumThreads(3);
  EXPECT_EQ(3, tool->getNumThreads());
  EXPECT_EQ(3u, limit());  // the process's scheduler follows the default
  tool->setNumThreads(5);
  EXPECT_EQ(5, tool->getNumThreads());
  ZG3DecoderTool::setDefaultNumThreads(0);
  EXPECT_EQ(unlimited, limit());
}

TEST(ZG3DecoderTool, Refusals) {
  ToolFixture t(zg3MakeSpec(40, 40, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 8));
  RC<OpenTool> tool = t.makeTool();
  const unsigned short twice[] = {0, 0, 1};
  const KXIPixel repeated(tool->getPixelProps(), twice, 3);
  EXPECT_EQ(KX_STS_ZorbelBadBandSelection, tool->decodeBegin(repeated, KXIScene(0, 0, 8, 8, 1.0)));
  // 1/8 is the coarsest level (5 x 5, single-level path); 1/16 lies beyond the levels;
  // a scene outside the image leaves nothing to decode.
  EXPECT_EQ(0u, tool->decodeBegin(tool->getPixelProps(), KXIScene(0, 0, 3, 3, 1.0 / 8)));
  EXPECT_EQ(0u, tool->decodeEnd());
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool->decodeBegin(tool->getPixelProps(), KXIScene(0, 0, 8, 8, 1.0 / 16)));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool->decodeBegin(tool->getPixelProps(), KXIScene(50, 0, 4, 4, 1.0)));
}

TEST(ZG3DecoderTool, InitRefusesReservedFieldsAndUnknownTypes) {
  const struct {
    const char* name;
    void (*mutate)(ZG3ImageInfo&);
    KX_STATUS want;
  } cases[] = {
      {"aux1", [](ZG3ImageInfo& i) { i.aux1 = 1; }, KX_STS_ZorbelBadArgument},
      {"auxWord", [](ZG3ImageInfo& i) { i.auxWord = 254; }, KX_STS_ZorbelBadArgument},
      {"no data type", [](ZG3ImageInfo& i) { i.dataType = ZG3_DATATYPE_NONE; }, KX_STS_UnsupportedDatatype},
      {"no colour space", [](ZG3ImageInfo& i) { i.colorSpace = 0; }, KX_STS_UnsupportedColorspace},
  };
  for (const auto& c : cases) {
    ToolFixture t(zg3MakeSpec(20, 20, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 1, 8));
    c.mutate(*t.f.info);
    RC<OpenTool> tool = OpenTool::make();
    EXPECT_EQ(c.want, tool->init(&t.source, std::make_unique<ZG3MemoryClient>(t.f.store, t.f.planes))) << c.name;
  }
}

TEST(ZG3DecoderTool, PropertiesFromTheImage) {
  ToolFixture t(zg3MakeSpec(24, 18, 2, ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 2, 8));
  ZG3ImageInfo::QuantizationInfo q[2];
  q[0].step = 0.5f;
  q[0].minimum = 10.0f;
  q[1].step = 2.0f;
  q[1].minimum = -4.0f;
  ASSERT_EQ(0u, t.f.info->setQuantizationInfo(q, false));
  t.source.geo = true;
  RC<OpenTool> tool = t.makeTool();
  EXPECT_EQ(24u, tool->getWidth());
  EXPECT_EQ(18u, tool->getHeight());
  EXPECT_EQ(KXI_DATATYPE_FLOAT32, tool->getPixelProps().getDataType());
  EXPECT_EQ(16u, tool->getStripHeight());
  EXPECT_STREQ("synth.zbl", tool->getSourceName());
  const int32_t lo = t.f.info->rangeMin, hi = t.f.info->rangeMax;
  EXPECT_FLOAT_EQ(float(10.0 + 0.5 * lo), tool->getMinDynamicRange().getSampleValueFloat32(0));
  EXPECT_FLOAT_EQ(float(-4.0 + 2.0 * hi), tool->getMaxDynamicRange().getSampleValueFloat32(1));
  EXPECT_DOUBLE_EQ(500.0, tool->getGeoCoord().getX());
  EXPECT_DOUBLE_EQ(-3.0, tool->getGeoCoord().getYRes());
  // A float band's samples are its coded integers times its step plus its minimum.
  KXISceneBuffer buffer(tool->getPixelProps(), 24, 18);
  ASSERT_EQ(0u, tool->read(KXIScene(0, 0, 24, 18, 1.0), buffer));
  EXPECT_FLOAT_EQ(float(t.f.image.samples[1].at(5, 7)) * 2.0f - 4.0f, *static_cast<float*>(buffer.getSample(5, 7, 1)));
}

TEST(ZG3DecoderTool, EachSceneStartsWithAnEmptyCache) {
  ToolFixture t(zg3MakeSpec(64, 64, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 8));
  RC<OpenTool> tool = t.makeTool();
  tool->setNumThreads(1);
  std::vector<ZG3Grid> a, b;
  ASSERT_EQ(0u, readScene(*tool, tool->getPixelProps(), KXIScene(0, 0, 64, 64, 1.0), a));
  const uint64_t runs = tool->getDecodeBase()->getNumRunsDecoded();
  ASSERT_EQ(0u, readScene(*tool, tool->getPixelProps(), KXIScene(0, 0, 64, 64, 1.0), b));
  EXPECT_EQ(runs, tool->getDecodeBase()->getNumRunsDecoded());  // decoded again, not served from before
  EXPECT_EQ(a, b);
}

// A tool keeps the chunks of its last scene's rows for the next one: the pages are in
// already. Their stale values must never show: scenes of every kind, read one after
// another through one tool, match the same scenes read by a fresh tool each; a scene
// whose chunks have the size of the last one's takes none from the system, and one with
// fewer bands (smaller chunks) gets a pool of its own.
TEST(ZG3DecoderTool, ScenesReuseTheLastScenesChunks) {
  ToolFixture t(zg3MakeSpec(200, 150, 4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 3, 8));
  const KXIScene scenes[] = {
      KXIScene(0, 0, 200, 150, 1.0),  KXIScene(61, 47, 70, 40, 1.0),  KXIScene(0, 0, 100, 75, 0.5),
      KXIScene(30, 90, 120, 60, 1.0), KXIScene(10, 20, 30, 18, 0.25), KXIScene(0, 0, 200, 150, 1.0),
  };
  for (int threads : {1, 2, 8}) {
    RC<OpenTool> kept = t.makeTool();
    kept->setNumThreads(threads);
    for (const KXIScene& scene : scenes) {
      RC<OpenTool> fresh = t.makeTool();
      fresh->setNumThreads(threads);
      std::vector<ZG3Grid> want, got;
      ASSERT_EQ(0u, readScene(*fresh, fresh->getPixelProps(), scene, want));
      ASSERT_EQ(0u, readScene(*kept, kept->getPixelProps(), scene, got));
      EXPECT_EQ(want, got) << threads << " threads, scene at " << scene.getMag() << " from " << scene.getRect().x0;
    }
    // The last scene is the first one again: the chunks it needs are all there.
    std::vector<ZG3Grid> out;
    const size_t made = kept->getDecodeBase()->getNumChunksMade();
    ASSERT_EQ(0u, readScene(*kept, kept->getPixelProps(), scenes[0], out));
    EXPECT_EQ(made, kept->getDecodeBase()->getNumChunksMade()) << threads;
    EXPECT_GT(made, 0u) << threads;
    EXPECT_GT(kept->getDecodeBase()->getChunkBytesHeld(), 0u) << threads;
    // One band of four: chunks of another size, from a pool of their own.
    const ZG3TileChunkPool* pool = kept->getDecodeBase()->getChunkPool();
    const unsigned short second[] = {1};
    const KXIPixel one(kept->getPixelProps(), second, 1);
    std::vector<ZG3Grid> band;
    ASSERT_EQ(0u, readScene(*kept, one, scenes[0], band));
    EXPECT_NE(pool, kept->getDecodeBase()->getChunkPool()) << threads;
    EXPECT_EQ(out[1], band[0]) << threads;
  }
}

TEST(ZG3DecoderTool, InterruptStopsTheRead) {
  ToolFixture t(zg3MakeSpec(96, 64, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 2, 8));
  for (int threads : {1, 4}) {
    RC<OpenTool> tool = t.makeTool();
    tool->setNumThreads(threads);
    ZG3CountingInterrupt interrupt(20, 1);
    tool->setInterruptDelegate(&interrupt);
    KXISceneBuffer buffer(tool->getPixelProps(), 96, 64);
    EXPECT_EQ(1u, tool->read(KXIScene(0, 0, 96, 64, 1.0), buffer)) << threads;
  }
}


// Worker threads decode exactly the subblocks one thread decodes on demand, and the same
// pixels: scenes that end at the image's bottom (where the next subblock rows are decoded
// in the background) and scenes that stop above it, at full and reduced magnification.
TEST(ZG3DecoderTool, ThreadsDecodeTheSubblocksOneThreadNeeds) {
  ToolFixture t(zg3MakeSpec(200, 150, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 8));
  const struct {
    const char* name;
    KXIScene scene;
  } cases[] = {
      {"whole image", KXIScene(0, 0, 200, 150, 1.0)},
      {"bottom band", KXIScene(30, 90, 120, 60, 1.0)},
      {"middle region", KXIScene(61, 47, 70, 40, 1.0)},
      {"top rows", KXIScene(0, 0, 200, 33, 1.0)},
      {"half magnification", KXIScene(0, 0, 100, 75, 0.5)},
      {"quarter magnification, bottom", KXIScene(10, 20, 30, 18, 0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t onDemand = 0;
    std::vector<ZG3Grid> expected;
    for (int threads : {1, 2, 8}) {
      RC<OpenTool> tool = t.makeTool();
      tool->setNumThreads(threads);
      std::vector<ZG3Grid> got;
      ASSERT_EQ(0u, readScene(*tool, tool->getPixelProps(), c.scene, got)) << threads;
      const uint64_t n = tool->getDecodeBase()->getNumSubblocksDecoded();
      if (threads == 1) {
        onDemand = n;
        expected = got;
        continue;
      }
      EXPECT_EQ(onDemand, n) << threads << " threads";
      EXPECT_EQ(expected, got) << threads << " threads";
    }
  }
}
