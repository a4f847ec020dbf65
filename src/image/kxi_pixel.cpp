/*
 * Implements a pixel as a colour space plus an owned array of samples, one per band, and answers
 * questions about layout, type and compatibility from that array. Constructors either build fresh
 * samples from a colour space or copy existing ones, and each copy derives the colour space again
 * from the bands that arrived. Values are read and written by the samples themselves; the pixel
 * adds band checks and loops. Code that leaves out alpha relies on the alpha band being the last
 * one.
 */
#include "image/kxi_pixel.h"

#include <cstddef>
#include <new>
#include <utility>

#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Constructors cannot return a status, so running out of memory is reported by an exception
// carrying one.
KXISample* allocSamples(std::size_t count) {
  KXISample* samples = new (std::nothrow) KXISample[count];
  if (!samples) throw KXUtilException(KX_STS_OutOfMemory);
  return samples;
}

// Turns a colour into one bit of a set; valid only for values below 32, which copySamples checks
// first.
constexpr uint32_t bit(KXIColor c) { return uint32_t{1} << c; }

bool hasAll(uint32_t set, uint32_t wanted) { return (set & wanted) == wanted; }

// Returned by getSample for a band out of range, so that it can hand out a reference in every
// case.
const KXISample kInvalidSample;

}  // namespace

KXIPixel::KXIPixel() : m_samples(nullptr), m_numBands(0), m_colorSpace(KXI_COLORSPACE_INVALID) {}

// Given samples bring their own data types, so type matters only when samples is null. In that
// case m_numBands must be set before createSamples, which reads it.
KXIPixel::KXIPixel(KXIColorSpace cs, unsigned short numBands, KXIDataType type, const KXISample* samples)
    : m_samples(nullptr), m_numBands(0), m_colorSpace(cs) {
  if (samples) {
    copySamples(samples, numBands, nullptr, 0);
  } else {
    m_numBands = numBands;
    createSamples(type);
  }
}

// Null samples give a pixel without bands that keeps cs, whatever numBands says.
KXIPixel::KXIPixel(const KXISample* samples, unsigned short numBands, KXIColorSpace cs)
    : m_samples(nullptr), m_numBands(0), m_colorSpace(cs) {
  copySamples(samples, samples ? numBands : 0, nullptr, 0);
}

// Goes through the same derivation as a band selection, so the copy's colour space follows from
// the colours of the samples and can differ from other's.
KXIPixel::KXIPixel(const KXIPixel& other) : m_samples(nullptr), m_numBands(0), m_colorSpace(other.m_colorSpace) {
  copySamples(other.m_samples, other.m_numBands, nullptr, 0);
}

// With a list, picks bands of other by index, in list order. Without one, takes the first count
// bands, capped at what other has: asking 6 of a 4-band pixel gives 4.
KXIPixel::KXIPixel(const KXIPixel& other, const unsigned short* bandList, unsigned short count)
    : m_samples(nullptr), m_numBands(0), m_colorSpace(other.m_colorSpace) {
  if (bandList) {
    copySamples(other.m_samples, other.m_numBands, bandList, count);
  } else {
    copySamples(other.m_samples, count < other.m_numBands ? count : other.m_numBands, nullptr, 0);
  }
}

KXIPixel::~KXIPixel() { delete[] m_samples; }

// Copies first and swaps afterwards, so a failed allocation leaves this pixel unchanged. The old
// samples leave with the temporary, whose destructor frees them.
KXIPixel& KXIPixel::operator=(const KXIPixel& other) {
  if (this == &other) return *this;
  KXIPixel copy(other);
  std::swap(m_samples, copy.m_samples);
  std::swap(m_numBands, copy.m_numBands);
  std::swap(m_colorSpace, copy.m_colorSpace);
  return *this;
}

// Names the bands from the colour space. RGB with alpha and 4 bands gives red, green, blue, alpha;
// plain RGB with 5 bands gives red, green, blue and two multispectral bands.
void KXIPixel::createSamples(KXIDataType type) {
  if (m_numBands == 0) return;
  KXISample* samples = allocSamples(m_numBands);
  const KXIColorSpace base = KXIUtils::getColorSpaceWithoutAlpha(m_colorSpace);
  const uint32_t cs = m_colorSpace;
  const bool alpha = (cs & KXI_COLORSPACE_ALPHA_BITS) != 0;
  static const KXIColor rgb[] = {KXI_COLOR_RED, KXI_COLOR_GREEN, KXI_COLOR_BLUE};
  static const KXIColor cmyk[] = {KXI_COLOR_CYAN, KXI_COLOR_MAGENTA, KXI_COLOR_YELLOW, KXI_COLOR_BLACK};
  static const KXIColor gray[] = {KXI_COLOR_GRAY};
  const KXIColor* named = nullptr;
  unsigned numNamed = 0;
  if (base == KXI_COLORSPACE_RGB) {
    named = rgb;
    numNamed = 3;
  } else if (base == KXI_COLORSPACE_CMYK) {
    named = cmyk;
    numNamed = 4;
  } else if (base == KXI_COLORSPACE_GRAYSCALE) {
    named = gray;
    numNamed = 1;
  }
  // Reserves the last band for alpha before colours are handed out: RGB with alpha and only 3
  // bands becomes red, green, alpha, not red, green, blue.
  const unsigned lastColorBand = alpha ? m_numBands - 1u : m_numBands;
  for (unsigned b = 0; b < m_numBands; ++b) {
    KXIColor color = KXI_COLOR_MULTISPECTRAL;
    if (b < numNamed && b < lastColorBand) {
      color = named[b];
    } else if (alpha && b == m_numBands - 1u) {
      color = (cs & KXI_COLORSPACE_PREMULTIPLIED_BIT) ? KXI_COLOR_ALPHA_PM : KXI_COLOR_ALPHA;
    }
    samples[b] = KXISample(static_cast<unsigned short>(b), color, type, nullptr);
  }
  m_samples = samples;
}

// Here n is the number of source bands and m the length of bandList, used only when there is a
// list. Expects a pixel that owns no array yet, because m_samples is overwritten without being
// freed.
void KXIPixel::copySamples(const KXISample* source, unsigned short n, const unsigned short* bandList, unsigned short m) {
  const unsigned count = bandList ? m : n;
  if (count == 0 || !source) {
    // A pixel without bands keeps its colour space: there is nothing to derive it from.
    return;
  }
  KXISample* samples = allocSamples(count);

  const uint32_t cs = m_colorSpace;
  // 0xFF is treated as no usable colour band count and becomes 0, so no band counts towards k.
  uint32_t c = KXIUtils::getNumColorBands(m_colorSpace);
  if (c == 0xFF) c = 0;
  uint32_t colors = 0;
  unsigned k = 0;
  unsigned copied = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned p = bandList ? bandList[i] : i;
    // Indices beyond the source are skipped and the rest close up: {0, 7, 2} on a 3-band source
    // yields two bands, 0 and 2. The array may therefore be longer than m_numBands.
    if (p >= n) continue;
    samples[copied++] = source[p];
    const KXIColor color = source[p].getColor();
    // Shifting a 32-bit value by 32 or more is undefined, so larger colour values are left out of
    // the set.
    if (color < 32) colors |= bit(color);
    if (p < c) ++k;
  }
  m_samples = samples;
  m_numBands = static_cast<unsigned short>(copied);

  uint32_t base = cs & ~KXI_COLORSPACE_ALPHA_BITS;
  // Alpha bits survive only if an alpha sample was copied; selecting {0, 1, 2} from red, green,
  // blue, alpha drops them.
  const uint32_t alphaBits = (colors & (bit(KXI_COLOR_ALPHA) | bit(KXI_COLOR_ALPHA_PM))) ? (cs & KXI_COLORSPACE_ALPHA_BITS) : 0;
  const uint32_t rgbSet = bit(KXI_COLOR_RED) | bit(KXI_COLOR_GREEN) | bit(KXI_COLOR_BLUE);
  const uint32_t cmySet = bit(KXI_COLOR_CYAN) | bit(KXI_COLOR_MAGENTA) | bit(KXI_COLOR_YELLOW);
  bool keep;
  // The colour space is kept only while the copied bands still contain all the colours it needs;
  // extra bands do no harm.
  switch (base) {
    case KXI_COLORSPACE_GRAYSCALE: keep = (colors & bit(KXI_COLOR_GRAY)) != 0; break;
    case KXI_COLORSPACE_RGB: keep = hasAll(colors, rgbSet); break;
    case KXI_COLORSPACE_CMY: keep = hasAll(colors, cmySet); break;
    case KXI_COLORSPACE_RGBK: keep = hasAll(colors, rgbSet | bit(KXI_COLOR_BLACK)); break;
    case KXI_COLORSPACE_CMYK: keep = hasAll(colors, cmySet | bit(KXI_COLOR_BLACK)); break;
    case KXI_COLORSPACE_YIQ:
    // Decided by position, not by sample colour: k counts the copied indices below the colour band
    // count. With a count of 3, {0, 1} gives k = 2 and the space is not kept.
    case KXI_COLORSPACE_YIQK: keep = k >= c; break;
    default: keep = base != 0; break;
  }
  // Picks the best match for the colours left. CMYK without black becomes CMY, and RGB cut to red
  // and green becomes multispectral. Gray is tested first, so it wins over a complete RGB set.
  if (!keep) {
    if (colors & bit(KXI_COLOR_GRAY)) {
      base = KXI_COLORSPACE_GRAYSCALE;
    } else if (hasAll(colors, rgbSet)) {
      base = KXI_COLORSPACE_RGB;
    } else if (hasAll(colors, cmySet)) {
      base = KXI_COLORSPACE_CMY;
    } else {
      base = KXI_COLORSPACE_MULTISPECTRAL;
    }
  }
  m_colorSpace = static_cast<KXIColorSpace>(base | alphaBits);
}

KXIColorSpace KXIPixel::getColorSpaceWithoutAlpha() const { return KXIUtils::getColorSpaceWithoutAlpha(m_colorSpace); }

bool KXIPixel::hasAlphaBand() const { return KXIUtils::hasAlphaBand(m_colorSpace); }

bool KXIPixel::hasPreMultipliedAlphaBand() const { return (m_colorSpace & KXI_COLORSPACE_PREMULTIPLIED_BIT) != 0; }

// The check for zero bands matters because 0 - 1 cast to unsigned short would be 65535.
unsigned short KXIPixel::getNumBandsWithoutAlpha() const {
  return (hasAlphaBand() && m_numBands > 0) ? static_cast<unsigned short>(m_numBands - 1) : m_numBands;
}

const KXISample& KXIPixel::getSample(unsigned short band) const {
  return band < m_numBands ? m_samples[band] : kInvalidSample;
}

const void* KXIPixel::getSampleValueAddr(unsigned short band) const {
  return band < m_numBands ? m_samples[band].getValueAddr() : nullptr;
}

// Const although it changes a sample: constness covers the pointer to the array, not the samples
// behind it. A band out of range is ignored.
void KXIPixel::setSampleValueAddr(unsigned short band, const void* value) const {
  if (band < m_numBands) m_samples[band].setValueAddr(value);
}

// Gives a type only when all bands share it; mixed types and a pixel without bands both give the
// invalid type.
KXIDataType KXIPixel::getDataType() const {
  if (m_numBands == 0) return KXI_DATATYPE_INVALID;
  const KXIDataType type = m_samples[0].getDataType();
  for (unsigned b = 1; b < m_numBands; ++b) {
    if (m_samples[b].getDataType() != type) return KXI_DATATYPE_INVALID;
  }
  return type;
}

bool KXIPixel::isSignedData() const {
  const KXIDataType type = getDataType();
  return type != KXI_DATATYPE_INVALID && KXIUtils::isSigned(type);
}

uint32_t KXIPixel::getNumBytes() const {
  uint32_t total = 0;
  for (unsigned b = 0; b < m_numBands; ++b) total += m_samples[b].getNumBytes();
  return total;
}

// Sums the leading bands only: sizes 2, 2, 2 and a final alpha of 2 give 6.
uint32_t KXIPixel::getNumBytesWithoutAlpha() const {
  uint32_t total = 0;
  const unsigned n = getNumBandsWithoutAlpha();
  for (unsigned b = 0; b < n; ++b) total += m_samples[b].getNumBytes();
  return total;
}

uint32_t KXIPixel::getMaxBytesPerSample() const {
  uint32_t largest = 0;
  for (unsigned b = 0; b < m_numBands; ++b) {
    if (m_samples[b].getNumBytes() > largest) largest = m_samples[b].getNumBytes();
  }
  return largest;
}

// The caller owns the list and frees it with delete[]. At least one element is allocated, even for
// a pixel without bands, and the old value of list is overwritten.
KX_STATUS KXIPixel::getBandSelection(unsigned short*& list) const {
  list = new (std::nothrow) unsigned short[m_numBands > 0 ? m_numBands : 1];
  if (!list) return KX_STS_OutOfMemory;
  for (unsigned b = 0; b < m_numBands; ++b) list[b] = m_samples[b].getSourceBandIndex();
  return KX_STS_Success;
}

void KXIPixel::setSampleValuesFromDouble(double v) {
  for (unsigned b = 0; b < m_numBands; ++b) m_samples[b].setValueFromDouble(v);
}

void KXIPixel::setSampleValuesToMin() {
  for (unsigned b = 0; b < m_numBands; ++b) m_samples[b].setValueToMin();
}

void KXIPixel::setSampleValuesToMax() {
  for (unsigned b = 0; b < m_numBands; ++b) m_samples[b].setValueToMax();
}

// True for a pixel without bands, as no sample contradicts it; areSampleValuesMax behaves the same
// way.
bool KXIPixel::areSampleValuesMin() const {
  for (unsigned b = 0; b < m_numBands; ++b) {
    if (!m_samples[b].isValueMin()) return false;
  }
  return true;
}

bool KXIPixel::areSampleValuesMax() const {
  for (unsigned b = 0; b < m_numBands; ++b) {
    if (!m_samples[b].isValueMax()) return false;
  }
  return true;
}

bool KXIPixel::operator==(const KXIPixel& other) const {
  if (m_colorSpace != other.m_colorSpace || m_numBands != other.m_numBands) return false;
  for (unsigned b = 0; b < m_numBands; ++b) {
    if (m_samples[b] != other.m_samples[b]) return false;
  }
  return true;
}

// Follows each wanted sample's source band index into given, so order and band counts may differ.
// Source indices {2, 0} fit a 3-band pixel, but index 3 is a band count mismatch.
KX_STATUS KXIPixel::checkCompatible(const KXIPixel& wanted, const KXIPixel& given) {
  for (unsigned b = 0; b < wanted.m_numBands; ++b) {
    const KXISample& s = wanted.m_samples[b];
    const unsigned source = s.getSourceBandIndex();
    if (source >= given.m_numBands) return KX_STS_BandCountImpedanceMismatch;
    if (given.m_samples[source].getDataType() != s.getDataType()) return KX_STS_DatatypeImpedanceMismatch;
  }
  return KX_STS_Success;
}

// Compares band by band at equal positions, unlike checkCompatible. The band count comes first
// because the loop indexes both arrays with it.
KX_STATUS KXIPixel::checkImpedance(const KXIPixel& other, bool compareColorSpace) const {
  if (m_numBands != other.m_numBands) return KX_STS_BandCountImpedanceMismatch;
  if (compareColorSpace && m_colorSpace != other.m_colorSpace) return KX_STS_ColorspaceImpedanceMismatch;
  for (unsigned b = 0; b < m_numBands; ++b) {
    if (m_samples[b].getDataType() != other.m_samples[b].getDataType()) return KX_STS_DatatypeImpedanceMismatch;
  }
  return KX_STS_Success;
}

// Lets a pixel with alpha match one without: 4 bands with alpha and 3 without both count 3, and
// then only the colour spaces and those three types must agree.
KX_STATUS KXIPixel::checkImpedanceWithoutAlpha(const KXIPixel& other) const {
  const unsigned n = getNumBandsWithoutAlpha();
  if (n != other.getNumBandsWithoutAlpha()) return KX_STS_BandCountImpedanceMismatch;
  if (getColorSpaceWithoutAlpha() != other.getColorSpaceWithoutAlpha()) return KX_STS_ColorspaceImpedanceMismatch;
  for (unsigned b = 0; b < n; ++b) {
    if (m_samples[b].getDataType() != other.m_samples[b].getDataType()) return KX_STS_DatatypeImpedanceMismatch;
  }
  return KX_STS_Success;
}

// Defines four accessors per type. The array form reads m_numBands values, so the caller must
// supply that many. Setting a band out of range does nothing, and reading one gives 0, which looks
// the same as a stored 0.
#define KXI_PIXEL_TYPED_DEFINITIONS(Name, T)                                      \
  void KXIPixel::setSampleValues##Name(const T* values) {                         \
    for (unsigned b = 0; b < m_numBands; ++b) m_samples[b].setValue##Name(values[b]); \
  }                                                                               \
  void KXIPixel::setSampleValues##Name(T value) {                                 \
    for (unsigned b = 0; b < m_numBands; ++b) m_samples[b].setValue##Name(value); \
  }                                                                               \
  void KXIPixel::setSampleValue##Name(unsigned short band, T value) {             \
    if (band < m_numBands) m_samples[band].setValue##Name(value);                 \
  }                                                                               \
  T KXIPixel::getSampleValue##Name(unsigned short band) const {                   \
    return band < m_numBands ? m_samples[band].getValue##Name() : T(0);           \
  }
// Name is pasted into the method names and into the sample calls, so each pair must match the
// declarations in both classes.
KXI_PIXEL_TYPED_DEFINITIONS(Uint8, uint8_t)
KXI_PIXEL_TYPED_DEFINITIONS(Sint8, int8_t)
KXI_PIXEL_TYPED_DEFINITIONS(Uint16, uint16_t)
KXI_PIXEL_TYPED_DEFINITIONS(Sint16, int16_t)
KXI_PIXEL_TYPED_DEFINITIONS(Uint32, uint32_t)
KXI_PIXEL_TYPED_DEFINITIONS(Sint32, int32_t)
KXI_PIXEL_TYPED_DEFINITIONS(Float32, float)
KXI_PIXEL_TYPED_DEFINITIONS(Float64, double)
#undef KXI_PIXEL_TYPED_DEFINITIONS

}  // namespace Kestrimond
