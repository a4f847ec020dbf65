// Measurement shared by the decode benchmarks: each run in a child process of its own,
// so that every measurement starts from the same heap and its peak resident memory is
// its own (and the worker threads of one decoder never meet another's).
#pragma once

#include <malloc.h>
#include <sched.h>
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
#include <thread>
#include <vector>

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

// Runs the calling thread, and the children it starts, on processor `cpu` only until the
// pin goes (on any processor it could run on before).
class PinToProcessor {
public:
  explicit PinToProcessor(int cpu) {
    if (cpu < 0 || sched_getaffinity(0, sizeof(m_before), &m_before) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    m_pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~PinToProcessor() {
    if (m_pinned) sched_setaffinity(0, sizeof(m_before), &m_before);
  }
  PinToProcessor(const PinToProcessor&) = delete;
  PinToProcessor& operator=(const PinToProcessor&) = delete;
  bool pinned() const { return m_pinned; }

private:
  cpu_set_t m_before;
  bool m_pinned = false;
};

// Additions per second (in units of 10^9) of one chain of dependent additions on
// processor `cpu` over about `seconds`: the speed of a core as a program sees it. On a
// virtual machine a core the host shares with other guests runs slower.
inline double chainSpeed(int cpu, double seconds) {
  const PinToProcessor pin(cpu);
  const auto t0 = std::chrono::steady_clock::now();
  double elapsed = 0;
  long long adds = 0;
  unsigned long x = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < 1000000; ++i) {
      x += 1;
      asm volatile("" : "+r"(x));
    }
    adds += 1000000;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return x == 0 ? 0 : double(adds) / elapsed / 1e9;
}

// The cores' speeds alone, each in turn, and together, all at once.
struct CoreSpeeds {
  std::vector<int> cpus;
  std::vector<double> alone;
  std::vector<double> together;
  // The processor that was fastest alone (-1 when none was measured).
  int fastest() const {
    size_t best = 0;
    for (size_t i = 1; i < alone.size(); ++i) {
      if (alone[i] > alone[best]) best = i;
    }
    return cpus.empty() ? -1 : cpus[best];
  }
  // What all cores together do, in cores as fast as the fastest alone.
  double capacity() const {
    double best = 0, sum = 0;
    for (double v : alone) best = std::max(best, v);
    for (double v : together) sum += v;
    return best > 0 ? sum / best : 0;
  }
};

// The first `cores` processors this process may run on.
inline CoreSpeeds measureCoreSpeeds(int cores, double seconds = 0.15) {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE && int(cpus.size()) < cores; ++c) {
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
  }
  const size_t n = cpus.size();
  CoreSpeeds speeds;
  speeds.cpus = cpus;
  speeds.alone.resize(n);
  speeds.together.resize(n);
  for (size_t i = 0; i < n; ++i) {
    std::thread([&, i] { speeds.alone[i] = chainSpeed(cpus[i], seconds); }).join();
  }
  std::vector<std::thread> all;
  for (size_t i = 0; i < n; ++i) all.emplace_back([&, i] { speeds.together[i] = chainSpeed(cpus[i], 2 * seconds); });
  for (std::thread& t : all) t.join();
  return speeds;
}

inline void printCoreSpeeds(const CoreSpeeds& speeds) {
  std::printf("Core speeds (10^9 dependent additions/s), alone:");
  for (double v : speeds.alone) std::printf(" %.2f", v);
  std::printf("; all at once:");
  for (double v : speeds.together) std::printf(" %.2f", v);
  std::printf("; all cores together do %.2fx the fastest alone\n", speeds.capacity());
}

}  // namespace kxb
