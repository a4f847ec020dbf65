/*
 * Reads one codestream of a JPEG 2000 source as an image. Initialisation first copies the main
 * header's facts into members, then derives size, colour space, data type, metadata and the lowest
 * magnification from them, so its two steps must run in that order. A decode then goes through
 * begin, strips and end: begin maps bands to components and the scene to canvas coordinates and
 * starts a stripe decoder, which the strip calls drain from top to bottom. The decoder, the
 * component list and the precisions are state shared by those calls and fixed at begin. Exceptions
 * on these paths become status codes, and codec messages go to the manager's sinks.
 */
#include "j2k/JPCReader.h"

#include <tbb/global_control.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KCodestream.h"
#include "j2k/J2KErrorHandler.h"
#include "j2k/J2KProfileWriter.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_openjpeg.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

// OpenJPEG's messages of one decode go to the manager's sinks.
class SinkBridge : public J2KCodecMessages {
public:
  SinkBridge(J2KErrorHandler* warnings, J2KErrorHandler* errors) : m_warnings(warnings), m_errors(errors) {}
  void codecMessage(bool isError, const char* text) override {
    J2KErrorHandler* sink = isError ? m_errors : m_warnings;
    // A message without a sink is dropped, so either sink may be null.
    if (sink == nullptr) return;
    sink->start_message();
    sink->put_text(text);
    sink->flush(true);
  }

private:
  // Borrowed pointers: the bridge never frees them, so the sinks must outlive the decode.
  J2KErrorHandler* m_warnings;
  J2KErrorHandler* m_errors;
};

// The decoder gets the process-wide TBB parallelism limit as its thread count, so a limit set by
// the application holds here too. The result is at least 1.
int processThreads() {
  return int(std::max<size_t>(1, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

// Runs a step, turning exceptions into statuses: a status exception its code, any
// other 50904.
template <class F>
KX_STATUS guarded(F&& step) {
  // Allocation failures from the vectors and exceptions from the codestream code end here, so none
  // of them leaves initialize, decodeBegin or decodeStrip.
  try {
    return step();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (...) {
    return KXUtilStatusData::push(KX_STS_J2KInternalError);
  }
}

// Gives write access to a sample that the pixel hands out as const. Pass only a pixel that is not
// itself a const object, such as the local one in initImage; writing through the cast is undefined
// otherwise.
KXISample& mutableSample(KXIPixel& pixel, uint16_t band) { return const_cast<KXISample&>(pixel.getSample(band)); }

}  // namespace

struct JPCReader::Decode {
  Decode(J2KByteWindow& bytes, J2KErrorHandler* warnings, J2KErrorHandler* errors)
      : bridge(warnings, errors), decoder(bytes, &bridge) {}
  // Must stay declared before the decoder, which receives its address: members are built in this
  // order and destroyed in reverse, so the bridge exists for the decoder's whole life.
  SinkBridge bridge;
  J2KStripeDecoder decoder;
};

JPCReader::JPCReader() : KXIGeoImageReader(true) {}

// Returns null when memory runs out. The new reader has no source or codestream until initialize
// succeeds.
JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::~JPCReader() {
  // The decoder works on the codestream, so it goes before this reader gives the codestream up.
  // The source is still there because m_manager, which owns it, is released only after this body
  // has run.
  m_decode.reset();
  if (m_codestream != nullptr) m_source->deleteCodestream(m_index);
}

KX_STATUS JPCReader::initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, uint32_t index,
                                bool persistent, float rate, const KXIMetadataDatabase& metadata) {
  if (manager == nullptr || source == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  // Stored before any step that can fail, because the destructor needs the source and the index to
  // hand back a codestream when initialisation stops halfway.
  m_manager = manager;
  m_source = source;
  m_index = index;
  return guarded([&] {
    KX_STATUS status = initCodestream(index, persistent, rate);
    if (status == KX_STS_Success) status = initImage(metadata);
    return status;
  });
}

KX_STATUS JPCReader::initCodestream(uint32_t index, bool persistent, float rate) {
  KX_STATUS status = m_source->createCodestream(index);
  if (status != KX_STS_Success) return status;
  m_codestream = m_source->getCodestream(index);  // from here on, this reader is one of its users
  if (m_codestream == nullptr) return KXUtilStatusData::push(KX_STS_J2KInvalidCodestream);
  const J2KCodestreamInfo& info = m_codestream->getInfo();
  const int n = info.getNumComponents();
  // Component numbers and band counts are held in 16 bits from here on, so a larger count would be
  // cut off by the casts in chooseColorSpace and initImage.
  if (n > 65535) return KXUtilStatusData::push(KX_STS_J2KUnsupportedColorspace);
  // Has to come before the access to components[0] below.
  if (n < 1) return j2kMalformed("no components");

  m_originX = info.xosiz;
  m_originY = info.yosiz;
  m_tileWidth = info.xtsiz;
  m_tileHeight = info.ytsiz;
  m_codestream->setResilient(true);
  m_persistent = persistent;
  if (persistent) m_codestream->setPersistent(true);

  const J2KComponentSize& first = info.components[0];
  // The image has a single data type for all its bands, so components that differ in depth or sign
  // cannot be represented.
  for (const J2KComponentSize& c : info.components) {
    if (c.depth != first.depth || c.isSigned != first.isSigned) return KXUtilStatusData::push(KX_STS_J2KIrregularBands);
  }
  m_componentPrecision.assign(size_t(n), first.depth);
  m_componentSigned.assign(size_t(n), first.isSigned);

  const J2KCodingStyle& cod = info.cod;
  m_numLayers = cod.layers;
  m_layers = cod.layers;
  m_wavelet97 = cod.transform == 0;
  m_precinctWidths.clear();
  m_precinctHeights.clear();
  // Takes at most one precinct size per resolution, numbers 0 to levels: 5 decomposition levels
  // give up to 6 entries. Without explicit precincts both lists stay empty, which the getters
  // report as count 0.
  if (cod.explicitPrecincts()) {
    for (size_t r = 0; r < cod.precincts.size() && r <= cod.levels; ++r) {
      m_precinctWidths.push_back(cod.precinctWidth(int(r)));
      m_precinctHeights.push_back(cod.precinctHeight(int(r)));
    }
  }
  // The header value is used as an exponent: 6 gives a width of 64 samples.
  m_codeblockWidth = uint32_t(1) << cod.xcb;
  m_codeblockHeight = uint32_t(1) << cod.ycb;
  // The enum starts one above the header's numbering, so header values 0 to 4 become 1 to 5.
  // Anything higher has no enumerator and is refused before the cast.
  if (cod.order > 4) return KXUtilStatusData::push(KX_STS_J2KBadProgressionOrder);
  m_order = J2KProgressionOrder(cod.order + 1);
  m_usingYCbCr = cod.mct != 0;
  // The least level count is kept because one discard level applies to all components of a decode;
  // beginDecode refuses a level above it.
  m_levels = uint8_t(info.getMinLevels());

  m_defaultPrecision = first.depth;
  m_precision = first.depth;
  // The ceiling follows the sample size that initImage picks: 8 bits for depths up to 8, else 16.
  // A 12-bit image can therefore be delivered with up to 16 bits of precision.
  m_maxPrecision = first.depth <= 8 ? 8 : 16;

  // The rate is in bits per pixel, and 0.125 turns bits into bytes. A rate of 0.5 with a pixel
  // figure of 1,000,000 gives a limit of 62,500 bytes. Zero or a negative rate sets no limit.
  if (rate > 0.0f) m_codestream->setMaxBytes(int64_t(double(rate) * 0.125 * double(J2KUtils::get_bpp_dims(info))));
  return KX_STS_Success;
}

// Sets the colour space and fills m_bandComponent, the map from band to codestream component that
// initImage and beginDecode depend on. The map starts as the identity and is replaced only when
// the file's mappings form a full permutation.
KX_STATUS JPCReader::chooseColorSpace(KXIColorSpace& colorSpace) {
  const J2KCodestreamInfo& info = m_codestream->getInfo();
  const uint16_t n = uint16_t(info.getNumComponents());
  m_bandComponent.resize(n);
  for (uint16_t i = 0; i < n; ++i) m_bandComponent[i] = i;

  const J2KFamilySource* family = m_source->getFamilySource();
  if (family == nullptr || !family->getLayer0().hasColour) {
    // With no colour description the component count decides: 1 is grayscale, 3 is RGB, and other
    // counts are multispectral.
    colorSpace = n == 1 ? KXI_COLORSPACE_GRAYSCALE : n == 3 ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_MULTISPECTRAL;
    return KX_STS_Success;
  }
  const J2KLayerDescription& layer = family->getLayer0();
  const int32_t m = layer.numColours;
  const int32_t self = int32_t(m_index);
  uint32_t alphaBits = 0;
  int32_t alphaComponent = -1;
  int32_t c = n;
  // Equal counts leave no component over for alpha, so the opacity mappings are looked at only
  // when the counts differ.
  if (m != int32_t(n)) {
    // An alpha band: every colour's opacity maps to one and the same component of this
    // codestream, through the same lookup table.
    auto sharedAlpha = [&](const std::vector<J2KChannelMapping>& opacity) -> int32_t {
      // The size test protects the loop below, which reads one opacity entry for each of the m
      // colours. The result -1 means there is no shared alpha.
      if (opacity.empty() || m < 1 || opacity.size() < size_t(m)) return -1;
      const J2KChannelMapping& a = opacity[0];
      if (a.codestream != self || a.component < 0 || a.component >= int32_t(n)) return -1;
      for (int32_t i = 1; i < m; ++i) {
        const J2KChannelMapping& o = opacity[size_t(i)];
        if (o.codestream != self || o.component != a.component || o.lut != a.lut) return -1;
      }
      return a.component;
    };
    const int32_t premultiplied = sharedAlpha(layer.premultipliedOpacity);
    const int32_t plain = sharedAlpha(layer.opacity);
    // Premultiplied opacity wins when both kinds are present.
    if (premultiplied >= 0) {
      alphaBits = KXI_COLORSPACE_ALPHA_BITS;
      alphaComponent = premultiplied;
    } else if (plain >= 0) {
      alphaBits = KXI_COLORSPACE_ALPHA_BIT;
      alphaComponent = plain;
    } else {
      // Leftover components that are not a shared alpha have no colour meaning, so the bands keep
      // codestream order.
      colorSpace = KXI_COLORSPACE_MULTISPECTRAL;
      return KX_STS_Success;
    }
    // One component is the alpha, the rest count as colours: 4 components with alpha leave c = 3,
    // which fits an RGB space below.
    c = int32_t(n) - 1;
  }

  KXIColorSpace family0 = KXI_COLORSPACE_MULTISPECTRAL;
  // A declared space is accepted only with the matching number of colours. An sRGB description
  // with c = 4 stays multispectral, though the alpha bits are still added.
  switch (layer.space) {
    case J2K_COLOUR_sRGB:
    case J2K_COLOUR_esRGB:
    case J2K_COLOUR_ROMMRGB:
    case J2K_COLOUR_iccRGB:
      if (c == 3) family0 = KXI_COLORSPACE_RGB;
      break;
    case J2K_COLOUR_sLUM:
    case J2K_COLOUR_iccLUM:
      if (c == 1) family0 = KXI_COLORSPACE_GRAYSCALE;
      break;
    case J2K_COLOUR_CMYK:
      if (c == 4) family0 = KXI_COLORSPACE_CMYK;
      break;
    case J2K_COLOUR_CMY:
      if (c == 3) family0 = KXI_COLORSPACE_CMY;
      break;
    default:
      break;
  }
  colorSpace = KXIColorSpace(uint32_t(family0) | alphaBits);

  // Bands in colour order, then alpha: colour i is the component its mapping names.
  // Mappings that do not make a permutation of this codestream's components (palettes,
  // other codestreams, repeats) leave the codestream order.
  std::vector<uint16_t> order;
  std::vector<bool> used(n, false);
  // The size test keeps the loop from reading past the colour mappings.
  bool valid = c >= 0 && layer.colour.size() >= size_t(c);
  for (int32_t i = 0; valid && i < c; ++i) {
    const J2KChannelMapping& colour = layer.colour[size_t(i)];
    // A colour must map straight to a component, without a lookup table. The range is tested
    // before the component indexes the used list, and a repeat or the alpha component ends the
    // search.
    valid = colour.codestream == self && colour.lut < 0 && colour.component >= 0 && colour.component < int32_t(n) &&
            !used[size_t(colour.component)] && colour.component != alphaComponent;
    if (valid) {
      used[size_t(colour.component)] = true;
      order.push_back(uint16_t(colour.component));
    }
  }
  if (valid && alphaComponent >= 0) order.push_back(uint16_t(alphaComponent));
  // For example, colours mapped to components 2, 1, 0 with alpha in 3 give the map 2, 1, 0, 3, so
  // band 0 delivers component 2.
  if (valid && order.size() == n) m_bandComponent = order;
  return KX_STS_Success;
}

KX_STATUS JPCReader::initImage(const KXIMetadataDatabase& metadata) {
  KX_STATUS status = init(false);
  if (status != KX_STS_Success) return status;
  if (KXIMetadataDatabase* own = getOwnMetadata()) {
    status = own->add(metadata);
    if (status != KX_STS_Success) return status;
  }
  const J2KCodestreamInfo& info = m_codestream->getInfo();
  const J2KComponentSize& first = info.components[0];
  // The image size is taken from component 0 alone, so the components must share one subsampling.
  for (const J2KComponentSize& c : info.components) {
    if (c.xr != first.xr || c.yr != first.yr) return KXUtilStatusData::push(KX_STS_J2KIrregularBands);
  }
  int64_t width = 0, height = 0;
  info.getComponentDims(0, width, height);
  // The casts to 32 bits below, and the signed scene coordinates, rely on this range.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return j2kMalformed("bad image size");
  status = setDimensions(uint32_t(width), uint32_t(height));
  if (status != KX_STS_Success) return status;

  KXIColorSpace colorSpace = KXI_COLORSPACE_INVALID;
  status = chooseColorSpace(colorSpace);
  if (status != KX_STS_Success) return status;

  KXIDataType dataType = KXI_DATATYPE_INVALID;
  if (first.depth <= 8) {
    dataType = first.isSigned ? KXI_DATATYPE_SINT8 : KXI_DATATYPE_UINT8;
  } else if (first.depth <= 16) {
    dataType = first.isSigned ? KXI_DATATYPE_SINT16 : KXI_DATATYPE_UINT16;
  } else {
    return KXUtilStatusData::push(KX_STS_J2KUnsupportedDatatype);
  }
  const uint16_t n = uint16_t(info.getNumComponents());
  KXIPixel pixel(colorSpace, n, dataType);
  // The precision is looked up through the band map, since the precisions are stored by component
  // and not by band.
  for (uint16_t b = 0; b < n; ++b) mutableSample(pixel, b).setPrecision(m_componentPrecision[m_bandComponent[b]]);
  status = setPixelProps(pixel);
  if (status == KX_STS_Success) status = loadMetadataIntoObjects(metadata, pixel, false, true);
  if (status != KX_STS_Success) return status;

  // The lowest level kept: never below 1, and not one whose image is 15 pixels or less.
  int32_t level = m_levels;
  // With origin 0 and a 100 x 100 image of 5 levels, level 5 gives 4 x 4, level 4 gives 7 x 7 and
  // level 3 gives 13 x 13, all too small; level 2 gives 25 x 25 and is kept.
  while (level > 1) {
    const int64_t d = int64_t(1) << level;
    const int64_t w = (m_originX + width + d - 1) / d - (m_originX + d - 1) / d;
    const int64_t h = (m_originY + height + d - 1) / d - (m_originY + d - 1) / d;
    if (w > 15 && h > 15) break;
    --level;
  }
  status = setMagnification(KXMath::levelToMag(level), 1.0);
  if (status != KX_STS_Success) return status;

  // A world file replaces the georeferencing loaded so far. The steps chain on the status, so a
  // failure skips the rest but still reaches the close, whose own status counts only if nothing
  // failed earlier.
  if (KXIOStreamInf* worldFile = m_source->getWorldFileStream()) {
    status = worldFile->isOpen() ? KX_STS_Success : worldFile->open();
    // The stream may already have been open with its position elsewhere.
    if (status == KX_STS_Success) status = worldFile->seek(0, KX_IO_SEEK_START);
    KXIGeoCoord geo(getGeoCoord());
    if (status == KX_STS_Success) status = geo.readWorldFile(*worldFile);
    if (status == KX_STS_Success) status = setGeoCoord(geo);
    const KX_STATUS closed = worldFile->close();
    if (status == KX_STS_Success) status = closed;
  }
  return status;
}

KX_STATUS JPCReader::setParameter_Layers(uint16_t layers) {
  if (layers < 1 || layers > m_numLayers) return KXUtilStatusData::push(KX_STS_J2KBadLayers);
  // beginDecode copies the value into its request, so a change during a decode takes effect with
  // the next one.
  m_layers = layers;
  return KX_STS_Success;
}

KX_STATUS JPCReader::setParameter_Precision(uint8_t precision) {
  if (precision < 1 || precision > m_maxPrecision) return KXUtilStatusData::push(KX_STS_J2KBadPrecision);
  m_precision = precision;
  // All components get the same precision. A running decode keeps the copies that beginDecode made
  // in m_decodePrecisions.
  std::fill(m_componentPrecision.begin(), m_componentPrecision.end(), precision);
  return KX_STS_Success;
}

void JPCReader::getParameter_TileSize(uint32_t& width, uint32_t& height) const {
  width = m_tileWidth;
  height = m_tileHeight;
}

// Lends pointers into the reader's own vectors; the caller must not free them or use them after
// the reader is gone.
void JPCReader::getParameter_Precincts(const int*& widths, const int*& heights, uint32_t& count) const {
  count = uint32_t(m_precinctWidths.size());
  widths = count != 0 ? m_precinctWidths.data() : nullptr;
  heights = count != 0 ? m_precinctHeights.data() : nullptr;
}

KX_STATUS JPCReader::getParameter_NthPrecinct(uint32_t& width, uint32_t& height, uint32_t index) const {
  // An index out of range leaves both outputs untouched. The plain failure is returned without
  // being pushed as an error.
  if (index >= m_precinctWidths.size()) return KX_STS_Failure;
  width = uint32_t(m_precinctWidths[index]);
  height = uint32_t(m_precinctHeights[index]);
  return KX_STS_Success;
}

void JPCReader::getParameter_CodeblockSize(uint32_t& width, uint32_t& height) const {
  width = m_codeblockWidth;
  height = m_codeblockHeight;
}

// The index is a codestream component, not a band. An unknown component counts as unsigned.
bool JPCReader::getParameter_signed(uint16_t component) const {
  return component < m_componentSigned.size() && m_componentSigned[component];
}

KX_STATUS JPCReader::writeProfile(const KXFileSpec& file) const {
  const uint32_t count = uint32_t(m_precinctWidths.size());
  return J2KProfileWriter().write(file, nullptr, nullptr, m_levels, m_layers, int(m_tileWidth), int(m_tileHeight),
                                  count ? m_precinctWidths.data() : nullptr, count ? m_precinctHeights.data() : nullptr,
                                  int(count), m_order, int(m_codeblockWidth), int(m_codeblockHeight), nullptr, nullptr,
                                  m_wavelet97, m_usingYCbCr, J2K_TILEPART_NONE, 0.0f, 0);
}

Jpeg2000CompressedSource* JPCReader::getCompressedSource() const {
  return m_codestream != nullptr ? &m_codestream->getSource() : nullptr;
}

KX_STATUS JPCReader::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  // beginDecode reads the list back from the codestream, so it must be set before the decode
  // begins.
  if (m_codestream != nullptr) m_codestream->setTileMaskList(tiles, count);
  return KX_STS_Success;
}

const char* JPCReader::getSourceName() const { return m_source != nullptr ? m_source->getSrcID() : nullptr; }

KX_STATUS JPCReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (mag < getMinMagnification() || mag > getMaxMagnification())
    return KXUtilStatusData::push(KX_STS_MagnificationOutOfRange);
  const int32_t level = KXMath::magToLevel(mag);
  // Clamping keeps the shift within what a signed 64-bit value can hold.
  const int64_t d = int64_t(1) << std::clamp(level, 0, 62);
  // The size is the difference of the two projected edges, each rounded up, and not the rounded
  // width. With origin 3, width 5 and d = 4 the edges are 2 and 1, so the result is 1 column,
  // where rounding 5 / 4 up would give 2.
  width = uint32_t((m_originX + getWidth() + d - 1) / d - (m_originX + d - 1) / d);
  height = uint32_t((m_originY + getHeight() + d - 1) / d - (m_originY + d - 1) / d);
  return KX_STS_Success;
}

uint32_t JPCReader::getModifications(const KXIScene& scene) const {
  uint32_t bits = KXI_MODIFICATION_UNKNOWN;
  KXIMetadataAcc(getMetadata()).get_modifications(bits);
  const double mag = scene.getMag();
  // The scaled bit is set only for a magnification the reader can deliver; full size and values
  // out of range leave it clear.
  if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) bits |= KXI_MODIFICATION_SCALED;
  return bits;
}

// Picks the most specific cause: the failure recorded by the error sink, then the decoder's own
// text, then a general message. It must run before m_decode is reset, or the decoder's text is
// lost.
KX_STATUS JPCReader::decodeFailure() {
  J2KErrorHandler* errors = m_manager != nullptr ? m_manager->getErrorSink() : nullptr;
  if (errors != nullptr && errors->hasFailure()) return errors->takeFailure();
  return j2kMalformed(m_decode != nullptr && !m_decode->decoder.error().empty() ? m_decode->decoder.error().c_str()
                                                                                : "decoding failed");
}

KX_STATUS JPCReader::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  return guarded([&] { return beginDecode(pixel, scene); });
}

KX_STATUS JPCReader::beginDecode(const KXIPixel& pixel, const KXIScene& scene) {
  // A reader that is not persistent allows one decode. The count goes up before the scene is
  // checked, so a refused scene uses that decode up as well.
  if (!m_persistent && m_numDecodes > 0) return KXUtilStatusData::push(KX_STS_J2KSecondDecode);
  ++m_numDecodes;
  // Drops a decode that was never ended. If a check below fails, pullStrip then finds no decoder
  // and reports a bad calling context.
  m_decode.reset();

  const int32_t level = KXMath::magToLevel(scene.getMag());
  if (level < 0 || level > m_levels) return KXUtilStatusData::push(KX_STS_MagnificationOutOfRange);
  m_decodeComponents.clear();
  m_decodePrecisions.clear();
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    // The caller may choose and order bands freely; output band b gets the component behind its
    // source band. The two lists filled here run in parallel and are indexed by output band.
    const uint16_t band = pixel.getSample(b).getSourceBandIndex();
    if (band >= m_bandComponent.size()) return KXUtilStatusData::push(KX_STS_BadFunctionParameter);
    const uint16_t component = m_bandComponent[band];
    m_decodeComponents.push_back(component);
    m_decodePrecisions.push_back(m_componentPrecision[component]);
  }
  m_source->setCodestreamReadScope(m_index);

  // The scene on the reduced canvas, intersected with the image there.
  uint32_t width = 0, height = 0;
  KX_STATUS status = getDimsAtMag(scene.getMag(), width, height);
  if (status != KX_STS_Success) return status;
  // The origin projected to the level (a ceiling division), in 64 bits: SIZ origins
  // reach 2^32 - 1.
  const int64_t d = int64_t(1) << level;
  const int64_t ox = (m_originX + d - 1) / d, oy = (m_originY + d - 1) / d;
  // Clips the scene to the image: a left column of -10 with 50 columns becomes 0 to 40. The sum is
  // made in 64 bits so that a large column plus a large count cannot overflow.
  const int64_t x0 = std::max<int64_t>(scene.getUpperLeftCol(), 0), y0 = std::max<int64_t>(scene.getUpperLeftRow(), 0);
  const int64_t x1 = std::min<int64_t>(int64_t(scene.getUpperLeftCol()) + scene.getNumCols(), width);
  const int64_t y1 = std::min<int64_t>(int64_t(scene.getUpperLeftRow()) + scene.getNumRows(), height);
  if (x1 <= x0 || y1 <= y0) return KXUtilStatusData::push(KX_STS_J2KInvalidRegion);

  J2KDecodeRequest request;
  request.components = m_decodeComponents;
  request.discardLevels = uint32_t(level);
  request.layers = m_layers;
  // Scene coordinates count from the image's corner, the decoder's from the canvas origin, so the
  // projected origin is added.
  request.x0 = ox + x0;
  request.y0 = oy + y0;
  request.x1 = ox + x1;
  request.y1 = oy + y1;
  request.colourTransform = m_codestream->mayUseColourTransform();
  m_codestream->getTileMaskList(request.maskedTiles, request.numMaskedTiles);
  request.tileEnds = m_codestream->getTileEnds().data();
  request.numTileEnds = m_codestream->getTileEnds().size();
  request.threads = processThreads();
  // Lenient only where the bytes end early: a cut codestream, or a rate limit.
  request.lenient = m_codestream->isCut() || m_codestream->length() < m_codestream->getSource().getLength();

  J2KErrorHandler* errors = m_manager->getErrorSink();
  // Clears what an earlier decode left behind, so that decodeFailure reports only causes from this
  // one.
  if (errors != nullptr) errors->clearFailure();
  m_decode.reset(new (std::nothrow) Decode(*m_codestream, m_manager->getWarningSink(), errors));
  if (m_decode == nullptr) return KX_STS_OutOfMemory;
  Jpeg2000CompressedSourceControlBase* control = m_source->getControl();
  // The byte source is open only while the decoder starts; pullStrip opens it again for each
  // strip. Each successful tempOpen is matched by a tempClose.
  status = control->tempOpen();
  if (status != KX_STS_Success) return status;
  const bool started = m_decode->decoder.start(request);
  const KX_STATUS closed = control->tempClose();
  if (!started) {
    // The cause is fetched first, because the reset destroys the decoder that holds the error
    // text.
    status = decodeFailure();
    m_decode.reset();
    return status;
  }
  return closed;
}

KX_STATUS JPCReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  return guarded([&] { return pullStrip(buffer, stripScene); });
}

// The decoder is told only how many rows to deliver, not where they lie, so strips must be asked
// for in order from the top of the scene.
KX_STATUS JPCReader::pullStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (m_decode == nullptr) return KXUtilStatusData::push(KX_STS_BadCallingContext);
  Jpeg2000CompressedSourceControlBase* control = m_source->getControl();
  KX_STATUS status = control->tempOpen();
  if (status != KX_STS_Success) return status;
  const uint32_t rows = uint32_t(stripScene.getNumRows());
  // The distance between row starts is the buffer's full width in samples, which can be more than
  // the strip's columns.
  const size_t rowGap = buffer.getTotalNumCols();
  const size_t n = m_decodeComponents.size();
  const KXIDataType type = getPixelProps().getDataType();
  bool ok = true;
  J2KStripeDecoder& decoder = m_decode->decoder;
  if (type == KXI_DATATYPE_UINT8 || type == KXI_DATATYPE_SINT8) {
    std::vector<uint8_t*> planes(n);
    // Buffer band k receives the component at position k of m_decodeComponents.
    for (size_t k = 0; k < n; ++k) planes[k] = static_cast<uint8_t*>(buffer.getBandData(uint16_t(k)));
    ok = decoder.pull(planes.data(), m_decodePrecisions.data(), rows, rowGap);
    if (ok && type == KXI_DATATYPE_SINT8) {
      // Bytes come level-shifted; signed samples are those minus 2^(p-1).
      const size_t cols = size_t(stripScene.getNumCols());
      for (size_t k = 0; k < n; ++k) {
        // With 8 bits of precision the offset is 128: a byte of 200 becomes 72, and 100 becomes
        // -28, stored as 228.
        const uint8_t offset = uint8_t(1u << (m_decodePrecisions[k] - 1));
        for (uint32_t r = 0; r < rows; ++r) {
          uint8_t* row = planes[k] + r * rowGap;
          for (size_t i = 0; i < cols; ++i) row[i] = uint8_t(row[i] - offset);
        }
      }
    }
  } else if (type == KXI_DATATYPE_UINT16 || type == KXI_DATATYPE_SINT16) {
    std::vector<int16_t*> planes(n);
    // A plain array, because std::vector<bool> packs its bits and cannot supply the bool pointer
    // that pull takes.
    std::unique_ptr<bool[]> isSigned(new bool[n]);
    for (size_t k = 0; k < n; ++k) {
      planes[k] = static_cast<int16_t*>(buffer.getBandData(uint16_t(k)));
      isSigned[k] = m_componentSigned[m_decodeComponents[k]];
    }
    ok = decoder.pull(planes.data(), m_decodePrecisions.data(), isSigned.get(), rows, rowGap);
  }
  if (!ok) {
    // The decode failure is the status returned; that of the close is ignored here, as it would
    // hide the cause.
    status = decodeFailure();
    control->tempClose();
    return status;
  }
  return control->tempClose();
}

KX_STATUS JPCReader::decodeEnd() {
  // Frees the decoder. A strip asked for after this gets a bad calling context.
  m_decode.reset();
  return KX_STS_Success;
}

}  // namespace Kestrimond
