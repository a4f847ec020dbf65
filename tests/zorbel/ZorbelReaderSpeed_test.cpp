// The reader stack costs nothing measurable over the codec: a scene decoded through the
// top-level Zorbel reader (stage manager, ZG4 reader, decoder tool) against the bare
// decoder tool over the same file. Timing under sanitizers says little, so the check is
// disabled by default; run it in an optimised build with
//   zorbel_tests --gtest_also_run_disabled_tests --gtest_filter='ZorbelReaderSpeed.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "image/kxi_nullWriter.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Sample.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zorbel/ZorbelImageReader.h"

using namespace Kestrimond;

namespace {

double bestSeconds(const std::function<void()>& run, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

TEST(ZorbelReaderSpeed, DISABLED_ReaderStackWithinTenPercentOfTheDecoderTool) {
  kxt::TempDir dir;
  const std::string path = dir.file("sample.zbl");
  kxt::zg3WriteSample(path);
  const KXFileSpec spec(path.c_str());
  const KXIScene scene(0.0, 0.0, kxt::ZG3Sample::kSize, kxt::ZG3Sample::kSize, 1.0);

  // The bare codec: container, image and plane sources, decoder tool.
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  ASSERT_NE(nullptr, stream);
  ZG3FileSimpleContainer container(*stream, false);
  ASSERT_EQ(0u, container.initialize());
  ZG3FileSimpleImageSource imageSource(container, 0);
  ASSERT_EQ(0u, imageSource.initialize());
  ZG3FileSimplePlaneSource planeSource(imageSource, ZG3_MEMORY_DEFAULT);
  ASSERT_EQ(0u, planeSource.initialize());
  ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
  ASSERT_NE(nullptr, tool);
  ASSERT_EQ(0u, tool->initialize(planeSource));
  ASSERT_EQ(0u, tool->setStripHeight(64));

  ZorbelImageReader* reader = ZorbelImageReader::create();
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, reader->initialize(spec, false, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE));

  auto decode = [&](KXIImageStage* stage) {
    KXINullImageWriter writer;
    ASSERT_EQ(0u, writer.initialize(stage));
    ASSERT_EQ(0u, writer.write(scene));
  };
  // Warm both (thread pool, page cache), then alternate so that drift hits both alike.
  decode(tool);
  decode(reader);
  double bare = 1e30, stack = 1e30;
  for (int round = 0; round < 3; ++round) {
    bare = std::min(bare, bestSeconds([&] { decode(tool); }, 3));
    stack = std::min(stack, bestSeconds([&] { decode(reader); }, 3));
  }
  std::printf("decoder tool %.2f ms, reader stack %.2f ms, ratio %.3f\n", bare * 1e3, stack * 1e3, stack / bare);
  EXPECT_LE(stack, bare * 1.10);

  reader->release();
  tool->release();
  KXIOStreamUtils::closeStream(stream);
}

}  // namespace
