/*
 * Records each poll before choosing the answer, so the poll that stops the work is recorded too; a
 * negative failAt or interruptAt never stops it.
 */
#include "support/kxt_recordingDelegates.h"

#include <cstdio>

namespace kxt {

Kestrimond::KX_STATUS RecordingProgress::setProgressStatus(float fraction) {
  // Taken before the push, so the first poll has index 0.
  const int index = int(m_fractions.size());
  m_fractions.push_back(fraction);
  if (m_log != nullptr) {
    char line[48];
    std::snprintf(line, sizeof line, "progress %.4f", double(fraction));
    m_log->add(line);
  }
  return failAt >= 0 && index >= failAt ? status : Kestrimond::KX_STATUS(0);
}

Kestrimond::KX_STATUS RecordingInterrupt::getInterruptStatus() {
  const int index = m_polls++;
  if (m_log != nullptr) m_log->add("interrupt");
  return interruptAt >= 0 && index >= interruptAt ? status : Kestrimond::KX_STATUS(0);
}

}  // namespace kxt
