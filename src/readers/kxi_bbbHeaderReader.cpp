/*
 * Turns the keyword lines of a text header into public fields from which KXIBBBImageReader
 * configures a raw image. read() opens the file, lets readLines() pass over it line by line
 * through readLine(), and then has finish() check the mandatory sizes and fill in defaults. The
 * methods share one file position, and m_lineConsumed tells nextLine() whether a value has already
 * taken its line end. Order in the file matters for some keywords: NODATA and the NA forms of
 * LAYOUT and BYTE_ORDER depend on lines read before them. The first status other than success ends
 * the parse and is returned.
 */
#include "readers/kxi_bbbHeaderReader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileUtils.h"

namespace Kestrimond {

namespace {

// Ties a COLORSPACE word to its enumerator. Several words may share one, as GREY and GRAY do; case
// variants need no entry because streq() ignores case.
struct ColorSpaceWord {
  const char* word;
  KXIColorSpace colorSpace;
};

// "MULTISPETRALA_PM" is the spelling the header writer has always used.
constexpr ColorSpaceWord kColorSpaces[] = {
    {"GREY", KXI_COLORSPACE_GRAYSCALE},
    {"GRAY", KXI_COLORSPACE_GRAYSCALE},
    {"GREYSCALE", KXI_COLORSPACE_GRAYSCALE},
    {"GRAYSCALE", KXI_COLORSPACE_GRAYSCALE},
    {"GRAYALPHA", KXI_COLORSPACE_GRAYSCALEALPHA},
    {"GRAYALPHA_PM", KXI_COLORSPACE_GRAYSCALEALPHA_PM},
    {"RGB", KXI_COLORSPACE_RGB},
    {"CMY", KXI_COLORSPACE_CMY},
    {"YIQ", KXI_COLORSPACE_YIQ},
    {"RGBA", KXI_COLORSPACE_RGBA},
    {"RGBA_PM", KXI_COLORSPACE_RGBA_PM},
    {"CMYA", KXI_COLORSPACE_CMYA},
    {"CMYA_PM", KXI_COLORSPACE_CMYA_PM},
    {"YIQA", KXI_COLORSPACE_YIQA},
    {"YIQA_PM", KXI_COLORSPACE_YIQA_PM},
    {"RGBK", KXI_COLORSPACE_RGBK},
    {"CMYK", KXI_COLORSPACE_CMYK},
    {"YIQK", KXI_COLORSPACE_YIQK},
    {"RGBKA", KXI_COLORSPACE_RGBKA},
    {"RGBKA_PM", KXI_COLORSPACE_RGBKA_PM},
    {"CMYKA", KXI_COLORSPACE_CMYKA},
    {"CMYKA_PM", KXI_COLORSPACE_CMYKA_PM},
    {"YIQKA", KXI_COLORSPACE_YIQKA},
    {"YIQKA_PM", KXI_COLORSPACE_YIQKA_PM},
    {"MULTISPECTRAL", KXI_COLORSPACE_MULTISPECTRAL},
    {"MULTISPECTRALA", KXI_COLORSPACE_MULTISPECTRALA},
    {"MULTISPETRALA_PM", KXI_COLORSPACE_MULTISPECTRALA_PM},
};

// Ties a DATATYPE word to its sample type; a word outside the table is refused with
// KX_STS_BBBWordLength.
struct DataTypeWord {
  const char* word;
  KXIDataType dataType;
};

constexpr DataTypeWord kDataTypes[] = {
    {"U8", KXI_DATATYPE_UINT8},   {"U16", KXI_DATATYPE_UINT16}, {"U32", KXI_DATATYPE_UINT32},
    {"S8", KXI_DATATYPE_SINT8},   {"S16", KXI_DATATYPE_SINT16}, {"S32", KXI_DATATYPE_SINT32},
    {"F32", KXI_DATATYPE_FLOAT32}, {"F64", KXI_DATATYPE_FLOAT64},
};

}  // namespace

// Minus one marks a projection parameter that the header has not supplied.
KXIBBBHeaderReader::KXIBBBHeaderReader(const KXFileSpec& headerSpec) : m_spec(headerSpec) {
  for (double& p : projectionParameters) p = -1.0;
}

// Closes the file if read() left it open after a failure. The wkt buffer belongs to this object,
// so a pointer to it must not be used after the object is gone.
KXIBBBHeaderReader::~KXIBBBHeaderReader() {
  delete[] wkt;
  if (m_file != nullptr) std::fclose(m_file);
}

bool KXIBBBHeaderReader::streq(const char* word, const char* name1, const char* name2, const char* name3,
                               const char* name4) {
  for (const char* name : {name1, name2, name3, name4})
    if (name != nullptr && strcasecmp(word, name) == 0) return true;
  return false;
}

// finish() runs only after the whole file has parsed, since its defaults must not pre-empt a later
// line. The file is closed here on success; after a failure it stays open until the destructor
// runs.
KX_STATUS KXIBBBHeaderReader::read() {
  m_file = KXFileUtils::open(m_spec, "r");
  if (m_file == nullptr) return KX_STS_FileOpenError;
  KX_STATUS status = readLines();
  if (status == KX_STS_Success) status = finish();
  if (status == KX_STS_Success) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  return status;
}

// Meeting the end of the file before any word is a success with got false and an empty word, which
// is how readLines() learns that the header is over. Line ends count as leading white space, so
// blank lines vanish and a value may stand on the line after its keyword.
KX_STATUS KXIBBBHeaderReader::readWord(char* word, size_t size, bool& got) {
  got = false;
  int c = std::fgetc(m_file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(m_file);
  if (c == EOF) {
    word[0] = '\0';
    return KX_STS_Success;
  }
  size_t n = 0;
  while (c != EOF && !std::isspace(c)) {
    // One byte is kept for the terminator: with a size of 1024, a word of 1023 characters fits and
    // one more is refused.
    if (n + 1 >= size) return KX_STS_FileReadError;
    word[n++] = char(c);
    c = std::fgetc(m_file);
  }
  // The delimiter stays unread, so that a line end after the last word still ends
  // this line for nextLine and for a rest-of-line value.
  if (c != EOF) std::ungetc(c, m_file);
  word[n] = '\0';
  got = true;
  return KX_STS_Success;
}

// For values that must be present: the end of the file, a normal outcome in readWord(), is a read
// error here.
KX_STATUS KXIBBBHeaderReader::readString(char* word, size_t size) {
  bool got = false;
  const KX_STATUS status = readWord(word, size, got);
  if (status != KX_STS_Success) return status;
  return got ? KX_STATUS(KX_STS_Success) : KX_STATUS(KX_STS_FileReadError);
}

KX_STATUS KXIBBBHeaderReader::readInt(int32_t& value) {
  char word[kWordSize];
  const KX_STATUS status = readString(word, sizeof word);
  if (status != KX_STS_Success) return status;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word, &end, 10);
  // ERANGE reports overflow of long itself; the INT_MIN and INT_MAX tests matter where long is
  // wider than int. 3000000000, for example, fits a 64-bit long and is refused here.
  if (end == word || errno == ERANGE || v < INT_MIN || v > INT_MAX) return KX_STS_FileReadError;
  value = int32_t(v);
  return KX_STS_Success;
}

// Writes value only after a successful conversion, so a failed read keeps the former number. The
// PROJECTION_PARAMETERS loop depends on this.
KX_STATUS KXIBBBHeaderReader::readDouble(double& value) {
  char word[kWordSize];
  const KX_STATUS status = readString(word, sizeof word);
  if (status != KX_STS_Success) return status;
  char* end = nullptr;
  const double v = std::strtod(word, &end);
  if (end == word) return KX_STS_FileReadError;
  value = v;
  return KX_STS_Success;
}

// Starts at the character right after the keyword, so the separating blank is part of the text
// too. The end of the file before any character is an error, but a last line without a line end is
// accepted.
KX_STATUS KXIBBBHeaderReader::readRestOfLine(char* text, size_t size) {
  size_t n = 0;
  int c = std::fgetc(m_file);
  if (c == EOF) return KX_STS_FileReadError;
  while (c != EOF) {
    if (n + 1 >= size) return KX_STS_FileReadError;
    text[n++] = char(c);
    if (c == '\n') break;
    c = std::fgetc(m_file);
  }
  text[n] = '\0';
  // The line end belongs to the value: the next line is a line of its own.
  m_lineConsumed = true;
  return KX_STS_Success;
}

// After a rest-of-line value the file already stands at the next line, and skipping again would
// lose that line. In other cases this drops whatever follows the last value read.
void KXIBBBHeaderReader::nextLine() {
  if (m_lineConsumed) return;
  int c = std::fgetc(m_file);
  while (c != EOF && c != '\n') c = std::fgetc(m_file);
}

KX_STATUS KXIBBBHeaderReader::readLines() {
  bool more = true;
  while (more) {
    const long before = std::ftell(m_file);
    KX_STATUS status = readLine(more);
    if (status != KX_STS_Success) return status;
    if (!more) break;
    nextLine();
    // A pass that leaves the reported position unchanged ends the loop, so a stream that cannot
    // advance does not keep it running.
    if (std::ftell(m_file) == before) break;
  }
  return KX_STS_Success;
}

// Handles one keyword with its values; more is false when no keyword is left. A repeated keyword
// such as NCOLS overwrites the earlier value.
KX_STATUS KXIBBBHeaderReader::readLine(bool& more) {
  m_lineConsumed = false;
  char keyword[kWordSize];
  KX_STATUS status = readWord(keyword, sizeof keyword, more);
  if (status != KX_STS_Success || !more) return status;
  // The word is cut at its first colon, so "NCOLS:" and "NCOLS" are the same keyword.
  if (char* colon = std::strchr(keyword, ':')) *colon = '\0';
  // A remark counts as a handled line; nextLine() then drops the rest of it.
  if (keyword[0] == '#') return KX_STS_Success;

  char word[kWordSize];
  const char* k = keyword;
  if (streq(k, "NCOLS", "COLS")) {
    status = readInt(width);
    widthGiven = status == KX_STS_Success;
  } else if (streq(k, "NROWS", "ROWS")) {
    status = readInt(height);
    heightGiven = status == KX_STS_Success;
  } else if (streq(k, "NBANDS", "BANDS")) {
    status = readInt(numBands);
    bandsGiven = status == KX_STS_Success;
  } else if (streq(k, "NBITS")) {
    status = readInt(nbits);
  } else if (streq(k, "WORDLENGTH")) {
    int32_t length = 0;
    status = readInt(length);
    if (status == KX_STS_Success) {
      // Leaves dataTypeGiven alone, so WORDLENGTH by itself does not make KXIBBBImageReader add
      // projection records.
      if (length == 1) dataType = KXI_DATATYPE_UINT8;
      else if (length == 2) dataType = KXI_DATATYPE_UINT16;
      else status = KX_STS_BBBWordLength;
    }
  } else if (streq(k, "DATATYPE")) {
    status = readString(word, sizeof word);
    if (status == KX_STS_Success) {
      // Failure is assumed until a table entry matches.
      status = KX_STS_BBBWordLength;
      for (const DataTypeWord& d : kDataTypes)
        if (streq(word, d.word)) {
          dataType = d.dataType;
          dataTypeGiven = true;
          status = KX_STS_Success;
        }
    }
  } else if (streq(k, "COLORSPACE")) {
    status = readString(word, sizeof word);
    if (status == KX_STS_Success) {
      status = KX_STS_BBBBadColorspace;
      for (const ColorSpaceWord& c : kColorSpaces)
        if (streq(word, c.word)) {
          colorSpace = c.colorSpace;
          status = KX_STS_Success;
          break;
        }
    }
  } else if (streq(k, "LAYOUT", "INTERLEAVING")) {
    status = readString(word, sizeof word);
    if (status == KX_STS_Success) {
      // NA is accepted only after an NBANDS line of 1: with a single band the three interleavings
      // give the same sample order, and BIP stands for them.
      if (streq(word, "BIL")) layout = KXI_LAYOUT_BIL;
      else if (streq(word, "BIP")) layout = KXI_LAYOUT_BIP;
      else if (streq(word, "BSQ")) layout = KXI_LAYOUT_BSQ;
      else if (streq(word, "NA") && bandsGiven && numBands == 1) layout = KXI_LAYOUT_BIP;
      else status = KX_STS_BBBLayout;
    }
  } else if (streq(k, "BYTE_ORDER", "BYTEORDER")) {
    status = readString(byteOrderWord, sizeof byteOrderWord);
    if (status == KX_STS_Success) {
      byteOrderGiven = true;
      // NA needs UINT8 already set by an earlier line. Single bytes have no order, so the
      // little-endian value is only a filler.
      if (streq(byteOrderWord, "MOTOROLA", "M", "BIG", "BIGENDIAN")) byteOrder = KXI_ENDIAN_BIG;
      else if (streq(byteOrderWord, "INTEL", "I", "LITTLE", "LITTLEENDIAN")) byteOrder = KXI_ENDIAN_LITTLE;
      else if (streq(byteOrderWord, "NA") && dataType == KXI_DATATYPE_UINT8) byteOrder = KXI_ENDIAN_LITTLE;
      else status = KX_STS_BBBByteOrder;
    }
  } else if (streq(k, "SKIPBYTES")) {
    status = readInt(skipBytes);
  } else if (streq(k, "BANDROWBYTES")) {
    status = readInt(bandRowBytes);
  } else if (streq(k, "TOTALROWBYTES")) {
    status = readInt(totalRowBytes);
  } else if (streq(k, "BANDGAPBYTES")) {
    status = readInt(bandGapBytes);
  } else if (streq(k, "DYNAMICRANGEMIN")) {
    status = readDouble(minimum);
    minGiven = status == KX_STS_Success;
  } else if (streq(k, "DYNAMICRANGEMAX")) {
    status = readDouble(maximum);
    maxGiven = status == KX_STS_Success;
  } else if (streq(k, "DYNAMICRANGEWINDOW")) {
    status = readDouble(window);
    windowGiven = status == KX_STS_Success;
  } else if (streq(k, "DYNAMICRANGELEVEL")) {
    status = readDouble(level);
    levelGiven = status == KX_STS_Success;
  } else if (streq(k, "ULXMAP", "UL_X_COORDINATE")) {
    status = readDouble(ulx);
    ulxGiven = status == KX_STS_Success;
  } else if (streq(k, "ULYMAP", "UL_Y_COORDINATE")) {
    status = readDouble(uly);
    ulyGiven = status == KX_STS_Success;
  } else if (streq(k, "XDIM", "PIXEL_WIDTH")) {
    status = readDouble(xdim);
    xdimGiven = status == KX_STS_Success;
  } else if (streq(k, "YDIM", "PIXEL_HEIGHT")) {
    status = readDouble(ydim);
    ydimGiven = status == KX_STS_Success;
  } else if (streq(k, "WKT")) {
    // A second WKT line reuses the buffer allocated for the first.
    if (wkt == nullptr) wkt = new (std::nothrow) char[kWKTSize];
    if (wkt == nullptr) return KX_STS_OutOfMemory;
    status = readRestOfLine(wkt, kWKTSize);
  } else if (streq(k, "NODATA")) {
    // One value per band is read, so the count must come from an earlier NBANDS line. Without it
    // the values are dropped with the rest of the line.
    if (bandsGiven && numBands > 0) {
      // Values are kept as they arrive: a band count that promises more values than
      // the file holds ends in a read error, not in a huge allocation.
      try {
        noData.clear();
        for (int32_t i = 0; i < numBands && status == KX_STS_Success; ++i) {
          double v = 0.0;
          status = readDouble(v);
          if (status == KX_STS_Success) noData.push_back(v);
        }
      } catch (const std::bad_alloc&) {
        return KX_STS_OutOfMemory;
      }
      noDataGiven = status == KX_STS_Success;
    }
  } else if (streq(k, "MAP_UNITS")) {
    status = readString(mapUnits, sizeof mapUnits);
  } else if (streq(k, "PROJECTION_NAME")) {
    // Taken as a whole line because a name may contain blanks, unlike MAP_UNITS, which is one
    // word.
    status = readRestOfLine(projectionName, sizeof projectionName);
  } else if (streq(k, "PROJECTION_ZONE")) {
    status = readInt(projectionZone);
  } else if (streq(k, "PROJECTION_PARAMETERS")) {
    for (double& p : projectionParameters) {
      // A word that is not a number is no error here: its slot keeps the value it had, the rest of
      // that line is dropped, and the next slot is read from the following line.
      if (readDouble(p) != KX_STS_Success) {
        if (std::feof(m_file)) break;
        nextLine();
      }
    }
  } else if (streq(k, "SPHEROID_NAME")) {
    status = readRestOfLine(spheroidName, sizeof spheroidName);
  } else if (streq(k, "SEMI_MAJOR_AXIS")) {
    status = readDouble(semiMajorAxis);
  } else if (streq(k, "SEMI_MINOR_AXIS")) {
    status = readDouble(semiMinorAxis);
  } else if (streq(k, "E_SQUARED")) {
    status = readDouble(eSquared);
  } else if (streq(k, "RADIUS")) {
    status = readDouble(radius);
  } else {
    // An unknown keyword fails the whole header instead of being skipped.
    status = KX_STS_BBBHeaderFormat;
  }
  return status;
}

// Needs the complete set of lines, because each default depends on which keywords occurred
// anywhere in the file.
KX_STATUS KXIBBBHeaderReader::finish() {
  if (!bandsGiven) return KX_STS_BBBMissingNBANDS;
  if (!widthGiven) return KX_STS_BBBMissingNCOLS;
  if (!heightGiven) return KX_STS_BBBMissingNROWS;
  // Sizes and band counts must describe an image: a pixel holds at most 65535 bands.
  if (numBands <= 0 || numBands > 0xFFFF || width <= 0 || height <= 0) return KX_STS_FileReadError;
  // Without a stated type NBITS decides: 12 gives UINT16, while 8 or no NBITS at all gives UINT8.
  if (dataType == KXI_DATATYPE_INVALID) dataType = nbits > 8 ? KXI_DATATYPE_UINT16 : KXI_DATATYPE_UINT8;
  if (layout == KXILayout(0)) layout = KXI_LAYOUT_BIP;
  if (colorSpace == KXI_COLORSPACE_INVALID)
    colorSpace = numBands == 1   ? KXI_COLORSPACE_GRAYSCALE
                 : numBands == 3 ? KXI_COLORSPACE_RGB
                                 : KXI_COLORSPACE_MULTISPECTRAL;
  // A given minimum and maximum win over window and level, which win over NBITS. Only one of the
  // first two blocks both fallbacks and leaves the range unknown.
  if (minGiven && maxGiven) {
    m_rangeKnown = true;
  } else if (!minGiven && !maxGiven && windowGiven && levelGiven) {
    KXIUtils::convertWindowLevelToMinMax(window, level, minimum, maximum);
    m_rangeKnown = true;
  } else if (!minGiven && !maxGiven && !windowGiven && !levelGiven && nbits > 0 &&
             (dataType == KXI_DATATYPE_UINT8 || dataType == KXI_DATATYPE_UINT16)) {
    minimum = 0.0;
    // NBITS 12 gives 4096 - 1 = 4095. The cap at 64 keeps a huge NBITS from producing infinity.
    maximum = std::ldexp(1.0, nbits > 64 ? 64 : nbits) - 1.0;
    m_rangeKnown = true;
  }
  if (noDataGiven) {
    try {
      // An NBANDS line after NODATA may have changed the count. With the final size, callers can
      // index noData by band; added bands get 0.
      noData.resize(size_t(numBands), 0.0);
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
