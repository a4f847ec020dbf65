// Progress and interrupt delegates of the image tools. Progress styles print on standard
// output; the signal interrupt delegate reports the abort flag that the tool's signal
// handler sets, so a running read or write stops at its next poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"

namespace Kestrimond {

// The abort flag: one byte, written from a signal handler, read by the main thread.
using KXAbortFlag = std::atomic<uint8_t>;
static_assert(KXAbortFlag::is_always_lock_free, "the abort flag must be safe in a signal handler");

class ZorbelProgressDelegate : public KXIProgressDelegate {
public:
  ~ZorbelProgressDelegate() override = default;
  KX_STATUS setProgressStatus(float fraction) override = 0;
  virtual void resetProgressStatus() = 0;
};

// "\r 50.0%" lines, one per tenth of a percent; the 100.0% line ends with a newline.
class ZorbelPercentProgressDelegate : public ZorbelProgressDelegate {
public:
  KX_STATUS setProgressStatus(float fraction) override;
  void resetProgressStatus() override { m_last = -1; }

private:
  int32_t m_last = -1;
};

// One line per whole percent with an estimate of the remaining time.
class ZorbelTimerProgressDelegate : public ZorbelProgressDelegate {
public:
  using Clock = time_t (*)(time_t*);
  explicit ZorbelTimerProgressDelegate(Clock clock = &std::time);
  KX_STATUS setProgressStatus(float fraction) override;
  void resetProgressStatus() override;

private:
  Clock m_clock;
  time_t m_start;
  float m_next = 0.0f;
};

// Up to 60 dots.
class ZorbelDotsProgressDelegate : public ZorbelProgressDelegate {
public:
  KX_STATUS setProgressStatus(float fraction) override;
  void resetProgressStatus() override;

private:
  int32_t m_dots = 0;
};

// A bar of 40 characters with a twirl.
class ZorbelFormalProgressDelegate : public ZorbelProgressDelegate {
public:
  ZorbelFormalProgressDelegate();
  KX_STATUS setProgressStatus(float fraction) override;
  void resetProgressStatus() override { m_twirl = 0; }

private:
  int32_t m_twirl = 0;
  std::string m_bar;
};

class ZorbelSignalInterruptDelegate : public KXIInterruptDelegate {
public:
  explicit ZorbelSignalInterruptDelegate(const KXAbortFlag& flag) : m_flag(&flag) {}
  KX_STATUS getInterruptStatus() override { return m_flag->load() != 0 ? 1 : 0; }

private:
  const KXAbortFlag* m_flag;
};

class ZorbelNullInterruptDelegate : public KXIInterruptDelegate {
public:
  KX_STATUS getInterruptStatus() override { return 0; }
};

}  // namespace Kestrimond
