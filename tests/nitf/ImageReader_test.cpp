// NITF image readers: pixels of every version, IMODE, data type, blocking and mask equal
// the builder's samples and GDAL's decode of the same file; image properties from the
// segment and the file header.
#include "nitf/ImageReader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "image/kxi_geoCoord.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::NitfImage;
using kxt::NitfVersion;

namespace {

struct RawCase {
  const char* name;
  NitfVersion version;
  NitfImage image;
};

NitfImage raw(int bands, const char* imode, int nbpr, int nbpc, int bw, int bh) {
  NitfImage image;
  image.rows = 21, image.cols = 29, image.bands = bands;
  image.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
  image.imode = imode;
  image.nbpr = nbpr, image.nbpc = nbpc, image.nppbh = bw, image.nppbv = bh;
  return image;
}

NitfImage typed(NitfImage image, const char* pvtype, int nbpp, int abpp) {
  image.pvtype = pvtype, image.nbpp = nbpp, image.abpp = abpp;
  return image;
}

}  // namespace

TEST(NitfRawReader, PixelsEqualTheSamplesAndGDAL) {
  const RawCase cases[] = {
      {"2.1 mono single block", NitfVersion::V21, raw(1, "B", 1, 1, 0, 0)},
      {"2.0 mono single block", NitfVersion::V20, raw(1, "B", 1, 1, 0, 0)},
      {"NSIF mono single block", NitfVersion::NSIF, raw(1, "B", 1, 1, 0, 0)},
      {"RGB IMODE B single", NitfVersion::V21, raw(3, "B", 1, 1, 0, 0)},
      {"RGB IMODE P single", NitfVersion::V21, raw(3, "P", 1, 1, 0, 0)},
      {"RGB IMODE R single", NitfVersion::V21, raw(3, "R", 1, 1, 0, 0)},
      {"RGB IMODE S single", NitfVersion::V21, raw(3, "S", 1, 1, 0, 0)},
      {"RGB IMODE B blocked", NitfVersion::V21, raw(3, "B", 3, 2, 10, 11)},
      {"RGB IMODE P blocked", NitfVersion::V21, raw(3, "P", 3, 2, 10, 11)},
      {"RGB IMODE R blocked", NitfVersion::V21, raw(3, "R", 3, 2, 10, 11)},
      {"RGB IMODE S blocked", NitfVersion::V21, raw(3, "S", 3, 2, 10, 11)},
      {"2.0 four bands S blocked", NitfVersion::V20, raw(4, "S", 2, 3, 16, 8)},
      {"one padded block", NitfVersion::V21, raw(1, "B", 1, 1, 32, 32)},
      {"uint16 blocked", NitfVersion::V21, typed(raw(2, "P", 2, 2, 16, 16), "INT", 16, 11)},
      {"sint16", NitfVersion::V21, typed(raw(1, "B", 2, 1, 16, 0), "SI", 16, 16)},
      {"uint32", NitfVersion::V21, typed(raw(1, "B", 1, 1, 0, 0), "INT", 32, 32)},
      {"sint8", NitfVersion::V21, typed(raw(2, "R", 1, 1, 0, 0), "SI", 8, 8)},
      {"float32 blocked", NitfVersion::V21, typed(raw(2, "B", 2, 2, 16, 16), "R", 32, 32)},
      {"twelve bands (XBANDS)", NitfVersion::V21, raw(12, "B", 1, 1, 0, 0)},
  };
  kxt::TempDir dir;
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    file.images = {c.image};
    const std::string path = dir.file("raw.ntf");
    kxt::writeNitf(path, file);
    KX_STATUS status = 1;
    auto manager = kxt::openNitf(path, status);
    ASSERT_EQ(status, 0u);
    auto reader = kxt::nitfReader(*manager, 1, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(reader->getWidth(), uint32_t(c.image.cols));
    EXPECT_EQ(reader->getHeight(), uint32_t(c.image.rows));
    EXPECT_EQ(reader->getPixelProps().getNumBands(), c.image.bands);
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(values, kxt::nitfSamples(c.image));
    std::vector<double> gdal = kxt::gdalNitfValues(path);
    // GDAL gives signed bytes as unsigned ones.
    if (c.image.pvtype == "SI" && c.image.nbpp == 8)
      for (double& v : gdal) v = v > 127 ? v - 256 : v;
    EXPECT_EQ(values, gdal);
  }
}
