// Shared vocabulary of the JPEG 2000 side: status codes, encoding choices, file kinds,
// and the static helpers that read box contents, find UUID boxes and sniff file types.
// Every helper here reads through the bounded box reader; none trusts a length it has
// not checked against the bytes that remain.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class J2KInputBox;
class J2KFamilySource;
struct J2KCodestreamInfo;

enum : KX_STATUS {
  KX_STS_J2KCannotWriteFile = 50901,
  KX_STS_J2KUnsupportedColorspace = 50902,
  KX_STS_J2KUnsupportedDatatype = 50903,
  KX_STS_J2KInternalError = 50904,
  // "JP2: internal error (%s)": a codec error, or malformed codestream or box data,
  // always pushed with its text.
  KX_STS_J2KCodecError = 50905,
  KX_STS_J2KInvalidRegion = 50906,
  KX_STS_J2KErrorReadingMetadata = 50910,
  KX_STS_J2KUuidNotFound = 50911,
  KX_STS_J2KBadPrecision = 50912,
  KX_STS_J2KBadLayers = 50915,
  KX_STS_J2KBadProgressionOrder = 50920,
  KX_STS_J2KIrregularBands = 50926,
  KX_STS_J2KFileNotFound = 50950,
  KX_STS_J2KErrorReadingFile = 50951,
  KX_STS_J2KNotValidFile = 50952,
  KX_STS_J2KSecondDecode = 50953,
  KX_STS_J2KInvalidCodestream = 50954,
  KX_STS_J2KInternalError1 = 50980,
  KX_STS_J2KInternalError2 = 50981,
  KX_STS_J2KInternalError3 = 50982,
  KX_STS_J2KInternalError4 = 50983,
};

// Pushes 50905 with the text as its argument; returns 50905.
KX_STATUS j2kMalformed(const char* text);
// The same with a printf-style text (at most 255 characters kept).
KX_STATUS j2kMalformedf(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum J2KProgressionOrder : int32_t {
  J2K_ORDER_LRCP = 1,
  J2K_ORDER_RLCP = 2,
  J2K_ORDER_RPCL = 3,
  J2K_ORDER_PCRL = 4,
  J2K_ORDER_CPRL = 5,
};
// "LRCP" ... "CPRL"; null for a value outside 1 to 5.
const char* j2kProgressionOrderName(int32_t order);

enum J2KTilePartFlags : int32_t {
  J2K_TILEPART_NONE = 0,
  J2K_TILEPART_R = 1,
  J2K_TILEPART_L = 2,
  J2K_TILEPART_C = 4,
};

enum J2KFileFormat : int32_t {
  J2K_FORMAT_UNKNOWN = 0,
  J2K_FORMAT_JPC = 1,  // raw codestream
  J2K_FORMAT_JP2 = 2,  // JP2-family file
};

// Four-character box types as big-endian numbers.
constexpr uint32_t j2kBoxType(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

class J2KUtils {
public:
  J2KUtils() = delete;

  // Identifier of the UUID box that carries the image's metadata records.
  static const uint8_t kxi_uuid[16];

  // Everything left in the open box as one new array of exactly that length (delete[]);
  // an empty rest gives a null array and length 0. 50910 when the bytes cannot be read
  // (the box is closed) or the rest does not fit 32 bits; 8 when memory runs out.
  static KX_STATUS readBoxBytes(J2KInputBox& box, uint8_t*& bytes, uint32_t& length);
  // The data after the 16-byte identifier of the first top-level uuid box whose
  // identifier equals uuid (all 16 bytes). 50911 when none does; 50910 for a uuid box
  // shorter than its identifier.
  static KX_STATUS readUuidBox(J2KFamilySource& family, const uint8_t uuid[16], uint8_t*& bytes,
                               uint32_t& length);
  // The largest component row count times the largest column count.
  static int64_t get_bpp_dims(const J2KCodestreamInfo& siz);
  // JP2 signature box: 2; SOC followed by SIZ: 1; else 0. The stream's position is
  // unchanged. A short read with the stream reporting an error returns that error.
  static KX_STATUS determineFileType(KXIOStreamInf& stream, J2KFileFormat& format);
};

}  // namespace Kestrimond
