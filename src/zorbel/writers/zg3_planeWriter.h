// Abstract writer of a planeset packet's body: the order and style bytes with the
// style's fixed fields, then one call per plane in planeset order, then the closing
// fields. The concrete layouts derive from it.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class ZG3PlaneDesc;
class ZG3PlaneData;

class ZG3PlaneWriter {
public:
  ZG3PlaneWriter(uint32_t order, uint32_t style, uint8_t majorVersion, uint8_t minorVersion)
      : order(order), style(style), majorVersion(majorVersion), minorVersion(minorVersion) {}
  virtual ~ZG3PlaneWriter() = default;

  // Writes the start of the body at the stream's position: 0, or 2002.
  virtual KX_STATUS writeBegin() = 0;
  virtual KX_STATUS writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& data) = 0;
  virtual KX_STATUS writeSkippedPlane() = 0;
  virtual KX_STATUS writeSkippedPlanes(unsigned long long count) = 0;
  // Writes what is pending and patches the reserved fields: 0, or 2002.
  virtual KX_STATUS writeEnd() = 0;

  uint32_t getOrder() const { return order; }
  uint32_t getStyle() const { return style; }
  uint8_t getMajorVersion() const { return majorVersion; }
  uint8_t getMinorVersion() const { return minorVersion; }

  uint32_t order;
  uint32_t style;
  uint8_t majorVersion;
  uint8_t minorVersion;
};

}  // namespace Kestrimond
