/*
 * Checks how a pass-through filter stage behaves on top of a synthetic pattern reader. Getters on
 * the filter answer from the reader below, setters and overrides given to the filter take effect
 * in that reader, and the filter adds its own bit to the reader's modification mask. The filter
 * holds a counted reference to the reader, so the reader must outlive the caller's own release.
 * With a log attached, one read can be followed through both stages, from the filter's begin call
 * down to the last progress report.
 */
#include "image/kxi_imageFilter.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_recordingDelegates.h"
#include "support/kxt_recordingStage.h"

using namespace Kestrimond;

namespace {

// Members are destroyed in reverse order, so the filter handle goes first and the reader handle
// after it.
struct Chain {
  RC<kxt::PatternReader> reader;
  RC<kxt::RecordingStage> filter;
};

// Both stages write to the same log, which makes their relative call order visible; with a null
// log the stages run without one.
Chain makeChain(const kxt::PatternSpec& spec, kxt::CallLog* log = nullptr) {
  Chain chain;
  chain.reader = kxt::makePatternReader(spec, log);
  chain.filter = kxt::makeRecordingStage(chain.reader.get(), "filter", log);
  return chain;
}

}  // namespace

TEST(ImageFilter, ReportsThePropertiesOfThePreviousStage) {
  const KXIGeoCoord geo(500000, 4000000, 0.5, -0.5, 0, 0, "PROJCS[\"x\"]");
  Chain chain = makeChain({.width = 70, .height = 30, .bands = 4, .dataType = KXI_DATATYPE_UINT16,
                           .minMag = 0.25, .geoCoord = geo});
  KXIMetadataDatabase db;
  KXIMetadataEditor(db).set_comment("hello");
  ASSERT_EQ(chain.reader->overrideMetadata(db), KX_STS_Success);
  // Calls go through the base class reference, so the virtual interface is what gets tested.
  KXIImageStage& filter = *chain.filter;
  EXPECT_EQ(filter.getWidth(), 70u);
  EXPECT_EQ(filter.getHeight(), 30u);
  EXPECT_EQ(filter.getPixelProps(), chain.reader->getPixelProps());
  EXPECT_EQ(filter.getGeoCoord(), geo);
  EXPECT_FALSE(filter.isGeoCoordImplicit());
  // Comparing addresses proves that the filter hands out the reader's own database and not an
  // equal copy.
  EXPECT_EQ(&filter.getMetadata(), &chain.reader->getMetadata());
  EXPECT_EQ(filter.getMinMagnification(), 0.25);
  uint32_t w = 0, h = 0;
  // At half magnification 70 x 30 becomes 35 x 15.
  EXPECT_EQ(filter.getDimsAtMag(0.5, w, h), KX_STS_Success);
  EXPECT_EQ(w, 35u);
  EXPECT_EQ(h, 15u);
  EXPECT_EQ(filter.getDimsAtMag(2.0, w, h), KX_STS_MagnificationOutOfRange);
  EXPECT_FALSE(filter.getPipelineInfo(KXI_PIPELINE_ARBITRARY_MAGNIFICATION));
}

TEST(ImageFilter, ModificationBits) {
  Chain chain = makeChain({.width = 64, .height = 48, .minMag = 0.5});
  // The reader sets 0x4 for a crop and 0x10 for a changed magnification, and the filter ORs in
  // 0x1. A crop at half size therefore gives 0x14 in the reader and 0x15 in the filter. Half size
  // alone is no crop, because 32 x 24 is the whole image at 0.5. A scene at 2.0 leaves the
  // reader's mask at 0.
  const struct {
    const char* name;
    KXIScene scene;
    uint32_t reader, filter;
  } cases[] = {
      {"whole image", {0, 0, 64, 48, 1.0}, 0x0, 0x1},
      {"whole image at half", {0, 0, 32, 24, 0.5}, 0x10, 0x11},
      {"cropped", {0, 0, 64, 47, 1.0}, 0x4, 0x5},
      {"cropped at half", {1, 1, 10, 10, 0.5}, 0x14, 0x15},
      {"outside the range", {0, 0, 64, 48, 2.0}, 0x0, 0x1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain.reader->getModifications(c.scene), c.reader);
    EXPECT_EQ(chain.filter->getModifications(c.scene), c.filter);
  }
}

TEST(ImageFilter, OverridesAndSettersLandInTheStageBelow) {
  Chain chain = makeChain({});
  kxt::RecordingProgress progress;
  kxt::RecordingInterrupt interrupt;
  chain.filter->setProgressDelegate(&progress);
  chain.filter->setInterruptDelegate(&interrupt);
  EXPECT_EQ(chain.reader->getProgressDelegate(), &progress);
  EXPECT_EQ(chain.reader->getInterruptDelegate(), &interrupt);
  EXPECT_EQ(chain.filter->setStripHeight(64), KX_STS_Success);
  EXPECT_EQ(chain.reader->getStripHeight(), 64u);
  const KXIGeoCoord geo(1, 2, 3, -4, 0, 0, nullptr);
  EXPECT_EQ(chain.filter->overrideGeoCoord(geo), KX_STS_Success);
  EXPECT_EQ(chain.reader->getGeoCoord(), geo);
  // Building the pixel from the reader's properties gives it the matching band count and data
  // type.
  KXIPixel background(chain.reader->getPixelProps());
  background.setSampleValuesFromDouble(9);
  EXPECT_EQ(chain.filter->overrideBackgroundPixel(&background), KX_STS_Success);
  ASSERT_NE(chain.reader->getBackgroundPixel(), nullptr);
  EXPECT_EQ(*chain.reader->getBackgroundPixel(), background);
  // Null removes the override, so the reader has no background pixel again.
  EXPECT_EQ(chain.filter->overrideBackgroundPixel(nullptr), KX_STS_Success);
  EXPECT_EQ(chain.reader->getBackgroundPixel(), nullptr);
}

TEST(ImageFilter, HoldsThePreviousStageForItsWholeLife) {
  kxt::PatternReader* reader = kxt::PatternReader::create({});
  ASSERT_NE(reader, nullptr);
  kxt::RecordingStage* filter = kxt::RecordingStage::create(reader);
  // One reference belongs to the caller and one to the filter.
  EXPECT_EQ(reader->getRefCount(), 2);
  reader->release();  // the caller's reference: the reader lives on in the filter
  EXPECT_EQ(reader->getRefCount(), 1);
  EXPECT_EQ(filter->getPreviousStage(), reader);
  KXISceneBuffer buffer(filter->getPixelProps(), 8, 8);
  EXPECT_EQ(filter->read(KXIScene(0, 0, 8, 8, 1.0), buffer), KX_STS_Success);
  // This extra reference keeps the reader alive across the next call. Without it the filter would
  // drop the last one, and the count check after it would touch a destroyed object.
  reader->retain();
  filter->releasePreviousStageNow();
  EXPECT_EQ(reader->getRefCount(), 1);
  EXPECT_EQ(filter->getPreviousStage(), nullptr);
  reader->release();
  filter->release();
}

TEST(ImageFilter, WithoutPreviousStageReportsFailureNotCrash) {
  kxt::RecordingStage* filter = kxt::RecordingStage::create(nullptr);
  // Without a stage below, each kind of call has its own neutral answer: the mask reports unknown,
  // the width is 0, and calls that return a status report the null pointer.
  EXPECT_EQ(filter->getModifications(KXIScene(0, 0, 1, 1, 1.0)), KXI_MODIFICATION_UNKNOWN);
  EXPECT_EQ(filter->getWidth(), 0u);
  EXPECT_EQ(filter->setStripHeight(8), KX_STS_NullPointerDereferenced);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(filter->getDimsAtMag(1.0, w, h), KX_STS_NullPointerDereferenced);
  filter->release();
}

TEST(ImageFilter, ChainRunsTheProtocolOfEveryStageAndReportsEachMomentPerStage) {
  kxt::CallLog log;
  Chain chain = makeChain({.width = 16, .height = 40}, &log);
  kxt::RecordingProgress progress(&log);
  chain.filter->setProgressDelegate(&progress);
  KXISceneBuffer buffer(chain.filter->getPixelProps(), 16, 40);
  ASSERT_EQ(chain.filter->read(KXIScene(0, 0, 16, 40, 1.0), buffer), KX_STS_Success);
  // Forty rows in strips of 16 start at rows 0, 16 and 32, so the shares are 0, 0.4 and 0.8. A
  // begin report of 0 and an end report of 1 frame them, and each value appears twice because both
  // stages report to the same delegate.
  const std::vector<float> expected = {0, 0, 0, 0, 0.4f, 0.4f, 0.8f, 0.8f, 1, 1};
  ASSERT_EQ(progress.fractions().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(progress.fractions()[i], expected[i]);
  // The begin calls nest from the filter down to the reader, and both zero reports follow only
  // when the reader's decodeBegin has been entered.
  const std::vector<std::string> begin = {"filter.readBegin", "filter.decodeBegin", "pattern.decodeBegin",
                                          "progress 0.0000", "progress 0.0000"};
  EXPECT_EQ(std::vector<std::string>(log.lines().begin(), log.lines().begin() + 5), begin);
  EXPECT_EQ(log.withPrefix("pattern.decodeStrip").size(), 3u);
  EXPECT_EQ(log.lines().back(), "progress 1.0000");
}
