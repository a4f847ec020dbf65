// Run measurements of a tool for -processStats: wall-clock, user and system time of the
// process between start and stop, printed as ":ps:" lines. Memory figures are not
// gathered on this platform; their block always reports its state only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Kestrimond {

// Hundredths of a second; arithmetic wraps as unsigned.
class PSTicks {
public:
  PSTicks() = default;
  explicit PSTicks(uint32_t count) : m_count(count) {}
  PSTicks operator+(PSTicks other) const { return PSTicks(m_count + other.m_count); }
  PSTicks operator-(PSTicks other) const { return PSTicks(m_count - other.m_count); }
  bool operator>(PSTicks other) const { return m_count > other.m_count; }
  uint32_t count() const { return m_count; }
  double to_seconds() const { return double(m_count) / 100.0; }
  // "days hours:minutes:seconds.hundredths" into buffer (24 characters).
  const char* to_string(char (&buffer)[24]) const;

private:
  uint32_t m_count = 0;
};

class PSData {
public:
  enum State { Empty = 0, Running = 1, Stopped = 2, Error = 3 };
  virtual ~PSData() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  State m_state = Empty;
};

class KXUtilProcessStats {
public:
  class PSTimeData : public PSData {
  public:
    void start() override;
    void stop() override;
    // The elapsed values from the start and end values, and the other time.
    void computeElapsed();

    PSTicks m_wallStart, m_wallEnd, m_wallElapsed;
    PSTicks m_systemStart, m_systemEnd, m_systemElapsed;
    PSTicks m_userStart, m_userEnd, m_userElapsed;
    PSTicks m_other;
    bool m_otherNegative = false;
  };

  class PSMemoryData : public PSData {
  public:
    void start() override { m_state = Running; }
    void stop() override { m_state = Error; }
  };

  // The arguments are copied: a caller masks secret values before handing them over.
  KXUtilProcessStats(int argc, const char* const* argv, const char* name);

  void start();
  void stop();
  // The ":ps:" report; false when the file could not be written.
  bool dump(std::FILE* file) const;

  const char* getName() const { return m_name.c_str(); }
  PSTimeData& timeData() { return m_time; }
  PSMemoryData& memoryData() { return m_memory; }

private:
  std::vector<std::string> m_args;
  std::string m_name;
  PSTimeData m_time;
  PSMemoryData m_memory;
};

}  // namespace Kestrimond
