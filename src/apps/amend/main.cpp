// zbamend: changes the metadata of one Zorbel or JPEG 2000 file. The image is rewritten
// through its format's rewriter into an anonymous file in the input's own folder, which
// then takes the input's place by a rename (mode, owner and extended attributes kept).
// A failure, a kill or a full disk leaves the input with its old bytes.
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/amend/amend_exit.h"
#include "apps/amend/amend_jpeg2000.h"
#include "apps/framework/kx_cmdLine.h"
#include "apps/framework/zorbel_appSupport.h"
#include "filters/kxi_statisticsFilter.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_nullWriter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_utils.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataTags.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/writers/ZG2Editor.h"
#include "zorbel/writers/ZG3Optimizer.h"
#include "zorbel/writers/ZG4Optimizer.h"

using namespace Kestrimond;

namespace {

// Statuses of this tool's own refusals.
constexpr KX_STATUS StsBadParameter = 3;
constexpr KX_STATUS StsBadGeo = 4;
// The geo-referencing switches and the WKT text are refused with this status. Like the others here
// it reaches the shell only through exitCodeFor, which keeps the low byte.
constexpr KX_STATUS StsUnsupported = 50002;     // not a generation 2, 3 or raster 4 Zorbel file
constexpr KX_STATUS StsTemplateOpen = 50004;    // an existing template that cannot be opened
constexpr KX_STATUS StsTemplateRead = 50006;    // a short read or a template too large
// 1048576 bytes. readTemplate accepts a template of exactly this size and refuses a longer one
// with StsTemplateRead.
constexpr size_t MaxTemplateBytes = 1 << 20;

// Compares the text after the last dot of the file name, without regard to case; suffix is passed
// without its dot. A dot in a folder name does not count: "scans.jp2/image" has its last dot
// before its last slash and gives false, while "a.b/X.JP2" matches "jp2".
bool hasSuffix(const char* path, const char* suffix) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  return strcasecmp(dot + 1, suffix) == 0;
}

// One help text shared by -drmin and -drmax. It is pasted by string literal concatenation straight
// after "set the min" or "set the max", hence the leading blank.
#define KX_RANGE_SYNTAX                                                                              \
  " dynamic range metadata.\n"                                                                      \
  "  A comma-separated list of <bandlist>@<value> where\n"                                          \
  "     <bandlist> is a comma-separated list of\n"                                                  \
  "       - indices and/or\n"                                                                       \
  "       - ranges denoted by a ':' OR\n"                                                           \
  "       - all unspecified bands denoted by REMAINDER (if not specifed REMAINDER@0 is assumed)\n"  \
  "\n"                                                                                              \
  "     <value> is a sample value.\n"                                                              \
  "  Or single <value> to be used for all bands.\n"                                                \
  "  Examples:\n"                                                                                   \
  "    REMAINDER@0\n"                                                                               \
  "    1:3@0\n"                                                                                     \
  "    1@127,REMAINDER@0\n"
constexpr const char* kRangeMinHelp = "set the min" KX_RANGE_SYNTAX;
constexpr const char* kRangeMaxHelp = "set the max" KX_RANGE_SYNTAX;
#undef KX_RANGE_SYNTAX

// A switch with two names is looked up in the rest of the code by its second one ("define",
// "addWKT"), and a switch whose second name is nullptr by its first ("jp2_tlm"). A renamed switch
// must be changed in both places, since the lookups are plain strings that the compiler cannot
// check.
void declareSwitches(KXCmdLine& line) {
  line.setVersionNumbers(9, 1, 0);
  line.addFlag("verbose", nullptr, "enable verbose output (diagnostics)");
  line.addString("t", "tempDir", "name of temporary directory to use", false);
  line.addString("f", "file", "name of input file", true);
  line.addStringArray("d", "define", "\"name=value\" string", false, -1);
  line.addFlag("rwl", "removeWL", "remove dynamic range metadata");
  line.addFlag("rdr", "removeDR", "remove dynamic range metadata");
  // The 2 here and the 6 of -addAffine must match the fixed indices that changeDynamicRange and
  // changeGeo read from the returned arrays.
  line.addFloatArray("awl", "addWL", "add window/level metadata", false, 2);
  line.addString("drmin", "dynRangeMin", kRangeMinHelp, false);
  line.addString("drmax", "dynRangeMax", kRangeMaxHelp, false);
  line.addString("gdr", "generateDR",
                 "set dynamic range metadata based on the calculated statistics.\n"
                 "  Values:\n"
                 "    per-band  use the calculated min and max values for each band\n"
                 "    merge     use the calculated min and max values across all non-alpha bands\n"
                 "    rgb       use the merged dynamic range values for the RGB bands and per-band values for the "
                 "remaining bands\n"
                 "  For unsigned integer datatypes, the default max value is based off the estimated bit-depth.  "
                 "Using estimated bit-depth can minimize color shifts.  Appending '-strict' uses the exact values.",
                 false);
  line.addFlag("wf", "worldFile", "import world file");
  line.addStringArray("r", "remove", "removed 'tagname' string", false, -1);
  line.addString("tpc", "transparency",
                 "Set transparency metadata.\n"
                 "  A comma-separated list of <bandlist>@<color> where\n"
                 "     <bandlist> is a comma-separated list of\n"
                 "       - indices and/or\n"
                 "       - ranges denoted by a ':' OR\n"
                 "       - all unspecified bands denoted by REMAINDER (if not specifed REMAINDER@0 is assumed)\n"
                 "\n"
                 "     and <color> is a non-negative integral color value.\n"
                 "  Examples:\n"
                 "    REMAINDER@0\n"
                 "    1:255@0\n"
                 "    1@127,REMAINDER@1\n"
                 "  For 8-bit and 16-bit RGB/Grayscale images, a transparency color can be specified in RRR_GGG_BBB "
                 "format.",
                 false);
  line.addFlag("rtpc", "removeTransparency", "remove transparency metadata");
  line.addFloatArray("aa", "addAffine", "Add Affine Transformation (world file order)", false, 6);
  line.addFlag("ra", "removeAffine", "Remove Affine Transformation");
  line.addStringArray("awkt", "addWKT", "Add WKT", false, KXCmdLine::UpToNextSwitch);
  line.setExtra("addWKT");
  line.addFlag("rwkt", "removeWKT", "Remove WKT");
  line.addString("tm", "template", "template file containing options", false);
  line.addFlag("jp2_plt", nullptr, "use PLT markers");
  line.addFlag("jp2_noplt", nullptr, "do not use PLT markers");
  line.addString("jp2_tilePart", nullptr, "tile part flag: C|L|R|NONE", false);
  line.addUint("jp2_tlm", nullptr, "set max num TLMs (use 0 to not add TLMs)", false);
}

// The words of a template file, parsed as a second command line. The text stays
// allocated for the rest of the run: the parser keeps pointers into it.
struct TemplateWords {
  // argv points into this buffer, so text must not be changed or reallocated once argv is filled,
  // and a copy of the struct would still point into the first one's text.
  std::vector<char> text;
  std::vector<char*> argv;
};

// Reads the whole file into memory, then cuts it in place at blanks, tabs and line ends. Quotes
// have no meaning here, so a value containing a blank becomes two words. A missing template ends
// the program at once, while the other failures come back as a status for main to report.
KX_STATUS readTemplate(const char* path, TemplateWords& words) {
  struct stat info;
  if (stat(path, &info) != 0) {
    std::printf("Error:  Template file %s does not exist", path);
    std::fflush(stdout);
    std::exit(-1);
  }
  // Checked before fopen, which would block on a FIFO without a writer. The size comparison
  // further down also needs a regular file, as st_size is not the content length of a pipe or
  // device.
  if (!S_ISREG(info.st_mode)) return KX_STS_ReplaceNotRegular;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return StsTemplateOpen;
  try {
    std::vector<char> text;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      // Stops before the limit is passed, so the chunk just read is dropped and text ends up
      // shorter than the file; the checks after the loop turn that into StsTemplateRead.
      if (text.size() + got > MaxTemplateBytes) break;
      text.insert(text.end(), chunk, chunk + got);
    }
    // Leaving the loop through the size limit usually means end of file was not reached. It has to
    // be read before fclose, which ends the life of the stream.
    const bool failed = std::ferror(file) != 0 || !std::feof(file);
    std::fclose(file);
    // The size test catches what the end-of-file test cannot. With a file of 1048586 bytes, 16
    // full chunks fill the limit exactly, the 17th read returns 10 bytes and sets end of file, and
    // the loop breaks with 1048576 bytes kept. It also catches a file whose length changed after
    // the stat call.
    if (failed || text.size() != size_t(info.st_size)) return StsTemplateRead;
    // strtok_r needs a terminated string. The byte is added before any word pointer is taken,
    // because push_back may move the buffer.
    text.push_back('\0');
    words.text.swap(text);
    words.argv.assign(1, nullptr);  // entry 0 stands for the program name and is never read
    char* saved = nullptr;
    for (char* word = strtok_r(words.text.data(), "\t\r\n ", &saved); word != nullptr;
         word = strtok_r(nullptr, "\t\r\n ", &saved)) {
      words.argv.push_back(word);
    }
    // Ends the list with a null pointer as a real argv does. main leaves this entry out of the
    // count it passes to the parser.
    words.argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

// The JPEG 2000 marker switches, checked before any file is opened.
void checkJpeg2000Switches(KXCmdLine& line) {
  if (line.isPresent("jp2_plt") && line.isPresent("jp2_noplt")) {
    std::printf("Error: only set one '-jp2_plt' or '-jp2_noplt'");
    std::fflush(stdout);
    std::exit(-1);
  }
  // The value is later narrowed to uint8_t in setupORG. Without this limit 256 would become 0,
  // which asks for no TLMs at all.
  if (line.isPresent("jp2_tlm") && line.getUint("jp2_tlm") > 255) {
    line.usageError("-jp2_tlm takes at most 255 (got %u)", line.getUint("jp2_tlm"));
  }
  const char* letters = line.getString("jp2_tilePart");
  // The word "none" is accepted whole and in either case; otherwise each character must be one of
  // the three letters. Order and repetition do not matter, since setupORG merges the letters into
  // bit flags.
  if (letters != nullptr && strcasecmp(letters, "none") != 0) {
    for (const char* c = letters; *c != '\0'; ++c) {
      if (std::strchr("CcLlRr", *c) == nullptr) {
        std::printf("Error: '-jp2_tilePart' only takes [C][R][L] or 'none'");
        std::fflush(stdout);
        std::exit(-1);
      }
    }
  }
}

}  // namespace

// Marker choices of the JPEG 2000 writers from the -jp2_* switches (already checked).
Amend::MarkerChoices setupORG(KXCmdLine& line) {
  Amend::MarkerChoices choices;
  // PLT markers are on unless -jp2_noplt is given, so -jp2_plt only spells out the default.
  choices.plt = !line.isPresent("jp2_noplt");
  choices.tlm = line.isPresent("jp2_tlm") ? uint8_t(line.getUint("jp2_tlm")) : uint8_t(255);
  const char* letters = line.getString("jp2_tilePart");
  // An absent switch means R (1), whereas "none" or an empty string leaves the flags at 0.
  if (letters == nullptr) {
    choices.tilePartFlags = 1;
  } else if (strcasecmp(letters, "none") != 0) {
    for (const char* c = letters; *c != '\0'; ++c) {
      const char l = char(std::tolower((unsigned char)*c));
      // Anything that is not c or l counts as R, which holds only because checkJpeg2000Switches
      // has already refused other letters. "CR" gives 4 | 1 = 5, and "cc" stays 4.
      choices.tilePartFlags |= l == 'c' ? 4 : l == 'l' ? 2 : 1;
    }
  }
  return choices;
}

namespace {

// Each definition is split at its first '=', so "a=b=c" stores the value "b=c" under USER::a. A
// name or value that is empty is a usage error.
KX_STATUS changeDefines(KXIMetadataEditor& editor, KXIMetadataDatabase& db, KXCmdLine& line) {
  if (!line.isPresent("define")) return 0;
  int32_t count = 0;
  const char* const* defines = line.getStringArray("define", count);
  for (int32_t i = 0; i < count; ++i) {
    const char* eq = std::strchr(defines[i], '=');
    // The checks that follow use eq without testing it again, so they depend on usageError not
    // returning.
    if (eq == nullptr) line.usageError("bad -d string");
    if (eq == defines[i]) line.usageError("Missing name parameter!");
    if (eq[1] == '\0') line.usageError("Missing value parameter!");
    const std::string name = "USER::" + std::string(defines[i], eq);
    // Drops an existing record of that name first, so a definition replaces it, and when a name is
    // defined twice the later value is the one kept.
    db.remove(name.c_str());
    const KX_STATUS status = editor.set_string(name.c_str(), eq + 1);
    if (status != 0) return status;
  }
  return 0;
}

// The range is changed in two places that must agree: the metadata records through the editor, and
// the stage itself through overrideDynamicRange. The remove switches may be combined with one of
// the setting operations, because the old records are removed in either case.
KX_STATUS changeDynamicRange(KXIImageStage* stage, KXIMetadataEditor& editor, KXCmdLine& line) {
  const bool minGiven = line.isPresent("dynRangeMin");
  const bool maxGiven = line.isPresent("dynRangeMax");
  if (minGiven != maxGiven) line.usageError("-dynRangeMin and -dynRangeMax must both be specified");
  const bool addWL = line.isPresent("addWL");
  const bool pair = minGiven && maxGiven;
  const bool generate = line.isPresent("generateDR");
  // Adds the three flags as 0 or 1, so a sum above 1 means that at least two ways of setting the
  // range were requested.
  if (int(addWL) + int(pair) + int(generate) > 1) {
    line.usageError(
        "only one of the following operations is allowed at a time: -addWL, -dynRangeMin/-dynRangeMax, or "
        "-generateDR");
  }
  if (!(line.isPresent("removeWL") || line.isPresent("removeDR") || addWL || pair || generate)) return 0;

  KXIPixel minimum(stage->getPixelProps());
  KXIPixel maximum(stage->getPixelProps());
  // Both pixels start at the limits of the sample type. When only a remove switch is given they
  // stay that way, and the stage is overridden with this full range while no range is recorded.
  minimum.setSampleValuesToMin();
  maximum.setSampleValuesToMax();
  editor.removeDynamicRange();
  KX_STATUS status = 0;
  if (addWL) {
    const double* wl = line.getFloatArray("addWL");
    const double window = wl[0];
    const double level = wl[1];
    const double low = minimum.getSample(0).getValueAsDouble();
    const double high = maximum.getSample(0).getValueAsDouble();
    // The finite tests are needed on their own: every comparison with NaN is false, so a NaN would
    // pass the range tests. With 8-bit samples low is 0 and high is 255, which allows windows from
    // 1 to 256.
    if (!std::isfinite(window) || !std::isfinite(level) || window < 1.0 || window > high - low + 1.0) {
      std::printf(
          "Error: Window/Level is invalid and is not being changed.  A Window value of %f is too large for this "
          "pixel depth.  Specify a Window value between 0 and %f.\n",
          window, high - low + 1.0);
      return StsBadParameter;
    }
    // Keeps the whole window within half a sample of the type's limits. For 8-bit samples a window
    // of 100 allows levels from 49.5 to 205.5, and a window of 256 leaves 127.5 as the single
    // valid level.
    const double levelLow = low - 0.5 + window / 2.0;
    const double levelHigh = high + 0.5 - window / 2.0;
    if (level < levelLow || level > levelHigh) {
      std::printf(
          "Error: Window/Level is invalid and is not being changed.  For this pixel depth and Window value of %f, "
          "your Level value must be between %f and %f\n",
          window, levelLow, levelHigh);
      return StsBadParameter;
    }
    double newMin = 0.0, newMax = 0.0;
    KXIUtils::convertWindowLevelToMinMax(window, level, newMin, newMax);
    minimum.setSampleValuesFromDouble(newMin);
    maximum.setSampleValuesFromDouble(newMax);
  } else if (pair) {
    if ((status = ZorbelAppSupport::loadPixel(line.getString("dynRangeMin"), minimum, true)) != 0) return status;
    if ((status = ZorbelAppSupport::loadPixel(line.getString("dynRangeMax"), maximum, true)) != 0) return status;
  } else if (generate) {
    std::string method = line.getString("generateDR");
    for (char& c : method) c = char(std::tolower((unsigned char)c));
    bool bitDepth = true;
    const std::string strict = "-strict";
    // The suffix must follow a method name: "merge-strict" becomes "merge" with bitDepth off,
    // while a bare "-strict" is not shortened and is refused below as an unknown method.
    if (method.size() > strict.size() && method.compare(method.size() - strict.size(), strict.size(), strict) == 0) {
      bitDepth = false;
      method.resize(method.size() - strict.size());
    }
    // The number of bands that share one range: 0 for per-band, the full band count for merge, and
    // 3 for rgb. On an image whose colour space without alpha is not RGB, rgb therefore acts like
    // per-band.
    unsigned merged = 0;
    if (method == "per-band") {
      merged = 0;
    } else if (method == "merge") {
      merged = minimum.getNumBands();
    } else if (method == "rgb") {
      merged = minimum.getColorSpaceWithoutAlpha() == KXI_COLORSPACE_RGB ? 3 : 0;
    } else {
      std::printf("Error: -generateDR unknown dynamic range generation method '%s'\n", line.getString("generateDR"));
      return StsBadParameter;
    }
    KXIStatisticsFilter* filter = KXIStatisticsFilter::create();
    if (filter == nullptr) return KX_STS_OutOfMemory;
    RC<KXIStatisticsFilter> holder(filter);
    // Gives up the reference that came with create; holder has its own and frees the filter on
    // each return path below.
    filter->release();
    if ((status = filter->initialize(stage)) != 0) return status;
    KXINullImageWriter writer;
    if ((status = writer.initialize(filter)) != 0) return status;
    // Nothing is written here. The null writer pulls the full image through the filter at scale
    // 1.0, which is how the filter gets to see the samples, so this must finish before
    // updateDynamicRange.
    if ((status = writer.write(KXIScene(0, 0, stage->getWidth(), stage->getHeight(), 1.0))) != 0) return status;
    filter->updateDynamicRange(minimum, maximum, bitDepth, merged);
  }
  if (addWL || pair || generate) {
    if ((status = editor.setDynamicRange(minimum, maximum)) != 0) return status;
  }
  return stage->overrideDynamicRange(minimum, maximum);
}

// Keeps the no-data and background pixels equal, in the records as well as on the stage. Removal
// runs first, so when both switches are given the new colour remains.
KX_STATUS changeTransparency(KXIImageStage* stage, KXIMetadataEditor& editor, KXCmdLine& line) {
  KX_STATUS status = 0;
  if (line.isPresent("removeTransparency")) {
    editor.removeNoDataPixel();
    if ((status = stage->overrideNoDataPixel(nullptr)) != 0) return status;
    editor.removeBackgroundPixel();
    if ((status = stage->overrideBackgroundPixel(nullptr)) != 0) return status;
  }
  if (line.isPresent("transparency")) {
    // This refusal comes before any setting of the new colour, but after a -removeTransparency in
    // the same run has been applied to the database; the error status then keeps the file from
    // being rewritten.
    if (stage->getPixelProps().hasAlphaBand()) {
      std::printf("Error: transparency cannot be set on images with alpha");
      return StsBadParameter;
    }
    KXIPixel pixel(stage->getPixelProps());
    if (ZorbelAppSupport::loadColor(line.getString("transparency"), pixel) != 0) {
      std::printf("Error: unrecognized color name");
      return StsBadParameter;
    }
    editor.removeNoDataPixel();
    if ((status = editor.setNoDataPixel(pixel)) != 0) return status;
    if ((status = stage->overrideNoDataPixel(&pixel)) != 0) return status;
    editor.removeBackgroundPixel();
    if ((status = editor.setBackgroundPixel(pixel)) != 0) return status;
    if ((status = stage->overrideBackgroundPixel(&pixel)) != 0) return status;
  }
  return 0;
}

// The -addWKT words joined with blanks; 4 (message printed) when OGR cannot read
// them or text follows the WKT.
KX_STATUS joinedWKT(KXCmdLine& line, std::string& wkt) {
  int32_t count = 0;
  const char* const* words = line.isPresent("addWKT") ? line.getStringArray("addWKT", count) : nullptr;
  if (count == 0 || words == nullptr) {
    std::printf("Error: no WKT specified");
    return StsBadGeo;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) wkt += ' ';
    wkt += words[i];
  }
  // Held until the function returns, so it covers both OGR parses.
  KXIGeoLockGuard guard;
  // The node parser tells where the WKT ends; the spatial reference checks it means
  // something.
  OGR_SRSNode root;
  // importFromWkt moves cursor past the text it consumed. The spatial reference is given just that
  // part, so trailing words do not spoil it and are reported separately below.
  const char* cursor = wkt.c_str();
  OGRSpatialReference srs;
  if (root.importFromWkt(&cursor) != OGRERR_NONE ||
      srs.importFromWkt(std::string(wkt.c_str(), size_t(cursor - wkt.c_str())).c_str()) != OGRERR_NONE) {
    std::printf("Error: invalid GeoCoord/SRS/WKT specified");
    return StsBadGeo;
  }
  while (*cursor == ' ') ++cursor;
  if (*cursor != '\0') {
    std::printf("Error: Characters (%s) after valid WKT detected.  WKT must be the last parameter.\n", cursor);
    return StsBadGeo;
  }
  return 0;
}

// Collects the new geo-referencing in a local copy and checks the switches against each other
// before touching the database or the stage. Here input is the file's real name, because the world
// file is looked for beside it.
KX_STATUS changeGeo(const KXFileSpec& input, KXIImageStage* stage, KXIMetadataDatabase& db,
                    KXIMetadataEditor& editor, KXCmdLine& line) {
  const bool worldFile = line.isPresent("worldFile");
  const bool addAffine = line.isPresent("addAffine");
  const bool removeAffine = line.isPresent("removeAffine");
  const bool addWKT = line.isPresent("addWKT");
  const bool removeWKT = line.isPresent("removeWKT");
  if (!(worldFile || addAffine || addWKT || removeAffine || removeWKT)) return 0;
  KXIGeoCoord geo(stage->getGeoCoord());
  KX_STATUS status = 0;
  if (worldFile) {
    bool found = false;
    if ((status = geo.readWorldFile(input, true, found)) != 0) {
      std::printf("Error: problem reading world file");
      return status;
    }
    if (!found) {
      std::printf("Error: no world file found");
      return StsBadGeo;
    }
    if (addAffine || removeAffine) {
      std::printf("Error: worldFile and %s switches can not be used at the same time",
                  addAffine ? "addAffine" : "removeAffine");
      return StsBadGeo;
    }
  }
  if (addAffine && removeAffine) {
    std::printf("Error: addAffine and removeAffine can not be used at the same time");
    return StsBadGeo;
  }
  if (addAffine) {
    const double* v = line.getFloatArray("addAffine");
    bool finite = true;
    for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(v[i]);
    // Equal products mean a zero determinant, a transformation that squashes the image to a line
    // or point. The values 2 0 0 -2 pass (-4 against 0), while 1 1 1 1 is refused (1 against 1).
    if (!finite || v[0] * v[3] == v[1] * v[2]) {
      std::printf("Error: invalid GeoCoord/SRS/WKT specified");
      return StsBadGeo;
    }
    // World file order puts the two rotation terms between the resolutions, Y rotation first, and
    // the origin last.
    geo.setXRes(v[0]);
    geo.setYRot(v[1]);
    geo.setXRot(v[2]);
    geo.setYRes(v[3]);
    geo.setX(v[4]);
    geo.setY(v[5]);
  }
  if (addWKT && removeWKT) {
    std::printf("Error: addWKT and removeWKT can not be used at the same time");
    return StsBadGeo;
  }
  if (addWKT) {
    std::string wkt;
    if ((status = joinedWKT(line, wkt)) != 0) return status;
    geo.setWKT(wkt.c_str());
  }
  // Pixel space with Y pointing up: in an image 100 rows high the first row is at y = 99 and the
  // last at y = 0. A WKT set just above is kept.
  if (removeAffine) geo.set(0.0, double(stage->getHeight()) - 1.0, 1.0, -1.0, 0.0, 0.0);
  if (removeWKT) geo.setWKT(nullptr);

  // Old records go first, in both the editor's form and the other geo tags, so that none is left
  // to contradict the new geo-referencing.
  editor.removeGeoCoord();
  KXIGeoMetadataUtils::removeGeoMetadataTags(db);
  // Pixel space with no WKT is no geo-referencing at all: nothing is recorded, so the
  // image stays implicitly geo-referenced rather than explicitly in pixel space.
  const bool implicit = removeAffine && (geo.getWKT() == nullptr || geo.getWKT()[0] == '\0');
  if (!implicit && editor.setGeoCoord(geo) != 0) {
    std::printf("Error: invalid GeoCoord/SRS/WKT specified");
    return StsBadGeo;
  }
  if (implicit) {
    // Stages that can say so report pixel space as implicit: writers then record none.
    if (auto* overrides = dynamic_cast<KXIOverrideGeoCoordData*>(stage)) return overrides->setDefaultGeoCoord(*stage);
  }
  // Also reached in the implicit case when the stage lacks the override interface; it is then
  // given pixel space as an ordinary geo-referencing.
  return stage->overrideGeoCoord(geo);
}

// Compares against the names the tag table gives for the three lock tags, with case and full
// spelling significant.
bool isLockRecord(const char* name) {
  for (KXIMetadataTag tag : {ZG2_TAG_FILE_IS_LOCKED, ZG2_TAG_KEY, ZG2_TAG_SIGNATURE}) {
    const char* key = KXIMetadataUtils::lookupName(tag);
    if (key != nullptr && std::strcmp(key, name) == 0) return true;
  }
  return false;
}

KX_STATUS removeTags(KXIMetadataDatabase& db, bool locked, KXCmdLine& line) {
  if (!line.isPresent("remove")) return 0;
  int32_t count = 0;
  const char* const* names = line.getStringArray("remove", count);
  for (int32_t i = 0; i < count; ++i) {
    // Without its lock records a locked image could never be decoded again.
    if (locked && isLockRecord(names[i])) {
      std::printf("Error: Unable to remove tag %s\n", names[i]);
      return StsBadParameter;
    }
    const KX_STATUS status = db.remove(names[i]);
    if (status != 0) {
      std::printf("Error: Unable to remove tag %s\n", names[i]);
      return status;
    }
  }
  return 0;
}

}  // namespace

// Applies the edits for both file formats, to the database and the stage together. Tag removal
// comes last, so -remove also acts on records added by the earlier steps: -d A=1 with -r USER::A
// leaves no such record. The first failure stops the chain, and the callers then drop the
// half-edited database without writing.
KX_STATUS doChangeMetadata(const KXFileSpec& input, KXIImageStage* stage, KXIMetadataDatabase& db, KXCmdLine& line,
                           bool locked) {
  KXIMetadataEditor editor(db);
  KX_STATUS status = changeDefines(editor, db, line);
  if (status == 0) status = changeDynamicRange(stage, editor, line);
  if (status == 0) status = changeTransparency(stage, editor, line);
  if (status == 0) status = changeGeo(input, stage, db, editor, line);
  // Either sign of a lock is enough: the reader's own state, or lock records found in the
  // database. The JPEG 2000 path passes false and relies on the second.
  if (status == 0) status = removeTags(db, locked || ZorbelEncrypt::isLocked(db), line);
  if (status != 0) return status;
  db.sort();
  return 0;
}

namespace {

// One Zorbel rewrite: the rewriter on the input, the edit applied through the reader,
// the new file on the replacement's temporary stream.
template <class Rewriter, bool GeoOverride>
KX_STATUS rewriteZorbel(const KXFileSpec& input, ZorbelImageReader* reader, KXCmdLine& line,
                        KXFileReplacer& replacer, Rewriter& rewriter) {
  // The order matters: the database is filled from the initialized rewriter, edited, and handed
  // back before execute. The temporary file is opened only after the edit was accepted, so a
  // refused switch creates none.
  KX_STATUS status = rewriter.initialize();
  if (status != 0) return status;
  KXIMetadataDatabase db;
  if ((status = rewriter.getMetadata(db)) != 0) return status;
  if ((status = doChangeMetadata(input, reader, db, line, reader->isLocked())) != 0) return status;
  if constexpr (GeoOverride) {
    // The edit changed the reader, which is a separate object from the rewriter. The resulting
    // geo-referencing must be carried across, or the rewriter would go on without knowing of it.
    const KXIGeoCoord geo = reader->getGeoCoord();
    rewriter.overrideGeoCoord(&geo);
  }
  if ((status = rewriter.setMetadata(db)) != 0) return status;
  if ((status = replacer.openTemp()) != 0) return status;
  KXIOStreamInf* out = replacer.stream();
  if (out == nullptr) return KX_STS_OutOfMemory;
  return rewriter.execute(*out);
}

// input: the name to read the file by; named: its real name (for the world file beside it).
KX_STATUS processZorbel(const KXFileSpec& input, const KXFileSpec& named, KXCmdLine& line, KXFileReplacer& replacer) {
  int generation = 0;
  bool raster = true;
  KX_STATUS status = ZorbelImageReaderInterface::getZorbelGeneration(input, generation, raster);
  if (status != 0) return status;
  // Generation 4 files are accepted only when they hold raster data.
  if (generation != 2 && generation != 3 && !(generation == 4 && raster)) return StsUnsupported;
  ZorbelImageReader* created = ZorbelImageReader::create();
  if (created == nullptr) return KX_STS_OutOfMemory;
  RC<ZorbelImageReader> reader(created);
  created->release();
  if ((status = reader->initialize(input, false, ZorbelMemoryUsage(1), ZorbelStreamUsage(3))) != 0) return status;
  if (generation == 2) {
    ZG2Editor editor(input, nullptr, nullptr);
    return rewriteZorbel<ZG2Editor, false>(named, reader.get(), line, replacer, editor);
  }
  if (generation == 3) {
    ZG3Optimizer optimizer(input);
    // With this off, a world file comes in only through changeGeo, when -worldFile asks for it.
    optimizer.setReadWorldFile(false);
    return rewriteZorbel<ZG3Optimizer, true>(named, reader.get(), line, replacer, optimizer);
  }
  ZG4Optimizer optimizer(input);
  optimizer.setReadWorldFile(false);
  return rewriteZorbel<ZG4Optimizer, true>(named, reader.get(), line, replacer, optimizer);
}

}  // namespace

KX_STATUS process_meta(const KXFileSpec& input, KXCmdLine& line) {
  KXFileReplacer replacer;
  KX_STATUS status = replacer.prepareKeeping(input);
  if (status == KX_STS_ReplaceNotRegular) {
    // The same status covers a file with several hard links, where a rename would replace one name
    // and leave the others on the old data. The link count picks the matching message.
    if (replacer.linkCount() > 1) {
      std::printf("Error: %s has %u links; not replaced\n", input.utf8(), replacer.linkCount());
    } else {
      std::printf("Error: %s is not a regular file; not replaced\n", input.utf8());
    }
  }
  if (status != 0) return status;
  // Everything below reads the file that was checked, through one descriptor: a path
  // swapped meanwhile changes neither what is read nor (see commit) what is replaced.
  int source = -1;
  if ((status = replacer.openSource(source)) != 0) return status;
  const std::string sourceName = "/proc/self/fd/" + std::to_string(source);
  const KXFileSpec reading(sourceName.c_str());
  try {
    // The format is chosen by the name the user gave, since the /proc name used for reading ends
    // in a descriptor number and has no suffix.
    if (hasSuffix(input.utf8(), "jp2")) {
      // The real path, needed by changeGeo to find the world file; the descriptor name has no
      // neighbours to search.
      const KXFileSpec named = replacer.targetPath();
      status = Amend::rewriteJpeg2000(reading, replacer, setupORG(line),
                                      [&](KXIImageStage* stage, KXIMetadataDatabase& db) {
                                        return doChangeMetadata(named, stage, db, line, false);
                                      });
    } else {
      status = processZorbel(reading, replacer.targetPath(), line, replacer);
    }
  } catch (const KXUtilException& e) {
    // An exception that carries status 0 still has to count as a failure, otherwise the code below
    // would commit an incomplete file. Catching here also lets the descriptor be closed and the
    // replacement abandoned.
    status = e.getStatus() != 0 ? e.getStatus() : 1;
  } catch (const std::bad_alloc&) {
    status = KX_STS_OutOfMemory;
  }
  close(source);
  if (status != 0) {
    replacer.abandon();
    return status;
  }
  status = replacer.commit();
  // By now the new file is in place, so a failed folder sync is a warning and the run still counts
  // as successful.
  if (status == 0 && replacer.folderSyncFailed()) {
    std::printf("Warning: %s was replaced but its folder could not be synced\n", input.utf8());
  }
  return status;
}

int main(int argc, char** argv) {
  KXCmdLine line("zbamend", "simple metadata editor", "simple metadata editor", true);
  declareSwitches(line);
  line.parse(argc, argv);
  KX_STATUS status = 0;
  // Declared at this level because the parser's pointers into the template text are used until
  // process_meta has returned.
  TemplateWords words;
  if (line.isPresent("template")) {
    status = readTemplate(line.getString("template"), words);
    // The count leaves out the closing null pointer. A template holding "-rwl -d a=b" gives five
    // entries, the unused first one and the null included, and 4 is passed.
    if (status == 0) line.parse(int(words.argv.size()) - 1, words.argv.data());
  }
  if (status == 0) {
    const KXFileSpec input(line.getString("file"));
    // Runs after the template has been parsed, so switches from the template are checked too. For
    // other files the -jp2_* switches are not looked at.
    if (hasSuffix(input.utf8(), "jp2")) checkJpeg2000Switches(line);
    // -tempDir is accepted for old scripts: the new file is always made beside the
    // input, so that the final rename never crosses file systems.
    status = process_meta(input, line);
  }
  if (status != 0) std::printf("Error: Changing metadata [%d]\n", int(status));
  std::fflush(stdout);
  // The message above shows the full status, the exit code just its low byte: 50002 is printed
  // whole but exits with 82, as 50002 = 195 * 256 + 82.
  return Amend::exitCodeFor(status);
}
