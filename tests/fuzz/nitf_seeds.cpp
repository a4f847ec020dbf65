// Seeds of fuzz_nitf: files of the test support's NITF builder (2.0, 2.1 and NSIF):
// raw images in every IMODE, blocked and masked, JPEG 8- and 12-bit, JPEG 2000,
// lookup tables, TREs, and graphic, label, text and data segments.
#include "kxf_seedSupport.h"
#include "support/kxt_nitfBuilder.h"

namespace {

using kxt::NitfFile;
using kxt::NitfImage;

// Sets the band count, block grid and block size, and picks irep from the bands: 3 gives RGB, 1
// MONO and any other count MULTI, as for the four-band image below. Fields not passed here keep
// NitfImage's own values until the caller changes them.
NitfImage image(int bands, const char* imode, int nbpr, int nbpc, int nppbh, int nppbv) {
  NitfImage i;
  i.bands = bands;
  i.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
  i.imode = imode;
  i.nbpr = nbpr, i.nbpc = nbpc, i.nppbh = nppbh, i.nppbv = nppbv;
  return i;
}

std::vector<uint8_t> bytesOf(const NitfFile& file) {
  // One named copy, so that begin() and end() point into the same string; calling buildNitf twice
  // would mix two.
  const std::string bytes = kxt::buildNitf(file).bytes;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

NitfFile withImages(std::vector<NitfImage> images, kxt::NitfVersion version = kxt::NitfVersion::V21) {
  NitfFile file;
  file.version = version;
  file.images = std::move(images);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  NitfImage mono = image(1, "B", 1, 1, 0, 0);
  mono.icords = "G";
  // Four corners of 15 characters each, clockwise from the upper left: 10 N 10 E, then one minute
  // east, one minute south, and back west.
  mono.igeolo = "100000N0100000E100000N0100100E095900N0100100E095900N0100000E";
  mono.comments = {"a comment"};
  mono.ixshd = kxt::nitfTre("ABCDEF", "payload");
  NitfImage rgbBlocked = image(3, "R", 3, 2, 10, 11);
  NitfImage pixel16 = image(3, "P", 2, 2, 16, 16);
  // Eleven significant bits stored in 16, so the two depths differ.
  pixel16.nbpp = 16, pixel16.abpp = 11;
  NitfImage sequential = image(4, "S", 2, 1, 16, 0);
  NitfImage real = image(1, "B", 1, 1, 0, 0);
  real.pvtype = "R", real.nbpp = real.abpp = 32;
  NitfImage masked = image(1, "B", 2, 2, 16, 16);
  // One of the four blocks is left out, so this image needs a mask table and a pad value.
  masked.ic = "NM", masked.absentBlocks = {1}, masked.padBits = 8, masked.padValue = 7;
  NitfImage lut = image(1, "B", 1, 1, 0, 0);
  // Each table repeats one letter, so any index maps to the same colour: 97, 98, 99.
  lut.irep = "RGB/LUT", lut.irepband = {"LU"}, lut.luts = {{std::string(256, 'a'), std::string(256, 'b'), std::string(256, 'c')}};
  kxf::writeSeed(folder, "raw-21", bytesOf(withImages({mono, rgbBlocked})));
  kxf::writeSeed(folder, "raw-20", bytesOf(withImages({pixel16, sequential}, kxt::NitfVersion::V20)));
  kxf::writeSeed(folder, "nsif-real-masked", bytesOf(withImages({real, masked}, kxt::NitfVersion::NSIF)));
  kxf::writeSeed(folder, "lut", bytesOf(withImages({lut})));

  NitfImage jpeg = image(3, "P", 2, 2, 16, 16);
  jpeg.ic = "C3", jpeg.comrat = "00.0", jpeg.restartRows = 1;
  NitfImage jpeg12 = image(1, "B", 1, 1, 0, 0);
  jpeg12.ic = "C3", jpeg12.comrat = "00.0", jpeg12.nbpp = 16, jpeg12.abpp = 12;
  NitfImage jpegMasked = image(1, "B", 2, 2, 16, 16);
  jpegMasked.ic = "M3", jpegMasked.comrat = "00.0", jpegMasked.absentBlocks = {2};
  kxf::writeSeed(folder, "jpeg", bytesOf(withImages({jpeg, jpeg12, jpegMasked})));

  NitfImage j2k = image(3, "B", 2, 2, 16, 16);
  j2k.ic = "C8", j2k.comrat = "N001";
  NitfImage j2kMasked = image(1, "B", 2, 2, 16, 16);
  // The fuzz target checks C8 and M8 segments alike for a whole codestream before it decodes them,
  // so both kinds are seeded.
  j2kMasked.ic = "M8", j2kMasked.comrat = "N001", j2kMasked.absentBlocks = {3};
  kxf::writeSeed(folder, "jpeg2000", bytesOf(withImages({j2k, j2kMasked})));

  NitfFile segments = withImages({image(1, "B", 1, 1, 0, 0)});
  segments.graphics = {kxt::NitfSegment("GRAPHIC1", "graphic data")};
  segments.texts = {kxt::NitfSegment("TEXT1", "Some text")};
  segments.des = {kxt::NitfSegment("TEST_DES", "des data")};
  segments.udhd = kxt::nitfTre("ABCDEF", "header tre");
  kxf::writeSeed(folder, "segments", bytesOf(segments));
  // Label segments belong to NITF 2.0, while 2.1 has graphic segments, so the labels need a file
  // of their own version.
  NitfFile labels = withImages({image(1, "B", 1, 1, 0, 0)}, kxt::NitfVersion::V20);
  labels.labels = {kxt::NitfSegment("LABEL1", "a label")};
  kxf::writeSeed(folder, "labels-20", bytesOf(labels));
  return 0;
}
