/*
 * Gives the seed programs their file handling and byte helpers. Failing to write a seed ends the
 * program with a nonzero status, so a corpus is not silently left short.
 */
#include "kxf_seedSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kxf {

std::string seedFolder(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    std::exit(2);
  }
  std::filesystem::create_directories(argv[1]);
  return argv[1];
}

void writeSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> joinSeed(const std::vector<uint8_t>& first, const std::vector<uint8_t>& rest) {
  // Low byte first, as split reads it: a length of 600 is stored as 58 02 in hex. The first part
  // must stay below 65536 bytes to fit the prefix.
  std::vector<uint8_t> out = {uint8_t(first.size()), uint8_t(first.size() >> 8)};
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A file that cannot be opened gives an empty vector, with no error reported.
std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kxf
