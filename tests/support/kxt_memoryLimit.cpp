/*
 * Caps the process's address space at its present size plus an allowance.
 */
#include "kxt_memoryLimit.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace kxt {

bool limitAddressSpace(uint64_t extraBytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  uint64_t mappedKiB = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0)
      mappedKiB = std::stoull(line.substr(7));
  if (mappedKiB == 0)
    return false;
  rlimit limit;
  // VmSize is in KiB. Lowering the hard limit too keeps an unprivileged process from raising it
  // again.
  limit.rlim_cur = limit.rlim_max = rlim_t(mappedKiB * 1024 + extraBytes);
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace kxt
