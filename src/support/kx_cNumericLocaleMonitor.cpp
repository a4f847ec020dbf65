#include "support/kx_cNumericLocaleMonitor.h"

#include <langinfo.h>

#include <cstring>

namespace Kestrimond {
namespace {

// Name of the numeric category of a locale object; null when it cannot be told.
const char* numericName(locale_t locale) {
  if (locale == LC_GLOBAL_LOCALE)
    return setlocale(LC_NUMERIC, nullptr);
#ifdef _NL_LOCALE_NAME
  return nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), locale);
#else
  return "";  // unknown: switch anyway, which is harmless
#endif
}

bool isCLocaleName(const char* name) {
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

}  // namespace

KXCNumericLocaleMonitor::KXCNumericLocaleMonitor() {
  locale_t current = uselocale(static_cast<locale_t>(nullptr));
  if (!current)
    return;
  const char* name = numericName(current);
  if (!name || isCLocaleName(name))
    return;
  locale_t copy = duplocale(current);
  if (!copy)
    return;
  // newlocale consumes the copy on success only.
  locale_t numericC = newlocale(LC_NUMERIC_MASK, "C", copy);
  if (!numericC) {
    freelocale(copy);
    return;
  }
  m_numericC = numericC;
  m_previous = uselocale(numericC);
}

KXCNumericLocaleMonitor::~KXCNumericLocaleMonitor() {
  if (!m_numericC)
    return;
  uselocale(m_previous);
  freelocale(m_numericC);
}

}  // namespace Kestrimond
