// Image segment: subheader fields and their faults, the kinds it refuses, geometry and
// mask tables checked before use, corner coordinates and its metadata records.
#include "nitf/ImageSegment.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using namespace std::string_literals;
using kxt::NitfFile;
using kxt::NitfImage;
using kxt::NitfVersion;

namespace {

// Wraps one image in a file, so it becomes image 1 and its subheader fields can be overridden
// under the "IM1." prefix.
NitfFile withImage(const NitfImage& image, NitfVersion version = NitfVersion::V21) {
  NitfFile file;
  file.version = version;
  file.images = {image};
  return file;
}

// Big-endian bytes of a mask table entry, zero bytes included: 300 becomes 00 00 01 2C. The braces
// build the string from four characters, so a zero byte does not end it.
std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

}  // namespace

TEST(NitfImageSegment, UndecodableKindsInitialiseAndAreRefusedAtCreateReader) {
  // Each change edits a default image. The status is expected twice: from the segment's own
  // support check and from the attempt to create a reader.
  struct Case {
    const char* name;
    NitfVersion version;
    std::function<void(NitfImage&)> change;
    KX_STATUS status;
  } cases[] = {
      {"bi-level C1", NitfVersion::V21, [](NitfImage& i) { i.ic = "C1"; }, KX_STS_NITFBilevel},
      {"bi-level M1", NitfVersion::V21, [](NitfImage& i) { i.ic = "M1"; i.data = std::string(10, '\0'); }, KX_STS_NITFBilevel},
      {"JPEG in IMODE S", NitfVersion::V21, [](NitfImage& i) { i.ic = "C3"; i.imode = "S"; i.data = ""; }, KX_STS_NITFJpegUnsupported},
      {"JPEG in IMODE R", NitfVersion::V21, [](NitfImage& i) { i.ic = "C3"; i.imode = "R"; i.data = ""; }, KX_STS_NITFJpegUnsupported},
      {"VQ", NitfVersion::V21, [](NitfImage& i) { i.ic = "C4"; }, KX_STS_NITFVQ},
      {"lossless JPEG", NitfVersion::V21, [](NitfImage& i) { i.ic = "C5"; }, KX_STS_NITFLosslessJpeg},
      {"downsampled JPEG", NitfVersion::V21, [](NitfImage& i) { i.ic = "I1"; }, KX_STS_NITFDownsampledJpeg},
      {"C6 is no valid code", NitfVersion::V21, [](NitfImage& i) { i.ic = "C6"; }, KX_STS_NITFInvalidFile},
      {"unknown code", NitfVersion::V21, [](NitfImage& i) { i.ic = "ZZ"; }, KX_STS_NITFInvalidFile},
      {"unknown IMODE", NitfVersion::V21, [](NitfImage& i) { i.imode = "Q"; }, KX_STS_NITFInvalidFile},
      {"YCbCr601", NitfVersion::V21, [](NitfImage& i) { i.irep = "YCbCr601"; i.bands = 3; }, KX_STS_NITFUnsupportedColorspace},
      {"bit data", NitfVersion::V21, [](NitfImage& i) { i.pvtype = "B"; }, KX_STS_NITFUnsupportedDatatype},
      {"complex data", NitfVersion::V21, [](NitfImage& i) { i.pvtype = "C"; i.nbpp = 32; }, KX_STS_NITFUnsupportedDatatype},
      {"64-bit reals", NitfVersion::V21, [](NitfImage& i) { i.pvtype = "R"; i.nbpp = 64; }, KX_STS_NITFUnsupportedDatatype},
      {"raw NBPP 12", NitfVersion::V21, [](NitfImage& i) { i.nbpp = 12; i.data = std::string(900, '\0'); }, KX_STS_NITFUnsupportedDatatype},
      {"raw NBPP 1", NitfVersion::V21, [](NitfImage& i) { i.nbpp = 1; i.abpp = 1; i.data = std::string(75, '\0'); }, KX_STS_NITFUnsupportedDatatype},
      {"left justified", NitfVersion::V21, [](NitfImage& i) { i.pjust = "L"; }, KX_STS_NITFPJustL},
      {"lookup tables", NitfVersion::V21, [](NitfImage& i) { i.luts = {{std::string(4, 'x'), std::string(4, 'y')}}; }, KX_STS_NITFLUTsUnsupported},
      {"2.0 band count 0", NitfVersion::V20, [](NitfImage& i) { i.bands = 0; i.data = ""; }, KX_STS_NITFUnsupportedColorspace},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default image has 30 x 20 pixels of one band. That explains the data lengths in the
    // table: 600 samples of 12 bits take 900 bytes, and 600 of 1 bit take 75.
    NitfImage image;
    c.change(image);
    kxt::OpenedNitf o = kxt::openBuilt(dir, withImage(image, c.version));
    // Opening succeeds even for codes that do not exist, such as "ZZ". The refusal belongs to the
    // image segment, not to the file, in contrast to the faults in the next test.
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.manager->getImageSegment(1)->isSupported(), c.status);
    // Starts at success here, because a failure is expected: the call itself has to set the error.
    KX_STATUS status = 0;
    auto reader = kxt::nitfReader(*o.manager, 1, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reader.get(), nullptr);
  }
}

TEST(NitfImageSegment, SubheaderAndGeometryFaultsFailTheFile) {
  // Two ways to break a file. A change edits the image before it is built, so the header and data
  // follow from it; an override replaces the text of one named field in an otherwise consistent
  // header. The geometry faults are plain arithmetic: 2 blocks of 10 columns cover only 20 of 30,
  // and 9999 x 9999 blocks of 64 bytes need about 6.4 billion bytes, more than 32 bits can count,
  // while the data has 600.
  struct Case {
    const char* name;
    std::function<void(NitfImage&)> change;
    // Texts keep the fixed width of their field, such as eight characters for NROWS, so that the
    // fields behind it do not shift.
    std::map<std::string, std::string> overrides;
  } cases[] = {
      {"filter code not N", nullptr, {{"IM1.IFC1", "Y"}}},
      {"filter not blank", nullptr, {{"IM1.IMFLT1", "ABC"}}},
      {"ISYNC 4 in 2.1", nullptr, {{"IM1.ISYNC", "4"}}},
      {"negative XBANDS", nullptr, {{"IM1.NBANDS", "0"}, {"IM1.XBANDS", "-0001"}}},
      {"XBANDS past the subheader", nullptr, {{"IM1.NBANDS", "0"}, {"IM1.XBANDS", "99999"}}},
      {"negative NELUT", [](NitfImage& i) { i.luts = {{"ab"}}; }, {{"IM1.NELUT1", "-0002"}}},
      {"negative rows", nullptr, {{"IM1.NROWS", "-0000001"}}},
      {"negative blocks per row", nullptr, {{"IM1.NBPR", "-001"}}},
      {"no blocks", nullptr, {{"IM1.NBPR", "0000"}}},
      {"blocks narrower than the image", [](NitfImage& i) { i.nbpr = 2, i.nppbh = 10, i.data = std::string(2000, '\0'); }, {}},
      {"blocks lower than the image", [](NitfImage& i) { i.nbpc = 1, i.nppbv = 5, i.data = std::string(2000, '\0'); }, {}},
      {"more blocks than the data holds", [](NitfImage& i) { i.nbpr = 9999, i.nbpc = 9999, i.nppbh = 8, i.nppbv = 8; i.data = std::string(600, '\0'); }, {}},
      {"band blocks of IMODE S past the data", [](NitfImage& i) { i.bands = 12, i.irep = "MULTI", i.imode = "S", i.nbpr = 9999, i.nbpc = 9999, i.nppbh = 1, i.nppbv = 1; i.data = std::string(600, '\0'); }, {}},
      {"JPEG blocks past the data", [](NitfImage& i) { i.ic = "C3", i.nbpr = 9999, i.nbpc = 9999, i.nppbh = 8, i.nppbv = 8; i.data = "\xFF\xD8\xFF\xD9"; }, {}},
      {"JPEG blocks missing their end", [](NitfImage& i) { i.ic = "C3", i.nbpr = 2, i.nppbh = 16; i.data = "\xFF\xD8\xFF\xD9\xFF\xD8\xFF\xDA\x00\x02\x12\x34"; }, {}},
      {"JPEG data without a start", [](NitfImage& i) { i.ic = "C3", i.nbpr = 2, i.nppbh = 16; i.data = std::string("\x00\xD8\xFF\xD9\xFF\xD8\xFF\xD9", 8); }, {}},
  };
  // The second status is for JPEG data whose block boundaries cannot be found; all other faults
  // count as an invalid file.
  const KX_STATUS expected[] = {KX_STS_NITFInvalidFile, KX_STS_NITFJpegSegmentError};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfImage image;
    // Cases with only an override have a null change, and calling an empty std::function would
    // throw.
    if (c.change) c.change(image);
    NitfFile file = withImage(image);
    file.overrides = c.overrides;
    // The fault has to show while the file is opened, before any reader is asked for.
    const kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    const std::string name = c.name;
    // rfind(text, 0) == 0 means "starts with", so the case names choose the expected status and
    // renaming a case can change it. "JPEG blocks past the data" matches neither prefix: its block
    // count is refused as an invalid file.
    EXPECT_EQ(o.status, name.rfind("JPEG data", 0) == 0 || name.rfind("JPEG blocks missing", 0) == 0 ? expected[1] : expected[0]);
  }
}

TEST(NitfImageSegment, TextFieldsEndAtANulByte) {
  // A NUL inside a fixed-width text field ends its text; the field's copy never reads
  // past the shorter text.
  struct Case {
    const char* name;
    // The s suffix keeps the NUL bytes in these texts; a plain literal would end at the first one.
    std::map<std::string, std::string> overrides;
    KX_STATUS status;
  } cases[] = {
      {"IREP cut by a NUL", {{"IM1.IREP", "MONO\0\0\0\0"s}}, 0},
      {"ICAT of NULs", {{"IM1.ICAT", std::string(8, '\0')}}, 0},
      {"PVTYPE of NULs", {{"IM1.PVTYPE", std::string(3, '\0')}}, 0},
      {"IGEOLO of NULs", {{"IM1.IGEOLO", std::string(60, '\0')}}, KX_STS_NITFInvalidFile},
      {"IGEOLO cut by a NUL", {{"IM1.IGEOLO", "100000N0100000E\0"s + std::string(44, '0')}}, KX_STS_NITFInvalidFile},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfImage image;
    // The base image has valid corners, so only the overridden field decides the result. The cut
    // IGEOLO still has its full 60 bytes: 15 of a sound first corner, the NUL and 44 zeros. Its
    // text ends after one corner of four, and since ICORDS is "G" the missing ones make the file
    // invalid.
    image.icords = "G";
    image.igeolo = "100000N0100000E100000N0100100E095900N0100100E095900N0100000E";
    NitfFile file = withImage(image);
    file.overrides = c.overrides;
    const kxt::OpenedNitf o = kxt::openBuilt(dir, file);
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(NitfImageSegment, MaskTablesAreCheckedAgainstTheData) {
  // A masked raw image of 2 x 1 blocks of 10 x 20 one-byte samples.
  auto masked = [](const std::string& table, const std::string& blocks) {
    // Two blocks of 15 columns and 20 rows cover the default 30 x 20 image. Each takes 300 bytes,
    // hence the second block's offset of 300 in the tables below.
    NitfImage image;
    image.ic = "NM", image.nbpr = 2, image.nppbh = 15;
    image.data = table + blocks;
    return image;
  };
  // Two blocks of 300 bytes, each sample 5, so a zero in the result can only come from an absent
  // block.
  const std::string blocks(600, '\x05');
  // A sound table has 18 bytes: 4 for the data offset, 2 each for the block record, pad record and
  // pad code lengths, then two 4-byte block records. The offset 18 thus points just behind the
  // table. A record of 0xFFFFFFFF marks an absent block; the other block then starts at offset 0
  // and only 300 bytes follow. The remaining cases each break one of these numbers, such as a
  // block offset of 70000 in 600 bytes of data.
  struct Case {
    const char* name;
    NitfImage image;
    KX_STATUS status;
  } cases[] = {
      {"sound", masked(be32(18) + "\0\x04\0\0\0\0"s + be32(0) + be32(300), blocks), 0},
      {"absent block", masked(be32(18) + "\0\x04\0\0\0\0"s + be32(0xFFFFFFFF) + be32(0), blocks.substr(300)), 0},
      {"BMRLNTH 3", masked(be32(18) + "\0\x03\0\0\0\0"s + be32(0) + be32(300), blocks), KX_STS_NITFInvalidFile},
      {"TMRLNTH 2", masked(be32(18) + "\0\x04\0\x02\0\0"s + be32(0) + be32(300), blocks), KX_STS_NITFInvalidFile},
      {"IMDATOFF past the data", masked(be32(99999) + "\0\x04\0\0\0\0"s + be32(0) + be32(300), blocks), KX_STS_NITFInvalidFile},
      {"block offset past the data", masked(be32(18) + "\0\x04\0\0\0\0"s + be32(0) + be32(70000), blocks), KX_STS_NITFInvalidFile},
      {"records past the data", masked(be32(18) + "\0\x04\0\x04\xFF\xFF"s, ""), KX_STS_NITFInvalidFile},
      {"table shorter than its header", masked("\0\0"s, ""), KX_STS_NITFInvalidFile},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::OpenedNitf o = kxt::openBuilt(dir, withImage(c.image));
    EXPECT_EQ(o.status, c.status);
    // A refused file has no image to read, so the rest of the loop is for the first two cases.
    if (c.status != 0) continue;
    KX_STATUS status = 1;
    auto reader = kxt::nitfReader(*o.manager, 1, status);
    ASSERT_EQ(status, 0u);
    const std::vector<double> values = kxt::readAllValues(*reader, status);
    ASSERT_EQ(status, 0u);
    // Only this case lacks the first block, whose pixels then read as 0.
    const bool firstAbsent = std::string(c.name) == "absent block";
    EXPECT_EQ(values[0], firstAbsent ? 0.0 : 5.0);
    // Column 20 of the first row lies in the second block, columns 15 to 29. It is stored in both
    // sound cases, so its record has to be followed even when the first one is absent.
    EXPECT_EQ(values[20], 5.0);
  }
  // JPEG blocks end where the next stored one begins: their offsets must rise.
  NitfImage jpeg = masked(be32(18) + "\0\x04\0\0\0\0"s + be32(4) + be32(0), "\xFF\xD8\xFF\xD9\xFF\xD8\xFF\xD9");
  // Replaces the "NM" set by the helper. The two blocks are sound JPEG streams of 4 bytes each, so
  // only their order, offset 4 before offset 0, can be the reason for the refusal.
  jpeg.ic = "M3";
  EXPECT_EQ(kxt::openBuilt(dir, withImage(jpeg)).status, KX_STS_NITFInvalidFile);
}

TEST(NitfImageSegment, SubheaderValues) {
  kxt::TempDir dir;
  NitfImage image;
  // The representation says RGB, but the bands are listed as B, G, R; the colour space check below
  // depends on this contradiction.
  image.bands = 3, image.irep = "RGB", image.irepband = {"B", "G", "R"};
  image.comments = {"first comment", "second"};
  image.tgtid = "TARGET";
  image.ilocRow = 100, image.ilocCol = 200;
  // With one block each way, a size of 0 means the full image extent, so the block getters must
  // return 30 and 20 instead of 0.
  image.nppbh = 0, image.nppbv = 0;
  kxt::OpenedNitf o = kxt::openBuilt(dir, withImage(image));
  ASSERT_EQ(o.status, 0u);
  // The segment belongs to the manager, so this reference is valid only while o lives.
  const Nitf::ImageSegment& s = *o.manager->getImageSegment(1);
  // Bands in another order than R, G, B are no RGB image.
  EXPECT_EQ(s.getPixelProps()->getColorSpace(), KXI_COLORSPACE_MULTISPECTRAL);
  EXPECT_EQ(s.getBlockWidth(), 30);  // NPPBH 0: the image's width
  EXPECT_EQ(s.getBlockHeight(), 20);
  EXPECT_FALSE(s.isBlocked());
  EXPECT_FALSE(s.hasGeoInfo());
  EXPECT_EQ(s.getILOCr(), 100);
  EXPECT_EQ(s.getILOCc(), 200);
  // An image without a compression rate gives the blank field at its full width of four, not an
  // empty string.
  EXPECT_STREQ(s.getCOMRAT(), "    ");
  KXIMetadataDatabase db;
  ASSERT_EQ(s.addMetadata(db), 0u);
  // Records keep the padding of their fields: IID1 has ten characters, so one blank follows the
  // nine of the name.
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::IID1"), "IMAGE0001 ");
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::TGTID"), kxt::nitfPad("TARGET", 17));
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::ICOM0"), kxt::nitfPad("first comment", 80));
  // Comments are numbered from 0 although images are numbered from 1.
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::ICOM1"), kxt::nitfPad("second", 80));
  // Blank optional fields make no record at all, so a lookup gives null rather than blank text.
  EXPECT_EQ(kxt::record(db, "NITF::IM001::ISORCE"), nullptr);
  EXPECT_EQ(kxt::record(db, "NITF::IM001::ICORDS"), nullptr);
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::IMAG"), "1.0 ");
}

TEST(NitfImageSegment, CornersBecomeTheGeoReferencingGDALDerives) {
  struct Case {
    const char* name;
    NitfVersion version;
    std::string icords, igeolo;
    // False for corners that cannot be turned into coordinates. Such a file still opens and reads,
    // but without geo-referencing.
    bool geo;
  } cases[] = {
      {"geographic DMS", NitfVersion::V21, "G", "450000N0070000E450000N0073000E443000N0073000E443000N0070000E", true},
      {"decimal degrees", NitfVersion::V21, "D", "+45.000+007.000+45.000+007.500+44.500+007.500+44.500+007.000", true},
      {"UTM north", NitfVersion::V21, "N", "325000004000000325600004000000325600003999600325000003999600", true},
      {"UTM south", NitfVersion::V21, "S", "325000004000000325600004000000325600003999600325000003999600", true},
      {"2.0 geographic", NitfVersion::V20, "G", "450000N0070000E450000N0073000E443000N0073000E443000N0070000E", true},
      {"unsupported corners", NitfVersion::V21, "U", "18SUJ234830647918SUJ234830647917SNJ234830647918SUJ2348306479", false},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfImage image;
    // Set explicitly because the resolution margins below depend on this size.
    image.rows = 20, image.cols = 30;
    image.icords = c.icords, image.igeolo = c.igeolo;
    kxt::OpenedNitf o = kxt::openBuilt(dir, withImage(image, c.version));
    ASSERT_EQ(o.status, 0u);
    const Nitf::ImageSegment& s = *o.manager->getImageSegment(1);
    EXPECT_EQ(s.hasGeoInfo(), c.geo);
    KXIMetadataDatabase db;
    ASSERT_EQ(s.addMetadata(db), 0u);
    // The corner text is recorded only when it could be used, so null here goes together with
    // hasGeoInfo() being false.
    EXPECT_EQ(kxt::record(db, "NITF::IM001::IGEOLO") != nullptr, c.geo);
    KX_STATUS status = 1;
    auto reader = kxt::nitfReader(*o.manager, 1, status);
    ASSERT_EQ(status, 0u);
    // Without usable corners the reader falls back to its implicit coordinates, and there is
    // nothing to compare with GDAL.
    if (!c.geo) {
      EXPECT_TRUE(reader->isGeoCoordImplicit());
      continue;
    }
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(o.path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    // The transform has been copied into gt, so the dataset can be closed before the comparisons.
    GDALClose(ds);
    const KXIGeoCoord& geo = reader->getGeoCoord();
    // Both place the first corner at the centre of the first pixel; GDAL spreads the
    // corners over one pixel fewer, so resolutions agree to one pixel in the span.
    EXPECT_NEAR(geo.getX(), gt[0] + gt[1] / 2, std::fabs(gt[1]) * 1e-6);
    // GDAL's origin is the outer corner of the first pixel, so half a pixel is added to reach its
    // centre. gt[5] is negative for rows running south, hence fabs() in the margin.
    EXPECT_NEAR(geo.getY(), gt[3] + gt[5] / 2, std::fabs(gt[5]) * 1e-6);
    // For the UTM corners, 600 m across 30 columns, the reader gives 600 / 30 = 20 and GDAL 600 /
    // 29, about 20.69. The difference of 0.69 stays just inside the margin of 20.69 / 29, about
    // 0.71.
    EXPECT_NEAR(geo.getXRes(), gt[1], std::fabs(gt[1]) / (image.cols - 1) * 1.001);
    EXPECT_NEAR(geo.getYRes(), gt[5], std::fabs(gt[5]) / (image.rows - 1) * 1.001);
    ASSERT_NE(geo.getWKT(), nullptr);
  }
}

TEST(NitfImageSegment, BlockaCornersMustBeInOneOfTheirForms) {
  // Builds a BLOCKA extension with the same text for all four corners, each padded to 21
  // characters. The padding keeps every field at its fixed place, and an empty corner becomes 21
  // blanks. Identical corners span no area, which does not matter here: only their form is tested.
  auto blocka = [](const std::string& corner) {
    return kxt::nitfTre("BLOCKA", "01" + std::string("00000") + "00000" + std::string(6, ' ') + std::string(16, ' ') +
                                      kxt::nitfPad(corner, 21) + kxt::nitfPad(corner, 21) + kxt::nitfPad(corner, 21) +
                                      kxt::nitfPad(corner, 21) + std::string(5, ' '));
  };
  struct Case {
    const char* name;
    std::string tre;
    // The status of creating the reader; opening the file succeeds in every case.
    KX_STATUS status;
  } cases[] = {
      {"degrees, minutes and seconds", blocka("N450000.00E0070000.00"), 0},
      {"decimal degrees", blocka("+45.000000+007.000000"), 0},
      {"all blank: no corners", blocka(""), 0},
      {"neither form", blocka("450000.00N0070000.00E"), KX_STS_GeoUnsupportedIGEOLO},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfImage image;
    // The extension goes into the extended data of the image subheader, so it belongs to this
    // image alone.
    image.ixshd = c.tre;
    kxt::OpenedNitf o = kxt::openBuilt(dir, withImage(image));
    // Corners in neither form do not stop the file from opening. They are refused only when the
    // reader is created and needs coordinates.
    ASSERT_EQ(o.status, 0u);
    KX_STATUS status = 1;
    auto reader = kxt::nitfReader(*o.manager, 1, status);
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      // Also holds for the blank corners: they give no coordinates and no error, yet the field is
      // still recorded, unlike the blank subheader fields above.
      EXPECT_NE(kxt::record(reader->getMetadata(), "NITF::IM001::TRE_BLOCKA_FRFC_LOC"), nullptr);
    }
  }
}
