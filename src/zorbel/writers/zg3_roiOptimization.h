// Region-of-interest rewriting: two complete optimisations of one image run side by
// side, one with the image's settings (the background) and one with the region's; the
// planes each would write for a subblock are captured, and every subblock is written
// from the region's result (values scaled by the region's weight), from the
// background's, or, where the region covers it only partly, from both merged
// coefficient by coefficient and coded again.
#pragma once

#include <cstdint>
#include <memory>

#include "zorbel/writers/zg3_optimizationDriver.h"
#include "zorbel/writers/zg3_planeWriter.h"

namespace Kestrimond {

class ZG3OptAlgROI : public ZG3OptAlg {
public:
  // Collects the planes one algorithm writes for one subblock, moving their buffers in.
  class ROIPlaneWriter : public ZG3PlaneWriter {
  public:
    ROIPlaneWriter(uint32_t order, uint32_t style, uint8_t major, uint8_t minor, ZG3PlaneData* planes,
                   uint64_t capacity)
        : ZG3PlaneWriter(order, style, major, minor),
          planes(planes),
          capacity(capacity) {}
    KX_STATUS writeBegin() override { return KX_STS_Success; }
    KX_STATUS writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& data) override;
    KX_STATUS writeSkippedPlane() override;
    KX_STATUS writeSkippedPlanes(unsigned long long count) override;
    KX_STATUS writeEnd() override { return KX_STS_Success; }

    void reset() {
      next = 0;
      wroteAny = false;
    }
    bool getWroteAny() const { return wroteAny; }

  private:
    ZG3PlaneData* planes;
    uint64_t capacity;
    uint64_t next = 0;
    bool wroteAny = false;
  };

  ZG3OptAlgROI() : ZG3OptAlg(2) {}
  ~ZG3OptAlgROI() override;

  // 2012 when anything cannot be made.
  KX_STATUS init(ZG3OptimizationDriver* driver, ZG3OptimizationDriver* roiDriver, ZG3PlaneWriter* writer,
                 const ZG3PlaneStoreClient* client);

  KX_STATUS processSubblock(const ZG3PlaneDesc& desc, ZG3PlaneData* planes, uint16_t numBands,
                            bool needsRecoding) override;
  ZG3OptVisitor* createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                    ZG3StatusDelegate& status) override;
  void adjustTargetFilesize(int64_t bytes) override;
  void useTargetFilesizeAdjustment(bool on) override;
  void setIsClientOpt(bool on) override;
  // Components never reach this algorithm: 1.
  KX_STATUS processComponent(OptComponent* component) override;
  bool subblockNeedsDecryption(const ZG3PlaneDesc& desc, bool needsRecoding) const override;

  ZG3OptAlg* getBackgroundAlgorithm() const { return background.get(); }
  ZG3OptAlg* getROIAlgorithm() const { return roi.get(); }

private:
  KX_STATUS mergeSubblock(const ZG3PlaneDesc& desc, uint16_t numBands);

  std::unique_ptr<ZG3OptAlg> background;
  std::unique_ptr<ZG3OptAlg> roi;
  bool secondPass = false;
  bool backgroundLossless = false;
  bool roiLossless = false;
  uint16_t bands = 0;
  std::unique_ptr<ZG3PlaneData[]> workingPlanes;
  std::unique_ptr<ZG3PlaneData[]> backgroundPlanes;
  std::unique_ptr<ZG3PlaneData[]> roiPlanes;
  std::unique_ptr<ROIPlaneWriter> backgroundWriter;
  std::unique_ptr<ROIPlaneWriter> roiWriter;
};

}  // namespace Kestrimond
