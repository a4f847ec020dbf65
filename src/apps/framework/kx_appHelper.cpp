/*
 * Runs a command-line tool from start to exit code and carries its messages to the screen and an
 * optional log. main wraps appmain, which registers switches, parses them, opens the log and calls
 * the tool's execute; a nonzero status or an exception from any of these ends in error and exit
 * code 1. Messages go through output, which does not stop on a failed write but records it in a
 * flag. outputStatus reads those flags at the end, so a run whose report was lost still fails.
 */
#include "apps/framework/kx_appHelper.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "apps/framework/kx_utilProcessStats.h"
#include "image/kxi_status.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

constexpr char kNotice[] = "Kestrimond image kit";

// Formats in two passes: the first measures and the second writes. The first works on a copy
// because reading an argument list uses it up. For "ab" the measured length is 2, the buffer holds
// 3 with the terminator, and the final resize drops that again. A formatting failure gives an
// empty string, the same as empty text.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(size_t(n));
  return text;
}

}  // namespace

// Compares device and inode, so two spellings of a path, or a link and its target, count as the
// same file. A path that is null or cannot be examined matches nothing, not even itself.
bool KXIsSameFile(const char* a, const char* b) {
  struct stat sa{}, sb{};
  if (a == nullptr || b == nullptr || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

KXAppHelper::KXAppHelper(const char* appName, const char* shortDescription, const char* longDescription,
                         int32_t major, int32_t minor, int32_t revision, int32_t build, const char* branch)
    : m_appName(appName),
      m_shortDescription(shortDescription),
      m_longDescription(longDescription),
      m_major(major),
      m_minor(minor),
      m_revision(revision),
      m_build(build),
      m_branch(branch) {}

// main closes the log itself on success and clears the pointer. This covers an object destroyed
// without getting that far, for instance when an exit handler unwinds.
KXAppHelper::~KXAppHelper() {
  if (m_logFile != nullptr) std::fclose(m_logFile);
}

void KXAppHelper::output(const char* format, ...) {
  va_list args;
  if (m_outputOn) {
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    // Flushing after each message brings a full disk or closed pipe to light here, where it can be
    // recorded, instead of at exit.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      noteOutputFailure(false);
    }
  }
  if (m_logOn) {
    std::string text;
    {
      // The text is formatted again for the log while this object is alive, so numbers in the log
      // need not look as they do on the screen. The argument list is started afresh because the
      // first formatting used it up.
      KXCNumericLocaleMonitor cLocale;
      va_start(args, format);
      text = vformat(format, args);
      va_end(args);
    }
    if (std::fwrite(text.data(), 1, text.size(), m_logFile) != text.size() || std::fflush(m_logFile) != 0) {
      noteOutputFailure(true);
    }
  }
}

// Does not return: the exit handler gets the first chance to leave, and std::exit follows if it
// comes back. Standard output is flushed first so that earlier messages appear before the error.
// m_exiting is set before the handler runs because main checks it to tell an unwinding handler
// from an unexpected exception.
void KXAppHelper::error(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("*** error: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  m_exiting = true;
  if (m_exitHandler != nullptr) m_exitHandler(1);
  std::exit(1);
}

void KXAppHelper::noteOutputFailure(bool toLog) {
  if (toLog) {
    m_logFailed = true;
  } else {
    m_stdoutFailed = true;
  }
}

KX_STATUS KXAppHelper::outputStatus() {
  if (!m_stdoutFailed && !m_logFailed) return 0;
  // If both failed, standard output is the one named. A log failure implies that a log was opened,
  // so the switch has a value to name.
  const char* where = m_stdoutFailed ? "standard output" : m_cmdLine->getString("log");
  KXUtilStatusData::pushBegin(KX_STS_FileWriteError);
  KXUtilStatusData::pushContext(KX_STS_FileWriteError, where);
  KXUtilStatusData::pushEnd();
  return KX_STS_FileWriteError;
}

// Returns just 0. Failures leave through error instead, so code after a check here can assume that
// it passed.
int KXAppHelper::main(int argc, char** argv) {
  KXUtilStatusData::initialize();
  KX_STATUS status = 0;
  try {
    status = appmain(argc, argv);
  } catch (const KXUtilException&) {
    error("*** exception caught\n");
  } catch (const std::exception& e) {
    error("*** exception caught: %s\n", e.what());
  } catch (...) {
    // An exit handler that unwinds (tests) passes through the guard.
    if (m_exiting || (m_cmdLine != nullptr && m_cmdLine->isExiting())) throw;
    error("*** exception caught (type unknown)\n");
  }
  if (status != 0) error("%s", getLastStatusString(int32_t(status)));
  if (m_logFile != nullptr) {
    // Closing can fail when the last data does not reach the disk, so its result counts. The
    // pointer is cleared first, since the destructor would otherwise close the file twice if error
    // unwinds.
    const bool closed = std::fclose(m_logFile) == 0;
    m_logFile = nullptr;
    m_logOn = false;
    if (!closed) {
      noteOutputFailure(true);
      error("%s", getLastStatusString(int32_t(outputStatus())));
    }
  }
  KXUtilStatusData::terminate();
  return 0;
}

// The order of steps is binding. Switches must be registered before parse, with the common ones
// first, then the suite's, then the tool's. The log opens after processSwitches because
// isInputFile compares against the input name stored there. suiteSetup comes after that, so what
// it prints can already reach the log.
KX_STATUS KXAppHelper::appmain(int argc, char** argv) {
  KXCmdLine* cmd = new (std::nothrow) KXCmdLine(m_appName, m_shortDescription, m_longDescription, true);
  if (cmd == nullptr) return KX_STS_OutOfMemory;
  m_cmdLine.reset(cmd);
  if (m_exitHandler != nullptr) cmd->setExitHandler(m_exitHandler);
  cmd->setVersionNumbers(m_major, m_minor, m_revision);
  cmd->addFlag("ps", "processStats", "show performance data");
  cmd->setUndocumented("ps");
  cmd->addFlag("quiet", nullptr, "don't show informational messages");
  cmd->addString("log", nullptr, "write output to log file", false);

  KX_STATUS status = suiteAddSwitches();
  if (status != 0) return status;
  if ((status = addSwitches()) != 0) return status;
  cmd->parse(argc, argv);
  if ((status = suiteProcessSwitches()) != 0) return status;
  if ((status = processSwitches()) != 0) return status;

  m_outputOn = !cmd->getFlag("quiet");
  if (const char* log = cmd->getString("log")) {
    // The log is opened with truncation: never onto the file the tool reads.
    if (isInputFile(log)) cmd->usageError("log file '%s' is the input file", log);
    m_logFile = std::fopen(log, "w");
    if (m_logFile == nullptr) cmd->usageError("unable to open log file '%s'", log);
    m_logOn = true;
  }
  output("%s: %s\n", m_appName, kNotice);
  if ((status = suiteSetup()) != 0) return status;

  std::unique_ptr<KXUtilProcessStats> stats;
  if (cmd->getFlag("ps")) {
    std::vector<const char*> shown;
    // The statistics show the command line, so arguments marked secret are masked while count and
    // positions stay those of argv.
    for (int i = 0; i < argc; ++i) shown.push_back(cmd->isSecretArg(i) ? "*****" : argv[i]);
    stats.reset(new (std::nothrow) KXUtilProcessStats(argc, shown.data(), ""));
    if (stats == nullptr) return KX_STS_OutOfMemory;
    stats->start();
  }
  status = execute();
  if (status != 0) return status;
  if (stats != nullptr) {
    stats->stop();
    // Written straight to standard output and therefore also under -quiet. A failure is recorded
    // as it is for output.
    if (!stats->dump(stdout)) noteOutputFailure(false);
    stats.reset();
  }
  status = suiteTearDown();
  if (status != 0) return status;
  // A report that could not be written is a failed run.
  return outputStatus();
}

}  // namespace Kestrimond
