/*
 * Checks how the database finds its way through a file, from the block grid and the sizes at each
 * scale down to single records, and what it returns for damaged input. Files are synthesised in
 * memory; init reads the index, and openStream must come before blocks are fetched from a subband.
 * Locked files add a cipher, set up from metadata records and a registered password delegate,
 * which is then passed to the database. decodeAll runs the whole path and reports one status, so
 * the tests of locked and altered files can judge a file by a single call.
 */
#include "zorbel/zg2_fileDBInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_zg2Lock.h"
#include "support/kxt_zg2Synth.h"
#include "zorbel/Encryption.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/zg2_decoder.h"

using namespace Kestrimond;

namespace {

std::unique_ptr<KXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<KXIODynamicMemStream>();
  s->initialize(uint32_t(std::max<size_t>(bytes.size(), 16)), 2.0f);
  s->open();
  // The write is skipped for an empty vector, whose data pointer may be null; the truncation test
  // does pass a file of no bytes.
  if (!bytes.empty()) s->write(bytes.data(), uint32_t(bytes.size()));
  s->close();
  return s;
}

class GridInfo : public ZG2SubbandInfo {
public:
  GridInfo() : ZG2SubbandInfo(0, nullptr) {}
  // The base class needs a block loader, but the grid tests never fetch a block, so this one just
  // fails.
  KX_STATUS getBlock(uint32_t, ZG2Block*&, bool&) override { return 1; }
};

TEST(ZG2SubbandInfo, BlockGridFromRectangles) {
  GridInfo info;
  const uint8_t dither[2] = {0, 0};
  ASSERT_EQ(info.init(dither, 4, {ZG2Rect(0, 0, 63, 63), ZG2Rect(64, 0, 99, 63), ZG2Rect(0, 64, 63, 80),
                                  ZG2Rect(64, 64, 99, 80)}),
            0u);
  EXPECT_EQ(info.getNumRows(), 2u);
  EXPECT_EQ(info.getNumCols(), 2u);
  EXPECT_EQ(info.getSupport(), ZG2Rect(0, 0, 99, 80));
  EXPECT_EQ(info.getBlockSupport(1, 1), ZG2Rect(64, 64, 99, 80));
  uint32_t r0, r1, c0, c1, index;
  // The rectangle crosses the row boundary at y = 64 but stays right of x = 64, so it touches both
  // rows and only column 1.
  ASSERT_TRUE(info.getRowColBoundForSupport(ZG2Rect(70, 10, 80, 70), r0, r1, c0, c1));
  EXPECT_EQ(r0, 0u);
  EXPECT_EQ(r1, 1u);
  EXPECT_EQ(c0, 1u);
  EXPECT_EQ(c1, 1u);
  // Column 100 is one past the last covered column, 99, because rectangle edges are inclusive.
  EXPECT_FALSE(info.getRowColBoundForSupport(ZG2Rect(100, 0, 120, 10), r0, r1, c0, c1));
  // Blocks are numbered row by row: row 1, column 0 of two columns is 1 * 2 + 0 = 2.
  ASSERT_TRUE(info.getIndexForRowCol(1, 0, index));
  EXPECT_EQ(index, 2u);
  ASSERT_TRUE(info.getRowColForIndex(3, r0, c0));
  EXPECT_EQ(r0, 1u);
  EXPECT_EQ(c0, 1u);
  std::vector<uint32_t> heights, widths;
  info.buildZblletRowCol(heights, widths);
  // Inclusive edges again: rows 64 to 80 make 17 and columns 64 to 99 make 36.
  EXPECT_EQ(heights, (std::vector<uint32_t>{64, 17}));
  EXPECT_EQ(widths, (std::vector<uint32_t>{64, 36}));
}

TEST(ZG2SubbandInfo, ScatteredBlocksCannotMakeAHugeGrid) {
  GridInfo info;
  const uint8_t dither[2] = {0, 0};
  std::vector<ZG2Rect> diagonal;
  // Each one-pixel block has a row and a column of its own, so 20000 blocks would span a grid of
  // 400 million cells. init must refuse that before making room for it.
  for (int32_t i = 0; i < 20000; ++i) diagonal.emplace_back(i * 2, i * 2, i * 2, i * 2);
  EXPECT_EQ(info.init(dither, uint32_t(diagonal.size()), diagonal), 8101u);
  EXPECT_EQ(info.init(dither, 1, {ZG2Rect(-1, 0, 5, 5)}), 8101u);
}

class PlainDB : public ZG2DBInfo {
public:
  PlainDB(uint32_t w, uint32_t h) : ZG2DBInfo(nullptr, false, false) {
    const uint8_t v[3] = {1, 0, 1};
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed init
    // is only recorded here.
    EXPECT_EQ(init(w, h, 3, 1, v), 0u);
  }
};

TEST(ZG2DBInfo, SupportsAtAScale) {
  PlainDB db(1001, 600);
  int32_t w, h;
  // Sizes round up when halved, so 1001 becomes 501, while scale -2 multiplies by four and gives
  // 4004.
  db.getDimsAtScale(1, w, h);
  EXPECT_EQ(w, 501);
  EXPECT_EQ(h, 300);
  db.getDimsAtScale(-2, w, h);
  EXPECT_EQ(w, 4004);
  // Shift counts from hostile scales stay defined.
  db.getDimsAtScale(200, w, h);
  EXPECT_EQ(w, 1);
  db.getDimsAtScale(-200, w, h);
  EXPECT_GT(w, 0);
  PlainDB narrow(600, 100);
  ZG2Rect out;
  int32_t level;
  // The right edge is inclusive, so 0 to 600 asks for 601 columns of a 600-column image and is
  // refused; 0 to 599 just fits.
  EXPECT_EQ(narrow.getRealSupport(ZG2Rect(0, 0, 600, 10), 0, out, level), 8117u);
  EXPECT_EQ(narrow.getRealSupport(ZG2Rect(0, 0, 599, 10), 0, out, level), 0u);
  const uint8_t v[3] = {1, 0, 1};
  PlainDB bad(1, 1);
  EXPECT_EQ(bad.init(10, 10, 3, 2, v), 50601u);
  EXPECT_EQ(bad.init(10, 10, 32, 1, v), 8101u);
}

kxt::ZG2SynthImage smallImage(uint32_t w, uint32_t h) {
  kxt::ZG2SynthImage img;
  img.width = w;
  img.height = h;
  img.planes.assign(1, std::vector<double>(size_t(w) * h));
  // Gives a repeatable pattern of values from 0 to 199 with large jumps between neighbours.
  for (uint32_t i = 0; i < w * h; ++i) img.planes[0][i] = double((i * 37) % 200);
  return img;
}

TEST(ZG2FileDBInfo, IndexOfASynthesisedFile) {
  kxt::ZG2SynthOptions o;
  o.levels = 2;
  o.blockSize = 8;
  const auto file = kxt::zg2Synthesize(smallImage(30, 20), o);
  auto stream = memoryStream(file);
  ZG2FileDBInfo db(stream.get(), nullptr, false, false, true);
  ASSERT_EQ(db.init(), 0u);
  EXPECT_FALSE(stream->isOpen());  // closed again unless kept open
  // Two levels of three detail subbands plus the low-pass one make seven. The finest subband
  // halves 30 by 20 to 15 by 10, which takes two by two blocks of size 8.
  EXPECT_EQ(db.getNumSubbands(), 7u);
  ZG2SubbandInfo* finest = db.getSubbandInfo(6);
  ASSERT_NE(finest, nullptr);
  EXPECT_EQ(finest->getSupport(), ZG2Rect(0, 0, 14, 9));
  EXPECT_EQ(finest->getNumBlocks(), 4u);
  ASSERT_EQ(db.openStream(), 0u);
  ZG2Block *a = nullptr, *b = nullptr;
  // Both flags start as true so that the checks can see getBlock clear them. The second call
  // returns the same block, which stays with the database, so the caller must not delete it.
  bool ownedA = true, ownedB = true;
  ASSERT_EQ(finest->getBlock(3, a, ownedA), 0u);
  ASSERT_EQ(finest->getBlock(3, b, ownedB), 0u);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(ownedA);
  EXPECT_FALSE(ownedB);
  // The last band of the last subband ends two bytes before the end of the file.
  ZG2Band* band = a->getBand(0);
  ASSERT_NE(band, nullptr);
  const uint8_t* data;
  size_t length;
  // No later record bounds the last one, so its length runs to the end of the file and takes in
  // the two bytes of the end marker.
  ASSERT_EQ(band->getRecord(band->getNumRecords() - 1, data, length), 0u);
  EXPECT_EQ(data[length - 2], 0xFF);
  EXPECT_EQ(data[length - 1], 0xA1);
  db.closeStream();
  auto copy = db.clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getNumLevels(), 2u);
}

// Decodes the whole image of a file; the status of the first failing step.
KX_STATUS decodeAll(const std::vector<uint8_t>& file, Encryption* cipher = nullptr,
                    std::vector<uint8_t>* pixels = nullptr) {
  // Returns the status of init or begin at once if either fails. After that the strip loop stops
  // at the first failure, and end runs in any case with its own status ignored.
  auto stream = memoryStream(file);
  ZG2FileDBInfo db(stream.get(), cipher, false, false, false);
  if (const KX_STATUS s = db.init()) return s;
  ZG2DBInfo* p = &db;
  ZG2Decoder dec(p, nullptr);
  if (const KX_STATUS s = dec.begin(ZG2Rect(0, 0, db.getWidth() - 1, db.getHeight() - 1), 0, 16)) return s;
  const ZG2Rect c = dec.getClippedRect();
  KXIPixel pixel(db.getNumBands() == 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_RGB, uint16_t(db.getNumBands()),
                 KXI_DATATYPE_UINT8);
  KXISceneBuffer buffer(pixel, uint32_t(c.width()), uint32_t(c.height()));
  KX_STATUS s = 0;
  for (uint32_t k = 0; k < dec.getNumStrips() && !s; ++k) {
    const ZG2Rect r = dec.getStripRect(k);
    // The window is a view into the whole buffer, starting at the strip's first row, so the strips
    // fill one image.
    KXISceneBuffer window(buffer, 0, uint32_t(r.y0 - c.y0), uint32_t(r.width()), uint32_t(r.height()));
    s = dec.decodeStrip(window);
  }
  dec.end();
  // Only band 0 is copied out, and only on success; after a failure the caller's vector is left as
  // it was.
  if (pixels && !s) {
    const uint8_t* p0 = static_cast<const uint8_t*>(buffer.getBandData(0));
    pixels->assign(p0, p0 + c.width() * c.height());
  }
  return s;
}

TEST(ZG2FileDBInfo, LockedImageDecodesOnlyWithTheContentKey) {
  const auto img = smallImage(24, 16);
  KXIMetadataDatabase metadata;
  Encryption locker;
  // Locking writes the records into the metadata and prepares locker, which the synthesiser then
  // uses to encipher the file. The reader below starts empty and can get the key only through
  // those records and the password.
  kxt::zg2LockRecords(metadata, 1, "open sesame", locker);
  kxt::ZG2SynthOptions o;
  o.cipher = &locker;
  const auto file = kxt::zg2Synthesize(img, o);

  ZorbelSimplePasswordDelegate delegate("open sesame");
  // unlockCipher takes no password, so a delegate has to be registered before the call.
  delegate.registerProvider();
  Encryption reader;
  ASSERT_EQ(ZorbelEncrypt::unlockCipher(metadata, reader), 0u);
  std::vector<uint8_t> pixels;
  ASSERT_EQ(decodeAll(file, &reader, &pixels), 0u);
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_NEAR(int(pixels[i]), int(img.planes[0][i]), 1) << i;

  // Without the key the enciphered tables are nonsense: refused or decoded wrongly,
  // never read past a buffer.
  std::vector<uint8_t> garbage;
  const KX_STATUS s = decodeAll(file, nullptr, &garbage);
  // A refused file leaves garbage empty, so the status is tested as well as the pixels.
  EXPECT_TRUE(s != 0 || garbage != pixels);
}

TEST(ZG2FileDBInfo, LockRecordsTravelInTheMetadataBlock) {
  const auto img = smallImage(20, 12);
  KXIMetadataDatabase lockRecords;
  Encryption locker;
  kxt::zg2LockRecords(lockRecords, 1, "right one", locker);
  kxt::ZG2SynthOptions o;
  o.levels = 1;
  o.cipher = &locker;
  o.metadata = &lockRecords;
  const auto file = kxt::zg2Synthesize(img, o);

  // The header points at the block; the records come back from it.
  auto stream = memoryStream(file);
  ASSERT_EQ(stream->open(), 0u);
  uint32_t offset = 0;
  ASSERT_EQ(ZG2FileDBInfo::getMetadataOffset(*stream, offset), 0u);
  ASSERT_GT(offset, 0u);
  ASSERT_LT(size_t(offset) + 2, file.size());
  EXPECT_EQ(file[offset], 0xFF);
  EXPECT_EQ(file[offset + 1], 0xD1);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xA1);
  // The reader expects the stream just after the two marker bytes, FF D1.
  ASSERT_EQ(stream->seek(offset + 2, KX_IO_SEEK_START), 0u);
  KXIMetadataDatabase metadata;
  ASSERT_EQ(KXIMetadataClassicalReader(metadata, *stream).read(), 0u);
  stream->close();
  EXPECT_TRUE(ZorbelEncrypt::isLocked(metadata));

  // A wrong password gives 4006 and is reported to the delegate once; an empty one gives 4005 with
  // no report; with nobody to ask, the result is 4011.
  struct Case {
    const char* name;
    const char* password;  // null: no provider
    KX_STATUS unlock;
    int incorrect;
  } cases[] = {{"right", "right one", 0, 0}, {"wrong", "wrong one", 4006, 1}, {"empty", "", 4005, 0},
               {"no provider", nullptr, 4011, 0}};
  for (const Case& c : cases) {
    // The delegate lives for one iteration, so the case without a password must find no provider
    // left over from the case before.
    std::unique_ptr<kxt::CountingPasswordDelegate> delegate;
    if (c.password) {
      delegate = std::make_unique<kxt::CountingPasswordDelegate>(c.password);
      delegate->registerProvider();
    }
    Encryption reader;
    EXPECT_EQ(ZorbelEncrypt::unlockCipher(metadata, reader), c.unlock) << c.name;
    if (delegate) EXPECT_EQ(delegate->incorrect, c.incorrect) << c.name;
    if (c.unlock != 0) continue;
    std::vector<uint8_t> pixels;
    ASSERT_EQ(decodeAll(file, &reader, &pixels), 0u);
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_NEAR(int(pixels[i]), int(img.planes[0][i]), 1) << i;
    {  // the last record of the last subband ends where the metadata block starts
      ZG2FileDBInfo db(stream.get(), &reader, false, false, true);
      ASSERT_EQ(db.init(), 0u);
      ZG2SubbandInfo* last = db.getSubbandInfo(db.getNumSubbands() - 1);
      ASSERT_NE(last, nullptr);
      ASSERT_EQ(db.openStream(), 0u);
      ZG2Block* block = nullptr;
      bool owned = true;
      ASSERT_EQ(last->getBlock(last->getNumBlocks() - 1, block, owned), 0u);
      ZG2Band* band = block->getBand(0);
      ASSERT_NE(band, nullptr);
      const uint8_t* data;
      size_t length;
      ASSERT_EQ(band->getRecord(band->getNumRecords() - 1, data, length), 0u);
      // Here the last record is bounded by the metadata block and not by the end of the file, and
      // its length takes in the two bytes of that block's marker.
      EXPECT_EQ(data[length - 2], 0xFF);
      EXPECT_EQ(data[length - 1], 0xD1);
      db.closeStream();
    }
  }
}

TEST(ZG2FileDBInfo, HostileFilesReturnStatuses) {
  kxt::ZG2SynthOptions o;
  o.levels = 1;
  o.blockSize = 8;
  o.recordWidth = 4;
  o.recordHeight = 4;
  const auto file = kxt::zg2Synthesize(smallImage(12, 10), o);
  ASSERT_EQ(decodeAll(file), 0u);

  // Truncated at every offset: a status (or, when the cut only loses the end marker's
  // tail, success), never a crash.
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
    (void)decodeAll(cut);
  }
  // The table of subband offsets starts at byte 23 with four bytes per subband, so a cut at 30
  // falls inside the second entry.
  EXPECT_NE(decodeAll(std::vector<uint8_t>(file.begin(), file.begin() + 30)), 0u);

  auto be32 = [&](const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
  };
  auto set32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  // Offset tables hold big-endian 32-bit positions from the start of the file. Entry 0 is at 23
  // and entry 3 at 23 + 12; within a subband the block count is at 4 and the first band's offset
  // at 8.
  const size_t subband0 = be32(file, 23);
  // The detail subbands' tables have many codes; take the first band of subband 3.
  const size_t band0 = be32(file, be32(file, 23 + 12) + 8);
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    KX_STATUS expected;
  } cases[] = {
      {"two bands", 7, 2, 50601},
      {"huge level count", 11, 0xFFFFFFFF, 8101},
      {"huge block count", subband0 + 4, 0xFFFFFFFF, 8101},
      {"subband offset past the end", 23, 0x7FFFFFFF, 8103},
      {"band data offset past the end", subband0 + 8, 0x7FFFFFF0, 8101},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = file;
    set32(f, c.at, c.value);
    EXPECT_EQ(decodeAll(f), c.expected) << c.name;
  }
  // Band-data fields sit after the symbol table of the first band.
  uint32_t symbols = 0;
  // Sixteen bytes count the codes of each length from 1 to 16, and their sum is the number of
  // symbol bytes that follow. The record width therefore sits at 2 + 16 + symbols + 4, which is 22
  // + symbols, and the height four bytes later.
  for (int i = 0; i < 16; ++i) symbols += file[band0 + 2 + size_t(i)];
  struct Field {
    const char* name;
    size_t at;
    uint32_t value;
    bool oneRowRecords;  // record height set to 1 as well
  } fields[] = {
      {"record width 0", band0 + 22 + symbols, 0, false},
      {"record height 0", band0 + 26 + symbols, 0, false},
      {"negative record width", band0 + 22 + symbols, 0x80000000u, false},
      // One-pixel records: a record table far longer than the band.
      {"record table past the band", band0 + 22 + symbols, 1, true},
  };
  for (const Field& c : fields) {
    std::vector<uint8_t> f = file;
    set32(f, c.at, c.value);
    if (c.oneRowRecords) set32(f, band0 + 26 + symbols, 1);
    EXPECT_EQ(decodeAll(f), 8101u) << c.name;
  }
  {
    // Every count at 255: far more than 256 codes.
    std::vector<uint8_t> f = file;
    // Sixteen counts of 255 claim 4080 codes.
    for (int i = 0; i < 16; ++i) f[band0 + 2 + size_t(i)] = 255;
    EXPECT_NE(decodeAll(f), 0u);
  }
  {
    // 255 codes of length 16: a table the decoding tree cannot hold.
    std::vector<uint8_t> f = file;
    for (int i = 0; i < 16; ++i) f[band0 + 2 + size_t(i)] = 0;
    f[band0 + 2 + 15] = uint8_t(symbols);  // same symbol count, all of length 16
    const KX_STATUS s = decodeAll(f);
    EXPECT_NE(s, 0u);
    std::vector<uint8_t> g = file;
    for (int i = 0; i < 16; ++i) g[band0 + 2 + size_t(i)] = 0;
    // Without at least three symbols the subtraction below would wrap around. Splitting the count
    // as 3 and symbols - 3 keeps the total, so the fields after the table stay where they were and
    // only the code lengths are wrong.
    ASSERT_GE(symbols, 3u);
    g[band0 + 2] = 3;  // three 1-bit codes cannot exist
    g[band0 + 3] = uint8_t(symbols - 3);
    EXPECT_EQ(decodeAll(g), 8022u);
  }
}

}  // namespace
