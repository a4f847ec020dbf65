/*
 * Hands out pattern readers as image stages, one per PatternSpec, and derives file names from the
 * index alone. create() must be used to build it, since it also tells the base class how many
 * images there are.
 */
#include "support/kxt_fakeStageManager.h"

#include <new>

#include "image/kxi_status.h"

using namespace Kestrimond;

namespace kxt {

FakeStageManager::FakeStageManager(std::vector<PatternSpec> images, std::string dir, std::string suffix)
    : m_images(std::move(images)), m_dir(std::move(dir)), m_suffix(std::move(suffix)) {}

FakeStageManager* FakeStageManager::create(std::vector<PatternSpec> images, std::string dir,
                                           std::string suffix) {
  FakeStageManager* manager =
      new (std::nothrow) FakeStageManager(std::move(images), std::move(dir), std::move(suffix));
  // Counts the member, because the images parameter has been moved from by now.
  if (manager != nullptr) manager->setNumImages(uint32_t(manager->m_images.size()));
  return manager;
}

KX_STATUS FakeStageManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  // Cleared first, so the caller sees null on each failure path; only a successful call raises the
  // created count.
  stage = nullptr;
  if (index >= m_images.size()) return KX_STS_FileOpenError;
  stage = PatternReader::create(m_images[index]);
  if (stage == nullptr) return KX_STS_OutOfMemory;
  ++m_created;
  return KX_STS_Success;
}

KX_STATUS FakeStageManager::getImageName(uint32_t index, KXFileSpec& name) {
  const std::string file = "image" + std::to_string(index) + "." + m_suffix;
  name = KXFileSpec(m_dir.c_str(), file.c_str());
  return KX_STS_Success;
}

KX_STATUS FakeStageManager::getSupportFileBaseName(uint32_t index, KXFileSpec& name) {
  return getImageName(index, name);
}

}  // namespace kxt
