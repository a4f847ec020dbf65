// Seeds of fuzz_zg3db: ZG3 and ZG4 files of one image and a composite.
#include "kxf_seedSupport.h"
#include "support/kxt_zg3SynthFile.h"

using namespace Kestrimond;

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(20, 17, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, 2, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 3));
  // The same image and georeference go into both versions, so the two seeds differ in the
  // container rather than in the picture.
  for (const ZG3Version& version : {ZG3Version::getZG4Version(), ZG3Version::getSingleVersion()}) {
    kxt::ZG3SynthFileSpec file;
    file.version = version;
    kxt::ZG3SynthFileImage entry;
    // Held by pointer, so image has to outlive the zg3WriteFile call; it is declared outside the
    // loop and serves both passes.
    entry.image = &image;
    entry.georef = kxt::zg3MakeGeoref(20, 17, 10.0, 20.0, 1.0);
    file.images.push_back(entry);
    file.contents = kxt::ZG3SynthContents::Indexed;
    // Names the image by its place in file.images: the only one there also serves as the overview.
    file.overviewImage = 0;
    kxf::writeSeed(folder, version == ZG3Version::getZG4Version() ? "zg4" : "zg3", kxt::zg3WriteFile(file).bytes);
  }
  const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(40, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  kxt::ZG3SynthComposite composite =
      kxt::zg3MakeComposite(whole, kxt::zg3PatternBands(whole, 5), 16, 12, 1, 1000.0, 2000.0, 1.0);
  kxf::writeSeed(folder, "composite", kxt::zg3WriteFile(composite.spec).bytes);
  return 0;
}
