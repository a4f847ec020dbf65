/*
 * Supplies default forms of the paired operations, each of which calls its partner, so that
 * overriding one form serves both. A Reentry guard on a flag shared by the pair notices when the
 * partner is a default as well and ends the chain there. The result is then a null stage or a
 * default-constructed name.
 */
#include "image/kxi_imageStageManager.h"

#include "image/kxi_imageStage.h"

namespace Kestrimond {

namespace {

// Marks a default implementation as running, so that its partner, when it is the
// default too, stops instead of calling back.
class Reentry {
public:
  // m_entered takes the old value of the flag before it is set. Only the guard that found it clear
  // resets it, so an inner guard cannot end the outer one's protection.
  explicit Reentry(bool& flag) : m_flag(flag), m_entered(!flag) { m_flag = true; }
  ~Reentry() {
    if (m_entered) m_flag = false;
  }
  bool recursing() const { return !m_entered; }

private:
  bool& m_flag;
  bool m_entered;
};

}  // namespace

KX_STATUS KXIImageStageManager::createImageProps(uint32_t index, KXIImage*& image) {
  KXIImageStage* stage = nullptr;
  const KX_STATUS status = createImageStage(index, stage);
  image = stage;
  return status;
}

KX_STATUS KXIImageStageManager::createImageStage(uint32_t index, KXIImageStage*& stage) {
  Reentry guard(m_inDefaultCreate);
  // With neither form overridden, the partner finds the flag set and returns null, which becomes
  // KX_STS_Failure here.
  stage = guard.recursing() ? nullptr : createImageStage(index);
  return stage != nullptr ? KX_STS_Success : KX_STS_Failure;
}

KXIImageStage* KXIImageStageManager::createImageStage(uint32_t index) {
  Reentry guard(m_inDefaultCreate);
  if (guard.recursing()) return nullptr;
  KXIImageStage* stage = nullptr;
  // The status is dropped; a null stage is the only sign of failure in this form.
  createImageStage(index, stage);
  return stage;
}

KX_STATUS KXIImageStageManager::createOverviewImageStage(KXIImageStage*& stage) {
  stage = nullptr;
  return KX_STS_Success;
}

KX_STATUS KXIImageStageManager2::getImageName(uint32_t index, KXFileSpec& name) {
  Reentry guard(m_inDefaultName);
  if (guard.recursing()) return KX_STS_Failure;
  name = getImageName(index);
  return KX_STS_Success;
}

KX_STATUS KXIImageStageManager2::getSupportFileBaseName(uint32_t index, KXFileSpec& name) {
  Reentry guard(m_inDefaultBaseName);
  if (guard.recursing()) return KX_STS_Failure;
  name = getSupportFileBaseName(index);
  return KX_STS_Success;
}

KXFileSpec KXIImageStageManager2::getImageName(uint32_t index) {
  KXFileSpec name;
  Reentry guard(m_inDefaultName);
  if (!guard.recursing()) getImageName(index, name);
  return name;
}

KXFileSpec KXIImageStageManager2::getSupportFileBaseName(uint32_t index) {
  KXFileSpec name;
  Reentry guard(m_inDefaultBaseName);
  if (!guard.recursing()) getSupportFileBaseName(index, name);
  return name;
}

}  // namespace Kestrimond
