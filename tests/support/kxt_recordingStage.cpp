/*
 * Notes each protocol call with its scene and band count, then forwards it to KXIImageFilter.
 * Injected failures act only in the decode calls: a failing begin or strip returns without
 * reaching the base class, whereas decodeEnd runs the base class first.
 */
#include "support/kxt_recordingStage.h"

#include <new>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"

using namespace Kestrimond;

namespace kxt {

RecordingStage* RecordingStage::create(KXIImageStage* previous, const std::string& name, CallLog* log) {
  RecordingStage* stage = new (std::nothrow) RecordingStage(name, log);
  if (stage != nullptr) stage->init(previous);
  return stage;
}

// The holder has its own reference, so the creation reference is released only after the holder is
// built.
RC<RecordingStage> makeRecordingStage(KXIImageStage* previous, const std::string& name, CallLog* log) {
  RecordingStage* stage = RecordingStage::create(previous, name, log);
  RC<RecordingStage> holder(stage);
  if (stage != nullptr) stage->release();
  return holder;
}

std::vector<KXIScene> RecordingStage::stripScenes() const {
  std::vector<KXIScene> scenes;
  for (const Call& call : m_calls)
    if (call.what == "readStrip") scenes.push_back(call.scene);
  return scenes;
}

// The shared log gets only the stage name and step, which shows the order among several recorders;
// scene and bands stay in m_calls.
void RecordingStage::note(const std::string& what, const KXIScene& scene, uint16_t bands) {
  m_calls.push_back(Call{what, scene, bands});
  if (m_log != nullptr) m_log->add(m_name + "." + what);
}

KX_STATUS RecordingStage::readBegin(const KXIPixel& pixel, const KXIScene& scene) {
  note("readBegin", scene, pixel.getNumBands());
  return KXIImageFilter::readBegin(pixel, scene);
}

KX_STATUS RecordingStage::readStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  note("readStrip", stripScene, buffer.getNumBands());
  return KXIImageFilter::readStrip(buffer, stripScene);
}

KX_STATUS RecordingStage::readEnd() {
  // This call carries no scene or pixel, so a default scene and 0 bands fill the record.
  note("readEnd", KXIScene(), 0);
  return KXIImageFilter::readEnd();
}

KX_STATUS RecordingStage::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  note("decodeBegin", scene, pixel.getNumBands());
  // Restarting here makes failStripIndex count within one decode, from 0.
  m_stripIndex = 0;
  if (failBegin != 0) return failBegin;
  return KXIImageFilter::decodeBegin(pixel, scene);
}

KX_STATUS RecordingStage::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  note("decodeStrip", stripScene, buffer.getNumBands());
  // Only the strip of exactly this index fails; later ones are forwarded again, and -1 matches
  // none.
  if (m_stripIndex++ == failStripIndex) return failStripStatus;
  return KXIImageFilter::decodeStrip(buffer, stripScene);
}

KX_STATUS RecordingStage::decodeEnd() {
  note("decodeEnd", KXIScene(), 0);
  // The base class ends its decode even when a failure is injected; failEnd then replaces its
  // status.
  const KX_STATUS status = KXIImageFilter::decodeEnd();
  return failEnd != 0 ? failEnd : status;
}

}  // namespace kxt
