#include "j2k/writers/JPMultiCompWriter.h"

#include "image/kxi_colorSpace.h"
#include "image/kxi_pixel.h"
#include "j2k/J2KCodestream.h"
#include "j2k/JPCReader.h"

namespace Kestrimond {

JPMultiCompWriter::JPMultiCompWriter(JPCReader* base, JPCReader* alpha, JPCWriterParams& params)
    : JPCWriterBase(params), m_base(base), m_alpha(alpha) {
  if (m_base != nullptr) m_base->retain();
  if (m_alpha != nullptr) m_alpha->retain();
}

JPMultiCompWriter::~JPMultiCompWriter() {
  if (m_alpha != nullptr) m_alpha->release();
  if (m_base != nullptr) m_base->release();
}

const KXIPixel& JPMultiCompWriter::getPixelProps() const { return m_base->getPixelProps(); }
unsigned JPMultiCompWriter::getWidth() const { return m_base->getWidth(); }
unsigned JPMultiCompWriter::getHeight() const { return m_base->getHeight(); }

KX_STATUS JPMultiCompWriter::initialize() {
  if (m_base == nullptr || m_alpha == nullptr) return 7;
  const KXIPixel& base = m_base->getPixelProps();
  const KXIPixel& alpha = m_alpha->getPixelProps();
  if (alpha.getColorSpace() != KXI_COLORSPACE_GRAYSCALE || alpha.getDataType() != base.getDataType() ||
      m_alpha->getWidth() != m_base->getWidth() || m_alpha->getHeight() != m_base->getHeight())
    return KX_STS_J2KAlphaMismatch;
  const J2KCodestream* bc = m_base->getUnderlyingCodestream();
  const J2KCodestream* ac = m_alpha->getUnderlyingCodestream();
  if (bc == nullptr || ac == nullptr) return 7;
  const J2KCodestreamInfo& b = bc->getInfo();
  const J2KCodestreamInfo& a = ac->getInfo();
  if (a.components.empty()) return KX_STS_J2KAlphaMismatch;
  for (const J2KComponentSize& c : b.components)
    if (c.isSigned != a.components[0].isSigned) return KX_STS_J2KAlphaMismatch;
  // Packets are copied, never re-coded: the tiles must cover the same samples.
  if (a.xtsiz != b.xtsiz || a.ytsiz != b.ytsiz || a.xtosiz != b.xtosiz || a.ytosiz != b.ytosiz ||
      a.xosiz != b.xosiz || a.yosiz != b.yosiz)
    return KX_STS_J2KAlphaMismatch;
  m_components = unsigned(base.getNumBands()) + alpha.getNumBands();
  return 0;
}

KX_STATUS JPMultiCompWriter::getCodestreamLength(uint64_t&) { return 2; }
KX_STATUS JPMultiCompWriter::writeCodestream(KXIOStreamInf&, const KXIScene&) { return 2; }

}  // namespace Kestrimond
