// The rewriter of whole ZG4 files (single images, composites, composites with an
// overview image): a new packet database mirrors the source's packets, each replaced by
// an invoker that runs its image's optimizer tool when the database is written and
// produces only the packet's body; the database writes the headers, orders a
// composite's packets and makes a new contents packet. An image that gains classical
// metadata gains an invoker for its new packet.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geoCoord.h"
#include "image/kxi_referenceCountedObject.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "zg3/zg3_list.h"
#include "zg3/zg3_packetDB.h"
#include "zorbel/writers/ZG3Optimizer.h"
#include "zorbel/writers/zg3_packetWriter.h"

namespace Kestrimond {

class KXIImageStage;
class KXIInterruptDelegate;
class KXIMaskSource;
class KXIProgressDelegate;
class ZG3OptimizerTool;
class ZG4Optimizer;
class ZorbelImageReader;

class ZG4OptimizerParams : public ZG3RewriteParams {
public:
  static unsigned char getDefaultOverviewLevel() { return 4; }

  KX_STATUS setOverviewLevel(unsigned char v) { overviewLevel = v; return 0; }
  unsigned char getOverviewLevel() const { return overviewLevel; }
  // 3 for a negative value.
  KX_STATUS setOverviewCompressionRatio(double r);
  double getOverviewCompressionRatio() const { return overviewRatio; }
  KX_STATUS setOverviewMinArea(double a);
  double getOverviewMinArea() const { return overviewMinArea; }

  void init(const KXIImageStage* s, unsigned short maxSubblock);

  // With alphaApart on an image with alpha, the target goes to band groups instead.
  KX_STATUS setTargetFilesize(long long size, bool alphaApart);
  long long getTargetFilesize() const { return targetFilesize; }
  KX_STATUS setROITargetFilesize(long long size, bool alphaApart);
  long long getROITargetFilesize() const { return roiTargetFilesize; }
  // 50730 for more groups than bands, 50731 for a band mapped to no group; a failure
  // keeps the groups set before.
  KX_STATUS setTargetBandGroupSizes(unsigned short n, const unsigned short* bandToGroup, const long long* sizes);
  KX_STATUS setROITargetBandGroupSizes(unsigned short n, const unsigned short* bandToGroup, const long long* sizes);
  unsigned short getNumBandGroups() const { return numGroups; }
  const unsigned short* getBandGroupMap() const { return groupMap.get(); }
  const long long* getBandGroupSizes() const { return groupSizes.get(); }
  unsigned short getROINumBandGroups() const { return roiNumGroups; }
  const unsigned short* getROIBandGroupMap() const { return roiGroupMap.get(); }
  const long long* getROIBandGroupSizes() const { return roiGroupSizes.get(); }
  unsigned short getNumBands() const { return numBands; }
  bool getHasAlpha() const { return hasAlpha; }

  KX_STATUS setCompressionOptions(ZG3CompressionOptions& o) const;
  KX_STATUS setROIOptions(ZG3CompressionOptions& o, const KXIImageStage& stage) const;

private:
  KX_STATUS setGroups(unsigned short n, const unsigned short* map, const long long* sizes, bool splitLastBand,
                      unsigned short& count, std::unique_ptr<unsigned short[]>& outMap,
                      std::unique_ptr<long long[]>& outSizes);

  long long targetFilesize = 0;
  bool hasAlpha = true;
  unsigned short numBands = 0;
  unsigned short numGroups = 0;
  std::unique_ptr<unsigned short[]> groupMap;
  std::unique_ptr<long long[]> groupSizes;
  long long roiTargetFilesize = 0;
  unsigned short roiNumGroups = 0;
  std::unique_ptr<unsigned short[]> roiGroupMap;
  std::unique_ptr<long long[]> roiGroupSizes;
  unsigned char overviewLevel = 4;
  double overviewRatio = 0.0;
  double overviewMinArea = 16384.0;
};

class ZG4WriterParams : public ZG4OptimizerParams {
public:
  struct QuantizationParams {
    float minimum, maximum, third, step;
    QuantizationParams();
  };

  ~ZG4WriterParams() override;
  KX_STATUS init(const KXIImageStage* s, const QuantizationParams* q);
  KX_STATUS setZoomLevels(unsigned char n);
  unsigned char getZoomLevels() const { return zoomLevels; }
  unsigned char getDefaultZoomLevels() const { return defaultZoomLevels; }
  unsigned char getMaxZoomLevels() const { return maxZoomLevels; }
  static unsigned char getDefaultZoomLevels(uint32_t w, uint32_t h) { return ZG3WriterParams::getDefaultZoomLevels(w, h); }
  static unsigned char getMaxZoomLevels(uint32_t w, uint32_t h) { return ZG3WriterParams::getMaxZoomLevels(w, h); }
  static unsigned char getZoomLevelsForIcon(uint32_t w, uint32_t h, uint32_t icon) {
    return ZG3WriterParams::getZoomLevelsForIcon(w, h, icon);
  }
  // Once only: a second call gives 8 and changes nothing.
  KX_STATUS setUseYIQ(bool on);
  const bool* getUseYIQ() const { return useYIQ.get(); }
  void setGenerateStats(bool on) { generateStats = on; }
  bool getGenerateStats() const { return generateStats; }
  static bool getDefaultGenerateStats() { return false; }
  void setGenerateDynamicRange(unsigned int f) { generateDynamicRange = (f & 1) ? f : 0; }
  unsigned int getGenerateDynamicRange() const { return generateDynamicRange; }
  static unsigned int getDefaultGenerateDynamicRange() { return 0; }
  const QuantizationParams* getQuantizationParams() const { return quantization.get(); }
  KX_STATUS getDynamicRange(const KXIImageStage& s, int& min, int& max) const;

private:
  std::unique_ptr<QuantizationParams[]> quantization;
  unsigned char zoomLevels = 0, defaultZoomLevels = 0, maxZoomLevels = 0;
  std::unique_ptr<bool> useYIQ;
  bool generateStats = false;
  unsigned int generateDynamicRange = 0;
};

class ShiftedMaskZG4 : public ShiftedMask {
public:
  static ShiftedMaskZG4* create();
};

struct MetadataDelegatePool : zg3rewrite::DelegatePool {};

// Builds and owns one image's tool for the invokers of that image; the budget manager
// also sets the image's size targets and moves the progress.
class ZG3OptimizerToolManager : public KXIReferenceCountedObject {
public:
  struct Shared {
    double remaining = 0;
    double total = 0;
    double regionTotal = 0;
  };

  ZG3OptimizerToolManager(ZG4Optimizer& optimizer, bool budget, const ZG3ImagePlacement& place, Shared& shared,
                          TiledProgressDelegate* progress);
  // The tool, built on first use with the stream position of that moment; null (and the
  // status kept) when it cannot be built.
  ZG3OptimizerTool* tool(long long position);
  // This image's area of the region of interest.
  void setRegionArea(double a) { regionArea = a; }
  KX_STATUS getStatus() const { return status; }

protected:
  ~ZG3OptimizerToolManager() override;

private:
  ZG4Optimizer& optimizer;
  std::unique_ptr<ZG3OptimizerTool> theTool;
  KX_STATUS status = 0;
  TiledProgressDelegate* progress;
  bool budget;
  ZG3ImagePlacement place;
  Shared& shared;
  double regionArea = 0;
  MetadataDelegatePool pool;
};

// A packet of the new database whose body its image's tool writes.
class OptimizerInvoker : public ZG3Packet {
public:
  OptimizerInvoker(const ZG3PacketType& type, ZG3OptimizerToolManager* manager, KXIOStreamInf* tempStream);
  ~OptimizerInvoker() override;

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  ZG3OptimizerToolManager* manager;
  KXIOStreamInf* tempStream;
};

// Writes packet bodies only: the database around it writes the headers.
class DataOnlyPacketWriter : public ZG3FilePacketWriter {
public:
  DataOnlyPacketWriter(KXIOStreamInf& stream, const ZG3Version& version) : ZG3FilePacketWriter(stream, version, false), out(stream) {}
  KX_STATUS writeUnknownPacket(ZG3UnknownPacket& packet) override;
  KX_STATUS writeHeaderPacket(ZG3HeaderPacket& packet) override;
  KX_STATUS writeSecurityPacket(ZG3SecurityPacket& packet) override;
  KX_STATUS writeMetadataPacket(ZG3MetadataPacket& packet) override;
  KX_STATUS writePlanesetPacket(ZG3PlanesetPacket& packet) override;
  KX_STATUS writeZG2Packet(ZG3ZG2Packet& packet) override;
  KX_STATUS writeContentsPacket(ZG3ContentsPacket& packet) override;

private:
  KXIOStreamWriter<true> out;
};

class ZG4Optimizer : public ZG3Rewriter {
public:
  explicit ZG4Optimizer(const KXFileSpec& input) : ZG3Rewriter(input) {}

  KX_STATUS initialize();
  KX_STATUS execute(const KXFileSpec& output);
  // Onto an open, seekable stream the caller keeps; on failure the stream holds a
  // partial file.
  KX_STATUS execute(KXIOStreamInf& out);

  ZG4OptimizerParams& params() { return m_params; }
  KX_STATUS setProps(ZG3OptimizerTool& tool);

private:
  ZG4OptimizerParams m_params;
};

// The parts of scene that the reader's image index covers (-1: the overview image).
bool getReaderScene(ZG4Optimizer* o, unsigned int index, const KXIScene& scene, KXIScene& mosaicPart,
                    KXIScene& imagePart);

}  // namespace Kestrimond
