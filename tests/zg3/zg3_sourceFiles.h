// One-image ZG3/ZG4 files with real coded planes for the source and tool tests: a
// synthesised image coded by the production encoder, written through the packet
// database with the production plane writers in any order and style.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_containerFiles.h"
#include "zg3/zg3_packets.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"

namespace kxt {

// A container over its own copy of the bytes, initialised (status holds the result).
struct OpenFile {
  explicit OpenFile(const std::vector<uint8_t>& bytes) : stream(memStream(bytes)), container(*stream, false) {
    stream->close();
    status = container.initialize();
  }
  std::unique_ptr<Kestrimond::KXIODynamicMemStream> stream;
  Kestrimond::ZG3FileSimpleContainer container;
  Kestrimond::KX_STATUS status;
};

// Drives its plane writer over the synthesised planes in planeset order.
class SynthPlanesetPacket : public Kestrimond::ZG3PlanesetPacket {
public:
  SynthPlanesetPacket(const Kestrimond::ZG3PacketType& type, const Kestrimond::ZG3ImageInfo& info,
                      ZG3SynthPlanes& planes)
      : ZG3PlanesetPacket(type), info(info), planes(planes) {}

  Kestrimond::KX_STATUS writePlanes(int64_t) override {
    using namespace Kestrimond;
    Kestrimond::ZG3PlaneWriter& writer = *getPlaneWriter();
    for (const auto& [subband, subblock] : zg3SubblockOrder(info, writer.getOrder())) {
      auto& records = planes.at(subband, subblock);
      for (uint16_t band = 0; band < info.numBands; ++band) {
        for (uint8_t plane = 0; plane < 32; ++plane) {
          ZG3PlaneData& record = records[32u * band + plane];
          const KX_STATUS status = record.isPresent()
                                       ? writer.writePlane(ZG3PlaneDesc(subband, subblock, band, plane), record)
                                       : writer.writeSkippedPlane();
          if (status) return status;
        }
      }
    }
    return 0;
  }

private:
  const Kestrimond::ZG3ImageInfo& info;
  ZG3SynthPlanes& planes;
};

struct SourceFile {
  std::vector<uint8_t> bytes;
  std::unique_ptr<Kestrimond::ZG3ImageInfo> info;
  ZG3SynthPlanes planes;
};

// The bytes of a one-image file of the planes in the given order and style (0
// interleaved, 2 data-first); extra, when given, goes into the file before the planeset
// (the database takes it over). Empty when the planes cannot be written.
inline std::vector<uint8_t> writeSourceFile(const Kestrimond::ZG3ImageInfo& info, ZG3SynthPlanes& planes,
                                            uint32_t order, uint32_t style, Kestrimond::ZG3Packet* extra = nullptr) {
  using namespace Kestrimond;
  auto out = emptyMemStream();
  auto planeWriter = ZG3FilePlaneWriter::create(order, style, *out, nullptr, false, 0, nullptr);
  if (!planeWriter) {
    delete extra;
    return {};
  }
  {
    ZG3PacketDB db;
    auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(0, info));
    header->setImageInfo(new ZG3ImageInfo(info), true);
    db.addProxyByObject(header);
    if (extra) db.addProxyByObject(extra);
    auto* planeset = new SynthPlanesetPacket(ZG3PacketType(4, 0, 0, 0, 0, 1), info, planes);
    planeset->setOrder(order);
    planeset->setStyle(style);
    planeset->setPlaneWriter(planeWriter.get());
    db.addProxyByObject(planeset);
    KXIOStreamWriter<true> writer(*out);
    if (db.write(writer) != 0) return {};
  }
  return streamBytes(*out);
}

// Image 0 of the described images, its planes in the given order and style (0 interleaved, 2
// data-first), with a georeference record when asked (georefBody, when not empty, is
// the record's body).
inline SourceFile makeSourceFile(const ZG3SynthImageSpec& spec, uint32_t order, uint32_t style, bool georef,
                                 uint32_t seed = 7, const std::vector<uint8_t>& georefBody = {}) {
  using namespace Kestrimond;
  SourceFile file;
  const ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, seed));
  file.info = image.makeImageInfo(0);
  file.planes = zg3EncodePlanes(image, *file.info);
  ZG3Packet* extra = nullptr;
  if (georef)
    extra = makeMetadataPacket(3, 0,
                               georefBody.empty()
                                   ? georefBytes(500, 900, 500 + spec.width * 2.0, 900 - spec.height * 2.0, 2.0)
                                   : georefBody);
  file.bytes = writeSourceFile(*file.info, file.planes, order, style, extra);
  return file;
}

}  // namespace kxt
