// A shared, ordered log of calls: test fakes append one line per call, so a test can
// check the order of calls across several objects (stage, writer, delegates).
#pragma once

#include <string>
#include <vector>

namespace kxt {

class CallLog {
public:
  void add(std::string line) { m_lines.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return m_lines; }
  void clear() { m_lines.clear(); }
  // The lines that start with prefix, in order.
  std::vector<std::string> withPrefix(const std::string& prefix) const;
  // Index of the first line equal to text at or after from; -1 when none.
  int find(const std::string& text, size_t from = 0) const;

private:
  std::vector<std::string> m_lines;
};

}  // namespace kxt
