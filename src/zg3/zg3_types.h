// Plain value types of the ZG3/ZG4 codec: the file version after the magic, the sample
// type and colour-space codes stored in files with their mapping to the image model,
// and the descriptors naming an image or a metadata packet of a container.
#pragma once

#include <cstdint>

#include "image/kxi_pixel.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

// Sample-type byte of the header packet, widened in memory: 5 to 10 the integer types
// of the image model, 13 32-bit float; codes without a mapping exist in old files.
enum ZG3DataType : uint32_t {
  ZG3_DATATYPE_NONE = 0,
  ZG3_DATATYPE_UINT8 = 5,
  ZG3_DATATYPE_SINT8 = 6,
  ZG3_DATATYPE_UINT16 = 7,
  ZG3_DATATYPE_SINT16 = 8,
  ZG3_DATATYPE_UINT32 = 9,
  ZG3_DATATYPE_SINT32 = 10,
  ZG3_DATATYPE_FLOAT32 = 13,
};

// Colour-space byte of the header packet; +64 marks an alpha band, +128 a premultiplied
// one (so bits 6 and 7 are the alpha bits).
enum ZG3ColorSpace : uint32_t {
  ZG3_COLORSPACE_NONE = 0,
  ZG3_COLORSPACE_GRAY = 1,
  ZG3_COLORSPACE_MULTISPECTRAL = 5,
  ZG3_COLORSPACE_YIQ = 8,
  ZG3_COLORSPACE_YIQK = 9,
  ZG3_COLORSPACE_RGB = 10,
  ZG3_COLORSPACE_CMYK = 11,
  ZG3_COLORSPACE_RGBK = 12,
};

// The type of one image of a container.
enum ZG3ImageType : uint32_t {
  ZG3_IMAGE_TYPE_NONE = 0,
  ZG3_IMAGE_TYPE_ZG3 = 2,
  ZG3_IMAGE_TYPE_ZG2 = 3,
  ZG3_IMAGE_TYPE_ZG4 = 5,
};

class ZG3Version {
public:
  static const char s_ident[4];
  static const uint8_t s_defaultMajor = 3;
  static const uint8_t s_defaultMinor = 4;
  static const uint8_t s_defaultTweak = 0;
  static const char s_defaultLetter = 'a';

  ZG3Version();
  ZG3Version(uint8_t major, uint8_t minor, uint8_t tweak, char letter);
  ZG3Version(const ZG3Version&) = default;
  ZG3Version& operator=(const ZG3Version&) = default;

  bool operator==(const ZG3Version& other) const { return toNumber() == other.toNumber(); }
  bool operator!=(const ZG3Version& other) const { return !(*this == other); }
  bool operator<(const ZG3Version& other) const { return toNumber() < other.toNumber(); }

  bool isKnown() const;
  // Reads the magic and the four version bytes; an unknown version is kept (so a caller
  // can report it) and answered with 2006.
  KX_STATUS read(KXIOStreamInf& stream);
  KX_STATUS write(KXIOStreamInf& stream) const;
  // A new text "major.minor.tweak.letter" that the caller frees with delete[]; null
  // when it cannot be allocated.
  KX_STATUS toString(char*& text) const;
  ZG3ImageType toImageType() const;

  static ZG3Version getSingleVersion() { return ZG3Version(3, 0, 26, 'q'); }
  static ZG3Version getTiledVersion1() { return ZG3Version(3, 0, 26, 'q'); }
  static ZG3Version getTiledVersion2() { return ZG3Version(3, 0, 26, 'r'); }
  static ZG3Version getMultiSpectralVersion() { return ZG3Version(3, 0, 26, 'r'); }
  static ZG3Version getSignedDataVersion() { return ZG3Version(3, 0, 26, 's'); }
  static ZG3Version getTiledMixedOctaveOrAspectRatioVersion() { return ZG3Version(3, 0, 26, 't'); }
  static ZG3Version getAlphaVersion() { return ZG3Version(3, 0, 26, 'u'); }
  static ZG3Version getZG4Version() { return ZG3Version(3, 4, 0, 'a'); }

  uint32_t toNumber() const {
    return (uint32_t(major) << 24) | (uint32_t(minor) << 16) | (uint32_t(tweak) << 8) | uint8_t(letter);
  }

  uint8_t major;
  uint8_t minor;
  uint8_t tweak;
  char letter;
};

class ZG3Type {
public:
  ZG3Type() = delete;

  static uint32_t getNumBits(ZG3DataType type);
  static uint32_t getNumBytes(ZG3DataType type);
  static uint32_t getNumBitsPrecision(ZG3DataType type);
  static ZG3DataType getDataTypeFromBitsPrecision(uint32_t bits);
  static bool isSigned(ZG3DataType type);
  static ZG3DataType toZG3(KXIDataType type);
  static KXIDataType toSDK(ZG3DataType type);
  static ZG3ColorSpace toZG3(KXIColorSpace space);
  static KXIColorSpace toSDK(ZG3ColorSpace space);
  static uint32_t getMinNumBands(ZG3ColorSpace space);
  static bool hasAlphaBand(ZG3ColorSpace space) { return space >= 64; }
  static ZG3ColorSpace getColorSpaceWithoutAlpha(ZG3ColorSpace space) {
    return ZG3ColorSpace(uint32_t(space) & ~uint32_t(0xC0));
  }
  static bool vaildFPQuantization(float step, float minimum, float maximum, bool strict);
};

class ZG3ImageDesc {
public:
  ZG3ImageDesc() = default;
  ZG3ImageDesc(uint32_t number, ZG3ImageType type) : number(number), type(type) {}
  bool operator==(const ZG3ImageDesc& other) const { return number == other.number && type == other.type; }

  uint32_t getNumber() const { return number; }
  ZG3ImageType getType() const { return type; }
  void setType(ZG3ImageType value) { type = value; }

  uint32_t number = 0;
  ZG3ImageType type = ZG3_IMAGE_TYPE_NONE;
};

// The key of one metadata packet. Subtype 1 holds classical metadata records, subtype 3
// the georeference record.
class ZG3MetadataDesc {
public:
  ZG3MetadataDesc() = default;
  ZG3MetadataDesc(uint32_t subType, uint32_t subSubType, uint32_t imageNumber)
      : subType(subType), subSubType(subSubType), imageNumber(imageNumber) {}
  bool operator==(const ZG3MetadataDesc& other) const {
    return subType == other.subType && subSubType == other.subSubType && imageNumber == other.imageNumber;
  }
  bool operator!=(const ZG3MetadataDesc& other) const { return !(*this == other); }

  uint32_t getSubType() const { return subType; }
  uint32_t getSubSubType() const { return subSubType; }
  uint32_t getImageNumber() const { return imageNumber; }

  uint32_t subType = 0xFFFFFFFF;
  uint32_t subSubType = 0xFFFFFFFF;
  uint32_t imageNumber = 0xFFFFFFFF;
};

}  // namespace Kestrimond
