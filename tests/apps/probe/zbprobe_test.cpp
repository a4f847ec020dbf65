// zbprobe as users run it: the built program in a child process (LC_ALL=C, no KX_
// variables), its output compared byte for byte with the golden reports beside this
// file. KX_UPDATE_GOLDENS=1 rewrites the goldens (commit them only with a reason).
#include <gdal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/kxt_files.h"
#include "support/kxt_formatFixtures.h"
#include "support/kxt_golden.h"
#include "support/kxt_runProgram.h"
#include "support/kxt_tempDir.h"

using testing::HasSubstr;

namespace {

// __FILE__ is the source path given to the compiler, so the source tree must still be in place
// when the tests run.
const std::string kGoldenDir = std::filesystem::path(__FILE__).parent_path().string() + "/golden";

std::string zbprobe() { return kxt::programPath("src/apps/zbprobe"); }

// The fixtures, made once for the whole suite in one folder; the tool runs in it, so
// reports name files by relative paths.
class ZbprobeTest : public testing::Test {
protected:
  // s_files maps a fixture's name to its bare file name, such as "zg3" to "zg3.zbl". Tests share
  // these files, so a test that writes beside its input or changes it makes a folder of its own.
  static void SetUpTestSuite() {
    s_dir = new kxt::TempDir();
    for (const std::string& name : kxt::formatFixtureNames()) {
      s_files[name] = std::filesystem::path(kxt::makeFormatFixture(name, s_dir->path())).filename().string();
    }
    // This explicit call gives "bmp" an entry whatever the list holds; GoldenReports asks for it,
    // and file() throws for a name without one.
    s_files["bmp"] = std::filesystem::path(kxt::makeFormatFixture("bmp", s_dir->path())).filename().string();
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  // The options come by value, so setting the working folder does not touch the caller's copy. Any
  // cwd the caller chose is replaced; tests that use another folder call kxt::runProgram directly
  // with full paths.
  static kxt::RunResult run(const std::vector<std::string>& args, kxt::RunOptions options = {}) {
    options.cwd = s_dir->path();
    return kxt::runProgram(zbprobe(), args, options);
  }
  // at() throws for an unknown fixture, where operator[] would quietly add an empty name and pass
  // it to the tool.
  static const std::string& file(const std::string& name) { return s_files.at(name); }
  // The test process does not run in the fixture folder, so its own reads need this path while the
  // child's arguments stay relative.
  static std::string path(const std::string& name) { return s_dir->file(name); }

  static kxt::TempDir* s_dir;
  static std::map<std::string, std::string> s_files;
};

kxt::TempDir* ZbprobeTest::s_dir = nullptr;
std::map<std::string, std::string> ZbprobeTest::s_files;

using kxt::transcript;

void expectGolden(const std::string& name, const std::string& actual) {
  kxt::expectGolden(kGoldenDir, name, actual);
}

// The golden has its own name because several reports can share a fixture, as zg3stats and
// zg3stats_progress both read zg3.
struct GoldenCase {
  const char* golden;
  const char* fixture;
  std::vector<std::string> args;  // the fixture's file is appended
};

}  // namespace

TEST_F(ZbprobeTest, GoldenReports) {
  const GoldenCase cases[] = {
      {"zg2", "zg2", {"-metadata"}},
      {"zg2locked", "zg2locked", {}},
      {"zg3", "zg3", {"-projectDims", "-wkt", "-epsg"}},
      {"zg4bands", "zg4bands", {"-tiles"}},
      {"zg3composite", "zg3composite", {"-tiles", "-projectDims"}},
      {"zg4composite", "zg4composite", {"-tiles"}},
      {"pngalpha", "pngalpha", {"-projectDims"}},
      {"bbb32", "bbb32", {}},
      {"zg3wkt", "zg3wkt", {"-wkt"}},
      {"zg3aoi", "zg3aoi", {"-aoi"}},
      {"zg3stats", "zg3", {"-statistics", "-progress", "none"}},
      {"zg3stats_progress", "zg3", {"-statistics"}},
      {"tiff", "tiff", {"-tiles", "-epsg"}},
      {"geotiff", "geotiff", {"-wkt", "-epsg"}},
      {"jpeg8", "jpeg8", {}},
      {"jpeg12", "jpeg12", {}},
      {"png", "png", {}},
      {"img", "img", {"-metadata"}},
      {"dted", "dted", {"-epsg"}},
      {"bbb", "bbb", {"-if", "bil"}},
      {"doq", "doq", {}},
      {"doqnc", "doq", {"-if", "doq_nc"}},
      {"lan", "lan", {"-statistics", "-progress", "none"}},
      {"ras", "ras", {}},
      {"tiles", "tiles", {"-mos", "-if", "lan", "-tiles"}},
      {"bgc", "lan", {"-bgc", "red", "-tpc", "1_2_3"}},
      {"bgc_bad", "lan", {"-bgc", "purple"}},
      {"bmp", "bmp", {}},
      {"jp2gml", "jp2gml", {"-metadata", "-gmljp2", "-wkt", "-projectDims"}},
      {"jpc", "jpc", {"-statistics", "-progress", "none"}},
      {"jpc16", "jpc16", {"-projectDims"}},
      {"nitf2", "nitf2", {"-metadata"}},
  };
  for (const GoldenCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(file(c.fixture));
    const kxt::RunResult r = run(args);
    // Checked apart from the golden text, so that a crash fails the test even while the goldens
    // are being rewritten.
    EXPECT_EQ(r.termSignal, 0) << c.golden;
    expectGolden(c.golden, transcript(r));
  }
}

TEST_F(ZbprobeTest, UsageAndStartUp) {
  struct Case {
    const char* golden;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"usage_none", {}},
      {"usage_h", {"-h"}},
      {"usage_help", {"-help"}},
      {"usage_progress", {"-progress", "Default", "x.zbl"}},
      {"usage_format", {"file.xyz"}},
      {"usage_mosaic_format", {"-mosaic", "list.txt"}},
      {"usage_input_switch", {"-input", "x.zbl"}},
      {"missing_file", {"missing.zbl"}},
  };
  for (const Case& c : cases) expectGolden(c.golden, transcript(run(c.args)));
  // The version line carries the build's date: its shape only.
  const kxt::RunResult v = run({"-version"});
  EXPECT_EQ(v.exitCode, 0);
  // The pattern has to match the entire output. Its two alternatives allow the version line to
  // come first or to follow text that starts with the program's name.
  EXPECT_THAT(v.out, testing::MatchesRegex("zbprobe: .*\n?Version 9\\.1\\.0\\.3982\\.kestrimond\nBuilt .*\n|"
                                           "Version 9\\.1\\.0\\.3982\\.kestrimond\nBuilt .*\n"));
  // Without setlocale the tool says so first.
  const kxt::RunResult noLocale = run({"-quiet", file("lan")}, {.env = {"KX_NO_SETLOCALE=1"}});
  EXPECT_EQ(noLocale.exitCode, 0);
  // This notice is printed in spite of -quiet, and it is the whole output.
  EXPECT_EQ(noLocale.out, "[setlocale() not used]\n");
}

TEST_F(ZbprobeTest, QuietAndLog) {
  const std::string log = path("quiet.log");
  const kxt::RunResult quiet = run({"-quiet", "-log", "quiet.log", file("lan")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  const kxt::RunResult loud = run({file("lan")});
  // -quiet silences standard output but not the log, which must hold the same bytes as the report
  // of a run without either switch. The two runs can be compared because they read the same file
  // under the same relative name.
  EXPECT_EQ(kxt::readFile(log), loud.out);
  // The log is a file of its own: never the input.
  const std::string before = kxt::readFile(path(file("lan")));
  const kxt::RunResult onto = run({"-log", file("lan"), file("lan")});
  EXPECT_EQ(onto.exitCode, 1);
  EXPECT_THAT(onto.err, HasSubstr("is the input file"));
  EXPECT_EQ(kxt::readFile(path(file("lan"))), before);
}

TEST_F(ZbprobeTest, NITFImageNumberFromTheEnvironment) {
  struct Case {
    const char* value;
    int exitCode;
    const char* expected;  // in the output (exit 0) or the error (exit 1)
  };
  // The width tells which image was read: number 1 is 16 columns wide and number 2 is 24. Counting
  // starts at 1, so 0 fails, as do 3 and text that is no number.
  const Case cases[] = {{"2", 0, "  width:             24\n"},
                        {"1", 0, "  width:             16\n"},
                        {"0", 1, "[51206]"},
                        {"abc", 1, "[51206]"},
                        {"3", 1, "[51206]"}};
  for (const Case& c : cases) {
    kxt::RunOptions options;
    options.env = {std::string("KX_NITF_IMAGENUM=") + c.value};
    const kxt::RunResult r = run({file("nitf2")}, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.value << r.err;
    EXPECT_THAT(c.exitCode == 0 ? r.out : r.err, HasSubstr(c.expected)) << c.value;
  }
}

TEST_F(ZbprobeTest, ProfileOfAJPEG2000File) {
  const std::string target = path("written.xml");
  const kxt::RunResult r = run({"-quiet", "-genProfile", "written.xml", file("jp2gml")});
  // The steps below read the written profile, so the test stops here if the tool failed.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string profile = kxt::readFile(target);
  EXPECT_THAT(profile, HasSubstr("Jp2Profile"));
  // Never onto the input.
  const std::string before = kxt::readFile(path(file("jp2gml")));
  const kxt::RunResult onto = run({"-quiet", "-genProfile", file("jp2gml"), file("jp2gml")});
  EXPECT_EQ(onto.exitCode, 1);
  EXPECT_THAT(onto.err, HasSubstr("(the input file)"));
  EXPECT_EQ(kxt::readFile(path(file("jp2gml"))), before);
}

// With other input the switch is accepted but has no effect: the run succeeds, the report equals
// that of a plain run and no file appears.
TEST_F(ZbprobeTest, ProfilesComeOnlyFromJPEG2000Input) {
  const kxt::RunResult plain = run({file("zg3")});
  const kxt::RunResult profile = run({"-genProfile", "profile.xml", file("zg3")});
  EXPECT_EQ(profile.exitCode, 0);
  EXPECT_EQ(profile.out, plain.out);
  EXPECT_FALSE(std::filesystem::exists(path("profile.xml")));
}

TEST_F(ZbprobeTest, StartsWhateverItsProgramName) {
  // The installation root is looked for from argv[0]; names that lead nowhere leave the
  // data folders alone and the tool runs as usual.
  const kxt::RunResult reference = run({"-quiet", file("lan")});
  for (const char* name : {"", ".", "..", "/", "not-on-any-path", "a/../../b", "/../../x"}) {
    kxt::RunOptions options;
    // Only the name the child sees as argv[0] changes; the program started is still the built one.
    options.argv0 = name;
    // The limit turns a search for the root that never ends into a failed test instead of a hung
    // suite.
    options.timeout = std::chrono::seconds(60);
    const kxt::RunResult r = run({"-quiet", file("lan")}, options);
    EXPECT_EQ(r.exitCode, 0) << "argv[0] '" << name << "': " << r.err;
    EXPECT_EQ(r.out, reference.out) << name;
  }
}

TEST_F(ZbprobeTest, ReportFollowsTheLocaleAndTheLogDoesNot) {
  kxt::RunOptions german;
  german.env = {"LC_ALL=de_DE.utf8"};
  const kxt::RunResult r = run({"-log", "german.log", file("lan")}, german);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = kxt::readFile(path("german.log"));
  // Checked before the possible skip, so the decimal point in the log is tested even on a machine
  // without the German locale.
  EXPECT_THAT(log, HasSubstr("  X res:             2.000000\n"));
  // Whether the locale exists shows only in the child's report: if setting it failed there, the
  // number keeps its point and no comma is found.
  if (r.out.find("2,000000") == std::string::npos) GTEST_SKIP() << "no German locale on this machine";
  EXPECT_THAT(r.out, HasSubstr("  X res:             2,000000\n"));
}

TEST_F(ZbprobeTest, ReportThatCannotBeWrittenFails) {
  kxt::RunOptions closed;
  // A closed standard output makes the report's writes fail, and a run whose report is lost must
  // not end with status 0.
  closed.closeStdout = true;
  const kxt::RunResult r = run({file("lan")}, closed);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("*** error: error writing file [50005] (standard output)"));
  // On Linux /dev/full opens normally but fails writes for lack of space. This covers an error
  // that shows up only when buffered output is written out, unlike the closed descriptor above.
  if (std::filesystem::exists("/dev/full")) {
    kxt::RunOptions full;
    full.stdoutPath = "/dev/full";
    const kxt::RunResult f = run({file("lan")}, full);
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_THAT(f.err, HasSubstr("[50005]"));
    // With -quiet the report goes to the log alone, so the error must name the log and not
    // standard output.
    const kxt::RunResult log = run({"-quiet", "-log", "/dev/full", file("lan")});
    EXPECT_EQ(log.exitCode, 1);
    EXPECT_THAT(log.err, HasSubstr("*** error: error writing file [50005] (/dev/full)"));
  }
}

TEST_F(ZbprobeTest, ProcessStatsAndThreads) {
  const kxt::RunResult ps = run({"-ps", "-quiet", file("zg3")});
  EXPECT_EQ(ps.exitCode, 0);
  // The binary and args lines are pinned down, while the repeated group accepts the lines in
  // between, whose measured values change from run to run.
  EXPECT_THAT(ps.out, testing::MatchesRegex("\n:ps: begin\n:ps: binary                  .*zbprobe\n"
                                            ":ps: args                    -ps -quiet zg3.zbl\n(:ps: .*\n)+:ps: end\n"));
  const kxt::RunResult failed = run({"-ps", "missing.zbl"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.out, testing::Not(HasSubstr(":ps:")));

  const kxt::RunResult reference = run({"-statistics", "-progress", "none", file("zg3")});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  // The number of threads must not change a byte of the statistics. The extremes are 0 and a count
  // far beyond what a machine has, and both must run to a normal end.
  for (const char* n : {"0", "1", "100000"}) {
    const kxt::RunResult r = run({"-numThreads", n, "-statistics", "-progress", "none", file("zg3")});
    EXPECT_EQ(r.exitCode, 0) << n << r.err;
    EXPECT_EQ(r.termSignal, 0) << n;
    EXPECT_EQ(r.out, reference.out) << n;
  }
  // "-1" is an integer, yet it is refused with the same message as "abc". The whole error text is
  // compared, so extra output on that stream fails too.
  for (const char* n : {"abc", "-1"}) {
    const kxt::RunResult r = run({"-j", n, file("zg3")});
    EXPECT_EQ(r.exitCode, 1) << n;
    EXPECT_EQ(r.err, std::string("zbprobe usage error: expected integer argument (got ") + n +
                         ")\nUse -h or -help for list of options.\n\n");
  }
}

TEST_F(ZbprobeTest, InterruptDuringStatistics) {
  kxt::TempDir dir;
  const std::string big = kxt::makeFormatFixture("zg3big", dir.path());
  kxt::RunOptions options;
  // The interrupt waits for the statistics heading in the child's output, so it arrives once that
  // step has begun. A fixed delay would hit different steps on fast and slow machines.
  options.interruptWhen = [](const std::string& out) { return out.find("Image Statistics\n") != std::string::npos; };
  const kxt::RunResult r = kxt::runProgram(zbprobe(), {"-statistics", "-progress", "none", "-j", "1", big}, options);
  // No terminating signal means the program handled the interrupt and ended by itself with status
  // 1.
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("(abort requested)\n"));
  // The table's header must be missing, so that figures from an unfinished pass are not shown as
  // results.
  EXPECT_THAT(r.out, testing::Not(HasSubstr("band\tmin")));
  EXPECT_THAT(r.err, testing::StartsWith("*** error: "));
}

TEST_F(ZbprobeTest, NoPixelIsDecodedWithoutStatistics) {
  // The locked image's pixels cannot be decoded without its password: the report
  // succeeds only because it reads none of them.
  const kxt::RunResult report = run({file("zg2locked")});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  EXPECT_THAT(report.out, HasSubstr("  is locked:         true\n"));
  // The counterpart of the run above: asking for statistics on the same file fails with 4011,
  // which shows that the pixels really are out of reach.
  const kxt::RunResult stats = run({"-statistics", "-progress", "none", file("zg2locked")});
  EXPECT_EQ(stats.exitCode, 1);
  EXPECT_THAT(stats.err, HasSubstr("[4011]"));
}

TEST_F(ZbprobeTest, SideFilesOpenInGDALWithTheImageGeoTransform) {
  // The side files land beside the image, so a folder of its own keeps them away from the fixtures
  // that other tests read.
  kxt::TempDir dir;
  const std::string image = kxt::makeFormatFixture("geotiff", dir.path());
  const kxt::RunResult r = kxt::runProgram(zbprobe(), {"-worldFile", "-auxFile", "-quiet", image});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // GDAL has no drivers until they are registered, so this must come before the first GDALOpen.
  GDALAllRegister();
  double expected[6];
  {
    GDALDatasetH ds = GDALOpen(image.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    GDALGetGeoTransform(ds, expected);
    GDALClose(ds);
  }
  const std::string worldFile = dir.file("geotiff.tfw");
  ASSERT_TRUE(std::filesystem::exists(worldFile));
  double world[6];
  // GDAL derives the world file's name from the image's and shifts the stored pixel centre to the
  // pixel corner, which makes the result comparable with the image's own geotransform.
  ASSERT_TRUE(GDALReadWorldFile(image.c_str(), "tfw", world));
  const std::string aux = dir.file("geotiff.aux");
  ASSERT_TRUE(std::filesystem::exists(aux));
  // This name is added after the image's extension, while .tfw and .aux replace it.
  ASSERT_TRUE(std::filesystem::exists(image + ".aux.xml"));
  GDALDatasetH auxDs = GDALOpen(aux.c_str(), GA_ReadOnly);
  ASSERT_NE(auxDs, nullptr);
  double fromAux[6];
  EXPECT_EQ(GDALGetGeoTransform(auxDs, fromAux), CE_None);
  GDALClose(auxDs);
  for (int i = 0; i < 6; ++i) {
    // The comparison allows a difference of only a few units in the last place, so the world
    // file's text must carry nearly the full precision of a double.
    EXPECT_DOUBLE_EQ(world[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(fromAux[i], expected[i]) << i;
  }
  // No scratch folder is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // rfind with position 0 tests for a prefix, so npos means that the name does not start with
    // ".zbprobe-".
    EXPECT_EQ(entry.path().filename().string().rfind(".zbprobe-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(ZbprobeTest, SideFilesNeverReplaceTheInput) {
  kxt::TempDir dir;
  // A tile list named *.aux: -auxFile would write onto it.
  const std::string lan = kxt::makeFormatFixture("lan", dir.path());
  const std::string list = dir.file("mosaic.aux");
  kxt::writeFile(list, "image.lan\n");
  const std::string before = kxt::readFile(list);
  // Replacing the extension of mosaic.aux with .aux gives the list's own path, so the write has to
  // be refused and the list left byte for byte as it was.
  const kxt::RunResult r = kxt::runProgram(zbprobe(), {"-mos", "-if", "lan", "-auxFile", list});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Cannot write to file"));
  EXPECT_THAT(r.err, HasSubstr("(the input file)"));
  EXPECT_EQ(kxt::readFile(list), before);
  // An input named like its own world file.
  const std::string odd = dir.file("image.aww");
  std::filesystem::copy_file(lan, odd);
  const std::string oddBefore = kxt::readFile(odd);
  const kxt::RunResult w = kxt::runProgram(zbprobe(), {"-if", "lan", "-ignorewf", "-worldFile", odd});
  EXPECT_EQ(w.exitCode, 1);
  EXPECT_THAT(w.err, HasSubstr("(the input file)"));
  EXPECT_EQ(kxt::readFile(odd), oddBefore);
}

TEST_F(ZbprobeTest, DamagedFilesFailCleanly) {
  // Every fixture cut short at several points and with bytes flipped: the tool must
  // end with status 0 or 1 and a message for every failure, never crash.
  kxt::TempDir dir;
  for (const std::string& name : kxt::formatFixtureNames()) {
    // The tile list is read with -mos and -if lan, which the common command line below does not
    // pass.
    if (name == "tiles") continue;
    const std::string original = kxt::makeFormatFixture(name, dir.path());
    const std::string bytes = kxt::readFile(original);
    const std::string suffix = std::filesystem::path(original).extension().string();
    std::vector<std::string> variants;
    // The cuts leave an empty file, 7 bytes from the start, a third, a half, and all but the last
    // byte.
    for (size_t cut : {size_t(0), size_t(7), bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      variants.push_back(bytes.substr(0, cut));
    }
    for (int k = 0; k < 4; ++k) {
      std::string mutated = bytes;
      // The damage starts after byte 15, so a signature in the first 16 bytes survives and the
      // code behind it gets the bad data. For k = 0 offsets 16, 113, 210 and so on change; for k =
      // 3 it is 31, 167, 303. XOR with a nonzero mask changes every byte it meets.
      for (size_t i = 16 + size_t(k) * 5; i < mutated.size(); i += 97 + size_t(k) * 13) mutated[i] = char(mutated[i] ^ 0x5A);
      variants.push_back(mutated);
    }
    for (size_t v = 0; v < variants.size(); ++v) {
      // Variants overwrite one another under a single name, which keeps the fixture's extension so
      // that the format suggested by the name stays the same.
      const std::string damaged = dir.file("damaged_" + name + suffix);
      kxt::writeFile(damaged, variants[v]);
      // -statistics makes the tool decode pixels and -metadata makes it read the metadata, so
      // damage in either place is met.
      const kxt::RunResult r = kxt::runProgram(zbprobe(), {"-statistics", "-progress", "none", "-metadata", damaged});
      EXPECT_EQ(r.termSignal, 0) << name << " variant " << v;
      // Status 0 is allowed because changed bytes can still form a readable image.
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << name << " variant " << v << ": " << r.exitCode << r.err;
      if (r.exitCode != 0) EXPECT_FALSE(r.err.empty()) << name << " variant " << v;
      // A sanitizer can end the process with status 1, which the checks above would take for an
      // ordinary failure.
      EXPECT_THAT(r.err, testing::Not(HasSubstr("Sanitizer"))) << name << " variant " << v;
    }
  }
}
