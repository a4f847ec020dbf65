// Forces the "C" numeric locale (decimal point ".") for a scope, so that numbers
// exchanged as text with other libraries do not depend on the locale the tool set.
// The switch is made for the calling thread only (uselocale), so worker threads that
// format or parse numbers meanwhile are neither disturbed nor raced with; the other
// categories of the thread's locale are kept. Create and destroy on the same thread.
#pragma once

#include <locale.h>

namespace Kestrimond {

class KXCNumericLocaleMonitor {
public:
  // When the numeric locale is already "C", or the "C" copy cannot be made, nothing
  // changes: the guard never fails visibly.
  KXCNumericLocaleMonitor();
  // Makes the previous locale current again.
  ~KXCNumericLocaleMonitor();
  KXCNumericLocaleMonitor(const KXCNumericLocaleMonitor&) = delete;
  KXCNumericLocaleMonitor& operator=(const KXCNumericLocaleMonitor&) = delete;

private:
  locale_t m_previous = nullptr;  // the thread's locale before the scope
  locale_t m_numericC = nullptr;  // the locale in force inside the scope; null: no change
};

}  // namespace Kestrimond
