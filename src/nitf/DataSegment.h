// A data extension segment (file part type "DE"); an overflow segment carries the TREs
// that did not fit in another header.
#pragma once

#include <memory>
#include <string>

#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

class DataSegment : public Segment {
public:
  DataSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
              int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  const char* getDESID() const { return m_DESID.c_str(); }
  const char* getDESVER() const { return m_DESVER.c_str(); }
  uint32_t getDataLen() const { return m_length; }
  const uint8_t* getData() const { return m_data.get(); }
  bool verifyIsOverflow() const { return true; }
  // The data part read as a TRE area, named under the given prefix.
  KX_STATUS addMetadataLocal(KXIMetadataDatabase& db, const char* prefix) const;

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override;
  KX_STATUS addMetadataLocal(KXIMetadataDatabase& db) const override;

private:
  std::string m_DESID, m_DESVER, m_DESOFLW;
  int m_DESITEM = 0, m_DESSHL = 0;
  std::unique_ptr<uint8_t[]> m_DESSHF;
  std::unique_ptr<uint8_t[]> m_data;
  uint32_t m_length = 0;
};

}  // namespace Kestrimond::Nitf
