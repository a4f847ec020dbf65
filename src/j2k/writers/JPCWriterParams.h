// Every encoding choice of one JPEG 2000 codestream, with defaults that depend on
// whether the image to encode is known. Setters validate or clamp, so a writer can take
// any stored value as usable.
#pragma once

#include <cstdint>

#include "j2k/j2k_support.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCReader;
class KXFileSpec;
class KXIImageStage;
class KXIMaskSource;
class KXIPixel;
class KXIScene;

// The numbers are this enum's own and differ from the standard's Rsiz codes: cinema 2K is 3 in a
// codestream but 4 here, so a value needs mapping before it goes into a SIZ marker.
enum J2KProfile : int32_t {
  J2K_PROFILE_NONE = 0,
  J2K_PROFILE_0 = 1,
  J2K_PROFILE_1 = 2,
  J2K_PROFILE_2 = 3,
  J2K_PROFILE_CINEMA_2K = 4,
  J2K_PROFILE_CINEMA_4K = 5,
  J2K_PROFILE_PART2 = 6,
};

// With KX_STATUS as the underlying type, the constants convert to it and can be returned directly.
// The numbers have gaps and share their range with codes declared elsewhere, such as 50923 in
// JPMultiCompWriter.h, so a new code has to be checked against those first.
enum : KX_STATUS {
  KX_STS_J2KBadTileSize = 50917,
  KX_STS_J2KBadPrecincts = 50919,
  KX_STS_J2KBadCodeblock = 50921,
  KX_STS_J2KBadTilePart = 50922,
  KX_STS_J2KInvalidROIScene = 50943,
};

// A choice with limits is stored next to its minimum, maximum and default, as m_layers is, so a
// caller can ask for the range before setting a value. The object also holds raw pointers, so
// copying and destruction cannot be left to the compiler.
class JPCWriterParams {
public:
  // Both enums start at 1, so a zeroed variable holds no valid value; "none" has to be written as
  // ROI_NONE or ROI_REGION_NONE.
  enum ROIMode : int32_t { ROI_NONE = 1, ROI_MAXSHIFT = 2, ROI_WEIGHTED = 3 };
  enum ROIRegion : int32_t { ROI_REGION_NONE = 1, ROI_REGION_RECT = 2, ROI_REGION_MASK = 3 };

  JPCWriterParams();
  JPCWriterParams(const JPCWriterParams& other);
  JPCWriterParams& operator=(const JPCWriterParams& other);
  virtual ~JPCWriterParams();

  KX_STATUS setNoImageDefaults();
  // The one-argument overloads differ only in pointer type, so a bare nullptr is ambiguous and
  // does not compile; pass a typed pointer.
  KX_STATUS setImageDefaults(const KXIImageStage* stage);
  // The reader's values, without remembering it as the image: checks that need the
  // image (tile count, maximum levels) use the stored values.
  KX_STATUS setImageDefaults(const JPCReader* reader);
  // Defaults of an image that is not remembered (a codestream to transcode): checks that
  // need the image use the stored values.
  KX_STATUS setImageDefaultsBase(const KXIPixel& pixel, unsigned width, unsigned height);

  KX_STATUS setPrecision(unsigned precision);
  unsigned getPrecision() const { return m_precision; }
  unsigned getDefaultPrecision() const { return m_defaultPrecision; }
  unsigned getMinPrecision() const { return m_minPrecision; }
  unsigned getMaxPrecision() const { return m_maxPrecision; }

  KX_STATUS setLayers(unsigned layers);
  unsigned getLayers() const { return m_layers; }
  unsigned getMinLayers() const { return m_minLayers; }
  unsigned getMaxLayers() const { return m_maxLayers; }
  unsigned getDefaultLayers() const { return m_defaultLayers; }

  KX_STATUS setCompressionRatio(float ratio);
  float getCompressionRatio() const { return m_compressionRatio; }
  // A constant rather than a stored default, so it does not depend on the image. It equals the
  // initial value of m_compressionRatio.
  float getDefaultCompressionRatio() const { return 0.0f; }

  KX_STATUS setNumZoomLevels(unsigned char levels);
  unsigned char getNumZoomLevels() const { return m_levels; }
  unsigned char getParameterDefault_NumZoomLevels() const { return m_defaultLevels; }
  unsigned char getMaxZoomLevels() const;

  KX_STATUS setTileSize(int width, int height);
  void getTileSize(int& w, int& h) const { w = m_tileW; h = m_tileH; }
  void getDefaultTileSize(int& w, int& h) const { w = m_defaultTileW; h = m_defaultTileH; }
  void getMinTileSize(int& w, int& h) const;
  void getMaxTileSize(int& w, int& h) const { w = m_maxTileW; h = m_maxTileH; }

  KX_STATUS setFlushPeriod(int rows);
  int getFlushPeriod() const { return m_flush; }
  int getDefaultFlushPeriod() const { return m_defaultFlush; }
  int getMinFlushPeriod() const { return m_minFlush; }
  int getMaxFlushPeriod() const { return m_maxFlush; }

  KX_STATUS setCodeblockSize(int width, int height);
  void getCodeblockSize(int& w, int& h) const { w = m_cbW; h = m_cbH; }
  void getDefaultCodeblockSize(int& w, int& h) const { w = m_defaultCbW; h = m_defaultCbH; }
  // Four is the smallest side a codestream can express, because COD stores the exponent minus 2: a
  // side of 4 gives 0, a side of 64 gives 4.
  void getMinCodeblockSize(int& w, int& h) const { w = 4; h = 4; }
  void getMaxCodeblockSize(int& w, int& h) const;

  // Entry i applies to resolution record i (highest resolution first).
  KX_STATUS setPrecincts(const int* widths, const int* heights, int count);
  void getPrecincts(const int*& widths, const int*& heights, int& count) const;
  int getNumPrecincts() const { return m_numPrecincts; }
  int getNthPrecint(int& w, int& h, int index) const;

  KX_STATUS setProgressionOrder(J2KProgressionOrder order);
  J2KProgressionOrder getProgressionOrder() const { return m_order; }
  J2KProgressionOrder getDefaultProgressionOrder() const { return m_defaultOrder; }

  KX_STATUS setTilePartFlags(J2KTilePartFlags flags);
  J2KTilePartFlags getTilePartFlags() const { return m_tilePartFlags; }

  // This setter and the three below for length markers, wavelet and YCbCr store what they are
  // given and return 0 for any input, so their status carries no information.
  KX_STATUS setPLTMarkersUsed(bool used) { m_plt = used; return 0; }
  bool getPLTMarkersUsed() const { return m_plt; }
  KX_STATUS setTilePartLengthMarkers(unsigned char count) { m_tlm = count; return 0; }
  unsigned char getTilePartLengthMarkers() const { return m_tlm; }
  KX_STATUS setWavelet97(bool on) { m_wavelet97 = on; return 0; }
  bool getWavelet97() const { return m_wavelet97; }
  KX_STATUS setUsingYCbCr(bool on) { m_ycc = on; return 0; }
  bool getUsingYCbCr() const { return m_ycc; }

  KX_STATUS setROIRect(const KXIScene& scene, bool inside);
  const KXIScene* getROIRect() const;
  bool getROIRectDir() const;
  KX_STATUS setROIMask(KXIMaskSource* mask);
  KXIMaskSource* getROIMask() const;
  ROIRegion getROIRegion() const { return m_roiRegion; }
  // Changes the mode alone. The region is kept separately in m_roiRegion, which has no plain
  // setter, so a mode set here does not by itself select a region.
  void setROIMode(ROIMode mode) { m_roiMode = mode; }
  ROIMode getROIMode() const { return m_roiMode; }
  void setROIWeight(float weight) { m_roiWeight = weight; }
  float getROIWeight() const { return m_roiWeight; }
  void setROILevels(unsigned char levels) { m_roiLevels = levels; }
  unsigned char getROILevels() const { return m_roiLevels; }
  void setROIShift(unsigned char shift) { m_roiShift = shift; }
  unsigned char getROIShift() const { return m_roiShift; }

  // Stored as passed, with no range check. Sizes and defaults both start at -1, so a reader of
  // these values has to be ready for a negative size.
  void setFragmentSize(int w, int h) { m_fragW = w; m_fragH = h; }
  int getFragmentWidth() const { return m_fragW; }
  int getFragmentHeight() const { return m_fragH; }
  int getDefaultFragmentWidth() const { return m_defaultFragW; }
  int getDefaultFragmentHeight() const { return m_defaultFragH; }

  void setEmitComments(bool on) { m_emitComments = on; }
  bool getEmitComments() const { return m_emitComments; }
  // Records the profile and nothing else: tile size, code-blocks, precincts and layers are not
  // brought within the profile's limits here.
  void setRsizProfile(J2KProfile profile) { m_rsiz = profile; }
  J2KProfile getRsizProfile() const { return m_rsiz; }
  void setPLTLayerSplit(bool on) { m_pltLayerSplit = on; }
  bool getPLTLayerSplit() const { return m_pltLayerSplit; }

  // One rate per current layer (bits per pixel); needs the remembered image. 4 without
  // one, nothing changed.
  KX_STATUS setLayerRates(const double* bitsPerPixel);
  // Both getters hand out the object's own arrays, null as long as no rates are stored. The caller
  // must not free them, and should fetch them again after changing or assigning the parameters.
  const double* getLayerRates() const { return m_layerRates; }
  const int64_t* getLayerRatesBytes() const { return m_layerBytes; }

  KX_STATUS setProfileName(const char* name);
  KX_STATUS setProfileDescription(const char* description);
  const char* getProfileName() const { return m_profileName; }
  const char* getProfileDescription() const { return m_profileDescription; }

  // Jp2Profile files, through J2KProfileManager.
  KX_STATUS readProfile(const KXFileSpec& file);
  KX_STATUS writeProfile(const KXFileSpec& file) const;

  const KXIImageStage* getImageStage() const { return m_stage; }

  // Depends on the dimensions alone, so no object is needed. Each level halves both sides,
  // rounding up: a width of 4000 is 125 after 5 levels.
  static unsigned char getDefaultZoomLevels(unsigned w, unsigned h);
  static unsigned char getMaxZoomLevels(unsigned w, unsigned h);
  static unsigned char getZoomLevelsForIcon(unsigned w, unsigned h, unsigned iconSize);
  // Order and flags are judged as a pair, since neither value alone tells whether the combination
  // is allowed.
  static bool validProgressionOrderAndTilePartFlags(J2KProgressionOrder order, J2KTilePartFlags flags);

private:
  void freeOwned();
  // As the copy constructor and assignment are user-written, a new field is not copied unless code
  // is added for it, and a new owning pointer needs freeing as well.
  void copyFrom(const JPCWriterParams& other);

  const KXIImageStage* m_stage = nullptr;
  float m_compressionRatio = 0.0f;
  unsigned char m_levels = 0, m_maxLevels = 0, m_defaultLevels = 0;
  unsigned m_precision = 0, m_minPrecision = 0, m_maxPrecision = 0, m_defaultPrecision = 0;
  unsigned m_layers = 0, m_minLayers = 0, m_maxLayers = 0, m_defaultLayers = 0;
  int m_tileW = 0, m_tileH = 0, m_minTileW = 0, m_minTileH = 0, m_maxTileW = 0, m_maxTileH = 0;
  int m_defaultTileW = 0, m_defaultTileH = 0;
  int m_flush = 0, m_defaultFlush = 0, m_minFlush = 0, m_maxFlush = 0;
  // Parallel arrays of m_numPrecincts entries. Index 0 is the highest resolution, the reverse of
  // the COD marker, which starts at the lowest: with 5 levels, entry 0 belongs to resolution 5.
  int* m_precinctW = nullptr;
  int* m_precinctH = nullptr;
  int m_numPrecincts = 0;
  J2KProgressionOrder m_order = J2K_ORDER_LRCP, m_defaultOrder = J2K_ORDER_LRCP;
  // 64 by 64 is 4096 samples, the largest area the standard allows for a code-block, so a wider
  // block has to be lower: 128 by 32 fits, 128 by 64 does not.
  int m_cbW = 64, m_cbH = 64, m_defaultCbW = 64, m_defaultCbH = 64;
  J2KTilePartFlags m_tilePartFlags = J2K_TILEPART_NONE;
  bool m_plt = false;
  unsigned char m_tlm = 0;
  bool m_wavelet97 = false;
  bool m_ycc = false;
  char* m_profileName = nullptr;
  char* m_profileDescription = nullptr;
  ROIRegion m_roiRegion = ROI_REGION_NONE;
  ROIMode m_roiMode = ROI_NONE;
  KXIScene* m_roiRect = nullptr;
  bool m_roiInside = true;
  KXIMaskSource* m_roiMask = nullptr;
  float m_roiWeight = 1.0f;
  unsigned char m_roiLevels = 0, m_roiShift = 0;
  int m_fragW = -1, m_fragH = -1, m_defaultFragW = -1, m_defaultFragH = -1;
  bool m_emitComments = true;
  J2KProfile m_rsiz = J2K_PROFILE_NONE;
  bool m_pltLayerSplit = false;
  // The length of these arrays is not stored. It is the layer count at the time the rates were
  // set, so code that changes m_layers has to renew or drop them, or a reader would run past the
  // end.
  double* m_layerRates = nullptr;
  int64_t* m_layerBytes = nullptr;
};

}  // namespace Kestrimond
