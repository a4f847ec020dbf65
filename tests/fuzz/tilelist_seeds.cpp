// Seeds of fuzz_tilelist: lists over the target's two tiles (a.lan, b.lan).
#include "kxf_seedSupport.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "two", kxf::bytesOf("a.lan\nb.lan\n"));
  kxf::writeSeed(folder, "offsets", kxf::bytesOf("# tiles\na.lan 0 0\r\nb.lan 20 5\r\n"));
  kxf::writeSeed(folder, "cropping", kxf::bytesOf("\"a.lan\" 1 2 3 4\n'b.lan' 3 4 1 1 2 2\n"));
  return 0;
}
