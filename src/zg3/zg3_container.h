// A ZG3/ZG4 file opened as a packet container: the stream, the packet database, the
// list of images and the metadata reader. Every query of the packet database runs inside
// the container's critical section, because packets load lazily through the one stream.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_ioStreamInf.h"
#include "support/kx_utilCriticalSection.h"
#include "zg3/zg3_georef.h"
#include "zg3/zg3_list.h"
#include "zg3/zg3_packetDB.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3Container;
class ZG3MetadataSupport;

// Read-only questions about a container's metadata packets.
class ZG3MetadataReader {
public:
  ZG3MetadataReader();
  ~ZG3MetadataReader();
  ZG3MetadataReader(const ZG3MetadataReader&) = delete;
  ZG3MetadataReader& operator=(const ZG3MetadataReader&) = delete;

  KX_STATUS initialize(ZG3Container* container);
  const ZG3List<ZG3MetadataDesc>& getList() const;
  bool lookup(const ZG3MetadataDesc& desc) const;
  KX_STATUS extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out) const;
  KX_STATUS extractGeorefData(uint32_t imageNumber, bool& found, ZG3GeorefData& out, ZG3ColorSpace colorSpace) const;
  KX_STATUS getGeoBounds(double& xUL, double& yUL, double& xLR, double& yLR, double& xRes, double& yRes) const;
  KX_STATUS getFileOffset(const ZG3MetadataDesc& desc, int64_t& offset, int64_t& length) const;

private:
  ZG3Container* container = nullptr;
  std::unique_ptr<ZG3MetadataSupport> support;
};

class ZG3Container {
public:
  ZG3Container();
  virtual ~ZG3Container();
  ZG3Container(const ZG3Container&) = delete;
  ZG3Container& operator=(const ZG3Container&) = delete;

  virtual KX_STATUS initialize();
  virtual const char* getSourceName() const = 0;

  const ZG3List<ZG3ImageDesc>* getImageList() const { return imageList.get(); }
  const ZG3MetadataReader* getMetadataReader() const { return metadataReader.get(); }
  int32_t getOverviewImageNumber() const { return overviewImageNumber; }
  bool hasOverviewImage() const { return overviewImageNumber != -1; }
  bool isMosaic() const { return imageList && imageList->size() > 1; }
  bool hasZG2Data() const;
  KX_STATUS getImageDesc(uint32_t imageNumber, ZG3ImageDesc& out) const;
  ZG3PacketDB* db_getDatabase() const { return database.get(); }
  ZG3Version getSourceVersion() const { return database ? database->getVersion() : ZG3Version(); }

  KX_STATUS db_findSinglePacket(const ZG3PacketType& pattern, ZG3Packet*& out) const;
  KX_STATUS db_findMultiplePackets(const ZG3PacketType& pattern, ZG3List<ZG3Packet*>& out) const;
  KX_STATUS db_findMultipleProxies(const ZG3PacketType& pattern, ZG3List<DBObjectProxy*>& out) const;
  // A new database holding copies of this one's entries, owned by the caller.
  KX_STATUS db_copyDatabase(ZG3PacketDB*& out) const;

  virtual KX_STATUS openStream() = 0;
  virtual KX_STATUS closeStream() = 0;

protected:
  virtual KX_STATUS initializeLoadImage() = 0;
  KX_STATUS initContents();

  std::unique_ptr<ZG3PacketDB> database;
  bool initialized = false;
  std::unique_ptr<ZG3List<ZG3ImageDesc>> imageList;
  bool ownsList = false;
  std::unique_ptr<KXUtilCriticalSection> criticalSection;
  std::unique_ptr<ZG3MetadataReader> metadataReader;
  int32_t overviewImageNumber = -1;
};

// The container over one borrowed stream; readers of plane data work on clones.
class ZG3FileSimpleContainer : public ZG3Container {
public:
  ZG3FileSimpleContainer(KXIOStreamInf& stream, bool keepOpen);
  ~ZG3FileSimpleContainer() override;

  KX_STATUS initialize() override;
  const char* getSourceName() const override { return stream->getID(); }

  KX_STATUS openStream() override;
  KX_STATUS closeStream() override;
  // A new stream over the same source, owned by the caller; null on failure.
  KXIOStreamInf* cloneStream() const;
  // Whether closeStream leaves the stream open; plane readers follow the same setting.
  bool getKeepOpen() const { return keepOpen; }
  // A window onto the embedded ZG2 file of the image, owned by the caller.
  KX_STATUS createZG2DataStream(uint32_t imageNumber, KXIOStreamInf*& out);

protected:
  KX_STATUS initializeLoadImage() override;

private:
  KXIOStreamInf* stream;
  bool keepOpen;
};

}  // namespace Kestrimond
