/*
 * Samples the process's clocks at start and stop, turns the differences into elapsed times and
 * prints them as a block of ":ps:" lines. start() has to come before stop(), since stop()
 * subtracts the values start() stored. The state left by those two calls decides whether dump()
 * prints figures or a bare status line.
 */
#include "apps/framework/kx_utilProcessStats.h"

#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

namespace Kestrimond {

namespace {

// Clock ticks per second, read once per process.
long clockTicksPerSecond() {
  static const long ticks = sysconf(_SC_CLK_TCK);
  return ticks;
}

// The three clocks in hundredths of a second; false when one cannot be read.
bool readClocks(PSTicks& wall, PSTicks& system, PSTicks& user) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return false;
  // Wall time since the epoch overflows 32 bits in hundredths, so the cast keeps its low part. The
  // wrapping subtraction in computeElapsed still gives the right span while a run stays below 2^32
  // hundredths, about 497 days.
  wall = PSTicks(uint32_t(uint64_t(now.tv_sec) * 100u + uint64_t(now.tv_usec) / 10000u));
  tms process{};
  if (times(&process) == clock_t(-1)) return false;
  const long perSecond = clockTicksPerSecond();
  if (perSecond <= 0) return false;
  system = PSTicks(uint32_t(uint64_t(process.tms_stime) * 100u / uint64_t(perSecond)));
  user = PSTicks(uint32_t(uint64_t(process.tms_utime) * 100u / uint64_t(perSecond)));
  return true;
}

}  // namespace

// 9000123 hundredths are 90001 seconds and 23 hundredths, printed as "1 1:0:1.23". The largest
// count gives 497 days, so the text fits the buffer.
const char* PSTicks::to_string(char (&buffer)[24]) const {
  const uint32_t hundredths = m_count % 100;
  const uint32_t totalSeconds = m_count / 100;
  std::snprintf(buffer, sizeof buffer, "%d %d:%d:%d.%d", int(totalSeconds / 86400), int(totalSeconds / 3600 % 24),
                int(totalSeconds / 60 % 60), int(totalSeconds % 60), int(hundredths));
  return buffer;
}

void KXUtilProcessStats::PSTimeData::start() {
  m_state = readClocks(m_wallStart, m_systemStart, m_userStart) ? Running : Error;
}

void KXUtilProcessStats::PSTimeData::stop() {
  const bool ok = readClocks(m_wallEnd, m_systemEnd, m_userEnd);
  // Runs even after a failed read; the Error state set next keeps dump() from printing the result.
  computeElapsed();
  m_state = ok ? Stopped : Error;
}

void KXUtilProcessStats::PSTimeData::computeElapsed() {
  m_wallElapsed = m_wallEnd - m_wallStart;
  m_systemElapsed = m_systemEnd - m_systemStart;
  m_userElapsed = m_userEnd - m_userStart;
  // Counts are unsigned, so the smaller side is subtracted from the larger and the sign goes into
  // a flag. Wall 500 against busy 400 gives other 100; wall 200 against busy 380, possible with
  // several threads, gives 180 and the flag.
  const PSTicks busy = m_userElapsed + m_systemElapsed;
  if (m_wallElapsed > busy) {
    m_other = m_wallElapsed - busy;
    m_otherNegative = false;
  } else {
    m_other = busy - m_wallElapsed;
    m_otherNegative = true;
  }
}

KXUtilProcessStats::KXUtilProcessStats(int argc, const char* const* argv, const char* name)
    : m_name(name != nullptr && *name != '\0' ? name : "_unnamed_") {
  for (int i = 0; i < argc && argv != nullptr; ++i) m_args.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

void KXUtilProcessStats::start() {
  m_time.start();
  m_memory.start();
}

void KXUtilProcessStats::stop() {
  m_time.stop();
  m_memory.stop();
}

bool KXUtilProcessStats::dump(std::FILE* file) const {
  // A failed write does not end the report: the later lines are still tried and ok stays false.
  bool ok = std::fprintf(file, "\n:ps: begin\n") >= 0;
  ok = std::fprintf(file, ":ps: binary                  %s\n", m_args.empty() ? "" : m_args[0].c_str()) >= 0 && ok;
  ok = std::fprintf(file, ":ps: args                   ") >= 0 && ok;
  for (size_t i = 1; i < m_args.size(); ++i) ok = std::fprintf(file, " %s", m_args[i].c_str()) >= 0 && ok;
  ok = std::fprintf(file, "\n") >= 0 && ok;
  switch (m_time.m_state) {
    case PSData::Empty: ok = std::fprintf(file, ":ps: timer_status empty\n") >= 0 && ok; break;
    case PSData::Running: ok = std::fprintf(file, ":ps: timer_status running\n") >= 0 && ok; break;
    case PSData::Error: ok = std::fprintf(file, ":ps: timer_status error\n") >= 0 && ok; break;
    case PSData::Stopped:
      ok = std::fprintf(file, ":ps: elapsed_secs            %-6.2f\n", m_time.m_wallElapsed.to_seconds()) >= 0 && ok;
      ok = std::fprintf(file, ":ps: user_secs               %-6.2f\n", m_time.m_userElapsed.to_seconds()) >= 0 && ok;
      ok = std::fprintf(file, ":ps: system_secs             %-6.2f\n", m_time.m_systemElapsed.to_seconds()) >= 0 && ok;
      ok = std::fprintf(file, m_time.m_otherNegative ? ":ps: other_secs              -%-6.2f\n"
                                                     : ":ps: other_secs              %-6.2f\n",
                        m_time.m_other.to_seconds()) >= 0 && ok;
      break;
  }
  switch (m_memory.m_state) {
    case PSData::Empty: ok = std::fprintf(file, ":ps: memory_status empty\n") >= 0 && ok; break;
    case PSData::Running: ok = std::fprintf(file, ":ps: memory_status running\n") >= 0 && ok; break;
    // Reached after a normal stop() too, as PSMemoryData::stop() sets Error.
    default: ok = std::fprintf(file, ":ps: memory_status error\n") >= 0 && ok; break;
  }
  ok = std::fprintf(file, ":ps: end\n") >= 0 && ok;
  // Buffered output may fail as late as the flush, so the flush counts towards the result.
  return std::fflush(file) == 0 && ok;
}

}  // namespace Kestrimond
