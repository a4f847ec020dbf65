// Golden texts of the tools' tests: a run's transcript (standard output, standard error
// and exit code) compared byte for byte with a file kept beside the test.
// KX_UPDATE_GOLDENS=1 rewrites the files instead (commit them only with a reason).
#pragma once

#include <string>

#include "support/kxt_runProgram.h"

namespace kxt {

// Standard output, "--- stderr", standard error, "--- exit <code>"; the build's date in
// version texts reads "<when>".
std::string transcript(const RunResult& result);
// A test failure unless actual equals dir/name.txt.
void expectGolden(const std::string& dir, const std::string& name, const std::string& actual);

}  // namespace kxt
