/*
 * Small text headers and matching raw data files are written into a temporary folder, and the
 * status, properties, samples and geo data that come back are compared with worked values.
 * Header-only checks go through KXIBBBHeaderReader, while checks of pixels and image properties
 * open the whole image with KXIBBBImageReader. Both ways write to the same header path, so a later
 * call in a test replaces the header of the earlier one. Several cases depend on the order of the
 * header lines, because a line is judged by what has been read before it.
 */
#include "readers/kxi_bbbImageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_status.h"
#include "readers/kxi_bbbHeaderReader.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_readerFiles.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// The two paths share the stem "image", which lets a reader that is given just the data path find
// the header beside it. dir must stay the first member, since the initializers of data and header
// use it.
struct BBBFixture {
  kxt::TempDir dir;
  std::string data = dir.file("image.bbb");
  std::string header = dir.file("image.hdr");

  // Replaces the caller's reader with a new one and returns the status of initialize, so a test
  // can open several images in turn with one variable. dataBytes is the exact length of the data
  // file and must equal the size the header implies, unless a mismatch is what the test wants.
  KX_STATUS open(const std::string& hdr, size_t dataBytes, RC<KXIBBBImageReader>& reader) {
    kxt::writeBBB(header, hdr, data, dataBytes);
    reader = kxt::adopt(KXIBBBImageReader::create());
    return reader->initialize(data.c_str(), true);
  }
  // No data file is written here, so the result depends on the header text alone and the size
  // comparison plays no part.
  KX_STATUS parse(const std::string& hdr) {
    kxt::writeFile(header, hdr);
    KXIBBBHeaderReader reader{KXFileSpec(header.c_str())};
    return reader.read();
  }
};

}  // namespace

TEST(BBBImageReader, MinimalHeaderIsEightBitRGBInterleavedByPixel) {
  BBBFixture f;
  RC<KXIBBBImageReader> reader;
  // 10 rows of 20 columns with 3 bands at one byte each give the 600 bytes. Depth, layout and
  // colour space are left out to show their defaults.
  ASSERT_EQ(f.open("NROWS 10\nNCOLS 20\nNBANDS 3\n", 600, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGB);
  EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_UINT8);
  EXPECT_EQ(reader->getLayout(), KXI_LAYOUT_BIP);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  // Byte k of the data file holds k * 7 modulo 256, and pixel-interleaved storage puts band b of
  // pixel i at byte i * 3 + b. Pixel 1 of band 2 is byte 5 and so holds 35; pixel 100 of band 0 is
  // byte 300, and 2100 wraps to 52.
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p.planes[b][i], uint8_t((i * 3 + b) * 7));
  // One byte more or less than 600 is not this image.
  EXPECT_EQ(f.open("NROWS 10\nNCOLS 20\nNBANDS 3\n", 601, reader), KX_STS_RawFileSizeMismatch);
}

TEST(BBBImageReader, NBitsGivesTypePrecisionAndRange) {
  BBBFixture f;
  RC<KXIBBBImageReader> reader;
  // Twelve bits are stored in two bytes, so four samples need 8 bytes. The precision stays 12 and
  // the upper limit is 2^12 - 1 = 4095. With the other byte order the first sample would be 1792
  // instead of 7.
  ASSERT_EQ(f.open("NROWS 2\nNCOLS 2\nNBANDS 1\nNBITS 12\nBYTEORDER M\n", 8, reader), KX_STS_Success);
  EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_UINT16);
  EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 12u);
  EXPECT_EQ(reader->getMinDynamicRange().getSample(0).getValueAsDouble(), 0.0);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 4095.0);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  // Big-endian bytes 0, 7 are the sample 7.
  EXPECT_EQ(p.at<uint16_t>(0, 0, 0, 2), 7);
}

TEST(BBBImageReader, WindowLevelAndExplicitRangesSetPrecision) {
  BBBFixture f;
  RC<KXIBBBImageReader> reader;
  // The window is centred on the level: it starts at 512 - 1024 / 2 = 0 and ends at 0 + 1024 - 1 =
  // 1023. That maximum fits in 10 bits, which becomes the precision although the storage type has
  // 16.
  ASSERT_EQ(f.open("NROWS 1\nNCOLS 4\nNBANDS 1\nDATATYPE U16\nDYNAMICRANGEWINDOW 1024\n"
                   "DYNAMICRANGELEVEL 512\n",
                   8, reader),
            KX_STS_Success);
  EXPECT_EQ(reader->getMinDynamicRange().getSample(0).getValueAsDouble(), 0.0);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 1023.0);
  EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 10u);
}

TEST(BBBImageReader, KeywordsColonsAndCase) {
  BBBFixture f;
  // "nrows: 10" is NROWS 10; "NROWS:10" cuts the value off and takes the next word.
  EXPECT_EQ(f.parse("nrows: 10\nncols 2\nnbands 1\n"), KX_STS_Success);
  // The word taken as the row count here is NCOLS, which is no number.
  EXPECT_EQ(f.parse("NROWS:10\nNCOLS 2\nNBANDS 1\n"), KX_STS_FileReadError);
  // The next word may stand on the following line, so this header gets its row count of 10.
  EXPECT_EQ(f.parse("NROWS:\n10\nNCOLS 2\nNBANDS 1\n"), KX_STS_Success);
  // Comment lines and blank lines are skipped, and words after a complete value are ignored.
  EXPECT_EQ(f.parse("# comment\n\nNROWS 1\nNCOLS 2 trailing words\nNBANDS 1\n"), KX_STS_Success);
}

TEST(BBBImageReader, HeaderErrorTable) {
  // Order matters in some rows. LAYOUT NA is refused before the band count is known and accepted
  // once NBANDS 1 has been read. BYTEORDER NA passes after a one-byte word length but fails after
  // DATATYPE U16, where the order of bytes has a meaning.
  const struct {
    const char* header;
    KX_STATUS status;
  } cases[] = {
      {"NCOLS 2\nNROWS 2\n", KX_STS_BBBMissingNBANDS},
      {"NBANDS 1\nNROWS 2\n", KX_STS_BBBMissingNCOLS},
      {"NBANDS 1\nNCOLS 2\n", KX_STS_BBBMissingNROWS},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nSIZE 4\n", KX_STS_BBBHeaderFormat},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nWORDLENGTH 3\n", KX_STS_BBBWordLength},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nDATATYPE U12\n", KX_STS_BBBWordLength},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nCOLORSPACE HSV\n", KX_STS_BBBBadColorspace},
      {"LAYOUT NA\nNBANDS 1\nNCOLS 2\nNROWS 2\n", KX_STS_BBBLayout},
      {"NBANDS 1\nLAYOUT NA\nNCOLS 2\nNROWS 2\n", KX_STS_Success},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nLAYOUT BIX\n", KX_STS_BBBLayout},
      {"WORDLENGTH 1\nBYTEORDER NA\nNBANDS 1\nNCOLS 2\nNROWS 2\n", KX_STS_Success},
      {"DATATYPE U16\nBYTEORDER NA\nNBANDS 1\nNCOLS 2\nNROWS 2\n", KX_STS_BBBByteOrder},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nBYTEORDER PDP\n", KX_STS_BBBByteOrder},
      {"NBANDS 1\nNCOLS two\nNROWS 2\n", KX_STS_FileReadError},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nXDIM\n", KX_STS_FileReadError},
      {"NBANDS 1\nNCOLS 2\nNROWS 2\nWKT", KX_STS_FileReadError},
      // Sizes and band counts that describe no image.
      {"NBANDS 0\nNCOLS 2\nNROWS 2\n", KX_STS_FileReadError},
      {"NBANDS 1\nNCOLS -2\nNROWS 2\n", KX_STS_FileReadError},
      {"NBANDS 1\nNCOLS 2\nNROWS 0\n", KX_STS_FileReadError},
      {"NBANDS 70000\nNCOLS 2\nNROWS 2\n", KX_STS_FileReadError},
      {"NBANDS 1\nNCOLS 99999999999\nNROWS 2\n", KX_STS_FileReadError},
  };
  BBBFixture f;
  for (const auto& c : cases) EXPECT_EQ(f.parse(c.header), c.status) << c.header;
  // A missing image is reported as an open error, distinct from the statuses for bad header
  // content above.
  RC<KXIBBBImageReader> reader = kxt::adopt(KXIBBBImageReader::create());
  EXPECT_EQ(reader->initialize((f.dir.path() + "/none.bbb").c_str(), false), KX_STS_FileOpenError);
}

TEST(BBBImageReader, OverlongWordsAndTextsAreRefused) {
  BBBFixture f;
  // The two MAP_UNITS cases pin the limit for a single word: 1023 characters pass and one more is
  // refused.
  EXPECT_EQ(f.parse("NBANDS 1\nNCOLS 2\nNROWS 2\nMAP_UNITS " + std::string(1024, 'm') + "\n"), KX_STS_FileReadError);
  EXPECT_EQ(f.parse("NBANDS 1\nNCOLS 2\nNROWS 2\nMAP_UNITS " + std::string(1023, 'm') + "\n"), KX_STS_Success);
  // Free text is bounded as well: 5000 characters after WKT and 2000 after PROJECTION_NAME are
  // both too long.
  EXPECT_EQ(f.parse("NBANDS 1\nNCOLS 2\nNROWS 2\nWKT " + std::string(5000, 'w') + "\n"), KX_STS_FileReadError);
  EXPECT_EQ(f.parse("NBANDS 1\nNCOLS 2\nNROWS 2\nPROJECTION_NAME " + std::string(2000, 'p') + "\n"),
            KX_STS_FileReadError);
}

TEST(BBBImageReader, NoDataFollowsTheFinalBandCount) {
  BBBFixture f;
  // The header holds one value per final band, whatever it read: fewer values, or more,
  // when the band count changed after NODATA.
  const struct {
    const char* text;
    std::vector<double> values;
  } cases[] = {
      {"NBANDS 2\nNODATA 5 6\nNBANDS 4\nNCOLS 1\nNROWS 1\n", {5, 6, 0, 0}},
      {"NBANDS 3\nNODATA 5 6 7\nNBANDS 1\nNCOLS 1\nNROWS 1\n", {5}},
      {"NBANDS 3\nNODATA -1.5 2 1e3\nNCOLS 1\nNROWS 1\n", {-1.5, 2, 1000}},
  };
  // NODATA takes as many values as NBANDS says at that point, and the list is fitted to the last
  // NBANDS afterwards. Two values read and then 4 bands give 5, 6, 0, 0; three values read and
  // then 1 band keep just the 5.
  for (const auto& c : cases) {
    kxt::writeFile(f.header, c.text);
    KXIBBBHeaderReader header{KXFileSpec(f.header.c_str())};
    ASSERT_EQ(header.read(), KX_STS_Success) << c.text;
    EXPECT_TRUE(header.noDataGiven) << c.text;
    EXPECT_EQ(header.noData, c.values) << c.text;
  }
  // The image's no-data pixel takes them: the missing values are 0 and nothing is read
  // beyond what was stored.
  RC<KXIBBBImageReader> reader;
  ASSERT_EQ(f.open("NBANDS 2\nNODATA 5 6\nNBANDS 4\nNCOLS 1\nNROWS 1\n", 4, reader), KX_STS_Success);
  const KXIPixel* noData = reader->getNoDataPixel();
  ASSERT_NE(noData, nullptr);
  ASSERT_EQ(noData->getNumBands(), 4);
  const double expected[4] = {5, 6, 0, 0};
  for (unsigned short b = 0; b < 4; ++b)
    EXPECT_EQ(noData->getSample(b).getValueAsDouble(), expected[b]) << "band " << b;
  // A band count that promises more values than the file holds is a read error.
  EXPECT_EQ(f.parse("NBANDS 2000000000\nNODATA 1 2\nNBANDS 1\nNCOLS 1\nNROWS 1\n"), KX_STS_FileReadError);
}

TEST(BBBImageReader, GeoreferenceAndProjectionRecords) {
  BBBFixture f;
  RC<KXIBBBImageReader> reader;
  const std::string geo =
      "NROWS 1\nNCOLS 2\nNBANDS 1\nULXMAP 500000.5\nULYMAP 4000000.5\nXDIM 2\nYDIM 3\n"
      "WKT LOCAL_CS[\"x\"]\nMAP_UNITS meters\nPROJECTION_ZONE 17\nSEMI_MAJOR_AXIS 6378137\n";
  ASSERT_EQ(f.open(geo, 2, reader), KX_STS_Success);
  const KXIGeoCoord& g = reader->getGeoCoord();
  EXPECT_FALSE(reader->isGeoCoordImplicit());
  EXPECT_EQ(g.getX(), 500000.5);
  EXPECT_EQ(g.getY(), 4000000.5);
  EXPECT_EQ(g.getXRes(), 2);
  // YDIM is given as a positive size and comes back negative, because rows run downwards while y
  // grows upwards.
  EXPECT_EQ(g.getYRes(), -3);
  ASSERT_NE(g.getWKT(), nullptr);
  // The text is kept from right after the keyword to the end of its line, so the leading space and
  // the newline belong to it.
  EXPECT_EQ(std::string(g.getWKT()), " LOCAL_CS[\"x\"]\n");
  // The line after the WKT text is a line of its own; without DATATYPE no records.
  EXPECT_FALSE(reader->getMetadata().has(401));
  // The same header with DATATYPE in front now yields records: 401 from MAP_UNITS, 417 from
  // PROJECTION_ZONE and 408 from SEMI_MAJOR_AXIS. Record 409 stays absent because no header line
  // supplies it.
  ASSERT_EQ(f.open("DATATYPE U8\n" + geo, 2, reader), KX_STS_Success);
  const KXIMetadataAcc acc(reader->getMetadata());
  const char* units = nullptr;
  ASSERT_EQ(acc.get_string(401, units), KX_STS_Success);
  EXPECT_STREQ(units, "meters");
  int32_t zone = 0;
  ASSERT_EQ(acc.get_as_int(417, zone), KX_STS_Success);
  EXPECT_EQ(zone, 17);
  double axis = 0;
  ASSERT_EQ(acc.get_double(408, axis), KX_STS_Success);
  EXPECT_EQ(axis, 6378137.0);
  EXPECT_FALSE(reader->getMetadata().has(409));
}

TEST(BBBImageReader, ColorSpaceWords) {
  BBBFixture f;
  RC<KXIBBBImageReader> reader;
  // The keyword is matched in exactly this spelling, without the C; correcting it here would test
  // a different word.
  ASSERT_EQ(f.open("NROWS 1\nNCOLS 1\nNBANDS 2\nCOLORSPACE MULTISPETRALA_PM\n", 2, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_MULTISPECTRALA_PM);
  ASSERT_EQ(f.open("NROWS 1\nNCOLS 1\nNBANDS 2\nCOLORSPACE grayalpha\n", 2, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALEALPHA);
  // Without COLORSPACE the band count decides: 3 bands gave RGB in the first test, while 4 give
  // multispectral.
  ASSERT_EQ(f.open("NROWS 1\nNCOLS 1\nNBANDS 4\n", 4, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_MULTISPECTRAL);
}
