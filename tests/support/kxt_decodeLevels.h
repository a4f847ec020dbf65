// Everything a decode of a Zorbel file delivers at every magnification, strip by strip:
// the pixels two files must share when a rewrite leaves them alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxt {

// One byte vector per magnification (1, 1/2, ... down to the smallest); test failures
// are recorded for every step that fails.
std::vector<std::vector<uint8_t>> decodeAllLevels(const std::string& path);

}  // namespace kxt
