// Tile lists: the list text over two small LAN tiles beside it, opened as the mosaic of
// its tiles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kxf_fuzzSupport.h"
#include "readers/AUXImageReader.h"
#include "readers/LANImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

namespace {

constexpr int32_t FormatLAN = 8;

// A one-band 8-bit LAN tile, upper-left pixel centre at (x, y).
void writeLAN(const char* name, uint32_t width, uint32_t height, float x, float y) {
  // A 128-byte header of zeros, so fields not put below stay 0; the pixels follow it.
  std::string s(128, '\0');
  std::memcpy(&s[0], "HEAD74", 6);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      s[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  uint32_t bits;
  put(8, 1, 2);
  put(16, width, 4);
  put(20, height, 4);
  // The coordinates are stored as the float's bit pattern; passing x straight to put would convert
  // 0.5 to 0.
  std::memcpy(&bits, &x, 4);
  put(112, bits, 4);
  std::memcpy(&bits, &y, 4);
  put(116, bits, 4);
  for (uint32_t i = 0; i < width * height; ++i)
    s.push_back(char(i * 13));
  kxf::writeScratch(name, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Tells the mosaic code which files are tiles and opens them, with LAN as its only tile format.
// The suffix is compared exactly as getSuffix gives it, and a null one counts as empty, so
// invalid.
class LANOpener : public AUXTileOpener {
public:
  int32_t guessFormat(const KXFileSpec& spec) override {
    const char* text = spec.getSuffix();
    const std::string suffix = text != nullptr ? text : "";
    if (suffix == "lan")
      return FormatLAN;
    if (suffix == "aux" || suffix == "txt")
      return AUXImageStageManager::FormatAUX;
    return AUXImageStageManager::FormatInvalid;
  }
  KX_STATUS createImageReader(const KXFileSpec& spec, int32_t format, bool useWorldFile, KXIImageStage*& stage,
                              KXIImageStageManager*& manager) override {
    stage = nullptr;
    manager = nullptr;
    if (format != FormatLAN)
      return 50801;
    LANImageReader* reader = LANImageReader::create();
    // Handed out before initialize runs, so the caller holds the reader even when that fails.
    stage = reader;
    return reader != nullptr ? reader->initialize(spec, useWorldFile) : KX_STS_OutOfMemory;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LANOpener opener;
  // Runs once per process, so the tiles and the opener are set up for the first input and only
  // list.aux is rewritten for later ones.
  static const bool tiles = [] {
    // With unit pixels the tiles touch at x = 20 and share the bottom edge y = 0: 11.5 - 11 and
    // 29.5 - 29 both give 0.5 for the last row's centre.
    writeLAN("a.lan", 20, 12, 0.5f, 11.5f);
    writeLAN("b.lan", 9, 30, 20.5f, 29.5f);
    AUXImageStageManager::setTileOpener(&opener);
    return true;
  }();
  (void)tiles;
  const std::string path = kxf::writeScratch("list.aux", data, size);
  for (bool multiResolution : {false, true})
    kxf::openAndRead<AUXImageReader>([&](AUXImageReader& r) {
      return r.initialize(KXFileSpec(path.c_str()), FormatLAN, nullptr, nullptr, multiResolution, false);
    });
  return 0;
}
