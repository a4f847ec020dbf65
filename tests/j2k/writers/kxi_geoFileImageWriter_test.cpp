/*
 * Drives the base image writer through a small subclass that sends strip samples straight to the
 * current output stream, so output sizes can be checked by counting samples. The tests attach a
 * patterned 400 x 300 source with initialize(), choose a file name or a caller's stream as the
 * target, and then call write() with a scene. The base class cuts the scene into strips and passes
 * them to writeStrip(). Results are judged by the returned status and by what a temporary
 * directory holds afterwards: data file, world file or nothing new.
 */
#include "j2k/writers/kxi_geoFileImageWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_ioStreamInf.h"
#include "support/kxt_files.h"
#include "support/kxt_metadataFixtures.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// Writes the strips' samples pixel-interleaved; can fail at a chosen strip.
class BytesWriter : public KXIGeoFileImageWriter {
public:
  // With streams false the base class refuses setOutputStream() and keeps no stream.
  explicit BytesWriter(bool streams = true) : KXIGeoFileImageWriter(streams) {}
  KX_STATUS initialize(KXIImageStage* source) { return init(source); }
  KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene&) override {
    // The counter moves on even for the strip that fails, so failStrip = 2 leaves strips at 3. The
    // default -1 never matches, because counting starts at 0. The status 1 must come back from
    // write() unchanged.
    if (strips++ == failStrip) return 1;
    return strip.exportDataBIP(*getStream());
  }
  int strips = 0;
  int failStrip = -1;
};

kxt::PatternSpec geoSpec() {
  kxt::PatternSpec spec;
  spec.width = 400;
  spec.height = 300;
  spec.bands = 1;
  spec.stripHeight = 8;
  spec.minMag = 0.25;
  // Origin (1000, 2000), then steps of 2 in x per column and -3 in y per row, then 0.5 in x per
  // row and 0.25 in y per column. All four terms differ, so a swapped pair shows in the world
  // file.
  spec.geoCoord = KXIGeoCoord(1000.0, 2000.0, 2.0, -3.0, 0.5, 0.25, nullptr);
  return spec;
}

std::vector<std::string> listing(const kxt::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // Directory iteration has no specified order; sorting makes the comparison with a fixed list
  // dependable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(GeoFileImageWriter, TargetsAndTheirStatuses) {
  auto reader = kxt::makePatternReader(geoSpec());
  {
    BytesWriter writer;
    ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 4, 4, 1.0)), KX_STS_OutputTargetNotSpecified);
  }
  {
    BytesWriter writer(false);
    kxt::FakeStream stream;
    EXPECT_EQ(writer.setOutputStream(&stream), KX_STS_OperationNotSupported);
    EXPECT_EQ(writer.getStream(), nullptr);
  }
  {
    kxt::TempDir dir;
    BytesWriter writer;
    ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
    // Naming a target opens nothing, so the missing directory goes unnoticed until write().
    ASSERT_EQ(writer.setOutputFileSpec(dir.file("missing/out.raw").c_str()), KX_STS_Success);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 4, 4, 1.0)), KX_STS_FileOpenError);
    EXPECT_TRUE(listing(dir).empty());
  }
}

TEST(GeoFileImageWriter, CallersStreamGetsNoWorldFileAndStaysOpen) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(geoSpec());
  BytesWriter writer;
  ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
  ASSERT_EQ(writer.setOutputFileSpec(dir.file("named.raw").c_str()), KX_STS_Success);
  kxt::FakeStream stream;
  ASSERT_EQ(writer.setOutputStream(&stream), KX_STS_Success);
  // The stream replaces the file name set just before; one target holds at a time, the latest.
  EXPECT_EQ(writer.getFileSpec(), nullptr);
  writer.setWriteWorldFile(true);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 10, 20, 1.0)), KX_STS_Success);
  // 10 columns x 20 rows x 1 band at one byte a sample gives 200.
  EXPECT_EQ(stream.data().size(), 200u);
  EXPECT_TRUE(stream.isOpen());
  EXPECT_TRUE(listing(dir).empty());
}

TEST(GeoFileImageWriter, FailureAfterSwitchingToAStreamDeletesNoFile) {
  kxt::TempDir dir;
  const std::string path = dir.file("keep.raw");
  kxt::writeFile(path, "previous");
  auto reader = kxt::makePatternReader(geoSpec());
  BytesWriter writer;
  // Strip 0 succeeds and strip 1 fails, so the error arrives after output has begun. Cleaning up
  // then must not touch the file named earlier.
  writer.failStrip = 1;
  ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
  ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), KX_STS_Success);
  kxt::FakeStream stream;
  ASSERT_EQ(writer.setOutputStream(&stream), KX_STS_Success);
  EXPECT_EQ(writer.write(KXIScene(0, 0, 10, 20, 1.0)), 1);
  EXPECT_EQ(kxt::readFile(path), "previous");
}

TEST(GeoFileImageWriter, WorldFileDescribesTheSceneWritten) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(geoSpec());
  BytesWriter writer;
  ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
  const std::string out = dir.file("scene.tif");
  ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), KX_STS_Success);
  writer.setWriteWorldFile(true);
  ASSERT_EQ(writer.write(KXIScene(100, 50, 60, 40, 0.5)), KX_STS_Success);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"scene.tfw", "scene.tif"}));
  // Pixel (100, 50) at 1/2 is full-resolution pixel (200, 100); the terms double.
  const double x = 1000.0 + 200 * 2.0 + 100 * 0.5, y = 2000.0 + 200 * 0.25 + 100 * -3.0;
  char expected[512];
  // World-file order: x and y change per column, x and y change per row, then the x and y of the
  // first pixel. At half size the steps double, so 2.0 becomes 4.0 and -3.0 becomes -6.0.
  std::snprintf(expected, sizeof expected, "%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n", 4.0, 0.5, 1.0, -6.0, x, y);
  EXPECT_EQ(kxt::readFile(dir.file("scene.tfw")), expected);
}

TEST(GeoFileImageWriter, FailedWriteLeavesExistingFilesAndNoPartialOnes) {
  struct Case {
    const char* name;
    const char* output;
    int failStrip;
    KX_STATUS status;
  };
  // An output without a suffix has no world-file name: found before anything is
  // written, so even the data file is not touched.
  const Case cases[] = {
      {"strip fails", "out.tif", 2, 1},
      {"no world-file name", "out", -1, KX_STS_WorldFileNameError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::TempDir dir;
    const std::string out = dir.file(c.output);
    kxt::writeFile(out, "old data");
    kxt::writeFile(dir.file("out.tfw"), "old world");
    auto reader = kxt::makePatternReader(geoSpec());
    BytesWriter writer;
    writer.failStrip = c.failStrip;
    ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
    ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), KX_STS_Success);
    writer.setWriteWorldFile(true);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 30, 30, 1.0)), c.status);
    EXPECT_EQ(kxt::readFile(out), "old data");
    EXPECT_EQ(kxt::readFile(dir.file("out.tfw")), "old world");
    // The two files created above and nothing else, so no temporary file is left behind.
    EXPECT_EQ(listing(dir).size(), 2u);
    // Failing at strip 2 means three calls; the missing world-file name is found before the first
    // call.
    EXPECT_EQ(writer.strips, c.failStrip >= 0 ? c.failStrip + 1 : 0);
  }
}

TEST(GeoFileImageWriter, WritingAgainReplacesTheWholeFile) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(geoSpec());
  BytesWriter writer;
  ASSERT_EQ(writer.initialize(reader.get()), KX_STS_Success);
  const std::string out = dir.file("twice.raw");
  ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), KX_STS_Success);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 20, 20, 1.0)), KX_STS_Success);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 5, 2, 1.0)), KX_STS_Success);
  // 5 x 2 samples; the first write left 400 bytes, so a file merely overwritten from its start
  // would still be 400 long.
  EXPECT_EQ(std::filesystem::file_size(out), 10u);
  EXPECT_EQ(listing(dir).size(), 1u);
}
