// Seeds of fuzz_sunraster: 1-, 8- (with and without a colour map), 24- and 32-bit
// rasters, plain and run-length encoded.
#include "kxf_seedSupport.h"

namespace {

std::vector<uint8_t> sun(uint32_t width, uint32_t height, uint32_t depth, uint32_t type, uint32_t mapLength) {
  std::vector<uint8_t> s;
  // Rows are padded to whole 16-bit units: 17 one-bit pixels take (17 + 15) / 16 = 2 units, so 4
  // bytes.
  const uint32_t rowBytes = ((width * depth + 15) / 16) * 2;
  auto put = [&](uint32_t v) {
    // Most significant byte first, as the header's integers are big-endian on any host.
    for (int i = 3; i >= 0; --i)
      s.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> body(size_t(rowBytes) * height);
  // Five equal bytes in a row give the run-length coder something to shorten.
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = uint8_t(i / 5);
  std::vector<uint8_t> coded;
  if (type == 2) {  // runs: 0x80 count value for runs, literal bytes otherwise
    for (size_t i = 0; i < body.size();) {
      size_t run = 1;
      // The count byte holds run - 1, so a run stops at 256. Runs are sought over the whole body
      // and may cross row ends.
      while (i + run < body.size() && body[i + run] == body[i] && run < 256)
        ++run;
      if (run > 2 || body[i] == 0x80) {
        coded.insert(coded.end(), {0x80, uint8_t(run - 1), body[i]});
      } else {
        run = 1;
        coded.push_back(body[i]);
      }
      i += run;
    }
  } else {
    coded = body;
  }
  put(0x59a66a95);
  put(width);
  put(height);
  put(depth);
  // The length counts the bytes as coded: for rgb24-runs the 110 body bytes form 22 runs of 5,
  // which take 66 bytes.
  put(uint32_t(coded.size()));
  put(type);
  put(mapLength ? 1 : 0);
  put(mapLength);
  for (uint32_t i = 0; i < mapLength; ++i)
    s.push_back(uint8_t(255 - i));
  s.insert(s.end(), coded.begin(), coded.end());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "mono", sun(17, 5, 1, 1, 0));
  kxf::writeSeed(folder, "gray8", sun(13, 6, 8, 1, 0));
  kxf::writeSeed(folder, "palette8", sun(13, 6, 8, 1, 3 * 16));
  kxf::writeSeed(folder, "rgb24", sun(7, 5, 24, 1, 0));
  kxf::writeSeed(folder, "rgb24-runs", sun(7, 5, 24, 2, 0));  // refused: run-length encoded
  kxf::writeSeed(folder, "rgbx32", sun(6, 4, 32, 3, 0));
  return 0;
}
