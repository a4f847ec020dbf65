// A graphic segment (file part type "SY"): its subheader only; the graphic data stay
// in the file.
#pragma once

#include <string>
#include <vector>

#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

// Keeps the subheader fields that readHeader parses and reports success from readData without
// loading anything, so the data accessors answer null and 0 for every graphic.
class GraphicSegment : public Segment {
public:
  GraphicSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                 int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  const uint8_t* getGraphicData() const { return nullptr; }
  uint32_t getGraphicDataLength() const { return 0; }
  const char* getSNAME() const { return m_SNAME.c_str(); }
  const char* getSFMT() const { return m_SFMT.c_str(); }
  // Stays 0 for version 2.1, whose branch of readHeader does not read it.
  int getNELUT() const { return m_NELUT; }

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override { return KX_STS_Success; }
  KX_STATUS addMetadataLocal(KXIMetadataDatabase&) const override { return KX_STS_Success; }

private:
  std::string m_id, m_SNAME, m_SFMT, m_SSTRUCT, m_SLOC, m_SCOLOR, m_SBND2, m_SRES;
  int m_NLIPS = 0, m_NPIXPL = 0, m_NWDTH = 0, m_NBPP = 0, m_SDLVL = 0, m_SALVL = 0, m_row = 0, m_col = 0;
  int m_SNUM = 0, m_SROT = 0, m_NELUT = 0;
  // Filled only for version 2.0 with SFMT B and colour C or G.
  std::vector<uint8_t> m_DLUT;
};

}  // namespace Kestrimond::Nitf
