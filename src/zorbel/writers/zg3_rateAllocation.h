// Rate allocation: fitting the planes of an image into a byte budget by truncating its
// components at the best distortion-per-byte slopes. Every stored plane carries an
// estimate of the distortion it removes; consecutive planes of a component form groups
// of falling slope, and groups are taken, largest slope first, while the budget lasts.
// Planes are never coded again here, only left out.
//
// - ZG3OptAlgOnePass holds every component in memory and allocates exactly, group by
//   group, before writing anything.
// - ZG3OptAlgTwoPass measures in a first walk (bytes per slope code), picks the slope
//   threshold, and writes in a second walk.
// - ZG3OptAlgTwoPassPerBand does the same with one budget and threshold per band group.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorbel/writers/zg3_optimizationDriver.h"

namespace Kestrimond {

// Bytes of the code describing a run of r skipped planes (0 for none).
uint32_t zg3RunCodeBytes(uint64_t r);

// The 65536 slope codes by the float value of (code << 16), largest first. Codes whose
// floats compare equal keep a fixed order: +0 before -0; the NaN codes come last, in
// code order.
struct ZG3SlopeCodeOrder {
  std::array<uint16_t, 65536> order;
  std::array<uint16_t, 65536> rank;
  static const ZG3SlopeCodeOrder& get();
};

// The estimated bytes of run codes a per-group allocation leaves out of its targets.
int64_t zg3SkipExcessEstimate(const ZG3ImageInfo& info, uint64_t componentCount, int64_t target);

class ZG3OptAlgOnePass : public ZG3OptAlg {
public:
  ZG3OptAlgOnePass() : ZG3OptAlg(1) {}
  ~ZG3OptAlgOnePass() override;

  KX_STATUS init(const ZG3ImageInfo* source, const ZG3ImageInfo* target, ZG3PlaneWriter* writer,
                 const ZG3PlaneStoreClient* client, int64_t targetSize);
  ZG3OptVisitor* createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                    ZG3StatusDelegate& status) override;
  KX_STATUS processComponent(OptComponent* component) override;

private:
  KX_STATUS truncateComponents();
  KX_STATUS writeToPIF();
  void freeComponents();

  std::vector<std::unique_ptr<OptComponent>> components;
  const ZG3PlaneStoreClient* client = nullptr;
};

class ZG3OptAlgTwoPassBase : public ZG3OptAlg {
public:
  ZG3OptAlgTwoPassBase() : ZG3OptAlg(2), codes(ZG3SlopeCodeOrder::get()) {}

  ZG3OptVisitor* createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& client,
                                    ZG3StatusDelegate& status) override;
  KX_STATUS processComponent(OptComponent* component) override;

  virtual KX_STATUS addComponentToTable(OptComponent* component) = 0;
  virtual KX_STATUS truncateComponentAndWriteToPIF(OptComponent* component) = 0;
  virtual KX_STATUS startPlaneSelection() = 0;

  bool inSecondPass() const { return secondPass; }

protected:
  const ZG3SlopeCodeOrder& codes;
  bool secondPass = false;
};

class ZG3OptAlgTwoPass : public ZG3OptAlgTwoPassBase {
public:
  KX_STATUS init(const ZG3ImageInfo* source, const ZG3ImageInfo* target, ZG3PlaneWriter* writer, int64_t targetSize);

  KX_STATUS addComponentToTable(OptComponent* component) override;
  KX_STATUS truncateComponentAndWriteToPIF(OptComponent* component) override;
  KX_STATUS startPlaneSelection() override;

  uint16_t getThresholdCode() const { return thresholdCode; }

private:
  struct Entry {
    uint16_t code;
    int64_t end;  // global position: index * 32 + plane
  };
  void push(uint16_t code, int64_t end);

  std::vector<int64_t> bytes;
  std::vector<Entry> stack;
  uint16_t thresholdCode = 0;
  float thresholdValue = 0;
  int64_t accepted = 0;
  int64_t thresholdBytes = 0;
  int64_t lastAbove = -1;
  int64_t lastAt = -1;
  bool atThreshold = false;
};

class ZG3OptAlgTwoPassPerBand : public ZG3OptAlgTwoPassBase {
public:
  // 2012 when memory runs out; 2009 for a band mapped to no group.
  KX_STATUS init(const ZG3ImageInfo* source, const ZG3ImageInfo* target, ZG3PlaneWriter* writer, uint16_t numGroups,
                 const uint16_t* bandMap, const int64_t* groupTargets);

  KX_STATUS addComponentToTable(OptComponent* component) override;
  KX_STATUS truncateComponentAndWriteToPIF(OptComponent* component) override;
  KX_STATUS startPlaneSelection() override;

  int64_t skipExcessEstimate() const;
  int64_t getOverhead() const { return overhead; }
  uint16_t getThresholdCode(uint16_t group) const { return groups[group].thresholdCode; }

private:
  struct Group {
    int64_t target = INT64_MAX;
    std::vector<int64_t> bytes;
    uint16_t thresholdCode = 0;
    float thresholdValue = 0;
    int64_t accepted = 0;
    int64_t thresholdBytes = 0;
  };
  Group* groupOf(const OptComponent& component);

  std::vector<Group> groups;
  std::vector<uint16_t> bandMap;
  int64_t overhead = 0;
};

}  // namespace Kestrimond
