/*
 * Runs a child process with pipes on its output and error, drains both to end of file, then reaps
 * it and translates its wait status. The argument and environment arrays are built before the
 * fork, so their pointers stay valid until execve and the child has no memory to allocate. The
 * parent's poll loop also enforces the deadline and sends the optional interrupt.
 */
#include "kxt_runProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace kxt {

namespace {

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("KX_", 0) == 0 || entry.rfind("LC_", 0) == 0 || entry.rfind("LANG", 0) == 0) continue;
    // The sanitizer options of the test run carry over to the child.
    if (entry.rfind("PATH=", 0) == 0 || entry.rfind("HOME=", 0) == 0 || entry.rfind("ASAN_", 0) == 0 ||
        entry.rfind("UBSAN_", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("GDAL_", 0) == 0 ||
        entry.rfind("PROJ_", 0) == 0) {
      env.push_back(entry);
    }
  }
  env.push_back("LC_ALL=C");
  // A given entry replaces one of the same name.
  for (const std::string& e : extra) {
    // The name keeps its '=', so GDAL_DATA=x replaces GDAL_DATA=y but not GDAL_DATA2=z, and a
    // given LC_ALL=de_DE displaces the LC_ALL=C above.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&name](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  return env;
}

}  // namespace

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& options) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText{options.argv0 != nullptr ? std::string(options.argv0) : path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across fork and execve, so the default action is restored
    // before the program starts.
    signal(SIGINT, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);  // the tool may only install its handler on a signal that is not ignored
    if (options.closeStdout) {
      close(STDOUT_FILENO);
    } else if (!options.stdoutPath.empty()) {
      const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
    } else {
      dup2(outPipe[1], STDOUT_FILENO);
    }
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  bool interrupted = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The killed child is still reaped below, so a timeout normally shows as termSignal SIGKILL
      // with exitCode -1.
      kill(pid, SIGKILL);
      break;
    }
    // The 100 ms limit lets the deadline and interruptWhen be checked even while the child prints
    // nothing.
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, size_t(n));
      }
    }
    if (!interrupted && options.interruptWhen && options.interruptWhen(result.out)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

std::string programPath(const std::string& relativeToBuild) {
  // For a test at build/tests/t, two parent_path calls lead to build.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / relativeToBuild).string();
}

}  // namespace kxt
