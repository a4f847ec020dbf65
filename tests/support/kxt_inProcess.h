// Running code that ends through an exit handler inside the test process: the handler
// throws, the runner catches it, and standard output and error are captured meanwhile.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kxt {

struct ExitCalled {
  int code;
};
// An exit handler that unwinds back to the test.
void throwingExit(int code);

struct Outcome {
  bool exited = false;  // the exit handler ran
  int code = -1;        // its exit code
  std::string out;
  std::string err;
};
Outcome captureRun(const std::function<void()>& fn);

// An argument vector that owns its texts; argv[0] is "tool" unless given.
class ArgVector {
public:
  ArgVector(std::initializer_list<const char*> args);
  explicit ArgVector(const std::vector<std::string>& args);
  int argc() const { return int(m_texts.size()); }
  char** argv() { return m_ptrs.data(); }

private:
  void build();
  std::vector<std::string> m_texts;
  std::vector<char*> m_ptrs;
};

}  // namespace kxt
