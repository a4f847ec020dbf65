// Two-image ZG3/ZG4 files made through the packet database for the container tests:
// contents packet with index, header packets, a georeference record, a classical
// metadata packet and minimal planeset bodies.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_georef.h"
#include "zg3/zg3_packets.h"
#include "zorbel/writers/zg3_planeWriter.h"

namespace kxt {

// Writes the fixed start of a planeset body (order, style, a zero record count) and
// nothing else: enough for a container that does not decode.
class EmptyPlaneWriter : public Kestrimond::ZG3PlaneWriter {
public:
  explicit EmptyPlaneWriter(Kestrimond::KXIOStreamInf& stream) : ZG3PlaneWriter(5, 0, 0, 1), stream(stream) {}
  Kestrimond::KX_STATUS writeBegin() override {
    const uint8_t bytes[10] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return stream.write(bytes, 10) == 10 ? 0 : 2002;
  }
  Kestrimond::KX_STATUS writePlane(const Kestrimond::ZG3PlaneDesc&, Kestrimond::ZG3PlaneData&) override { return 0; }
  Kestrimond::KX_STATUS writeSkippedPlane() override { return 0; }
  Kestrimond::KX_STATUS writeSkippedPlanes(unsigned long long) override { return 0; }
  Kestrimond::KX_STATUS writeEnd() override { return 0; }
  Kestrimond::KXIOStreamInf& stream;
};

class EmptyPlanesetPacket : public Kestrimond::ZG3PlanesetPacket {
public:
  using ZG3PlanesetPacket::ZG3PlanesetPacket;
  Kestrimond::KX_STATUS writePlanes(int64_t) override { return 0; }
};

inline Kestrimond::ZG3ImageInfo* makeImageInfo(uint32_t number, int32_t width, uint32_t height) {
  auto* info = new Kestrimond::ZG3ImageInfo();
  info->imageNumber = number;
  info->width = width;
  info->height = height;
  info->numLevels = 2;
  info->numBands = 1;
  info->numBitplanes = 32;
  info->subblockSize = 64;
  info->dataType = Kestrimond::ZG3_DATATYPE_UINT8;
  info->rangeMax = 255;
  info->colorSpace = info->codingColorSpace = 1;
  info->colorTransform = 1;
  return info;
}

inline std::vector<uint8_t> georefBytes(double xUL, double yUL, double xLR, double yLR, double res) {
  Kestrimond::ZG3GeorefData georef;
  georef.setGeoData(xUL, yUL, xLR, yLR, res, -res);
  auto stream = emptyMemStream();
  georef.write(*stream);
  return streamBytes(*stream);
}

inline Kestrimond::ZG3MetadataPacket* makeMetadataPacket(uint32_t subType, uint32_t image,
                                                         const std::vector<uint8_t>& body) {
  auto* packet = new Kestrimond::ZG3MetadataPacket(Kestrimond::ZG3PacketType(2, subType, 0, image, 0, 0));
  auto* bytes = new uint8_t[body.size() ? body.size() : 1];
  if (!body.empty()) std::memcpy(bytes, body.data(), body.size());
  packet->setMetadata(bytes, uint32_t(body.size()));
  return packet;
}

struct TwoImageFile {
  std::vector<uint8_t> bytes;
};

// Images 0 (100 x 80) and 1 (60 x 40); image 0 has a georeference record and both
// have classical metadata when `withRecords` is set; overview image 1. Entries are
// added out of order and sorted the way a rewriter sorts them.
inline std::vector<uint8_t> makeTwoImageFile(bool withRecords = false) {
  using namespace Kestrimond;
  auto out = emptyMemStream();
  std::vector<std::unique_ptr<EmptyPlaneWriter>> planeWriters;
  {
    ZG3PacketDB db;
    for (uint32_t image : {0u, 1u}) {
      auto* planes = new EmptyPlanesetPacket(ZG3PacketType(4, 0, 0, image, 0, 1));
      planeWriters.emplace_back(new EmptyPlaneWriter(*out));
      planes->setPlaneWriter(planeWriters.back().get());
      db.addProxyByObject(planes);
    }
    db.addProxyByObject(makeMetadataPacket(3, 0, georefBytes(0, 100, 50, 0, 1.0)));
    if (withRecords) {
      db.addProxyByObject(makeMetadataPacket(1, 1, {'o', 'n', 'e'}));
      db.addProxyByObject(makeMetadataPacket(1, 0, {'z', 'e', 'r', 'o'}));
    }
    for (uint32_t image : {1u, 0u}) {
      ZG3ImageInfo* info = image ? makeImageInfo(1, 60, 40) : makeImageInfo(0, 100, 80);
      auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(image, *info));
      header->setImageInfo(info, true);
      db.addProxyByObject(header);
    }
    auto* contents = new ZG3ContentsPacket(ZG3PacketType(6, 0, 0, 0, 1, 0), &db);
    contents->setOverviewImageNumber(1);
    db.addProxyByObject(contents);
    db.sortForIndexedComposite();
    KXIOStreamWriter<true> writer(*out);
    if (db.write(writer) != 0) return {};
  }
  return streamBytes(*out);
}

}  // namespace kxt
