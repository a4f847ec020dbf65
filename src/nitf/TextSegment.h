// A text segment (file part type "TE"): its subheader and its text.
#pragma once

#include <memory>
#include <string>

#include "nitf/Segment.h"
#include "nitf/TextSegmentMetadata.h"

namespace Kestrimond::Nitf {

// Keeps what the subheader and data reads produce and lends it out through plain pointers, which
// stay owned by the segment and are valid only while it lives.
class TextSegment : public Segment {
public:
  TextSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
              int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  KX_STATUS initialize() override;
  const uint8_t* getTextData() const { return m_data.get(); }
  uint32_t getTextDataLength() const { return m_length; }
  const TextSegmentMetadata* getTextMetadata() const { return m_metadata.get(); }

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override;
  KX_STATUS addMetadataLocal(KXIMetadataDatabase& db) const override;

private:
  // Null until initialize has created it, so getTextMetadata returns null before then.
  std::unique_ptr<TextSegmentMetadata> m_metadata;
  std::string m_TXTALVL, m_TXTFMT;
  std::unique_ptr<uint8_t[]> m_data;
  // Filled together with m_data by readData; 0 before that.
  uint32_t m_length = 0;
};

}  // namespace Kestrimond::Nitf
