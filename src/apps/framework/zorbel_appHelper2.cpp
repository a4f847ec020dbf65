/*
 * Reads the switches that describe one input image and opens it as an image stage. Processing the
 * switches settles the file, its format and the tile format in members, so it has to come before
 * createImageStage. When a colour is given the input is opened twice: once to learn the pixel
 * layout the colour text is parsed for, then again with the parsed pixels. The opened stage
 * finally passes through the virtual setupImageStage, which may put another stage in its place.
 */
#include "apps/framework/zorbel_appHelper2.h"

#include <memory>
#include <new>

#include "apps/framework/kxi_imageCreator.h"
#include "apps/framework/zorbel_appSupport.h"
#include "filters/kxi_embeddedImage.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "support/kx_fileUtils.h"

namespace Kestrimond {

// The three true arguments switch on the progress, signal and thread parts of the base.
ZorbelAppHelper2::ZorbelAppHelper2(const char* appName, const char* shortDescription, const char* longDescription)
    : ZorbelAppHelper(appName, shortDescription, longDescription, true, true, true) {
  KXIImageCreator::installTileOpener();
}

KX_STATUS ZorbelAppHelper2::suiteAddSwitches() {
  const KX_STATUS status = ZorbelAppHelper::suiteAddSwitches();
  if (status != 0) return status;
  KXCmdLine* cmd = getCmdLine();
  cmd->addFlag("mos", "mosaic", "image format is mosaic (aux file)");
  cmd->addString("if", "inputFormat", "input image format", false);
  cmd->addString("i", "inputFile", "input file", true);
  cmd->addFlag("ignorewf", "ignoreWorldFile", "ignore georeferencing from world files");
  cmd->addString("bgc", "backgroundColor", "set background color", false);
  cmd->addString("tpc", "transparencyColor", "set transparency color", false);
  return 0;
}

KX_STATUS ZorbelAppHelper2::suiteProcessSwitches() {
  const KX_STATUS status = ZorbelAppHelper::suiteProcessSwitches();
  if (status != 0) return status;
  KXCmdLine* cmd = getCmdLine();
  m_inputFile = KXFileSpec(cmd->getString("inputFile"));
  const KXIImageFormat format = KXIFormatUtils::getFormatFromCmdLine(m_inputFile, cmd->getString("inputFormat"));
  // For a mosaic the format found describes the tiles, while the file itself is read as AUX:
  // -mosaic -if TIFF gives input AUX and tiles TIFF. Without -mosaic the same text gives input
  // TIFF and tiles INVALID.
  if (cmd->getFlag("mosaic")) {
    m_inputFormat = KXI_FORMAT_AUX;
    m_tileFormat = format;
  } else {
    m_inputFormat = format;
    m_tileFormat = KXI_FORMAT_INVALID;
  }
  // Tests the local value, not m_inputFormat, which is AUX for every mosaic and would hide an
  // unknown tile format.
  if (format == KXI_FORMAT_INVALID) cmd->usageError("Cannot determine input image format");
  return 0;
}

bool ZorbelAppHelper2::isInputFile(const char* path) const {
  // Before the switches are processed the input is empty, and then no path counts as the input.
  return !m_inputFile.empty() && KXIsSameFile(path, m_inputFile.utf8());
}

KX_STATUS ZorbelAppHelper2::createImageStage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager) {
  if (!KXFileUtils::fileExists(m_inputFile)) error("file %s not found\n", m_inputFile.utf8());
  KXCmdLine* cmd = getCmdLine();
  const char* background = cmd->getString("backgroundColor");
  const char* transparency = cmd->getString("transparencyColor");
  // These stay null for a colour that was not given, and null is what the final opening then
  // receives.
  std::unique_ptr<KXIPixel> backgroundPixel, noDataPixel;
  if (background != nullptr || transparency != nullptr) {
    // A first opening only to learn the pixel layout the colour texts are read for.
    RC<KXIImageStage> first;
    RC<KXIImageStageManager> firstManager;
    // Opened without colours, and with the world file argument fixed at true whatever
    // -ignoreWorldFile says, since only the pixel layout is used. Both handles are released at the
    // end of this block, before the real opening.
    KX_STATUS status = KXIImageCreator::createImage(first, firstManager, m_inputFile, m_inputFormat, m_tileFormat,
                                                    nullptr, nullptr, true, true);
    if (status != 0) return status;
    // A missing text counts as success and leaves its pixel null. A text that cannot be parsed is
    // reported together with its wording, and its status ends the opening.
    auto load = [&](const char* text, const char* problem, std::unique_ptr<KXIPixel>& pixel) -> KX_STATUS {
      if (text == nullptr) return 0;
      pixel.reset(new (std::nothrow) KXIPixel(first->getPixelProps()));
      if (pixel == nullptr) return KX_STS_OutOfMemory;
      const KX_STATUS loaded = ZorbelAppSupport::loadColor(text, *pixel);
      if (loaded != 0) output(problem, text);
      return loaded;
    };
    if ((status = load(background, "problematic background color (%s)\n", backgroundPixel)) != 0) return status;
    if ((status = load(transparency, "problematic no-data color (%s)\n", noDataPixel)) != 0) return status;
  }
  const KX_STATUS status =
      KXIImageCreator::createImage(stage, manager, m_inputFile, m_inputFormat, m_tileFormat, backgroundPixel.get(),
                                   noDataPixel.get(), !cmd->getFlag("ignoreWorldFile"), true);
  if (status != 0) return status;
  return setupImageStage(stage, manager);
}

KX_STATUS ZorbelAppHelper2::setupImageStage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>&) {
  KXCmdLine* cmd = getCmdLine();
  if (!cmd->isPresent("backgroundColor") && !cmd->isPresent("transparencyColor")) return 0;
  KXIEmbeddedImage* wrapper = KXIEmbeddedImage::create();
  if (wrapper == nullptr) return KX_STS_OutOfMemory;
  // The colours come from the stage, which was opened with them, so the texts are not parsed again
  // here. The wrapper keeps the width and height of the stage it covers.
  const KX_STATUS status =
      wrapper->initialize(stage.get(), stage->getWidth(), stage->getHeight(), 0.0, 0.0, stage->getBackgroundPixel(),
                          stage->getNoDataPixel(), KXIEmbeddedImage::ALPHA_NONE);
  if (status != 0) {
    // Drops the reference that came with create; the caller's stage is still the unwrapped one.
    wrapper->release();
    return status;
  }
  stage = wrapper;
  // The stage handle has its own reference by now, so the one from create can go. Releasing before
  // the assignment could destroy the wrapper while it is still needed.
  wrapper->release();
  return 0;
}

}  // namespace Kestrimond
