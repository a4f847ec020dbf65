// Any Zorbel file through the top-level reader: plain and locked ZG2 files, a ZG2 file
// embedded in a ZG3 container, single ZG3 and ZG4 images with the ZG4 band maps, and a
// composite file read as a mosaic, each decoded through the null writer and the
// recording writer to the pixels the synthesisers made; world files beside the file.
#include "zorbel/ZorbelImageReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "filters/kxi_mosaicFilter.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_interruptDelegate.h"
#include "image/kxi_sample.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "zg3/zg3_decoderTool.h"
#include "zorbel/Encryption.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZG3SingleImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/kx_keyProvider.h"
#include "zorbel/zg2_headerIO.h"
#include "zorbelReaderFiles.h"

using namespace Kestrimond;

namespace {

// Writes synthesised images to temporary files, opens them with ZorbelImageReader and compares
// status codes, image properties and decoded pixels with what went in. The usual path is
// synthesise, writeBytes, openFile, then zbt::readThroughWriters, whose planes are measured
// against the source samples. ZG2 pixels may differ by one, while ZG3 and ZG4 pixels are expected
// to be equal. ReaderRef holds the reader for the length of a scope and releases it at the end, so
// locals handed to the reader as delegates are detached before they go. The key provider registry
// outlives a reader, which is why the locked test clears it before and after.
struct ReaderRef {
  ZorbelImageReader* r = ZorbelImageReader::create();
  ~ReaderRef() {
    if (r) r->release();
  }
  ZorbelImageReader* operator->() const { return r; }
  ZorbelImageReader& operator*() const { return *r; }
};

// Returns the status instead of asserting it, so the same helper serves the tests that expect
// opening to fail. By default world files are ignored, which keeps a test's geo coordinate
// dependent on the image alone.
KX_STATUS openFile(ReaderRef& reader, const std::string& path, bool useWorldFile = false,
                   ZorbelMemoryUsage memory = ZORBEL_MEMORY_USAGE_DEFAULT) {
  return reader->initialize(KXFileSpec(path.c_str()), useWorldFile, memory, ZORBEL_STREAM_USAGE_CLOSE);
}

int worstZG2(const zbt::Planes& p, const kxt::ZG2SynthImage& img) {
  int worst = 0;
  for (uint32_t b = 0; b < img.bands; ++b)
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x)
        worst = std::max(worst, std::abs(p.at(b, x, y) - int(img.at(b, x, y))));
  return worst;
}

// ------------------------------------------------------------------ ZG2

TEST(ZorbelImageReader, PlainZG2FilesDecode) {
  kxt::TempDir dir;
  // One, three and four are the band counts the ZG2 reader accepts; the refusal test further down
  // covers others. The size 57 by 41 is no multiple of the block size 16 (57 = 3 * 16 + 9, 41 = 2
  // * 16 + 9), so the right and bottom edges are exercised with partial blocks.
  for (uint32_t bands : {1u, 3u, 4u}) {
    const kxt::ZG2SynthImage img = zbt::makeZG2Image(57, 41, bands);
    kxt::ZG2SynthOptions o;
    o.levels = 3;
    o.blockSize = 16;
    o.binWidth = 0.25f;
    o.dithered = true;
    const std::string path = dir.file("plain" + std::to_string(bands) + ".zbl");
    zbt::writeBytes(path, kxt::zg2Synthesize(img, o));
    ReaderRef reader;
    ASSERT_EQ(0u, openFile(reader, path)) << bands;
    ASSERT_NE(nullptr, reader->getZG2ImageReader());
    EXPECT_EQ(nullptr, reader->getZG3ImageReader());
    EXPECT_EQ(nullptr, reader->getZG4ImageReader());
    EXPECT_EQ(nullptr, reader->getMosaicFilter());
    EXPECT_TRUE(reader->getZG2ImageReader()->isDithered());
    EXPECT_FALSE(reader->isLocked());
    EXPECT_EQ(3, reader->getNumLevels());
    EXPECT_EQ(64u, reader->getStripHeight());
    EXPECT_EQ(bands, reader->getNumBands());
    EXPECT_EQ(1, reader->getMaxWorkerThreads());
    // A ZG2 reader ignores the request: the count is 1 before and stays 1 after asking for 8. The
    // ZG3 test below sees its request for 4 honoured.
    reader->setMaxWorkerThreads(8);
    EXPECT_EQ(1, reader->getMaxWorkerThreads());
    int generation = 0;
    bool raster = false;
    EXPECT_EQ(0u, reader->getZorbelGeneration(generation, raster));
    EXPECT_EQ(2, generation);

    double size = 0;
    EXPECT_EQ(0u, KXIMetadataAcc(reader->getMetadata()).get_input_file_size(size));
    // Opening with ios::ate puts the read position at the end, so tellg() is the file's length in
    // bytes, an independent value for the size record.
    EXPECT_DOUBLE_EQ(double(std::ifstream(path, std::ios::binary | std::ios::ate).tellg()), size);
    const char* name = nullptr;
    EXPECT_EQ(0u, KXIMetadataAcc(reader->getMetadata()).getInputName(name));
    ASSERT_NE(nullptr, name);
    EXPECT_NE(nullptr, std::strstr(name, "plain"));

    const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
    ASSERT_EQ(0u, p.status) << bands;
    EXPECT_LE(worstZG2(p, img), 1) << bands;

    uint32_t w = 0, h = 0;
    // Three levels allow reductions down to 1/8, so 1/16 is refused with 50015. At 0.5 the size 57
    // by 41 halves to 28.5 by 20.5 and is reported as 29 by 21: the odd last column and row are
    // kept.
    EXPECT_EQ(50015u, reader->getZG2ImageReader()->getDimsAtMag(1.0 / 16, w, h));
    EXPECT_EQ(0u, reader->getZG2ImageReader()->getDimsAtMag(0.5, w, h));
    EXPECT_EQ(29u, w);
    EXPECT_EQ(21u, h);
  }
}

TEST(ZorbelImageReader, ZG2NoDitherRecordIsReported) {
  kxt::TempDir dir;
  const kxt::ZG2SynthImage img = zbt::makeZG2Image(30, 20, 1);
  KXIMetadataDatabase db;
  const uint8_t one = 1;
  // This one-byte record is what turns isDithered() to false; the plain files above lack it and
  // report true. The database is passed to the synthesiser by pointer, so it has to exist until
  // zg2Synthesize has run.
  db.add(KXIMetadataRecord(KXIMetadataTag(105), KXI_METADATA_DATATYPE_UINT8, &one));
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 16;
  o.binWidth = 0.25f;
  o.metadata = &db;
  zbt::writeBytes(dir.file("nodither.zbl"), kxt::zg2Synthesize(img, o));
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("nodither.zbl")));
  ASSERT_NE(nullptr, reader->getZG2ImageReader());
  EXPECT_FALSE(reader->getZG2ImageReader()->isDithered());
  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  EXPECT_LE(worstZG2(p, img), 1);
}

// A delegate that answers with a fixed password and counts the requests and reports.
class CountingDelegate : public ZorbelPasswordDelegate {
public:
  explicit CountingDelegate(const char* password) : m_password(password) {}
  // Hands the answer over through the buffer of the base class, copying at most its length minus
  // one characters. Returning 0 says that an answer was given, not that it is right; a wrong one
  // comes back through reportIncorrectPassword().
  KX_STATUS getPassword() override {
    ++asked;
    std::strncpy(getPasswordBuffer(), m_password.c_str(), getPasswordBufferLength() - 1);
    return 0;
  }
  // Returning 0 does not rescue the read: the locked test still gets 4006 after this call.
  KX_STATUS reportIncorrectPassword() override {
    ++reports;
    return 0;
  }
  int asked = 0;
  int reports = 0;

private:
  // Held as a copy, so the delegate does not depend on the lifetime of the caller's string.
  std::string m_password;
};

// Removes the provider registered under 1, the number the locked test also passes to
// zg2LockRecords. The registry is reached through static calls and is not tied to a reader, so a
// provider left there could influence a later run. Nothing happens when none is registered.
void forgetPasswordProvider() {
  if (KeyProviderPtr provider = KeyProviderRegistry::get(1)) KeyProviderRegistry::remove(provider);
}

TEST(ZorbelImageReader, LockedZG2AsksForThePasswordOnce) {
  kxt::TempDir dir;
  const kxt::ZG2SynthImage img = zbt::makeZG2Image(40, 33, 3);
  KXIMetadataDatabase db;
  Encryption cipher;
  // Fills both the metadata records and the cipher, so it must run before zg2Synthesize, which
  // receives the two through o. Leaving out either one would give a file whose lock records and
  // encrypted data do not belong together.
  kxt::zg2LockRecords(db, 1, "secret", cipher);
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 16;
  o.binWidth = 0.25f;
  o.dithered = true;
  o.cipher = &cipher;
  o.metadata = &db;
  zbt::writeBytes(dir.file("locked.zbl"), kxt::zg2Synthesize(img, o));

  forgetPasswordProvider();
  ReaderRef reader;
  // Opening needs no password: the lock is reported by the reader and by the tile record, and the
  // status stays 0. The refusal comes at decoding, with 4011 while no delegate is set.
  ASSERT_EQ(0u, openFile(reader, dir.file("locked.zbl")));
  EXPECT_TRUE(reader->isLocked());
  EXPECT_TRUE(reader->getManager()->getTileInfo(0)->locked);
  const KXIScene scene = zbt::wholeScene(*reader);
  EXPECT_EQ(4011u, zbt::readThroughWriters(*reader, scene).status);

  {
    // A wrong answer is reported once and ends the read with 4006, without a second request. It
    // must also leave no trace: the next delegate is asked afresh. This object dies at the end of
    // the block, and the reader gets its replacement before it reads again.
    CountingDelegate wrong("not the secret");
    reader->setPasswordDelegate(&wrong);
    EXPECT_EQ(4006u, zbt::readThroughWriters(*reader, scene).status);
    EXPECT_EQ(1, wrong.asked);
    EXPECT_EQ(1, wrong.reports);
  }
  CountingDelegate right("secret");
  reader->setPasswordDelegate(&right);
  const zbt::Planes p = zbt::readThroughWriters(*reader, scene);
  ASSERT_EQ(0u, p.status);
  EXPECT_LE(worstZG2(p, img), 1);
  // Two reads (null writer and recording writer), one request: the unlocked cipher stays.
  EXPECT_EQ(1, right.asked);
  EXPECT_EQ(0, right.reports);
  // The delegate was declared after the reader and is therefore destroyed first; detaching it
  // keeps the reader from holding a dangling pointer while it is released.
  reader->setPasswordDelegate(nullptr);
  forgetPasswordProvider();
}

TEST(ZorbelImageReader, ZG2EmbeddedInAZG3Container) {
  kxt::TempDir dir;
  const kxt::ZG2SynthImage img = zbt::makeZG2Image(36, 28, 1);
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 16;
  o.binWidth = 0.25f;
  o.dithered = true;
  const std::vector<uint8_t> zg2 = kxt::zg2Synthesize(img, o);
  kxt::ZG3Bytes file;
  // The complete ZG2 file, header included, becomes the body of the container's one packet. The
  // reader has to unwrap it and still choose a ZG2 image reader.
  file.ident(3, 0, 26, 'u').packet(7, 0, 0, 0, 0, 0, kxt::ZG3Bytes().bytes(zg2));
  zbt::writeBytes(dir.file("embedded.zbl"), file.data);

  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("embedded.zbl")));
  ASSERT_NE(nullptr, reader->getZG2ImageReader());
  EXPECT_TRUE(reader->getManager()->hasZG2Tiles());
  EXPECT_NE(nullptr, reader->getManager()->getContainer());
  EXPECT_EQ(36u, reader->getWidth());
  int generation = 0;
  bool raster = false;
  EXPECT_EQ(0u, reader->getZorbelGeneration(generation, raster));
  // The generation follows the outer file's header, so it is 3 although the image is decoded as
  // ZG2; the plain ZG2 files report 2.
  EXPECT_EQ(3, generation);
  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  EXPECT_LE(worstZG2(p, img), 1);
}

// A ZG2 header without subbands whose virtual support is given by the test.
std::vector<uint8_t> zg2HeaderWithSupport(const ZG2Rect& support, int32_t level) {
  ZG2FileHeader header(1, 2, 32, 24);
  // The support has to be set before write(), since the header is serialised there. The image
  // itself is 32 by 24, the bounds against which the cases below are judged.
  header.setVirtualSupport(support, level);
  auto stream = kxt::emptyMemStream();
  EXPECT_EQ(0u, header.write(*stream));
  const uint8_t end[2] = {0xFF, 0xD3};
  stream->write(end, 2);
  return kxt::streamBytes(*stream);
}

TEST(ZorbelImageReader, ZG2VirtualSupportIsCheckedBeforeItBecomesTheSize) {
  struct Case {
    const char* name;
    // Corners are inclusive: (4, 2, 23, 17) gives 23 - 4 + 1 = 20 columns and 17 - 2 + 1 = 16
    // rows. The refused cases each break one condition: a corner below zero, a left edge of 40 in
    // an image 32 wide, a top of 12 under a bottom of 3, and a level the image does not have.
    // Their width and height of 0 are placeholders and are not compared.
    ZG2Rect support;
    int32_t level;
    KX_STATUS status;
    uint32_t width, height;
  } cases[] = {
      {"inside the image", ZG2Rect(4, 2, 23, 17), 0, 0, 20, 16},
      {"negative corner", ZG2Rect(-8, 0, 10, 10), 0, 50607, 0, 0},
      {"right of the image", ZG2Rect(40, 0, 50, 10), 0, 50607, 0, 0},
      {"upside down", ZG2Rect(0, 12, 10, 3), 0, 50607, 0, 0},
      {"level beyond the image's", ZG2Rect(0, 0, 3, 3), 5, 50607, 0, 0},
  };
  for (const Case& c : cases) {
    auto stream = kxt::memStream(zg2HeaderWithSupport(c.support, c.level));
    ZG2ImageReader* reader = ZG2ImageReader::create();
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(c.status, reader->initialize(stream.get(), nullptr, ZORBEL_MEMORY_USAGE_DEFAULT,
                                           ZORBEL_STREAM_USAGE_CLOSE))
        << c.name;
    if (c.status == 0) {
      EXPECT_EQ(c.width, reader->getWidth()) << c.name;
      EXPECT_EQ(c.height, reader->getHeight()) << c.name;
    }
    // A reader whose initialize() failed still has to be released by its creator, so this stands
    // outside the status check.
    reader->release();
  }
}

TEST(ZorbelImageReader, ZG2BandCountsOtherThanOneThreeOrFourAreRefused) {
  for (uint32_t bands : {0u, 2u, 5u, 100000u}) {
    ZG2FileHeader header(bands, 2, 32, 24);
    auto stream = kxt::emptyMemStream();
    // The header writer accepts these counts, as the status 0 asserts. The refusal with 50601 thus
    // comes from the reader, which must check the count itself, including zero and values too
    // large for 16 bits.
    ASSERT_EQ(0u, header.write(*stream));
    const uint8_t end[2] = {0xFF, 0xD3};
    stream->write(end, 2);
    const std::vector<uint8_t> bytes = kxt::streamBytes(*stream);
    auto in = kxt::memStream(bytes);
    ZG2ImageReader* reader = ZG2ImageReader::create();
    EXPECT_EQ(50601u, reader->initialize(in.get(), nullptr, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE))
        << bands;
    reader->release();
  }
}

// ------------------------------------------------------------------ ZG3 / ZG4

std::shared_ptr<KXIMetadataDatabase> someMetadata() {
  auto db = std::make_shared<KXIMetadataDatabase>();
  // The record takes an array of string pointers, here with one entry. The key is looked up again
  // in the ZG3 test to show that metadata stored in the file reaches the reader.
  const char* comment[1] = {"made by a test"};
  db->add(KXIMetadataRecord("IMAGE::COMMENT", KXI_METADATA_DATATYPE_ASCII, comment));
  return db;
}

TEST(ZorbelImageReader, SingleZG3ImageDecodesAtEveryLevel) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getAlphaVersion(), 45, 38, 1, ZG3_COLORSPACE_GRAY, 3, someMetadata(),
                                  kxt::zg3MakeGeoref(45, 38, 1000.0, 5000.0, 0.5));
  zbt::writeBytes(dir.file("gray.zbl"), f.file.bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("gray.zbl")));
  ASSERT_NE(nullptr, reader->getZG3ImageReader());
  EXPECT_EQ(nullptr, reader->getZG4ImageReader());
  EXPECT_EQ(nullptr, reader->getZG2ImageReader());
  EXPECT_EQ(nullptr, reader->getMosaicFilter());
  EXPECT_EQ(3, reader->getNumLevels());
  EXPECT_EQ(64u, reader->getStripHeight());
  EXPECT_EQ(45u, reader->getWidth());
  EXPECT_EQ(KXI_COLORSPACE_GRAYSCALE, reader->getColorSpace());
  EXPECT_EQ(16u, reader->getZG3ImageReader()->getBlockSize());
  EXPECT_TRUE(reader->getMetadata().has("IMAGE::COMMENT"));
  const KXIGeoCoord& geo = reader->getGeoCoord();
  EXPECT_DOUBLE_EQ(0.5, geo.getXRes());
  // The georeference is made with a resolution of 0.5; the vertical one comes back negative
  // because y falls as the row number grows.
  EXPECT_DOUBLE_EQ(-0.5, geo.getYRes());
  EXPECT_FALSE(reader->isGeoCoordImplicit());

  uint32_t w = 0, h = 0;
  // Magnifications above one are accepted: 45 by 38 times 4 is 180 by 152. Downwards, three levels
  // end at 1/8, where 45 / 8 = 5.625 and 38 / 8 = 4.75 are reported as 6 and 5, and 1/16 is
  // refused.
  EXPECT_EQ(0u, reader->getDimsAtMag(4.0, w, h));
  EXPECT_EQ(180u, w);
  EXPECT_EQ(152u, h);
  EXPECT_EQ(50015u, reader->getZG3ImageReader()->getDimsAtMag(1.0 / 16, w, h));
  EXPECT_EQ(0u, reader->getZG3ImageReader()->getDimsAtMag(0.125, w, h));
  EXPECT_EQ(6u, w);
  EXPECT_EQ(5u, h);

  reader->setMaxWorkerThreads(4);
  // Magnifications 1, 1/2 and 1/4 are decoded and compared with the synthesiser's own result for
  // the same level, so an error in one reconstruction step shows at the level where it arises. The
  // difference must be 0.
  for (unsigned level = 0; level < 3; ++level) {
    const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader, 1.0 / (1u << level)));
    ASSERT_EQ(0u, p.status) << level;
    EXPECT_EQ(0, zbt::worstDifference(p, 0, f.image->delivered(0, level))) << level;
  }
  ASSERT_NE(nullptr, reader->getZG3ImageReader()->getDecoderTool());
  // Looked at after decoding, when the decoder tool exists. The count set on the top reader before
  // the first read must have reached a tool that may have been created later.
  EXPECT_EQ(4, reader->getZG3ImageReader()->getDecoderTool()->getNumThreads());
  EXPECT_EQ(4, reader->getMaxWorkerThreads());
}

TEST(ZorbelImageReader, ZG3ImageWithoutGeoGetsTheDefaultGeo) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getAlphaVersion(), 20, 12, 1, ZG3_COLORSPACE_GRAY, 1);
  zbt::writeBytes(dir.file("nogeo.zbl"), f.file.bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("nogeo.zbl")));
  const KXIGeoCoord& geo = reader->getGeoCoord();
  EXPECT_DOUBLE_EQ(0.0, geo.getX());
  // The default geo has pixels of size 1 with x starting at 0 and y at height - 1. With 12 rows
  // the first lies at y = 11 and the last at y = 0. isGeoCoordImplicit() is how a caller tells
  // this from a stored coordinate.
  EXPECT_DOUBLE_EQ(11.0, geo.getY());
  EXPECT_DOUBLE_EQ(1.0, geo.getXRes());
  EXPECT_DOUBLE_EQ(-1.0, geo.getYRes());
  EXPECT_TRUE(reader->isGeoCoordImplicit());
}

TEST(ZorbelImageReader, SingleZG4RgbImageDecodes) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 33, 40, 3, ZG3_COLORSPACE_RGB, 2);
  zbt::writeBytes(dir.file("rgb.zbl"), f.file.bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("rgb.zbl")));
  ASSERT_NE(nullptr, reader->getZG4ImageReader());
  EXPECT_EQ(nullptr, reader->getZG3ImageReader());
  EXPECT_EQ(KXI_COLORSPACE_RGB, reader->getColorSpace());
  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(0, zbt::worstDifference(p, b, f.image->samples[b])) << b;

  // Delegates given to the top reader reach the decoder tool, also once it exists.
  struct Stop : KXIInterruptDelegate {
    // A nonzero status stops the read and is passed through unchanged, so the read below must
    // return exactly 1.
    KX_STATUS getInterruptStatus() override { return 1; }
  } stop;
  ZG4SingleImageReader* zg4 = reader->getZG4ImageReader();
  ASSERT_NE(nullptr, zg4->getDecoderTool());
  reader->setInterruptDelegate(&stop);
  EXPECT_EQ(&stop, zg4->getDecoderTool()->getInterruptDelegate());
  EXPECT_EQ(1u, zbt::readThroughWriters(*reader, zbt::wholeScene(*reader)).status);
  // Detaching must reach the decoder tool too, since stop is destroyed before the reader. The read
  // after it succeeds, which shows that an interrupted read leaves the reader usable.
  reader->setInterruptDelegate(nullptr);
  EXPECT_EQ(nullptr, zg4->getDecoderTool()->getInterruptDelegate());
  EXPECT_EQ(0u, zbt::readThroughWriters(*reader, zbt::wholeScene(*reader)).status);
  EXPECT_EQ(uint32_t(KXI_MODIFICATION_UNKNOWN), reader->getModifications(zbt::wholeScene(*reader)));
  EXPECT_EQ(uint32_t(KXI_MODIFICATION_UNKNOWN | KXI_MODIFICATION_SCALED),
            reader->getModifications(zbt::wholeScene(*reader, 0.5)));
  EXPECT_EQ(0, reader->getEncodingCost(zbt::wholeScene(*reader)));

  // Three bands of a colour transform share one ratio when asked to.
  double* ratios = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(0u, reader->getZG4ImageReader()->getPerBandCompressionRatios(true, ratios, count));
  ASSERT_EQ(3u, count);
  EXPECT_DOUBLE_EQ(ratios[0], ratios[1]);
  EXPECT_DOUBLE_EQ(ratios[0], ratios[2]);
  EXPECT_GT(ratios[0], 0.0);
  // The caller owns the array the reader allocated and frees it with delete[], here before the
  // second call stores a new one in the same pointer.
  delete[] ratios;
  ASSERT_EQ(0u, reader->getZG4ImageReader()->getPerBandCompressionRatios(false, ratios, count));
  // Without sharing, each band is measured by itself, so at least two of the three ratios must
  // differ. If they were all equal, the check of the shared ratio would prove nothing.
  EXPECT_FALSE(ratios[0] == ratios[1] && ratios[1] == ratios[2]);
  delete[] ratios;
}

// Reads a scene of the pixel's bands and checks the band map the ZG4 reader made.
struct BandMapCase {
  const char* name;
  uint16_t bands;
  ZG3ColorSpace space;
  std::vector<unsigned short> request;
  std::vector<uint16_t> decoded;  // empty: no band map
  // Runs parallel to decoded: for each decoded band, its position in the request, or -1 when the
  // band is decoded but was not asked for. The request {2, 0} on an RGB image decodes 0, 1, 2, and
  // band 0 goes to position 1, band 1 nowhere, band 2 to position 0.
  std::vector<int32_t> targets;
};

TEST(ZorbelImageReader, ZG4BandMaps) {
  // RGB bands are decoded together, so a partial or reordered RGB request maps all three.
  // Multispectral bands are decoded individually, in ascending order, and a single one needs no
  // map. A band requested twice appears once, with its first position as target: {2, 0, 2} gives
  // bands {0, 2} with targets {1, 0}, and position 2 must still be filled.
  const BandMapCase cases[] = {
      {"rgb 2,0 decodes all three", 3, ZG3_COLORSPACE_RGB, {2, 0}, {0, 1, 2}, {1, -1, 0}},
      {"rgb in order needs no map", 3, ZG3_COLORSPACE_RGB, {0, 1, 2}, {}, {}},
      {"rgb 1 alone", 3, ZG3_COLORSPACE_RGB, {1}, {0, 1, 2}, {-1, 0, -1}},
      {"multispectral band 3 alone", 4, ZG3_COLORSPACE_MULTISPECTRAL, {3}, {}, {}},
      {"multispectral reordered", 4, ZG3_COLORSPACE_MULTISPECTRAL, {3, 1}, {1, 3}, {1, 0}},
      {"a band at two positions", 4, ZG3_COLORSPACE_MULTISPECTRAL, {2, 0, 2}, {0, 2}, {1, 0}},
      {"rgb band twice", 3, ZG3_COLORSPACE_RGB, {1, 1}, {0, 1, 2}, {-1, 0, -1}},
  };
  kxt::TempDir dir;
  for (const BandMapCase& c : cases) {
    const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 26, 21, c.bands, c.space, 2);
    zbt::writeBytes(dir.file("bands.zbl"), f.file.bytes);
    ReaderRef reader;
    ASSERT_EQ(0u, openFile(reader, dir.file("bands.zbl"))) << c.name;
    ZG4SingleImageReader* zg4 = reader->getZG4ImageReader();
    ASSERT_NE(nullptr, zg4);
    const KXIPixel pixel(reader->getPixelProps(), c.request.data(), uint16_t(c.request.size()));
    const KXIScene scene = zbt::wholeScene(*reader);

    // The band map is inspected between readBegin() and readEnd(), because readEnd() drops it and
    // the count is then 0 again.
    ASSERT_EQ(0u, reader->readBegin(pixel, scene)) << c.name;
    ASSERT_EQ(c.decoded.size(), zg4->getBandMapCount()) << c.name;
    for (size_t j = 0; j < c.decoded.size(); ++j) {
      EXPECT_EQ(c.decoded[j], zg4->getDecodedBands()[j]) << c.name << " " << j;
      EXPECT_EQ(c.targets[j], zg4->getTargetPositions()[j]) << c.name << " " << j;
    }
    KXISceneBuffer buffer(pixel, scene.getNumCols(), scene.getNumRows());
    for (uint32_t s = 0; s < reader->getNumStrips(); ++s) {
      const KXIScene strip = reader->getStripScene(s);
      // The window is a view into the full buffer, moved down to the strip's first row. The strips
      // thereby assemble the whole image in buffer, and no copying is needed afterwards.
      KXISceneBuffer window(buffer, 0, strip.getUpperLeftRow(), strip.getNumCols(), strip.getNumRows());
      ASSERT_EQ(0u, reader->readStrip(window, strip)) << c.name;
    }
    ASSERT_EQ(0u, reader->readEnd());
    EXPECT_EQ(0, zg4->getBandMapCount());
    // Each requested position is checked against its source band, not just each distinct band.
    // This is what catches a repeated band whose second position was left unfilled: for {2, 0, 2},
    // positions 0 and 2 must both hold band 2.
    for (size_t k = 0; k < c.request.size(); ++k) {
      const auto* data = static_cast<const uint8_t*>(buffer.getBandData(uint16_t(k)));
      const kxt::ZG3Grid& expected = f.image->samples[c.request[k]];
      int worst = 0;
      for (uint32_t i = 0; i < expected.values.size(); ++i) worst = std::max(worst, std::abs(data[i] - expected.values[i]));
      EXPECT_EQ(0, worst) << c.name << " position " << k;
    }
  }
}

TEST(ZorbelImageReader, ZG4BandWithoutStoredBytesHasNoRatio) {
  kxt::TempDir dir;
  kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(20, 16, 2, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_MULTISPECTRAL, 1, 16);
  // With random corrections off, the constant zero band leaves nothing to store. The assertion on
  // bytesPerBand below guards this premise; without it the test could pass or fail for another
  // reason.
  spec.wavelet.randomCorrections = 0;
  std::vector<kxt::ZG3Grid> samples = kxt::zg3PatternBands(spec, 4);
  samples[1] = kxt::ZG3Grid(20, 16, 0);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, samples);
  kxt::ZG3SynthFileSpec fileSpec;
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  fileSpec.images.push_back(entry);
  const kxt::ZG3SynthFile file = kxt::zg3WriteFile(fileSpec);
  ASSERT_EQ(0u, file.planes[0].bytesPerBand[1]);
  zbt::writeBytes(dir.file("empty.zbl"), file.bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("empty.zbl")));
  double* ratios = nullptr;
  // Starts at 7 so that the 0 expected later proves the failing call wrote it. A band with zero
  // stored bytes would mean a division by zero, so the call fails as a whole and hands out no
  // array, although band 0 has data.
  uint32_t count = 7;
  EXPECT_EQ(2028u, reader->getZG4ImageReader()->getPerBandCompressionRatios(false, ratios, count));
  EXPECT_EQ(nullptr, ratios);
  EXPECT_EQ(0u, count);
  // The image itself still decodes: the empty band is all zeros.
  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  EXPECT_EQ(0, zbt::worstDifference(p, 0, samples[0]));
  EXPECT_EQ(0, zbt::worstDifference(p, 1, samples[1]));
}

TEST(ZorbelImageReader, ZG4BandBeyondTheImageIsRefused) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 20, 16, 2, ZG3_COLORSPACE_MULTISPECTRAL, 1);
  zbt::writeBytes(dir.file("two.zbl"), f.file.bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("two.zbl")));
  const KXISample sample(5, KXI_COLOR_INVALID, KXI_DATATYPE_UINT8, nullptr);
  const KXIPixel pixel(&sample, 1, KXI_COLORSPACE_MULTISPECTRAL);
  const KXIScene scene = zbt::wholeScene(*reader);
  // Sample number 5 does not exist in a two-band image. The top reader and the ZG4 reader are
  // asked separately, since the latter can also be used directly and has to refuse the band on its
  // own.
  EXPECT_NE(0u, reader->readBegin(pixel, scene));
  EXPECT_NE(0u, reader->getZG4ImageReader()->readBegin(pixel, scene));
}

TEST(ZorbelImageReader, FloatZG4RangeComesPerBandFromQuantization) {
  kxt::TempDir dir;
  const kxt::ZG3SynthImageSpec spec =
      kxt::zg3MakeSpec(18, 14, 2, ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 1, 16);
  const kxt::ZG3SynthImage image = kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 9));
  kxt::ZG3SynthFileSpec fileSpec;
  kxt::ZG3SynthFileImage entry;
  entry.image = &image;
  fileSpec.images.push_back(entry);
  zbt::writeBytes(dir.file("float.zbl"), kxt::zg3WriteFile(fileSpec).bytes);
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("float.zbl")));
  EXPECT_EQ(KXI_DATATYPE_FLOAT32, reader->getDataType());
  for (uint16_t b = 0; b < 2; ++b) {
    // The integer limits of the image are mapped to floats by 10 + 0.5 * v, so a limit of 4 would
    // become 12.0. Offset and step must agree with what the synthesiser writes for float images;
    // changing them there breaks this line.
    EXPECT_DOUBLE_EQ(10.0 + 0.5 * image.rangeMin, reader->getMinDynamicRange().getSample(b).getValueAsDouble());
    EXPECT_DOUBLE_EQ(10.0 + 0.5 * image.rangeMax, reader->getMaxDynamicRange().getSample(b).getValueAsDouble());
  }
}

TEST(ZorbelImageReader, UnknownMemoryUsageFailsAtTheFirstDecode) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 20, 16, 1, ZG3_COLORSPACE_GRAY, 1);
  zbt::writeBytes(dir.file("mem.zbl"), f.file.bytes);
  ReaderRef reader;
  // The value 5 is outside the enumeration's names used here, yet opening succeeds. Memory usage
  // is judged when decoding starts, which then fails with 50603.
  ASSERT_EQ(0u, openFile(reader, dir.file("mem.zbl"), false, ZorbelMemoryUsage(5)));
  EXPECT_EQ(50603u, zbt::readThroughWriters(*reader, zbt::wholeScene(*reader)).status);
}

TEST(ZorbelImageReader, CompositeFileIsReadAsAMosaic) {
  kxt::TempDir dir;
  const kxt::ZG3SynthImageSpec whole = kxt::zg3MakeSpec(48, 20, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  const std::vector<kxt::ZG3Grid> samples = kxt::zg3PatternBands(whole, 5);
  // Tiles of 16 by 12 cut the 48 by 20 image into three columns and two rows, the lower row 8
  // high. That makes the six images counted below; the overview is kept apart from them.
  kxt::ZG3SynthComposite composite = kxt::zg3MakeComposite(whole, samples, 16, 12, 1, 1000.0, 2000.0, 1.0);
  zbt::writeBytes(dir.file("composite.zbl"), kxt::zg3WriteFile(composite.spec).bytes);

  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("composite.zbl")));
  ASSERT_NE(nullptr, reader->getMosaicFilter());
  EXPECT_EQ(nullptr, reader->getZG2ImageReader());
  EXPECT_EQ(nullptr, reader->getZG3ImageReader());
  EXPECT_EQ(nullptr, reader->getZG4ImageReader());
  EXPECT_EQ(6u, reader->getManager()->getNumImages());
  EXPECT_TRUE(reader->getManager()->hasOverviewImage());
  EXPECT_FALSE(reader->isLocked());
  // The mosaic's level count is the highest among its tiles. Tile records hold 0 until a tile's
  // reader has been made, so a maximum above 0 also shows that opening the file filled them in.
  uint8_t most = 0;
  for (uint32_t i = 0; i < 6; ++i) most = std::max(most, reader->getManager()->getTileInfo(i)->levels);
  EXPECT_GT(most, 0);
  EXPECT_EQ(most, reader->getNumLevels());
  EXPECT_EQ(48u, reader->getWidth());
  EXPECT_EQ(20u, reader->getHeight());
  EXPECT_EQ(64u, reader->getStripHeight());

  // Tile readers the mosaic creates from now on take the worker-thread count.
  reader->setMaxWorkerThreads(2);
  EXPECT_EQ(2, reader->getManager()->getMaxWorkerThreads());
  EXPECT_EQ(2, reader->getMaxWorkerThreads());

  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  // The reference is the image before it was cut, so a tile placed one pixel off or a gap at a
  // seam would show as a difference.
  EXPECT_EQ(0, zbt::worstDifference(p, 0, samples[0]));

  const zbt::Planes half = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader, 0.5));
  ASSERT_EQ(0u, half.status);
  EXPECT_EQ(24u, half.width);
  EXPECT_EQ(10u, half.height);
}

TEST(ZorbelImageReader, StandAloneZG4ReaderTakesItsWorldFile) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 20, 16, 1, ZG3_COLORSPACE_GRAY, 1, nullptr,
                                  kxt::zg3MakeGeoref(20, 16, 1000.0, 5000.0, 0.5));
  const std::string image = dir.file("alone.zbl");
  zbt::writeBytes(image, f.file.bytes);
  char extension[4] = {};
  ASSERT_EQ(0u, KXIGeoCoord::getWorldFileExtension(KXFileSpec(image.c_str()), extension));
  {
    std::ofstream out(dir.file(std::string("alone.") + extension));
    // The world file order is x resolution, two rotation terms, y resolution, then x and y of the
    // upper left pixel. The values differ from the georeference in the image, so 10.5 and 3.0 can
    // only have come from here. The surrounding block closes the stream, and so flushes it, before
    // the reader looks for the file.
    out << "3.0\n0.0\n0.0\n-3.0\n10.5\n20.5\n";
  }
  ZG4SingleImageReader* reader = ZG4SingleImageReader::create();
  ASSERT_NE(nullptr, reader);
  // This reader is opened without the top-level reader or a stage manager, naming image 0 itself.
  // World file handling and the input name record therefore have to work at this level too.
  ASSERT_EQ(0u, reader->initialize(KXFileSpec(image.c_str()), 0, true, ZORBEL_MEMORY_USAGE_DEFAULT,
                                   ZORBEL_STREAM_USAGE_KEEP_OPEN));
  EXPECT_DOUBLE_EQ(10.5, reader->getGeoCoord().getX());
  EXPECT_DOUBLE_EQ(3.0, reader->getGeoCoord().getXRes());
  const char* name = nullptr;
  EXPECT_EQ(0u, KXIMetadataAcc(reader->getMetadata()).getInputName(name));
  ASSERT_NE(nullptr, name);
  EXPECT_NE(nullptr, std::strstr(name, "alone.zbl"));
  const zbt::Planes p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader));
  ASSERT_EQ(0u, p.status);
  EXPECT_EQ(0, zbt::worstDifference(p, 0, f.image->samples[0]));
  reader->release();

  ZG3SingleImageReader* missing = ZG3SingleImageReader::create();
  EXPECT_EQ(50613u, missing->initialize(KXFileSpec(dir.file("none.zbl").c_str()), 0, false,
                                        ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE));
  missing->release();
}

// A ZG4 image whose header says it is locked but whose file carries no lock: it opens,
// says so, and its planes are refused when decoded.
TEST(ZorbelImageReader, LockedZG4ImageWithoutItsLockFailsToDecode) {
  kxt::TempDir dir;
  auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 20, 16, 1, ZG3_COLORSPACE_GRAY, 1);
  // The header body: flags (FLAG_ALWAYS), then width and height.
  const std::vector<uint8_t> body = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 16};
  std::vector<uint8_t>& bytes = f.file.bytes;
  // Finds the header by its content, so the test does not depend on where the synthesiser places
  // it. The iterator may be used only after the assertion that something was found.
  const auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(bytes.end(), at);
  // Byte 7 is the lowest of the eight big-endian flag bytes; 0x02 becomes 0x0A. The length stays
  // the same, so the rest of the file is untouched.
  at[7] |= 0x08;
  zbt::writeBytes(dir.file("lockflag.zbl"), bytes);

  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("lockflag.zbl")));
  EXPECT_TRUE(reader->isLocked());
  EXPECT_TRUE(reader->getZG4ImageReader()->isLocked());
  EXPECT_EQ(2011u, zbt::readThroughWriters(*reader, zbt::wholeScene(*reader)).status);
}

// Three header-only images, the second locked: enough to open, not to decode.
TEST(ZorbelImageReader, OneLockedTileLocksTheMosaic) {
  kxt::TempDir dir;
  kxt::ZG3Bytes file;
  file.ident(3, 0, 26, 'u');
  const uint8_t levels[3] = {2, 3, 1};
  for (uint32_t image = 0; image < 3; ++image) {
    // The second image alone gets the additional bit 0x8, the one that marks a locked image in the
    // test above. One locked tile is enough to make the whole reader report locked.
    const uint64_t flags = image == 1 ? 0x2 | 0x8 : 0x2;
    file.packet(1, 0, 0, image, 0, 0, kxt::zg3HeaderBody(32, 24, levels[image], 1, 16, flags));
  }
  zbt::writeBytes(dir.file("locked3.zbl"), file.data);

  // Medium memory usage makes no estimate, which would need the missing planesets.
  ReaderRef reader;
  ASSERT_EQ(0u, openFile(reader, dir.file("locked3.zbl"), false, ZORBEL_MEMORY_USAGE_MEDIUM));
  ASSERT_NE(nullptr, reader->getMosaicFilter());
  EXPECT_EQ(nullptr, reader->getZG2ImageReader());
  EXPECT_EQ(nullptr, reader->getZG3ImageReader());
  EXPECT_EQ(nullptr, reader->getZG4ImageReader());
  EXPECT_TRUE(reader->isLocked());
  // The levels are 2, 3 and 1, with the maximum in the middle, so taking the first or last tile's
  // count would fail here.
  EXPECT_EQ(3, reader->getNumLevels());
  const ZorbelImageStageManager* manager = reader->getManager();
  EXPECT_FALSE(manager->getTileInfo(0)->locked);
  EXPECT_TRUE(manager->getTileInfo(1)->locked);
  EXPECT_FALSE(manager->getTileInfo(2)->locked);
  EXPECT_EQ(3, manager->getTileInfo(1)->levels);
  EXPECT_FALSE(manager->isOptimizable());
}

TEST(ZorbelImageReader, WorldFileBesideTheFileReplacesTheGeo) {
  kxt::TempDir dir;
  const auto f = zbt::makeZG3File(ZG3Version::getZG4Version(), 20, 16, 1, ZG3_COLORSPACE_GRAY, 1, nullptr,
                                  kxt::zg3MakeGeoref(20, 16, 1000.0, 5000.0, 0.5));
  const std::string image = dir.file("geo.zbl");
  zbt::writeBytes(image, f.file.bytes);
  char extension[4] = {};
  ASSERT_EQ(0u, KXIGeoCoord::getWorldFileExtension(KXFileSpec(image.c_str()), extension));
  const std::string worldFile = dir.file(std::string("geo.") + extension);

  struct Case {
    const char* name;
    const char* text;
    bool useWorldFile;
    // A negative x stands for the coordinate stored in the image, which is put in its place when
    // the results are compared.
    double x, xRes;
  } cases[] = {
      {"six numbers", "2.0\n0.0\n0.0\n-2.0\n300.5\n700.5\n", true, 300.5, 2.0},
      {"world files off", "2.0\n0.0\n0.0\n-2.0\n300.5\n700.5\n", false, -1.0, 0.5},
      {"five numbers", "2.0\n0.0\n0.0\n-2.0\n300.5\n", true, -1.0, 0.5},
  };
  // Read from the image before a world file exists, so the comparison needs no assumption about
  // how the georeference is turned into a pixel coordinate.
  double imageX = 0.0;
  {
    ReaderRef plain;
    ASSERT_EQ(0u, openFile(plain, image));
    imageX = plain->getGeoCoord().getX();
  }
  for (const Case& c : cases) {
    {
      // Opening for output truncates, so a case does not inherit text from the one before. In the
      // second case the file is present but switched off, and in the third it lacks its last
      // number; both times the image's own geo stays and opening still succeeds.
      std::ofstream out(worldFile);
      out << c.text;
    }
    ReaderRef reader;
    ASSERT_EQ(0u, openFile(reader, image, c.useWorldFile)) << c.name;
    const KXIGeoCoord& geo = reader->getGeoCoord();
    EXPECT_DOUBLE_EQ(c.x < 0 ? imageX : c.x, geo.getX()) << c.name;
    EXPECT_DOUBLE_EQ(c.xRes, geo.getXRes()) << c.name;
  }
}

TEST(ZorbelImageReader, OpeningFailures) {
  kxt::TempDir dir;
  ReaderRef missing;
  EXPECT_EQ(50613u, openFile(missing, dir.file("missing.zbl")));
  // Four bytes carry the right magic but end before the eight header bytes are complete, which
  // gives 50607, a different status from that of a missing file.
  zbt::writeBytes(dir.file("short.zbl"), {'z', 'o', 'r', 'b'});
  ReaderRef shortFile;
  EXPECT_EQ(50607u, openFile(shortFile, dir.file("short.zbl")));
}

}  // namespace
