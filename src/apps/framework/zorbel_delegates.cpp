/*
 * Turns a completion fraction from 0 to 1 into text on standard output, in one of several styles.
 * Each style keeps its own record of what it last printed, so repeated calls add output only where
 * that style calls for it. Resetting a delegate clears this record before another run.
 */
#include "apps/framework/zorbel_delegates.h"

#include <cstdio>
#include <new>

#include "support/kx_utilException.h"

namespace Kestrimond {

KX_STATUS ZorbelPercentProgressDelegate::setProgressStatus(float fraction) {
  // Once 1000 tenths have been printed, the line is closed and further calls stay silent until a
  // reset.
  if (m_last >= 1000) return 0;
  const int32_t tenths = int32_t(fraction * 1000.0f);
  if (tenths != m_last) {
    std::printf(tenths < 1000 ? "\r%5.1f%%" : "\r%5.1f%%\n", tenths * 0.1);
    std::fflush(stdout);
    m_last = tenths;
  }
  return 0;
}

ZorbelTimerProgressDelegate::ZorbelTimerProgressDelegate(Clock clock) : m_clock(clock), m_start(clock(nullptr)) {}

void ZorbelTimerProgressDelegate::resetProgressStatus() {
  m_start = m_clock(nullptr);
  m_next = 0.0f;
}

KX_STATUS ZorbelTimerProgressDelegate::setProgressStatus(float fraction) {
  const double percent = double(fraction) * 100.0;
  // At most one line per call: after a jump from 0 to 50 percent, later calls catch up one step
  // each. Passing this test also means the fraction is above zero, which the division below needs.
  if (m_next + 1.0f > percent) return 0;
  m_next += 1.0f;
  const double elapsed = double(int64_t(std::difftime(m_clock(nullptr), m_start)));
  // 30 seconds at 0.25 give 30 / 0.25 - 30 = 90, printed as "1 minute".
  const int64_t remaining = int64_t(elapsed / double(fraction) - elapsed);
  int64_t count = remaining;
  const char* unit = remaining == 1 ? "second" : "seconds";
  if (remaining >= 3600) {
    count = remaining / 3600;
    unit = count == 1 ? "hour" : "hours";
  } else if (remaining >= 60) {
    count = remaining / 60;
    unit = count == 1 ? "minute" : "minutes";
  }
  std::printf("%5.1f%% complete (%d %s remaining)\n", percent, int(count), unit);
  std::fflush(stdout);
  return 0;
}

KX_STATUS ZorbelDotsProgressDelegate::setProgressStatus(float fraction) {
  const int32_t dots = int32_t(fraction * 60.0f);
  if (dots > m_dots) {
    for (int32_t i = m_dots; i < dots; ++i) std::fputc('.', stdout);
    std::fflush(stdout);
    m_dots = dots;
  }
  return 0;
}

void ZorbelDotsProgressDelegate::resetProgressStatus() {
  std::printf("\n");
  m_dots = 0;
}

ZorbelFormalProgressDelegate::ZorbelFormalProgressDelegate() {
  try {
    // Room for the full 40-character bar, so later assignments need no allocation.
    m_bar.reserve(41);
  } catch (const std::bad_alloc&) {
    throw KXUtilException(8);
  }
}

KX_STATUS ZorbelFormalProgressDelegate::setProgressStatus(float fraction) {
  static const char kTwirl[] = "|/-\\|/-\\";
  m_twirl %= 8;
  const double percent = double(fraction) * 100.0;
  int32_t length = percent > 0.0 ? int32_t(percent * 40.0 / 100.0) : 0;
  if (length > 40) length = 40;
  m_bar.assign(size_t(length), '=');
  std::printf("\r%-16s  ||%-40s||  %c  %5.1f%%", "Processing:", m_bar.c_str(), kTwirl[m_twirl], percent);
  if (percent >= 100.0) {
    std::printf("\n");
    std::fflush(stdout);
  }
  ++m_twirl;
  return 0;
}

}  // namespace Kestrimond
