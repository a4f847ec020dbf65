// Object database: walking and indexed loading, lazy loads, copies, writing with
// deferred rewrites, the null stream.
#include <gtest/gtest.h>

#include <cstring>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// What a test expects of one database entry: its type, its image and where its data lies in the
// stream. An offset and length of -2 mean that the entry is not stream-backed, which keeps it
// apart from the length -1 of an entry running to the end of the file.
struct Entry {
  int32_t typeId;
  uint32_t image;
  int64_t offset;
  int64_t length;
};

std::vector<Entry> entriesOf(const DB& db) {
  std::vector<Entry> out;
  for (const DBObjectProxy* proxy : db.getProxies()) {
    const auto& type = static_cast<const ZG3PacketType&>(proxy->getType());
    // The dynamic_cast gives null for an entry that is not backed by a stream, and the -2 markers
    // below stand in for its place.
    const auto* imp = dynamic_cast<const DBObjectProxyImpStream*>(proxy->imp);
    out.push_back({type.typeId, type.imageNumber, imp ? imp->offset : -2, imp ? imp->length : -2});
  }
  return out;
}

void expectEntries(const std::vector<Entry>& expected, const DB& db) {
  const std::vector<Entry> got = entriesOf(db);
  // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
  // still runs on after a mismatch.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(expected[i].typeId, got[i].typeId) << i;
    EXPECT_EQ(expected[i].image, got[i].image) << i;
    EXPECT_EQ(expected[i].offset, got[i].offset) << i;
    EXPECT_EQ(expected[i].length, got[i].length) << i;
  }
}

// A metadata body is a four-byte count followed by the text, so "abc" makes 7 bytes and "hello" 9.
kxt::ZG3Bytes metadataBody(const std::string& text) { return kxt::ZG3Bytes().u32(uint32_t(text.size())).text(text); }

// A packet whose body can only be written at the end: the first write reserves four
// bytes and asks to be rewritten.
class LatePacket : public ZG3UnknownPacket {
public:
  using ZG3UnknownPacket::ZG3UnknownPacket;
  // Both versions of the body are four bytes long, as the rewrite has to fit the space reserved by
  // the first call. A short write returns a write error instead of the rewrite status, so it
  // cannot be taken for a deferral.
  KX_STATUS write(KXIOStreamWriter<true>& writer) override {
    if (++calls == 1) return writer.getStream().write(reinterpret_cast<const uint8_t*>("...."), 4) == 4
                                 ? KX_STS_ZorbelDBObjectNeedsRewrite
                                 : KX_STS_ZorbelWriteError;
    return writer.getStream().write(reinterpret_cast<const uint8_t*>("LATE"), 4) == 4 ? 0 : KX_STS_ZorbelWriteError;
  }
  int calls = 0;
};

}  // namespace

TEST(ZG3ObjectDB, WalkedLoadRecordsDataPlacesWithoutReading) {
  kxt::ZG3Bytes file;
  file.ident(3, 4, 0, 'a');
  file.packet(2, 1, 0, 0, 0, 0, metadataBody("abc"));     // header 11 bytes at 8, data at 19
  file.packet(2, 1, 0, 1, 0, 0, metadataBody("hello"));   // header 15 bytes at 26, data at 41
  auto stream = kxt::memStream(file.data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  // The second header is four bytes longer than the first because a nonzero image number is stored
  // in it: 8 + 11 = 19, 19 + 7 = 26, 26 + 15 = 41.
  expectEntries({{2, 0, 19, 7}, {2, 1, 41, 9}}, db);
  for (const DBObjectProxy* proxy : db.getProxies()) EXPECT_EQ(nullptr, proxy->getObject());

  ZG3Packet* packet = nullptr;
  // The first lookup is what reads the packet's data from the stream; until then the proxy holds
  // no object.
  ASSERT_EQ(0u, db.findSinglePacket(ZG3PacketType(2, 1, 0, 1, 0, 0), packet));
  ASSERT_NE(nullptr, packet);
  const auto* metadata = static_cast<ZG3MetadataPacket*>(packet);
  EXPECT_EQ(0, std::memcmp("hello", metadata->getMetadata(), 5));
  ZG3Packet* again = nullptr;
  ASSERT_EQ(0u, db.findSinglePacket(ZG3PacketType(2, 1, 0, 1, 0, 0), again));
  EXPECT_EQ(packet, again);  // loaded once, then held
}

TEST(ZG3ObjectDB, IndexedLoadFollowsTheIndexThenWalksTheRest) {
  // Packets A and B are listed in the index; C was appended later and is not.
  const kxt::ZG3Bytes bodyA = metadataBody("A");
  const kxt::ZG3Bytes bodyB = metadataBody("BB");
  const kxt::ZG3Bytes bodyC = metadataBody("CCC");
  kxt::ZG3Bytes index;
  // A leading four-byte word and three index headers: the contents packet's own (12 bytes), A's
  // (11) and B's (15), 42 in total. The sum is written out beforehand because the first index
  // header must already carry it; the ASSERT below checks it against the bytes built.
  const uint64_t contentsLength = 4 + 12 + 11 + 15;
  index.header(6, 0, 0, 0, 1, 0, contentsLength);
  index.header(2, 1, 0, 0, 0, 0, bodyA.size());
  index.header(2, 1, 0, 1, 0, 0, bodyB.size());
  kxt::ZG3Bytes contents;
  contents.u32(0xFFFFFFFF).append(index);
  ASSERT_EQ(contentsLength, contents.size());

  kxt::ZG3Bytes file;
  file.ident(3, 4, 0, 'a');
  file.packet(6, 0, 0, 0, 1, 0, contents);
  const size_t aHeader = file.size();
  file.packet(2, 1, 0, 0, 0, 0, bodyA);
  file.packet(2, 1, 0, 1, 0, 0, bodyB);
  const size_t cStart = file.size();
  file.packet(2, 1, 0, 2, 0, 0, bodyC);
  // The headers of A in the file are never read: spoil them.
  for (size_t i = 0; i < 11; ++i) file.data[aHeader + i] = 0xFF;

  auto stream = kxt::memStream(file.data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  // A's place has to come from adding up index lengths, since its header is spoiled. The contents
  // data starts at 20 and ends at 62, so A's data is at 73, B's at 73 + 5 + 15 = 93, and the walk
  // for C begins at 99.
  const int64_t aData = int64_t(aHeader) + 11;
  const int64_t bData = aData + int64_t(bodyA.size()) + 15;
  expectEntries({{6, 0, 20, int64_t(contentsLength)},
                 {2, 0, aData, int64_t(bodyA.size())},
                 {2, 1, bData, int64_t(bodyB.size())},
                 {2, 2, int64_t(cStart) + 15, int64_t(bodyC.size())}},
                db);
}

TEST(ZG3ObjectDB, AllOnesLengthExtendsToTheEnd) {
  kxt::ZG3Bytes file;
  file.ident(3, 4, 0, 'a');
  file.packet(2, 1, 0, 0, 0, 0, metadataBody("x"));
  file.header(0, 0, 0, 0, 0, 0, ~0ull).text("rest of the file");
  auto stream = kxt::memStream(file.data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  // The first packet ends at 24 and the second has a 10-byte header, so its data starts at 34. The
  // all-ones length is kept as -1 in the entry.
  expectEntries({{2, 0, 19, 5}, {0, 0, 34, -1}}, db);
  ZG3Packet* packet = nullptr;
  ASSERT_EQ(0u, db.findSinglePacket(ZG3PacketType(0, 0, 0, 0, 0, 0), packet));
  ASSERT_NE(nullptr, packet);
  // Loading turns the open length into a real one: the 16 characters from offset 34 to the end of
  // the file.
  EXPECT_EQ(16u, static_cast<ZG3UnknownPacket*>(packet)->getRawDataSize());
}

TEST(ZG3ObjectDB, CopiedDatabaseWritesTheSameBytes) {
  kxt::ZG3Bytes file;
  file.ident(3, 0, 26, 'u');
  file.packet(2, 1, 0, 0, 0, 0, metadataBody("abc"));
  file.packet(0, 9, 0, 3, 0, 0, kxt::ZG3Bytes().text("opaque"));
  auto stream = kxt::memStream(file.data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  DBObject* loaded = nullptr;
  ASSERT_EQ(0u, db.loadObject(ZG3PacketType(2, 1, 0, 0, 0, 0), loaded));  // one held, one stream-backed

  ZG3PacketDB copy;
  // The copy must take over the version as well as the entries: write puts it into the
  // identification bytes, which the comparison at the end includes.
  ASSERT_EQ(0u, copy.copyDatabase(db));
  EXPECT_EQ(ZG3Version::getAlphaVersion(), copy.getVersion());
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, copy.write(writer));
  EXPECT_EQ(file.data, kxt::streamBytes(*out));
}

TEST(ZG3ObjectDB, DeferredEntryIsRewrittenInItsReservedBytes) {
  ZG3PacketDB db;
  // The database takes the packet over; the raw pointer is kept only to read calls while db is
  // alive.
  auto* late = new LatePacket(ZG3PacketType(0, 1, 0, 0, 0, 0));
  ASSERT_NE(nullptr, db.addProxyByObject(late));
  auto* after = new ZG3UnknownPacket(ZG3PacketType(0, 2, 0, 0, 0, 0));
  after->setRawData(new uint8_t[2]{'o', 'k'}, 2);
  // A packet after the deferred one shows that the rewrite goes back to the reserved bytes and
  // neither overwrites nor shifts what follows.
  ASSERT_NE(nullptr, db.addProxyByObject(after));

  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  // No identification bytes are written here, so the expected data starts directly with the first
  // packet header.
  ASSERT_EQ(0u, db.writeExcludingVersion(writer));
  EXPECT_EQ(2, late->calls);
  kxt::ZG3Bytes expected;
  expected.packet(0, 1, 0, 0, 0, 0, kxt::ZG3Bytes().text("LATE"));
  expected.packet(0, 2, 0, 0, 0, 0, kxt::ZG3Bytes().text("ok"));
  EXPECT_EQ(expected.data, kxt::streamBytes(*out));
}

TEST(ZG3ObjectDB, WriteWithoutIndexStreamCountsHeadersInTheNullStream) {
  ZG3PacketDB db;
  KXIOStreamInf& index = db.getIndexStream();
  EXPECT_STREQ("null://null", index.getID());
  // Only the difference is checked, so the test does not depend on where the null stream's
  // position starts.
  const int64_t before = index.tell();
  auto* packet = new ZG3UnknownPacket(ZG3PacketType(0, 0, 0, 0, 0, 0));
  ASSERT_NE(nullptr, db.addProxyByObject(packet));
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, db.write(writer));
  // The packet's header takes 10 bytes, as its sub-type and image number are both 0 and add
  // nothing. The index stream gets only the header, even when it merely counts.
  EXPECT_EQ(before + 10, db.getIndexStream().tell());
}

TEST(ZG3ObjectDB, NullStreamCountsAndRefusesSeekFromEnd) {
  KXIONullStream stream;
  uint8_t buffer[8] = {};
  EXPECT_EQ(0u, stream.write(buffer, 8));  // closed
  ASSERT_EQ(0u, stream.open());
  EXPECT_EQ(8u, stream.write(buffer, 8));
  EXPECT_EQ(8u, stream.read(buffer, 8));
  // Reads move the position just as writes do: 8 + 8 = 16. The write refused while the stream was
  // closed did not count.
  EXPECT_EQ(16, stream.tell());
  EXPECT_EQ(1u, stream.seek(0, KX_IO_SEEK_END));
  EXPECT_EQ(0u, stream.seek(-6, KX_IO_SEEK_CURRENT));
  // 16 - 6 = 10, which also shows that the refused seek from the end left the position alone.
  EXPECT_EQ(10, stream.tell());
  std::unique_ptr<KXIOStreamInf> dup(stream.duplicate());
  EXPECT_FALSE(dup->isOpen());
  EXPECT_EQ(0, dup->tell());
}

TEST(ZG3ObjectDB, RemovedEntryBelongsToTheCaller) {
  ZG3PacketDB db;
  auto stream = kxt::emptyMemStream();
  KXIOStreamReader<true> reader(*stream);
  // Offset and length are 0 because these entries are never loaded; only their place in the list
  // matters.
  DBObjectProxy* first = db.addProxyByStream(ZG3PacketType(2, 1, 0, 0, 0, 0), reader, 0, 0);
  db.addProxyByStream(ZG3PacketType(2, 3, 0, 0, 0, 0), reader, 0, 0);
  EXPECT_TRUE(db.removeProxy(first));
  // A second removal finds nothing and reports false. The proxy must stay allocated until after
  // this call, so it is deleted only at the end.
  EXPECT_FALSE(db.removeProxy(first));
  EXPECT_EQ(1u, db.getNumObjects());
  delete first;
}

namespace {

// Counts its own destructions in an int of the caller, held by reference; that int must outlive
// each database that shares the delegate.
class CountingDelegate : public DBIndirectStreamDelegate {
public:
  explicit CountingDelegate(int& destroyed) : destroyed(destroyed) {}
  ~CountingDelegate() override { ++destroyed; }
  KX_STATUS invoke(KXIOStreamInf& out) override {
    const uint8_t bytes[4] = {0, 0, 0, 0};
    return out.write(bytes, 4) == 4 ? 0 : KX_STS_ZorbelWriteError;
  }
  int& destroyed;
};

}  // namespace

TEST(ZG3ObjectDB, SharedDelegateIsDeletedOnceWithTheLastCopy) {
  // Declared before copy so that it is still alive if an ASSERT ends the test early and copy is
  // destroyed on the way out.
  int destroyed = 0;
  auto copy = std::make_unique<ZG3PacketDB>();
  {
    ZG3PacketDB db;
    ASSERT_NE(nullptr, db.addProxyByIndirectStream(ZG3PacketType(2, 1, 0, 0, 0, 0), new CountingDelegate(destroyed)));
    ASSERT_EQ(0u, copy->copyDatabase(db));
  }
  EXPECT_EQ(0, destroyed);  // the copy still writes through it
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, copy->writeExcludingVersion(writer));
  // An 11-byte header and the four bytes the delegate writes. The original database is already
  // gone, so the body can only come through the shared delegate.
  EXPECT_EQ(15, out->tell());
  copy.reset();
  EXPECT_EQ(1, destroyed);
}
