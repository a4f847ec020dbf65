// The image formats the kit knows by name, format keyword and file suffix. Keywords and
// suffixes are compared without regard to case; the first matching row wins.
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXFileSpec;

enum KXIImageFormat : int32_t {
  KXI_FORMAT_INVALID = 0,
  KXI_FORMAT_TIFF = 1,
  KXI_FORMAT_JPEG = 2,
  KXI_FORMAT_RAST = 3,
  KXI_FORMAT_NITF = 4,
  KXI_FORMAT_DOQ = 5,
  KXI_FORMAT_DOQNC = 6,
  KXI_FORMAT_BBB = 7,
  KXI_FORMAT_LAN = 8,
  KXI_FORMAT_BMP = 9,
  KXI_FORMAT_IMG = 10,
  KXI_FORMAT_JP2 = 11,
  KXI_FORMAT_ZORBEL = 12,
  KXI_FORMAT_AUX = 13,
  KXI_FORMAT_DTED = 14,
  KXI_FORMAT_ECW = 15,
  KXI_FORMAT_PNG = 16,
  KXI_FORMAT_CADRG = 17,
  KXI_FORMAT_SHAPEFILE = 18,
  KXI_FORMAT_GML = 19,
  KXI_FORMAT_NULL = 20,
};

class KXIFormatUtils {
public:
  KXIFormatUtils() = delete;

  // "TIFF", "JPEG", ...; null for a value outside the enumeration.
  static const char* getName(KXIImageFormat format);
  // A format name, or JPC/JPF/JPX/J2K (JP2) or ZG2/ZG3/ZG4 (ZORBEL); else INVALID.
  static KXIImageFormat getFormat(const char* keyword);
  // The keyword's format when a keyword is given, else the format of the file's suffix.
  static KXIImageFormat getFormatFromCmdLine(const KXFileSpec& file, const char* keyword);
  // The format of the file's suffix alone (tile lists name their tiles this way).
  static KXIImageFormat guessFormat(const KXFileSpec& file);
  // A suffix of a CADRG/ECRG frame: longer than two characters, beginning with one of
  // the product codes.
  static bool isCADRG(const char* suffix);
};

}  // namespace Kestrimond
