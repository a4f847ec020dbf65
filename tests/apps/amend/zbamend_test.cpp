// zbamend as users run it: the built program in a child process (LC_ALL=C), its
// messages and exit codes, the edit read back by zbprobe, the pixels decoded before and
// after, and the input's safety when the run fails or is killed.
// KX_UPDATE_GOLDENS=1 rewrites the goldens beside this file.
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/amend/amend_exit.h"
#include "image/kxi_scene.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/j2k_openFile.h"
#include "image/kxi_rc.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_decodeLevels.h"
#include "support/kxt_files.h"
#include "support/kxt_formatFixtures.h"
#include "support/kxt_gdalFiles.h"
#include "support/kxt_golden.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_runProgram.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Synth.h"
#include "support/kxt_zg3SynthFile.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelPasswordDelegate.h"

using namespace Kestrimond;
namespace fs = std::filesystem;

namespace {

// Built from the source path the compiler recorded, so the goldens are read from the source tree,
// which has to be there when the test runs.
const std::string kGoldenDir = fs::path(__FILE__).parent_path().string() + "/golden";
// Locks the ZG3 and ZG4 files made below and is registered for decoding inside the test process.
// It is not among the arguments given to zbamend, so the locked cases run without it.
constexpr const char* kPassword = "secret";

std::string zbamend() { return kxt::programPath("src/apps/zbamend"); }
std::string zbprobe() { return kxt::programPath("src/apps/zbprobe"); }

// Callers that pass bare file names also pass the folder as `cwd`, which keeps temporary paths out
// of the messages they compare. The timeout turns a hanging run into a failure instead of blocking
// the suite.
kxt::RunResult amend(const std::vector<std::string>& args, const std::string& cwd = {}) {
  kxt::RunOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(120);
  return kxt::runProgram(zbamend(), args, options);
}

// The exit-code check is not fatal: after a failed probe the caller still gets whatever was
// printed, and its own comparison goes on with that text.
std::string probe(const std::string& path) {
  const kxt::RunResult r = kxt::runProgram(zbprobe(), {"-metadata", "-progress", "none", path});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.out;
}

// The metadata record blocks of a zbprobe report, without their numbers.
std::multiset<std::string> recordBlocks(const std::string& report) {
  // A multiset ignores the order of the records, yet a record written twice still differs from one
  // written once.
  std::multiset<std::string> blocks;
  size_t at = report.find("\nRecord ");
  while (at != std::string::npos) {
    // The block starts at the newline that ends the "Record N" line. That drops the number, so
    // inserting a record does not make the later ones look changed.
    const size_t body = report.find('\n', at + 1);
    const size_t next = report.find("\nRecord ", body);
    // The last record has no successor, so its block runs to the end of the report. The loop below
    // then cuts a run of trailing newlines down to one, which lets a last block equal one from the
    // middle.
    std::string block = report.substr(body, next == std::string::npos ? std::string::npos : next - body);
    while (block.size() > 1 && block[block.size() - 2] == '\n') block.pop_back();
    blocks.insert(block);
    at = next;
  }
  return blocks;
}

// Has to match what recordBlocks cuts out, to the byte: the leading newline that ended the number
// line, the space after "Data:", and one final newline. It fits records with a single value.
std::string blockOf(const std::string& tag, const std::string& type, const std::string& value) {
  return "\n  Tag: " + tag + "\n  Type: " + type + "\n  Data: \n    [0]: " + value + "\n";
}


// Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so a
// hidden temporary file left behind would show up.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Zorbel files the shared fixtures do not provide.
std::string makeZG3File(const std::string& kind, const std::string& folder) {
  const std::string path = folder + "/" + kind + ".zbl";
  if (kind == "zg3composite_overviewfirst") {
    const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(64, 48, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
    kxt::ZG3SynthComposite composite =
        kxt::zg3MakeComposite(whole, kxt::zg3PatternBands(whole, 3), 32, 32, 2, 1000.0, 2000.0, 1.0);
    composite.spec.version = ZG3Version::getTiledVersion2();
    kxt::zg3PutOverviewFirst(composite);
    kxt::zg3WriteFile(composite.spec, path);
    return path;
  }
  // zg3locked, zg4locked: one locked RGB image with a few records.
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(40, 32, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 3, 16);
  kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 5));
  auto db = std::make_shared<KXIMetadataDatabase>();
  KXIMetadataEditor(*db).set_string("USER::COMMENT", "locked");
  kxt::ZG3SynthFileSpec file;
  // `kind` matters here alone: "zg4locked" selects the ZG4 version, and the other kind that gets
  // this far, "zg3locked", the single-image one. The rest of the file is built the same way.
  file.version = kind == "zg4locked" ? ZG3Version::getZG4Version() : ZG3Version::getSingleVersion();
  kxt::ZG3SynthFileImage entry;
  // The entry points at the local image, which therefore has to outlive the zg3WriteFile call
  // below.
  entry.image = &image;
  entry.metadata = db;
  entry.lockPassword = kPassword;
  file.images.push_back(entry);
  kxt::zg3WriteFile(file, path);
  return path;
}

std::string makeFixture(const std::string& kind, const std::string& folder) {
  if (kind == "zg3composite_overviewfirst" || kind == "zg3locked" || kind == "zg4locked") {
    return makeZG3File(kind, folder);
  }
  return kxt::makeFormatFixture(kind, folder);
}

}  // namespace

// Help, version and usage errors, byte for byte.
TEST(Zbamend, UsageTextsAndErrors) {
  kxt::TempDir dir;
  // The bare name, used with the folder as working directory, keeps the random folder name out of
  // any message that repeats the argument.
  const std::string zg3 = fs::path(kxt::makeFormatFixture("zg3", dir.path())).filename();
  // These ten bytes are no JPEG 2000 data, so a case naming a.jp2 must be settled from its
  // arguments for a usage message to appear.
  kxt::writeFile(dir.file("a.jp2"), "not opened");
  struct Case {
    const char* golden;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"h", {"-h"}},
      {"help", {"-help"}},
      {"version", {"-v"}},
      {"no_file", {"-d", "A=B"}},
      {"bad_define", {"-f", zg3, "-d", "AB"}},
      {"define_no_name", {"-f", zg3, "-d", "=B"}},
      {"define_no_value", {"-f", zg3, "-d", "A="}},
      {"drmin_alone", {"-f", zg3, "-drmin", "0"}},
      {"two_range_edits", {"-f", zg3, "-awl", "100", "50", "-gdr", "merge"}},
      {"bad_float", {"-f", zg3, "-awl", "100", "x"}},
      {"tlm_too_large", {"-f", "a.jp2", "-jp2_tlm", "300"}},
      {"tilepart_letter", {"-f", "a.jp2", "-jp2_tilePart", "RX"}},
      {"plt_and_noplt", {"-f", "a.jp2", "-jp2_plt", "-jp2_noplt"}},
      {"missing_template", {"-f", zg3, "-tm", "nothing.txt"}},
  };
  // All cases share one folder and one input, so a single comparison after the loop covers them
  // all.
  const std::string before = kxt::readFile(dir.file(zg3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    kxt::expectGolden(kGoldenDir, c.golden, kxt::transcript(amend(c.args, dir.path())));
  }
  EXPECT_EQ(kxt::readFile(dir.file(zg3)), before);
  EXPECT_EQ(kxt::readFile(dir.file("a.jp2")), "not opened");
}

// Every switch on a ZG3 image: the messages, the exit code, and the edit as zbprobe
// reads it back. A failing run leaves the input byte-identical.
TEST(Zbamend, SwitchesMessagesAndResults) {
  kxt::TempDir base;
  const std::string fixture = kxt::makeFormatFixture("zg3", base.path());
  // Mixes a tab, a CRLF line end, a leading space and a plain LF, so the template parser meets
  // several kinds of white space between switches.
  kxt::writeFile(base.file("template.txt"), "-d\tFROM=template\r\n -rwkt\n");
  // World-file order: x step, two rotation terms, y step, then the x and y of the centre of the
  // upper left pixel. The name shares its stem with zg3.zbl, the copy each case edits.
  kxt::writeFile(base.file("zg3.zlw"), "2.0\n0.0\n0.0\n-2.0\n100.0\n200.0\n");
  // The text holds two spaces, both inside "WGS 84". Split there it becomes the three arguments of
  // the add_wkt_bare_words case, which is what a shell passes when the WKT is not quoted.
  const char* wkt =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]]";
  struct Case {
    const char* golden;
    std::vector<std::string> args;
    // Set when zg3.zlw should lie beside the input. The world_file and world_file_missing cases
    // pass the same switch and differ in this flag alone.
    bool worldFile = false;
  };
  // The singular transform has 2 × 2 − 1 × 4 = 0 and so no inverse. The cases that both add and
  // remove an item pin down what happens when the two requests meet in one run.
  const Case cases[] = {
      {"define", {"-d", "KEY=a=b", "-define", "OTHER=x"}},
      {"define_replaces", {"-d", "COMMENT=changed"}},
      {"awl_accepted", {"-awl", "100", "50"}},
      {"awl_window_too_large", {"-awl", "257", "0"}},
      {"awl_level_out_of_range", {"-awl", "256", "128"}},
      {"awl_window_below_one", {"-awl", "0.5", "128"}},
      {"awl_not_finite", {"-awl", "inf", "128"}},
      {"drmin_drmax", {"-drmin", "1@3,REMAINDER@1", "-drmax", "200"}},
      {"drmin_bad", {"-drmin", "x", "-drmax", "200"}},
      {"gdr_merge", {"-gdr", "MERGE"}},
      {"gdr_per_band_strict", {"-gdr", "per-band-strict"}},
      {"gdr_unknown", {"-gdr", "average"}},
      {"remove_dr", {"-rdr"}},
      {"transparency", {"-tpc", "REMAINDER@7"}},
      {"transparency_bad", {"-tpc", "nocolour"}},
      {"transparency_removed", {"-tpc", "REMAINDER@7", "-rtpc"}},
      {"add_affine", {"-aa", "2", "0", "0", "-2", "10", "20"}},
      {"add_affine_singular", {"-aa", "2", "1", "4", "2", "10", "20"}},
      {"add_and_remove_affine", {"-aa", "2", "0", "0", "-2", "10", "20", "-ra"}},
      {"remove_affine", {"-ra"}},
      {"add_wkt_switch", {"-awkt", wkt, "-d", "K=V"}},
      {"add_wkt_bare_words", {"-d", "K=V", "GEOGCS[\"WGS", "84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS",
                              "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]"}},
      {"add_wkt_trailing", {"-awkt", wkt, "extra"}},
      {"add_wkt_invalid", {"-awkt", "NOT[WKT"}},
      {"add_wkt_empty", {"-awkt"}},
      {"add_and_remove_wkt", {"-awkt", wkt, "-rwkt"}},
      {"remove_wkt", {"-rwkt"}},
      {"world_file", {"-wf"}, true},
      {"world_file_missing", {"-wf"}},
      {"world_file_and_affine", {"-wf", "-ra"}, true},
      {"remove_tag", {"-r", "USER::COMMENT"}},
      {"remove_missing_tag", {"-r", "USER::NOPE"}},
      {"template", {"-tm", "template.txt"}},
      {"temp_dir_ignored", {"-t", "/nonexistent", "-d", "K=V"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // A fresh folder for each case, so that edits do not add up and a leftover file is traced to
    // the run that made it.
    kxt::TempDir dir;
    const std::string input = dir.file("zg3.zbl");
    fs::copy_file(fixture, input);
    fs::copy_file(base.file("template.txt"), dir.file("template.txt"));
    if (c.worldFile) fs::copy_file(base.file("zg3.zlw"), dir.file("zg3.zlw"));
    const std::string before = kxt::readFile(input);
    std::vector<std::string> args = {"-f", "zg3.zbl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const kxt::RunResult r = amend(args, dir.path());
    std::string text = kxt::transcript(r);
    // The exit code decides which check applies: success appends the zbprobe report to the golden
    // text, failure demands unchanged bytes. A case that switches between the two also fails its
    // golden comparison.
    if (r.exitCode == 0) {
      text += "--- zbprobe\n" + probe(input);
    } else {
      EXPECT_EQ(kxt::readFile(input), before);
    }
    // Kept in sorted order because listing() sorts: "zg3.zlw" comes after "zg3.zbl", so appending
    // it is enough.
    std::vector<std::string> expectedFiles = {"template.txt", "zg3.zbl"};
    if (c.worldFile) expectedFiles.push_back("zg3.zlw");
    EXPECT_EQ(listing(dir.path()), expectedFiles);
    kxt::expectGolden(kGoldenDir, c.golden, text);
  }
}

// Every Zorbel kind: exactly the edit, the same pixels at every magnification, nothing
// left beside the input.
TEST(Zbamend, EachZorbelKindGetsExactlyTheEdit) {
  struct Case {
    const char* kind;
    int exitCode;
  };
  const Case cases[] = {
      {"zg2", 0},          {"zg2locked", 0},    {"zg3", 0},          {"zg3locked", 0},    {"zg3composite", 0}, {"zg3composite_overviewfirst", 0},
      {"zg4bands", 0},     {"zg4composite", 0}, {"zg4locked", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    kxt::TempDir dir;
    const std::string input = makeFixture(c.kind, dir.path());
    // After the fixture: writing a locked fixture registers a provider of its own.
    ZorbelSimplePasswordDelegate password(kPassword);
    password.registerProvider();
    const std::string bytes = kxt::readFile(input);
    const std::string reportBefore = probe(input);
    // Decoded before the run because the input is replaced in place. It is skipped for the kind
    // expected to fail, whose file is compared byte by byte instead.
    const auto pixelsBefore = c.exitCode == 0 ? kxt::decodeAllLevels(input) : std::vector<std::vector<uint8_t>>{};
    const kxt::RunResult r = amend({"-f", input, "-d", "EDIT=done"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{fs::path(input).filename()});
    if (c.exitCode != 0) {
      EXPECT_EQ(r.out, "Error: Changing metadata [9]\n");
      EXPECT_EQ(kxt::readFile(input), bytes);
      continue;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(kxt::decodeAllLevels(input), pixelsBefore);
    // The records: the old ones and the new one; only the modifications record and the
    // file size the reader reports may change.
    auto before = recordBlocks(reportBefore);
    auto after = recordBlocks(probe(input));
    // These two records follow from the rewrite itself, so they are taken out of both sets; every
    // other record must match exactly.
    const auto maintained = [](const std::string& b) {
      return b.find("IMAGE::MODIFICATIONS") != std::string::npos || b.find("IMAGE::INPUT_FILE_SIZE") != std::string::npos;
    };
    std::erase_if(before, maintained);
    std::erase_if(after, maintained);
    // The bare name EDIT comes back in the USER group as one ASCII value. Adding that block to the
    // old set makes the comparison below catch lost, changed and surplus records alike.
    before.insert(blockOf("USER::EDIT", "ASCII[1]", "done"));
    EXPECT_EQ(after, before);
  }
}

// Locked images are amended without their password; what needs the pixels (statistics)
// fails with the security status, and the lock records cannot be removed.
TEST(Zbamend, LockedImagesKeepTheirLock) {
  struct Case {
    const char* kind;
    std::vector<std::string> args;
    // A value of -1 accepts any failing exit code; other values must match exactly.
    int exitCode;
    // Null leaves the output unchecked.
    const char* out;
  };
  const Case cases[] = {
      {"zg2locked", {"-r", "IMAGE::FILE_IS_LOCKED"}, 3,
       "Error: Unable to remove tag IMAGE::FILE_IS_LOCKED\nError: Changing metadata [3]\n"},
      {"zg2locked", {"-gdr", "merge"}, -1, nullptr},
      {"zg3locked", {"-gdr", "merge"}, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    kxt::TempDir dir;
    const std::string input = makeFixture(c.kind, dir.path());
    const std::string bytes = kxt::readFile(input);
    std::vector<std::string> args = {"-f", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const kxt::RunResult r = amend(args);
    if (c.exitCode >= 0) {
      EXPECT_EQ(r.exitCode, c.exitCode);
    } else {
      EXPECT_NE(r.exitCode, 0);
    }
    if (c.out != nullptr) EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(kxt::readFile(input), bytes);
  }
}

// The replaced file keeps the input's mode, owner, group and extended attributes; a
// link to it stays a link.
TEST(Zbamend, ReplacementKeepsTheFilesIdentity) {
  kxt::TempDir dir;
  // The file lives in a subfolder and the link outside it, so the final listing of "data" shows
  // the real file and anything left beside it, without the link.
  fs::create_directory(dir.file("data"));
  const std::string input = kxt::makeFormatFixture("zg3", dir.file("data"));
  ASSERT_EQ(chmod(input.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  // Changing the owner needs root. The two numbers differ, so a swap of owner and group would be
  // noticed; without root the checks below compare the ids the file already had.
  if (root) ASSERT_EQ(chown(input.c_str(), 4321, 4322), 0);
  // Not every file system takes user attributes; where this call fails, the attribute check is
  // left out. The six bytes are stored without a terminating null.
  const bool xattrs = setxattr(input.c_str(), "user.origin", "survey", 6, 0) == 0;
  // A relative target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("data/zg3.zbl", dir.file("link.zbl"));
  struct stat before;
  ASSERT_EQ(stat(input.c_str(), &before), 0);

  const kxt::RunResult r = amend({"-f", "link.zbl", "-d", "K=V"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.file("link.zbl")));
  EXPECT_NE(probe(input).find("USER::K"), std::string::npos);
  struct stat after;
  ASSERT_EQ(stat(input.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (xattrs) {
    // The zeroed buffer supplies the null that the stored value lacks, so it can be compared as a
    // C string.
    char value[16] = {};
    EXPECT_EQ(getxattr(input.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "survey");
  }
  EXPECT_EQ(listing(dir.file("data")), std::vector<std::string>{"zg3.zbl"});
}

// Files a rename cannot replace safely are refused before they are read.
TEST(Zbamend, HardLinkedAndSpecialInputsAreRefused) {
  kxt::TempDir dir;
  const std::string input = kxt::makeFormatFixture("zg3", dir.path());
  // The second name raises the link count to 2, the number the message reports. A rename would
  // replace one name and leave the other on the old data.
  ASSERT_EQ(link(input.c_str(), dir.file("second.zbl").c_str()), 0);
  // Opening a pipe for reading blocks until a writer appears, so the refusal has to come before
  // the open; otherwise the run would hang until its timeout.
  ASSERT_EQ(mkfifo(dir.file("pipe.zbl").c_str(), 0644), 0);
  const std::string bytes = kxt::readFile(input);
  struct Case {
    std::string file;
    std::string out;
    int exitCode;
  };
  // An exit code keeps the low eight bits of the status: 3033 − 11 × 256 = 217, and 3035 gives
  // 219. The missing file gets the status line without an explanation above it.
  const Case cases[] = {
      {"zg3.zbl", "Error: zg3.zbl has 2 links; not replaced\nError: Changing metadata [3033]\n", 3033 & 0xFF},
      {"pipe.zbl", "Error: pipe.zbl is not a regular file; not replaced\nError: Changing metadata [3033]\n",
       3033 & 0xFF},
      {"missing.zbl", "Error: Changing metadata [3035]\n", 3035 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const kxt::RunResult r = amend({"-f", c.file, "-d", "K=V"}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(kxt::readFile(input), bytes);
  // The outer parentheses stop the preprocessor from splitting the braced list at its commas.
  // Lists with a single name do without them.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"pipe.zbl", "second.zbl", "zg3.zbl"}));
}

// Zorbel files no rewriter takes: nothing is written, the input keeps its bytes.
TEST(Zbamend, NonRasterZG4IsRefused) {
  kxt::TempDir dir;
  const std::string input = kxt::makeFormatFixture("zg4bands", dir.path());
  std::string bytes = kxt::readFile(input);
  // Guards the write to byte 4 below.
  ASSERT_GT(bytes.size(), 8u);
  bytes[4] = 4;  // major version 4: a ZG4 file that is not a raster image
  kxt::writeFile(input, bytes);
  const kxt::RunResult r = amend({"-f", input, "-d", "K=V"});
  EXPECT_EQ(r.out, "Error: Changing metadata [50002]\n");
  // 50002 − 195 × 256 = 82 is the code a shell would see.
  EXPECT_EQ(r.exitCode, 50002 & 0xFF);
  EXPECT_EQ(kxt::readFile(input), bytes);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{fs::path(input).filename()});
}

TEST(Zbamend, ExitCodeIsTheStatusLowByteNeverZeroOnFailure) {
  // 50503 is 197 × 256 + 71 and gives 71. 256, 512 and 50432 are multiples of 256, whose low byte
  // is 0; a shell would take that for success, so they map to 1.
  const std::pair<KX_STATUS, int> cases[] = {{0, 0}, {3, 3}, {50503, 71}, {256, 1}, {512, 1}, {50432, 1}, {3033, 217}};
  for (const auto& [status, code] : cases) EXPECT_EQ(Amend::exitCodeFor(status), code) << status;
}

namespace {

// A child zbamend under the test's control: resource limits, another user, signals.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

// Forks by hand because the tests need the process id while the program is still running. A
// `dropTo` of 0 keeps the current user, and RLIM_INFINITY leaves the file-size limit alone. The
// caller has to reap the child and drain `out`.
Child startAmend(const std::vector<std::string>& args, const std::string& cwd, rlim_t fileLimit = RLIM_INFINITY,
                 uid_t dropTo = 0) {
  Child child;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return child;
  child.pid = fork();
  if (child.pid == 0) {
    // Each setup step that can fail has its own exit code, 120 to 124, apart from the statuses the
    // tests expect. _exit leaves without running the exit handlers or flushing the buffers copied
    // from the test process.
    if (chdir(cwd.c_str()) != 0) _exit(120);
    // A pipe, not a file: the file-size limit must not stop the messages.
    if (dup2(pipeFds[1], 1) < 0) _exit(121);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // An ignored signal stays ignored across execve. Without this the kernel would kill the
    // program at the limit; now its write fails with an error it has to handle.
    signal(SIGXFSZ, SIG_IGN);
    if (fileLimit != RLIM_INFINITY) {
      const struct rlimit limit = {fileLimit, fileLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    // The group goes first: once the user id is no longer root, the process may not change its
    // group.
    if (dropTo != 0 && (setgid(dropTo) != 0 || setuid(dropTo) != 0)) _exit(123);
    // The entries point into `program` and `args`, which stay alive until execve replaces the
    // process. The list has to end with a null pointer.
    std::vector<char*> argv;
    const std::string program = zbamend();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char lc[] = "LC_ALL=C";
    char asan[] = "ASAN_OPTIONS=detect_leaks=0";
    // The child gets these two variables and nothing else from the test's environment.
    char* env[] = {lc, asan, nullptr};
    execve(program.c_str(), argv.data(), env);
    // Reached when execve itself fails, for instance because the user may not run the program.
    _exit(124);
  }
  // The parent has to close its copy of the write end, or reading the output would never reach end
  // of file.
  close(pipeFds[1]);
  child.out = pipeFds[0];
  return child;
}

// Returns -1 for a child that a signal ended. The tests read the output after this wait, so the
// messages must fit in the pipe's buffer; a child blocked on a full pipe would never exit.
int waitExit(const Child& child, int* signalled = nullptr) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (signalled != nullptr) *signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The size of the child's temporary file (an open file in the folder other than the
// input), or -1 while it has none.
long long tempFileSize(pid_t pid, const std::string& folder, const std::string& input) {
  // With an error code, a process that has already gone gives an empty iteration and the result -1
  // instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    // The slash keeps a sibling folder with a longer name from matching, and pipes or sockets fail
    // the prefix test as well. The kernel reports resolved paths, so `folder` and `input` have to
    // be canonical.
    if (linkError || target.rfind(folder + "/", 0) != 0 || target == input) continue;
    struct stat info;
    // Looks through the /proc entry rather than at the path it names, which also works for an open
    // file that has no name in the folder.
    if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_size;
  }
  return -1;
}

// The path must be canonical, as the kernel shows it. Once the file is replaced, its entry reads
// "... (deleted)" and no longer matches.
bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError).string() == path) return true;
  }
  return false;
}

// A folder with a fresh copy of the input, and the result a complete run gives.
class FaultTest : public testing::Test {
protected:
  // Runs once for the suite, since the large fixture and the reference run are shared. The tests
  // compare whole files with s_amended, so the same edit of the same input has to give the same
  // bytes every time.
  static void SetUpTestSuite() {
    s_base = new kxt::TempDir();
    s_fixture = kxt::makeFormatFixture("zg3big", s_base->path());
    s_original = kxt::readFile(s_fixture);
    fs::create_directory(s_base->file("reference"));
    // The reference run edits a copy in a folder of its own, leaving s_fixture as the source for
    // every later copy.
    const std::string copy = s_base->file("reference/zg3big.zbl");
    fs::copy_file(s_fixture, copy);
    const kxt::RunResult r = amend({"-f", copy, "-d", "K=V"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    s_amended = kxt::readFile(copy);
  }
  static void TearDownTestSuite() {
    delete s_base;
    s_base = nullptr;
  }

  // The tests also call this inside their loops to start again from an untouched input. Assigning
  // m_dir drops the previous folder, so no path from an earlier round may be used afterwards.
  void SetUp() override {
    m_dir = std::make_unique<kxt::TempDir>();
    fs::create_directory(m_dir->file("work"));
    // Canonical, because tempFileSize and holdsOpen compare it with the paths the kernel reports.
    m_folder = fs::canonical(m_dir->file("work")).string();
    m_input = m_folder + "/zg3big.zbl";
    fs::copy_file(s_fixture, m_input);
  }

  // Input old or new and complete, nothing else in its folder. A run killed (`killed`:
  // the input may be the new one) right between naming its finished temporary file and
  // renaming it over the input leaves that file behind, complete; nothing can remove it
  // then. Anything else left, or a partial copy, fails.
  void expectIntact(bool killed) {
    const std::string now = kxt::readFile(m_input);
    if (killed) {
      EXPECT_TRUE(now == s_original || now == s_amended) << "partial input of " << now.size() << " bytes";
    } else {
      EXPECT_TRUE(now == s_original) << "input changed";
    }
    std::vector<std::string> names = listing(m_folder);
    if (killed) {
      std::erase_if(names, [&](const std::string& name) {
        // "kxi" plus six more characters makes nine. The contents must equal the complete result
        // as well, so a partial copy under such a name stays in the list and fails the check.
        return name.size() == 9 && name.rfind("kxi", 0) == 0 && kxt::readFile(m_folder + "/" + name) == s_amended;
      });
    }
    EXPECT_EQ(names, std::vector<std::string>{"zg3big.zbl"});
  }
  // Everything the child printed (once it has ended).
  static std::string childOutput(Child& child) {
    // Reads until every write end is closed, which for a child still running means waiting for it.
    // Afterwards the descriptor is closed and set to -1, so another call on the same object
    // returns an empty string.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (child.out >= 0 && (n = read(child.out, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    if (child.out >= 0) close(child.out);
    child.out = -1;
    return text;
  }

  static kxt::TempDir* s_base;
  static std::string s_fixture;
  static std::string s_original;
  static std::string s_amended;
  std::unique_ptr<kxt::TempDir> m_dir;
  std::string m_folder;
  std::string m_input;
};

kxt::TempDir* FaultTest::s_base = nullptr;
std::string FaultTest::s_fixture;
std::string FaultTest::s_original;
std::string FaultTest::s_amended;

}  // namespace

TEST_F(FaultTest, KilledAtAnyPointLeavesTheOldOrTheNewFile) {
  const double size = double(s_amended.size());
  // Shares of the finished file's size: 0.0 kills as soon as the temporary file exists, 0.5
  // halfway through, and 1.0 when all bytes are written but the replacement may still be under
  // way.
  std::vector<double> shares = {0.0, 0.01, 0.5, 0.99, 1.0};
  for (const double share : shares) {
    SCOPED_TRACE(share);
    // Replaces the folder that was set up before the test body, so every share starts from the old
    // file.
    SetUp();
    Child child = startAmend({"-f", m_input, "-d", "K=V"}, m_folder);
    int signalled = 0;
    // Polls without sleeping, because the moments just before the end are short and a pause could
    // skip them.
    while (true) {
      const long long now = tempFileSize(child.pid, m_folder, m_input);
      if (now >= 0 && double(now) >= share * size) {
        kill(child.pid, SIGKILL);
        break;
      }
      // This call reaps a child that finished on its own. Waiting for it again would fail, which
      // is why the wait after the loop depends on `signalled`.
      if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
        signalled = -1;  // finished before the share was seen
        break;
      }
    }
    if (signalled == 0) waitExit(child);
    Child ended = child;
    childOutput(ended);
    expectIntact(true);
  }
  // A fixed seed repeats the same delays in each run of the test. They range from 0 to 399999
  // microseconds, just under 0.4 seconds.
  std::mt19937 random(20261216);
  for (int run = 0; run < 6; ++run) {
    SetUp();
    const int micros = int(random() % 400000);
    SCOPED_TRACE(micros);
    Child child = startAmend({"-f", m_input, "-d", "K=V"}, m_folder);
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    // Harmless if the program has already finished: until waitExit reaps it, its process id cannot
    // pass to another process.
    kill(child.pid, SIGKILL);
    waitExit(child);
    Child ended = child;
    childOutput(ended);
    expectIntact(true);
  }
}

TEST_F(FaultTest, FileSizeLimitFailsTheRunAndKeepsTheInput) {
  const rlim_t size = rlim_t(s_amended.size());
  // Every limit is below the size of the result, so the rewritten file cannot be completed. For a
  // result of 1000 bytes they would be 0, 1, 500 and 999, the last one failing on the final byte.
  for (const rlim_t limit : {rlim_t(0), rlim_t(1), size / 2, size - 1}) {
    SCOPED_TRACE(limit);
    SetUp();
    Child child = startAmend({"-f", m_input, "-d", "K=V"}, m_folder, limit);
    const int code = waitExit(child);
    EXPECT_NE(code, 0);
    EXPECT_NE(childOutput(child).find("Error: Changing metadata ["), std::string::npos) << childOutput(child);
    // The program was able to clean up here, so no temporary file is excused and the input must be
    // the old one.
    expectIntact(false);
  }
}

TEST_F(FaultTest, UnwritableFolderFailsWithTheTemporaryFileStatus) {
  // Root is not bound by a folder's write permission, so the child has to run as another user, and
  // only root can switch to one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  ASSERT_EQ(chmod(m_folder.c_str(), 0555), 0);
  // Opens the parent folder so that the other user can reach the working folder, which itself
  // stays read-only.
  ASSERT_EQ(chmod(m_dir->path().c_str(), 0777), 0);
  Child child = startAmend({"-f", m_input, "-d", "K=V"}, m_folder, RLIM_INFINITY, 65534);
  const int code = waitExit(child);
  // Restored before the skip and the checks, so every way out leaves a folder with its usual mode.
  chmod(m_folder.c_str(), 0755);
  if (code == 124) GTEST_SKIP() << "the program cannot be run by another user here";
  EXPECT_EQ(childOutput(child), "Error: Changing metadata [3037]\n");
  // 3037 − 11 × 256 = 221.
  EXPECT_EQ(code, 3037 & 0xFF);
  expectIntact(false);
}

TEST_F(FaultTest, InputSwappedDuringTheRunIsNotOverwritten) {
  const std::string other = "somebody else's file";
  bool swapped = false;
  // Whether the input is seen open is a matter of timing, so a missed attempt starts over with a
  // new folder, up to five times.
  for (int attempt = 0; attempt < 5 && !swapped; ++attempt) {
    SetUp();
    // The statistics decode keeps the input open long enough to swap it.
    Child child = startAmend({"-f", m_input, "-gdr", "merge"}, m_folder);
    // The loop ends by itself when the child finishes; this call has then reaped it, and the
    // `continue` below must not wait for it again.
    while (waitpid(child.pid, nullptr, WNOHANG) == 0) {
      if (holdsOpen(child.pid, m_input)) {
        // The child is stopped while its input is exchanged, so that it does not run on to its own
        // replacement step in the meantime.
        kill(child.pid, SIGSTOP);
        kxt::writeFile(m_folder + "/incoming", other);
        // The rename gives the name to a different file, while the child's descriptor still refers
        // to the old one. Writing into the input directly would have changed the file the child is
        // reading.
        ASSERT_EQ(rename((m_folder + "/incoming").c_str(), m_input.c_str()), 0);
        kill(child.pid, SIGCONT);
        swapped = true;
        break;
      }
    }
    if (!swapped) continue;
    // 3031 − 11 × 256 = 215.
    EXPECT_EQ(waitExit(child), 3031 & 0xFF);
    EXPECT_EQ(childOutput(child), "Error: Changing metadata [3031]\n");
    EXPECT_EQ(kxt::readFile(m_input), other);
    EXPECT_EQ(listing(m_folder), std::vector<std::string>{"zg3big.zbl"});
  }
  if (!swapped) GTEST_SKIP() << "the run never held the input open long enough";
}

TEST_F(FaultTest, FullFileSystemKeepsTheInput) {
  // A small tmpfs in a private mount namespace, where the rewritten file cannot fit.
  const std::string size = std::to_string(s_original.size() + s_original.size() / 2);
  // The file system holds one and a half times the original: with a 4 MB input, 2 MB remain for a
  // rewritten file of about 4 MB. Status 90 marks a failed mount. The shell ends with the status
  // of ls, so zbamend's own code is printed as text.
  const std::string script = "mount -t tmpfs -o size=" + size + " tmpfs '" + m_folder + "' || exit 90; cp '" +
                             s_fixture + "' '" + m_input + "' && '" + zbamend() + "' -f '" + m_input +
                             "' -d K=V; echo \"exit $?\"; cmp -s '" + s_fixture + "' '" + m_input +
                             "' && echo same; ls -A '" + m_folder + "'";
  kxt::RunOptions options;
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  // With private propagation the mount stays inside the namespace and disappears together with it.
  const kxt::RunResult r = kxt::runProgram("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", script}, options);
  // Status 1 without any output means unshare itself was refused.
  if (r.exitCode == 90 || r.exitCode == 1 && r.out.empty()) GTEST_SKIP() << "no private tmpfs here: " << r.err;
  EXPECT_NE(r.out.find("Error: Changing metadata ["), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("exit 0\n"), std::string::npos) << r.out;
  // ls -A follows "same" directly, so a leftover kxi file, which sorts before zg3big.zbl, would
  // break this match.
  EXPECT_NE(r.out.find("same\nzg3big.zbl\n"), std::string::npos) << r.out;
}

namespace {

// GDAL's view of a JPEG 2000 file: geo-transform, SRS and the samples of every band at
// full resolution and at every overview.
struct GDALView {
  bool opened = false;
  double transform[6] = {};
  std::string srs;
  // Full resolution first, then one entry for each overview; within an entry the bands follow one
  // another.
  std::vector<std::vector<uint8_t>> levels;
};

GDALView gdalView(const std::string& path) {
  GDALView view;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return view;
  view.opened = true;
  GDALGetGeoTransform(ds, view.transform);
  const char* wkt = GDALGetProjectionRef(ds);
  // The string belongs to the dataset and has to be copied before GDALClose.
  view.srs = wkt != nullptr ? wkt : "";
  const int bands = GDALGetRasterCount(ds);
  const int overviews = GDALGetOverviewCount(GDALGetRasterBand(ds, 1));
  // Level -1 stands for the band itself. The overview count is taken from band 1 and used for all
  // bands.
  for (int level = -1; level < overviews; ++level) {
    std::vector<uint8_t> all;
    for (int b = 1; b <= bands; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b);
      if (level >= 0) band = GDALGetOverview(band, level);
      const int w = GDALGetRasterBandXSize(band), h = GDALGetRasterBandYSize(band);
      std::vector<uint8_t> samples(size_t(w) * size_t(h));
      EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, w, h, samples.data(), w, h, GDT_Byte, 0, 0), CE_None);
      all.insert(all.end(), samples.begin(), samples.end());
    }
    view.levels.push_back(std::move(all));
  }
  GDALClose(ds);
  // GDAL keeps side files of what it read; they are not the tool's.
  std::error_code ec;
  fs::remove(path + ".aux.xml", ec);
  return view;
}

// Whether our own JPEG 2000 reader finds the record in the file.
bool jpeg2000HasRecord(const std::string& path, const char* name) {
  // False both when the file cannot be opened and when the record is missing.
  RC<JPCReader> reader;
  return j2kOpenFileReader(KXFileSpec(path.c_str()), false, reader) == 0 && reader->getMetadata().has(name);
}

// The first codestream of a JP2-family file (the whole file for a raw codestream).
std::string codestreamOf(const std::string& path) {
  const std::string b = kxt::readFile(path);
  // FF 4F is the marker that starts a JPEG 2000 codestream; a JP2 file starts with a box length
  // instead.
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0x4F) return b;
  const auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
  };
  for (size_t at = 0; at + 8 <= b.size();) {
    uint64_t length = be(at, 4), header = 8;
    // A box length of 1 means that the real length follows as eight bytes, making the header 16
    // bytes long; a length of 0 means the box reaches the end of the file.
    if (length == 1 && at + 16 <= b.size()) length = be(at + 8, 8), header = 16;
    if (length == 0) length = b.size() - at;
    // Stops at a length shorter than its own header or reaching past the end, which also
    // guarantees that the loop moves forward. The caller sees an empty string and fails its
    // assertion.
    if (length < header || at + length > b.size()) break;
    if (b.compare(at + 4, 4, "jp2c") == 0) return b.substr(at + header, length - header);
    at += length;
  }
  return {};
}

const char* kUTM10 =
    "PROJCS[\"WGS 84 / UTM zone 10N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
    "0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER["
    "\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-123],PARAMETER[\"scale_factor\",0.9996],PARAMETER["
    "\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],AXIS["
    "\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"32610\"]]";

std::string makeJpeg2000(const std::string& kind, const std::string& folder) {
  kxt::GDALFileSpec spec;
  spec.driver = "JP2OpenJPEG";
  spec.width = 96;
  spec.height = 64;
  spec.bands = 3;
  // GDAL's order: left edge, x step, rotation, top edge, rotation, y step. With 64 rows of 2 units
  // the bottom edge lies at 4000128 − 128 = 4000000.
  spec.geoTransform = {500000.0, 2.0, 0.0, 4000128.0, 0.0, -2.0};
  spec.wkt = kUTM10;
  // Blocks of 64 by 32 cut the 96 by 64 image into 2 × 2 tiles, so the tile-part and marker
  // switches have more than one tile to act on.
  spec.options = {"REVERSIBLE=YES", "QUALITY=100", "RESOLUTIONS=3", "BLOCKXSIZE=64", "BLOCKYSIZE=32"};
  // The kinds differ in where the geo-referencing is stored: a GeoTIFF box, a GML box, or, for the
  // raw codestream, nowhere inside the file.
  if (kind == "geojp2") spec.options.insert(spec.options.end(), {"GeoJP2=YES", "GMLJP2=NO"});
  if (kind == "gmljp2") spec.options.insert(spec.options.end(), {"GeoJP2=NO", "GMLJP2=YES"});
  if (kind == "jpx") spec.options.insert(spec.options.end(), {"JPX=YES", "GMLJP2=YES", "GeoJP2=NO"});
  if (kind == "codestream") spec.options.push_back("CODEC=J2K");
  const std::string made = folder + "/" + kind + (kind == "codestream" ? ".j2k" : ".jp2");
  kxt::writeGDALFile(made, spec);
  std::error_code ec;
  fs::remove(made + ".aux.xml", ec);
  const std::string path = folder + "/" + kind + ".jp2";
  // The raw codestream is renamed to .jp2 because zbamend chooses its JPEG 2000 path by suffix.
  if (made != path) fs::rename(made, path);
  return path;
}

}  // namespace

// JPEG 2000 files made by GDAL, rewritten without re-coding: the samples OpenJPEG
// decodes (through GDAL) stay the same at every resolution, the geo-referencing is the
// edited one.
TEST(Zbamend, Jpeg2000FilesGetTheEditAndKeepTheirSamples) {
  struct Edit {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> transform;  // expected; empty: unchanged
    bool srsKept;
    bool sameCodestream = false;  // no marker the source lacks: the codestream byte for byte
  };
  // The affine switch gives the centre of the upper left pixel while GDAL reports its outer
  // corner: 10 − 4 / 2 = 8 and 20 + 4 / 2 = 22. With all geo-referencing removed, GDAL returns its
  // default transform 0, 1, 0, 0, 0, 1.
  const Edit edits[] = {
      {"define", {"-d", "K=V"}, {}, true},
      {"define_same_markers", {"-d", "K=V", "-jp2_noplt", "-jp2_tlm", "0", "-jp2_tilePart", "none"}, {}, true, true},
      {"affine", {"-aa", "4", "0", "0", "-4", "10", "20"}, {8.0, 4.0, 0.0, 22.0, 0.0, -4.0}, true},
      {"remove_wkt", {"-rwkt"}, {}, false},
      // No geo-referencing left: no GML box either.
      {"remove_all_geo", {"-ra", "-rwkt"}, {0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, false},
      {"transparency_and_range", {"-tpc", "REMAINDER@3", "-drmin", "0", "-drmax", "200", "-jp2_noplt"}, {}, true},
      {"tile_parts", {"-d", "K=V", "-jp2_tilePart", "rl", "-jp2_tlm", "0"}, {}, true},
  };
  for (const char* kind : {"geojp2", "gmljp2", "jpx", "codestream"}) {
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(kind) + " " + e.name);
      kxt::TempDir dir;
      const std::string input = makeJpeg2000(kind, dir.path());
      const GDALView before = gdalView(input);
      ASSERT_TRUE(before.opened);
      // Taken before the run, which replaces the input in place.
      const std::string codestream = codestreamOf(input);
      ASSERT_FALSE(codestream.empty());
      std::vector<std::string> args = {"-f", input};
      args.insert(args.end(), e.args.begin(), e.args.end());
      const kxt::RunResult r = amend(args);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(listing(dir.path()), std::vector<std::string>{fs::path(input).filename()});
      const GDALView after = gdalView(input);
      ASSERT_TRUE(after.opened);
      EXPECT_EQ(after.levels, before.levels);
      // The raw codestream has no geo-referencing to keep, so the "unchanged" checks are skipped
      // for it. A transform set by the edit is still checked.
      const bool hadGeo = std::string(kind) != "codestream";
      if (!e.transform.empty()) {
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(after.transform[i], e.transform[i]) << i;
      } else if (hadGeo) {
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(after.transform[i], before.transform[i]) << i;
      }
      if (hadGeo && e.srsKept) {
        EXPECT_NE(after.srs.find("UTM zone 10N"), std::string::npos) << after.srs;
      }
      if (!e.srsKept) {
        EXPECT_EQ(after.srs.find("UTM"), std::string::npos) << after.srs;
      }
      if (std::string(e.name) == "define") EXPECT_TRUE(jpeg2000HasRecord(input, "USER::K"));
      // Compared inside EXPECT_TRUE so that a mismatch does not print two binary codestreams.
      if (e.sameCodestream) EXPECT_TRUE(codestreamOf(input) == codestream);
    }
  }
}

// A JPEG 2000 file is one only by its suffix (any case); jpx takes the Zorbel path.
TEST(Zbamend, SuffixChoosesThePath) {
  kxt::TempDir dir;
  const std::string jp2 = makeJpeg2000("geojp2", dir.path());
  fs::rename(jp2, dir.file("upper.JP2"));
  EXPECT_EQ(amend({"-f", dir.file("upper.JP2"), "-d", "K=V"}).exitCode, 0);
  // The same bytes that were just accepted as .JP2, so the failure below is due to the suffix and
  // not to the contents.
  fs::copy_file(dir.file("upper.JP2"), dir.file("other.jpx"));
  const std::string bytes = kxt::readFile(dir.file("other.jpx"));
  const kxt::RunResult r = amend({"-f", dir.file("other.jpx"), "-d", "K=V"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.out.find("Error: Changing metadata ["), std::string::npos);
  EXPECT_EQ(kxt::readFile(dir.file("other.jpx")), bytes);
}
