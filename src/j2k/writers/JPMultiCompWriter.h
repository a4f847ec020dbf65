// Writer of a base codestream with the single component of an alpha codestream added as
// its last component, merged at packet level: the packets of both are interleaved in the
// base's progression, the alpha's coding given by COC and QCC, layers one side lacks as
// empty packets. Nothing is re-coded, so the two must match (size, data type,
// signedness, tiling) and be free of what would need re-coding (POC, PPM, RGN, SOP/EPH,
// coding markers in tile headers).
#pragma once

#include "j2k/writers/JPCWriterBase.h"
#include "j2k/writers/j2k_codestreamRewriter.h"
#include "image/kxi_pixel.h"

namespace Kestrimond {

class JPCReader;

inline constexpr KX_STATUS KX_STS_J2KAlphaMismatch = 50923;

class JPMultiCompWriter : public JPCWriterBase {
public:
  JPMultiCompWriter(JPCReader* base, JPCReader* alpha, JPCWriterParams& params);
  ~JPMultiCompWriter() override;

  // 50923 when the alpha image is not one gray component of the base's data type, size
  // and signedness, or its codestream is tiled differently.
  KX_STATUS initialize() override;
  const KXIPixel& getPixelProps() const override;
  unsigned getWidth() const override;
  unsigned getHeight() const override;
  KX_STATUS getCodestreamLength(uint64_t& length) override;
  KX_STATUS writeCodestream(KXIOStreamInf& out, const KXIScene& scene) override;
  unsigned getNumBands() const { return m_components; }
  // Builds the merged codestream (needs both sources); 50905 with a reason for a pair
  // that would need re-coding.
  KX_STATUS writeLoop(const KXIScene& scene);
  const J2KCodestreamRewriter& rewriter() const { return m_rewriter; }
  // The merged image's pixel: the base's bands and the alpha.
  const KXIPixel& getMergedPixel() const { return m_pixel; }

private:
  KX_STATUS merge(KXIOStreamInf& base, KXIOStreamInf& alpha);

  KXIOStreamInf* m_scratch = nullptr;
  J2KCodestreamRewriter m_rewriter;
  bool m_merged = false;
  KXIPixel m_pixel;
  JPCReader* m_base;
  JPCReader* m_alpha;
  unsigned m_components = 0;
};

}  // namespace Kestrimond
