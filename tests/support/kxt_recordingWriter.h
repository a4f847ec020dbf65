// A writer that records its calls (writeBegin, each writeStrip with its scene,
// writeEnd, deleteOutput), keeps a copy of every strip's samples and can fail at a
// chosen step.
#pragma once

#include <string>
#include <vector>

#include "image/kxi_imageWriter.h"
#include "image/kxi_scene.h"
#include "support/kxt_callLog.h"

namespace kxt {

class RecordingWriter : public Kestrimond::KXIImageWriter {
public:
  explicit RecordingWriter(CallLog* log = nullptr) : m_log(log) {}
  Kestrimond::KX_STATUS initialize(Kestrimond::KXIImageStage* source) { return init(source); }

  Kestrimond::KX_STATUS writeBegin(const Kestrimond::KXIScene& scene) override;
  Kestrimond::KX_STATUS writeStrip(Kestrimond::KXISceneBuffer& strip, const Kestrimond::KXIScene& stripScene) override;
  Kestrimond::KX_STATUS writeEnd() override;
  Kestrimond::KX_STATUS deleteOutput() override;

  const std::vector<std::string>& calls() const { return m_calls; }
  const std::vector<Kestrimond::KXIScene>& stripScenes() const { return m_stripScenes; }
  // Band-sequential bytes of each strip as received.
  const std::vector<std::vector<uint8_t>>& stripData() const { return m_stripData; }

  Kestrimond::KX_STATUS failBegin = 0;
  int failStripIndex = -1;
  Kestrimond::KX_STATUS failStripStatus = 1;
  Kestrimond::KX_STATUS failEnd = 0;

private:
  void note(const std::string& what);

  CallLog* m_log;
  std::vector<std::string> m_calls;
  std::vector<Kestrimond::KXIScene> m_stripScenes;
  std::vector<std::vector<uint8_t>> m_stripData;
};

}  // namespace kxt
