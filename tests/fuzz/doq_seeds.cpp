// Seeds of fuzz_doq: a keyword header over gray and RGB rasters.
#include "kxf_seedSupport.h"

namespace {

// Builds a DOQ file in memory: a text header padded to whole raster rows, then one byte per
// sample. Only a band count of 3 selects the BIP text with three content lines; other counts get
// the single-band text.
std::vector<uint8_t> keywordDOQ(int samples, int lines, int bands) {
  std::string text = "BEGIN_USGS_DOQ_HEADER\nQUADRANGLE_NAME \"TEST QUAD\"\nQUADRANT NW\nSTATE OH\nNATION US\n"
                     "SOURCE_IMAGE_DATE 1999 4 12\nXY_ORIGIN 500000.0 4000000.0\nCOORDINATE_ZONE 17\n"
                     "SAMPLES_AND_LINES " + std::to_string(samples) + " " + std::to_string(lines) + "\n" +
                     "BAND_ORGANIZATION " + (bands == 3 ? "BIP" : "SINGLE FILE") + "\n" +
                     "BAND_CONTENT " + (bands == 3 ? "RED\nBAND_CONTENT GREEN\nBAND_CONTENT BLUE\n" : "BLACK&WHITE\n") +
                     "HORIZONTAL_RESOLUTION 1.0\nHORIZONTAL_DATUM NAD83\nCOORDINATE_SYSTEM UTM\n"
                     "NW_QUAD_CORNER_XY 500002.0 3999998.0\nNE_QUAD_CORNER_XY 500080.0 3999997.0\n"
                     "SW_QUAD_CORNER_XY 500003.0 3999990.0\nSE_QUAD_CORNER_XY 500078.0 3999989.0\n"
                     "END_USGS_DOQ_HEADER\n";
  // Pads with spaces up to a multiple of the row length, samples * bands, so both must be above
  // zero. The gray header is 476 bytes and its row 600: (476 + 599) / 600 is 1, which gives 600
  // bytes.
  text.resize(size_t(samples) * bands * ((text.size() + size_t(samples) * bands - 1) / (size_t(samples) * bands)), ' ');
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The cast keeps the low byte, so the ramp wraps: sample 86 is 258, stored as 2.
  for (int i = 0; i < samples * lines * bands; ++i)
    bytes.push_back(uint8_t(i * 3));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "gray", keywordDOQ(600, 12, 1));
  kxf::writeSeed(folder, "rgb", keywordDOQ(200, 10, 3));
  return 0;
}
