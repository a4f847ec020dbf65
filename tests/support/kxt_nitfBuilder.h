// NITF 2.0, NITF 2.1 and NSIF files for fixtures, written from a description: every
// segment kind, TRE areas, LUTs, every IMODE, blocking, masks with pad codes, and image
// data raw, JPEG (8- or 12-bit) or given verbatim. Each header is built as a list of
// named fields, so a test can replace any field's text ("IM1.NBANDS", "FH.NUMI",
// "FH.LI001") and knows where every field ends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxt {

enum class NitfVersion { V20, V21, NSIF };

// tag (padded to 6) + five-digit length + data.
std::string nitfTre(const std::string& tag, const std::string& data);
// text padded with blanks (or cut) to n characters.
std::string nitfPad(const std::string& text, size_t n);

struct NitfImage {
  int rows = 20, cols = 30, bands = 1;
  std::string pvtype = "INT";  // INT, SI or R
  int nbpp = 8, abpp = 8;
  std::string irep = "MONO", icat = "VIS";
  // Per band; empty: "R", "G", "B" for three RGB bands, "M" for MONO, else blank.
  std::vector<std::string> irepband;
  // Per band: the lookup tables (each NELUT bytes).
  std::vector<std::vector<std::string>> luts;
  std::string ic = "NC";
  std::string comrat = "    ";
  std::string imode = "B";
  int nbpr = 1, nbpc = 1;
  int nppbh = 0, nppbv = 0;  // 0: the image's width or height
  std::string pjust = "R";
  std::string icords = " ", igeolo;
  std::vector<std::string> comments;
  std::string iid1 = "IMAGE0001", idatim = "20240102030405", tgtid, iid2 = "A test image", isorce;
  std::string sclas = "U";
  int ilocRow = 0, ilocCol = 0;
  std::string imag = "1.0 ";
  std::string udid, ixshd;  // TRE areas (TREs back to back)
  int udofl = 0, ixsofl = 0;
  // Samples band by band, row by row; empty: nitfPattern.
  std::vector<double> samples;
  // Masked IC (NM, M3, M8): block entries left out, BMR and TMR written, pad code.
  std::vector<uint64_t> absentBlocks;
  bool writeBMR = true, writeTMR = false;
  int padBits = 0;
  uint64_t padValue = 0;
  // JPEG blocks: quality and the component numbering (-1: libjpeg's 1, 2, 3).
  int jpegQuality = 95, componentIdBase = -1, restartRows = 0;
  // The data part verbatim instead of the encoding of the samples.
  std::optional<std::string> data;
};

struct NitfSegment {
  NitfSegment(std::string id = "", std::string data = "", std::string extra = "", int desItem = 0,
              std::string desOverflow = "UDID  ")
      : id(std::move(id)), data(std::move(data)), extra(std::move(extra)), desItem(desItem),
        desOverflow(std::move(desOverflow)) {}
  std::string id;     // graphic id, LID, TEXTID, DESID or RESID
  std::string data;   // the data part
  std::string extra;  // second TRE area of graphics, labels and texts
  int desItem;        // overflow DES: the segment number of the header it serves
  std::string desOverflow;
};

struct NitfFile {
  NitfVersion version = NitfVersion::V21;
  std::string ftitle = "Kestrimond test file", oname = "Tester", ophone = "555 0100";
  std::string ostaid = "KXTEST", fdt = "20240102030405";
  std::string sclas = "U";
  bool longSecurity20 = false;  // 2.0: downgrade 999998 and a 40-character event
  uint8_t fbkgc[3] = {0, 0, 0};
  std::string udhd, xhd;
  int udhofl = 0, xhdlofl = 0;
  std::vector<NitfImage> images;
  std::vector<NitfSegment> graphics, labels, texts, des, res;
  // Field texts replaced after everything else is built, by "<part>.<FIELD>" with
  // parts FH, IM1, SY1, LA1, TE1, DE1, RE1 ... (per-band fields end in the band number).
  std::map<std::string, std::string> overrides;
};

struct NitfBytes {
  std::string bytes;
  // Offsets at which a field ends, in file order.
  std::vector<size_t> fieldEnds;
};

NitfBytes buildNitf(const NitfFile& file);
// Writes buildNitf's bytes; throws std::runtime_error when the file cannot be written.
void writeNitf(const std::string& path, const NitfFile& file);

// The image's samples band by band (its own or the pattern), as the reader must give them.
std::vector<double> nitfSamples(const NitfImage& image);
// A pattern within the range of the image's type and ABPP.
double nitfPattern(const NitfImage& image, int band, int row, int col);

}  // namespace kxt
