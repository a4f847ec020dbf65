// The encoder: pulls an image stage one tile row at a time, hands its tiles to OpenJPEG
// in raster order and lays the codestream out (tile-parts, PLT, TLM) as the parameters
// ask. The codestream is made by writeLoop (or on the first request for its length).
#pragma once

#include <memory>

#include "image/kxi_progressDelegate.h"
#include "j2k/writers/JPCWriterBase.h"
#include "j2k/writers/j2k_codestreamRewriter.h"
#include "image/kxi_scene.h"

namespace Kestrimond {

class KXIImageStage;
class KXIInterruptDelegate;
class KXIOStreamInf;

// Reports base + x * fraction to the target: one read's share of the whole encode.
class JPCProgressDelegate : public KXIProgressDelegate {
public:
  explicit JPCProgressDelegate(KXIProgressDelegate* target) : m_target(target) {}
  void setBase(float base, float fraction) {
    m_base = base;
    m_fraction = fraction;
  }
  KX_STATUS setProgressStatus(float x) override;

private:
  KXIProgressDelegate* m_target;
  float m_base = 0.0f, m_fraction = 1.0f;
};

class JPCWriter : public JPCWriterBase {
public:
  JPCWriter(KXIImageStage* stage, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt,
            JPCWriterParams& params);
  ~JPCWriter() override;

  // 50903 for a data type other than 8- or 16-bit integers, 50902 for a colour space
  // other than gray, RGB or multispectral (each with or without alpha), 50002 for
  // region-of-interest coding (not available), 50915 for more than 100 layers.
  KX_STATUS initialize() override;
  const KXIPixel& getPixelProps() const override;
  unsigned getWidth() const override;
  unsigned getHeight() const override;
  KX_STATUS getCodestreamLength(uint64_t& length) override;
  KX_STATUS writeCodestream(KXIOStreamInf& out, const KXIScene& scene) override;

  // Encodes the scene of the stage into the writer's scratch codestream.
  KX_STATUS writeLoop(const KXIScene& scene);
  const J2KCodestreamRewriter& rewriter() const { return m_rewriter; }

private:
  KX_STATUS encode(const KXIScene& scene, KXIOStreamInf& out);

  KXIImageStage* m_stage;
  KXIProgressDelegate* m_progress;
  KXIInterruptDelegate* m_interrupt;
  KXIOStreamInf* m_scratch = nullptr;  // owned; OpenJPEG's codestream
  J2KCodestreamRewriter m_rewriter;
  bool m_encoded = false;
  KXIScene m_scene;
};

}  // namespace Kestrimond
