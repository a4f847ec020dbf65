// A reserved extension segment (file part type "RE"): identification only.
#pragma once

#include <string>

#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

// Fills in the hooks that Segment calls while parsing and exporting, reading the header but
// leaving the data part unread and adding no metadata beyond what the base adds.
class ReservedSegment : public Segment {
public:
  ReservedSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                  int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  // The pointer lasts until the header is read again or the segment is destroyed.
  const char* getRESID() const { return m_RESID.c_str(); }

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override { return KX_STS_Success; }
  KX_STATUS addMetadataLocal(KXIMetadataDatabase&) const override { return KX_STS_Success; }

private:
  std::string m_RESID, m_RESVER;
  int m_RESSHL = 0;
};

}  // namespace Kestrimond::Nitf
