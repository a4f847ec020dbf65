// Runs a built program as a child process, as a user would: a controlled environment
// (LC_ALL=C unless given, PATH and HOME kept, no KX_ variables unless given), standard output and
// error captured, the exit status returned. Test programs sit beside each other in the
// build tree; programPath finds one relative to the running test.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kxt {

struct RunResult {
  int exitCode = -1;    // -1 when the child did not exit normally
  int termSignal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;     // extra NAME=VALUE entries
  std::string cwd;                  // the child's working folder when set
  const char* argv0 = nullptr;      // the child's argv[0] when not its path
  bool closeStdout = false;         // start the child with standard output closed
  std::string stdoutPath;           // when set, standard output goes to this file
  // Called with the output so far while the child runs; returning true sends SIGINT once.
  std::function<bool(const std::string&)> interruptWhen;
  std::chrono::seconds timeout{600};
};

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& options = {});

// The path of a program of the build tree ("src/apps/zbprobe" relative to the build
// folder), found from the running test's own location (build/tests/<test>).
std::string programPath(const std::string& relativeToBuild);

}  // namespace kxt
