// Reader of a classical metadata block into a database. The block comes from files, so
// every count and length in it is checked against the bytes that remain before anything
// is allocated from it.
#pragma once

#include <cstdint>

#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

class KXIOStreamInf;

class KXIMetadataClassicalReader : public KXIMetadataReader {
public:
  // Tag names are short; a longer "name" is a damaged block, not a tag.
  static constexpr uint32_t MaxKeyLength = 65536;

  // The stream is positioned at the version field (after any FF D1 lead-in).
  KXIMetadataClassicalReader(KXIMetadataDatabase& database, KXIOStreamInf& stream);
  ~KXIMetadataClassicalReader() override;

  // Parses one block into the database, a record replacing any of the same name. Stops
  // after IMAGE::EOM (the trailer stays unread) or at an empty name. 50505 for a short
  // read or a malformed block; the records read before a failure stay.
  KX_STATUS read() override;

private:
  KXIOStreamInf& m_stream;
};

}  // namespace Kestrimond
