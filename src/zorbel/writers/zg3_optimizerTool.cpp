/*
 * Rewrites one image of an open container packet by packet, holding the edits asked for until the
 * packets are written. A caller runs initialize first, which builds the sources, the metadata list
 * and the drivers, then the setters, then execute or its steps in the same order. The header and
 * planeset steps share the plane writer, store client and algorithm that initOptAlg builds on
 * first need, so crop and level settings belong before either step. Geometry and pixel edits raise
 * flags, which execute_metadata turns into a new georeference record.
 */
#include "zorbel/writers/zg3_optimizerTool.h"

#include <new>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_packetWriter.h"
#include "zorbel/writers/zg3_planeWriter.h"
#include "zorbel/writers/zg3_resubblock.h"
#include "zorbel/zg3_securityPacket.h"

namespace Kestrimond {

// Both directions are affine, with (0, 0, 1) as the last row. With resolution (2, -2), no rotation
// and origin (100, 200), d is -4 and the inverse rows are (0.5, 0, -50) and (0, -0.5, 100), so geo
// (100, 200) comes back as pixel (0, 0).
void geoToMatrix(const KXIGeoCoord& g, double m[3][3], bool invert) {
  const double x = g.getX(), y = g.getY(), xRes = g.getXRes(), yRes = g.getYRes();
  const double xRot = g.getXRot(), yRot = g.getYRot();
  if (!invert) {
    const double r[3][3] = {{xRes, xRot, x}, {yRot, yRes, y}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
    return;
  }
  // The determinant of the 2x2 part. The inverse divides by it, so the resolutions and rotations
  // must not cancel out to zero.
  const double d = xRes * yRes - xRot * yRot;
  const double r[3][3] = {{yRes / d, -xRot / d, (xRot * y - yRes * x) / d},
                          {-yRot / d, xRes / d, -(xRes * y - yRot * x) / d},
                          {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
}

// Takes ownership of v, which is deleted with the packet.
ZG3OptimizerPlanesetPacket::ZG3OptimizerPlanesetPacket(const ZG3PacketType& type, ZG3OptVisitor* v)
    : ZG3PlanesetPacket(type), visitor(v) {}

ZG3OptimizerPlanesetPacket::~ZG3OptimizerPlanesetPacket() = default;

// Runs while the packet's body is being written. The algorithm gets the position before any plane
// is visited, because the size it may still spend has to be settled before planes are chosen.
KX_STATUS ZG3OptimizerPlanesetPacket::writePlanes(int64_t position) {
  if (!visitor) return KX_STS_ZorbelNotReached;
  visitor->getAlgorithm().adjustTargetFilesize(position);
  return visitor->visitPlanes();
}

// The description is not needed: the record held by the delegate is the whole body.
KX_STATUS GeorefMDDelegate::invoke(const ZG3MetadataDesc&, KXIOStreamInf& out) { return data.write(out); }

ZG3OptimizerTool::ZG3OptimizerTool() : ZG3CompressionOptions(false) {}

ZG3OptimizerTool::~ZG3OptimizerTool() = default;

// Each source is built over the one before it, so the order is fixed: image source, plane source,
// metadata list, drivers. The first failure returns at once. The container is kept as a plain
// pointer and must outlive the tool.
KX_STATUS ZG3OptimizerTool::initialize(ZG3FileSimpleContainer& c, unsigned int image, KXIProgressDelegate* progress,
                                       KXIInterruptDelegate* interrupt) {
  container = &c;
  imageNumber = image;
  setProgressDelegate(progress);
  setInterruptDelegate(interrupt);
  ZG3ImageDesc desc;
  if (KX_STATUS status = c.getImageDesc(image, desc)) return status;
  if (desc.getType() != ZG3_IMAGE_TYPE_ZG3 && desc.getType() != ZG3_IMAGE_TYPE_ZG4) return KX_STS_ZorbelBadArgument;
  imageSource.reset(new (std::nothrow) ZG3FileSimpleImageSource(c, image));
  if (!imageSource) return KX_STS_ZorbelOutOfMemory;
  if (KX_STATUS status = imageSource->initialize()) return status;
  planeSource.reset(new (std::nothrow) ZG3FileSimplePlaneSource(*imageSource, ZG3_MEMORY_DEFAULT));
  if (!planeSource) return KX_STS_ZorbelOutOfMemory;
  if (KX_STATUS status = planeSource->initialize()) return status;
  metadataSupport.reset(new (std::nothrow) ZG3MetadataSupport(&c));
  if (!metadataSupport) return KX_STS_ZorbelOutOfMemory;
  if (KX_STATUS status = metadataSupport->initialize()) return status;
  // Starts the new metadata list as a copy of the image's own, so an image without edits keeps its
  // metadata.
  if (KX_STATUS status = metadataSupport->requestCopyImage(image)) return status;
  // The plane source's copy of the header description also knows the stored
  // planeset's order and style.
  if (KX_STATUS status = setupOptimizationDrivers(planeSource->getImageInfo())) return status;
  if (const ZG3GeorefData* g = imageSource->getGeoData()) {
    try {
      // A private copy, so that crop, transform and pixel edits leave the image source's record as
      // it was read. Without a source record georef stays null.
      georef.reset(new ZG3GeorefData(*g));
    } catch (...) {
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  return KX_STS_Success;
}

const ZG3ImageInfo* ZG3OptimizerTool::getOldImageInfo() const {
  return planeSource ? planeSource->getImageInfo() : nullptr;
}

// Gives 0 until initialize has made the plane source.
unsigned short ZG3OptimizerTool::getMaxSubblockSize() const {
  const ZG3ImageInfo* info = getOldImageInfo();
  return info ? info->subblockSize : 0;
}

// Leaves both outputs untouched when there is no driver yet, so callers should preset them.
void ZG3OptimizerTool::getNewSupport(KXIGeomRect<int, true>& rect, unsigned char& level) const {
  if (!mainDriver) return;
  rect = mainDriver->getNewSupport();
  // Levels left after the crop: with 5 source levels and a target crop level of 2 this gives 3.
  level = static_cast<unsigned char>(int(mainDriver->getSourceInfo().numLevels) - mainDriver->getTargetCropLevel());
}

ZG3Version ZG3OptimizerTool::getOutputVersion() const { return container ? container->getSourceVersion() : ZG3Version(); }

// A null stream is refused and the one set before stays in use.
bool ZG3OptimizerTool::setTempStream(KXIOStreamInf* s) {
  if (!s) return false;
  tempStream = s;
  return true;
}

// geometryChanged is raised only when the driver accepts the request, so a refused one leaves the
// georeference record alone.
KX_STATUS ZG3OptimizerTool::setRemoveLevels(unsigned char n) {
  if (!mainDriver) return KX_STS_ZorbelBadContext;
  const KX_STATUS status = mainDriver->setRemoveLevels(n);
  if (!status) geometryChanged = true;
  return status;
}

KX_STATUS ZG3OptimizerTool::setCropSupport(const KXIGeomRect<int, true>& rect, unsigned char level) {
  if (!mainDriver) return KX_STS_ZorbelBadContext;
  const ZG3ImageInfo& source = mainDriver->getSourceInfo();
  // A source that is already cropped has lost levelShift of its levels: numLevels 6 with a shift
  // of 2 leaves 4 for the driver to work with.
  const int levels = int(source.numLevels) - (source.cropped ? source.levelShift : 0);
  const KX_STATUS status = mainDriver->setNewSupport(rect, level, uint8_t(levels), true);
  if (!status) geometryChanged = true;
  return status;
}

// Works like setCropSupport, with a mask in place of a rectangle and the same count of remaining
// levels.
KX_STATUS ZG3OptimizerTool::setCropMask(KXIMaskSource& mask, unsigned char level) {
  if (!mainDriver) return KX_STS_ZorbelBadContext;
  const ZG3ImageInfo& source = mainDriver->getSourceInfo();
  const int levels = int(source.numLevels) - (source.cropped ? source.levelShift : 0);
  const KX_STATUS status = mainDriver->setNewMask(mask, level, uint8_t(levels), true);
  if (!status) geometryChanged = true;
  return status;
}

// Builds to * inverse(from), so a geo point first becomes a pixel of from and then a geo point of
// to. For X with from at origin 100, step 1 and to at origin 500, step 2, the row is (2, 0, 300):
// 101 is pixel 1 and becomes 502.
void ZG3OptimizerTool::setGeoCoordTransform(const KXIGeoCoord& from, const KXIGeoCoord& to) {
  double f[3][3], inv[3][3];
  geoToMatrix(to, f, false);
  geoToMatrix(from, inv, true);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += f[i][k] * inv[k][j];
      matrix[i][j] = sum;
    }
  }
  // Raised even when the product is the identity, so the record is then rewritten as well.
  geometryChanged = true;
}

// The flag is separate from the pointers because null is a valid request: it clears the record's
// pixel instead of keeping it.
void ZG3OptimizerTool::setGeorefPixels(std::unique_ptr<KXIPixel> noData, std::unique_ptr<KXIPixel> background) {
  georefNoData = std::move(noData);
  georefBackground = std::move(background);
  georefPixelsChanged = true;
}

// The metadata requests need the list that initialize builds; before that they return
// KX_STS_ZorbelBadContext.
KX_STATUS ZG3OptimizerTool::removeMetadata(const ZG3MetadataDesc& desc) {
  return metadataSupport ? metadataSupport->requestRemove(desc) : KX_STS_ZorbelBadContext;
}

KX_STATUS ZG3OptimizerTool::addMetadata(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& delegate) {
  return metadataSupport ? metadataSupport->requestAdd(desc, delegate) : KX_STS_ZorbelBadContext;
}

KX_STATUS ZG3OptimizerTool::modifyMetadata(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& delegate) {
  return metadataSupport ? metadataSupport->requestModify(desc, delegate) : KX_STS_ZorbelBadContext;
}

KX_STATUS ZG3OptimizerTool::extractMetadata(const ZG3MetadataDesc& desc, KXIOStreamInf& out) {
  return metadataSupport ? metadataSupport->extract(desc, out) : KX_STS_ZorbelBadContext;
}

// Asks the edited list, not the source file, and answers false before initialize.
bool ZG3OptimizerTool::lookupMetadata(const ZG3MetadataDesc& desc) const {
  return metadataSupport && metadataSupport->containedInNewList(desc);
}

// Builds the write chain on first need and keeps it, so later calls find each part in place. The
// plane writer comes from the packet writer of the first call; the header and planeset steps must
// therefore be given the same one.
KX_STATUS ZG3OptimizerTool::initOptAlg(ZG3PacketWriter& writer) {
  if (!mainDriver || !planeSource) return KX_STS_ZorbelBadContext;
  const ZG3ImageInfo& source = *planeSource->getImageInfo();
  ZG3ImageInfo& target = mainDriver->getTargetInfo();
  // Order, style and stored values follow the target, but the key id width stays that of the
  // source.
  if (!planeWriter) {
    planeWriter.reset(writer.createPlaneWriter(target.planesetOrder, target.planesetStyle, target.optimizable,
                                               source.keyIdBytes, nullptr));
    if (!planeWriter) return KX_STS_ZorbelOutOfMemory;
  }
  if (!storeClient) {
    fileClient = planeSource->createFilePlaneStoreClient();
    if (!fileClient) return KX_STS_ZorbelOutOfMemory;
    storeClient = fileClient.get();
    // The file client serves subblocks of the source's size. When the target's differ, a second
    // client is laid over it and storeClient points to that one; fileClient must then stay alive
    // beneath it.
    if (target.subblockSize != source.subblockSize) {
      std::unique_ptr<ZG3ResubblockPlaneStoreClient> resubblock;
      try {
        resubblock.reset(new (std::nothrow) ZG3ResubblockPlaneStoreClient(*fileClient, target));
      } catch (const KXUtilException& e) {
        return e.getStatus();
      }
      if (!resubblock) return KX_STS_ZorbelOutOfMemory;
      // The first rows of every subband are decoded at once.
      KX_STATUS status = container->openStream();
      // Each step runs only if the ones before it worked, while both streams are closed either
      // way, so that execute_planeset can open them again.
      if (!status) status = fileClient->openStream();
      if (!status) status = resubblock->init();
      fileClient->closeStream();
      container->closeStream();
      if (status) return status;
      // The raw pointer is taken before the move empties the local; the object itself stays where
      // it is.
      storeClient = resubblock.get();
      resubblockClient = std::move(resubblock);
    }
  }
  if (!algorithm) {
    algorithm.reset(ZG3OptimizationDriver::createOptAlg(mainDriver.get(), roiDriver.get(), planeWriter.get(),
                                                        storeClient));
    if (!algorithm) return KX_STS_ZorbelOutOfMemory;
    // A locked source needs its lock in the algorithm too, and it is the file client that holds
    // it.
    if (source.locked) algorithm->setLock(fileClient->getLock());
  }
  return KX_STS_Success;
}

// initOptAlg goes first because it also checks mainDriver, which is used right after it.
KX_STATUS ZG3OptimizerTool::execute_header(ZG3PacketWriter& writer) {
  if (KX_STATUS status = initOptAlg(writer)) return status;
  ZG3ImageInfo& target = mainDriver->getTargetInfo();
  ZG3HeaderPacket header(ZG3HeaderPacket::getPacketVersion(imageNumber, target));
  // Fields the description does not hold come from the source's header.
  if (const ZG3HeaderPacket* old = imageSource->getHeaderPacket()) {
    header.setShift(old->getShift());
    header.setIsMSESecure(old->isMSESecure());
  }
  // The header only borrows the target description, which lives on in the driver.
  header.setImageInfo(&target, false);
  const KX_STATUS status = writer.writeHeaderPacket(header);
  // Detached on success and failure alike before the local header is destroyed, hence the status
  // is returned after it.
  header.setImageInfo(nullptr, false);
  return status;
}

// Moves the record's origin, far corner and pixel steps from the source's support to the new one.
// With steps of 10, origin 1000, old x0 0, one level dropped and a new support of x 50 to 150, the
// step becomes 20, the origin 1000 + 50 * 20 = 2000 and the far edge 100 * 20 + 2000 = 4000.
void ZG3OptimizerTool::adjustGeoForCropScale() {
  if (!geometryChanged || !georef || !mainDriver) return;
  const ZG3ImageInfo& source = mainDriver->getSourceInfo();
  const int s0 = source.cropped ? source.levelShift : 0;
  const int s1 = mainDriver->getTargetCropLevel();
  const ZG3Rect old = ZG3OptimizationDriver::sourceSupport(source);
  const ZG3Rect& n = mainDriver->getNewSupport();
  double gx, gy, lx, ly, rx, ry;
  georef->getGeoData(gx, gy, lx, ly, rx, ry);
  // Undoes the source's own level shift before applying the target's, since each level doubles the
  // pixel step.
  const double rx1 = rx / double(1u << s0) * double(1u << s1);
  const double ry1 = ry / double(1u << s0) * double(1u << s1);
  // Subtracting old.x0 steps goes back to the origin of the uncropped image; the new support then
  // counts from there in the new, larger steps.
  const double gx1 = (gx - old.x0 * rx) + n.x0 * rx1;
  const double gy1 = (gy - old.y0 * ry) + n.y0 * ry1;
  georef->setGeoData(gx1, gy1, (n.x1 - n.x0) * rx1 + gx1, (n.y1 - n.y0) * ry1 + gy1, rx1, ry1);
}

// The georeference packet is replaced when its contents changed; other packets go straight to the
// metadata list. The edits alter georef in place, so that packet should be written once per tool:
// a second call would apply the crop and transform again.
KX_STATUS ZG3OptimizerTool::execute_metadata(const ZG3MetadataDesc& desc, ZG3PacketWriter& writer) {
  if (!metadataSupport) return KX_STS_ZorbelBadContext;
  if ((geometryChanged || georefPixelsChanged) && desc.getSubType() == 3 && imageSource && imageSource->getGeoData()) {
    if (!georef) return KX_STS_BadCallingContext;
    // The stored packet has to leave the list before a new body is added under the same
    // description.
    if (KX_STATUS status = metadataSupport->requestRemove(desc)) return status;
    if (georefPixelsChanged) {
      if (KX_STATUS status = georef->setNoDataPixel(georefNoData.get())) return status;
      if (KX_STATUS status = georef->setBackgroundPixel(georefBackground.get())) return status;
    }
    if (geometryChanged) {
      // The crop works in the pixel steps of the source's coordinates, so it comes before the
      // transform carries the bounds into the new ones.
      adjustGeoForCropScale();
      // Only the first two rows are passed on; the third is (0, 0, 1) for an affine map.
      const double m[2][3] = {{matrix[0][0], matrix[0][1], matrix[0][2]}, {matrix[1][0], matrix[1][1], matrix[1][2]}};
      georef->transformBounds(m);
    }
    std::unique_ptr<GeorefMDDelegate> delegate;
    try {
      delegate.reset(new (std::nothrow) GeorefMDDelegate(*georef));
    } catch (const KXUtilException&) {
      delegate.reset();
    }
    if (!delegate) return KX_STS_ZorbelOutOfMemory;
    // The delegate holds its own copy of georef but lives only until this method returns, so the
    // packet is written right here.
    if (KX_STATUS status = metadataSupport->requestAdd(desc, *delegate)) return status;
    return metadataSupport->execute(desc, writer);
  }
  return metadataSupport->execute(desc, writer);
}

// Chosen planes are produced while the packet is written, so both source streams stay open for the
// whole write.
KX_STATUS ZG3OptimizerTool::execute_planeset(ZG3PacketWriter& writer) {
  if (KX_STATUS status = initOptAlg(writer)) return status;
  algorithm->useTargetFilesizeAdjustment(targetAdjustment);
  const ZG3ImageInfo& target = mainDriver->getTargetInfo();
  const ZG3PacketType type(ZG3_PACKET_PLANESET, 0, 0, imageNumber, ZG3PlanesetPacket::getDefaultMajorVersion(),
                           ZG3PlanesetPacket::getDefaultMinorVersion());
  // Declared before packet on purpose: the visitor owned by packet was given this delegate, and
  // locals are destroyed in reverse order.
  ZG3StatusDelegate status(getProgressDelegate(), getInterruptDelegate());
  ZG3OptVisitor* visitor = algorithm->createPlaneVisitor(target.planesetOrder, target.planesetStyle, *storeClient, status);
  if (!visitor) return KX_STS_ZorbelOutOfMemory;
  ZG3OptimizerPlanesetPacket packet(type, visitor);
  packet.setPlaneWriter(planeWriter.get());
  // Order and style are taken from the plane writer, so the packet agrees with the body that
  // writer lays out.
  packet.setOrder(planeWriter->getOrder());
  packet.setStyle(planeWriter->getStyle());
  KX_STATUS result = container->openStream();
  if (result) return result;
  // Streams open from the container inwards and close in reverse. A failed open here still closes
  // the container, and the first error is the one returned.
  result = fileClient->openStream();
  if (!result) {
    result = writer.writePlanesetPacket(packet);
    const KX_STATUS closed = fileClient->closeStream();
    if (!result) result = closed;
  }
  const KX_STATUS closed = container->closeStream();
  return result ? result : closed;
}

// Copies packets of this image whose type the other steps do not know. Proxies are gathered first,
// so the container is opened only when there is something to copy.
KX_STATUS ZG3OptimizerTool::writeUnknownPackets(ZG3PacketWriter& writer) {
  ZG3PacketDB* db = container->db_getDatabase();
  if (!db) return KX_STS_Success;
  std::vector<DBObjectProxy*> unknown;
  for (DBObjectProxy* proxy : db->getProxies()) {
    const auto& t = static_cast<const ZG3PacketType&>(proxy->getType());
    if (t.imageNumber != imageNumber) continue;
    switch (t.typeId) {
      case ZG3_PACKET_HEADER:
      case ZG3_PACKET_METADATA:
      case ZG3_PACKET_PLANESET:
      case ZG3_PACKET_SECURITY:
      case ZG3_PACKET_CONTENTS:
      case ZG3_PACKET_ZG2:
        // Continues the loop over the proxies: these types are written elsewhere or left out of
        // the output.
        continue;
      default:
        unknown.push_back(proxy);
    }
  }
  if (unknown.empty()) return KX_STS_Success;
  KX_STATUS status = container->openStream();
  if (status) return status;
  for (DBObjectProxy* proxy : unknown) {
    DBObject* object = nullptr;
    status = db->loadObject(*proxy, object);
    if (status) break;
    auto* packet = dynamic_cast<ZG3UnknownPacket*>(object);
    // A proxy of an unhandled type must load as an unknown packet; anything else stops the copy
    // with an error.
    if (!packet) {
      status = KX_STS_ZorbelBadArgument;
      break;
    }
    status = writer.writeUnknownPacket(*packet);
    if (status) break;
  }
  const KX_STATUS closed = container->closeStream();
  return status ? status : closed;
}

// The order of the calls is the order of packets in the output, with the planeset last. The first
// failure stops the sequence.
KX_STATUS ZG3OptimizerTool::execute(ZG3PacketWriter& writer) {
  if (!container || !metadataSupport) return KX_STS_ZorbelBadContext;
  if (KX_STATUS status = execute_header(writer)) return status;
  // Iterates over a copy, because execute_metadata may remove and add entries of the list while
  // this loop runs.
  std::vector<ZG3MetadataDesc> snapshot(metadataSupport->getNewList().begin(), metadataSupport->getNewList().end());
  for (const ZG3MetadataDesc& desc : snapshot) {
    if (desc.getImageNumber() != imageNumber) continue;
    if (KX_STATUS status = execute_metadata(desc, writer)) return status;
  }
  ZG3Packet* security = nullptr;
  const ZG3PacketType pattern(ZG3_PACKET_SECURITY, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                              imageNumber, ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  if (KX_STATUS status = container->db_findSinglePacket(pattern, security)) return status;
  // An image without a security packet leaves the pointer null, and nothing is written for it.
  if (security) {
    if (KX_STATUS status = writer.writeSecurityPacket(static_cast<ZG3SecurityPacket&>(*security))) return status;
  }
  if (KX_STATUS status = writeUnknownPackets(writer)) return status;
  return execute_planeset(writer);
}

KX_STATUS ZG3OptimizerTool::execute(KXIOStreamInf& out, bool writeVersion) {
  ZG3FilePacketWriter writer(out, getOutputVersion(), writeVersion);
  // Must come before execute, since the plane writer picks up the temporary stream when initOptAlg
  // creates it.
  writer.setTempStream(tempStream);
  if (KX_STATUS status = writer.writeBegin()) return status;
  if (KX_STATUS status = execute(writer)) return status;
  return writer.writeEnd();
}

}  // namespace Kestrimond
