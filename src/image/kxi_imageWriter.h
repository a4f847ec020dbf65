// Base of every output writer: pulls one scene from its source stage strip by strip
// and hands each strip to the subclass. Invariant: once writeBegin succeeded, any
// failure ends the source's read, then calls writeEnd and deleteOutput, so no partial
// output remains; a failed writeBegin or writeEnd also deletes what was produced.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIImageStage;
class KXIScene;
class KXISceneBuffer;
class KXIProgressDelegate;
class KXIInterruptDelegate;

class KXIImageWriter {
public:
  KXIImageWriter() = default;
  virtual ~KXIImageWriter();
  KXIImageWriter(const KXIImageWriter&) = delete;
  KXIImageWriter& operator=(const KXIImageWriter&) = delete;

  virtual KX_STATUS write(const KXIScene& scene);
  virtual KX_STATUS writeBegin(const KXIScene& scene) = 0;
  // Strips arrive in the source's native pixel layout.
  virtual KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) = 0;
  virtual KX_STATUS writeEnd() = 0;
  // Removes whatever the writer produced; called after a failure.
  virtual KX_STATUS deleteOutput() = 0;
  virtual uint32_t getDefaultStripHeight();
  virtual int64_t getEncodingCost(const KXIScene& scene) const;
  virtual KX_STATUS setEncodingApplication(const char* name, const char* version, const char* comment);

  KXIImageStage* getSourceImageStage() const { return m_source; }
  // Stores the height and passes it to the source.
  KX_STATUS setStripHeight(uint32_t height);
  uint32_t getStripHeight() const { return m_stripHeight; }

  // The writer's own delegates; they are not handed to the source stage.
  void setProgressDelegate(KXIProgressDelegate* delegate) { m_progress = delegate; }
  KXIProgressDelegate* getProgressDelegate() const { return m_progress; }
  void setInterruptDelegate(KXIInterruptDelegate* delegate) { m_interrupt = delegate; }
  KXIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }

protected:
  // Retains the source and takes its strip height; 7 for a null source.
  KX_STATUS init(KXIImageStage* source);
  // writeEnd, then deleteOutput (their results ignored); returns status.
  KX_STATUS writeCleanup(KX_STATUS status);
  KX_STATUS checkDelegates(const KXIScene& scene, const KXIScene* stripScene, bool done);

private:
  KX_STATUS writeStrips(const KXIScene& scene);

  KXIImageStage* m_source = nullptr;
  uint32_t m_stripHeight = 0;
  KXIProgressDelegate* m_progress = nullptr;
  KXIInterruptDelegate* m_interrupt = nullptr;
};

}  // namespace Kestrimond
