/*
 * Builds small DOQ files from a header and a generated raster and checks how the reader opens,
 * clips and masks them. openDOQ is the common path: it writes the bytes, creates a reader and
 * returns the status of initialising it. Headers come in two forms, keyword lines and fields at
 * fixed positions, and both must lead to the same image. Expected pixels come from doqValue by
 * raster row, column and band, so clipped reads are checked by adding the position of the
 * quadrangle box. The mask source is the DOQImage behind the reader, and the last test calls its
 * zone lookup directly, without a file.
 */
#include "readers/DOQImageReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_mask.h"
#include "image/kxi_status.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_rasterFiles.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// Raster size shared by both header forms. In the fixed form the sample count is also the length
// of a header record.
constexpr int kSamples = kxt::kDOQSamples;
constexpr int kLines = kxt::kDOQLines;

using kxt::doqValue;
// The after text holds further keyword lines. The error table uses it to give one quadrangle
// corner a new position.
std::string keywordHeader(const std::string& body, int bands, const std::string& after = "") {
  return kxt::doqKeywordHeader(body, bands, after);
}
std::string raster(int bands, int lines = kLines) { return kxt::doqRaster(bands, lines); }

// Has to name the same size as kSamples and kLines, because a file whose length differs from
// header plus raster is refused.
const char* kSizes = "SAMPLES_AND_LINES 600 40\n";

// The reader is handed over before it is initialised, so after a failure the caller holds the
// failed reader, not the previous one. An existing file at the path is overwritten.
KX_STATUS openDOQ(const std::string& path, const std::string& content, bool clip, RC<DOQImageReader>& reader) {
  kxt::writeFile(path, content);
  reader = kxt::adopt(DOQImageReader::create());
  return reader->initialize(KXFileSpec(path.c_str()), clip, false);
}

// Fixed-header fields written at their offsets of a four-record header.
std::string fixedHeader(int datumCode, const char* corner, const char* origin, const char* coordSys = "  1") {
  const size_t R = kSamples;
  // Four records of 600 bytes, blank at first, so a field that is not written below reads as
  // blank.
  std::string h(4 * R, ' ');
  // Replaces exactly as many characters as the text has. The header thus keeps its length and
  // later fields stay at their offsets, provided each text fits its field.
  auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  put(0, "FIXED QUAD");
  put(38, "SE");
  put(40, "US");
  put(44, "OH");
  put(46, "12");
  char buf[64];
  // Two fields of six characters with the line count first, as "    40   600". They end just where
  // the next field starts, at 156.
  std::snprintf(buf, sizeof buf, "%6d%6d", kLines, kSamples);
  put(144, buf);
  put(156, "  1");
  std::snprintf(buf, sizeof buf, "%2d", datumCode);
  put(167, buf);
  put(195, coordSys);
  put(198, "    17");
  put(204, "  2");
  // Each corner takes 48 characters, an x and a y, so the four start at 207, 255, 303 and 351, in
  // the order SW, NW, NE, SE.
  put(207, corner);  // SW
  put(255, "500010.0                3999990.0               ");
  put(303, "500590.0                3999985.0               ");
  put(351, "500580.0                3999968.0               ");
  // Offsets are counted from the start of a record, here the third. The y of the origin follows 24
  // characters after the x.
  put(2 * R + 288, origin);
  put(2 * R + 312, "4000000.0               ");
  put(3 * R + 59, "1.000000E+00");
  put(3 * R + 71, "1.000000E+00");
  put(3 * R + 214, "1999");
  put(3 * R + 218, "04");
  put(3 * R + 220, "12");
  return h;
}

}  // namespace

TEST(DOQImageReader, UnclippedKeywordDOQIsTheWholeRaster) {
  kxt::TempDir dir;
  RC<DOQImageReader> reader;
  ASSERT_EQ(openDOQ(dir.file("a.doq"), keywordHeader(kSizes, 1) + raster(1), false, reader), KX_STS_Success);
  EXPECT_EQ(reader->getWidth(), unsigned(kSamples));
  EXPECT_EQ(reader->getHeight(), unsigned(kLines));
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  const KXIGeoCoord& g = reader->getGeoCoord();
  // The raster's upper left corner is at 500000, 4000000, while the coordinates name the centre of
  // the first pixel, half a unit to the right and below. Rows run downwards, hence the negative y
  // resolution.
  EXPECT_EQ(g.getX(), 500000.5);
  EXPECT_EQ(g.getY(), 3999999.5);
  EXPECT_EQ(g.getYRes(), -1.0);
  ASSERT_NE(g.getWKT(), nullptr);
  EXPECT_NE(std::string(g.getWKT()).find("UTM zone 17N"), std::string::npos);
  // The scene starts at column 100, row 5, so its first pixel is doqValue(5, 100, 0).
  kxt::Planes p = kxt::readScene(*reader, KXIScene(100, 5, 50, 20, 1.0), reader->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 50; ++c) ASSERT_EQ(p.planes[0][r * 50 + c], doqValue(r + 5, c + 100, 0));

  const KXIMetadataAcc acc(reader->getMetadata());
  const double* corners = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(acc.get_double("USGS::QUADRECT:TEST QUAD:NW", corners, count), KX_STS_Success);
  // Four corners with x and y each, starting with the north-east one at 500590.
  ASSERT_EQ(count, 8u);
  EXPECT_EQ(corners[0], 500590.0);
  const char* comment = nullptr;
  ASSERT_EQ(acc.get_string("USGS::QUADCOMMENT:TEST QUAD:NW", comment), KX_STS_Success);
  EXPECT_STREQ(comment, "Nation:US, State:OH, Imagery date: 4/12/1999");
  uint16_t pcs = 0;
  ASSERT_EQ(acc.get_pcs(pcs), KX_STS_Success);
  // The EPSG code for NAD83 / UTM zone 17N, in agreement with the name found in the WKT above.
  EXPECT_EQ(pcs, 26917);

  // Every row of an unclipped mask covers the whole scene.
  KXIMaskSource* source = reader->getMask();
  ASSERT_NE(source, nullptr);
  KXIMask mask;
  ASSERT_EQ(source->getMask(KXIScene(100, 0, 30, 4, 1.0), mask), KX_STS_Success);
  // Mask runs are relative to the scene and include their end. A scene 30 columns wide therefore
  // gives 0 to 29, although it starts at image column 100.
  for (uint32_t r = 0; r < 4; ++r) {
    ASSERT_NE(mask.getRow(r), nullptr);
    EXPECT_EQ(mask.getRow(r)->head()->start, 0);
    EXPECT_EQ(mask.getRow(r)->head()->end, 29);
  }
}

TEST(DOQImageReader, ClippedDOQIsTheQuadrangleBox) {
  kxt::TempDir dir;
  RC<DOQImageReader> reader;
  // With one unit per pixel, the corners' x from 500010 to 500590 gives columns 10 to 590, and y
  // from 3999990 down to 3999968 gives rows 10 to 32. Both ends count, so the box is 581 by 23.
  ASSERT_EQ(openDOQ(dir.file("b.doq"), keywordHeader(kSizes, 1) + raster(1), true, reader), KX_STS_Success);
  // Box: columns 10 to 590, rows 10 to 32.
  EXPECT_EQ(reader->getWidth(), 581u);
  EXPECT_EQ(reader->getHeight(), 23u);
  // The origin moves with the box by 10 pixels: 500000.5 + 10 and 3999999.5 - 10.
  EXPECT_EQ(reader->getGeoCoord().getX(), 500010.5);
  EXPECT_EQ(reader->getGeoCoord().getY(), 3999989.5);
  // Inside the quadrangle the raster shows through, shifted by the box.
  kxt::Planes inside = kxt::readScene(*reader, KXIScene(100, 8, 20, 4, 1.0), reader->getPixelProps());
  ASSERT_EQ(inside.status, KX_STS_Success);
  // Box row 8, column 100 is raster row 18, column 110.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 20; ++c) ASSERT_EQ(inside.planes[0][r * 20 + c], doqValue(r + 18, c + 110, 0));
  // The upper right corner of the box lies outside the slanted top edge: all fill.
  kxt::Planes collar = kxt::readScene(*reader, KXIScene(560, 0, 20, 2, 1.0), reader->getPixelProps());
  ASSERT_EQ(collar.status, KX_STS_Success);
  // The top edge drops 5 rows over 580 columns and is more than 4 rows down at column 560, so
  // scene rows 0 and 1 lie wholly above it.
  for (uint8_t v : collar.planes[0]) ASSERT_EQ(v, 0);
  // The mask agrees with what was delivered on the first row.
  KXIMask mask;
  ASSERT_EQ(reader->getMask()->getMask(KXIScene(0, 0, 581, 1, 1.0), mask), KX_STS_Success);
  ASSERT_NE(mask.getRow(0), nullptr);
  int32_t first = 0, last = 0;
  // Gives the first and last column of one box row that lie in the quadrangle, both included. The
  // cast is needed because the reader returns its image as a plain mask source.
  static_cast<DOQImage*>(reader->getMask())->getQuadSpan(0, first, last);
  EXPECT_EQ(mask.getRow(0)->head()->start, first);
  EXPECT_EQ(mask.getRow(0)->head()->end, last);
  // Since the top edge slopes down to the right, the first row meets the quadrangle only in a
  // short run near the upper left corner.
  EXPECT_LT(last, 100);

  // Area and bounding box of the mask source.
  double area = 0;
  ASSERT_EQ(reader->getMask()->getArea(KXIScene(0, 0, 581, 1, 1.0), area), KX_STS_Success);
  // Both ends of the span belong to it, hence the added 1.
  EXPECT_EQ(area, last - first + 1);
  KXIScene bbox;
  // The request reaches far beyond the image on every side and is cut down to it. The result is
  // one column and one row larger than the 581 by 23 image.
  ASSERT_EQ(reader->getMask()->getBBoxScene(KXIScene(-10, -10, 2000, 2000, 1.0), bbox), KX_STS_Success);
  EXPECT_EQ(bbox.getUpperLeftCol(), 0);
  EXPECT_EQ(bbox.getUpperLeftRow(), 0);
  EXPECT_EQ(bbox.getNumCols(), 582);
  EXPECT_EQ(bbox.getNumRows(), 24);
  // A scene entirely to the right of the box is not an error; it gives a box without columns.
  ASSERT_EQ(reader->getMask()->getBBoxScene(KXIScene(1000, 0, 10, 10, 1.0), bbox), KX_STS_Success);
  EXPECT_EQ(bbox.getNumCols(), 0);
  // At half magnification each scene row takes the span of box row 2i.
  ASSERT_EQ(reader->getMask()->getMask(KXIScene(0, 0, 291, 2, 0.5), mask), KX_STS_Success);
  ASSERT_NE(mask.getRow(1), nullptr);
  static_cast<DOQImage*>(reader->getMask())->getQuadSpan(2, first, last);
  // The end is scaled by the magnification and rounded up: a last column of 7 would become 3.5 and
  // then 4.
  EXPECT_EQ(mask.getRow(1)->head()->end, int32_t(std::ceil(last * 0.5)));
}

TEST(DOQImageReader, ColourBandContentIsDeinterleaved) {
  kxt::TempDir dir;
  RC<DOQImageReader> reader;
  ASSERT_EQ(openDOQ(dir.file("c.doq"), keywordHeader(std::string(kSizes) + "BAND_CONTENT RED\n", 3) + raster(3),
                    false, reader),
            KX_STS_Success);
  ASSERT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGB);
  // The last ten columns and rows of the raster, where a wrong step between pixels, bands or rows
  // would show up as values from elsewhere.
  kxt::Planes p = kxt::readScene(*reader, KXIScene(590, 30, 10, 10, 1.0), reader->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) ASSERT_EQ(p.planes[b][r * 10 + c], doqValue(r + 30, c + 590, b));
}

TEST(DOQImageReader, FixedHeaderGivesTheSameImage) {
  kxt::TempDir dir;
  const struct {
    const char* corner;
    const char* origin;
  } forms[] = {
      {"500020.0                3999970.0               ", "500000.0                "},
      {"0.50002D+06 0.399997D+07                        ", "0.5D+06                 "},
  };
  // The second form writes the same numbers with a Fortran D exponent: 0.50002D+06 is 500020 and
  // 0.5D+06 is 500000. Its x and y are also separated by a single blank and both lie in the first
  // 24 characters, so the pair cannot be split at a fixed column.
  for (const auto& f : forms) {
    RC<DOQImageReader> reader;
    ASSERT_EQ(openDOQ(dir.file("d.doq"), fixedHeader(4, f.corner, f.origin) + raster(1), true, reader),
              KX_STS_Success);
    EXPECT_EQ(reader->getWidth(), 581u);
    EXPECT_EQ(reader->getHeight(), 23u);
    const DOQImage* image = static_cast<DOQImage*>(reader->getMask());
    EXPECT_STREQ(image->getQuadrangleName(), "FIXED QUAD");
    EXPECT_STREQ(image->getState(0), "OH");
    // Only the first state field was filled in; a blank one reads as an empty string.
    EXPECT_STREQ(image->getState(1), "");
    // Datum code 4 with zone 17 leads to the same code as the keyword header's datum and zone.
    EXPECT_EQ(image->getPCSCode(), 26917);
    kxt::Planes p = kxt::readScene(*reader, KXIScene(100, 8, 5, 2, 1.0), reader->getPixelProps());
    ASSERT_EQ(p.status, KX_STS_Success);
    EXPECT_EQ(p.planes[0][0], doqValue(18, 110, 0));
  }
  const struct {
    int datum;
    KX_STATUS status;
  } datums[] = {{5, KX_STS_DOQPuertoRico}, {0, KX_STS_DOQUnknownDatumCode}, {7, KX_STS_DOQUnknownDatumCode}};
  RC<DOQImageReader> reader;
  // Only the datum code varies here. Code 5 has a status of its own, while 0 and 7 are simply
  // unknown.
  for (const auto& d : datums) {
    EXPECT_EQ(openDOQ(dir.file("e.doq"), fixedHeader(d.datum, forms[0].corner, forms[0].origin) + raster(1), true,
                      reader),
              d.status);
  }
  EXPECT_EQ(openDOQ(dir.file("e.doq"), fixedHeader(4, forms[0].corner, forms[0].origin, "  3") + raster(1), true,
                    reader),
            KX_STS_DOQCoordinateSystem);
  EXPECT_EQ(openDOQ(dir.file("e.doq"), fixedHeader(4, forms[0].corner, forms[0].origin, "  0") + raster(1), true,
                    reader),
            KX_STS_DOQGeographic);
  // A field that holds no number is a read failure, unlike the codes 3 and 0 above, which are
  // readable but not accepted.
  EXPECT_EQ(openDOQ(dir.file("e.doq"), fixedHeader(4, forms[0].corner, forms[0].origin, " x ") + raster(1), true,
                    reader),
            KX_STS_ImageCannotReadFile);
  // One byte more than header and raster.
  EXPECT_EQ(openDOQ(dir.file("f.doq"), fixedHeader(4, forms[0].corner, forms[0].origin) + raster(1) + "x", true,
                    reader),
            KX_STS_DOQFileSize);
}

TEST(DOQImageReader, KeywordHeaderErrorTable) {
  const struct {
    std::string body;
    // Bytes appended behind the raster; a single one is enough to break the match between file
    // length and header.
    std::string extra;
    KX_STATUS status;
    // Defaults to nothing, so only the corner cases set it. Each moves one corner past its
    // neighbour: SE at y 3999995 lies above NE at 3999985, and NW at x 500595 lies right of NE at
    // 500590.
    std::string after = "";
  } cases[] = {
      {kSizes, "", KX_STS_DOQSENorthOfNE, "SE_QUAD_CORNER_XY 500580.0 3999995.0\n"},
      {kSizes, "", KX_STS_DOQSWNorthOfNW, "SW_QUAD_CORNER_XY 500020.0 3999995.0\n"},
      {kSizes, "", KX_STS_DOQNWEastOfNE, "NW_QUAD_CORNER_XY 500595.0 3999990.0\n"},
      {kSizes, "", KX_STS_DOQSWEastOfSE, "SW_QUAD_CORNER_XY 500585.0 3999970.0\n"},
      {kSizes, "x", KX_STS_DOQFileSize},
      {"", "", KX_STS_DOQFileSize},
      {std::string(kSizes) + "HORIZONTAL_COORDINATE_SYSTEM Geographic\n", "", KX_STS_DOQGeographic},
      {std::string(kSizes) + "HORIZONTAL_COORDINATE_SYSTEM LCC\n", "", KX_STS_DOQUnknownCoordinateWord},
      {std::string(kSizes) + "HORIZONTAL_DATUM OSGB36\n", "", KX_STS_DOQUnknownDatum},
      {std::string(kSizes) + "HORIZONTAL_UNITS CUBITS\n", "", KX_STS_DOQUnknownUnits},
      {std::string(kSizes) + "HORIZONTAL_RESOLUTION\n", "", KX_STS_DOQReadError},
      {std::string(kSizes) + "QUADRANGLE_NAME \"OPEN\n", "", KX_STS_DOQLineEnd},
      // A zero resolution would divide the corner positions by zero.
      {std::string(kSizes) + "HORIZONTAL_RESOLUTION 0\n", "", KX_STS_ImageCannotReadFile},
      // Corners whose pixel positions lie beyond 32 bits.
      {std::string(kSizes) + "XY_ORIGIN -1e30 4000000.0\n", "", KX_STS_ImageCannotReadFile},
      {std::string(kSizes) + "HORIZONTAL_COORDINATE_SYSTEM SPCS\nCOORDINATE_ZONE 0407\nHORIZONTAL_DATUM NAD83\n", "",
       KX_STS_DOQSPCSZone},
      {std::string(kSizes) + "HORIZONTAL_DATUM WGS72\nHORIZONTAL_COORDINATE_SYSTEM SPCS\n", "", KX_STS_DOQSPCSDatum},
      {"SAMPLES_AND_LINES 600 4000000\n", "", KX_STS_DOQFileSize},
      {"SAMPLES_AND_LINES -600 40\n", "", KX_STS_DOQFileSize},
      {"SAMPLES_AND_LINES " + std::string(2000, '9') + " 40\n", "", KX_STS_DOQReadError},
  };
  kxt::TempDir dir;
  // The raster written is the same for every case, whatever size the header claims. For 600 by
  // 4000000 the claimed product is 2400000000, more than a signed 32-bit integer can hold, and it
  // still has to end as a size error.
  for (const auto& c : cases) {
    RC<DOQImageReader> reader;
    EXPECT_EQ(openDOQ(dir.file("g.doq"), keywordHeader(c.body, 1, c.after) + raster(1) + c.extra, true, reader),
              c.status)
        << c.body;
  }
  // A file that ends inside the header.
  RC<DOQImageReader> reader;
  EXPECT_EQ(openDOQ(dir.file("h.doq"), "BEGIN_USGS_DOQ_HEADER\nQUADRANT NW\n", true, reader),
            KX_STS_ImageCannotReadFile);
  // Here the file ends within the opening keyword itself.
  EXPECT_EQ(openDOQ(dir.file("i.doq"), "BEGIN_USGS_DOQ", true, reader), KX_STS_ImageCannotReadFile);
  reader = kxt::adopt(DOQImageReader::create());
  EXPECT_EQ(reader->initialize(KXFileSpec(dir.file("none.doq").c_str()), true, false), KX_STS_ImageCannotOpenFile);
  // A reader that failed to open has no mask source, so callers must be ready for null.
  EXPECT_EQ(reader->getMask(), nullptr);
}

TEST(DOQImageReader, StatePlaneZones) {
  // Returns a failure as its negated status, so codes and errors fit one table of plain
  // comparisons. spcsCode reports errors by throwing.
  auto code = [](int32_t zone, uint16_t datum) -> int32_t {
    try {
      return DOQImage::spcsCode(zone, datum);
    } catch (const KXUtilException& e) {
      return -int32_t(e.getStatus());
    }
  };
  // Zone numbers are the state times 100 plus the zone, so 407 is state 4, zone 7. The datums are
  // 6267 for NAD27 and 6269 for NAD83; this zone has a code only under the former.
  EXPECT_EQ(code(407, 6267), 26747);
  EXPECT_EQ(code(407, 6269), -int32_t(KX_STS_DOQSPCSZone));
  // Michigan North, Central and South (the plain code bases would give Massachusetts
  // Island and Missouri West).
  EXPECT_EQ(code(2111, 6269), 26988);
  // The NAD83 codes run on from 26988, whereas the NAD27 ones below follow no such sequence: 6966,
  // 6201, 6202.
  EXPECT_EQ(code(2112, 6269), 26989);
  EXPECT_EQ(code(2113, 6269), 26990);
  EXPECT_EQ(code(2111, 6267), 6966);
  EXPECT_EQ(code(2112, 6267), 6201);
  EXPECT_EQ(code(2113, 6267), 6202);
  EXPECT_EQ(code(2114, 6269), -int32_t(KX_STS_DOQSPCSZone));
  // The zones 2101 to 2103 are refused one by one, each with its own status, so a user can be told
  // which Michigan zone was meant.
  EXPECT_EQ(code(2101, 6267), -int32_t(KX_STS_DOQSPCSMichiganEast));
  EXPECT_EQ(code(2102, 6267), -int32_t(KX_STS_DOQSPCSMichiganCentral));
  EXPECT_EQ(code(2103, 6267), -int32_t(KX_STS_DOQSPCSMichiganWest));
  EXPECT_EQ(code(1703, 6269), -int32_t(KX_STS_DOQSPCSLouisiana));
  EXPECT_EQ(code(801, 6267), -int32_t(KX_STS_DOQSPCSZone));
  // Numbers that yield no usable state: 1 has state 0, 5301 has state 53, and the last is
  // negative.
  EXPECT_EQ(code(1, 6267), -int32_t(KX_STS_DOQSPCSZone));
  EXPECT_EQ(code(5301, 6267), -int32_t(KX_STS_DOQSPCSZone));
  EXPECT_EQ(code(-101, 6267), -int32_t(KX_STS_DOQSPCSZone));
  EXPECT_EQ(code(5010, 6269), 26940);  // state 50 zone 10 is 26930 + 10
  // A zone part of 00 is valid for a state that forms a single zone.
  EXPECT_EQ(code(3900, 6269), 32133);
  // A datum other than NAD27 and NAD83 is reported as a datum error, not as a zone error.
  EXPECT_EQ(code(101, 6322), -int32_t(KX_STS_DOQSPCSDatum));
}
