/*
 * Runs a function while gtest captures both output streams, and turns the exception thrown by
 * throwingExit into an exit code in the Outcome.
 */
#include "kxt_inProcess.h"

#include <gtest/gtest.h>

namespace kxt {

void throwingExit(int code) { throw ExitCalled{code}; }

Outcome captureRun(const std::function<void()>& fn) {
  Outcome result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    fn();
  } catch (const ExitCalled& e) {
    result.exited = true;
    result.code = e.code;
  }
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

ArgVector::ArgVector(std::initializer_list<const char*> args) {
  m_texts.emplace_back("tool");
  for (const char* a : args) m_texts.emplace_back(a);
  build();
}

ArgVector::ArgVector(const std::vector<std::string>& args) : m_texts(args) { build(); }

// Runs once m_texts is complete, since adding texts could move the strings pointed to. The closing
// null is not counted by argc().
void ArgVector::build() {
  for (auto& t : m_texts) m_ptrs.push_back(t.data());
  m_ptrs.push_back(nullptr);
}

}  // namespace kxt
