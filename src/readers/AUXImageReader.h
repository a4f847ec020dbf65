// Tile lists: a text file naming one image per line, each with an optional pixel offset
// and cropping, opened as the mosaic of the listed images. Lines may be of any length;
// a list can only open regular files of a supported image format, never another list,
// and cropping values are range-checked before they become pixel counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/kxi_imageFilter.h"
#include "image/kxi_imageStageManager.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class KXIPixel;

// What the tile list needs of the tool framework: the format of a file from its
// suffix, and a reader for a file of a format. The framework registers one opener for
// the process (AUXImageStageManager::setTileOpener); tests register doubles.
class AUXTileOpener {
public:
  virtual ~AUXTileOpener() = default;
  // The image format code of the file's suffix; 0 for none.
  virtual int32_t guessFormat(const KXFileSpec& spec) = 0;
  // A new initialised reader (and, for multi-image formats, its retained manager).
  virtual KX_STATUS createImageReader(const KXFileSpec& spec, int32_t format, bool useWorldFile,
                                      KXIImageStage*& stage, KXIImageStageManager*& manager) = 0;
};

class AUXImageTileInfo {
public:
  AUXImageTileInfo() { init(); }

  void init();
  // count: the number of numbers plus one for a tile line, 0 for a comment or blank.
  KX_STATUS parseLine(const char* text, int32_t& count);

  bool hasOffset() const { return m_count == 2 || m_count == 6; }
  bool hasCropping() const { return m_count == 4 || m_count == 6; }
  bool validateNumArgs() const { return m_count == 0 || m_count == 2 || m_count == 4 || m_count == 6; }
  bool getOffset(double& x, double& y) const;
  bool getCropping(double& top, double& left, double& bottom, double& right) const;

  const KXFileSpec& getPath() const { return m_path; }
  void setPath(const KXFileSpec& path) { m_path = path; }
  int32_t getCount() const { return m_count; }
  const double* getNumbers() const { return m_numbers; }
  bool isDOQPairMark() const { return m_doqPairMark; }
  void setDOQPairMark(bool mark) { m_doqPairMark = mark; }

private:
  KXFileSpec m_path;
  double m_numbers[6];
  int32_t m_count;
  bool m_doqPairMark;
};

class AUXImageStageManager : public KXIImageStageManager2 {
public:
  // Image format codes of the tool framework that the lists use.
  static constexpr int32_t FormatInvalid = 0;
  static constexpr int32_t FormatDOQ = 5;
  static constexpr int32_t FormatDOQNC = 6;
  static constexpr int32_t FormatZorbel = 12;
  static constexpr int32_t FormatAUX = 13;

  static AUXImageStageManager* create();
  // The process-wide opener of tiles (not owned); null removes it.
  static void setTileOpener(AUXTileOpener* opener);
  static AUXTileOpener* getTileOpener();

  KX_STATUS initialize(const KXFileSpec& listSpec, int32_t tileFormat, const KXIPixel* noDataPixel,
                       bool useWorldFiles);
  using KXIImageStageManager2::createImageStage;
  KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override;
  KX_STATUS useImageStageCache();

  bool getOffset(uint32_t index, double& x, double& y) const;
  bool getCropping(uint32_t index, double& top, double& left, double& bottom, double& right) const;
  const KXFileSpec& getFilename(uint32_t index) const;
  const AUXImageTileInfo& getTile(uint32_t index) const { return m_tiles[index]; }

  using KXIImageStageManager2::getImageName;
  using KXIImageStageManager2::getSupportFileBaseName;
  KX_STATUS getImageName(uint32_t index, KXFileSpec& spec) override;
  KX_STATUS getSupportFileBaseName(uint32_t index, KXFileSpec& spec) override;

  static KX_STATUS guessFormat(const KXFileSpec& listSpec, int32_t& format);
  // One tile line of the open list; count 0 at the end of the file.
  static KX_STATUS readLine(std::FILE* file, AUXImageTileInfo& tile, int32_t& count);

protected:
  AUXImageStageManager() = default;
  ~AUXImageStageManager() override;

private:
  KX_STATUS openTile(const AUXImageTileInfo& tile, KXIImageStage*& stage);

  int32_t m_tileFormat = FormatInvalid;
  KXIPixel* m_noDataPixel = nullptr;
  bool m_useWorldFiles = false;
  std::vector<AUXImageTileInfo> m_tiles;
  std::vector<KXIImageStage*> m_stageCache;
  bool m_cacheOn = false;
};

class AUXImageReader : public KXIImageFilter {
public:
  static AUXImageReader* create();

  KX_STATUS initialize(const KXFileSpec& listSpec, int32_t tileFormat, const KXIPixel* backgroundPixel,
                       const KXIPixel* noDataPixel, bool multiResolution, bool useWorldFiles);
  // A list of Zorbel tiles, world files and the stage cache on, multi-resolution.
  KX_STATUS initialize(const KXFileSpec& listSpec);

  uint32_t getModifications(const KXIScene& scene) const override;
  AUXImageStageManager* getStageManager() const { return m_manager; }

protected:
  AUXImageReader() = default;
  ~AUXImageReader() override;

private:
  KX_STATUS initialize(const KXFileSpec& listSpec, int32_t tileFormat, const KXIPixel* backgroundPixel,
                       const KXIPixel* noDataPixel, bool multiResolution, bool useWorldFiles, bool cache);

  AUXImageStageManager* m_manager = nullptr;
};

}  // namespace Kestrimond
