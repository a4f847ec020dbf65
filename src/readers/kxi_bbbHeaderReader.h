// Parser of the text header ("hdr") beside a BBB raw image. Words, texts and sample
// counts are bounded: a word or text longer than its buffer is refused (50006), never
// cut into the next keyword, and the no-data values follow the final band count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "readers/kxi_rawImageReader.h"
#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIBBBHeaderReader {
public:
  static constexpr size_t kWordSize = 1024;
  static constexpr size_t kWKTSize = 4096;

  explicit KXIBBBHeaderReader(const KXFileSpec& headerSpec);
  ~KXIBBBHeaderReader();
  KXIBBBHeaderReader(const KXIBBBHeaderReader&) = delete;
  KXIBBBHeaderReader& operator=(const KXIBBBHeaderReader&) = delete;

  KX_STATUS read();

  // True when word equals any of the non-null names, ignoring case.
  static bool streq(const char* word, const char* name1, const char* name2 = nullptr,
                    const char* name3 = nullptr, const char* name4 = nullptr);

  int32_t width = 0;
  int32_t height = 0;
  KXIDataType dataType = KXI_DATATYPE_INVALID;
  KXIColorSpace colorSpace = KXI_COLORSPACE_INVALID;
  int32_t numBands = 0;
  KXILayout layout = KXILayout(0);
  char byteOrderWord[kWordSize] = {};
  int32_t nbits = 0;
  KXIEndian byteOrder = KXI_ENDIAN_HOST;
  double window = 0.0, level = 0.0, minimum = 0.0, maximum = 0.0;
  bool windowGiven = false, levelGiven = false, minGiven = false, maxGiven = false;
  int32_t bandGapBytes = 0, bandRowBytes = 0, totalRowBytes = 0;
  int32_t skipBytes = 0;
  bool ulxGiven = false, ulyGiven = false, xdimGiven = false, ydimGiven = false;
  double ulx = 0.0, uly = 0.0, xdim = 1.0, ydim = 1.0;
  bool dataTypeGiven = false;
  char projectionName[kWordSize] = {};
  char spheroidName[kWordSize] = {};
  char mapUnits[kWordSize] = {};
  int32_t projectionZone = 0;
  double projectionParameters[15];
  double semiMajorAxis = 0.0, semiMinorAxis = 0.0, eSquared = 0.0, radius = 0.0;
  char* wkt = nullptr;
  std::vector<double> noData;
  bool noDataGiven = false;
  bool widthGiven = false, heightGiven = false, bandsGiven = false, byteOrderGiven = false;

  // Whether a known minimum and maximum apply (given, or from window and level, or
  // from NBITS); valid after read().
  bool hasDynamicRange() const { return m_rangeKnown; }

private:
  KX_STATUS readLines();
  KX_STATUS readLine(bool& more);
  KX_STATUS finish();
  void nextLine();

  // One whitespace-delimited word (leading white space, line ends included, skipped).
  // false at the end of the file; status 50006 for a word beyond the buffer.
  KX_STATUS readWord(char* word, size_t size, bool& got);
  KX_STATUS readInt(int32_t& value);
  KX_STATUS readDouble(double& value);
  KX_STATUS readString(char* word, size_t size);
  // The rest of the line after the keyword, line end included.
  KX_STATUS readRestOfLine(char* text, size_t size);

  KXFileSpec m_spec;
  std::FILE* m_file = nullptr;
  bool m_lineConsumed = false;
  bool m_rangeKnown = false;
};

}  // namespace Kestrimond
