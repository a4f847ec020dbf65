// Progress and interrupt delegates that record every poll and can stop a read or
// write at a chosen poll.
#pragma once

#include <vector>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"
#include "support/kxt_callLog.h"

namespace kxt {

class RecordingProgress : public Kestrimond::KXIProgressDelegate {
public:
  explicit RecordingProgress(CallLog* log = nullptr) : m_log(log) {}
  Kestrimond::KX_STATUS setProgressStatus(float fraction) override;

  const std::vector<float>& fractions() const { return m_fractions; }
  // Return `status` from the poll of this index (0-based), and from every later one.
  int failAt = -1;
  Kestrimond::KX_STATUS status = 1;

private:
  CallLog* m_log;
  std::vector<float> m_fractions;
};

class RecordingInterrupt : public Kestrimond::KXIInterruptDelegate {
public:
  explicit RecordingInterrupt(CallLog* log = nullptr) : m_log(log) {}
  Kestrimond::KX_STATUS getInterruptStatus() override;

  int polls() const { return m_polls; }
  // Return `status` from the poll of this index (0-based), and from every later one.
  int interruptAt = -1;
  Kestrimond::KX_STATUS status = 1;

private:
  CallLog* m_log;
  int m_polls = 0;
};

}  // namespace kxt
