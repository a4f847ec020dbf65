// zbsample <out.zbl>: writes the sample image of the README and the benchmarks (a
// 512 x 512 RGB ZG4 image with a georeference record and classical metadata).
#include <cstdio>
#include <exception>

#include "support/kxt_zg3Sample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zbsample <out.zbl>\n");
    return 2;
  }
  try {
    const kxt::ZG3Sample sample = kxt::zg3WriteSample(argv[1]);
    std::printf("zbsample: wrote %s (%zu bytes)\n", argv[1], sample.file.bytes.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zbsample: %s\n", e.what());
    return 1;
  }
}
