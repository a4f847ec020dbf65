// Editing tool over a ZG3/ZG4 container: its own copy of the packet database, queued
// metadata changes, dynamic-range changes of header packets, and the changed database
// written whole to a stream. The container stays untouched and must outlive the tool.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_ioStreamInf.h"
#include "zg3/zg3_list.h"
#include "zg3/zg3_metadataEdit.h"
#include "zg3/zg3_packetDB.h"
#include "zg3/zg3_tool.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3Container;
class ZG3HeaderPacket;

class ZG3MetadataTool : public ZG3Tool {
public:
  ZG3MetadataTool();
  virtual ~ZG3MetadataTool();
  ZG3MetadataTool(const ZG3MetadataTool&) = delete;
  ZG3MetadataTool& operator=(const ZG3MetadataTool&) = delete;

  // Copies the container's database and starts from all of its metadata packets.
  KX_STATUS initialize(ZG3Container& container);

  // The descriptors the written file will hold.
  const ZG3List<ZG3MetadataDesc>& getList() const;
  bool lookup(const ZG3MetadataDesc& desc) const;

  KX_STATUS add(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& adder);
  KX_STATUS remove(const ZG3MetadataDesc& desc);
  KX_STATUS modify(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& modifier);
  // The body of the source file's packet.
  KX_STATUS extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out);

  // Runs the pending changes on the tool's database and writes it (version and every
  // packet) to out. Delegates must live until it returns.
  KX_STATUS execute(KXIOStreamInf& out);

  // The full range of the image's sample type, or the given one, in its header packet.
  KX_STATUS removeDynamicRange(uint32_t imageNumber);
  KX_STATUS setDynamicRange(uint32_t imageNumber, int32_t rangeMin, int32_t rangeMax);

  // Where the body of a listed descriptor's packet lies in the source file; 1 for an
  // unlisted descriptor or a packet not on disk.
  KX_STATUS getFileOffset(const ZG3MetadataDesc& desc, int64_t& offset, int64_t& length);

  ZG3PacketDB* getDatabase() const { return database.get(); }

private:
  // The header packet of the image in the tool's database, with the container's stream
  // open while it loads.
  KX_STATUS findHeaderPacket(uint32_t imageNumber, ZG3HeaderPacket*& out);

  ZG3Container* container = nullptr;
  std::unique_ptr<ZG3PacketDB> database;
  std::unique_ptr<ZG3MetadataSupport> support;
};

}  // namespace Kestrimond
