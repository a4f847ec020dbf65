// The decoder tool over real ZG3 files: the container, image and plane sources, the
// plane store and the file decoder tool together give back the image for every planeset
// order and style; damaged files end with a status, quickly, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

// One image written as the source tests write theirs, with the samples it must give back.
struct DecodableFile {
  std::vector<uint8_t> bytes;
  std::vector<ZG3Grid> samples;
  std::vector<ZG3Grid> half;  // what magnification 1/2 delivers, before clamping
};

DecodableFile makeFile(const ZG3SynthImageSpec& spec, uint32_t order, uint32_t style, uint32_t seed = 7) {
  DecodableFile file;
  const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, seed));
  file.samples = image.samples;
  for (uint16_t b = 0; b < spec.numBands; ++b) file.half.push_back(image.expected(b, 1));
  file.bytes = makeSourceFile(spec, order, style, false, seed).bytes;
  return file;
}

// Image 0 of the bytes opened as the readers open it, over a container that does not
// keep its stream open.
struct OpenedFile {
  std::unique_ptr<KXIODynamicMemStream> stream;
  std::unique_ptr<ZG3FileSimpleContainer> container;
  std::unique_ptr<ZG3FileSimpleImageSource> imageSource;
  std::unique_ptr<ZG3FileSimplePlaneSource> planeSource;

  // The first failing status.
  KX_STATUS open(const std::vector<uint8_t>& bytes, ZG3MemoryModel model) {
    stream = memStream(bytes);
    container = std::make_unique<ZG3FileSimpleContainer>(*stream, false);
    stream->close();
    if (KX_STATUS status = container->initialize()) return status;
    imageSource = std::make_unique<ZG3FileSimpleImageSource>(*container, 0);
    if (KX_STATUS status = container->openStream()) return status;
    const KX_STATUS status = imageSource->initialize();
    container->closeStream();
    if (status) return status;
    planeSource = std::make_unique<ZG3FileSimplePlaneSource>(*imageSource, model);
    return planeSource->initialize();
  }
};

// Opens image 0 of the bytes and reads a scene; the first failing status.
struct Decoded {
  KX_STATUS status = 0;
  std::vector<std::vector<uint8_t>> bands;  // 8-bit images only
};

Decoded openAndRead(const std::vector<uint8_t>& bytes, const KXIScene& scene, int threads,
                    ZG3MemoryModel model = ZG3_MEMORY_DEFAULT) {
  Decoded d;
  OpenedFile file;
  d.status = file.open(bytes, model);
  if (d.status) return d;
  ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
  d.status = tool->initialize(*file.planeSource);
  tool->setNumThreads(threads);
  if (d.status == 0) {
    uint32_t w = 0, h = 0;
    d.status = tool->getDimsAtMag(scene.getMag(), w, h);
    if (d.status == 0) {
      const KXIScene clipped = scene.clip(w, h);
      KXISceneBuffer buffer(tool->getPixelProps(), uint32_t(clipped.getNumCols()), uint32_t(clipped.getNumRows()));
      d.status = tool->read(clipped, buffer);
      if (d.status == 0 && tool->getPixelProps().getDataType() == KXI_DATATYPE_UINT8) {
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
          const uint8_t* p = static_cast<const uint8_t*>(buffer.getBandData(b));
          d.bands.emplace_back(p, p + buffer.getNumPixels());
        }
      }
    }
  }
  tool->release();
  return d;
}

std::vector<uint8_t> asBytes(const ZG3Grid& g) { return std::vector<uint8_t>(g.values.begin(), g.values.end()); }

}  // namespace

TEST(ZG3DecoderFile, EveryOrderStyleAndOffsetTableDecodesToTheImage) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(70, 45, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 16);
  for (uint32_t order : {1u, 5u}) {
    for (uint32_t style : {0u, 2u}) {
      const DecodableFile file = makeFile(spec, order, style);
      ASSERT_FALSE(file.bytes.empty());
      for (int threads : {1, 4}) {
        // A partial offset table is kept only for order 1, style 2; elsewhere it falls back.
        const ZG3MemoryModel model = threads == 1 ? ZG3_MEMORY_FULL : ZG3_MEMORY_PARTIAL;
        const Decoded d = openAndRead(file.bytes, KXIScene(0, 0, 70, 45, 1.0), threads, model);
        ASSERT_EQ(0u, d.status) << "order " << order << " style " << style;
        for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(asBytes(file.samples[b]), d.bands[b]) << order << "/" << style;
        const Decoded half = openAndRead(file.bytes, KXIScene(3, 2, 20, 15, 0.5), threads, model);
        ASSERT_EQ(0u, half.status);
        for (uint16_t b = 0; b < 3; ++b) {
          ZG3Grid want(20, 15);
          for (uint32_t y = 0; y < 15; ++y)
            for (uint32_t x = 0; x < 20; ++x) want.at(x, y) = std::clamp(file.half[b].at(x + 3, y + 2), 0, 255);
          EXPECT_EQ(asBytes(want), half.bands[b]) << order << "/" << style;
        }
      }
    }
  }
}

TEST(ZG3DecoderFile, SourceNameAndPropertiesComeFromTheFile) {
  const DecodableFile file = makeFile(zg3MakeSpec(40, 33, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 8), 1, 0);
  OpenedFile opened;
  ASSERT_EQ(0u, opened.open(file.bytes, ZG3_MEMORY_FULL));
  ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
  ASSERT_EQ(0u, tool->initialize(*opened.planeSource));
  EXPECT_EQ(40u, tool->getWidth());
  EXPECT_EQ(33u, tool->getHeight());
  EXPECT_DOUBLE_EQ(0.25, tool->getMinMagnification());
  EXPECT_EQ(opened.container->getSourceName(), tool->getSourceName());
  int32_t w = 0, h = 0;
  ASSERT_EQ(0u, tool->getDimsAtLevel(2, w, h));
  EXPECT_EQ(10, w);
  EXPECT_EQ(9, h);
  tool->release();
}

// Damaged files: every one ends with a status (success with wrong pixels is allowed where
// only coded bytes changed), under a second each.
TEST(ZG3DecoderFile, DamagedFilesEndWithAStatusQuickly) {
  const DecodableFile file = makeFile(zg3MakeSpec(64, 48, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 2, 16), 1, 0);
  const size_t n = file.bytes.size();
  ASSERT_GT(n, 400u);
  struct Damage {
    std::string name;
    std::vector<uint8_t> bytes;
    bool mustFail;
  };
  std::vector<Damage> damages;
  for (size_t cut : {size_t(8), size_t(40), size_t(120), n / 3, n / 2, n - 200, n - 1}) {
    damages.push_back({"truncated at " + std::to_string(cut), {file.bytes.begin(), file.bytes.begin() + ptrdiff_t(cut)},
                       true});
  }
  // Bytes overwritten with 0xFF runs: lengths, counts and geometry fields near the start,
  // plane codes and length codes further on.
  for (size_t at : {size_t(9), size_t(17), size_t(30), size_t(45), size_t(60), size_t(90), n / 4, n / 2, n - 64}) {
    std::vector<uint8_t> b = file.bytes;
    for (size_t i = at; i < std::min(n, at + 6); ++i) b[i] = 0xFF;
    damages.push_back({"0xFF at " + std::to_string(at), b, false});
  }
  for (size_t at = 100; at < n; at += n / 7) {
    std::vector<uint8_t> b = file.bytes;
    for (size_t i = at; i < std::min(n, at + 32); ++i) b[i] = uint8_t(b[i] * 31 + 7);
    damages.push_back({"scrambled at " + std::to_string(at), b, false});
  }
  for (const Damage& d : damages) {
    for (int threads : {1, 4}) {
      const auto t0 = std::chrono::steady_clock::now();
      const Decoded result = openAndRead(d.bytes, KXIScene(0, 0, 64, 48, 1.0), threads);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_LT(seconds, 1.0) << d.name;
      if (d.mustFail) EXPECT_NE(0u, result.status) << d.name;
    }
  }
  // The file itself still decodes, so the damage is what changed the outcome.
  EXPECT_EQ(0u, openAndRead(file.bytes, KXIScene(0, 0, 64, 48, 1.0), 4).status);
}

// A container that does not keep its stream open: the file decoder tool opens its
// streams once for a scene, keeps them open from strip to strip and closes them when the
// scene ends, or when the tool goes in the middle of one.
TEST(ZG3DecoderFile, StreamsOpenForASceneAndCloseAfterIt) {
  const DecodableFile file = makeFile(zg3MakeSpec(40, 70, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 8), 1, 0);
  OpenedFile opened;
  ASSERT_EQ(0u, opened.open(file.bytes, ZG3_MEMORY_FULL));
  KXIODynamicMemStream* stream = opened.stream.get();
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "scene read to its end" : "tool released in the scene");
    ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
    ASSERT_EQ(0u, tool->initialize(*opened.planeSource));
    auto* client = static_cast<ZG3FilePlaneStoreClient*>(tool->getPlaneStoreClient());
    EXPECT_FALSE(stream->isOpen());
    EXPECT_FALSE(client->getReader().isStreamOpen());
    const KXIScene scene(0, 0, 40, 70, 1.0);
    ASSERT_EQ(0u, tool->readBegin(tool->getPixelProps(), scene));
    ASSERT_GT(tool->getNumStrips(), 2u);
    KXISceneBuffer buffer(tool->getPixelProps(), 40, tool->getStripHeight());
    const uint32_t strips = finish ? tool->getNumStrips() : 2;
    for (uint32_t s = 0; s < strips; ++s) {
      const KXIScene strip = tool->getStripScene(s);
      KXISceneBuffer window(buffer, 0, 0, uint32_t(strip.getNumCols()), uint32_t(strip.getNumRows()));
      ASSERT_EQ(0u, tool->readStrip(window, strip));
      EXPECT_TRUE(stream->isOpen());
      EXPECT_TRUE(client->getReader().isStreamOpen());
    }
    if (finish) {
      ASSERT_EQ(0u, tool->readEnd());
      EXPECT_FALSE(client->getReader().isStreamOpen());
    }
    tool->release();
    EXPECT_FALSE(stream->isOpen());
  }
}
