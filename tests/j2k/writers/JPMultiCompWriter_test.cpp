/*
 * Encodes small base and alpha codestreams, opens them as readers, and checks how a merge of the
 * two ends: refused with a status, or written as a JP2 or JPX file holding the planes of both
 * inputs. CodestreamReader turns encode options into an open reader, and mergeFiles runs the JP2
 * manager's calls in order. Expected samples come from decoding the two inputs separately and
 * appending the alpha plane to the base planes. A failed open is recorded only in
 * CodestreamReader's status, so the tests assert on it before they use a reader.
 */
#include "j2k/writers/JPMultiCompWriter.h"

#include <gtest/gtest.h>
#include <gdal.h>

#include <unistd.h>

#include <string>

#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/writers/JP2WriterManager.h"
#include "j2k/writers/JPXWriterManager.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_gdalFiles.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_openjpeg.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// A reader over a codestream file (the manager kept alive beside it).
struct CodestreamReader {
  // Declared before the reader, so it is destroyed after it: members go in reverse order.
  RC<Jpeg2000ReaderManager> manager;
  RC<JPCReader> reader;
  KX_STATUS status = 0;
  // Writes the encoded bytes to path, opens that file and asks for image stage 0. The first
  // failing step ends the constructor with its code in status.
  CodestreamReader(const std::string& path, const kxt::J2KEncodeOptions& options) {
    kxt::Bytes code = kxt::encodeJ2K(options);
    kxt::writeFile(path, std::string(code.begin(), code.end()));
    auto* source = new Jpeg2000ReaderStreamSource();
    if ((status = source->initialize(KXFileSpec(path.c_str()), false)) != 0) {
      // The source is deleted here only when its own initialize fails. After it has been handed to
      // the manager, this code no longer deletes it, whatever the outcome.
      delete source;
      return;
    }
    Jpeg2000ReaderManager* m = Jpeg2000ReaderManager::create();
    manager = m;
    // The RC assignment takes its own reference, so the one that came with create() is given back.
    m->release();
    if ((status = manager->initialize(source, true)) != 0) return;
    JPCReader* r = nullptr;
    status = manager->createImageStage(0, true, -1.0f, r);
    reader = r;
    // The reference from createImageStage is given back once the RC holds its own. A failed call
    // can leave r null, hence the check.
    if (r != nullptr) r->release();
  }
};

kxt::J2KEncodeOptions rgb() {
  kxt::J2KEncodeOptions o;
  o.components = 3;
  return o;
}

}  // namespace

// Each refused case changes one aspect of the alpha and leaves the rest at the defaults it shares
// with the base, so the status can be put down to that aspect.
TEST(JPMultiCompWriter, AlphaMustMatchItsBase) {
  struct Case {
    const char* name;
    kxt::J2KEncodeOptions alpha;
    KX_STATUS status;
  } cases[] = {
      {"matching gray alpha", kxt::J2KEncodeOptions(), 0},
      {"other width", [] { kxt::J2KEncodeOptions o; o.width = 65; return o; }(), KX_STS_J2KAlphaMismatch},
      {"other height", [] { kxt::J2KEncodeOptions o; o.height = 40; return o; }(), KX_STS_J2KAlphaMismatch},
      {"16-bit alpha", [] { kxt::J2KEncodeOptions o; o.depth = 16; return o; }(), KX_STS_J2KAlphaMismatch},
      {"signed alpha", [] { kxt::J2KEncodeOptions o; o.isSigned = true; return o; }(), KX_STS_J2KAlphaMismatch},
      {"three-component alpha", rgb(), KX_STS_J2KAlphaMismatch},
      {"other tiling", [] { kxt::J2KEncodeOptions o; o.tileWidth = o.tileHeight = 32; return o; }(),
       KX_STS_J2KAlphaMismatch},
  };
  kxt::TempDir dir;
  CodestreamReader base(dir.file("base.j2k"), rgb());
  ASSERT_EQ(base.status, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodestreamReader alpha(dir.file("alpha.j2k"), c.alpha);
    ASSERT_EQ(alpha.status, 0u);
    JPCWriterParams params;
    JPMultiCompWriter writer(base.reader.get(), alpha.reader.get(), params);
    EXPECT_EQ(writer.initialize(), c.status);
    // Three base components and one alpha component give 4 bands. The count is checked only where
    // initialize() succeeds.
    if (c.status == 0) EXPECT_EQ(writer.getNumBands(), 4u);
  }
}

// Both cases use the same mismatched pair. Without an application identity write() gives 50955, so
// that check comes before the comparison of base and alpha.
TEST(JPMultiCompWriter, ManagerRefusesMismatchAndLeavesNoFile) {
  kxt::TempDir dir;
  CodestreamReader base(dir.file("base.j2k"), rgb());
  kxt::J2KEncodeOptions narrow;
  narrow.width = 60;
  CodestreamReader alpha(dir.file("alpha.j2k"), narrow);
  ASSERT_EQ(base.status, 0u);
  ASSERT_EQ(alpha.status, 0u);
  struct Case {
    const char* name;
    bool identify;
    KX_STATUS status;
  } cases[] = {{"no application identity", false, 50955}, {"mismatch", true, KX_STS_J2KAlphaMismatch}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("merged.jp2");
    JP2WriterManager writer;
    // The mismatched pair is accepted at this point; the refusal comes only from write().
    ASSERT_EQ(writer.initialize(base.reader.get(), alpha.reader.get()), 0u);
    if (c.identify) ASSERT_EQ(writer.setEncodingApplication("kxtest", "1", nullptr), 0u);
    ASSERT_EQ(writer.setOutputFileSpec(out.c_str()), 0u);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 64, 48, 1.0)), c.status);
    // access() returns 0 when the file exists, so any other value means that the refused write
    // left nothing behind.
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

namespace {

using Planes = std::vector<std::vector<int32_t>>;


// Keeps only the sample values of each decoded component, so that whole images can be compared
// with ==.
Planes opjDecodeJ2K(const kxt::Bytes& code) {
  Planes planes;
  for (const auto& g : kxt::j2kReferenceDecode(code)) planes.push_back(g.values);
  return planes;
}

// Merges the two codestream files into a JP2 file through the manager.
KX_STATUS mergeFiles(CodestreamReader& base, CodestreamReader& alpha, const std::string& out) {
  // Each step runs only while status is 0, so the caller receives the code of the first one that
  // failed.
  JP2WriterManager writer;
  KX_STATUS status = writer.initialize(base.reader.get(), alpha.reader.get());
  if (status == 0) status = writer.setEncodingApplication("kxtest", "1", nullptr);
  if (status == 0) status = writer.setOutputFileSpec(out.c_str());
  // The scene spans the base's full width and height, so the output can be compared sample for
  // sample with the decoded inputs.
  if (status == 0) status = writer.write(KXIScene(0, 0, base.reader->getWidth(), base.reader->getHeight(), 1.0));
  return status;
}

}  // namespace

TEST(JPMultiCompWriter, RGBAndGrayAlphaMergeIntoRGBA) {
  struct Case {
    const char* name;
    kxt::J2KEncodeOptions base, alpha;
  } cases[] = {
      {"same coding", rgb(), kxt::J2KEncodeOptions()},
      {"alpha with other blocks, levels and layers",
       [] { kxt::J2KEncodeOptions o = rgb(); o.layers = 3; o.order = 2; o.mct = true; return o; }(),
       [] { kxt::J2KEncodeOptions o; o.codeblockWidth = 32; o.codeblockHeight = 16; o.resolutions = 2; o.layers = 2;
            o.irreversible = true; return o; }()},
      {"tiled RPCL with precincts",
       [] { kxt::J2KEncodeOptions o = rgb(); o.tileWidth = o.tileHeight = 32; o.order = 2;
            o.precincts = {32, 32, 16, 16}; return o; }(),
       [] { kxt::J2KEncodeOptions o; o.tileWidth = o.tileHeight = 32; return o; }()},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodestreamReader base(dir.file("base.j2k"), c.base);
    CodestreamReader alpha(dir.file("alpha.j2k"), c.alpha);
    ASSERT_EQ(base.status, 0u);
    ASSERT_EQ(alpha.status, 0u);
    std::string out = dir.file("merged.jp2");
    ASSERT_EQ(mergeFiles(base, alpha, out), 0u);
    // The expected planes come from encoding the same options again, not from the files. This
    // relies on encodeJ2K giving the same samples for equal options.
    Planes want = opjDecodeJ2K(kxt::encodeJ2K(c.base));
    Planes alphaPlanes = opjDecodeJ2K(kxt::encodeJ2K(c.alpha));
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(alphaPlanes.size(), 1u);
    // Alpha goes last, as the fourth plane after the three of the base.
    want.push_back(alphaPlanes[0]);
    EXPECT_TRUE(kxt::gdalReadBands(out) == want);
    std::string file = kxt::readFile(out);
    size_t jp2c = file.find("jp2c");
    ASSERT_NE(jp2c, std::string::npos);
    // In a box with the short length form the contents start right after the four type characters,
    // hence jp2c + 4. An extended length would put 8 more bytes in between.
    kxt::Bytes code(file.begin() + std::ptrdiff_t(jp2c + 4), file.end());
    EXPECT_TRUE(opjDecodeJ2K(code) == want);
    // The channel definition box is what tells readers of the file that a channel is opacity and
    // not colour.
    EXPECT_NE(file.find("cdef"), std::string::npos);
  }
}

// These pairs agree in size, depth and tiling but differ in packet markers or progression. They
// give 50905, not the alpha mismatch status, and leave no file.
TEST(JPMultiCompWriter, PairsThatWouldNeedRecodingAreRefused) {
  struct Case {
    const char* name;
    kxt::J2KEncodeOptions base, alpha;
  } cases[] = {
      {"SOP in the base", [] { kxt::J2KEncodeOptions o = rgb(); o.sop = true; return o; }(), kxt::J2KEncodeOptions()},
      {"EPH in the alpha", rgb(), [] { kxt::J2KEncodeOptions o; o.eph = true; return o; }()},
      {"progression changes", [] { kxt::J2KEncodeOptions o = rgb(); o.progressions = {{0, 0, 1, 3, 3, 1}}; return o; }(),
       kxt::J2KEncodeOptions()},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodestreamReader base(dir.file("base.j2k"), c.base);
    CodestreamReader alpha(dir.file("alpha.j2k"), c.alpha);
    ASSERT_EQ(base.status, 0u);
    ASSERT_EQ(alpha.status, 0u);
    std::string out = dir.file("merged.jp2");
    EXPECT_EQ(mergeFiles(base, alpha, out), 50905u);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

TEST(JPMultiCompWriter, JPXMergeOfBaseAndAlpha) {
  kxt::TempDir dir;
  CodestreamReader base(dir.file("base.j2k"), rgb());
  CodestreamReader alpha(dir.file("alpha.j2k"), kxt::J2KEncodeOptions());
  ASSERT_EQ(base.status, 0u);
  ASSERT_EQ(alpha.status, 0u);
  std::string out = dir.file("merged.jpx");
  KXFileSpec target(out.c_str());
  {
    // The writer lives in its own scope, so it is destroyed before the file is read back. It is
    // given the address of target, which is declared outside and outlives it.
    JPXWriterManager writer(&target);
    ASSERT_EQ(writer.initialize(), 0u);
    ASSERT_EQ(writer.addImageStage(base.reader.get(), alpha.reader.get()), 0u);
    ASSERT_EQ(writer.setEncodingApplication("kxtest", "1", nullptr), 0u);
    ASSERT_EQ(writer.write(), 0u);
  }
  Planes want = opjDecodeJ2K(kxt::encodeJ2K(rgb()));
  want.push_back(opjDecodeJ2K(kxt::encodeJ2K(kxt::J2KEncodeOptions()))[0]);
  EXPECT_TRUE(kxt::gdalReadBands(out) == want);
}
