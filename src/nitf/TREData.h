// One tagged record extension kept by a segment: its 6-character tag and its data
// bytes. Also the one splitter of a TRE area into its records.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/kx_status.h"

namespace Kestrimond {
class KXIOStreamInf;
}

namespace Kestrimond::Nitf {

class TREData {
public:
  TREData();
  TREData(const char* tag, int length, const uint8_t* data);
  TREData(const TREData& other);
  TREData& operator=(const TREData& other);
  void set(const char* tag, int length, const uint8_t* data);

  const char* getTag() const { return m_tag; }
  int getDataLength() const { return int(m_data.size()); }
  const uint8_t* getData() const { return m_data.data(); }

  // Tag, length as five digits, data; a short write gives the stream's last error.
  KX_STATUS serialize(KXIOStreamInf& stream) const;
  // The same 11 + length bytes into out; returns the position after them.
  uint8_t* serialize(uint8_t* out) const;

  // Calls visit(tag, data, length) for each TRE of an area, in order. A length that is
  // not a number, is negative or runs past the area ends the area: the TREs before it
  // stay, and nothing after it is trusted.
  static void split(const uint8_t* area, int64_t length,
                    const std::function<KX_STATUS(const char* tag, const uint8_t* data, int length)>& visit,
                    KX_STATUS& status);

private:
  void serialize(uint8_t* out, bool withData) const;

  char m_tag[7];
  std::vector<uint8_t> m_data;
};

}  // namespace Kestrimond::Nitf
