/*
 * Lays out a complete NITF or NSIF file in memory and can write it to disk. buildNitf makes one
 * Fields list and one data string for each segment, applies the caller's overrides to those
 * headers, and only then builds the file header, because that header records the sizes of
 * everything after it. Pixel data starts as doubles from nitfSamples and goes through raw, JPEG or
 * JPEG 2000 coding, with a mask table in front when the IC code asks for one. Fields are written
 * in the order they were added, so the order of the calls is the file layout.
 */
#include "support/kxt_nitfBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/kxt_jpegWriter.h"
#include "support/kxt_openjpeg.h"

namespace kxt {

namespace {

// Zero-pads to at least width characters. The width is a minimum, so a larger value is not cut:
// digits(7, 3) gives "007", but digits(1234, 3) gives "1234" and moves every field after it.
std::string digits(int64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

// One header as named fields.
class Fields {
public:
  // The part name, such as "IM1", is the prefix that override keys must carry before the dot.
  explicit Fields(std::string part) : m_part(std::move(part)) {}
  // Takes the text as it is, without padding or cutting, so the caller must supply the exact
  // width. Binary values and TRE data go in this way.
  void add(const std::string& name, const std::string& text) { m_fields.push_back({name, text}); }
  void text(const std::string& name, const std::string& value, size_t width) { add(name, nitfPad(value, width)); }
  void number(const std::string& name, int64_t value, int width) { add(name, digits(value, width)); }
  // The new text replaces the old one unpadded, so an override may change the header's size. Call
  // this before size() is used for a length field. Keys that match no field are ignored without an
  // error.
  void applyOverrides(const std::map<std::string, std::string>& overrides) {
    for (auto& field : m_fields) {
      const auto it = overrides.find(m_part + "." + field.name);
      if (it != overrides.end()) field.text = it->second;
    }
  }
  size_t size() const {
    size_t n = 0;
    for (const auto& field : m_fields) n += field.text.size();
    return n;
  }
  // The recorded ends are offsets in the whole file, since out.bytes already holds the parts
  // appended earlier.
  void appendTo(NitfBytes& out) const {
    for (const auto& field : m_fields) {
      out.bytes += field.text;
      out.fieldEnds.push_back(out.bytes.size());
    }
  }

private:
  struct Field {
    std::string name, text;
  };
  std::string m_part;
  std::vector<Field> m_fields;
};

// Adds the security group shared by the file header and all segment headers. Without the long
// block both layouts come to 167 characters: 1+40+40+40+20+20+6 for 2.0, and 1 plus the table's
// 166 otherwise. longBlock has no effect outside 2.0.
void security(Fields& f, NitfVersion version, const std::string& sclas, bool longBlock) {
  if (version == NitfVersion::V20) {
    f.text("SCLAS", sclas, 1);
    f.text("SCODE", "", 40);
    f.text("SCTLH", "", 40);
    f.text("SREL", "", 40);
    f.text("SCAUT", "", 20);
    f.text("SCTLN", "", 20);
    f.text("SDWNG", longBlock ? "999998" : "", 6);
    // This field exists only beside the 999998 downgrade code. It makes the header 40 characters
    // longer, so the two must be written together.
    if (longBlock) f.text("SDEVT", "Downgrade event", 40);
    return;
  }
  static const std::pair<const char*, int> fields[] = {
      {"SCLSY", 2}, {"SCODE", 11}, {"SCTLH", 2}, {"SREL", 20}, {"SDCTP", 2}, {"SDCDT", 8}, {"SDCXM", 4}, {"SDG", 1},
      {"SDGDT", 8}, {"SCLTX", 43}, {"SCATP", 1}, {"SCAUT", 40}, {"SCRSN", 1}, {"SSRDT", 8}, {"SCTLN", 15}};
  f.text("SCLAS", sclas, 1);
  for (const auto& [name, width] : fields) f.text(name, "", size_t(width));
}

void area(Fields& f, const char* lengthName, const char* overflowName, const char* dataName, const std::string& tres,
          int overflow) {
  // An empty area is just the length 00000, with no overflow field after it. A nonzero overflow
  // number still needs the field, even without TREs, and then the length is 3.
  if (tres.empty() && overflow == 0) {
    f.number(lengthName, 0, 5);
    return;
  }
  // The length covers the three overflow digits as well as the TREs: 20 bytes of TREs give 00023.
  f.number(lengthName, int64_t(tres.size()) + 3, 5);
  f.number(overflowName, overflow, 3);
  f.add(dataName, tres);
}

int bytesPerSample(const NitfImage& image) { return std::max(1, image.nbpp / 8); }

// One sample in the file's big-endian form.
void putSample(std::string& out, const NitfImage& image, double value) {
  const int n = bytesPerSample(image);
  uint64_t bits = 0;
  if (image.pvtype == "R") {
    // Type R has two forms: eight bytes keep the double's bit pattern, while other sizes go
    // through a 32-bit float.
    if (n == 8) {
      std::memcpy(&bits, &value, 8);
    } else {
      const float f = float(value);
      uint32_t b32 = 0;
      std::memcpy(&b32, &f, 4);
      bits = b32;
    }
  } else {
    // Going through int64_t keeps negative values in two's complement, so the low bytes are right
    // at each width: -2 in two bytes comes out as FF FE.
    bits = uint64_t(int64_t(std::llround(value)));
  }
  for (int i = n - 1; i >= 0; --i) out += char((bits >> (8 * i)) & 0xFF);
}

// A block size of 0 stands for the full image dimension, here and in blockHeight. The header still
// writes the 0 itself.
int blockWidth(const NitfImage& image) { return image.nppbh ? image.nppbh : image.cols; }
int blockHeight(const NitfImage& image) { return image.nppbv ? image.nppbv : image.rows; }

// Reads band-sequential samples and returns 0 beyond the right and bottom edges, which fills up
// partial blocks. With 30 columns in two blocks of 16, columns 30 and 31 are fill. For 20 rows and
// 30 columns, band 1, row 2, column 3 is index (20+2)*30+3 = 663.
double sampleAt(const NitfImage& image, const std::vector<double>& samples, int band, int row, int col) {
  if (row >= image.rows || col >= image.cols) return 0.0;
  return samples[(size_t(band) * image.rows + row) * image.cols + col];
}

// The stored blocks of the image in table order (band-major for IMODE S).
std::vector<std::string> rawBlocks(const NitfImage& image, const std::vector<double>& samples) {
  const int bw = blockWidth(image), bh = blockHeight(image);
  std::vector<std::string> blocks;
  // In IMODE S a block holds one band, so the whole block grid is repeated for each band: 3 bands
  // on a 2 by 2 grid give 12 blocks. The other modes put all bands in each block and need one
  // pass.
  const int passes = image.imode == "S" ? image.bands : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (int br = 0; br < image.nbpc; ++br)
      for (int bc = 0; bc < image.nbpr; ++bc) {
        std::string block;
        // Turns a position inside the block into an image position and appends that sample, so the
        // loop nesting below is what sets the interleaving.
        auto at = [&](int b, int r, int c) { putSample(block, image, sampleAt(image, samples, b, br * bh + r, bc * bw + c)); };
        // From here the branches differ only in loop order: S has a single band, B puts whole
        // bands one after another, R alternates bands row by row, and the remaining case
        // alternates them pixel by pixel.
        if (image.imode == "S") {
          for (int r = 0; r < bh; ++r)
            for (int c = 0; c < bw; ++c) at(pass, r, c);
        } else if (image.imode == "B") {
          for (int b = 0; b < image.bands; ++b)
            for (int r = 0; r < bh; ++r)
              for (int c = 0; c < bw; ++c) at(b, r, c);
        } else if (image.imode == "R") {
          for (int r = 0; r < bh; ++r)
            for (int b = 0; b < image.bands; ++b)
              for (int c = 0; c < bw; ++c) at(b, r, c);
        } else {
          for (int r = 0; r < bh; ++r)
            for (int c = 0; c < bw; ++c)
              for (int b = 0; b < image.bands; ++b) at(b, r, c);
        }
        blocks.push_back(block);
      }
  return blocks;
}

// Codes each block as a separate JPEG stream, with fill at the edges as in rawBlocks. IMODE is not
// consulted: the bands are always pixel-interleaved, and the result has one entry per grid
// position.
std::vector<std::string> jpegBlocks(const NitfImage& image, const std::vector<double>& samples) {
  const int bw = blockWidth(image), bh = blockHeight(image);
  std::vector<std::string> blocks;
  for (int br = 0; br < image.nbpc; ++br)
    for (int bc = 0; bc < image.nbpr; ++bc) {
      JpegEncoding e;
      e.width = uint32_t(bw);
      e.height = uint32_t(bh);
      e.components = image.bands;
      e.inSpace = image.bands == 1 ? JpegColour::Gray : image.bands == 3 ? JpegColour::RGB : JpegColour::Unknown;
      e.quality = image.jpegQuality;
      e.componentIdBase = image.componentIdBase;
      e.restartRows = image.restartRows;
      // Samples deeper than 8 bits select the 12-bit coder; the pixels are passed as 16-bit values
      // in both cases.
      e.twelveBit = image.nbpp > 8;
      std::vector<uint16_t> pixels;
      for (int r = 0; r < bh; ++r)
        for (int c = 0; c < bw; ++c)
          for (int b = 0; b < image.bands; ++b)
            pixels.push_back(uint16_t(sampleAt(image, samples, b, br * bh + r, bc * bw + c)));
      const std::vector<uint8_t> bytes = encodeJpeg(e, pixels);
      blocks.emplace_back(bytes.begin(), bytes.end());
    }
  return blocks;
}

// One codestream over the whole image, tiled by the blocks, coded losslessly.
std::string jpeg2000Data(const NitfImage& image, const std::vector<double>& samples) {
  J2KEncodeSpec spec;
  spec.width = uint32_t(image.cols);
  spec.height = uint32_t(image.rows);
  spec.components = uint16_t(image.bands);
  // The significant bits decide the precision, so 11-bit data stored in 16-bit samples is coded
  // with 11 bits. Storage width is used only when ABPP is not set.
  spec.precision = uint8_t(image.abpp > 0 ? image.abpp : image.nbpp);
  spec.isSigned = image.pvtype == "SI";
  // A single block leaves the tile size unset, which j2kEncode takes as one tile over the whole
  // image.
  if (image.nbpr > 1 || image.nbpc > 1) {
    spec.tileWidth = uint32_t(blockWidth(image));
    spec.tileHeight = uint32_t(blockHeight(image));
  }
  spec.levels = 2;
  std::vector<ZG3Grid> planes;
  for (int b = 0; b < image.bands; ++b) {
    ZG3Grid plane(spec.width, spec.height);
    // Only real image samples are copied. Unlike the other codings there is no zero fill, since a
    // codestream's edge tiles end at the image border.
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < image.cols; ++c) plane.at(uint32_t(c), uint32_t(r)) = int32_t(sampleAt(image, samples, b, r, c));
    planes.push_back(plane);
  }
  const std::vector<uint8_t> code = j2kEncode(spec, planes);
  return std::string(code.begin(), code.end());
}

std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// Keeps only the low 16 bits. The braces build a string from two characters; parentheses would
// select the count-and-character constructor.
std::string be16(uint32_t v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// Produces the data part that follows the image header. Given data wins over any coding, and then
// neither the samples nor the mask settings are looked at.
std::string imageData(const NitfImage& image) {
  if (image.data) return *image.data;
  const std::vector<double> samples = nitfSamples(image);
  if (image.ic == "C8" || image.ic == "M8") {
    const std::string code = jpeg2000Data(image, samples);
    if (image.ic == "C8") return code;
    // A masked codestream: the mask header without block records before it.
    const int padBytes = (image.padBits + 7) / 8;
    std::string pad;
    for (int i = padBytes - 1; i >= 0; --i) pad += char((image.padValue >> (8 * i)) & 0xFF);
    // The first number is the offset from the start of the mask header to the codestream: 4+2+2+2
    // = 10 bytes plus the pad code. Both record lengths are 0 because no block or pad-pixel table
    // follows. With 8 pad bits the offset is 11.
    return be32(uint32_t(10 + pad.size())) + be16(0) + be16(0) + be16(uint32_t(image.padBits)) + pad + code;
  }
  const bool jpeg = image.ic == "C3" || image.ic == "M3";
  const std::vector<std::string> blocks = jpeg ? jpegBlocks(image, samples) : rawBlocks(image, samples);
  // An M in the IC code, as in NM or M3, marks a masked image. Without it the blocks simply follow
  // one another, and absentBlocks has no effect.
  const bool masked = image.ic.find('M') != std::string::npos;
  if (!masked) {
    std::string out;
    for (const auto& block : blocks) out += block;
    return out;
  }
  const size_t entries = blocks.size();
  // Rounds up to whole bytes, so a 12-bit pad code takes two. With 0 bits no pad code is written.
  const int padBytes = (image.padBits + 7) / 8;
  std::string records, stored;
  for (size_t i = 0; i < entries; ++i) {
    // A block can only be left out when the block table is written, since its entry is the one
    // sign that the block is missing. Indexes follow the order of rawBlocks, so in IMODE S they
    // run on across the bands.
    const bool absent = image.writeBMR && std::count(image.absentBlocks.begin(), image.absentBlocks.end(), i) > 0;
    if (absent) {
      records += be32(0xFFFFFFFFu);
    } else {
      // Offsets count from the first stored block and skip absent ones. With three blocks of 600
      // bytes and the second absent, the records are 0, FFFFFFFF and 600.
      records += be32(uint32_t(stored.size()));
      stored += blocks[i];
    }
  }
  std::string pad;
  for (int i = padBytes - 1; i >= 0; --i) pad += char((image.padValue >> (8 * i)) & 0xFF);
  std::string tmr;
  // Each entry says that its block has no pad pixels, whatever the samples or the edge fill
  // contain.
  if (image.writeTMR)
    for (size_t i = 0; i < entries; ++i) tmr += be32(0xFFFFFFFFu);
  std::string table = pad + (image.writeBMR ? records : std::string()) + tmr;
  // The record lengths are 4 for a table that is present and 0 for one left out, so a reader knows
  // which to expect. One pad byte and three block records make a table of 13 bytes and an offset
  // of 23.
  std::string out = be32(uint32_t(10 + table.size())) + be16(image.writeBMR ? 4 : 0) + be16(image.writeTMR ? 4 : 0) +
                    be16(uint32_t(image.padBits)) + table;
  return out + stored;
}

// Builds the image subheader from the description alone. It does not look at the coded data, so a
// test can describe an image that its data contradicts. number is 1-based and also names the part
// for overrides.
Fields imageHeader(const NitfImage& image, NitfVersion version, int number) {
  Fields f("IM" + std::to_string(number));
  const bool v20 = version == NitfVersion::V20;
  f.add("IM", "IM");
  f.text("IID1", image.iid1, 10);
  f.text("IDATIM", image.idatim, 14);
  f.text("TGTID", image.tgtid, 17);
  f.text("IID2", image.iid2, 80);
  security(f, version, image.sclas, false);
  f.add("ENCRYP", "0");
  f.text("ISORCE", image.isorce, 42);
  f.number("NROWS", image.rows, 8);
  f.number("NCOLS", image.cols, 8);
  f.text("PVTYPE", image.pvtype, 3);
  f.text("IREP", image.irep, 8);
  f.text("ICAT", image.icat, 8);
  f.number("ABPP", image.abpp, 2);
  f.text("PJUST", image.pjust, 1);
  // IGEOLO is present only when ICORDS names a coordinate system. For no coordinates, 2.0 writes N
  // and the later versions a blank.
  const bool geo = image.icords != " " && !image.icords.empty();
  f.text("ICORDS", geo ? image.icords : (v20 ? "N" : " "), 1);
  if (geo) f.text("IGEOLO", image.igeolo, 60);
  f.number("NICOM", int64_t(image.comments.size()), 1);
  for (size_t i = 0; i < image.comments.size(); ++i) f.text("ICOM" + std::to_string(i + 1), image.comments[i], 80);
  f.text("IC", image.ic, 2);
  // COMRAT exists only for compressed data; writing it for NC or NM would shift all the later
  // fields by four characters.
  if (image.ic != "NC" && image.ic != "NM") f.text("COMRAT", image.comrat, 4);
  // NBANDS has a single digit. Outside 2.0 a larger count is written as 0 followed by XBANDS, so
  // 12 bands become "0" and "00012".
  if (image.bands > 9 && !v20) {
    f.add("NBANDS", "0");
    f.number("XBANDS", image.bands, 5);
  } else {
    f.number("NBANDS", image.bands, 1);
  }
  for (int b = 0; b < image.bands; ++b) {
    const std::string n = std::to_string(b + 1);
    std::string rep;
    // An explicit entry wins, even a blank one; the defaults from IREP fill in only bands beyond
    // the end of the list.
    if (size_t(b) < image.irepband.size())
      rep = image.irepband[size_t(b)];
    else if (image.irep == "RGB" && image.bands == 3)
      rep = std::string(1, "RGB"[b]);
    else if (image.irep == "MONO")
      rep = "M";
    f.text("IREPBAND" + n, rep, 2);
    f.text("ISUBCAT" + n, "", 6);
    f.add("IFC" + n, "N");
    f.add("IMFLT" + n, "   ");
    const std::vector<std::string> none;
    const auto& luts = size_t(b) < image.luts.size() ? image.luts[size_t(b)] : none;
    f.number("NLUTS" + n, int64_t(luts.size()), 1);
    if (!luts.empty()) {
      // One length serves all the tables of a band, so they must be equally long; it is taken from
      // the first.
      f.number("NELUT" + n, int64_t(luts[0].size()), 5);
      for (size_t k = 0; k < luts.size(); ++k) f.add("LUTD" + n + "_" + std::to_string(k + 1), luts[k]);
    }
  }
  f.add("ISYNC", "0");
  f.text("IMODE", image.imode, 1);
  f.number("NBPR", image.nbpr, 4);
  f.number("NBPC", image.nbpc, 4);
  f.number("NPPBH", image.nppbh, 4);
  f.number("NPPBV", image.nppbv, 4);
  f.number("NBPP", image.nbpp, 2);
  // The segment number doubles as the display level, which gives each image its own.
  f.number("IDLVL", number, 3);
  f.number("IALVL", 0, 3);
  // Row and column take five characters each, and a minus sign counts as one: row -5 and column 12
  // give "-000500012".
  f.add("ILOC", digits(image.ilocRow, 5) + digits(image.ilocCol, 5));
  f.text("IMAG", image.imag, 4);
  area(f, "UDIDL", "UDOFL", "UDID", image.udid, image.udofl);
  area(f, "IXSHDL", "IXSOFL", "IXSHD", image.ixshd, image.ixsofl);
  return f;
}

// The version-dependent fields have equal total widths, 13 characters in the middle and 12 near
// the end, so SLOC and the extension area sit at the same offsets in all versions.
Fields graphicHeader(const NitfSegment& s, NitfVersion version, int number) {
  Fields f("SY" + std::to_string(number));
  f.add("SY", "SY");
  f.text("SID", s.id, 10);
  f.text("SNAME", "graphic", 20);
  security(f, version, "U", false);
  f.add("ENCRYP", "0");
  f.add("SFMT", "C");
  if (version == NitfVersion::V20) {
    f.add("NLIPS", "0000");
    f.add("NPIXPL", "0000");
    f.add("NWDTH", "0000");
    f.add("NBPP", "0");
  } else {
    f.text("SSTRUCT", "0000000000000", 13);
  }
  // Starting at 101 keeps graphics above the display levels of up to 100 images, which count from
  // 1.
  f.number("SDLVL", 100 + number, 3);
  f.add("SALVL", "000");
  f.add("SLOC", "0000000000");
  f.add("SBND1", "0000000000");
  f.add("SCOLOR", "C");
  if (version == NitfVersion::V20) {
    f.add("SNUM", "000000");
    f.add("SROT", "000");
    f.add("NELUT", "000");
  } else {
    f.add("SBND2", "0000000000");
    f.add("SRES", "00");
  }
  area(f, "SXSHDL", "SXSOFL", "SXSHD", s.extra, 0);
  return f;
}

Fields labelHeader(const NitfSegment& s, NitfVersion version, int number) {
  Fields f("LA" + std::to_string(number));
  f.add("LA", "LA");
  f.text("LID", s.id, 10);
  security(f, version, "U", false);
  f.add("ENCRYP", "0");
  f.add("LFS", " ");
  f.add("LCW", "00");
  f.add("LCH", "00");
  f.add("LDLVL", "001");
  f.add("LALVL", "000");
  f.add("LLOC", "0000000000");
  // The count constructor is needed because a literal of zero bytes would end at the first one.
  // The text is black here and the background below is white.
  f.add("LTC", std::string(3, '\0'));
  f.add("LBC", std::string(3, '\xff'));
  area(f, "LXSHDL", "LXSOFL", "LXSHD", s.extra, 0);
  return f;
}

Fields textHeader(const NitfSegment& s, NitfVersion version, int number) {
  Fields f("TE" + std::to_string(number));
  f.add("TE", "TE");
  // Ten characters either way: one long identifier in 2.0, or seven plus a three-digit attachment
  // level.
  if (version == NitfVersion::V20) {
    f.text("TEXTID", s.id, 10);
  } else {
    f.text("TEXTID", s.id, 7);
    f.add("TXTALVL", "000");
  }
  f.add("TXTDT", "20240102030405");
  f.text("TXTITL", "A text", 80);
  security(f, version, "U", false);
  f.add("ENCRYP", "0");
  f.add("TXTFMT", "STA");
  area(f, "TXSHDL", "TXSOFL", "TXSHD", s.extra, 0);
  return f;
}

Fields desHeader(const NitfSegment& s, NitfVersion version, int number) {
  Fields f("DE" + std::to_string(number));
  f.add("DE", "DE");
  f.text("DESID", s.id, 25);
  f.add("DESVER", "01");
  security(f, version, "U", false);
  // Only DES types that carry overflowing TREs have these two fields. They point back to the
  // header area and the segment number the TREs came from, so other ids must go without them.
  if (s.id == "TRE_OVERFLOW" || s.id == "Registered Extensions" || s.id == "Controlled Extensions") {
    f.text("DESOFLW", s.desOverflow, 6);
    f.number("DESITEM", s.desItem, 3);
  }
  f.add("DESSHL", "0000");
  return f;
}

Fields resHeader(const NitfSegment& s, NitfVersion version, int number) {
  Fields f("RE" + std::to_string(number));
  f.add("RE", "RE");
  f.text("RESID", s.id, 25);
  f.add("RESVER", "01");
  security(f, version, "U", false);
  f.add("RESSHL", "0000");
  return f;
}

}  // namespace

// Cutting comes first, then padding, so the result always has exactly n characters: "ABC" at width
// 6 gains three blanks, and at width 2 it becomes "AB".
std::string nitfPad(const std::string& text, size_t n) {
  std::string out = text.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// The length counts the data only, not the 11 characters in front: tag "ABC" with 4 bytes of data
// starts "ABC   00004".
std::string nitfTre(const std::string& tag, const std::string& data) {
  return nitfPad(tag, 6) + digits(int64_t(data.size()), 5) + data;
}

// Combines slopes along columns, rows and bands with a checkerboard of 4 by 3 cells, so swapped
// axes or bands show up. For 8-bit INT, band 1, row 10, column 29 gives 203+130+50+0 = 383, which
// wraps at 256 to 127.
double nitfPattern(const NitfImage& image, int band, int row, int col) {
  const int bits = image.pvtype == "R" ? 16 : std::min(image.abpp > 0 ? image.abpp : image.nbpp, 31);
  const double range = std::ldexp(1.0, std::min(bits, 16));
  double v = std::fmod(col * 7.0 + row * 13.0 + band * 50.0 + ((col / 4 + row / 3) % 2) * 30.0, range);
  // Moves the range to be centred on zero: the 8-bit value 127 becomes -1.
  if (image.pvtype == "SI") v -= range / 2;
  // Real values are multiples of 1/8 from -100 up to below 8092, which a 32-bit float holds
  // exactly, so they survive storage unchanged.
  if (image.pvtype == "R") v = v / 8.0 - 100.0;
  return v;
}

std::vector<double> nitfSamples(const NitfImage& image) {
  // The caller's samples are returned without a size check; they must hold bands * rows * cols
  // values, because sampleAt indexes them on that basis.
  if (!image.samples.empty()) return image.samples;
  std::vector<double> samples;
  samples.reserve(size_t(image.bands) * image.rows * image.cols);
  for (int b = 0; b < image.bands; ++b)
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < image.cols; ++c) samples.push_back(nitfPattern(image, b, r, c));
  return samples;
}

NitfBytes buildNitf(const NitfFile& file) {
  const NitfVersion v = file.version;
  struct Part {
    Fields header;
    std::string data;
  };
  // Indexed by segment kind in file order: images, graphics, labels, texts, DES, RES. The name and
  // width tables further down use the same order and must change together with it.
  std::vector<Part> parts[6];
  for (size_t i = 0; i < file.images.size(); ++i)
    parts[0].push_back({imageHeader(file.images[i], v, int(i + 1)), imageData(file.images[i])});
  const std::vector<NitfSegment>* lists[5] = {&file.graphics, &file.labels, &file.texts, &file.des, &file.res};
  Fields (*makers[5])(const NitfSegment&, NitfVersion, int) = {graphicHeader, labelHeader, textHeader, desHeader,
                                                               resHeader};
  for (int k = 0; k < 5; ++k)
    for (size_t i = 0; i < lists[k]->size(); ++i)
      parts[k + 1].push_back({makers[k]((*lists[k])[i], v, int(i + 1)), (*lists[k])[i].data});
  // Must come before the file header is built: a replaced field may have another length, and the
  // header lengths listed there are measured from the result.
  for (auto& kind : parts)
    for (auto& part : kind) part.header.applyOverrides(file.overrides);

  Fields fh("FH");
  fh.add("FHDR", v == NitfVersion::NSIF ? "NSIF" : "NITF");
  fh.add("FVER", v == NitfVersion::V20 ? "02.00" : v == NitfVersion::V21 ? "02.10" : "01.00");
  fh.add("CLEVEL", "03");
  fh.add("STYPE", "BF01");
  fh.text("OSTAID", file.ostaid, 10);
  fh.text("FDT", file.fdt, 14);
  fh.text("FTITLE", file.ftitle, 80);
  security(fh, v, file.sclas, file.longSecurity20);
  fh.add("FSCOP", "00000");
  fh.add("FSCPYS", "00000");
  fh.add("ENCRYP", "0");
  // The explicit length keeps zero bytes, which would otherwise end the string. These 3 bytes plus
  // the 24 of ONAME match the 27 that ONAME takes in 2.0.
  if (v != NitfVersion::V20) fh.add("FBKGC", std::string(reinterpret_cast<const char*>(file.fbkgc), 3));
  fh.text("ONAME", file.oname, v == NitfVersion::V20 ? 27 : 24);
  fh.text("OPHONE", file.ophone, 18);
  // FL and HL are placeholders of full width, so the header can be measured before the real values
  // are known.
  fh.add("FL", "000000000000");
  fh.add("HL", "000000");
  static const char* const countNames[6] = {"NUMI", "NUMS", "NUML", "NUMT", "NUMDES", "NUMRES"};
  static const char* const headNames[6] = {"LISH", "LSSH", "LLSH", "LTSH", "LDSH", "LRESH"};
  static const char* const dataNames[6] = {"LI", "LS", "LL", "LT", "LD", "LRE"};
  static const int headWidths[6] = {6, 4, 4, 4, 4, 4};
  static const int dataWidths[6] = {10, 6, 3, 5, 9, 7};
  for (int k = 0; k < 6; ++k) {
    fh.number(countNames[k], int64_t(parts[k].size()), 3);
    for (size_t i = 0; i < parts[k].size(); ++i) {
      const std::string n = digits(int64_t(i + 1), 3);
      fh.number(headNames[k] + n, int64_t(parts[k][i].header.size()), headWidths[k]);
      fh.number(dataNames[k] + n, int64_t(parts[k][i].data.size()), dataWidths[k]);
    }
  }
  area(fh, "UDHDL", "UDHOFL", "UDHD", file.udhd, file.udhofl);
  area(fh, "XHDL", "XHDLOFL", "XHD", file.xhd, file.xhdlofl);

  // Applied before measuring, so replaced file header fields count towards FL and HL. Replacing a
  // count or length here changes only the text, not the segments that follow.
  fh.applyOverrides(file.overrides);
  size_t total = fh.size();
  for (auto& kind : parts)
    for (auto& part : kind) total += part.header.size() + part.data.size();
  // FL and HL take their real values unless a test replaced them.
  std::map<std::string, std::string> lengths;
  if (!file.overrides.count("FH.FL")) lengths["FH.FL"] = digits(int64_t(total), 12);
  if (!file.overrides.count("FH.HL")) lengths["FH.HL"] = digits(int64_t(fh.size()), 6);
  fh.applyOverrides(lengths);

  NitfBytes out;
  fh.appendTo(out);
  for (auto& kind : parts)
    for (auto& part : kind) {
      part.header.appendTo(out);
      out.bytes += part.data;
      // The end of the data part is recorded too. For empty data this repeats the offset of the
      // last header field.
      out.fieldEnds.push_back(out.bytes.size());
    }
  return out;
}

void writeNitf(const std::string& path, const NitfFile& file) {
  const NitfBytes bytes = buildNitf(file);
  // Binary mode keeps newline bytes in the data from being translated on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.bytes.data(), std::streamsize(bytes.bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kxt
