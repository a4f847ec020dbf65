// TIFF reader: files written by libtiff (and GDAL for GeoTIFF and no-data tags) decode to
// the samples that were written; properties, geo-referencing and error statuses.
#include "readers/TIFFXImageReader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <tiffio.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_tempDir.h"
#include "kxt_geoFixtures.h"

using namespace Kestrimond;

namespace {

// One test image: the first fields say how writeTIFF stores it, the last ones what the reader
// should report for it. The defaults give a gray 8-bit image whose 11 rows make strips of 4, 4 and
// 3 rows, so a short last strip is covered without asking for it.
struct Fixture {
  const char* what;
  uint32_t width = 13, height = 11;
  uint16_t spp = 1, bits = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rowsPerStrip = 4;  // 0: tiled 16 x 16
  uint16_t compression = COMPRESSION_NONE;
  uint16_t extra = 0;  // extra-sample kind of one alpha sample, 0 for none
  bool palette = false;
  bool grayPalette = false;
  const char* mode = "w";  // "wb" big-endian, "w8" BigTIFF
  // Expected reader view.
  uint16_t bands = 1;
  // The expected view is set by hand per case and not derived from the stored layout, so a wrong
  // mapping in the reader cannot be mirrored by the test.
  KXIColorSpace colorSpace = KXI_COLORSPACE_GRAYSCALE;
  KXIDataType type = KXI_DATATYPE_UINT8;
};

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate branch. 12 bits give 4095.
uint64_t maxOf(uint16_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// The value written for sample s of pixel (c, r).
double written(const Fixture& f, uint32_t c, uint32_t r, uint16_t s) {
  // Different factors for column, row and sample make swapped axes or bands visible. Column 3, row
  // 5, sample 1 gives 21 + 65 + 31 = 117.
  const uint64_t raw = uint64_t(c) * 7 + uint64_t(r) * 13 + uint64_t(s) * 31;
  // Quarters are exact in float32 as well as float64, so the tests can compare with == and need no
  // tolerance. 117 becomes 26.25, and small raw values become negative.
  if (f.format == SAMPLEFORMAT_IEEEFP)
    return double(raw) / 4.0 - 3.0;
  // The range is -100 to 99, which fits even sint8 and covers both signs.
  if (f.format == SAMPLEFORMAT_INT)
    return double(int64_t(raw % 200) - 100);
  // Indices stay below 2^bits, so each one has an entry in the colour map. An alpha sample of a
  // palette image is limited in the same way.
  if (f.palette)
    return double(raw % (uint64_t(1) << f.bits));
  // For 64 bits maxOf + 1 would wrap to 0 and the remainder would divide by zero, so a 64-bit
  // fixture has to be a float one, which has returned above.
  return double(raw % (maxOf(f.bits) + 1));
}

// An 8-bit value times 257 has the same byte in both halves, so a shift by 8 gives it back
// exactly. Colour 0, index 5: 5 * 3 * 37 = 555, modulo 256 is 43, stored as 11051, and 11051 >> 8
// is 43.
uint16_t paletteEntry(uint32_t colour, uint32_t index) { return uint16_t(((index * (colour + 3) * 37) % 256) * 257); }

// Stores v as sample number i of a packed row. The bit-wise branch just sets bits and clears none,
// so the row must come in zeroed, as packRow provides it.
void putSample(const Fixture& f, std::vector<uint8_t>& row, uint64_t i, double v) {
  const uint16_t bits = f.bits;
  // These widths are packed without gaps, highest bit first, so a sample may begin in the middle
  // of a byte.
  if (bits < 8 || bits == 12 || bits == 24) {
    const uint64_t value = uint64_t(v);
    for (uint16_t k = 0; k < bits; ++k)
      if (value & (uint64_t(1) << (bits - 1 - k))) {
        // The second 12-bit sample (i = 1) starts at bit 12, which is byte 1 with mask 0x80 >> 4 =
        // 0x08.
        const uint64_t bit = i * bits + k;
        row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
      }
    return;
  }
  // Whole-byte samples are stored in the byte order of the host. libtiff swaps them on writing
  // when the file has the other order, so the big-endian fixtures need nothing special here.
  uint8_t* p = row.data() + i * (bits / 8);
  if (f.format == SAMPLEFORMAT_IEEEFP) {
    if (bits == 32) {
      float x = float(v);
      std::memcpy(p, &x, 4);
    } else if (bits == 64) {
      std::memcpy(p, &v, 8);
    }  // other float widths stay zero
  } else if (bits == 8) {
    *p = uint8_t(int64_t(v));
  } else if (bits == 16) {
    // The step through int64_t matters for negative values: converting a negative double straight
    // to an unsigned type is undefined, while the integer conversion wraps, so -100 becomes
    // 0xFF9C.
    uint16_t x = uint16_t(int64_t(v));
    std::memcpy(p, &x, 2);
  } else {
    uint32_t x = uint32_t(int64_t(v));
    std::memcpy(p, &x, 4);
  }
}

// A row (or tile row) of `count` pixels starting at column c0, of one sample or all.
std::vector<uint8_t> packRow(const Fixture& f, uint32_t c0, uint32_t count, uint32_t r, int sample) {
  // A negative sample means interleaved data with all samples of a pixel side by side; otherwise
  // the row belongs to one plane.
  const uint32_t per = sample < 0 ? f.spp : 1;
  // The length is rounded up to whole bytes: 13 samples of 12 bits are 156 bits and take 20 bytes,
  // the last 4 bits being padding.
  std::vector<uint8_t> row((uint64_t(count) * per * f.bits + 7) / 8, 0);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t s = 0; s < per; ++s) {
      const uint32_t c = c0 + i;
      const uint16_t which = uint16_t(sample < 0 ? s : sample);
      // Positions beyond the image, as in the padding of edge tiles, get 0. With a width of 13,
      // columns 13 to 15 of a tile are such padding.
      putSample(f, row, uint64_t(i) * per + s, c < f.width && r < f.height ? written(f, c, r, which) : 0.0);
    }
  return row;
}

// Writes the fixture with libtiff, replacing a file already at that path. The ASSERT macros need a
// function returning void, and a failing one leaves just this function, not the calling test.
void writeTIFF(const std::string& path, const Fixture& f) {
  TIFF* tif = TIFFOpen(path.c_str(), f.mode);
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  if (f.extra) {
    uint16_t kind = f.extra;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  // libtiff takes the length of the three colour tables from BitsPerSample, so that tag has to be
  // set before the colour map. A gray palette gets the same ramp in all three tables.
  if (f.palette) {
    const uint32_t n = 1u << f.bits;
    std::vector<uint16_t> map[3];
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < n; ++i)
        map[c].push_back(f.grayPalette ? uint16_t(i * 257) : paletteEntry(c, i));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // Separate planes are written one after another, each with a single sample per pixel.
  // Interleaved data is one pass, for which packRow gets -1.
  const int planes = f.planar == PLANARCONFIG_SEPARATE ? f.spp : 1;
  if (f.rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
    for (int p = 0; p < planes; ++p)
      for (uint32_t r = 0; r < f.height; ++r) {
        // Rows are handed over in ascending order within a plane, because libtiff cannot go back
        // inside a compressed strip.
        std::vector<uint8_t> row = packRow(f, 0, f.width, r, planes > 1 ? p : -1);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), r, uint16_t(p)), 1);
      }
  } else {
    // TIFF requires tile sides to be multiples of 16.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    for (int p = 0; p < planes; ++p)
      for (uint32_t ty = 0; ty < f.height; ty += 16)
        for (uint32_t tx = 0; tx < f.width; tx += 16) {
          std::vector<uint8_t> tile;
          // A tile is passed on at its full 16 rows even where the image ends earlier. Rows past
          // the height come back from packRow as zeros.
          for (uint32_t r = 0; r < 16; ++r) {
            std::vector<uint8_t> row = packRow(f, tx, 16, ty + r, planes > 1 ? p : -1);
            tile.insert(tile.end(), row.begin(), row.end());
          }
          // TIFFWriteTile returns the number of bytes written or -1, so a comparison with 1, as
          // for scanlines, would not do.
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)), 0);
        }
  }
  // Closing also writes the directory; before that the file cannot be opened by a reader.
  TIFFClose(tif);
}

// The value the reader must deliver for output band b at (c, r).
double expected(const Fixture& f, uint32_t c, uint32_t r, uint16_t b) {
  // Bands 0 to 2 of a colour palette image come from the map entry selected by sample 0, reduced
  // to its high byte.
  if (f.palette && !f.grayPalette && b < 3)
    return paletteEntry(b, uint32_t(written(f, c, r, 0))) >> 8;
  // Behind a palette, the alpha in output band 3 is stored sample 1, hence b - 2. A gray palette
  // is not expanded, so its band is the stored index itself.
  double v = written(f, c, r, f.palette && !f.grayPalette ? uint16_t(b - 2) : b);
  // Plain bilevel samples are widened to 0 and 255. This has to come before the inversion below: a
  // clear bit in a white-is-zero image becomes 0 and then 255. Samples of 4 and 12 bits are
  // expected unscaled.
  if (f.bits == 1 && !f.palette)
    v = v != 0 ? 255 : 0;
  if (f.photometric == PHOTOMETRIC_MINISWHITE)
    v = (f.bits == 12 || f.bits == 16 ? 65535 : 255) - v;
  return v;
}

// Each band is a block of its own. Rows are stepped by the buffer's total column count, which need
// not be the width of the scene. The copies through memcpy avoid reading through a misaligned
// pointer, and a double holds every one of these sample types exactly.
double sampleAt(const KXISceneBuffer& buffer, uint16_t b, uint32_t c, uint32_t r) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer.getBandData(b)) +
                     (uint64_t(r) * buffer.getTotalNumCols() + c) * buffer.getPixelProps().getSample(b).getNumBytes();
  switch (buffer.getPixelProps().getSample(b).getDataType()) {
    case KXI_DATATYPE_UINT8: return *p;
    case KXI_DATATYPE_SINT8: return int8_t(*p);
    case KXI_DATATYPE_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case KXI_DATATYPE_SINT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case KXI_DATATYPE_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case KXI_DATATYPE_SINT32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case KXI_DATATYPE_FLOAT32: { float v; std::memcpy(&v, p, 4); return v; }
    default: { double v; std::memcpy(&v, p, 8); return v; }
  }
}

// The holder takes its own reference before release gives up the one from create, so the reader
// stays alive in between and is freed even when initialize fails. EXPECT is used because ASSERT
// cannot stand in a function that returns a value. The reader is returned in the failing case too.
template <class Reader>
RC<Reader> openReader(const std::string& path, bool useWorldFile, KX_STATUS expectedStatus = KX_STS_Success) {
  Reader* reader = Reader::create();
  RC<Reader> holder(reader);
  reader->release();
  EXPECT_EQ(reader->initialize(KXFileSpec(path.c_str()), useWorldFile), expectedStatus) << path;
  return holder;
}

void readAll(KXIImageStage& stage, KXISceneBuffer& buffer, const KXIScene& scene) {
  ASSERT_EQ(stage.read(scene, buffer), KX_STS_Success);
}

// Two WKT texts may differ and still describe the same system, so the parsed systems are compared.
// The lock is held over parsing and comparison, and a text that cannot be parsed counts as
// different.
bool sameSystem(const char* a, const std::string& b) {
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS sa = KXIGDALAdapter::newSRS(a);
  KXIGDALAdapter::SRS sb = KXIGDALAdapter::newSRS(b.c_str());
  return sa && sb && KXIGDALAdapter::sameSystems(sa.get(), sb.get());
}

Fixture fx(const char* what) {
  Fixture f;
  f.what = what;
  return f;
}

// Every case starts again from fx, so nothing carries over from the one before, and a case names
// just what differs from the defaults. Stored fields and expected fields have to be changed
// together: a new bits value, for instance, usually needs a new type.
std::vector<Fixture> decodeCases() {
  std::vector<Fixture> cases;
  Fixture f;
  f = fx("gray 8 strips");
  cases.push_back(f);
  // One uncompressed strip above 8 KB: libtiff presents it as many small strips.
  f = fx("gray 8 one strip of 91 x 91");
  // 91 x 91 is 8281 bytes, just above the 8192 of the limit.
  f.width = 91, f.height = 91, f.rowsPerStrip = 91;
  cases.push_back(f);
  // The same splitting with several planes: 120 x 70 samples of 2 bytes are 16800 bytes for each
  // of the three.
  f = fx("RGB 16 planar one strip of 120 x 70");
  f.spp = 3, f.bits = 16, f.photometric = PHOTOMETRIC_RGB, f.planar = PLANARCONFIG_SEPARATE, f.bands = 3,
  f.colorSpace = KXI_COLORSPACE_RGB, f.type = KXI_DATATYPE_UINT16, f.width = 120, f.height = 70, f.rowsPerStrip = 70;
  cases.push_back(f);
  f = fx("gray 8 LZW, big-endian");
  f.compression = COMPRESSION_LZW, f.mode = "wb";
  cases.push_back(f);
  f = fx("gray 8 BigTIFF tiled");
  // Three by two tiles, with 5 used columns in the last tile column and 4 used rows in the last
  // tile row.
  f.rowsPerStrip = 0, f.mode = "w8", f.width = 37, f.height = 20;
  cases.push_back(f);
  f = fx("RGB 8 interleaved tiled deflate");
  f.spp = 3, f.photometric = PHOTOMETRIC_RGB, f.rowsPerStrip = 0, f.compression = COMPRESSION_ADOBE_DEFLATE,
  f.bands = 3, f.colorSpace = KXI_COLORSPACE_RGB, f.width = 20, f.height = 18;
  cases.push_back(f);
  f = fx("RGB 16 planar, big-endian");
  f.spp = 3, f.bits = 16, f.photometric = PHOTOMETRIC_RGB, f.planar = PLANARCONFIG_SEPARATE, f.bands = 3,
  f.colorSpace = KXI_COLORSPACE_RGB, f.type = KXI_DATATYPE_UINT16, f.mode = "wb";
  cases.push_back(f);
  f = fx("RGBA unassociated");
  // The extra-sample tag is what makes the fourth sample an alpha; the photometric value is still
  // plain RGB.
  f.spp = 4, f.photometric = PHOTOMETRIC_RGB, f.extra = EXTRASAMPLE_UNASSALPHA, f.bands = 4,
  f.colorSpace = KXI_COLORSPACE_RGBA;
  cases.push_back(f);
  f = fx("CMYK planar tiled");
  f.spp = 4, f.photometric = PHOTOMETRIC_SEPARATED, f.planar = PLANARCONFIG_SEPARATE, f.rowsPerStrip = 0,
  f.bands = 4, f.colorSpace = KXI_COLORSPACE_CMYK;
  cases.push_back(f);
  f = fx("multispectral 5 x sint16");
  // Five samples under a black-is-zero photometric, with no extra-sample tag, are to be reported
  // as multispectral.
  f.spp = 5, f.bits = 16, f.format = SAMPLEFORMAT_INT, f.bands = 5, f.colorSpace = KXI_COLORSPACE_MULTISPECTRAL,
  f.type = KXI_DATATYPE_SINT16;
  cases.push_back(f);
  f = fx("sint8");
  f.format = SAMPLEFORMAT_INT, f.type = KXI_DATATYPE_SINT8;
  cases.push_back(f);
  f = fx("uint32 big-endian");
  f.bits = 32, f.type = KXI_DATATYPE_UINT32, f.mode = "wb";
  cases.push_back(f);
  f = fx("float32 tiled");
  f.bits = 32, f.format = SAMPLEFORMAT_IEEEFP, f.type = KXI_DATATYPE_FLOAT32, f.rowsPerStrip = 0;
  cases.push_back(f);
  f = fx("float64 big-endian");
  f.bits = 64, f.format = SAMPLEFORMAT_IEEEFP, f.type = KXI_DATATYPE_FLOAT64, f.mode = "wb";
  cases.push_back(f);
  f = fx("bilevel black is zero");
  f.bits = 1;
  cases.push_back(f);
  f = fx("bilevel white is zero: clear bits are white");
  f.bits = 1, f.photometric = PHOTOMETRIC_MINISWHITE;
  cases.push_back(f);
  f = fx("4-bit gray tiled");
  // A width of 19 crosses a tile border with two samples per byte. The values stay 0 to 15 in the
  // 8-bit output.
  f.bits = 4, f.rowsPerStrip = 0, f.width = 19;
  cases.push_back(f);
  f = fx("12-bit gray");
  // A row of 13 samples ends in the middle of a byte, so the next row must start at a fresh byte.
  f.bits = 12, f.type = KXI_DATATYPE_UINT16;
  cases.push_back(f);
  f = fx("12-bit RGB planar odd width");
  f.bits = 12, f.spp = 3, f.photometric = PHOTOMETRIC_RGB, f.planar = PLANARCONFIG_SEPARATE, f.bands = 3,
  f.colorSpace = KXI_COLORSPACE_RGB, f.type = KXI_DATATYPE_UINT16;
  cases.push_back(f);
  f = fx("16-bit white is zero");
  f.bits = 16, f.photometric = PHOTOMETRIC_MINISWHITE, f.type = KXI_DATATYPE_UINT16;
  cases.push_back(f);
  f = fx("8-bit colour palette");
  // One stored sample turns into three bands, so bands and spp differ on purpose.
  f.photometric = PHOTOMETRIC_PALETTE, f.palette = true, f.bands = 3, f.colorSpace = KXI_COLORSPACE_RGB;
  cases.push_back(f);
  f = fx("4-bit colour palette tiled");
  f.bits = 4, f.photometric = PHOTOMETRIC_PALETTE, f.palette = true, f.bands = 3, f.colorSpace = KXI_COLORSPACE_RGB,
  f.rowsPerStrip = 0;
  cases.push_back(f);
  f = fx("1-bit colour palette");
  // With a palette the two bit values pick map entries and are not widened to 0 and 255.
  f.bits = 1, f.photometric = PHOTOMETRIC_PALETTE, f.palette = true, f.bands = 3, f.colorSpace = KXI_COLORSPACE_RGB;
  cases.push_back(f);
  f = fx("colour palette with alpha");
  // Two stored samples, index and alpha, become four bands: three from the map and the alpha as
  // stored.
  f.spp = 2, f.photometric = PHOTOMETRIC_PALETTE, f.palette = true, f.extra = EXTRASAMPLE_UNASSALPHA, f.bands = 4,
  f.colorSpace = KXI_COLORSPACE_RGBA;
  cases.push_back(f);
  f = fx("gray palette: raw indices");
  // The expected view keeps the defaults of one gray 8-bit band, since equal tables in all three
  // colours need no expansion.
  f.photometric = PHOTOMETRIC_PALETTE, f.palette = true, f.grayPalette = true;
  cases.push_back(f);
  return cases;
}

}  // namespace

TEST(TIFFReader, DecodesWhatWasWritten) {
  kxt::TempDir dir;
  // All cases share one path. The reader lives inside the loop body and is gone before the next
  // case overwrites the file.
  for (const Fixture& f : decodeCases()) {
    SCOPED_TRACE(f.what);
    const std::string path = dir.file("image.tif");
    writeTIFF(path, f);
    RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
    ASSERT_EQ(reader->getWidth(), f.width);
    ASSERT_EQ(reader->getHeight(), f.height);
    ASSERT_EQ(reader->getNumBands(), f.bands);
    EXPECT_EQ(reader->getColorSpace(), f.colorSpace);
    ASSERT_EQ(reader->getDataType(), f.type);
    // A gray palette delivers raw indices but still carries its lookup table, so the check follows
    // palette and not the number of bands.
    EXPECT_EQ(reader->getPixelLookupTable() != nullptr, f.palette);
    // The whole image, then a window that starts inside a block.
    const KXIScene scenes[] = {KXIScene(0, 0, f.width, f.height, 1.0), KXIScene(3, 5, f.width - 5, f.height - 6, 1.0)};
    // For the default 13 x 11 image the window covers columns 3 to 10 and rows 5 to 9. It begins
    // in the second row of the strip of rows 4 to 7 and runs on into the next strip.
    for (const KXIScene& scene : scenes) {
      KXISceneBuffer buffer(reader->getPixelProps(), scene.getNumCols(), scene.getNumRows());
      readAll(*reader, buffer, scene);
      int mismatches = 0;
      for (uint16_t b = 0; b < f.bands; ++b)
        for (uint32_t r = 0; r < uint32_t(scene.getNumRows()); ++r)
          for (uint32_t c = 0; c < uint32_t(scene.getNumCols()); ++c) {
            // The fixture computes values from image coordinates, the buffer is indexed from the
            // corner of the scene.
            const uint32_t col = c + scene.getUpperLeftCol(), row = r + scene.getUpperLeftRow();
            const double want = expected(f, col, row, b);
            const double got = sampleAt(buffer, b, c, r);
            // At most three differences per scene are printed, since one decoding error can spoil
            // thousands of samples.
            if (got != want && ++mismatches <= 3)
              ADD_FAILURE() << "band " << b << " (" << col << ", " << row << "): " << got << " != " << want;
          }
    }
  }
}

TEST(TIFFReader, SelectedBandsComeFromTheirSources) {
  kxt::TempDir dir;
  Fixture f = fx("RGB planar");
  f.spp = 3, f.photometric = PHOTOMETRIC_RGB, f.planar = PLANARCONFIG_SEPARATE;
  const std::string path = dir.file("image.tif");
  writeTIFF(path, f);
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  // Neither sorted nor complete: buffer band 0 has to come from plane 2 and band 1 from plane 0. A
  // reader that copied planes in file order would fail on both.
  const unsigned short bands[] = {2, 0};
  KXIPixel pixel(reader->getPixelProps(), bands, 2);
  KXIScene scene(0, 0, f.width, f.height, 1.0);
  KXISceneBuffer buffer(pixel, f.width, f.height);
  ASSERT_EQ(reader->read(scene, buffer), KX_STS_Success);
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t c = 0; c < f.width; ++c) {
      ASSERT_EQ(sampleAt(buffer, 0, c, r), written(f, c, r, 2));
      ASSERT_EQ(sampleAt(buffer, 1, c, r), written(f, c, r, 0));
    }
}

TEST(TIFFReader, LayoutAndSelectivity) {
  struct Case {
    const char* what;
    uint32_t rowsPerStrip;
    uint16_t compression;
    uint32_t stripHeight;
    bool selective;
  };
  // The reader is expected to be selective just for uncompressed data in several strips. The
  // single strip is 143 bytes, too small for libtiff to split, and 1000 rows per strip are cut
  // down to the 11 the image has.
  const Case cases[] = {
      {"uncompressed strips", 4, COMPRESSION_NONE, 4, true},
      {"compressed strips", 4, COMPRESSION_LZW, 4, false},
      {"one strip", 11, COMPRESSION_NONE, 11, false},
      {"rows per strip beyond the height", 1000, COMPRESSION_NONE, 11, false},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = fx(c.what);
    f.rowsPerStrip = c.rowsPerStrip, f.compression = c.compression;
    const std::string path = dir.file("image.tif");
    writeTIFF(path, f);
    RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
    EXPECT_EQ(reader->getStripHeight(), c.stripHeight);
    EXPECT_EQ(reader->isSelective(), c.selective);
    const char* format = nullptr;
    ASSERT_EQ(KXIMetadataAcc(reader->getMetadata()).get_input_format(format), KX_STS_Success);
    EXPECT_STREQ(format, "TIFF");
    const char* compression = nullptr;
    const KX_STATUS status = KXIMetadataAcc(reader->getMetadata()).get_string("IMAGE::INPUT_COMPRESSION_FORMAT", compression);
    // The compression entry exists for compressed files and is absent otherwise, so a failed
    // lookup is the expected result for the others. The text is compared letter by letter, so a
    // changed spelling shows up here.
    if (c.compression == COMPRESSION_LZW) {
      ASSERT_EQ(status, KX_STS_Success);
      EXPECT_STREQ(compression, "Limpel-Ziv-Welsh (LZW)");
    } else {
      EXPECT_NE(status, KX_STS_Success);
    }
  }
}

TEST(TIFFReader, HandWrittenDirectoriesWithoutRowsPerStrip) {
  // Directories written by hand without RowsPerStrip (the whole image is one strip),
  // the pixels after them; BigTIFF with its sizes as LONG8 values.
  struct Case {
    const char* what;
    bool bigEndian, bigTIFF;
  };
  const Case cases[] = {{"classic, little-endian", false, false}, {"BigTIFF, big-endian, LONG8 sizes", true, true}};
  kxt::TempDir dir;
  const uint16_t width = 5, height = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir.file("norows.tif");
    // Builds the directory for a given pixel position. It is a lambda because the same entries are
    // needed twice with different offsets.
    auto build = [&](uint64_t pixelOffset, IFD& ifd) {
      const uint16_t one = 1, eight = 8;
      // Entries are given an untyped pointer, so the variable behind it must have the width of the
      // entry type. That is why the sizes exist in 64 and in 32 bits; a LONG8 entry pointing at a
      // 32-bit variable would read past it.
      const uint64_t w = width, h = height, count = width * height;
      const uint32_t w32 = width, h32 = height, count32 = width * height, offset32 = uint32_t(pixelOffset);
      const uint16_t sizeType = k.bigTIFF ? IFD::TYPE_LONG8 : IFD::TYPE_LONG;
      ifd.addEntry(new IFD::Entry(256, sizeType, 1, k.bigTIFF ? static_cast<const void*>(&w) : &w32));
      ifd.addEntry(new IFD::Entry(257, sizeType, 1, k.bigTIFF ? static_cast<const void*>(&h) : &h32));
      ifd.addEntry(new IFD::Entry(258, IFD::TYPE_SHORT, 1, &eight));
      ifd.addEntry(new IFD::Entry(259, IFD::TYPE_SHORT, 1, &one));
      ifd.addEntry(new IFD::Entry(262, IFD::TYPE_SHORT, 1, &one));
      ifd.addEntry(new IFD::Entry(273, sizeType, 1, k.bigTIFF ? static_cast<const void*>(&pixelOffset) : &offset32));
      ifd.addEntry(new IFD::Entry(277, IFD::TYPE_SHORT, 1, &one));
      ifd.addEntry(new IFD::Entry(279, sizeType, 1, k.bigTIFF ? static_cast<const void*>(&count) : &count32));
    };
    uint64_t end = 0;
    // The pixels follow the directory, whose length is not known beforehand. Pass 0 writes it with
    // offset 0 to find where it ends; pass 1 writes it again with that offset and appends the
    // pixels. This works because the offset's value does not change the directory's size.
    for (int pass = 0; pass < 2; ++pass) {
      IFD ifd;
      build(end, ifd);
      KXIOFileStream out;
      ASSERT_EQ(out.initialize(path.c_str(), "wb"), KX_STS_Success);
      ASSERT_EQ(out.open(), KX_STS_Success);
      ASSERT_EQ(ifd.writeFirstIFD(out, k.bigEndian, k.bigTIFF), KX_STS_Success);
      // Seeking to the end gives the length of what was written and also puts the pixels of pass 1
      // exactly at the recorded offset.
      ASSERT_EQ(out.seek(0, KX_IO_SEEK_END), KX_STS_Success);
      end = uint64_t(out.tell());
      if (pass == 1) {
        uint8_t pixels[width * height];
        for (int i = 0; i < width * height; ++i)
          pixels[i] = uint8_t(i * 11);
        ASSERT_EQ(out.write(pixels, sizeof pixels), sizeof pixels);
      }
      // Closed before the reader opens the same path, so no data is left in a buffer.
      out.close();
    }
    RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
    ASSERT_EQ(reader->getWidth(), width);
    ASSERT_EQ(reader->getHeight(), height);
    EXPECT_EQ(reader->getStripHeight(), height);
    KXIScene scene(0, 0, width, height, 1.0);
    KXISceneBuffer buffer(reader->getPixelProps(), width, height);
    ASSERT_EQ(reader->read(scene, buffer), KX_STS_Success);
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c)
        EXPECT_EQ(sampleAt(buffer, 0, c, r), double(uint8_t((r * width + c) * 11)));
  }
}

TEST(TIFFReader, NoDataFromTheGDALTag) {
  kxt::TempDir dir;
  const std::string path = dir.file("nodata.tif");
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 3, 2, GDT_Int16, nullptr);
  ASSERT_NE(ds, nullptr);
  // GDAL counts bands from 1, the reader's samples from 0. The value is negative so that a signed
  // sample type is really needed to hold it.
  for (int b = 1; b <= 2; ++b)
    GDALSetRasterNoDataValue(GDALGetRasterBand(ds, b), -9999);
  // Closing the dataset completes the file, so this must precede opening the reader.
  GDALClose(ds);
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  const KXIPixel* noData = reader->getNoDataPixel();
  ASSERT_NE(noData, nullptr);
  for (uint16_t b = 0; b < 2; ++b)
    EXPECT_EQ(noData->getSample(b).getValueAsDouble(), -9999.0);
}

TEST(TIFFReader, GeoTIFFKeysAndWorldFiles) {
  kxt::TempDir dir;
  const std::string path = dir.file("geo.tif");
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 8, 6, 1, GDT_Byte, nullptr);
  ASSERT_NE(ds, nullptr);
  // GDAL gives the outer corner of the first pixel, the reader its centre. With pixels of 2 by -3
  // the expected position is 500000 + 1 = 500001 and 4000000 - 1.5 = 3999998.5.
  double t[6] = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -3.0};
  GDALSetGeoTransform(ds, t);
  const std::string utm = kxt::wktOf("EPSG:32617");
  GDALSetProjection(ds, utm.c_str());
  GDALClose(ds);

  struct Case {
    const char* what;
    bool keysReader;  // TIFFXImageReader (keys used) or TIFFImageReader (ignored)
    bool worldFile;
    double x, y, xRes;
    bool wkt;
    const char* format;
  };
  // A world file already refers to the pixel centre, so its 100 and 200 are expected unchanged.
  // Without any geo-referencing the position is in pixels with y pointing up, which puts the first
  // row of six at y = 5.
  const Case cases[] = {
      {"keys", true, false, 500001.0, 3999998.5, 2.0, true, "GeoTIFF"},
      {"keys ignored: pixel space", false, false, 0.0, 5.0, 1.0, false, "TIFF"},
      {"world file wins over the keys' numbers, the WKT stays", true, true, 100.0, 200.0, 0.5, true,
       "TIFF w/ World File"},
      {"world file without keys", false, true, 100.0, 200.0, 0.5, false, "TIFF w/ World File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The world file of an earlier case must not be found by this one. If there is none, remove
    // just fails, which does not matter here.
    std::remove(dir.file("geo.tfw").c_str());
    // The stream lives in this block, so the file is flushed and closed before the reader looks
    // for it.
    if (c.worldFile) {
      std::ofstream world(dir.file("geo.tfw"));
      world << "0.5\n0\n0\n-0.5\n100\n200\n";
    }
    RC<TIFFXImageReader> reader;
    // Both readers are held through the base type, so the same checks serve both. They get the
    // flag for world files set in every case; whether one is used depends on the file being there.
    if (c.keysReader)
      reader = openReader<TIFFXImageReader>(path, true);
    else
      reader = openReader<TIFFImageReader>(path, true);
    const KXIGeoCoord& geo = reader->getGeoCoord();
    EXPECT_DOUBLE_EQ(geo.getX(), c.x);
    EXPECT_DOUBLE_EQ(geo.getY(), c.y);
    EXPECT_DOUBLE_EQ(geo.getXRes(), c.xRes);
    EXPECT_EQ(geo.getWKT() != nullptr, c.wkt);
    if (c.wkt && geo.getWKT())
      EXPECT_TRUE(sameSystem(geo.getWKT(), utm));
    const char* format = nullptr;
    ASSERT_EQ(KXIMetadataAcc(reader->getMetadata()).get_input_format(format), KX_STS_Success);
    EXPECT_STREQ(format, c.format);
  }
  // GeoTIFFImageReader never reads the world file.
  {
    std::ofstream world(dir.file("geo.tfw"));
    world << "0.5\n0\n0\n-0.5\n100\n200\n";
  }
  // This initialize takes no world-file flag. The file just written says x = 100, so 500001 proves
  // that the keys were used.
  GeoTIFFImageReader* geoReader = GeoTIFFImageReader::create();
  RC<GeoTIFFImageReader> holder(geoReader);
  geoReader->release();
  ASSERT_EQ(geoReader->initialize(KXFileSpec(path.c_str())), KX_STS_Success);
  EXPECT_DOUBLE_EQ(geoReader->getGeoCoord().getX(), 500001.0);
}

TEST(TIFFReader, ErrorStatuses) {
  kxt::TempDir dir;
  struct Case {
    const char* what;
    Fixture f;
    KX_STATUS status;
  };
  // libtiff writes each of these files without complaint; it is the reader's initialize that has
  // to refuse them, with the status of the case.
  std::vector<Case> cases;
  Fixture f = fx("transparency mask");
  f.photometric = PHOTOMETRIC_MASK, f.bits = 1;
  cases.push_back({f.what, f, KX_STS_TIFFUnsupportedColorspace});
  f = fx("24-bit samples");
  f.bits = 24;
  cases.push_back({f.what, f, KX_STS_TIFFUnsupportedBitsPerSample});
  f = fx("half floats");
  // The samples stay zero, as putSample has no 16-bit float form. That is enough, because the file
  // is refused before a sample is read.
  f.bits = 16, f.format = SAMPLEFORMAT_IEEEFP;
  cases.push_back({f.what, f, KX_STS_TIFFUnsupportedBitsPerSample});
  f = fx("YCbCr without JPEG");
  f.spp = 3, f.photometric = PHOTOMETRIC_YCBCR;
  cases.push_back({f.what, f, KX_STS_TIFFUnsupportedColorspace});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("bad.tif");
    writeTIFF(path, c.f);
    openReader<TIFFXImageReader>(path, false, c.status);
  }
  openReader<TIFFXImageReader>(dir.file("missing.tif"), false, 7012);
  {
    std::ofstream junk(dir.file("junk.tif"));
    junk << "this is not a TIFF";
  }
  // Any failure is accepted for a file that is no TIFF, so openReader, which expects one exact
  // status, is not used. The reference from create is released by hand.
  TIFFXImageReader* junk = TIFFXImageReader::create();
  EXPECT_NE(junk->initialize(KXFileSpec(dir.file("junk.tif").c_str()), false), KX_STS_Success);
  junk->release();
}

TEST(TIFFReader, TruncatedStripFailsTheRead) {
  kxt::TempDir dir;
  const std::string path = dir.file("cut.tif");
  Fixture f = fx("one uncompressed strip at the end");
  // A single strip of 4096 bytes stays below libtiff's splitting limit. With one strip the
  // directory entry also holds the offset itself, not the position of a table, so it can be
  // changed in place.
  f.width = 64, f.height = 64, f.rowsPerStrip = 64;
  writeTIFF(path, f);
  // Move the directory first? libtiff writes it after the data, so cut the data in a
  // copy whose strip offset points past the end instead.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t dirOffset;
  // In a classic TIFF the directory offset is in bytes 4 to 7. Mode "w" writes in the byte order
  // of the host, so plain copies give the right numbers.
  std::memcpy(&dirOffset, bytes.data() + 4, 4);
  uint16_t n;
  std::memcpy(&n, bytes.data() + dirOffset, 2);
  for (uint16_t i = 0; i < n; ++i) {
    // The directory is a 2-byte entry count followed by entries of 12 bytes: tag at byte 0, type
    // at 2, count at 4, value at 8.
    char* entry = bytes.data() + dirOffset + 2 + 12 * i;
    uint16_t tag;
    std::memcpy(&tag, entry, 2);
    if (tag == TIFFTAG_STRIPOFFSETS) {
      const uint32_t past = uint32_t(bytes.size()) - 100;  // only 100 bytes of 4096 left
      std::memcpy(entry + 8, &past, 4);
    }
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  // The directory itself is intact, so opening still has to succeed. The missing data shows when
  // the strip is read.
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  KXIScene scene(0, 0, 64, 64, 1.0);
  KXISceneBuffer buffer(reader->getPixelProps(), 64, 64);
  EXPECT_NE(reader->read(scene, buffer), KX_STS_Success);
}

TEST(TIFFReader, HostileDirectoriesAreRefused) {
  // Directories written by hand: sizes that would drive huge allocations, tables
  // shorter than their indices, a no-data text without terminator.
  struct Case {
    const char* what;
    uint32_t width, height;
    uint16_t photometric;
    bool shortColourMap;
    uint16_t extraTag, extraValue;  // one more SHORT entry, tag 0 for none
    KX_STATUS status;
  };
  const Case cases[] = {
      // (libtiff presents an uncompressed one as strips of one row.)
      {"one LZW strip of 3.6 GB", 60000, 60000, 1, false, 259, COMPRESSION_LZW, KX_STS_TIFFLibraryError},
      {"colour map shorter than 2^bits entries", 4, 4, 3, true, 0, 0, 7014},
      // libtiff itself refuses these two when it opens the file.
      {"planar configuration 3", 4, 4, 1, false, 284, 3, KX_STS_TIFFLibraryError},
      {"sample format 5", 4, 4, 1, false, 339, 5, KX_STS_TIFFInternalError},
      {"photometric 9", 4, 4, 9, false, 0, 0, KX_STS_TIFFUnsupportedColorspace},
      {"zero rows per strip", 4, 4, 1, false, 278, 0, KX_STS_TIFFLibraryError},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("hostile.tif");
    IFD ifd;
    const uint16_t one = 1, eight = 8, photometric = c.photometric;
    // One byte at offset 8 stands in for pixel data. No pixels are written, as each case has to be
    // refused while the reader is initialized.
    const uint32_t w = c.width, h = c.height, offset = 8, count = 1;
    ifd.addEntry(new IFD::Entry(256, IFD::TYPE_LONG, 1, &w));
    ifd.addEntry(new IFD::Entry(257, IFD::TYPE_LONG, 1, &h));
    ifd.addEntry(new IFD::Entry(258, IFD::TYPE_SHORT, 1, &eight));
    ifd.addEntry(new IFD::Entry(259, IFD::TYPE_SHORT, 1, &one));
    ifd.addEntry(new IFD::Entry(262, IFD::TYPE_SHORT, 1, &photometric));
    ifd.addEntry(new IFD::Entry(273, IFD::TYPE_LONG, 1, &offset));
    ifd.addEntry(new IFD::Entry(277, IFD::TYPE_SHORT, 1, &one));
    ifd.addEntry(new IFD::Entry(279, IFD::TYPE_LONG, 1, &count));
    // The LZW case names tag 259 a second time, after the entry with value 1 above. The other
    // cases bring a tag that has not been added.
    if (c.extraTag)
      ifd.addEntry(new IFD::Entry(c.extraTag, IFD::TYPE_SHORT, 1, &c.extraValue));
    if (c.shortColourMap) {
      // 8-bit indices need 3 * 256 = 768 values and the map has 48, so an index of 16 or more
      // would read outside its table.
      std::vector<uint16_t> map(3 * 16, 0x1234);  // 16 entries for 256 indices
      ifd.addEntry(new IFD::Entry(320, IFD::TYPE_SHORT, map.size(), map.data()));
    }
    KXIOFileStream out;
    ASSERT_EQ(out.initialize(path.c_str(), "wb"), KX_STS_Success);
    ASSERT_EQ(out.open(), KX_STS_Success);
    ASSERT_EQ(ifd.writeFirstIFD(out, false, false), KX_STS_Success);
    out.close();
    openReader<TIFFXImageReader>(path, false, c.status);
  }
}

TEST(TIFFReader, UnterminatedNoDataTextIsReadFromItsBytesOnly) {
  kxt::TempDir dir;
  const std::string path = dir.file("nodata.tif");
  const uint16_t one = 1, sixteen = 16, signedInt = 2;
  const uint32_t w = 2, h = 2, count = 8;
  uint32_t offset = 0;
  const char text[5] = {'-', '9', '9', '9', '9'};  // no terminator
  // Two passes as for the directories above: the first finds the end of the directory, the second
  // records it as pixel offset and appends the pixels. The offset is declared outside the loop to
  // carry it over.
  for (int pass = 0; pass < 2; ++pass) {
    IFD dirEntries;
    dirEntries.addEntry(new IFD::Entry(256, IFD::TYPE_LONG, 1, &w));
    dirEntries.addEntry(new IFD::Entry(257, IFD::TYPE_LONG, 1, &h));
    dirEntries.addEntry(new IFD::Entry(258, IFD::TYPE_SHORT, 1, &sixteen));
    dirEntries.addEntry(new IFD::Entry(262, IFD::TYPE_SHORT, 1, &one));
    dirEntries.addEntry(new IFD::Entry(339, IFD::TYPE_SHORT, 1, &signedInt));
    dirEntries.addEntry(new IFD::Entry(273, IFD::TYPE_LONG, 1, &offset));
    dirEntries.addEntry(new IFD::Entry(279, IFD::TYPE_LONG, 1, &count));
    // Followed in the file by digits that must not become part of the number.
    dirEntries.addEntry(new IFD::Entry(42113, IFD::TYPE_ASCII, 5, text));
    // The count of 5 leaves out the terminator of the literal. Five bytes do not fit the 4-byte
    // value field of an entry, so both texts are stored outside the entries.
    dirEntries.addEntry(new IFD::Entry(42114, IFD::TYPE_ASCII, 5, "77777"));
    KXIOFileStream out;
    ASSERT_EQ(out.initialize(path.c_str(), "wb"), KX_STS_Success);
    ASSERT_EQ(out.open(), KX_STS_Success);
    ASSERT_EQ(dirEntries.writeFirstIFD(out, false, false), KX_STS_Success);
    ASSERT_EQ(out.seek(0, KX_IO_SEEK_END), KX_STS_Success);
    offset = uint32_t(out.tell());
    if (pass == 1) {
      // 2 x 2 samples of 2 bytes, matching the byte count in the directory.
      const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      ASSERT_EQ(out.write(pixels, 8), 8u);
    }
    out.close();
  }
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  ASSERT_NE(reader->getNoDataPixel(), nullptr);
  EXPECT_EQ(reader->getNoDataPixel()->getSample(0).getValueAsDouble(), -9999.0);
}

// JPEG is lossy, so the written samples cannot serve as the expected ones. The reader's result is
// compared with GDAL's decoding of the same file instead.
TEST(TIFFReader, YCbCrJPEGMatchesGDALsDecode) {
  kxt::TempDir dir;
  const std::string path = dir.file("ycbcr.tif");
  const uint32_t width = 32, height = 32;
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Lets libtiff convert the RGB rows to YCbCr on writing. The setting belongs to the JPEG
    // codec, so it is known to libtiff only after the compression has been set.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // 16 rows are a whole number of JPEG blocks, even when chroma is halved vertically.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t r = 0; r < height; ++r) {
      uint8_t row[width * 3];
      for (uint32_t c = 0; c < width; ++c) {
        // Two ramps, one along each axis, reach 31 * 8 = 248 and so stay within 8 bits.
        row[3 * c] = uint8_t(c * 8);
        row[3 * c + 1] = uint8_t(r * 8);
        row[3 * c + 2] = uint8_t(128);
      }
      ASSERT_EQ(TIFFWriteScanline(tif, row, r, 0), 1);
    }
    TIFFClose(tif);
  }
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  // The colour space reported is that of the delivered samples, not the one stored in the file.
  ASSERT_EQ(reader->getColorSpace(), KXI_COLORSPACE_RGB);
  KXIScene scene(0, 0, width, height, 1.0);
  KXISceneBuffer buffer(reader->getPixelProps(), width, height);
  ASSERT_EQ(reader->read(scene, buffer), KX_STS_Success);

  GDALAllRegister();
  // Limits GDAL to its TIFF driver, so no other driver can claim the file.
  const char* drivers[] = {"GTiff", nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  std::vector<uint8_t> gdal(width * height);
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, width, height, gdal.data(), width, height,
                           GDT_Byte, 0, 0),
              CE_None);
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c)
        ASSERT_EQ(sampleAt(buffer, uint16_t(b), c, r), gdal[r * width + c]) << b << " " << c << " " << r;
  }
  GDALClose(ds);
}

TEST(TIFFReader, WhiteIsZeroOnlyForEightAndSixteenBits) {
  kxt::TempDir dir;
  Fixture f = fx("float white is zero");
  // Inversion is defined here for integer samples; a float image with white as zero has no top
  // value to subtract from. Opening is still expected to succeed, with valid pixel properties, and
  // the refusal comes from the read.
  f.bits = 32, f.format = SAMPLEFORMAT_IEEEFP, f.photometric = PHOTOMETRIC_MINISWHITE;
  const std::string path = dir.file("image.tif");
  writeTIFF(path, f);
  RC<TIFFXImageReader> reader = openReader<TIFFXImageReader>(path, false);
  KXIScene scene(0, 0, f.width, f.height, 1.0);
  KXISceneBuffer buffer(reader->getPixelProps(), f.width, f.height);
  EXPECT_EQ(reader->read(scene, buffer), KX_STS_TIFFInternalError);
}
