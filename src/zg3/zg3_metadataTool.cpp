/*
 * Edits a private copy of a container's packet database and writes the result as a whole new file.
 * initialize() has to come first: until the copy and the edit queue exist, changes are refused
 * with KX_STS_ZorbelBadContext and the list reads as empty. Metadata changes are only checked and
 * queued; execute() applies them to the copy just before writing it. Dynamic-range changes go into
 * the copy's header packets at once. Operations that may load packets open the container's stream
 * for their own duration.
 */
#include "zg3/zg3_metadataTool.h"

#include <limits>
#include <new>

#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Gives getList() something to refer to before initialize(). The static object lives on, so the
// returned reference stays valid.
const ZG3List<ZG3MetadataDesc>& emptyList() {
  static const ZG3List<ZG3MetadataDesc> empty;
  return empty;
}

// Opens the container's stream for one operation that may load packets and closes it
// again; the first failure wins.
template <typename Body>
KX_STATUS withOpenStream(ZG3Container& container, Body body) {
  KX_STATUS status = container.openStream();
  // If opening fails, the body does not run and nothing is closed.
  if (status != KX_STS_Success) return status;
  status = body();
  const KX_STATUS closed = container.closeStream();
  return status != KX_STS_Success ? status : closed;
}

}  // namespace

ZG3MetadataTool::ZG3MetadataTool() = default;
ZG3MetadataTool::~ZG3MetadataTool() = default;

KX_STATUS ZG3MetadataTool::initialize(ZG3Container& source) {
  container = &source;
  ZG3PacketDB* copy = nullptr;
  KX_STATUS status = container->db_copyDatabase(copy);
  if (status != KX_STS_Success) return status;
  database.reset(copy);
  support.reset(new (std::nothrow) ZG3MetadataSupport(container));
  if (!support) return KX_STS_ZorbelOutOfMemory;
  status = support->initialize();
  if (status != KX_STS_Success) return status;
  // List only: the copied database already holds these packets, so queued copies would enter each
  // of them a second time.
  return support->requestCopyAll(true);
}

const ZG3List<ZG3MetadataDesc>& ZG3MetadataTool::getList() const {
  return support ? support->getNewList() : emptyList();
}

bool ZG3MetadataTool::lookup(const ZG3MetadataDesc& desc) const {
  return support && support->containedInNewList(desc);
}

KX_STATUS ZG3MetadataTool::add(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& adder) {
  if (!support) return KX_STS_ZorbelBadContext;
  return support->requestAdd(desc, adder);
}

KX_STATUS ZG3MetadataTool::remove(const ZG3MetadataDesc& desc) {
  if (!support) return KX_STS_ZorbelBadContext;
  return support->requestRemove(desc);
}

KX_STATUS ZG3MetadataTool::modify(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& modifier) {
  if (!support) return KX_STS_ZorbelBadContext;
  return support->requestModify(desc, modifier);
}

// Reads the source and not the edited copy, so pending changes do not show in the result.
KX_STATUS ZG3MetadataTool::extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out) {
  if (!support) return KX_STS_ZorbelBadContext;
  return withOpenStream(*container, [&] { return support->extract(desc, out); });
}

KX_STATUS ZG3MetadataTool::execute(KXIOStreamInf& out) {
  if (!support || !database) return KX_STS_ZorbelBadContext;
  // Copied and modified bodies are read from the source while the actions run, the
  // untouched packets while the database is written.
  return withOpenStream(*container, [&] {
    // Added bodies are not produced here but during the write below. A failing action returns
    // before anything goes to out, though actions that ran earlier stay applied to the database.
    const KX_STATUS status = support->execute(database.get());
    if (status != KX_STS_Success) return status;
    KXIOStreamWriter<true> writer(out);
    return database->write(writer);
  });
}

KX_STATUS ZG3MetadataTool::findHeaderPacket(uint32_t imageNumber, ZG3HeaderPacket*& out) {
  out = nullptr;
  if (!database) return KX_STS_ZorbelBadContext;
  const ZG3PacketType pattern(ZG3_PACKET_HEADER, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                              imageNumber, ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  ZG3Packet* packet = nullptr;
  const KX_STATUS status = withOpenStream(*container, [&] { return database->findSinglePacket(pattern, packet); });
  if (status != KX_STS_Success) return status;
  // No header packet: the image does not exist, which must not pass as a change made.
  if (!packet) return KX_STS_ZorbelBadArgument;
  // The pattern asks for header packets only, which is what permits the static cast. The packet
  // belongs to the database, so changes made through it appear in the next write.
  out = static_cast<ZG3HeaderPacket*>(packet);
  // Without image info the call fails although out is already set, so callers must go by the
  // status and not by the pointer.
  return out->getImageInfo() ? KX_STS_Success : KX_STS_ZorbelBadContext;
}

KX_STATUS ZG3MetadataTool::removeDynamicRange(uint32_t imageNumber) {
  ZG3HeaderPacket* header = nullptr;
  const KX_STATUS status = findHeaderPacket(imageNumber, header);
  if (status != KX_STS_Success) return status;
  ZG3ImageInfo& info = *header->getImageInfo();
  const uint32_t bits = ZG3Type::getNumBits(info.dataType);
  const bool isSigned = ZG3Type::isSigned(info.dataType);
  if (bits >= 32) {
    // The full range of wider types does not fit the 32-bit range fields: they get the
    // widest range the fields can hold on their side of zero.
    info.rangeMin = isSigned ? std::numeric_limits<int32_t>::min() : 0;
    info.rangeMax = std::numeric_limits<int32_t>::max();
  } else {
    // Computed in 64 bits because 31 bits would overflow a 32-bit shift. For 8 bits f is 256,
    // giving -128..127 signed or 0..255 unsigned; for 16 bits signed it gives -32768..32767.
    const int64_t f = int64_t(1) << bits;
    info.rangeMin = isSigned ? int32_t(-(f / 2)) : 0;
    info.rangeMax = isSigned ? int32_t(f / 2 - 1) : int32_t(f - 1);
  }
  return KX_STS_Success;
}

// Stores both values as given, without checking their order or comparing them with the sample
// type.
KX_STATUS ZG3MetadataTool::setDynamicRange(uint32_t imageNumber, int32_t rangeMin, int32_t rangeMax) {
  ZG3HeaderPacket* header = nullptr;
  const KX_STATUS status = findHeaderPacket(imageNumber, header);
  if (status != KX_STS_Success) return status;
  header->getImageInfo()->rangeMin = rangeMin;
  header->getImageInfo()->rangeMax = rangeMax;
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataTool::getFileOffset(const ZG3MetadataDesc& desc, int64_t& offset, int64_t& length) {
  // Checks the edited list first, so a packet removed in this tool is reported as a failure even
  // though the source file still has it.
  if (!lookup(desc)) return KX_STS_Failure;
  const ZG3MetadataReader* reader = container->getMetadataReader();
  if (!reader) return KX_STS_Failure;
  return withOpenStream(*container, [&] { return reader->getFileOffset(desc, offset, length); });
}

}  // namespace Kestrimond
