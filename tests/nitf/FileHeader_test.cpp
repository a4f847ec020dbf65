// File header: versions, security blocks of 2.0 and 2.1, lengths, the segments of every
// kind it creates, and its metadata records.
#include "nitf/FileHeader.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include "nitf/DataSegment.h"
#include "nitf/FileMetadata.h"
#include "nitf/ImageSegmentMetadata.h"
#include "nitf/TextSegmentMetadata.h"
#include "nitf/GraphicSegment.h"
#include "nitf/ImageSegment.h"
#include "nitf/LabelSegment.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "nitf/ReservedSegment.h"
#include "nitf/SecurityMetadata.h"
#include "nitf/TextSegment.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::NitfVersion;

namespace {

// The names of the database's records, in order.
std::vector<std::string> names(const KXIMetadataDatabase& db) {
  // Keeps the database's own order, because callers compare positions as well as names.
  std::vector<std::string> out;
  for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* r = nullptr;
    db.getDataByIndex(i, r);
    out.push_back(r->getTagName());
  }
  return out;
}

}  // namespace

TEST(NitfFileHeader, VersionsAndTheirStatuses) {
  // Overrides replace the text of a named field in the built file. The parsed version is checked
  // apart from the status because the two can differ: an encrypted file is refused but still known
  // as 2.1, while an unknown FHDR leaves no version at all.
  struct Case {
    const char* name;
    NitfVersion version;
    std::map<std::string, std::string> overrides;
    KX_STATUS status;
    Nitf::Version parsed;
  } cases[] = {
      {"NITF 2.1", NitfVersion::V21, {}, 0, Nitf::Version21},
      {"NSIF 1.0 reads as 2.1", NitfVersion::NSIF, {}, 0, Nitf::Version21},
      {"NITF 2.0", NitfVersion::V20, {}, 0, Nitf::Version20},
      {"NITF 1.1", NitfVersion::V21, {{"FH.FVER", "01.10"}}, KX_STS_NITFVersion11, Nitf::Version11},
      {"NITF with NSIF's version", NitfVersion::V21, {{"FH.FVER", "01.00"}}, KX_STS_NITFInvalidFile, Nitf::VersionUnknown},
      {"unknown FHDR", NitfVersion::V21, {{"FH.FHDR", "NITX"}}, KX_STS_NITFInvalidFile, Nitf::VersionUnknown},
      {"encrypted", NitfVersion::V21, {{"FH.ENCRYP", "1"}}, KX_STS_NITFEncrypted, Nitf::Version21},
      {"FL not the file size", NitfVersion::V21, {{"FH.FL", "000000000999"}}, KX_STS_NITFInvalidFile, Nitf::Version21},
      {"FL all nines", NitfVersion::V21, {{"FH.FL", "999999999999"}}, 0, Nitf::Version21},
      {"streaming image", NitfVersion::V21, {{"FH.FL", "999999999999"}, {"FH.LI001", "9999999999"}},
       KX_STS_NITFStreaming, Nitf::Version21},
      {"streaming text subheader", NitfVersion::V21, {{"FH.LTSH001", "9999"}}, KX_STS_NITFStreaming, Nitf::Version21},
      {"negative image count", NitfVersion::V21, {{"FH.NUMI", "-01"}}, KX_STS_NITFInvalidFile, Nitf::Version21},
      {"negative data length", NitfVersion::V21, {{"FH.LT001", "-0001"}}, KX_STS_NITFInvalidFile, Nitf::Version21},
      {"HL shorter than the fields", NitfVersion::V21, {{"FH.HL", "000100"}}, KX_STS_NITFInvalidFile, Nitf::Version21},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    // One image and one text give the overrides of LI001, LTSH001 and LT001 a field to act on.
    file.images.emplace_back();
    file.texts.push_back({"TXT0001", "hello"});
    file.overrides = c.overrides;
    kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    EXPECT_EQ(o.status, c.status);
    // The header object stays available after a failed open, so callers can ask which version was
    // refused.
    ASSERT_NE(o.manager->getFileHeader(), nullptr);
    EXPECT_EQ(o.manager->getFileHeader()->getVersion(), c.parsed);
    // The first 25 bytes are kept whatever the outcome.
    EXPECT_EQ(std::string(o.manager->getVersionString()).substr(0, 4), c.overrides.count("FH.FHDR") ? "NITX" : c.version == NitfVersion::NSIF ? "NSIF" : "NITF");
  }
}

// A 2.1 header yields a record per filled security field, here just SCLAS, while a 2.0 block is
// kept and recorded as one text. That block has two possible lengths, 167 and 207, and a wrong
// choice would shift every field after it by 40 characters.
TEST(NitfFileHeader, SecurityBlocksOfBothVersions) {
  kxt::TempDir dir;
  struct Case {
    const char* name;
    NitfVersion version;
    bool longBlock;
    std::vector<std::string> records;  // the security records, in order
    // 0 means that no SECURITY record is expected.
    size_t securityLength;
  } cases[] = {
      {"2.1, SCLAS only", NitfVersion::V21, false, {"NITF::FH000::SCLAS"}, 0},
      {"2.0, 167 characters", NitfVersion::V20, false, {"NITF::FH000::SECURITY"}, 167},
      {"2.0, 207 characters", NitfVersion::V20, true, {"NITF::FH000::SECURITY"}, 207},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    file.longSecurity20 = c.longBlock;
    file.sclas = "R";
    file.images.emplace_back();
    kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    ASSERT_EQ(o.status, 0u);
    KXIMetadataDatabase db;
    ASSERT_EQ(o.manager->getFileHeader()->addMetadata(db), 0u);
    const std::vector<std::string> all = names(db);
    ASSERT_GE(all.size(), c.records.size());
    // Compares the start of the list only, since the security records come before the other header
    // fields.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + long(c.records.size())), c.records);
    if (c.securityLength) {
      const std::string text = kxt::recordText(db, "NITF::FH000::SECURITY");
      EXPECT_EQ(text.size(), c.securityLength);
      // The block opens with the classification, so the builder's "R" is its first character.
      EXPECT_EQ(text[0], 'R');
      EXPECT_EQ(std::string(o.manager->getSecurityMetadata()->getDataV20()), text);
    } else {
      EXPECT_EQ(kxt::recordText(db, "NITF::FH000::SCLAS"), "R");
    }
    // The fields after the block were found where they are: the image still reads.
    KX_STATUS status = 1;
    // The status starts at 1 so that a call which never sets it cannot look like a success.
    auto reader = kxt::nitfReader(*o.manager, 1, status);
    EXPECT_EQ(status, 0u);
  }
}

TEST(NitfFileHeader, IdentificationFieldsAndTheirRecords) {
  kxt::TempDir dir;
  for (NitfVersion version : {NitfVersion::V21, NitfVersion::V20}) {
    SCOPED_TRACE(version == NitfVersion::V20 ? "2.0" : "2.1");
    NitfFile file;
    file.version = version;
    // Three different bytes, so that a mixed-up order would show. The 2.0 header has no such
    // field, and the getter then gives zeros.
    file.fbkgc[0] = 0x10, file.fbkgc[1] = 0x20, file.fbkgc[2] = 0x30;
    file.ophone = "";
    file.images.emplace_back();
    kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    ASSERT_EQ(o.status, 0u);
    const Nitf::FileHeader& header = *o.manager->getFileHeader();
    const uint8_t* fbkgc = header.getFBKGC();
    const bool v20 = version == NitfVersion::V20;
    EXPECT_EQ(fbkgc[0], v20 ? 0 : 0x10);
    EXPECT_EQ(fbkgc[2], v20 ? 0 : 0x30);
    // 24 characters in 2.1 are kept as 27.
    EXPECT_EQ(std::string(header.getFileMetadata().getONAME()), kxt::nitfPad("Tester", 27));
    KXIMetadataDatabase db;
    ASSERT_EQ(header.addMetadata(db), 0u);
    // Both versions give the same records in the same order, apart from the security record at the
    // front.
    const std::vector<std::string> expected = {
        v20 ? "NITF::FH000::SECURITY" : "NITF::FH000::SCLAS",
        "NITF::FH000::FHDR", "NITF::FH000::FVER", "NITF::FH000::STYPE", "NITF::FH000::OSTAID",
        "NITF::FH000::FDT", "NITF::FH000::FTITLE", "NITF::FH000::ONAME", "NITF::FH000::NUMI",
        "NITF::FH000::NUMS", "NITF::FH000::NUML", "NITF::FH000::NUMT", "NITF::FH000::NUMDES",
        "NITF::FH000::NUMRES"};  // a blank OPHONE adds no record
    EXPECT_EQ(names(db), expected);
    EXPECT_EQ(kxt::recordText(db, "NITF::FH000::FVER"), v20 ? "02.00" : "02.10");
    // Segment counts are recorded as numbers, while FVER above is recorded as text.
    EXPECT_EQ(kxt::recordNumbers(db, "NITF::FH000::NUMI"), std::vector<double>{1});
  }
}

// One file holds every kind of segment, with differing contents, so a wrong offset or length for
// one kind would show up as wrong identifiers or data in another.
TEST(NitfFileHeader, EverySegmentKindIsCreatedInItsPlace) {
  kxt::TempDir dir;
  NitfFile file;
  file.version = NitfVersion::V20;  // labels exist in 2.0
  file.images.resize(2);
  file.images[1].iid1 = "SECOND";
  file.graphics.push_back({"GRAPHIC1", "cgm data"});
  file.labels.push_back({"LABEL1", "label text"});
  file.texts.push_back({"TEXTIDENT1", "some text"});
  file.des.push_back({"TEST_DES", "des data"});
  file.res.push_back({"TEST_RES", "res data"});
  kxt::OpenedNitf o = kxt::openBuilt(dir, file);
  ASSERT_EQ(o.status, 0u);
  NITFReaderManager& m = *o.manager;
  EXPECT_EQ(m.getNumImageSegments(), 2u);
  EXPECT_EQ(m.getNumImages(), 2u);
  EXPECT_EQ(m.getNumGraphicSegments(), 1u);
  EXPECT_EQ(m.getNumLabelSegments(), 1u);
  EXPECT_EQ(m.getNumTextSegments(), 1u);
  EXPECT_EQ(m.getNumDataSegments(), 1u);
  EXPECT_EQ(m.getNumResSegments(), 1u);
  // Segment numbers start at 1, so 2 is the image named "SECOND". Identifiers keep the blanks that
  // fill them to the field width.
  EXPECT_EQ(std::string(m.getImageSegmentIID1(2)), kxt::nitfPad("SECOND", 10));
  EXPECT_EQ(std::string(m.getGraphicSegment(1)->getSegmentID()), kxt::nitfPad("GRAPHIC1", 10));
  const Nitf::LabelSegment* label = m.getLabelSegment(1);
  // The text is built from pointer and length, so it does not rely on a terminating zero after the
  // data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(label->getLabelData()), label->getLabelDataLength()), "label text");
  // A 2.0 text identifier of ten characters shows as TEXTID and TXTALVL.
  const Nitf::TextSegment* text = m.getTextSegment(1);
  // "TEXTIDENT1" is split after seven characters: "TEXTIDE" is the identifier and "NT1" goes to
  // TXTALVL.
  EXPECT_EQ(std::string(text->getSegmentID()), "TEXTIDE");
  KXIMetadataDatabase db;
  ASSERT_EQ(text->addMetadata(db), 0u);
  EXPECT_EQ(kxt::recordText(db, "NITF::TE001::TXTALVL"), "NT1");
  // The text's data is recorded as one number per character, and "some text" has nine.
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::TE001::DATA").size(), 9u);
  EXPECT_EQ(std::string(m.getDataSegment(1)->getDESID()), kxt::nitfPad("TEST_DES", 25));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.getDataSegment(1)->getData()), m.getDataSegment(1)->getDataLen()), "des data");
  EXPECT_EQ(std::string(m.getResSegment(1)->getRESID()), kxt::nitfPad("TEST_RES", 25));
  // Numbers just outside 1 to 2 give a null pointer, so callers can test the result without
  // checking the count first.
  EXPECT_EQ(m.getImageSegment(0), nullptr);
  EXPECT_EQ(m.getImageSegment(3), nullptr);
}

TEST(NitfFileHeader, SubheaderFaults) {
  // Faults inside the subheaders must fail the opening of the whole file with a status of their
  // own. The keys name a segment by kind and number, such as SY1 or TE1, while the FH keys change
  // the lengths that the file header gives for a segment.
  struct Case {
    const char* name;
    NitfVersion version;
    std::map<std::string, std::string> overrides;
    KX_STATUS status;
  } cases[] = {
      {"graphic opened by GR", NitfVersion::V21, {{"SY1.SY", "GR"}}, KX_STS_NITFInvalidFile},
      {"graphic format X", NitfVersion::V21, {{"SY1.SFMT", "X"}}, KX_STS_NITFGraphicVersion},
      {"2.0 graphic format X", NitfVersion::V20, {{"SY1.SFMT", "X"}}, KX_STS_NITFGraphicVersion},
      {"encrypted text", NitfVersion::V21, {{"TE1.ENCRYP", "1"}}, KX_STS_NITFEncrypted},
      {"encrypted graphic", NitfVersion::V21, {{"SY1.ENCRYP", "1"}}, KX_STS_NITFEncrypted},
      {"encrypted image", NitfVersion::V21, {{"IM1.ENCRYP", "1"}}, KX_STS_NITFEncrypted},
      {"data extension lengths past the file", NitfVersion::V21, {{"FH.LD001", "000009999"}}, KX_STS_NITFReadError},
      {"a subheader shorter than its fields", NitfVersion::V21, {{"FH.LTSH001", "0100"}}, KX_STS_NITFInvalidFile},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    file.version = c.version;
    // Every case gets the same four segments, so a status can differ only through the version and
    // the override.
    file.images.emplace_back();
    file.graphics.push_back({"G", "data"});
    file.texts.push_back({"T", "text"});
    file.des.push_back({"TEST_DES", "x"});
    file.overrides = c.overrides;
    // All nines are accepted in place of the real file size, which keeps the file-length check
    // from deciding the outcome before the fault under test is reached.
    file.overrides["FH.FL"] = "999999999999";
    EXPECT_EQ(kxt::openBuilt(dir, file).status, c.status);
  }
}

TEST(NitfFileHeader, AFileWithoutSegmentsHasNoImages) {
  kxt::TempDir dir;
  kxt::OpenedNitf o = kxt::openBuilt(dir, NitfFile());
  ASSERT_EQ(o.status, 0u);
  EXPECT_EQ(o.manager->getNumImages(), 0u);
  // 0 is below the first valid number and 1 is past the end of an empty list; both must give the
  // same status and no reader.
  for (uint32_t n : {0u, 1u}) {
    // Starts as success here, so the error has to be set by the call.
    KX_STATUS status = 0;
    auto reader = kxt::nitfReader(*o.manager, n, status);
    EXPECT_EQ(status, KX_STS_NITFInvalidImageSegment);
    EXPECT_EQ(reader.get(), nullptr);
  }
}

// The holders start with usable defaults, and a setter given a text of the wrong length returns an
// error and keeps the old value. Nothing is padded or cut to fit, so callers must supply the full
// width themselves.
TEST(NitfMetadataHolders, SettersTakeOnlyTextsOfTheFieldsWidth) {
  Nitf::FileMetadata file;
  EXPECT_STREQ(file.getOSTAID(), "Kestrimond");
  EXPECT_STREQ(file.getFDT(), "20040930121020");
  // OSTAID takes ten characters, the length of its default; "short" has five.
  EXPECT_EQ(file.setOSTAID("short"), KX_STS_NITFBadString);
  EXPECT_STREQ(file.getOSTAID(), "Kestrimond");
  // ONAME is the exception with two accepted widths, 24 as in a 2.1 header and 27 as in 2.0. 25
  // lies between them and is refused, which leaves the 27 characters set before.
  EXPECT_EQ(file.setONAME(std::string(24, 'a').c_str()), 0u);
  EXPECT_EQ(file.setONAME(std::string(27, 'b').c_str()), 0u);
  EXPECT_EQ(file.setONAME(std::string(25, 'c').c_str()), KX_STS_NITFBadString);
  EXPECT_EQ(std::string(file.getONAME()), std::string(27, 'b'));
  EXPECT_EQ(file.setFTITLE(nullptr), KX_STS_NITFBadString);

  Nitf::SecurityMetadata security;
  EXPECT_STREQ(security.getSCLAS(), "U");
  EXPECT_EQ(security.getDataV20(), nullptr);
  EXPECT_EQ(security.setDataV20(std::string(167, 'x').c_str()), 0u);
  EXPECT_EQ(security.setDataV20(std::string(207, 'y').c_str()), 0u);
  // 200 lies between the two block lengths of 2.0 and is refused, so the 207 characters stay in
  // place.
  EXPECT_EQ(security.setDataV20(std::string(200, 'z').c_str()), KX_STS_NITFBadString);
  EXPECT_EQ(std::string(security.getDataV20()), std::string(207, 'y'));
  // SCLTX is 43 characters wide; 42 blanks are one short, and being blank does not excuse the
  // length.
  EXPECT_EQ(security.setSCLTX(std::string(42, ' ').c_str()), KX_STS_NITFBadString);
  // The 2.0 block is optional and null by default, so the copy is made after it has been set, to
  // show that it is carried over.
  const Nitf::SecurityMetadata copy(security);
  EXPECT_EQ(std::string(copy.getDataV20()), std::string(207, 'y'));

  Nitf::TextSegmentMetadata text;
  EXPECT_STREQ(text.getTXTDT(), "20040930121019");
  EXPECT_EQ(text.setTEXTID("1234567"), 0u);
  EXPECT_EQ(text.setTEXTID("12345678"), KX_STS_NITFBadString);
  EXPECT_STREQ(text.getTEXTID(), "1234567");

  Nitf::ImageSegmentMetadata image;
  EXPECT_STREQ(image.getIID1(), "0000000000");
  EXPECT_STREQ(image.getIDATIM(), "20040930121019");
  // The text has the right 80 characters, so the status comes from the index alone. Index 8 is
  // accepted below, which makes it the last valid one.
  EXPECT_EQ(image.setICOM(9, std::string(80, 'c').c_str()), KX_STS_BadFunctionParameter);
  EXPECT_EQ(image.setICOM(8, std::string(79, 'c').c_str()), KX_STS_NITFBadString);
  EXPECT_EQ(image.setICOM(8, std::string(80, 'c').c_str()), 0u);
}

// Reads the built files with GDAL instead of the reader under test. If builder and reader shared a
// mistaken idea of the layout, the other tests would still pass, and this one would not.
TEST(NitfFileHeader, GDALReportsTheFieldsTheBuilderWrote) {
  kxt::TempDir dir;
  for (NitfVersion version : {NitfVersion::V20, NitfVersion::V21}) {
    SCOPED_TRACE(version == NitfVersion::V20 ? "2.0" : "2.1");
    NitfFile file;
    file.version = version;
    kxt::NitfImage image;
    image.iid1 = "IDENT", image.iid2 = "Title of the image";
    // Four corners of 15 characters each, latitude then longitude in decimal degrees, fill the 60
    // characters of IGEOLO. They run clockwise from the upper left: 45 N 7 E, 45 N 7.5 E, 44.5 N
    // 7.5 E, 44.5 N 7 E.
    image.icords = "D", image.igeolo = "+45.000+007.000+45.000+007.500+44.500+007.500+44.500+007.000";
    image.ixshd = kxt::nitfTre("ABCDEF", "payload");
    file.images = {image};
    const std::string path = dir.file("gdal.ntf");
    kxt::writeNitf(path, file);
    // GDAL finds no format driver until they are registered, so this has to come before
    // GDALOpen().
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    auto item = [&](const char* name, const char* domain = nullptr) {
      const char* v = GDALGetMetadataItem(ds, name, domain);
      return std::string(v ? v : "<none>");
    };
    EXPECT_EQ(item("NITF_FTITLE"), "Kestrimond test file");
    EXPECT_EQ(item("NITF_IID1"), "IDENT");
    // GDAL names the same title differently for the two versions, after the field's name in each.
    EXPECT_EQ(item(version == NitfVersion::V20 ? "NITF_ITITLE" : "NITF_IID2"), "Title of the image");
    EXPECT_EQ(item("NITF_ICORDS"), "D");
    EXPECT_EQ(item("ABCDEF", "TRE"), "payload");
    GDALClose(ds);
  }
}

TEST(NitfFileHeader, TheCompatibilitySwitchReadsJpeg2000SubheadersWithoutCOMRAT) {
  kxt::TempDir dir;
  NitfFile file;
  kxt::NitfImage image;
  image.ic = "C8";
  image.data = "";
  file.images = {image};
  // An empty override removes the field's four characters altogether, so the fields behind it move
  // forward by four.
  file.overrides["IM1.COMRAT"] = "";  // a subheader written without the field
  const std::string path = dir.file("c8.ntf");
  kxt::writeNitf(path, file);
  // The same file is opened both ways, so the switch alone accounts for the difference.
  for (bool compat : {true, false}) {
    auto manager = kxt::adoptNew(NITFReaderManager::create());
    // Has to be set before initialize(), which is where the subheaders are parsed.
    manager->setCompat_2500B_N2(compat);
    const KX_STATUS status = manager->initialize(KXFileSpec(path.c_str()), false);
    if (compat) {
      ASSERT_EQ(status, 0u);
      // The absent field reads as four blanks, and the band count after it shows that parsing
      // resumed at the right place.
      EXPECT_STREQ(manager->getImageSegment(1)->getCOMRAT(), "    ");
      EXPECT_EQ(manager->getImageSegment(1)->getNBANDS(), 1);
    } else {
      EXPECT_NE(status, 0u);  // the fields after IC are read four characters late
    }
  }
}
