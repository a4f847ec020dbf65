// The transcoding codestream writer: the codestream of a JPEG 2000 reader written anew
// with its packets unchanged, laid out (tile-parts, PLT, TLM) as the parameters ask.
#pragma once

#include <memory>

#include "image/kxi_rc.h"
#include "j2k/JPCReader.h"
#include "j2k/writers/JPCWriterBase.h"
#include "j2k/writers/j2k_codestreamRewriter.h"

namespace Kestrimond {

class JPCMetadataEditor : public JPCWriterBase {
public:
  JPCMetadataEditor(JPCReader* reader, JPCWriterParams& params);
  ~JPCMetadataEditor() override;

  // Reads the reader's codestream and measures its packets; 50905 with the reason for a
  // codestream that cannot be rewritten.
  KX_STATUS initialize() override;
  const KXIPixel& getPixelProps() const override;
  unsigned getWidth() const override;
  unsigned getHeight() const override;
  KX_STATUS getCodestreamLength(uint64_t& length) override;
  KX_STATUS writeCodestream(KXIOStreamInf& out, const KXIScene& scene) override;

  const J2KCodestreamRewriter& rewriter() const { return m_rewriter; }

protected:
  // The parameters' layout; a byte budget (compression ratio, or the last layer's budget)
  // keeps the leading layers that fit it, at least one.
  J2KRewriteLayout rewriteLayout() const override;

private:
  KX_STATUS withSource(KX_STATUS (JPCMetadataEditor::*step)(KXIOStreamInf*), KXIOStreamInf* out);
  KX_STATUS openStep(KXIOStreamInf*);
  KX_STATUS writeStep(KXIOStreamInf* out);
  KX_STATUS lengthStep(KXIOStreamInf*);

  JPCReader* m_reader;
  J2KCodestreamRewriter m_rewriter;
  uint64_t m_length = 0;
};

}  // namespace Kestrimond
