/*
 * Maps texts to image formats and formats to their names, ignoring letter case. Command-line texts
 * and guessed suffixes go through one ordered table with separate lists, while getFormat compares
 * its keyword with the name table and a few aliases. Text that matches nothing gives the INVALID
 * format.
 */
#include "apps/framework/kxi_imageFormat.h"

#include <strings.h>

#include <cstring>

#include "support/kx_fileSpec.h"

namespace Kestrimond {

namespace {

// Indexed by the format's value, so the order has to follow the enum; getFormat turns a position
// back into a format.
const char* const kNames[] = {"INVALID", "TIFF", "JPEG", "RAST",  "NITF", "DOQ",   "DOQNC",
                              "BBB",     "LAN",  "BMP",  "IMG",   "JP2",  "ZORBEL", "AUX",
                              "DTED",    "ECW",  "PNG",  "CADRG", "SHAPEFILE", "GML", "NULL"};

// Unfilled slots are null and end a list early. An empty list matches nothing, which keeps AUX out
// of the command-line texts and DOQNC out of guessing.
struct Row {
  KXIImageFormat format;
  const char* cmdLine[6];  // keywords and suffixes of the command line, null-terminated
  const char* guess[6];    // suffixes of guessFormat
};

// In test order. CADRG rows are matched through isCADRG between PNG and SHAPEFILE.
const Row kRows[] = {
    {KXI_FORMAT_TIFF, {"tif", "tiff", "tifw", "tifg", "geotiff"}, {"tif", "tiff", "tifw", "tifg"}},
    {KXI_FORMAT_RAST, {"ras"}, {"ras"}},
    {KXI_FORMAT_JPEG, {"jpg", "jpeg"}, {"jpg", "jpeg"}},
    {KXI_FORMAT_NITF, {"nitf", "ntf", "nsf"}, {"ntf", "nsf"}},
    {KXI_FORMAT_DOQ, {"doq"}, {"doq", "nes", "ses", "sws", "nws"}},
    {KXI_FORMAT_DOQNC, {"doq_nc", "doqnc"}, {}},
    {KXI_FORMAT_BBB, {"bbb", "bil", "bsq", "bip", "raw"}, {"bbb", "bil", "bip", "bsq", "raw"}},
    {KXI_FORMAT_LAN, {"lan"}, {"lan"}},
    {KXI_FORMAT_BMP, {"bmp"}, {"bmp"}},
    {KXI_FORMAT_IMG, {"img"}, {"img"}},
    {KXI_FORMAT_JP2, {"jp2", "jpc", "jpf", "jpx", "j2k"}, {"jp2", "jpc", "jpx", "jpf", "j2k"}},
    {KXI_FORMAT_ZORBEL, {"zg4", "zg3", "zg2", "zbl"}, {"zbl", "zg4", "zg3", "zg2"}},
    {KXI_FORMAT_AUX, {}, {"aux", "txt"}},
    {KXI_FORMAT_DTED, {"dt0", "dt1", "dt2"}, {"dt0", "dt1", "dt2"}},
    {KXI_FORMAT_ECW, {"ecw"}, {"ecw"}},
    {KXI_FORMAT_PNG, {"png"}, {"png"}},
    {KXI_FORMAT_SHAPEFILE, {"shp"}, {"shp"}},
    {KXI_FORMAT_GML, {"gml"}, {"gml"}},
    {KXI_FORMAT_NULL, {"null"}, {"null"}},
};

const char* const kCADRGCodes[] = {
    "GN", "JN", "OH", "ON", "OW", "TP", "LF", "L1", "L2", "L3", "L4", "L5", "LN", "JG", "JA", "JR",
    "JO", "VT", "F1", "F2", "F3", "F4", "F5", "AT", "VH", "TN", "TR", "TC", "RV", "TL", "UL", "TT",
    "TQ", "HA", "CO", "OA", "CG", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "CA", "CB",
    "CC", "CD", "CE", "CF", "CH", "CJ", "CK", "CL", "CN", "CP", "CQ", "CR", "CS", "CT", "CM", "A1",
    "A2", "A3", "A4", "MI", "M1", "M2", "VN", "MM", "I1", "I2", "I3", "I4", "I5", "IV", "D1", "D2"};
// Two neighbouring literals with a missing comma would merge into one without an error; the count
// catches that.
static_assert(sizeof kCADRGCodes / sizeof kCADRGCodes[0] == 80);

bool inList(const char* const (&list)[6], const char* text) {
  for (const char* entry : list) {
    if (entry == nullptr) return false;
    if (strcasecmp(entry, text) == 0) return true;
  }
  return false;
}

KXIImageFormat match(const char* text, bool guess) {
  if (text == nullptr) return KXI_FORMAT_INVALID;
  for (const Row& row : kRows) {
    // CADRG is known by a two-letter prefix, so it is tested after the exact suffixes of the rows
    // above. A suffix added from this row on that begins with one of the codes would be taken as
    // CADRG.
    if (row.format == KXI_FORMAT_SHAPEFILE && KXIFormatUtils::isCADRG(text)) return KXI_FORMAT_CADRG;
    if (inList(guess ? row.guess : row.cmdLine, text)) return row.format;
  }
  return KXI_FORMAT_INVALID;
}

}  // namespace

const char* KXIFormatUtils::getName(KXIImageFormat format) {
  if (format < KXI_FORMAT_INVALID || format > KXI_FORMAT_NULL) return nullptr;
  return kNames[format];
}

KXIImageFormat KXIFormatUtils::getFormat(const char* keyword) {
  if (keyword == nullptr) return KXI_FORMAT_INVALID;
  // Aliases are tried before the name table. "ZG3" gives ZORBEL, but "tif" gives INVALID, since
  // the suffix lists are not looked up here.
  static const char* const kJP2[] = {"JPC", "JPF", "JPX", "J2K"};
  static const char* const kZorbel[] = {"ZG2", "ZG3", "ZG4"};
  for (const char* k : kJP2) {
    if (strcasecmp(k, keyword) == 0) return KXI_FORMAT_JP2;
  }
  for (const char* k : kZorbel) {
    if (strcasecmp(k, keyword) == 0) return KXI_FORMAT_ZORBEL;
  }
  for (int32_t f = KXI_FORMAT_TIFF; f <= KXI_FORMAT_NULL; ++f) {
    if (strcasecmp(kNames[f], keyword) == 0) return KXIImageFormat(f);
  }
  return KXI_FORMAT_INVALID;
}

KXIImageFormat KXIFormatUtils::getFormatFromCmdLine(const KXFileSpec& file, const char* keyword) {
  // A keyword decides alone: an unknown one gives INVALID with no fallback to the suffix. The
  // suffix "nes" gives INVALID by this path while guessFormat gives DOQ.
  if (keyword != nullptr) return match(keyword, false);
  return match(file.getSuffix(), false);
}

KXIImageFormat KXIFormatUtils::guessFormat(const KXFileSpec& file) { return match(file.getSuffix(), true); }

bool KXIFormatUtils::isCADRG(const char* suffix) {
  // Needs more than the code itself: "tl1" is accepted, "tl" is not.
  if (suffix == nullptr || std::strlen(suffix) <= 2) return false;
  for (const char* code : kCADRGCodes) {
    if (strncasecmp(code, suffix, 2) == 0) return true;
  }
  return false;
}

}  // namespace Kestrimond
