// The base of a tool that reads one image: the input switches (file, format, mosaic,
// world files, background and transparency colours) and the opening of the input as an
// image stage. Files the tool writes are checked against the input: never overwritten.
#pragma once

#include "apps/framework/kxi_imageFormat.h"
#include "apps/framework/zorbel_appHelper.h"
#include "image/kxi_imageStageManager.h"
#include "image/kxi_rc.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class KXIImageStage;

class ZorbelAppHelper2 : public ZorbelAppHelper {
public:
  ZorbelAppHelper2(const char* appName, const char* shortDescription, const char* longDescription);

  KX_STATUS suiteAddSwitches() override;
  KX_STATUS suiteProcessSwitches() override;

  // Opens the input (error() when it does not exist); then setupImageStage.
  KX_STATUS createImageStage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager);
  // Wraps the stage for -bgc / -tpc; tools may replace it.
  virtual KX_STATUS setupImageStage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager);

  const KXFileSpec& getInputFile() const { return m_inputFile; }
  KXIImageFormat getInputFormat() const { return m_inputFormat; }
  KXIImageFormat getTileFormat() const { return m_tileFormat; }

protected:
  bool isInputFile(const char* path) const override;

private:
  KXFileSpec m_inputFile;
  KXIImageFormat m_inputFormat = KXI_FORMAT_INVALID;
  KXIImageFormat m_tileFormat = KXI_FORMAT_INVALID;
};

}  // namespace Kestrimond
