// Writer of a base codestream with the single component of an alpha codestream added as
// its last component. The two must match (size, data type, signedness, tiling); the
// packet-level copy of the merged codestream is not available yet, so a matching pair
// gives 2 when its codestream is asked for.
#pragma once

#include "j2k/writers/JPCWriterBase.h"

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

private:
  JPCReader* m_base;
  JPCReader* m_alpha;
  unsigned m_components = 0;
};

}  // namespace Kestrimond
