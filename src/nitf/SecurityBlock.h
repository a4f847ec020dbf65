// The security fields of one header, read in the 2.0 layout (one text of 167 or 207
// characters) or the 2.1 layout (sixteen fields).
#pragma once

#include "nitf/MetadataHelper.h"
#include "nitf/SecurityMetadata.h"
#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

class SecurityBlock {
public:
  // Reads the block at the reader's cursor, which ends after it. Throws
  // KXUtilException(8) when memory runs out.
  SecurityBlock(FieldReader& reader, Version version, const char* prefix);
  KX_STATUS addMetadata(KXIMetadataDatabase& db) const;
  const SecurityMetadata& getMetadata() const { return m_metadata; }

private:
  void read20();
  void read21();

  Version m_version;
  FieldReader& m_reader;
  MetadataHelper m_helper;
  SecurityMetadata m_metadata;
};

}  // namespace Kestrimond::Nitf
