// Filter that appends an alpha band to its previous stage's image and computes it
// strip by strip: constant, from the no-data or background pixel (exact, within a
// tolerance, or by a 3 x 3 threshold test with a morphological clean-up), from a mask
// source, or as a horizontal ramp. A previous stage that already has alpha, or a
// request without alpha, passes its strips through unchanged.
#pragma once

#include <cstdint>

#include "image/kxi_imageFilter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_pixel.h"

namespace Kestrimond {

class KXIMaskSource;
class KXISceneBuffer;

class KXIAddAlphaFilter : public KXIOverridePixelProps<KXIOverrideBackgroundPixel<KXIImageFilter>> {
public:
  enum AddAlphaMode : int32_t {
    ADD_ALPHA_OPAQUE = 0,
    ADD_ALPHA_TRANSPARENT = 1,
    ADD_ALPHA_NODATA = 2,
    ADD_ALPHA_BACKGROUND = 3,
    ADD_ALPHA_MASK = 4,
    ADD_ALPHA_MASK_BLANK = 5,
    ADD_ALPHA_NODATA_THRESHOLD = 6,
    ADD_ALPHA_BACKGROUND_THRESHOLD = 7,
    ADD_ALPHA_NODATA_TOLERANCE = 8,
    ADD_ALPHA_BACKGROUND_TOLERANCE = 9,
    ADD_ALPHA_RAMP = 10,
  };

  // The scrolling read window of the threshold modes: the strip with one row above,
  // one row below and one column on either side.
  struct PaddedBuffer {
    PaddedBuffer() = default;
    ~PaddedBuffer();
    PaddedBuffer(const PaddedBuffer&) = delete;
    PaddedBuffer& operator=(const PaddedBuffer&) = delete;

    KXISceneBuffer* whole = nullptr;
    KXISceneBuffer* interior = nullptr;
    KXIPixel* fill = nullptr;
  };

  // Count 1, mode 0, threshold 3.0; null when out of memory.
  static KXIAddAlphaFilter* create();
  KX_STATUS initialize(KXIImageStage* stage);

  // 1 for a mode outside 0..10 (kept, without reference pixel); 8 out of memory. A
  // mode whose pixel or mask source is missing falls back to mode 0.
  KX_STATUS setMode(AddAlphaMode mode);
  AddAlphaMode getMode() const { return m_mode; }
  KX_STATUS setThreshold(double threshold);
  double getThreshold() const { return m_threshold; }
  KX_STATUS setMask(KXIMaskSource* mask);
  const KXIPixel* getReferencePixel() const { return m_reference; }

  // Puts a filter over stage when wanted has alpha and stage has none; stage then
  // holds the filter's only reference.
  static KX_STATUS push(KXIImageStage*& stage, const KXIPixel& wanted, AddAlphaMode mode);
  // pixel itself when it has alpha, else pixel with an alpha sample (value 0) appended.
  static KXIPixel addAlphaSampleOrReturn(const KXIPixel& pixel);

  uint32_t getModifications(const KXIScene& scene) const override;

  KX_STATUS doBandSelectedModes(KXISceneBuffer& buffer, const KXIScene& stripScene);
  KX_STATUS doFullDecodeModes(KXISceneBuffer& buffer, const KXIScene& stripScene);

protected:
  KXIAddAlphaFilter() = default;
  ~KXIAddAlphaFilter() override;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  // Ends the previous stage's read only when one was begun.
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS setReference(const KXIPixel* pixel, bool toMax, bool toMin);

  AddAlphaMode m_mode = ADD_ALPHA_OPAQUE;
  KXIMaskSource* m_mask = nullptr;
  KXIPixel* m_reference = nullptr;
  bool m_thresholdPath = false;
  double m_threshold = 3.0;
  PaddedBuffer* m_padded = nullptr;
  int32_t m_nextStrip = 0;
  // Whether the current read passes the previous stage's strips straight through.
  bool m_passThrough = false;
  bool m_previousReading = false;
  // Image column of the padded buffer's column 0 (threshold path).
  int64_t m_paddedFirstCol = 0;
};

}  // namespace Kestrimond
