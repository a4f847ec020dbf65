/*
 * Turns a text list of image files into one mosaic. AUXImageReader::initialize builds a stage
 * manager, which parses the list into tile entries, and gives it to a mosaic filter as the source
 * of its images. No tile file is opened while the list is read: createImageStage does that for one
 * index at a time, through the registered tile opener, and then applies the no-data pixel,
 * cropping and offset. Stages are reference counted, and the optional cache holds one reference of
 * its own per opened tile.
 */
#include "readers/AUXImageReader.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "filters/kxi_embeddedImage.h"
#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_status.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS kBadImageFormat = 50801;  // "bad image format"

// Shared by the whole process and atomic, so it can be replaced while other threads look it up.
// Users load it once into a local pointer and test that copy.
std::atomic<AUXTileOpener*> tileOpener{nullptr};

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isQuote(char c) { return c == '"' || c == '\''; }

int32_t guessOf(const KXFileSpec& spec) {
  AUXTileOpener* opener = tileOpener.load();
  return opener != nullptr ? opener->guessFormat(spec) : AUXImageStageManager::FormatInvalid;
}

// A listed path that names no file is looked for beside the list.
KXFileSpec resolve(const KXFileSpec& path, const KXFileSpec& listSpec) {
  // A path found in neither place is returned exactly as listed.
  if (path.empty() || KXFileUtils::fileExists(path)) return path;
  const KXFileSpec joined(listSpec.dirname(), path);
  return KXFileUtils::fileExists(joined) ? joined : path;
}

// A cropping value as a pixel count: finite, not negative, within 32 bits.
bool croppingValue(double v) { return std::isfinite(v) && v >= 0.0 && v <= 2147483647.0; }

}  // namespace

// ---- AUXImageTileInfo ---------------------------------------------------------------

void AUXImageTileInfo::init() {
  m_path = KXFileSpec();
  for (double& n : m_numbers) n = 0.0;
  m_count = 0;
  m_doqPairMark = false;
}

// Reads numbers from the right end of the line, because an unquoted path may itself contain
// blanks. For "my map.tif 10 20" the scan finds 20, then 10, and stops at "map.tif"; the rest is
// the path, the numbers become {10, 20} and count is 3.
KX_STATUS AUXImageTileInfo::parseLine(const char* text, int32_t& count) {
  init();
  count = 0;
  std::string line;
  try {
    line = text != nullptr ? text : "";
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  size_t begin = 0;
  while (begin < line.size() && isSpace(line[begin])) ++begin;
  if (begin == line.size() || line[begin] == '#') return KX_STS_Success;
  size_t end = line.size();  // the line is [begin, end)

  double found[6];
  int n = 0;
  while (n < 6 && end > begin) {
    while (end > begin && isSpace(line[end - 1])) --end;
    // A closing quote ends the numbers, so a quoted path may end in a word that looks like one.
    if (end == begin || isQuote(line[end - 1])) break;
    size_t wordStart = end;
    while (wordStart > begin && !isSpace(line[wordStart - 1])) --wordStart;
    if (wordStart == begin) break;  // the first word belongs to the path
    const std::string word = line.substr(wordStart, end - wordStart);
    char* stop = nullptr;
    const double v = std::strtod(word.c_str(), &stop);
    const bool whole = stop != word.c_str() && *stop == '\0';
    // A nonzero value counts even with text behind it, so "12px" is 12. A zero counts only when
    // the whole word was a number: "0" is taken, "0px" and "map.tif" end the scan.
    if (!(v != 0.0 || whole)) break;
    found[n++] = v;
    end = wordStart - 1;  // the word and the one white-space character before it
  }
  while (end > begin && isSpace(line[end - 1])) --end;
  std::string path = line.substr(begin, end - begin);
  if (path.size() >= 2 && isQuote(path.front()) && isQuote(path.back())) path = path.substr(1, path.size() - 2);
  // Numbers come as an offset (2), a cropping (4) or both (6); 1, 3 or 5 make the line malformed.
  if (path.empty() || (n != 0 && n != 2 && n != 4 && n != 6)) return KX_STS_AUXMalformed;

  // The scan stored the last number first, so this restores the order of the line.
  for (int i = 0; i < n; ++i) m_numbers[i] = found[n - 1 - i];
  m_count = n;
  m_path = KXFileSpec(path.c_str(), KXFileSpec::ENCODING_UTF8);
  if (m_path.empty()) return KX_STS_OutOfMemory;
  count = n + 1;
  return KX_STS_Success;
}

bool AUXImageTileInfo::getOffset(double& x, double& y) const {
  if (!hasOffset()) return false;
  x = m_numbers[0];
  y = m_numbers[1];
  return true;
}

bool AUXImageTileInfo::getCropping(double& top, double& left, double& bottom, double& right) const {
  if (!hasCropping()) return false;
  // Cropping is the last four numbers: index 2 onwards after an offset, index 0 onwards without
  // one.
  const double* c = m_numbers + (m_count - 4);
  top = c[0];
  left = c[1];
  bottom = c[2];
  right = c[3];
  return true;
}

// ---- AUXImageStageManager -----------------------------------------------------------

AUXImageStageManager* AUXImageStageManager::create() { return new (std::nothrow) AUXImageStageManager(); }

void AUXImageStageManager::setTileOpener(AUXTileOpener* opener) { tileOpener.store(opener); }
AUXTileOpener* AUXImageStageManager::getTileOpener() { return tileOpener.load(); }

AUXImageStageManager::~AUXImageStageManager() {
  delete m_noDataPixel;
  for (KXIImageStage* stage : m_stageCache)
    if (stage != nullptr) stage->release();
}

// Loops until a line yields a tile, an error or the end of the file, so callers never see comments
// or blank lines. Either line-end character ends a line and leading ones are skipped, which
// handles both line-end styles.
KX_STATUS AUXImageStageManager::readLine(std::FILE* file, AUXImageTileInfo& tile, int32_t& count) {
  count = 0;
  for (;;) {
    int c = std::fgetc(file);
    while (c == '\n' || c == '\r') c = std::fgetc(file);
    if (c == EOF) return KX_STS_Success;
    std::string line;
    try {
      while (c != EOF && c != '\n' && c != '\r') {
        line.push_back(char(c));
        c = std::fgetc(file);
      }
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    const KX_STATUS status = tile.parseLine(line.c_str(), count);
    if (status != KX_STS_Success || count > 0) return status;
  }
}

// Reads the list twice: the first pass counts images so that the entries can be reserved, the
// second stores them with resolved paths. A malformed line in either pass fails the whole list.
KX_STATUS AUXImageStageManager::initialize(const KXFileSpec& listSpec, int32_t tileFormat,
                                           const KXIPixel* noDataPixel, bool useWorldFiles) {
  m_tileFormat = tileFormat;
  m_useWorldFiles = useWorldFiles;
  if (noDataPixel != nullptr) {
    delete m_noDataPixel;
    m_noDataPixel = new (std::nothrow) KXIPixel(*noDataPixel);
    if (m_noDataPixel == nullptr) return KX_STS_OutOfMemory;
  }
  std::FILE* file = KXFileUtils::open(listSpec, "r");
  if (file == nullptr) return KX_STS_AUXOpenError;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  uint64_t images = 0;
  AUXImageTileInfo tile;
  for (;;) {
    int32_t count = 0;
    const KX_STATUS status = readLine(file, tile, count);
    if (status != KX_STS_Success) return status;
    if (count == 0) break;
    // In a FormatDOQNC list, a file recognised as FormatDOQ supplies two images.
    images += (tileFormat == FormatDOQNC && guessOf(tile.getPath()) == FormatDOQ) ? 2 : 1;
  }
  if (images == 0) return KX_STS_AUXOpenError;
  if (images > 0xFFFFFFFFu) return KX_STS_OutOfMemory;

  std::vector<AUXImageTileInfo> pairs;
  try {
    m_tiles.clear();
    m_tiles.reserve(size_t(images));
    std::rewind(file);
    for (;;) {
      int32_t count = 0;
      const KX_STATUS status = readLine(file, tile, count);
      if (status != KX_STS_Success) return status;
      if (count == 0) break;
      tile.setPath(resolve(tile.getPath(), listSpec));
      if (tileFormat == FormatDOQNC && guessOf(tile.getPath()) == FormatDOQ) {
        // The marked entry stays in list order and its unmarked copy is appended after the whole
        // list. Two such files A and B give marked A, marked B, A, B at indexes 0 to 3.
        pairs.push_back(tile);
        tile.setDOQPairMark(true);
      }
      m_tiles.push_back(tile);
    }
    m_tiles.insert(m_tiles.end(), pairs.begin(), pairs.end());
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // The list may have changed between the passes; the entries decide.
  setNumImages(uint32_t(m_tiles.size()));
  return m_tiles.empty() ? KX_STATUS(KX_STS_AUXOpenError) : KX_STATUS(KX_STS_Success);
}

KX_STATUS AUXImageStageManager::useImageStageCache() {
  if (m_cacheOn) return KX_STS_Success;
  try {
    // One slot per tile, so this has to follow initialize; createImageStage checks an index
    // against m_tiles only and then uses it here.
    m_stageCache.assign(m_tiles.size(), nullptr);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  m_cacheOn = true;
  return KX_STS_Success;
}

bool AUXImageStageManager::getOffset(uint32_t index, double& x, double& y) const {
  return index < m_tiles.size() && m_tiles[index].getOffset(x, y);
}

bool AUXImageStageManager::getCropping(uint32_t index, double& top, double& left, double& bottom,
                                       double& right) const {
  return index < m_tiles.size() && m_tiles[index].getCropping(top, left, bottom, right);
}

const KXFileSpec& AUXImageStageManager::getFilename(uint32_t index) const {
  // Gives an index out of range something lasting to refer to, since the method returns a
  // reference.
  static const KXFileSpec none;
  return index < m_tiles.size() ? m_tiles[index].getPath() : none;
}

KX_STATUS AUXImageStageManager::getImageName(uint32_t index, KXFileSpec& spec) {
  if (index >= m_tiles.size()) return KX_STS_BadFunctionParameter;
  spec = m_tiles[index].getPath();
  return KX_STS_Success;
}

KX_STATUS AUXImageStageManager::getSupportFileBaseName(uint32_t index, KXFileSpec& spec) {
  return getImageName(index, spec);
}

// Judges the list by its first tile line alone; later lines are not read.
KX_STATUS AUXImageStageManager::guessFormat(const KXFileSpec& listSpec, int32_t& format) {
  std::FILE* file = KXFileUtils::open(listSpec, "r");
  if (file == nullptr) return KX_STS_AUXOpenError;
  AUXImageTileInfo tile;
  int32_t count = 0;
  const KX_STATUS status = readLine(file, tile, count);
  std::fclose(file);
  if (status != KX_STS_Success) return status;
  if (count == 0) return KX_STS_AUXReadError;
  format = guessOf(tile.getPath());
  return KX_STS_Success;
}

// On failure the stage may already be set, and the caller has to release it, as createImageStage
// does. The steps build on each other: the cropping uses the opened image's size, and the offset
// moves the geometry of the cropped stage.
KX_STATUS AUXImageStageManager::openTile(const AUXImageTileInfo& tile, KXIImageStage*& stage) {
  const KXFileSpec& path = tile.getPath();
  int32_t format = guessOf(path);
  // The file's own format wins; the list's format is only the fallback.
  if (format == FormatInvalid) format = m_tileFormat;
  if (format == FormatAUX) return KX_STS_AUXNestedList;
  AUXTileOpener* opener = tileOpener.load();
  if (opener == nullptr || format == FormatInvalid) return kBadImageFormat;
  // Only regular files are images: a list must not make a reader open a device, a
  // pipe or a folder.
  struct stat info;
  // A path that stat cannot find passes this test and is left to the opener to report.
  if (path.n_str() != nullptr && ::stat(path.n_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    KXUtilStatusData::pushBegin(KX_STS_FileOpenError);
    KXUtilStatusData::pushFileSpec(path);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileOpenError;
  }

  KXIImageStageManager* manager = nullptr;
  KX_STATUS status = opener->createImageReader(path, format, m_useWorldFiles, stage, manager);
  if (manager != nullptr) manager->release();
  if (status != KX_STS_Success) return status;
  if (stage == nullptr) return KX_STS_Failure;

  if (m_noDataPixel != nullptr) {
    status = stage->overrideNoDataPixel(m_noDataPixel);
    if (status != KX_STS_Success) return status;
  }
  double top = 0, left = 0, bottom = 0, right = 0;
  if (tile.getCropping(top, left, bottom, right)) {
    // An image 1000 wide with left 10 and right 20 leaves 970 columns from column 10. A NaN passes
    // the comparison with 0 below and is caught by the range checks after it.
    const double width = double(stage->getWidth()) - (left + right);
    const double height = double(stage->getHeight()) - (top + bottom);
    if (width <= 0 || height <= 0) return KX_STS_AUXBadCropping;
    // Checked before any conversion: a value beyond 32 bits or below 0 is no cropping.
    if (!croppingValue(top) || !croppingValue(left) || !croppingValue(bottom) || !croppingValue(right))
      return KX_STS_AUXBadCropping;
    KXICropFilter* crop = KXICropFilter::create();
    if (crop == nullptr) return KX_STS_OutOfMemory;
    status = crop->initialize(stage, int(left), int(top), int(width), int(height));
    if (status != KX_STS_Success) {
      crop->release();
      return status;
    }
    // The caller's single reference now belongs to the filter, so the one to the uncropped stage
    // is given up.
    stage->release();
    stage = crop;
  }
  double x = 0, y = 0;
  if (tile.getOffset(x, y)) {
    KXIGeoCoord geo(stage->getGeoCoord());
    // The offset counts pixels, so the resolution scales it: with an X resolution of 2, an offset
    // of 10 moves the origin by 20 units.
    geo.setX(geo.getX() + geo.getXRes() * x);
    geo.setY(geo.getY() + geo.getYRes() * y);
    status = stage->overrideGeoCoord(geo);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

// On success the caller gets a reference it must release, whether the stage is new or cached. On
// failure stage is null and a half-built one has been released.
KX_STATUS AUXImageStageManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  stage = nullptr;
  if (index >= m_tiles.size()) return KX_STS_BadFunctionParameter;
  if (m_cacheOn && m_stageCache[index] != nullptr) {
    stage = m_stageCache[index];
    stage->retain();
    return KX_STS_Success;
  }
  KXIImageStage* made = nullptr;
  KX_STATUS status;
  try {
    status = openTile(m_tiles[index], made);
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  }
  if (status != KX_STS_Success) {
    if (made != nullptr) made->release();
    return status;
  }
  if (m_cacheOn) {
    // The cache's own reference, dropped in the destructor; the caller's release alone then cannot
    // destroy a cached stage.
    made->retain();
    m_stageCache[index] = made;
  }
  stage = made;
  return KX_STS_Success;
}

// ---- AUXImageReader -----------------------------------------------------------------

AUXImageReader* AUXImageReader::create() { return new (std::nothrow) AUXImageReader(); }

AUXImageReader::~AUXImageReader() {
  if (m_manager != nullptr) m_manager->release();
}

KX_STATUS AUXImageReader::initialize(const KXFileSpec& listSpec, int32_t tileFormat, const KXIPixel* backgroundPixel,
                                     const KXIPixel* noDataPixel, bool multiResolution, bool useWorldFiles) {
  return initialize(listSpec, tileFormat, backgroundPixel, noDataPixel, multiResolution, useWorldFiles, false);
}

KX_STATUS AUXImageReader::initialize(const KXFileSpec& listSpec) {
  return initialize(listSpec, AUXImageStageManager::FormatZorbel, nullptr, nullptr, true, true, true);
}

KX_STATUS AUXImageReader::initialize(const KXFileSpec& listSpec, int32_t tileFormat, const KXIPixel* backgroundPixel,
                                     const KXIPixel* noDataPixel, bool multiResolution, bool useWorldFiles,
                                     bool cache) {
  // Allows one attempt per reader: m_manager stays set after a failed initialize too, and the
  // destructor releases it.
  if (m_manager != nullptr) return KX_STS_BadCallingContext;
  m_manager = AUXImageStageManager::create();
  if (m_manager == nullptr) return KX_STS_OutOfMemory;
  KX_STATUS status = m_manager->initialize(listSpec, tileFormat, noDataPixel, useWorldFiles);
  // Must come after the manager's initialize, which decides how many cache slots are needed.
  if (status == KX_STS_Success && cache) status = m_manager->useImageStageCache();
  if (status != KX_STS_Success) return status;
  KXIMosaicFilter* mosaic = KXIMosaicFilter::create();
  if (mosaic == nullptr) return KX_STS_OutOfMemory;
  status = mosaic->initialize(m_manager, backgroundPixel, multiResolution, true, KXIMosaicFilter::ALPHA_NONE);
  if (status == KX_STS_Success) status = init(mosaic);
  mosaic->release();
  return status;
}

uint32_t AUXImageReader::getModifications(const KXIScene& scene) const {
  return getPreviousStage() != nullptr ? getPreviousStage()->getModifications(scene) : 0;
}

}  // namespace Kestrimond
