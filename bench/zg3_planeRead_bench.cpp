// ZG3 plane reading from a file: the same lossless RGB image (2048 x 2048 unless a size
// is given, 5 levels, 64 x 64 subblocks) written in the interleaved and the data-first
// layout, then for each layout:
//   - opening: container, image and plane source (the walk over every plane length);
//   - fetching the planes of every subblock through one client, in pipe order, into one
//     subblock data object (what the decoder's reading thread does, without decoding);
//   - decodes through the file decoder tool, strip by strip into a null writer: the
//     full image, magnification 1/4 and a 512 x 512 region, on one thread.
// Reported per step: processor time (best of the repeats), read system calls and bytes
// (from /proc/self/io) per run, and for the decode the peak resident memory it adds.
// For seeks and opens run it under `strace -f -c -e trace=read,lseek,openat,close`.
//
//   zg3_planeRead_bench [size] [repeats]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "kxb_measure.h"
#include "kxb_zg3File.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_subblockCoder.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct IoCounts {
  long long calls = 0;
  long long bytes = 0;
};

IoCounts ioNow() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  IoCounts c;
  while (in >> key >> value) {
    if (key == "syscr:") c.calls = value;
    if (key == "rchar:") c.bytes = value;
  }
  return c;
}

// The scene strip by strip into one reused strip buffer.
bool decodeOnce(ZG3DecoderTool& tool, const KXIScene& scene) {
  if (tool.readBegin(tool.getPixelProps(), scene) != 0) return false;
  KXISceneBuffer buffer(tool.getPixelProps(), uint32_t(scene.getNumCols()), tool.getStripHeight());
  for (uint32_t s = 0; s < tool.getNumStrips(); ++s) {
    const KXIScene strip = tool.getStripScene(s);
    KXISceneBuffer window(buffer, 0, 0, uint32_t(strip.getNumCols()), uint32_t(strip.getNumRows()));
    if (tool.readStrip(window, strip) != 0) return false;
  }
  return tool.readEnd() == 0;
}

void report(const char* what, double seconds, const IoCounts& io, double peak = -1) {
  std::printf("  %-28s %8.1f ms  %8lld reads  %8.2f MiB read", what, seconds * 1e3, io.calls,
              double(io.bytes) / 1048576.0);
  if (peak >= 0) std::printf("  peak +%.1f MiB", peak);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 2048;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ZG3SynthImageSpec spec = zg3MakeSpec(size, size, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 5, 64);
  spec.wavelet.randomCorrections = 0;
  std::unique_ptr<ZG3ImageInfo> info;
  ZG3SynthPlanes planes;
  {
    const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 2024));
    info = image.makeImageInfo(0);
    planes = zg3EncodePlanes(image, *info);
  }
  std::printf("Image %ux%u RGB u8, 5 levels, 64x64 subblocks; load %.1f\n", size, size, kxb::loadAverage());
  const char* tmp = std::getenv("TMPDIR");
  for (uint32_t style : {0u, 2u}) {
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/zg3_planeRead_bench_" + std::to_string(getpid()) +
                             "_" + std::to_string(style) + ".zbl";
    if (!kxb::writeZG3File(*info, planes, style, path)) {
      std::fprintf(stderr, "writing %s failed\n", path.c_str());
      return 1;
    }
    std::printf("%s layout:\n", style == 0 ? "interleaved" : "data-first");

    // Opening, once per repeat (each on fresh objects).
    double best = 1e30;
    IoCounts openIo;
    ZG3FileSimplePlaneSource* source = nullptr;
    for (int i = 0; i < repeats; ++i) {
      const IoCounts io0 = ioNow();
      const double t0 = cpuSeconds();
      if (!(source = kxb::openZG3File(path))) {
        std::fprintf(stderr, "opening %s failed\n", path.c_str());
        return 1;
      }
      best = std::min(best, cpuSeconds() - t0);
      const IoCounts io1 = ioNow();
      openIo = {io1.calls - io0.calls, io1.bytes - io0.bytes};
    }
    const kxb::Measure openPeak = kxb::measure(
        [&] {
          if (!kxb::openZG3File(path)) std::exit(1);
        },
        1);
    report("open", best, openIo, openPeak.peakMiB);

    // Every subblock's planes through one client.
    std::unique_ptr<ZG3FilePlaneStoreClient> client = source->createFilePlaneStoreClient();
    if (!client || client->openStream() != 0) return 1;
    const ZG3ImageInfo& fileInfo = *source->getImageInfo();
    ZG3SubblockData token;
    best = 1e30;
    IoCounts fetchIo;
    uint64_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
      const IoCounts io0 = ioNow();
      const double t0 = cpuSeconds();
      bytes = 0;
      for (const auto& [subband, subblock] : zg3SubblockOrder(fileInfo, 1)) {
        if (!client->hasSubblock(subband, subblock)) continue;
        if (token.init(fileInfo, subband, subblock, fileInfo.numBands) != 0 ||
            client->getSubblockData(subband, subblock, token.getPlanes(), true, &token.getPlaneArena()) != 0) {
          std::fprintf(stderr, "fetching %u:%u failed\n", unsigned(subband), subblock);
          return 1;
        }
        for (size_t k = 0; k < size_t(fileInfo.numBands) * 32; ++k) bytes += token.getPlanes()[k].length;
      }
      best = std::min(best, cpuSeconds() - t0);
      const IoCounts io1 = ioNow();
      fetchIo = {io1.calls - io0.calls, io1.bytes - io0.bytes};
    }
    client->closeStream();
    client.reset();
    report("fetch all subblocks", best, fetchIo);
    std::printf("  (%.2f MiB of plane bytes)\n", double(bytes) / 1048576.0);

    // One-thread decodes through the file decoder tool: the full image, the image at
    // magnification 1/4 and a 512 x 512 region in the middle.
    ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
    if (!tool || tool->initialize(*source) != 0) return 1;
    tool->setNumThreads(1);
    const double half = size / 2.0 - 256;
    const struct {
      const char* name;
      KXIScene scene;
    } scenes[] = {{"decode, 1 thread", KXIScene(0, 0, size, size, 1.0)},
                  {"decode at 1/4, 1 thread", KXIScene(0, 0, size / 4, size / 4, 0.25)},
                  {"decode 512x512, 1 thread", KXIScene(half, half, 512, 512, 1.0)}};
    for (const auto& s : scenes) {
      const kxb::Measure peak = kxb::measure(
          [&] {
            if (!decodeOnce(*tool, s.scene)) std::exit(1);
          },
          1);
      best = 1e30;
      IoCounts decodeIo;
      for (int i = 0; i < std::min(repeats, 3); ++i) {
        const IoCounts io0 = ioNow();
        const double t0 = cpuSeconds();
        if (!decodeOnce(*tool, s.scene)) return 1;
        best = std::min(best, cpuSeconds() - t0);
        const IoCounts io1 = ioNow();
        decodeIo = {io1.calls - io0.calls, io1.bytes - io0.bytes};
      }
      report(s.name, best, decodeIo, peak.peakMiB);
    }
    tool->release();
    std::remove(path.c_str());
  }
  return 0;
}
