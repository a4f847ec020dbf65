/*
 * Turns untrusted JPEG 2000 input into status codes, box contents and a file kind. UUID lookup
 * walks the family's boxes in order, compares each uuid box's identifier, then hands the box,
 * positioned just past those 16 bytes, to the routine that copies what is left. Output pointers
 * and lengths are cleared on entry, so a failed call leaves null and 0. The type sniffing works on
 * the plain stream instead and seeks back by what it read.
 */
#include "j2k/j2k_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_markerReader.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

const uint8_t J2KUtils::kxi_uuid[16] = {0xa3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xec, 0x4f,
                                        0x82, 0x7e, 0x94, 0x56, 0x00, 0xe7, 0x19, 0xb7};

KX_STATUS j2kMalformed(const char* text) {
  KXUtilStatusData::pushBegin(KX_STS_J2KCodecError);
  KXUtilStatusData::pushString(text);
  KXUtilStatusData::pushEnd();
  return KX_STS_J2KCodecError;
}

KX_STATUS j2kMalformedf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return j2kMalformed(text);
}

// Orders count from 1 and the table from 0: order 3 gives names[2], "RPCL". The table must stay in
// step with J2KProgressionOrder.
const char* j2kProgressionOrderName(int32_t order) {
  static const char* const names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
  return order >= 1 && order <= 5 ? names[order - 1] : nullptr;
}

KX_STATUS J2KUtils::readBoxBytes(J2KInputBox& box, uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  int64_t left = box.getRemaining();
  if (left <= 0)
    return KX_STS_Success;
  // The box reader has checked the length against the file, so the allocation is
  // bounded by the data actually present.
  if (left > int64_t(UINT32_MAX)) {
    // Checked before the casts below, which would otherwise cut the length to its low 32 bits.
    box.close();
    return KX_STS_J2KErrorReadingMetadata;
  }
  uint8_t* data = new (std::nothrow) uint8_t[size_t(left)];
  if (!data)
    return KX_STS_OutOfMemory;
  uint32_t done = 0;
  // Reads at most 1024 bytes a time: 2500 bytes take chunks of 1024, 1024 and 452. A chunk that
  // comes up short frees the array, so the caller never gets partial data.
  while (done < uint32_t(left)) {
    uint32_t chunk = uint32_t(left) - done < 1024 ? uint32_t(left) - done : 1024;
    if (box.read(data + done, chunk) != chunk) {
      delete[] data;
      box.close();
      return KX_STS_J2KErrorReadingMetadata;
    }
    done += chunk;
  }
  bytes = data;
  length = uint32_t(left);
  return KX_STS_Success;
}

KX_STATUS J2KUtils::readUuidBox(J2KFamilySource& family, const uint8_t uuid[16], uint8_t*& bytes,
                                uint32_t& length) {
  bytes = nullptr;
  length = 0;
  J2KInputBox box;
  bool found = false;
  KX_STATUS status = family.openFirstBox(box, found);
  // A failed step and the end of the boxes both stop the loop; the status check after it tells
  // them apart.
  for (; status == KX_STS_Success && found; status = box.openNext(found)) {
    if (box.getType() != j2kBoxType("uuid"))
      continue;
    uint8_t id[16];
    if (!box.readBytes(id, 16)) {
      box.close();
      return KX_STS_J2KErrorReadingMetadata;
    }
    if (std::memcmp(id, uuid, 16) == 0) {
      status = readBoxBytes(box, bytes, length);
      box.close();
      return status;
    }
  }
  if (status != KX_STS_Success)
    return status;
  return KX_STS_J2KUuidNotFound;
}

// The two maxima are taken independently, so they may come from different components: 100 wide by
// 50 high with 60 by 80 gives 80 * 100 = 8000. No components gives 0.
int64_t J2KUtils::get_bpp_dims(const J2KCodestreamInfo& siz) {
  int64_t rows = 0, cols = 0;
  for (int c = 0; c < siz.getNumComponents(); ++c) {
    int64_t w, h;
    siz.getComponentDims(c, w, h);
    if (w > cols)
      cols = w;
    if (h > rows)
      rows = h;
  }
  return rows * cols;
}

KX_STATUS J2KUtils::determineFileType(KXIOStreamInf& stream, J2KFileFormat& format) {
  static const uint8_t jp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t socSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
  format = J2K_FORMAT_UNKNOWN;
  // A short read is the end of a short stream unless the stream says otherwise.
  auto readBack = [&](uint8_t* buffer, uint32_t count, bool& complete) -> KX_STATUS {
    uint32_t got = stream.read(buffer, count);
    complete = got == count;
    if (!complete && !stream.isEOF()) {
      KX_STATUS error = stream.getLastError();
      if (error != KX_STS_Success && error != KX_STS_StreamReadError)
        return error;
    }
    // Seeks back by the bytes actually read, relative to the current position, so sniffing also
    // works when the stream doesn't start at 0.
    if (got > 0)
      return stream.seek(-int64_t(got), KX_IO_SEEK_CURRENT);
    return KX_STS_Success;
  };
  uint8_t buffer[12];
  bool complete = false;
  KX_STATUS status = readBack(buffer, 12, complete);
  if (status != KX_STS_Success)
    return status;
  if (complete && std::memcmp(buffer, jp2Signature, 12) == 0) {
    format = J2K_FORMAT_JP2;
    return KX_STS_Success;
  }
  // Read afresh because a codestream shorter than 12 bytes fails the first read yet can still show
  // its 4 marker bytes.
  if ((status = readBack(buffer, 4, complete)) != KX_STS_Success)
    return status;
  if (complete && std::memcmp(buffer, socSiz, 4) == 0)
    format = J2K_FORMAT_JPC;
  return KX_STS_Success;
}

}  // namespace Kestrimond
