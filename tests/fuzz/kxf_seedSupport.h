// Shared support of the seed programs: each writes its target's seed corpus into the
// folder named on its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxf {

// The folder of the corpus (argv[1]), made when missing; exits with a message when
// there is no argument.
std::string seedFolder(int argc, char** argv);
// Writes one seed file; exits with a message when it cannot.
void writeSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);
// The two-part input of kxf::split.
std::vector<uint8_t> joinSeed(const std::vector<uint8_t>& first, const std::vector<uint8_t>& rest);
std::vector<uint8_t> bytesOf(const std::string& text);
std::vector<uint8_t> readWholeFile(const std::string& path);

}  // namespace kxf
