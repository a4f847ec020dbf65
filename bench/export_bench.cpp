// zbexport against gdal_translate on the same pixels: a deterministic RGB u8 image (8192 x
// 8192 unless a size is given) stored as a lossless ZG3 file, as a lossless tiled JPEG 2000
// codestream (OpenJPEG, 5/3, 1024 x 1024 tiles) and as a plain strip TIFF (zbexport's own
// output). Measured, each run in its own process, alternating ours and the peer's:
//
//   ZG3 -> TIFF with zbexport            against  JPEG 2000 -> TIFF with gdal_translate
//   TIFF -> TIFF: our TIFF reader into   against  TIFF -> TIFF with gdal_translate
//   our TIFF writer (zbexport takes no TIFF input)
//
// Both sides use every core. Reported: best and median seconds, the ratio ours / peer and
// the peak resident memory of each process.
//
//   export_bench [size] [runs]
//   export_bench --tiff-to-tiff <in.tif> <out.tif>   (the measured child of the TIFF case)
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/export/TIFFImageWriter.h"
#include "image/kxi_scene.h"
#include "readers/TIFFXImageReader.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_zg3Synth.h"
#include "support/kxt_zg3SynthFile.h"

#include "kxb_measure.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  bool ok = false;
};

// Runs a program to completion; its wall time and peak resident memory.
Run runChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Run run;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMiB = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The lossless tiled codestream of the same samples, written by OpenJPEG.
bool writeJ2K(const std::vector<ZG3Grid>& bands, uint32_t size, const std::string& path, int threads) {
  opj_image_cmptparm_t parms[3];
  std::memset(parms, 0, sizeof parms);
  for (auto& p : parms) {
    p.dx = p.dy = 1;
    p.w = p.h = size;
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
  if (image == nullptr) return false;
  image->x1 = image->y1 = size;
  for (int c = 0; c < 3; ++c)
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) image->comps[c].data[size_t(y) * size + x] = bands[c].at(x, y);
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  params.cblockw_init = params.cblockh_init = 64;
  params.irreversible = 0;
  params.tcp_mct = 1;
  params.numresolution = 6;
  params.tile_size_on = OPJ_TRUE;
  params.cp_tdx = params.cp_tdy = 1024;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &params, image);
  opj_codec_set_threads(codec, threads);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  const bool ok = stream != nullptr && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  if (stream != nullptr) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok;
}

// The measured child of the TIFF case: our reader straight into our writer.
int tiffToTiff(const char* in, const char* out) {
  TIFFImageReader* reader = TIFFImageReader::create();
  if (reader == nullptr || reader->initialize(KXFileSpec(in), false) != 0) return 1;
  int status = 1;
  {
    TIFFImageWriter writer(false);
    if (writer.initialize(reader) == 0 && writer.setOutputFileSpec(out) == 0) {
      writer.setAllowWritingBigTIFF(true);
      status = writer.write(KXIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0));
    }
  }
  reader->release();
  return status == 0 ? 0 : 1;
}

struct Stats {
  double best = 0, median = 0, peak = 0;
};

Stats stats(std::vector<Run> runs) {
  Stats s;
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  s.best = runs.front().seconds;
  s.median = runs[runs.size() / 2].seconds;
  for (const Run& r : runs) s.peak = std::max(s.peak, r.peakMiB);
  return s;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--tiff-to-tiff") == 0) return tiffToTiff(argv[2], argv[3]);
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 8192;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string zbexport = std::filesystem::path(self).parent_path().parent_path() / "src/apps/zbexport";
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / ("export_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string zg3 = dir / "image.zbl", j2k = dir / "image.j2k", tiff = dir / "image.tif";
  const std::string out = dir / "out.tif";

  std::printf("Image %ux%u RGB u8; %d cores; load %.1f\n", size, size, cores, kxb::loadAverage());
  const auto t0 = std::chrono::steady_clock::now();
  // The inputs are made in a child: a child's peak memory starts from its parent's size
  // at the fork, so the measuring process stays small.
  std::fflush(stdout);
  const pid_t maker = fork();
  if (maker == 0) {
    ZG3SynthImageSpec spec = zg3MakeSpec(size, size, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 5, 64);
    spec.wavelet.randomCorrections = 0;  // a plain lossless image
    std::vector<ZG3Grid> bands = zg3PatternBands(spec, 2024);
    if (!writeJ2K(bands, size, j2k, cores)) _exit(1);
    const ZG3SynthImage image = zg3SynthesizeImage(spec, std::move(bands));
    ZG3SynthFileSpec file;
    file.version = ZG3Version::getSingleVersion();
    ZG3SynthFileImage entry;
    entry.image = &image;
    entry.georef = zg3MakeGeoref(size, size, 500000.0, 4650000.0, 0.5);
    file.images.push_back(entry);
    zg3WriteFile(file, zg3);
    _exit(0);
  }
  int made = 0;
  if (maker < 0 || waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    std::fprintf(stderr, "making the inputs failed\n");
    return 1;
  }
  // The plain TIFF source is zbexport's own output of the same image.
  if (!runChild({zbexport, "-i", zg3, "-o", tiff, "-progress", "none"}).ok) {
    std::fprintf(stderr, "%s could not make %s\n", zbexport.c_str(), tiff.c_str());
    return 1;
  }
  std::printf("ZG3 %.1f MiB, JPEG 2000 %.1f MiB, TIFF %.1f MiB (made in %.0f s)\n\n",
              std::filesystem::file_size(zg3) / 1048576.0, std::filesystem::file_size(j2k) / 1048576.0,
              std::filesystem::file_size(tiff) / 1048576.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  const std::vector<std::string> gdalEnv = {"GDAL_NUM_THREADS=ALL_CPUS"};
  std::vector<Run> ours1, peer1, ours2, peer2;
  for (int i = 0; i < runs; ++i) {
    ours1.push_back(runChild({zbexport, "-i", zg3, "-o", out, "-progress", "none"}));
    peer1.push_back(runChild({"gdal_translate", "-q", "-of", "GTiff", j2k, out}, gdalEnv));
    ours2.push_back(runChild({self, "--tiff-to-tiff", tiff, out}));
    peer2.push_back(runChild({"gdal_translate", "-q", "-of", "GTiff", tiff, out}, gdalEnv));
  }
  for (const auto* set : {&ours1, &peer1, &ours2, &peer2})
    for (const Run& r : *set)
      if (!r.ok) {
        std::fprintf(stderr, "a measured run failed\n");
        return 1;
      }
  const double imageMiB = 3.0 * size * size / 1048576.0;
  std::printf("| case | ours best s | ours median s | peer best s | peer median s | ours / peer | ours peak MiB | "
              "peer peak MiB |\n|---|---|---|---|---|---|---|---|\n");
  auto line = [&](const char* what, const Stats& a, const Stats& b) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", what, a.best, a.median, b.best, b.median,
                a.best / b.best, a.peak, b.peak);
  };
  line("ZG3 -> TIFF (zbexport) vs JPEG 2000 -> TIFF (gdal_translate)", stats(ours1), stats(peer1));
  line("TIFF -> TIFF (our reader and writer) vs gdal_translate", stats(ours2), stats(peer2));
  struct rusage own;
  getrusage(RUSAGE_SELF, &own);
  std::printf("\nimage %.0f MiB (a quarter: %.0f MiB); peaks include the %.0f MiB the measuring process had at each "
              "fork; load after the runs %.1f\n",
              imageMiB, imageMiB / 4, own.ru_maxrss / 1024.0, kxb::loadAverage());
  // EXPORT_BENCH_KEEP=1 keeps the inputs for profiling.
  if (std::getenv("EXPORT_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  else std::printf("inputs kept in %s\n", dir.c_str());
  return 0;
}
