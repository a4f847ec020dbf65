// A stage manager over a list of synthetic images: createImageStage makes a pattern
// reader for the image's spec; names are "<dir>/image<index>.<suffix>".
#pragma once

#include <string>
#include <vector>

#include "image/kxi_imageStageManager.h"
#include "support/kxt_patternReader.h"

namespace kxt {

class FakeStageManager : public Kestrimond::KXIImageStageManager2 {
public:
  static FakeStageManager* create(std::vector<PatternSpec> images, std::string dir = "fake",
                                  std::string suffix = "pat");

  // 50004 for an index beyond the images (the status a failed open gives).
  Kestrimond::KX_STATUS createImageStage(uint32_t index, Kestrimond::KXIImageStage*& stage) override;
  using Kestrimond::KXIImageStageManager::createImageStage;
  Kestrimond::KX_STATUS getImageName(uint32_t index, Kestrimond::KXFileSpec& name) override;
  Kestrimond::KX_STATUS getSupportFileBaseName(uint32_t index, Kestrimond::KXFileSpec& name) override;
  using Kestrimond::KXIImageStageManager2::getImageName;
  using Kestrimond::KXIImageStageManager2::getSupportFileBaseName;

  int stagesCreated() const { return m_created; }

private:
  FakeStageManager(std::vector<PatternSpec> images, std::string dir, std::string suffix);

  std::vector<PatternSpec> m_images;
  std::string m_dir;
  std::string m_suffix;
  int m_created = 0;
};

}  // namespace kxt
