// Seeds of fuzz_j2kbox: the JPEG 2000 seeds (kxf_j2kSeeds.h) and a bare ZBQG payload.
#include "kxf_j2kSeeds.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeJ2KSeeds(folder);
  kxf::writeSeed(folder, "payload.zbqg", kxf::zbqgPayload());
  return 0;
}
