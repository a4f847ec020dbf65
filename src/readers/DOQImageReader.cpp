/*
 * Opens a USGS digital orthophoto quad with either of two header forms and serves its 8-bit
 * pixels, geometry, mask and metadata. initialize picks the form from the first 21 bytes; both
 * parsers fill the same members, from which the expected file size, corner positions, projection
 * code and bounding box are then derived. With clipping on, image rows and columns count from the
 * box round the four corners, and getQuadSpan gives the part of a box row inside the quadrangle to
 * both pixelExtract and getMask. The parsers report errors by throwing KXUtilException, while
 * initialize also returns status codes.
 */
#include "readers/DOQImageReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_mask.h"
#include "image/kxi_scene.h"
#include "readers/kxi_doqMetadata.h"
#include "readers/kxi_otherReaderStatus.h"
#include "readers/kxi_readerOpen.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

namespace {

// Tokens beyond this length are no part of a DOQ header.
constexpr size_t kMaxToken = 1024;

// Lets helpers and nested lambdas give up on a header from any depth without passing a status back
// through each call.
[[noreturn]] void fail(KX_STATUS status) { throw KXUtilException(status); }

// A double as a 32-bit pixel position; false when it is not one (a non-finite value
// or one beyond the range would make the conversion undefined).
bool toInt32(double v, int32_t& out) {
  // The conversion cuts off the fraction, so -2147483648.9 still fits while 2147483648.0 does not.
  if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return false;
  out = int32_t(v);
  return true;
}

// Here -1 means "no crossing" to getQuadSpan. A NaN from a division by zero fails toInt32 and ends
// up as -1 as well.
int32_t truncOrMinusOne(double v) {
  int32_t out = -1;
  return toInt32(v, out) ? out : -1;
}

// Copies at most size - 1 characters: slots are never overrun by long tokens.
void copySlot(char* slot, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(slot, text.data(), n);
  slot[n] = '\0';
}

// Text behind the number is ignored, so "1.0m" gives 1. Only a token that does not start with a
// number fails, and value is then left alone.
bool parseDouble(const std::string& token, double& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (end == token.c_str()) return false;
  value = v;
  return true;
}

bool parseFloat(const std::string& token, double& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(token.c_str(), &end);
  if (end == token.c_str()) return false;
  value = double(v);
  return true;
}

bool parseInt(const std::string& token, int32_t& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

// A zone number n between first and last maps to base + n. State 1 with zone 2 gives 26728 + 2 =
// 26730 for NAD27 and 26930 for NAD83. A range of 0 to 0 accepts only zone number 0, for a state
// with a single code.
struct SPCSRow {
  int8_t firstNAD27, lastNAD27;
  uint16_t baseNAD27;
  int8_t firstNAD83, lastNAD83;
  uint16_t baseNAD83;
};

// Per state: the accepted zone range and the code base of each datum (-1: none).
constexpr SPCSRow kSPCS[53] = {
    {-1, -1, 0, -1, -1, 0},           // 0
    {1, 2, 26728, 1, 2, 26928},       // 1
    {1, 3, 26747, 1, 3, 26947},       // 2
    {1, 2, 26750, 1, 2, 26950},       // 3
    {1, 7, 26740, 1, 6, 26940},       // 4
    {1, 3, 26752, 1, 3, 26952},       // 5
    {0, 0, 26756, 0, 0, 26956},       // 6
    {0, 0, 26757, 0, 0, 26957},       // 7
    {-1, -1, 0, -1, -1, 0},           // 8
    {1, 3, 26757, 1, 3, 26957},       // 9
    {1, 2, 26765, 1, 2, 26965},       // 10
    {1, 3, 26767, 1, 3, 26967},       // 11
    {1, 2, 26770, 1, 2, 26970},       // 12
    {1, 2, 26772, 1, 2, 26972},       // 13
    {1, 2, 26774, 1, 2, 26974},       // 14
    {1, 2, 26776, 1, 2, 26976},       // 15
    {1, 2, 26778, 1, 2, 26978},       // 16
    {1, 2, 26780, 1, 2, 26980},       // 17
    {1, 2, 26782, 1, 2, 26982},       // 18
    {0, 0, 26785, 0, 0, 26985},       // 19
    {1, 2, 26785, 1, 2, 26985},       // 20
    {11, 13, 26787, 11, 13, 26987},   // 21
    {1, 3, 26790, 1, 3, 26990},       // 22
    {1, 2, 26793, 1, 2, 26993},       // 23
    {1, 3, 26795, 1, 3, 26995},       // 24
    {1, 2, 32000, 0, 0, 32100},       // 25
    {1, 2, 32004, 0, 0, 32104},       // 26
    {1, 3, 32006, 1, 3, 32106},       // 27
    {0, 0, 32010, 0, 0, 32110},       // 28
    {0, 0, 32011, 0, 0, 32111},       // 29
    {1, 3, 32011, 1, 3, 32111},       // 30
    {1, 4, 32014, 1, 4, 32114},       // 31
    {0, 0, 32019, 0, 0, 32119},       // 32
    {1, 2, 32019, 1, 2, 32119},       // 33
    {1, 2, 32021, 1, 2, 32121},       // 34
    {1, 2, 32023, 1, 2, 32123},       // 35
    {1, 2, 32025, 1, 2, 32125},       // 36
    {1, 2, 32027, 1, 2, 32127},       // 37
    {0, 0, 32030, 0, 0, 32130},       // 38
    {1, 2, 32030, 0, 0, 32133},       // 39
    {1, 2, 32033, 1, 2, 32133},       // 40
    {0, 0, 32036, 0, 0, 32136},       // 41
    {1, 5, 32036, 1, 5, 32136},       // 42
    {1, 3, 32041, 1, 3, 32141},       // 43
    {0, 0, 32045, 0, 0, 32145},       // 44
    {1, 2, 32045, 1, 2, 32145},       // 45
    {1, 2, 32047, 1, 2, 32147},       // 46
    {1, 2, 32049, 1, 2, 32149},       // 47
    {1, 3, 32051, 1, 3, 32151},       // 48
    {1, 4, 32054, 1, 4, 32154},       // 49
    {1, 10, 26730, 1, 10, 26930},     // 50
    {1, 5, 26760, 1, 5, 26960},       // 51
    {1, 2, 32058, 0, 0, 32161},       // 52
};

constexpr uint16_t kNAD27 = 6267, kNAD83 = 6269, kWGS72 = 6322, kWGS84 = 6326;

}  // namespace

// ---- header text --------------------------------------------------------------------

// Buffered characters of the header, read forward from the stream's position.
class DOQImage::HeaderText {
public:
  // Fills its buffer in blocks, so the stream is usually further on than the text handed out. Code
  // that reads the stream afterwards has to seek first, as pixelExtract does.
  explicit HeaderText(KXIOStreamInf& stream) : m_stream(stream) {}

  // The next character without taking it; EOF at the end of the file.
  int peek() {
    if (m_pos == m_size) {
      m_size = m_stream.read(m_buffer, sizeof m_buffer);
      m_pos = 0;
      if (m_size == 0) return EOF;
    }
    return m_buffer[m_pos];
  }
  int get() {
    const int c = peek();
    if (c != EOF) ++m_pos;
    return c;
  }
  void skipBlanks() {
    for (int c = peek(); c == ' ' || c == '\t'; c = peek()) get();
  }
  // Blank, tab and line feed end a token; a token that would begin at the line's end
  // is empty. 7014 at the end of the file when required.
  std::string token(bool required) {
    // The character that ends a token is left in place. After the last value of a line the line
    // feed is therefore still there for skipLine, which would otherwise swallow the next line.
    skipBlanks();
    std::string out;
    int c = peek();
    if (c == EOF && required) fail(KX_STS_ImageCannotReadFile);
    while (c != EOF && c != ' ' && c != '\t' && c != '\n') {
      if (out.size() >= kMaxToken) fail(KX_STS_DOQReadError);
      out.push_back(char(get()));
      c = peek();
    }
    return out;
  }
  void skipLine() {
    // The line feed is required: a header that stops in the middle of a line is an error here.
    for (int c = get(); c != '\n'; c = get())
      if (c == EOF) fail(KX_STS_DOQLineEnd);
  }

private:
  KXIOStreamInf& m_stream;
  uint8_t m_buffer[4096];
  uint32_t m_size = 0;
  uint32_t m_pos = 0;
};

// ---- DOQImage -----------------------------------------------------------------------

DOQImage::~DOQImage() { KXIOStreamUtils::closeStream(m_stream); }

// The header takes the room of whole raster lines, one for the keyword form and four for the fixed
// form. With 5000 samples and 3 bands that is 15000 or 60000 bytes.
uint64_t DOQImage::headerBytes() const {
  const uint64_t record = uint64_t(m_samples) * m_numBands;
  return m_keywordHeader ? record : 4 * record;
}

// Can throw as well as return a status, because the header parsers throw; DOQImageReader therefore
// calls it through guardImageInit. The checks run before the values they protect are used.
KX_STATUS DOQImage::initialize(const KXFileSpec& spec, bool clip) {
  m_physicalFileSize = KXFileUtils::getFileSize(spec);
  KXIOFileStream* file = KXIOStreamUtils::openFileStream(spec, "rb");
  if (file == nullptr) return pushCannotOpenFile(spec);
  // Stored at once, so the destructor closes the stream on every later exit.
  m_stream = file;
  m_clip = clip;
  m_hasDetailedGeometry = true;
  if (m_stream->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ImageIOError;
  char magic[21];
  if (m_stream->read(reinterpret_cast<uint8_t*>(magic), 21) != 21) return KX_STS_ImageCannotReadFile;
  // The 21 bytes carry no terminator, hence a comparison by length and not as a string.
  m_keywordHeader = std::memcmp(magic, "BEGIN_USGS_DOQ_HEADER", 21) == 0;
  if (m_keywordHeader) readKeywordHeader();
  else readFixedHeader();

  // The header's sizes decide every offset: the file must be exactly the header and
  // the raster, computed in 64 bits.
  if (m_lines <= 0 || m_samples == 0 || m_samples > 0x7FFFFFFFu) return KX_STS_DOQFileSize;
  // With samples and lines below 2^31 and at most 3 bands, the expected size stays near 3 * 2^62,
  // which an unsigned 64-bit value can hold.
  const uint64_t record = uint64_t(m_samples) * m_numBands;
  // A one-band raster of 5000 samples by 6000 lines needs 5000 * 6001 = 30005000 bytes in the
  // keyword form and 5000 * 6004 = 30020000 in the fixed form.
  const uint64_t expected = record * (uint64_t(m_lines) + (m_keywordHeader ? 1 : 4));
  if (m_physicalFileSize < 0 || expected != uint64_t(m_physicalFileSize)) return KX_STS_DOQFileSize;
  // Corner positions divide by the resolutions.
  if (!(m_xRes > 0.0) || !(m_yRes > 0.0) || !std::isfinite(m_xRes) || !std::isfinite(m_yRes))
    return KX_STS_ImageCannotReadFile;

  const double corners[4][2] = {{m_neX, m_neY}, {m_nwX, m_nwY}, {m_seX, m_seY}, {m_swX, m_swY}};
  int32_t* positions[4][2] = {{&m_neCol, &m_neRow}, {&m_nwCol, &m_nwRow}, {&m_seCol, &m_seRow}, {&m_swCol, &m_swRow}};
  // Turns ground coordinates into raster positions; rows grow as Y falls, so Y is subtracted from
  // the origin. A corner 300.7 units east of the origin at resolution 1 becomes int(301.2) =
  // column 301.
  for (int i = 0; i < 4; ++i) {
    if (!toInt32((corners[i][0] - m_xOrigin) / m_xRes + 0.5, *positions[i][0]) ||
        !toInt32((m_yOrigin - corners[i][1]) / m_yRes + 0.5, *positions[i][1]))
      return KX_STS_ImageCannotReadFile;
  }

  KX_STATUS status = computeCodes();
  if (status != KX_STS_Success) return status;

  // Rows grow southwards and columns eastwards, so each comparison demands a proper order of two
  // corners. Equal positions fail too, which keeps the box at least two pixels wide and high.
  if (!(m_neRow < m_seRow)) return KX_STS_DOQSENorthOfNE;
  if (!(m_nwRow < m_swRow)) return KX_STS_DOQSWNorthOfNW;
  if (!(m_nwCol < m_neCol)) return KX_STS_DOQNWEastOfNE;
  if (!(m_swCol < m_seCol)) return KX_STS_DOQSWEastOfSE;

  m_dataType = KXI_DATATYPE_UINT8;
  // Computed in 64 bits, since the difference of two 32-bit positions can exceed 32 bits.
  const int64_t boxWidth = int64_t(std::max(m_neCol, m_seCol)) - std::min(m_nwCol, m_swCol) + 1;
  const int64_t boxHeight = int64_t(std::max(m_seRow, m_swRow)) - std::min(m_neRow, m_nwRow) + 1;
  if (boxWidth > INT32_MAX || boxHeight > INT32_MAX) return KX_STS_ImageCannotReadFile;
  m_boxWidth = int32_t(boxWidth);
  m_boxHeight = int32_t(boxHeight);
  // The box's upper left pixel in raster coordinates. It is negative when a corner lies left of or
  // above the raster, a case pixelExtract handles for each row.
  m_boxCol = std::min(m_nwCol, m_swCol);
  m_boxRow = std::min(m_nwRow, m_neRow);
  if (m_clip) {
    m_width = m_boxWidth;
    m_height = uint32_t(m_boxHeight);
    // Rebases the corners to the box: NW column 120 and SW column 100 give m_boxCol 100 and become
    // 20 and 0. getQuadSpan relies on box positions here, while m_boxCol and m_boxRow lead back to
    // the raster.
    for (int32_t* col : {&m_neCol, &m_nwCol, &m_seCol, &m_swCol}) *col -= m_boxCol;
    for (int32_t* row : {&m_neRow, &m_nwRow, &m_seRow, &m_swRow}) *row -= m_boxRow;
  } else {
    m_width = int32_t(m_samples);
    m_height = uint32_t(m_lines);
  }
  m_colorSpace = m_numBands == 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_RGB;

  char* wkt = nullptr;
  status = KXIDOQMetadata::getWKT(uint16_t(m_pcs), m_datum, m_units, wkt);
  if (status != KX_STS_Success) return status;
  // The text must stay alive until the KXIGeoCoord below has been built from it.
  std::unique_ptr<char[]> wktOwner(wkt);
  // The geometry refers to the centre of the upper left pixel, half a pixel inside its edge:
  // origin 500000 at resolution 1 gives 500000.5. Y moves down by half a pixel, and its resolution
  // is passed negative because Y falls as rows grow.
  const double x = m_clip ? std::min(m_nwX, m_swX) + m_xRes / 2 : m_xOrigin + m_xRes / 2;
  const double y = m_clip ? std::max(m_nwY, m_neY) - m_yRes / 2 : m_yOrigin - m_yRes / 2;
  m_detailedGeometry = new (std::nothrow) KXIGeoCoord(x, y, m_xRes, -m_yRes, 0.0, 0.0, wkt);
  if (m_detailedGeometry == nullptr) return KX_STS_OutOfMemory;
  return KX_STS_Success;
}

// Handles one line per turn: a keyword, the values it needs, then the rest of the line is dropped.
// Unknown keywords are skipped the same way. The values set first stand for keywords that the
// header leaves out.
void DOQImage::readKeywordHeader() {
  m_samples = 100000000;
  m_xRes = m_yRes = 1.0;
  m_numBands = 1;
  m_bandCode = -1;
  m_datum = kNAD83;
  m_units = 9001;
  std::string coordSys = "UTM";
  int states = 0, nations = 0;

  HeaderText text(*m_stream);
  // initialize has already consumed the 21 marker bytes, so this finishes the first line.
  text.skipLine();
  for (;;) {
    const std::string keyword = text.token(true);
    // A missing value comes back as an empty string and does not run on into the next line; the
    // number helpers then reject it.
    auto value = [&]() { return text.token(false); };
    auto number = [&](double& out) {
      if (!parseDouble(value(), out)) fail(KX_STS_DOQReadError);
    };
    auto corner = [&](double& x, double& y) {
      if (!parseFloat(value(), x) || !parseFloat(value(), y)) fail(KX_STS_DOQReadError);
    };
    auto integer = [&](int32_t& out) {
      if (!parseInt(value(), out)) fail(KX_STS_DOQReadError);
    };

    if (keyword == "STATE" || keyword == "state") {
      const std::string s = value();
      // States after the fourth are read but not kept. A slot of 3 holds two characters and the
      // terminator.
      if (states < 4) copySlot(m_states[states++], 3, s);
    } else if (keyword == "NATION" || keyword == "nation") {
      const std::string s = value();
      if (nations < 2) copySlot(m_nations[nations++], 3, s);
    } else if (keyword == "QUADRANGLE_NAME") {
      text.skipBlanks();
      if (text.peek() == '"') {
        text.get();
        std::string name;
        // A quoted name may contain blanks but must close on its own line. Characters beyond
        // kMaxToken are still consumed, so that the closing quote is found.
        for (int c = text.get(); c != '"'; c = text.get()) {
          if (c == EOF || c == '\n') fail(KX_STS_DOQLineEnd);
          if (name.size() < kMaxToken) name.push_back(char(c));
        }
        copySlot(m_quadName, sizeof m_quadName, name);
      } else {
        copySlot(m_quadName, sizeof m_quadName, value());
      }
    } else if (keyword == "QUADRANT") {
      copySlot(m_quadrant, sizeof m_quadrant, value());
    } else if (keyword == "HORIZONTAL_RESOLUTION") {
      number(m_xRes);
      // Sets both resolutions, so VERTICAL_RESOLUTION has a lasting effect only when it comes
      // after this keyword.
      m_yRes = m_xRes;
    } else if (keyword == "VERTICAL_RESOLUTION") {
      number(m_yRes);
    } else if (keyword == "HORIZONTAL_UNITS") {
      const std::string w = value();
      // Only the first word decides: "INTERNATIONAL FEET" is settled by INTERNATIONAL and "ARC
      // SECONDS" by ARC. skipLine drops the second word.
      if (w == "METERS" || w == "meters") m_units = 9001;
      else if (w == "FEET" || w == "feet") m_units = 9003;
      else if (w == "INTERNATIONAL" || w == "international") m_units = 9002;
      else if (w == "RADIANS" || w == "radians") m_units = 9101;
      else if (w == "ARC" || w == "arc") m_units = 9104;
      else fail(KX_STS_DOQUnknownUnits);
    } else if (keyword == "SAMPLES_AND_LINES") {
      int32_t samples = 0;
      integer(samples);
      integer(m_lines);
      // Tested while still signed, because a negative count would turn into a huge unsigned one.
      if (samples <= 0) fail(KX_STS_DOQFileSize);
      m_samples = uint32_t(samples);
    } else if (keyword == "HORIZONTAL_COORDINATE_SYSTEM") {
      coordSys = value();
    } else if (keyword == "COORDINATE_ZONE") {
      integer(m_zone);
    } else if (keyword == "BAND_CONTENT") {
      // Everything except BLACK&WHITE is taken as three bands.
      m_numBands = value() == "BLACK&WHITE" ? 1 : 3;
    } else if (keyword == "XY_ORIGIN") {
      // The origin is kept in double precision, whereas the corners below go through parseFloat.
      number(m_xOrigin);
      number(m_yOrigin);
    } else if (keyword == "NW_QUAD_CORNER_XY") {
      corner(m_nwX, m_nwY);
    } else if (keyword == "NE_QUAD_CORNER_XY") {
      corner(m_neX, m_neY);
    } else if (keyword == "SW_QUAD_CORNER_XY") {
      corner(m_swX, m_swY);
    } else if (keyword == "SE_QUAD_CORNER_XY") {
      corner(m_seX, m_seY);
    } else if (keyword == "SOURCE_IMAGE_DATE") {
      int32_t year = 0, month = 0, day = 0;
      integer(year);
      integer(month);
      integer(day);
      m_year = uint32_t(year);
      m_month = uint32_t(month);
      m_day = uint32_t(day);
    } else if (keyword == "HORIZONTAL_DATUM") {
      const std::string w = value();
      if (w == "NAD83" || w == "nad83") m_datum = kNAD83;
      else if (w == "NAD27" || w == "nad27") m_datum = kNAD27;
      else if (w == "WGS72" || w == "wgs72") m_datum = kWGS72;
      else if (w == "WGS84" || w == "wgs84") m_datum = kWGS84;
      else {
        KXUtilStatusData::pushBegin(KX_STS_DOQUnknownDatum);
        KXUtilStatusData::pushString(w.c_str());
        KXUtilStatusData::pushEnd();
        fail(KX_STS_DOQUnknownDatum);
      }
    }
    // Runs before the end test, so the line with the end keyword needs its line feed too.
    text.skipLine();
    if (keyword == "END_USGS_DOQ_HEADER" || keyword == "END_USGS_HEADER") break;
  }

  // Decided after the loop, so the default "UTM" and a word given anywhere in the header take the
  // same path.
  if (coordSys == "Geographic") m_coordSys = 0;
  else if (coordSys == "UTM" || coordSys == "utm") m_coordSys = 1;
  else if (coordSys == "SPCS" || coordSys == "spcs") m_coordSys = 2;
  else fail(KX_STS_DOQUnknownCoordinateWord);
}

// Reads fields at fixed byte positions. The first group lies in the first raster record; later
// ones are found from the record length, so samples and band count have to be known before them.
void DOQImage::readFixedHeader() {
  // One field: exactly its bytes, terminated, so that parsing never runs past it.
  auto field = [&](uint64_t offset, uint32_t length) {
    if (offset > uint64_t(INT64_MAX)) fail(KX_STS_ImageIOError);
    if (m_stream->seek(int64_t(offset), KX_IO_SEEK_START) != KX_STS_Success) fail(KX_STS_ImageIOError);
    std::string text(length, '\0');
    if (m_stream->read(reinterpret_cast<uint8_t*>(text.data()), length) != length) fail(KX_STS_ImageCannotReadFile);
    return text;
  };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto intField = [&](uint64_t offset, uint32_t length) {
    int32_t v = 0;
    char fmt[8];
    // Builds the scan format from the field's width: length 6 gives "%6d".
    std::snprintf(fmt, sizeof fmt, "%%%ud", length);
    if (std::sscanf(field(offset, length).c_str(), fmt, &v) != 1) fail(KX_STS_ImageCannotReadFile);
    return v;
  };
  auto cornerField = [&](uint64_t offset, double& x, double& y) {
    const std::string t = field(offset, 48);
    float mx = 0, my = 0;
    int ex = 0, ey = 0;
    // Tries exponents written with D first: "0.5D+06" is read as 0.5 and 6, which gives 500000.
    // The parts go to locals, so a failed attempt leaves x and y untouched for the plain form of
    // two 24-character numbers.
    if (std::sscanf(t.c_str(), "%fD%d%fD%d", &mx, &ex, &my, &ey) == 4) {
      x = double(mx) * std::pow(10.0, ex);
      y = double(my) * std::pow(10.0, ey);
      return;
    }
    if (std::sscanf(t.c_str(), "%24lf%24lf", &x, &y) != 2) fail(KX_STS_ImageCannotReadFile);
  };
  auto originField = [&](uint64_t offset) {
    std::string t = field(offset, 24);
    const size_t d = t.find_first_of("dD");
    if (d != std::string::npos) {
      // The scan format matches a capital D only, so a small d is replaced first.
      t[d] = 'D';
      float m = 0;
      int e = 0;
      if (std::sscanf(t.c_str(), "%fD%d", &m, &e) != 2) fail(KX_STS_ImageCannotReadFile);
      // Rounded to single precision, the same as the plain form below.
      return double(float(double(m) * std::pow(10.0, e)));
    }
    float v = 0;
    if (std::sscanf(t.c_str(), "%f", &v) != 1) fail(KX_STS_ImageCannotReadFile);
    return double(v);
  };

  std::string name = field(0, 38);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  copySlot(m_quadName, sizeof m_quadName, name);
  copySlot(m_quadrant, sizeof m_quadrant, field(38, 2));
  copySlot(m_nations[0], 3, field(40, 2));
  const std::string nation2 = field(42, 2);
  // A blank second nation is stored as an empty string, not as two spaces.
  copySlot(m_nations[1], 3, nation2 == "  " ? std::string() : nation2);
  for (int i = 0; i < 4; ++i) {
    const std::string s = field(44 + 2 * i, 2);
    // Kept when at least one of the two characters is a letter; blanks or digits alone leave the
    // slot empty.
    copySlot(m_states[i], 3, letter(s[0]) || letter(s[1]) ? s : std::string());
  }
  int32_t samples = 0;
  // Lines come before samples here, the reverse of SAMPLES_AND_LINES in the keyword form.
  if (std::sscanf(field(144, 12).c_str(), "%6d%6d", &m_lines, &samples) != 2) fail(KX_STS_ImageCannotReadFile);
  if (samples <= 0 || m_lines <= 0) fail(KX_STS_DOQFileSize);
  m_samples = uint32_t(samples);
  m_bandCode = intField(156, 3);
  m_numBands = (m_bandCode == 5 || m_bandCode == 6 || m_bandCode == 8 || m_bandCode == 9) ? 3 : 1;
  m_coordSys = uint16_t(intField(195, 3));
  m_zone = intField(198, 6);
  // Maps the header's codes to the same unit values that the keyword parser sets.
  switch (intField(204, 3)) {
    case 0: m_units = 9101; break;
    case 1: m_units = 9003; break;
    case 2: m_units = 9001; break;
    case 3: m_units = 9104; break;
    default: fail(KX_STS_DOQUnknownUnits);
  }
  switch (intField(167, 2)) {
    case 1: m_datum = kNAD27; break;
    case 2: m_datum = kWGS72; break;
    case 3: m_datum = kWGS84; break;
    case 4: m_datum = kNAD83; break;
    case 5: fail(KX_STS_DOQPuertoRico);
    default: fail(KX_STS_DOQUnknownDatumCode);
  }
  // Length of one raster record. With 5000 samples and 3 bands r is 15000, so the X origin is read
  // at byte 30288, in the third record, and the X resolution at 45059, in the fourth.
  const uint64_t r = uint64_t(m_samples) * m_numBands;
  m_xOrigin = originField(2 * r + 288);
  m_yOrigin = originField(2 * r + 312);
  cornerField(207, m_swX, m_swY);
  cornerField(255, m_nwX, m_nwY);
  cornerField(303, m_neX, m_neY);
  cornerField(351, m_seX, m_seY);
  double res = 0.0;
  // A resolution that cannot be read leaves the member as it was; initialize then rejects it
  // unless it is positive and finite.
  if (std::sscanf(field(3 * r + 59, 12).c_str(), "%le", &res) == 1) m_xRes = res;
  if (std::sscanf(field(3 * r + 71, 12).c_str(), "%le", &res) == 1) m_yRes = res;
  m_year = uint32_t(intField(3 * r + 214, 4));
  m_month = uint32_t(intField(3 * r + 218, 2));
  m_day = uint32_t(intField(3 * r + 220, 2));
}

// Splits the zone into state and zone number: 405 is state 4, number 5, and gives 26940 + 5 =
// 26945 for NAD83. 407 is accepted for NAD27 only, since the state's NAD83 range ends at 6.
int16_t DOQImage::spcsCode(int32_t zone, uint16_t datum) {
  if (datum != kNAD27 && datum != kNAD83) fail(KX_STS_DOQSPCSDatum);
  const int32_t state = zone / 100;
  const int32_t n = zone % 100;
  // This zone and the NAD27 Michigan zones below are outside the table's ranges. Testing them
  // first gives them a status of their own instead of the general zone error.
  if (state == 17 && n == 3) fail(KX_STS_DOQSPCSLouisiana);
  if (datum == kNAD27 && state == 21 && n >= 1 && n <= 3)
    fail(n == 1 ? KX_STS_DOQSPCSMichiganEast : n == 2 ? KX_STS_DOQSPCSMichiganCentral : KX_STS_DOQSPCSMichiganWest);
  const bool nad27 = datum == kNAD27;
  // Michigan's Lambert zones have codes of their own: the table's code bases would land
  // on Massachusetts Island and Missouri West.
  if (state == 21 && n >= 11 && n <= 13) {
    static constexpr int16_t kMichiganNAD27[3] = {6966, 6201, 6202};  // North, Central, South
    // Zone 2112 gives 26989 for NAD83 and 6201 for NAD27.
    return nad27 ? kMichiganNAD27[n - 11] : int16_t(26988 + (n - 11));
  }
  // Negative zones fail as well: -150 gives state -1, and -50 gives state 0, whose range of -1 to
  // -1 accepts nothing.
  bool ok = state >= 0 && state <= 52;
  if (ok) {
    const SPCSRow& row = kSPCS[state];
    const int first = nad27 ? row.firstNAD27 : row.firstNAD83;
    const int last = nad27 ? row.lastNAD27 : row.lastNAD83;
    ok = first >= 0 && n >= first && n <= last;
    if (ok) return int16_t(uint16_t((nad27 ? row.baseNAD27 : row.baseNAD83) + n));
  }
  KXUtilStatusData::pushBegin(KX_STS_DOQSPCSZone);
  KXUtilStatusData::pushInt32(zone);
  KXUtilStatusData::pushEnd();
  fail(KX_STS_DOQSPCSZone);
}

// Derives m_pcs from coordinate system, zone and datum. It has to run before the WKT lookup in
// initialize and before getMetadata, which both use the code.
KX_STATUS DOQImage::computeCodes() {
  switch (m_coordSys) {
    case 0:
      return KX_STS_DOQGeographic;
    case 1: {
      uint16_t base = 0;
      switch (m_datum) {
        case kNAD27: base = 26700; break;
        case kWGS72: base = 32200; break;
        case kWGS84: base = 32600; break;
        case kNAD83: base = 26900; break;
        default: return KX_STS_DOQUTMDatum;
      }
      // The UTM code is the datum's base plus the zone: zone 15 on NAD83 gives 26915.
      m_pcs = int16_t(uint16_t(base + uint16_t(m_zone)));
      return KX_STS_Success;
    }
    case 2:
      m_pcs = spcsCode(m_zone, m_datum);
      return KX_STS_Success;
    default:
      KXUtilStatusData::pushBegin(KX_STS_DOQCoordinateSystem);
      KXUtilStatusData::pushInt32(m_coordSys);
      KXUtilStatusData::pushEnd();
      return KX_STS_DOQCoordinateSystem;
  }
}

// Finds the columns of box row r that lie inside the quadrangle, whose edges may be slanted. It
// starts with the full box width and lets the top, bottom, left and right edge narrow it in that
// order, a later edge replacing the limit of an earlier one. The result can reach outside the
// requested area, so callers intersect it with their own limits.
void DOQImage::getQuadSpan(int32_t r, int32_t& first, int32_t& last) const {
  double nwR = (m_yOrigin - m_nwY) / m_yRes, neR = (m_yOrigin - m_neY) / m_yRes;
  double swR = (m_yOrigin - m_swY) / m_yRes, seR = (m_yOrigin - m_seY) / m_yRes;
  // Makes the unrounded corner positions relative to the box, as r is.
  const double minRow = std::min(nwR, neR);
  nwR -= minRow, neR -= minRow, swR -= minRow, seR -= minRow;
  double nwC = (m_nwX - m_xOrigin) / m_xRes, neC = (m_neX - m_xOrigin) / m_xRes;
  double swC = (m_swX - m_xOrigin) / m_xRes, seC = (m_seX - m_xOrigin) / m_xRes;
  const double minCol = std::min(nwC, swC);
  nwC -= minCol, neC -= minCol, swC -= minCol, seC -= minCol;

  first = 0;
  last = m_boxWidth - 1;
  // Pixel row r is treated as reaching from r - 0.5 to r + 0.5; each edge is tested against one of
  // these two lines.
  const double below = r + 0.5, above = r - 0.5;
  // True when v lies between a and b in either order, ends included.
  auto onRows = [](double v, double a, double b) { return !(v > a && v > b) && !(v < a && v < b); };
  // A level edge divides by zero; the NaN becomes -1 and the edge then sets no limit.
  auto ratio = [](double num, double den) { return den != 0.0 ? num / den : std::nan(""); };

  int32_t t = -1;
  if (onRows(below, nwR, neR)) t = truncOrMinusOne(ratio((below - nwR) * (neC - nwC), neR - nwR) + nwC + 0.5);
  if (t != -1) {
    // With NW lower than NE the row enters the quadrangle at the crossing, otherwise it leaves
    // there. For NW at (row 4, column 0), NE at (row 0, column 100) and r = 1, the crossing is
    // -2.5 * 100 / -4 + 0.5 = 63, so first is 63.
    if (m_nwRow > m_neRow) {
      first = t;
    } else if (m_nwRow < m_neRow) {
      last = t;
      first = 0;
    } else {
      // Both corners round to the same row, so the crossing says little and the row is limited by
      // the corner columns.
      first = m_nwCol;
      last = m_neCol;
    }
  } else {
    first = 0;
  }

  t = -1;
  if (onRows(above, swR, seR)) t = truncOrMinusOne(ratio((above - swR) * (seC - swC), seR - swR) + swC + 0.5);
  if (t != -1) {
    // Mirrors the top edge: with SW lower than SE the row ends at the crossing, otherwise it
    // starts there.
    if (m_swRow > m_seRow) {
      last = t;
    } else if (m_swRow < m_seRow) {
      first = t;
    } else {
      first = m_swCol;
      last = m_seCol;
    }
  }

  // Uses the line on which the slanted left edge lies further left, so that pixels only partly
  // inside are kept.
  const double left = swC >= nwC ? above : below;
  if (onRows(left, nwR, swR)) {
    t = truncOrMinusOne(nwC + ratio((left - nwR) * (swC - nwC), swR - nwR) + 0.5);
    if (t != -1) first = t;
  }
  // The same for the right edge, with the line on which it lies further right.
  const double right = seC < neC ? above : below;
  if (onRows(right, neR, seR)) {
    t = truncOrMinusOne(neC + ratio((right - neR) * (seC - neC), seR - neR) + 0.5);
    if (t != -1) last = t;
  }
}

// Reads pixel-interleaved rows and writes the buffer band after band, each band a plane of cols *
// rows bytes. The stream is opened on demand and closed at the end of each call, on success and
// failure alike.
void DOQImage::pixelExtract(const ImageRect& rect, uint8_t* buffer) {
  checkRect(rect);
  if (m_stream == nullptr) fail(KX_STS_ImageCannotOpenFile);
  if (!m_stream->isOpen() && m_stream->open() != KX_STS_Success) fail(KX_STS_ImageCannotOpenFile);
  const uint64_t cols = uint64_t(rect.numCols());
  const uint64_t rows = uint64_t(rect.numRows());
  const uint64_t plane = cols * rows;
  const uint32_t bands = m_numBands;
  try {
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[cols * bands]);
    if (row == nullptr) fail(KX_STS_OutOfMemory);
    // In clipped mode pixels outside the quadrangle are not written later, so they keep this fill,
    // or the caller's bytes when filling is off.
    if (m_clip && m_fillOutside) std::memset(buffer, m_fillValue, plane * bands);

    auto readRun = [&](int64_t rasterRow, int64_t rasterCol, uint64_t count, uint64_t outRow, uint64_t outCol) {
      // Raster row 2, column 10 with 3 bands, 5000 samples and a keyword header lies at 15000 + 3
      // * (10 + 10000) = 45030.
      const uint64_t offset = headerBytes() + uint64_t(bands) * (uint64_t(rasterCol) + uint64_t(m_samples) * uint64_t(rasterRow));
      if (m_stream->seek(int64_t(offset), KX_IO_SEEK_START) != KX_STS_Success) fail(KX_STS_ImageIOError);
      if (m_stream->read(row.get(), uint32_t(count * bands)) != count * bands) fail(KX_STS_ImageCannotReadFile);
      for (uint64_t c = 0; c < count; ++c)
        for (uint32_t b = 0; b < bands; ++b) buffer[b * plane + outRow * cols + outCol + c] = row[c * bands + b];
    };

    for (uint64_t i = 0; i < rows; ++i) {
      const int32_t r = rect.firstRow + int32_t(i);
      if (!m_clip) {
        readRun(r, rect.firstCol, cols, i, 0);
        continue;
      }
      // A row of the box outside the raster holds no pixels to read.
      const int64_t rasterRow = int64_t(r) + m_boxRow;
      if (rasterRow < 0 || rasterRow >= m_lines) continue;
      int32_t first = 0, last = 0;
      getQuadSpan(r, first, last);
      int64_t start = std::max<int64_t>(first, rect.firstCol);
      int64_t end = std::min<int64_t>(last, rect.lastCol);
      // Nor do box columns beyond the raster's edges.
      start = std::max<int64_t>(start, -int64_t(m_boxCol));
      end = std::min<int64_t>(end, int64_t(m_samples) - 1 - m_boxCol);
      if (start > end) continue;
      readRun(rasterRow, start + m_boxCol, uint64_t(end - start + 1), i, uint64_t(start - rect.firstCol));
    }
  } catch (...) {
    // Closes the stream before passing the error on, so the next call starts by opening it again.
    m_stream->close();
    throw;
  }
  m_stream->close();
}

void DOQImage::getMetadata(KXIMetadataDatabase& db) {
  // Quadrangle name and quadrant become part of the record names, which keeps the records of
  // different quads apart in one database.
  const std::string suffix = std::string(m_quadName) + ":" + m_quadrant;
  const double rect[8] = {m_neX, m_neY, m_nwX, m_nwY, m_seX, m_seY, m_swX, m_swY};
  const std::string rectName = std::string(KXIMetadataUtils::lookupName(301)) + suffix;
  const std::string commentName = std::string(KXIMetadataUtils::lookupName(300)) + suffix;
  char comment[256];
  std::snprintf(comment, sizeof comment, "Nation:%s, State:%s, Imagery date:%2d/%2d/%4d", m_nations[0],
                m_states[0], int(m_month), int(m_day), int(m_year));
  KXIMetadataEditor editor(db);
  // Stops at the first record that cannot be stored and reports one common status, whatever the
  // editor returned.
  if (editor.set_double(rectName.c_str(), rect, 8) != KX_STS_Success ||
      editor.set_string(commentName.c_str(), comment) != KX_STS_Success ||
      editor.set_pcs(uint16_t(m_pcs)) != KX_STS_Success || editor.set_datum(m_datum) != KX_STS_Success ||
      editor.set_units(m_units) != KX_STS_Success)
    fail(KX_STS_ImageMetadataError);
}

// Builds at most one run of columns per scene row, counted from the scene's left edge. Rows
// without a visible pixel get no run. Without clipping each run spans the full scene width.
KX_STATUS DOQImage::getMask(const KXIScene& scene, KXIMask& mask) {
  const int32_t numRows = scene.getNumRows();
  KX_STATUS status = mask.init(numRows > 0 ? uint32_t(numRows) : 0);
  if (status != KX_STS_Success) return status;
  int ulCol = 0, ulRow = 0, lrCol = 0, lrRow = 0;
  scene.getPoints(ulCol, ulRow, lrCol, lrRow);
  const double mag = scene.getMag();
  for (int32_t i = 0; i < numRows; ++i) {
    int64_t first = 0, last = int64_t(lrCol) - ulCol;
    if (m_clip) {
      int32_t boxRow = 0;
      // Dividing by the magnification leads back to a box row: scene row 13 at 0.5 is box row 26.
      if (!toInt32((ulRow + i) / mag, boxRow)) continue;
      int32_t f = 0, l = 0;
      getQuadSpan(boxRow, f, l);
      double ff = f, ll = l;
      if (mag != 1.0) {
        // Rounds outwards so that scaling does not lose edge pixels: columns 63 to 99 at 0.5
        // become 31 to 50.
        ff = std::floor(ff * mag);
        ll = std::ceil(ll * mag);
      }
      first = std::max<int64_t>(int64_t(ff), ulCol) - ulCol;
      last = std::min<int64_t>(int64_t(ll), lrCol) - ulCol;
    }
    if (first > last) continue;
    KXIMask::Row* row = KXIMask::Row::alloc(1);
    if (row == nullptr) return KX_STS_OutOfMemory;
    row->head()->start = int32_t(first);
    row->head()->end = int32_t(last);
    mask.setRow(uint32_t(i), row);
  }
  return KX_STS_Success;
}

KX_STATUS DOQImage::getArea(const KXIScene& scene, double& area) {
  KXIMask mask;
  const KX_STATUS status = getMask(scene, mask);
  // The area is written only when the mask could be built.
  if (status == KX_STS_Success) area = mask.getArea();
  return status;
}

// Projects the image's first position and the one a full width and height further on into the
// scene, then intersects the result with the scene's bounds.
KX_STATUS DOQImage::getBBoxScene(const KXIScene& scene, KXIScene& bbox) const {
  if (m_detailedGeometry == nullptr) return KX_STS_BadCallingContext;
  const KXIGeoCoord& geo = *m_detailedGeometry;
  const double mag = scene.getMag();
  double c0 = 0, r0 = 0, c1 = 0, r1 = 0;
  KX_STATUS status = geo.geoToPixel(geo.getX(), geo.getY(), mag, c0, r0);
  if (status == KX_STS_Success)
    status = geo.geoToPixel(geo.getX() + m_width * geo.getXRes(), geo.getY() + double(m_height) * geo.getYRes(), mag,
                            c1, r1);
  if (status != KX_STS_Success) return status;
  int ulCol = 0, ulRow = 0, lrCol = 0, lrRow = 0;
  scene.getPoints(ulCol, ulRow, lrCol, lrRow);
  const double x0 = std::max(std::floor(c0), double(ulCol)), x1 = std::min(std::ceil(c1), double(lrCol));
  const double y0 = std::max(std::floor(r0), double(ulRow)), y1 = std::min(std::ceil(r1), double(lrRow));
  // Without overlap the result has zero columns and rows. Otherwise both ends count, hence the +
  // 1: 10 to 19 makes 10 columns.
  if (x0 > x1 || y0 > y1) bbox = KXIScene(0.0, 1.0, 0.0, 0.0, mag);
  else bbox = KXIScene(x0, y0, x1 - x0 + 1, y1 - y0 + 1, mag);
  return KX_STS_Success;
}

const char* DOQImage::getName() const { return m_stream != nullptr ? m_stream->getID() : nullptr; }

// ---- DOQImageReader -----------------------------------------------------------------

DOQImageReader* DOQImageReader::create() { return new (std::nothrow) DOQImageReader(); }

KX_STATUS DOQImageReader::initialize(const KXFileSpec& spec, bool clip, bool useWorldFile) {
  DOQImage* image = new (std::nothrow) DOQImage();
  if (image == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = guardImageInit([&] { return image->initialize(spec, clip); });
  if (status != KX_STS_Success) {
    // The image has not been handed to setImage yet, so this method has to release it.
    image->release();
    return status;
  }
  if (clip) image->setClipValue(0);
  setImage(image);
  return init(spec, useWorldFile);
}

// The cast holds because initialize sets a DOQImage and nothing else.
KXIMaskSource* DOQImageReader::getMask() const { return static_cast<DOQImage*>(getImage()); }

}  // namespace Kestrimond
