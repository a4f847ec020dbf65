// Metadata editing of ZG3/ZG4 files: requests, actions in database and writer form, and
// the delegates that produce packet bodies when a database is written.
#include "zg3/zg3_metadataEdit.h"

#include <limits>
#include <new>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_packetWriter.h"

namespace Kestrimond {

// Uses the nothrow form, so running out of memory reaches the memory stream as a null pointer and
// not as an exception.
void* mynew(size_t size) { return new (std::nothrow) uint8_t[size]; }
// Must match mynew: the array was made as uint8_t[], so it has to be released with delete[]
// through that same type. A buffer detached from a body stream needs this function too.
void mydelete(void* p) { delete[] static_cast<uint8_t*>(p); }

namespace {

using StreamPtr = std::unique_ptr<KXIOStreamInf>;

// A memory stream whose buffer can become a metadata packet's body (allocated by mynew).
std::unique_ptr<KXIODynamicMemStream> openBodyStream() {
  std::unique_ptr<KXIODynamicMemStream> stream(new (std::nothrow) KXIODynamicMemStream());
  if (!stream || stream->initialize(4096, mynew, mydelete, nullptr, 2.0f) != KX_STS_Success ||
      stream->open() != KX_STS_Success)
    return nullptr;
  return stream;
}

// Writes the stream's content to out as a 32-bit count and the bytes, the layout of a
// metadata packet body.
KX_STATUS writeCountedBody(KXIOStreamInf& body, KXIOStreamInf& out) {
  // The write position counts as the size, so a delegate has to leave the stream positioned behind
  // its last byte. Anything beyond that position would not be copied.
  const int64_t size = body.tell();
  // The count field has 32 bits: 4294967295 bytes is the largest body accepted, and one byte more
  // is refused before anything reaches out.
  if (size < 0 || uint64_t(size) >= (uint64_t(1) << 32)) return KX_STS_ZorbelWriteError;
  KXIOStreamWriter<true> writer(out);
  if (!zg3Write(writer, uint32_t(size))) return KX_STS_ZorbelWriteError;
  if (body.seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelWriteError;
  return KXIOStreamUtils::copyStream(out, body, uint64_t(size));
}

// Hands the buffer of a body stream to a new metadata packet and writes it.
KX_STATUS writeBodyAsPacket(const ZG3MetadataDesc& desc, KXIODynamicMemStream& body, ZG3PacketWriter& writer) {
  const int64_t size = KXIOStreamUtils::getEndPos(body);
  if (size < 0 || uint64_t(size) > std::numeric_limits<uint32_t>::max()) return KX_STS_ZorbelWriteError;
  uint8_t* buffer = nullptr;
  // From here until setMetadata the buffer belongs to this function alone, which is why the catch
  // branch below has to free it.
  body.detachAndClose(buffer);
  std::unique_ptr<ZG3MetadataPacket> packet;
  try {
    packet.reset(new ZG3MetadataPacket(ZG3MetadataSupport::packetTypeOf(desc)));
  } catch (...) {
    mydelete(buffer);
    return KX_STS_ZorbelOutOfMemory;
  }
  // The length is passed as a number beside the buffer, so the body stream must hold the bare
  // bytes without a leading count.
  packet->setMetadata(buffer, uint32_t(size));
  return writer.writeMetadataPacket(*packet);
}

// Adds an entry whose body the delegate produces when the database is written; the
// database owns the delegate from here on, also when the entry cannot be made.
KX_STATUS addBodyEntry(ZG3PacketDB* db, const ZG3MetadataDesc& desc, DBIndirectStreamDelegate* delegate) {
  // A null delegate is reported here, so callers can pass the result of a nothrow new without
  // checking it first.
  if (!delegate) return KX_STS_ZorbelOutOfMemory;
  return db->addProxyByIndirectStream(ZG3MetadataSupport::packetTypeOf(desc), delegate) ? KX_STS_Success
                                                                                       : KX_STS_ZorbelOutOfMemory;
}

// The source's old body in `out`, rewound for reading.
KX_STATUS extractRewound(const ZG3MetadataSupport& support, const ZG3MetadataDesc& desc, KXIOStreamInf& out) {
  const KX_STATUS status = support.extract(desc, out);
  if (status != KX_STS_Success) return status;
  return out.seek(0, KX_IO_SEEK_START) == KX_STS_Success ? KX_STS_Success : KX_STS_ZorbelIOError;
}

// Writer form of add and copy: `fill` writes the body into a body stream, which then
// becomes a metadata packet.
template <class Fill>
KX_STATUS writeFilledPacket(const ZG3MetadataDesc& desc, ZG3PacketWriter& writer, Fill fill) {
  // The packet is written only after fill has succeeded. A failing delegate or extract therefore
  // leaves nothing of this packet in the writer.
  auto body = openBodyStream();
  if (!body) return KX_STS_ZorbelOutOfMemory;
  const KX_STATUS status = fill(*body);
  if (status != KX_STS_Success) return status;
  return writeBodyAsPacket(desc, *body, writer);
}

// Queued addition of a new packet. In database form the adder does not run in doAction but later,
// when the body is asked for; in writer form it runs at once.
class AddAction : public ZG3MetadataSupport::Action {
public:
  AddAction(const ZG3MetadataDesc& desc, ZG3MetadataSupport& support, ZG3MetadataAdderDelegate& adder)
      : Action(ADD, desc, support), adder(&adder) {}

  KX_STATUS doAction(ZG3PacketDB* db) override {
    // The false flag keeps the database from deleting the adder together with the wrapping
    // delegate, since the adder belongs to whoever requested the addition.
    return addBodyEntry(db, desc, new (std::nothrow) ZG3MetadataInternalAdderDelegate(desc, adder, false));
  }

  KX_STATUS doAction(ZG3PacketWriter& writer) override {
    return writeFilledPacket(desc, writer, [this](KXIOStreamInf& body) { return adder->invoke(desc, body); });
  }

private:
  // Not owned. It has to stay alive until the body has been produced, which in database form is
  // after doAction has returned.
  ZG3MetadataAdderDelegate* adder;
};

// Queued copy of a packet that the source holds. The database form reads the old body into a
// temporary stream right away and hands it over as a delegate; the writer form extracts straight
// into the new packet's body.
class CopyAction : public ZG3MetadataSupport::Action {
public:
  CopyAction(const ZG3MetadataDesc& desc, ZG3MetadataSupport& support) : Action(COPY, desc, support) {}

  KX_STATUS doAction(ZG3PacketDB* db) override {
    StreamPtr old(KXIOStreamUtils::openTempStream());
    if (!old) return KX_STS_ZorbelOutOfMemory;
    const KX_STATUS status = extractRewound(*support, desc, *old);
    if (status != KX_STS_Success) return status;
    std::unique_ptr<CopierDelegate> copier(new (std::nothrow) CopierDelegate(old.get()));
    if (!copier) return KX_STS_ZorbelOutOfMemory;
    // Ownership moves in steps: the copier now owns the stream, the delegate then owns the copier,
    // and the database owns the delegate. Each release follows a successful allocation, so a
    // failure at any step frees everything made so far.
    old.release();
    // extract() delivers the body without its count, and CopierDelegate keeps the default
    // useLength(), so the count is put back when the entry is written: a body of 100 bytes becomes
    // 4 + 100 = 104 bytes.
    auto* delegate = new (std::nothrow) ZG3MetadataInternalAdderDelegate(desc, copier.get(), true);
    if (delegate) copier.release();
    return addBodyEntry(db, desc, delegate);
  }

  KX_STATUS doAction(ZG3PacketWriter& writer) override {
    return writeFilledPacket(desc, writer, [this](KXIOStreamInf& body) { return support->extract(desc, body); });
  }
};

// Having no matching entry counts as success, so removing a packet that was only requested but
// never entered in the database is harmless.
KX_STATUS removeFromDatabase(ZG3PacketDB* db, const ZG3MetadataDesc& desc) {
  DBObjectProxy* proxy = nullptr;
  const KX_STATUS status = db->findProxy(ZG3MetadataSupport::packetTypeOf(desc), proxy);
  if (status != KX_STS_Success) return status;
  if (!proxy) return KX_STS_Success;
  if (!db->removeProxy(proxy)) return KX_STS_ZorbelBadArgument;
  // removeProxy only takes the proxy out of the database; the object itself is freed here, and
  // only once that has succeeded.
  delete proxy;
  return KX_STS_Success;
}

// Queued replacement of an existing body. Both forms first read the old body from the source into
// a stream of their own and let the modifier turn it into the new one.
class ModifyAction : public ZG3MetadataSupport::Action {
public:
  ModifyAction(const ZG3MetadataDesc& desc, ZG3MetadataSupport& support, ZG3MetadataModifierDelegate& modifier)
      : Action(MODIFY, desc, support), modifier(&modifier) {}

  KX_STATUS doAction(ZG3PacketDB* db) override {
    StreamPtr old(KXIOStreamUtils::openTempStream());
    if (!old) return KX_STS_ZorbelOutOfMemory;
    // Reading comes before removal, so a body that cannot be read leaves the database entry as it
    // was.
    KX_STATUS status = extractRewound(*support, desc, *old);
    if (status != KX_STS_Success) return status;
    // The old entry has to go before the new one is added under the same packet type; otherwise
    // the database would hold two entries for one descriptor.
    status = removeFromDatabase(db, desc);
    if (status != KX_STS_Success) return status;
    auto* delegate = new (std::nothrow) ZG3MetadataInternalModifierDelegate(desc, modifier, false, old.get(), true);
    // The delegate deletes the old body's stream from now on. If its allocation failed, the stream
    // stays with old and is freed here, while addBodyEntry reports the null delegate.
    if (delegate) old.release();
    return addBodyEntry(db, desc, delegate);
  }

  KX_STATUS doAction(ZG3PacketWriter& writer) override {
    auto old = openBodyStream();
    if (!old) return KX_STS_ZorbelOutOfMemory;
    const KX_STATUS status = extractRewound(*support, desc, *old);
    if (status != KX_STS_Success) return status;
    return writeFilledPacket(desc, writer, [this, &old](KXIOStreamInf& body) {
      const KX_STATUS modified = modifier->invoke(desc, *old, body);
      // The old body is no longer needed once the modifier has run, so it is closed before the new
      // packet is written, whether or not the modifier succeeded.
      old->close();
      return modified;
    });
  }

private:
  // Not owned, and in database form still called after doAction has returned, so it must outlive
  // the writing of the database.
  ZG3MetadataModifierDelegate* modifier;
};

// Queued removal. Only the database form has work to do: a writer receives just the packets that
// other actions send it, so leaving one out takes no call.
class RemoveAction : public ZG3MetadataSupport::Action {
public:
  RemoveAction(const ZG3MetadataDesc& desc, ZG3MetadataSupport& support) : Action(REMOVE, desc, support) {}
  KX_STATUS doAction(ZG3PacketDB* db) override { return removeFromDatabase(db, desc); }
  KX_STATUS doAction(ZG3PacketWriter&) override { return KX_STS_Success; }
};

}  // namespace

// ---------------------------------------------------------------- delegates

KX_STATUS CopierDelegate::invoke(const ZG3MetadataDesc&, KXIOStreamInf& out) {
  return KXIOStreamUtils::copyStream(out, *stream);
}

ZG3MetadataInternalAdderDelegate::~ZG3MetadataInternalAdderDelegate() {
  if (ownsAdder) delete adder;
}

KX_STATUS ZG3MetadataInternalAdderDelegate::invoke(KXIOStreamInf& out) {
  // Without a count the adder writes directly to out. With one, the length must be known before
  // the first body byte, so the body is collected in a temporary stream first.
  if (!adder->useLength()) return adder->invoke(desc, out);
  StreamPtr temp(KXIOStreamUtils::openTempStream());
  if (!temp) return KX_STS_ZorbelWriteError;
  const KX_STATUS status = adder->invoke(desc, *temp);
  if (status != KX_STS_Success) return status;
  return writeCountedBody(*temp, out);
}

ZG3MetadataInternalModifierDelegate::~ZG3MetadataInternalModifierDelegate() {
  if (ownsModifier) delete modifier;
  if (ownsInput) delete input;
}

KX_STATUS ZG3MetadataInternalModifierDelegate::invoke(KXIOStreamInf& out) {
  // The database may produce the body more than once (a load, then the write): every
  // run reads the old body from its start.
  if (input->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelIOError;
  if (!modifier->useLength()) return modifier->invoke(desc, *input, out);
  StreamPtr temp(KXIOStreamUtils::openTempStream());
  if (!temp) return KX_STS_ZorbelWriteError;
  const KX_STATUS status = modifier->invoke(desc, *input, *temp);
  if (status != KX_STS_Success) return status;
  return writeCountedBody(*temp, out);
}

// ---------------------------------------------------------------- support

ZG3MetadataSupport::ZG3MetadataSupport(const ZG3Container* container) : container(container) {}

// Actions leave the list when they run, so those found here were never executed.
ZG3MetadataSupport::~ZG3MetadataSupport() {
  for (Action* action : actions) delete action;
}

// The descriptor supplies subtypes and image number, and the versions are the defaults of
// ZG3MetadataPacket. Lookups and new entries share this function, so both address a packet by the
// same type.
ZG3PacketType ZG3MetadataSupport::packetTypeOf(const ZG3MetadataDesc& desc) {
  return ZG3PacketType(ZG3_PACKET_METADATA, desc.subType, desc.subSubType, desc.imageNumber,
                       ZG3MetadataPacket::getDefaultMajorVersion(), ZG3MetadataPacket::getDefaultMinorVersion());
}

KX_STATUS ZG3MetadataSupport::initialize() {
  // Without a source the old list stays empty. Additions still work, but copy, modify and extract
  // then refuse every descriptor.
  if (!container) return KX_STS_Success;
  const ZG3PacketType pattern(ZG3_PACKET_METADATA, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                              ZG3PacketType::ANY_IMAGE_NUMBER, ZG3PacketType::ANY_MAJOR_VERSION,
                              ZG3PacketType::ANY_MINOR_VERSION);
  ZG3List<DBObjectProxy*> proxies;
  const KX_STATUS status = container->db_findMultipleProxies(pattern, proxies);
  if (status != KX_STS_Success) return status;
  for (const DBObjectProxy* proxy : proxies) {
    const auto& type = static_cast<const ZG3PacketType&>(proxy->getType());
    oldList.append(ZG3MetadataDesc(type.subType, type.subSubType, type.imageNumber));
  }
  return KX_STS_Success;
}

// Takes ownership of the action in every case, including failure, so callers may pass a nothrow
// new directly. A null action is reported as out of memory.
KX_STATUS ZG3MetadataSupport::appendAction(Action* action) {
  if (!action) return KX_STS_ZorbelOutOfMemory;
  try {
    actions.append(action);
  } catch (...) {
    delete action;
    return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

// Deletes at most one action, the earliest queued for the descriptor. The loop has to end after
// erase, because the iterator is no longer valid.
void ZG3MetadataSupport::dropFirstPendingAction(const ZG3MetadataDesc& desc) {
  for (auto it = actions.begin(); it != actions.end(); ++it) {
    if ((*it)->desc == desc) {
      delete *it;
      actions.erase(it);
      return;
    }
  }
}

KX_STATUS ZG3MetadataSupport::requestAdd(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& adder) {
  // A descriptor may stand in the new list only once; to replace a packet that is already there,
  // it must be modified, or removed and then added.
  if (containedInNewList(desc)) return KX_STS_ZorbelBadArgument;
  const KX_STATUS status = appendAction(new (std::nothrow) AddAction(desc, *this, adder));
  if (status == KX_STS_Success) newList.append(desc);
  return status;
}

KX_STATUS ZG3MetadataSupport::requestRemove(const ZG3MetadataDesc& desc) {
  if (!containedInNewList(desc)) return KX_STS_ZorbelBadArgument;
  // Takes back a queued copy or addition, which would otherwise still write the packet. The
  // removal is queued as well, because the database may hold the packet from the source.
  dropFirstPendingAction(desc);
  const KX_STATUS status = appendAction(new (std::nothrow) RemoveAction(desc, *this));
  if (status == KX_STS_Success) newList.removeFirst(desc);
  return status;
}

KX_STATUS ZG3MetadataSupport::requestModify(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& modifier) {
  // The old list is needed because the old body comes from the source, and the new list because a
  // removed packet cannot be modified. A descriptor that was only added is therefore refused.
  if (!containedInOldList(desc) || !containedInNewList(desc)) return KX_STS_ZorbelBadArgument;
  dropFirstPendingAction(desc);
  return appendAction(new (std::nothrow) ModifyAction(desc, *this, modifier));
}

KX_STATUS ZG3MetadataSupport::requestCopy(const ZG3MetadataDesc& desc) {
  // The source must have the packet and the result must not have it yet, so a second copy request
  // for the same descriptor is refused.
  if (containedInNewList(desc) || !containedInOldList(desc)) return KX_STS_ZorbelBadArgument;
  const KX_STATUS status = appendAction(new (std::nothrow) CopyAction(desc, *this));
  if (status == KX_STS_Success) newList.append(desc);
  return status;
}

// Stops at the first refusal, for instance a descriptor already in the new list; copies queued
// before it stay queued. An image without metadata gives success.
KX_STATUS ZG3MetadataSupport::requestCopyImage(uint32_t imageNumber) {
  for (const ZG3MetadataDesc& desc : oldList) {
    if (desc.imageNumber != imageNumber) continue;
    const KX_STATUS status = requestCopy(desc);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataSupport::requestCopyAll(bool listOnly) {
  for (const ZG3MetadataDesc& desc : oldList) {
    // List-only mode suits a database that already contains the source's packets: they are listed
    // as present, and no copy is queued that would enter them twice. It does not look for earlier
    // entries, so the new list should be empty.
    if (listOnly) {
      newList.append(desc);
      continue;
    }
    const KX_STATUS status = requestCopy(desc);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataSupport::execute(ZG3PacketDB* db) {
  if (!db) return KX_STS_ZorbelBadArgument;
  while (!actions.empty()) {
    std::unique_ptr<Action> action(actions.front());
    // The action leaves the queue before it runs, so a failed one is not tried again, while those
    // behind it stay pending.
    actions.popFront();
    const KX_STATUS status = action->doAction(db);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataSupport::execute(ZG3PacketWriter& writer) {
  while (!actions.empty()) {
    std::unique_ptr<Action> action(actions.front());
    actions.popFront();
    const KX_STATUS status = action->doAction(writer);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

// Runs the actions of one descriptor in the order they were queued and leaves the others pending,
// so a caller can place each packet where it belongs in the output. No match is a success.
KX_STATUS ZG3MetadataSupport::execute(const ZG3MetadataDesc& desc, ZG3PacketWriter& writer) {
  for (auto it = actions.begin(); it != actions.end();) {
    if ((*it)->desc != desc) {
      ++it;
      continue;
    }
    // Owning the action before it is erased from the list frees it on the early return too.
    std::unique_ptr<Action> action(*it);
    it = actions.erase(it);
    const KX_STATUS status = action->doAction(writer);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataSupport::extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out) const {
  // Reads from the source only: a descriptor that was merely added has no body here, and a
  // modified one still yields its old body.
  if (!containedInOldList(desc) || !container) return KX_STS_ZorbelBadArgument;
  ZG3Packet* packet = nullptr;
  const KX_STATUS status = container->db_findSinglePacket(packetTypeOf(desc), packet);
  if (status != KX_STS_Success) return status;
  // The cast gives null both for a missing packet and for one of another kind, so the one test
  // below covers both.
  const auto* metadata = dynamic_cast<const ZG3MetadataPacket*>(packet);
  if (!metadata) return KX_STS_ZorbelBadArgument;
  const uint32_t length = metadata->getMetadataLength();
  if (length && out.write(metadata->getMetadata(), length) != length) return KX_STS_ZorbelWriteError;
  return KX_STS_Success;
}

}  // namespace Kestrimond
