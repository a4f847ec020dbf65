/*
 * Converts between the binary sections of a ZG2 stream and header objects in memory. Each read or
 * write starts at the stream's current position, so the caller must seek there first. Fields pass
 * one at a time through the reader or writer, and the first failure ends the call with a status
 * code, which can leave an object partly filled. Subband headers and band data open with a marker
 * that is checked first, while block headers have none and depend on position and band count
 * alone. The subband offset and record tables are sized only after a check against the bytes left.
 */
#include "zorbel/zg2_headerIO.h"

#include <cmath>
#include <cstring>

#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamReader.h"
#include "zorbel/Encryption.h"
#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

using Reader = KXIOStreamReader<true>;
using Writer = KXIOStreamWriter<true>;

// The && chain fixes the stored order x0, y0, x1, y1 (16 bytes) and stops at the first short read.
bool readRect(Reader& in, ZG2Rect& r) {
  return in.readInt32(r.x0) && in.readInt32(r.y0) && in.readInt32(r.x1) && in.readInt32(r.y1);
}
bool writeRect(Writer& out, const ZG2Rect& r) {
  return out.writeInt32(r.x0) && out.writeInt32(r.y0) && out.writeInt32(r.x1) && out.writeInt32(r.y1);
}
// Does not judge the two bytes; callers compare them, since the file header accepts several
// markers at one place.
bool readMarker(Reader& in, uint8_t m[2]) { return in.readBytes(m, 2); }

}  // namespace

// Measures by seeking to the end and back, so on success the position is unchanged. If a seek
// fails, the position may have moved, and callers should give up on the stream.
int64_t zg2BytesRemaining(KXIOStreamInf& stream) {
  const int64_t here = stream.tell();
  if (here < 0) return -1;
  if (stream.seek(0, KX_IO_SEEK_END) != 0) return -1;
  const int64_t end = stream.tell();
  if (stream.seek(here, KX_IO_SEEK_START) != 0 || end < here) return -1;
  return end - here;
}

// ---- ZG2FileHeader ------------------------------------------------------------------

ZG2FileHeader::ZG2FileHeader() = default;

// One offset for the coarsest subband plus three per level: 5 levels give 16 offsets. Rectangle
// corners are inclusive, hence width - 1 and height - 1.
ZG2FileHeader::ZG2FileHeader(uint32_t bands, uint32_t levels, uint32_t width, uint32_t height)
    : m_bands(bands),
      m_levels(levels),
      m_width(width),
      m_height(height),
      m_offsets(3 * size_t(levels) + 1, 0),
      m_support(0, 0, int32_t(width) - 1, int32_t(height) - 1) {}

// The third version byte is not examined, so it may take any value.
KX_STATUS ZG2FileHeader::checkVersion(const uint8_t v[3]) {
  if (!isZG2MajorVersion(v[0]) || v[1] > 1) return KX_STS_ZG2BadVersion;
  return 0;
}

// The version rises to 1.1.0 with the rectangle, because the default 1.0.1 describes a header
// without this section.
void ZG2FileHeader::setVirtualSupport(const ZG2Rect& rect, int32_t level) {
  m_hasVirtualSupport = true;
  m_support = rect;
  m_virtualLevel = level;
  m_version[0] = 1;
  m_version[1] = 1;
  m_version[2] = 0;
}

KX_STATUS ZG2FileHeader::read(KXIOStreamInf& stream) {
  Reader in(stream);
  uint8_t magic[4];
  if (!in.readBytes(magic, 4)) return KX_STS_ZG2ReadError;
  if (std::memcmp(magic, "zorb", 4) != 0) return KX_STS_ZG2NotZG2;
  if (!in.readBytes(m_version, 3)) return KX_STS_ZG2ReadError;
  if (const KX_STATUS s = checkVersion(m_version)) return s;
  if (!in.readUint32(m_bands) || !in.readUint32(m_levels) || !in.readUint32(m_width) || !in.readUint32(m_height))
    return KX_STS_ZG2ReadError;
  // Sizes beyond what the decoder addresses (and 0) are refused before the support
  // rectangle is formed from them.
  if (m_width == 0 || m_height == 0 || m_width > ZG2_MAX_SIDE || m_height > ZG2_MAX_SIDE)
    return KX_STS_ZG2ReadError;
  // The offset table is sized by the level count: it must be in the stream (and the
  // count must be one whose sizes a 32-bit image can have) before the table is made.
  const int64_t tableBytes = 4 * (3 * int64_t(m_levels) + 1);
  const int64_t remaining = zg2BytesRemaining(stream);
  // The 64-bit size cannot wrap for any 32-bit level count; 5 levels need 4 * 16 = 64 bytes. An
  // unknown remainder of -1 is refused here too, as the table takes at least 4 bytes.
  if (m_levels > ZG2_MAX_LEVELS || remaining < tableBytes) return KX_STS_ZG2ReadError;
  m_offsets.assign(3 * size_t(m_levels) + 1, 0);
  for (uint32_t& o : m_offsets)
    if (!in.readUint32(o)) return KX_STS_ZG2ReadError;

  m_metadataOffset = 0;
  m_dataStart = 0;
  uint8_t m[2];
  // Two bytes must follow the offset table even when no optional section exists. Each section
  // below ends by reading the next marker into m, so sections are recognised only in the order D0,
  // D2, D3.
  if (!readMarker(in, m)) return KX_STS_ZG2ReadError;
  bool sawD2 = false;
  if (m[0] == 0xFF && m[1] == 0xD0) {
    if (!in.readUint32(m_metadataOffset) || !readMarker(in, m)) return KX_STS_ZG2ReadError;
  }
  if (m[0] == 0xFF && m[1] == 0xD2) {
    sawD2 = true;
    m_hasVirtualSupport = true;
    if (!readRect(in, m_support) || !in.readInt32(m_virtualLevel) || !readMarker(in, m)) return KX_STS_ZG2ReadError;
  }
  // Resets what an earlier read or setVirtualSupport may have left in this object; the support is
  // then the whole image.
  if (!sawD2) {
    m_hasVirtualSupport = false;
    m_support = ZG2Rect(0, 0, int32_t(m_width) - 1, int32_t(m_height) - 1);
    m_virtualLevel = 0;
  }
  if (m[0] == 0xFF && m[1] == 0xD3) {
    // The position is just past the D3 marker. Any other marker, or a position over 32 bits, is no
    // error but leaves the data start at 0.
    const int64_t pos = stream.tell();
    if (pos >= 0 && pos <= int64_t(UINT32_MAX)) m_dataStart = uint32_t(pos);
  }
  return 0;
}

KX_STATUS ZG2FileHeader::write(KXIOStreamInf& stream) const {
  Writer out(stream);
  bool ok = out.writeBytes(reinterpret_cast<const uint8_t*>("zorb"), 4) && out.writeBytes(m_version, 3) &&
            out.writeUint32(m_bands) && out.writeUint32(m_levels) && out.writeUint32(m_width) &&
            out.writeUint32(m_height);
  for (size_t i = 0; ok && i < m_offsets.size(); ++i) ok = out.writeUint32(m_offsets[i]);
  static const uint8_t kD0[2] = {0xFF, 0xD0}, kD2[2] = {0xFF, 0xD2};
  // Offset 0 means there is no metadata section, so nothing is written for it.
  if (ok && m_metadataOffset != 0) ok = out.writeBytes(kD0, 2) && out.writeUint32(m_metadataOffset);
  if (ok && m_hasVirtualSupport) ok = out.writeBytes(kD2, 2) && writeRect(out, m_support) && out.writeInt32(m_virtualLevel);
  // No marker closes the header, yet read takes one after the last section, so the next section
  // must follow directly.
  return ok ? 0 : KX_STS_ZG2WriteError;
}

// ---- ZG2SubbandHeader ---------------------------------------------------------------

ZG2SubbandHeader::ZG2SubbandHeader(uint32_t blockCount, const uint8_t dither[2]) : m_blockCount(blockCount) {
  m_dither[0] = dither[0];
  m_dither[1] = dither[1];
}

KX_STATUS ZG2SubbandHeader::read(KXIOStreamInf& stream) {
  Reader in(stream);
  uint8_t m[2];
  if (!readMarker(in, m)) return KX_STS_ZG2ReadError;
  if (m[0] != 0xFF || m[1] != 0xAC) return KX_STS_ZG2BadMarker;
  // With the marker these fields make 8 bytes, the constant that getBlockOffset adds before the
  // first block header.
  if (!in.readBytes(m_dither, 2) || !in.readUint32(m_blockCount)) return KX_STS_ZG2ReadError;
  return 0;
}

KX_STATUS ZG2SubbandHeader::write(KXIOStreamInf& stream) const {
  Writer out(stream);
  static const uint8_t kAC[2] = {0xFF, 0xAC};
  return out.writeBytes(kAC, 2) && out.writeBytes(m_dither, 2) && out.writeUint32(m_blockCount) ? 0
                                                                                                 : KX_STS_ZG2WriteError;
}

KX_STATUS ZG2SubbandHeader::writeFakeBlocks(uint32_t bands, uint32_t n, KXIOStreamInf& stream) {
  const uint8_t fill[256] = {};
  uint8_t ff[256];
  std::memset(ff, 0xFF, sizeof(ff));
  (void)fill;
  // The size per block must equal what ZG2BlockHeader::write produces: 4 bytes per band plus a
  // 16-byte rectangle. For 3 bands and 10 blocks that is 280 bytes, written as chunks of 256 and
  // 24.
  int64_t left = int64_t(n) * (4 * int64_t(bands) + 16);
  while (left > 0) {
    const uint32_t chunk = uint32_t(std::min<int64_t>(left, sizeof(ff)));
    if (stream.write(ff, chunk) != chunk) return KX_STS_ZG2ReadError;
    left -= chunk;
  }
  return 0;
}

// ---- ZG2BlockHeader -----------------------------------------------------------------

KX_STATUS ZG2BlockHeader::read(KXIOStreamInf& stream) {
  Reader in(stream);
  // The number of offsets comes from the constructor, not the stream. A wrong band count would
  // shift the rectangle that follows.
  for (uint32_t& o : m_offsets)
    if (!in.readUint32(o)) return KX_STS_ZG2ReadError;
  return readRect(in, m_rect) ? 0 : KX_STS_ZG2ReadError;
}

KX_STATUS ZG2BlockHeader::write(KXIOStreamInf& stream) const {
  Writer out(stream);
  bool ok = true;
  for (size_t i = 0; ok && i < m_offsets.size(); ++i) ok = out.writeUint32(m_offsets[i]);
  return ok && writeRect(out, m_rect) ? 0 : KX_STS_ZG2WriteError;
}

// ---- ZG2BandData --------------------------------------------------------------------

ZG2BandData::ZG2BandData(int32_t blockWidth, int32_t blockHeight, int32_t recordWidth, int32_t recordHeight,
                         float binWidth)
    : m_recordWidth(recordWidth), m_recordHeight(recordHeight), m_binWidth(binWidth) {
  const int64_t n = ZG2DBInfo::getNumRecords(ZG2Rect(0, 0, blockWidth - 1, blockHeight - 1), recordWidth, recordHeight);
  m_offsets.assign(size_t(n), 0);
}

// The counts decide how many symbols are copied, so the caller's array must hold their sum: counts
// of 0, 2, 1 and then zeros take 3 bytes.
void ZG2BandData::setHuffman(const uint8_t counts[16], const uint8_t* symbols) {
  std::memcpy(m_counts, counts, 16);
  size_t total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  m_symbols.assign(symbols, symbols + total);
}

KX_STATUS ZG2BandData::read(KXIOStreamInf& stream, int32_t blockWidth, int32_t blockHeight, const Encryption* cipher,
                            int64_t available) {
  Reader in(stream);
  uint8_t m[2];
  if (!readMarker(in, m)) return KX_STS_ZG2ReadError;
  if (m[0] != 0xFF || m[1] != 0xAA) return KX_STS_ZG2BadMarker;
  if (!in.readBytes(m_counts, 16)) return KX_STS_ZG2ReadError;
  // The counts must be deciphered before they are summed, because the sum tells how many symbol
  // bytes follow. It is at most 16 * 255 = 4080.
  if (cipher) cipher->decrypt(m_counts, 16);
  uint32_t total = 0;
  for (int i = 0; i < 16; ++i) total += m_counts[i];
  m_symbols.assign(total, 0);
  if (total && !in.readBytes(m_symbols.data(), total)) return KX_STS_ZG2ReadError;
  if (cipher && total) cipher->decrypt(m_symbols.data(), total);
  uint32_t bits;
  if (!in.readUint32(bits) || !in.readInt32(m_recordWidth) || !in.readInt32(m_recordHeight))
    return KX_STS_ZG2ReadError;
  // The float travels as a 32-bit integer, and memcpy restores its bit pattern without converting
  // the value.
  std::memcpy(&m_binWidth, &bits, 4);
  // The dequantiser scales every index by the bin width: NaN, infinite or not positive
  // widths would make NaN samples.
  if (!std::isfinite(m_binWidth) || m_binWidth <= 0.0f) return KX_STS_ZG2ReadError;
  // Sizes must be positive before records are counted: a block width of 0 would give a rectangle
  // ending at x = -1.
  if (m_recordWidth <= 0 || m_recordHeight <= 0 || blockWidth <= 0 || blockHeight <= 0) return KX_STS_ZG2ReadError;
  const int64_t n =
      ZG2DBInfo::getNumRecords(ZG2Rect(0, 0, blockWidth - 1, blockHeight - 1), m_recordWidth, m_recordHeight);
  // The record table must fit in what is left of the band (or of the stream).
  const int64_t left = available >= 0 ? available - (30 + int64_t(total)) : zg2BytesRemaining(stream);
  // The 30 bytes already used are marker 2, counts 16, bin width 4 and record size 8. With 100
  // available and 12 symbols, 58 remain, so 14 records (56 bytes) fit and 15 are refused.
  if (left < 0 || 4 * n > left) return KX_STS_ZG2ReadError;
  m_offsets.assign(size_t(n), 0);
  for (uint32_t& o : m_offsets)
    if (!in.readUint32(o)) return KX_STS_ZG2ReadError;
  return 0;
}

KX_STATUS ZG2BandData::write(KXIOStreamInf& stream, const Encryption* cipher) const {
  Writer out(stream);
  static const uint8_t kAA[2] = {0xFF, 0xAA};
  // Locked images store the tables enciphered: two separate cipher runs.
  uint8_t counts[16];
  // Enciphering happens in copies, so the object keeps its plain tables and can be written again.
  std::memcpy(counts, m_counts, 16);
  std::vector<uint8_t> symbols = m_symbols;
  if (cipher) {
    cipher->encrypt(counts, 16);
    if (!symbols.empty()) cipher->encrypt(symbols.data(), symbols.size());
  }
  uint32_t bits;
  std::memcpy(&bits, &m_binWidth, 4);
  // This order must match read. With 12 symbols and 14 records the section takes 30 + 12 + 56 = 98
  // bytes.
  bool ok = out.writeBytes(kAA, 2) && out.writeBytes(counts, 16) &&
            (symbols.empty() || out.writeBytes(symbols.data(), uint32_t(symbols.size()))) && out.writeUint32(bits) &&
            out.writeInt32(m_recordWidth) && out.writeInt32(m_recordHeight);
  for (size_t i = 0; ok && i < m_offsets.size(); ++i) ok = out.writeUint32(m_offsets[i]);
  return ok ? 0 : KX_STS_ZG2WriteError;
}

}  // namespace Kestrimond
