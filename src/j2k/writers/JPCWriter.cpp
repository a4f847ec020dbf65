/*
 * Encodes a scene of an image stage into a temporary stream with OpenJPEG, then copies that
 * codestream to the output in the layout asked for. writeLoop runs encode, which turns the
 * parameters into encoder settings and feeds the tiles row by row, and then opens the rewriter on
 * the result. The length and write calls only run the rewriter, so they answer 4 until writeLoop
 * has succeeded. The scratch stream stays open until the next writeLoop or the destructor.
 */
#include "j2k/writers/JPCWriter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/JPCWriterParams.h"
#include "j2k/writers/j2k_openjpegEncoder.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS kStsNotSupported = 50002;

bool isSignedType(KXIDataType t) { return t == KXI_DATATYPE_SINT8 || t == KXI_DATATYPE_SINT16; }
// Whatever is not 8-bit counts as two bytes, which holds because initialize lets only 8- and
// 16-bit integers through.
unsigned typeBytes(KXIDataType t) { return t == KXI_DATATYPE_UINT8 || t == KXI_DATATYPE_SINT8 ? 1 : 2; }

// Gives the capability value (Rsiz) of the codestream's SIZ marker; a profile without a case of
// its own gets 0, no restriction.
uint16_t rsizFor(J2KProfile profile) {
  switch (profile) {
    case J2K_PROFILE_0: return 1;
    case J2K_PROFILE_1: return 2;
    case J2K_PROFILE_CINEMA_2K: return 3;
    case J2K_PROFILE_CINEMA_4K: return 4;
    case J2K_PROFILE_PART2: return 0x8000;
    default: return 0;  // profile 2 is the unrestricted codestream
  }
}

}  // namespace

// With base 0.5 and fraction 0.25, a read that is 0.4 done reports 0.6. Without a target the
// answer is 0, so the read goes on.
KX_STATUS JPCProgressDelegate::setProgressStatus(float x) {
  return m_target != nullptr ? m_target->setProgressStatus(m_base + x * m_fraction) : 0;
}

JPCWriter::JPCWriter(KXIImageStage* stage, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt,
                     JPCWriterParams& params)
    : JPCWriterBase(params), m_stage(stage), m_progress(progress), m_interrupt(interrupt) {
  if (m_stage != nullptr) m_stage->retain();
}

JPCWriter::~JPCWriter() {
  KXIOStreamUtils::closeStream(m_scratch);
  if (m_stage != nullptr) m_stage->release();
}

const KXIPixel& JPCWriter::getPixelProps() const { return m_stage->getPixelProps(); }
unsigned JPCWriter::getWidth() const { return m_stage->getWidth(); }
unsigned JPCWriter::getHeight() const { return m_stage->getHeight(); }

KX_STATUS JPCWriter::initialize() {
  if (m_stage == nullptr) return 7;
  const KXIPixel& pixel = m_stage->getPixelProps();
  switch (pixel.getDataType()) {
    case KXI_DATATYPE_UINT8: case KXI_DATATYPE_SINT8: case KXI_DATATYPE_UINT16: case KXI_DATATYPE_SINT16: break;
    default: return KX_STS_J2KUnsupportedDatatype;
  }
  switch (pixel.getColorSpaceWithoutAlpha()) {
    case KXI_COLORSPACE_GRAYSCALE: case KXI_COLORSPACE_RGB: case KXI_COLORSPACE_MULTISPECTRAL: break;
    default: return KX_STS_J2KUnsupportedColorspace;
  }
  // OpenJPEG has no region-of-interest coding.
  if (params().getROIRegion() != JPCWriterParams::ROI_REGION_NONE &&
      params().getROIMode() != JPCWriterParams::ROI_NONE)
    return kStsNotSupported;
  // encode tests this again, because the parameters are held by reference and can change after
  // this call.
  if (params().getLayers() > kJ2KMaxEncodeLayers) return KX_STS_J2KBadLayers;
  return 0;
}

KX_STATUS JPCWriter::writeLoop(const KXIScene& scene) {
  KXIOStreamUtils::closeStream(m_scratch);
  // Cleared before any work, so that a failed second run leaves the writer refusing requests
  // rather than serving the codestream just closed.
  m_encoded = false;
  m_scratch = KXIOStreamUtils::openTempStream();
  if (m_scratch == nullptr) return 8;
  KX_STATUS status;
  // Exceptions from the encoding end here as status codes; running out of memory becomes 8, as for
  // a temporary stream that could not be had.
  try {
    status = encode(scene, *m_scratch);
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (const std::bad_alloc&) {
    status = 8;
  }
  if (status != 0) return status;
  status = m_rewriter.open(*m_scratch, 0, -1);
  if (status != 0) return status;
  m_layerBytes.assign(m_rewriter.layerBytes().begin(), m_rewriter.layerBytes().end());
  m_scene = scene;
  m_encoded = true;
  return 0;
}

KX_STATUS JPCWriter::encode(const KXIScene& scene, KXIOStreamInf& out) {
  const JPCWriterParams& p = params();
  const KXIPixel& pixel = m_stage->getPixelProps();
  const KXIDataType type = pixel.getDataType();
  const unsigned bytes = typeBytes(type);
  const bool isSigned = isSignedType(type);
  const int width = scene.getNumCols(), height = scene.getNumRows();
  if (width <= 0 || height <= 0) return 3;

  J2KEncodeSettings s;
  s.width = uint32_t(width);
  s.height = uint32_t(height);
  s.components = pixel.getNumBands();
  // The defaults without an image ask for 32 bits, which this brings down to 8 or 16 by the sample
  // type.
  s.precision = uint8_t(std::clamp(p.getPrecision(), 1u, bytes * 8));
  s.isSigned = isSigned;
  int tw = 0, th = 0;
  p.getTileSize(tw, th);
  // A tile that covers the whole image is left unset and handled as untiled; 512 x 512 on a 400 x
  // 900 image still counts as tiled because of the height.
  if (tw > 0 && th > 0 && (tw < width || th < height)) {
    s.tileWidth = uint32_t(tw);
    s.tileHeight = uint32_t(th);
  }
  // There is one resolution more than there are zoom levels: 5 levels give 6.
  s.resolutions = uint32_t(std::min(p.getNumZoomLevels(), p.getMaxZoomLevels())) + 1;
  int cbw = 64, cbh = 64;
  p.getCodeblockSize(cbw, cbh);
  s.codeblockWidth = uint32_t(cbw);
  s.codeblockHeight = uint32_t(cbh);
  const int* pw = nullptr;
  const int* ph = nullptr;
  int np = 0;
  p.getPrecincts(pw, ph, np);
  for (int i = 0; i < np; ++i) {
    s.precinctWidths.push_back(uint32_t(pw[i]));
    s.precinctHeights.push_back(uint32_t(ph[i]));
  }
  // setProgressionOrder stores any value, so the range is checked here, before the order is turned
  // into a number.
  if (p.getProgressionOrder() < J2K_ORDER_LRCP || p.getProgressionOrder() > J2K_ORDER_CPRL)
    return KX_STS_J2KBadProgressionOrder;
  s.order = int(p.getProgressionOrder()) - 1;
  s.irreversible = p.getWavelet97();
  KXIColorSpace cs = pixel.getColorSpaceWithoutAlpha();
  // The transform works on three components, so an image with fewer is written without it even
  // when the flag is set.
  s.colourTransform = p.getUsingYCbCr() && (cs == KXI_COLORSPACE_RGB || cs == KXI_COLORSPACE_MULTISPECTRAL) &&
                      s.components >= 3;
  s.rsiz = rsizFor(p.getRsizProfile());
  s.comments = p.getEmitComments();

  // Budgets in bytes: the compression ratio sets the last layer's; otherwise the
  // parameters' per-layer budgets. OpenJPEG takes them as ratios to the samples' size at
  // the written precision.
  const unsigned layers = std::max(1u, p.getLayers());
  if (layers > kJ2KMaxEncodeLayers) return KX_STS_J2KBadLayers;
  const double pixels = double(width) * double(height);
  const double rawBytes = pixels * s.components * s.precision / 8.0;
  std::vector<double> budgets(layers, 0.0);
  if (p.getCompressionRatio() > 0) {
    // The ratio refers to the stored bytes, rawBytes to the written precision. Three 16-bit bands
    // at 12 bits and ratio 10 get 4.8 bits per pixel out of 36, so OpenJPEG is asked for 7.5.
    double bitsPerPixel = double(bytes) * 8.0 * s.components / p.getCompressionRatio();
    budgets[layers - 1] = std::floor(bitsPerPixel * pixels * 0.125);
  } else if (const int64_t* perLayer = p.getLayerRatesBytes()) {
    // A layer without a limit holds INT64_MAX here and ends up with an asked ratio of 1; a budget
    // of 0 leaves the ratio open.
    for (unsigned i = 0; i < layers; ++i) budgets[i] = double(std::max<int64_t>(perLayer[i], 0));
  }
  std::vector<float> asked(layers, 0.0f);
  for (unsigned i = 0; i < layers; ++i)
    if (budgets[i] > 0) asked[i] = float(std::max(1.0, rawBytes / budgets[i]));
  // Asked ratios must fall from layer to layer; one that does not is left to the spread.
  float previous = 0.0f;
  // Going backwards lets the later layers win: asked ratios of 20, 30, 10 become 0, 30, 10.
  for (unsigned i = layers; i-- > 0;) {
    if (asked[i] > 0 && asked[i] <= previous) asked[i] = 0.0f;
    if (asked[i] > 0) previous = asked[i];
  }
  s.layerRatios = j2kSpreadLayerRatios(asked);

  J2KTileEncoder encoder(out);
  if (!encoder.start(s)) return j2kMalformed(encoder.error().c_str());

  const uint32_t tileW = s.tileWidth ? s.tileWidth : s.width, tileH = s.tileHeight ? s.tileHeight : s.height;
  // Rounded up, so that a partial tile at the edge counts: 1000 columns in tiles of 256 make 4,
  // the last one 232 wide.
  const uint32_t cols = (s.width + tileW - 1) / tileW, rows = (s.height + tileH - 1) / tileH;
  const unsigned outBytes = j2kEncodeSampleBytes(s.precision);

  JPCProgressDelegate progress(m_progress);
  KXIProgressDelegate* oldProgress = m_stage->getProgressDelegate();
  KXIInterruptDelegate* oldInterrupt = m_stage->getInterruptDelegate();
  m_stage->setInterruptDelegate(m_interrupt);
  m_stage->setProgressDelegate(m_progress != nullptr ? &progress : nullptr);
  // The stage must not keep a pointer to the local progress delegate, so the old delegates go back
  // on every way out, exceptions included. Being declared after that delegate, this object is
  // destroyed before it.
  struct Restore {
    KXIImageStage* stage;
    KXIProgressDelegate* progress;
    KXIInterruptDelegate* interrupt;
    ~Restore() {
      stage->setProgressDelegate(progress);
      stage->setInterruptDelegate(interrupt);
    }
  } restore{m_stage, oldProgress, oldInterrupt};

  std::vector<uint8_t> tile;
  float base = 0.0f;
  for (uint32_t ty = 0; ty < rows; ++ty) {
    const uint32_t y0 = ty * tileH, h = std::min(tileH, s.height - y0);
    // One tile row at a time: the stage is never read whole (an untiled image is one
    // tile row, which OpenJPEG holds whole anyway).
    KXISceneBuffer buffer(pixel, s.width, h);
    KXIScene read(scene.getX(), scene.getY() + y0, s.width, h, scene.getMag());
    // Each tile row's share of the progress is its share of the pixels: 256 rows out of 1000 count
    // for 0.256.
    float fraction = float(double(s.width) * h / pixels);
    progress.setBase(base, fraction);
    base += fraction;
    KX_STATUS status = m_stage->read(read, buffer);
    if (status != 0) return status;
    for (uint32_t tx = 0; tx < cols; ++tx) {
      const uint32_t x0 = tx * tileW, w = std::min(tileW, s.width - x0);
      const size_t samples = size_t(w) * h;
      tile.resize(samples * outBytes * s.components);
      // Components lie one after the other in the tile buffer, each without gaps between rows. In
      // a 256 x 256 tile of one-byte samples, row 2 of component 1 starts at 65536 + 512 = 66048.
      for (unsigned short b = 0; b < s.components; ++b)
        for (uint32_t r = 0; r < h; ++r)
          j2kPackSamples(buffer.getSample(x0, r, b), bytes, bytes, isSigned, w, s.precision, s.isSigned,
                         tile.data() + (size_t(b) * samples + size_t(r) * w) * outBytes);
      if (!encoder.writeTile(ty * cols + tx, tile.data(), tile.size())) return j2kMalformed(encoder.error().c_str());
    }
  }
  if (!encoder.finish()) return j2kMalformed(encoder.error().c_str());
  // The shares are rounded floats and may add up to slightly less than 1, so the end is reported
  // separately.
  if (m_progress != nullptr) m_progress->setProgressStatus(1.0f);
  return 0;
}

KX_STATUS JPCWriter::getCodestreamLength(uint64_t& length) {
  if (!m_encoded) return 4;
  // The layout is read from the parameters at each call; changing them between this and
  // writeCodestream makes the announced length wrong.
  return m_rewriter.write(nullptr, rewriteLayout(), &length);
}

KX_STATUS JPCWriter::writeCodestream(KXIOStreamInf& out, const KXIScene&) {
  if (!m_encoded) return 4;
  return m_rewriter.write(out, rewriteLayout());
}

}  // namespace Kestrimond
