// The reader manager over JP2 files: colour spaces and band order from the colour and
// channel boxes, files written by GDAL, geo boxes and GML.
#include "j2k/Jpeg2000ReaderManager.h"

#include <gtest/gtest.h>

#include <array>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KImageReader.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "kxt_j2kFixtures.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilStatusData.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

// A manager over a file made from the bytes, with its reader of codestream 0.
struct ManagedFile {
  TempDir dir;
  RC<Jpeg2000ReaderManager> manager;
  RC<JPCReader> reader;
  KX_STATUS status = 0;

  explicit ManagedFile(const Bytes& bytes, const char* name = "image.jp2") {
    const std::string path = dir.file(name);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    open(path, false);
  }
  ManagedFile(const std::string& path, bool useWorldFile) { open(path, useWorldFile); }

  void open(const std::string& path, bool useWorldFile) {
    auto* source = new Jpeg2000ReaderStreamSource();
    status = source->initialize(KXFileSpec(path.c_str()), useWorldFile);
    if (status != 0) {
      delete source;
      return;
    }
    Jpeg2000ReaderManager* m = Jpeg2000ReaderManager::create();
    manager = m;
    m->release();
    status = manager->initialize(source, true);
    if (status != 0) return;
    JPCReader* r = nullptr;
    status = manager->createImageStage(0, true, -1.0f, r);
    reader = r;
    if (r != nullptr) r->release();
  }
};

Bytes channelDefinitions(std::initializer_list<std::array<uint16_t, 3>> channels) {
  Bytes content = be16(uint16_t(channels.size()));
  for (const auto& c : channels)
    for (uint16_t v : c) {
      const Bytes b = be16(v);
      content.insert(content.end(), b.begin(), b.end());
    }
  return box("cdef", content);
}

}  // namespace

TEST(Jpeg2000ReaderManager, ColourSpaceAndBandOrderFromChannelDefinitions) {
  auto spec = j2kSpec(40, 30, 4, 8, false);
  spec.levels = 2;
  const std::vector<ZG3Grid> planes = j2kPatternPlanes(spec, 17);
  const Bytes code = j2kEncode(spec, planes);
  auto spec3 = j2kSpec(40, 30, 3, 8, false);
  spec3.levels = 2;
  const std::vector<ZG3Grid> planes3 = j2kPatternPlanes(spec3, 18);
  const Bytes code3 = j2kEncode(spec3, planes3);
  struct Case {
    const char* name;
    Bytes file;
    KXIColorSpace colorSpace;
    std::vector<uint16_t> bandComponents;
  };
  const Case cases[] = {
      {"RGBA, fourth component the opacity of all colours",
       jp2File(code, 4, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})), KXI_COLORSPACE_RGBA,
       {0, 1, 2, 3}},
      {"four components without channel definitions", jp2File(code, 4, 16), KXI_COLORSPACE_MULTISPECTRAL,
       {0, 1, 2, 3}},
      {"alpha first: colours still come first, alpha last",
       jp2File(code, 4, 16, channelDefinitions({{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}})), KXI_COLORSPACE_RGBA,
       {1, 2, 3, 0}},
      {"premultiplied alpha", jp2File(code, 4, 16, channelDefinitions({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}})),
       KXI_COLORSPACE_RGBA_PM, {0, 1, 2, 3}},
      {"colours stored blue first", jp2File(code3, 3, 16, channelDefinitions({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}})),
       KXI_COLORSPACE_RGB, {2, 1, 0}},
      {"greyscale colour box over three components", jp2File(code3, 3, 17), KXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2}},
      {"raw codestream of four components", code, KXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedFile file(c.file);
    ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
    EXPECT_EQ(file.reader->getPixelProps().getColorSpace(), c.colorSpace);
    EXPECT_EQ(file.reader->getBandComponents(), c.bandComponents);
    const uint16_t n = file.reader->getPixelProps().getNumBands();
    KXISceneBuffer buffer(file.reader->getPixelProps(), 40, 30);
    ASSERT_EQ(file.reader->read(KXIScene(0, 0, 40, 30, 1.0), buffer), 0u);
    const std::vector<ZG3Grid>& source = n == 4 ? planes : planes3;
    for (uint16_t b = 0; b < n; ++b) {
      const uint8_t* band = static_cast<const uint8_t*>(buffer.getBandData(b));
      EXPECT_EQ(std::vector<int32_t>(band, band + 40 * 30), source[c.bandComponents[b]].values) << "band " << b;
    }
  }
}
