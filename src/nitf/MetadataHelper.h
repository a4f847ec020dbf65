// Names the records of one header (prefix + field name, e.g. NITF::IM001::IID1) and
// adds them to a metadata database, replacing any record of the same name; also takes
// apart the tagged record extensions the system understands.
#pragma once

#include <cstdint>
#include <string>

#include "support/kx_status.h"

namespace Kestrimond {
class KXIMetadataDatabase;
}

namespace Kestrimond::Nitf {

class MetadataHelper {
public:
  // With treNames the names are prefix + "TRE_" + name.
  MetadataHelper(const char* prefix, bool treNames);

  // The text exists and holds a character other than a blank.
  static bool isValid(const char* text);

  KX_STATUS addString(KXIMetadataDatabase& db, const char* name, const char* value) const;
  KX_STATUS addStringIfValid(KXIMetadataDatabase& db, const char* name, const char* value) const;
  KX_STATUS addS32(KXIMetadataDatabase& db, const char* name, int32_t value) const;
  KX_STATUS addF64(KXIMetadataDatabase& db, const char* name, double value) const;
  KX_STATUS addF64v(KXIMetadataDatabase& db, const char* name, const double* values, int n) const;
  KX_STATUS addBytes(KXIMetadataDatabase& db, const char* name, const uint8_t* bytes, uint32_t n) const;
  // The values of the record prefix + name and their count; 50503 when absent.
  KX_STATUS extractTREChunk(const char* name, const KXIMetadataDatabase& db, const uint8_t*& bytes,
                            uint32_t& length) const;

  KX_STATUS parseJ2KLRA(KXIMetadataDatabase& db) const;
  KX_STATUS parseUSE00A(KXIMetadataDatabase& db) const;
  KX_STATUS parseSTDIDC(KXIMetadataDatabase& db) const;
  KX_STATUS parsePIAIMC(KXIMetadataDatabase& db) const;
  // RPC00A when present, else RPC00B.
  KX_STATUS parseRPC00(KXIMetadataDatabase& db) const;
  // The four locations come back as new 21-character texts (delete[]) when BLOCKA is
  // present, else null.
  KX_STATUS parseBLOCKA(KXIMetadataDatabase& db, char*& frlc, char*& lrlc, char*& lrfc, char*& frfc) const;

  const std::string& getPrefix() const { return m_prefix; }

private:
  std::string name(const char* field) const { return m_prefix + field; }
  KX_STATUS add(KXIMetadataDatabase& db, const char* field, int type, const void* data, uint32_t n) const;

  std::string m_prefix;
};

}  // namespace Kestrimond::Nitf
