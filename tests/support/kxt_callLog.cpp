/*
 * Searches the logged lines front to back, by prefix or by whole text; an empty prefix matches
 * every line, and a line shorter than the prefix never matches.
 */
#include "support/kxt_callLog.h"

namespace kxt {

std::vector<std::string> CallLog::withPrefix(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const std::string& line : m_lines)
    if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
  return result;
}

int CallLog::find(const std::string& text, size_t from) const {
  for (size_t i = from; i < m_lines.size(); ++i)
    if (m_lines[i] == text) return int(i);
  return -1;
}

}  // namespace kxt
