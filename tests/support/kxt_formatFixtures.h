// One small image file of each format the kit reads, made in a test's scratch folder:
// Zorbel files through the synthesisers, other formats through GDAL or the byte-level
// builders. The same name always gives the same bytes.
#pragma once

#include <string>
#include <vector>

namespace kxt {

// Names: zg2, zg2locked, zg3, zg4bands, zg3composite, zg4composite (with its overview),
// zg3wkt (a WKT that names an EPSG code it does not match), zg3aoi (a rectangle and a
// polygon), tiff, geotiff, jpeg8, jpeg12, png, pngalpha (grey and alpha), img, dted,
// bbb, bbb32 (32-bit samples with a dynamic range), doq, lan, ras, tiles (a list of a
// LAN, a Sun raster, a TIFF and a Zorbel tile), jp2gml (JP2 with a GML box), jpc (a raw
// codestream), jpc16 (a raw codestream of four levels), nitf2 (two image segments, the second blocked RGB); outside the list:
// bmp (a file only named like one) and zg3big (2048 x 2048, for long decodes).
// Returns the file's path; throws std::runtime_error on failure.
std::string makeFormatFixture(const std::string& name, const std::string& folder);
const std::vector<std::string>& formatFixtureNames();

}  // namespace kxt
