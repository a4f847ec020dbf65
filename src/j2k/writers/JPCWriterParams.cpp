/*
 * Holds the encoding parameters together with the limits that the setters clamp or check against.
 * A new object has defaults that need no image; setImageDefaults resets everything and then
 * derives sizes, precision and zoom levels from a stage or a reader, so it has to come before the
 * caller's own settings. The stage is only borrowed and must outlive its use here, while arrays,
 * texts and the region rectangle are owned copies and the mask is retained. A setter that refuses
 * a value keeps the earlier one.
 */
#include "j2k/writers/JPCWriterParams.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/kxi_imageStage.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_utils.h"
#include "j2k/JPCReader.h"
#include "j2k/writers/J2KProfileManager.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 48 & 47 is 32. Zero would pass that
// test, hence the first condition.
bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// A copy of the text, null for null; throws 8 when memory runs out.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[n];
  if (copy == nullptr) throw KXUtilException(8);
  std::memcpy(copy, text, n);
  return copy;
}

// Copies bytes, so it suits only plain types such as the double and int64_t used here. Null or an
// empty array gives null; a failed allocation throws 8.
template <typename T>
T* copyArray(const T* values, size_t count) {
  if (values == nullptr || count == 0) return nullptr;
  T* copy = new (std::nothrow) T[count];
  if (copy == nullptr) throw KXUtilException(8);
  std::memcpy(copy, values, count * sizeof(T));
  return copy;
}

// An unset variable gives -1, the same as the defaults; text that does not begin with a number
// gives 0.
int environmentSize(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return -1;
  return int(std::strtol(value, nullptr, 10));
}

}  // namespace

// The defaults begin by freeing what is owned, so the owned pointers must already be null at this
// point.
JPCWriterParams::JPCWriterParams() { setNoImageDefaults(); }

JPCWriterParams::JPCWriterParams(const JPCWriterParams& other) { copyFrom(other); }

JPCWriterParams& JPCWriterParams::operator=(const JPCWriterParams& other) {
  // Without this test, assigning an object to itself would free the very data about to be copied.
  if (this != &other) {
    freeOwned();
    copyFrom(other);
  }
  return *this;
}

JPCWriterParams::~JPCWriterParams() { freeOwned(); }

// Every pointer is set to null again, so this can run repeatedly and the destructor can follow a
// copy that threw. The precinct count falls with its arrays, because getNthPrecint looks only at
// the count.
void JPCWriterParams::freeOwned() {
  delete[] m_precinctW;
  delete[] m_precinctH;
  m_precinctW = m_precinctH = nullptr;
  m_numPrecincts = 0;
  delete[] m_profileName;
  delete[] m_profileDescription;
  m_profileName = m_profileDescription = nullptr;
  delete m_roiRect;
  m_roiRect = nullptr;
  if (m_roiMask != nullptr) m_roiMask->release();
  m_roiMask = nullptr;
  delete[] m_layerRates;
  delete[] m_layerBytes;
  m_layerRates = nullptr;
  m_layerBytes = nullptr;
}

void JPCWriterParams::copyFrom(const JPCWriterParams& o) {
  // Plain fields first, owned ones cleared, then duplicated one by one so that a throw
  // leaves nothing shared with the source.
  m_stage = o.m_stage;
  m_compressionRatio = o.m_compressionRatio;
  m_levels = o.m_levels; m_maxLevels = o.m_maxLevels; m_defaultLevels = o.m_defaultLevels;
  m_precision = o.m_precision; m_minPrecision = o.m_minPrecision;
  m_maxPrecision = o.m_maxPrecision; m_defaultPrecision = o.m_defaultPrecision;
  m_layers = o.m_layers; m_minLayers = o.m_minLayers; m_maxLayers = o.m_maxLayers;
  m_defaultLayers = o.m_defaultLayers;
  m_tileW = o.m_tileW; m_tileH = o.m_tileH; m_minTileW = o.m_minTileW; m_minTileH = o.m_minTileH;
  m_maxTileW = o.m_maxTileW; m_maxTileH = o.m_maxTileH;
  m_defaultTileW = o.m_defaultTileW; m_defaultTileH = o.m_defaultTileH;
  m_flush = o.m_flush; m_defaultFlush = o.m_defaultFlush; m_minFlush = o.m_minFlush; m_maxFlush = o.m_maxFlush;
  m_order = o.m_order; m_defaultOrder = o.m_defaultOrder;
  m_cbW = o.m_cbW; m_cbH = o.m_cbH; m_defaultCbW = o.m_defaultCbW; m_defaultCbH = o.m_defaultCbH;
  m_tilePartFlags = o.m_tilePartFlags;
  m_plt = o.m_plt; m_tlm = o.m_tlm; m_wavelet97 = o.m_wavelet97; m_ycc = o.m_ycc;
  m_roiRegion = o.m_roiRegion; m_roiMode = o.m_roiMode; m_roiInside = o.m_roiInside;
  m_roiWeight = o.m_roiWeight; m_roiLevels = o.m_roiLevels; m_roiShift = o.m_roiShift;
  m_fragW = o.m_fragW; m_fragH = o.m_fragH; m_defaultFragW = o.m_defaultFragW; m_defaultFragH = o.m_defaultFragH;
  m_emitComments = o.m_emitComments;
  m_rsiz = o.m_rsiz;
  m_pltLayerSplit = o.m_pltLayerSplit;
  m_precinctW = m_precinctH = nullptr;
  m_numPrecincts = 0;
  m_profileName = m_profileDescription = nullptr;
  m_roiRect = nullptr;
  m_roiMask = nullptr;
  m_layerRates = nullptr;
  m_layerBytes = nullptr;

  // setPrecincts checks the count against the maximum zoom levels, which come from the stage or
  // m_maxLevels; both therefore have to be copied before this call. Whatever the refusal, it is
  // thrown as 8.
  if (o.m_numPrecincts > 0 && setPrecincts(o.m_precinctW, o.m_precinctH, o.m_numPrecincts) != 0)
    throw KXUtilException(8);
  m_profileName = copyText(o.m_profileName);
  m_profileDescription = copyText(o.m_profileDescription);
  if (o.m_layerRates != nullptr) {
    m_layerRates = copyArray(o.m_layerRates, o.m_layers);
    m_layerBytes = copyArray(o.m_layerBytes, o.m_layers);
  }
  if (o.m_roiRect != nullptr) {
    m_roiRect = new (std::nothrow) KXIScene(*o.m_roiRect);
    if (m_roiRect == nullptr) throw KXUtilException(8);
  }
  if (o.m_roiMask != nullptr) {
    // The mask is shared, not duplicated: each object holds its own reference and releases it in
    // freeOwned.
    m_roiMask = o.m_roiMask;
    m_roiMask->retain();
  }
}

KX_STATUS JPCWriterParams::setNoImageDefaults() {
  freeOwned();
  m_stage = nullptr;
  m_compressionRatio = 0.0f;
  m_levels = m_defaultLevels = 5;
  m_maxLevels = 99;
  m_precision = m_defaultPrecision = m_maxPrecision = 32;
  m_minPrecision = 1;
  m_layers = m_defaultLayers = 20;
  m_minLayers = 1;
  m_maxLayers = 16000;
  m_tileW = m_tileH = m_defaultTileW = m_defaultTileH = 0;
  m_minTileW = m_minTileH = 16;
  // A maximum of 0 means no upper limit to setTileSize, and the same goes for m_maxFlush in
  // setFlushPeriod.
  m_maxTileW = m_maxTileH = 0;
  m_flush = m_defaultFlush = 0x7FFFFFFF;
  m_minFlush = 0;
  m_maxFlush = 0;
  m_order = m_defaultOrder = J2K_ORDER_LRCP;
  m_cbW = m_cbH = m_defaultCbW = m_defaultCbH = 64;
  m_tilePartFlags = J2K_TILEPART_NONE;
  m_plt = false;
  m_tlm = 0;
  m_wavelet97 = false;
  m_ycc = false;
  m_roiRegion = ROI_REGION_NONE;
  m_roiMode = ROI_NONE;
  m_roiInside = true;
  m_roiWeight = 1.0f;
  m_roiLevels = m_roiShift = 0;
  m_fragW = m_fragH = m_defaultFragW = m_defaultFragH = -1;
  m_emitComments = true;
  m_rsiz = J2K_PROFILE_NONE;
  m_pltLayerSplit = false;
  return 0;
}

KX_STATUS JPCWriterParams::setImageDefaults(const KXIImageStage* stage) {
  setNoImageDefaults();
  if (stage == nullptr) return 0;
  // Set after the reset, which clears it. The stage is not retained.
  m_stage = stage;
  return setImageDefaultsBase(stage->getPixelProps(), stage->getWidth(), stage->getHeight());
}

// No stage is remembered for a reader. setLayerRates then answers 4, setTileSize does not limit
// the number of tiles, and the maximum zoom levels are those stored below.
KX_STATUS JPCWriterParams::setImageDefaults(const JPCReader* reader) {
  setNoImageDefaults();
  if (reader == nullptr)
    return 0;
  return setImageDefaultsBase(reader->getPixelProps(), reader->getWidth(), reader->getHeight());
}

KX_STATUS JPCWriterParams::setImageDefaultsBase(const KXIPixel& pixel, unsigned width, unsigned height) {
  const KXISample& sample = pixel.getSample(0);
  m_precision = m_defaultPrecision = sample.getPrecision();
  m_minPrecision = 1;
  // The limit comes from the storage, not from the precision in use: two-byte samples allow up to
  // 16 bits.
  m_maxPrecision = sample.getNumBytes() * 8;
  // Widths and heights beyond the signed range would wrap; such images are refused by
  // every writer long before, so saturate rather than store a negative size.
  int w = width > 0x7FFFFFFFu ? 0x7FFFFFFF : int(width);
  int h = height > 0x7FFFFFFFu ? 0x7FFFFFFF : int(height);
  // The default tile is the whole image, which is also the largest that setTileSize starts from.
  m_tileW = m_defaultTileW = m_maxTileW = w;
  m_tileH = m_defaultTileH = m_maxTileH = h;
  m_minTileW = m_minTileH = 16;
  m_flush = m_defaultFlush = 0;
  m_minFlush = 0;
  m_maxFlush = h;
  m_levels = m_defaultLevels = getDefaultZoomLevels(width, height);
  m_maxLevels = getMaxZoomLevels(width, height);
  m_ycc = pixel.getColorSpaceWithoutAlpha() == KXI_COLORSPACE_RGB;
  m_fragW = environmentSize("KX_J2K_FRAG_WIDTH");
  m_fragH = environmentSize("KX_J2K_FRAG_HEIGHT");
  m_defaultFragW = m_defaultFragH = -1;
  delete[] m_layerRates;
  delete[] m_layerBytes;
  m_layerRates = nullptr;
  m_layerBytes = nullptr;
  return 0;
}

KX_STATUS JPCWriterParams::setPrecision(unsigned precision) {
  // Out-of-range values are clamped without an error, so a caller who needs to know has to read
  // the value back. setLayers does the same.
  m_precision = precision < m_minPrecision ? m_minPrecision : precision > m_maxPrecision ? m_maxPrecision : precision;
  return 0;
}

KX_STATUS JPCWriterParams::setLayers(unsigned layers) {
  m_layers = layers < m_minLayers ? m_minLayers : layers > m_maxLayers ? m_maxLayers : layers;
  return 0;
}

KX_STATUS JPCWriterParams::setCompressionRatio(float ratio) {
  m_compressionRatio = ratio;
  return 0;
}

KX_STATUS JPCWriterParams::setNumZoomLevels(unsigned char levels) {
  // With a stage the limit follows from the image's current size, otherwise from the stored
  // maximum.
  unsigned char maximum = getMaxZoomLevels();
  m_levels = levels > maximum ? maximum : levels;
  return 0;
}

unsigned char JPCWriterParams::getMaxZoomLevels() const {
  if (m_stage != nullptr) return getMaxZoomLevels(m_stage->getWidth(), m_stage->getHeight());
  return m_maxLevels;
}

KX_STATUS JPCWriterParams::setTileSize(int width, int height) {
  // The order matters: 0 stands for the maximum, then the minimum applies, and the maximum comes
  // last so that it wins for an image narrower than 16. Without an image the maximum is 0, and a
  // request for 0 ends at 16.
  auto fit = [](int v, int minimum, int maximum) {
    if (v == 0) v = maximum;
    if (v < minimum) v = minimum;
    if (maximum != 0 && v > maximum) v = maximum;
    return v;
  };
  int w = fit(width, m_minTileW, m_maxTileW);
  int h = fit(height, m_minTileH, m_maxTileH);
  // A tile is never smaller than a code-block, even if that exceeds the image: with 64 x 64
  // code-blocks, an image 40 wide gets tiles 64 wide. To have smaller tiles, reduce the code-block
  // first.
  if (w < m_cbW) w = m_cbW;
  if (h < m_cbH) h = m_cbH;
  if (m_stage != nullptr) {
    // A codestream can hold at most 65535 tiles. Adding 1 per direction estimates on the high
    // side: 1000 x 1000 in tiles of 256 counts as about 24 instead of 16, so sizes close to the
    // limit are refused a little early.
    float tiles = (float(m_stage->getWidth()) / float(w) + 1.0f) * (float(m_stage->getHeight()) / float(h) + 1.0f);
    if (tiles > 65535.0f) return KX_STS_J2KBadTileSize;
  }
  m_tileW = w;
  m_tileH = h;
  return 0;
}

void JPCWriterParams::getMinTileSize(int& w, int& h) const {
  w = m_cbW > 16 ? m_cbW : 16;
  h = m_cbH > 16 ? m_cbH : 16;
}

KX_STATUS JPCWriterParams::setFlushPeriod(int rows) {
  // The range is known only once an image has set it; before that any value is taken as given.
  if (m_maxFlush != 0)
    m_flush = rows < m_minFlush ? m_minFlush : rows > m_maxFlush ? m_maxFlush : rows;
  else
    m_flush = rows;
  return 0;
}

KX_STATUS JPCWriterParams::setCodeblockSize(int width, int height) {
  // Besides the range of each side, the area is limited to 4096 samples: 64 x 64 and 1024 x 4
  // pass, 128 x 64 does not. The block must also fit the current tile, so the tile size has to be
  // set beforehand; while that is still 0, every block is refused.
  if (width < 4 || width > 4096 || height < 4 || height > 4096 || width > m_tileW || height > m_tileH ||
      !isPowerOfTwo(width) || !isPowerOfTwo(height) || width * height > 4096)
    return KX_STS_J2KBadCodeblock;
  m_cbW = width;
  m_cbH = height;
  return 0;
}

void JPCWriterParams::getMaxCodeblockSize(int& w, int& h) const {
  w = m_tileW < 4096 ? m_tileW : 4096;
  h = m_tileH < 4096 ? m_tileH : 4096;
}

KX_STATUS JPCWriterParams::setPrecincts(const int* widths, const int* heights, int count) {
  // A count of 0 removes the precincts, and the pointers are not looked at.
  if (count == 0) {
    delete[] m_precinctW;
    delete[] m_precinctH;
    m_precinctW = m_precinctH = nullptr;
    m_numPrecincts = 0;
    return 0;
  }
  // There can be one entry per resolution, which is one more than the zoom levels: a maximum of 5
  // levels allows 6 entries.
  if (count < 0 || count > int(getMaxZoomLevels()) + 1 || widths == nullptr || heights == nullptr)
    return KX_STS_J2KBadPrecincts;
  for (int i = 0; i < count; ++i)
    if (!isPowerOfTwo(widths[i]) || !isPowerOfTwo(heights[i])) return KX_STS_J2KBadPrecincts;
  int* w = new (std::nothrow) int[size_t(count)];
  int* h = new (std::nothrow) int[size_t(count)];
  if (w == nullptr || h == nullptr) {
    delete[] w;
    delete[] h;
    return 8;
  }
  // The new arrays are complete before the old ones are freed, so a failure changes nothing and
  // the caller may even pass the arrays got from getPrecincts.
  std::memcpy(w, widths, sizeof(int) * size_t(count));
  std::memcpy(h, heights, sizeof(int) * size_t(count));
  delete[] m_precinctW;
  delete[] m_precinctH;
  m_precinctW = w;
  m_precinctH = h;
  m_numPrecincts = count;
  return 0;
}

// Lends the internal arrays; the pointers are valid only until the precincts are next set or
// freed. Both are null when the count is 0.
void JPCWriterParams::getPrecincts(const int*& widths, const int*& heights, int& count) const {
  widths = m_precinctW;
  heights = m_precinctH;
  count = m_numPrecincts;
}

int JPCWriterParams::getNthPrecint(int& w, int& h, int index) const {
  // Here 1 just means that there is no such entry; w and h are then left as they were.
  if (index < 0 || index >= m_numPrecincts) return 1;
  w = m_precinctW[index];
  h = m_precinctH[index];
  return 0;
}

KX_STATUS JPCWriterParams::setProgressionOrder(J2KProgressionOrder order) {
  // Stored unchecked; JPCWriter tests the range when it encodes.
  m_order = order;
  return 0;
}

KX_STATUS JPCWriterParams::setTilePartFlags(J2KTilePartFlags flags) {
  // Whether the flags suit the progression order is not tested here, since either may be set
  // first; validProgressionOrderAndTilePartFlags answers that.
  if (uint32_t(flags) > 7) return KX_STS_J2KBadTilePart;
  m_tilePartFlags = flags;
  return 0;
}

KX_STATUS JPCWriterParams::setROIRect(const KXIScene& scene, bool inside) {
  // The rectangle has to be given at full size, magnification 1. Whether it fits the image can be
  // tested only when a stage is known.
  if (scene.getMag() != 1.0) return KX_STS_J2KInvalidROIScene;
  if (m_stage != nullptr) {
    KXINavigator navigator(*m_stage, scene);
    if (!navigator.isSceneValid()) return KX_STS_J2KInvalidROIScene;
  }
  KXIScene* copy = new (std::nothrow) KXIScene(scene);
  if (copy == nullptr) return 8;
  delete m_roiRect;
  m_roiRect = copy;
  // The region kind decides what the getters return. A mask set earlier stays retained, but
  // getROIMask answers null from here on.
  m_roiRegion = ROI_REGION_RECT;
  m_roiInside = inside;
  return 0;
}

const KXIScene* JPCWriterParams::getROIRect() const { return m_roiRegion == ROI_REGION_RECT ? m_roiRect : nullptr; }

bool JPCWriterParams::getROIRectDir() const { return m_roiRegion == ROI_REGION_RECT ? m_roiInside : true; }

KX_STATUS JPCWriterParams::setROIMask(KXIMaskSource* mask) {
  // Retained before the old one is released, so that setting the same mask again cannot drop its
  // last reference.
  if (mask != nullptr) mask->retain();
  if (m_roiMask != nullptr) m_roiMask->release();
  m_roiMask = mask;
  m_roiRegion = ROI_REGION_MASK;
  return 0;
}

KXIMaskSource* JPCWriterParams::getROIMask() const { return m_roiRegion == ROI_REGION_MASK ? m_roiMask : nullptr; }

KX_STATUS JPCWriterParams::setLayerRates(const double* bitsPerPixel) {
  // The byte budgets depend on the image's area, so a stage is required. The caller's array must
  // have m_layers entries, which means setLayers comes first.
  if (m_stage == nullptr || bitsPerPixel == nullptr) return 4;
  double* rates = new (std::nothrow) double[m_layers];
  int64_t* bytes = new (std::nothrow) int64_t[m_layers];
  if (rates == nullptr || bytes == nullptr) {
    delete[] rates;
    delete[] bytes;
    return 8;
  }
  double pixels = double(m_stage->getWidth()) * double(m_stage->getHeight());
  for (unsigned i = 0; i < m_layers; ++i) {
    rates[i] = bitsPerPixel[i];
    // A rate of 0.5 bits per pixel on 1000 x 1000 pixels makes 62500 bytes. Zero or less means no
    // limit, stored as INT64_MAX.
    bytes[i] = bitsPerPixel[i] > 0.0 ? int64_t(std::floor(bitsPerPixel[i] * 0.125 * pixels)) : INT64_MAX;
  }
  delete[] m_layerRates;
  delete[] m_layerBytes;
  m_layerRates = rates;
  m_layerBytes = bytes;
  return 0;
}

KX_STATUS JPCWriterParams::setProfileName(const char* name) {
  // Copied before the old text is deleted: copyText may throw, and the argument may be the stored
  // text itself.
  char* copy = copyText(name);
  delete[] m_profileName;
  m_profileName = copy;
  return 0;
}

KX_STATUS JPCWriterParams::setProfileDescription(const char* description) {
  char* copy = copyText(description);
  delete[] m_profileDescription;
  m_profileDescription = copy;
  return 0;
}

// Halves the shorter side until it is 31 or less: 1000 goes 500, 250, 125, 62, 31, which makes 5
// levels. A side of 31 or less gives 0.
unsigned char JPCWriterParams::getDefaultZoomLevels(unsigned w, unsigned h) {
  unsigned m = w < h ? w : h;
  unsigned char levels = 0;
  while (m > 31) {
    m /= 2;
    ++levels;
  }
  return levels;
}

unsigned char JPCWriterParams::getMaxZoomLevels(unsigned w, unsigned h) {
  // Taken in 64 bits because the loop below may have to shift by 32 for the largest sides.
  uint64_t m = w < h ? w : h;
  if (m <= 4) return 0;
  // Finds the smallest c for which 2^(c+1) reaches the shorter side. For 1000 that is c = 9, since
  // 2^10 is 1024, and the result is 8; for 5 it is c = 2 and the result 1.
  unsigned c = 1;
  while ((uint64_t(1) << (c + 1)) < m) ++c;
  return (unsigned char)(c - 1);
}

unsigned char JPCWriterParams::getZoomLevelsForIcon(unsigned w, unsigned h, unsigned iconSize) {
  unsigned char icon = KXIUtils::getNumLevelsForIcon(w, h, iconSize);
  unsigned char maximum = getMaxZoomLevels(w, h);
  unsigned char levels = icon < maximum ? icon : maximum;
  // At least one level is returned, even for an image whose maximum is 0; setNumZoomLevels would
  // cut that back to 0.
  return levels < 1 ? 1 : levels;
}

// Tells whether tile-parts can be split by the given flags under this order. RLCP takes R alone or
// R with L, and LRCP anything without C. In the other three orders the layer comes last, so L is
// refused.
bool JPCWriterParams::validProgressionOrderAndTilePartFlags(J2KProgressionOrder order, J2KTilePartFlags flags) {
  if (flags == J2K_TILEPART_NONE) return true;
  switch (order) {
    case J2K_ORDER_LRCP: return (flags & J2K_TILEPART_C) == 0;
    case J2K_ORDER_RLCP: return flags == J2K_TILEPART_R || flags == (J2K_TILEPART_R | J2K_TILEPART_L);
    case J2K_ORDER_RPCL:
    case J2K_ORDER_PCRL:
    case J2K_ORDER_CPRL: return (flags & J2K_TILEPART_L) == 0;
  }
  // Reached only for a value outside the five orders.
  return false;
}

// The manager lives for this one call, and the values it reads go straight into this object.
KX_STATUS JPCWriterParams::readProfile(const KXFileSpec& file) { return J2KProfileManager().read(file, *this); }

KX_STATUS JPCWriterParams::writeProfile(const KXFileSpec& file) const {
  return J2KProfileManager().write(file, *this);
}

}  // namespace Kestrimond
