// The metadata tool (queued metadata changes and dynamic ranges written as a whole new
// file) and the plane-info tool (walks and single fetches of stored planes, and the
// per-band sizes built on them).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_metadataTool.h"
#include "zg3/zg3_planeInfoTool.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Builds ZG3 files in memory, runs the metadata and plane tools on them and compares the results
// with what went in. The metadata tests open a container, queue edits on a tool, call execute to
// write a second file, and reopen those bytes to read bodies and ranges back. The plane tests
// stack an image source and a plane source on the container and check walks, single fetches and
// per-band sizes against the planes the file was made from. Constructors cannot return a status,
// so the open status is kept in a field that has to be checked before the container is used.
struct OpenFile {
  explicit OpenFile(const std::vector<uint8_t>& bytes) : stream(kxt::memStream(bytes)), container(*stream, false) {
    stream->close();
    status = container.initialize();
  }
  // Must stay declared before the container: members are built in declaration order, and the
  // container's constructor is given a reference to this stream.
  std::unique_ptr<KXIODynamicMemStream> stream;
  ZG3FileSimpleContainer container;
  KX_STATUS status;
};

// Keys each body by sub-type and image number. The sub-sub-type is left out, so two entries that
// differ only there would overwrite each other; the files used here have 0 for it in the entries
// they look up.
std::map<std::pair<uint32_t, uint32_t>, std::string> metadataOf(const std::vector<uint8_t>& bytes) {
  OpenFile file(bytes);
  EXPECT_EQ(0u, file.status);
  std::map<std::pair<uint32_t, uint32_t>, std::string> out;
  // The stream was closed before the container was initialized, so it is opened around the
  // extracts and closed again afterwards.
  file.container.openStream();
  for (const ZG3MetadataDesc& desc : file.container.getMetadataReader()->getList()) {
    auto stream = kxt::emptyMemStream();
    EXPECT_EQ(0u, file.container.getMetadataReader()->extract(desc, *stream));
    const std::vector<uint8_t> body = kxt::streamBytes(*stream);
    out[{desc.subType, desc.imageNumber}] = std::string(body.begin(), body.end());
  }
  file.container.closeStream();
  return out;
}

// (rangeMin, rangeMax) of an image of a file.
std::pair<int32_t, int32_t> rangeOf(const std::vector<uint8_t>& bytes, uint32_t image) {
  OpenFile file(bytes);
  EXPECT_EQ(0u, file.status);
  ZG3FileSimpleImageSource source(file.container, image);
  EXPECT_EQ(0u, source.initialize());
  // The EXPECT above records a failure but does not leave the function, so a missing info must be
  // caught before it is dereferenced. No test expects the pair 0, 0, so the caller's comparison
  // fails as well.
  if (!source.getImageInfo()) return {0, 0};
  return {source.getImageInfo()->rangeMin, source.getImageInfo()->rangeMax};
}

// One header packet per data type, image numbers from 0, ranges 1..2.
std::vector<uint8_t> typedFile(const std::vector<ZG3DataType>& types) {
  auto out = kxt::emptyMemStream();
  ZG3PacketDB db;
  for (uint32_t image = 0; image < types.size(); ++image) {
    ZG3ImageInfo* info = kxt::makeImageInfo(image, 40, 30);
    // Type and range are filled in before the header is made, because the packet version is
    // computed from this info.
    info->dataType = types[image];
    info->rangeMin = 1;
    info->rangeMax = 2;
    auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(image, *info));
    header->setImageInfo(info, true);
    db.addProxyByObject(header);
  }
  KXIOStreamWriter<true> writer(*out);
  EXPECT_EQ(0u, db.write(writer));
  return kxt::streamBytes(*out);
}

class TextAdder : public ZG3MetadataAdderDelegate {
public:
  explicit TextAdder(std::string text) : text(std::move(text)) {}
  KX_STATUS invoke(const ZG3MetadataDesc&, KXIOStreamInf& out) override {
    // The stream returns the number of bytes it took, so a short write counts as an error and not
    // only a write of nothing.
    return out.write(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())) == text.size() ? 0 : KX_STS_ZorbelWriteError;
  }
  std::string text;
};

class Suffixer : public ZG3MetadataModifierDelegate {
public:
  explicit Suffixer(std::string suffix) : suffix(std::move(suffix)) {}
  KX_STATUS invoke(const ZG3MetadataDesc&, KXIOStreamInf& in, KXIOStreamInf& out) override {
    uint8_t byte;
    // Copies the old body one byte at a time until a read yields no byte, then appends the suffix,
    // so "zero" with "+more" becomes "zero+more".
    while (in.read(&byte, 1) == 1)
      if (out.write(&byte, 1) != 1) return KX_STS_ZorbelWriteError;
    return out.write(reinterpret_cast<const uint8_t*>(suffix.data()), uint32_t(suffix.size())) == suffix.size() ? 0 : KX_STS_ZorbelWriteError;
  }
  std::string suffix;
};

// Records every plane of a walk; stops with `stopStatus` at call number `stopAt`.
class Recorder : public ZG3PlaneInfoTool::PlaneVisitor {
public:
  KX_STATUS invoke(const ZG3PlaneDesc& desc, const ZG3PlaneData& data) override {
    // The count goes up before the comparison and the stopping call records nothing: stopAt 100
    // leaves 99 planes recorded and calls at 100. The default 0 never matches, since the first
    // call is already number 1.
    if (++calls == stopAt) return stopStatus;
    descs.push_back(desc);
    std::string bytes;
    if (data.isPresent()) bytes.assign(reinterpret_cast<const char*>(data.data), data.length);
    planes.push_back(bytes);
    // Kept apart from the bytes because an absent plane and a present one of length 0 both give an
    // empty string.
    present.push_back(data.isPresent());
    return 0;
  }
  uint64_t calls = 0;
  uint64_t stopAt = 0;
  KX_STATUS stopStatus = 0;
  std::vector<ZG3PlaneDesc> descs;
  std::vector<std::string> planes;
  std::vector<bool> present;
};

struct OpenPlanes {
  explicit OpenPlanes(const std::vector<uint8_t>& bytes)
      : file(bytes), image(file.container, 0), planes(image, ZG3_MEMORY_DEFAULT) {
    EXPECT_EQ(0u, file.status);
    EXPECT_EQ(0u, image.initialize());
    EXPECT_EQ(0u, planes.initialize());
  }
  // These three members must keep this order: the image source is built on the file's container
  // and the plane source on the image source. Destruction then runs the other way, so no source
  // outlives what it refers to.
  OpenFile file;
  ZG3FileSimpleImageSource image;
  ZG3FileSimplePlaneSource planes;
};

}  // namespace

TEST(ZG3MetadataTool, RemovedDynamicRangeIsTheFullRangeOfTheType) {
  const std::vector<ZG3DataType> types = {ZG3_DATATYPE_UINT8, ZG3_DATATYPE_SINT16, ZG3_DATATYPE_UINT16,
                                          ZG3_DATATYPE_SINT8, ZG3_DATATYPE_SINT32, ZG3_DATATYPE_UINT32};
  // The range fields are signed 32-bit, so the unsigned 32-bit type ends at INT32_MAX instead of
  // 4294967295.
  const std::pair<int32_t, int32_t> expected[] = {
      {0, 255}, {-32768, 32767}, {0, 65535}, {-128, 127}, {INT32_MIN, INT32_MAX}, {0, INT32_MAX}};
  const std::vector<uint8_t> source = typedFile(types);
  OpenFile file(source);
  ASSERT_EQ(0u, file.status);
  ZG3MetadataTool tool;
  ASSERT_EQ(0u, tool.initialize(file.container));
  for (uint32_t image = 0; image < types.size(); ++image) ASSERT_EQ(0u, tool.removeDynamicRange(image));
  // The images are numbered 0 to 5. The bad number is refused when the edit is queued, and the
  // execute below still succeeds with the six good edits.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.removeDynamicRange(99));
  auto out = kxt::emptyMemStream();
  ASSERT_EQ(0u, tool.execute(*out));
  const std::vector<uint8_t> written = kxt::streamBytes(*out);
  for (uint32_t image = 0; image < types.size(); ++image) EXPECT_EQ(expected[image], rangeOf(written, image)) << image;
  // The source container is not changed.
  EXPECT_EQ(std::make_pair(1, 2), rangeOf(source, 0));
}

TEST(ZG3MetadataTool, SetDynamicRangeChangesOnlyThatImage) {
  const std::vector<uint8_t> source = typedFile({ZG3_DATATYPE_UINT16, ZG3_DATATYPE_UINT16});
  OpenFile file(source);
  ASSERT_EQ(0u, file.status);
  ZG3MetadataTool tool;
  ASSERT_EQ(0u, tool.initialize(file.container));
  // -5 lies outside what an unsigned 16-bit sample can hold, yet it is written as given: the range
  // is not clamped to the data type.
  ASSERT_EQ(0u, tool.setDynamicRange(1, -5, 4000));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.setDynamicRange(2, 0, 1));
  auto out = kxt::emptyMemStream();
  ASSERT_EQ(0u, tool.execute(*out));
  const std::vector<uint8_t> written = kxt::streamBytes(*out);
  EXPECT_EQ(std::make_pair(1, 2), rangeOf(written, 0));
  EXPECT_EQ(std::make_pair(-5, 4000), rangeOf(written, 1));
}

TEST(ZG3MetadataTool, QueuedEditsAreWrittenWithTheRestOfTheFile) {
  const std::vector<uint8_t> source = kxt::makeTwoImageFile(true);  // (3,0) (1,0) (1,1)
  OpenFile file(source);
  ASSERT_EQ(0u, file.status);
  ZG3MetadataTool tool;
  ASSERT_EQ(0u, tool.initialize(file.container));
  EXPECT_EQ(3u, tool.getList().size());
  EXPECT_TRUE(tool.lookup(ZG3MetadataDesc(1, 0, 1)));

  TextAdder adder("added");
  Suffixer suffixer("+more");
  ASSERT_EQ(0u, tool.remove(ZG3MetadataDesc(1, 0, 1)));
  ASSERT_EQ(0u, tool.modify(ZG3MetadataDesc(1, 0, 0), suffixer));
  ASSERT_EQ(0u, tool.add(ZG3MetadataDesc(9, 0, 1), adder));
  // The descriptor is already taken by the add just queued, so duplicates are checked against
  // pending edits as well as the source file. In the same way, the second remove finds nothing
  // left to remove.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.add(ZG3MetadataDesc(9, 0, 1), adder));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.remove(ZG3MetadataDesc(1, 0, 1)));
  // Lookup answers for the list as the queue leaves it, although nothing has been written yet.
  EXPECT_FALSE(tool.lookup(ZG3MetadataDesc(1, 0, 1)));
  EXPECT_TRUE(tool.lookup(ZG3MetadataDesc(9, 0, 1)));

  auto body = kxt::emptyMemStream();
  ASSERT_EQ(0u, tool.extract(ZG3MetadataDesc(1, 0, 0), *body));
  // Extract gives the body stored in the source, without the pending suffix; the modified text
  // shows up only in the output of execute.
  EXPECT_EQ("zero", std::string(reinterpret_cast<const char*>(body->data()), body->length()));

  auto out = kxt::emptyMemStream();
  ASSERT_EQ(0u, tool.execute(*out));
  const auto metadata = metadataOf(kxt::streamBytes(*out));
  // Three entries, less the removed one, plus the added one.
  ASSERT_EQ(3u, metadata.size());
  EXPECT_EQ("zero+more", metadata.at({1, 0}));
  EXPECT_EQ("added", metadata.at({9, 1}));
  EXPECT_EQ(0u, metadata.count({1, 1}));
  // No edit touched this entry, so its body has to come through byte for byte.
  const std::vector<uint8_t> georef = kxt::georefBytes(0, 100, 50, 0, 1.0);
  EXPECT_EQ(std::string(georef.begin(), georef.end()), metadata.at({3, 0}));
  // The images themselves are still there.
  EXPECT_EQ(std::make_pair(0, 255), rangeOf(kxt::streamBytes(*out), 1));
}

TEST(ZG3MetadataTool, FileOffsetsOnlyForListedPacketsOnDisk) {
  const std::vector<uint8_t> source = kxt::makeTwoImageFile(true);
  OpenFile file(source);
  ASSERT_EQ(0u, file.status);
  ZG3MetadataTool tool;
  ASSERT_EQ(0u, tool.initialize(file.container));
  int64_t offset = 0, length = 0;
  ASSERT_EQ(0u, tool.getFileOffset(ZG3MetadataDesc(1, 0, 0), offset, length));
  // The body on disk: its 32-bit count, then the bytes.
  ASSERT_EQ(8, length);
  // Checked first because the iterators formed next would otherwise run past the end of the
  // source.
  ASSERT_LE(size_t(offset + length), source.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 4, 'z', 'e', 'r', 'o'}),
            std::vector<uint8_t>(source.begin() + offset, source.begin() + offset + length));

  TextAdder adder("new");
  ASSERT_EQ(0u, tool.remove(ZG3MetadataDesc(1, 0, 1)));
  ASSERT_EQ(0u, tool.add(ZG3MetadataDesc(4, 0, 0), adder));
  EXPECT_EQ(KX_STS_Failure, tool.getFileOffset(ZG3MetadataDesc(1, 0, 1), offset, length));  // removed
  EXPECT_EQ(KX_STS_Failure, tool.getFileOffset(ZG3MetadataDesc(4, 0, 0), offset, length));  // not on disk
  EXPECT_EQ(KX_STS_Failure, tool.getFileOffset(ZG3MetadataDesc(8, 0, 0), offset, length));  // never listed
}

TEST(ZG3PlaneInfoTool, WalkVisitsEveryPlaneOfEverySubblockInPlanesetOrder) {
  for (uint32_t order : {1u, 5u}) {
    SCOPED_TRACE(order);
    kxt::SourceFile synth = kxt::makeSourceFile(kxt::zg3MakeSpec(40, 36, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB,
                                                                 2, 16),
                                                order, 2, false);
    ASSERT_FALSE(synth.bytes.empty());
    OpenPlanes open(synth.bytes);
    ZG3PlaneInfoTool tool;
    ASSERT_EQ(0u, tool.initialize(open.planes));
    EXPECT_EQ(order, tool.getImageInfo()->planesetOrder);
    Recorder recorder;
    ASSERT_EQ(0u, tool.visitPlanes(recorder, true));

    const auto subblocks = kxt::zg3SubblockOrder(*synth.info, order);
    // Each subblock gives 3 bands of 32 planes, 96 calls, and absent planes are visited too.
    ASSERT_EQ(subblocks.size() * 96, recorder.descs.size());
    size_t n = 0;
    for (const auto& [subband, subblock] : subblocks) {
      auto& want = synth.planes.at(subband, subblock);
      for (uint16_t band = 0; band < 3; ++band) {
        // n runs on across all the loops, so it is the position in the whole walk: plane 5 of band
        // 1 in the third subblock is 2 * 96 + 32 + 5 = 229.
        for (uint8_t plane = 0; plane < 32; ++plane, ++n) {
          const ZG3PlaneDesc& d = recorder.descs[n];
          ASSERT_EQ(ZG3PlaneDesc(subband, subblock, band, plane).to_index(), d.to_index()) << n;
          const ZG3PlaneData& w = want[32u * band + plane];
          // Presence is compared before content, because the expected data may only be read when
          // the plane exists.
          ASSERT_EQ(w.isPresent(), bool(recorder.present[n])) << n;
          if (w.isPresent())
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(w.data), w.length), recorder.planes[n]) << n;
        }
      }
    }

    // A visitor's failure ends the walk at once with its status.
    Recorder stopper;
    // The first subblock takes calls 1 to 96, so call 100 falls on plane 3 of band 0 in the second
    // one. This shows that the failure leaves the outer loops too, not just the current subblock.
    stopper.stopAt = 100;
    stopper.stopStatus = 77;
    EXPECT_EQ(77u, tool.visitPlanes(stopper, false));
    EXPECT_EQ(100u, stopper.calls);
  }
}

TEST(ZG3PlaneInfoTool, SinglePlanesAreDeepCopies) {
  kxt::SourceFile synth =
      kxt::makeSourceFile(kxt::zg3MakeSpec(40, 36, 2, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_MULTISPECTRAL, 2, 16), 1, 0,
                          false);
  ASSERT_FALSE(synth.bytes.empty());
  OpenPlanes open(synth.bytes);
  ZG3PlaneInfoTool tool;
  ASSERT_EQ(0u, tool.initialize(open.planes));

  // The output record starts with a buffer of its own, which the fetch frees.
  ZG3PlaneData out;
  out.set(new uint8_t[3]{1, 2, 3}, true, 3, 9, false);
  size_t checked = 0;
  for (const auto& [subband, subblock] : kxt::zg3SubblockOrder(*synth.info, 1)) {
    auto& want = synth.planes.at(subband, subblock);
    for (uint16_t band = 0; band < 2; ++band) {
      // Steps through planes 0, 5, 10 up to 30, seven per band. The same output record is reused,
      // so each fetch has to cope with what the previous one left in it.
      for (uint8_t plane = 0; plane < 32; plane += 5) {
        ASSERT_EQ(0u, tool.getPlaneData(ZG3PlaneDesc(subband, subblock, band, plane), out, true));
        const ZG3PlaneData& w = want[32u * band + plane];
        ASSERT_EQ(w.isPresent(), out.isPresent());
        if (!w.isPresent()) continue;
        ASSERT_EQ(w.length, out.length);
        // Equal bytes at a different address are what tell a deep copy from a pointer into the
        // source's planes.
        ASSERT_NE(w.data, out.data);
        ASSERT_EQ(0, std::memcmp(w.data, out.data, w.length));
        ++checked;
      }
    }
  }
  // Absent planes are skipped above, so this makes sure that the loop really compared some data.
  EXPECT_GT(checked, 10u);
  // With bands 0 and 1 and planes 0 to 31, band 2 and plane 32 are the first values out of range.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.getPlaneData(ZG3PlaneDesc(0, 0, 2, 0), out, true));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, tool.getPlaneData(ZG3PlaneDesc(0, 0, 0, 32), out, true));
}

TEST(ZG3PlaneSource, ComponentSizesAddTheStoredBytesOfEachBand) {
  for (uint32_t style : {0u, 2u}) {
    kxt::SourceFile synth = kxt::makeSourceFile(
        kxt::zg3MakeSpec(48, 40, 3, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_MULTISPECTRAL, 2, 16), 5, style, false, 3);
    ASSERT_FALSE(synth.bytes.empty());
    OpenPlanes open(synth.bytes);
    uint64_t sizes[3] = {0, 0, 0};
    // Writes one total per band, so the array needs as many slots as the image has bands, here 3.
    ASSERT_EQ(0u, open.planes.getComponentSizes(sizes));
    for (int band = 0; band < 3; ++band) {
      EXPECT_EQ(synth.planes.bytesPerBand[band], sizes[band]) << "style " << style << " band " << band;
      // Without this, two totals of 0 would count as a match.
      EXPECT_GT(sizes[band], 0u);
    }
  }
}
