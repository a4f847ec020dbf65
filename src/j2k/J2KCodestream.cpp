#include "j2k/J2KCodestream.h"

#include <algorithm>
#include <new>

#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KX_STATUS J2KCodestream::create(KXIOStreamInf& stream, int64_t offset, int64_t length,
                                std::unique_ptr<J2KCodestream>& out) {
  out.reset();
  // The main header decides: its sizes are checked against the bytes there are before
  // OpenJPEG sizes anything from them.
  J2KCodestreamInfo info;
  const KX_STATUS status = J2KMarkerReader::read(stream, offset, length, false, info);
  if (status != KX_STS_Success) return status;
  out.reset(new (std::nothrow) J2KCodestream(stream, offset, length >= 0 ? length : info.length));
  if (out == nullptr) return KX_STS_OutOfMemory;
  // Tile-part headers may carry a coding style of their own. Whether one does is known
  // only from a whole index; a damaged codestream (still decodable) counts as having
  // one, which only costs a subset decode its speed. A codestream cut inside its
  // tile-parts is indexed up to the cut, so that windows of tiles end their bytes there.
  J2KCodestreamInfo index;
  out->m_tileCodingStyles = true;
  const KX_STATUS indexed = J2KMarkerReader::read(stream, offset, length, true, index, true);
  if (indexed == KX_STS_Success) {
    out->m_tileCodingStyles = false;
    out->m_tileEnds.assign(size_t(info.getNumTiles()), -1);
    for (const J2KTilePart& part : index.tileParts) {
      for (const J2KMarkerSegment& marker : part.markers)
        out->m_tileCodingStyles = out->m_tileCodingStyles || marker.marker == J2K_MARKER_COD;
      if (part.tile < out->m_tileEnds.size()) {
        int64_t& end = out->m_tileEnds[part.tile];
        end = std::max(end, part.offset + part.length - index.offset);
      }
    }
    if (!index.hasEOC && !index.tileParts.empty()) {
      const J2KTilePart& last = index.tileParts.back();
      // A last tile-part running to the data's end without EOC may be cut too.
      out->m_cut = last.truncated || last.lengthToEnd || last.offset + last.length != index.offset + index.length;
    }
    if (!index.hasEOC) {
      // Cut (or ended without EOC): a tile none of whose tile-parts lies in the data
      // decodes as nothing of it is there.
      for (int64_t& end : out->m_tileEnds)
        if (end < 0) end = 0;
    }
  } else {
    // Not a failure of the open: the index's status frame goes.
    KX_STATUS top = 0;
    if (KXUtilStatusData::popBegin(top) == KX_STS_Success && top == indexed) KXUtilStatusData::popEnd();
  }
  out->m_info = std::move(info);
  return KX_STS_Success;
}

void J2KCodestream::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  m_maskedTiles = count != 0 ? tiles : nullptr;
  m_numMaskedTiles = tiles != nullptr ? count : 0;
}

void J2KCodestream::getTileMaskList(const uint32_t*& tiles, uint32_t& count) const {
  tiles = m_maskedTiles;
  count = m_numMaskedTiles;
}

bool J2KCodestream::mayUseColourTransform() const {
  return m_info.getNumComponents() >= 3 && (m_info.cod.mct != 0 || m_tileCodingStyles);
}

int64_t J2KCodestream::length() {
  const int64_t whole = m_source.getLength();
  return m_maxBytes > 0 ? std::min(whole, m_maxBytes) : whole;
}

int64_t J2KCodestream::read(uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const uint32_t chunk = uint32_t(std::min<int64_t>(count - done, int64_t(1) << 30));
    const uint32_t n = m_source.read(buffer + done, chunk);
    done += n;
    if (n < chunk) break;
  }
  return done;
}

bool J2KCodestream::seek(int64_t position) { return m_source.seek(position); }

}  // namespace Kestrimond
