// The per-image engine of the ZG3/ZG4 rewriters: writes one image of an open file as
// header, metadata (copied, or added, modified, removed as asked), security, unknown
// and planeset packets through a packet writer, the planes coming from the
// optimization algorithm over the source planes. Nothing asked for changes nothing:
// packets and planes go out as stored.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geomRect.h"
#include "image/kxi_pixel.h"
#include "support/kx_ioStreamInf.h"
#include "zg3/zg3_georef.h"
#include "zg3/zg3_metadataEdit.h"
#include "zg3/zg3_packets.h"
#include "zorbel/writers/zg3_compressionOptions.h"

namespace Kestrimond {

class KXIGeoCoord;
class KXIMaskSource;
class KXIProgressDelegate;
class KXIInterruptDelegate;
class ZG3FileSimpleContainer;
class ZG3FileSimpleImageSource;
class ZG3FileSimplePlaneSource;
class ZG3FilePlaneStoreClient;
class ZG3PacketWriter;
class ZG3PlaneStoreClient;
class ZG3PlaneWriter;

// Pixel (column, row, 1) to geo (X, Y, 1); inverted, geo to pixel.
void geoToMatrix(const KXIGeoCoord& g, double m[3][3], bool invert);

// The planeset packet whose planes the optimization visitor produces while it is
// written.
class ZG3OptimizerPlanesetPacket : public ZG3PlanesetPacket {
public:
  ZG3OptimizerPlanesetPacket(const ZG3PacketType& type, ZG3OptVisitor* visitor);
  ~ZG3OptimizerPlanesetPacket() override;
  KX_STATUS writePlanes(int64_t position) override;

private:
  std::unique_ptr<ZG3OptVisitor> visitor;
};

// Writes a georeference record as a metadata body.
class GeorefMDDelegate : public ZG3MetadataAdderDelegate {
public:
  explicit GeorefMDDelegate(const ZG3GeorefData& data) : data(data) {}
  KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& out) override;

private:
  ZG3GeorefData data;
};

class ZG3OptimizerTool : public ZG3CompressionOptions {
public:
  ZG3OptimizerTool();
  ~ZG3OptimizerTool() override;

  // Binds the tool to one ZG3 or ZG4 image of the container (2009 for another kind).
  KX_STATUS initialize(ZG3FileSimpleContainer& container, unsigned int image, KXIProgressDelegate* progress,
                       KXIInterruptDelegate* interrupt);
  // The image as a packet sequence on out, the file's version first when asked.
  KX_STATUS execute(KXIOStreamInf& out, bool writeVersion);
  KX_STATUS execute(ZG3PacketWriter& writer);
  // The steps of execute, for writers that place the packets themselves.
  KX_STATUS execute_header(ZG3PacketWriter& writer);
  KX_STATUS execute_metadata(const ZG3MetadataDesc& desc, ZG3PacketWriter& writer);
  KX_STATUS execute_planeset(ZG3PacketWriter& writer);

  KX_STATUS setRemoveLevels(unsigned char n);
  KX_STATUS setCropSupport(const KXIGeomRect<int, true>& rect, unsigned char level);
  KX_STATUS setCropMask(KXIMaskSource& mask, unsigned char level);
  // Geo coordinates of from are carried through pixels to those of to.
  void setGeoCoordTransform(const KXIGeoCoord& from, const KXIGeoCoord& to);

  // The no-data and background pixels the georeference record takes (null: none),
  // when edited transparency replaces the record's.
  void setGeorefPixels(std::unique_ptr<KXIPixel> noData, std::unique_ptr<KXIPixel> background);

  KX_STATUS removeMetadata(const ZG3MetadataDesc& desc);
  KX_STATUS addMetadata(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& delegate);
  KX_STATUS modifyMetadata(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& delegate);
  KX_STATUS extractMetadata(const ZG3MetadataDesc& desc, KXIOStreamInf& out);
  bool lookupMetadata(const ZG3MetadataDesc& desc) const;

  const ZG3ImageInfo* getOldImageInfo() const;
  unsigned short getMaxSubblockSize() const override;
  void getNewSupport(KXIGeomRect<int, true>& rect, unsigned char& level) const;
  ZG3Version getOutputVersion() const;
  bool setTempStream(KXIOStreamInf* s);
  void useTargetFilesizeAdjustment(bool on) { targetAdjustment = on; }

  unsigned int getImageNumber() const { return imageNumber; }
  bool isGeometryChanged() const { return geometryChanged; }
  const double (*getTransformMatrix() const)[3] { return matrix; }
  const ZG3GeorefData* getGeorefCopy() const { return georef.get(); }
  ZG3FileSimpleImageSource* getImageSource() const { return imageSource.get(); }

private:
  KX_STATUS initOptAlg(ZG3PacketWriter& writer);
  void adjustGeoForCropScale();
  KX_STATUS writeUnknownPackets(ZG3PacketWriter& writer);

  ZG3FileSimpleContainer* container = nullptr;
  unsigned int imageNumber = 0;
  std::unique_ptr<ZG3FileSimpleImageSource> imageSource;
  std::unique_ptr<ZG3FileSimplePlaneSource> planeSource;
  bool geometryChanged = false;
  double matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  KXIOStreamInf* tempStream = nullptr;
  std::unique_ptr<ZG3MetadataSupport> metadataSupport;
  std::unique_ptr<ZG3GeorefData> georef;
  std::unique_ptr<ZG3PlaneWriter> planeWriter;
  std::unique_ptr<ZG3FilePlaneStoreClient> fileClient;
  // Serves subblocks of the new size when it differs from the source's.
  std::unique_ptr<ZG3PlaneStoreClient> resubblockClient;
  ZG3PlaneStoreClient* storeClient = nullptr;
  std::unique_ptr<ZG3OptAlg> algorithm;
  bool targetAdjustment = true;
  bool georefPixelsChanged = false;
  std::unique_ptr<KXIPixel> georefNoData;
  std::unique_ptr<KXIPixel> georefBackground;
};

}  // namespace Kestrimond
