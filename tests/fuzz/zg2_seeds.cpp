// Seeds of fuzz_zg2: synthesised gray, RGB and CMYK images, plain and dithered (the
// target reads the last byte's low bit as the dither flag).
#include "kxf_seedSupport.h"
#include "support/kxt_zg2Synth.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  for (uint32_t bands : {1u, 3u, 4u})
    for (bool dithered : {false, true}) {
      kxt::ZG2SynthOptions options;
      options.levels = 3;
      options.blockSize = 16;
      options.dithered = dithered;
      options.binWidth = 0.25f;
      kxf::writeSeed(folder, "zg2-" + std::to_string(bands) + (dithered ? "-dithered" : ""),
                     kxt::zg2Synthesize(kxt::zg2PatternImage(41, 27, bands), options));
    }
  return 0;
}
