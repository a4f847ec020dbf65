// Common base of the codestream writers: the caller's parameters, the layer sizes a
// write produced, and the image properties the container boxes are made from.
#pragma once

#include <cstdint>
#include <vector>

#include "j2k/writers/j2k_codestreamRewriter.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCWriterParams;
class KXIGeoCoord;
class KXIPixel;
class KXIScene;

class JPCWriterBase {
public:
  explicit JPCWriterBase(JPCWriterParams& params) : m_params(params) {}
  virtual ~JPCWriterBase() = default;
  JPCWriterBase(const JPCWriterBase&) = delete;
  JPCWriterBase& operator=(const JPCWriterBase&) = delete;

  JPCWriterParams& params() const { return m_params; }
  unsigned getNumLayers() const { return unsigned(m_layerBytes.size()); }
  // Entry i after a write: the bytes of layer i (threshold 0: no slopes are known).
  KX_STATUS getLayerInfo(int i, long long& bytes, unsigned short& threshold) const;

  virtual KX_STATUS initialize() { return 0; }
  virtual const KXIPixel& getPixelProps() const = 0;
  virtual unsigned getWidth() const = 0;
  virtual unsigned getHeight() const = 0;
  // The length of the codestream writeCodestream will write (valid after initialize).
  virtual KX_STATUS getCodestreamLength(uint64_t& length) = 0;
  // Writes the whole codestream at the output's position.
  virtual KX_STATUS writeCodestream(KXIOStreamInf& out, const KXIScene& scene) = 0;

protected:
  // The rewriter's layout the parameters ask for (tile-parts, PLT and its split, TLM).
  virtual J2KRewriteLayout rewriteLayout() const;

  std::vector<long long> m_layerBytes;

private:
  JPCWriterParams& m_params;
};

}  // namespace Kestrimond
