// Seeds of fuzz_tiff and fuzz_tiffdir: small TIFF, BigTIFF and GeoTIFF files written
// by libtiff and libgeotiff in the main layouts, sample types and compressions.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <geo_normalize.h>
#include <geotiff.h>
#include <geovalues.h>
#include <xtiffio.h>

#include "kxf_seedSupport.h"

namespace {

// One seed file: name becomes the seed's name, mode goes to XTIFFOpen (w8 asks for BigTIFF, wb for
// big-endian), and the rest become tags or steer how the pixels are written.
struct Layout {
  const char* name;
  const char* mode;
  uint32_t width, height;
  uint16_t spp, bits, format, photometric, planar, compression;
  uint32_t rowsPerStrip;  // 0: tiles of 16 x 16
  bool geo;
};

// Builds the file on disk through libtiff, then reads it back as bytes and deletes it. The layout
// tags come before the pixels, because the scanline and tile sizes are computed from them. An
// empty vector is returned when the temporary file or the TIFF cannot be opened.
std::vector<uint8_t> writeTIFF(const Layout& l) {
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/kxf-seed-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return {};
  // Only the reserved name is needed; libtiff opens the path itself.
  close(fd);
  // XTIFFOpen, unlike TIFFOpen, makes the GeoTIFF tags known to libtiff, which the TIFFSetField
  // calls under l.geo need.
  TIFF* tif = XTIFFOpen(path, l.mode);
  if (tif == nullptr)
    return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    // One entry for each pixel value, 16 at 4 bits; the largest is 15 * 4099 = 61485, within 16
    // bits. The three channels share the map, so the palette is gray.
    std::vector<uint16_t> map(size_t(1) << l.bits);
    for (size_t i = 0; i < map.size(); ++i)
      map[i] = uint16_t(i * 4099);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  if (l.geo) {
    // Raster point (0, 0) is tied to (500000, 4000000) at 2 units a pixel, so the 16 x 12 seed
    // reaches 500032 east and 3999976 north.
    const double scale[3] = {2.0, 2.0, 0.0}, tie[6] = {0, 0, 0, 500000.0, 4000000.0, 0};
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    GTIF* gtif = GTIFNew(tif);
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, 32633);
    GTIFKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, "WGS 84 / UTM zone 33N");
    GTIFKeySet(gtif, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, 15.0);
    // Copies the keys into the TIFF's tags, so it must run before GTIFFree and before the close.
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
  }
  const uint32_t bytesPerSample = (l.bits + 7) / 8;
  if (l.rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    // Bytes of one packed row: nine pixels of four 12-bit samples take 432 bits, so 54 bytes.
    std::vector<uint8_t> row(TIFFScanlineSize(tif));
    for (uint16_t p = 0; p < planes; ++p)
      for (uint32_t r = 0; r < l.height; ++r) {
        for (size_t i = 0; i < row.size(); ++i)
          row[i] = uint8_t(r * 11 + i * 3 + p * 50);
        TIFFWriteScanline(tif, row.data(), r, p);
      }
  } else {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(TIFFTileSize(tif));
    for (size_t i = 0; i < tile.size(); ++i)
      tile[i] = uint8_t(i * 7 / bytesPerSample);
    // The count covers all planes: 37 x 20 pixels need 3 x 2 tiles, and three separate planes make
    // that 18.
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
      TIFFWriteEncodedTile(tif, t, tile.data(), tsize_t(tile.size()));
  }
  // The close writes out what libtiff still holds, so the file is complete only after it.
  XTIFFClose(tif);
  std::vector<uint8_t> bytes = kxf::readWholeFile(path);
  std::remove(path);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  const Layout layouts[] = {
      {"gray8-strips", "w", 23, 17, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 4, false},
      {"gray8-one-strip", "w", 120, 90, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 90, false},
      {"rgb8-lzw-bigendian", "wb", 20, 13, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG,
       COMPRESSION_LZW, 5, false},
      {"rgb16-planar-tiled-deflate", "w", 37, 20, 3, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE,
       COMPRESSION_ADOBE_DEFLATE, 0, false},
      {"float32-bigtiff-tiled", "w8", 19, 18, 1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 0, false},
      {"palette4", "w", 15, 9, 1, 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 3,
       false},
      {"bilevel-packbits", "w", 33, 8, 1, 1, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG,
       COMPRESSION_PACKBITS, 8, false},
      {"cmyk-12bit", "w", 9, 7, 4, 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 7, false},
      {"geotiff-utm", "w", 16, 12, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 12, true},
      {"geotiff-bigtiff-int16", "w8", 10, 10, 1, 16, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 5, true},
  };
  for (const Layout& l : layouts)
    kxf::writeSeed(folder, l.name, writeTIFF(l));
  return 0;
}
