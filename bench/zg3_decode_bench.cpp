// ZG3 decoding against OpenJPEG on the same pixels: a deterministic natural-looking RGB
// image (4096 x 4096 unless a size is given), coded losslessly as ZG3 planes by the test
// synthesiser and as a raw JPEG 2000 codestream by OpenJPEG (5/3, same level count, 64 x 64
// code-blocks, one tile). Both are decoded with 1 thread and with all cores: the full image,
// the image at magnification 1/4, and a 512 x 512 region at full resolution. Reported:
// MPixel/s of output, the ratio ZG3 / OpenJPEG, and the peak resident memory a decode adds.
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
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_openjpeg.h"
#include "support/kxt_zg3Synth.h"
#include "kxb_measure.h"
#include "support/kxt_zg3ToolSource.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_decodeBase.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeStore.h"

using namespace Kestrimond;
using namespace kxt;
using kxb::Measure;
using kxb::measure;

namespace {

constexpr uint8_t kLevels = 5;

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

// Writes the image as a one-image ZG3 file (planes in pipe order, interleaved style).
bool writeZG3File(const ZG3ImageInfo& info, ZG3SynthPlanes& planes, const std::string& path) {
  auto out = emptyMemStream();
  auto planeWriter = ZG3FilePlaneWriter::create(1, 0, *out, nullptr, false, 0, nullptr);
  if (!planeWriter) return false;
  {
    ZG3PacketDB db;
    auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(0, info));
    header->setImageInfo(new ZG3ImageInfo(info), true);
    db.addProxyByObject(header);
    auto* planeset = new SynthPlanesetPacket(ZG3PacketType(4, 0, 0, 0, 0, 1), info, planes);
    planeset->setOrder(1);
    planeset->setStyle(0);
    planeset->setPlaneWriter(planeWriter.get());
    db.addProxyByObject(planeset);
    KXIOStreamWriter<true> writer(*out);
    if (db.write(writer) != 0) return false;
  }
  const std::vector<uint8_t> bytes = streamBytes(*out);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file);
}

// The file opened as the readers open it: container, image source, plane source and the
// file decoder tool. Kept for the life of the process that made it.
ZG3DecoderTool* openZG3File(const std::string& path, int threads) {
  KXIOFileStream* stream = KXIOStreamUtils::openFileStream(path.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  auto* container = new ZG3FileSimpleContainer(*stream, false);
  stream->close();
  if (container->initialize() != 0) return nullptr;
  auto* image = new ZG3FileSimpleImageSource(*container, 0);
  if (container->openStream() != 0 || image->initialize() != 0) return nullptr;
  container->closeStream();
  auto* planes = new ZG3FileSimplePlaneSource(*image, ZG3_MEMORY_DEFAULT);
  if (planes->initialize() != 0) return nullptr;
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

void row(const char* what, int threads, double pixels, const Measure& zg3, const Measure& j2k) {
  const double a = pixels / zg3.seconds / 1e6, b = pixels / j2k.seconds / 1e6;
  std::printf("| %-22s | %2d | %9.1f | %9.1f | %5.2f | %8.1f | %8.1f |\n", what, threads, a, b, a / b, zg3.peakMiB,
              j2k.peakMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
  const int cores = argc > 2 ? std::atoi(argv[2]) : int(std::max(1u, std::thread::hardware_concurrency()));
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
  const std::string path = std::string(tmp ? tmp : "/tmp") + "/zg3_decode_bench_" + std::to_string(getpid()) + ".zbl";
  if (!fromMemory && !writeZG3File(*info, planes, path)) {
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
        const auto t0 = std::chrono::steady_clock::now();
        zg3Decode(*tool, KXIScene(0, 0, size, size, 1.0));
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double dec = tool->getDecodeBase()->getDecodeSeconds();
        std::printf("threads %d: total %.3f s, decoding runs %.3f s (%.1f%%), rest %.3f s\n", threads, total, dec,
                    100 * dec / total, total - dec);
        tool->release();
      }
      std::fflush(stdout);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (std::strcmp(std::getenv("ZG3_BENCH_SPLIT"), "only") == 0) {
      if (!fromMemory) std::remove(path.c_str());
      return 0;
    }
  }
  std::printf("\n| %-22s | th | ZG3 MP/s  | J2K MP/s  | ratio | ZG3 MiB  | J2K MiB  |\n", "decode");
  std::printf("|------------------------|----|-----------|-----------|-------|----------|----------|\n");
  const uint32_t q = (size + 3) / 4;
  const int rx = int(size / 2 - 256), ry = int(size / 2 - 256);
  double fullOne = 0;
  for (int threads : {1, cores}) {
    long long sink = 0;
    // Each child makes its own tool; the first decode of a tool warms up its buffers.
    auto zg3 = [&](const KXIScene& scene) {
      return [&, scene] {
        static ZG3DecoderTool* tool = nullptr;
        if (tool == nullptr) tool = makeTool(threads);
        sink += zg3Decode(*tool, scene);
      };
    };
    Measure a = measure(zg3(KXIScene(0, 0, size, size, 1.0)), 3);
    Measure b = measure([&] { sink += j2kDecode(j2k, threads, 0, 0, 0, 0, 0); }, 3);
    row("full", threads, double(size) * size, a, b);
    const double fullSeconds = a.seconds;
    if (threads == 1) {
      fullOne = a.seconds;
    } else {
      std::printf("|   full decode, %d threads against 1 (ZG3): %.2fx\n", threads, fullOne / a.seconds);
    }
    a = measure(zg3(KXIScene(0, 0, q, q, 0.25)), 3);
    b = measure([&] { sink += j2kDecode(j2k, threads, 2, 0, 0, 0, 0); }, 3);
    row("magnification 1/4", threads, double(q) * q, a, b);
    a = measure(zg3(KXIScene(rx, ry, 512, 512, 1.0)), 5);
    b = measure([&] { sink += j2kDecode(j2k, threads, 0, rx, ry, rx + 512, ry + 512); }, 5);
    row("512x512 region", threads, 512.0 * 512, a, b);
    std::printf("|   region / full time (ZG3): %.2f%%\n", 100.0 * a.seconds / fullSeconds);
    if (sink < 0) std::printf("(a decode failed)\n");
  }
  std::printf("\nDecoded image size %.1f MiB; memory columns are the peak resident memory a decode adds.\n",
              double(size) * size * 3 / 1048576.0);
  if (!fromMemory) std::remove(path.c_str());
  return 0;
}
