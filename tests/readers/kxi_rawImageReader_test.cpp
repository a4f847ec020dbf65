/*
 * Writes raw images whose sample values tell their row, column and band, reads them back and
 * compares. makeRaw computes the sample offsets on its own from a RawLayout, and openRaw gives the
 * same RawLayout to the reader, so a disagreement about stride, padding or byte order shows up as
 * a wrong sample. The remaining tests use sizes, offsets and layouts that do not fit the data and
 * expect a status from initialize, or from reading where the length is unknown beforehand.
 */
#include "readers/kxi_rawImageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_status.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// Distinct for each sample of the 13 x 9 x 3 test image, because 37 * 8 + 12 = 308 stays below the
// band step of 1000. Values reach 2308 and so use both bytes, which makes a wrong byte order
// visible.
uint16_t sampleValue(int row, int col, int band) { return uint16_t(1000 * band + 37 * row + col); }

struct RawLayout {
  KXILayout layout;
  uint32_t rowBytes;  // 0: computed
  int64_t header;
  int64_t trailer;
  KXIEndian order;
};

// 16-bit samples of sampleValue placed as the layout says, padding filled with 0xEE.
std::string makeRaw(const RawLayout& l, int width, int height, int bands) {
  const uint64_t s = 2;
  const uint64_t naturalRow = l.layout == KXI_LAYOUT_BIP ? uint64_t(width) * bands * s : uint64_t(width) * s;
  // R is the distance between stored rows. At 13 columns and 3 bands a BIP row needs 78 bytes and
  // a row of the other layouts 26, so the explicit lengths 80, 40 and 34 leave 2, 14 and 8 bytes
  // of padding.
  const uint64_t R = l.rowBytes != 0 ? l.rowBytes : naturalRow;
  // BIP keeps all bands of a line in one stored row, while BIL and BSQ store one row per line and
  // band.
  const uint64_t rowsStored = l.layout == KXI_LAYOUT_BIP ? height : uint64_t(height) * bands;
  std::string data(size_t(l.header + R * rowsStored + l.trailer), char(0xEE));
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      for (int b = 0; b < bands; ++b) {
        // Row 2, column 3, band 1 as an example: BIP with R 80 and header 16 gives 16 + 160 + 20 =
        // 196, BIL with R 40 and header 512 gives 512 + 7 * 40 + 6 = 798, and BSQ with R 34 and
        // header 3 gives 3 + 11 * 34 + 6 = 383.
        uint64_t off = 0;
        switch (l.layout) {
          case KXI_LAYOUT_BIP: off = l.header + r * R + (uint64_t(c) * bands + b) * s; break;
          case KXI_LAYOUT_BIL: off = l.header + (uint64_t(r) * bands + b) * R + c * s; break;
          case KXI_LAYOUT_BSQ: off = l.header + (uint64_t(b) * height + r) * R + c * s; break;
        }
        const uint16_t v = sampleValue(r, c, b);
        const bool big = l.order == KXI_ENDIAN_BIG;
        // Storing the two bytes one by one keeps the file independent of the byte order of the
        // machine that runs the test.
        data[off] = char(big ? v >> 8 : v & 0xFF);
        data[off + 1] = char(big ? v & 0xFF : v >> 8);
      }
  return data;
}

RC<KXIRawImageReader> openRaw(const std::string& path, const RawLayout& l, const KXIPixel& pixel, int w, int h,
                              KX_STATUS expected = KX_STS_Success) {
  RC<KXIRawImageReader> reader = kxt::adopt(KXIRawImageReader::create());
  // The settings must precede initialize, which checks the file size against them. The reader is
  // returned whether or not the status was the expected one.
  reader->setLayout(l.layout);
  reader->setRowBytes(l.rowBytes);
  reader->setSkipBytes(l.header, l.trailer);
  reader->setByteOrder(l.order);
  EXPECT_EQ(reader->initialize(path.c_str(), pixel, w, h, false), expected);
  return reader;
}

}  // namespace

TEST(RawImageReader, LayoutsDeliverTheWrittenSamples) {
  // Each layout appears with tight and with padded rows. The headers of 7 and 3 bytes put 16-bit
  // samples at odd file offsets, so the reader cannot count on alignment.
  const RawLayout layouts[] = {
      {KXI_LAYOUT_BIP, 0, 0, 0, KXI_ENDIAN_LITTLE},  {KXI_LAYOUT_BIP, 80, 16, 4, KXI_ENDIAN_BIG},
      {KXI_LAYOUT_BIL, 0, 7, 0, KXI_ENDIAN_HOST},    {KXI_LAYOUT_BIL, 40, 512, 0, KXI_ENDIAN_BIG},
      {KXI_LAYOUT_BSQ, 0, 0, 9, KXI_ENDIAN_LITTLE},  {KXI_LAYOUT_BSQ, 34, 3, 0, KXI_ENDIAN_BIG},
  };
  const int width = 13, height = 9, bands = 3;
  const KXIPixel pixel(KXI_COLORSPACE_RGB, bands, KXI_DATATYPE_UINT16);
  kxt::TempDir dir;
  for (const RawLayout& l : layouts) {
    SCOPED_TRACE(testing::Message() << "layout " << l.layout << " R " << l.rowBytes << " order " << l.order);
    const std::string path = dir.file("raw.bin");
    kxt::writeFile(path, makeRaw(l, width, height, bands));
    RC<KXIRawImageReader> reader = openRaw(path, l, pixel, width, height);
    ASSERT_EQ(reader->getWidth(), unsigned(width));
    // A scene that starts inside a row and a strip height that splits it.
    ASSERT_EQ(reader->setStripHeight(4), KX_STS_Success);
    // Columns 3 to 10 and rows 2 to 7 at full scale, hence the + 3 and + 2 in the expected values.
    const KXIScene scene(3, 2, 8, 6, 1.0);
    kxt::Planes all = kxt::readScene(*reader, scene, pixel);
    ASSERT_EQ(all.status, KX_STS_Success);
    for (int b = 0; b < bands; ++b)
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(all.at<uint16_t>(b, c, r, 8), sampleValue(r + 2, c + 3, b)) << b << " " << r << " " << c;

    // Only the third band, as one band of the buffer.
    const unsigned short third = 2;
    // Band indexes count from 0. The selected band arrives as plane 0 of the buffer, not as plane
    // 2.
    const KXIPixel selected(pixel, &third, 1);
    kxt::Planes one = kxt::readScene(*reader, scene, selected);
    ASSERT_EQ(one.status, KX_STS_Success);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) ASSERT_EQ(one.at<uint16_t>(0, c, r, 8), sampleValue(r + 2, c + 3, 2));
  }
}

TEST(RawImageReader, EightBitSamplesAreNeverSwapped) {
  kxt::TempDir dir;
  const std::string path = dir.file("gray.raw");
  kxt::writeFile(path, std::string("\x01\x02\x03\x04\x05\x06", 6));
  // Big endian must have no effect on one-byte samples; swapping neighbours would give 2, 1, 4, 3,
  // 6, 5.
  const RawLayout l{KXI_LAYOUT_BIP, 0, 0, 0, KXI_ENDIAN_BIG};
  RC<KXIRawImageReader> reader = openRaw(path, l, KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8), 3, 2);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  EXPECT_EQ(p.planes[0], std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
}

TEST(RawImageReader, SizeCheckCountsHeaderTrailerAndPadding) {
  // 3 bands of 100 x 10 16-bit samples, lines padded to 256 bytes, 512 header bytes.
  kxt::TempDir dir;
  const std::string path = dir.file("bil.raw");
  const RawLayout l{KXI_LAYOUT_BIL, 256, 512, 0, KXI_ENDIAN_LITTLE};
  const KXIPixel pixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  // A line holds 200 bytes of samples and is stored in 256. Ten rows of three bands make 30 lines,
  // so the file has 512 + 7680 = 8192 bytes.
  kxt::writeFile(path, std::string(512 + 256 * 10 * 3, '\0'));
  RC<KXIRawImageReader> ok = openRaw(path, l, pixel, 100, 10);
  EXPECT_EQ(ok->getDataLength(), 512 + 256 * 10 * 3);
  double size = 0;
  EXPECT_EQ(KXIMetadataAcc(ok->getMetadata()).get_input_file_size(size), KX_STS_Success);
  EXPECT_EQ(size, 512 + 256 * 10 * 3);
  // The size has to match exactly: a single surplus byte is refused as well.
  kxt::writeFile(path, std::string(512 + 256 * 10 * 3 + 1, '\0'));
  openRaw(path, l, pixel, 100, 10, KX_STS_RawFileSizeMismatch);
}

TEST(RawImageReader, EmptyDataIsAFailure) {
  const KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  // A stream of unknown content length skips the size check, but reading from it fails.
  KXIOStreamInf* stream = KXIOStreamUtils::openTempStream();
  ASSERT_NE(stream, nullptr);
  RC<KXIRawImageReader> reader = kxt::adopt(KXIRawImageReader::create());
  // The reader takes over the stream, so the test does not release it.
  reader->setStreamOwnership(true);
  ASSERT_EQ(reader->initialize(stream, pixel, 4, 4, false), KX_STS_Success);
  EXPECT_EQ(reader->getDataLength(), 0);
  EXPECT_NE(kxt::readAll(*reader).status, KX_STS_Success);

  // An empty file named for a non-empty image is refused when opened.
  kxt::TempDir dir;
  const std::string path = dir.file("empty.raw");
  kxt::writeFile(path, "");
  openRaw(path, {KXI_LAYOUT_BIP, 0, 0, 0, KXI_ENDIAN_HOST}, pixel, 4, 4, KX_STS_RawFileSizeMismatch);
}

TEST(RawImageReader, HostileParametersReturnStatuses) {
  kxt::TempDir dir;
  const std::string path = dir.file("x.raw");
  kxt::writeFile(path, std::string(64, '\0'));
  // With BSQ a row holds one band only: 536870911 columns of 8 bytes are 4294967288 bytes, just
  // within 32 bits, so the last use of this pixel gets past the row length and fails on the file
  // size.
  const KXIPixel wide(KXI_COLORSPACE_MULTISPECTRAL, 600, KXI_DATATYPE_FLOAT64);
  // 600 bands of 8 bytes over 2^30 columns: a row length beyond 32 bits.
  openRaw(path, {KXI_LAYOUT_BIP, 0, 0, 0, KXI_ENDIAN_HOST}, wide, 1u << 30, 4, KX_STS_IntegerOverflow);
  // The 64 bytes of the file are exactly an 8 x 8 image of this pixel, so the negative header and
  // the unknown layout are what the next two calls are refused for.
  const KXIPixel gray(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  openRaw(path, {KXI_LAYOUT_BIP, 0, -8, 0, KXI_ENDIAN_HOST}, gray, 8, 8, KX_STS_BadFunctionParameter);
  openRaw(path, {KXILayout(7), 0, 0, 0, KXI_ENDIAN_HOST}, gray, 8, 8, KX_STS_Failure);
  // Sizes whose product is far beyond the file fail the size check, not an allocation.
  openRaw(path, {KXI_LAYOUT_BSQ, 0, 0, 0, KXI_ENDIAN_HOST}, wide, 0xFFFFFFFFu / 8, 0xFFFFFFFFu,
          KX_STS_RawFileSizeMismatch);
  RC<KXIRawImageReader> missing = kxt::adopt(KXIRawImageReader::create());
  EXPECT_EQ(missing->initialize("/nonexistent/x.raw", gray, 1, 1, false), KX_STS_FileOpenError);
}
