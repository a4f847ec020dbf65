// Metadata editing: requests on the old and new lists, actions against a copied packet
// database and against a packet writer, and the bodies both produce.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "zg3/zg3_container.h"
#include "zg3/zg3_containerFiles.h"
#include "zg3/zg3_metadataEdit.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_packetWriter.h"

using namespace Kestrimond;

namespace {

// Writes a fixed text as the metadata body and counts how often it is asked to, so a test can tell
// that an adder ran exactly once.
class TextAdder : public ZG3MetadataAdderDelegate {
public:
  // In the initialiser list the argument hides the member of the same name, so the moved string is
  // the argument.
  explicit TextAdder(std::string text, bool counted = true) : text(std::move(text)), counted(counted) {}
  KX_STATUS invoke(const ZG3MetadataDesc&, KXIOStreamInf& out) override {
    ++calls;
    // A short write is reported as the nonzero status 2002, since the callers take 0 as success.
    return out.write(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())) == text.size() ? 0 : 2002;
  }
  // When this is true, the support puts a 4-byte length in front of the text. When it is false,
  // the text has to bring its own.
  bool useLength() override { return counted; }
  std::string text;
  bool counted;
  int calls = 0;
};

// Appends a suffix to the old body.
class Suffixer : public ZG3MetadataModifierDelegate {
public:
  explicit Suffixer(std::string suffix) : suffix(std::move(suffix)) {}
  KX_STATUS invoke(const ZG3MetadataDesc&, KXIOStreamInf& in, KXIOStreamInf& out) override {
    uint8_t buffer[256];
    for (;;) {
      // Old bodies of any length pass through the 256-byte buffer in pieces. A read of 0 bytes
      // marks the end, and the suffix is written only after that.
      const uint32_t n = in.read(buffer, sizeof buffer);
      if (n == 0) break;
      if (out.write(buffer, n) != n) return 2002;
    }
    return out.write(reinterpret_cast<const uint8_t*>(suffix.data()), uint32_t(suffix.size())) == suffix.size()
               ? 0
               : 2002;
  }
  std::string suffix;
};

// The container works on the stream by reference, so the stream must outlive it. Members are
// destroyed in reverse order, which removes the container first; keep the stream declared above
// it. Moving an Opened moves just the pointers, so the reference stays good.
struct Opened {
  std::unique_ptr<KXIODynamicMemStream> stream;
  std::unique_ptr<ZG3FileSimpleContainer> container;
};

Opened open(const std::vector<uint8_t>& bytes) {
  Opened o;
  o.stream = kxt::memStream(bytes);
  o.container.reset(new ZG3FileSimpleContainer(*o.stream, true));
  // EXPECT is needed here because the ASSERT macros return without a value, which a function with
  // a result can't do.
  EXPECT_EQ(0u, o.container->initialize());
  return o;
}

// Metadata of a file as (subtype, image) -> body text.
std::map<std::pair<uint32_t, uint32_t>, std::string> metadataOf(const std::vector<uint8_t>& bytes) {
  Opened o = open(bytes);
  std::map<std::pair<uint32_t, uint32_t>, std::string> out;
  for (const ZG3MetadataDesc& desc : o.container->getMetadataReader()->getList()) {
    auto stream = kxt::emptyMemStream();
    EXPECT_EQ(0u, o.container->getMetadataReader()->extract(desc, *stream));
    const std::vector<uint8_t> body = kxt::streamBytes(*stream);
    // The key leaves out the descriptor's middle number. Two descriptors that differ only there
    // would share an entry, and the later one would win.
    out[{desc.subType, desc.imageNumber}] = std::string(body.begin(), body.end());
  }
  return out;
}

// The body expected for descriptor (3, 0, 0) of the two-image file. Building the string from a
// range keeps any zero bytes.
std::string georefText() {
  const std::vector<uint8_t> bytes = kxt::georefBytes(0, 100, 50, 0, 1.0);
  return std::string(bytes.begin(), bytes.end());
}

// Writes every packet of the container through a packet writer, metadata through the
// support's writer form, one descriptor at a time in new-list order per image.
std::vector<uint8_t> rewriteWithWriter(const ZG3Container& container, ZG3MetadataSupport& support) {
  auto out = kxt::emptyMemStream();
  ZG3FilePacketWriter writer(*out, container.getSourceVersion(), true);
  EXPECT_EQ(0u, writer.writeBegin());
  for (const ZG3ImageDesc& image : *container.getImageList()) {
    ZG3Packet* packet = nullptr;
    EXPECT_EQ(0u, container.db_findSinglePacket(ZG3PacketType(1, 0, 0, image.number, 0, 0), packet));
    // Each image's header packet goes out before the metadata of that image.
    EXPECT_EQ(0u, writer.writeHeaderPacket(*static_cast<ZG3HeaderPacket*>(packet)));
    for (const ZG3MetadataDesc& desc : support.getNewList()) {
      if (desc.imageNumber == image.number) {
        // A descriptor without a pending action succeeds and writes nothing. Metadata to be kept
        // therefore needs a copy action, which requestCopyAll(false) leaves pending and
        // requestCopyAll(true) does not.
        EXPECT_EQ(0u, support.execute(desc, writer));
      }
    }
  }
  EXPECT_EQ(0u, writer.writeEnd());
  return kxt::streamBytes(*out);
}

// Runs the pending actions on a copy of the packet database and writes that copy, so the
// container's own packets stay as they were. The caller owns the copy, hence the unique_ptr. The
// support and its delegates must still be alive during the write, because bodies may be produced
// then.
std::vector<uint8_t> rewriteWithDatabase(const ZG3Container& container, ZG3MetadataSupport& support) {
  ZG3PacketDB* copy = nullptr;
  EXPECT_EQ(0u, container.db_copyDatabase(copy));
  std::unique_ptr<ZG3PacketDB> db(copy);
  EXPECT_EQ(0u, support.execute(db.get()));
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  EXPECT_EQ(0u, db->write(writer));
  return kxt::streamBytes(*out);
}

}  // namespace

TEST(ZG3MetadataSupport, RequestsFollowTheLists) {
  Opened o = open(kxt::makeTwoImageFile(true));  // (3,0) (1,0) (1,1)
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  ASSERT_EQ(3u, support.getOldList().size());
  const ZG3MetadataDesc records0(1, 0, 0), georef0(3, 0, 0), absent(1, 0, 7);

  ASSERT_EQ(0u, support.requestCopyAll(true));
  EXPECT_EQ(3u, support.getNewList().size());
  // With true, all three descriptors count as present already: they enter the new list without any
  // action to run.
  EXPECT_EQ(0u, support.getNumPendingActions());

  TextAdder adder("new");
  // A descriptor still in the new list can't be added. The same add succeeds further down, once
  // the old entry has been removed.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.requestAdd(records0, adder));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.requestCopy(records0));  // already in the new list
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.requestRemove(absent));
  Suffixer unused("");
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.requestModify(absent, unused));
  ASSERT_EQ(0u, support.requestRemove(records0));
  ASSERT_EQ(0u, support.requestAdd(records0, adder));
  ASSERT_EQ(2u, support.getNumPendingActions());
  // The removal must stay ahead of the addition. Both concern the same descriptor, and running
  // them the other way round would remove the new body.
  EXPECT_EQ(ZG3MetadataSupport::Action::REMOVE, support.getActions().front()->kind);

  Suffixer first("1"), second("2");
  ASSERT_EQ(0u, support.requestModify(georef0, first));
  ASSERT_EQ(0u, support.requestModify(georef0, second));
  // The actions are one removal, one addition and one modification. The second modify request
  // replaced the first instead of making a fourth.
  ASSERT_EQ(3u, support.getNumPendingActions());
  EXPECT_EQ(ZG3MetadataSupport::Action::REMOVE, support.getActions().front()->kind);
  // Only the second modifier is left to run.
  const auto metadata = metadataOf(rewriteWithDatabase(*o.container, support));
  EXPECT_EQ(georefText() + "2", metadata.at({3, 0}));
  EXPECT_EQ("new", metadata.at({1, 0}));
  EXPECT_EQ(1, adder.calls);
}

TEST(ZG3MetadataSupport, CopyOfUnknownDescriptorIsRefused) {
  Opened o = open(kxt::makeTwoImageFile(true));
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.requestCopy(ZG3MetadataDesc(5, 0, 0)));
  ASSERT_EQ(0u, support.requestCopyImage(0));
  // The new list starts empty. Image 0 has two of the three descriptors, (3, 0, 0) and (1, 0, 0),
  // and each brings a copy action.
  EXPECT_EQ(2u, support.getNewList().size());
  EXPECT_EQ(2u, support.getNumPendingActions());
  auto out = kxt::emptyMemStream();
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.extract(ZG3MetadataDesc(5, 0, 0), *out));
}

TEST(ZG3MetadataSupport, CountedAdderBodyInBothForms) {
  Opened o = open(kxt::makeTwoImageFile());
  const ZG3MetadataDesc desc(1, 0, 1);
  const std::string tenBytes = "0123456789";
  // The explicit length of 4 keeps the zero bytes, at which a plain C string would end. They form
  // a big-endian count of 0x0A = 10, followed by the ten characters.
  std::string expected = std::string("\0\0\0\x0A", 4) + tenBytes;
  // Form 0 edits a copied database and form 1 goes through the packet writer. Both must give the
  // same bytes.
  for (int form = 0; form < 2; ++form) {
    ZG3MetadataSupport support(o.container.get());
    ASSERT_EQ(0u, support.initialize());
    ASSERT_EQ(0u, support.requestCopyAll(true));
    TextAdder adder(tenBytes);
    ASSERT_EQ(0u, support.requestAdd(desc, adder));
    const std::vector<uint8_t> file = form ? rewriteWithWriter(*o.container, support)
                                           : rewriteWithDatabase(*o.container, support);
    Opened back = open(file);
    int64_t offset = 0, length = 0;
    // The body is looked up by its place in the file, because extract hands it out without the
    // count. Its length is 4 + 10 = 14.
    ASSERT_EQ(0u, back.container->getMetadataReader()->getFileOffset(desc, offset, length)) << form;
    EXPECT_EQ(14, length) << form;
    EXPECT_EQ(expected, std::string(file.begin() + offset, file.begin() + offset + length)) << form;
  }
}

TEST(ZG3MetadataSupport, UncountedAdderWritesItsOwnBody) {
  Opened o = open(kxt::makeTwoImageFile());
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  ASSERT_EQ(0u, support.requestCopyAll(true));
  // The text carries its own count of 2 ahead of "hi", and the explicit 6 keeps the zeros. A
  // second count from the support would make the first one part of the extracted body.
  TextAdder adder(std::string("\0\0\0\x02hi", 6), false);
  ASSERT_EQ(0u, support.requestAdd(ZG3MetadataDesc(1, 0, 0), adder));
  const auto metadata = metadataOf(rewriteWithDatabase(*o.container, support));
  EXPECT_EQ("hi", metadata.at({1, 0}));
}

TEST(ZG3MetadataSupport, EditsRoundTripInDatabaseAndWriterForm) {
  const std::vector<uint8_t> source = kxt::makeTwoImageFile(true);
  for (int form = 0; form < 2; ++form) {
    Opened o = open(source);
    ZG3MetadataSupport support(o.container.get());
    ASSERT_EQ(0u, support.initialize());
    // Writer form copies what it keeps; database form starts from a full copy.
    if (form)
      ASSERT_EQ(0u, support.requestCopyAll(false));
    else
      ASSERT_EQ(0u, support.requestCopyAll(true));
    TextAdder adder("added");
    Suffixer suffixer("+more");
    ASSERT_EQ(0u, support.requestRemove(ZG3MetadataDesc(1, 0, 1)));
    ASSERT_EQ(0u, support.requestModify(ZG3MetadataDesc(1, 0, 0), suffixer));
    ASSERT_EQ(0u, support.requestAdd(ZG3MetadataDesc(7, 0, 1), adder));
    const std::vector<uint8_t> file = form ? rewriteWithWriter(*o.container, support)
                                           : rewriteWithDatabase(*o.container, support);
    const auto metadata = metadataOf(file);
    // What remains is the modified (1, 0), the added (7, 1) and the untouched (3, 0). Descriptor
    // (1, 1) was removed.
    ASSERT_EQ(3u, metadata.size()) << form;
    EXPECT_EQ("zero+more", metadata.at({1, 0})) << form;
    EXPECT_EQ("added", metadata.at({7, 1})) << form;
    EXPECT_EQ(georefText(), metadata.at({3, 0})) << form;
    EXPECT_EQ(0u, metadataOf(file).count({1, 1})) << form;
    // The writer form visits only descriptors of the new list; a removal has nothing
    // to write and may stay pending.
    if (!form) {
      EXPECT_EQ(0u, support.getNumPendingActions());
    }
  }
}

TEST(ZG3MetadataSupport, DatabaseFormToleratesPacketsAlreadyGone) {
  Opened o = open(kxt::makeTwoImageFile(true));
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  ASSERT_EQ(0u, support.requestCopyAll(true));
  Suffixer suffixer("!");
  ASSERT_EQ(0u, support.requestRemove(ZG3MetadataDesc(1, 0, 1)));
  ASSERT_EQ(0u, support.requestModify(ZG3MetadataDesc(1, 0, 0), suffixer));

  ZG3PacketDB* copy = nullptr;
  ASSERT_EQ(0u, o.container->db_copyDatabase(copy));
  std::unique_ptr<ZG3PacketDB> db(copy);
  // Take both packets out of the copy before the actions run.
  for (uint32_t image : {0u, 1u}) {
    DBObjectProxy* proxy = nullptr;
    ASSERT_EQ(0u, db->findProxy(ZG3PacketType(2, 1, 0, image, 0, 0), proxy));
    ASSERT_TRUE(db->removeProxy(proxy));
    // Taking the proxy out of the database leaves it to the caller, who has to delete it.
    delete proxy;
  }
  ASSERT_EQ(0u, support.execute(db.get()));
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, db->write(writer));
  const auto metadata = metadataOf(kxt::streamBytes(*out));
  // The packet was gone from the copy, yet its old text "zero" is there, so the modifier reads the
  // old body from the source container. Removing a packet that is already gone is no error either.
  EXPECT_EQ("zero!", metadata.at({1, 0}));
  EXPECT_EQ(0u, metadata.count({1, 1}));
}

TEST(ZG3MetadataSupport, WriterFormForDescriptorWithoutActionWritesNothing) {
  Opened o = open(kxt::makeTwoImageFile(true));
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  auto out = kxt::emptyMemStream();
  ZG3FilePacketWriter writer(*out, ZG3Version(), false);
  // Nothing was requested, so this descriptor has no action. The call still reports success, and
  // the stream position below stays at 0.
  EXPECT_EQ(0u, support.execute(ZG3MetadataDesc(1, 0, 0), writer));
  EXPECT_EQ(0, out->tell());
  EXPECT_EQ(KX_STS_ZorbelBadArgument, support.execute(static_cast<ZG3PacketDB*>(nullptr)));
}

TEST(ZG3MetadataSupport, ModifierBodyIsTheSameEachTimeTheDatabaseProducesIt) {
  Opened o = open(kxt::makeTwoImageFile(true));
  ZG3MetadataSupport support(o.container.get());
  ASSERT_EQ(0u, support.initialize());
  ASSERT_EQ(0u, support.requestCopyAll(true));
  Suffixer suffixer("?");
  ASSERT_EQ(0u, support.requestModify(ZG3MetadataDesc(1, 0, 1), suffixer));
  ZG3PacketDB* copy = nullptr;
  ASSERT_EQ(0u, o.container->db_copyDatabase(copy));
  std::unique_ptr<ZG3PacketDB> db(copy);
  ASSERT_EQ(0u, support.execute(db.get()));
  // Loaded first (for a look at the packet), then written.
  ZG3Packet* packet = nullptr;
  ASSERT_EQ(0u, db->findSinglePacket(ZG3PacketType(2, 1, 0, 1, 0, 0), packet));
  ASSERT_NE(nullptr, packet);
  // The length already counts the suffix: "one" and "?" make 4 characters.
  EXPECT_EQ(4u, static_cast<ZG3MetadataPacket*>(packet)->getMetadataLength());
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, db->write(writer));
  EXPECT_EQ("one?", metadataOf(kxt::streamBytes(*out)).at({1, 1}));
}
