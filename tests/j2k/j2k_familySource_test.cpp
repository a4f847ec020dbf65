/*
 * Feeds J2KFamilySource with files put together box by box in memory and checks what it finds: the
 * box list with offsets and depths, the codestreams, the brand flags and the channels of layer 0.
 * Malformed input must come back quickly as a status: 50952 where the file is not accepted as a
 * JP2 family file, 50905 where a box breaks a rule, with a text saying which. Many expected
 * offsets follow from the sizes the builders produce, so changing a builder changes them too.
 * J2KInputBox, which reads a single box, is tested by itself at the end.
 */
#include <chrono>

#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kxt_j2kBytes.h"

using namespace Kestrimond;
using kxt::Bytes;
using kxt::box;
using kxt::concat;

namespace {

class FamilySource : public kxt::J2KStatusTest {};

// Just the SOC and SIZ markers and two zero bytes. It cannot be decoded, but the family source
// only has to locate it. Its six bytes enter into the offsets and lengths expected below.
const Bytes kCodestream = {0xFF, 0x4F, 0xFF, 0x51, 0, 0};

// Takes 36 bytes: 12 for the signature box and 8 + 4 + 4 + 2 * 4 = 24 for the file type box. The
// error texts below that name offset 36 mean the first box after it.
Bytes head() { return concat({kxt::jp2Signature(), kxt::fileType("jpx ", {"jp2 ", "jpxb"})}); }

// The file holds one codestream box with an extended length and a last one whose length field is
// 0, meaning that it runs to the end of the file.
TEST_F(FamilySource, WalksBoxesAndFindsCodestreamsInFileOrder) {
  Bytes header = box("jp2h", concat({kxt::imageHeader(64, 48, 3, 8), kxt::colourEnum(16)}));
  Bytes file = concat({head(), header, box("jp2c", kCodestream, -1, true), box("xml ", kxt::text("<a/>")),
                       box("asoc", concat({box("lbl ", kxt::text("gml.data")), box("xml ", kxt::text("<b/>"))})),
                       box("jp2c", kCodestream, 0)});
  auto stream = kxt::memStream(file);
  J2KFamilySource family;
  ASSERT_EQ(family.open(*stream), 0u);
  EXPECT_FALSE(family.is_jp2());
  EXPECT_TRUE(family.is_jp2_compatible());
  ASSERT_EQ(family.countCodestreams(), 2);
  // The extended length makes the box header 16 bytes instead of 8, and the offset is that of the
  // content behind it.
  int64_t firstOffset = int64_t(head().size() + header.size() + 16);
  EXPECT_EQ(family.getCodestream(0).offset, firstOffset);
  EXPECT_EQ(family.getCodestream(0).length, 6);
  EXPECT_EQ(family.getCodestream(1).offset, int64_t(file.size() - 6));
  EXPECT_EQ(family.getCodestream(1).length, 6);
  // Boxes are listed in file order, each superbox before its children, which are one level deeper.
  struct Expected {
    const char* type;
    int depth;
  } expected[] = {{"jP  ", 0}, {"ftyp", 0}, {"jp2h", 0}, {"ihdr", 1}, {"colr", 1}, {"jp2c", 0},
                  {"xml ", 0}, {"asoc", 0}, {"lbl ", 1}, {"xml ", 1}, {"jp2c", 0}};
  ASSERT_EQ(family.getBoxes().size(), std::size(expected));
  // Top-level boxes must follow each other without gaps and end exactly at the end of the file.
  // Children are left out of the sum because their bytes are already counted in the superbox.
  int64_t position = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const J2KBoxRecord& r = family.getBoxes()[i];
    char text[12];
    EXPECT_STREQ(j2kBoxTypeText(r.type, text), expected[i].type) << i;
    EXPECT_EQ(r.depth, expected[i].depth) << i;
    if (r.depth == 0) {
      EXPECT_EQ(r.offset, position) << i;
      position += r.length;
    }
  }
  EXPECT_EQ(position, int64_t(file.size()));
  // Record 5 is the codestream box with the extended length.
  EXPECT_EQ(family.getBoxes()[5].headerLength, 16u);
  EXPECT_TRUE(family.getBoxes().back().lengthToEnd);
}

// The two flags come from different fields: one from the brand, the other from the compatibility
// list alone. A file of brand "jp2 " with an empty list is therefore JP2 but not reported as
// compatible.
TEST_F(FamilySource, JP2BrandAndCompatibilityAreTold) {
  struct Case {
    const char* brand;
    std::initializer_list<const char*> compatible;
    bool jp2, compatibleJp2;
  } cases[] = {
      {"jp2 ", {"jp2 "}, true, true},
      {"jp2 ", {}, true, false},
      {"jpx ", {"jpx ", "jp2 "}, false, true},
      {"jpx ", {"jpx "}, false, false},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(concat({kxt::jp2Signature(), kxt::fileType(c.brand, c.compatible),
                                         box("jp2c", kCodestream)}));
    J2KFamilySource family;
    ASSERT_EQ(family.open(*stream), 0u);
    EXPECT_EQ(family.is_jp2(), c.jp2) << c.brand;
    EXPECT_EQ(family.is_jp2_compatible(), c.compatibleJp2) << c.brand;
  }
}

// Each entry is a channel index, a type (0 colour, 1 opacity, 2 premultiplied opacity) and an
// association (0 the whole image, otherwise a colour counted from 1).
Bytes cdef(std::initializer_list<std::array<uint16_t, 3>> entries) {
  Bytes content = kxt::be16(uint16_t(entries.size()));
  for (const auto& e : entries)
    content = concat({content, kxt::be16(e[0]), kxt::be16(e[1]), kxt::be16(e[2])});
  return box("cdef", content);
}

// The profile is a bare 128-byte ICC header, zero except for the colour space signature at byte
// 16. The 2 before it selects the ICC method of the colour box.
Bytes iccColour(const char* space) {
  Bytes profile(128, 0);
  std::memcpy(profile.data() + 16, space, 4);
  return box("colr", concat({{2, 0, 0}, profile}));
}

TEST_F(FamilySource, LayerZeroColourAndChannels) {
  // Two entries in three columns; a depth byte of 7 stands for 8 bits, so the entries take 2 * 3 =
  // 6 bytes.
  Bytes pclr = box("pclr", concat({kxt::be16(2), {3, 7, 7, 7}, Bytes(6, 0)}));
  // Three channels are made from component 0, each through its own palette column.
  Bytes cmapPalette = box("cmap", concat({kxt::be16(0), {1, 0}, kxt::be16(0), {1, 1}, kxt::be16(0), {1, 2}}));
  // In the swapped grey case {1, 0, 1} makes channel 1 the colour and {0, 2, 1} makes channel 0
  // its premultiplied opacity, so the lists are {1} and {0}. In the last case the colour group of
  // the layer header overrides the 16 in the file header, and the first of its two colour boxes
  // counts, giving 17.
  struct Case {
    const char* name;
    Bytes file;
    int32_t space, colours;
    // One entry per colour. The value -1 means that the colour has no such opacity channel, or for
    // luts that it uses no palette column. A whole-image opacity is repeated for each colour,
    // hence {3, 3, 3}.
    std::vector<int> colourComponents, opacity, premultiplied, luts;
  } cases[] = {
      {"sRGB without cdef", concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 4, 8), kxt::colourEnum(16)})),
                                    box("jp2c", kCodestream)}),
       16, 3, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
      {"sRGB with whole-image opacity",
       concat({head(),
               box("jp2h", concat({kxt::imageHeader(8, 8, 4, 8), kxt::colourEnum(16),
                                   cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})})),
               box("jp2c", kCodestream)}),
       16, 3, {0, 1, 2}, {3, 3, 3}, {-1, -1, -1}, {-1, -1, -1}},
      {"grey with premultiplied opacity and swapped channels",
       concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 2, 8), kxt::colourEnum(17),
                                           cdef({{1, 0, 1}, {0, 2, 1}})})),
               box("jp2c", kCodestream)}),
       17, 1, {1}, {-1}, {0}, {-1}},
      {"ICC grey", concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 1, 8), iccColour("GRAY")})),
                           box("jp2c", kCodestream)}),
       100, 1, {0}, {-1}, {-1}, {-1}},
      {"ICC RGB", concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 3, 8), iccColour("RGB ")})),
                          box("jp2c", kCodestream)}),
       101, 3, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
      {"palette", concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 1, 8), kxt::colourEnum(16), pclr,
                                                      cmapPalette})),
                          box("jp2c", kCodestream)}),
       16, 3, {0, 0, 0}, {-1, -1, -1}, {-1, -1, -1}, {0, 1, 2}},
      {"layer header colour wins",
       concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 1, 8), kxt::colourEnum(16)})),
               box("jplh", box("cgrp", concat({kxt::colourEnum(17), kxt::colourEnum(12)}))), box("jp2c", kCodestream)}),
       17, 1, {0}, {-1}, {-1}, {-1}},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(c.file);
    J2KFamilySource family;
    ASSERT_EQ(family.open(*stream), 0u) << c.name;
    const J2KLayerDescription& layer = family.getLayer0();
    EXPECT_TRUE(layer.hasColour) << c.name;
    EXPECT_EQ(layer.space, c.space) << c.name;
    ASSERT_EQ(layer.numColours, c.colours) << c.name;
    // The ASSERT on the number of colours comes first because the loop indexes the expected lists
    // by it.
    for (int i = 0; i < c.colours; ++i) {
      EXPECT_EQ(layer.colour[size_t(i)].component, c.colourComponents[size_t(i)]) << c.name << " colour " << i;
      EXPECT_EQ(layer.colour[size_t(i)].lut, c.luts[size_t(i)]) << c.name << " colour " << i;
      EXPECT_EQ(layer.opacity[size_t(i)].component, c.opacity[size_t(i)]) << c.name << " colour " << i;
      EXPECT_EQ(layer.premultipliedOpacity[size_t(i)].component, c.premultiplied[size_t(i)]) << c.name << " colour " << i;
    }
  }
}

// One damaged file and the status it must give. The text is compared only when the status is
// 50905; the other cases leave it empty.
struct Hostile {
  const char* name;
  Bytes file;
  KX_STATUS status;
  const char* text;  // start of the 50905 text
};

void runHostile(const Hostile& c) {
  auto stream = kxt::memStream(c.file);
  J2KFamilySource family;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(family.open(*stream), c.status) << c.name;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  // Searching backwards from position 0 can only match at the start, so the recorded text must
  // begin with the expected words and may go on after them.
  if (c.status == 50905) {
    std::string text = getLastStatusString(50905);
    EXPECT_EQ(text.rfind(std::string("JP2: internal error (") + c.text, 0), 0u) << c.name << ": " << text;
  }
}

TEST_F(FamilySource, HostileStructuresGiveStatuses) {
  // 100000 association boxes, each holding the next, around one empty XML box.
  Bytes deep;
  const int depth = 100000;
  // The headers are written in a row from the outermost inwards, each length covering all that is
  // still to come: the first is 8 * 100000 + 8 = 800008, the innermost 16. Wrapping with box()
  // instead would copy the growing content at every level.
  for (int i = 0; i < depth; ++i)
  {
    Bytes header = concat({kxt::be32(uint32_t(8 * (depth - i) + 8)), kxt::text("asoc")});
    deep.insert(deep.end(), header.begin(), header.end());
  }
  deep = concat({deep, box("xml ", {})});
  Bytes jp2h4 = box("jp2h", concat({kxt::imageHeader(8, 8, 3, 8), kxt::colourEnum(16)}));
  // Adds one bad box to an otherwise valid header of three components, so the status can only come
  // from that box.
  auto withHeader = [&](Bytes extra) {
    return concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 3, 8), kxt::colourEnum(16), extra})),
                   box("jp2c", kCodestream)});
  };
  // A sub-box of the first box after the head sits at offset 36 + 8 = 44, and there 8 + 10 = 18
  // bytes are left for it. Components, palette columns and channels count from 0, so 3 of 3 is
  // already out of range, while colours count from 1, so that 4 is the first bad one.
  Hostile cases[] = {
      {"no signature", concat({kxt::fileType("jp2 ", {}), box("jp2c", kCodestream)}), 50952, ""},
      {"five bytes", {0, 0, 0, 12, 'j'}, 50952, ""},
      {"signature box of a huge length", concat({kxt::be32(0xFFFFFF00u), kxt::text("jP  "), Bytes(40, 0)}), 50952, ""},
      {"no file type box", concat({kxt::jp2Signature(), box("jp2c", kCodestream)}), 50952, ""},
      {"length 5", concat({head(), box("xml ", kxt::text("abc"), 5)}), 50905, "box 'xml ' at offset 36: length 5"},
      {"length 7", concat({head(), box("xml ", kxt::text("abc"), 7)}), 50905, "box 'xml ' at offset 36: length 7"},
      {"extended length 15", concat({head(), box("jp2c", kCodestream, 15, true)}), 50905,
       "box 'jp2c' at offset 36: extended length 15"},
      {"extended length cut off", concat({head(), kxt::be32(1), kxt::text("jp2c"), {0, 0}}), 50905,
       "box 'jp2c' at offset 36: extended length cut off"},
      {"length past the file", concat({head(), box("jp2c", kCodestream, 1000)}), 50905,
       "box 'jp2c' at offset 36: length 1000 runs past"},
      {"huge extended length", concat({head(), box("jp2c", kCodestream, int64_t(1) << 62, true)}), 50905,
       "box 'jp2c' at offset 36: length 4611686018427387904"},
      {"stray bytes", concat({head(), box("jp2c", kCodestream), {1, 2, 3}}), 50905, "3 stray bytes"},
      {"sub-box past its superbox",
       concat({head(), box("jp2h", concat({kxt::be32(100), kxt::text("ihdr"), Bytes(10, 0)})), box("jp2c", kCodestream)}),
       50905, "box 'ihdr' at offset 44: length 100 runs past the 18 bytes"},
      {"asoc nesting 100000 deep", concat({head(), deep}), 50905, "boxes nested deeper than 32 levels"},
      {"fragment table", concat({head(), jp2h4, box("ftbl", box("flst", Bytes(16, 0)))}), 50952, ""},
      {"cmap names a missing component",
       withHeader(box("cmap", concat({kxt::be16(3), {0, 0}, kxt::be16(1), {0, 0}, kxt::be16(2), {0, 0}}))), 50905,
       "component mapping names component 3 of 3"},
      {"cmap names a missing palette column",
       withHeader(concat({box("pclr", concat({kxt::be16(1), {1, 7}, Bytes(1, 0)})),
                          box("cmap", concat({kxt::be16(0), {1, 1}}))})),
       50905, "component mapping names palette column 1 of 1"},
      {"palette entries cut off", withHeader(box("pclr", concat({kxt::be16(4), {1, 7}, Bytes(2, 0)}))), 50905,
       "palette box shorter than its entries"},
      {"cdef names a missing channel", withHeader(cdef({{0, 0, 1}, {5, 1, 0}})), 50905,
       "channel definition names channel 5 of 3"},
      {"cdef names a missing colour", withHeader(cdef({{0, 0, 4}})), 50905, "channel definition names colour 4 of 3"},
      {"cdef length disagrees", withHeader(box("cdef", concat({kxt::be16(2), Bytes(6, 0)}))), 50905,
       "channel definition box of a malformed length"},
      {"ihdr short", concat({head(), box("jp2h", box("ihdr", Bytes(10, 0))), box("jp2c", kCodestream)}), 50905,
       "image header box not of 14 bytes"},
      {"ICC profile shorter than its header",
       concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 3, 8), box("colr", concat({{2, 0, 0}, Bytes(20, 0)}))})),
               box("jp2c", kCodestream)}),
       50905,
       "ICC profile shorter"},
  };
  for (const Hostile& c : cases)
    runHostile(c);
}

// A length field of 0 at the top level makes the box run to the end of the file, so the codestream
// box behind it becomes part of its content.
TEST_F(FamilySource, LengthZeroBoxSwallowsWhatFollows) {
  auto stream = kxt::memStream(concat({head(), box("xml ", kxt::text("<a/>"), 0), box("jp2c", kCodestream)}));
  J2KFamilySource family;
  ASSERT_EQ(family.open(*stream), 0u);
  EXPECT_EQ(family.countCodestreams(), 0);
  ASSERT_EQ(family.getBoxes().size(), 3u);
  EXPECT_TRUE(family.getBoxes()[2].lengthToEnd);
  // The XML text, its box header and the 8 + 6 bytes of the swallowed codestream box.
  EXPECT_EQ(family.getBoxes()[2].length, int64_t(4 + 8 + 14));
  // Inside a superbox, length 0 runs to the superbox's end only.
  auto nested = kxt::memStream(concat({head(), box("asoc", box("xml ", kxt::text("<b/>"), 0)), box("jp2c", kCodestream)}));
  // The same object is opened again on another stream, so open has to drop the earlier results;
  // the count goes from 0 to 1.
  ASSERT_EQ(family.open(*nested), 0u);
  EXPECT_EQ(family.countCodestreams(), 1);
}

TEST_F(FamilySource, EveryTruncationGivesAStatus) {
  Bytes file = concat({head(), box("jp2h", concat({kxt::imageHeader(8, 8, 4, 8), kxt::colourEnum(16),
                                                   cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})})),
                       box("uuid", Bytes(20, 7)), box("asoc", concat({box("lbl ", kxt::text("l")), box("xml ", {})})),
                       box("jp2c", kCodestream)});
  // Tries every length from the empty file to one byte short of the whole.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    auto stream = kxt::memStream(Bytes(file.begin(), file.begin() + long(cut)));
    J2KFamilySource family;
    KX_STATUS status = family.open(*stream);
    // A cut at a top-level boundary leaves a shorter, well-formed file.
    EXPECT_TRUE(status == 0 || status == 50905 || status == 50952) << cut << ": " << status;
    if (status == 0) {
      // A cut file never holds more than the one codestream that was put in.
      EXPECT_LE(family.countCodestreams(), 1);
    }
    // Removes the recorded text so that it cannot carry over to the next cut.
    KXUtilStatusData::clear();
  }
}

TEST(InputBox, ReadsStayInsideTheBox) {
  Bytes file = concat({box("abcd", {1, 2, 3, 4, 5}), box("efgh", {9})});
  auto stream = kxt::memStream(file);
  J2KInputBox b;
  bool found = false;
  // Starts at offset 0; the -1 sets no end of its own for the boxes. Whether a box was found is
  // told apart from the status.
  ASSERT_EQ(b.openFirst(*stream, 0, -1, found), 0u);
  ASSERT_TRUE(found);
  uint8_t buffer[16];
  // Sixteen bytes are asked for, but the box holds five, and the read must not run on into the
  // next box.
  EXPECT_EQ(b.read(buffer, 16), 5u);
  EXPECT_EQ(b.getRemaining(), 0);
  // Seeking is relative to the box content, so the big-endian number is made of the bytes 2 to 5
  // and uses up the box. The next read and skip must then fail.
  EXPECT_TRUE(b.seekContent(1));
  uint32_t value = 0;
  EXPECT_TRUE(b.readUint32(value));
  EXPECT_EQ(value, 0x02030405u);
  EXPECT_FALSE(b.readUint32(value));
  EXPECT_FALSE(b.skip(1));
  // The next box is found from the bounds of the current one, whatever was read in it.
  ASSERT_EQ(b.openNext(found), 0u);
  ASSERT_TRUE(found);
  EXPECT_EQ(b.getType(), j2kBoxType("efgh"));
  // Running out of boxes is not an error: the status stays 0 and only found turns false.
  ASSERT_EQ(b.openNext(found), 0u);
  EXPECT_FALSE(found);
}

}  // namespace
