/*
 * Runs ZG2Editor over small synthesised files in a temporary folder and compares what it writes
 * with what went in. The usual path is initialize, getMetadata, a change to the database,
 * setMetadata, then execute to a path or to an open stream; getMetadata and execute give status 4
 * when initialize has failed. Results are judged by coded bytes, by metadata read back and by
 * decoded pixels. Other tests cover failing delegates, locked files, requantised coefficients and
 * cut or damaged input. The key provider registry outlives a single reader, so reads of locked
 * files have to clear it in between.
 */
#include "zorbel/writers/ZG2Editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg2Lock.h"
#include "support/kxt_zg2Synth.h"
#include "zg2RewriteFiles.h"
#include "zorbel/Encryption.h"
#include "zorbel/ZG2ImageReader.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/kx_keyProvider.h"
#include "zorbel/writers/zg2_optimizer.h"
#include "zorbel/zg2_headerIO.h"
#include "zorbel/zg2_scalarQuantizer.h"
#include "zorbel/zorbelReaderFiles.h"

using namespace Kestrimond;

namespace {

// Readers are given back through release(), so the unique_ptr needs this in place of its default
// delete.
struct ReleaseReader {
  void operator()(ZorbelImageReader* reader) const { reader->release(); }
};
using ReaderPtr = std::unique_ptr<ZorbelImageReader, ReleaseReader>;

// The delegates register themselves as the provider of lock type 1; each read starts
// without one.
void dropProvider() {
  if (KeyProviderPtr provider = KeyProviderRegistry::get(1)) KeyProviderRegistry::remove(provider);
}

// A missing record or a null text gives "(none)", so string comparisons never receive null. The
// text is not copied here; use it while db is alive.
const char* modificationsOf(const KXIMetadataDatabase& db) {
  const char* text = nullptr;
  return KXIMetadataAcc(db).get_string(KXI_TAG_MODIFICATIONS, text) == 0 && text ? text : "(none)";
}

const char* commentOf(const KXIMetadataDatabase& db) {
  const char* text = nullptr;
  return KXIMetadataAcc(db).get_comment(text) == 0 && text ? text : "(none)";
}

// The metadata block of a file as the editor reads it.
KX_STATUS metadataOf(const std::string& path, KXIMetadataDatabase& db) {
  // If initialize fails, its status is returned and db stays as the caller passed it.
  ZG2Editor editor(KXFileSpec(path.c_str()), nullptr, nullptr);
  KX_STATUS s = editor.initialize();
  return s ? s : editor.getMetadata(db);
}

// How makeInput treats metadata: None gives the synthesiser no database, Block a comment, History
// a comment and an earlier modifications record, and Locked a comment and lock records with
// enciphered tables. NotAtMarker starts as Block, and then the block's first two bytes are
// overwritten.
enum class Meta { None, Block, History, Locked, NotAtMarker };

struct Case {
  const char* name;
  uint32_t bands;
  bool dithered;
  uint32_t levels;
  int32_t recordWidth, recordHeight, blockSize;
  Meta meta;
  const char* modifications;  // expected in the output
};

// Only the History case starts with a modifications value set by makeInput, and its CROPPED must
// survive the rewrite. The others expect COMPRESSED UNKNOWN.
const Case kCases[] = {
    {"gray, no metadata", 1, false, 2, 16, 8, 16, Meta::None, "COMPRESSED UNKNOWN"},
    {"gray, metadata block", 1, true, 3, 8, 8, 16, Meta::Block, "COMPRESSED UNKNOWN"},
    {"rgb, dithered, earlier history", 3, true, 3, 32, 16, 16, Meta::History, "COMPRESSED CROPPED"},
    {"rgb, offset not at a block", 3, false, 1, 16, 16, 32, Meta::NotAtMarker, "COMPRESSED UNKNOWN"},
    {"cmyk, metadata block", 4, false, 2, 8, 16, 16, Meta::Block, "COMPRESSED UNKNOWN"},
    {"gray, locked", 1, false, 2, 16, 8, 16, Meta::Locked, "COMPRESSED UNKNOWN"},
    {"rgb, locked, dithered", 3, true, 3, 8, 8, 16, Meta::Locked, "COMPRESSED UNKNOWN"},
};

// Synthesises the case's input file; metadata receives what the file carries.
// A locked file's tables are enciphered under the content key left in locker.
std::vector<uint8_t> makeInput(const Case& c, const kxt::ZG2SynthImage& img, KXIMetadataDatabase& metadata,
                               Encryption& locker) {
  kxt::ZG2SynthOptions o;
  o.levels = c.levels;
  o.dithered = c.dithered;
  o.recordWidth = c.recordWidth;
  o.recordHeight = c.recordHeight;
  o.blockSize = c.blockSize;
  o.binWidth = 0.25f;
  if (c.meta != Meta::None) {
    KXIMetadataEditor(metadata).set_comment("as synthesised");
    if (c.meta == Meta::History) KXIMetadataEditor(metadata).set_modifications(0x4);
    if (c.meta == Meta::Locked) {
      // Locking comes before synthesis because it fills locker, which the synthesiser then uses as
      // its cipher. The caller owns locker and needs it again to open the bands for comparison.
      kxt::zg2LockRecords(metadata, 1, "pass word", locker);
      o.cipher = &locker;
    }
    o.metadata = &metadata;
  }
  std::vector<uint8_t> file = kxt::zg2Synthesize(img, o);
  // The subband offsets start at byte 23, four bytes for each of the 3 * levels + 1 subbands, and
  // the metadata offset follows two bytes after them. With one level that is 23 + 16 + 2 = 41.
  if (c.meta == Meta::NotAtMarker) {
    // The offset now points at bytes that are not a metadata block.
    const uint32_t offset = zg2t::be32(file, 23 + 4 * (3 * c.levels + 1) + 2);
    file[offset] = 0x00;
    file[offset + 1] = 0x00;
    // The editor is expected to find no records in such a file, so the caller's reference database
    // is emptied to match.
    metadata.removeAll();
  }
  return file;
}

TEST(ZG2Editor, MetadataOnlyRewriteCopiesEveryBandAndDecodesAlike) {
  kxt::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Odd sides make the halves unequal at the first level: 45 splits into 23 low and 22 high
    // columns, 37 into 19 low and 18 high rows.
    const kxt::ZG2SynthImage img = kxt::zg2PatternImage(45, 37, c.bands);
    KXIMetadataDatabase carried;
    Encryption locker;
    const std::vector<uint8_t> source = makeInput(c, img, carried, locker);
    // The coded bands of a locked file can be compared only with the cipher that enciphered their
    // tables; other files are opened with none.
    Encryption* cipher = c.meta == Meta::Locked ? &locker : nullptr;
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    zg2t::writeBytes(in, source);

    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    KXIMetadataDatabase db;
    ASSERT_EQ(editor.getMetadata(db), 0u);
    EXPECT_EQ(db.getIndexCount(), carried.getIndexCount());
    EXPECT_EQ(ZorbelEncrypt::isLocked(db), c.meta == Meta::Locked);
    ASSERT_EQ(KXIMetadataEditor(db).set_comment("edited"), 0u);
    ASSERT_EQ(editor.setMetadata(db), 0u);
    ASSERT_EQ(editor.execute(KXFileSpec(out.c_str())), 0u);
    EXPECT_EQ(zg2t::readBytes(in), source) << "the input is never changed";

    const std::vector<uint8_t> result = zg2t::readBytes(out);
    zg2t::expectSameCodedBands(source, result, c.name, cipher);
    // Without this check a shorter result would make the unsigned index wrap around.
    ASSERT_GE(result.size(), 2u);
    EXPECT_EQ(result[result.size() - 2], 0xFF);
    EXPECT_EQ(result[result.size() - 1], 0xA1);

    // The same bytes through the caller's stream.
    KXIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(4096, 2.0f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    // A second execute on the same editor must give the same bytes, so the first run may not use
    // up or change the editor's state. The stream belongs to the caller and stays open.
    ASSERT_EQ(editor.execute(stream), 0u);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(zg2t::streamBytes(stream), result);

    KXIMetadataDatabase written;
    ASSERT_EQ(metadataOf(out, written), 0u);
    EXPECT_STREQ(commentOf(written), "edited");
    EXPECT_STREQ(modificationsOf(written), c.modifications);
    // The rewrite adds a modifications record only if the database had none, so the History case
    // keeps its count and the others grow by one.
    EXPECT_EQ(written.getIndexCount(), db.getIndexCount() + (db.has(KXI_TAG_MODIFICATIONS) ? 0 : 1));
    if (c.meta == Meta::Locked) {
      EXPECT_TRUE(ZorbelEncrypt::isLocked(written));
      // The key record must pass through the metadata edit unchanged, because the copied tables
      // are still enciphered under the same content key.
      EXPECT_EQ(ZorbelEncrypt::extractKey(written), ZorbelEncrypt::extractKey(carried));
    }

    // Pixels at every level through the top-level reader, and the edited metadata.
    dropProvider();
    zbt::Planes expected[8], got[8];
    int asked = 0;
    // The first pass reads the input and the second the output, with a fresh reader and no
    // provider left from before. The output must therefore ask for its own password.
    for (int which = 0; which < 2; ++which) {
      ReaderPtr reader(ZorbelImageReader::create());
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(reader->initialize(KXFileSpec((which ? out : in).c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                                   ZORBEL_STREAM_USAGE_CLOSE),
                0u);
      EXPECT_EQ(reader->isLocked(), c.meta == Meta::Locked);
      kxt::CountingPasswordDelegate password("pass word");
      reader->setPasswordDelegate(&password);
      for (uint32_t level = 0; level <= c.levels; ++level) {
        zbt::Planes& p = (which ? got : expected)[level];
        // Each level halves the scale: level 3 is read at 2^-3 = 0.125.
        p = zbt::readThroughWriters(*reader, zbt::wholeScene(*reader, std::ldexp(1.0, -int(level))));
        ASSERT_EQ(p.status, 0u) << "level " << level;
      }
      if (which) {
        asked = password.requests;
        EXPECT_STREQ(commentOf(reader->getMetadata()), "edited");
      }
      // password is declared after reader and so is destroyed first. The reader has to let go of
      // it before that, and the registered provider has to go as well.
      reader->setPasswordDelegate(nullptr);
      dropProvider();
    }
    // One request serves the reads at all levels of a locked file; an unlocked file causes none.
    EXPECT_EQ(asked, c.meta == Meta::Locked ? 1 : 0);
    for (uint32_t level = 0; level <= c.levels; ++level) {
      EXPECT_EQ(got[level].width, expected[level].width) << "level " << level;
      EXPECT_EQ(got[level].height, expected[level].height) << "level " << level;
      EXPECT_TRUE(got[level].bands == expected[level].bands) << "level " << level;
    }
  }
}

TEST(ZG2Editor, EmptyDatabaseLeavesOnlyTheModificationsRecord) {
  kxt::TempDir dir;
  const Case c = kCases[0];
  KXIMetadataDatabase none;
  Encryption locker;
  const std::vector<uint8_t> source = makeInput(c, kxt::zg2PatternImage(20, 14, 1), none, locker);
  const std::string in = dir.file("in.zbl");
  zg2t::writeBytes(in, source);

  ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
  ASSERT_EQ(editor.initialize(), 0u);
  KXIMetadataDatabase db;
  ASSERT_EQ(editor.getMetadata(db), 0u);
  EXPECT_EQ(db.getIndexCount(), 0u);

  // Without setMetadata no block is written at all.
  ASSERT_EQ(editor.execute(KXFileSpec(dir.file("bare.zbl").c_str())), 0u);
  const std::vector<uint8_t> bare = zg2t::readBytes(dir.file("bare.zbl"));
  zg2t::OpenedFile opened(bare);
  ASSERT_EQ(opened.status, 0u);
  // An offset of 0 in the header stands for a file without a metadata block.
  EXPECT_EQ(opened.db->getMetadataOffset(), 0u);
  zg2t::expectSameCodedBands(source, bare, "no database");

  // Setting even an empty database makes the editor write a block, which then holds the
  // modifications record alone.
  ASSERT_EQ(editor.setMetadata(db), 0u);
  ASSERT_EQ(editor.execute(KXFileSpec(dir.file("out.zbl").c_str())), 0u);
  KXIMetadataDatabase written;
  ASSERT_EQ(metadataOf(dir.file("out.zbl"), written), 0u);
  EXPECT_EQ(written.getIndexCount(), 1u);
  EXPECT_STREQ(modificationsOf(written), "COMPRESSED UNKNOWN");
}

class CountingInterrupt : public KXIInterruptDelegate {
public:
  explicit CountingInterrupt(int allowed) : m_allowed(allowed) {}
  // The first m_allowed calls return 0 and those after them 77. With 0 allowed, the very first
  // check interrupts.
  KX_STATUS getInterruptStatus() override { return ++calls > m_allowed ? 77 : 0; }
  int calls = 0;

private:
  int m_allowed;
};

class RecordingProgress : public KXIProgressDelegate {
public:
  KX_STATUS setProgressStatus(float fraction) override {
    fractions.push_back(fraction);
    // The fraction is stored before the check, so with failAfter = 3 the fourth report is recorded
    // and returns 66.
    return fractions.size() > size_t(failAfter) ? 66 : 0;
  }
  std::vector<float> fractions;
  int failAfter = 1 << 30;
};

TEST(ZG2Editor, ProgressRunsToOneOverTheBlocksWritten) {
  kxt::TempDir dir;
  KXIMetadataDatabase none;
  Encryption locker;
  const std::string in = dir.file("in.zbl");
  zg2t::writeBytes(in, makeInput(kCases[1], kxt::zg2PatternImage(40, 30, 1), none, locker));
  RecordingProgress progress;
  ZG2Editor editor(KXFileSpec(in.c_str()), &progress, nullptr);
  ASSERT_EQ(editor.initialize(), 0u);
  ASSERT_EQ(editor.execute(KXFileSpec(dir.file("out.zbl").c_str())), 0u);
  const uint32_t blocks = editor.getOptimizer()->getNumBlocksInSupport();
  // One report is expected per block, each giving the share done so far: four blocks would give
  // 0.25, 0.5, 0.75 and 1. The sizes must agree before the loop indexes fractions.
  ASSERT_EQ(progress.fractions.size(), blocks);
  for (size_t i = 0; i < blocks; ++i) EXPECT_FLOAT_EQ(progress.fractions[i], float(i + 1) / float(blocks));
}

TEST(ZG2Editor, FailuresLeaveNoOutputAndTheInputAsItWas) {
  kxt::TempDir dir;
  KXIMetadataDatabase carried;
  Encryption locker;
  const std::vector<uint8_t> source = makeInput(kCases[1], kxt::zg2PatternImage(40, 30, 1), carried, locker);
  const std::string in = dir.file("in.zbl");
  zg2t::writeBytes(in, source);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};

  {
    ZG2Editor editor(KXFileSpec(dir.file("missing.zbl").c_str()), nullptr, nullptr);
    EXPECT_EQ(editor.initialize(), 50717u);
    KXIMetadataDatabase db;
    EXPECT_EQ(editor.getMetadata(db), 4u);
    EXPECT_EQ(editor.execute(KXFileSpec(dir.file("never.zbl").c_str())), 4u);
    EXPECT_FALSE(KXFileUtils::fileExists(dir.file("never.zbl").c_str()));
  }
  {
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    // A second initialize is refused but does not undo the first: the execute below gets as far as
    // its output path and fails with 50718, not with 4.
    EXPECT_EQ(editor.initialize(), 4u);
    EXPECT_EQ(editor.execute(KXFileSpec(dir.file("no/such/folder/out.zbl").c_str())), 50718u);
    // The editor does not create missing parent folders.
    EXPECT_FALSE(KXFileUtils::fileExists(dir.file("no").c_str()));
  }

  struct Failing {
    const char* name;
    int interruptAfter;  // record checks allowed before the interrupt fires
    int progressAfter;   // reports allowed before the progress delegate fails
    KX_STATUS expected;
  } cases[] = {
      {"interrupted at the first record", 0, 1 << 30, 77},
      {"interrupted later", 10, 1 << 30, 77},
      {"progress fails", 1 << 30, 3, 66},
  };
  for (const Failing& f : cases) {
    SCOPED_TRACE(f.name);
    const std::string out = dir.file("out.zbl");
    zg2t::writeBytes(out, old);  // a file already there survives a failed rewrite
    CountingInterrupt interrupt(f.interruptAfter);
    RecordingProgress progress;
    progress.failAfter = f.progressAfter;
    ZG2Editor editor(KXFileSpec(in.c_str()), &progress, &interrupt);
    ASSERT_EQ(editor.initialize(), 0u);
    KXIMetadataDatabase db;
    ASSERT_EQ(editor.getMetadata(db), 0u);
    ASSERT_EQ(editor.setMetadata(db), 0u);
    EXPECT_EQ(editor.execute(KXFileSpec(out.c_str())), f.expected);
    EXPECT_EQ(zg2t::readBytes(out), old);
    EXPECT_EQ(zg2t::readBytes(in), source);
    std::vector<KXFileSpec> files, dirs;
    ASSERT_EQ(KXFileUtils::getContents(KXFileSpec(dir.path().c_str()), files, dirs), 0u);
    // The two files are in.zbl and the old out.zbl.
    EXPECT_EQ(files.size(), 2u) << "no temporary file is left behind";
  }

  // Rewriting a file onto itself replaces it only once the new file is complete.
  {
    // This block comes last because it replaces in.zbl, which the blocks above compare with
    // source. Only the coded bands are compared afterwards, since the metadata gains a record.
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    KXIMetadataDatabase db;
    ASSERT_EQ(editor.getMetadata(db), 0u);
    ASSERT_EQ(editor.setMetadata(db), 0u);
    ASSERT_EQ(editor.execute(KXFileSpec(in.c_str())), 0u);
  }
  zg2t::expectSameCodedBands(source, zg2t::readBytes(in), "onto itself");
}

TEST(ZG2Editor, LockedBandsAreCopiedButNeverRecoded) {
  kxt::TempDir dir;
  KXIMetadataDatabase carried;
  Encryption locker;
  const std::vector<uint8_t> source = makeInput(kCases[5], kxt::zg2PatternImage(40, 30, 1), carried, locker);
  const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
  zg2t::writeBytes(in, source);

  // Each of these settings needs bands to be decoded and coded anew, which the editor refuses for
  // enciphered tables.
  struct Recoding {
    const char* name;
    std::function<KX_STATUS(ZG2Optimizer&)> set;
  } cases[] = {
      {"crop", [](ZG2Optimizer& o) { return o.setCropSupport(KXIGeomRect<int, true>(2, 2, 20, 20), 0); }},
      {"bins", [](ZG2Optimizer& o) { return o.setMaxNumBins(15); }},
      {"records", [](ZG2Optimizer& o) { return o.setRecordDims(2, KXIGeomDim<int>{32, 32}); }},
      {"icon bias", [](ZG2Optimizer& o) { return o.setIconBias(2, nullptr); }},
  };
  for (const Recoding& r : cases) {
    SCOPED_TRACE(r.name);
    // A new editor for each case keeps one setting from carrying over into the next.
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    // The optimizer accepts the setting; the refusal, 4005, comes only from execute, and no output
    // file may appear.
    ASSERT_EQ(r.set(*editor.getOptimizer()), 0u);
    EXPECT_EQ(editor.execute(KXFileSpec(out.c_str())), 4005u);
    EXPECT_FALSE(KXFileUtils::fileExists(out.c_str()));
  }
}

// The editor learns from the input's metadata whether band 0 is dithered.
TEST(ZG2Editor, RequantisationDithersAsTheDecoderDoes) {
  kxt::TempDir dir;
  for (bool noDitherRecord : {false, true}) {
    SCOPED_TRACE(noDitherRecord ? "no-dither record" : "dithered");
    KXIMetadataDatabase metadata;
    KXIMetadataEditor(metadata).set_comment("dither");
    // The record and the coefficients must agree: the database gets this record exactly when the
    // synthesiser is told not to dither.
    if (noDitherRecord) KXIMetadataEditor(metadata).set_dither();
    kxt::ZG2SynthOptions o;
    o.levels = 1;
    o.blockSize = 16;
    o.binWidth = 0.1f;
    o.dithered = !noDitherRecord;
    o.metadata = &metadata;
    const std::vector<uint8_t> source = kxt::zg2Synthesize(kxt::zg2PatternImage(32, 24, 1), o);
    const std::string in = dir.file("in.zbl"), out = dir.file("out.zbl");
    zg2t::writeBytes(in, source);
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    // At most 15 bins are too few for some blocks at the narrow source width of 0.1, so the editor
    // has to widen their bins and quantise them again.
    ASSERT_EQ(editor.getOptimizer()->setMaxNumBins(15), 0u);
    ASSERT_EQ(editor.execute(KXFileSpec(out.c_str())), 0u);

    const auto src = zg2t::decodeCoefficients(source), got = zg2t::decodeCoefficients(zg2t::readBytes(out));
    zg2t::OpenedFile opened(source);
    int requantised = 0;
    for (uint32_t s = 0; s < src.size(); ++s)
      for (uint32_t j = 0; j < src[s].rects.size(); ++j) {
        const ZG2Rect r = src[s].rects[j];
        std::vector<int16_t> a, c;
        // Rectangles include their last row and column. Source and output are gathered in the same
        // row-major order, so a and c match position by position.
        for (int32_t y = r.y0; y <= r.y1; ++y)
          for (int32_t x = r.x0; x <= r.x1; ++x) {
            a.push_back(src[s].at(0, x, y));
            c.push_back(got[s].at(0, x, y));
          }
        const float w = src[s].binWidths[j][0], w2 = got[s].binWidths[j][0];
        // An unchanged bin width means the block needed no requantisation, so there is nothing to
        // recompute.
        if (w2 == w) continue;
        ++requantised;
        ZG2ScalarQuantizer q(r, noDitherRecord ? nullptr : opened.db->getSubbandInfo(s)->getDither());
        std::vector<float> values(a.size());
        std::vector<int16_t> expected(a.size());
        // The expected values repeat the editor's work on the block: back to real values with the
        // old width, then quantised with the new one. Using a dither where the file has none, or
        // the reverse, would shift some coefficients into a neighbouring bin.
        q.decode(values.data(), a.data(), w);
        q.encode(expected.data(), values.data(), w2);
        EXPECT_TRUE(expected == c) << "subband " << s;
      }
    // Had no block changed its width, the comparison above would never have run.
    EXPECT_GT(requantised, 0);
  }
}

TEST(ZG2Editor, DamagedSourcesGiveStatuses) {
  kxt::TempDir dir;
  KXIMetadataDatabase carried;
  kxt::ZG2SynthOptions o;
  o.levels = 1;
  o.blockSize = 8;
  o.recordWidth = 4;
  o.recordHeight = 4;
  KXIMetadataEditor(carried).set_comment("cut");
  o.metadata = &carried;
  const std::vector<uint8_t> source = kxt::zg2Synthesize(kxt::zg2PatternImage(12, 10, 1), o);
  const std::string in = dir.file("in.zbl");

  // Cut at every byte: every structure boundary is among the cuts.
  int succeeded = 0;
  for (size_t n = 0; n < source.size(); ++n) {
    const std::vector<uint8_t> cut(source.begin(), source.begin() + long(n));
    zg2t::writeBytes(in, cut);
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    // The steps are chained so that the first failure is kept and the later calls are skipped.
    KX_STATUS s = editor.initialize();
    KXIMetadataDatabase db;
    if (s == 0) s = editor.getMetadata(db);
    if (s == 0) s = editor.setMetadata(db);
    KXIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    if (s == 0) s = editor.execute(stream);
    // With one level the four subband offsets fill bytes 23 to 38, so a file cut before byte 30
    // lacks part of that table and can never be rewritten.
    if (n < 30) EXPECT_NE(s, 0u) << n;
    if (s == 0) {
      ++succeeded;
      // Some cuts may still succeed, but then the result has to open as a proper file.
      zg2t::OpenedFile reopened(zg2t::streamBytes(stream));
      EXPECT_EQ(reopened.status, 0u) << n;
    }
    EXPECT_EQ(zg2t::readBytes(in), cut);
  }
  EXPECT_LT(succeeded, int(source.size()) / 4);

  // A band whose code counts cannot form a code: copied as stored, refused when re-coded.
  // Every code one bit long: the symbol table keeps its size, the code cannot exist.
  std::vector<uint8_t> bad = source;
  // Follows the offsets from the table at byte 23 to a subband, and from the word 8 bytes into it
  // to a band, which starts with FF AA and 16 code counts. The loop stops at the first subband
  // whose band has at least three symbols.
  size_t band0 = 0;
  uint32_t total = 0;
  for (uint32_t s = 0; s < 4 && total < 3; ++s) {
    band0 = zg2t::be32(bad, zg2t::be32(bad, 23 + 4 * s) + 8);
    ASSERT_EQ(bad[band0], 0xFF);
    ASSERT_EQ(bad[band0 + 1], 0xAA);
    total = 0;
    for (int i = 0; i < 16; ++i) total += bad[band0 + 2 + size_t(i)];
  }
  // Only two codes of one bit exist, 0 and 1, so three symbols are the fewest that cannot all be
  // one bit long. The upper limit of 255 is there because the total must fit into a single count
  // byte.
  ASSERT_GE(total, 3u);
  ASSERT_LE(total, 255u);
  // The sum stays the same: counts of 0, 1, 2 become 3, 0, 0, so everything after the counts keeps
  // its place.
  for (int i = 0; i < 16; ++i) bad[band0 + 2 + size_t(i)] = i == 0 ? uint8_t(total) : 0;
  zg2t::writeBytes(in, bad);
  {
    ZG2Editor editor(KXFileSpec(in.c_str()), nullptr, nullptr);
    ASSERT_EQ(editor.initialize(), 0u);
    // A plain copy never builds the code, so the impossible table passes through unchanged.
    ASSERT_EQ(editor.execute(KXFileSpec(dir.file("copy.zbl").c_str())), 0u);
    zg2t::expectSameCodedBands(bad, zg2t::readBytes(dir.file("copy.zbl")), "bad tables copied");
    // Cropping on the same editor forces the band to be decoded, and only then is the table
    // refused, with 8022 and no output file.
    ASSERT_EQ(editor.getOptimizer()->setCropSupport(KXIGeomRect<int, true>(0, 0, 5, 5), 0), 0u);
    EXPECT_EQ(editor.execute(KXFileSpec(dir.file("crop.zbl").c_str())), 8022u);
    EXPECT_FALSE(KXFileUtils::fileExists(dir.file("crop.zbl").c_str()));
  }
}

}  // namespace
