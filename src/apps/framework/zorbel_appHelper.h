// The base of the image tools: the -progress switch and its delegate, an interrupt
// delegate fed by the termination signals, and -j/-numThreads, which sets the worker
// count of the ZG3/ZG4 decoder once per process.
#pragma once

#include <memory>

#include "apps/framework/kx_appHelper.h"
#include "apps/framework/zorbel_delegates.h"
#include "support/kx_utilSignalCatcher.h"

namespace Kestrimond {

class ZorbelAppHelper : public KXAppHelper {
public:
  // Sets the abort flag from signal context: one write(2) of a fixed line and one store.
  class MyHandler : public KXUtilSignalCatcher::Handler {
  public:
    explicit MyHandler(KXAbortFlag& flag) : m_flag(&flag) {}
    void execute() override;

  private:
    KXAbortFlag* m_flag;
  };

  ZorbelAppHelper(const char* appName, const char* shortDescription, const char* longDescription,
                  bool progressSwitch, bool signalHandler, bool threadSwitch);
  ~ZorbelAppHelper() override;

  KX_STATUS suiteAddSwitches() override;
  KX_STATUS suiteProcessSwitches() override;
  KX_STATUS suiteSetup() override;
  KX_STATUS suiteTearDown() override;

  ZorbelProgressDelegate* getProgressDelegate() const { return m_progress.get(); }
  KXIInterruptDelegate* getInterruptDelegate() const { return m_interrupt.get(); }
  void resetProgressDelegate();
  bool isAbortRequested() const { return m_abort.load() != 0; }

  // GDAL_DATA, PROJSO and PROJ_LIB below the folder of path, each only when unset.
  static void setGdalEnvVars(const char* path);
  // Usage error unless the variable names an existing file.
  void checkEnvVar(const char* name);

  // The worker count -numThreads asks for, as the decoder will use it: 0 (or none)
  // means automatic, and more than the machine offers runs as the machine's count.
  static int effectiveThreadCount(bool given, uint32_t requested);

private:
  std::unique_ptr<ZorbelProgressDelegate> m_progress;
  std::unique_ptr<KXIInterruptDelegate> m_interrupt;
  KXAbortFlag m_abort{0};
  bool m_progressSwitch;
  bool m_signalHandler;
  bool m_threadSwitch;
  std::unique_ptr<MyHandler> m_handler;
  bool m_handlerInstalled = false;
};

}  // namespace Kestrimond
