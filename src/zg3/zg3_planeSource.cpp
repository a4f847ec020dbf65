/*
 * Ties an image's packets to the store and readers that serve its planes. Base initialization
 * looks up the packets and copies the image information; the file variant then picks a memory
 * model, builds the plane store and has it walk the planeset through a temporary reader. Clients
 * can be made once the store has its table, each with a reader over its own stream clone but all
 * sharing that one store. Size queries run on top: one sums stored bytes per band through a plane
 * visitor, the other estimates the table's memory from the packets alone.
 */
#include "zg3/zg3_planeSource.h"

#include <cstdlib>
#include <new>

#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_planeInfoTool.h"
#include "zg3/zg3_planeReader.h"
#include "zg3/zg3_status.h"
#include "zorbel/zg3_securityPacket.h"

namespace Kestrimond {

namespace {

// Only the type and the image number are fixed; subtypes and versions are wildcards, so a packet
// of any version of that type matches.
ZG3PacketType imagePattern(ZG3PacketTypeEnum typeId, uint32_t imageNumber) {
  return ZG3PacketType(typeId, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE, imageNumber,
                       ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
}

// The readers can only walk these layouts.
bool hasPlaneReader(uint32_t style) {
  // Consulted after a reader could not be created, to tell an unsupported layout (format error)
  // from a failed setup (out of memory).
  return style == ZG3_STYLE_INTERLEAVED || style == ZG3_STYLE_DATA_FIRST || style == ZG3_STYLE_RASTER_BLOCK;
}

}  // namespace

// ---------------------------------------------------------------- plane source

ZG3PlaneSource::ZG3PlaneSource(ZG3ImageSource& imageSource) : imageSource(&imageSource) {}

ZG3PlaneSource::~ZG3PlaneSource() = default;

ZG3Container& ZG3PlaneSource::getContainer() const { return imageSource->getContainer(); }

ZG3Version ZG3PlaneSource::getSourceVersion() const { return imageSource->getSourceVersion(); }

// The packet pointers are borrowed from the container, while the image information is owned here.
// An early return can leave planesetPacket set with imageInfo still null.
KX_STATUS ZG3PlaneSource::initialize() {
  ZG3Container& container = getContainer();
  const uint32_t imageNumber = imageSource->getImageNumber();

  ZG3Packet* packet = nullptr;
  KX_STATUS status = container.db_findSinglePacket(imagePattern(ZG3_PACKET_PLANESET, imageNumber), packet);
  if (status != KX_STS_Success) return status;
  // A successful lookup can still yield no packet, so status and pointer are checked separately.
  if (!packet) return KX_STS_ZorbelBadContext;
  planesetPacket = static_cast<ZG3PlanesetPacket*>(packet);

  // Cleared because the variable still holds the planeset packet, which must not be cast to a
  // security packet if the next lookup finds nothing.
  packet = nullptr;
  status = container.db_findSinglePacket(imagePattern(ZG3_PACKET_SECURITY, imageNumber), packet);
  if (status != KX_STS_Success) return status;
  securityPacket = static_cast<ZG3SecurityPacket*>(packet);

  const ZG3ImageInfo* source = imageSource->getImageInfo();
  if (!source) return KX_STS_ZorbelBadContext;
  try {
    // A private copy, since the order and style written below must not change the image source's
    // own information.
    imageInfo.reset(new ZG3ImageInfo(*source));
  } catch (const KXUtilException&) {
    return KX_STS_ZorbelOutOfMemory;
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  imageInfo->planesetOrder = planesetPacket->getOrder();
  imageInfo->planesetStyle = planesetPacket->getStyle();
  return KX_STS_Success;
}

// ---------------------------------------------------------------- file plane source

ZG3FileSimplePlaneSource::ZG3FileSimplePlaneSource(ZG3FileSimpleImageSource& imageSource, ZG3MemoryModel model)
    : ZG3PlaneSource(imageSource), fileImageSource(&imageSource), memoryModel(model) {}

ZG3FileSimplePlaneSource::~ZG3FileSimplePlaneSource() {
  // planeStore is only a base-class alias of the store owned by filePlaneStore, so it is cleared
  // before the store goes.
  planeStore = nullptr;
  filePlaneStore.reset();
}

void ZG3FileSimplePlaneSource::planesetLayout(ZG3PlanesetLayout& layout) const {
  layout.order = planesetPacket->getOrder();
  layout.style = planesetPacket->getStyle();
  layout.majorVersion = planesetPacket->getVersionMajor();
  layout.minorVersion = planesetPacket->getVersionMinor();
  layout.dataPosition = planesetPacket->getDataPosition();
  layout.end = planesetPacket->getDataEnd();
  layout.headerLength = planesetPacket->getPacketType().headerLength;
}

// Needs the planeset packet and the image copy, so it runs after the base initialization. The
// model given at construction is one input to the choice and is overwritten by the result.
void ZG3FileSimplePlaneSource::initializeMemoryModel() {
  const int64_t estimate = getMemoryUsageForFullTable(*imageInfo, *planesetPacket);
  memoryModel = zg3ChooseMemoryModel(memoryModel, std::getenv("KX_ZG3_MEMORY_MODEL"), estimate,
                                     planesetPacket->getOrder(), planesetPacket->getStyle(),
                                     planesetPacket->getVersionMajor());
}

KX_STATUS ZG3FileSimplePlaneSource::initialize() {
  // The store is created midway, so a failure before that point can be retried, while one after it
  // makes every later call end here.
  if (filePlaneStore) return KX_STS_ZorbelBadContext;
  ZG3FileSimpleContainer& container = fileImageSource->getFileContainer();
  KX_STATUS status = container.openStream();
  if (status != KX_STS_Success) return status;
  status = ZG3PlaneSource::initialize();
  // Closed whether or not the lookup worked; a lookup error takes precedence over a close error.
  const KX_STATUS closed = container.closeStream();
  if (status != KX_STS_Success) return status;
  if (closed != KX_STS_Success) return closed;

  KXIOStreamInf* clone = container.cloneStream();
  if (!clone) return KX_STS_ZorbelIOError;

  // Must come before the store is built, as the store takes the chosen model in its constructor.
  initializeMemoryModel();

  // The store works on this source's copy of the image information, which also knows
  // the planeset's order and style.
  filePlaneStore.reset(new (std::nothrow) ZG3FilePlaneStore(*imageInfo, memoryModel));
  if (!filePlaneStore) {
    // No reader owns the clone yet, so it has to be released by hand on this path.
    KXIOStreamUtils::closeStream(clone);
    return KX_STS_ZorbelOutOfMemory;
  }
  planeStore = filePlaneStore.get();

  ZG3PlanesetLayout layout;
  planesetLayout(layout);
  // The reader owns the clone from here on, also when it cannot be made.
  std::unique_ptr<ZG3FilePlaneReader> reader =
      ZG3FilePlaneReader::create(*imageInfo, layout, clone, true, imageInfo->optimizable, imageInfo->keyIdBytes,
                                 container.getKeepOpen(), false);
  if (!reader) return hasPlaneReader(layout.style) ? KX_STS_ZorbelOutOfMemory : KX_STS_ZorbelFormatError;
  // This reader serves the opening walk only and is destroyed on return, together with its clone;
  // clients get readers of their own.
  return filePlaneStore->initialize(*reader);
}

std::unique_ptr<ZG3PlaneStoreClient> ZG3FileSimplePlaneSource::createPlaneStoreClient() {
  return createFilePlaneStoreClient();
}

std::unique_ptr<ZG3FilePlaneStoreClient> ZG3FileSimplePlaneSource::createFilePlaneStoreClient() {
  // A store without its table (not initialised, or failed) has nothing to serve.
  if (!filePlaneStore || !filePlaneStore->getTable()) return nullptr;
  ZG3FileSimpleContainer& container = fileImageSource->getFileContainer();
  KXIOStreamInf* clone = container.cloneStream();
  if (!clone) return nullptr;
  // Any value, the empty one too, turns the buffers on.
  const bool useStreamBuffers = std::getenv("ZG3_USE_STREAM_BUFFERS") != nullptr;
  ZG3PlanesetLayout layout;
  planesetLayout(layout);
  std::unique_ptr<ZG3FilePlaneReader> reader =
      ZG3FilePlaneReader::create(*imageInfo, layout, clone, true, imageInfo->optimizable, imageInfo->keyIdBytes,
                                 container.getKeepOpen(), useStreamBuffers);
  if (!reader) return nullptr;
  // Without a security packet the client gets a null lock.
  KXLock* lock = securityPacket ? securityPacket->getLock() : nullptr;
  try {
    // The nothrow form covers only the allocation of the client itself; its constructor may still
    // throw, hence the handlers. Either way the caller sees null.
    return std::unique_ptr<ZG3FilePlaneStoreClient>(
        new (std::nothrow) ZG3FilePlaneStoreClient(*filePlaneStore, std::move(reader), lock));
  } catch (const KXUtilException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

class ZG3FileSimplePlaneSource::ComponentSizeCounter : public ZG3PlaneInfoTool::PlaneVisitor {
public:
  explicit ComponentSizeCounter(uint64_t* sizes) : sizes(sizes) {}
  KX_STATUS invoke(const ZG3PlaneDesc& desc, const ZG3PlaneData& data) override {
    // Either flag is enough to count a plane. Two such planes of 100 and 250 bytes with component
    // 2 add 350 to sizes[2].
    if (data.flags & (ZG3PlaneData::FLAG_SET | ZG3PlaneData::FLAG_PRESENT)) sizes[desc.component] += data.length;
    return KX_STS_Success;
  }

private:
  // Borrowed from the caller and indexed by component, with no bounds check here.
  uint64_t* sizes;
};

// The counter adds straight into the caller's array, so a walk that fails partway can leave
// partial sums behind.
KX_STATUS ZG3FileSimplePlaneSource::getComponentSizes(uint64_t sizes[]) {
  ZG3PlaneInfoTool tool;
  const KX_STATUS status = tool.initialize(*this);
  if (status != KX_STS_Success) return status;
  ComponentSizeCounter counter(sizes);
  return tool.visitPlanes(counter, false);
}

int64_t ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(const ZG3ImageInfo& info,
                                                             const ZG3PlanesetPacket& planeset) {
  return zg3FullTableEstimate(info.numBands, info.numBitplanes, info.numSubblocks, planeset.getNumPlaneRecords());
}

// Works without a plane source: it opens the container's stream just for the two lookups. The
// result is written only on success.
KX_STATUS ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(ZG3FileSimpleContainer& container,
                                                               uint32_t imageNumber, int64_t& out) {
  KX_STATUS status = container.openStream();
  if (status != KX_STS_Success) return status;
  ZG3Packet* header = nullptr;
  ZG3Packet* planeset = nullptr;
  status = container.db_findSinglePacket(imagePattern(ZG3_PACKET_HEADER, imageNumber), header);
  // Skipped after a failed header lookup, so that the first error is the one returned.
  if (status == KX_STS_Success)
    status = container.db_findSinglePacket(imagePattern(ZG3_PACKET_PLANESET, imageNumber), planeset);
  const KX_STATUS closed = container.closeStream();
  if (status != KX_STS_Success) return status;
  if (closed != KX_STS_Success) return closed;
  if (!header || !planeset) return KX_STS_ZorbelBadContext;
  const ZG3ImageInfo* info = static_cast<ZG3HeaderPacket*>(header)->getImageInfo();
  if (!info) return KX_STS_ZorbelBadContext;
  out = getMemoryUsageForFullTable(*info, *static_cast<ZG3PlanesetPacket*>(planeset));
  return KX_STS_Success;
}

}  // namespace Kestrimond
