/*
 * Joins a base and an alpha codestream into one without decoding samples. The calls have an order:
 * initialize checks that the two match, writeLoop builds the merged codestream in a temporary
 * stream, and then the length and the codestream can be asked for; a step taken too early returns
 * 4. merge writes a fresh main header and, for each tile, copies the packets of both sources in
 * the order the merged coding demands. The result is opened again by m_rewriter, which serves the
 * later output.
 */
#include "j2k/writers/JPMultiCompWriter.h"

#include "image/kxi_colorSpace.h"
#include "image/kxi_pixel.h"
#include "j2k/J2KCodestream.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/JPCWriterParams.h"
#include "j2k/writers/j2k_fileTranscoder.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"

#include <map>
#include <tuple>
#include <vector>

namespace Kestrimond {

// Retains both readers, so they outlive the caller's own references; the destructor releases them.
// Null is accepted here and refused by initialize with 7.
JPMultiCompWriter::JPMultiCompWriter(JPCReader* base, JPCReader* alpha, JPCWriterParams& params)
    : JPCWriterBase(params), m_base(base), m_alpha(alpha) {
  if (m_base != nullptr) m_base->retain();
  if (m_alpha != nullptr) m_alpha->retain();
}

JPMultiCompWriter::~JPMultiCompWriter() {
  KXIOStreamUtils::closeStream(m_scratch);
  if (m_alpha != nullptr) m_alpha->release();
  if (m_base != nullptr) m_base->release();
}

// These three describe the base alone, without the alpha band, and dereference it unchecked, so
// call them after initialize has succeeded.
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
  // The data type compared above does not settle the sign, so each base component is checked
  // against the single alpha component.
  for (const J2KComponentSize& c : b.components)
    if (c.isSigned != a.components[0].isSigned) return KX_STS_J2KAlphaMismatch;
  // Packets are copied, never re-coded: the tiles must cover the same samples.
  if (a.xtsiz != b.xtsiz || a.ytsiz != b.ytsiz || a.xtosiz != b.xtosiz || a.ytosiz != b.ytosiz ||
      a.xosiz != b.xosiz || a.yosiz != b.yosiz)
    return KX_STS_J2KAlphaMismatch;
  // The count includes the alpha: gray gives 1 + 1 = 2, RGB gives 3 + 1 = 4, and another sum, such
  // as 5 for a four-band base, becomes multispectral with alpha. A nonzero count also tells
  // writeLoop that initialize has passed.
  m_components = unsigned(base.getNumBands()) + alpha.getNumBands();
  KXIColorSpace cs = m_components == 2 ? KXI_COLORSPACE_GRAYSCALEALPHA
                     : m_components == 4 ? KXI_COLORSPACE_RGBA
                                         : KXI_COLORSPACE_MULTISPECTRALA;
  m_pixel = KXIPixel(cs, static_cast<unsigned short>(m_components), base.getDataType());
  return 0;
}

namespace {

void put8(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)); }
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// The length field counts its own two bytes but not the marker: a body of 3 bytes is written with
// length 5.
void putSegment(std::vector<uint8_t>& out, uint16_t marker, const std::vector<uint8_t>& body) {
  put16(out, marker);
  put16(out, uint32_t(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}
// SPcod / SPcoc of a coding style.
void putStyleParameters(std::vector<uint8_t>& b, const J2KCodingStyle& s) {
  // Code-block exponents are stored minus 2, so a width of 64, exponent 6, is written as 4.
  put8(b, s.levels);
  put8(b, s.xcb - 2u);
  put8(b, s.ycb - 2u);
  put8(b, s.cbStyle);
  put8(b, s.transform);
  // One byte per resolution, which is one more than the number of levels: 5 levels take 6 bytes.
  // Without explicit precincts no byte may follow, as scod tells the decoder not to expect any.
  if (s.explicitPrecincts())
    for (size_t r = 0; r <= s.levels && r < s.precincts.size(); ++r) put8(b, s.precincts[r]);
}

using PacketKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

}  // namespace

// Can be run again: the old temporary stream is closed and m_merged cleared first, so a failed run
// leaves nothing that the output methods would accept.
KX_STATUS JPMultiCompWriter::writeLoop(const KXIScene&) {
  if (m_components == 0) return 4;
  KXIOStreamUtils::closeStream(m_scratch);
  m_merged = false;
  KX_STATUS status;
  {
    // The sources need to be open only while merge copies from them, hence the inner block.
    // Afterwards the temporary stream holds the whole result and stays open for m_rewriter.
    J2KSourceOpen base(m_base->getReaderSource()), alpha(m_alpha->getReaderSource());
    if (base.status() != 0) return base.status();
    if (alpha.status() != 0) return alpha.status();
    m_scratch = KXIOStreamUtils::openTempStream();
    if (m_scratch == nullptr) return 8;
    status = merge(base.stream(), alpha.stream());
  }
  if (status != 0) return status;
  // The merged codestream is read back as any other: every packet measured anew.
  if ((status = m_rewriter.open(*m_scratch, 0, -1)) != 0) return status;
  m_layerBytes.assign(m_rewriter.layerBytes().begin(), m_rewriter.layerBytes().end());
  m_merged = true;
  return 0;
}

KX_STATUS JPMultiCompWriter::merge(KXIOStreamInf& baseStream, KXIOStreamInf& alphaStream) {
  // Used only to locate each codestream in its source. The headers and packets come from the
  // rewriters opened next.
  const J2KCodestreamInfo& bInfo = m_base->getUnderlyingCodestream()->getInfo();
  const J2KCodestreamInfo& aInfo = m_alpha->getUnderlyingCodestream()->getInfo();
  J2KCodestreamRewriter base, alpha;
  KX_STATUS status = base.open(baseStream, bInfo.offset, bInfo.length);
  if (status != 0) return status;
  if ((status = alpha.open(alphaStream, aInfo.offset, aInfo.length)) != 0) return status;
  const J2KCodestreamInfo& b = base.info();
  const J2KCodestreamInfo& a = alpha.info();
  const uint32_t nb = uint32_t(b.components.size());
  if (a.components.size() != 1) return KX_STS_J2KAlphaMismatch;
  // COC and QCC are written below with a one-byte component index, which holds for up to 256
  // components, so the base may have 255 at most.
  if (nb + 1 > 256) return j2kMalformed("too many components to merge");
  // The main header is written from scratch with SIZ, COD, COC, QCD and QCC. A marker that changes
  // packet order, header placement or coefficient scaling would be lost, leaving packets that
  // decode wrongly.
  for (const auto* markers : {&b.mainMarkers, &a.mainMarkers})
    for (const J2KMarkerSegment& m : *markers)
      if (m.marker == J2K_MARKER_POC || m.marker == J2K_MARKER_PPM || m.marker == J2K_MARKER_RGN)
        return j2kMalformed("a codestream with progression changes, packed headers or regions is not merged");
  // Bits 2 and 4 of scod announce SOP and EPH. One COD covers both sources, and copied packets
  // keep their bytes, so a marker used by one side could not be described for it alone.
  if (((b.cod.scod | a.cod.scod) & 6) != 0)
    return j2kMalformed("codestreams with SOP or EPH markers are not merged");
  if (a.hasCoc.size() > 0 && a.hasCoc[0]) return j2kMalformed("an alpha codestream with a COC is not merged");
  if (base.tiles().size() != alpha.tiles().size()) return KX_STS_J2KAlphaMismatch;
  for (const auto* tiles : {&base.tiles(), &alpha.tiles()})
    for (const auto& tile : *tiles)
      for (const J2KMarkerSegment& m : tile.header)
        if (m.marker != J2K_MARKER_COM)
          return j2kMalformed("tile headers with coding markers are not merged");

  // Main header: SIZ with the alpha's component, the base's COD with the larger layer
  // count, the base's COCs and QCCs, and a COC and QCC for the alpha.
  const uint16_t layers = std::max(b.cod.layers, a.cod.layers);
  std::vector<uint8_t> out, body;
  put16(out, J2K_MARKER_SOC);
  put16(body, b.rsiz);
  for (uint32_t v : {b.xsiz, b.ysiz, b.xosiz, b.yosiz, b.xtsiz, b.ytsiz, b.xtosiz, b.ytosiz}) put32(body, v);
  put16(body, nb + 1);
  std::vector<J2KComponentSize> comps = b.components;
  comps.push_back(a.components[0]);
  for (const J2KComponentSize& c : comps) {
    // Depth is stored minus 1, with the top bit for signed samples: 8 bits unsigned gives 7, 8
    // bits signed gives 0x87.
    put8(body, uint32_t(c.depth - 1) | (c.isSigned ? 0x80u : 0u));
    put8(body, c.xr);
    put8(body, c.yr);
  }
  putSegment(out, J2K_MARKER_SIZ, body);
  body.clear();
  put8(body, b.cod.scod);
  put8(body, b.cod.order);
  put16(body, layers);
  put8(body, b.cod.mct);
  putStyleParameters(body, b.cod);
  putSegment(out, J2K_MARKER_COD, body);
  // Only bit 0 of scod, explicit precincts, belongs in a COC; the layer count and progression stay
  // in COD and hold for the whole tile.
  auto coc = [&](uint32_t component, const J2KCodingStyle& s) {
    body.clear();
    put8(body, component);
    put8(body, s.scod & 1);
    putStyleParameters(body, s);
    putSegment(out, J2K_MARKER_COC, body);
  };
  for (uint32_t c = 0; c < nb; ++c)
    if (c < b.hasCoc.size() && b.hasCoc[c]) coc(c, b.componentStyles[c]);
  // Written even if the alpha's style equals the base's, so the alpha never falls back on the
  // base's COD.
  coc(nb, a.cod);
  putSegment(out, J2K_MARKER_QCD, b.qcd);
  for (uint32_t c = 0; c < nb; ++c)
    if (c < b.qcc.size() && !b.qcc[c].empty()) {
      body.assign(1, uint8_t(c));
      body.insert(body.end(), b.qcc[c].begin(), b.qcc[c].end());
      putSegment(out, J2K_MARKER_QCC, body);
    }
  body.assign(1, uint8_t(nb));
  // A QCC overrides QCD for its component, so the alpha's own QCC is taken if it has one, else its
  // QCD. It becomes the QCC of component nb.
  const std::vector<uint8_t>& alphaQuant = !a.qcc.empty() && !a.qcc[0].empty() ? a.qcc[0] : a.qcd;
  body.insert(body.end(), alphaQuant.begin(), alphaQuant.end());
  putSegment(out, J2K_MARKER_QCC, body);
  if (m_scratch->write(out.data(), uint32_t(out.size())) != out.size()) return j2kMalformed("cannot write");

  // The merged coding, for the packet order.
  J2KCodestreamInfo merged = b;
  merged.components = comps;
  merged.componentStyles.push_back(a.cod);
  merged.cod.layers = layers;
  J2KTileCoding coding;
  coding.scod = b.cod.scod;
  coding.layers = layers;
  coding.order = b.cod.order;
  coding.styles = merged.componentStyles;
  // Both sides get the larger layer count, so the geometry lists packets for layers a source
  // lacks: 3 base layers and 1 alpha layer give 3 for each component.
  for (J2KCodingStyle& s : coding.styles) s.layers = layers;

  for (size_t t = 0; t < base.tiles().size(); ++t) {
    const auto& bt = base.tiles()[t];
    const auto& at = alpha.tiles()[t];
    if (bt.index != at.index) return KX_STS_J2KAlphaMismatch;
    // Packet positions in each source tile's data.
    std::map<PacketKey, std::pair<uint64_t, uint64_t>> bp, ap;
    uint64_t pos = 0;
    // Offsets are running sums of the packet lengths, so this relies on the packets being listed
    // in the order of their data: lengths 10, 4 and 7 give offsets 0, 10 and 14.
    for (size_t i = 0; i < bt.packets.size(); ++i) {
      const J2KPacketId& id = bt.packets[i];
      bp[{id.layer, id.resolution, id.component, id.precinct}] = {pos, bt.lengths[i]};
      pos += bt.lengths[i];
    }
    pos = 0;
    for (size_t i = 0; i < at.packets.size(); ++i) {
      const J2KPacketId& id = at.packets[i];
      // The alpha's component is 0 in its own codestream and is filed under nb, the number it has
      // in the merged packet order.
      ap[{id.layer, id.resolution, nb, id.precinct}] = {pos, at.lengths[i]};
      pos += at.lengths[i];
    }
    J2KTileGeometry geometry;
    if ((status = geometry.init(merged, bt.index, coding)) != 0) return status;
    std::vector<J2KPacketId> order;
    if ((status = geometry.listPackets(bp.size() + ap.size() + uint64_t(layers) * 65536 * (nb + 1), order)) != 0)
      return status;
    uint64_t bodyLength = 0;
    // The tile length precedes the data, so it is summed up in advance. The loop must count
    // exactly what the writing loop below emits, including one byte for a packet neither table
    // has.
    for (const J2KPacketId& id : order) {
      const auto& table = id.component < nb ? bp : ap;
      auto it = table.find({id.layer, id.resolution, id.component, id.precinct});
      bodyLength += it != table.end() ? it->second.second : 1;
    }
    if (14 + bodyLength > UINT32_MAX) return j2kMalformed("a merged tile would exceed 4 GiB");
    out.clear();
    put16(out, J2K_MARKER_SOT);
    put16(out, 10);
    put16(out, bt.index);
    // The tile-part length runs from the SOT marker to the end of the data: 12 bytes of SOT
    // segment, 2 of SOD and the packets, so 1000 packet bytes give 1014. The two bytes after it
    // say part 0 of 1.
    put32(out, uint32_t(12 + 2 + bodyLength));
    put8(out, 0);
    put8(out, 1);
    put16(out, J2K_MARKER_SOD);
    if (m_scratch->write(out.data(), uint32_t(out.size())) != out.size()) return j2kMalformed("cannot write");
    static const uint8_t empty = 0;  // a packet without code-block contributions
    for (const J2KPacketId& id : order) {
      bool fromBase = id.component < nb;
      const auto& table = fromBase ? bp : ap;
      auto it = table.find({id.layer, id.resolution, id.component, id.precinct});
      if (it == table.end()) {
        // A zero first bit in a packet header means an empty packet, and padding to a whole byte
        // makes that one zero byte.
        if (m_scratch->write(&empty, 1) != 1) return j2kMalformed("cannot write");
        continue;
      }
      J2KTileData& data = *(fromBase ? bt.data : at.data);
      if ((status = data.copyTo(it->second.first, it->second.second, *m_scratch)) != 0) return status;
    }
  }
  out.clear();
  put16(out, J2K_MARKER_EOC);
  if (m_scratch->write(out.data(), 2) != 2) return j2kMalformed("cannot write");
  return 0;
}

KX_STATUS JPMultiCompWriter::getCodestreamLength(uint64_t& length) {
  if (!m_merged) return 4;
  // A null output makes this a measuring run. It uses the same layout as writeCodestream, so the
  // length fits what that method writes.
  return m_rewriter.write(nullptr, rewriteLayout(), &length);
}

KX_STATUS JPMultiCompWriter::writeCodestream(KXIOStreamInf& out, const KXIScene&) {
  if (!m_merged) return 4;
  return m_rewriter.write(out, rewriteLayout());
}

}  // namespace Kestrimond
