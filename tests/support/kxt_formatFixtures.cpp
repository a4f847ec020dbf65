/*
 * Turns a short name into a small image file in an existing folder and returns the path to open.
 * makeFormatFixture compares the name with one group after another, and the first match builds the
 * content, writes it and returns. Zorbel files come from the synthesizers, many common formats
 * from GDAL, and simple raw formats from bytes put together here, with header or world files
 * beside them where needed. A failing step throws, so a test does not go on with a missing
 * fixture.
 */
#include "kxt_formatFixtures.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "image/kxi_geoCoord.h"
#include "image/kxi_scene.h"
#include "kxt_files.h"
#include "kxt_gdalFiles.h"
#include "kxt_nitfBuilder.h"
#include "kxt_rasterFiles.h"
#include "kxt_zg2Synth.h"
#include "kxt_zg3SynthFile.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "zorbel/Encryption.h"

using namespace Kestrimond;

namespace kxt {

namespace {

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A UTM zone 10 WKT in GDAL's own form, and the same with a false easting its EPSG
// code does not have.
const char* kUTM10 =
    "PROJCS[\"NAD83 / UTM zone 10N\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS "
    "1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],AUTHORITY[\"EPSG\",\"6269\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\","
    "\"4269\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_"
    "meridian\",-123],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_"
    "northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
    "AUTHORITY[\"EPSG\",\"26910\"]]";

// Only the easting changes, while the EPSG code stays. The searched text must occur in kUTM10
// exactly as written: if it is not found, replace() throws std::out_of_range.
std::string shiftedUTM10() {
  std::string wkt = kUTM10;
  const std::string from = "PARAMETER[\"false_easting\",500000]";
  wkt.replace(wkt.find(from), from.size(), "PARAMETER[\"false_easting\",400000]");
  return wkt;
}

void writeZG3(const std::string& path, const ZG3Version& version, uint32_t width, uint32_t height, uint16_t bands,
              ZG3ColorSpace space, uint8_t levels, std::shared_ptr<const KXIMetadataDatabase> metadata,
              bool georef, bool optimizable = false) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(width, height, bands, ZG3_DATATYPE_UINT8, space, levels, 16);
  // The file entry stores the address of this local image, so it has to live until zg3WriteFile
  // has returned.
  ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 7));
  ZG3SynthFileSpec file;
  file.version = version;
  ZG3SynthFileImage entry;
  entry.image = &image;
  entry.metadata = std::move(metadata);
  entry.optimizable = optimizable;
  if (georef) entry.georef = zg3MakeGeoref(width, height, 500000.0, 4000000.0, 2.0);
  file.images.push_back(entry);
  zg3WriteFile(file, path);
}

std::shared_ptr<KXIMetadataDatabase> newDatabase() { return std::make_shared<KXIMetadataDatabase>(); }

// Turns a status into an exception that names the step. The metadata edits pass through here
// before the file is written, so a failed edit leaves no file with incomplete metadata.
void check(KX_STATUS status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string("fixture: ") + what + " failed with " + std::to_string(status));
}

std::string makeTileList(const std::string& folder) {
  // Four tiles side by side on one 1-unit grid, each 20 x 10 pixels.
  const std::string lan = folder + "/t1.lan";
  std::string lanBytes = makeLAN(1, 20, 10, false, 1.0f, 1.0f);
  // Overwrites the map position in the header with the centre of the upper left pixel. With 1-unit
  // pixels, centre (0.5, 9.5) puts the left edge at 0 and the top edge at 10.
  putFloatLE(lanBytes, 112, 0.5f);
  putFloatLE(lanBytes, 116, 9.5f);
  writeFile(lan, lanBytes);
  SunHeader h;
  h.width = 20;
  h.height = 10;
  // One byte per pixel gives 20 x 10 = 200. Sun raster rows are padded to an even number of bytes,
  // and 20 needs no padding.
  h.length = 200;
  std::string pixels(200, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i % 251);
  writeFile(folder + "/t2.ras", makeSun(h, "", pixels));
  // World files give pixel centres, so 20.5 means a left edge at 20, where the first tile ends.
  writeFile(folder + "/t2.rsw", "1.0\n0.0\n0.0\n-1.0\n20.5\n9.5\n");
  GDALFileSpec tif;
  tif.width = 20;
  tif.height = 10;
  // A GDAL geotransform gives the outer corner and not a centre, hence 40 and 10 without the half
  // pixel.
  tif.geoTransform = {40.0, 1.0, 0.0, 10.0, 0.0, -1.0};
  writeGDALFile(folder + "/t3.tif", tif);
  // Written without its own georeferencing, so that the world file below supplies the position:
  // centre 60.5, left edge 60.
  writeZG3(folder + "/t4.zbl", ZG3Version::getZG4Version(), 20, 10, 1, ZG3_COLORSPACE_GRAY, 2, nullptr, false);
  writeFile(folder + "/t4.zbw", "1.0\n0.0\n0.0\n-1.0\n60.5\n9.5\n");
  const std::string list = folder + "/tiles.txt";
  writeFile(list, "t1.lan\nt2.ras\nt3.tif\nt4.zbl\n");
  return list;
}

}  // namespace

// Lists the names for tests that loop over formats. makeFormatFixture also knows zg3big and bmp,
// which are left out here and must be asked for by name.
const std::vector<std::string>& formatFixtureNames() {
  static const std::vector<std::string> names = {
      "zg2",  "zg2locked", "zg3", "zg4bands", "zg3composite", "zg3wkt", "zg3aoi", "tiff", "geotiff", "jpeg8",
      "jpeg12", "png",     "img", "dted",     "bbb",          "doq",    "lan",    "ras",  "tiles",
      "zg4composite", "pngalpha", "bbb32", "jp2gml", "jpc", "jpc16", "nitf2"};
  return names;
}

std::string makeFormatFixture(const std::string& name, const std::string& folder) {
  if (name == "zg2" || name == "zg2locked") {
    // Neither side is a multiple of the block size 16: 40 is two and a half blocks and 33 is two
    // blocks and one pixel, so the edge blocks are partly filled.
    const ZG2SynthImage image = zg2PatternImage(40, 33, 3);
    ZG2SynthOptions o;
    o.levels = 3;
    o.blockSize = 16;
    o.binWidth = 0.25f;
    // Declared outside the inner if because the options keep the addresses of both objects until
    // zg2Synthesize runs.
    KXIMetadataDatabase db;
    Encryption cipher;
    if (name == "zg2locked") {
      zg2LockRecords(db, 1, "secret", cipher);
      o.cipher = &cipher;
      o.metadata = &db;
      o.dithered = true;
    }
    const std::string path = folder + "/" + name + ".zbl";
    writeBytes(path, zg2Synthesize(image, o));
    return path;
  }
  if (name == "zg3" || name == "zg4bands" || name == "zg3wkt" || name == "zg3aoi" || name == "zg3big") {
    auto db = newDatabase();
    KXIMetadataEditor editor(*db);
    // Defaults for the whole group, a georeferenced RGB image of 48 x 40; each name below changes
    // only what it is about.
    ZG3Version version = ZG3Version::getSingleVersion();
    uint32_t width = 48, height = 40;
    uint16_t bands = 3;
    ZG3ColorSpace space = ZG3_COLORSPACE_RGB;
    bool georef = true;
    if (name == "zg3") check(editor.set_string("USER::COMMENT", "a ZG3 fixture"), "comment");
    if (name == "zg4bands") {
      version = ZG3Version::getZG4Version();
      bands = 4;
      space = ZG3_COLORSPACE_MULTISPECTRAL;
      check(editor.set_modifications(0x2 | 0x8000), "modifications");
    }
    if (name == "zg3wkt") {
      KXIGeoCoord geo(500000.0, 4000000.0, 2.0, -2.0, 0.0, 0.0, shiftedUTM10().c_str());
      check(editor.setGeoCoord(geo), "geo");
      // Leaves the georeferencing of the file itself out, so the position comes from the metadata
      // record alone.
      georef = false;
    }
    if (name == "zg3aoi") {
      uint16_t n = 0;
      // add_roi passes back the index it used in n, and the polygon below takes n + 1, so this
      // call has to come first.
      check(editor.add_roi(n, KXIScene(4, 6, 10, 8, 1.0), KXIMetadataAcc::ROIEncodingMethod(0), 2.5, nullptr, 1,
                           "field", "a rectangle", nullptr),
            "rectangle");
      const double xs[] = {2.0, 30.0, 16.0};
      const double ys[] = {3.0, 5.0, 25.0};
      check(editor.set_roi(uint16_t(n + 1), xs, ys, 3, 0.5, KXIMetadataAcc::ROIEncodingMethod(1), 1.0, "roads.shp", 2,
                           "triangle", nullptr, "http://example.invalid/aoi"),
            "polygon");
    }
    if (name == "zg3big") {
      width = height = 2048;
      bands = 1;
      space = ZG3_COLORSPACE_GRAY;
    }
    const std::string path = folder + "/" + name + ".zbl";
    writeZG3(path, version, width, height, bands, space, 3, db, georef, name == "zg4bands");
    return path;
  }
  if (name == "zg3composite" || name == "zg4composite") {
    const ZG3SynthImageSpec whole = zg3MakeSpec(64, 48, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 3, 16);
    ZG3SynthComposite composite = zg3MakeComposite(whole, zg3PatternBands(whole, 3), 32, 32, 2, 1000.0, 2000.0, 1.0);
    // Both names share the same pixels and layout and differ only in the format version and the
    // file name.
    const bool zg4 = name == "zg4composite";
    composite.spec.version = zg4 ? ZG3Version::getZG4Version() : ZG3Version::getTiledVersion2();
    const std::string path = folder + (zg4 ? "/composite4.zbl" : "/composite.zbl");
    zg3WriteFile(composite.spec, path);
    return path;
  }
  // Shared by the GDAL branches below; a field that a branch does not set keeps the default of
  // GDALFileSpec.
  GDALFileSpec g;
  if (name == "jp2gml" || name == "jpc" || name == "jpc16") {
    // jpc16: four discarded levels, so magnifications 1/16 to 1.
    const bool deep = name == "jpc16";
    g.driver = "JP2OpenJPEG";
    // The lowest level kept is the last one at least 16 pixels wide and high.
    g.width = deep ? 256 : 40;
    g.height = deep ? 256 : 30;
    g.bands = deep ? 1 : 3;
    g.options = {"QUALITY=100", "REVERSIBLE=YES", deep ? "RESOLUTIONS=5" : "RESOLUTIONS=3", "BLOCKXSIZE=32",
                 "BLOCKYSIZE=32"};
    // Cuts off the last two options, the block sizes, so these must stay at the end of the list.
    // It also has to happen before CODEC is added below, or that option would be lost.
    if (deep) g.options.resize(3);  // one tile
    std::string path = folder + "/image.jp2";
    if (name == "jp2gml") {
      g.geoTransform = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0};
      g.wkt = kUTM10;
      // The two options together store the georeferencing as GML and leave out the GeoTIFF box.
      g.options.push_back("GMLJP2=YES");
      g.options.push_back("GeoJP2=NO");
    } else {
      // A bare codestream has no JP2 boxes, so no georeferencing is set for it.
      g.options.push_back("CODEC=J2K");
      path = folder + (deep ? "/deep.j2k" : "/image.j2k");
    }
    writeGDALFile(path, g);
    return path;
  }
  if (name == "nitf2") {
    NitfFile file;
    NitfImage first;
    first.rows = 12;
    first.cols = 16;
    first.iid1 = "FIRST";
    NitfImage second;
    second.rows = 20;
    second.cols = 24;
    second.bands = 3;
    second.irep = "RGB";
    second.imode = "P";
    // The blocks cover the second image exactly: 2 x 12 = 24 columns and 2 x 10 = 20 rows. The
    // images differ in size and bands, so mixing them up shows.
    second.nbpr = 2;
    second.nbpc = 2;
    second.nppbh = 12;
    second.nppbv = 10;
    second.iid1 = "SECOND";
    file.images = {first, second};
    const std::string path = folder + "/two.ntf";
    writeNitf(path, file);
    return path;
  }
  if (name == "pngalpha") {
    g.driver = "PNG";
    g.width = 12;
    g.height = 10;
    g.bands = 2;  // grey and alpha
    const std::string path = folder + "/alpha.png";
    writeGDALFile(path, g);
    return path;
  }
  if (name == "tiff" || name == "geotiff" || name == "png" || name == "img" || name == "jpeg8" || name == "jpeg12") {
    // The plain tiff name uses these values as they are; the other names in the group override
    // them.
    g.width = 24;
    g.height = 18;
    g.bands = 3;
    std::string suffix = "tif";
    if (name == "geotiff") {
      g.bands = 1;
      g.geoTransform = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0};
      g.wkt = kUTM10;
    }
    if (name == "png") {
      g.driver = "PNG";
      suffix = "png";
    }
    if (name == "img") {
      g.driver = "HFA";
      g.type = GDT_Int16;
      g.bands = 2;
      g.geoTransform = {1000.0, 10.0, 0.0, 5000.0, 0.0, -10.0};
      suffix = "img";
    }
    if (name == "jpeg8" || name == "jpeg12") {
      g.driver = "JPEG";
      suffix = "jpg";
      if (name == "jpeg12") {
        g.bands = 1;
        g.type = GDT_UInt16;
        // The modulo keeps samples within 12 bits, at most 4095. The last pixel (23, 17) gives
        // 2231 + 901 = 3132, which would not fit in 8 bits.
        g.value = [](int, int x, int y) { return double((x * 97 + y * 53) % 4096); };
      }
    }
    const std::string path = folder + "/" + name + "." + suffix;
    writeGDALFile(path, g);
    return path;
  }
  if (name == "dted") {
    // Level 0: 121 x 121 posts over one degree, post centres on whole degrees.
    g.driver = "DTED";
    g.width = g.height = 121;
    g.type = GDT_Int16;
    const double step = 1.0 / 120.0;
    // The corner lies half a step outside the first post, so the post centres run from -123 to
    // -123 + 120/120 = -122, and from 46 down to 45.
    g.geoTransform = {-123.0 - step / 2, step, 0.0, 46.0 + step / 2, 0.0, -step};
    g.wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
            "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";
    g.value = [](int, int x, int y) { return double(100 + x + y); };
    const std::string path = folder + "/dted.dt0";
    writeGDALFile(path, g);
    return path;
  }
  if (name == "bbb") {
    writeFile(folder + "/raw.hdr",
              "BYTEORDER I\nLAYOUT BIL\nNROWS 6\nNCOLS 10\nNBANDS 2\nNBITS 16\nDATATYPE U16\nULXMAP 100.5\n"
              "ULYMAP 200.5\nXDIM 1.0\nYDIM 1.0\n");
    std::string bytes;
    // Line interleaving stores ten samples of band 0, then ten of band 1, for each row, so band 1
    // of the first row starts at i = 10 with 370. The low byte goes first to match BYTEORDER I:
    // the last sample, 119 * 37 = 4403 = 0x1133, is written as 33 11.
    for (int i = 0; i < 6 * 10 * 2; ++i) {
      bytes.push_back(char((i * 37) & 0xFF));
      bytes.push_back(char((i * 37) >> 8));
    }
    const std::string path = folder + "/raw.bil";
    writeFile(path, bytes);
    return path;
  }
  if (name == "bbb32") {
    writeFile(folder + "/wide.hdr",
              "BYTEORDER I\nLAYOUT BSQ\nNROWS 4\nNCOLS 5\nNBANDS 1\nNBITS 32\nDATATYPE U32\nDYNAMICRANGEMIN 0.000000\n"
              "DYNAMICRANGEMAX 100000.000000\n");
    std::string bytes;
    for (int i = 0; i < 20; ++i) {
      // Values run from 0 to 95000, inside the declared range of 100000; from i = 14 (70000) they
      // no longer fit in 16 bits.
      const uint32_t v = uint32_t(i) * 5000u;
      for (int k = 0; k < 4; ++k) bytes.push_back(char((v >> (8 * k)) & 0xFF));
    }
    const std::string path = folder + "/wide.bsq";
    writeFile(path, bytes);
    return path;
  }
  if (name == "doq") {
    const std::string path = folder + "/quad.doq";
    writeFile(path, makeDOQ(1));
    return path;
  }
  if (name == "lan") {
    const std::string path = folder + "/image.lan";
    writeFile(path, makeLAN(3, 20, 10, false, 2.0f, 2.0f));
    return path;
  }
  if (name == "ras") {
    SunHeader h;
    h.width = 16;
    h.height = 8;
    h.length = 128;
    h.mapType = 1;
    h.mapLength = 3 * 4;
    std::string map;
    // The map holds all four reds, then the greens, then the blues, so entry 3 is (180, 190, 200).
    // The pixels are indexes 0 to 3, and since the width 16 is a multiple of 4 they form vertical
    // stripes.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 4; ++i) map.push_back(char(i * 60 + c * 10));
    std::string pixels;
    for (int i = 0; i < 128; ++i) pixels.push_back(char(i % 4));
    const std::string path = folder + "/image.ras";
    writeFile(path, makeSun(h, map, pixels));
    return path;
  }
  if (name == "tiles") return makeTileList(folder);
  if (name == "bmp") {
    const std::string path = folder + "/image.bmp";
    // Begins with the BM signature of a bitmap, but plain text follows where the header fields
    // belong.
    writeFile(path, "BM not really a bitmap");
    return path;
  }
  // Reached only when no branch matched, so a misspelled name fails at once.
  throw std::runtime_error("no fixture named " + name);
}

}  // namespace kxt
