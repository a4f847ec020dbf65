// zbprobe: opens one image of any supported format and reports on it: properties,
// geo-referencing, format details and the sections chosen by switches. Pixels are
// decoded only for -statistics. Side files it writes (world file, .aux) are made in a
// scratch folder beside their target and renamed into place once complete, and never
// replace the input.
#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "apps/framework/kx_toolStartup.h"
#include "apps/framework/kx_appHelper.h"
#include "apps/framework/kxi_imageCreator.h"
#include "apps/framework/kxi_imageFormat.h"
#include "apps/framework/zorbel_appHelper2.h"
#include "filters/kxi_mosaicFilter.h"
#include "filters/kxi_rTree.h"
#include "filters/kxi_statisticsFilter.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_image.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_nullWriter.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_utils.h"
#include "j2k/JPCReader.h"
#include "j2k/j2k_support.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "nitf/ImageReader.h"
#include "nitf/ImageSegment.h"
#include "nitf/NITFReaderManager.h"
#include "readers/GDALWrite.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioStdioStream.h"
#include "support/kx_math.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataDumper.h"
#include "support/kxi_metadataEditor.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZG3SingleImageReader.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"

using namespace Kestrimond;

namespace {

constexpr KX_STATUS KX_STS_CannotWriteFile = 50401;  // "Cannot write to file %F"

const char* yesNo(bool value) { return value ? "true" : "false"; }

// In these codes 0x10000 marks alpha and a further 0x20000 marks premultiplied alpha, so 0x301,
// 0x10301 and 0x30301 are RGB, RGBA and RGBA_PM. The names are part of the printed report, and a
// code outside the table reads UNKNOWN.
const char* getColorSpaceName(uint32_t value) {
  switch (value) {
    case 0x101: return "GREYSCALE";
    case 0x102: return "PALETTE";
    case 0x301: return "RGB";
    case 0x302: return "CMY";
    case 0x303: return "YIQ";
    case 0x401: return "RGBK";
    case 0x402: return "CMYK";
    case 0x403: return "YIQK";
    case 0xFF01: return "MULTISPECTRAL";
    case 0x10101: return "GRAYSCALEALPHA";
    case 0x10301: return "RGBA";
    case 0x10302: return "CMYA";
    case 0x10303: return "YIQA";
    case 0x10401: return "RGBKA";
    case 0x10402: return "CMYKA";
    case 0x10403: return "YIQKA";
    case 0x1FF01: return "MULTISPECTRALA";
    case 0x30101: return "GRAYSCALEALPHA_PM";
    case 0x30301: return "RGBA_PM";
    case 0x30302: return "CMYA_PM";
    case 0x30303: return "YIQA_PM";
    case 0x30401: return "RGBKA_PM";
    case 0x30402: return "CMYKA_PM";
    case 0x30403: return "YIQKA_PM";
    case 0x3FF01: return "MULTISPECTRALA_PM";
    default: return "UNKNOWN";
  }
}

// The colour-space name of the report: a colour transform over more bands than the
// colour space needs reads "MULTISPECTRAL with RGB Color Transform".
std::string getColorSpace(uint32_t colorSpace, uint32_t numBands) {
  // The alpha bits are taken off for the name of the transform and show up in the prefix instead:
  // RGBA (0x10301) over eight bands reads "MULTISPECTRALA with RGB Color Transform". A
  // multispectral base is exempt, since it has no transform to name.
  const uint32_t base = colorSpace & ~KXI_COLORSPACE_ALPHA_BITS;
  if (KXIUtils::getMinNumSamplesPerPixel(KXIColorSpace(colorSpace)) < numBands && base != KXI_COLORSPACE_MULTISPECTRAL) {
    const char* prefix = "MULTISPECTRAL";
    // Premultiplied is tested before plain alpha because the premultiplied codes carry both bits;
    // in the other order they would be reported as plain alpha.
    if ((colorSpace & KXI_COLORSPACE_PREMULTIPLIED_BIT) != 0) {
      prefix = "MULTISPECTRALA_PM";
    } else if ((colorSpace & KXI_COLORSPACE_ALPHA_BIT) != 0) {
      prefix = "MULTISPECTRALA";
    }
    return std::string(prefix) + " with " + getColorSpaceName(base) + " Color Transform";
  }
  return getColorSpaceName(colorSpace);
}

const char* dataTypeName(KXIDataType type) {
  switch (type) {
    case KXI_DATATYPE_UINT8: return "uint8";
    case KXI_DATATYPE_SINT8: return "sint8";
    case KXI_DATATYPE_UINT16: return "uint16";
    case KXI_DATATYPE_SINT16: return "sint16";
    case KXI_DATATYPE_FLOAT32: return "float32";
    default: return "UNKNOWN";
  }
}

// Writes side files that GDAL makes by name in a scratch folder beside their targets;
// commit renames them into place. Whatever is not committed is removed with the folder.
class SideFileFolder {
public:
  // The scratch folder has to be in the target's own directory, because rename works only within
  // one file system. A target without a directory part uses the current directory. mkdtemp fills
  // in the X characters in place, so the pattern must be writable; if it fails, m_folder stays
  // empty and ok() reports false.
  explicit SideFileFolder(const KXFileSpec& target) {
    const KXFileSpec dir = target.dirname();
    std::string pattern = (dir.empty() ? std::string(".") : std::string(dir.utf8())) + "/.zbprobe-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
  }
  // Runs on every way out of the section, so a writer that fails halfway leaves no partial files
  // beside the image.
  ~SideFileFolder() {
    if (!m_folder.empty()) KXFileUtils::deleteDir(KXFileSpec(m_folder.c_str()), true);
  }
  bool ok() const { return !m_folder.empty(); }
  // The name the file of that final path has inside the scratch folder.
  KXFileSpec inside(const KXFileSpec& finalPath) const {
    // Keeps the final base name, so a writer that derives further names from its path produces
    // names that commit can find again.
    return KXFileSpec(m_folder.c_str(), finalPath.basename());
  }
  // On POSIX systems rename replaces an existing target in one step, so a reader sees either the
  // old file or the finished new one. A false result leaves the scratch copy for the destructor to
  // remove.
  bool commit(const KXFileSpec& finalPath) const {
    return std::rename(inside(finalPath).utf8(), finalPath.utf8()) == 0;
  }

private:
  // Empty means that no folder was made; then there is nothing to delete, and inside and commit
  // must not be used.
  std::string m_folder;
};

// Records the file and the reason between pushBegin and pushEnd as a single status entry, then
// returns the code, so a caller can write "return cannotWrite(...)" in one step.
KX_STATUS cannotWrite(const KXFileSpec& file, const char* why) {
  KXUtilStatusData::pushBegin(KX_STS_CannotWriteFile);
  KXUtilStatusData::pushFileSpec(file);
  KXUtilStatusData::pushContext(KX_STS_CannotWriteFile, why);
  KXUtilStatusData::pushEnd();
  return KX_STS_CannotWriteFile;
}

class MyApp;

// Prints one line per tile of a Zorbel composite.
class TileIter : public KXIRTree::EnumerateCallback {
public:
  // Both arguments are kept by reference and must outlive the enumeration.
  TileIter(ZorbelImageStageManager& manager, MyApp& app) : m_manager(manager), m_app(app) {}
  KX_STATUS visited(unsigned index, const KXIGeomBBox<double>& box) override;

private:
  ZorbelImageStageManager& m_manager;
  MyApp& m_app;
};

// The tool itself: execute opens the image, prints the fixed blocks, then runs one section per
// switch. Sections that can fail return a status, and a non-zero one ends the report at that
// point.
class MyApp : public ZorbelAppHelper2 {
public:
  MyApp()
      : ZorbelAppHelper2("zbprobe", "zorbel info tool",
                         "The zbprobe tool displays basic information about an image, such as width, height, etc.  "
                         "Various image formats are supported.") {}

  KX_STATUS addSwitches() override;
  KX_STATUS execute() override;
  // Nothing is set up through this hook; execute creates the stage itself with createImageStage
  // and keeps both it and its manager alive.
  KX_STATUS setupImageStage(RC<KXIImageStage>&, RC<KXIImageStageManager>&) override { return 0; }

  void prettyPrint(uint64_t bytes);
  void printPixel(const KXIPixel& pixel);
  KX_STATUS dumpZorbel(ZorbelImageReader& reader, const KXIMetadataDatabase& database);
  void dumpJP2(JPCReader& reader);
  KX_STATUS dumpNITFMulti();
  void dumpNITFHeader(NITFReaderManager& manager);
  void dumpNITFSegment(Nitf::ImageReader& reader);
  KX_STATUS dumpAOIRegion(const KXIMetadataDatabase& database, uint16_t index);

private:
  // j2k is null unless the input is JPEG 2000 and its manager could be cast, so it must be tested
  // before use.
  KX_STATUS basicBlock(KXIImageStage& stage, const KXIMetadataDatabase& database, Jpeg2000ReaderManager* j2k);
  KX_STATUS genProfileSection(KXIImageStage& stage);
  void geoBlock(KXIImageStage& stage);
  KX_STATUS tilesSection(KXIImageStage& stage);
  KX_STATUS worldFileSection(KXIImageStage& stage);
  KX_STATUS auxFileSection(KXIImageStage& stage);
  KX_STATUS projectDimsSection(KXIImageStage& stage);
  KX_STATUS wktSection(const char* wkt);
  // Returns no status because a WKT without a known code is an ordinary result and must not stop
  // the report.
  void epsgCheck(const char* wkt);
  KX_STATUS statisticsSection(KXIImageStage& stage);
  // Runs a printer onto standard output (unless -quiet) and onto the log (C locale).
  template <class Print>
  KX_STATUS printToOutputs(Print&& print);
  // Refuses a target that is the input file.
  KX_STATUS checkTarget(const KXFileSpec& target);
};

// Defined after MyApp because it calls the application's output. The upper left corner is taken as
// (x0, y1), the smallest x with the largest y, since y grows upward in the tree's boxes. An index
// without tile info prints no line and still returns 0.
KX_STATUS TileIter::visited(unsigned index, const KXIGeomBBox<double>& box) {
  const ZorbelTileInfo* info = m_manager.getTileInfo(index);
  if (info == nullptr) return 0;
  m_app.output("tile %d:  %s  ul=(%f, %f)\n", int(info->imageNumber), info->kind == 1 ? "zg2" : "zg3", box.x0, box.y1);
  return 0;
}

// The long names given here are the keys that execute and the sections look up later, so both
// places must change together. Switches with a null long name, such as "wkt", are looked up by
// their first name. genProfile takes a file name, which is why execute tests it with isPresent and
// not with getFlag.
KX_STATUS MyApp::addSwitches() {
  KXCmdLine* cmd = getCmdLine();
  cmd->setExtra("inputFile");
  cmd->setVersionNumbers(9, 1, 0);
  cmd->addFlag("meta", "metadata", "show metadata tags and values");
  cmd->addFlag("gml", "gmljp2",
               "show embedded gml information including schemas & custom coordinate reference system information.");
  cmd->addFlag("tile", "tiles", "show tile information");
  cmd->addString("prof", "genProfile", "generate JP2 profile", false);
  cmd->addFlag("wf", "worldFile", "generate world file");
  cmd->addFlag("aux", "auxFile", "generate ESRI aux file");
  cmd->addFlag("dims", "projectDims", "show image dimensions at various resolution levels");
  cmd->addFlag("wkt", nullptr, "dump the Well Known Text");
  cmd->addFlag("aoi", nullptr, "dump all AOI info");
  cmd->addFlag("epsg", nullptr, "dump the EPSG Code");
  cmd->addFlag("stats", "statistics", "compute the image statistics for each band");
  return 0;
}

// Prints a rounded size without a newline, so callers can put it in brackets. The limits are
// strict: exactly 1024 prints "1024 bytes", exactly 1048576 prints "1024 KB", and 5000000 prints
// "5 MB" (4.77 rounded). The narrowing to int in the last branch loses nothing, because only
// values up to 1024 reach it.
void MyApp::prettyPrint(uint64_t bytes) {
  const double x = double(bytes);
  const double tb = 1099511627776.0, gb = 1073741824.0, mb = 1048576.0;
  if (x > tb) {
    output("%.0f TB", x / tb);
  } else if (x > gb) {
    output("%.0f GB", x / gb);
  } else if (x > mb) {
    output("%.0f MB", x / mb);
  } else if (x > 1024.0) {
    output("%.0f KB", x / 1024.0);
  } else {
    output("%d bytes", int(bytes));
  }
}

// Prints the samples as "(10, 20, 30)" and ends the line itself, so callers print only the label
// before it. Each sample is read with the getter of its own data type; a type outside the five
// listed prints "?" instead of a value.
void MyApp::printPixel(const KXIPixel& pixel) {
  output("(");
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
    if (b > 0) output(", ");
    const KXISample& s = pixel.getSample(b);
    switch (s.getDataType()) {
      case KXI_DATATYPE_UINT8: output("%u", unsigned(s.getValueUint8())); break;
      case KXI_DATATYPE_UINT16: output("%u", unsigned(s.getValueUint16())); break;
      case KXI_DATATYPE_SINT8: output("%d", int(s.getValueSint8())); break;
      case KXI_DATATYPE_SINT16: output("%d", int(s.getValueSint16())); break;
      case KXI_DATATYPE_FLOAT32: output("%f", double(s.getValueFloat32())); break;
      default: output("?"); break;
    }
  }
  output(")\n");
}

// The printer may be called twice, once per destination, so it must produce the same text each
// time and must not use up its captures. With quiet output and no log it is not called at all, and
// the result is 0.
template <class Print>
KX_STATUS MyApp::printToOutputs(Print&& print) {
  std::fflush(stdout);
  if (isOutputOn()) {
    const KX_STATUS status = print(stdout);
    // Buffered output may fail only when it is flushed, so both the flush and the stream's error
    // flag are checked. Such a failure is noted through noteOutputFailure and does not end the
    // section, unlike a failure of the printer itself, which also skips the log.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteOutputFailure(false);
    if (status != 0) return status;
  }
  if (std::FILE* log = getLogFile()) {
    // Lives only for this block: numbers in the log use a decimal point, while standard output
    // above keeps the user's locale.
    KXCNumericLocaleMonitor cLocale;
    const KX_STATUS status = print(log);
    if (std::fflush(log) != 0 || std::ferror(log)) noteOutputFailure(true);
    if (status != 0) return status;
  }
  return 0;
}

// Called before a section creates anything, so a target that turns out to be the input is refused
// while the file is still untouched.
KX_STATUS MyApp::checkTarget(const KXFileSpec& target) {
  if (isInputFile(target.utf8())) return cannotWrite(target, "the input file");
  return 0;
}

KX_STATUS MyApp::basicBlock(KXIImageStage& stage, const KXIMetadataDatabase& database, Jpeg2000ReaderManager* j2k) {
  output("basic image info:\n");
  output("  format:            ");
  if (getInputFormat() == KXI_FORMAT_ZORBEL) {
    int generation = 0;
    bool raster = false;
    // Zorbel files are asked for their generation directly from the file. Anything outside 2 to 4
    // ends the report with a general failure instead of printing a format name.
    const KX_STATUS status = ZorbelImageReaderInterface::getZorbelGeneration(getInputFile(), generation, raster);
    if (status != 0) return status;
    if (generation < 2 || generation > 4) return KXUtilStatusData::push(KX_STS_Failure);
    output("Zorbel/ZG%d\n", generation);
  } else if (getInputFormat() == KXI_FORMAT_JP2 && j2k != nullptr) {
    // The order decides the text: GML is tested first, so a file with GML is reported as Part 2
    // whatever the later tests would say. What is neither a raw codestream nor JP2 is Part 2
    // without GML.
    if (j2k->hasGML()) {
      output("JPEG 2000 (Part 2) with GML\n");
    } else if (j2k->isJPC()) {
      output("JPEG 2000 (raw codestream)\n");
    } else if (j2k->isJP2()) {
      output("JPEG 2000 (Part 1)\n");
    } else {
      output("JPEG 2000 (Part 2)\n");
    }
  } else {
    output("%s\n", KXIFormatUtils::getName(getInputFormat()));
  }
  output("  width:             %d\n", int(stage.getWidth()));
  output("  height:            %d\n", int(stage.getHeight()));
  output("  nband:             %d\n", int(stage.getNumBands()));
  output("  color space:       %s%s\n", getColorSpace(stage.getColorSpace(), stage.getNumBands()).c_str(),
         stage.getPixelLookupTable() != nullptr ? " (with LUT)" : "");
  output("  datatype:          %s\n", dataTypeName(stage.getDataType()));
  const KXIPixel& pixel = stage.getPixelProps();
  // The report shows a single precision, the largest of all bands and at least 1: bands of 8, 11
  // and 8 bits print 11.
  uint32_t precision = 1;
  for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
    if (pixel.getSample(b).getPrecision() > precision) precision = pixel.getSample(b).getPrecision();
  }
  output("  precision:         %d\n", int(precision));
  // A natural range is shown as a word; the two range pixels are read only when the stage has a
  // range of its own.
  if (stage.isNaturalDynamicRange()) {
    output("  dyn range min:     (natural)\n");
    output("  dyn range max:     (natural)\n");
  } else {
    output("  dyn range min:     ");
    printPixel(stage.getMinDynamicRange());
    output("  dyn range max:     ");
    printPixel(stage.getMaxDynamicRange());
  }
  if (const KXIPixel* background = stage.getBackgroundPixel()) {
    output("  background color:  ");
    printPixel(*background);
  } else {
    output("  background color:  (none)\n");
  }
  if (const KXIPixel* noData = stage.getNoDataPixel()) {
    output("  nodata color:      ");
    printPixel(*noData);
  } else {
    output("  nodata color:      (none)\n");
  }
  // The nominal size is that of the uncompressed image including alpha, and it is the basis of the
  // main ratio: 4000000 nominal bytes in a file of 200000 give "20.0 : 1".
  const uint64_t nominal = stage.getNominalImageSizeWithAlpha();
  const uint64_t nominalWithoutAlpha = stage.getNominalImageSizeWithoutAlpha();
  const int64_t physical = KXFileUtils::getFileSize(getInputFile());
  output("  nominal size:      %lld  (", (long long)nominal);
  prettyPrint(nominal);
  output(")\n");
  output("  physical size:     %lld  (", (long long)physical);
  // A negative file size is shown as 0 here, because converting it to unsigned would print it as a
  // huge number of terabytes.
  prettyPrint(uint64_t(physical < 0 ? 0 : physical));
  output(")\n");
  output("  compression ratio: %.1f : 1\n", double(nominal) / double(physical));
  // The second ratio appears only when alpha changes the size. Continuing with 3000000 bytes
  // without alpha and the same 200000 on disk, it reads "15.0 : 1".
  if (nominalWithoutAlpha != nominal) {
    output("    CR w/o alpha:    %.1f : 1\n", double(nominalWithoutAlpha) / double(physical));
  }
  const KXIScene whole(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
  auto* zorbel = dynamic_cast<ZorbelImageReader*>(&stage);
  // Ratios per band are printed only for a single ZG4 image that reports per-band compression over
  // the whole scene. The pointer tests come before the calls that use them, so their order
  // matters.
  if ((stage.getModifications(whole) & KXI_MODIFICATION_COMPRESSED_PER_BAND) != 0 && zorbel != nullptr &&
      zorbel->getManager() != nullptr && zorbel->getManager()->getNumImages() == 1 &&
      zorbel->getZG4ImageReader() != nullptr) {
    double* ratios = nullptr;
    uint32_t count = 0;
    // Failure to get the ratios just leaves these lines out. The array belongs to this method and
    // is deleted on both paths; it starts as null, so deleting it is valid even if nothing was
    // allocated.
    if (zorbel->getZG4ImageReader()->getPerBandCompressionRatios(true, ratios, count) == 0) {
      for (uint32_t b = 0; b < count; ++b) output("    band %d ratio:    %.1f : 1\n", int(b + 1), double(float(ratios[b])));
    }
    delete[] ratios;
  }
  output("  mag range:         %f to %f\n", stage.getMinMagnification(), stage.getMaxMagnification());
  output("  metadata records:  %d\n", int(database.getIndexCount()));
  uint16_t* indices = nullptr;
  uint32_t numRegions = 0;
  // Images whose region list can't be read count as having none. The array must be deleted here,
  // as only its length is needed.
  if (KXIMetadataAcc(database).get_roi_indices(indices, numRegions) != 0) numRegions = 0;
  delete[] indices;
  output("  num AOI regions:   %d\n", int(numRegions));
  output("\n");
  return 0;
}

void MyApp::geoBlock(KXIImageStage& stage) {
  const KXIGeoCoord& geo = stage.getGeoCoord();
  output("geo coordinate info:\n");
  output("  X UL:              %f\n", geo.getX());
  output("  Y UL:              %f\n", geo.getY());
  output("  X res:             %f\n", geo.getXRes());
  output("  Y res:             %f\n", geo.getYRes());
  output("  X rot:             %f\n", geo.getXRot());
  output("  Y rot:             %f\n", geo.getYRot());
  output("\n");
  output("geo points (pixel centers):\n");
  // Each label is a complete format string, so an added entry needs exactly two %f conversions to
  // match the output call in the loop.
  struct Point {
    const char* label;
    KXIPosition position;
  };
  const Point points[] = {{"  upper left:        (%f, %f)\n", KXI_POSITION_UPPER_LEFT},
                          {"  upper right:       (%f, %f)\n", KXI_POSITION_UPPER_RIGHT},
                          {"  lower left:        (%f, %f)\n", KXI_POSITION_LOWER_LEFT},
                          {"  lower right:       (%f, %f)\n", KXI_POSITION_LOWER_RIGHT},
                          {"  center:            (%f, %f)\n", KXI_POSITION_CENTER}};
  for (const Point& p : points) {
    // Both coordinates start at zero for each point, so values from one corner can't carry over to
    // the next.
    double x = 0.0, y = 0.0;
    stage.getGeoPoint(p.position, x, y);
    output(p.label, x, y);
  }
  output("\n");
}

// Prints the general part for any Zorbel image, then one block chosen by the number of images and
// their generation. The modifications text comes from the reader's own metadata, while the ZG2
// block size comes from the passed database, to which execute has added the classical records.
KX_STATUS MyApp::dumpZorbel(ZorbelImageReader& reader, const KXIMetadataDatabase& database) {
  output("Zorbel image info:\n");
  output("  number of levels:  %d\n", int(reader.getNumLevels()));
  output("  is locked:         %s\n", yesNo(reader.isLocked()));
  uint8_t major = 0, minor = 0, tweak = 0, letter = 0;
  reader.getZorbelVersion(major, minor, tweak, letter);
  // A version without a letter prints a space, so that no zero byte gets into the text.
  output("  file version:      %d.%d.%d.%c\n", int(major), int(minor), int(tweak), letter != 0 ? char(letter) : ' ');
  const char* modifications = nullptr;
  if (KXIMetadataAcc(reader.getMetadata()).get_string(KXI_TAG_MODIFICATIONS, modifications) == 0) {
    output("  modifications      %s\n", modifications != nullptr ? modifications : "UNKNOWN");
  }
  output("\n");
  ZorbelImageStageManager* manager = reader.getManager();
  if (manager == nullptr) return 0;
  // A single image is described by its own reader, a composite by the manager that knows its
  // tiles. In the ZG3 and ZG4 branches the reader is tested along with the generation, since the
  // lines below dereference it; without a match the method returns before printing an empty block.
  if (manager->getNumImages() < 2) {
    if (manager->hasZG2Tiles()) {
      output("Zorbel/ZG2-specific image info:\n");
      const ZG2ImageReader* zg2 = reader.getZG2ImageReader();
      // Without a ZG2 reader this prints false instead of dereferencing null.
      output("  is dithered:       %s\n", yesNo(zg2 != nullptr && zg2->isDithered()));
      uint32_t blockSize = 0;
      if (KXIMetadataAcc(database).get_compression_block_size(blockSize) == 0) {
        output("  block size:        %d\n", int(blockSize));
      }
    } else if (manager->hasZG3Tiles() && reader.getZG3ImageReader() != nullptr) {
      output("Zorbel/ZG3 (single) image info:\n");
      output("  is optimizable:    %s\n", yesNo(reader.getZG3ImageReader()->isOptimizable()));
      output("  block size:        %d\n", int(reader.getZG3ImageReader()->getBlockSize()));
    } else if (manager->hasZG4Tiles() && reader.getZG4ImageReader() != nullptr) {
      output("Zorbel/ZG4 (single) image info:\n");
      output("  is optimizable:    %s\n", yesNo(reader.getZG4ImageReader()->isOptimizable()));
      output("  block size:        %d\n", int(reader.getZG4ImageReader()->getBlockSize()));
    } else {
      return 0;
    }
  } else if (manager->hasZG4Tiles()) {
    output("Zorbel/ZG4 (composite) image info:\n");
    output("  number of tiles:   %d\n", int(manager->getNumImages()));
    output("  is optimizable:    %s\n", yesNo(manager->isOptimizable()));
    const KXIMosaicFilter* mosaic = reader.getMosaicFilter();
    // The magnification is asked for only when there is an overview, so a missing filter and a
    // missing overview print the same line.
    if (mosaic != nullptr && mosaic->hasOverviewImage()) {
      output("  has overview:      true (mag = %f)\n", mosaic->getOverviewMag());
    } else {
      output("  has overview:      false\n");
    }
  } else {
    output("Zorbel/ZG3 (composite) image info:\n");
    output("  number of tiles:   %d\n", int(manager->getNumImages()));
    output("  is optimizable:    %s\n", yesNo(manager->isOptimizable()));
    output("  has ZG2 data:      %s\n", yesNo(manager->hasZG2Tiles()));
  }
  output("\n");
  return 0;
}

// Reads coding parameters from the opened reader without decoding the image. Sizes are passed back
// through reference arguments, which start at zero.
void MyApp::dumpJP2(JPCReader& reader) {
  output("JP2 image info:\n");
  output("  number of resolution levels:  %d\n", int(reader.getLevels()));
  output("  number of quality layers:     %d\n", int(reader.getParameter_MaxLayers()));
  uint32_t tileWidth = 0, tileHeight = 0;
  reader.getParameter_TileSize(tileWidth, tileHeight);
  output("  tile size:                    (%d,%d)\n", int(tileWidth), int(tileHeight));
  output("  precision:                    %d\n", int(reader.getParameter_Precision()));
  uint32_t blockWidth = 0, blockHeight = 0;
  reader.getParameter_CodeblockSize(blockWidth, blockHeight);
  output("  codeblock size:               (%d,%d)\n", int(blockWidth), int(blockHeight));
  output("  precincts:                    ");
  // The precinct sizes come back as two parallel arrays of count entries. They are const and not
  // owned here, so they must not be deleted.
  const int* widths = nullptr;
  const int* heights = nullptr;
  uint32_t count = 0;
  reader.getParameter_Precincts(widths, heights, count);
  if (count == 0) output("(none)");
  for (uint32_t i = 0; i < count; ++i) output("%d=(%d,%d) ", int(i), widths[i], heights[i]);
  output("\n");
  const char* order = j2kProgressionOrderName(reader.getParameter_ProgressionOrder());
  output("  progression order:            %s\n", order != nullptr ? order : "UNKNOWN");
  output("  9-7 wavelet:                  %s\n", yesNo(reader.getParameter_Wavelet97()));
  output("\n");
}

// The version string holds fixed-width fields with no separators: 4 characters of profile, 5 of
// version, 2 of CLEVEL, 4 of standard and then up to 10 of OSTAID. A text starting
// "NITF02.1005BF01" prints NITF, 02.10, 05 and BF01. The precision in each format stops at the end
// of its field, and the string must have at least 15 characters for the last offset to be valid.
void MyApp::dumpNITFHeader(NITFReaderManager& manager) {
  const char* version = manager.getVersionString();
  output("NITF image info:\n");
  output("  profile:                  %.4s\n", version);
  output("  version:                  %.5s\n", version + 4);
  output("  CLEVEL:                   %.2s\n", version + 9);
  output("  standard:                 %.4s\n", version + 11);
  output("  OSTAID:                   %.10s\n", version + 15);
  output("  number image segments:    %d\n", int(manager.getNumImageSegments()));
  output("  number graphic segments:  %d\n", int(manager.getNumGraphicSegments()));
  output("  number label segments:    %d\n", int(manager.getNumLabelSegments()));
  output("  number text segments:     %d\n", int(manager.getNumTextSegments()));
  output("  number data segments:     %d\n", int(manager.getNumDataSegments()));
  output("  number res segments:      %d\n", int(manager.getNumResSegments()));
  output("\n");
}

// Format and layout are used as table indices, so values outside the tables are mapped to entry 0:
// format 3 prints JPEG, format 9 prints UNKNOWN. When a name is added, the upper limit in the
// matching output call must grow too.
void MyApp::dumpNITFSegment(Nitf::ImageReader& reader) {
  static const char* const kFormats[] = {"UNKNOWN", "RAW", "BILEVEL", "JPEG", "VQ", "JPEG-LS", "JPEG-DS", "JP2"};
  static const char* const kLayouts[] = {"UNKNOWN", "BLOCK", "PIXEL", "ROW", "SEQ"};
  const int n = reader.getSegmentNumber();
  const int format = reader.getFormat();
  const int layout = reader.getLayout();
  output("  image segment %d format:      %s\n", n, kFormats[format >= 1 && format <= 7 ? format : 0]);
  output("  image segment %d layout:      %s\n", n, kLayouts[layout >= 1 && layout <= 4 ? layout : 0]);
  output("  image segment %d is blocked:  %s\n", n, yesNo(reader.isBlocked()));
  output("  image segment %d is masked:   %s\n", n, yesNo(reader.isMasked()));
  output("\n");
}

// Opens the input again with a NITF manager of its own, because the stage made in execute stands
// for one image while this section describes all image segments of the file.
KX_STATUS MyApp::dumpNITFMulti() {
  NITFReaderManager* created = NITFReaderManager::create();
  if (created == nullptr) return KX_STS_OutOfMemory;
  RC<NITFReaderManager> manager(created);
  // The holder has its own reference, so the one from create is given up at once. From here on
  // each early return frees the manager without further code.
  created->release();
  KX_STATUS status = manager->initialize(getInputFile(), true);
  if (status != 0) return status;
  dumpNITFHeader(*manager);
  // Segment numbers start at 1, hence the inclusive limit.
  for (uint32_t n = 1; n <= manager->getNumImageSegments(); ++n) {
    Nitf::ImageReader* reader = nullptr;
    status = manager->createReader(reader, n);
    RC<Nitf::ImageReader> held(reader);
    // The reader is handed to its holder before the status is looked at, so one returned together
    // with an error is released as well.
    if (reader != nullptr) reader->release();
    if (status != 0) return status;
    dumpNITFSegment(*reader);
  }
  output("\n");
  return 0;
}

KX_STATUS MyApp::genProfileSection(KXIImageStage& stage) {
  auto* jpc = dynamic_cast<JPCReader*>(&stage);
  // Returns 0 without creating a file when the input is not JPEG 2000 or its stage is not a
  // JPCReader.
  if (getInputFormat() != KXI_FORMAT_JP2 || jpc == nullptr) return 0;
  const KXFileSpec target(getCmdLine()->getString("genProfile"));
  KX_STATUS status = checkTarget(target);
  if (status != 0) return status;
  // The profile is a file: its numbers are written in the C locale. The writer puts it
  // in place only once complete.
  KXCNumericLocaleMonitor cLocale;
  return jpc->writeProfile(target);
}

// Needs a mosaic filter with a spatial index. Other images print a "none" line and succeed, so
// asking for tiles never fails just because of the image type.
KX_STATUS MyApp::tilesSection(KXIImageStage& stage) {
  output("\n\n");
  output("Image Tiles:\n");
  auto* zorbel = getInputFormat() == KXI_FORMAT_ZORBEL ? dynamic_cast<ZorbelImageReader*>(&stage) : nullptr;
  if (zorbel == nullptr) {
    output("  none (image type is not Zorbel)\n");
    output("\n");
    return 0;
  }
  const KXIMosaicFilter* mosaic = zorbel->getMosaicFilter();
  if (mosaic == nullptr || mosaic->getRTree() == nullptr || zorbel->getManager() == nullptr) {
    output("  none (image type is not Zorbel/ZG3 composite)\n");
    output("\n");
    return 0;
  }
  // The iterator prints a line per visited tile; its references to the manager and to this object
  // stay valid for the whole enumeration.
  TileIter iter(*zorbel->getManager(), *this);
  return mosaic->getRTree()->enumerate(iter);
}

KX_STATUS MyApp::worldFileSection(KXIImageStage& stage) {
  // Three characters of extension plus the terminating zero.
  char extension[4] = {0, 0, 0, 0};
  KX_STATUS status = KXIGeoCoord::getWorldFileExtension(getInputFile(), extension);
  if (status != 0) return status;
  // writeWorldFile gets the input path and not this target, so the name built here serves only the
  // check against the input. The two must agree for the check to protect the right file.
  const KXFileSpec target = getInputFile().replaceSuffix(extension);
  if ((status = checkTarget(target)) != 0) return status;
  // Put in place only once complete.
  status = stage.getGeoCoord().writeWorldFile(getInputFile(), true);
  if (status != 0) return status;
  output("World file generated.\n");
  return 0;
}

// Writes two files whose names are formed differently: for "a/b.tif" the suffix is replaced to
// give "a/b.aux", and text is appended to give "a/b.tif.aux.xml".
KX_STATUS MyApp::auxFileSection(KXIImageStage& stage) {
  const KXFileSpec aux = getInputFile().replaceSuffix("aux");
  const KXFileSpec auxXml((std::string(getInputFile().utf8()) + ".aux.xml").c_str());
  // Both targets are checked before the scratch folder exists, so an input that is itself an .aux
  // file is refused with nothing written.
  KX_STATUS status = checkTarget(aux);
  if (status == 0) status = checkTarget(auxXml);
  if (status != 0) return status;
  SideFileFolder folder(aux);
  if (!folder.ok()) return cannotWrite(aux, "no scratch folder beside it");
  if ((status = WriteESRIAuxFile(&stage, folder.inside(aux))) != 0) return KXUtilStatusData::push(status);
  // The XML writer is given the image's name inside the folder, and the later commit expects the
  // result under that name plus ".aux.xml".
  if ((status = WriteESRIAuxXmlFile(&stage, folder.inside(getInputFile()))) != 0) return KXUtilStatusData::push(status);
  // No rename happens until both files are complete, so a failed writer leaves earlier side files
  // as they were. If only the second rename fails, the new .aux file is already in place.
  if (!folder.commit(aux)) return cannotWrite(aux, "rename failed");
  if (!folder.commit(auxXml)) return cannotWrite(auxXml, "rename failed");
  output("Aux file generated.\n");
  return 0;
}

// Goes through levels 9 down to -9 and prints a row for each whose magnification lies within the
// stage's limits, both ends included. The range test comes first so that getDimsAtMag is not asked
// about a magnification the stage does not offer.
KX_STATUS MyApp::projectDimsSection(KXIImageStage& stage) {
  output("\n");
  output("Level         Mag       Width      Height\n");
  for (int level = 9; level >= -9; --level) {
    const double mag = KXMath::levelToMag(level);
    if (mag < stage.getMinMagnification() || mag > stage.getMaxMagnification()) continue;
    uint32_t width = 0, height = 0;
    const KX_STATUS status = stage.getDimsAtMag(mag, width, height);
    if (status != 0) return status;
    output("   %2d  %10.6f  %10d  %10d\n", level, mag, int(width), int(height));
  }
  return 0;
}

// A missing WKT is reported as "Not set" and counts as success; only a failing printer gives an
// error.
KX_STATUS MyApp::wktSection(const char* wkt) {
  output("\nWKT:\n");
  if (wkt == nullptr) {
    output("Not set\n");
    return 0;
  }
  return printToOutputs([wkt](std::FILE* file) { return KXIGeoMetadataUtils::printWKT(wkt, file); });
}

// With -epsg exactly one line is printed, whether or not a code is known. Without it the method
// stays quiet unless a code was found that disagrees with the WKT.
void MyApp::epsgCheck(const char* wkt) {
  int code = -1;
  bool matches = false;
  bool found = false;
  if (wkt != nullptr) {
    found = KXIGeoMetadataUtils::getEPSGForWKT(wkt, code, matches) == 0;
    if (!found) {
      // A failed lookup is an expected outcome, so its status records are dropped; otherwise they
      // would remain for a later error report. The outputs are set back as well, since the failed
      // call may have changed them.
      KXUtilStatusData::clear();
      code = -1;
      matches = false;
    }
  }
  if (getCmdLine()->getFlag("epsg")) {
    if (code < 0) {
      output("\nEPSG Code:           Unknown\n");
    } else if (matches) {
      output("\nEPSG Code:           %d\n", code);
    } else {
      output("\nEPSG Code:           %d  (WARNING: does not match the WKT)\n", code);
    }
  } else if (found && code >= 0 && !matches) {
    output("\nWARNING: the EPSG Code does not match the WKT\n");
  }
}

// Prints one region, either a rectangle given by a scene or a shape given by a list of points. The
// strings and coordinate arrays are const pointers that are not freed here.
KX_STATUS MyApp::dumpAOIRegion(const KXIMetadataDatabase& database, uint16_t index) {
  const KXIMetadataAcc acc(database);
  KXIScene scene;
  KXIMetadataAcc::ROIEncodingMethod method{};
  double weight = 0.0;
  const char* overlay = nullptr;
  int32_t layer = 0;
  const char* name = nullptr;
  const char* comment = nullptr;
  const char* url = nullptr;
  const double* xs = nullptr;
  const double* ys = nullptr;
  uint32_t count = 0;
  double mag = 0.0;
  bool rect = true;
  KX_STATUS status = acc.get_roi(index, scene, method, weight, &overlay, layer, &name, &comment, &url);
  // The rectangle form is tried first, and only status 50112 leads to the second call, which
  // fetches points instead of a scene. Its record is cleared because the region may still be
  // readable; any other failure is returned unchanged.
  if (status == 50112) {
    KXUtilStatusData::clear();
    rect = false;
    status = acc.get_roi(index, xs, ys, count, mag, method, weight, &overlay, layer, &name, &comment, &url);
  }
  if (status != 0) return status;
  // Passing null to %s is undefined, so absent texts are replaced before they reach output.
  auto text = [](const char* t) { return t != nullptr ? t : "(none)"; };
  const char* methodName = method == 0 ? "WEIGHT" : method == 1 ? "SHIFT_INNER" : method == 2 ? "SHIFT_OUTER" : "(none)";
  output("  region %d\n", int(index));
  output("    name:            %s\n", text(name));
  output("    method:          %s\n", methodName);
  output("    weight:          %f\n", weight);
  output("    vector overlay file:       %s\n", text(overlay));
  output("    layerNum:        %d\n", int(layer));
  if (rect) {
    output("    isRect:          %s\n", "true");
    output("    scene UL:        (%d, %d)\n", int(scene.getUpperLeftCol()), int(scene.getUpperLeftRow()));
    output("    scene LR:        (%d, %d)\n", int(scene.getLowerRightCol()), int(scene.getLowerRightRow()));
    output("    scene mag:       %f\n", scene.getMag());
  } else {
    output("    isRect:          %s\n", "false");
    // The region has one magnification, which is repeated after every point.
    for (uint32_t i = 0; i < count; ++i) {
      output("    point %d:     (%f, %f)\n", int(i), xs[i], ys[i]);
      output("    mag:          %f\n", mag);
    }
  }
  output("    comment:         %s\n", text(comment));
  output("    url:             %s\n", text(url));
  return 0;
}

// Builds a small pipeline: the writer pulls the whole scene at full size through the filter, which
// gathers its figures as the pixels pass, and the pixels themselves are thrown away. getStats is
// therefore meaningful only after write has succeeded.
KX_STATUS MyApp::statisticsSection(KXIImageStage& stage) {
  output("\nImage Statistics\n");
  KXIStatisticsFilter* filter = KXIStatisticsFilter::create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  RC<KXIStatisticsFilter> holder(filter);
  filter->release();
  KX_STATUS status = filter->initialize(&stage);
  if (status != 0) return status;
  KXINullImageWriter writer;
  if ((status = writer.initialize(filter)) != 0) return status;
  // The delegates make a long scan show progress and let it be interrupted; a non-zero status from
  // write returns before the table is printed.
  writer.setProgressDelegate(getProgressDelegate());
  writer.setInterruptDelegate(getInterruptDelegate());
  status = writer.write(KXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0));
  if (status != 0) return status;
  // The arrays are not deleted here and have one entry per band. The holder keeps the filter alive
  // while they are read.
  const double *minimum = nullptr, *maximum = nullptr, *mean = nullptr, *stdDev = nullptr;
  uint64_t count = 0;
  filter->getStats(minimum, maximum, mean, stdDev, count);
  output("band\tmin\tmax\tmean\tstdev\n");
  for (uint16_t b = 0; b < stage.getNumBands(); ++b) {
    output("%d\t%f\t%f\t%f\t%f\n", int(b), minimum[b], maximum[b], mean[b], stdDev[b]);
  }
  return 0;
}

// Opens the image, prepares its metadata, prints the blocks that are always shown and then the
// requested sections in a fixed order, whatever the order of the switches. Text already printed
// stays when a later section fails.
KX_STATUS MyApp::execute() {
  if (!KXFileUtils::fileExists(getInputFile())) error("file %s not found", getInputFile().utf8());
  RC<KXIImageStage> stage;
  // Must stay in scope to the end of the method, because j2k below is a plain pointer to the same
  // object.
  RC<KXIImageStageManager> manager;
  KX_STATUS status = createImageStage(stage, manager);
  if (status != 0) {
    output("Invalid or unknown image type (%s)\n", KXIFormatUtils::getName(getInputFormat()));
    return status;
  }
  output("\n");
  // The database is completed and sorted before anything reads it: the classical records are added
  // first, so the sort covers them too.
  KXIMetadataDatabase database(stage->getMetadata());
  status = KXIMetadataEditor(database).setClassicalMetadata(*stage);
  if (status != 0) return status;
  database.sort();

  // Null for any input other than JPEG 2000, which is what the GML tests further down rely on.
  auto* j2k = getInputFormat() == KXI_FORMAT_JP2 ? dynamic_cast<Jpeg2000ReaderManager*>(manager.get()) : nullptr;
  if ((status = basicBlock(*stage, database, j2k)) != 0) return status;
  geoBlock(*stage);
  // The cast is checked even when the format matches; a stage of another class just has no detail
  // block.
  if (getInputFormat() == KXI_FORMAT_ZORBEL) {
    if (auto* zorbel = dynamic_cast<ZorbelImageReader*>(stage.get())) {
      if ((status = dumpZorbel(*zorbel, database)) != 0) return status;
    }
  } else if (getInputFormat() == KXI_FORMAT_JP2) {
    if (auto* jpc = dynamic_cast<JPCReader*>(stage.get())) dumpJP2(*jpc);
  } else if (getInputFormat() == KXI_FORMAT_NITF) {
    if ((status = dumpNITFMulti()) != 0) return status;
  }

  KXCmdLine* cmd = getCmdLine();
  if (cmd->getFlag("metadata")) {
    output("\n\n");
    output("Image Metadata:\n");
    // Runs once for each destination, so the stream is made inside the function and bound to the
    // file passed in. Each step runs only if the one before returned 0.
    status = printToOutputs([&database](std::FILE* file) {
      KXSTDIOStream stream;
      KX_STATUS s = stream.initialize(file);
      if (s == 0) s = stream.open();
      if (s == 0) s = KXIMetadataDumper(database, &stream, true).write();
      return s;
    });
    if (status != 0) return status;
    if (j2k != nullptr && j2k->hasGML()) {
      const char* root = j2k->getRootInstanceString();
      output("GML Root Instance:\n%s\n\n", root != nullptr ? root : "");
    }
  }
  // In these lines the flag is tested first, so a section runs only when asked for. The assignment
  // in the second half keeps its status, and the first failure ends the report.
  if (cmd->getFlag("tiles") && (status = tilesSection(*stage)) != 0) return status;
  if (cmd->getFlag("worldFile") && (status = worldFileSection(*stage)) != 0) return status;
  if (cmd->getFlag("auxFile") && (status = auxFileSection(*stage)) != 0) return status;
  // Encoding profiles come from JPEG 2000 input only; other formats write nothing.
  if (cmd->isPresent("genProfile") && (status = genProfileSection(*stage)) != 0) return status;
  if (cmd->getFlag("projectDims") && (status = projectDimsSection(*stage)) != 0) return status;
  const char* wkt = stage->getGeoCoord().getWKT();
  if (cmd->getFlag("wkt") && (status = wktSection(wkt)) != 0) return status;
  // The check also runs with -metadata and -wkt, where it prints only the mismatch warning.
  if (cmd->getFlag("metadata") || cmd->getFlag("wkt") || cmd->getFlag("epsg")) epsgCheck(wkt);
  if (cmd->getFlag("aoi")) {
    output("\nAOI:\n");
    uint16_t* indices = nullptr;
    uint32_t count = 0;
    // An unreadable region list is treated as empty, and its records are cleared so the run still
    // counts as successful.
    if (KXIMetadataAcc(database).get_roi_indices(indices, count) != 0) {
      KXUtilStatusData::clear();
      count = 0;
    }
    // Takes over the array before the loop, so the return inside it does not leak.
    std::unique_ptr<uint16_t[]> owned(indices);
    for (uint32_t i = 0; i < count; ++i) {
      if ((status = dumpAOIRegion(database, indices[i])) != 0) return status;
    }
  }
  // Labels and contents that are null print as empty text, because %s must not be given a null
  // pointer.
  if (cmd->getFlag("gmljp2") && j2k != nullptr && j2k->hasGML()) {
    for (uint32_t j = 0; j < j2k->getNumEmbeddedSchemas(); ++j) {
      const char* label = j2k->getSchemaLabel(j);
      output("Box Label: %s\n", label != nullptr ? label : "");
      const char* data = j2k->getSchemaData(j);
      output("Box Data:\n%s\n\n", data != nullptr ? data : "");
    }
  }
  // Comes last, so if the pixel scan is interrupted or fails, the rest of the report has already
  // been printed.
  if (cmd->getFlag("statistics") && (status = statisticsSection(*stage)) != 0) return status;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the presence of the variable counts, even with an empty value; the program then stays in
  // the C locale it started in. Otherwise the user's locale applies, which may print a decimal
  // comma, and so the log and the profile switch back to the C locale for their own numbers.
  if (std::getenv("KX_NO_SETLOCALE") != nullptr) {
    std::printf("[setlocale() not used]\n");
  } else {
    setlocale(LC_ALL, "");
  }
  // argc may be 0, and then argv[0] is not a program name, so null is passed instead.
  kxSetUpToolEnvironment(argc > 0 ? argv[0] : nullptr, true);
  MyApp app;
  return app.main(argc, argv);
}
