/*
 * Checks how status codes become messages, first as raw table texts and then as full messages
 * built from a stack of frames. A frame is opened by pushBegin, takes arguments until pushEnd and
 * may get a context string from pushContext. getLastStatusString uses the top frame if its code
 * matches, fills the placeholders, adds the code in brackets and the context in parentheses, and
 * removes the frame. Other tests read a frame by hand through the pop calls. The stack is shared
 * state that initialize creates and terminate frees, so the fixture does both around each of its
 * tests.
 */
#include "support/kx_utilStatusData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

// One row covers the codes from first to last, so 7006 to 7008 with "internal image error" stands
// for three checks. A single code has first equal to last.
struct RawRun {
  int32_t first;
  int32_t last;  // inclusive; every code of the run has the text
  // Compared character by character, with placeholders such as %F or %d still unfilled, because
  // the raw lookup takes no arguments.
  const char* text;
};

// Every code the system raises, with its exact text.
const RawRun kRaisedRows[] = {
    // General
    {0, 0, "Success"},
    {1, 1, "Failure"},
    {3, 3, "bad function parameter"},
    {4, 4, "bad calling context"},
    {5, 5, "3rd-party library error"},
    {6, 6, "unreachable code"},
    {7, 7, "NULL pointer dereferenced"},
    {8, 8, "out of memory"},
    {9, 9, "not implemented"},
    // Format kernel
    {2001, 2001, "zorbel read error"},
    {2002, 2002, "zorbel write error"},
    {2004, 2004, "zorbel IO error"},
    {2005, 2005, "zorbel format error"},
    {2006, 2006, "zorbel bad version"},
    {2009, 2009, "zorbel bad argument"},
    {2010, 2010, "zorbel bad context"},
    {2011, 2011, "zorbel security error"},
    {2012, 2012, "zorbel out of memory"},
    {2014, 2014, "zorbel NOTREACHED"},
    {2015, 2015, "zorbel status invalid"},
    {2020, 2020, "zorbel integer overflow"},
    {2024, 2024, "zorbel floating point image quantization values will overflow"},
    {2025, 2025, "zorbel db object needs rewrite"},
    {2026, 2026, "zorbel bad band selection"},
    {2027, 2027, "bad number of levels"},
    {2028, 2028, "corrupt file"},
    // Utilities
    {3001, 3001, "NULL pointer dereferenced"},
    {3010, 3010, "critical section initialization failure"},
    {3021, 3021, "mutex lock error"},
    {3022, 3022, "mutex unlock error"},
    {3030, 3030, "delete error"},
    {3031, 3031, "move error"},
    {3032, 3032, "createdir error"},
    {3033, 3033, "invalid filespec error"},
    {3035, 3035, "The file was not found"},
    {3037, 3037, "mktemp error"},
    {3050, 3050, "Invalid protocol"},
    {3070, 3070, "StatusData initialization error"},
    // Image locks
    {4005, 4005, "can't unlock a locked image without a key"},
    {4006, 4006, "key is valid but doesn't match image's lock"},
    {4009, 4009, "key is invalid (violates definition of key)"},
    {4011, 4011, "can't unlock without a key provider"},
    {4012, 4012, "UNLOCK_WRONG_KEY with KeyProvider specific msg"},
    {4100, 4100, "Internal error"},
    // Older image readers
    {7004, 7004, "color scheme incorrect"},
    {7005, 7005, "incorrect number of bands"},
    {7006, 7008, "internal image error"},
    {7011, 7011, "image IO error"},
    {7012, 7012, "cannot open file - %F"},
    {7014, 7014, "cannot read file"},
    {7015, 7015, "error creating metadata"},
    {7110, 7110, "BBB incorrect layout"},
    {7130, 7131, "internal DOQ error"},
    {7132, 7132, "unsupported geo coordinates"},
    {7133, 7133, "unsupported coordinate system - %d"},
    {7134, 7134, "DOQ error - SE north of NE"},
    {7135, 7135, "DOQ error - SW north of NW"},
    {7136, 7136, "DOQ error - NW east of NE"},
    {7137, 7137, "DOQ error - SW east of SE"},
    {7138, 7138, "DOQ error - Puerto Rico"},
    {7139, 7139, "DOQ error - unknown datum header"},
    {7140, 7140, "DOQ error - unknown unit header"},
    {7141, 7141, "internal DOQ error"},
    {7142, 7142, "DOQ read error"},
    {7143, 7143, "DOQ error - unknown datum %s"},
    {7144, 7144, "unsupported DOQ horizontal coordinate"},
    {7150, 7150, "DOQ unsupported datum SPCS"},
    {7151, 7151, "error in DOQ SPCS zone, %d"},
    {7152, 7152, "DOQ error - NAD27 SPCS Louisiana"},
    {7153, 7153, "DOQ error - NAD27 SPCS MichiganEast"},
    {7154, 7154, "DOQ error - NAD27 SPCS MichiganCentral"},
    {7155, 7155, "DOQ error - NAD27 SPCS MichiganWest"},
    {7156, 7156, "DOQ error - not grayscale or RGB"},
    {7251, 7251, "JPEG: unknown colorspace"},
    {7252, 7252, "JPEG: internal error - %s"},
    {7270, 7270, "LAN: datatype unsupported"},
    {7271, 7271, "LAN: two-band images not supported"},
    {7272, 7272, "LAN: internal error"},
    {7273, 7273, "LAN: invalid number of bands"},
    {7310, 7310, "RAS: internal error"},
    {7311, 7311, "RAS: invalid depth - %d"},
    {7312, 7312, "RAS: invalid byte encoding"},
    {7313, 7313, "BRAS: invalid TIFF"},
    {7314, 7314, "RAS: invalid IFF"},
    {7315, 7316, "RAS: internal error"},
    {7317, 7317, "RAS: invalid color map"},
    {7318, 7318, "RAS: internal error"},
    {7319, 7319, "RAS: invalid color depth"},
    {7320, 7321, "RAS: internal error"},
    {7339, 7339, "TIFF: unsupported format - colorspace"},
    {7340, 7340, "TIFF: unsupported format - planar configuration %d"},
    {7341, 7341, "TIFF: unsupported format - bits per sample"},
    {7346, 7346, "TIFF: internal error"},
    {7349, 7349, "TIFF: internal error - %s"},
    // ZG2 decoder
    {8001, 8001, "zg2d internal error"},
    {8008, 8009, "zg2d internal error"},
    {8011, 8018, "zg2d internal error"},
    {8021, 8021, "zg2d internal error"},
    {8022, 8022, "Error decoding image"},
    {8023, 8028, "zg2d internal error"},
    {8040, 8040, "Interrupt"},
    {8101, 8101, "zg2 read error"},
    {8102, 8102, "zg2 write error"},
    {8103, 8103, "zg2 i/o error"},
    {8104, 8104, "not a ZG2 file"},
    {8105, 8105, "unsupported version of zg2"},
    {8106, 8106, "bad zg2 file marker"},
    {8108, 8108, "blocksize too small"},
    {8109, 8109, "binCount too large"},
    {8110, 8110, "binCount too small"},
    {8113, 8113, "zg2 out of memory"},
    {8114, 8114, "zg2 internal error: unknown exception"},
    {8116, 8116, "level is larger than the number of levels in image"},
    {8117, 8117, "support is larger than the image"},
    {8118, 8118, "bad color space conversion"},
    // ZG2 encoder
    {9014, 9014, "zg2 mem alloc error"},
    {9211, 9211, "memory allocation error"},
    // Core
    {50001, 50001, "unsupported datatype"},
    {50002, 50002, "requested operation not supported"},
    {50003, 50003, "invalid argument to function"},
    {50004, 50004, "error opening file"},
    {50005, 50005, "error writing file"},
    {50006, 50006, "error reading file"},
    {50008, 50008, "memory allocation failed"},
    {50010, 50010, "error in world file name"},
    {50011, 50011, "output target not specified"},
    {50012, 50012, "scene larger than 2GB"},
    {50013, 50013, "invalid or empty scene specified"},
    {50014, 50014, "specified scene out of range of image"},
    {50015, 50015, "scene magnification out of range"},
    {50016, 50016, "impedance mismatch - datatype"},
    {50017, 50017, "impedance mismatch - colorspace"},
    {50018, 50018, "impedance mismatch - number of bands"},
    {50019, 50019, "unsupported colorspace"},
    {50021, 50021, "datatype mismatch"},
    {50025, 50025, "actual size of raw image file not equal to expected size"},
    {50027, 50027, "specified scene size differs from buffer size"},
    {50028, 50028, "metadata format error"},
    {50029, 50029, "unexpected number of metadata values"},
    {50102, 50102, "incorrect BBB word length"},
    {50104, 50104, "unknown BBB image layout"},
    {50105, 50105, "incorrect BBB byte order"},
    {50106, 50106, "BBB missing NBANDS"},
    {50107, 50107, "BBB missing NCOLS"},
    {50108, 50108, "BBB missing NROWS"},
    {50109, 50109, "invalid BBB header format"},
    {50110, 50110, "BBB incorrect layout"},
    {50111, 50111, "BBB bad colorspace"},
    {50112, 50112, "area of interest (AOI) not rectangular"},
    {50114, 50114, "SVD took too many iterations"},
    {50115, 50115, "integer overflow"},
    // Image filters
    {50201, 50201, "unsupported datatype"},
    {50203, 50203, "invalid argument"},
    {50204, 50204, "unsupported datatype transform"},
    {50206, 50206, "incompatible X resolutions"},
    {50207, 50207, "incompatible Y resolutions"},
    {50208, 50208, "watermark too big"},
    {50216, 50216, "memory allocation failed"},
    {50217, 50217, "invalid dynamic range"},
    {50230, 50230, "bad format or syntax error of band string"},
    {50231, 50231, "illegal band number"},
    {50232, 50232, "invalid or empty scene specified"},
    // Image readers
    {50301, 50301, "error constructing Image"},
    {50302, 50302, "unsupported datatype"},
    {50304, 50304, "error decoding Image"},
    {50307, 50307, "memory allocation failed"},
    {50310, 50310, "GDAL error [%s, %d]: %s"},
    {50312, 50312, "unsupported colorspace"},
    {50313, 50313, "color table in multi-banded file"},
    {50314, 50314, "unsupported datatype"},
    {50315, 50315, "multiple datatypes"},
    {50316, 50316, "missing geospatial transform"},
    // Image writers
    {50401, 50401, "Cannot write to file %F"},
    {50402, 50402, "unsupported colorspace"},
    {50403, 50403, "unsupported datatype"},
    {50404, 50404, "memory allocation failed"},
    {50410, 50410, "TIFF: field info not set"},
    {50411, 50411, "TIFF: library error - %s"},
    {50413, 50413, "TIFF: unsupported output format"},
    {50414, 50414, "TIFF: write data failed"},
    {50416, 50416, "TIFF: metadata error"},
    {50417, 50417, "TIFF: Resulting tiff file is too large: > 4GB"},
    {50440, 50440, "BBB: cannot write to file"},
    {50450, 50450, "BMP: cannot write to file"},
    {50460, 50460, "JPEG error: %s"},
    // Metadata
    {50501, 50501, "internal error"},
    {50502, 50502, "unsupported datatype"},
    {50503, 50503, "tag not found"},
    {50504, 50504, "duplicate tag"},
    {50505, 50505, "internal error - from old Metadata"},
    {50507, 50507, "bad format for given tag"},
    // Zorbel readers
    {50601, 50601, "unsupported colorspace"},
    {50602, 50602, "unsupported datatype"},
    {50603, 50603, "invalid memory model"},
    {50605, 50605, "error reading metadata"},
    {50607, 50607, "invalid zorbel file format"},
    {50608, 50608, "zbllet init error"},
    {50612, 50612, "unknown tile image format"},
    {50613, 50613, "can't open file: %F"},
    {50614, 50614, "unsupported Zorbel file version"},
    {50617, 50617, "Zorbel file contains LiDAR data"},
    // Zorbel writers
    {50703, 50703, "invalid number of levels parameter"},
    {50704, 50704, "invalid target filesize parameter"},
    {50706, 50706, "invalid block size parameter"},
    {50707, 50707, "invalid MSE parameter"},
    {50708, 50708, "invalid optimizer type parameter"},
    {50709, 50709, "invalid frequency balance parameter"},
    {50710, 50710, "invalid weight parameter"},
    {50711, 50711, "invalid k-weight parameter"},
    {50712, 50712, "invalid sharpness parameter"},
    {50713, 50713, "invalid temp stream parameter"},
    {50716, 50716, "internal metadata error"},
    {50717, 50717, "error opening input file"},
    {50718, 50718, "error opening output file"},
    {50724, 50724, "cannot remove that many levels"},
    {50725, 50725, "bad crop scene"},
    {50726, 50726, "bad aoi scene"},
    {50728, 50728, "bad aoi mask"},
    {50730, 50730, "bad number of band groups"},
    {50731, 50731, "bad band group map"},
    {50733, 50733, "floating point quantization missing"},
    {50734, 50734, "floating point quantization values will overflow"},
    // Tool applications
    {50801, 50801, "bad image format"},
    {50802, 50802, "error opening AUX file"},
    {50803, 50803, "error reading AUX file"},
    {50804, 50804, "unsupported color"},
    {50806, 50806, "error decoding image"},
    {50808, 50808, "bad cropping region"},
    {50809, 50809, "cannot mosaic AUX files"},
    {50811, 50811, "malformed AUX file"},
    {50815, 50815, "failed to parse the \"per-band group compression ratio\" specification string"},
    {50818, 50818, "invalid band range (starting index must be strictly less than the ending index)"},
    {50819, 50819, "failed to parse band selection specification string"},
    // JPEG 2000
    {50901, 50901, "JP2: cannot write to file %F"},
    {50902, 50902, "JP2: unsupported colorspace"},
    {50903, 50903, "JP2: unsupported datatype"},
    {50904, 50904, "JP2: internal error"},
    {50905, 50905, "JP2: internal error (%s)"},
    {50906, 50906, "JP2: invalid region"},
    {50910, 50910, "JP2: error reading metadata"},
    {50911, 50911, "JP2: uuid not found"},
    {50912, 50912, "JP2: bad precision value"},
    {50915, 50915, "JP2: bad quality layers value"},
    {50917, 50917, "JP2: bad tile size value (limit of 65535 tiles)"},
    {50919, 50919, "JP2: bad precincts values"},
    {50920, 50920, "JP2: bad progression order"},
    {50921, 50921, "JP2: bad codeblock value"},
    {50922, 50922, "JP2: bad tile part value"},
    {50923, 50923, "JP2: base image components differ from alpha component"},
    {50926, 50926, "JP2: band sizes/shapes are irregular"},
    {50927, 50927, "JP2: unsupported profile version"},
    {50928, 50928, "JP2: error reading profile"},
    {50930, 50930, "JP2: bad data/argument in profile"},
    {50931, 50931, "JP2: error opening profile"},
    {50940, 50942, "JP2: internal error"},
    {50943, 50943, "JP2: invalid scene for ROI encoding"},
    {50945, 50946, "JP2: internal error processing ROI"},
    {50950, 50950, "JP2: file not found"},
    {50951, 50951, "JP2: error reading file"},
    {50952, 50952, "JP2: not valid JPEG 2000 file"},
    {50953, 50953, "JP2: attempted second decode with isPersistent==false"},
    {50954, 50954, "JP2: invalid codestream (image number)"},
    {50955, 50955, "The application did not identify itself"},
    {50980, 50980, "JP2: internal error 1"},
    {50981, 50981, "JP2: internal error 2"},
    {50982, 50982, "JP2: internal error 3"},
    {50983, 50983, "JP2: internal error 4"},
    // NITF
    {51201, 51201, "unsupported datatype"},
    {51202, 51202, "unsupported colorspace"},
    {51203, 51203, "error opening file"},
    {51204, 51204, "error reading file"},
    {51205, 51205, "LUTs unsupported"},
    {51206, 51206, "invalid image segment number"},
    {51207, 51207, "memory allocation failed"},
    {51210, 51210, "file is not valid NITF 2.1 (2500C) file"},
    {51211, 51211, "encrypted NITF not supported"},
    {51212, 51212, "NITF STREAMING extension not supported"},
    {51213, 51213, "NITF v1.1 not supported"},
    {51214, 51214, "NITF image format (IC) not supported"},
    {51215, 51215, "NITF bilevel image format not supported"},
    {51216, 51216, "NITF JPEG image format not supported"},
    {51217, 51217, "NITF VQ image format not supported"},
    {51218, 51218, "NITF lossless JPEG image format not supported"},
    {51219, 51219, "NITF downsampled JPEG image format not supported"},
    {51220, 51220, "Graphic segment version unsupported"},
    {51222, 51222, "error parsing JPEG segment"},
    {51223, 51223, "badly formed string"},
    {51225, 51225, "PJUST=L not supported"},
    {51230, 51230, "error duplicating stream"},
    // Geo metadata
    {51301, 51301, "bad TIFF IFD read"},
    {51302, 51302, "bad TIFF IFD write"},
    {51304, 51304, "invalid SRS"},
    {51305, 51305, "invalid DOQ metadata"},
    {51306, 51306, "GDAL_DATA not set"},
    {51307, 51307, "PROJSO not set"},
    {51308, 51308, "MGRS conversion error"},
    {51309, 51309, "unsupported IGEOLO setting"},
    {51310, 51310, "could not create coordinate transformer"},
    {51311, 51311, "coordinate reprojection error"},
    {51312, 51312, "invalid WKT"},
    // GML in JPEG 2000
    {51702, 51702, "GMLJP2: the file contains no coverages"},
    {51708, 51708, "Could not generate a gml coverage from geo information in the image"},
    {51709, 51709, "GMLJP2: Custom projections not supported"},
    // Byte streams
    {145003, 145003, "stream not initialized"},
    {145011, 145011, "invalid arguments"},
    {145012, 145012, "stream in invalid state"},
    {145013, 145013, "out of memory"},
    {145014, 145014, "stream operation interrupted, try again"},
};

// Walks each run with its last code included and compares the contents of the strings, not their
// addresses. The code is printed on failure because a run of several codes shares one text.
TEST(StatusStrings, EveryRaisedCodeHasItsExactText) {
  for (const RawRun& run : kRaisedRows)
    for (int32_t code = run.first; code <= run.last; ++code)
      EXPECT_STREQ(getRawStatusString(code), run.text) << "code " << code;
}

// A code without a text must give the fixed string "unknown status", not a null pointer or the
// text of a neighbouring code.
TEST(StatusStrings, CodesWithoutRowAreUnknown) {
  // Many of these sit in gaps right beside valid codes: 2 lies between 1 and 3, 3034 between 3033
  // and 3035, and 8010 between the runs 8008 to 8009 and 8011 to 8018. The negative code and the
  // two int32_t limits cover the ends of the range.
  for (int32_t code : {2, 10, 2000, 2003, 2999, 3034, 7000, 8010, 50000, 50099, 50100, 145000,
                       145999, 16001, -1, INT32_MAX, INT32_MIN}) {
    EXPECT_STREQ(getRawStatusString(code), "unknown status") << "code " << code;
  }
}

// Gives each test a fresh, empty stack, so frames left behind by one test can't change the
// messages of the next.
class StatusDataTest : public ::testing::Test {
protected:
  // A fatal failure here makes googletest skip the test body, so no test runs without a stack.
  void SetUp() override { ASSERT_EQ(KXUtilStatusData::initialize(), 0u); }
  void TearDown() override { KXUtilStatusData::terminate(); }
};

// Selects the push call that pushAll makes for an argument. Null stands apart from Text so that a
// case passes a null pointer on purpose.
enum class Arg { Text, Int32, Uint32, Double, Null };

// One argument of a frame. Text uses the text field, the three number kinds use number, and Null
// uses neither. Number entries in the case table write "" for text just to reach the third field.
struct Push {
  Arg kind;
  const char* text = nullptr;
  // A double represents every int32_t and uint32_t value exactly, so 4294967295 survives the cast
  // back in pushAll.
  double number = 0;
};

// Describes one frame and the whole message it must produce, including the code suffix and the
// context.
struct MessageCase {
  const char* name;
  int32_t code;
  std::vector<Push> pushes;
  const char* context;  // null: pushContext is not called
  const char* expected;
};

// Builds one frame in the order the stack expects: begin, arguments, end, then the optional
// context. The frame is left on top of the stack for the caller to consume.
void pushAll(const MessageCase& c) {
  // The table holds signed codes so that it can include -7. That case also shows that the code
  // survives this cast, since its message ends in [-7] and its frame is found and consumed.
  KXUtilStatusData::pushBegin(static_cast<KX_STATUS>(c.code));
  for (const Push& p : c.pushes) {
    switch (p.kind) {
      case Arg::Text: KXUtilStatusData::pushString(p.text); break;
      case Arg::Null: KXUtilStatusData::pushString(nullptr); break;
      case Arg::Int32: KXUtilStatusData::pushInt32(static_cast<int32_t>(p.number)); break;
      case Arg::Uint32: KXUtilStatusData::pushUint32(static_cast<uint32_t>(p.number)); break;
      case Arg::Double: KXUtilStatusData::pushDouble(p.number); break;
    }
  }
  KXUtilStatusData::pushEnd();
  // Tests the pointer and not the length, so the case with the context "" does reach pushContext.
  // That call must then store nothing, and no empty parentheses may appear in the message.
  if (c.context)
    KXUtilStatusData::pushContext(static_cast<KX_STATUS>(c.code), c.context);
}

// Arguments fill the placeholders from left to right, whatever letter follows the percent sign.
// For 50310 the pushes "CE_Failure" and 4 turn "GDAL error [%s, %d]: %s" into "GDAL error
// [CE_Failure, 4]: %s", as nothing is left for the third placeholder. Empty and null texts use up
// no placeholder: from "", "x", null and "7", the first gets x and the second gets 7. Inserted
// text is not scanned again, so "100%s%d%" comes out unchanged.
TEST_F(StatusDataTest, MessagesFillPlaceholdersSuffixAndContext) {
  // Codes 911 to 914 have texts of their own for the placeholder rules. In 914 doubles print with
  // six decimals, so 0.5 becomes 0.500000. In 913 the two spaces before the bracket are the text's
  // own last space, left after the percent sign is dropped, and the one that starts the suffix.
  const MessageCase cases[] = {
      {"path", 50613, {{Arg::Text, "/data/a.zbl"}}, nullptr,
       "can't open file: /data/a.zbl [50613]"},
      {"path and context", 50613, {{Arg::Text, "/data/a.zbl"}}, "a.zbl",
       "can't open file: /data/a.zbl [50613] (a.zbl)"},
      {"context only", 2012, {}, "a.zbl", "zorbel out of memory [2012] (a.zbl)"},
      {"empty context is not stored", 2012, {}, "", "zorbel out of memory [2012]"},
      {"surplus placeholder stays", 50310, {{Arg::Text, "CE_Failure"}, {Arg::Int32, "", 4}},
       nullptr, "GDAL error [CE_Failure, 4]: %s [50310]"},
      {"no argument at all", 7012, {}, nullptr, "cannot open file - %F [7012]"},
      {"surplus arguments are dropped", 7012, {{Arg::Text, "a"}, {Arg::Text, "b"}}, nullptr,
       "cannot open file - a [7012]"},
      {"empty and null texts are skipped", 50310,
       {{Arg::Text, ""}, {Arg::Text, "x"}, {Arg::Null}, {Arg::Text, "7"}}, nullptr,
       "GDAL error [x, 7]: %s [50310]"},
      {"arguments are never formats", 50613, {{Arg::Text, "100%s%d%"}}, nullptr,
       "can't open file: 100%s%d% [50613]"},
      {"the letter selects no conversion", 7133, {{Arg::Text, "abc"}}, nullptr,
       "unsupported coordinate system - abc [7133]"},
      {"numbers in push order", 914,
       {{Arg::Int32, "", -5}, {Arg::Uint32, "", 4294967295.0}, {Arg::Double, "", 0.5},
        {Arg::Text, "s"}, {Arg::Double, "", -2.25}},
       nullptr, "test: -5 4294967295 0.500000 s -2.250000 [914]"},
      {"double percent", 911, {}, nullptr, "test: 100% done [911]"},
      {"unknown letter copied alone", 912, {{Arg::Text, "unused"}}, nullptr, "test: xy [912]"},
      {"trailing percent dropped", 913, {}, nullptr, "test: trailing  [913]"},
      {"unknown code with frame", 99999, {{Arg::Text, "x"}}, "ctx", "unknown status [99999] (ctx)"},
      {"negative code", -7, {}, nullptr, "unknown status [-7]"},
  };
  for (const MessageCase& c : cases) {
    pushAll(c);
    // Building the message also takes the matching frame off the stack, which the popBegin below
    // relies on.
    EXPECT_STREQ(getLastStatusString(c.code), c.expected) << c.name;
    KX_STATUS top = 0;
    // This status from popBegin means that there is no frame. A frame left over here would stay
    // below those of the later cases.
    EXPECT_EQ(KXUtilStatusData::popBegin(top), KX_STS_StatusDataInitError)
        << c.name << ": the frame must be consumed";
  }
}

// Written out in fixed notation, -1e300 would need 309 characters: the sign, 301 digits, the point
// and six decimals. The text must stay below 64 characters and still read back as the same value,
// so large numbers need another notation with enough digits.
TEST_F(StatusDataTest, HugeDoubleArgumentStaysReadable) {
  KXUtilStatusData::pushBegin(910);
  KXUtilStatusData::pushDouble(-1e300);
  KXUtilStatusData::pushEnd();
  char* text = nullptr;
  // popString works here without a popBegin before it, because it takes the next argument of the
  // top frame.
  ASSERT_EQ(KXUtilStatusData::popString(text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_LT(std::strlen(text), 64u);
  EXPECT_DOUBLE_EQ(std::strtod(text, nullptr), -1e300) << text;
  // popString hands over an array that the caller owns and has to release with delete[].
  delete[] text;
}

// The limit covers the complete message, so the suffix and the context are cut as well once the
// argument has used up the room. The cases move the cut through the message: inside the argument,
// right after it, inside the code suffix, right after the suffix, inside the context, and finally
// to an exact fit.
TEST_F(StatusDataTest, MessageIsCutAt4095Characters) {
  const std::string prefix = "can't open file: ";  // 17 characters
  struct Case {
    size_t argLength;
    const char* context;
    // Holds just the part that still fits, so a cut can fall in the middle of the suffix or the
    // context.
    std::string tail;  // what follows prefix + argument
  };
  // The suffix " [50613]" has 8 characters and " (context)" has 10. With an argument of 4095 - 17
  // - 8 - 4 = 4066 characters, prefix, argument and suffix take 17 + 4066 + 8 = 4091, which leaves
  // 4 for " (co". With 4095 - 17 - 8 - 10 = 4060 the whole context fits and the message is exactly
  // 4095 long.
  const Case cases[] = {
      {5000, nullptr, ""},
      {4095 - 17, nullptr, ""},
      {4095 - 17 - 3, nullptr, " [5"},
      {4095 - 17 - 8, nullptr, " [50613]"},
      {4095 - 17 - 8 - 4, "context", " [50613] (co"},
      {4095 - 17 - 8 - 10, "context", " [50613] (context)"},
  };
  for (const Case& c : cases) {
    const std::string arg(c.argLength, 'a');
    KXUtilStatusData::pushBegin(50613);
    KXUtilStatusData::pushString(arg.c_str());
    KXUtilStatusData::pushEnd();
    if (c.context)
      KXUtilStatusData::pushContext(50613, c.context);
    const std::string message = getLastStatusString(50613);
    // The substr matters for the case of 5000 characters, where 17 + 5000 = 5017 is cut to 4095.
    // The other cases add up to 4095 already.
    const std::string expected = (prefix + arg + c.tail).substr(0, 4095);
    // Comparing the sizes first shows a wrong cut as two short numbers, before the comparison of
    // two strings of about 4000 characters.
    EXPECT_EQ(message.size(), expected.size()) << "argument length " << c.argLength;
    EXPECT_EQ(message, expected) << "argument length " << c.argLength;
  }
}

// With an empty stack the message is the raw text plus the code in brackets. Code 0 is treated
// like the others and gets its suffix too.
TEST_F(StatusDataTest, SuccessWithoutFrameGivesRawTextAndCode) {
  EXPECT_STREQ(getLastStatusString(0), "Success [0]");
  EXPECT_STREQ(getLastStatusString(2012), "zorbel out of memory [2012]");
}

// The raw lookup gives the fallback text alone, while the full message still shows the number, so
// an unknown code can be identified from it.
TEST_F(StatusDataTest, UnknownCodeGivesUnknownStatus) {
  EXPECT_STREQ(getRawStatusString(123456789), "unknown status");
  EXPECT_STREQ(getLastStatusString(123456789), "unknown status [123456789]");
}

TEST_F(StatusDataTest, ContextOnEmptyStackCreatesFrameOfThatCode) {
  // No pushBegin came before, so pushContext has to create a frame for code 8 itself. The second
  // message below lacks the context because the first one consumed that frame.
  KXUtilStatusData::pushContext(8, "a.zbl");
  EXPECT_STREQ(getLastStatusString(8), "out of memory [8] (a.zbl)");
  // The frame was consumed.
  EXPECT_STREQ(getLastStatusString(8), "out of memory [8]");
}

// pushContext writes to the frame on top even if its own code differs, and a later context
// overwrites an earlier one. Code 1 therefore never gets a frame here, and "second" shows up in
// the message for 50613.
TEST_F(StatusDataTest, ContextReplacesTheTopFramesWhateverItsCode) {
  KXUtilStatusData::pushBegin(50613);
  KXUtilStatusData::pushString("/x");
  KXUtilStatusData::pushEnd();
  KXUtilStatusData::pushContext(1, "first");
  KXUtilStatusData::pushContext(1, "second");
  KXUtilStatusData::pushContext(1, nullptr);  // not stored: "second" stays
  // The top frame belongs to 50613, so code 1 prints without a context and the frame stays in
  // place for the next line.
  EXPECT_STREQ(getLastStatusString(1), "Failure [1]");
  EXPECT_STREQ(getLastStatusString(50613), "can't open file: /x [50613] (second)");
}

// Asking for a code that doesn't match the top frame must not consume that frame. Otherwise a
// query for 1 would lose the context stored for 3.
TEST_F(StatusDataTest, FrameOfOtherCodeStaysOnTheStack) {
  KXUtilStatusData::pushBegin(3);
  KXUtilStatusData::pushEnd();
  KXUtilStatusData::pushContext(3, "ctx");
  EXPECT_STREQ(getLastStatusString(1), "Failure [1]");
  EXPECT_STREQ(getLastStatusString(3), "bad function parameter [3] (ctx)");
}

// Only the top frame is compared with the requested code; the frames below it are not searched.
// Once the message for 50004 has removed its frame, the one for 7012 is on top and its argument
// "inner" can be used.
TEST_F(StatusDataTest, InnerFramesWaitBelowTheNewestOne) {
  KXUtilStatusData::pushBegin(7012);
  KXUtilStatusData::pushString("inner");
  KXUtilStatusData::pushEnd();
  KXUtilStatusData::pushBegin(50004);
  KXUtilStatusData::pushEnd();
  // The inner frame is not the newest one: its code prints without its argument.
  EXPECT_STREQ(getLastStatusString(7012), "cannot open file - %F [7012]");
  EXPECT_STREQ(getLastStatusString(50004), "error opening file [50004]");
  EXPECT_STREQ(getLastStatusString(7012), "cannot open file - inner [7012]");
}

// Reads a frame by hand: popBegin and popContext look at it without removing it, popString takes
// one argument per call, and popEnd drops the frame. The last pushed frame comes off first, but
// arguments inside a frame come out in the order they were pushed.
TEST_F(StatusDataTest, PopsHandOverArgumentsInPushOrder) {
  KXUtilStatusData::pushBegin(50310);
  KXUtilStatusData::pushString("one");
  KXUtilStatusData::pushInt32(2);
  KXUtilStatusData::pushEnd();

  KX_STATUS code = 0;
  EXPECT_EQ(KXUtilStatusData::popBegin(code), 0u);
  EXPECT_EQ(code, 50310u);
  // Starts as a non-null value so that the check below proves popContext wrote null for a frame
  // without a context.
  const char* context = "unset";
  EXPECT_EQ(KXUtilStatusData::popContext(context), 0u);
  EXPECT_EQ(context, nullptr);
  // The integer 2 comes back as the text "2": popString returns numbers in text form too.
  for (const char* expected : {"one", "2"}) {
    char* text = nullptr;
    ASSERT_EQ(KXUtilStatusData::popString(text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, expected);
    delete[] text;
  }
  // A non-null start value, never dereferenced, shows that popString sets the pointer to null when
  // the arguments have run out. It then returns 1, which differs from the status for a missing
  // frame.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(KXUtilStatusData::popString(text), 1u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KXUtilStatusData::popEnd(), 0u);
  // The first popEnd removed the only frame, so the second one finds an empty stack and reports
  // it.
  EXPECT_EQ(KXUtilStatusData::popEnd(), KX_STS_StatusDataInitError);
}

// A repeated initialize must keep the existing stack, since the frame for code 1 is still found
// afterwards. clear removes the frames but not the stack, so isActive stays true and new frames
// can be pushed.
TEST_F(StatusDataTest, SecondInitializeKeepsFramesAndClearEmptiesTheStack) {
  KXUtilStatusData::pushBegin(1);
  ASSERT_EQ(KXUtilStatusData::initialize(), 0u);
  KX_STATUS code = 0;
  EXPECT_EQ(KXUtilStatusData::popBegin(code), 0u);
  EXPECT_EQ(code, 1u);
  KXUtilStatusData::clear();
  EXPECT_TRUE(KXUtilStatusData::isActive());
  EXPECT_EQ(KXUtilStatusData::popBegin(code), KX_STS_StatusDataInitError);
  // With no frame to hold it the text is dropped, not kept for the next frame. The message for 910
  // proves it, as its %s stays unfilled.
  KXUtilStatusData::pushString("no frame: ignored");
  KXUtilStatusData::pushBegin(910);
  EXPECT_STREQ(getLastStatusString(910), "test: %s [910]");
}

TEST(StatusDataNoStack, PopsFailAndPushesAreIgnored) {
  // Removes a stack that an earlier test may have left. The test doesn't use the fixture, because
  // SetUp would create the stack that has to be absent here.
  KXUtilStatusData::terminate();
  EXPECT_FALSE(KXUtilStatusData::isActive());
  KXUtilStatusData::pushBegin(910);
  KXUtilStatusData::pushString("x");
  KXUtilStatusData::pushContext(910, "ctx");
  KX_STATUS code = 0;
  char* text = nullptr;
  const char* context = nullptr;
  // Without a stack the pops return the same status as for an empty one, so a caller can't tell
  // the two apart by it and needs isActive.
  EXPECT_EQ(KXUtilStatusData::popBegin(code), KX_STS_StatusDataInitError);
  EXPECT_EQ(KXUtilStatusData::popString(text), KX_STS_StatusDataInitError);
  EXPECT_EQ(KXUtilStatusData::popContext(context), KX_STS_StatusDataInitError);
  EXPECT_EQ(KXUtilStatusData::popEnd(), KX_STS_StatusDataInitError);
  // Messages still work without a stack: the raw text and the code are printed, and the argument
  // and context pushed above are gone.
  EXPECT_STREQ(getLastStatusString(910), "test: %s [910]");
}

// The free functions act on the same stack as the class, which isActive confirms after each call.
// The frame pushed in between is freed together with the stack, so "kept" must not appear in the
// last message.
TEST(StatusDataNoStack, CStyleEntryPointsCreateAndFreeTheStack) {
  ASSERT_EQ(initializeStatusStrings(), 0u);
  EXPECT_TRUE(KXUtilStatusData::isActive());
  KXUtilStatusData::pushBegin(910);
  KXUtilStatusData::pushString("kept");
  terminateStatusStrings();
  EXPECT_FALSE(KXUtilStatusData::isActive());
  EXPECT_STREQ(getLastStatusString(910), "test: %s [910]");
}

}  // namespace
