// Turns one TRE area of a NITF file into raw records named prefix + "TRE_" + tag.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {
class KXIOStreamInf;
class KXIMetadataDatabase;
}  // namespace Kestrimond

namespace Kestrimond::Nitf {

class TREReader {
public:
  TREReader(KXIOStreamInf& stream, int64_t offset, int64_t length)
      : m_stream(stream), m_offset(offset), m_length(length) {}
  // A tag met twice leaves the later record.
  KX_STATUS read(KXIMetadataDatabase& db, const char* prefix);

private:
  KXIOStreamInf& m_stream;
  int64_t m_offset;
  int64_t m_length;
};

}  // namespace Kestrimond::Nitf
