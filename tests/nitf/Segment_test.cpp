// Segment model: TRE areas of every header, their overflow into data extension
// segments, and TRE areas whose lengths do not add up.
#include "nitf/Segment.h"

#include <gtest/gtest.h>

#include "nitf/DataSegment.h"
#include "nitf/ImageSegment.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "nitf/TREData.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::nitfTre;

namespace {

// The numbers go back to characters one by one, so zero bytes survive. A missing record also
// yields an empty string; comparing with a non-empty text therefore proves that the record exists
// as well.
std::string bytesOf(const KXIMetadataDatabase& db, const std::string& name) {
  std::string out;
  for (double v : kxt::recordNumbers(db, name)) out += char(int(v));
  return out;
}

}  // namespace

TEST(NitfSegment, TREAreasBecomeRawRecordsAndItems) {
  kxt::TempDir dir;
  NitfFile file;
  file.udhd = nitfTre("FHTRE1", "abc");
  // The explicit length 3 is needed: built from the literal alone, the string would stop at the
  // embedded zero and hold just "z".
  file.xhd = nitfTre("FHTRE2", std::string("z\0z", 3));  // zero bytes are kept
  kxt::NitfImage image;
  image.udid = nitfTre("IMTRE1", "one") + nitfTre("DUPTAG", "first");
  image.ixshd = nitfTre("DUPTAG", "second") + nitfTre("SHORT", "s");
  file.images = {image};
  kxt::OpenedNitf o = kxt::openBuilt(dir, file);
  ASSERT_EQ(o.status, 0u);
  const Nitf::ImageSegment& segment = *o.manager->getImageSegment(1);
  ASSERT_EQ(segment.getNumTREs(), 4);  // both DUPTAG TREs are kept as items
  // Items count from 0, with the UDID area ahead of IXSHD. Item 1 is therefore the DUPTAG holding
  // "first" and item 2 the one holding "second", whose length of 6 tells them apart.
  EXPECT_STREQ(segment.getTRE(1)->getTag(), "DUPTAG");
  EXPECT_EQ(segment.getTRE(2)->getDataLength(), 6);
  KXIMetadataDatabase db;
  ASSERT_EQ(segment.addMetadata(db), 0u);
  EXPECT_EQ(bytesOf(db, "NITF::IM001::TRE_IMTRE1"), "one");
  EXPECT_EQ(bytesOf(db, "NITF::IM001::TRE_DUPTAG"), "second");  // one record, the later one
  EXPECT_EQ(bytesOf(db, "NITF::IM001::TRE_SHORT "), "s");       // a short tag keeps its blank
  KXIMetadataDatabase fh;
  ASSERT_EQ(o.manager->getFileHeader()->addMetadata(fh), 0u);
  EXPECT_EQ(bytesOf(fh, "NITF::FH000::TRE_FHTRE1"), "abc");
  EXPECT_EQ(bytesOf(fh, "NITF::FH000::TRE_FHTRE2"), std::string("z\0z", 3));
}

TEST(NitfSegment, OverflowTREsAreRecordedUnderTheirHeader) {
  kxt::TempDir dir;
  NitfFile file;
  kxt::NitfImage image;
  image.udid = nitfTre("INLINE", "in");
  // Overflow numbers are 1-based: 1 names the first entry pushed to file.des and the file header's
  // 2 names the second.
  image.udofl = 1;
  image.ixsofl = 7;  // names no data extension segment: ignored
  file.images = {image};
  file.udhofl = 2;
  // The last two values tie the segment back to its header: item 1 with UDID is image 1, item 0
  // with UDHD is the file header.
  file.des.push_back({"TRE_OVERFLOW", nitfTre("OVER01", "from DES 1"), "", 1, "UDID  "});
  file.des.push_back({"TRE_OVERFLOW", nitfTre("OVER02", "from DES 2"), "", 0, "UDHD  "});
  kxt::OpenedNitf o = kxt::openBuilt(dir, file);
  ASSERT_EQ(o.status, 0u);
  KXIMetadataDatabase db;
  ASSERT_EQ(o.manager->getImageSegment(1)->addMetadata(db), 0u);
  EXPECT_EQ(bytesOf(db, "NITF::IM001::TRE_INLINE"), "in");
  EXPECT_EQ(bytesOf(db, "NITF::IM001::TRE_OVER01"), "from DES 1");
  // The file header's overflow must not leak into the image's records.
  EXPECT_EQ(kxt::record(db, "NITF::IM001::TRE_OVER02"), nullptr);
  KXIMetadataDatabase fh;
  ASSERT_EQ(o.manager->getFileHeader()->addMetadata(fh), 0u);
  EXPECT_EQ(bytesOf(fh, "NITF::FH000::TRE_OVER02"), "from DES 2");
  // Only overflow identifiers carry DESOFLW and DESITEM.
  EXPECT_STREQ(o.manager->getDataSegment(1)->getDESID(), "TRE_OVERFLOW             ");
}

TEST(NitfSegment, TREAreasWhoseLengthsDoNotAddUpKeepTheTREsBeforeTheFault) {
  struct Case {
    const char* name;
    std::string area;
    // Tags expected to survive, in order. A TRE header takes 11 bytes, a six-character tag and a
    // five-digit length. BAD001-0001xx thus has the length -0001, BAD00100099abc claims 99 bytes
    // where 3 follow, and a trailing ABC is too short to be a header.
    std::vector<std::string> kept;
  } cases[] = {
      {"negative length", nitfTre("GOOD01", "x") + "BAD001-0001xx", {"GOOD01"}},
      {"length not a number", nitfTre("GOOD01", "x") + "BAD0010a001x", {"GOOD01"}},
      {"length past the area", nitfTre("GOOD01", "x") + "BAD00100099abc", {"GOOD01"}},
      {"trailing bytes shorter than a TRE header", nitfTre("GOOD01", "x") + "ABC", {"GOOD01"}},
      {"only the overflow field", "", {}},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    kxt::NitfImage image;
    image.udid = c.area;
    image.udofl = 0;
    file.images = {image};
    // The eight characters span two fields, five digits of length and three of overflow, so the
    // length counts the overflow field alone and leaves no room for a TRE.
    if (c.area.empty()) file.overrides["IM1.UDIDL"] = "00003000";  // length 3, overflow 000
    kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    // A fault in a TRE area does not make the file unreadable: opening, metadata and the creation
    // of a reader all have to succeed.
    ASSERT_EQ(o.status, 0u);
    const Nitf::ImageSegment& segment = *o.manager->getImageSegment(1);
    std::vector<std::string> tags;
    for (int i = 0; i < segment.getNumTREs(); ++i) tags.push_back(segment.getTRE(i)->getTag());
    EXPECT_EQ(tags, c.kept);
    KXIMetadataDatabase db;
    ASSERT_EQ(segment.addMetadata(db), 0u);
    for (const std::string& tag : c.kept) EXPECT_NE(kxt::record(db, "NITF::IM001::TRE_" + tag), nullptr);
    KX_STATUS status = 1;
    kxt::nitfReader(*o.manager, 1, status);
    EXPECT_EQ(status, 0u);
  }
}

TEST(NitfSegment, ThreeHundredTREsAreAllKept) {
  kxt::TempDir dir;
  NitfFile file;
  kxt::NitfImage image;
  for (int i = 0; i < 300; ++i) {
    char tag[16];
    // The tags T00000 to T00299 fill all six characters, so no blank padding gets into the record
    // names. Each TRE takes 12 bytes, 3600 in all.
    std::snprintf(tag, sizeof tag, "T%05d", i);
    image.ixshd += nitfTre(tag, "d");
  }
  file.images = {image};
  kxt::OpenedNitf o = kxt::openBuilt(dir, file);
  ASSERT_EQ(o.status, 0u);
  const Nitf::ImageSegment& segment = *o.manager->getImageSegment(1);
  ASSERT_EQ(segment.getNumTREs(), 300);
  EXPECT_STREQ(segment.getTRE(299)->getTag(), "T00299");
  KXIMetadataDatabase db;
  ASSERT_EQ(segment.addMetadata(db), 0u);
  EXPECT_NE(kxt::record(db, "NITF::IM001::TRE_T00299"), nullptr);
}

TEST(NitfSegment, AFileHeaderLongerThanItsFirstWindowIsReadWhole) {
  kxt::TempDir dir;
  NitfFile file;
  // LAST01 begins 45011 bytes into the area, past the 40960 checked below, so its record can be
  // found only if the header was read beyond that point.
  file.udhd = nitfTre("BIGTRE", std::string(45000, 'q')) + nitfTre("LAST01", "end");
  file.images.emplace_back();
  kxt::OpenedNitf o = kxt::openBuilt(dir, file);
  ASSERT_EQ(o.status, 0u);
  EXPECT_GT(o.manager->getFileHeader()->getHL(), 40960);
  KXIMetadataDatabase db;
  ASSERT_EQ(o.manager->getFileHeader()->addMetadata(db), 0u);
  EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_LAST01"), "end");
  KX_STATUS status = 1;
  kxt::nitfReader(*o.manager, 1, status);
  EXPECT_EQ(status, 0u);
}

TEST(NitfTREData, SerializesAsTagLengthAndData) {
  const uint8_t data[] = {'a', 0, 'b'};
  const Nitf::TREData tre("ABC", 3, data);
  EXPECT_STREQ(tre.getTag(), "ABC");
  uint8_t out[32] = {};
  // The returned pointer is one past the last byte written: 6 for the padded tag, 5 for the length
  // and 3 for the data give 14.
  const uint8_t* end = tre.serialize(out);
  EXPECT_EQ(end - out, 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 14), std::string("ABC   00003a\0b", 14));
  KXIODynamicMemStream stream;
  stream.open();
  // A copy is written here, to a stream this time, and must come to the same 14 bytes.
  ASSERT_EQ(Nitf::TREData(tre).serialize(stream), 0u);
  EXPECT_EQ(stream.tell(), 14);
}
