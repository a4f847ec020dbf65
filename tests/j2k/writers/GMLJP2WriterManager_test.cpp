/*
 * Builds small JP2 and raw codestream inputs, passes them through the writers and judges the
 * output by status, by the order of its boxes and by reading it back with GDAL. Opened turns an
 * input file into the image stage a writer takes; the writer then goes through initialize,
 * addImageStage and write, with setWriteGML or overrideGMLJP2Boxes called in between where a test
 * needs them. gdalTransform and boxTypes inspect the files afterwards, one for georeferencing and
 * pixels, the other for box structure. Files live in the fixture's temporary folder, while the
 * custom projection case writes to a memory stream.
 */
#include "j2k/writers/GMLJP2WriterManager.h"

#include <gtest/gtest.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/kxi_rc.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;
using kxt::Bytes;

namespace {

// Opens a file down to an image stage. A constructor has no return value, so the outcome is left
// in status, and a test has to check it before touching reader, which is assigned in the last
// step. Members are destroyed in reverse order, so reader lets go before manager does.
struct Opened {
  RC<Jpeg2000ReaderManager> manager;
  RC<JPCReader> reader;
  KX_STATUS status = 0;
  explicit Opened(const std::string& path) {
    auto* source = new Jpeg2000ReaderStreamSource();
    status = source->initialize(KXFileSpec(path.c_str()), false);
    if (status != 0) {
      // No manager has seen the source yet, so it is deleted here. Once it has been passed to
      // manager->initialize this code no longer frees it, not even when that call fails.
      delete source;
      return;
    }
    Jpeg2000ReaderManager* m = Jpeg2000ReaderManager::create();
    manager = m;
    // The smart pointer has to hold the object before the raw pointer's reference is given up; the
    // other way round the manager could be destroyed first. The same order is kept for reader and
    // r below.
    m->release();
    if ((status = manager->initialize(source, true)) != 0)
      return;
    JPCReader* r = nullptr;
    status = manager->createImageStage(0, true, -1.0f, r);
    reader = r;
    if (r != nullptr)
      r->release();
  }
};

// A one-band JP2 written by GDAL in UTM zone 33 north with only a GeoJP2 box.
void writeUtmJp2(const std::string& path, const double transform[6], bool gml) {
  // Drivers have to be registered before GDALGetDriverByName can find them; calling this again in
  // a later test does no harm.
  GDALAllRegister();
  GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 64, 48, 1, GDT_Byte, nullptr);
  std::vector<uint8_t> pixels(64 * 48);
  // The cast wraps modulo 256, so pixel 37 holds 259 - 256 = 3. A row step adds 64 * 7 = 448,
  // which is 192 after wrapping, so neighbouring rows differ and a shifted row would show in the
  // comparison.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  // A failing ASSERT leaves just this helper; the calling test carries on and then stops at its
  // own check of Opened::status.
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, 1), GF_Write, 0, 0, 64, 48, pixels.data(), 64, 48, GDT_Byte, 0, 0),
            CE_None);
  GDALSetGeoTransform(mem, const_cast<double*>(transform));
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 32633);
  char* wkt = nullptr;
  OSRExportToWkt(srs, &wkt);
  GDALSetProjection(mem, wkt);
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);
  // With gml set the file carries both kinds of georeferencing, which gives the replacement test a
  // GML box to replace.
  const char* options[] = {gml ? "GMLJP2=YES" : "GMLJP2=NO", "GeoJP2=YES", nullptr};
  GDALDatasetH out =
      GDALCreateCopy(GDALGetDriverByName("JP2OpenJPEG"), path.c_str(), mem, FALSE, const_cast<char**>(options),
                     nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  // Closing the dataset completes the file on disk, so it has to happen before the file is opened
  // for reading.
  GDALClose(out);
  GDALClose(mem);
}

bool gdalTransform(const std::string& path, const char* sources, double transform[6],
                   std::vector<uint8_t>* pixels = nullptr) {
  // Read as other software does: with the axis order the GML states.
  CPLSetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", nullptr);
  // Restricts GDAL to the named source, so a wrong GML box cannot be hidden by correct values from
  // another box.
  const char* options[] = {sources, nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr, options, nullptr);
  if (ds == nullptr)
    return false;
  bool ok = GDALGetGeoTransform(ds, transform) == CE_None;
  if (pixels != nullptr) {
    pixels->resize(size_t(GDALGetRasterXSize(ds)) * GDALGetRasterYSize(ds));
    // Combined with &= so that a failed transform still reaches the single GDALClose below.
    ok &= GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, GDALGetRasterXSize(ds), GDALGetRasterYSize(ds),
                       pixels->data(), GDALGetRasterXSize(ds), GDALGetRasterYSize(ds), GDT_Byte, 0, 0) == CE_None;
  }
  GDALClose(ds);
  return ok;
}

std::vector<std::string> boxTypes(const std::string& path) {
  std::string s = kxt::readFile(path);
  Bytes bytes(s.begin(), s.end());
  auto stream = kxt::memStream(bytes);
  std::vector<std::string> types;
  J2KInputBox box;
  bool found = false;
  // The end of the boxes is reported through found, while the status stays 0; that is why the loop
  // tests one and the expectations the other.
  EXPECT_EQ(box.openFirst(*stream, 0, -1, found), 0u);
  while (found) {
    uint32_t t = box.getType();
    // The type packs four characters with the first in the top byte: 0x6A703263 becomes "jp2c".
    // Superboxes such as jp2h give one entry, as their children are not entered.
    types.push_back(std::string{char(t >> 24), char(t >> 16), char(t >> 8), char(t)});
    EXPECT_EQ(box.openNext(found), 0u);
  }
  return types;
}

class GMLWriter : public kxt::J2KStatusTest {
protected:
  kxt::TempDir dir;
};

}  // namespace

TEST_F(GMLWriter, GeoTransformOfTheGmlBoxMatchesTheSource) {
  // The outer corner of the first pixel is (999.5, 2000.5), so its centre is (1000, 2000). GML
  // places the grid origin at the centre, so a half-pixel slip in the writer would read back as
  // 1000 instead of 999.5.
  const double transform[6] = {999.5, 1, 0, 2000.5, 0, -1};
  std::string in = dir.file("utm.jp2"), out = dir.file("out.jp2");
  writeUtmJp2(in, transform, false);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  KXFileSpec spec(out.c_str());
  {
    GMLJP2WriterManager writer(&spec);
    ASSERT_EQ(writer.initialize(), 0u);
    ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
    ASSERT_EQ(writer.write(), 0u) << lastText(50905);
  }
  double gml[6];
  std::vector<uint8_t> before, after;
  ASSERT_TRUE(gdalTransform(out, "GEOREF_SOURCES=GMLJP2", gml, &after));
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gml[i], transform[i]) << i;
  double unused[6];
  ASSERT_TRUE(gdalTransform(in, "GEOREF_SOURCES=GEOJP2", unused, &before));
  // Compares two decoded files rather than the generated pattern, so loss from encoding the input
  // does not count against the writer.
  EXPECT_EQ(after, before);
  std::vector<std::string> types = boxTypes(out);
  EXPECT_EQ(std::count(types.begin(), types.end(), "asoc"), 1);
  // If there were no asoc box, find would return end(), which is not before anything, and this
  // would fail as well.
  EXPECT_LT(std::find(types.begin(), types.end(), "asoc"), std::find(types.begin(), types.end(), "jp2c"));
}

TEST_F(GMLWriter, SourceGmlBoxIsReplacedNotDoubled) {
  const double transform[6] = {999.5, 1, 0, 2000.5, 0, -1};
  std::string in = dir.file("utm.jp2"), out = dir.file("out.jp2");
  writeUtmJp2(in, transform, true);
  std::vector<std::string> source0 = boxTypes(in);
  // Without a GML box in the input, a count of one in the output would say nothing about
  // replacement.
  ASSERT_EQ(std::count(source0.begin(), source0.end(), "asoc"), 1);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  KXFileSpec spec(out.c_str());
  GMLJP2WriterManager writer(&spec);
  ASSERT_EQ(writer.initialize(), 0u);
  ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
  ASSERT_EQ(writer.write(), 0u) << lastText(50905);
  std::vector<std::string> types = boxTypes(out);
  EXPECT_EQ(std::count(types.begin(), types.end(), "asoc"), 1);
}

// Runs several writers over one stage whose raw codestream carries no georeferencing. They share
// the output path, so the order of the blocks matters: the check that no file exists has to come
// before the first successful write.
TEST_F(GMLWriter, StatusesAndPlainJpx) {
  std::string in = dir.file("in.j2k");
  Bytes codestream = kxt::encodeJ2K(kxt::J2KEncodeOptions());
  kxt::writeFile(in, std::string(codestream.begin(), codestream.end()));
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  // No explicit geo-referencing: no coverage, no output.
  std::string out = dir.file("out.jpx");
  KXFileSpec spec(out.c_str());
  {
    GMLJP2WriterManager writer(&spec);
    ASSERT_EQ(writer.initialize(), 0u);
    ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
    // The lack of coverages is reported by write; the two steps before it still return 0.
    EXPECT_EQ(writer.write(), KX_STS_GMLNoCoverages);
  }
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  // Without GML: a plain JPX file that JP2 readers open.
  {
    GMLJP2WriterManager writer(&spec);
    ASSERT_EQ(writer.initialize(), 0u);
    writer.setWriteGML(false);
    ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
    ASSERT_EQ(writer.write(), 0u) << lastText(50905);
  }
  EXPECT_EQ(boxTypes(out), (std::vector<std::string>{"jP  ", "ftyp", "rreq", "jp2h", "uuid", "jp2c"}));
  GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(ds), 64);
  GDALClose(ds);
  // Overriding boxes are written instead of a GML box.
  auto boxes = kxt::memStream(kxt::concat({kxt::box("xml ", kxt::text("<a/>")), kxt::box("xml ", kxt::text("<b/>"))}));
  {
    GMLJP2WriterManager writer(&spec);
    ASSERT_EQ(writer.initialize(), 0u);
    // A null stream is refused with status 3 and leaves the writer usable, as the next call shows.
    EXPECT_EQ(writer.overrideGMLJP2Boxes(nullptr), 3u);
    ASSERT_EQ(writer.overrideGMLJP2Boxes(boxes.get()), 0u);
    ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
    ASSERT_EQ(writer.write(), 0u) << lastText(50905);
  }
  // GML writing was not switched off here and the source still has no georeferencing, so success
  // shows that overriding boxes take the place of the coverage requirement. They keep their stream
  // order, ahead of the codestream.
  EXPECT_EQ(boxTypes(out), (std::vector<std::string>{"jP  ", "ftyp", "rreq", "jp2h", "uuid", "xml ", "xml ", "jp2c"}));
  // A missing folder, and no codestream at all.
  KXFileSpec missing(dir.file("missing/out.jpx").c_str());
  {
    JPXWriterManager writer(&missing);
    ASSERT_EQ(writer.initialize(), 0u);
    ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
    // The output path is not reported as bad until write; initialize and addImageStage succeed
    // with it.
    EXPECT_EQ(writer.write(), 50004u);
  }
  {
    JPXWriterManager writer(&spec);
    ASSERT_EQ(writer.initialize(), 0u);
    EXPECT_EQ(writer.write(), 3u);
  }
}

TEST_F(GMLWriter, CustomProjectionIsRefused) {
  // A GeoJP2 box with a projection that has no EPSG code.
  GDALAllRegister();
  std::string in = dir.file("custom.jp2");
  GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 32, 32, 1, GDT_Byte, nullptr);
  double transform[6] = {999.5, 1, 0, 2000.5, 0, -1};
  GDALSetGeoTransform(mem, transform);
  GDALSetProjection(mem,
                    "PROJCS[\"custom\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6371000,0]],PRIMEM[\"Greenwich\",0],"
                    "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\","
                    "17],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
                    "UNIT[\"metre\",1]]");
  const char* options[] = {"GMLJP2=NO", nullptr};
  GDALDatasetH jp2 = GDALCreateCopy(GDALGetDriverByName("JP2OpenJPEG"), in.c_str(), mem, FALSE,
                                    const_cast<char**>(options), nullptr, nullptr);
  ASSERT_NE(jp2, nullptr);
  GDALClose(jp2);
  GDALClose(mem);
  Opened source(in);
  ASSERT_EQ(source.status, 0u);
  // If the reader dropped the projection, write would have no coverage to refuse and would give a
  // different status, so the test is skipped instead of failing.
  if (source.reader->isGeoCoordImplicit())
    GTEST_SKIP() << "the reader keeps no geo-referencing for this projection";
  auto out = kxt::memStream({});
  GMLJP2WriterManager writer(out.get(), false);
  ASSERT_EQ(writer.initialize(), 0u);
  ASSERT_EQ(writer.addImageStage(source.reader.get()), 0u);
  EXPECT_EQ(writer.write(), KX_STS_GMLCustomProjection);
}
