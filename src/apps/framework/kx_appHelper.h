// The skeleton every image tool runs in: declare switches, parse, process them, set up,
// execute, tear down. Informational output goes to standard output (unless -quiet) and
// to the -log file; failures reach standard error and the exit code is only 0 or 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "apps/framework/kx_cmdLine.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXAppHelper {
public:
  KXAppHelper(const char* appName, const char* shortDescription, const char* longDescription, int32_t major,
              int32_t minor, int32_t revision, int32_t build, const char* branch);
  virtual ~KXAppHelper();
  KXAppHelper(const KXAppHelper&) = delete;
  KXAppHelper& operator=(const KXAppHelper&) = delete;

  virtual KX_STATUS addSwitches() { return 0; }
  virtual KX_STATUS processSwitches() { return 0; }
  virtual KX_STATUS suiteAddSwitches() { return 0; }
  virtual KX_STATUS suiteProcessSwitches() { return 0; }
  virtual KX_STATUS suiteSetup() { return 0; }
  virtual KX_STATUS suiteTearDown() { return 0; }
  virtual KX_STATUS execute() = 0;

  // The process entry of a tool: 0 after a successful run; any failure ends the process
  // with exit code 1 and does not return.
  int main(int argc, char** argv);
  KX_STATUS appmain(int argc, char** argv);

  // printf-style text to standard output (unless -quiet) and to the log file. The log
  // is a file: its numbers are written in the C locale whatever the process locale.
  void output(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "*** error: " and the text on standard error, then exit code 1.
  [[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  KXCmdLine* getCmdLine() const { return m_cmdLine.get(); }
  bool isOutputOn() const { return m_outputOn; }
  std::FILE* getLogFile() const { return m_logFile; }
  const char* getAppName() const { return m_appName; }
  // Records a failed write of the report (standard output or log); the run then fails
  // with 50005 after execute, however it ended.
  void noteOutputFailure(bool toLog);
  // The first write failure as a pushed status, 0 when every write succeeded.
  KX_STATUS outputStatus();

  // Ends the process (parser errors, error()); tests replace it to stay in process.
  void setExitHandler(KXCmdLine::ExitHandler handler) { m_exitHandler = handler; }

protected:
  // True when path names the tool's input file (same device and inode): such a path
  // is never opened for writing. The skeleton knows no input.
  virtual bool isInputFile(const char* path) const { return false; }

  const char* m_appName;
  const char* m_shortDescription;
  const char* m_longDescription;
  int32_t m_major, m_minor, m_revision, m_build;
  const char* m_branch;

private:
  std::unique_ptr<KXCmdLine> m_cmdLine;
  std::FILE* m_logFile = nullptr;
  bool m_outputOn = true;
  bool m_logOn = false;
  bool m_stdoutFailed = false;
  bool m_logFailed = false;
  KXCmdLine::ExitHandler m_exitHandler = nullptr;
  bool m_exiting = false;
};

// True when both paths name one existing file (same device and inode).
bool KXIsSameFile(const char* a, const char* b);

}  // namespace Kestrimond
