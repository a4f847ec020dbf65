/*
 * Checks how a child image is placed in a larger canvas, and how the crop filter shows part of
 * one. The child is a pattern reader whose samples can be computed for any position, so a buffer
 * read through the canvas can be compared pixel by pixel. Where the calls themselves matter, a
 * recording stage sits between canvas and reader, and its log is turned into short strings. Those
 * tests pin down which child areas are read, in what order, and that a begun child read is also
 * ended, even after an early stop or a failure.
 */
#include "filters/kxi_embeddedImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filterTestUtil.h"
#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_rc.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_recordingStage.h"

using namespace Kestrimond;
using kxft::sampleAt;

namespace {

kxt::PatternSpec graySpec(uint32_t w, uint32_t h, uint32_t stripHeight = 4) {
  kxt::PatternSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bands = 1;
  spec.stripHeight = stripHeight;
  return spec;
}

// Initializes the canvas and checks the status against the expected one, so tests of refused
// arguments can use it too. The holder takes its own reference before the creator's is dropped,
// which leaves the returned pointer as sole owner.
RC<KXIEmbeddedImage> embed(KXIImageStage* stage, unsigned w, unsigned h, double x, double y,
                           const KXIPixel* bg = nullptr, const KXIPixel* nd = nullptr,
                           KXIEmbeddedImage::AlphaMode mode = KXIEmbeddedImage::ALPHA_NONE,
                           KX_STATUS expected = KX_STS_Success) {
  KXIEmbeddedImage* e = KXIEmbeddedImage::create();
  RC<KXIEmbeddedImage> holder(e);
  e->release();
  EXPECT_EQ(e->initialize(stage, w, h, x, y, bg, nd, mode), expected);
  return holder;
}

// The protocol calls a recorder saw, without its own decode calls.
std::vector<std::string> protocol(const kxt::RecordingStage& r) {
  // Scenes are written as column,row and size in the child's own coordinates, for example "strip
  // 0,2 10x4". An end has no scene, and calls of other kinds are dropped.
  std::vector<std::string> out;
  for (const auto& c : r.calls()) {
    if (c.what == "readEnd") {
      out.push_back("end");
    } else if (c.what == "readBegin" || c.what == "readStrip") {
      out.push_back((c.what == "readBegin" ? "begin " : "strip ") + std::to_string(c.scene.getUpperLeftCol()) + "," +
                    std::to_string(c.scene.getUpperLeftRow()) + " " + std::to_string(c.scene.getNumCols()) + "x" +
                    std::to_string(c.scene.getNumRows()));
    }
  }
  return out;
}

KXIPixel grayValue(double v) {
  KXIPixel p(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  p.setSampleValuesFromDouble(v);
  return p;
}

}  // namespace

TEST(KXICropFilter, ShowsTheRectangleAndMovesTheGeoOrigin) {
  kxt::PatternSpec spec = graySpec(40, 30);
  spec.geoCoord = KXIGeoCoord(100.0, 200.0, 2.0, -3.0, 0.0, 0.0, nullptr);
  auto reader = kxt::makePatternReader(spec);
  KXICropFilter* crop = KXICropFilter::create();
  RC<KXICropFilter> holder(crop);
  crop->release();
  ASSERT_EQ(crop->initialize(reader, 5, 3, 10, 6), KX_STS_Success);
  EXPECT_EQ(crop->getWidth(), 10u);
  EXPECT_EQ(crop->getHeight(), 6u);
  // The origin moves by the crop offset times the resolution: 100 + 5 * 2 = 110 and 200 + 3 * -3 =
  // 191. The resolution itself stays the same.
  EXPECT_DOUBLE_EQ(crop->getGeoCoord().getX(), 110.0);
  EXPECT_DOUBLE_EQ(crop->getGeoCoord().getY(), 191.0);
  EXPECT_DOUBLE_EQ(crop->getGeoCoord().getXRes(), 2.0);

  KX_STATUS status = 1;
  auto buf = kxft::readScene(*crop, KXIScene(0, 0, 10, 6, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  for (unsigned r = 0; r < 6; ++r)
    for (unsigned c = 0; c < 10; ++c)
      ASSERT_EQ(sampleAt(*buf, c, r, 0), kxt::patternValue(KXI_DATATYPE_UINT8, c + 5, r + 3, 0)) << c << "," << r;
  EXPECT_NE(crop->getModifications(KXIScene(0, 0, 10, 6, 1.0)) & KXI_MODIFICATION_CROPPED, 0u);
  // The rectangle lies wholly inside the 40 x 30 source, so nothing around the image shows and
  // only the cropped bit is set.
  EXPECT_EQ(crop->getModifications(KXIScene(0, 0, 10, 6, 1.0)) & KXI_MODIFICATION_EMBEDDED, 0u);

  // A negative width is refused at initialization. The object still exists after that and has to
  // be released.
  KXICropFilter* bad = KXICropFilter::create();
  EXPECT_EQ(bad->initialize(reader, 0, 0, -1, 5), KX_STS_FilterInvalidArgument);
  bad->release();
}

TEST(KXIEmbeddedImage, ChildStartingInsideAStripIsReadTwiceAlignedToStrips) {
  // The child's ten rows lie on canvas rows 6 to 15 and the canvas strips are four rows tall, so
  // the child starts halfway through the strip of rows 4 to 7.
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto rec = kxt::makeRecordingStage(reader);
  const KXIPixel bg = grayValue(200);
  auto e = embed(rec, 20, 20, 2, 6, &bg);
  EXPECT_TRUE(e->getFillingBackground());

  KX_STATUS status = 1;
  auto buf = kxft::readScene(*e, KXIScene(0, 0, 20, 20, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  // The first two child rows complete the strip they start in and form a read of their own. The
  // second read begins at child row 2, which is canvas row 8, so that each of its four-row strips
  // falls exactly on a canvas strip.
  const std::vector<std::string> expected = {"begin 0,0 10x2", "strip 0,0 10x2", "end",           "begin 0,2 10x8",
                                             "strip 0,2 10x4", "strip 0,6 10x4", "end"};
  EXPECT_EQ(protocol(*rec), expected);
  for (unsigned r = 0; r < 20; ++r)
    for (unsigned c = 0; c < 20; ++c) {
      const bool inChild = c >= 2 && c < 12 && r >= 6 && r < 16;
      const double want = inChild ? kxt::patternValue(KXI_DATATYPE_UINT8, c - 2, r - 6, 0) : 200.0;
      ASSERT_EQ(sampleAt(*buf, c, r, 0), want) << c << "," << r;
    }
  EXPECT_EQ(e->getModifications(KXIScene(0, 0, 20, 20, 1.0)) & (KXI_MODIFICATION_EMBEDDED | KXI_MODIFICATION_CROPPED),
            KXI_MODIFICATION_EMBEDDED);
  // A scene inside the child is not embedded (the child's own cropped bit stays).
  EXPECT_EQ(e->getModifications(KXIScene(3, 7, 4, 4, 1.0)) & KXI_MODIFICATION_EMBEDDED, 0u);
}

TEST(KXIEmbeddedImage, ChildInsideOneStripIsBegunAndEndedThere) {
  // Two rows placed at row 5 cover canvas rows 5 and 6, both in the strip of rows 4 to 7, so a
  // single short read is enough and no aligned second read follows.
  auto reader = kxt::makePatternReader(graySpec(10, 2));
  auto rec = kxt::makeRecordingStage(reader);
  auto e = embed(rec, 12, 12, 1, 5);
  KX_STATUS status = 1;
  auto buf = kxft::readScene(*e, KXIScene(0, 0, 12, 12, 1.0), status);
  ASSERT_EQ(status, KX_STS_Success);
  const std::vector<std::string> expected = {"begin 0,0 10x2", "strip 0,0 10x2", "end"};
  EXPECT_EQ(protocol(*rec), expected);
  // Checks opposite corners of the child: canvas (1, 5) is its first pixel and (10, 6) its last,
  // (9, 1).
  EXPECT_EQ(sampleAt(*buf, 1, 5, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 0, 0, 0));
  EXPECT_EQ(sampleAt(*buf, 10, 6, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 9, 1, 0));
}

TEST(KXIEmbeddedImage, ChildOutsideTheSceneIsNeverRead) {
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto rec = kxt::makeRecordingStage(reader);
  // Besides positions far outside, two cases only touch the canvas: at x = -10 the ten columns end
  // at -1, and at y = 20 the child starts right below the last row, 19.
  struct Case {
    double x, y;
    bool fill;
  } cases[] = {{30, 30, false}, {30, 30, true}, {-10, 0, true}, {0, 20, false}};
  for (const Case& c : cases) {
    const KXIPixel bg = grayValue(200);
    auto e = embed(rec, 20, 20, c.x, c.y, &bg);
    // Has to come after initialization, as giving a background pixel there turns filling on.
    e->setFillingBackground(c.fill);
    KXISceneBuffer buf(e->getPixelProps(), 20, 20);
    // A value different from the background shows whether the read wrote anything: 7 must survive
    // when filling is off.
    buf.fill(grayValue(7));
    ASSERT_EQ(e->read(KXIScene(0, 0, 20, 20, 1.0), buf), KX_STS_Success);
    // The recorder is shared by all the cases, so its log has to stay empty through the whole
    // loop.
    EXPECT_TRUE(protocol(*rec).empty());
    EXPECT_EQ(sampleAt(buf, 19, 19, 0), c.fill ? 200.0 : 7.0);
    EXPECT_EQ(sampleAt(buf, 0, 0, 0), c.fill ? 200.0 : 7.0);
  }
}

TEST(KXIEmbeddedImage, SceneMissingTheChildLeavesItUnread) {
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto rec = kxt::makeRecordingStage(reader);
  auto e = embed(rec, 40, 40, 0, 0);
  // Here the child does lie on the canvas, at columns and rows 0 to 9, but the requested scene
  // starts at 20. The missed overlap also shows as a false return and an encoding cost of 0.
  KXISceneBuffer buf(e->getPixelProps(), 10, 10);
  ASSERT_EQ(e->read(KXIScene(20, 20, 10, 10, 1.0), buf), KX_STS_Success);
  EXPECT_TRUE(protocol(*rec).empty());
  KXIScene child;
  EXPECT_FALSE(e->getChildScene(KXIScene(20, 20, 10, 10, 1.0), child));
  EXPECT_EQ(e->getEncodingCost(KXIScene(20, 20, 10, 10, 1.0)), 0);
}

TEST(KXIEmbeddedImage, ChildSceneAtReducedMagnification) {
  auto reader = kxt::makePatternReader([] {
    auto s = graySpec(16, 16);
    // Lets the reader be used at half size, which the scenes below need.
    s.minMag = 0.5;
    return s;
  }());
  auto e = embed(reader, 40, 40, 5, 9);
  KXIScene child;
  // Child position at 0.5: floor(2.5 + 0.5) = 3, floor(4.5 + 0.5) = 5.
  EXPECT_EQ(e->getChildXPosAtMag(0.5), 3);
  EXPECT_EQ(e->getChildYPosAtMag(0.5), 5);
  ASSERT_TRUE(e->getChildScene(KXIScene(0, 0, 20, 20, 0.5), child));
  // The 16 x 16 child is 8 x 8 at this magnification.
  EXPECT_EQ(child, KXIScene(0, 0, 8, 8, 0.5));
  ASSERT_TRUE(e->getChildScene(KXIScene(6, 10, 4, 20, 0.5), child));
  // The scaled child covers columns 3 to 10 and rows 5 to 12. A scene from (6, 10) therefore
  // starts at child position (3, 5), keeps its four columns, and has only rows 10 to 12 left,
  // which makes 3.
  EXPECT_EQ(child, KXIScene(3, 5, 4, 3, 0.5));
}

TEST(KXIEmbeddedImage, AlphaModesAddAnAlphaBand) {
  auto reader = kxt::makePatternReader(graySpec(4, 4));
  const KXIPixel bg = grayValue(0);
  for (auto mode : {KXIEmbeddedImage::ALPHA_ADD, KXIEmbeddedImage::ALPHA_ADD_OPAQUE_CHILD}) {
    auto e = embed(reader, 12, 12, 4, 4, &bg, nullptr, mode);
    ASSERT_EQ(e->getPixelProps().getNumBands(), 2);
    EXPECT_EQ(e->getPixelProps().getColorSpace(), KXI_COLORSPACE_GRAYSCALEALPHA);
    ASSERT_NE(e->getBackgroundPixel(), nullptr);
    // The background pixel was passed with one band and has gained alpha, so it matches the
    // canvas's two-band pixels.
    EXPECT_EQ(e->getBackgroundPixel()->getNumBands(), 2);
    EXPECT_EQ(e->getMaxDynamicRange().getNumBands(), 2);
    KX_STATUS status = 1;
    auto buf = kxft::readScene(*e, KXIScene(0, 0, 12, 12, 1.0), status);
    ASSERT_EQ(status, KX_STS_Success);
    for (unsigned r = 0; r < 12; ++r)
      for (unsigned c = 0; c < 12; ++c) {
        const bool inChild = c >= 4 && c < 8 && r >= 4 && r < 8;
        // Both modes must give the same result here: opaque over the child's 4 x 4 pixels and
        // transparent on the background around it.
        ASSERT_EQ(sampleAt(*buf, c, r, 1), inChild ? 255.0 : 0.0) << mode << " " << c << "," << r;
        ASSERT_EQ(sampleAt(*buf, c, r, 0), inChild ? kxt::patternValue(KXI_DATATYPE_UINT8, c - 4, r - 4, 0) : 0.0);
      }
  }
}

TEST(KXIEmbeddedImage, SourceWithAlphaKeepsItsBands) {
  kxt::PatternSpec spec = graySpec(4, 4);
  spec.bands = 4;
  auto reader = kxt::makePatternReader(spec);
  auto e = embed(reader, 8, 8, 0, 0, nullptr, nullptr, KXIEmbeddedImage::ALPHA_ADD);
  // The request to add alpha is dropped for this four-band source, and the mode reads back as
  // none, so the canvas keeps four bands and does not grow to five.
  EXPECT_EQ(e->getAlphaMode(), KXIEmbeddedImage::ALPHA_NONE);
  EXPECT_EQ(e->getPixelProps().getNumBands(), 4);
}

TEST(KXIEmbeddedImage, NoDataPixelsMergeUnlessTheFillMethodHasNoMask) {
  auto reader = kxt::makePatternReader(graySpec(8, 8));
  // Pattern (0, 0) is 0: make it the no-data value.
  const KXIPixel nd = grayValue(0);
  // Set on the reader before the canvas is built. The canvas is given no no-data pixel of its own,
  // so the child's value does the masking.
  ASSERT_EQ(reader->overrideNoDataPixel(&nd), KX_STS_Success);
  struct Case {
    KXIPixelFillMethod method;
    double atOrigin;
  } cases[] = {{KXI_PIXELFILL_HARD, 77.0}, {KXI_PIXELFILL_NO_MASK, 0.0}};
  for (const Case& c : cases) {
    auto e = embed(reader, 8, 8, 0, 0);
    // Filling would overwrite the prepared 77 and hide the difference between the two methods.
    e->setFillingBackground(false);
    e->setFillMethod(c.method, 16.0);
    KXISceneBuffer buf(e->getPixelProps(), 8, 8);
    buf.fill(grayValue(77));
    ASSERT_EQ(e->read(KXIScene(0, 0, 8, 8, 1.0), buf), KX_STS_Success);
    EXPECT_EQ(sampleAt(buf, 0, 0, 0), c.atOrigin);
    EXPECT_EQ(sampleAt(buf, 3, 2, 0), kxt::patternValue(KXI_DATATYPE_UINT8, 3, 2, 0));
  }
}

TEST(KXIEmbeddedImage, MismatchedPixelsAreRefused) {
  auto reader = kxt::makePatternReader(graySpec(4, 4));
  const KXIPixel rgb(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8);
  // Three bands against the child's one are refused for the background pixel, and below a 16-bit
  // type against 8-bit for the no-data pixel, each with its own status.
  embed(reader, 8, 8, 0, 0, &rgb, nullptr, KXIEmbeddedImage::ALPHA_NONE, KX_STS_BandCountImpedanceMismatch);
  const KXIPixel wide(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT16);
  embed(reader, 8, 8, 0, 0, nullptr, &wide, KXIEmbeddedImage::ALPHA_NONE, KX_STS_DatatypeImpedanceMismatch);
}

TEST(KXIEmbeddedImage, ReadStoppedEarlyEndsTheChildRead) {
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto rec = kxt::makeRecordingStage(reader);
  auto e = embed(rec, 20, 20, 0, 0);
  KXISceneBuffer buf(e->getPixelProps(), 20, 4);
  // The read is begun for the whole scene but only its first strip is fetched, so the child's read
  // is still open, with six of its ten rows unread, when the end comes.
  ASSERT_EQ(e->readBegin(e->getPixelProps(), KXIScene(0, 0, 20, 20, 1.0)), KX_STS_Success);
  ASSERT_EQ(e->readStrip(buf, e->getStripScene(0)), KX_STS_Success);
  ASSERT_EQ(e->readEnd(), KX_STS_Success);
  // The closing "end" has to come from the canvas's own readEnd, since the child's last strip was
  // never reached.
  const std::vector<std::string> expected = {"begin 0,0 10x10", "strip 0,0 10x4", "end"};
  EXPECT_EQ(protocol(*rec), expected);
  EXPECT_EQ(reader->decodeEndCount(), 1);
}

TEST(KXIEmbeddedImage, ChildFailuresArePassedOn) {
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto rec = kxt::makeRecordingStage(reader);
  // The first strip succeeds and the second fails, so the error arrives in the middle of an open
  // child read.
  rec->failStripIndex = 1;
  rec->failStripStatus = 4242;
  auto e = embed(rec, 10, 10, 0, 0);
  KX_STATUS status = 0;
  kxft::readScene(*e, KXIScene(0, 0, 10, 10, 1.0), status);
  // The child's own status must reach the caller as it is, and must not be replaced by the result
  // of ending the read.
  EXPECT_EQ(status, 4242u);
  EXPECT_EQ(reader->decodeEndCount(), 1);
}

TEST(KXIEmbeddedImage, StripBufferNarrowerThanTheChildPartIsRefused) {
  auto reader = kxt::makePatternReader(graySpec(10, 10));
  auto e = embed(reader, 10, 10, 0, 0);
  ASSERT_EQ(e->readBegin(e->getPixelProps(), KXIScene(0, 0, 10, 10, 1.0)), KX_STS_Success);
  // Tall enough for the four-row strip but only 5 of the 10 columns wide, so the width alone
  // causes the refusal. The read can still be ended normally afterwards.
  KXISceneBuffer narrow(e->getPixelProps(), 5, 4);
  EXPECT_EQ(e->readStrip(narrow, e->getStripScene(0)), KX_STS_InvalidScene);
  EXPECT_EQ(e->readEnd(), KX_STS_Success);
}
