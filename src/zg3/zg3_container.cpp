// Container of a ZG3/ZG4 file: opening, image list, locked database queries, embedded
// ZG2 streams and the metadata reader.
#include "zg3/zg3_container.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_ioSubStream.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_metadataEdit.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

// ---------------------------------------------------------------- container

ZG3Container::ZG3Container() = default;

// Members go in the order the design gives: metadata reader, database, critical
// section, image list.
ZG3Container::~ZG3Container() {
  // The reader goes first because its support object was built with a pointer to this container
  // and may still refer to the database.
  metadataReader.reset();
  database.reset();
  criticalSection.reset();
  // A list the container does not own is let go without being deleted; the reset below then has
  // nothing to free.
  if (!ownsList) imageList.release();
  imageList.reset();
}

// Works once per object: the flag is set before the first step, so a call after a failed one is
// refused as well. The order matters. The critical section and the database must both exist before
// initContents, whose packet query needs them, and initializeLoadImage must have filled the
// database by then. The metadata reader comes last because it works through the finished
// container.
KX_STATUS ZG3Container::initialize() {
  if (initialized) return KX_STS_ZorbelBadContext;
  initialized = true;

  criticalSection.reset(new (std::nothrow) KXUtilCriticalSection());
  if (!criticalSection) return KX_STS_ZorbelOutOfMemory;
  KX_STATUS status = criticalSection->initialize();
  if (status != KX_STS_Success) return status;

  database.reset(new (std::nothrow) ZG3PacketDB());
  if (!database) return KX_STS_ZorbelOutOfMemory;
  status = database->initialize();
  if (status != KX_STS_Success) return status;

  status = initializeLoadImage();
  if (status != KX_STS_Success) return status;
  status = initContents();
  if (status != KX_STS_Success) return status;

  metadataReader.reset(new (std::nothrow) ZG3MetadataReader());
  if (!metadataReader) return KX_STS_ZorbelOutOfMemory;
  return metadataReader->initialize(this);
}

// Derives the image list from the entry types alone, without loading image packets. A header
// packet yields an image of the file's own type, an embedded ZG2 packet one of type ZG2. The list
// follows the order of the entries in the database.
KX_STATUS ZG3Container::initContents() {
  imageList.reset(new (std::nothrow) ZG3List<ZG3ImageDesc>());
  if (!imageList) return KX_STS_ZorbelOutOfMemory;
  ownsList = true;

  const ZG3ImageType fileImageType = database->getVersion().toImageType();
  // An image number is listed once, so if it has both a header and a ZG2 packet, whichever comes
  // first in the database decides its type.
  auto listed = [this](uint32_t number) {
    for (const ZG3ImageDesc& desc : *imageList)
      if (desc.number == number) return true;
    return false;
  };
  try {
    for (const DBObjectProxy* proxy : database->getProxies()) {
      const auto& type = static_cast<const ZG3PacketType&>(proxy->getType());
      if (type.typeId == ZG3_PACKET_HEADER && !listed(type.imageNumber))
        imageList->append(ZG3ImageDesc(type.imageNumber, fileImageType));
      else if (type.typeId == ZG3_PACKET_ZG2 && !listed(type.imageNumber))
        imageList->append(ZG3ImageDesc(type.imageNumber, ZG3_IMAGE_TYPE_ZG2));
    }
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }

  // The value stays -1, which hasOverviewImage reads as none, when the contents packet is absent
  // or its lookup fails; neither makes the opening fail.
  overviewImageNumber = -1;
  const ZG3PacketType pattern(ZG3_PACKET_CONTENTS, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE, 0,
                              ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  ZG3Packet* packet = nullptr;
  if (db_findSinglePacket(pattern, packet) == KX_STS_Success && packet)
    overviewImageNumber = int32_t(static_cast<ZG3ContentsPacket*>(packet)->getOverviewImageNumber());
  return KX_STS_Success;
}

bool ZG3Container::hasZG2Data() const {
  if (!imageList) return false;
  for (const ZG3ImageDesc& desc : *imageList)
    if (desc.type == ZG3_IMAGE_TYPE_ZG2) return true;
  return false;
}

// When the number is not listed, or there is no list yet, the result is BadArgument and out keeps
// its former value.
KX_STATUS ZG3Container::getImageDesc(uint32_t imageNumber, ZG3ImageDesc& out) const {
  if (imageList) {
    for (const ZG3ImageDesc& desc : *imageList) {
      if (desc.number == imageNumber) {
        out = desc;
        return KX_STS_Success;
      }
    }
  }
  return KX_STS_ZorbelBadArgument;
}

// Runs the query inside the critical section, because finding a packet may load it through the
// shared stream. A null packet can come with a success status, so callers test both. The packet
// stays the database's and must not be deleted.
KX_STATUS ZG3Container::db_findSinglePacket(const ZG3PacketType& pattern, ZG3Packet*& out) const {
  out = nullptr;
  if (!database || !criticalSection) return KX_STS_ZorbelBadContext;
  KX_STATUS status = criticalSection->enter();
  if (status != KX_STS_Success) return status;
  status = database->findSinglePacket(pattern, out);
  criticalSection->exit();
  return status;
}

KX_STATUS ZG3Container::db_findMultiplePackets(const ZG3PacketType& pattern, ZG3List<ZG3Packet*>& out) const {
  if (!database || !criticalSection) return KX_STS_ZorbelBadContext;
  KX_STATUS status = criticalSection->enter();
  if (status != KX_STS_Success) return status;
  status = database->findMultiplePackets(pattern, out);
  criticalSection->exit();
  return status;
}

KX_STATUS ZG3Container::db_findMultipleProxies(const ZG3PacketType& pattern, ZG3List<DBObjectProxy*>& out) const {
  if (!database || !criticalSection) return KX_STS_ZorbelBadContext;
  KX_STATUS status = criticalSection->enter();
  if (status != KX_STS_Success) return status;
  status = database->findAllProxies(pattern, out);
  criticalSection->exit();
  return status;
}

// Only the copying itself needs the lock; the new database is created and given its version
// beforehand. The copy is handed over even when copyDatabase fails, so the caller has to delete it
// whenever out is not null, whatever the status.
KX_STATUS ZG3Container::db_copyDatabase(ZG3PacketDB*& out) const {
  out = nullptr;
  if (!database || !criticalSection) return KX_STS_ZorbelBadContext;
  std::unique_ptr<ZG3PacketDB> copy(new (std::nothrow) ZG3PacketDB());
  if (!copy) return KX_STS_ZorbelOutOfMemory;
  KX_STATUS status = copy->initialize();
  if (status != KX_STS_Success) return status;
  copy->setVersion(database->getVersion());
  status = criticalSection->enter();
  if (status != KX_STS_Success) return status;
  status = copy->copyDatabase(*database);
  criticalSection->exit();
  out = copy.release();
  return status;
}

// ---------------------------------------------------------------- file container

ZG3FileSimpleContainer::ZG3FileSimpleContainer(KXIOStreamInf& stream, bool keepOpen)
    : stream(&stream), keepOpen(keepOpen) {}

ZG3FileSimpleContainer::~ZG3FileSimpleContainer() = default;

// Holds the stream open around the base class's whole sequence, since loading the entries and
// looking up the contents packet both read from it. The stream is closed on failure too, and an
// error from the sequence takes precedence over one from closing.
KX_STATUS ZG3FileSimpleContainer::initialize() {
  KX_STATUS status = openStream();
  if (status != KX_STS_Success) return status;
  status = ZG3Container::initialize();
  if (status == KX_STS_Success && stream->tell() < 0) status = KX_STS_ZorbelReadError;
  const KX_STATUS closed = closeStream();
  return status != KX_STS_Success ? status : closed;
}

KX_STATUS ZG3FileSimpleContainer::openStream() { return stream->isOpen() ? KX_STS_Success : stream->open(); }

// With keepOpen set this does nothing and reports success, so callers can pair openStream and
// closeStream without asking about the setting.
KX_STATUS ZG3FileSimpleContainer::closeStream() {
  if (keepOpen || !stream->isOpen()) return KX_STS_Success;
  return stream->close();
}

KXIOStreamInf* ZG3FileSimpleContainer::cloneStream() const { return KXIOStreamUtils::clone(*stream); }

// Called from ZG3Container::initialize once the database exists. It reads from wherever the stream
// stands and relies on the override of initialize having opened it.
KX_STATUS ZG3FileSimpleContainer::initializeLoadImage() {
  KXIOStreamReader<true> reader(*stream);
  return database->loadImage(reader);
}

// Finds the ZG2 packet of the image and wraps its byte range in a substream over a clone. The
// clone gives the caller a position of its own, so reading the window does not disturb the
// container's stream.
KX_STATUS ZG3FileSimpleContainer::createZG2DataStream(uint32_t imageNumber, KXIOStreamInf*& out) {
  out = nullptr;
  KX_STATUS status = openStream();
  if (status != KX_STS_Success) return status;
  const ZG3PacketType pattern(ZG3_PACKET_ZG2, ZG3ZG2Packet::getDefaultSubType(), ZG3ZG2Packet::getDefaultSubSubType(),
                              imageNumber, ZG3ZG2Packet::getDefaultMajorVersion(),
                              ZG3ZG2Packet::getDefaultMinorVersion());
  ZG3Packet* packet = nullptr;
  status = db_findSinglePacket(pattern, packet);
  // The stream is closed before either status is examined, so that no return below leaves it open.
  const KX_STATUS closed = closeStream();
  if (status != KX_STS_Success) return status;
  if (closed != KX_STS_Success) return closed;
  // A successful lookup without a packet means the image has no embedded ZG2 data.
  if (!packet) return KX_STS_ZorbelBadArgument;
  const auto* zg2 = static_cast<const ZG3ZG2Packet*>(packet);

  KXIOStreamInf* clone = cloneStream();
  if (!clone) return KX_STS_Failure;
  auto* window = new (std::nothrow) KXIOSubStream();
  if (!window) {
    KXIOStreamUtils::closeStream(clone);
    return KX_STS_ZorbelOutOfMemory;
  }
  // The final true makes the window own the clone, so on success the caller has only the window to
  // release.
  status = window->initialize(clone, zg2->getStartOffset(), zg2->getEndOffset(), true);
  if (status != KX_STS_Success) {
    delete window;  // ownership of the clone was recorded only on success
    KXIOStreamUtils::closeStream(clone);
    return status;
  }
  out = window;
  return KX_STS_Success;
}

// ---------------------------------------------------------------- metadata reader

ZG3MetadataReader::ZG3MetadataReader() = default;
ZG3MetadataReader::~ZG3MetadataReader() = default;

KX_STATUS ZG3MetadataReader::initialize(ZG3Container* owner) {
  container = owner;
  // The constructor may throw as well as fail to allocate; both end in a null support and are
  // reported as out of memory.
  try {
    support.reset(new (std::nothrow) ZG3MetadataSupport(owner));
  } catch (...) {
    support.reset();
  }
  if (!support) return KX_STS_ZorbelOutOfMemory;
  return support->initialize();
}

const ZG3List<ZG3MetadataDesc>& ZG3MetadataReader::getList() const {
  // Gives callers a valid empty list to refer to while there is no support object; being static,
  // it outlives the call.
  static const ZG3List<ZG3MetadataDesc> none;
  return support ? support->getOldList() : none;
}

bool ZG3MetadataReader::lookup(const ZG3MetadataDesc& desc) const {
  return support && support->containedInOldList(desc);
}

KX_STATUS ZG3MetadataReader::extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out) const {
  return support ? support->extract(desc, out) : KX_STS_ZorbelBadContext;
}

// Absence is not an error: without such metadata the result is success with found false and out
// untouched. Once found is true, the status tells whether the data could be read, so both have to
// be checked.
KX_STATUS ZG3MetadataReader::extractGeorefData(uint32_t imageNumber, bool& found, ZG3GeorefData& out,
                                               ZG3ColorSpace colorSpace) const {
  found = false;
  const ZG3MetadataDesc desc(3, 0, imageNumber);
  if (!lookup(desc)) return KX_STS_Success;
  found = true;
  KXIOStreamInf* temp = KXIOStreamUtils::openTempStream();
  if (!temp) return KX_STS_ZorbelIOError;
  KX_STATUS status = extract(desc, *temp);
  // Extraction leaves the temporary stream behind the bytes it wrote, so it has to be rewound
  // before they are parsed.
  if (status == KX_STS_Success) status = temp->seek(0, KX_IO_SEEK_START);
  if (status == KX_STS_Success) status = out.read(*temp, colorSpace);
  const KX_STATUS closed = KXIOStreamUtils::closeStream(temp);
  return status != KX_STS_Success ? status : closed;
}

// Merges the bounds of all images into one rectangle and keeps the finest resolution. Images
// spanning x 0 to 100 and 50 to 180 with resolutions 2 and 1 give 0 to 180 at 1. An image without
// georeferencing makes the whole call fail, while a missing or empty list returns success and
// leaves the outputs unset.
KX_STATUS ZG3MetadataReader::getGeoBounds(double& xUL, double& yUL, double& xLR, double& yLR, double& xRes,
                                          double& yRes) const {
  const ZG3List<ZG3ImageDesc>* images = container ? container->getImageList() : nullptr;
  if (!images) return KX_STS_Success;
  bool first = true;
  for (const ZG3ImageDesc& image : *images) {
    bool found = false;
    ZG3GeorefData georef;
    const KX_STATUS status = extractGeorefData(image.number, found, georef, ZG3_COLORSPACE_MULTISPECTRAL);
    if (status != KX_STS_Success) return status;
    if (!found) return KX_STS_Failure;
    // Corners may be stored in either order, so they are sorted first: left below right and top
    // above bottom, with y growing upwards. Resolutions lose their sign for the same reason.
    const double left = std::min(georef.xUL, georef.xLR), right = std::max(georef.xUL, georef.xLR);
    const double top = std::max(georef.yUL, georef.yLR), bottom = std::min(georef.yUL, georef.yLR);
    const double rx = std::fabs(georef.xRes), ry = std::fabs(georef.yRes);
    if (first) {
      xUL = left;
      xLR = right;
      yUL = top;
      yLR = bottom;
      xRes = rx;
      yRes = ry;
      first = false;
    } else {
      xUL = std::min(xUL, left);
      xLR = std::max(xLR, right);
      yUL = std::max(yUL, top);
      yLR = std::min(yLR, bottom);
      xRes = std::min(xRes, rx);
      yRes = std::min(yRes, ry);
    }
  }
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataReader::getFileOffset(const ZG3MetadataDesc& desc, int64_t& offset, int64_t& length) const {
  if (!lookup(desc)) return KX_STS_Failure;
  const ZG3PacketType pattern(ZG3_PACKET_METADATA, desc.subType, desc.subSubType, desc.imageNumber,
                              ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  ZG3Packet* packet = nullptr;
  const KX_STATUS status = container->db_findSinglePacket(pattern, packet);
  if (status != KX_STS_Success) return status;
  // The cast yields null both for a missing packet and for one of another class, so one test
  // covers the two cases.
  const auto* metadata = dynamic_cast<const ZG3MetadataPacket*>(packet);
  if (!metadata || !metadata->getDiskOffset(offset, length)) return KX_STS_Failure;
  // An offset of 0 or an empty range counts as having no place in the file.
  return offset >= 1 && length >= 1 ? KX_STS_Success : KX_STS_Failure;
}

}  // namespace Kestrimond
