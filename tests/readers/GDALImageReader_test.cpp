/*
 * Builds small rasters with GDAL, opens them through the format readers, and compares status
 * codes, colour spaces, geo-references and sample bytes with GDAL's own decode or with a known
 * arithmetic pattern. Data runs from memDataset through writeCopy to a file in a temporary
 * directory, then through open into a reader, while gdalRead decodes the same file independently.
 * A file has to be closed before a reader opens it, because GDAL may write pixels and side files
 * only on close. The VRT cases write XML by hand, to state band layouts that the image drivers
 * would not store as given.
 */
#include "readers/GDALImageReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_status.h"
#include "readers/CADRGImageReader.h"
#include "readers/DTEDImageReader.h"
#include "readers/ECWImageReader.h"
#include "readers/IMGImageReader.h"
#include "readers/PNGImageReader.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// GDALDatasetH is an untyped pointer, so a unique_ptr to void can own it with this deleter.
// Closing is more than clean-up: it also flushes pending changes, which the statistics step in the
// palette test depends on.
struct DatasetCloser {
  void operator()(void* ds) const {
    if (ds != nullptr) GDALClose(static_cast<GDALDatasetH>(ds));
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// A MEM dataset of value(band, x, y) samples, with the given interpretations.
Dataset memDataset(int width, int height, int bands, GDALDataType type,
                   const std::vector<GDALColorInterp>& interps = {}) {
  // Registration can be repeated without harm, so each fixture asks for it and no test depends on
  // another having run first. The driver lookups below would return null without it.
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, bands, type, nullptr);
  for (int b = 0; b < bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
    std::vector<double> values(size_t(width) * height);
    // Sample = (b * 40 + y * 3 + x) % 200, with b counted from zero. Band index 2 at (5, 4) gives
    // 80 + 12 + 5 = 97. The modulus keeps values within a byte and below the 200 entries of the
    // test palette.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) values[size_t(y) * width + x] = (b * 40 + y * 3 + x) % 200;
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, width, height, values.data(), width, height, GDT_Float64, 0, 0),
              CE_None);
    // A list shorter than the band count leaves the remaining bands with the driver's default
    // interpretation.
    if (b < int(interps.size())) GDALSetRasterColorInterpretation(band, interps[b]);
  }
  return Dataset(ds);
}

// Copies a dataset into a real file. The FALSE argument asks for a non-strict copy, so a driver
// may adapt what it cannot store exactly. A failed assertion here leaves only this helper, not the
// calling test, which goes on to its own checks.
void writeCopy(const char* driver, const Dataset& source, const std::string& path, char** options = nullptr) {
  GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), static_cast<GDALDatasetH>(source.get()),
                                    FALSE, options, nullptr, nullptr);
  ASSERT_NE(out, nullptr) << driver;
  // The file is complete only once the copy is closed, so this comes before any reader opens the
  // path.
  GDALClose(out);
}

// Puts a newly created reader in the caller's handle, replacing the one from an earlier call, and
// returns the status of initialize. The handle is set even when initialize fails, so callers check
// the status before they query the reader.
template <class Reader>
KX_STATUS open(const std::string& path, RC<Reader>& reader, bool expand = true) {
  reader = kxt::adopt(Reader::create());
  return reader->initialize(KXFileSpec(path.c_str()), false, expand);
}

// GDAL's own decode of a window of one band, resampled to cols x rows bytes.
std::vector<uint8_t> gdalRead(const std::string& path, int band, int x, int y, int w, int h, int cols, int rows,
                              GDALDataType type) {
  Dataset ds(GDALOpen(path.c_str(), GA_ReadOnly));
  // The buffer is counted in bytes, not samples, so it can be compared directly with a reader's
  // plane: 50 x 20 samples of GDT_Int16 take 2000 bytes.
  std::vector<uint8_t> out(size_t(cols) * rows * GDALGetDataTypeSizeBytes(type));
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(static_cast<GDALDatasetH>(ds.get()), band), GF_Read, x, y, w, h,
                         out.data(), cols, rows, type, 0, 0),
            CE_None);
  return out;
}

}  // namespace

TEST(GDALImageReader, ImagineBandsGeoreferenceAndStatistics) {
  kxt::TempDir dir;
  const std::string path = dir.file("three.img");
  Dataset mem = memDataset(40, 30, 3, GDT_Byte);
  // GDAL's order is corner x, pixel width, row skew, corner y, column skew, pixel height. The
  // height is negative because y falls as rows go down.
  double t[6] = {100, 2, 0, 500, 0, -2};
  GDALSetGeoTransform(static_cast<GDALDatasetH>(mem.get()), t);
  writeCopy("HFA", mem, path);

  RC<IMGImageReader> img;
  ASSERT_EQ(open(path, img), KX_STS_Success);
  EXPECT_EQ(img->getColorSpace(), KXI_COLORSPACE_RGB);
  const KXIGeoCoord& g = img->getGeoCoord();
  // The reader reports the centre of the first pixel, while GDAL's transform gives its outer
  // corner: 100 + 2 / 2 = 101 and 500 - 2 / 2 = 499.
  EXPECT_EQ(g.getX(), 101.0);
  EXPECT_EQ(g.getY(), 499.0);
  EXPECT_EQ(g.getXRes(), 2.0);
  EXPECT_EQ(g.getYRes(), -2.0);
  EXPECT_EQ(img->getMinMagnification(), 1.0 / 512);

  // At magnification 1.0 no resampling takes place, so each plane has to equal GDAL's bytes for
  // the same window exactly.
  kxt::Planes p = kxt::readScene(*img, KXIScene(5, 4, 20, 10, 1.0), img->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(p.planes[b], gdalRead(path, b + 1, 5, 4, 20, 10, 20, 10, GDT_Byte)) << b;
  // Half magnification: scene pixel (c, r) is the source pixel nearest its centre,
  // (2 (2 + c) + 1, 2 (2 + r) + 1), of the fixture's pattern.
  kxt::Planes half = kxt::readScene(*img, KXIScene(2, 2, 10, 6, 0.5), img->getPixelProps());
  ASSERT_EQ(half.status, KX_STS_Success);
  // Scene offsets are in magnified pixels, so column 2 at half size covers source columns 4 and 5,
  // and 5 is taken. For b = 1, c = 3, r = 1 the source pixel is (11, 7), which gives 40 + 21 + 11
  // = 72.
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 10; ++c)
        ASSERT_EQ(half.planes[b][size_t(r) * 10 + c], (b * 40 + (2 * (2 + r) + 1) * 3 + 2 * (2 + c) + 1) % 200)
            << "band " << b << " (" << c << ", " << r << ")";

  // The same file through another GDAL-backed reader keeps its undefined bands.
  RC<DTEDImageReader> dted;
  EXPECT_EQ(open(path, dted), KX_STS_ImageCannotOpenFile);

  // One band with statistics gives records 412 to 415.
  const std::string gray = dir.file("gray.img");
  Dataset one = memDataset(8, 8, 1, GDT_UInt16);
  // The statistic is set as text on the source band, and the copy has to carry it into the file
  // for the reader to find it there.
  GDALSetMetadataItem(GDALGetRasterBand(static_cast<GDALDatasetH>(one.get()), 1), "STATISTICS_MEAN", "12.5", nullptr);
  writeCopy("HFA", one, gray);
  ASSERT_EQ(open(gray, img), KX_STS_Success);
  EXPECT_EQ(img->getDataType(), KXI_DATATYPE_UINT16);
  const KXIMetadataAcc acc(img->getMetadata());
  double mean = 0, mode = -1;
  ASSERT_EQ(acc.get_double(412, mean), KX_STS_Success);
  EXPECT_EQ(mean, 12.5);
  // Only the mean was set on the source, yet record 414 must be present too. Its presence is
  // checked, not its value.
  ASSERT_EQ(acc.get_double(414, mode), KX_STS_Success);
  const char* name = nullptr;
  ASSERT_EQ(acc.getInputName(name), KX_STS_Success);
  EXPECT_STREQ(name, gray.c_str());
}

// Runs a table of band interpretations against the colour space or error each must give. The
// combination counts, not just the number of bands: three bands of red, green and blue are RGB,
// but a repeated red makes them multispectral, and a luma band among them is refused.
TEST(GDALImageReader, ColourInterpretations) {
  const struct {
    std::vector<GDALColorInterp> interps;
    KXIColorSpace space;
    KX_STATUS status;
  } cases[] = {
      {{GCI_RedBand, GCI_GreenBand, GCI_BlueBand}, KXI_COLORSPACE_RGB, KX_STS_Success},
      {{GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand}, KXI_COLORSPACE_RGBA, KX_STS_Success},
      {{GCI_RedBand, GCI_RedBand, GCI_BlueBand}, KXI_COLORSPACE_MULTISPECTRAL, KX_STS_Success},
      {{GCI_GrayIndex, GCI_AlphaBand}, KXI_COLORSPACE_GRAYSCALEALPHA, KX_STS_Success},
      {{GCI_GrayIndex}, KXI_COLORSPACE_GRAYSCALE, KX_STS_Success},
      {{GCI_HueBand}, KXI_COLORSPACE_INVALID, KX_STS_GDALUnsupportedColorspace},
      {{GCI_PaletteIndex, GCI_PaletteIndex}, KXI_COLORSPACE_INVALID, KX_STS_GDALColorTableMultiBand},
      {{GCI_RedBand, GCI_YCbCr_YBand, GCI_BlueBand}, KXI_COLORSPACE_INVALID, KX_STS_GDALUnsupportedColorspace},
  };
  kxt::TempDir dir;
  const std::string source = dir.file("source.png");
  writeCopy("PNG", memDataset(4, 4, 1, GDT_Byte), source);
  for (const auto& c : cases) {
    // Interpretations as a VRT states them, over one PNG band; the CADRG reader opens
    // VRT wrappers.
    const std::string path = dir.file("c.vrt");
    // The interpretation names come from GDAL itself, so the text parses back to the same enum
    // value. The source path is relative to the VRT, which is why source.png and c.vrt share a
    // directory.
    std::string xml = "<VRTDataset rasterXSize=\"4\" rasterYSize=\"4\">";
    for (size_t b = 0; b < c.interps.size(); ++b)
      xml += "<VRTRasterBand dataType=\"Byte\" band=\"" + std::to_string(b + 1) + "\"><ColorInterp>" +
             GDALGetColorInterpretationName(c.interps[b]) +
             "</ColorInterp><SimpleSource><SourceFilename relativeToVRT=\"1\">source.png</SourceFilename>"
             "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>";
    kxt::writeFile(path, xml + "</VRTDataset>");
    RC<CADRGImageReader> reader;
    const KX_STATUS status = open(path, reader);
    // Pixels are read only if success was both expected and obtained. An unexpected failure, or an
    // unexpected success, falls to the other branch, where the status comparison reports it.
    if (c.status == KX_STS_Success && status == KX_STS_Success) {
      EXPECT_EQ(reader->getColorSpace(), c.space) << c.interps.size();
      kxt::Planes p = kxt::readAll(*reader);
      ASSERT_EQ(p.status, KX_STS_Success);
      // The last plane is the alpha band in the cases that have one, so this also shows that alpha
      // samples are delivered like the others.
      EXPECT_EQ(p.planes.back(), gdalRead(path, int(c.interps.size()), 0, 0, 4, 4, 4, 4, GDT_Byte));
    } else {
      EXPECT_EQ(status, c.status) << c.interps.size();
    }
  }
}

TEST(GDALImageReader, PalettesExpandUnlessIdentityOrRefused) {
  kxt::TempDir dir;
  const std::string path = dir.file("pal.png");
  // Rewrites the same path with one of two palettes over the same index pattern, so the later
  // steps differ only in the colour table.
  auto make = [&](bool ramp) {
    Dataset mem = memDataset(16, 8, 1, GDT_Byte);
    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    // Each channel gets a different function of the index, so swapped channels would show. Index
    // 36, the highest in this 16 x 8 pattern, becomes (36, 219, 18, 255).
    for (short j = 0; j < 200; ++j) {
      const GDALColorEntry e = ramp ? GDALColorEntry{j, j, j, 255} : GDALColorEntry{j, short(255 - j), short(j / 2), 255};
      GDALSetColorEntry(table, j, &e);
    }
    GDALRasterBandH band = GDALGetRasterBand(static_cast<GDALDatasetH>(mem.get()), 1);
    GDALSetRasterColorInterpretation(band, GCI_PaletteIndex);
    GDALSetRasterColorTable(band, table);
    // The band keeps its own copy of the table, so the table can be destroyed before the file is
    // written.
    GDALDestroyColorTable(table);
    writeCopy("PNG", mem, path);
  };
  make(false);
  RC<PNGImageReader> reader;
  ASSERT_EQ(open(path, reader), KX_STS_Success);
  EXPECT_TRUE(reader->getExpandPalette());
  ASSERT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGBA);
  ASSERT_NE(reader->getPixelLookupTable(), nullptr);
  EXPECT_EQ(reader->getPixelLookupTable()->getTableSize(), 200u);
  // GDAL returns the stored indexes here, not colours, so they serve as input for computing the
  // expected four planes.
  const std::vector<uint8_t> index = gdalRead(path, 1, 0, 0, 16, 8, 16, 8, GDT_Byte);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  for (size_t i = 0; i < index.size(); ++i) {
    ASSERT_EQ(p.planes[0][i], index[i]);
    ASSERT_EQ(p.planes[1][i], 255 - index[i]);
    ASSERT_EQ(p.planes[2][i], index[i] / 2);
    ASSERT_EQ(p.planes[3][i], 255);
  }
  // Not expanded: one gray band of indexes.
  ASSERT_EQ(open(path, reader, false), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  EXPECT_EQ(kxt::readAll(*reader).planes[0], index);
  // A maximum statistic not below the entry count makes the table unusable: gray.
  {
    // The inner scope matters: the file is open read-only, so GDAL puts the statistics in a side
    // file, written when this dataset closes and before the reader opens the path.
    Dataset stats(GDALOpen(path.c_str(), GA_ReadOnly));
    // The values are minimum, maximum, mean and standard deviation. With 200 entries the last
    // valid index is 199, so a maximum of 200 is the smallest that rules the table out.
    ASSERT_EQ(GDALSetRasterStatistics(GDALGetRasterBand(static_cast<GDALDatasetH>(stats.get()), 1), 0, 200, 100, 10),
              CE_None);
  }
  ASSERT_EQ(open(path, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 200);
  // Without this, the old maximum of 200 would still apply to the rewritten file, and the next
  // case would come out gray for that reason instead of because of its ramp.
  std::remove((path + ".aux.xml").c_str());
  // A gray ramp is an identity: not expanded either.
  make(true);
  ASSERT_EQ(open(path, reader), KX_STS_Success);
  EXPECT_EQ(reader->getColorSpace(), KXI_COLORSPACE_GRAYSCALE);
  // Expansion was requested by default in open, so false here is the reader's own decision after
  // looking at the table.
  EXPECT_FALSE(reader->getExpandPalette());
}

TEST(GDALImageReader, DTEDElevationsMatchGDAL) {
  kxt::TempDir dir;
  const std::string path = dir.file("e.dt0");
  Dataset mem = memDataset(121, 121, 1, GDT_Int16);
  // Elevation posts lie on whole multiples of 1/120 degree and pixels are centred on them, so the
  // corner sits half a pixel outside the cell. The first pixel centre is then exactly 10 east, 11
  // north, and 121 posts span one degree.
  const double t[6] = {10.0 - 0.5 / 120, 1.0 / 120, 0, 11.0 + 0.5 / 120, 0, -1.0 / 120};
  GDALDatasetH ds = static_cast<GDALDatasetH>(mem.get());
  GDALSetGeoTransform(ds, const_cast<double*>(t));
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRSetWellKnownGeogCS(srs, "WGS84");
  char* wkt = nullptr;
  OSRExportToWkt(srs, &wkt);
  GDALSetProjection(ds, wkt);
  // GDAL allocated this string, so it has to be released with CPLFree. The dataset holds its own
  // copy by now.
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);
  writeCopy("DTED", mem, path);

  RC<DTEDImageReader> reader;
  ASSERT_EQ(open(path, reader), KX_STS_Success);
  EXPECT_EQ(reader->getDataType(), KXI_DATATYPE_SINT16);
  EXPECT_NE(reader->getGeoCoord().getWKT(), nullptr);
  // The expected position comes from the transform GDAL reads back from the written file, since
  // that is what the reader sees too, and is then moved from corner to centre.
  Dataset check(GDALOpen(path.c_str(), GA_ReadOnly));
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(static_cast<GDALDatasetH>(check.get()), gt), CE_None);
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getX(), gt[0] + gt[1] / 2);
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getY(), gt[3] + gt[5] / 2);
  kxt::Planes p = kxt::readScene(*reader, KXIScene(30, 40, 50, 20, 1.0), reader->getPixelProps());
  ASSERT_EQ(p.status, KX_STS_Success);
  EXPECT_EQ(p.planes[0], gdalRead(path, 1, 30, 40, 50, 20, 50, 20, GDT_Int16));
}

// Each reader accepts its own format by content, not by file name, and unusable sample types get
// statuses of their own, distinct from a failure to open.
TEST(GDALImageReader, ReadersOpenOnlyTheirOwnFormats) {
  kxt::TempDir dir;
  const std::string png = dir.file("plain.png");
  writeCopy("PNG", memDataset(4, 4, 1, GDT_Byte), png);
  RC<PNGImageReader> pngReader;
  EXPECT_EQ(open(png, pngReader), KX_STS_Success);
  RC<IMGImageReader> img;
  EXPECT_EQ(open(png, img), KX_STS_ImageCannotOpenFile);
  // No ECW driver in this GDAL: a status, not a link failure or a crash.
  RC<ECWImageReader> ecw;
  EXPECT_EQ(open(png, ecw), KX_STS_ImageCannotOpenFile);
  // A VRT wrapper named like a PNG opens through no reader but CADRG's.
  const std::string vrt = dir.file("wrapped.png");
  kxt::writeFile(vrt, "<VRTDataset rasterXSize=\"4\" rasterYSize=\"4\"><VRTRasterBand dataType=\"Byte\" band=\"1\">"
                      "<SimpleSource><SourceFilename relativeToVRT=\"1\">plain.png</SourceFilename>"
                      "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>");
  EXPECT_EQ(open(vrt, pngReader), KX_STS_ImageCannotOpenFile);
  // A GDAL network path gives the same status as a missing file. The host name lies in a reserved
  // domain that never resolves, so the result does not depend on a server's answer.
  EXPECT_EQ(open("/vsicurl/http://example.invalid/x.png", pngReader), KX_STS_ImageCannotOpenFile);
  EXPECT_EQ(open(dir.file("missing.png"), pngReader), KX_STS_ImageCannotOpenFile);
  // Unsupported sample types.
  const std::string f64 = dir.file("f64.img");
  // The HFA format can store this type and the reader does open such files, so the status concerns
  // the samples, not the format.
  writeCopy("HFA", memDataset(4, 4, 1, GDT_Float64), f64);
  EXPECT_EQ(open(f64, img), KX_STS_GDALUnsupportedDatatype);
  const std::string mixed = dir.file("mixed.vrt");
  kxt::writeFile(mixed, "<VRTDataset rasterXSize=\"4\" rasterYSize=\"4\">"
                        "<VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource><SourceFilename "
                        "relativeToVRT=\"1\">plain.png</SourceFilename></SimpleSource></VRTRasterBand>"
                        "<VRTRasterBand dataType=\"UInt16\" band=\"2\"><SimpleSource><SourceFilename "
                        "relativeToVRT=\"1\">plain.png</SourceFilename></SimpleSource></VRTRasterBand></VRTDataset>");
  RC<CADRGImageReader> cadrg;
  EXPECT_EQ(open(mixed, cadrg), KX_STS_GDALMultipleDatatypes);
}

// Class 2 is GDAL's warning and class 3 its failure. Class 0 prints nothing, and the exact
// comparison of the captured text would reveal an extra line.
TEST(GDALImageReader, ErrorHandlerPrintsByClass) {
  testing::internal::CaptureStderr();
  GDALImageReader::gdalErrorHandler(2, 7, "odd");
  GDALImageReader::gdalErrorHandler(3, 1, "bad");
  GDALImageReader::gdalErrorHandler(0, 1, "none");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GDAL: WARNING: odd [7]\nGDAL: FAILURE: bad [1]\n");
}
