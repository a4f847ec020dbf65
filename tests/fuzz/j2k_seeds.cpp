// Seeds of fuzz_j2k: raw codestreams, JP2 and JPX files (kxf_j2kSeeds.h).
#include "kxf_j2kSeeds.h"

int main(int argc, char** argv) {
  kxf::writeJ2KSeeds(kxf::seedFolder(argc, argv));
  return 0;
}
