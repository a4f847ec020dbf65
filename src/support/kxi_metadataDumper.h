// Readable text of a metadata database on a byte stream: one block per record with every
// value subscripted, or a formatted layout of known tags under their proper names.
// Numbers print the same whatever the process locale is.
#pragma once

#include <cstdint>

#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

class KXIOStreamInf;

class KXIMetadataDumper : public KXIMetadataWriter {
public:
  // Brief mode prints at most this many values of a record.
  static constexpr uint32_t BriefValueCount = 11;

  // A null stream means the process's standard output, through a stream the dumper owns
  // (KXUtilException(8) when it cannot be made).
  KXIMetadataDumper(const KXIMetadataDatabase& database, KXIOStreamInf* stream, bool brief);
  ~KXIMetadataDumper() override;

  // false hides the value of IMAGE::INPUT_NAME.
  void setWriteInputFilename(bool write) { m_writeInputFilename = write; }

  // Every record in the database's current order; the stream's last error when a print
  // falls short.
  KX_STATUS write() const override;
  // Known tags under their proper names, one line each; skipImageProperties leaves out
  // size, colour space, pixel values and sample layout.
  KX_STATUS writeFormatted(bool skipImageProperties) const;

  static KX_STATUS writeRecord(const KXIMetadataRecord& record, KXIOStreamInf& stream, bool brief);
  // One value; 50502 for a data type outside the table, 3 for an index outside the values.
  static KX_STATUS writeRecordData(const KXIMetadataRecord& record, KXIOStreamInf& stream, int32_t index);
  static KX_STATUS writeFormattedRecord(const KXIMetadataRecord& record, KXIOStreamInf& stream,
                                        bool skipImageProperties);

private:
  KXIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_writeInputFilename = true;
  bool m_brief;
};

}  // namespace Kestrimond
