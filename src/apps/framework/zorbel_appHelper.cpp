/*
 * Adds progress reporting, abort on signals and a decoder thread limit to the command line base,
 * each behind a constructor flag. The suite methods share the work: one declares the switches, one
 * reads them and builds the delegates, one installs the signal handler and one removes it. Handler
 * and interrupt delegate are linked only through m_abort, into which the handler stores 1. The
 * handler keeps a pointer to that flag, so it must not outlive this object.
 */
#include "apps/framework/zorbel_appHelper.h"

#include <unistd.h>

#include <oneapi/tbb/info.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "image/kxi_utils.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "zg3/zg3_decoderTool.h"

namespace Kestrimond {

namespace {

// The decoder's thread limit is made once per process, before any decoding starts.
bool g_threadsConfigured = false;

// Environment texts handed to putenv stay allocated for the life of the process.
void putEnvOnce(const char* name, const std::string& value) {
  // A value already in the environment wins, so users can point to their own data folders.
  if (std::getenv(name) != nullptr) return;
  const std::string entry = std::string(name) + "=" + value;
  // putenv keeps the pointer it is given instead of copying the text, so the buffer of the local
  // string would dangle after the return.
  char* text = strdup(entry.c_str());
  if (text != nullptr) putenv(text);
}

}  // namespace

void ZorbelAppHelper::MyHandler::execute() {
  // Signal context allows only async-signal-safe calls: write is one, while printf could wait for
  // a lock held by the interrupted code. The size leaves out the terminating zero.
  static const char kLine[] = "(abort requested)\n";
  const ssize_t ignored = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
  (void)ignored;
  m_flag->store(1);
}

ZorbelAppHelper::ZorbelAppHelper(const char* appName, const char* shortDescription, const char* longDescription,
                                 bool progressSwitch, bool signalHandler, bool threadSwitch)
    : KXAppHelper(appName, shortDescription, longDescription, 0, 0, 0, 0, nullptr),
      m_progressSwitch(progressSwitch),
      m_signalHandler(signalHandler),
      m_threadSwitch(threadSwitch) {
  KXIUtils::getVersionInfo(m_major, m_minor, m_revision, m_build, m_branch);
}

ZorbelAppHelper::~ZorbelAppHelper() {
  // A run that failed ends the process with the handler installed; an object that dies
  // inside a living process must not leave the catcher pointing at it.
  if (m_handlerInstalled) KXUtilSignalCatcher::unsetHandler();
  // Freed only after the catcher has let go of it, or a signal arriving in between would reach a
  // deleted handler.
  m_handler.reset();
  m_interrupt.reset();
  m_progress.reset();
}

KX_STATUS ZorbelAppHelper::suiteAddSwitches() {
  KXCmdLine* cmd = getCmdLine();
  if (m_progressSwitch) cmd->addString("progress", nullptr, "progress meter style: none | default | timer", false);
  if (m_threadSwitch) {
    cmd->addUint("j", "numThreads", "sets the number of available threads used while processing ZG3 and ZG4 files",
                 false);
  }
  return 0;
}

// On a machine offering 8 threads a request of 32 gives 8, 3 gives 3 and 0 gives 0. When the
// machine count is not positive there is nothing to cap with and the request passes unchanged.
int ZorbelAppHelper::effectiveThreadCount(bool given, uint32_t requested) {
  if (!given || requested == 0) return 0;
  const int machine = oneapi::tbb::info::default_concurrency();
  if (machine > 0 && requested > uint32_t(machine)) return machine;
  return int(requested);
}

KX_STATUS ZorbelAppHelper::suiteProcessSwitches() {
  KXCmdLine* cmd = getCmdLine();
  if (m_progressSwitch) {
    const char* style = cmd->getString("progress");
    if (style == nullptr) style = "default";
    // Tested after the default is filled in, so quiet beats even an explicit -progress timer. The
    // style none leaves m_progress null.
    if (cmd->getFlag("quiet")) style = "none";
    if (std::strcmp(style, "default") == 0) {
      m_progress.reset(new (std::nothrow) ZorbelPercentProgressDelegate());
      if (m_progress == nullptr) return KX_STS_OutOfMemory;
    } else if (std::strcmp(style, "timer") == 0) {
      m_progress.reset(new (std::nothrow) ZorbelTimerProgressDelegate());
      if (m_progress == nullptr) return KX_STS_OutOfMemory;
    } else if (std::strcmp(style, "none") != 0) {
      cmd->usageError("invalid argument to -progress");
    }
    // Made for every style, none included, so a quiet run has an interrupt delegate too.
    m_interrupt.reset(new (std::nothrow) ZorbelSignalInterruptDelegate(m_abort));
    if (m_interrupt == nullptr) return KX_STS_OutOfMemory;
  }
  // A later helper in the same process leaves the limit alone, whatever its own -j says. A helper
  // without the thread switch does not set the flag, so it does not use up the one chance.
  if (m_threadSwitch && !g_threadsConfigured) {
    // The decoder owns the scheduler limit; 0 stands for automatic there, and the
    // scheduler itself is never handed a limit of 0.
    ZG3DecoderTool::setDefaultNumThreads(effectiveThreadCount(cmd->isPresent("numThreads"), cmd->getUint("numThreads")));
    g_threadsConfigured = true;
  }
  return 0;
}

KX_STATUS ZorbelAppHelper::suiteSetup() {
  if (!m_signalHandler) return 0;
  m_handler.reset(new (std::nothrow) MyHandler(m_abort));
  if (m_handler == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status =
      KXUtilSignalCatcher::setHandler(*m_handler, KXUtilSignalCatcher::CatchTermInt | KXUtilSignalCatcher::CatchHupAbrtQuit);
  // Recorded so that teardown and destructor remove only a handler this object installed.
  m_handlerInstalled = status == 0;
  return status;
}

KX_STATUS ZorbelAppHelper::suiteTearDown() {
  if (m_signalHandler && m_handlerInstalled) {
    KXUtilSignalCatcher::unsetHandler();
    // Cleared so that the destructor does not unset the handler a second time.
    m_handlerInstalled = false;
  }
  return 0;
}

void ZorbelAppHelper::resetProgressDelegate() {
  if (m_progress != nullptr) m_progress->resetProgressStatus();
}

void ZorbelAppHelper::setGdalEnvVars(const char* path) {
  if (path == nullptr) return;
  // The path names a file, and its folder is the starting point: from /opt/kit/bin, GDAL_DATA
  // becomes /opt/kit/bin/../etc/gdal. A path without a folder starts from the current directory.
  const KXFileSpec folder = KXFileSpec(path).dirname();
  const std::string dir = folder.empty() ? "." : folder.utf8();
  putEnvOnce("GDAL_DATA", dir + "/../etc/gdal");
  putEnvOnce("PROJSO", dir + "/proj4/libproj.so");
  putEnvOnce("PROJ_LIB", dir + "/../etc/proj4");
}

void ZorbelAppHelper::checkEnvVar(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) getCmdLine()->usageError("environment variable $%s not set", name);
  if (!KXFileUtils::fileExists(value)) getCmdLine()->usageError("environment variable $%s target (%s) not found", name, value);
}

}  // namespace Kestrimond
