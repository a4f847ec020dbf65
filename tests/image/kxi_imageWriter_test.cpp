/*
 * Runs image writers on a generated pattern and checks them through a shared call log and recorded
 * strips. Apart from the null-source test, each test builds a reader with a recording stage on
 * top, hands the stage to a writer and asks for one scene. The log shows how the source's read is
 * nested inside the writer's begin and end, and which clean-up calls follow a failure. Strip and
 * progress records show how a scene is divided and counted. A writer needs a successful initialize
 * before it can write.
 */
#include "image/kxi_imageWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/kxi_nullWriter.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_recordingDelegates.h"
#include "support/kxt_recordingStage.h"
#include "support/kxt_recordingWriter.h"

using namespace Kestrimond;

namespace {

// Keeps the reader and the stage built on it at hand together, so a test can set failures on the
// stage and still ask the reader about its state afterwards.
struct Chain {
  RC<kxt::PatternReader> reader;
  RC<kxt::RecordingStage> source;
};

// Reader and stage share one log, so the order of calls between them can be read from a single
// list. The reader comes first because the stage is built on its pointer.
Chain makeChain(const kxt::PatternSpec& spec, kxt::CallLog* log) {
  Chain chain;
  chain.reader = kxt::makePatternReader(spec, log);
  chain.source = kxt::makeRecordingStage(chain.reader.get(), "source", log);
  return chain;
}

// The log without the reader's own lines, for checking the writer's call order.
std::vector<std::string> outerCalls(const kxt::CallLog& log) {
  std::vector<std::string> lines;
  // Searching backwards from position 0 can only match at the start of a line, so this is a prefix
  // test: "source.decode" lines are dropped while "source.readBegin" stays.
  for (const std::string& line : log.lines())
    if (line.rfind("pattern.", 0) != 0 && line.rfind("source.decode", 0) != 0) lines.push_back(line);
  return lines;
}

}  // namespace

// A refused source is not kept, and a later write returns the same status instead of starting.
TEST(ImageWriter, InitRefusesANullSource) {
  kxt::RecordingWriter writer;
  EXPECT_EQ(writer.initialize(nullptr), KX_STS_NullPointerDereferenced);
  EXPECT_EQ(writer.getSourceImageStage(), nullptr);
  EXPECT_EQ(writer.write(KXIScene(0, 0, 1, 1, 1.0)), KX_STS_NullPointerDereferenced);
}

// The scene has ten columns and no rows. Begin and end still run on both sides, and progress goes
// straight from 0 to 1.
TEST(ImageWriter, EmptySceneRunsTheFrameWithoutStrips) {
  kxt::CallLog log;
  Chain chain = makeChain({}, &log);
  kxt::RecordingWriter writer(&log);
  kxt::RecordingProgress progress(&log);
  ASSERT_EQ(writer.initialize(chain.source.get()), KX_STS_Success);
  writer.setProgressDelegate(&progress);
  ASSERT_EQ(writer.write(KXIScene(0, 0, 10, 0, 1.0)), KX_STS_Success);
  EXPECT_EQ(outerCalls(log), (std::vector<std::string>{"writer.writeBegin", "progress 0.0000", "source.readBegin",
                                                       "source.readEnd", "progress 1.0000", "writer.writeEnd"}));
}

TEST(ImageWriter, CleansUpOnEveryFailurePath) {
  // The order once both sides have begun: the source is ended first, then the writer, and the
  // output is removed last.
  const std::vector<std::string> tail = {"source.readEnd", "writer.writeEnd", "writer.deleteOutput"};
  const struct {
    const char* name;
    // Zero lets a step succeed. Each failing step has its own number, so the status returned by
    // write tells which step it came from.
    KX_STATUS writeBegin, writeEnd, sourceBegin, sourceEnd, sourceStrip;
    // Zero-based strip index, with -1 for no failure.
    int writeStripFails;
    int interruptAt;
    std::vector<std::string> expected;  // the outer calls after the strips
    // Strips the writer recorded. One that the writer itself refuses still counts, so index 2
    // gives 3, but a source failure at index 1 leaves only strip 0. A full run of 64 rows gives 4.
    int strips;
  } cases[] = {
      {"writeStrip fails at the third strip", 0, 0, 0, 0, 0, 2, -1, tail, 3},
      {"source strip fails", 0, 0, 0, 0, 61, -1, -1, tail, 1},
      {"interrupt between strips", 0, 0, 0, 0, 0, -1, 2, tail, 2},
      {"source readBegin fails", 0, 0, 62, 0, 0, -1, -1,
       {"writer.writeBegin", "source.readBegin", "writer.writeEnd", "writer.deleteOutput"}, 0},
      {"source readEnd fails", 0, 0, 0, 63, 0, -1, -1, tail, 4},
      // A failed writeBegin or writeEnd also removes what was produced.
      {"writeBegin fails", 64, 0, 0, 0, 0, -1, -1, {"writer.writeBegin", "writer.deleteOutput"}, 0},
      {"writeEnd fails", 0, 65, 0, 0, 0, -1, -1, {"source.readEnd", "writer.writeEnd", "writer.deleteOutput"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::CallLog log;
    kxt::PatternSpec spec{.width = 20, .height = 64};
    // The failure is planted in the reader, at the second strip, so its status has to pass up
    // through the stage to reach the writer.
    spec.failStripIndex = c.sourceStrip != 0 ? 1 : -1;
    spec.failStripStatus = c.sourceStrip;
    Chain chain = makeChain(spec, &log);
    chain.source->failBegin = c.sourceBegin;
    chain.source->failEnd = c.sourceEnd;
    kxt::RecordingWriter writer(&log);
    writer.failBegin = c.writeBegin;
    writer.failEnd = c.writeEnd;
    writer.failStripIndex = c.writeStripFails;
    writer.failStripStatus = 66;
    kxt::RecordingInterrupt interrupt;
    interrupt.interruptAt = c.interruptAt;
    interrupt.status = 1;
    writer.setInterruptDelegate(&interrupt);
    ASSERT_EQ(writer.initialize(chain.source.get()), KX_STS_Success);
    // Just one failure is set in each case, so the first condition that holds names the status
    // write must return.
    const KX_STATUS expected = c.writeBegin   ? c.writeBegin
                               : c.sourceBegin ? c.sourceBegin
                               : c.sourceStrip ? c.sourceStrip
                               : c.writeStripFails >= 0 ? 66
                               : c.interruptAt >= 0     ? 1
                               : c.sourceEnd            ? c.sourceEnd
                                                        : c.writeEnd;
    EXPECT_EQ(writer.write(KXIScene(0, 0, 20, 64, 1.0)), expected);
    const std::vector<std::string> calls = outerCalls(log);
    // Without this check, stepping back from the end below could pass the start of a short list.
    ASSERT_GE(calls.size(), c.expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - c.expected.size(), calls.end()), c.expected);
    EXPECT_EQ(int(writer.stripScenes().size()), c.strips);
    // The source's read is always ended once it began.
    EXPECT_FALSE(chain.reader->isReading());
    EXPECT_FALSE(chain.source->isReading());
  }
}

// The scene is rows 100 to 199 of a 300-row image, so fractions count from its own top. Strips of
// 16 rows give steps of 0.16. The nine values are one at the start, one for each of seven strips
// with the rows done before it, and 1 at the end.
TEST(ImageWriter, ProgressIsTakenAgainstTheWrittenScene) {
  kxt::CallLog log;
  Chain chain = makeChain({.width = 20, .height = 300}, &log);
  kxt::RecordingWriter writer;
  kxt::RecordingProgress progress;
  ASSERT_EQ(writer.initialize(chain.source.get()), KX_STS_Success);
  writer.setProgressDelegate(&progress);
  ASSERT_EQ(writer.write(KXIScene(0, 100, 20, 100, 1.0)), KX_STS_Success);
  const std::vector<float> expected = {0.0f, 0.0f, 0.16f, 0.32f, 0.48f, 0.64f, 0.8f, 0.96f, 1.0f};
  ASSERT_EQ(progress.fractions().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(progress.fractions()[i], expected[i]);
  // The writer's delegates are its own: the source reports nothing to them.
  EXPECT_EQ(chain.source->getProgressDelegate(), nullptr);
}

// The 22 rows are cut by the source's strip height of 10 into strips of 10, 10 and 2 rows.
TEST(ImageWriter, StripsCarryTheSourcePixelsInNativeLayout) {
  kxt::CallLog log;
  Chain chain = makeChain({.width = 30, .height = 25, .bands = 3, .stripHeight = 10}, &log);
  kxt::RecordingWriter writer;
  ASSERT_EQ(writer.initialize(chain.source.get()), KX_STS_Success);
  EXPECT_EQ(writer.getStripHeight(), 10u);
  const KXIScene scene(4, 3, 21, 22, 1.0);
  ASSERT_EQ(writer.write(scene), KX_STS_Success);
  ASSERT_EQ(writer.stripScenes().size(), 3u);
  for (size_t s = 0; s < writer.stripScenes().size(); ++s) {
    const KXIScene& strip = writer.stripScenes()[s];
    const std::vector<uint8_t>& bytes = writer.stripData()[s];
    const uint32_t cols = uint32_t(strip.getNumCols()), rows = uint32_t(strip.getNumRows());
    ASSERT_EQ(bytes.size(), size_t(cols) * rows * 3);
    // Bytes lie band after band, row by row within a band. In the last strip, 21 columns by 2
    // rows, band 1 starts at byte 42. The expected value uses source coordinates, hence the column
    // offset 4 and the strip's own upper row.
    for (uint16_t b = 0; b < 3; ++b)
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
          ASSERT_EQ(bytes[(size_t(b) * rows + r) * cols + c],
                    kxt::patternValue(KXI_DATATYPE_UINT8, 4 + c, uint32_t(strip.getUpperLeftRow()) + r, b));
  }
  // A new strip height reaches the source.
  EXPECT_EQ(writer.setStripHeight(7), KX_STS_Success);
  EXPECT_EQ(chain.reader->getStripHeight(), 7u);
}

// Fifty rows make strips of 16, 16, 16 and 2, and each one must be decoded in the reader even
// though the test looks at no output.
TEST(NullImageWriter, DrivesEveryStripThroughTheChain) {
  kxt::CallLog log;
  Chain chain = makeChain({.width = 40, .height = 50}, &log);
  KXINullImageWriter writer;
  ASSERT_EQ(writer.initialize(chain.source.get()), KX_STS_Success);
  EXPECT_EQ(writer.write(KXIScene(0, 0, 40, 50, 1.0)), KX_STS_Success);
  EXPECT_EQ(chain.source->stripScenes().size(), 4u);
  EXPECT_EQ(log.withPrefix("pattern.decodeStrip").size(), 4u);
}
