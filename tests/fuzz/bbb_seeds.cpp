// Seeds of fuzz_bbb: headers of the main layouts, types and byte orders with their
// samples (two-part input: header, then samples).
#include "kxf_seedSupport.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  struct Seed {
    const char* name;
    const char* header;
    size_t bytes;
  } seeds[] = {
      {"rgb-bip", "NROWS 10\nNCOLS 20\nNBANDS 3\n", 600},
      {"gray-12bit-motorola", "NROWS 2\nNCOLS 2\nNBANDS 1\nNBITS 12\nBYTEORDER M\n", 8},
      {"bil-nodata", "NROWS 4\nNCOLS 5\nNBANDS 2\nLAYOUT BIL\nNODATA 7 9\n", 40},
      {"bsq-skip", "NROWS 3\nNCOLS 3\nNBANDS 4\nLAYOUT BSQ\nSKIPBYTES 4\nBANDROWBYTES 3\n", 40},
      {"float-geo", "NROWS 3\nNCOLS 2\nNBANDS 1\nDATATYPE F32\nBYTEORDER I\nULXMAP 100.5\nULYMAP 200.5\nXDIM 2\nYDIM 2\n",
       24},
  };
  for (const Seed& s : seeds) {
    std::vector<uint8_t> samples(s.bytes);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = uint8_t(i * 7);
    kxf::writeSeed(folder, s.name, kxf::joinSeed(kxf::bytesOf(s.header), samples));
  }
  return 0;
}
