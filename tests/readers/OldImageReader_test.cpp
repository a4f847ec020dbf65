/*
 * Runs the reader base class on a small computed image, so its answers can be checked without a
 * real image file. PatternImage supplies samples and properties; PatternReader attaches it and
 * runs the initialization. The tests then read scenes through the reader and compare properties,
 * metadata, samples, statuses and the number of extractions. The image counts these through a
 * pointer to an int in the test, so that int has to outlive the image and is declared before the
 * reader.
 */
#include "readers/OldImageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_status.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// An image of 8-bit samples value = 10 x band + 3 x row + column, with an own
// geo-referencing and any data type it is told to report.
class PatternImage : public Image {
public:
  PatternImage(KXIDataType type, uint32_t bands, int* extracts) : m_extracts(extracts) {
    m_width = 6;
    m_height = 5;
    m_numBands = bands;
    m_dataType = type;
    m_colorSpace = bands == 3 ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_GRAYSCALE;
    m_physicalFileSize = 1234;
    m_hasDetailedGeometry = true;
    m_detailedGeometry = new KXIGeoCoord(100.0, 200.0, 2.0, -2.0, 0.0, 0.0, nullptr);
  }
  using Image::pixelExtract;
  // Rectangle bounds are inclusive, and the samples go out band after band, row by row within a
  // band. The count rises before checkRect, so a refused rectangle is counted too.
  void pixelExtract(const ImageRect& rect, uint8_t* buffer) override {
    ++*m_extracts;
    checkRect(rect);
    size_t i = 0;
    for (uint32_t b = 0; b < m_numBands; ++b)
      for (int r = rect.firstRow; r <= rect.lastRow; ++r)
        for (int c = rect.firstCol; c <= rect.lastCol; ++c) buffer[i++] = uint8_t(10 * b + 3 * r + c);
  }

private:
  int* m_extracts;
};

class PatternReader : public OldImageReader {
public:
  static PatternReader* make() { return new PatternReader(); }
  // The image is attached before init runs, so init already finds the source whose properties the
  // tests expect back from the reader.
  KX_STATUS open(Image* image, const KXFileSpec& spec, bool useWorldFile) {
    setImage(image);
    return init(spec, useWorldFile);
  }
};

}  // namespace

TEST(OldImageReader, PropertiesStripsAndMetadataComeFromTheImage) {
  kxt::TempDir dir;
  const std::string path = dir.file("pattern.img");
  int extracts = 0;
  auto* image = new PatternImage(KXI_DATATYPE_UINT8, 3, &extracts);
  // One pair for the whole image; it is checked below on sample 2 of the minimum and sample 0 of
  // the maximum, so it has to reach the separate bands.
  image->setGlobalDynRanges(5.0, 90.0);
  RC<PatternReader> reader = kxt::adopt(PatternReader::make());
  ASSERT_EQ(reader->open(image, KXFileSpec(path.c_str()), true), KX_STS_Success);
  EXPECT_EQ(reader->getWidth(), 6u);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGB);
  EXPECT_EQ(reader->getMinDynamicRange().getSample(2).getValueAsDouble(), 5.0);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 90.0);
  EXPECT_STREQ(reader->getSourceName(), path.c_str());
  const char* name = nullptr;
  double size = 0;
  const KXIMetadataAcc acc(reader->getMetadata());
  ASSERT_EQ(acc.getInputName(name), KX_STS_Success);
  EXPECT_STREQ(name, path.c_str());
  ASSERT_EQ(acc.get_input_file_size(size), KX_STS_Success);
  EXPECT_EQ(size, 1234.0);
  EXPECT_EQ(reader->getGeoCoord().getX(), 100.0);

  ASSERT_EQ(reader->setStripHeight(2), KX_STS_Success);
  // Rows 1 to 3 do not fit into one strip of two rows, which is why two extractions are expected.
  // Scene pixel (0, 0) is image pixel (1, 1), so band 2 holds 20 + 3 + 1 = 24 there.
  const KXIScene scene(1, 1, 4, 3, 1.0);
  kxt::Planes p = kxt::readScene(*reader, scene, reader->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(p.planes[b][r * 4 + c], 10 * b + 3 * (r + 1) + c + 1);
  EXPECT_EQ(extracts, 2);
}

// Opening succeeds for each of these types; the refusal comes from the read. PatternImage
// overrides the 8-bit extraction alone, so UINT16 and FLOAT32 end in the statuses for the forms it
// lacks, while SINT8 goes through the uint8_t form.
TEST(OldImageReader, UnsupportedBufferTypesAndMissingFormsFail) {
  const struct {
    KXIDataType type;
    KX_STATUS status;
    int extracts;
  } cases[] = {
      {KXI_DATATYPE_SINT32, KX_STS_ReaderUnsupportedDatatype, 0},
      {KXI_DATATYPE_UINT32, KX_STS_ReaderUnsupportedDatatype, 0},
      {KXI_DATATYPE_FLOAT64, KX_STS_ReaderUnsupportedDatatype, 0},
      {KXI_DATATYPE_UINT16, KX_STS_ImageInternalError16, 0},
      {KXI_DATATYPE_FLOAT32, KX_STS_ImageInternalErrorFloat, 0},
      {KXI_DATATYPE_SINT8, KX_STS_Success, 1},
  };
  for (const auto& c : cases) {
    int extracts = 0;
    RC<PatternReader> reader = kxt::adopt(PatternReader::make());
    ASSERT_EQ(reader->open(new PatternImage(c.type, 1, &extracts), KXFileSpec("x.img"), false), KX_STS_Success);
    EXPECT_EQ(kxt::readScene(*reader, KXIScene(0, 0, 6, 5, 1.0), reader->getPixelProps()).status, c.status)
        << c.type;
    EXPECT_EQ(extracts, c.extracts);
  }
}

TEST(OldImageReader, WorldFileReplacesTheFilesGeoreferenceOnlyWhenUsed) {
  kxt::TempDir dir;
  const std::string path = dir.file("geo.img");
  // The lines are x resolution, two rotation terms, y resolution, x and y. The suffix is the first
  // and last letter of img plus w.
  kxt::writeFile(dir.file("geo.igw"), "4\n0\n0\n-4\n1000\n2000\n");
  for (bool use : {false, true}) {
    int extracts = 0;
    RC<PatternReader> reader = kxt::adopt(PatternReader::make());
    ASSERT_EQ(reader->open(new PatternImage(KXI_DATATYPE_UINT8, 1, &extracts), KXFileSpec(path.c_str()), use),
              KX_STS_Success);
    EXPECT_EQ(reader->getGeoCoord().getX(), use ? 1000.0 : 100.0);
    EXPECT_EQ(reader->getGeoCoord().getXRes(), use ? 4.0 : 2.0);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
  }
}

TEST(OldImageReader, ImageRulesOfBackgroundAndRanges) {
  int extracts = 0;
  PatternImage image(KXI_DATATYPE_FLOAT32, 3, &extracts);
  double min = 1, max = 2;
  image.getGlobalDynRanges(min, max);
  EXPECT_EQ(min, -3.4028234663852886e38);
  EXPECT_EQ(max, 3.4028234663852886e38);
  // The explicit KX_STATUS gives both returns one type, as a deduced lambda return type requires.
  auto statusOf = [&](const KXIPixel& p) {
    try {
      image.setBackgroundColor(p);
      return KX_STATUS(KX_STS_Success);
    } catch (const KXUtilException& e) {
      return e.getStatus();
    }
  };
  EXPECT_EQ(statusOf(KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8)), KX_STS_ImageColorSchemeIncorrect);
  // An 8-bit pixel is accepted by a float image: the colour scheme has to match, the data type
  // does not.
  EXPECT_EQ(statusOf(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8)), KX_STS_Success);
  ASSERT_NE(image.getBackgroundColor(), nullptr);
  // An extraction outside the image is refused before anything is touched.
  uint8_t buffer[4];
  EXPECT_THROW(image.pixelExtract(ImageRect{5, 6, 0, 0}, buffer), KXUtilException);
}
