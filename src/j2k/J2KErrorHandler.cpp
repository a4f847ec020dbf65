/*
 * Gathers the pieces of one message in m_text and on flush prints, records or drops it;
 * codecMessage runs that whole sequence for each callback. A recorded failure stays until
 * takeFailure turns it into a status, so callers ask once the codec call has returned.
 */
#include "j2k/J2KErrorHandler.h"

#include <cstdio>

#include "j2k/j2k_support.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

void J2KErrorHandler::start_message() noexcept { m_text.clear(); }

void J2KErrorHandler::put_text(const char* text) noexcept {
  if (!text)
    return;
  try {
    m_text += text;
  } catch (...) {
    // The exception must not pass through the codec's C frames; the flag makes takeFailure report
    // out of memory ahead of any recorded text.
    m_outOfMemory = true;
  }
}

void J2KErrorHandler::flush(bool end) noexcept {
  if (!end)
    return;
  while (!m_text.empty() && (m_text.back() == '\n' || m_text.back() == '\r'))
    m_text.pop_back();
  switch (m_disposition) {
  case J2K_DISPOSITION_WARN:
    std::fprintf(stderr, "J2K warning: %s\n", m_text.c_str());
    break;
  case J2K_DISPOSITION_FAIL:
    // The first error of a call explains it; later ones are its consequences.
    if (!m_failed) {
      m_failed = true;
      // Swapping needs no allocation, so recording cannot fail here.
      m_failure.swap(m_text);
    }
    break;
  case J2K_DISPOSITION_IGNORE:
    break;
  }
  m_text.clear();
}

void J2KErrorHandler::codecMessage(const char* text, void* handler) noexcept {
  if (!handler)
    return;
  J2KErrorHandler* sink = static_cast<J2KErrorHandler*>(handler);
  sink->start_message();
  sink->put_text(text);
  sink->flush(true);
}

KX_STATUS J2KErrorHandler::takeFailure() {
  if (m_outOfMemory) {
    clearFailure();
    return KX_STS_OutOfMemory;
  }
  if (!m_failed)
    return KX_STS_Success;
  KX_STATUS status = j2kMalformed(m_failure.c_str());
  clearFailure();
  return status;
}

void J2KErrorHandler::clearFailure() noexcept {
  m_failed = false;
  m_outOfMemory = false;
  m_failure.clear();
}

}  // namespace Kestrimond
