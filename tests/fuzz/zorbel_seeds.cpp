// Seeds of fuzz_zorbel: small ZG3 and ZG4 images, a composite with its overview and
// ZG2 images, all from the test synthesisers.
#include "kxf_seedSupport.h"
#include "support/kxt_zg2Synth.h"
#include "support/kxt_zg3SynthFile.h"

using namespace Kestrimond;

namespace {

// Makes a patterned 37 x 29 image of the given version and colour space. The file entry only
// points to image, so the bytes must be written before this function returns and image goes away.
std::vector<uint8_t> zg3Image(const ZG3Version& version, uint16_t bands, ZG3ColorSpace space, bool georef) {
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(37, 29, bands, ZG3_DATATYPE_UINT8, space, 3, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 7));
  kxt::ZG3SynthFileSpec file;
  file.version = version;
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  // Without it the entry keeps its default, so seeds with and without a georeference share this
  // path.
  if (georef)
    entry.georef = kxt::zg3MakeGeoref(37, 29, 500000.0, 4000000.0, 2.0);
  file.images.push_back(entry);
  return kxt::zg3WriteFile(file).bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "zg4-gray", zg3Image(ZG3Version::getZG4Version(), 1, ZG3_COLORSPACE_GRAY, false));
  kxf::writeSeed(folder, "zg4-rgb-georef", zg3Image(ZG3Version::getZG4Version(), 3, ZG3_COLORSPACE_RGB, true));
  kxf::writeSeed(folder, "zg3-rgb", zg3Image(ZG3Version::getSingleVersion(), 3, ZG3_COLORSPACE_RGB, false));
  // The composite is built from one 48 x 20 gray image, which zg3MakeComposite takes together with
  // its pattern bands.
  const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(48, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  kxt::ZG3SynthComposite composite =
      kxt::zg3MakeComposite(whole, kxt::zg3PatternBands(whole, 5), 16, 12, 1, 1000.0, 2000.0, 1.0);
  kxf::writeSeed(folder, "zg4-composite", kxt::zg3WriteFile(composite.spec).bytes);
  for (uint32_t bands : {1u, 3u, 4u}) {
    kxt::ZG2SynthOptions options;
    options.levels = 2;
    options.blockSize = 16;
    // Only the three-band image is dithered, so one loop covers both kinds without doubling the
    // seeds.
    options.dithered = bands == 3;
    kxf::writeSeed(folder, "zg2-" + std::to_string(bands),
                   kxt::zg2Synthesize(kxt::zg2PatternImage(30, 21, bands), options));
  }
  return 0;
}
