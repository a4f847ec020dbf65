// zbexport: decodes one scene of a Zorbel, JPEG 2000 or NITF image through the optional
// watermark, dynamic-range and band-select filters into a JPEG, TIFF, GeoTIFF, BMP or raw
// file. Every output (data, BBB header, world
// file) is written beside its target and put in place only when the whole write
// succeeded: a failed or interrupted export leaves earlier files as they were.
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apps/export/BMPImageWriter.h"
#include "apps/export/JpegImageWriter.h"
#include "apps/export/TIFFImageWriter.h"
#include "apps/export/kxi_bandSelectFilter.h"
#include "apps/export/kxi_bbbImageWriter.h"
#include "apps/export/kxi_dynamicRangeFilter.h"
#include "apps/export/kxi_watermarkFilter.h"
#include "apps/framework/kx_toolStartup.h"
#include "apps/framework/zorbel_appHelper.h"
#include "filters/kxi_embeddedImage.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_status.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_openFile.h"
#include "nitf/ImageReader.h"
#include "nitf/NITFReaderManager.h"
#include "readers/JpegImageReader.h"
#include "readers/TIFFXImageReader.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_math.h"
#include "support/kx_stringUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelPasswordDelegate.h"

using namespace Kestrimond;

namespace {

// Pushed by execute when the write throws something other than a KXUtilException. That type
// carries a status of its own, which execute returns as it stands.
constexpr KX_STATUS KX_STS_ErrorDecodingImage = 50806;

// Image coordinates are truncated to 32-bit integers: larger magnitudes cannot name a
// pixel of any image.
constexpr double MaxImageCoordinate = 2147483647.0;

// The export runs in three steps, in this order: addSwitches declares the command line,
// processSwitches turns it into the fields below, and execute builds the chain of image stages and
// writes the file. The fields are the link between the steps. What depends on the image itself,
// such as the size of a whole-image scene, stays open until setScene has a reader to ask.
class MyApp : public ZorbelAppHelper {
public:
  // The numeric order carries meaning. processSwitches accepts an output type by the range JPEG to
  // BMP, and dumpInfo uses the value as an index into its table of names. The three types after
  // BMP can be read but not written. UNKNOWN doubles as "not chosen yet" for m_outputType, so a
  // new output type must go between JPEG and BMP, with a matching entry in the name table.
  enum ImageType : int32_t {
    UNKNOWN = 0,
    JPEG = 1,
    TIFF = 2,
    BIP = 3,
    BIL = 4,
    BSQ = 5,
    GEOTIFF = 6,
    BMP = 7,
    JPEG2000 = 8,
    ZORBEL = 9,
    NITF = 10,
  };

  MyApp()
      : ZorbelAppHelper("zbexport", "zorbel decoder tool",
                        "The zorbeldecoder tool extracts (decodes) a scene from a Zorbel image.", true, true, true) {}

  KX_STATUS addSwitches() override;
  KX_STATUS processSwitches() override;
  KX_STATUS execute() override;

protected:
  // appmain asks this before it opens the log file with truncation. The answer depends on
  // m_inputFile, so it is meaningful once processSwitches has run; before that the empty spec
  // makes it false.
  bool isInputFile(const char* path) const override {
    return path != nullptr && !m_inputFile.empty() && KXFileReplacer::sameFile(KXFileSpec(path), m_inputFile);
  }

private:
  KX_STATUS processSceneSwitches();
  void doOldOutputFormat();
  ImageType getFormat(const KXFileSpec& spec, const char* switchName);
  void checkDistinctFiles();
  KX_STATUS createImageReader(RC<KXIImageStage>& holder);
  KX_STATUS applyPassword(ZorbelImageReader* reader);
  KX_STATUS addWatermark(RC<KXIImageStage>& holder);
  KX_STATUS addDynRange(RC<KXIImageStage>& holder);
  KX_STATUS addBandSelection(RC<KXIImageStage>& holder);
  KX_STATUS setScene(RC<KXIImageStage>& holder, KXIScene& scene);
  KX_STATUS createImageWriter(ImageType type, const KXFileSpec& spec, KXIImageStage* stage,
                              std::unique_ptr<KXIGeoFileImageWriter>& writer);
  void dumpInfo(KXIImageStage& stage, const KXIScene& scene);
  void readPair(const char* name, double& a, double& b);

  KXFileSpec m_inputFile;
  KXFileSpec m_outputFile;
  KXFileSpec m_watermarkFile;
  ImageType m_inputType = UNKNOWN;
  ImageType m_outputType = UNKNOWN;
  // The value 2 sends the scene to the navigator's geo calls with its fractions intact. Other
  // values go to the plain calls, with each number truncated first.
  int m_coordSpace = 0;
  // Tells which of the coordinate pairs below count: 1 is center and size, 2 is two corners, 3 is
  // upper-left and size. 4 stands for the whole image and does not last: setScene rewrites it to 3
  // as soon as the image's dimensions are known.
  int m_sceneMode = 0;
  int8_t m_level = 0;
  // Pairs that were not given stay 0, which lets the range check in processSceneSwitches run over
  // all eight values whatever the mode is.
  double m_cx = 0, m_cy = 0, m_width = 0, m_height = 0, m_ulx = 0, m_uly = 0, m_lrx = 0, m_lry = 0;
  bool m_stripHeightGiven = false;
  uint32_t m_stripHeight = 0;
  bool m_dynRangeGiven = false;
  double m_dynRangeMin = 0, m_dynRangeMax = 0;
  bool m_autoDynRange = false;
  bool m_watermarkGiven = false;
  KXIPosition m_watermarkPosition = KXIPosition(0);
  bool m_quiet = false;
  // The command line's own text, not a copy. Null means that no password was given, which matters
  // once the image turns out to be locked.
  const char* m_password = nullptr;
  // The reader receives a bare pointer to this object, so it is held here rather than in
  // applyPassword: the application object outlives the stages, which are local to execute.
  std::unique_ptr<ZorbelSimplePasswordDelegate> m_passwordDelegate;
  bool m_layersGiven = false;
  uint32_t m_layers = 0;
  bool m_precisionGiven = false;
  uint32_t m_precision = 0;
  KXIEndian m_byteOrder = KXI_ENDIAN_HOST;
  bool m_worldFile = false;
};

KX_STATUS MyApp::addSwitches() {
  KXCmdLine& cmd = *getCmdLine();
  // Runs after appmain has set the version from the constructor's numbers, so 9.1.0 is what
  // remains.
  cmd.setVersionNumbers(9, 1, 0);
  cmd.addString("i", "input", "input file", true);
  cmd.addString("o", "output", "output file", true);
  cmd.addString("watermarkFile", nullptr, "watermark file", false);
  cmd.addString("watermarkPosition", nullptr,
                "position of watermark: CENTER, CENTER_LEFT, CENTER_RIGHT, UPPER_LEFT, UPPER_CENTER, UPPER_RIGHT, "
                "LOWER_LEFT, LOWER_CENTER, LOWER_RIGHT (default)",
                false);
  cmd.addUint("drmin", "dynRangeMin", "minimum dynamic range", false);
  cmd.addUint("drmax", "dynRangeMax", "maximum dynamic range", false);
  cmd.addFlag("drauto", "autoDynRange", "automatic dynamic range adjustment");
  cmd.addFlag("wf", "worldFile", "generate world file");
  cmd.addUint("layers", "qualityLayers", "nuber of quality layers (JP2 only)", false);
  cmd.addUint("sh", "stripHeight", "strip height", false);
  cmd.addString("b", "bandList", "a comma separated list of band to decode (ZG4 only)", false);
  cmd.addFloatArray("ulxy", nullptr, "upper-left of scene (x,y)", false, 2);
  cmd.addFloatArray("lrxy", nullptr, "lower-right of scene (x,y)", false, 2);
  cmd.addFloatArray("cxy", nullptr, "center of scene (x,y)", false, 2);
  cmd.addFloatArray("wh", nullptr, "size of scene (width,height)", false, 2);
  cmd.addSint("s", "scale", "scale of scene", false);
  cmd.addString("coord", "coordspace", "coordinate space of scene: geo | image", false);
  cmd.addString("of", "outputFormat", "output image format", false);
  cmd.addString("if", "inputFormat", "input image format", false);
  cmd.addString("pwd", "password", "password to decode image", false);
  // The password never appears in anything the tool prints.
  cmd.setSecret("pwd");
  cmd.addString("endian", nullptr, "endianness (BBB output only): host | little | big", false);
  cmd.addUint("prec", "precision", "bits of precision in output (JP2 only)", false);
  cmd.addFlag("jpg", "jpeg", "output is JPEG");
  cmd.setUndocumented("jpg");
  cmd.addFlag("tif", "tiff", "output is TIFF");
  cmd.setUndocumented("tif");
  cmd.addFlag("tifg", "geotiff", "output is GeoTIFF");
  cmd.setUndocumented("tifg");
  cmd.addFlag("bmp", nullptr, "output is BMP");
  cmd.setUndocumented("bmp");
  cmd.addFlag("bip", nullptr, "output is BIP");
  cmd.setUndocumented("bip");
  cmd.addFlag("bsq", nullptr, "output is BSQ");
  cmd.addFlag("raw", nullptr, "output is RAW (same as BIP)");
  cmd.setUndocumented("raw");
  cmd.addFlag("testSceneA", nullptr, "set scene to be scale=icon, center, 509x521");
  cmd.setUndocumented("testSceneA");
  cmd.addFlag("testSceneB", nullptr, "set scene to be scale=icon-2, center, 509x521");
  cmd.setUndocumented("testSceneB");
  cmd.addFlag("testSceneC", nullptr, "set scene to be scale=0, center, 509x521");
  cmd.setUndocumented("testSceneC");
  return KX_STS_Success;
}

// Checks combinations of switches and stores the result without opening an image. The code counts
// on usageError not returning: the lines after each check assume that it held. The scene switches
// are settled before the formats, so with several mistakes on one command line the scene error is
// the one reported.
KX_STATUS MyApp::processSwitches() {
  KXCmdLine& cmd = *getCmdLine();
  m_quiet = cmd.isPresent("quiet");
  m_inputFile = KXFileSpec(cmd.getString("input"));
  m_outputFile = KXFileSpec(cmd.getString("output"));

  const bool hasMin = cmd.isPresent("dynRangeMin"), hasMax = cmd.isPresent("dynRangeMax");
  if (hasMin || hasMax) {
    // addDynRange builds a low and a high pixel together, so half a range is of no use: -drmin 100
    // alone ends the run instead of being paired with a default maximum.
    if (!hasMin || !hasMax) cmd.usageError("-drmin and -drmax must both be specified");
    m_dynRangeMin = cmd.getUint("dynRangeMin");
    m_dynRangeMax = cmd.getUint("dynRangeMax");
    m_dynRangeGiven = true;
  }
  m_autoDynRange = cmd.isPresent("autoDynRange");
  if (m_autoDynRange && m_dynRangeGiven) cmd.usageError("-drauto is incompatible with -drmin/-drmax");

  if (cmd.isPresent("stripHeight")) {
    m_stripHeightGiven = true;
    m_stripHeight = cmd.getUint("stripHeight");
  }

  if (cmd.isPresent("watermarkFile")) {
    m_watermarkFile = KXFileSpec(cmd.getString("watermarkFile"));
    m_watermarkGiven = true;
    // The default holds unless -watermarkPosition replaces it just below.
    m_watermarkPosition = KXI_POSITION_LOWER_RIGHT;
  }
  if (cmd.isPresent("watermarkPosition")) {
    if (!m_watermarkGiven) cmd.usageError("use of -watermarkPosition requires -watermarkFile");
    static const struct {
      const char* name;
      KXIPosition position;
    } positions[] = {{"UPPER_LEFT", KXI_POSITION_UPPER_LEFT},     {"UPPER_CENTER", KXI_POSITION_UPPER_CENTER},
                     {"UPPER_RIGHT", KXI_POSITION_UPPER_RIGHT},   {"LOWER_LEFT", KXI_POSITION_LOWER_LEFT},
                     {"LOWER_CENTER", KXI_POSITION_LOWER_CENTER}, {"LOWER_RIGHT", KXI_POSITION_LOWER_RIGHT},
                     {"CENTER_LEFT", KXI_POSITION_CENTER_LEFT},   {"CENTER", KXI_POSITION_CENTER},
                     {"CENTER_RIGHT", KXI_POSITION_CENTER_RIGHT}};
    const char* name = cmd.getString("watermarkPosition");
    bool found = false;
    for (const auto& p : positions) {
      // Whole names are compared without regard to case: center_left matches CENTER_LEFT, while
      // LEFT alone matches nothing.
      if (KXStringUtils::compare_no_case(name, p.name) == 0) {
        m_watermarkPosition = p.position;
        found = true;
        break;
      }
    }
    if (!found) return KXUtilStatusData::push(KX_STS_UnreachableCode);
  }

  KX_STATUS status = processSceneSwitches();
  if (status != KX_STS_Success) return status;

  m_password = cmd.getString("password");
  if (cmd.isPresent("qualityLayers")) {
    m_layersGiven = true;
    m_layers = cmd.getUint("qualityLayers");
  }

  // getFormat knows input and output formats alike, so the caller has to narrow its answer. An
  // input named scene.tif is recognized as TIFF and then refused here, because the image to decode
  // must be JPEG 2000, Zorbel or NITF.
  m_inputType = getFormat(m_inputFile, "inputFormat");
  if (m_inputType != JPEG2000 && m_inputType != ZORBEL && m_inputType != NITF)
    cmd.usageError("input format not supported");
  // The format flags go first and win: once one of them has set m_outputType, neither -of nor the
  // suffix of the output file is consulted.
  doOldOutputFormat();
  if (m_outputType == UNKNOWN) m_outputType = getFormat(m_outputFile, "outputFormat");
  if (m_outputType < JPEG || m_outputType > BMP) cmd.usageError("output format not supported");

  if (cmd.isPresent("precision")) {
    m_precisionGiven = true;
    m_precision = cmd.getUint("precision");
  }
  return KX_STS_Success;
}

// Leaves a and b untouched when the switch holds no pair of values, so the caller keeps the zeros
// the fields start with. The finite check comes before the assignment because later comparisons,
// such as the 32-bit limit, would let an undefined number through.
void MyApp::readPair(const char* name, double& a, double& b) {
  int32_t count = 0;
  const double* values = getCmdLine()->getFloatArray(name, count);
  if (values == nullptr || count != 2) return;
  // Infinite or undefined numbers describe no scene.
  if (!std::isfinite(values[0]) || !std::isfinite(values[1]))
    getCmdLine()->usageError("invalid scene: -%s needs finite numbers", name);
  a = values[0];
  b = values[1];
}

// Reduces the scene switches to a mode, a coordinate space, a level and the numbers that go with
// them. The numbers are still as typed: truncation, and the conversion to an actual scene, wait
// for setScene.
KX_STATUS MyApp::processSceneSwitches() {
  KXCmdLine& cmd = *getCmdLine();
  const bool A = cmd.isPresent("ulxy"), B = cmd.isPresent("lrxy"), C = cmd.isPresent("cxy"), D = cmd.isPresent("wh");
  const bool T = cmd.isPresent("testSceneA") || cmd.isPresent("testSceneB") || cmd.isPresent("testSceneC");
  // Without a scene switch the whole image is exported. -scale is still honored, since the level
  // is read further down in either case, but -coord is refused because there are no coordinates
  // for it to qualify.
  if (!A && !B && !C && !D && !T) {
    if (cmd.isPresent("coordspace")) cmd.usageError("-coord only valid whene scene specified");
    m_coordSpace = 1;
    m_sceneMode = 4;
  } else {
    m_coordSpace = 1;
    // Exactly one complete description is accepted. -ulxy with -wh gives mode 3, while -ulxy,
    // -lrxy and -wh together match none of the pairs and are refused, as the third could
    // contradict the other two. A test scene alone takes mode 1, and its center and size are
    // filled in by setScene.
    if (A && B && !C && !D) m_sceneMode = 2;
    else if (A && D && !B && !C) m_sceneMode = 3;
    else if (C && D && !A && !B) m_sceneMode = 1;
    else if (T) m_sceneMode = 1;
    else cmd.usageError("invalid scene: must use '-ulxy -lrxy' or '-ulxy -wh' or '-cxy -wh'");
  }
  if (A) readPair("ulxy", m_ulx, m_uly);
  if (B) readPair("lrxy", m_lrx, m_lry);
  if (C) readPair("cxy", m_cx, m_cy);
  if (D) {
    readPair("wh", m_width, m_height);
    // Also catches a pair that readPair did not store, since both sizes start at 0.
    if (!(m_width > 0) || !(m_height > 0)) cmd.usageError("invalid scene: width and height must be greater than 0");
  }

  m_level = 0;
  if (cmd.isPresent("scale")) {
    // The level is held in 8 bits: anything else would silently become another level.
    const int32_t scale = cmd.getSint("scale");
    if (scale < -128 || scale > 127) cmd.usageError("invalid scale: %d (must lie between -128 and 127)", int(scale));
    m_level = int8_t(scale);
  }

  if (cmd.isPresent("coordspace")) {
    const char* space = cmd.getString("coordspace");
    if (std::strcmp(space, "geo") == 0) m_coordSpace = 2;
    else if (std::strcmp(space, "image") == 0) m_coordSpace = 1;
    else if (std::strcmp(space, "resrel") == 0) m_coordSpace = 3;
    else cmd.usageError("invalid coordinate space: %s", space);
  }
  // Image coordinates are truncated to integers: each must fit 32 bits.
  if (m_coordSpace != 2) {
    // The limit is exclusive and one above the largest integer because the fraction is dropped
    // later: 2147483647.5 passes and becomes 2147483647, while 2147483648 is refused. The test is
    // symmetric, so -2147483648 is refused as well. Geo coordinates skip it because they are not
    // truncated.
    for (double v : {m_ulx, m_uly, m_lrx, m_lry, m_cx, m_cy, m_width, m_height})
      if (std::fabs(v) >= MaxImageCoordinate + 1.0)
        cmd.usageError("invalid scene: image coordinates must lie within 32-bit integers");
  }

  m_worldFile = cmd.isPresent("worldFile");

  if (cmd.isPresent("endian")) {
    const char* endian = cmd.getString("endian");
    // These words, like those of -coord, must match in lower case exactly, unlike format names and
    // watermark positions.
    if (std::strcmp(endian, "host") == 0) m_byteOrder = KXI_ENDIAN_HOST;
    else if (std::strcmp(endian, "big") == 0) m_byteOrder = KXI_ENDIAN_BIG;
    else if (std::strcmp(endian, "little") == 0) m_byteOrder = KXI_ENDIAN_LITTLE;
    else cmd.usageError("invalid endian setting: %s", endian);
  }
  return KX_STS_Success;
}

// Maps the separate format flags to m_outputType, which must still be UNKNOWN on entry. A second
// flag is an error even if it means the same format: -bip sets BIP, and -raw, also BIP, then finds
// the type already chosen.
void MyApp::doOldOutputFormat() {
  static const struct {
    const char* name;
    ImageType type;
  } flags[] = {{"jpeg", JPEG}, {"tiff", TIFF}, {"bmp", BMP}, {"geotiff", GEOTIFF}, {"bip", BIP}, {"bsq", BSQ}, {"raw", BIP}};
  for (const auto& flag : flags) {
    if (!getCmdLine()->isPresent(flag.name)) continue;
    if (m_outputType != UNKNOWN) getCmdLine()->usageError("more than one output image format specified");
    m_outputType = flag.type;
  }
}

// An explicit switch beats the file's suffix, so data.bin can be written with -of tif. Neither a
// key nor a match gives UNKNOWN, which the range and equality checks in processSwitches turn into
// a usage error. Several keys share a type: bbb, bip and raw all mean BIP.
MyApp::ImageType MyApp::getFormat(const KXFileSpec& spec, const char* switchName) {
  const char* key = getCmdLine()->isPresent(switchName) ? getCmdLine()->getString(switchName) : spec.getSuffix();
  if (key == nullptr) return UNKNOWN;
  static const struct {
    const char* key;
    ImageType type;
  } keys[] = {{"tif", TIFF},   {"tiff", TIFF},   {"tifw", TIFF}, {"tifg", GEOTIFF}, {"geotiff", GEOTIFF},
              {"jpg", JPEG},   {"jpeg", JPEG},   {"bbb", BIP},   {"bip", BIP},      {"bil", BIL},
              {"bsq", BSQ},    {"raw", BIP},     {"bmp", BMP},   {"jp2", JPEG2000}, {"zbl", ZORBEL},
              {"zg2", ZORBEL}, {"zg3", ZORBEL},  {"ntf", NITF},  {"nsf", NITF}};
  for (const auto& entry : keys)
    if (KXStringUtils::compare_no_case(key, entry.key) == 0) return entry.type;
  return UNKNOWN;
}

// The files an export writes are never one another, the input or the watermark: a
// replacement of one of them would destroy what the export reads or just wrote.
void MyApp::checkDistinctFiles() {
  // Lists what the writer will produce: the data file, the header that accompanies the three raw
  // layouts, and the world file if one was asked for. A writer that produces a further file needs
  // an entry here to be covered by the check.
  std::vector<KXFileSpec> written{m_outputFile};
  if (m_outputType == BIP || m_outputType == BIL || m_outputType == BSQ)
    written.push_back(KXIBBBImageWriter::headerSpec(m_outputFile));
  if (m_worldFile) {
    KXFileSpec world;
    // A missing world file name is not reported here. The status is cleared because execute asks
    // for the same name right after this check and returns the failure from there.
    if (KXIGeoCoord::getWorldFileName(m_outputFile, world) == KX_STS_Success) written.push_back(world);
    else KXUtilStatusData::clear();
  }
  for (size_t i = 0; i < written.size(); ++i) {
    bool clash = KXFileReplacer::sameFile(written[i], m_inputFile) ||
                 (m_watermarkGiven && KXFileReplacer::sameFile(written[i], m_watermarkFile));
    // Comparing with earlier entries is enough to meet every pair once: with three files the pairs
    // are 1-0, 2-0 and 2-1.
    for (size_t k = 0; k < i; ++k) clash = clash || KXFileReplacer::sameFile(written[i], written[k]);
    if (clash)
      getCmdLine()->usageError("output file %s clashes with the input, the watermark or another output",
                               written[i].utf8());
  }
}

// A password given for an image that is not locked is ignored. For a locked one without a
// password, error ends the program, so the delegate below is built from a real text.
KX_STATUS MyApp::applyPassword(ZorbelImageReader* reader) {
  if (!reader->isLocked()) return KX_STS_Success;
  if (m_password == nullptr) error("image is locked: supply password with -pwd option");
  m_passwordDelegate.reset(new (std::nothrow) ZorbelSimplePasswordDelegate(m_password));
  if (m_passwordDelegate == nullptr) return KX_STS_Failure;
  reader->setPasswordDelegate(m_passwordDelegate.get());
  return KX_STS_Success;
}

// Assigns holder just on success, so after a failure the caller's stage is unchanged. The reader
// becomes the first link of the chain that the add functions extend.
KX_STATUS MyApp::createImageReader(RC<KXIImageStage>& holder) {
  switch (m_inputType) {
    case ZORBEL: {
      ZorbelImageReader* reader = ZorbelImageReader::create();
      if (reader == nullptr) return KX_STS_OutOfMemory;
      // The reader is created with one reference. keep takes a second and release drops the first,
      // which leaves keep as the owner: each return below, failed or not, then frees the reader
      // unless holder has taken it over. The filters further down follow the same pattern.
      RC<KXIImageStage> keep(reader);
      reader->release();
      KX_STATUS status = reader->initialize(m_inputFile, true, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE);
      if (status == KX_STS_Success) status = applyPassword(reader);
      if (status == KX_STS_Success) holder = keep;
      return status;
    }
    case JPEG2000: {
      RC<JPCReader> reader;
      KX_STATUS status = j2kOpenFileReader(m_inputFile, true, reader);
      if (status != KX_STS_Success) return status;
      RC<KXIImageStage> keep(reader.get());
      // Values beyond what the codestream can hold are the reader's to refuse.
      if (m_layersGiven) status = reader->setParameter_Layers(uint16_t(std::min<uint32_t>(m_layers, 0xFFFF)));
      if (status == KX_STS_Success && m_precisionGiven)
        status = reader->setParameter_Precision(uint8_t(std::min<uint32_t>(m_precision, 0xFF)));
      if (status == KX_STS_Success) holder = keep;
      return status;
    }
    case NITF: {
      NITFReaderManager* manager = NITFReaderManager::create();
      if (manager == nullptr) return KX_STS_OutOfMemory;
      KX_STATUS status = manager->initialize(m_inputFile, true);
      // 1-based; a text without digits (or a number no segment can have) asks for
      // segment 0, which the manager refuses.
      uint32_t number = 1;
      // The environment chooses the image segment, with 1 as the default when the variable is
      // unset. "3" gives 3 and "3abc" also gives 3, since the conversion stops at the first
      // non-digit, while "-2" and an overflowing number give 0.
      if (const char* text = std::getenv("KX_NITF_IMAGENUM")) {
        errno = 0;
        const long value = std::strtol(text, nullptr, 10);
        number = errno == 0 && value > 0 && value <= long(UINT32_MAX) ? uint32_t(value) : 0;
      }
      Nitf::ImageReader* reader = nullptr;
      if (status == KX_STS_Success) status = manager->createReader(reader, number);
      // The reader keeps the manager alive; the creation reference goes.
      manager->release();
      // A failed createReader may still have set the pointer, so the reference is dropped here. If
      // initialize failed, no reader was requested and the pointer is null.
      if (status != KX_STS_Success) {
        if (reader != nullptr) reader->release();
        return status;
      }
      // The order matters: holder takes its reference before the creation reference goes,
      // otherwise the reader could be destroyed between the two lines.
      holder = reader;
      reader->release();
      return KX_STS_Success;
    }
    default:
      return KX_STS_Failure;
  }
}

// Puts the watermark on top of the current stage and makes the result the new end of the chain. It
// runs before the dynamic-range and band filters, so the mark passes through both of them together
// with the image.
KX_STATUS MyApp::addWatermark(RC<KXIImageStage>& holder) {
  if (!m_watermarkGiven) return KX_STS_Success;
  if (!KXFileUtils::fileExists(m_watermarkFile)) error("watermark file %s not found", m_watermarkFile.utf8());
  const char* suffix = m_watermarkFile.getSuffix();
  RC<KXIImageStage> mark;
  KX_STATUS status = KX_STS_Success;
  if (KXStringUtils::compare_no_case(suffix, "jpeg") == 0 || KXStringUtils::compare_no_case(suffix, "jpg") == 0) {
    JpegImageReader* reader = JpegImageReader::create();
    if (reader == nullptr) return KX_STS_OutOfMemory;
    // The reference is handed to mark before initialize runs, so a file that cannot be read does
    // not leak its reader.
    mark = reader;
    reader->release();
    status = reader->initialize(m_watermarkFile, true);
  } else if (KXStringUtils::compare_no_case(suffix, "tif") == 0 ||
             KXStringUtils::compare_no_case(suffix, "tiff") == 0) {
    TIFFImageReader* reader = TIFFImageReader::create();
    if (reader == nullptr) return KX_STS_OutOfMemory;
    mark = reader;
    reader->release();
    status = reader->initialize(m_watermarkFile, true);
  } else {
    error("file %s is not a valid Watermark file", m_watermarkFile.utf8());
  }
  if (status != KX_STS_Success) return status;
  KXIWatermarkFilter* filter = KXIWatermarkFilter::create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  RC<KXIImageStage> keep(filter);
  filter->release();
  // The filter is given bare pointers, while mark goes out of scope on return and holder is
  // pointed at the filter. The chain relies on the filter keeping its two inputs alive.
  status = filter->initialize(holder.get(), mark.get(), m_watermarkPosition, 0);
  if (status == KX_STS_Success) holder = keep;
  return status;
}

// Does nothing unless a range was given or -drauto is set. The automatic case passes no limits to
// the filter. Otherwise two pixels shaped like those of the current stage carry the minimum and
// maximum, the same value in each sample.
KX_STATUS MyApp::addDynRange(RC<KXIImageStage>& holder) {
  if (!m_autoDynRange && !m_dynRangeGiven) return KX_STS_Success;
  KXIDynamicRangeFilter* filter = KXIDynamicRangeFilter::create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  RC<KXIImageStage> keep(filter);
  filter->release();
  KX_STATUS status = KX_STS_Success;
  try {
    if (m_autoDynRange) {
      status = filter->initialize(holder.get(), nullptr, nullptr, KXI_DATATYPE_INVALID);
    } else {
      KXIPixel lo(holder->getPixelProps()), hi(holder->getPixelProps());
      lo.setSampleValuesFromDouble(m_dynRangeMin);
      hi.setSampleValuesFromDouble(m_dynRangeMax);
      status = filter->initialize(holder.get(), &lo, &hi, KXI_DATATYPE_INVALID);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  if (status == KX_STS_Success) holder = keep;
  return status;
}

// Parses the list and puts a filter over the chain that delivers those bands. Order and repeats
// are kept as typed: "2,0,0" requests three bands, with band 2 first.
KX_STATUS MyApp::addBandSelection(RC<KXIImageStage>& holder) {
  if (!getCmdLine()->isPresent("bandList")) return KX_STS_Success;
  const char* text = getCmdLine()->getString("bandList");
  std::vector<uint16_t> bands;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    // Each pass consumes one number and at most one comma. In "1,,2" the second pass starts at a
    // comma, finds no digits and leaves end at p, which is refused. errno is cleared first because
    // strtol sets it on overflow but does not reset it on success.
    const long value = std::strtol(p, &end, 10);
    // Band numbers are 16-bit, and so is their count: larger ones are no band list.
    if (end == p || errno == ERANGE || value < 0 || value > 65535 || bands.size() >= 65535)
      getCmdLine()->usageError("bad bandList foramt");
    bands.push_back(uint16_t(value));
    p = end;
    if (*p == ',') ++p;
  }
  if (bands.empty()) getCmdLine()->usageError("bad bandList foramt");
  KXIBandSelectFilter* filter = KXIBandSelectFilter::create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  RC<KXIImageStage> keep(filter);
  filter->release();
  KX_STATUS status = KX_STS_Success;
  try {
    // This pixel is built to learn the color space that the chosen bands form together, which the
    // filter needs for its output. A KXUtilException from it, or from the filter, becomes an
    // ordinary status.
    const KXIPixel selected(holder->getPixelProps(), bands.data(), uint16_t(bands.size()));
    status = filter->initialize(holder.get(), bands.data(), uint16_t(bands.size()), selected.getColorSpace());
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  if (status == KX_STS_Success) holder = keep;
  return status;
}

// Turns the stored switches into a scene of the finished chain. It needs the chain complete,
// because sizes and magnifications come from the stage. If the scene reaches outside the image,
// holder is replaced by a canvas and the scene is rewritten to match, so the caller must use both
// results together.
KX_STATUS MyApp::setScene(RC<KXIImageStage>& holder, KXIScene& scene) {
  KXIImageStage& stage = *holder;
  KX_STATUS status = KX_STS_Success;
  if (m_sceneMode == 4) {
    uint32_t w = 0, h = 0;
    status = stage.getDimsAtMag(KXMath::levelToMag(m_level), w, h);
    if (status != KX_STS_Success) return status;
    // The whole image is rewritten as an ordinary upper-left and size request in image
    // coordinates, starting at 0,0 and covering the dimensions at the chosen level. The code below
    // then needs no case for mode 4.
    m_sceneMode = 3;
    m_coordSpace = 1;
    m_ulx = m_uly = 0;
    m_width = w;
    m_height = h;
  }
  KXCmdLine& cmd = *getCmdLine();
  const bool testA = cmd.isPresent("testSceneA"), testB = cmd.isPresent("testSceneB"), testC = cmd.isPresent("testSceneC");
  if (testA || testB || testC) {
    const int32_t iconLevel = KXMath::magToLevel(stage.getMinMagnification());
    // The level of the smallest magnification is clamped to the 8 bits of m_level. Test scene B
    // takes the level two below it, and 0 if there are not two to go down: an icon level of 5
    // gives 3, and 1 gives 0.
    if (testA) m_level = int8_t(std::max(-128, std::min(127, int(iconLevel))));
    else if (testB) m_level = int8_t(iconLevel >= 2 ? std::min(127, int(iconLevel - 2)) : 0);
    else m_level = 0;
    m_cx = 0.5 * stage.getWidth();
    m_cy = 0.5 * stage.getHeight();
    m_width = 509;
    m_height = 521;
  }
  const double mag = KXMath::levelToMag(m_level);
  KXINavigator navigator(stage);
  if (m_coordSpace == 2) {
    if (m_sceneMode == 2) status = navigator.setSceneAsGeoULLR(m_ulx, m_uly, m_lrx, m_lry, mag);
    else if (m_sceneMode == 3) status = navigator.setSceneAsGeoULWH(m_ulx, m_uly, m_width, m_height, mag);
    else status = navigator.setSceneAsGeoCWH(m_cx, m_cy, m_width, m_height, mag);
  } else {
    // Truncation goes toward zero: 10.9 becomes 10 and -0.5 becomes 0.
    auto t = [](double v) { return std::trunc(v); };
    if (m_sceneMode == 2) status = navigator.setSceneAsULLR(t(m_ulx), t(m_uly), t(m_lrx), t(m_lry), mag);
    else if (m_sceneMode == 3) status = navigator.setSceneAsULWH(t(m_ulx), t(m_uly), t(m_width), t(m_height), mag);
    else status = navigator.setSceneAsCWH(t(m_cx), t(m_cy), t(m_width), t(m_height), mag);
  }
  if (status != KX_STS_Success) return status;
  scene = navigator.getScene();
  uint32_t W = 0, H = 0;
  // The limits are taken at the scene's own magnification, so that they are in the same units as
  // its position and size.
  status = stage.getDimsAtMag(scene.getMag(), W, H);
  if (status != KX_STS_Success) return status;
  // A width of 0.5 passes the switch check but truncates to 0, and is refused here at the latest.
  // The finite checks guard the bounds test and the canvas arithmetic that follow.
  if (!std::isfinite(scene.getX()) || !std::isfinite(scene.getY()) || !std::isfinite(scene.getWidth()) ||
      !std::isfinite(scene.getHeight()) || !(scene.getWidth() > 0) || !(scene.getHeight() > 0))
    return KXUtilStatusData::push(KX_STS_InvalidScene);
  // Touching the far edge counts as inside: x 900 with width 100 fits an image 1000 wide and needs
  // no canvas.
  if (scene.getX() >= 0 && scene.getY() >= 0 && scene.getX() + scene.getWidth() <= W &&
      scene.getY() + scene.getHeight() <= H)
    return KX_STS_Success;

  // The scene leaves the image: the image is placed on a canvas of the scene's size.
  // Sizes and positions are full-resolution pixels, computed wide: a canvas beyond
  // 32-bit sizes is an overflow, never a wrapped small one.
  const double f = 1.0 / scene.getMag();
  // Example: at magnification 0.5, a scene at x -10 with width 100 gives f = 2, a canvas 200 wide
  // and xPos 20, so the image starts 20 full-resolution pixels into the canvas. A scene starting
  // at x 30 gives xPos -60, which cuts off the image's left part. Rounding up keeps the canvas
  // from being smaller than the scene.
  const double canvasWidth = std::ceil(scene.getWidth() * f), canvasHeight = std::ceil(scene.getHeight() * f);
  const double xPos = -(scene.getX() * f), yPos = -(scene.getY() * f);
  // Written as negated comparisons so that an undefined number fails too. The check must precede
  // the casts to unsigned below.
  if (!(canvasWidth <= MaxImageCoordinate) || !(canvasHeight <= MaxImageCoordinate) ||
      !(std::fabs(xPos) <= MaxImageCoordinate) || !(std::fabs(yPos) <= MaxImageCoordinate))
    return KXUtilStatusData::push(KX_STS_IntegerOverflow);
  KXIEmbeddedImage* embedded = KXIEmbeddedImage::create();
  if (embedded == nullptr) return KX_STS_OutOfMemory;
  RC<KXIImageStage> keep(embedded);
  embedded->release();
  // The canvas takes its background and no-data pixels from the image it surrounds.
  status = embedded->initialize(&stage, unsigned(canvasWidth), unsigned(canvasHeight), xPos, yPos,
                                stage.getBackgroundPixel(), stage.getNoDataPixel(), KXIEmbeddedImage::ALPHA_NONE);
  if (status != KX_STS_Success) return status;
  // From here on the local stage reference may no longer be backed by holder, so it must not be
  // used after this assignment.
  holder = keep;
  // The canvas was sized to the scene, so the scene now starts at its origin. Size and
  // magnification stay the same.
  scene = KXIScene(0, 0, scene.getWidth(), scene.getHeight(), scene.getMag());
  return KX_STS_Success;
}

// Builds the writer for a format over the last stage of the chain. Each case does the setup
// peculiar to its format, and the output name and world file setting common to all follow once.
// The writer is stored before the null check, so the caller's pointer owns it on each path.
KX_STATUS MyApp::createImageWriter(ImageType type, const KXFileSpec& spec, KXIImageStage* stage,
                                   std::unique_ptr<KXIGeoFileImageWriter>& writer) {
  KX_STATUS status = KX_STS_Success;
  switch (type) {
    case JPEG: {
      auto* jpeg = new (std::nothrow) JpegImageWriter();
      writer.reset(jpeg);
      if (jpeg == nullptr) return KX_STS_Failure;
      status = jpeg->initialize(stage, 0, 0);
      break;
    }
    case TIFF:
    case GEOTIFF: {
      // Both kinds share one path because the GeoTIFF writer is handled through the TIFF writer's
      // type. Big TIFF is allowed for either.
      TIFFImageWriter* tiff = type == TIFF ? new (std::nothrow) TIFFImageWriter(false) : new (std::nothrow) GeoTIFFImageWriter();
      writer.reset(tiff);
      if (tiff == nullptr) return KX_STS_Failure;
      status = tiff->initialize(stage);
      tiff->setAllowWritingBigTIFF(true);
      break;
    }
    case BIP:
    case BIL:
    case BSQ: {
      auto* raw = new (std::nothrow) KXIBBBImageWriter();
      writer.reset(raw);
      if (raw == nullptr) return KX_STS_Failure;
      status = raw->initialize(stage);
      // The raw formats alone use -endian. Other output types ignore the setting without a
      // message.
      raw->setByteOrder(m_byteOrder);
      raw->setLayout(type == BIP ? KXI_LAYOUT_BIP : type == BIL ? KXI_LAYOUT_BIL : KXI_LAYOUT_BSQ);
      break;
    }
    case BMP: {
      auto* bmp = new (std::nothrow) BMPImageWriter();
      writer.reset(bmp);
      if (bmp == nullptr) return KX_STS_Failure;
      status = bmp->initialize(stage);
      break;
    }
    default:
      // processSwitches admits just the types from JPEG to BMP, and each of those has a case
      // above.
      error("invalid output format");
  }
  if (status != KX_STS_Success) return status;
  status = writer->setOutputFileSpec(spec);
  if (status == KX_STS_Success) writer->setWriteWorldFile(m_worldFile);
  return status;
}

// Prints through output, so -quiet hides the report on the screen while a log file still receives
// it.
void MyApp::dumpInfo(KXIImageStage& stage, const KXIScene& scene) {
  const KXIGeoCoord& geo = stage.getGeoCoord();
  output("\n");
  output("\ninput:\n");
  output("  width:         %d\n", int(stage.getWidth()));
  output("  height:        %d\n", int(stage.getHeight()));
  output("  upper-left X:  %f\n", geo.getX());
  output("  upper-left Y:  %f\n", geo.getY());
  output("  X scale:       %f\n", geo.getXRes());
  output("  Y scale:       %f\n", geo.getYRes());
  const KXIGeoCoord out = geo.getGeoCoordForScene(scene);
  output("\noutput:\n");
  output("  width:         %d\n", scene.getNumCols());
  output("  height:        %d\n", scene.getNumRows());
  output("  upper-left X:  %f\n", out.getX());
  output("  upper-left Y:  %f\n", out.getY());
  output("  X scale:       %f\n", out.getXRes());
  output("  Y scale:       %f\n", out.getYRes());
  // Indexed by ImageType, so the entries must stay in the order of the enum from UNKNOWN to BMP.
  static const char* const names[] = {"UNKNOWN", "JPEG", "TIFF", "BIP", "BIL", "BSQ", "GeoTIFF", "BMP"};
  output("  format:        %s\n", m_outputType >= JPEG && m_outputType <= BMP ? names[m_outputType] : names[0]);
}

// Existence and name clashes are checked first, before any stage is opened. Then the chain is
// built in a fixed order: reader, watermark, dynamic range, band selection, scene. Each link reads
// from the one before, and the writer pulls the pixels through the last. A failure anywhere skips
// the remaining steps and comes back as a status for main to report.
KX_STATUS MyApp::execute() {
  if (!KXFileUtils::fileExists(m_inputFile)) error("file %s not found\n", m_inputFile.utf8());
  checkDistinctFiles();
  if (m_worldFile) {
    // A world file needs a name of its own, settled before anything is read or written.
    KXFileSpec world;
    const KX_STATUS status = KXIGeoCoord::getWorldFileName(m_outputFile, world);
    if (status != KX_STS_Success) return status;
  }
  RC<KXIImageStage> holder;
  KX_STATUS status = createImageReader(holder);
  if (status == KX_STS_Success) status = addWatermark(holder);
  if (status == KX_STS_Success) status = addDynRange(holder);
  if (status == KX_STS_Success) status = addBandSelection(holder);
  if (status != KX_STS_Success) return status;
  // setScene may replace holder with a canvas. This second reference keeps the chain as it was
  // before, so that dumpInfo prints the image's own size as the input size.
  RC<KXIImageStage> input = holder;

  KXIScene scene;
  status = setScene(holder, scene);
  if (status != KX_STS_Success) return status;
  // Set after setScene, because the delegates belong on whichever stage ends up last in the chain.
  holder->setProgressDelegate(getProgressDelegate());
  holder->setInterruptDelegate(getInterruptDelegate());

  std::unique_ptr<KXIGeoFileImageWriter> writer;
  status = createImageWriter(m_outputType, m_outputFile, holder.get(), writer);
  if (status != KX_STS_Success) return status;
  // Writers poll the interrupt before each strip: an abort stops the write cleanly.
  writer->setInterruptDelegate(getInterruptDelegate());
  if (m_stripHeightGiven) writer->setStripHeight(m_stripHeight);
  dumpInfo(*input, scene);
  try {
    // Decoding happens during this call. Exceptions are turned into a status here, so a failed
    // write ends through the same return as other failures, after the writer has been destroyed.
    status = writer->write(scene);
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (...) {
    status = KXUtilStatusData::push(KX_STS_ErrorDecodingImage);
  }
  // A failed write has removed whatever it created and left existing files alone.
  writer.reset();
  return status;
}

}  // namespace

// The locale is set before the application object exists, so that formatting follows the user's
// environment from the start. The presence of KX_NO_SETLOCALE is what counts, even with an empty
// value, and its notice bypasses output, so neither -quiet nor the log affects it.
int main(int argc, char** argv) {
  if (std::getenv("KX_NO_SETLOCALE") != nullptr) std::printf("[setlocale() not used]\n");
  else setlocale(LC_ALL, "");
  // argc can be 0, in which case there is no program name to pass on.
  kxSetUpToolEnvironment(argc > 0 ? argv[0] : nullptr, false);
  MyApp app;
  return app.main(argc, argv);
}
