// One codestream of a JPEG 2000 source as the reader sees it: its parsed main header
// (read and checked by the marker reader before OpenJPEG ever sees the bytes), the byte
// window it occupies, its read settings (resilient, persistent, byte limit) and the
// three settings the system needs beyond a plain codec: the tile mask, the omit-comment
// flag and the PLT-split flag. The tile-mask list is the caller's array, not a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_openjpeg.h"

namespace Kestrimond {

class J2KCodestream : public J2KByteWindow {
public:
  // Reads the main header of the codestream in [offset, offset + length) of the stream
  // (length < 0: to its end); the stream must be open. The codestream keeps a reference
  // to the stream. Statuses of the marker reader (50905 for malformed headers, 8).
  static KX_STATUS create(KXIOStreamInf& stream, int64_t offset, int64_t length, std::unique_ptr<J2KCodestream>& out);

  const J2KCodestreamInfo& getInfo() const { return m_info; }
  Jpeg2000CompressedSource& getSource() { return m_source; }

  // Tile mask: ascending tile numbers whose decoded samples become fill values. The
  // array stays the caller's and must outlive the decodes; a null list or 0 clears it.
  void setTileMaskList(const uint32_t* tiles, uint32_t count);
  void getTileMaskList(const uint32_t*& tiles, uint32_t& count) const;
  // Writing flags, stored for the writers: no codec comment; a new PLT segment at each
  // change of quality layer. Both off when the codestream is created.
  void setOmitComments(bool omit) { m_omitComments = omit; }
  bool getOmitComments() const { return m_omitComments; }
  void splitPLTsAtLayers(bool split) { m_splitPLTs = split; }
  bool getSplitPLTsAtLayers() const { return m_splitPLTs; }

  // Resilient decoding decodes what a damaged or truncated codestream holds.
  void setResilient(bool resilient) { m_resilient = resilient; }
  bool isResilient() const { return m_resilient; }
  void setPersistent(bool persistent) { m_persistent = persistent; }
  bool isPersistent() const { return m_persistent; }
  // Decoding reads at most this many bytes of the codestream (rate limit); <= 0: all.
  void setMaxBytes(int64_t bytes) { m_maxBytes = bytes; }
  int64_t getMaxBytes() const { return m_maxBytes; }

  // The colour transform may apply: three components or more, and the main COD switches
  // it on or a tile-part header has a COD of its own (or the index could not tell).
  bool mayUseColourTransform() const;

  // Per tile, the end of its last tile-part relative to the codestream's start (-1 when
  // the tile has none; 0 when the codestream is cut before its first tile-part); empty
  // when the tile-parts could not be indexed.
  const std::vector<int64_t>& getTileEnds() const { return m_tileEnds; }
  // Cut inside a tile-part (or its header), or possibly so (a last tile-part of length
  // 0 without EOC): the data may end before the tile-parts do.
  bool isCut() const { return m_cut; }

  // J2KByteWindow: the codestream's bytes up to the byte limit.
  int64_t length() override;
  int64_t read(uint8_t* buffer, int64_t count) override;
  bool seek(int64_t position) override;

private:
  J2KCodestream(KXIOStreamInf& stream, int64_t offset, int64_t length) : m_source(stream, offset, length) {}

  Jpeg2000CompressedSource m_source;
  J2KCodestreamInfo m_info;
  const uint32_t* m_maskedTiles = nullptr;
  uint32_t m_numMaskedTiles = 0;
  bool m_omitComments = false;
  bool m_splitPLTs = false;
  bool m_resilient = false;
  bool m_persistent = false;
  int64_t m_maxBytes = -1;
  bool m_tileCodingStyles = false;  // a tile-part header has a COD (or might have)
  std::vector<int64_t> m_tileEnds;
  bool m_cut = false;
};

}  // namespace Kestrimond
