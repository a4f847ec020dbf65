// Shared pieces of the JPEG 2000 reader and writer tests: codestream bytes as a byte
// window, a file opened as the tools open it, the sample contract of the reader written
// out plainly, and reference planes cropped.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/kxi_rc.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_openjpeg.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_openjpeg.h"

namespace kxt {

// A reader manager over the file and its reader of codestream 0; the status of the first
// step that failed.
inline Kestrimond::KX_STATUS openJ2KFile(const std::string& path, bool useWorldFile,
                                         Kestrimond::RC<Kestrimond::Jpeg2000ReaderManager>& manager,
                                         Kestrimond::RC<Kestrimond::JPCReader>& reader) {
  using namespace Kestrimond;
  auto* source = new Jpeg2000ReaderStreamSource();
  KX_STATUS status = source->initialize(KXFileSpec(path.c_str()), useWorldFile);
  if (status != 0) {
    delete source;
    return status;
  }
  Jpeg2000ReaderManager* m = Jpeg2000ReaderManager::create();
  manager = m;
  m->release();
  if ((status = manager->initialize(source, true)) != 0) return status;
  JPCReader* r = nullptr;
  status = manager->createImageStage(0, true, -1.0f, r);
  reader = r;
  if (r != nullptr) r->release();
  return status;
}

// Codestream bytes in memory; optionally counts reads.
class MemoryWindow : public Kestrimond::J2KByteWindow {
public:
  explicit MemoryWindow(std::vector<uint8_t> bytes, int64_t limit = -1) : m_bytes(std::move(bytes)), m_limit(limit) {}
  int64_t length() override {
    return m_limit >= 0 ? std::min<int64_t>(m_limit, int64_t(m_bytes.size())) : int64_t(m_bytes.size());
  }
  int64_t read(uint8_t* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(int64_t(m_bytes.size()) - m_pos, 0, count);
    std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  bool seek(int64_t position) override {
    if (position < 0 || position > int64_t(m_bytes.size())) return false;
    m_pos = position;
    return true;
  }

private:
  std::vector<uint8_t> m_bytes;
  int64_t m_limit;
  int64_t m_pos = 0;
};

// The reader's sample contract, written as plainly as possible: value v of a depth-bit
// component to precision p, signed output or level-shifted unsigned output.
inline int32_t j2kExpectedSample(int32_t v, unsigned depth, bool isSigned, unsigned p, bool outSigned) {
  const double s = isSigned ? double(v) : double(v) - std::ldexp(1.0, int(depth) - 1);
  double scaled = std::floor(s * std::ldexp(1.0, int(p) - int(depth)) + (p < depth ? 0.5 : 0.0));
  scaled = std::clamp(scaled, -std::ldexp(1.0, int(p) - 1), std::ldexp(1.0, int(p) - 1) - 1);
  return int32_t(outSigned ? scaled : scaled + std::ldexp(1.0, int(p) - 1));
}

// Per tile, where its last tile-part ends in a whole codestream (its index); -1 for a
// tile without one.
inline std::vector<int64_t> j2kTileEnds(const std::vector<uint8_t>& code) {
  auto stream = memStream(code);
  Kestrimond::J2KCodestreamInfo index;
  if (Kestrimond::J2KMarkerReader::read(*stream, 0, -1, true, index) != 0) return {};
  std::vector<int64_t> ends(size_t(index.getNumTiles()), -1);
  for (const Kestrimond::J2KTilePart& part : index.tileParts)
    ends[part.tile] = std::max(ends[part.tile], part.offset + part.length);
  return ends;
}

// The part [x0, x0 + w) x [y0, y0 + h) of a plane.
inline ZG3Grid crop(const ZG3Grid& g, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  ZG3Grid out(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out.at(x, y) = g.at(x0 + x, y0 + y);
  return out;
}

// Codestreams over the settings that matter to decoding: tiles and tile origins, image
// origins, levels, layers, precincts, code-blocks, the five orders, both wavelets, the
// colour transform, 1/3/4/5 components, 8/12/16 bits, signed.
struct CodestreamCase {
  const char* name;
  J2KEncodeSpec spec;
};

inline J2KEncodeSpec j2kSpec(uint32_t w, uint32_t h, uint16_t comps, uint8_t prec, bool sgnd) {
  J2KEncodeSpec s;
  s.width = w;
  s.height = h;
  s.components = comps;
  s.precision = prec;
  s.isSigned = sgnd;
  return s;
}

// A 64 x 64 single-band codestream of 2 x 2 tiles of 32 (two levels): its planes, bytes
// and tile ends, for cutting.
struct J2KFourTiles {
  std::vector<ZG3Grid> source;
  std::vector<uint8_t> code;
  std::vector<int64_t> ends;
};
inline J2KFourTiles j2kFourTiles() {
  auto spec = j2kSpec(64, 64, 1, 8, false);
  spec.tileWidth = spec.tileHeight = 32;
  spec.levels = 2;
  J2KFourTiles t;
  t.source = j2kPatternPlanes(spec, 9);
  t.code = j2kEncode(spec, t.source);
  t.ends = j2kTileEnds(t.code);
  return t;
}

inline std::vector<CodestreamCase> j2kCodestreamTable() {
  std::vector<CodestreamCase> cases;
  cases.push_back({"gray8", j2kSpec(67, 45, 1, 8, false)});
  {
    auto s = j2kSpec(300, 270, 1, 8, false);
    s.levels = 8;
    s.codeblockWidth = 32;
    cases.push_back({"gray8_levels8", s});
  }
  {
    auto s = j2kSpec(100, 90, 3, 8, false);
    s.colourTransform = true;
    s.tileWidth = 32;
    s.tileHeight = 24;
    s.levels = 3;
    cases.push_back({"rgb8_mct_tiles", s});
  }
  {
    auto s = j2kSpec(61, 50, 3, 8, false);
    s.originX = 13;
    s.originY = 7;
    s.tileWidth = 20;
    s.tileHeight = 16;
    s.tileOriginX = 5;
    s.tileOriginY = 3;
    s.levels = 3;
    cases.push_back({"origin_tiles", s});
  }
  {
    auto s = j2kSpec(80, 40, 4, 8, true);
    s.irreversible = true;
    s.order = 2;
    s.codeblockWidth = 16;
    s.codeblockHeight = 32;
    cases.push_back({"signed8_97_rpcl", s});
  }
  {
    auto s = j2kSpec(70, 33, 5, 12, false);
    s.layers = 3;
    s.order = 4;
    s.precincts = {{32, 32}, {64, 64}, {128, 128}};
    s.levels = 2;
    cases.push_back({"ms12_layers_precincts", s});
  }
  {
    auto s = j2kSpec(40, 52, 1, 16, true);
    s.order = 3;
    s.levels = 4;
    cases.push_back({"signed16_pcrl", s});
  }
  {
    auto s = j2kSpec(20, 20, 3, 16, false);
    s.order = 1;
    s.colourTransform = true;
    s.irreversible = true;
    s.levels = 0;
    cases.push_back({"rgb16_97_mct_level0", s});
  }
  return cases;
}

}  // namespace kxt
