// Plane writers of the planeset body: the interleaved layout (each length code right
// before its plane) and the data-first layout (all plane bytes, then the table of
// codes). Both write forward only and patch the reserved header fields at the end;
// runs of absent planes cost one code however long they are.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_ioStreamInf.h"
#include "zorbel/writers/zg3_planeWriter.h"

namespace Kestrimond {

class KXLock;

class ZG3FilePlaneWriter : public ZG3PlaneWriter {
public:
  // Style 0 interleaved, style 2 data-first (over tempStream, or its own memory
  // stream when null); null for any other style or when the writer cannot be made.
  static std::unique_ptr<ZG3FilePlaneWriter> create(uint32_t order, uint32_t style, KXIOStreamInf& stream,
                                                    KXIOStreamInf* tempStream, bool hasValues, uint8_t keyIdWidth,
                                                    KXLock* lock);

  KX_STATUS writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& data) override;
  KX_STATUS writeSkippedPlane() override;
  KX_STATUS writeSkippedPlanes(unsigned long long count) override;

  uint64_t getPlaneCount() const { return planeCount; }

protected:
  ZG3FilePlaneWriter(uint32_t order, uint32_t style, KXIOStreamInf& stream, bool hasValues, uint8_t keyIdWidth,
                     KXLock* lock);

  // Resets the counts, writes the order and style bytes and notes where the body's
  // fixed fields start.
  KX_STATUS beginBody();
  // Writes a pending run of absent planes.
  KX_STATUS flushSkips();
  KX_STATUS writeCode(bool present, bool raw, uint64_t value);

  KXIOStreamInf& stream;
  bool hasValues;
  uint8_t keyIdWidth;
  KXLock* lock;
  KXIOStreamInf* dataStream = nullptr;
  KXIOStreamInf* codeStream = nullptr;
  int64_t bodyPos = 0;
  uint64_t pendingSkips = 0;
  uint64_t planeCount = 0;
};

class ZG3InterleavedPlaneWriter : public ZG3FilePlaneWriter {
public:
  static std::unique_ptr<ZG3InterleavedPlaneWriter> create(uint32_t order, KXIOStreamInf& stream, bool hasValues,
                                                           uint8_t keyIdWidth, KXLock* lock);

  KX_STATUS writeBegin() override;
  KX_STATUS writeEnd() override;

private:
  using ZG3FilePlaneWriter::ZG3FilePlaneWriter;
};

class ZG3DataFirstPlaneWriter : public ZG3FilePlaneWriter {
public:
  static std::unique_ptr<ZG3DataFirstPlaneWriter> create(uint32_t order, KXIOStreamInf& stream,
                                                         KXIOStreamInf* tempStream, bool hasValues,
                                                         uint8_t keyIdWidth, KXLock* lock);
  // An owned scratch stream is closed and deleted; a lent one is sought back to where
  // it stood, so that the next writer on it reuses the same region.
  ~ZG3DataFirstPlaneWriter() override;

  KX_STATUS writeBegin() override;
  KX_STATUS writeEnd() override;

private:
  using ZG3FilePlaneWriter::ZG3FilePlaneWriter;
  KX_STATUS init(KXIOStreamInf* tempStream);

  KXIOStreamInf* scratch = nullptr;
  bool ownsScratch = false;
  int64_t scratchStart = 0;
};

}  // namespace Kestrimond
