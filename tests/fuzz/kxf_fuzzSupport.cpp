/*
 * Turns one fuzz input into something a reader can open, then decodes small scenes from the opened
 * stage. Targets either write the bytes to a scratch file and pass its path on, or load them into
 * a memory stream. The scratch folder outlives a single run, and a later run that writes the same
 * name replaces the file. Failures of the scratch files abort the process, while input that does
 * not fit is turned down quietly.
 */
#include "kxf_fuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "image/kxi_imageStage.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace kxf {

namespace {

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxf-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
  // Made on the first call and removed by its destructor at normal exit; an abort skips that
  // removal.
  static Scratch scratch;
  const std::string path = scratch.dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size)) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(file);
  return path;
}

void readScenes(Kestrimond::KXIImageStage& stage) {
  using namespace Kestrimond;
  const double width = stage.getWidth(), height = stage.getHeight();
  static const bool verbose = std::getenv("KXF_VERBOSE") != nullptr;
  if (verbose)  // for checking that seeds open: KXF_VERBOSE=1 fuzz_<name> -runs=0 <corpus>
    std::fprintf(stderr, "reading %g x %g x %u\n", width, height, unsigned(stage.getNumBands()));
  if (width <= 0 || height <= 0 || stage.getNumBands() == 0)
    return;
  for (double mag : {1.0, 0.5, 0.125, 2.0}) {
    // Scene sizes are in magnified pixels: a 100 x 60 image at 0.125 gives 12 x 7, and at 1.0 is
    // capped to 40 x 40. An image under 8 pixels wide floors to 0 at 0.125 and is skipped.
    const double w = std::min(40.0, std::floor(width * mag)), h = std::min(40.0, std::floor(height * mag));
    if (w < 1 || h < 1)
      continue;
    KXISceneBuffer buffer(stage.getPixelProps(), unsigned(w), unsigned(h));
    stage.read(KXIScene(0, 0, w, h, mag), buffer);
    // Sequential formats decode every row above a scene: the centre of an image that a
    // small file claims to be huge would take the run's time, not find more.
    if (width * height <= double(1 << 24))
      stage.read(KXIScene(std::floor((width * mag - w) / 2), std::floor((height * mag - h) / 2), w, h, mag), buffer);
  }
}

bool fillStream(Kestrimond::KXIODynamicMemStream& stream, const uint8_t* data, size_t size) {
  using namespace Kestrimond;
  if (size > KXIODynamicMemStream::MaxLength)
    return false;
  // Empty input still asks for a capacity of one byte.
  if (stream.initialize(uint32_t(size > 0 ? size : 1), 2.0f) != KX_STS_Success || stream.open() != KX_STS_Success)
    return false;
  return stream.write(data, uint32_t(size)) == size && stream.seek(0, KX_IO_SEEK_START) == KX_STS_Success;
}

Split split(const uint8_t* data, size_t size) {
  if (size < 2)
    return {data, 0, data, 0};
  // The length is capped to what follows the two prefix bytes: 05 01 means 261, but with 100 bytes
  // of input the first part gets 98 and the rest none. Both parts point into data and own nothing.
  const size_t first = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  return {data + 2, first, data + 2 + first, size - 2 - first};
}

}  // namespace kxf
