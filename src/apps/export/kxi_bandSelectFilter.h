// Filter whose output bands are chosen bands of one or several input stages of the
// same size (or bands of zeros). Invariant: each input is asked only for the bands it
// contributes, each once, and decodes straight into the output planes; an input band
// feeding several output bands is copied after the decode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_imageFilter.h"
#include "image/kxi_overrideMixins.h"
#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_BadBandString = 50230;     // "bad format or syntax error of band string"
inline constexpr KX_STATUS KX_STS_IllegalBandNumber = 50231;  // "illegal band number"

class KXIBandSelectFilter
    : public KXIOverridePixelProps<KXIOverrideBackgroundPixel<KXIOverrideMetadata<KXIImageFilter>>> {
public:
  // Which pixel of the inputs remapPixel collects.
  enum SourcePixel : int32_t { NODATA = 0, BACKGROUND = 1, MIN_DYNAMIC_RANGE = 2, MAX_DYNAMIC_RANGE = 3 };

  class BandSelectMap {
  public:
    struct OutputBand {
      RC<KXIImageStage> stage;  // none: a band of zeros
      uint16_t band = 0;
      int duplicate = -1;  // earlier output band taking the same input band, or -1
    };
    struct Input {
      KXIPixel pixel;                  // the stage's bands used, ascending
      std::vector<int> bandToOutput;   // per stage band: the output band taking it, or -1
      RC<KXIImageStage> stage;
    };

    // 50231 for a source band beyond its stage; 8 when memory runs out.
    KX_STATUS setupInputMaps();

    std::vector<OutputBand> outputs;
    std::vector<Input> inputs;
  };

  static KXIBandSelectFilter* create();

  // Output band j is band bandMap[j] of stage.
  KX_STATUS initialize(KXIImageStage* stage, const uint16_t* bandMap, uint16_t bandCount, KXIColorSpace cs);
  // Output band j is band 0 of stages[j].
  KX_STATUS initialize(KXIImageStage* const* stages, uint16_t bandCount, KXIColorSpace cs);
  // Output band j is band indices[j] of stages[j].
  KX_STATUS initialize(KXIImageStage* const* stages, const int* indices, uint16_t bandCount, KXIColorSpace cs);

  // 4 unless the filter has exactly one input.
  KX_STATUS getBandMap(uint16_t* out) const;
  KX_STATUS remapBands(const uint16_t* bandMap);

  // Puts a filter in front of stage so that it delivers pixel's band count and colour
  // space; on success stage names the filter (the caller's reference moved to it).
  static KX_STATUS push(KXIImageStage*& stage, const KXIPixel& pixel);
  static void remapPixel(const KXIPixel& source, const uint16_t* bandMap, KXIPixel& target);
  void remapPixel(KXIPixel& pixel, SourcePixel which) const;
  // "1-3,7" style lists; B, N and Z stand for -66, -78 and -90. The list is new[]'d.
  static KX_STATUS parseString(const char* text, int*& list, uint16_t& count);

  uint32_t getModifications(const KXIScene& scene) const override;
  uint32_t getStripHeight() const override;
  KX_STATUS setStripHeight(uint32_t height) override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

protected:
  KXIBandSelectFilter() = default;
  ~KXIBandSelectFilter() override = default;

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS privateInit(uint16_t bandCount, KXIColorSpace cs, bool withMetadata);

  BandSelectMap m_filterMap;
  BandSelectMap m_decodeMap;
};

}  // namespace Kestrimond
