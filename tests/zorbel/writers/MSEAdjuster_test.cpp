// The mask locator: the pyramid of subband masks a pixel mask makes, the questions it
// answers per subblock, and a rewrite cropped by a mask that decodes as the source
// wherever the mask covers.
#include "zorbel/writers/MSEAdjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_maskPicture.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_runMask.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/writers/ZG4Optimizer.h"
#include "zorbel/writers/zg3_optimizerTool.h"

using namespace Kestrimond;

namespace {

using kxt::RunMask;

// Calls release() on the mask when the scope ends, including when an ASSERT returns early. The
// tests declare it ahead of the locator or in an outer scope, so the mask outlives the code that
// reads it. A copy would release the same mask a second time.
struct Released {
  KXIMaskSource* m;
  ~Released() { m->release(); }
};

// The sizes go in before setup_subbands(), which builds the subband layout from them. A failure is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<ZG3ImageInfo> imageInfo(int32_t w, uint32_t h, uint8_t levels, uint16_t subblock) {
  auto info = std::make_unique<ZG3ImageInfo>();
  info->width = w;
  info->height = h;
  info->numLevels = levels;
  info->numBands = 1;
  info->subblockSize = subblock;
  EXPECT_EQ(info->setup_subbands(), 0u);
  return info;
}

TEST(ZG3SubblockMaskLocator, DerivedRowsAndRunsWidenBySynthesisReach) {
  KXIMask from;
  // Row 2 alone holds a run. The pictures below fit a derived index i that is kept when the run
  // meets 2i - 1 to 2i + 3 at parity 0, or 2i - 1 to 2i + 1 at parity 1. For the run 5..9, i = 1
  // spans 1..5 at parity 0 and is kept, but 1..3 at parity 1 and is dropped, so the px = 1 picture
  // starts at column 2.
  ASSERT_EQ(kxt::maskFromRuns(from, {{}, {}, {{5, 9}}, {}, {}, {}, {}, {}}), 0u);
  struct Case {
    int px, py;
    std::vector<std::string> picture;
  } cases[] = {
      // Row 2 reaches derived rows 0 (2i + 3) and 1 (2i - 1, 2i + 1 ...); runs [1, 5].
      {0, 0, {".#####....", ".#####....", "..........", ".........."}},
      {1, 0, {"..####....", "..####....", "..........", ".........."}},
      {0, 1, {"..........", ".#####....", "..........", ".........."}},
  };
  for (const Case& c : cases) {
    KXIMask out;
    ASSERT_EQ(ZG3SubblockMaskLocator::deriveMask(from, 20, 8, c.px, c.py, out), 0u);
    EXPECT_EQ(kxt::maskPicture(out, 10), c.picture) << c.px << c.py;
  }
}

TEST(ZG3SubblockMaskLocator, QuestionsOfASubblock) {
  // One level on 64 x 64 gives subbands of 32 x 32, which subblocks of 16 cut into a 2 x 2 grid: 0
  // and 1 are the top row, 2 and 3 the bottom one.
  const auto info = imageInfo(64, 64, 1, 16);
  RunMask* mask = RunMask::create(std::vector<kxt::RunList>(16, kxt::RunList{{0, 63}}));
  Released keep{mask};
  ZG3SubblockMaskLocator locator(*info);
  ASSERT_EQ(locator.setMask(*mask, 0, 1), 0u);
  // Rows 0..15 of the image reach rows 0..8 of the half-size subbands.
  struct Case {
    uint8_t subband;
    uint32_t subblock;
    bool supports, partial;
    // Covered share of the subblock: 9 of its 16 rows at full width make 9/16, which is also why
    // the supported subblocks count as partial.
    float weight;
  } cases[] = {{4, 0, true, true, 9.0f / 16.0f}, {4, 1, true, true, 9.0f / 16.0f}, {4, 2, false, false, 0.0f},
               {1, 0, true, true, 9.0f / 16.0f}, {0, 3, false, false, 0.0f},        {0, 0, true, true, 9.0f / 16.0f}};
  for (const Case& c : cases) {
    const ZG3PlaneDesc key(c.subband, c.subblock, 0, 0);
    EXPECT_EQ(locator.subblockSupportsScene(key), c.supports) << int(c.subband) << ":" << c.subblock;
    EXPECT_EQ(locator.subblockPartiallySupportsScene(key), c.partial) << int(c.subband) << ":" << c.subblock;
    EXPECT_FLOAT_EQ(locator.subblockLocalWeight(key), c.weight) << int(c.subband) << ":" << c.subblock;
  }
  // Starting from 7 everywhere tests both sides of the rule: rows 0..8 under the mask keep their
  // value, rows 9..15 become zero.
  std::vector<int32_t> coefs(16 * 16, 7);
  int32_t* bands[1] = {coefs.data()};
  ASSERT_EQ(locator.subblockZeroCoef(ZG3PlaneDesc(4, 0, 0, 0), bands, 1), 0u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(coefs[size_t(y) * 16 + x], y <= 8 ? 7 : 0) << x << "," << y;
  std::vector<int32_t> source(16 * 16, 3), destination(16 * 16, 1);
  const int32_t* from[1] = {source.data()};
  int32_t* to[1] = {destination.data()};
  // Merging takes the source coefficient where the mask covers and leaves the destination alone
  // elsewhere: row 0 receives the 3, index 15 * 16 = 240 in row 15 keeps its 1.
  ASSERT_EQ(locator.subblockMergeCoef(ZG3PlaneDesc(4, 0, 0, 0), to, 0, 0, 0, 0, from, 0, 0, 0, 0, 1), 0u);
  EXPECT_EQ(destination[0], 3);
  EXPECT_EQ(destination[15 * 16], 1);
}

TEST(ZG3SubblockMaskLocator, PyramidFromAStartLevel) {
  const auto info = imageInfo(64, 64, 2, 8);  // subbands 0..8
  // The mask is drawn on the grid of level 1, which is 32 x 32 for this image, so it covers that
  // level completely.
  RunMask* mask = RunMask::create(std::vector<kxt::RunList>(32, kxt::RunList{{0, 31}}));
  Released keep{mask};
  ZG3SubblockMaskLocator locator(*info);
  ASSERT_EQ(locator.setMask(*mask, 1, 2), 0u);
  // The finest details rebuild level 0 and carry nothing; the finest group's low-pass
  // correction lies on level 1's grid and is needed.
  for (uint8_t s : {6, 7, 8}) EXPECT_FALSE(locator.subblockSupportsScene(ZG3PlaneDesc(s, 0, 0, 0))) << int(s);
  for (uint8_t s : {0, 1, 2, 3, 4, 5}) EXPECT_TRUE(locator.subblockSupportsScene(ZG3PlaneDesc(s, 0, 0, 0))) << int(s);
  EXPECT_EQ(locator.getFirstLevel(), 1);
  // The image has two levels, so 3 lies past the pyramid and is refused. A separate locator takes
  // the failing call.
  ZG3SubblockMaskLocator beyond(*info);
  EXPECT_EQ(beyond.setMask(*mask, 1, 3), KX_STS_ZorbelBadArgument);
}

// Joins the strips in the order they were written. For one 8-bit band pixel (x, y) then sits at y
// * width + x, the index the tests below use.
std::vector<uint8_t> decode(const std::string& path, const KXIScene& scene) {
  ZorbelImageReader* reader = ZorbelImageReader::create();
  EXPECT_EQ(reader->initialize(KXFileSpec(path.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                               ZORBEL_STREAM_USAGE_KEEP_OPEN),
            0u);
  kxt::RecordingWriter writer;
  EXPECT_EQ(writer.initialize(reader), 0u);
  EXPECT_EQ(writer.write(scene), 0u);
  std::vector<uint8_t> all;
  for (const auto& strip : writer.stripData()) all.insert(all.end(), strip.begin(), strip.end());
  reader->release();
  return all;
}

TEST(MaskCrop, DecodesAsTheSourceWhereTheMaskCovers) {
  kxt::TempDir dir;
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(75, 58, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 4));
  kxt::ZG3SynthFileSpec fileSpec;
  fileSpec.version = ZG3Version(3, 0, 26, 'u');
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  entry.optimizable = true;
  fileSpec.images.push_back(entry);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(fileSpec, in);

  // An L: rows 10..40 over columns 12..25, then rows 35..40 over columns 12..60.
  std::vector<kxt::RunList> rows(58);
  // Rows 10..34 cover 14 columns and rows 35..40 cover 49, so the L has 25 * 14 + 6 * 49 = 644
  // pixels out of the 49 * 31 = 1519 in its bounding box.
  for (int y = 10; y <= 40; ++y) rows[size_t(y)] = {{12, y >= 35 ? 60 : 25}};
  RunMask* mask = RunMask::create(rows);
  Released keep{mask};

  ZorbelImageReader* reader = ZorbelImageReader::create();
  ASSERT_EQ(reader->initialize(KXFileSpec(in.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                               ZORBEL_STREAM_USAGE_KEEP_OPEN),
            0u);
  {
    // The tool works on a container that belongs to the reader's manager, so its block has to end
    // before the reader is released.
    ZG3OptimizerTool tool;
    ASSERT_EQ(tool.initialize(*reader->getManager()->getContainer(), 0, nullptr, nullptr), 0u);
    ASSERT_EQ(tool.setCropMask(*mask, 0), 0u);
    KXIGeomRect<int, true> support;
    // Starts at a value other than the expected 3, so the check below shows that getNewSupport()
    // wrote it.
    unsigned char level = 9;
    tool.getNewSupport(support, level);
    // The rectangle holds inclusive corners, while the scenes below take an origin and a size:
    // columns 12..60 are 49, rows 10..40 are 31.
    EXPECT_EQ(support, (KXIGeomRect<int, true>(12, 10, 60, 40)));
    EXPECT_EQ(level, 3);
    KXIOStreamInf* stream = static_cast<KXIOStreamInf*>(KXIOStreamUtils::openFileStream(out.c_str(), "wb"));
    ASSERT_TRUE(stream);
    // EXPECT lets a failed run still reach closeStream(), and the stream must be closed before
    // decode() opens the same file.
    EXPECT_EQ(tool.execute(*stream, true), 0u);
    KXIOStreamUtils::closeStream(stream);
  }
  reader->release();

  const std::vector<uint8_t> source = decode(in, KXIScene(12, 10, 49, 31, 1.0));
  const std::vector<uint8_t> cropped = decode(out, KXIScene(0, 0, 49, 31, 1.0));
  ASSERT_EQ(source.size(), cropped.size());
  int covered = 0, differs = 0;
  for (int y = 0; y < 31; ++y) {
    for (int x = 0; x < 49; ++x) {
      const size_t at = size_t(y) * 49 + size_t(x);
      // The mask stays in source coordinates, so the crop's origin is added back. Equality is
      // exact because the subband masks are widened to hold the coefficients a covered pixel draws
      // on.
      if (mask->covers(x + 12, y + 10)) {
        ++covered;
        EXPECT_EQ(cropped[at], source[at]) << x << "," << y;
      } else {
        differs += cropped[at] != source[at];
      }
    }
  }
  // Guards against a comparison that passes because it looked at next to nothing; the L gives 644
  // here.
  EXPECT_GT(covered, 500);
  // Outside the mask the coefficients are gone.
  EXPECT_GT(differs, 100);
}

TEST(MaskCrop, IconBiasFollowsItsMask) {
  kxt::TempDir dir;
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(64, 48, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 8));
  kxt::ZG3SynthFileSpec fileSpec;
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  fileSpec.images.push_back(entry);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  kxt::zg3WriteFile(fileSpec, in);
  // The left half of the image.
  RunMask* mask = RunMask::create(std::vector<kxt::RunList>(48, kxt::RunList{{0, 31}}));
  Released keep{mask};
  {
    ZG4Optimizer o{KXFileSpec(in.c_str())};
    ASSERT_EQ(o.initialize(), 0u);
    ASSERT_EQ(o.params().setIconBias(5, mask), 0u);
    ASSERT_EQ(o.execute(KXFileSpec(out.c_str())), 0u);
  }
  // Shows that the optimizer really asked the mask and did not bias the image without it.
  EXPECT_GT(mask->requests, 0);
  // At the coarsest magnification (8 x 6) the masked columns 0..3 move, columns 5..7
  // (beyond what the mask reaches) do not.
  const KXIScene icon(0, 0, 8, 6, 0.125);
  const std::vector<uint8_t> before = decode(in, icon), after = decode(out, icon);
  ASSERT_EQ(before.size(), 48u);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int d = int(after[size_t(y) * 8 + x]) - int(before[size_t(y) * 8 + x]);
      // Three halvings with the 2i - 1 reach turn columns 0..31 into 0..16, then 0..8, then 0..4.
      // Column 4 is thus on the widened rim and is left unchecked.
      if (x <= 3) {
        // The shift saturates at 255: a pixel of 252 can rise by 3, not 5.
        EXPECT_EQ(d, std::min(5, 255 - before[size_t(y) * 8 + x])) << x << "," << y;
      } else if (x >= 5) {
        EXPECT_EQ(d, 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
