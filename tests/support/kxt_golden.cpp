/*
 * Turns a tool's run into one text and holds it against a stored file, or rewrites that file when
 * the environment asks for it.
 */
#include "support/kxt_golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/kxt_files.h"

namespace kxt {

std::string transcript(const RunResult& result) {
  // The match stops at a line end or an opening bracket, so "Built today (x)" becomes "Built
  // <when> (x)" and the text around it stays.
  const std::string out = std::regex_replace(result.out, std::regex("Built [^(\n]* \\("), "Built <when> (");
  return out + "--- stderr\n" + result.err + "--- exit " + std::to_string(result.exitCode) + "\n";
}

void expectGolden(const std::string& dir, const std::string& name, const std::string& actual) {
  const std::string golden = dir + "/" + name + ".txt";
  const char* update = std::getenv("KX_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    writeFile(golden, actual);
    return;
  }
  std::string expected;
  try {
    expected = readFile(golden);
  } catch (const std::exception&) {
    ADD_FAILURE() << "no golden " << golden;
    return;
  }
  EXPECT_EQ(actual, expected) << "golden " << name;
}

}  // namespace kxt
