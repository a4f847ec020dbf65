/*
 * Builds complete ZG3/ZG4 files in memory from synthesised images and returns, beside the bytes,
 * the infos, planes and coefficients that went into them. zg3WriteFile works in stages: it encodes
 * the planes of every image, wraps each image in packets, gives each planeset a plane writer, and
 * only then writes, through the packet database when the contents are indexed and through the
 * packet writer otherwise. The planeset packets refer to the infos and planes of the result
 * instead of copying them, so both must be complete before the packets are made. zg3MakeComposite
 * prepares a tiled description for the same writer, whose entries point at images that the
 * composite owns.
 */
#include "kxt_zg3SynthFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "kxt_zg3Bytes.h"
#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_packetDB.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/kx_lock.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"
#include "zorbel/zg3_securityPacket.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"
#include "zorbel/writers/zg3_packetWriter.h"
#include "zorbel/writers/zg3_planeWriter.h"

using namespace Kestrimond;

namespace kxt {

namespace {

// Turns a status into an exception; zero is the only value that passes.
void check(KX_STATUS status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status));
}

// Visits the planes of one image in planeset order (subblocks in the order, then bands,
// then bit-planes 0..31): present planes become plane records, absent ones skips.
class SynthPlanesetPacket : public ZG3PlanesetPacket {
public:
  // Keeps references to both arguments, so the info and the planes must stay in place until the
  // planeset has been written.
  SynthPlanesetPacket(const ZG3PacketType& type, const ZG3ImageInfo& info, ZG3SynthPlanes& planes)
      : ZG3PlanesetPacket(type), info(info), planes(planes) {}

  // A locking plane writer enciphers in place: it gets copies, so that the planes the
  // file reports stay plain.
  bool copyPlanes = false;

  KX_STATUS writePlanes(int64_t) override {
    // Without a prior setPlaneWriter the walk cannot start, and the status says so.
    if (!planeWriter) return KX_STS_ZorbelNotReached;
    for (const auto& [subband, subblock] : zg3SubblockOrder(info, order)) {
      std::vector<ZG3PlaneData>& records = planes.at(subband, subblock);
      for (uint16_t b = 0; b < info.numBands; ++b) {
        for (uint8_t p = 0; p < 32; ++p) {
          // Each band owns 32 consecutive records within its subblock: plane 3 of band 1 is record
          // 32 * 1 + 3 = 35.
          ZG3PlaneData& record = records[32 * size_t(b) + p];
          KX_STATUS status;
          if (!record.isPresent()) {
            // An absent plane still makes a call, so the writer receives 32 calls per band and
            // subblock and can keep its position.
            status = planeWriter->writeSkippedPlane();
          } else if (copyPlanes) {
            ZG3PlaneData copy;
            status = copy.performDeepCopy(record);
            if (status == 0) status = planeWriter->writePlane(ZG3PlaneDesc(subband, subblock, b, p), copy);
          } else {
            status = planeWriter->writePlane(ZG3PlaneDesc(subband, subblock, b, p), record);
          }
          // The first failure ends the walk, and its status reaches the caller unchanged.
          if (status != 0) return status;
        }
      }
    }
    return KX_STS_Success;
  }

private:
  const ZG3ImageInfo& info;
  ZG3SynthPlanes& planes;
};

// Returns a packet that the caller must own; makePackets puts it into a unique_ptr at once.
ZG3MetadataPacket* metadataPacket(uint32_t subType, uint32_t image, const std::vector<uint8_t>& body) {
  auto* packet = new ZG3MetadataPacket(ZG3PacketType(ZG3_PACKET_METADATA, subType, 0, image,
                                                     ZG3MetadataPacket::getDefaultMajorVersion(),
                                                     ZG3MetadataPacket::getDefaultMinorVersion()));
  // An empty body still gets one byte of storage, while the length handed over below stays 0.
  auto* bytes = new uint8_t[body.empty() ? 1 : body.size()];
  if (!body.empty()) std::memcpy(bytes, body.data(), body.size());
  // Nothing here frees the array after this call; the packet is left holding it.
  packet->setMetadata(bytes, uint32_t(body.size()));
  return packet;
}

std::vector<uint8_t> georefBody(const ZG3GeorefData& georef) {
  auto stream = emptyMemStream();
  check(georef.write(*stream), "georeference record");
  return streamBytes(*stream);
}

// The packets of one image, in the order a rewriter writes them: header, georeference,
// classical metadata; the planeset comes separately because every planeset follows
// all other packets.
struct ImagePackets {
  std::unique_ptr<ZG3HeaderPacket> header;
  std::vector<std::unique_ptr<ZG3MetadataPacket>> metadata;
  // Null unless the image has a lock password; the lock used by the plane writer is fetched from
  // here.
  std::unique_ptr<ZG3SecurityPacket> security;
  std::vector<std::unique_ptr<ZG3UnknownPacket>> unknown;
  std::unique_ptr<SynthPlanesetPacket> planeset;
  // Remains owned here even after the planeset has been released to the packet database, which
  // reaches it through a plain pointer. The struct must therefore outlive the write.
  std::unique_ptr<ZG3PlaneWriter> planeWriter;
};

// Needs an info whose lock fields, order and style are already set, because the header takes its
// copy here and later changes to the info would not reach it.
ImagePackets makePackets(const ZG3SynthFileImage& entry, uint32_t number, ZG3ImageInfo& info, ZG3SynthPlanes& planes) {
  ImagePackets out;
  // The header owns a copy: the file's info keeps order and style, which the header
  // does not store.
  auto* headerInfo = new ZG3ImageInfo(info);
  // The packet version is worked out from the image information, so the copy has to exist before
  // the packet does.
  out.header = std::make_unique<ZG3HeaderPacket>(ZG3HeaderPacket::getPacketVersion(number, *headerInfo));
  out.header->setImageInfo(headerInfo, true);
  if (entry.georef) out.metadata.emplace_back(metadataPacket(3, number, georefBody(*entry.georef)));
  if (entry.metadata) out.metadata.emplace_back(metadataPacket(1, number, zg3ClassicalMetadataBytes(*entry.metadata)));
  out.planeset = std::make_unique<SynthPlanesetPacket>(
      ZG3PacketType(ZG3_PACKET_PLANESET, ZG3PlanesetPacket::getDefaultSubType(),
                    ZG3PlanesetPacket::getDefaultSubSubType(), number, ZG3PlanesetPacket::getDefaultMajorVersion(),
                    ZG3PlanesetPacket::getDefaultMinorVersion()),
      info, planes);
  if (entry.lockPassword) {
    // The lock is readied (fresh content key, wrapped with the password) by the
    // security packet while the password is the registered one.
    ZorbelSimplePasswordDelegate password(entry.lockPassword->c_str());
    password.registerProvider();
    auto* lock = new KXLockImage;
    lock->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    out.security = std::make_unique<ZG3SecurityPacket>(ZG3PacketType(
        ZG3_PACKET_SECURITY, ZG3SecurityPacket::getDefaultSubType(), ZG3SecurityPacket::getDefaultSubSubType(), number,
        ZG3SecurityPacket::getDefaultMajorVersion(), ZG3SecurityPacket::getDefaultMinorVersion()));
    // On success the security packet owns the lock; on failure it is still ours and must be
    // deleted before throwing.
    if (!out.security->setLock(lock, true)) {
      delete lock;
      throw std::runtime_error("lock cannot be readied");
    }
  }
  for (const std::vector<uint8_t>& body : entry.unknownPackets) {
    // The image number is the only part of the type that varies, so several unknown packets of one
    // image share the same type and differ in their bodies alone.
    auto packet = std::make_unique<ZG3UnknownPacket>(ZG3PacketType(ZG3_PACKET_UNKNOWN, 0, 0, number, 0, 0));
    auto* bytes = new uint8_t[body.empty() ? 1 : body.size()];
    if (!body.empty()) std::memcpy(bytes, body.data(), body.size());
    packet->setRawData(bytes, uint32_t(body.size()));
    out.unknown.push_back(std::move(packet));
  }
  out.planeset->copyPlanes = entry.lockPassword.has_value();
  out.planeset->setOrder(entry.order);
  out.planeset->setStyle(entry.style);
  // Counts present planes only, since absent ones are written as skips and make no plane record.
  out.planeset->setNumPlaneRecords(planes.presentPlanes);
  return out;
}

}  // namespace

ZG3SynthComposite zg3MakeComposite(const ZG3SynthImageSpec& whole, const std::vector<ZG3Grid>& samples,
                                   uint32_t tileWidth, uint32_t tileHeight, uint8_t overviewLevel, double xUL,
                                   double yUL, double pixelSize) {
  // A tile size of zero would keep the loops below from ever advancing.
  if (tileWidth == 0 || tileHeight == 0 || samples.size() != whole.numBands) throw std::invalid_argument("composite");
  // The level must lie in 1..levels: the transform has no low-pass band beyond its last level, and
  // the subtraction of levels further down must not go negative.
  if (overviewLevel == 0 || overviewLevel > whole.wavelet.levels) throw std::invalid_argument("overview level");
  ZG3SynthComposite out;
  for (uint32_t y0 = 0; y0 < whole.height; y0 += tileHeight) {
    for (uint32_t x0 = 0; x0 < whole.width; x0 += tileWidth) {
      ZG3SynthImageSpec spec = whole;
      // The last column and row take what is left: a width of 100 cut by 64 gives tiles of 64 and
      // 36.
      spec.width = std::min(tileWidth, whole.width - x0);
      spec.height = std::min(tileHeight, whole.height - y0);
      // A narrow edge tile may not allow as many levels as the whole image, so its count is capped
      // by its own size.
      spec.wavelet.levels = std::min<uint8_t>(whole.wavelet.levels, ZG3ImageInfo::calcMaxNLev(spec.width, spec.height));
      // The number of origins stored so far is the index of this tile, so tile 0 keeps the seed
      // and tile 2 gets the seed plus 202. The tiles thus do not all share one pseudo-random
      // sequence.
      spec.wavelet.seed = whole.wavelet.seed + 101 * uint32_t(out.origins.size());
      std::vector<ZG3Grid> tile;
      for (const ZG3Grid& band : samples) {
        ZG3Grid g(spec.width, spec.height);
        for (uint32_t y = 0; y < spec.height; ++y) {
          // Tile coordinates are shifted by the tile's origin to read from the whole image.
          for (uint32_t x = 0; x < spec.width; ++x) g.at(x, y) = band.at(x0 + x, y0 + y);
        }
        tile.push_back(std::move(g));
      }
      out.images.push_back(std::make_unique<ZG3SynthImage>(zg3SynthesizeImage(spec, std::move(tile))));
      out.origins.emplace_back(x0, y0);
    }
  }

  // The overview from the whole image's own forward transform.
  const ZG3SynthImage wholeImage = zg3SynthesizeImage(whole, samples);
  ZG3SynthImageSpec overview = whole;
  std::vector<ZG3Grid> low;
  // The expected band at this level is the low-pass band before any correction is subtracted,
  // which is the picture a decoder delivers there.
  for (uint16_t b = 0; b < whole.numBands; ++b) low.push_back(wholeImage.expected(b, overviewLevel));
  overview.width = low[0].width;
  overview.height = low[0].height;
  // Only the levels below the overview remain: with 5 levels and an overview at level 2, at most
  // 3, or fewer if the small size demands it.
  overview.wavelet.levels = std::min<uint8_t>(whole.wavelet.levels - overviewLevel,
                                              ZG3ImageInfo::calcMaxNLev(overview.width, overview.height));
  // The lifting can push low-pass values outside the sample range: the row 255, 255, 0 has the
  // detail 127, and its first sample becomes 255 + 64 = 319. Integer types are clamped so that the
  // overview holds valid samples.
  if (whole.dataType != ZG3_DATATYPE_FLOAT32) {
    const auto [lowest, highest] = zg3SampleRange(whole.dataType);
    for (ZG3Grid& g : low) {
      for (int32_t& v : g.values) v = std::clamp(v, lowest, highest);
    }
  }
  out.images.push_back(std::make_unique<ZG3SynthImage>(zg3SynthesizeImage(overview, std::move(low))));

  // Each level halves the resolution, so pixels of size 2 become 16 at level 3.
  const double overviewPixel = pixelSize * double(1u << overviewLevel);
  for (size_t i = 0; i < out.images.size(); ++i) {
    ZG3SynthFileImage entry;
    // The pointer goes to the heap object behind the unique_ptr, so it stays valid when the
    // composite is moved, but not beyond the composite's life.
    entry.image = out.images[i].get();
    // The overview has no entry in origins, so this flag must be tested before origins[i] is read
    // below.
    const bool isOverview = i + 1 == out.images.size();
    // Low-pass sample i of a level sits on sample 2i of the finer one, so the
    // overview's first pixel sits on the whole image's first pixel.
    const double x = isOverview ? xUL : xUL + out.origins[i].first * pixelSize;
    // Rows run southwards, so y falls: with pixels of size 2, a tile starting at row 64 lies 128
    // below the top.
    const double y = isOverview ? yUL : yUL - out.origins[i].second * pixelSize;
    entry.georef = zg3MakeGeoref(entry.image->spec.width, entry.image->spec.height, x, y,
                                 isOverview ? overviewPixel : pixelSize);
    out.spec.images.push_back(entry);
  }
  out.spec.contents = ZG3SynthContents::Indexed;
  out.spec.overviewImage = uint32_t(out.images.size() - 1);
  return out;
}

void zg3PutOverviewFirst(ZG3SynthComposite& composite) {
  ZG3SynthFileSpec& spec = composite.spec;
  // Also refuses a second call on a tiled composite, since the overview is then image 0 and no
  // longer the last.
  if (spec.overviewImage != spec.images.size() - 1) throw std::invalid_argument("overview is not the last image");
  // Moves the last entry to the front and shifts the others by one: T0, T1, OV becomes OV, T0, T1.
  // Afterwards entry i of the spec no longer matches images[i] of the composite.
  std::rotate(spec.images.begin(), spec.images.end() - 1, spec.images.end());
  spec.overviewImage = 0;
}

std::shared_ptr<ZG3GeorefData> zg3MakeGeoref(uint32_t width, uint32_t height, double xUL, double yUL,
                                             double pixelSize) {
  auto georef = std::make_shared<ZG3GeorefData>();
  // The far corner is the position of the last pixel, width - 1 steps away: 100 pixels of size 2
  // from 500 end at 698. The y resolution is negative because y falls with the rows.
  georef->setGeoData(xUL, yUL, xUL + (double(width) - 1) * pixelSize, yUL - (double(height) - 1) * pixelSize,
                     pixelSize, -pixelSize);
  return georef;
}

std::vector<uint8_t> zg3ClassicalMetadataBytes(const KXIMetadataDatabase& database) {
  auto stream = emptyMemStream();
  KXIMetadataClassicalWriter writer(database, *stream, false);
  check(writer.write(), "classical metadata");
  return streamBytes(*stream);
}

ZG3SynthFile zg3WriteFile(const ZG3SynthFileSpec& spec) {
  if (spec.images.empty()) throw std::invalid_argument("a file holds at least one image");
  if (!spec.version.isKnown()) throw std::invalid_argument("file version");
  // 0xFFFFFFFF is the field's default and passes although it is no image index; other values must
  // name an image of the file.
  if (spec.overviewImage != 0xFFFFFFFF && spec.overviewImage >= spec.images.size())
    throw std::invalid_argument("overview image");

  ZG3SynthFile file;
  for (uint32_t i = 0; i < spec.images.size(); ++i) {
    const ZG3SynthFileImage& entry = spec.images[i];
    if (!entry.image) throw std::invalid_argument("image");
    if ((entry.order != 1 && entry.order != 5) || (entry.style != 0 && entry.style != 2))
      throw std::invalid_argument("planeset order or style without a writer");
    if (entry.keepPlanes > 32) throw std::invalid_argument("planes to keep");
    auto info = entry.crop ? zg3MakeCroppedImageInfo(*entry.image, i, *entry.crop) : entry.image->makeImageInfo(i);
    info->optimizable = entry.optimizable;
    info->planesetOrder = entry.order;
    info->planesetStyle = entry.style;
    // Both fields must be set before makePackets copies the info into the header; the key id size
    // is also passed to the plane writer later. A temporary lock serves only to supply that size.
    if (entry.lockPassword) {
      info->locked = true;
      info->keyIdBytes = KXLockImage().getNumKeyIdBytes();
    }
    if (entry.crop) {
      if (entry.keepPlanes != 32) throw std::invalid_argument("a cropped image keeps every plane");
      file.planes.push_back(zg3EncodeCroppedPlanes(*entry.image, *info));
      file.coefficients.push_back(zg3CroppedCoefficients(*entry.image, *info));
    } else {
      // Planes and coefficients are cut with the same keepPlanes, so the reported coefficients
      // match the planes in the file.
      file.planes.push_back(zg3EncodePlanes(*entry.image, *info, entry.keepPlanes));
      file.coefficients.push_back(zg3TruncatedCoefficients(*entry.image, entry.keepPlanes));
    }
    file.infos.push_back(std::move(info));
  }

  auto out = emptyMemStream();
  std::vector<ImagePackets> images;
  // Must not be merged with the loop above: each planeset packet keeps a reference to
  // file.planes[i], and a later push_back could move that element.
  for (uint32_t i = 0; i < spec.images.size(); ++i)
    images.push_back(makePackets(spec.images[i], i, *file.infos[i], file.planes[i]));

  // An indexed file needs this writer too, but only to make the plane writers; the database then
  // does the writing.
  ZG3FilePacketWriter packetWriter(*out, spec.version, true);
  for (uint32_t i = 0; i < spec.images.size(); ++i) {
    const ZG3SynthFileImage& entry = spec.images[i];
    // The security packet keeps ownership of the lock; an image without one gets a null lock.
    KXLock* lock = images[i].security ? images[i].security->getLock() : nullptr;
    const uint8_t keyIdBytes = file.infos[i]->keyIdBytes;
    images[i].planeWriter.reset(
        packetWriter.createPlaneWriter(entry.order, entry.style, entry.optimizable, keyIdBytes, lock));
    // A packet writer that makes no plane writer for a style that has one: the plane
    // writers' own factory makes the same choice by style.
    if (!images[i].planeWriter)
      images[i].planeWriter =
          ZG3FilePlaneWriter::create(entry.order, entry.style, *out, nullptr, entry.optimizable, keyIdBytes, lock);
    ZG3PlaneWriter* planeWriter = images[i].planeWriter.get();
    if (!planeWriter) throw std::runtime_error("plane writer");
    // Has to happen before either write path starts, or writePlanes returns at once with an error
    // status.
    images[i].planeset->setPlaneWriter(planeWriter);
  }

  if (spec.contents == ZG3SynthContents::Indexed) {
    // The index lists every header as finally written, which only the packet
    // database knows: it writes the whole file, contents first.
    ZG3PacketDB db;
    check(db.initialize(), "packet database");
    db.setVersion(spec.version);
    auto* contents = new ZG3ContentsPacket(ZG3PacketType(ZG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), &db);
    contents->setOverviewImageNumber(spec.overviewImage);
    // From here on the database holds the packet, as it does those released to it below; nothing
    // in this function deletes them.
    db.addProxyByObject(contents);
    for (ImagePackets& image : images) {
      db.addProxyByObject(image.header.release());
      for (auto& packet : image.metadata) db.addProxyByObject(packet.release());
      if (image.security) db.addProxyByObject(image.security.release());
      for (auto& packet : image.unknown) db.addProxyByObject(packet.release());
      db.addProxyByObject(image.planeset.release());
    }
    // Packets were added image by image, so the planeset of image 0 stands before the header of
    // image 1 until this sort.
    check(db.sortForIndexedComposite(), "sorting the packets");
    KXIOStreamWriter<true> writer(*out);
    check(db.write(writer), "packet database write");
  } else {
    check(packetWriter.writeBegin(), "file version");
    // With contents None no contents packet is written, and spec.overviewImage does not get into
    // the file.
    if (spec.contents == ZG3SynthContents::Plain) {
      ZG3ContentsPacket contents(ZG3PacketType(ZG3_PACKET_CONTENTS, 0, 0, 0, 0, 0), nullptr);
      contents.setOverviewImageNumber(spec.overviewImage);
      check(packetWriter.writeContentsPacket(contents), "contents packet");
    }
    for (ImagePackets& image : images) {
      check(packetWriter.writeHeaderPacket(*image.header), "header packet");
      for (auto& packet : image.metadata) check(packetWriter.writeMetadataPacket(*packet), "metadata packet");
      if (image.security) check(packetWriter.writeSecurityPacket(*image.security), "security packet");
      for (auto& packet : image.unknown) check(packetWriter.writeUnknownPacket(*packet), "unknown packet");
    }
    // A loop of its own puts all planesets last: two images give header 0, header 1, planeset 0,
    // planeset 1, with the other packets behind their own header.
    for (ImagePackets& image : images) check(packetWriter.writePlanesetPacket(*image.planeset), "planeset packet");
    check(packetWriter.writeEnd(), "file end");
  }
  file.bytes = streamBytes(*out);
  return file;
}

ZG3SynthFile zg3WriteFile(const ZG3SynthFileSpec& spec, const std::string& path) {
  ZG3SynthFile file = zg3WriteFile(spec);
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
  // Closing before the test flushes the buffer, so an error that shows only then, such as a full
  // disk, is still caught.
  stream.close();
  if (!stream) throw std::runtime_error("cannot write " + path);
  return file;
}

}  // namespace kxt
