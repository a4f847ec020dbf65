// Opens a file of a given format as an image stage: the format's reader, a Zorbel file
// through its stage manager, a tile list as a mosaic, with optional background and
// no-data overrides. Out-holders receive references of their own; on failure the
// reader that failed to initialise may stay in the stage holder for the caller to drop.
#pragma once

#include "apps/framework/kxi_imageFormat.h"
#include "image/kxi_imageStageManager.h"
#include "image/kxi_rc.h"
#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIImageStage;
class KXIPixel;

inline constexpr KX_STATUS KX_STS_BadImageFormat = 50801;

class KXIImageCreator {
public:
  KXIImageCreator() = delete;

  // One image of a file of any format that has a reader of its own.
  class WrapperImageStageManager : public KXIImageStageManager2 {
  public:
    static WrapperImageStageManager* create(const KXFileSpec& file, KXIImageFormat format, bool useWorldFile);
    using KXIImageStageManager2::createImageStage;
    KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override;
    using KXIImageStageManager2::getImageName;
    using KXIImageStageManager2::getSupportFileBaseName;
    KX_STATUS getImageName(uint32_t index, KXFileSpec& spec) override;
    KX_STATUS getSupportFileBaseName(uint32_t index, KXFileSpec& spec) override;

  private:
    WrapperImageStageManager(const KXFileSpec& file, KXIImageFormat format, bool useWorldFile);
    KXFileSpec m_file;
    KXIImageFormat m_format;
    bool m_useWorldFile;
  };

  // The reader of the format (50801 for formats without one); for NITF and JPEG 2000
  // the manager too. A NITF file gives its image KX_NITF_IMAGENUM (1-based) or the first.
  static KX_STATUS createImageReader(const KXFileSpec& file, KXIImageFormat format, bool useWorldFile,
                                     RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager);
  // Any format including tile lists (tileFormat: the tiles' format, INVALID to guess
  // each from its suffix), with optional override pixels.
  static KX_STATUS createImage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager, const KXFileSpec& file,
                               KXIImageFormat format, KXIImageFormat tileFormat, const KXIPixel* backgroundPixel,
                               const KXIPixel* noDataPixel, bool useWorldFile, bool multiResolution);
  // A stage manager for the file; 1 when it does not exist.
  static KX_STATUS createImage(RC<KXIImageStageManager>& manager, const KXFileSpec& file, KXIImageFormat format,
                               KXIImageFormat tileFormat, bool useWorldFile);

  // Makes the creator the opener of the tiles of every tile list (once per process).
  static void installTileOpener();
};

}  // namespace Kestrimond
