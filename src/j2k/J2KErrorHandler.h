// The sink of the codec's messages. The codec calls it from C code, so it never throws
// and never unwinds: a failing message is recorded, and the caller turns the record
// into status 50905 once the codec call has returned (takeFailure).
#pragma once

#include <string>

#include "support/kx_status.h"

namespace Kestrimond {

enum J2KErrorDisposition : int32_t {
  J2K_DISPOSITION_IGNORE = 0,  // collect and drop
  J2K_DISPOSITION_WARN = 1,    // print "J2K warning: <text>" on standard error
  J2K_DISPOSITION_FAIL = 2,    // record the first error until it is taken
};

class J2KErrorHandler {
public:
  explicit J2KErrorHandler(J2KErrorDisposition disposition) noexcept : m_disposition(disposition) {}
  virtual ~J2KErrorHandler() = default;
  J2KErrorHandler(const J2KErrorHandler&) = delete;
  J2KErrorHandler& operator=(const J2KErrorHandler&) = delete;

  // One message is start_message, any number of put_text, then flush(true).
  virtual void start_message() noexcept;
  virtual void put_text(const char* text) noexcept;
  // With end false nothing happens. Otherwise the collected text, trailing line
  // breaks trimmed, is handled by the disposition.
  virtual void flush(bool end) noexcept;

  // The message callback of the codec; client data is the handler.
  static void codecMessage(const char* text, void* handler) noexcept;

  J2KErrorDisposition getDisposition() const { return m_disposition; }
  // A failure was recorded and not yet taken.
  bool hasFailure() const { return m_failed; }
  // The recorded text (the first error since the last take).
  const std::string& getFailureText() const { return m_failure; }
  // Pushes 50905 with the recorded text and forgets it: 50905 (8 when memory ran out
  // while collecting); 0 when nothing was recorded.
  KX_STATUS takeFailure();
  void clearFailure() noexcept;

private:
  J2KErrorDisposition m_disposition;
  std::string m_text;     // the message being collected
  std::string m_failure;  // the first failure's text
  bool m_failed = false;
  bool m_outOfMemory = false;
};

}  // namespace Kestrimond
