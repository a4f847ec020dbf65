/*
 * Checks how metadata boxes are read from a file, built in memory, copied raw and written. Most
 * tests build bytes with the box helpers and compare what is written byte for byte. Reading goes
 * through Walk, which wraps the boxes into a small file, opens it and collects the metadata
 * objects. Malformed input must give a status and leave no objects behind. The last test covers
 * the output box, whose length is promised at opening and held to at closing.
 */
#include "j2k/JPXBoxSupport.h"

#include "j2k/j2k_boxWriter.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kxt_j2kBytes.h"

using namespace Kestrimond;
using kxt::Bytes;
using kxt::box;
using kxt::concat;

namespace {

class JPXBoxes : public kxt::J2KStatusTest {};

Bytes fileWith(const Bytes& boxes) {
  // The codestream box holds two markers and no image, which is enough because the metadata walk
  // does not decode it.
  return concat({kxt::jp2Signature(), kxt::fileType("jpx ", {"jp2 "}), boxes, box("jp2c", {0xFF, 0x4F, 0xFF, 0x51})});
}

// The metadata objects of a file made of the given top-level boxes.
struct Walk {
  // The stream is declared before the family source that is opened on it, so it is created first
  // and destroyed last.
  std::unique_ptr<KXIODynamicMemStream> stream;
  J2KFamilySource family;
  KXList<JPXBox*> boxes;
  KX_STATUS status = 0;
  explicit Walk(const Bytes& topLevel) : stream(kxt::memStream(fileWith(topLevel))) {
    // Boxes are collected just when opening worked, so status holds the first failure of the two
    // steps.
    status = family.open(*stream);
    if (status == 0)
      status = jpxSetupMetaBoxes(family, boxes);
  }
  ~Walk() { jpxFreeMetaBoxes(boxes); }
};

Bytes written(const JPXBox& b) {
  auto out = kxt::memStream({});
  EXPECT_EQ(b.write(out.get(), nullptr), 0u);
  return kxt::streamBytes(*out);
}

TEST_F(JPXBoxes, ReadsEachKindFromAFile) {
  Bytes id(16);
  for (int i = 0; i < 16; ++i)
    id[size_t(i)] = uint8_t(0xA0 + i);
  // Five boxes go in and four objects come out, because the free box has no object. The last 2
  // bytes of the number list are too few for a number and are left out.
  Walk walk(concat({box("nlst", {0, 0, 0, 1, 0, 0, 0, 2, 0xAB, 0xCD}), box("lbl ", kxt::text("gml.data")),
                    box("xml ", kxt::text("<x/>")), box("uuid", concat({id, kxt::text("data")})),
                    box("free", Bytes(4, 0))}));
  ASSERT_EQ(walk.status, 0u);
  ASSERT_EQ(walk.boxes.getCount(), 4u);
  ASSERT_EQ(walk.boxes[0]->getType(), JPX_BOX_NLIST);
  auto* list = static_cast<JPXBoxNList*>(walk.boxes[0]);
  ASSERT_EQ(list->getNumNumbers(), 2u);  // the 10-byte box holds two whole numbers
  EXPECT_EQ(list->getNumber(1), 2u);
  ASSERT_EQ(walk.boxes[1]->getType(), JPX_BOX_LABEL);
  EXPECT_STREQ(static_cast<JPXBoxLabel*>(walk.boxes[1])->getLabel(), "gml.data");
  EXPECT_EQ(written(*walk.boxes[1]), box("lbl ", kxt::text("gml.data")));  // 8 bytes, no NUL
  const uint8_t* bytes;
  uint32_t length;
  static_cast<JPXBoxXML*>(walk.boxes[2])->getXML(bytes, length);
  // The contents come as a pointer and a length, so the comparison uses the length and does not
  // look for a closing NUL.
  EXPECT_EQ(Bytes(bytes, bytes + length), kxt::text("<x/>"));
  const uint8_t* identifier;
  static_cast<JPXBoxUUID*>(walk.boxes[3])->getData(identifier, bytes, length);
  EXPECT_EQ(Bytes(identifier, identifier + 16), id);
  EXPECT_EQ(Bytes(bytes, bytes + length), kxt::text("data"));
  // Read and written again, the uuid box is the same bytes.
  EXPECT_EQ(written(*walk.boxes[3]), box("uuid", concat({id, kxt::text("data")})));
}

TEST_F(JPXBoxes, AssociationsKeepOnlyKnownSubBoxes) {
  struct Case {
    const char* name;
    Bytes asoc;
    // The place of a sub-box decides its role. An unknown box in front leaves the first one empty,
    // and the xml behind it stays a further box and does not move up. An unknown box further back
    // is dropped.
    JPXBoxType first;  // 0: none
    std::vector<JPXBoxType> further;
  } cases[] = {
      {"label, xml, foreign", box("asoc", concat({box("lbl ", kxt::text("gml.data")), box("xml ", kxt::text("<a/>")),
                                                  box("res ", box("resc", Bytes(10, 1)))})),
       JPX_BOX_LABEL, {JPX_BOX_XML}},
      {"foreign first", box("asoc", concat({box("free", {}), box("xml ", {})})), JPXBoxType(0), {JPX_BOX_XML}},
      {"nested", box("asoc", concat({box("nlst", Bytes(4, 0)), box("asoc", concat({box("lbl ", {}), box("xml ", {})}))})),
       JPX_BOX_NLIST, {JPX_BOX_ASSOC}},
      {"empty", box("asoc", {}), JPXBoxType(0), {}},
  };
  for (const Case& c : cases) {
    Walk walk(c.asoc);
    ASSERT_EQ(walk.status, 0u) << c.name;
    ASSERT_EQ(walk.boxes.getCount(), 1u) << c.name;
    auto* assoc = static_cast<JPXBoxAssoc*>(walk.boxes[0]);
    ASSERT_EQ(assoc->getType(), JPX_BOX_ASSOC) << c.name;
    EXPECT_EQ(assoc->getFirst() ? assoc->getFirst()->getType() : JPXBoxType(0), c.first) << c.name;
    ASSERT_EQ(assoc->getNumAssoc(), c.further.size()) << c.name;
    for (uint32_t i = 0; i < assoc->getNumAssoc(); ++i)
      EXPECT_EQ(assoc->getAssoc(i)->getType(), c.further[i]) << c.name;
  }
}

TEST_F(JPXBoxes, AssociationWritesNestedBoxesWithExactLengths) {
  JPXBoxAssoc assoc;
  EXPECT_EQ(written(assoc), Bytes());  // nothing without a first box
  auto* label = new JPXBoxLabel;
  label->setLabel("gml.data");
  assoc.setFirst(label);
  auto* inner = new JPXBoxAssoc;
  auto* innerLabel = new JPXBoxLabel;
  innerLabel->setLabel("gml.root-instance");
  inner->setFirst(innerLabel);
  auto* xml = new JPXBoxXML;
  xml->setXML("<gml/>");
  ASSERT_EQ(inner->addAssoc(xml), 0u);
  ASSERT_EQ(assoc.addAssoc(inner), 0u);
  // The lengths build up from the inside: the inner association is 8 + 25 + 14 = 47 bytes, and the
  // outer one 8 + 16 + 47 = 71. getBoxLength must give the same 71 as the bytes written.
  Bytes expected = box("asoc", concat({box("lbl ", kxt::text("gml.data")),
                                       box("asoc", concat({box("lbl ", kxt::text("gml.root-instance")),
                                                           box("xml ", kxt::text("<gml/>"))}))}));
  EXPECT_EQ(written(assoc), expected);
  EXPECT_EQ(assoc.getBoxLength(), expected.size());
  // Reading straight into an association is not supported; associations come from the walk over
  // the file.
  EXPECT_EQ(assoc.read(nullptr), KX_STS_UnreachableCode);
}

TEST_F(JPXBoxes, RawCopyWritesTheFirstBoxOrAll) {
  Bytes three = concat({box("xml ", kxt::text("<a/>")), box("uuid", Bytes(20, 3)), box("free", {1, 2})});
  // The last box has a length field of 0, meaning it runs to the end of the stream. The copy
  // states the real length, 8 + 10 = 18, so that more boxes can follow it.
  Bytes lengthZero = concat({box("xml ", kxt::text("<a/>")), box("xml ", kxt::text("tail bytes"), 0)});
  // The extended header takes 16 bytes, so the box is 20 bytes long. The copy uses the 8-byte
  // header and is 12.
  Bytes extended = box("xml ", kxt::text("<x/>"), -1, true);
  struct Case {
    const char* name;
    Bytes input;
    bool firstOnly;
    Bytes expected;
  } cases[] = {
      {"first of three", three, true, box("xml ", kxt::text("<a/>"))},
      {"all three", three, false, three},
      {"length 0 takes the rest", lengthZero, false,
       concat({box("xml ", kxt::text("<a/>")), box("xml ", kxt::text("tail bytes"))})},
      {"extended length written plainly", extended, true, box("xml ", kxt::text("<x/>"))},
      {"empty stream", {}, false, {}},
  };
  for (const Case& c : cases) {
    auto in = kxt::memStream(c.input);
    JPXBoxRaw raw;
    raw.setData(in.get(), c.firstOnly);
    EXPECT_EQ(raw.getBoxLength(), c.expected.size()) << c.name;
    // Measuring the length has to leave the input at its start, since write then copies from the
    // same stream.
    EXPECT_EQ(in->tell(), 0) << c.name;
    auto out = kxt::memStream({});
    EXPECT_EQ(raw.write(out.get(), nullptr), 0u) << c.name;
    EXPECT_EQ(kxt::streamBytes(*out), c.expected) << c.name;
  }
}

TEST_F(JPXBoxes, RawCopyRefusesMalformedBoxes) {
  struct Case {
    const char* name;
    // The offsets and counts in the texts follow from the input: the 8-byte header and 3 bytes of
    // contents leave 11, the 16-byte header leaves 19, and an empty free box puts the second box
    // at offset 8.
    Bytes input;
    const char* text;
  } cases[] = {
      {"length 2", box("xml ", {}, 2), "box 'xml ' at offset 0: length 2 below"},
      {"length 7", box("xml ", {}, 7), "box 'xml ' at offset 0: length 7 below"},
      {"extended length 15", box("xml ", {}, 15, true), "box 'xml ' at offset 0: extended length 15 below"},
      {"contents end early", box("xml ", kxt::text("abc"), 20), "box 'xml ' at offset 0: length 20 runs past the 11 bytes that remain"},
      // A 64-bit length is never cut to 32 bits into a small copy.
      {"5 GiB announced", box("xml ", kxt::text("abc"), (int64_t(5) << 30) + 16, true),
       "box 'xml ' at offset 0: length 5368709136 runs past the 19 bytes that remain"},
      {"header cut off", {0, 0, 0, 9, 'x'}, "5 stray bytes at offset 0"},
      {"second box bad", concat({box("free", {}), box("xml ", {}, 3)}), "box 'xml ' at offset 8: length 3"},
  };
  for (const Case& c : cases) {
    auto in = kxt::memStream(c.input);
    JPXBoxRaw raw;
    raw.setData(in.get(), false);
    auto out = kxt::memStream({});
    ASSERT_EQ(raw.write(out.get(), nullptr), 50905u) << c.name;
    std::string text = lastText(50905);
    EXPECT_EQ(text.rfind(std::string("JP2: internal error (") + c.text, 0), 0u) << c.name << ": " << text;
    // However large the announced length is, the output does not grow beyond the bytes that were
    // supplied.
    EXPECT_LE(out->length(), c.input.size()) << c.name;
  }
}

TEST_F(JPXBoxes, HostileMetadataBoxesFailTheWalk) {
  struct Case {
    const char* name;
    Bytes boxes;
    KX_STATUS status;
  } cases[] = {
      {"uuid of 10 bytes", box("uuid", Bytes(10, 0)), 50910},
      {"uuid inside an association", box("asoc", concat({box("lbl ", {}), box("uuid", Bytes(3, 0))})), 50910},
      {"label running past the file", concat({kxt::be32(4000), kxt::text("lbl ")}), 50905},
  };
  for (const Case& c : cases) {
    Walk walk(c.boxes);
    EXPECT_EQ(walk.status, c.status) << c.name;
    // A failed walk returns an empty list, so the label already read in the second case is not
    // handed out in a half-built association.
    EXPECT_EQ(walk.boxes.getCount(), 0u) << c.name;
    KXUtilStatusData::clear();
  }
}

TEST_F(JPXBoxes, OutputBoxUsesAnExtendedLengthBeyond32Bits) {
  EXPECT_EQ(J2KOutputBox::boxLength(10), 18u);
  // This is the largest content with a plain header: 0xFFFFFFF7 + 8 = 0xFFFFFFFF. One byte more no
  // longer fits 32 bits and takes the 16-byte header.
  EXPECT_EQ(J2KOutputBox::boxLength(0xFFFFFFF7u), 0xFFFFFFFFu);
  EXPECT_EQ(J2KOutputBox::boxLength(0xFFFFFFF8u), uint64_t(0xFFFFFFF8u) + 16);
  auto out = kxt::memStream({});
  J2KOutputBox big;
  ASSERT_EQ(big.open(*out, j2kBoxType("jp2c"), uint64_t(1) << 32), 0u);
  // The length field holds 1 as the sign of an extended length. The 64-bit value is 2 to the power
  // 32 plus the 16 header bytes, so its halves are 1 and 16.
  EXPECT_EQ(kxt::streamBytes(*out), concat({kxt::be32(1), kxt::text("jp2c"), kxt::be32(1), kxt::be32(16)}));
  // Closing early is an error: the header promised more.
  EXPECT_EQ(big.close(), 50905u);
  J2KOutputBox parent, child;
  ASSERT_EQ(parent.open(*out, j2kBoxType("asoc"), 12), 0u);
  EXPECT_EQ(child.open(parent, j2kBoxType("xml "), 5), 50905u);  // 13 bytes do not fit 12
  // The refused open took no room from the parent, so the same child can be opened again. With 8 +
  // 4 = 12 bytes it fills the parent exactly, and the parent can then close without error.
  ASSERT_EQ(child.open(parent, j2kBoxType("xml "), 4), 0u);
  const uint8_t four[5] = {1, 2, 3, 4, 5};
  // A write beyond the promised length is refused as a whole. No part of it is counted, so the 4
  // bytes after it still fit.
  EXPECT_FALSE(child.write(four, 5));
  EXPECT_TRUE(child.write(four, 4));
  EXPECT_EQ(child.close(), 0u);
  EXPECT_EQ(parent.close(), 0u);
}

}  // namespace
