/*
 * Checks a stage that builds its output bands from chosen input bands, using pattern readers whose
 * sample values can be computed from column, row and band. A test wraps readers in the filter,
 * reads a scene through it and compares the samples with the pattern of the mapped source band.
 * The reader also remembers the pixel it was last asked for, which shows which bands were really
 * decoded. Further tests cover the parsing of band lists, the joining of metadata from several
 * inputs, and push(), which puts a filter on a stage only when the band count has to change.
 */
#include "apps/export/kxi_bandSelectFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

// Nine rows in strips of four make three strips, the last with a single row, so a full read has to
// cross strip borders.
kxt::PatternSpec spec(uint16_t bands, uint32_t width = 12, uint32_t height = 9) {
  kxt::PatternSpec s;
  s.width = width;
  s.height = height;
  s.bands = bands;
  s.stripHeight = 4;
  return s;
}

// The source band indices of the pixel a reader was last asked for.
std::vector<uint16_t> bandsAsked(const kxt::PatternReader& reader) {
  std::vector<uint16_t> bands;
  const KXIPixel& pixel = reader.lastBeginPixel();
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) bands.push_back(pixel.getSample(i).getSourceBandIndex());
  return bands;
}

// Maps bands of a single input. The status of initialize() is handed out only on request, and the
// filter is returned even when it failed, so a caller that doesn't ask for the status must pass a
// valid map.
RC<KXIBandSelectFilter> makeFilter(KXIImageStage* stage, const std::vector<uint16_t>& map, KXIColorSpace cs,
                                   KX_STATUS* status = nullptr) {
  RC<KXIBandSelectFilter> filter;
  KXIBandSelectFilter* raw = KXIBandSelectFilter::create();
  filter = raw;
  // Drops the reference that create() gave. This has to come after the assignment, when the RC
  // already holds its own, or the filter would be gone before initialize().
  raw->release();
  const KX_STATUS s = filter->initialize(stage, map.data(), uint16_t(map.size()), cs);
  if (status != nullptr) *status = s;
  return filter;
}

}  // namespace

// The expected flags show what counts as reordered: dropping or repeating bands of a multi-band
// input does, while the identity and one gray band spread over three do not.
TEST(BandSelectFilter, EachInputBandIsDecodedOnceAndCopied) {
  struct Case {
    const char* name;
    uint16_t inputBands;
    std::vector<uint16_t> map;
    KXIColorSpace cs;
    std::vector<uint16_t> asked;  // bands the input decodes, ascending
    bool reordered;
  };
  const Case cases[] = {
      {"gray to rgb", 1, {0, 0, 0}, KXI_COLORSPACE_RGB, {0}, false},
      {"reversed rgb", 3, {2, 1, 0}, KXI_COLORSPACE_RGB, {0, 1, 2}, true},
      {"identity", 3, {0, 1, 2}, KXI_COLORSPACE_RGB, {0, 1, 2}, false},
      {"drops a band", 3, {0, 1}, KXI_COLORSPACE_MULTISPECTRAL, {0, 1}, true},
      {"repeats a band", 4, {3, 1, 3}, KXI_COLORSPACE_RGB, {1, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(spec(c.inputBands));
    KX_STATUS status = 0;
    auto filter = makeFilter(reader.get(), c.map, c.cs, &status);
    ASSERT_EQ(status, KX_STS_Success);
    EXPECT_EQ(filter->getNumBands(), c.map.size());
    EXPECT_EQ(bool(filter->getModifications(KXIScene(0, 0, 12, 9, 1.0)) & KXI_MODIFICATION_REORDERED_BANDS),
              c.reordered);
    // The scene starts at (1, 2) and ends in the last image row, so output pixel (x, r) is source
    // pixel (x + 1, r + 2). For the reversed case, band 0 at (0, 0) must hold the pattern of band
    // 2 at (1, 2).
    const KXIScene scene(1, 2, 10, 7, 1.0);
    KXISceneBuffer buffer(filter->getPixelProps(), 10, 7);
    ASSERT_EQ(filter->read(scene, buffer), KX_STS_Success);
    EXPECT_EQ(bandsAsked(*reader), c.asked);
    for (uint16_t j = 0; j < c.map.size(); ++j)
      for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t x = 0; x < 10; ++x)
          ASSERT_EQ(*static_cast<uint8_t*>(buffer.getSample(x, r, j)),
                    kxt::patternValue(KXI_DATATYPE_UINT8, x + 1, r + 2, c.map[j]))
              << "band " << j << " at " << x << "," << r;
  }
}

TEST(BandSelectFilter, ABandSelectedRequestReadsOnlyItsSource) {
  auto reader = kxt::makePatternReader(spec(3));
  auto filter = makeFilter(reader.get(), {2, 1, 0}, KXI_COLORSPACE_RGB);
  // This is an output band. The map {2, 1, 0} takes output band 2 from source band 0, so the
  // reader must be asked for band 0 alone. The buffer then has one band, found at index 0.
  const uint16_t only = 2;
  const KXIPixel request(filter->getPixelProps(), &only, 1);
  KXISceneBuffer buffer(request, 12, 9);
  ASSERT_EQ(filter->read(KXIScene(0, 0, 12, 9, 1.0), buffer), KX_STS_Success);
  EXPECT_EQ(bandsAsked(*reader), std::vector<uint16_t>{0});
  EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(5, 5, 0)), kxt::patternValue(KXI_DATATYPE_UINT8, 5, 5, 0));
}

TEST(BandSelectFilter, BandBeyondTheInputIsIllegal) {
  auto reader = kxt::makePatternReader(spec(3));
  KX_STATUS status = 0;
  // Valid bands of this reader are 0 to 2, so the 3 is one too many. Only the status matters, and
  // the filter goes away with the returned RC.
  makeFilter(reader.get(), {0, 3}, KXI_COLORSPACE_MULTISPECTRAL, &status);
  EXPECT_EQ(status, KX_STS_IllegalBandNumber);
  // The value parseString() gives for the letter Z. This reader can't resolve it to a band, so
  // initialize() has to refuse it and not use it as an index.
  const int negative[] = {-90};
  KXIImageStage* stages[] = {reader.get()};
  KXIBandSelectFilter* filter = KXIBandSelectFilter::create();
  EXPECT_EQ(filter->initialize(stages, negative, 1, KXI_COLORSPACE_GRAYSCALE), KX_STS_IllegalBandNumber);
  filter->release();
}

// Ranges include both ends and may run downwards, blanks around the dash are accepted, and a
// letter becomes its negated ASCII code, so B gives -66. The range 0-70000 would need 70001
// entries, above the 65535 that count can hold.
TEST(BandSelectFilter, ParsesBandLists) {
  struct Case {
    const char* text;
    KX_STATUS status;
    std::vector<int> list;
  };
  const Case cases[] = {
      {"1-3,7", KX_STS_Success, {1, 2, 3, 7}},
      {"3 - 1", KX_STS_Success, {3, 2, 1}},
      {"5-2", KX_STS_Success, {5, 4, 3, 2}},
      {"Z", KX_STS_Success, {-90}},
      {"B,N", KX_STS_Success, {-66, -78}},
      {"0", KX_STS_Success, {0}},
      {"1,,2", KX_STS_BadBandString, {}},
      {"-1", KX_STS_BadBandString, {}},
      {"", KX_STS_BadBandString, {}},
      {"1-", KX_STS_BadBandString, {}},
      {"x", KX_STS_BadBandString, {}},
      {"+1", KX_STS_BadBandString, {}},
      // More than the 16-bit count can hold.
      {"0-70000", KX_STS_BadBandString, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start out empty, so a refused text must leave a count of 0 for the comparison
    // with the empty list to hold.
    int* list = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(KXIBandSelectFilter::parseString(c.text, list, count), c.status);
    EXPECT_EQ(std::vector<int>(list, list + count), c.list);
    // The list is an array that the caller owns. Deleting it is harmless when it is still null.
    delete[] list;
  }
}

TEST(BandSelectFilter, SeveralInputsJoinNamesAndSizes) {
  auto a = kxt::makePatternReader(spec(1));
  auto b = kxt::makePatternReader(spec(2));
  auto c = kxt::makePatternReader(spec(1));
  struct Named {
    kxt::PatternReader* reader;
    const char* name;
    double size;
  };
  // The third reader gets neither name nor size. The join must then skip it without a trailing
  // separator, giving "A, B" and 10 + 5 = 15.
  for (const Named& n : {Named{a.get(), "A", 10.0}, Named{b.get(), "B", 5.0}, Named{c.get(), "", 0.0}}) {
    KXIMetadataDatabase db(n.reader->getMetadata());
    KXIMetadataEditor editor(db);
    if (n.name[0] != '\0') {
      ASSERT_EQ(editor.setInputName(n.name), KX_STS_Success);
      ASSERT_EQ(editor.set_input_file_size(n.size), KX_STS_Success);
    }
    ASSERT_EQ(n.reader->overrideMetadata(db), KX_STS_Success);
  }
  KXIImageStage* stages[] = {a.get(), b.get(), c.get()};
  // One band index for each stage, counted within that stage. Output band 1 is therefore band 1 of
  // the second reader, the only one here with two bands.
  const int indices[] = {0, 1, 0};
  KXIBandSelectFilter* filter = KXIBandSelectFilter::create();
  ASSERT_EQ(filter->initialize(stages, indices, 3, KXI_COLORSPACE_RGB), KX_STS_Success);
  KXIMetadataAcc acc(filter->getMetadata());
  const char* name = nullptr;
  ASSERT_EQ(acc.getInputName(name), KX_STS_Success);
  EXPECT_STREQ(name, "A, B");
  double size = 0;
  ASSERT_EQ(acc.get_input_file_size(size), KX_STS_Success);
  EXPECT_EQ(size, 15.0);
  EXPECT_TRUE(filter->getModifications(KXIScene(0, 0, 1, 1, 1.0)) & KXI_MODIFICATION_REORDERED_BANDS);
  uint16_t map[3];
  // A plain band map can't say which input a band comes from, so asking for it is an error once
  // there are several inputs.
  EXPECT_EQ(filter->getBandMap(map), KX_STS_BadCallingContext);
  KXISceneBuffer buffer(filter->getPixelProps(), 12, 9);
  ASSERT_EQ(filter->read(KXIScene(0, 0, 12, 9, 1.0), buffer), KX_STS_Success);
  EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(3, 4, 1)), kxt::patternValue(KXI_DATATYPE_UINT8, 3, 4, 1));
  filter->release();
}

// Extra bands are cut from the end, as in 4 to 3 giving {0, 1, 2}. When there are too few, band 0
// fills the whole output, so 3 to 4 gives {0, 0, 0, 0} and not the three bands plus a copy.
TEST(BandSelectFilter, PushAdaptsBandCount) {
  struct Case {
    uint16_t bands;
    KXIColorSpace want;
    uint16_t wantBands;
    std::vector<uint16_t> map;  // empty: nothing pushed
  };
  const Case cases[] = {
      {1, KXI_COLORSPACE_RGB, 3, {0, 0, 0}},
      {3, KXI_COLORSPACE_RGB, 3, {}},
      {4, KXI_COLORSPACE_RGBA, 4, {}},
      {3, KXI_COLORSPACE_RGBA, 4, {0, 0, 0, 0}},
      {4, KXI_COLORSPACE_RGB, 3, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bands);
    KXIImageStage* stage = kxt::PatternReader::create(spec(c.bands));
    KXIImageStage* original = stage;
    // push() changes the pointer it is given. When the band count already fits, the pointer must
    // stay the same, which the comparison with original checks.
    ASSERT_EQ(KXIBandSelectFilter::push(stage, KXIPixel(c.want, c.wantBands, KXI_DATATYPE_UINT8)), KX_STS_Success);
    if (c.map.empty()) {
      EXPECT_EQ(stage, original);
    } else {
      ASSERT_NE(stage, original);
      std::vector<uint16_t> map(c.map.size());
      // The cast is valid only because the pointer changed, so the top stage is the pushed filter.
      // getBandMap() takes no length, so the array must already have room for every output band.
      ASSERT_EQ(static_cast<KXIBandSelectFilter*>(stage)->getBandMap(map.data()), KX_STS_Success);
      EXPECT_EQ(map, c.map);
      EXPECT_EQ(stage->getColorSpace(), c.want);
    }
    // Releases whatever is on top now, the filter or the untouched reader. The reader isn't
    // released separately after a push.
    stage->release();
  }
}
