/*
 * Reads the graphic subheader in file order, stopping at an unsupported version, an encryption
 * flag or an unknown format, and branching on the version for the fields that differ.
 */
#include "nitf/GraphicSegment.h"

#include <memory>

#include "nitf/NitfStatus.h"
#include "nitf/SegmentFields.h"

namespace Kestrimond::Nitf {

GraphicSegment::GraphicSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                               int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "SY", number, false, true) {}

KX_STATUS GraphicSegment::readHeader() {
  FieldReader& r = *m_reader;
  if (m_version != Version20 && m_version != Version21) return KX_STS_NITFGraphicVersion;
  m_id = readText(r, 10);
  m_segmentID = m_id.c_str();
  m_SNAME = readText(r, 20);
  readSecurityBlock(m_version);
  // No byte left means a truncated subheader, any value other than 0 an encrypted one.
  if (!r.verifyString("0")) return r.remaining() < 1 ? KX_STS_NITFInvalidFile : KX_STS_NITFEncrypted;
  m_SFMT = readText(r, 1);
  if (m_SFMT != "B" && m_SFMT != "C" && m_SFMT != "O") return KX_STS_NITFGraphicVersion;
  if (m_version == Version20) {
    r.readI4(m_NLIPS);
    r.readI4(m_NPIXPL);
    r.readI4(m_NWDTH);
    r.readI1(m_NBPP);
  } else {
    m_SSTRUCT = readText(r, 13);
  }
  r.readI3(m_SDLVL);
  r.readI3(m_SALVL);
  r.readI5(m_row);
  r.readI5(m_col);
  m_SLOC = readText(r, 10);
  m_SCOLOR = readText(r, 1);
  if (m_version == Version20) {
    r.readI6(m_SNUM);
    r.readI3(m_SROT);
    r.readI3(m_NELUT);
    if (m_NELUT < 0) return KX_STS_NITFInvalidFile;
    if (m_SFMT == "B") {
      // C tables hold three bytes per entry, G tables one, others none: 256 entries give 768, 256
      // or 0 bytes.
      const int64_t n = m_SCOLOR == "C" ? int64_t(m_NELUT) * 3 : m_SCOLOR == "G" ? m_NELUT : 0;
      uint8_t* lut = nullptr;
      r.readBytes(lut, n);
      std::unique_ptr<uint8_t[]> owner(lut);
      // The bytes count only if all of them could be read; otherwise m_DLUT stays empty.
      if (!r.isOverrun()) m_DLUT.assign(lut, lut + n);
    }
  } else {
    m_SBND2 = readText(r, 10);
    m_SRES = readText(r, 2);
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
