// JPEG 2000 decoding through our reader against OpenJPEG alone on the same files: a
// deterministic natural-looking RGB image (4096 x 4096 unless a size is given), coded
// losslessly by OpenJPEG (5/3, 5 levels, 64 x 64 code-blocks, colour transform) as two
// raw codestreams on disk, one tile and 512 x 512 tiles. Per file, with 1 thread and
// all cores: the full image, magnification 1/4 (OpenJPEG: reduce 2), and on the tiled
// file 512 x 512 regions, one tile-aligned and one across four tiles. Reported: MPixel/s
// of output, the ratio reader / OpenJPEG, the region's share of a full decode, and the
// peak resident memory a decode adds. Ours and OpenJPEG are measured in turns, three
// times each, each in a fresh process (best of two runs there, the first of which opens
// the reader); the best time of each side counts.
//
//   j2k_decode_bench [size] [threads]
//
// The reader decodes through J2KImageReader into a null writer (strips of its default
// height); OpenJPEG reads the header and decodes into its own image, with no output.
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image/kxi_nullWriter.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KImageReader.h"
#include "kxb_measure.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_openjpeg.h"

using namespace Kestrimond;
using kxb::Measure;
using kxb::measure;

namespace {

RC<J2KImageReader> openReader(const std::string& path) {
  RC<J2KImageReader> reader;
  J2KImageReader* created = J2KImageReader::create();
  reader = created;
  created->release();
  if (reader->initialize(KXFileSpec(path.c_str()), true, -1.0f, false) != 0) {
    std::fprintf(stderr, "opening %s failed\n", path.c_str());
    _exit(1);
  }
  return reader;
}

// One decode of the scene through the reader into a null writer; false on failure.
bool readerDecode(J2KImageReader& reader, const KXIScene& scene) {
  KXINullImageWriter writer;
  if (writer.initialize(&reader) != 0) return false;
  return writer.write(scene) == 0;
}

// Ours and the peer measured in turns, `rounds` times each (every measurement in a
// fresh process, best of `repeats` runs there); the best of each side counts, so a
// burst of load from elsewhere hits both alike.
std::pair<Measure, Measure> alternate(const std::function<void()>& ours, const std::function<void()>& peer, int repeats,
                                      int rounds = 3) {
  Measure a, b;
  a.seconds = b.seconds = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const Measure x = measure(ours, repeats), y = measure(peer, repeats);
    if (x.seconds < a.seconds) a = x;
    if (y.seconds < b.seconds) b = y;
  }
  return {a, b};
}

void row(const char* what, int threads, double pixels, const Measure& ours, const Measure& peer) {
  const double a = pixels / ours.seconds / 1e6, b = pixels / peer.seconds / 1e6;
  std::printf("| %-30s | %2d | %9.1f | %9.1f | %5.2f | %8.1f | %8.1f |\n", what, threads, a, b,
              peer.seconds / ours.seconds, ours.peakMiB, peer.peakMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
  const int cores = argc > 2 ? std::atoi(argv[2]) : int(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("Image %ux%u RGB u8, 5 levels, 64x64 code-blocks, lossless 5/3; all cores = %d; load %.2f\n", size, size,
              cores, kxb::loadAverage());

  kxt::J2KEncodeSpec spec;
  spec.width = size;
  spec.height = size;
  spec.components = 3;
  spec.levels = 5;
  spec.colourTransform = true;
  const std::vector<kxt::ZG3Grid> samples = kxt::j2kPatternPlanes(spec, 2024);
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(tmp ? tmp : "/tmp") + "/j2k_decode_bench_" + std::to_string(getpid());
  struct File {
    const char* name;
    std::string path;
    uint32_t tile;
  };
  std::vector<File> files = {{"one tile", base + "_1.j2c", 0}, {"512x512 tiles", base + "_512.j2c", 512}};
  for (File& f : files) {
    spec.tileWidth = spec.tileHeight = f.tile;
    const std::vector<uint8_t> code = kxt::j2kEncode(spec, samples);
    kxt::writeFile(f.path, std::string(code.begin(), code.end()));
    std::printf("%s: %.1f MiB\n", f.name, code.size() / 1048576.0);
  }

  // The reader must give back the pixels before it is timed.
  {
    RC<J2KImageReader> reader = openReader(files[1].path);
    KXISceneBuffer all(reader->getPixelProps(), size, size);
    bool same = reader->read(KXIScene(0, 0, size, size, 1.0), all) == 0;
    for (uint16_t b = 0; b < 3 && same; ++b) {
      const uint8_t* band = static_cast<const uint8_t*>(all.getBandData(b));
      same = std::equal(samples[b].values.begin(), samples[b].values.end(), band);
    }
    std::printf("Lossless check: %s\n", same ? "ok" : "FAILED");
    if (!same) return 1;
  }

  std::printf("\n| %-30s | th | ours MP/s | OPJ MP/s  | ratio | ours MiB | OPJ MiB  |\n", "decode");
  std::printf("|--------------------------------|----|-----------|-----------|-------|----------|----------|\n");
  const uint32_t q = (size + 3) / 4;
  for (const File& f : files) {
    for (int threads : {1, cores}) {
      auto ours = [&](const KXIScene& scene) {
        return [&, scene] {
          tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
          static RC<J2KImageReader> reader;
          if (reader == nullptr) reader = openReader(f.path);
          if (!readerDecode(*reader, scene)) std::printf("(a reader decode failed)\n");
        };
      };
      auto peer = [&](unsigned reduce, kxt::J2KArea area) {
        return [&, reduce, area] {
          if (!kxt::j2kDecodeFile(f.path, reduce, area, threads)) std::printf("(an OpenJPEG decode failed)\n");
        };
      };
      const std::string full = std::string(f.name) + ", full";
      const auto [fullOurs, fullPeer] = alternate(ours(KXIScene(0, 0, size, size, 1.0)), peer(0, {}), 2);
      row(full.c_str(), threads, double(size) * size, fullOurs, fullPeer);
      const std::string quarter = std::string(f.name) + ", 1/4";
      const auto [quarterOurs, quarterPeer] = alternate(ours(KXIScene(0, 0, q, q, 0.25)), peer(2, {}), 2);
      row(quarter.c_str(), threads, double(q) * q, quarterOurs, quarterPeer);
      if (f.tile == 0) continue;
      struct Region {
        const char* name;
        uint32_t x, y, tiles;
      };
      // Tile-aligned near the centre, and the same region shifted by half a tile.
      const uint32_t c = size >= 2048 ? (size / 2 - 512) & ~511u : 0;
      for (const Region& r :
           {Region{"region, one tile", c, c, 1}, Region{"region, across 4 tiles", c + 256, c + 256, 4}}) {
        const auto [a, b] =
            alternate(ours(KXIScene(r.x, r.y, 512, 512, 1.0)), peer(0, {r.x, r.y, r.x + 512, r.y + 512}), 4);
        row(r.name, threads, 512.0 * 512, a, b);
        const uint64_t numTiles = uint64_t((size + 511) / 512) * ((size + 511) / 512);
        std::printf("|   region / full (ours): %.2f%% (bound 2k/%llu = %.2f%%)\n", 100.0 * a.seconds / fullOurs.seconds,
                    (unsigned long long)numTiles, 200.0 * r.tiles / double(numTiles));
      }
    }
  }
  std::printf(
      "\nDecoded image size %.1f MiB; ratio = OpenJPEG time / our time (above 0.91: within 10%%);\n"
      "memory columns are the peak resident memory a decode adds. Load after: %.2f\n",
      double(size) * size * 3 / 1048576.0, kxb::loadAverage());
  for (const File& f : files) std::remove(f.path.c_str());
  return 0;
}
