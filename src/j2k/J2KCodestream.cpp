#include "j2k/J2KCodestream.h"

#include <algorithm>
#include <new>


namespace Kestrimond {

KX_STATUS J2KCodestream::create(KXIOStreamInf& stream, int64_t offset, int64_t length,
                                std::unique_ptr<J2KCodestream>& out) {
  out.reset();
  // The tile-parts are indexed too: their count is checked against the bytes, and their
  // headers say whether a tile has a coding style of its own.
  J2KCodestreamInfo info;
  const KX_STATUS status = J2KMarkerReader::read(stream, offset, length, true, info);
  if (status != KX_STS_Success) return status;
  out.reset(new (std::nothrow) J2KCodestream(stream, offset, length >= 0 ? length : info.length));
  if (out == nullptr) return KX_STS_OutOfMemory;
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
  if (m_info.cod.mct != 0) return true;
  for (const J2KTilePart& part : m_info.tileParts) {
    for (const J2KMarkerSegment& marker : part.markers)
      if (marker.marker == J2K_MARKER_COD) return true;
  }
  return false;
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
