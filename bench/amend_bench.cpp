// zbamend -d on large files against the floor of any safe replacement: copying the file
// and syncing the copy. Inputs: a lossless RGB u8 image (4096 x 4096 unless a size is
// given) as ZG3 (planeset orders 1 and 5), as ZG4, as ZG2 and as a tiled lossless JP2
// (OpenJPEG codestream in our JP2 boxes). Warm cache: every file is read once before
// the runs. A metadata edit re-codes nothing, so the target is at most 1.2 x the copy.
//
//   amend_bench [size] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kxb_measure.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_openjpeg.h"
#include "support/kxt_zg2Synth.h"
#include "support/kxt_zg3Synth.h"
#include "support/kxt_zg3SynthFile.h"

using namespace Kestrimond;

// Builds five input images in a scratch directory, then for each one times a spawned zbamend
// against a plain copy ending in fsync, and prints both times with their ratio. The writers return
// the path of the file they made, and the timing loop in main works from those paths alone. Each
// input is edited once and read back before timing, and that order matters: the timed edits then
// all replace an existing record in a cached file. The helpers report failure by ending the
// process with their own exit codes, 4 to 8.
extern char** environ;

namespace {

void copyAndSync(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) std::exit(4);
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) {
    if (write(out, buffer.data(), size_t(n)) != n) std::exit(5);
  }
  // Without the sync the time would cover little more than writes into the page cache, too low a
  // floor for a replacement that must survive a crash.
  if (fsync(out) != 0) std::exit(6);
  close(in);
  close(out);
}

// Starts the program by its path, with no PATH search, and waits for it, so the measured time
// includes process start and exit. Only descriptor 1 goes to /dev/null; error messages still reach
// the terminal.
void runAmend(const std::string& program, const std::string& file) {
  const char* argv[] = {program.c_str(), "-f", file.c_str(), "-d", "BENCH=edited", nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) std::exit(7);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(8);
}

void warm(const std::string& path) { (void)kxt::readFile(path); }

std::string writeZG3(const std::string& dir, uint32_t size, const ZG3Version& version, uint32_t order,
                     const char* name) {
  kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(size, size, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 5, 64);
  spec.wavelet.randomCorrections = 0;
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 2024));
  kxt::ZG3SynthFileSpec file;
  file.version = version;
  kxt::ZG3SynthFileImage entry;
  // The entry keeps a bare pointer to the local image, which therefore has to live until
  // zg3WriteFile returns.
  entry.image = &image;
  entry.order = order;
  auto db = std::make_shared<KXIMetadataDatabase>();
  KXIMetadataEditor(*db).set_string("USER::ORIGIN", "bench");
  entry.metadata = db;
  entry.georef = kxt::zg3MakeGeoref(size, size, 500000.0, 4650000.0, 0.5);
  file.images.push_back(entry);
  const std::string path = dir + "/" + name;
  kxt::zg3WriteFile(file, path);
  return path;
}

std::string writeZG2(const std::string& dir, uint32_t size) {
  const kxt::ZG2SynthImage image = kxt::zg2PatternImage(size, size, 3);
  kxt::ZG2SynthOptions options;
  options.levels = 5;
  KXIMetadataDatabase db;
  KXIMetadataEditor(db).set_string("USER::ORIGIN", "bench");
  // Another pointer to a local: db must outlive the zg2Synthesize call.
  options.metadata = &db;
  const std::string path = dir + "/zg2.zbl";
  const std::vector<uint8_t> bytes = kxt::zg2Synthesize(image, options);
  // Building the string from a range keeps zero bytes, which a C string would cut at.
  kxt::writeFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

std::string writeJP2(const std::string& dir, uint32_t size) {
  kxt::J2KEncodeSpec spec;
  spec.width = spec.height = size;
  spec.components = 3;
  // At the default size this gives 4 x 4 = 16 tiles.
  spec.tileWidth = spec.tileHeight = 1024;
  spec.levels = 5;
  spec.colourTransform = true;
  const std::vector<uint8_t> code = kxt::j2kEncode(spec, kxt::j2kPatternPlanes(spec, 7));
  const kxt::Bytes file = kxt::jp2File(kxt::Bytes(code.begin(), code.end()), 3, 16);
  const std::string path = dir + "/tiled.jp2";
  kxt::writeFile(path, std::string(file.begin(), file.end()));
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
  // At least one run, since kxb::measure starts from 1e30 seconds and would return that if nothing
  // ran.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // Found relative to this executable, not the working directory: /b/bench/amend_bench leads to
  // /b/src/apps/zbamend.
  const std::string zbamend = std::filesystem::path(self).parent_path().parent_path() / "src/apps/zbamend";
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps benchmarks running at the same time out of each other's files.
  const std::string dir = (std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                           ("amend_bench_" + std::to_string(getpid())))
                              .string();
  std::filesystem::create_directories(dir);
  std::printf("Image %ux%u RGB u8; load %.1f\n", size, size, kxb::loadAverage());
  struct Input {
    const char* name;
    std::string path;
  };
  std::vector<Input> inputs;
  inputs.push_back({"ZG3 order 1", writeZG3(dir, size, ZG3Version::getSingleVersion(), 1, "zg3o1.zbl")});
  inputs.push_back({"ZG3 order 5", writeZG3(dir, size, ZG3Version::getSingleVersion(), 5, "zg3o5.zbl")});
  inputs.push_back({"ZG4", writeZG3(dir, size, ZG3Version::getZG4Version(), 1, "zg4.zbl")});
  inputs.push_back({"ZG2", writeZG2(dir, size)});
  inputs.push_back({"JP2 tiled lossless", writeJP2(dir, size)});
  std::printf("%-20s %10s %12s %12s %7s\n", "input", "MiB", "amend s", "copy+sync s", "ratio");
  for (const Input& input : inputs) {
    runAmend(zbamend, input.path);  // the first edit adds the record; later ones replace it
    warm(input.path);
    const std::string copy = dir + "/copy";
    // The runs happen in a forked child, but their edits stay on disk, so the copy timed next has
    // the amended file as its source.
    const kxb::Measure ours = kxb::measure([&] { runAmend(zbamend, input.path); }, runs);
    const kxb::Measure peer = kxb::measure([&] { copyAndSync(input.path, copy); }, runs);
    std::filesystem::remove(copy);
    const double mib = double(std::filesystem::file_size(input.path)) / (1024.0 * 1024.0);
    // A ratio of 1.20, say 0.6 s against 0.5 s, just meets the target.
    std::printf("%-20s %10.1f %12.3f %12.3f %7.2f\n", input.name, mib, ours.seconds, peer.seconds,
                ours.seconds / peer.seconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
