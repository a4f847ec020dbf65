// Description of a pixel: colour space, band count and one sample per band; also
// used as a pixel value (background, no-data, dynamic range). With an alpha bit in
// the colour space the last band is the alpha band. Holders keep their own copies.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_sample.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIPixel {
public:
  KXIPixel();
  // With samples, copies numBands of them (the colour space follows the colours
  // copied); without, creates numBands samples of the type named by the colour space.
  KXIPixel(KXIColorSpace cs, unsigned short numBands, KXIDataType type, const KXISample* samples = nullptr);
  KXIPixel(const KXISample* samples, unsigned short numBands, KXIColorSpace cs);
  KXIPixel(const KXIPixel& other);
  // Band selection: sample i is other's sample bandList[i]; entries not below other's
  // band count are skipped. A null list selects the first count bands.
  KXIPixel(const KXIPixel& other, const unsigned short* bandList, unsigned short count);
  virtual ~KXIPixel();
  KXIPixel& operator=(const KXIPixel& other);

  unsigned short getNumBands() const { return m_numBands; }
  KXIColorSpace getColorSpace() const { return m_colorSpace; }
  KXIColorSpace getColorSpaceWithoutAlpha() const;
  bool hasAlphaBand() const;
  bool hasPreMultipliedAlphaBand() const;
  unsigned short getNumBandsWithoutAlpha() const;
  const KXISample* getSamples() const { return m_samples; }
  // Band indexes at or beyond the band count give an invalid sample.
  const KXISample& getSample(unsigned short band) const;
  // Null for a band at or beyond the band count.
  const void* getSampleValueAddr(unsigned short band) const;
  // Writes into the sample through the sample array; ignored beyond the band count.
  void setSampleValueAddr(unsigned short band, const void* value) const;

  // The type shared by all samples; invalid without bands or with mixed types.
  KXIDataType getDataType() const;
  bool isSignedData() const;
  uint32_t getNumBytes() const;
  uint32_t getNumBytesWithoutAlpha() const;
  uint32_t getMaxBytesPerSample() const;

  // Hands out a new[] array of each sample's source band index; 8 when it cannot
  // be allocated.
  KX_STATUS getBandSelection(unsigned short*& list) const;

  void setSampleValuesFromDouble(double v);
  void setSampleValuesToMin();
  void setSampleValuesToMax();
  bool areSampleValuesMin() const;
  bool areSampleValuesMax() const;

  bool operator==(const KXIPixel& other) const;
  bool operator!=(const KXIPixel& other) const { return !(*this == other); }

  // 50018 when a sample of wanted names a source band that given lacks, 50016 when
  // given's band there has another data type.
  static KX_STATUS checkCompatible(const KXIPixel& wanted, const KXIPixel& given);
  // 50018 band counts, 50017 colour spaces (when asked), 50016 data types.
  KX_STATUS checkImpedance(const KXIPixel& other, bool compareColorSpace) const;
  // The same over the bands and colour spaces without alpha.
  KX_STATUS checkImpedanceWithoutAlpha(const KXIPixel& other) const;

#define KXI_PIXEL_TYPED_MEMBERS(Name, T)                            \
  void setSampleValues##Name(const T* values);                      \
  void setSampleValues##Name(T value);                              \
  void setSampleValue##Name(unsigned short band, T value);          \
  T getSampleValue##Name(unsigned short band) const;
  KXI_PIXEL_TYPED_MEMBERS(Uint8, uint8_t)
  KXI_PIXEL_TYPED_MEMBERS(Sint8, int8_t)
  KXI_PIXEL_TYPED_MEMBERS(Uint16, uint16_t)
  KXI_PIXEL_TYPED_MEMBERS(Sint16, int16_t)
  KXI_PIXEL_TYPED_MEMBERS(Uint32, uint32_t)
  KXI_PIXEL_TYPED_MEMBERS(Sint32, int32_t)
  KXI_PIXEL_TYPED_MEMBERS(Float32, float)
  KXI_PIXEL_TYPED_MEMBERS(Float64, double)
#undef KXI_PIXEL_TYPED_MEMBERS

private:
  void createSamples(KXIDataType type);
  // Copies the listed (or all n) samples and derives the colour space from the
  // colours copied; the target's colour space must already be set.
  void copySamples(const KXISample* source, unsigned short n, const unsigned short* bandList, unsigned short m);

  KXISample* m_samples;
  unsigned short m_numBands;
  KXIColorSpace m_colorSpace;
};

}  // namespace Kestrimond
