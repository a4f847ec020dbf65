/*
 * Writes TIFF directories to streams and reads them back, in both byte orders and in classic and
 * BigTIFF form. Since a writer and reader of the same class could share a mistake, libtiff also
 * opens what IFD writes, and IFD reads what libtiff writes. Byte sequences put together by hand
 * cover what neither would produce: repeated tags, broken headers, and counts or offsets that
 * point beyond the stream. Streams are rewound between writing and reading.
 */
#include "readers/kxi_tiffMetadata.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

struct Layout {
  bool bigEndian;
  bool bigTIFF;
};
const Layout kLayouts[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// Serves as a failure message and as a file name, so the four layouts need four different names to
// keep their files apart.
std::string name(const Layout& l) {
  return std::string(l.bigEndian ? "MM" : "II") + (l.bigTIFF ? " BigTIFF" : " classic");
}

// The stream comes back open, either empty or holding the bytes with its position at the start,
// ready for readFirstIFD.
std::unique_ptr<KXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes = {}) {
  auto stream = std::make_unique<KXIODynamicMemStream>();
  EXPECT_EQ(stream->initialize(64, 2.0f), KX_STS_Success);
  EXPECT_EQ(stream->open(), KX_STS_Success);
  if (!bytes.empty()) {
    EXPECT_EQ(stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(stream->seek(0, KX_IO_SEEK_START), KX_STS_Success);
  }
  return stream;
}

// Copies everything from the first byte on, whatever the current position, so a written stream
// need not be rewound first.
std::vector<uint8_t> contents(const KXIODynamicMemStream& stream) {
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.length());
}

// Little-endian classic TIFF bytes put together by hand, for directories no writer
// would produce.
struct ClassicBuilder {
  // Byte order mark, version 42 and 8 as the offset of the first directory. The header ends at
  // byte 8, so the entry count must be the first thing a test appends.
  std::vector<uint8_t> bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  void u16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  // Low half first, so 0x12345678 becomes 78 56 34 12.
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // One 12-byte classic entry. The last four bytes hold either the value or its offset; a single
  // SHORT passed as value lands in the first two of them, where little-endian files keep it.
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
};

void addEntry(IFD& ifd, uint16_t tag, uint16_t type, uint64_t count, const void* values) {
  // The directory takes over the new entry, so nothing is deleted here.
  ASSERT_EQ(ifd.addEntry(new IFD::Entry(tag, type, count, values)), KX_STS_Success);
}

// A directory libtiff accepts as an image (3 x 2 pixels, 8-bit gray) with entries of
// several types, in and out of line.
void fillSampleDirectory(IFD& ifd) {
  const uint16_t width = 3, bits = 8, compression = 1, photometric = 1;
  // The strip offset 0 points at the file header. That does no harm because the tests read tags
  // and never pixels.
  const uint32_t height = 2, stripOffset = 0, stripBytes = 6;
  const uint32_t resolution[2] = {1, 3};
  const char description[] = "hello world";
  const double scale[3] = {2.0, 3.0, 0.0};
  const uint8_t fourBytes[4] = {1, 2, 3, 4};
  // The tags are not added in ascending order, which TIFF demands of a directory, so the written
  // file depends on IFD sorting them. These 24 bytes lie out of line in both forms, while the 8
  // bytes of the RATIONAL that follows fit the value field of BigTIFF only.
  addEntry(ifd, 33550, IFD::TYPE_DOUBLE, 3, scale);
  addEntry(ifd, 282, IFD::TYPE_RATIONAL, 1, resolution);
  // sizeof includes the terminating zero, which TIFF counts as part of an ASCII value: 12 here,
  // not 11.
  addEntry(ifd, 270, IFD::TYPE_ASCII, sizeof description, description);
  addEntry(ifd, 279, IFD::TYPE_LONG, 1, &stripBytes);
  addEntry(ifd, 273, IFD::TYPE_LONG, 1, &stripOffset);
  addEntry(ifd, 262, IFD::TYPE_SHORT, 1, &photometric);
  addEntry(ifd, 259, IFD::TYPE_SHORT, 1, &compression);
  addEntry(ifd, 258, IFD::TYPE_SHORT, 1, &bits);
  addEntry(ifd, 257, IFD::TYPE_LONG, 1, &height);
  addEntry(ifd, 256, IFD::TYPE_SHORT, 1, &width);
  addEntry(ifd, 40000, IFD::TYPE_BYTE, 4, fourBytes);
}

void expectSameEntries(const IFD& a, const IFD& b) {
  ASSERT_EQ(a.getNumEntries(), b.getNumEntries());
  for (uint16_t i = 0; i < a.getNumEntries(); ++i) {
    const IFD::Entry* x = a.getEntry(i);
    const IFD::Entry* y = b.getEntry(i);
    // Stops before the pointers are used if an entry is missing.
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->tag, y->tag);
    EXPECT_EQ(x->type, y->type);
    EXPECT_EQ(x->count, y->count);
    ASSERT_EQ(x->dataSize(), y->dataSize());
    // memcmp must not be given a null pointer, even for zero bytes, so entries without data are
    // compared by their fields alone.
    if (x->dataSize())
      EXPECT_EQ(std::memcmp(x->data, y->data, x->dataSize()), 0) << "tag " << x->tag;
  }
}

}  // namespace

TEST(TIFFDirectory, EntriesStaySortedAndSameTagReplaces) {
  IFD ifd;
  const uint16_t one = 1, two = 2;
  addEntry(ifd, 300, IFD::TYPE_SHORT, 1, &one);
  addEntry(ifd, 100, IFD::TYPE_SHORT, 1, &one);
  addEntry(ifd, 200, IFD::TYPE_SHORT, 1, &one);
  // The second entry for tag 200 takes the place of the first, so four additions leave three
  // entries and the value 2.
  addEntry(ifd, 200, IFD::TYPE_SHORT, 1, &two);
  ASSERT_EQ(ifd.getNumEntries(), 3u);
  EXPECT_EQ(ifd.getEntry(0)->tag, 100);
  EXPECT_EQ(ifd.getEntry(1)->tag, 200);
  EXPECT_EQ(ifd.getEntry(2)->tag, 300);
  // An index just past the end gives null, as does a search for an absent tag.
  EXPECT_EQ(ifd.getEntry(3), nullptr);
  EXPECT_EQ(ifd.findEntry(200)->getValueAsDouble(0), 2.0);
  EXPECT_EQ(ifd.findEntry(250), nullptr);
}

TEST(TIFFDirectory, WrittenDirectoryReadsBackInEveryLayout) {
  for (const Layout& layout : kLayouts) {
    IFD written;
    fillSampleDirectory(written);
    auto stream = memoryStream();
    ASSERT_EQ(written.writeFirstIFD(*stream, layout.bigEndian, layout.bigTIFF), KX_STS_Success);
    ASSERT_EQ(stream->seek(0, KX_IO_SEEK_START), KX_STS_Success);
    IFD read;
    ASSERT_EQ(read.readFirstIFD(*stream), KX_STS_Success) << name(layout);
    expectSameEntries(written, read);
  }
}

TEST(TIFFDirectory, WrittenDirectoryOpensInLibtiff) {
  kxt::TempDir dir;
  for (const Layout& layout : kLayouts) {
    std::string path = dir.file(name(layout) + ".tif");
    {
      IFD ifd;
      fillSampleDirectory(ifd);
      KXIOFileStream stream;
      ASSERT_EQ(stream.initialize(path.c_str(), "wb"), KX_STS_Success);
      ASSERT_EQ(stream.open(), KX_STS_Success);
      ASSERT_EQ(ifd.writeFirstIFD(stream, layout.bigEndian, layout.bigTIFF), KX_STS_Success);
      // Closed before libtiff opens the same path, so that the whole directory has reached the
      // file.
      ASSERT_EQ(stream.close(), KX_STS_Success);
    }
    TIFFSetWarningHandler(nullptr);  // tags libtiff does not know are expected here
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr) << name(layout);
    uint32_t width = 0, height = 0;
    float xResolution = 0;
    // Points into memory owned by the TIFF handle and is valid only until TIFFClose.
    char* description = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xResolution));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    // libtiff hands this tag out as a float, so one third is compared with a tolerance.
    EXPECT_NEAR(xResolution, 1.0 / 3.0, 1e-6);
    EXPECT_STREQ(description, "hello world");
    EXPECT_EQ(TIFFIsBigEndian(tif) != 0, layout.bigEndian);
    EXPECT_EQ(TIFFIsBigTIFF(tif) != 0, layout.bigTIFF);
    TIFFClose(tif);
  }
}

TEST(TIFFDirectory, LibtiffFilesReadInEveryLayout) {
  kxt::TempDir dir;
  for (const Layout& layout : kLayouts) {
    std::string path = dir.file(name(layout) + ".tif");
    // In a libtiff mode string b and l force the byte order and 8 asks for BigTIFF, so
    // little-endian BigTIFF is "wl8".
    std::string mode = std::string("w") + (layout.bigEndian ? "b" : "l") + (layout.bigTIFF ? "8" : "");
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 5);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.5f);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a fixture");
    uint16_t row[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // Closing writes the directory, so the file can be read only after this.
    TIFFClose(tif);

    KXIOFileStream stream;
    ASSERT_EQ(stream.initialize(path.c_str(), "rb"), KX_STS_Success);
    ASSERT_EQ(stream.open(), KX_STS_Success);
    IFD ifd;
    ASSERT_EQ(ifd.readFirstIFD(stream), KX_STS_Success) << name(layout);
    // A SHORT of count 1 stands in the first bytes of the value field in either order.
    ASSERT_NE(ifd.findEntry(258), nullptr);
    EXPECT_EQ(ifd.findEntry(258)->type, IFD::TYPE_SHORT);
    EXPECT_EQ(ifd.findEntry(258)->getValueAsDouble(0), 16.0);
    EXPECT_EQ(ifd.findEntry(256)->getValueAsDouble(0), 5.0);
    // 72.5 is exact in binary and as a fraction such as 145/2, so nothing is lost on the way
    // through float and RATIONAL.
    EXPECT_DOUBLE_EQ(ifd.findEntry(282)->getValueAsDouble(0), 72.5);
    const IFD::Entry* description = ifd.findEntry(270);
    ASSERT_NE(description, nullptr);
    // Reading the data as a C string relies on the terminating zero being stored with the value.
    EXPECT_STREQ(reinterpret_cast<const char*>(description->data), "a fixture");
  }
}

TEST(TIFFDirectory, ValueFieldHoldsFourBytesClassicAndEightBig) {
  struct Case {
    bool bigTIFF;
    uint64_t count;
    bool outOfLine;
  } cases[] = {{false, 4, false}, {false, 5, true}, {true, 8, false}, {true, 9, true}};
  for (const Case& c : cases) {
    IFD ifd;
    std::vector<uint8_t> values(c.count);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<uint8_t>(0xA0 + i);
    addEntry(ifd, 700, IFD::TYPE_BYTE, c.count, values.data());
    auto stream = memoryStream();
    ASSERT_EQ(ifd.writeFirstIFD(*stream, false, c.bigTIFF), KX_STS_Success);
    const uint64_t header = c.bigTIFF ? 16 : 8;
    // Writing records in the entry where its values went; 0 means that they stayed in the value
    // field.
    EXPECT_EQ(ifd.findEntry(700)->dataOffset, c.outOfLine ? header : 0u);
    std::vector<uint8_t> bytes = contents(*stream);
    // Out-of-line values sit right after the header, before the directory.
    const uint64_t directory = header + (c.outOfLine ? c.count : 0);
    // Entry count, one entry and the offset of the next directory: 2 + 12 + 4 = 18 bytes classic,
    // 8 + 20 + 8 = 36 in BigTIFF. Four values in classic form thus give 8 + 18 = 26 bytes in
    // total, eight in BigTIFF 16 + 36 = 52.
    EXPECT_EQ(bytes.size(), directory + (c.bigTIFF ? 8 + 20 + 8 : 2 + 12 + 4));
    // Skips the entry count, then tag, type and value count of the entry. For out-of-line values
    // the field holds their offset, and since the file is little-endian its first byte alone is 8
    // or 16.
    const uint64_t field = directory + (c.bigTIFF ? 8 + 12 : 2 + 8);
    if (!c.outOfLine)
      EXPECT_EQ(std::memcmp(&bytes[field], values.data(), c.count), 0);
    else
      EXPECT_EQ(bytes[field], header);
  }
}

TEST(TIFFDirectory, ValuesAsDoubles) {
  // A rational is a pair of 32-bit numbers, numerator first.
  const uint32_t third[2] = {1, 3};
  const int32_t negativeHalf[2] = {-1, 2};
  const int16_t minusSeven = -7;
  const float quarter = 0.25f;
  // A double could hold 5 exactly, yet LONG8 is not converted and yields NaN, as text does.
  const uint64_t long8 = 5;
  struct Case {
    uint16_t type;
    const void* values;
    double expected;
  } cases[] = {
      {IFD::TYPE_RATIONAL, third, 1.0 / 3.0},
      {IFD::TYPE_SRATIONAL, negativeHalf, -0.5},
      {IFD::TYPE_SSHORT, &minusSeven, -7.0},
      {IFD::TYPE_FLOAT, &quarter, 0.25},
      {IFD::TYPE_ASCII, "x", NAN},
      {IFD::TYPE_LONG8, &long8, NAN},
  };
  for (const Case& c : cases) {
    IFD::Entry entry(1, c.type, 1, c.values);
    double value = entry.getValueAsDouble(0);
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(value)) << c.type;
    else
      EXPECT_DOUBLE_EQ(value, c.expected) << c.type;
    // Each entry holds one value, so index 1 is out of range and must give NaN instead of reading
    // on.
    EXPECT_TRUE(std::isnan(entry.getValueAsDouble(1))) << c.type;
  }
}

TEST(TIFFDirectory, BigEndianRationalReadsTheSameNumber) {
  const std::vector<uint8_t> bytes = {'M', 'M', 0, 42, 0, 0, 0, 8,     // header
                                      0, 1,                              // one entry
                                      1, 26, 0, 5, 0, 0, 0, 1, 0, 0, 0, 26,  // 282 RATIONAL at 26
                                      0, 0, 0, 0,                        // next directory
                                      0, 0, 0, 1, 0, 0, 0, 3};           // 1/3
  // The two halves of a RATIONAL have to be swapped separately. Reversing all eight bytes as one
  // number would exchange numerator and denominator and give 3. The offset 26 is 8 header bytes
  // plus 2 + 12 + 4 for the directory.
  auto stream = memoryStream(bytes);
  IFD ifd;
  ASSERT_EQ(ifd.readFirstIFD(*stream), KX_STS_Success);
  EXPECT_DOUBLE_EQ(ifd.findEntry(282)->getValueAsDouble(0), 1.0 / 3.0);
}

TEST(TIFFDirectory, LaterEntryOfSameTagWinsWhenRead) {
  ClassicBuilder b;
  b.u16(2);
  b.entry(256, IFD::TYPE_SHORT, 1, 10);
  b.entry(256, IFD::TYPE_SHORT, 1, 20);
  b.u32(0);
  auto stream = memoryStream(b.bytes);
  IFD ifd;
  ASSERT_EQ(ifd.readFirstIFD(*stream), KX_STS_Success);
  // Reading follows the same rule as addEntry: the second entry replaces the first, so two stored
  // entries become one.
  EXPECT_EQ(ifd.getNumEntries(), 1u);
  EXPECT_EQ(ifd.findEntry(256)->getValueAsDouble(0), 20.0);
}

TEST(TIFFDirectory, MalformedFilesAreRefused) {
  // The entries argument is only the announced number; exactly one entry is written. The result is
  // 26 bytes long, so two doubles at offset 20 would end at 36, past the end.
  auto classic = [](uint16_t entries, uint16_t type, uint32_t count, uint32_t value) {
    ClassicBuilder b;
    b.u16(entries);
    b.entry(256, type, count, value);
    b.u32(0);
    return b.bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // A header that is complete but wrong gives the general failure, while data that is cut short
    // or points past the end gives the directory read error.
    KX_STATUS expected;
  } cases[] = {
      {"mixed byte order mark", {'I', 'M', 42, 0, 8, 0, 0, 0}, KX_STS_Failure},
      {"version 44", {'I', 'I', 44, 0, 8, 0, 0, 0}, KX_STS_Failure},
      {"BigTIFF offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, KX_STS_Failure},
      {"BigTIFF reserved word", {'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, KX_STS_Failure},
      {"one byte", {'I'}, KX_STS_GeoBadTIFFIFDRead},
      {"directory past the end", {'I', 'I', 42, 0, 200, 0, 0, 0}, KX_STS_GeoBadTIFFIFDRead},
      // 65535 entries announced, one present: refused before any is read.
      {"entry count beyond the stream", classic(0xFFFF, IFD::TYPE_SHORT, 1, 1), KX_STS_GeoBadTIFFIFDRead},
      // 4 G doubles would be 32 GiB: refused, nothing allocated.
      {"value count beyond the stream", classic(1, IFD::TYPE_DOUBLE, 0xFFFFFFFFu, 8), KX_STS_GeoBadTIFFIFDRead},
      {"values past the end", classic(1, IFD::TYPE_DOUBLE, 2, 20), KX_STS_GeoBadTIFFIFDRead},
  };
  for (const Case& c : cases) {
    auto stream = memoryStream(c.bytes);
    IFD ifd;
    EXPECT_EQ(ifd.readFirstIFD(*stream), c.expected) << c.what;
  }
}

TEST(TIFFDirectory, HugeBigTIFFCountIsRefusedBeforeAllocation) {
  std::vector<uint8_t> bytes = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  // One entry: tag 256, DOUBLE, count 2^61, offset 16.
  const uint8_t entry[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0x20,
                           16, 0, 0, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), entry, entry + sizeof entry);
  // Eight zero bytes as the offset of the next directory complete the structure, so only the value
  // count is wrong.
  bytes.resize(bytes.size() + 8, 0);
  auto stream = memoryStream(bytes);
  IFD ifd;
  // 2^61 doubles of 8 bytes are 2^64 bytes, which wraps to 0 in 64-bit arithmetic. A check on the
  // plain product would see no data at all, so the count must be tested without that
  // multiplication wrapping.
  EXPECT_EQ(ifd.readFirstIFD(*stream), KX_STS_GeoBadTIFFIFDRead);
}

TEST(TIFFDirectory, ClassicWritingRefusesWhatDoesNotFit) {
  {
    // A count past 32 bits (an unknown type holds no values) fits BigTIFF only.
    IFD ifd;
    // One more than the largest number a 32-bit count field can hold. The null pointer is fine
    // because no value size is known for type 99.
    addEntry(ifd, 999, 99, 0x100000000ull, nullptr);
    auto classic = memoryStream();
    EXPECT_EQ(ifd.writeFirstIFD(*classic, false, false), KX_STS_GeoBadTIFFIFDWrite);
    auto big = memoryStream();
    EXPECT_EQ(ifd.writeFirstIFD(*big, false, true), KX_STS_Success);
  }
  {
    // 65536 entries cannot be counted in 16 bits.
    IFD ifd;
    const uint8_t zero = 0;
    // The counter is wider than a tag and signed: a 16-bit unsigned one would wrap from 0 to 65535
    // and the loop would not end.
    for (int32_t tag = 0xFFFF; tag >= 0; --tag)  // descending: each insert at the head
      addEntry(ifd, static_cast<uint16_t>(tag), IFD::TYPE_BYTE, 1, &zero);
    ASSERT_EQ(ifd.getNumEntries(), 65536u);
    auto classic = memoryStream();
    EXPECT_EQ(ifd.writeFirstIFD(*classic, false, false), KX_STS_GeoBadTIFFIFDWrite);
  }
}

TEST(TIFFDirectory, PlainTIFFMetadataIsNotSupported) {
  IFD ifd;
  KXIMetadataDatabase db;
  // Both directions report failure instead of success with nothing copied, so a caller can tell
  // that no metadata was transferred.
  EXPECT_EQ(KXITIFFMetadata::saveMetadata(db, ifd), KX_STS_Failure);
  EXPECT_EQ(KXITIFFMetadata::loadMetadata(ifd, db), KX_STS_Failure);
}
