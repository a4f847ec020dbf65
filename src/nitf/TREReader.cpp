/*
 * Loads a whole TRE area into memory, has TREData::split walk it, and stores each record's bytes
 * in the metadata database under the given prefix.
 */
#include "nitf/TREReader.h"

#include <memory>

#include "nitf/FieldReader.h"
#include "nitf/MetadataHelper.h"
#include "nitf/TREData.h"
#include "support/kx_utilException.h"

namespace Kestrimond::Nitf {

KX_STATUS TREReader::read(KXIMetadataDatabase& db, const char* prefix) {
  if (m_length <= 0) return KX_STS_Success;
  try {
    const MetadataHelper helper(prefix, true);
    FieldReader reader(&m_stream);
    KX_STATUS status = reader.initialize(m_offset, m_length);
    if (status != KX_STS_Success) return status;
    uint8_t* bytes = nullptr;
    reader.readBytes(bytes, m_length);
    // Owns the array for the rest of the call; split hands its callback pointers into these bytes,
    // so they must outlive it.
    std::unique_ptr<uint8_t[]> owner(bytes);
    TREData::split(
        bytes, m_length,
        [&](const char* tag, const uint8_t* data, int length) {
          return helper.addBytes(db, tag, data, uint32_t(length));
        },
        status);
    return status;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond::Nitf
