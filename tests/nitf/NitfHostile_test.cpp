// Hostile NITF files: every parser gives a clear status within a second and bounded
// memory, and reads never leave the file or the buffers.
#include <chrono>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nitf/NITFReaderManager.h"
#include "j2k/j2k_support.h"
#include "nitf/NitfStatus.h"
#include "support/kxt_files.h"
#include "support/kxt_jpegWriter.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using kxt::NitfFile;
using kxt::NitfImage;

namespace {

// ru_maxrss is the highest resident size so far, in KiB on Linux, and it never falls. The
// difference between two calls is therefore the growth of the peak, and is 0 when the work between
// them stays below an earlier peak.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Opens the file and reads every image it offers; the status of the first failure.
KX_STATUS openAndReadAll(const std::string& path) {
  KX_STATUS status = 1;
  auto manager = kxt::openNitf(path, status);
  // Without an open manager there is nothing to read, so the status of opening is the result.
  if (status != 0) return status;
  KX_STATUS first = 0;
  for (uint32_t n = 1; n <= manager->getNumImageSegments(); ++n) {
    auto reader = kxt::nitfReader(*manager, n, status);
    if (status == 0) kxt::readAllValues(*reader, status);
    // Later images are still read after a failure, so each of them is exercised, but only the
    // first failing status is kept.
    if (first == 0) first = status;
  }
  return first;
}

// Puts many kinds of field into one file, so that cutting it at each field end reaches the raw,
// JPEG and JPEG 2000 paths as well as the text and TRE overflow segments.
NitfFile richFile() {
  NitfFile file;
  file.udhd = kxt::nitfTre("FHTRE1", "file header TRE");
  NitfImage raw;
  raw.bands = 2, raw.irep = "MULTI", raw.imode = "S";
  // Two by two blocks, stored separately for each of the two bands.
  raw.nbpr = 2, raw.nbpc = 2, raw.nppbh = 16, raw.nppbv = 11;
  raw.udid = kxt::nitfTre("IMTRE1", "abc");
  // Points to data extension segment 1, the TRE_OVERFLOW segment added below, which names UDID as
  // the field it continues. The two have to stay in step.
  raw.udofl = 1;
  raw.icords = "D", raw.igeolo = "+45.000+007.000+45.000+007.500+44.500+007.500+44.500+007.000";
  NitfImage jpeg;
  jpeg.ic = "M3", jpeg.comrat = "00.0", jpeg.nbpr = 2, jpeg.nppbh = 16;
  // M3 is masked JPEG, and block 1 is left out of the data, so the mask table has an entry for a
  // block that is not there.
  jpeg.absentBlocks = {1};
  NitfImage jpeg2000;
  jpeg2000.ic = "C8", jpeg2000.comrat = "N001", jpeg2000.bands = 3, jpeg2000.irep = "RGB";
  jpeg2000.nbpr = 2, jpeg2000.nppbh = 16;
  file.images = {raw, jpeg, jpeg2000};
  file.texts.push_back({"TXT", "text data"});
  file.des.push_back({"TRE_OVERFLOW", kxt::nitfTre("OVRTRE", "overflow"), "", 1, "UDID  "});
  return file;
}

}  // namespace

TEST(NitfHostile, TruncationAtEveryFieldBoundary) {
  kxt::TempDir dir;
  NitfFile file = richFile();
  file.overrides["FH.FL"] = "999999999999";  // the truncated files still pass the length test
  const kxt::NitfBytes whole = kxt::buildNitf(file);
  const std::string path = dir.file("cut.ntf");
  kxt::writeFile(path, whole.bytes);
  // The uncut file must read without error; otherwise a failure after a cut would prove nothing.
  ASSERT_EQ(openAndReadAll(path), 0u);
  // Measured after the full read, so the memory that read needs is already part of the baseline.
  const long before = peakKiB();
  for (size_t end : whole.fieldEnds) {
    // An end at the full length cuts nothing off and would read successfully.
    if (end >= whole.bytes.size()) continue;
    SCOPED_TRACE(end);
    kxt::writeFile(path, whole.bytes.substr(0, end));
    const auto start = std::chrono::steady_clock::now();
    // Any failure will do here, since the status depends on the field in which the file ends.
    EXPECT_NE(openAndReadAll(path), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // The limit is 64 MiB over all cuts together, because the peak is never reset.
  EXPECT_LT(peakKiB() - before, 64 * 1024);
}

TEST(NitfHostile, HostileFieldsGiveClearStatuses) {
  // change edits a file holding one default image just before it is built. Status 0 marks damage
  // that is tolerated: a bad TRE or a missing overflow segment does not stop the image from being
  // read.
  struct Case {
    const char* name;
    std::function<void(NitfFile&)> change;
    KX_STATUS status;
  } cases[] = {
      {"negative image count", [](NitfFile& f) { f.overrides["FH.NUMI"] = "-01"; }, KX_STS_NITFInvalidFile},
      {"negative subheader length", [](NitfFile& f) { f.overrides["FH.LISH001"] = "-00001"; }, KX_STS_NITFInvalidFile},
      {"negative TRE length", [](NitfFile& f) { f.images[0].ixshd = "BADTRE-0005abcde"; }, 0},
      {"TRE length past the area", [](NitfFile& f) { f.images[0].ixshd = "BADTRE99999abc"; }, 0},
      {"TRE area past the subheader", [](NitfFile& f) { f.overrides["IM1.IXSHDL"] = "99999"; }, KX_STS_NITFInvalidFile},
      {"overflow into a missing segment", [](NitfFile& f) { f.images[0].udofl = 9; f.images[0].udid = kxt::nitfTre("A", "b"); }, 0},
      {"huge block grid", [](NitfFile& f) { f.overrides["IM1.NBPR"] = "9999"; f.overrides["IM1.NBPC"] = "9999"; }, KX_STS_NITFInvalidFile},
      {"huge block grid of many bands", [](NitfFile& f) {
         f.images[0].imode = "S";
         f.overrides["IM1.NBANDS"] = "0";
         // 9999 x 9999 is 99,980,001 blocks, and with IMODE S every band has its own set. The grid
         // has to be refused before any table of that size is allocated.
         f.overrides["IM1.NBPR"] = "9999";
         f.overrides["IM1.NBPC"] = "9999";
       }, KX_STS_NITFInvalidFile},
      {"huge block size", [](NitfFile& f) { f.overrides["IM1.NPPBH"] = "9999"; f.overrides["IM1.NPPBV"] = "9999"; }, KX_STS_NITFInvalidFile},
      {"huge masked grid", [](NitfFile& f) {
         // A masked image has a 4-byte offset for each block, about 400 MB for this grid, far
         // above the memory limit checked at the end.
         f.images[0].ic = "NM";
         f.overrides["IM1.NBPR"] = "9999";
         f.overrides["IM1.NBPC"] = "9999";
       }, KX_STS_NITFInvalidFile},
      {"raw NBPP 1", [](NitfFile& f) { f.overrides["IM1.NBPP"] = "01"; }, KX_STS_NITFUnsupportedDatatype},
      {"raw NBPP 12", [](NitfFile& f) { f.overrides["IM1.NBPP"] = "12"; }, KX_STS_NITFUnsupportedDatatype},
      {"bogus IMDATOFF", [](NitfFile& f) {
         f.images[0].ic = "NM";
         // Ten bytes of mask header: the data offset 0x7FFFFFFF, a record length of 4 and two zero
         // lengths. The explicit size is needed because the literal contains null bytes. The
         // offset lies far beyond the 618 bytes present.
         f.images[0].data = std::string("\x7F\xFF\xFF\xFF\0\x04\0\0\0\0", 10) + std::string(608, '\0');
       }, KX_STS_NITFInvalidFile},
      {"bogus BMR", [](NitfFile& f) {
         f.images[0].ic = "NM";
         // Here the data offset is right, 14 = 10 bytes of header + 4 for the single block record.
         // It is the record itself, 0x7FFFFFF0, that points outside the data.
         f.images[0].data = std::string("\0\0\0\x0E\0\x04\0\0\0\0\x7F\xFF\xFF\xF0", 14) + std::string(600, '\0');
       }, KX_STS_NITFInvalidFile},
      {"JPEG 2000 data that is no codestream", [](NitfFile& f) {
         f.images[0].ic = "C8";
         f.images[0].data = std::string(600, 'x');
       }, KX_STS_J2KNotValidFile},
      {"pad code longer than the data", [](NitfFile& f) {
         f.images[0].ic = "NM";
         // The pad code length of 0xFFFF counts bits, so it asks for about 8 KB where the image
         // data has ten bytes in all.
         f.images[0].data = std::string("\0\0\0\x0E\0\0\0\0\xFF\xFF", 10);
       }, KX_STS_NITFInvalidFile},
  };
  kxt::TempDir dir;
  const long before = peakKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    // Must come before change, which edits images[0]. The override keys count from 1, so "IM1."
    // means that same image.
    file.images.emplace_back();
    c.change(file);
    const std::string path = dir.file("hostile.ntf");
    kxt::writeNitf(path, file);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openAndReadAll(path), c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  EXPECT_LT(peakKiB() - before, 64 * 1024);
}

TEST(NitfHostile, JpegBlocksThatDoNotFitTheirPlace) {
  // Encodes one square JPEG stream in which every sample is 9. The content does not matter; only
  // size, component count and precision do.
  auto block = [](uint32_t size, int components, bool twelveBit) {
    kxt::JpegEncoding e;
    e.width = e.height = size;
    e.components = components;
    e.inSpace = components == 1 ? kxt::JpegColour::Gray : kxt::JpegColour::RGB;
    e.twelveBit = twelveBit;
    const std::vector<uint8_t> bytes = kxt::encodeJpeg(e, std::vector<uint16_t>(size_t(size) * size * components, 9));
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* name;
    // Two complete streams in a row, one for each 16-column block of the 32-column image.
    std::string blocks;
    // Bands and rows are what the subheader declares, whatever the streams hold. The last two
    // cases use streams of 16 x 16 with one component and make the declaration too large instead.
    int bands = 1;
    int rows = 16;
  } cases[] = {
      {"larger blocks", block(32, 1, false) + block(32, 1, false)},
      {"more bands", block(16, 3, false) + block(16, 3, false)},
      {"twelve bits for eight", block(16, 1, true) + block(16, 1, true)},
      {"one block right, the next too large", block(16, 1, false) + block(24, 1, false)},
      {"a hundred bands declared", block(16, 1, false) + block(16, 1, false), 100},
      {"blocks of 9999 rows declared", block(16, 1, false) + block(16, 1, false), 1, 9999},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NitfFile file;
    NitfImage image;
    image.rows = c.rows, image.cols = 32, image.nbpr = 2, image.nppbh = 16;
    image.bands = c.bands, image.irep = c.bands == 1 ? "MONO" : "MULTI";
    image.ic = "C3", image.comrat = "00.0";
    image.data = c.blocks;
    file.images = {image};
    const std::string path = dir.file("jpeg.ntf");
    kxt::writeNitf(path, file);
    // A good first block must not hide a bad second one, so the mixed case gives the same status
    // as the others.
    EXPECT_EQ(openAndReadAll(path), KX_STS_NITFJpegSegmentError);
  }
}

TEST(NitfHostile, BlockOffsetsPastFourGibibytes) {
  kxt::TempDir dir;
  const std::string path = dir.file("large.ntf");
  // 70000 x 70000 one-byte samples in blocks of 1024 x 1024: 4.9 GB of data.
  NitfFile file;
  NitfImage image;
  // 69 blocks are needed each way: 68 x 1024 = 69632 falls short of 70000, while 69 x 1024 = 70656
  // covers it.
  image.rows = 70000, image.cols = 70000, image.nbpr = 69, image.nbpc = 69, image.nppbh = 1024, image.nppbv = 1024;
  image.data = "";
  file.images = {image};
  // 4,992,270,336 bytes, more than the 4,294,967,296 that 32 bits can count. The product starts as
  // int64_t, as it would overflow an int.
  const int64_t dataLength = int64_t(69) * 69 * 1024 * 1024;
  // The builder is given no samples, so the real data length has to be put into the header by
  // hand.
  file.overrides["FH.LI001"] = std::to_string(dataLength);
  file.overrides["FH.FL"] = "999999999999";
  const kxt::NitfBytes header = kxt::buildNitf(file);
  kxt::writeFile(path, header.bytes);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Extending the file leaves a hole that reads as zeros and takes hardly any disk space. Where
  // the file system refuses, the test is skipped, not failed.
  if (::ftruncate(fd, off_t(header.bytes.size()) + dataLength) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no sparse file of 5 GB here";
  }
  // The last block holds 7s; every block before it reads as zeros.
  const std::string last(1024 * 1024, '\x07');
  const off_t lastOffset = off_t(header.bytes.size()) + dataLength - off_t(last.size());
  // Writes only the last mebibyte and checks that all of it was written.
  ASSERT_EQ(::pwrite(fd, last.data(), last.size(), lastOffset), ssize_t(last.size()));
  ::close(fd);
  KX_STATUS status = 1;
  auto manager = kxt::openNitf(path, status);
  ASSERT_EQ(status, 0u);
  auto reader = kxt::nitfReader(*manager, 1, status);
  ASSERT_EQ(status, 0u);
  // Offsets count from the start of the image data. Block 4760 begins at 4760 x 1048576 =
  // 4,991,221,760; cut to 32 bits it would be 696,254,464, inside a block of zeros.
  EXPECT_EQ(manager->getImageSegment(1)->getBlockOffset(69 * 69 - 1), uint64_t(dataLength) - last.size());
  // Both coordinates lie past 68 x 1024 = 69632, so the 5 x 5 window falls wholly in the last
  // block.
  const std::vector<double> corner = kxt::readValues(*reader, KXIScene(69995, 69995, 5, 5, 1.0), status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(corner, std::vector<double>(25, 7.0));
  // 69000 is below 69632, so this window belongs to an earlier block and must be all zeros. It
  // shows that the 7s come from the right offset.
  const std::vector<double> before = kxt::readValues(*reader, KXIScene(69995, 69000, 5, 5, 1.0), status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(before, std::vector<double>(25, 0.0));
}
