// Measurement shared by the decode benchmarks: each run in a child process of its own,
// so that every measurement starts from the same heap and its peak resident memory is
// its own (and the worker threads of one decoder never meet another's).
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace kxb {

inline long readStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
inline void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct Measure {
  double seconds = 0;
  double peakMiB = 0;  // resident memory above the level before the run
};

// Runs `run` `repeats` times in a child process, then again while the runs together have
// taken less than `seconds`, up to `maxRepeats` runs in all: short runs are repeated more,
// so that their best time is as little disturbed by other load as a long run's. Best
// time; peak above the child's starting level. A negative time when the child failed.
inline Measure measure(const std::function<void()>& run, int repeats, double seconds = 0, int maxRepeats = 0) {
  std::fflush(stdout);
  malloc_trim(0);
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m;
    m.seconds = 1e30;
    const long before = readStatusKb("VmRSS:");
    resetPeak();
    double total = 0;
    for (int i = 0; i < repeats || (total < seconds && i < maxRepeats); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run();
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      m.seconds = std::min(m.seconds, t);
      total += t;
    }
    m.peakMiB = double(readStatusKb("VmHWM:") - before) / 1024.0;
    if (write(fds[1], &m, sizeof(m)) != ssize_t(sizeof(m))) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof(m)) != ssize_t(sizeof(m))) m.seconds = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

// The machine's load average over the last minute.
inline double loadAverage() {
  double load = -1;
  std::ifstream in("/proc/loadavg");
  in >> load;
  return load;
}

}  // namespace kxb
