// Writer of a whole metadata database as one classical metadata block: header, start
// record, the records in tag-name order, end record, trailer. It writes at the stream's
// current position and never changes the caller's database.
#pragma once

#include <cstdio>

#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

class KXIOStreamInf;

class KXIMetadataClassicalWriter : public KXIMetadataWriter {
public:
  // withMarkers: the block is wrapped in FF D1 ... FF D2 (ZG2 files); without, it ends
  // with FF FF FF FF.
  KXIMetadataClassicalWriter(const KXIMetadataDatabase& database, KXIOStreamInf& stream, bool withMarkers);
  ~KXIMetadataClassicalWriter() override;

  // One complete block per call. 50505 for a short write or a record the block cannot
  // carry, 1 when a marker falls short; bytes written before a failure stay.
  KX_STATUS write() const override;

  // The block with markers onto an open C stream, which stays open.
  static KX_STATUS writeMetadata(const KXIMetadataDatabase& database, FILE* file);

private:
  KXIOStreamInf& m_stream;
  bool m_withMarkers;
};

}  // namespace Kestrimond
