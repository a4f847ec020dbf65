// The decoder tool over cropped and level-shifted images, written as a rewriter writes
// them: only the subblocks and coefficient windows the crop needs are stored, and every
// scene of the virtual image must equal the same part of the uncropped image's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_math.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_decodeFixture.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

// Opens decodeBegin for the refusals that the reader's own checks would hide.
class OpenFileTool : public ZG3FileSimpleDecoderTool {
public:
  using ZG3FileSimpleDecoderTool::decodeBegin;
  using ZG3FileSimpleDecoderTool::decodeEnd;
};

// A cropped image written to a file, open through the sources and a file decoder tool.
struct CroppedFile {
  CroppedFile(const ZG3SynthImageSpec& spec, const ZG3SynthCrop& crop, uint32_t order = 1, uint32_t style = 0)
      : image(zg3SynthesizeImage(spec, zg3PatternBands(spec, 11))), crop(crop) {
    ZG3SynthFileSpec fileSpec;
    ZG3SynthFileImage entry;
    entry.image = &image;
    entry.order = order;
    entry.style = style;
    entry.crop = crop;
    fileSpec.images.push_back(entry);
    file = zg3WriteFile(fileSpec);
    open = std::make_unique<OpenFile>(file.bytes);
    if ((status = open->status)) return;
    imageSource = std::make_unique<ZG3FileSimpleImageSource>(open->container, 0);
    if ((status = imageSource->initialize())) return;
    planeSource = std::make_unique<ZG3FileSimplePlaneSource>(*imageSource, ZG3_MEMORY_FULL);
    if ((status = planeSource->initialize())) return;
    tool = new OpenFileTool();
    if ((status = tool->initialize(*planeSource))) return;
    tool->setNumThreads(2);
  }
  ~CroppedFile() {
    if (tool) tool->release();
  }

  // Reads the scene (virtual coordinates at its magnification) into one grid per band.
  KX_STATUS read(const KXIScene& scene, std::vector<ZG3Grid>& out) {
    KXISceneBuffer buffer(tool->getPixelProps(), uint32_t(scene.getNumCols()), uint32_t(scene.getNumRows()));
    const KX_STATUS s = tool->read(scene, buffer);
    if (s) return s;
    out.clear();
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
      ZG3Grid g(uint32_t(scene.getNumCols()), uint32_t(scene.getNumRows()));
      const uint8_t* p = static_cast<const uint8_t*>(buffer.getBandData(b));
      std::copy(p, p + g.values.size(), g.values.begin());
      out.push_back(std::move(g));
    }
    return 0;
  }

  // Where virtual level L starts in the stored image at level L + shift.
  ZG3Rect supportAt(int level) const {
    ZG3Rect support;
    ZG3Projectors::projectRect(ZG3Rect(crop.x0, crop.y0, crop.x1, crop.y1), level, support);
    return support;
  }

  ZG3SynthImage image;
  ZG3SynthCrop crop;
  ZG3SynthFile file;
  std::unique_ptr<OpenFile> open;
  std::unique_ptr<ZG3FileSimpleImageSource> imageSource;
  std::unique_ptr<ZG3FileSimplePlaneSource> planeSource;
  OpenFileTool* tool = nullptr;
  KX_STATUS status = 0;
};

// cols x rows of the grid from (x, y) on, clamped to 0..255 as an 8-bit buffer holds them.
ZG3Grid window(const ZG3Grid& g, int32_t x, int32_t y, uint32_t cols, uint32_t rows) {
  ZG3Grid out = zg3Crop(g, ZG3Rect(x, y, x + int32_t(cols) - 1, y + int32_t(rows) - 1));
  for (int32_t& v : out.values) v = std::clamp(v, 0, 255);
  return out;
}

struct CropCase {
  const char* name;
  ZG3ImageShape shape;
  ZG3SynthCrop crop;
};

const CropCase kCases[] = {
    {"gray inner crop", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 100, 90, 3, 16}, {13, 21, 77, 70, 0}},
    {"gray crop at the lower right edge", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 97, 83, 3, 16}, {40, 35, 96, 82, 0}},
    {"rgb odd crop, small subblocks", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 71, 66, 3, 8}, {7, 9, 58, 60, 0}},
    {"gray shifted by one level, no crop", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 130, 96, 4, 16}, {0, 0, 64, 47, 1}},
    {"gray shifted by one level and cropped", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 130, 96, 4, 16}, {9, 5, 58, 40, 1}},
    {"rgb shifted by two levels and cropped", {ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 120, 110, 4, 8}, {3, 4, 27, 26, 2}},
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class ZG3DecoderCrop : public ::testing::TestWithParam<CropCase> {};

}  // namespace

// Every virtual level that still has an image of three samples or more decodes to the
// crop of the uncropped image at the shifted level, and to the reference decode of the
// stored (windowed) coefficients; magnification 2 to the reference decode one level finer.
TEST_P(ZG3DecoderCrop, EveryMagnificationEqualsTheCropOfTheWholeDecode) {
  const CropCase& c = GetParam();
  CroppedFile f(zg3MakeSpec(c.shape), c.crop);
  ASSERT_EQ(0u, f.status) << c.name;
  const ZG3ImageInfo& info = *f.file.infos[0];
  ASSERT_TRUE(f.imageSource->isCropped() || c.crop.levelShift != 0);
  const int virtualLevels = int(c.shape.levels) - c.crop.levelShift;
  EXPECT_DOUBLE_EQ(KXMath::levelToMag(virtualLevels), f.tool->getMinMagnification()) << c.name;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(0u, f.tool->getDimsAtMag(1.0, w, h));
  EXPECT_EQ(uint32_t(c.crop.x1 - c.crop.x0 + 1), w);
  EXPECT_EQ(uint32_t(c.crop.y1 - c.crop.y0 + 1), h);
  const bool transform = f.image.hasColorTransform();

  for (int level = -1; level <= virtualLevels; ++level) {
    const double mag = KXMath::levelToMag(level);
    ASSERT_EQ(0u, f.tool->getDimsAtMag(mag, w, h)) << c.name << " level " << level;
    if (w <= 2 || h <= 2) continue;  // no pipe for so small an output
    std::vector<ZG3Grid> got;
    ASSERT_EQ(0u, f.read(KXIScene(0, 0, int32_t(w), int32_t(h), mag), got)) << c.name << " level " << level;
    const int G = level + c.crop.levelShift;
    const ZG3Rect at = f.supportAt(level);
    const std::vector<ZG3Grid> reference = zg3ReferenceDecode(f.file.coefficients[0], info.numLevels, transform, G);
    for (uint16_t b = 0; b < c.shape.bands; ++b) {
      EXPECT_EQ(window(reference[b], at.x0, at.y0, w, h), got[b])
          << c.name << " level " << level << " band " << b << " (stored coefficients)";
      if (G >= c.crop.levelShift) {
        EXPECT_EQ(window(f.image.expected(b, unsigned(G)), at.x0, at.y0, w, h), got[b])
            << c.name << " level " << level << " band " << b << " (uncropped image)";
      }
    }
  }
}

// A cropped file stores less than the whole image, and nothing of the detail subbands
// of levels finer than its level shift.
TEST_P(ZG3DecoderCrop, OnlyWhatTheCropNeedsIsStored) {
  const CropCase& c = GetParam();
  CroppedFile f(zg3MakeSpec(c.shape), c.crop);
  ASSERT_EQ(0u, f.status);
  const ZG3SynthPlanes whole = zg3EncodePlanes(f.image, *f.image.makeImageInfo(0));
  EXPECT_LT(f.file.planes[0].presentPlanes, whole.presentPlanes) << c.name;
  const ZG3ImageInfo& info = *f.file.infos[0];
  for (uint8_t s = 0; s < info.numSubbands; ++s) {
    if (zg3CroppedSubbandStored(info, s)) continue;
    for (const auto& records : f.file.planes[0].subblocks[s])
      for (const ZG3PlaneData& p : records) EXPECT_FALSE(p.isPresent()) << c.name << " subband " << int(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZG3DecoderCrop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Random rectangles of the virtual image, at full size and half size, in both planeset
// orders: each equals the same part of the whole virtual image's decode.
TEST(ZG3DecoderCropScenes, RandomRectanglesEqualTheWholeVirtualDecode) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(110, 100, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
  std::mt19937 random(5);
  for (uint32_t order : {1u, 5u}) {
    for (const ZG3SynthCrop& crop : {ZG3SynthCrop{11, 17, 96, 88, 0}, ZG3SynthCrop{5, 3, 50, 46, 1}}) {
      CroppedFile f(spec, crop, order, order == 1 ? 2 : 0);
      ASSERT_EQ(0u, f.status);
      for (int level : {0, 1}) {
        const double mag = KXMath::levelToMag(level);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(0u, f.tool->getDimsAtMag(mag, w, h));
        std::vector<ZG3Grid> whole;
        ASSERT_EQ(0u, f.read(KXIScene(0, 0, int32_t(w), int32_t(h), mag), whole));
        for (int i = 0; i < 12; ++i) {
          const int32_t x0 = int32_t(random() % (w - 3)), y0 = int32_t(random() % (h - 3));
          const int32_t cols = 1 + int32_t(random() % (w - uint32_t(x0))), rows = 1 + int32_t(random() % (h - uint32_t(y0)));
          std::vector<ZG3Grid> got;
          ASSERT_EQ(0u, f.read(KXIScene(x0, y0, cols, rows, mag), got))
              << "order " << order << " level " << level << " scene " << x0 << "," << y0 << " " << cols << "x" << rows;
          EXPECT_EQ(window(whole[0], x0, y0, uint32_t(cols), uint32_t(rows)), got[0])
              << "order " << order << " level " << level << " scene " << x0 << "," << y0 << " " << cols << "x" << rows;
        }
      }
    }
  }
}

// Scenes the virtual image does not hold are refused before anything is decoded.
TEST(ZG3DecoderCropScenes, ScenesOutsideTheCropAreRefused) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(100, 90, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
  CroppedFile f(spec, {5, 3, 44, 42, 1});  // 40 x 40 at stored level 1, two virtual levels
  ASSERT_EQ(0u, f.status);
  const KXIPixel pixel = f.tool->getPixelProps();
  struct Refusal {
    const char* name;
    KXIScene scene;
  };
  const Refusal refusals[] = {
      {"starts right of the crop", KXIScene(40, 0, 4, 4, 1.0)},
      {"starts below the crop", KXIScene(0, 40, 4, 4, 1.0)},
      {"starts right of the crop at half size", KXIScene(20, 0, 4, 4, 0.5)},
      {"beyond the virtual level count", KXIScene(0, 0, 2, 2, 0.125)},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(KX_STS_ZorbelBadArgument, f.tool->decodeBegin(pixel, r.scene)) << r.name;
    f.tool->decodeEnd();
  }
  uint32_t w = 0, h = 0;
  EXPECT_EQ(KX_STS_MagnificationOutOfRange, f.tool->getDimsAtMag(0.125, w, h));
  // A scene that overlaps the crop's edge decodes its inside part.
  EXPECT_EQ(0u, f.tool->decodeBegin(pixel, KXIScene(30, 30, 20, 20, 1.0)));
  EXPECT_EQ(0u, f.tool->decodeEnd());
}
