// A label segment (file part type "LA", NITF 2.0): its subheader and its text.
#pragma once

#include <string>
#include <vector>

#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

class LabelSegment : public Segment {
public:
  LabelSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
               int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  // The segment keeps ownership. The pointer is null, with a length of 0, until readData has run,
  // and a further readData replaces the buffer.
  const uint8_t* getLabelData() const { return m_data.get(); }
  uint32_t getLabelDataLength() const { return m_length; }

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override;
  KX_STATUS addMetadataLocal(KXIMetadataDatabase&) const override { return KX_STS_Success; }

private:
  std::string m_LID, m_LFS, m_LCW, m_LCH, m_LDLVL, m_LALVL, m_LLOC;
  // Stay zero unless readHeader gets all three bytes of the colour from the subheader.
  uint8_t m_LTC[3] = {}, m_LBC[3] = {};
  std::unique_ptr<uint8_t[]> m_data;
  uint32_t m_length = 0;
};

}  // namespace Kestrimond::Nitf
