// Seeds of fuzz_worldfile.
#include "kxf_seedSupport.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  // Line order: x scale, y rotation, x rotation, y scale, then x and y of the upper-left pixel.
  kxf::writeSeed(folder, "north-up", kxf::bytesOf("2.0\n0.0\n0.0\n-2.0\n500001.0\n4000001.0\n"));
  kxf::writeSeed(folder, "rotated-crlf", kxf::bytesOf("1.5e0\r\n0.25\r\n-0.25\r\n-1.5\r\n-120.5\r\n45.25\r\n"));
  return 0;
}
