// ZG3 decoding against OpenJPEG on the same pixels: a deterministic natural-looking RGB
// image (4096 x 4096 unless a size is given), coded losslessly as ZG3 planes by the test
// synthesiser and as a raw JPEG 2000 codestream by OpenJPEG (5/3, same level count, 64 x 64
// code-blocks, one tile). Both are decoded with 1 thread and with all cores: the full image,
// the image at magnification 1/4, and a 512 x 512 region at full resolution. Reported:
// MPixel/s of output (the two sides in turns, two children each; best of at least four
// runs, more while they take less than a second), the ratio ZG3 / OpenJPEG, and the peak
// resident memory a decode adds.
// Before the table: the cores' speeds (a chain of dependent additions on each core alone,
// then on all at once, and what all together do in cores as fast as the fastest alone),
// the entropy decoding alone on one thread (processor time, MQ decisions and raw bits per
// pixel, cycles per MQ decision and per raw bit at the nominal clock) and the subblocks a
// 512 x 512 region decodes on 1, 2 and all threads. One-thread figures, both sides, come
// from the core that was fastest alone; after the full decode on all cores, the cores'
// speeds together are measured again.
//
//   zg3_decode_bench [size] [threads]
//
// ZG3_BENCH_SPLIT=1 first prints how a full decode divides into the work the worker
// threads share and the rest ("only": nothing else).
//
// ZG3 is read from a file in TMPDIR through the file decoder tool (opening included in the
// first of the repeated decodes, which only the best time discards); ZG3_BENCH_MEMORY=1
// serves its planes from memory instead. The ZG3 scene goes strip by strip into a null
// writer; OpenJPEG decodes from a codestream in memory into its own image.
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_openjpeg.h"
#include "support/kxt_zg3Synth.h"
#include "kxb_measure.h"
#include "kxb_zg3File.h"
#include "support/kxt_zg3ToolSource.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_decodeBase.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_subblockCoder.h"

using namespace Kestrimond;
using namespace kxt;
using kxb::Measure;
using kxb::measure;

namespace {

constexpr uint8_t kLevels = 5;
// Every measurement is the best of at least four runs, more while they have taken less
// than a second together.
constexpr double kSeconds = 1.0;
constexpr int kMaxRuns = 25;
// ZG3 and OpenJPEG are measured in turns, this many children each.
constexpr int kRounds = 2;

// ---- ZG3 over planes in memory ----

// Hands out the synthesiser's plane bytes without copying them. A subblock without any
// plane is not stored, as in a file.
class BorrowingClient : public ZG3PlaneStoreClient {
public:
  BorrowingClient(ZG3PlaneStore& store, ZG3SynthPlanes& planes) : ZG3PlaneStoreClient(store, nullptr), m_planes(planes) {
    for (auto& subband : planes.subblocks) {
      m_present.emplace_back();
      for (auto& records : subband) {
        bool any = false;
        for (auto& r : records) any = any || r.isPresent();
        m_present.back().push_back(any);
      }
    }
  }
  bool hasSubblock(uint8_t subband, uint32_t subblock) override { return m_present[subband][subblock]; }
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override {
    for (uint32_t i = first; i <= last; ++i)
      if (m_present[subband][i]) return true;
    return false;
  }
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override {
    uint32_t n = 0;
    for (uint32_t i = first; i <= last; ++i) n += m_present[subband][i] ? 1 : 0;
    return n;
  }
  KX_STATUS getSubblockDataInternal(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes) override {
    const auto& src = m_planes.at(subband, subblock);
    size_t slot = 0;
    for (uint16_t b = 0; b < getImageInfo().numBands; ++b) {
      if (!getComponentSet().isSet(b)) continue;
      for (uint8_t p = 0; p < 32; ++p, ++slot) {
        const ZG3PlaneData& s = src[32 * b + p];
        if (s.isPresent()) {
          planes[slot].set(s.data, false, s.length, s.value, s.isRaw());
        } else {
          planes[slot].clear();
        }
      }
    }
    return 0;
  }

private:
  ZG3SynthPlanes& m_planes;
  std::vector<std::vector<bool>> m_present;
};

// The file opened as the readers open it, with its file decoder tool. Kept for the life
// of the process that made it.
ZG3DecoderTool* openZG3File(const std::string& path, int threads) {
  ZG3FileSimplePlaneSource* planes = kxb::openZG3File(path);
  if (planes == nullptr) return nullptr;
  ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
  if (tool->initialize(*planes) != 0) return nullptr;
  tool->setNumThreads(threads);
  return tool;
}

// Decodes the scene strip by strip into one reused strip buffer (a null writer); returns
// a checksum so nothing is optimised away, or -1 on failure.
long long zg3Decode(ZG3DecoderTool& tool, const KXIScene& scene) {
  if (tool.readBegin(tool.getPixelProps(), scene) != 0) return -1;
  const uint32_t strips = tool.getNumStrips();
  KXISceneBuffer buffer(tool.getPixelProps(), uint32_t(scene.getNumCols()), tool.getStripHeight());
  long long sum = 0;
  for (uint32_t i = 0; i < strips; ++i) {
    const KXIScene strip = tool.getStripScene(i);
    KXISceneBuffer window(buffer, 0, 0, uint32_t(strip.getNumCols()), uint32_t(strip.getNumRows()));
    if (tool.readStrip(window, strip) != 0) {
      tool.readEnd();
      return -1;
    }
    sum += *static_cast<uint8_t*>(window.getSample(0, 0, 0));
  }
  if (tool.readEnd() != 0) return -1;
  return sum;
}

// ---- OpenJPEG (the test side's helpers) ----

std::vector<uint8_t> j2kEncode(const std::vector<ZG3Grid>& rgb, uint32_t w, uint32_t h) {
  J2KEncodeSpec spec;
  spec.width = w;
  spec.height = h;
  spec.components = 3;
  spec.levels = kLevels;
  spec.colourTransform = true;
  return kxt::j2kEncode(spec, rgb);
}

// Decodes at 2^-reduce, optionally a region (full-resolution coordinates); checksum or -1.
long long j2kDecode(const std::vector<uint8_t>& code, int threads, int reduce, int x0, int y0, int x1, int y1) {
  return kxt::j2kDecodeOnly(code, unsigned(reduce), J2KArea{uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)},
                            threads)
             ? 0
             : -1;
}

// ---- entropy decoding figures ----

// Processor time of this thread: other load on the machine stretches the wall time of a
// single thread, much less the cycles it gets.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double cpuHz() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "cpu MHz") == 0) return std::atof(line.c_str() + line.find(':') + 1) * 1e6;
  }
  return 0;
}

// Every subblock of the image decoded on this thread only (no wavelet), with all its
// planes or with the arithmetic-coded ones only (the planes from the first raw one on
// left out). Counts the decisions of either kind: a coded plane decides once per
// coefficient of the window, plus once more for each coefficient it makes significant.
void entropyFigures(const ZG3ImageInfo& info, ZG3SynthPlanes& planes) {
  const uint16_t bands = info.numBands;
  uint64_t mqDecisions = 0, rawBits = 0;
  std::vector<int32_t> coefs;
  std::vector<int32_t*> pointers(bands);
  auto pass = [&](bool mqOnly, bool count) {
    const double t0 = threadSeconds();
    ZG3SubblockData data;
    for (uint8_t s = 0; s < info.numSubbands; ++s) {
      const auto& sb = info.getSubbands()[s];
      for (uint32_t i = 0; i < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++i) {
        ZG3SubblockGeometry g;
        if (zg3SubblockGeometryOf(info, s, i, g) != 0 || data.setGeometry(g, bands) != 0) std::exit(1);
        const auto& src = planes.at(s, i);
        for (uint16_t b = 0; b < bands; ++b) {
          bool raw = false;
          for (uint8_t p = 0; p < 32; ++p) {
            const ZG3PlaneData& r = src[32 * b + p];
            raw = raw || (r.isPresent() && r.isRaw());
            if (r.isPresent() && !(mqOnly && raw)) data.plane(b, p).set(r.data, false, r.length, r.value, r.isRaw());
          }
        }
        const size_t area = size_t(g.width) * g.height;
        coefs.resize(area * bands);
        for (uint16_t b = 0; b < bands; ++b) pointers[b] = coefs.data() + area * b;
        if (data.decode(pointers.data(), g.width, 0, false) != 0) std::exit(1);
        if (!count) continue;
        for (uint16_t b = 0; b < bands; ++b) {
          int first = 0;
          while (first < 32 && !src[32 * b + first].isPresent()) ++first;
          for (int p = first; p < 32 && src[32 * b + p].isPresent(); ++p) {
            uint64_t n = uint64_t(g.windowWidth()) * g.windowHeight();
            const uint32_t bit = 1u << (31 - p);
            for (size_t k = 0; k < area; ++k) {
              const uint32_t m = uint32_t(std::abs(int64_t(pointers[b][k])));
              n += (m & bit) != 0 && m < 2 * bit;  // the top bit: it became significant here
            }
            (src[32 * b + p].isRaw() ? rawBits : mqDecisions) += n;
          }
        }
      }
    }
    return threadSeconds() - t0;
  };
  pass(false, true);
  double all = 1e30, mq = 1e30;
  for (int i = 0; i < 3; ++i) {
    all = std::min(all, pass(false, false));
    mq = std::min(mq, pass(true, false));
  }
  const double hz = cpuHz();
  const double pixels = double(info.width) * info.height;
  std::printf("Entropy decoding alone, 1 thread: %.2f s of processor time (%.1f MPixel/s); %.1f MQ decisions and %.1f raw bits per pixel\n",
              all, pixels / all / 1e6, mqDecisions / pixels, rawBits / pixels);
  std::printf("At %.0f MHz: %.1f cycles per MQ decision (%.2f s), %.1f cycles per raw bit (%.2f s)\n", hz / 1e6,
              mq * hz / double(mqDecisions), mq, (all - mq) * hz / double(rawBits), all - mq);
}

// Subblocks a 512x512 region decodes on each thread count. One thread decodes each
// subblock row when the lifting first asks for it, which is the fewest the 5/3 filter's
// support needs; with worker threads the levels hand over the lines they need next, and
// the count must stay the same.
void regionSubblocks(const std::function<ZG3DecoderTool*(int)>& makeTool, uint32_t size, int x0, int y0, int cores) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    uint64_t minimum = 0;
    uint64_t whole = 0;
    {
      // Every subblock a full decode needs.
      ZG3DecoderTool* tool = makeTool(1);
      if (zg3Decode(*tool, KXIScene(0, 0, size, size, 1.0)) < 0) _exit(1);
      whole = tool->getDecodeBase()->getNumSubblocksDecoded();
    }
    for (int threads : {1, 2, cores}) {
      ZG3DecoderTool* tool = makeTool(threads);
      KXISceneBuffer out(tool->getPixelProps(), 512, 512);
      if (tool->read(KXIScene(x0, y0, 512, 512, 1.0), out) != 0) _exit(1);
      const uint64_t n = tool->getDecodeBase()->getNumSubblocksDecoded();
      if (threads == 1) minimum = n;
      std::printf("512x512 region, %d thread%s: %llu subblocks decoded (minimum %llu)\n", threads,
                  threads == 1 ? "" : "s", (unsigned long long)n, (unsigned long long)minimum);
    }
    const double share = 100.0 * double(minimum) / double(whole);
    std::printf("512x512 region: %.2f%% of a full decode's %llu subblocks; time bound 1.2x that: %.2f%%\n", share,
                (unsigned long long)whole, 1.2 * share);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// Both sides in turns, kRounds children each (so that load from elsewhere on the machine
// that comes and goes weighs on both alike): the best run of all and the highest peak.
// Each side runs at least twice in each child: a child's first decode opens the file or
// faults its heap in (OpenJPEG's first decode in a process takes about twice as long).
// A negative time when a child failed.
std::pair<Measure, Measure> inTurns(const std::function<void()>& zg3, const std::function<void()>& j2k) {
  Measure a{1e30, 0}, b{1e30, 0};
  auto keep = [](Measure& best, const Measure& m) {
    best.seconds = best.seconds < 0 || m.seconds < 0 ? -1 : std::min(best.seconds, m.seconds);
    best.peakMiB = std::max(best.peakMiB, m.peakMiB);
  };
  for (int r = 0; r < kRounds; ++r) {
    keep(a, measure(zg3, 2, kSeconds / kRounds, kMaxRuns / kRounds + 1));
    keep(b, measure(j2k, 2, kSeconds / kRounds, kMaxRuns / kRounds + 1));
  }
  return {a, b};
}

void row(const char* what, int threads, double pixels, const Measure& zg3, const Measure& j2k) {
  const double a = pixels / zg3.seconds / 1e6, b = pixels / j2k.seconds / 1e6;
  std::printf("| %-22s | %2d | %9.1f | %9.1f | %5.2f | %8.1f | %8.1f |\n", what, threads, a, b, a / b, zg3.peakMiB,
              j2k.peakMiB);
  std::fflush(stdout);
}

// zg3_decode_bench --file PATH THREADS [MAG]: one decode of a ZG3 file, in this process,
// for heap profilers; prints its time and the process's peak resident memory.
int decodeFileOnce(const char* path, int threads, double mag) {
  ZG3DecoderTool* tool = openZG3File(path, threads);
  if (tool == nullptr) return 1;
  uint32_t w = 0, h = 0;
  if (tool->getDimsAtMag(mag, w, h) != 0) return 1;
  const int repeats = std::getenv("ZG3_BENCH_REPEATS") ? std::max(1, std::atoi(std::getenv("ZG3_BENCH_REPEATS"))) : 1;
  // ZG3_BENCH_REGION="x,y,w,h" decodes that region (full-resolution) instead.
  KXIScene scene(0, 0, w, h, mag);
  if (const char* region = std::getenv("ZG3_BENCH_REGION")) {
    int rx = 0, ry = 0, rw = 0, rh = 0;
    if (std::sscanf(region, "%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4) return 1;
    scene = KXIScene(rx, ry, rw, rh, 1.0);
    w = uint32_t(rw);
    h = uint32_t(rh);
  }
  long long sum = 0;
  double best = 1e30;
  for (int i = 0; i < repeats && sum >= 0; ++i) {
    const double c0 = threadSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    sum = zg3Decode(*tool, scene);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (repeats > 20 && i + 1 < repeats) continue;
    std::printf("%ux%u at %g, %d threads: %.3f s (calling thread %.3f s), %llu subblocks, peak resident %.1f MiB%s\n",
                w, h, mag, threads, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                threadSeconds() - c0, (unsigned long long)tool->getDecodeBase()->getNumSubblocksDecoded(),
                double(kxb::readStatusKb("VmHWM:")) / 1024.0, sum < 0 ? " (failed)" : "");
  }
  if (repeats > 1) std::printf("best of %d: %.6f s\n", repeats, best);
  tool->release();
  return sum < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--file") == 0) {
    return decodeFileOnce(argv[2], std::atoi(argv[3]), argc > 4 ? std::atof(argv[4]) : 1.0);
  }
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
  const int cores = argc > 2 ? std::atoi(argv[2]) : int(std::max(1u, std::thread::hardware_concurrency()));
  if (argc > 3 || size < 512 || cores < 1) {
    // The region is 512 x 512 and the image has kLevels levels below it.
    std::fprintf(stderr,
                 "usage: zg3_decode_bench [size (512 or more)] [threads (1 or more)]\n"
                 "       zg3_decode_bench --file PATH THREADS [MAG]\n");
    return 2;
  }
  std::printf("Image %ux%u RGB u8, %d levels, 64x64 subblocks and code-blocks; all cores = %d\n", size, size,
              int(kLevels), cores);

  auto t0 = std::chrono::steady_clock::now();
  ZG3SynthImageSpec spec = zg3MakeSpec(size, size, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, kLevels, 64);
  spec.wavelet.randomCorrections = 0;  // a plain lossless image
  std::vector<ZG3Grid> samples = zg3PatternBands(spec, 2024);
  std::unique_ptr<ZG3ImageInfo> info;
  ZG3SynthPlanes planes;
  {
    const ZG3SynthImage image = zg3SynthesizeImage(spec, samples);
    info = image.makeImageInfo(0);
    planes = zg3EncodePlanes(image, *info);
  }
  uint64_t zg3Bytes = 0;
  for (uint64_t b : planes.bytesPerBand) zg3Bytes += b;
  const std::vector<uint8_t> j2k = j2kEncode(samples, size, size);
  std::printf("ZG3 plane bytes %.1f MiB, JPEG 2000 codestream %.1f MiB (made in %.0f s)\n", zg3Bytes / 1048576.0,
              j2k.size() / 1048576.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  // The ZG3 side reads a file through the file decoder tool, as the readers do; with
  // ZG3_BENCH_MEMORY set it decodes the planes straight from memory instead.
  const bool fromMemory = std::getenv("ZG3_BENCH_MEMORY") != nullptr;
  const char* tmp = std::getenv("TMPDIR");
  const char* keep = std::getenv("ZG3_BENCH_KEEP");  // a path: the file is written there and kept
  const std::string path =
      keep ? std::string(keep) : std::string(tmp ? tmp : "/tmp") + "/zg3_decode_bench_" + std::to_string(getpid()) + ".zbl";
  if (!fromMemory && !kxb::writeZG3File(*info, planes, 0, path)) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    return 1;
  }
  std::printf("ZG3 side: %s\n", fromMemory ? "planes in memory" : path.c_str());
  ZG3PlaneStore store(*info);
  kxt::ZG3InfoSource source(*info, "bench");
  auto makeTool = [&](int threads) -> ZG3DecoderTool* {
    if (!fromMemory) {
      ZG3DecoderTool* tool = openZG3File(path, threads);
      if (tool == nullptr) {
        std::fprintf(stderr, "opening %s failed\n", path.c_str());
        _exit(1);
      }
      return tool;
    }
    ZG3DecoderTool* tool = ZG3DecoderTool::create();
    tool->init(&source, std::make_unique<BorrowingClient>(store, planes));
    tool->setNumThreads(threads);
    return tool;
  };

  // Both decoders must give back the pixels before they are timed.
  bool same = false, j2kSame = false;
  {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const pid_t pid = fork();
    if (pid == 0) {
      ZG3DecoderTool* tool = makeTool(cores);
      KXISceneBuffer all(tool->getPixelProps(), size, size);
      bool ok[2] = {tool->read(KXIScene(0, 0, size, size, 1.0), all) == 0, false};
      for (uint16_t b = 0; b < 3 && ok[0]; ++b)
        ok[0] = std::memcmp(all.getBandData(b), std::vector<uint8_t>(samples[b].values.begin(), samples[b].values.end()).data(),
                            size_t(size) * size) == 0;
      ok[1] = kxt::j2kReferenceDecode(j2k, 0, 0, {}, cores) == samples;
      if (write(fds[1], ok, sizeof(ok)) != ssize_t(sizeof(ok))) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    bool ok[2] = {false, false};
    if (read(fds[0], ok, sizeof(ok)) != ssize_t(sizeof(ok))) ok[0] = ok[1] = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    same = ok[0];
    j2kSame = ok[1];
  }
  std::printf("Lossless check: ZG3 %s, OpenJPEG %s\n", same ? "ok" : "FAILED", j2kSame ? "ok" : "FAILED");
  if (!same || !j2kSame) return 1;
  samples.clear();
  samples.shrink_to_fit();

  if (std::getenv("ZG3_BENCH_SPLIT") != nullptr) {
    // Where a single-threaded full decode spends its time: the share the workers take
    // over (subblock decoding and colour transform) and the rest (wavelet, copy-out).
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int threads : {1, cores}) {
        ZG3DecoderTool* tool = makeTool(threads);
        const double c0 = threadSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        zg3Decode(*tool, KXIScene(0, 0, size, size, 1.0));
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double calling = threadSeconds() - c0;
        const double dec = tool->getDecodeBase()->getDecodeSeconds();
        std::printf("threads %d: total %.3f s, decoding runs %.3f s (%.1f%%), rest %.3f s; calling thread's processor "
                    "time %.3f s\n",
                    threads, total, dec, 100 * dec / total, total - dec, calling);
        tool->release();
      }
      std::fflush(stdout);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (std::strcmp(std::getenv("ZG3_BENCH_SPLIT"), "only") == 0) {
      if (!fromMemory && keep == nullptr) std::remove(path.c_str());
      return 0;
    }
  }
  const kxb::CoreSpeeds speeds = kxb::measureCoreSpeeds(cores);
  kxb::printCoreSpeeds(speeds);
  {
    const kxb::PinToProcessor pin(speeds.fastest());
    entropyFigures(*info, planes);
  }
  regionSubblocks(makeTool, size, int(size / 2 - 256), int(size / 2 - 256), cores);
  std::printf("\n| %-22s | th | ZG3 MP/s  | J2K MP/s  | ratio | ZG3 MiB  | J2K MiB  |\n", "decode");
  std::printf("|------------------------|----|-----------|-----------|-------|----------|----------|\n");
  const uint32_t q = (size + 3) / 4;
  const int rx = int(size / 2 - 256), ry = int(size / 2 - 256);
  double fullOne = 0;
  for (int threads : {1, cores}) {
    // One thread: both sides on one processor, the one fastest alone. On a virtual machine
    // whose host shares some cores with other guests, cores run up to a third slower, and
    // a side whose runs all fell on slow ones lost that much against the other.
    std::unique_ptr<kxb::PinToProcessor> pin;
    if (threads == 1) {
      pin = std::make_unique<kxb::PinToProcessor>(speeds.fastest());
      if (pin->pinned()) std::printf("|   one thread: both sides on processor %d\n", speeds.fastest());
    }
    long long sink = 0;
    // Each child makes its own tool; the first decode of a tool warms up its buffers.
    auto zg3 = [&](const KXIScene& scene) {
      return [&, scene] {
        static ZG3DecoderTool* tool = nullptr;
        if (tool == nullptr) tool = makeTool(threads);
        sink += zg3Decode(*tool, scene);
      };
    };
    auto [a, b] =
        inTurns(zg3(KXIScene(0, 0, size, size, 1.0)), [&] { sink += j2kDecode(j2k, threads, 0, 0, 0, 0, 0); });
    row("full", threads, double(size) * size, a, b);
    const double fullSeconds = a.seconds;
    if (threads == 1) {
      fullOne = a.seconds;
    } else {
      std::printf("|   full decode, %d threads against 1 (ZG3): %.2fx\n", threads, fullOne / a.seconds);
      const kxb::CoreSpeeds after = kxb::measureCoreSpeeds(threads);
      std::printf("|   the %d cores together, right after: %.2fx the fastest alone\n", threads, after.capacity());
    }
    std::tie(a, b) = inTurns(zg3(KXIScene(0, 0, q, q, 0.25)), [&] { sink += j2kDecode(j2k, threads, 2, 0, 0, 0, 0); });
    row("magnification 1/4", threads, double(q) * q, a, b);
    std::tie(a, b) = inTurns(zg3(KXIScene(rx, ry, 512, 512, 1.0)),
                             [&] { sink += j2kDecode(j2k, threads, 0, rx, ry, rx + 512, ry + 512); });
    row("512x512 region", threads, 512.0 * 512, a, b);
    std::printf("|   region / full time (ZG3): %.2f%%\n", 100.0 * a.seconds / fullSeconds);
    if (sink < 0) std::printf("(a decode failed)\n");
  }
  std::printf("\nDecoded image size %.1f MiB; memory columns are the peak resident memory a decode adds.\n",
              double(size) * size * 3 / 1048576.0);
  if (!fromMemory && keep == nullptr) std::remove(path.c_str());
  return 0;
}
