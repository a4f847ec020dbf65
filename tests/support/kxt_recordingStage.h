// A transparent filter that records every protocol call it receives (readBegin,
// readStrip, readEnd and its own decode calls) with the scene, and can be told to fail
// at a given step. Used to check what a consumer asks of a stage, and in which order.
#pragma once

#include <string>
#include <vector>

#include "image/kxi_imageFilter.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "support/kxt_callLog.h"

namespace kxt {

class RecordingStage : public Kestrimond::KXIImageFilter {
public:
  struct Call {
    std::string what;  // "readBegin", "readStrip", "readEnd"
    Kestrimond::KXIScene scene;
    uint16_t bands = 0;  // of the pixel or buffer passed
  };

  // Wraps previous (retained); null when it cannot be made.
  static RecordingStage* create(Kestrimond::KXIImageStage* previous, const std::string& name = "recorder",
                                CallLog* log = nullptr);

  const std::vector<Call>& calls() const { return m_calls; }
  // The scenes of the readStrip calls, in order.
  std::vector<Kestrimond::KXIScene> stripScenes() const;

  // Failure injection; 0 means no failure.
  Kestrimond::KX_STATUS failBegin = 0;
  int failStripIndex = -1;
  Kestrimond::KX_STATUS failStripStatus = 1;
  Kestrimond::KX_STATUS failEnd = 0;

  Kestrimond::KX_STATUS readBegin(const Kestrimond::KXIPixel& pixel, const Kestrimond::KXIScene& scene) override;
  Kestrimond::KX_STATUS readStrip(Kestrimond::KXISceneBuffer& buffer, const Kestrimond::KXIScene& stripScene) override;
  Kestrimond::KX_STATUS readEnd() override;

protected:
  Kestrimond::KX_STATUS decodeBegin(const Kestrimond::KXIPixel& pixel, const Kestrimond::KXIScene& scene) override;
  Kestrimond::KX_STATUS decodeStrip(Kestrimond::KXISceneBuffer& buffer, const Kestrimond::KXIScene& stripScene) override;
  Kestrimond::KX_STATUS decodeEnd() override;

private:
  RecordingStage(const std::string& name, CallLog* log) : m_name(name), m_log(log) {}
  void note(const std::string& what, const Kestrimond::KXIScene& scene, uint16_t bands);

  std::string m_name;
  CallLog* m_log;
  std::vector<Call> m_calls;
  int m_stripIndex = 0;
};

// A recorder over previous, held by the returned holder alone.
Kestrimond::RC<RecordingStage> makeRecordingStage(Kestrimond::KXIImageStage* previous,
                                                  const std::string& name = "recorder", CallLog* log = nullptr);

}  // namespace kxt
