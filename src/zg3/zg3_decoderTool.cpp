/*
 * Decodes scenes of an image strip by strip and hands the image's properties to the reader base
 * class. init stores a source and a plane store client and derives the properties from the source.
 * decodeBegin turns a scene into a rectangle at one wavelet level, selects the bands and builds a
 * DecodeBase with a PipelinedWaveletDecoder on top; decodeStrip draws rows through that pair into
 * the caller's buffer, and decodeEnd winds it up. The file variant wraps the same three steps with
 * the opening and closing of its streams.
 */
#include "zg3/zg3_decoderTool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_decodeBase.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_pipelinedWaveletDecoder.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

int32_t ZG3DecoderTool::s_defaultNumThreads = 0;

namespace {

// Rectangles include their last column and row, so x0 == x1 is still one column wide.
bool isEmpty(const ZG3Rect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

// Disjoint inputs give an inverted rectangle that isEmpty recognises: columns 0..4 and 10..14 meet
// in 10..4.
ZG3Rect intersect(const ZG3Rect& a, const ZG3Rect& b) {
  return ZG3Rect(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1));
}

// A plane source seen as what the tool reads: its own image information, and its image
// source's levels, projections, special pixels, geo-referencing and container name.
class PlaneSourceView : public ZG3DecoderToolSource {
public:
  PlaneSourceView(const ZG3PlaneSource& source, const ZG3ImageInfo& info)
      : m_source(source), m_image(source.getImageSource()), m_info(info) {}
  const ZG3ImageInfo& getImageInfo() const override { return m_info; }
  // The image source's count, which initImage uses for the magnification range; decodeBegin checks
  // against numLevels of the image information instead, and the two may differ.
  uint32_t getNumLevels() const override { return m_image.getNumLevels(); }
  KX_STATUS getDimsAtLevel(int level, int32_t& width, int32_t& height) const override {
    return m_image.getDimsAtLevel(level, width, height);
  }
  KX_STATUS projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const override {
    return m_image.projectToScale(rect, level, out);
  }
  const KXIPixel* getBackgroundPixel() const override { return m_image.getBackgroundPixel(); }
  const KXIPixel* getNoDataPixel() const override { return m_image.getNoDataPixel(); }
  bool hasGeoData() const override { return m_image.hasGeoData(); }
  double getGeoXUL() const override { return m_image.getGeoXUL(); }
  double getGeoYUL() const override { return m_image.getGeoYUL(); }
  double getGeoXResolution() const override { return m_image.getGeoXResolution(); }
  double getGeoYResolution() const override { return m_image.getGeoYResolution(); }
  const char* getSourceName() const override { return m_source.getContainer().getSourceName(); }

private:
  const ZG3PlaneSource& m_source;
  const ZG3ImageSource& m_image;
  const ZG3ImageInfo& m_info;
};

}  // namespace

ZG3DecoderTool::ZG3DecoderTool() : KXIImageReader(true) {}

ZG3DecoderTool* ZG3DecoderTool::create() { return new (std::nothrow) ZG3DecoderTool(); }

ZG3DecoderTool::~ZG3DecoderTool() {
  // The decoder borrows the DecodeBase, which borrows the client: destroy in that order.
  m_decoder.reset();
  m_decodeBase.reset();
  m_client.reset();
}

KX_STATUS ZG3DecoderTool::init(const ZG3DecoderToolSource* source, std::unique_ptr<ZG3PlaneStoreClient> client) {
  if (source == nullptr || !client) {
    return KX_STS_ZorbelBadArgument;
  }
  // Set before initImage runs, since that reads every property through m_source.
  m_source = source;
  m_client = std::move(client);
  KX_STATUS status = KXIImageReader::init(nullptr);
  if (status == 0) {
    status = initImage();
  }
  if (status != 0) {
    return status;
  }
  const ZG3ImageInfo& info = source->getImageInfo();
  m_numLevels = info.numLevels;
  if (info.aux1 != 0 || info.auxWord != 0) {
    return KX_STS_ZorbelBadArgument;
  }
  return 0;
}

KX_STATUS ZG3DecoderTool::init(const ZG3PlaneSource* source, std::unique_ptr<ZG3PlaneStoreClient> client) {
  if (source == nullptr || source->getImageInfo() == nullptr) {
    return KX_STS_ZorbelBadArgument;
  }
  // The other init only borrows its source, so the view has to live in the tool as long as
  // m_source points to it.
  m_ownSource.reset(new (std::nothrow) PlaneSourceView(*source, *source->getImageInfo()));
  if (!m_ownSource) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return init(m_ownSource.get(), std::move(client));
}

// Each step runs only while status is 0, so the first failure is the one returned. The pixel and
// geo-coordinate work sits in the try block because the library reports some errors as
// KXUtilException, which is turned back into a status here.
KX_STATUS ZG3DecoderTool::initImage() {
  const ZG3ImageInfo& info = m_source->getImageInfo();
  KX_STATUS status = setDimensions(uint32_t(info.width), info.height);
  if (status != 0) {
    return status;
  }
  const KXIColorSpace space = ZG3Type::toSDK(ZG3ColorSpace(info.colorSpace));
  if (space == KXIColorSpace(0)) {
    return KX_STS_UnsupportedColorspace;
  }
  const KXIDataType type = ZG3Type::toSDK(info.dataType);
  if (type == KXI_DATATYPE_INVALID) {
    return KX_STS_UnsupportedDatatype;
  }
  try {
    const KXIPixel pixel(space, info.numBands, type);
    status = setPixelProps(pixel);
    if (status == 0 && m_source->getBackgroundPixel() != nullptr) {
      status = setBackgroundPixel(m_source->getBackgroundPixel());
    }
    if (status == 0 && m_source->getNoDataPixel() != nullptr) {
      status = setNoDataPixel(m_source->getNoDataPixel());
    }
    if (status == 0) {
      if (m_source->hasGeoData()) {
        // The y resolution is made negative whichever sign the source gives, because rows run
        // downwards while y grows upwards: 2.0 and -2.0 both become -2.0.
        const KXIGeoCoord geo(m_source->getGeoXUL(), m_source->getGeoYUL(), m_source->getGeoXResolution(),
                              -std::fabs(m_source->getGeoYResolution()), 0.0, 0.0, nullptr);
        status = setGeoCoord(geo);
      } else {
        status = setDefaultGeoCoord(*this);
      }
    }
    if (status == 0) {
      KXIPixel minimum(pixel), maximum(pixel);
      const ZG3ImageInfo::QuantizationInfo* q = info.getQuantizationInfo();
      // Quantized float images keep rangeMin and rangeMax as integer steps, so each band's limits
      // are minimum + step * range. With minimum 10, step 0.5 and a range of 0..255 the band runs
      // from 10 to 137.5. The sum is formed in double and narrowed once.
      if (info.dataType == ZG3_DATATYPE_FLOAT32 && q != nullptr) {
        for (uint16_t b = 0; b < info.numBands; ++b) {
          minimum.setSampleValueFloat32(b, float(double(q[b].minimum) + double(q[b].step) * info.rangeMin));
          maximum.setSampleValueFloat32(b, float(double(q[b].minimum) + double(q[b].step) * info.rangeMax));
        }
      } else {
        minimum.setSampleValuesFromDouble(info.rangeMin);
        maximum.setSampleValuesFromDouble(info.rangeMax);
      }
      status = setDynamicRange(minimum, maximum);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  if (status == 0) {
    // Level -127 is also the lowest scene level that decodeBegin accepts.
    status = setMagnification(KXMath::levelToMag(int32_t(m_source->getNumLevels())), KXMath::levelToMag(-127));
  }
  if (status == 0) {
    status = setStripHeight(16);
  }
  return status;
}

int ZG3DecoderTool::getNumThreads() const {
  if (m_numThreads > 0) {
    return m_numThreads;
  }
  return getDefaultNumThreads();
}

int ZG3DecoderTool::getDefaultNumThreads() {
  if (s_defaultNumThreads <= 0) {
    // The count is only remembered here; a limit on the scheduler is made by setDefaultNumThreads
    // alone.
    s_defaultNumThreads = oneapi::tbb::info::default_concurrency();
  }
  return s_defaultNumThreads;
}

namespace {

// The process-wide limit on the scheduler's worker threads that a default count sets.
// Never destroyed at exit: the scheduler may already be gone by then.
std::mutex g_threadLimitMutex;
// Null while no limit is set; read and replaced only with g_threadLimitMutex held.
oneapi::tbb::global_control* g_threadLimit = nullptr;

}  // namespace

void ZG3DecoderTool::setDefaultNumThreads(int n) {
  s_defaultNumThreads = n >= 1 ? n : oneapi::tbb::info::default_concurrency();
  std::lock_guard<std::mutex> lock(g_threadLimitMutex);
  // The old limit has to go before the new one counts: the scheduler obeys the smallest limit
  // alive, so a remaining 4 would hold a new 8 down to 4. For n below 1 none is put back.
  delete g_threadLimit;
  g_threadLimit = nullptr;
  if (n >= 1) {
    g_threadLimit = new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, size_t(n));
  }
}

// Points into the borrowed source; null before init.
const ZG3ImageInfo* ZG3DecoderTool::getImageInfo() const {
  return m_source ? &m_source->getImageInfo() : nullptr;
}

const char* ZG3DecoderTool::getSourceName() const { return m_source ? m_source->getSourceName() : nullptr; }

KX_STATUS ZG3DecoderTool::getDimsAtLevel(int level, int32_t& width, int32_t& height) const {
  if (!m_source) {
    return KX_STS_ZorbelBadContext;
  }
  return m_source->getDimsAtLevel(level, width, height);
}

KX_STATUS ZG3DecoderTool::projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const {
  if (!m_source) {
    return KX_STS_ZorbelBadContext;
  }
  return m_source->projectToScale(rect, level, out);
}

// The outputs are written only on success. A magnification out of range also leaves a status
// record, without details, for the caller to look up.
KX_STATUS ZG3DecoderTool::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (mag < getMinMagnification() || mag > getMaxMagnification()) {
    KXUtilStatusData::pushBegin(KX_STS_MagnificationOutOfRange);
    KXUtilStatusData::pushEnd();
    return KX_STS_MagnificationOutOfRange;
  }
  int32_t w = 0, h = 0;
  KX_STATUS status = getDimsAtLevel(KXMath::magToLevel(mag), w, h);
  if (status == 0) {
    // Clamped before the cast, as a negative size would turn into a huge unsigned one.
    width = uint32_t(std::max(w, 0));
    height = uint32_t(std::max(h, 0));
  }
  return status;
}

// Drops the decoder but keeps the DecodeBase, whose counters stay readable. The status of end() is
// ignored because callers are either returning an earlier error or starting a new scene.
void ZG3DecoderTool::endScene() {
  if (m_decoder) {
    m_decoder->end();
    m_decoder.reset();
  }
}

KX_STATUS ZG3DecoderTool::decodeBegin(const KXIPixel& bands, const KXIScene& scene) {
  if (!m_source || !m_client) {
    return KX_STS_ZorbelBadContext;
  }
  const ZG3ImageInfo& info = m_source->getImageInfo();
  // The last scene's base outlives the early returns below, so rows decoded from outdated planes
  // are dropped at once.
  if (m_client->havePlanesBeenUpdated() && m_decodeBase) {
    m_decodeBase->invalidateCache();
  }
  const int32_t sceneLevel = KXMath::magToLevel(scene.getMag());
  // G is the level within the image's own wavelet levels, against which scene levels may be
  // shifted: scene level 1 with levelShift 2 reads level 3.
  const int32_t G = sceneLevel + info.levelShift;
  // Levels below -64 would make sizes that no 32-bit coordinate holds.
  if (G > int32_t(m_numLevels) || G < -64 || sceneLevel < -127) {
    return KX_STS_ZorbelBadArgument;
  }
  m_sceneLevel = int8_t(sceneLevel);
  m_outputLevel = int8_t(G);

  const int32_t dims[2] = {info.width, int32_t(info.height)};
  // Width and height of the whole image at level G, used below as exclusive limits.
  int32_t atLevel[2] = {0, 0};
  KX_STATUS status = ZG3Projectors::projectImageDims(dims, G, atLevel);
  if (status != 0) {
    return status;
  }
  ZG3Rect support;
  status = ZG3Projectors::projectVirtualSupportNew(info.cropRect, sceneLevel, info.cropRect, G, support);
  if (status != 0) {
    return status;
  }

  const ZG3Rect sceneRect = scene.getRect();
  m_sceneRect = sceneRect;
  // Scene coordinates count from the support's corner. With the support starting at (100, 50), a
  // scene of 0..255 both ways becomes columns 100..355 and rows 50..305.
  m_sceneRectAtLevel = ZG3Rect(sceneRect.x0 + support.x0, sceneRect.y0 + support.y0, sceneRect.x1 + support.x0,
                               sceneRect.y1 + support.y0);
  m_decodeRect = intersect(m_sceneRectAtLevel, support);
  // The last column and row are inclusive, so x1 == atLevel[0] already lies one past the image.
  if (isEmpty(m_decodeRect) || m_decodeRect.x1 >= atLevel[0] || m_decodeRect.y1 >= atLevel[1] ||
      m_decodeRect.x0 < 0 || m_decodeRect.y0 < 0) {
    return KX_STS_ZorbelBadArgument;
  }

  ZG3ComponentSet& set = m_client->getComponentSet();
  // The set belongs to the client, which lives from scene to scene, so the last selection is
  // cleared first.
  set.clearAll();
  for (uint16_t b = 0; b < bands.getNumBands(); ++b) {
    set.set(bands.getSample(b).getSourceBandIndex());
  }
  // A source band asked for twice is selected once: bands 0 and 0 give 1 selected against 2
  // wanted, and the scene is refused. The test must come before the colour bands are added, which
  // would hide the shortfall.
  if (set.getNumSelected() < bands.getNumBands()) {
    return KX_STS_ZorbelBadBandSelection;
  }
  // The colour bands are stored transformed together: one of them alone is no sample of
  // the image. A selection that holds some but not all three decodes all three, so the
  // inverse transform runs, and delivers only those asked for.
  const bool transformed = info.colorTransform == 4 || info.colorTransform == 7 || info.colorTransform == 10 ||
                           info.colorTransform == 13;
  // Bands 1 and 4 thus become 0, 1, 2 and 4, and the decoder is created for four bands.
  if (transformed && info.numBands >= 3 && (set.isSet(0) || set.isSet(1) || set.isSet(2))) {
    set.set(0);
    set.set(1);
    set.set(2);
  }

  endScene();
  // Dropped before the new base is built, so its chunks are back in the pool for the new one and
  // two caches are not held at once.
  m_decodeBase.reset();
  // The chunks of a small scene's rows are kept for the next one: their pages are in.
  m_decodeBase.reset(new (std::nothrow)
                         DecodeBase(info, *m_client, getInterruptDelegate(), getNumThreads(), &m_chunkPool));
  if (!m_decodeBase) {
    return KX_STS_ZorbelOutOfMemory;
  }
  // The second argument is the number of levels between the top and G: 5 levels and G 2 give 3,
  // and a negative G gives more than m_numLevels. Height is passed before width.
  m_decoder = PipelinedWaveletDecoder::create(m_decodeRect, uint8_t(int32_t(m_numLevels) - G), uint32_t(atLevel[1]),
                                              uint32_t(atLevel[0]), set.getNumSelected(), int8_t(G), *m_decodeBase);
  if (!m_decoder) {
    return KX_STS_ZorbelBadArgument;
  }
  const uint32_t stripHeight = std::max<uint32_t>(getStripHeight(), 1);
  status = m_decoder->begin(stripHeight, info.rangeMin, info.rangeMax);
  if (status != 0) {
    endScene();
    return status;
  }
  // The decoded part counted from the scene's first pixel. It starts above 0 where the scene
  // begins outside the support: scene row 6 and support row 10 give y0 = 4.
  m_relativeDecodeRect = ZG3Rect(m_decodeRect.x0 - m_sceneRectAtLevel.x0, m_decodeRect.y0 - m_sceneRectAtLevel.y0,
                                 m_decodeRect.x1 - m_sceneRectAtLevel.x0, m_decodeRect.y1 - m_sceneRectAtLevel.y0);
  m_stripIndex = 0;
  // Rows divided by strip height, rounded up; y1 is inclusive, so 33 rows (0..32) in strips of 16
  // give (16 + 32) / 16 = 3.
  m_numStrips = int32_t((int64_t(stripHeight) + m_relativeDecodeRect.y1 - m_relativeDecodeRect.y0) / stripHeight);
  return 0;
}

KX_STATUS ZG3DecoderTool::decodeStrip(KXISceneBuffer& buffer, const KXIScene& strip) {
  if (!m_decoder) {
    return KX_STS_ZorbelBadContext;  // no scene, or it ended with a failure
  }
  // The strip's rows relative to the scene's first row.
  const ZG3Rect stripRect = strip.getRect();
  const int32_t first = stripRect.y0 - m_sceneRect.y0;
  const int32_t last = stripRect.y1 - m_sceneRect.y0;
  // A strip wholly outside the decoded part succeeds without touching the buffer, and still counts
  // in m_stripIndex.
  if (last >= m_relativeDecodeRect.y0 && first <= m_relativeDecodeRect.y1) {
    // Clipped in scene rows, then moved to level rows. With the scene at level row 6 and decoding
    // from relative row 4, a strip of rows 0..15 is read from 4 + 6 = 10 to 15 + 6 = 21.
    const int32_t y0 = std::max(first, m_relativeDecodeRect.y0) + m_sceneRectAtLevel.y0;
    const int32_t y1 = std::min(last, m_relativeDecodeRect.y1) + m_sceneRectAtLevel.y0;
    const ZG3Rect pipeRect(m_decodeRect.x0, y0, m_decodeRect.x1, y1);
    const KX_STATUS status = m_decoder->decodeStrip(pipeRect, buffer);
    if (status != 0) {
      // With the decoder gone, later strips fail with a bad context until the next decodeBegin.
      endScene();
      return status;
    }
  }
  ++m_stripIndex;
  return 0;
}

KX_STATUS ZG3DecoderTool::decodeEnd() {
  if (m_decoder) {
    const KX_STATUS status = m_decoder->end();
    m_decoder.reset();
    if (status != 0) {
      return status;
    }
  }
  // The cached rows go, but the base object stays, so getDecodeBase still gives the finished
  // scene's counters.
  if (m_decodeBase) {
    m_decodeBase->invalidateCache();
  }
  return 0;
}

// ---- file variant ----

ZG3FileSimpleDecoderTool* ZG3FileSimpleDecoderTool::create() { return new (std::nothrow) ZG3FileSimpleDecoderTool(); }

KX_STATUS ZG3FileSimpleDecoderTool::initialize(ZG3FileSimplePlaneSource& source) {
  m_fileSource = &source;
  std::unique_ptr<ZG3FilePlaneStoreClient> client = source.createFilePlaneStoreClient();
  if (!client) {
    return KX_STS_ZorbelOutOfMemory;
  }
  // Noted before the move empties the pointer. The base tool owns the client from then on, under a
  // type that lacks the stream calls made here.
  m_fileClient = client.get();
  return init(static_cast<const ZG3PlaneSource*>(&source), std::move(client));
}

// Opens both streams or neither: when the client's fails, the container's is closed again and the
// client's error is returned.
KX_STATUS ZG3FileSimpleDecoderTool::openStreams() {
  if (m_fileSource == nullptr || m_fileClient == nullptr) {
    return KX_STS_ZorbelBadContext;
  }
  KX_STATUS status = m_fileSource->getContainer().openStream();
  if (status == 0) {
    status = m_fileClient->openStream();
    if (status != 0) {
      m_fileSource->getContainer().closeStream();
    }
  }
  return status;
}

KX_STATUS ZG3FileSimpleDecoderTool::closeStreams() {
  KX_STATUS status = m_fileSource->getContainer().closeStream();
  if (status == 0) {
    status = m_fileClient->closeStream();
  }
  return status;
}

// Runs before the base destructor, so the client that closeStreams uses still exists.
ZG3FileSimpleDecoderTool::~ZG3FileSimpleDecoderTool() {
  if (m_sceneOpen) {
    closeStreams();
  }
}

KX_STATUS ZG3FileSimpleDecoderTool::decodeBegin(const KXIPixel& bands, const KXIScene& scene) {
  // A scene never ended is closed first, so that its streams are not opened a second time.
  if (m_sceneOpen) {
    m_sceneOpen = false;
    closeStreams();
  }
  KX_STATUS status = openStreams();
  if (status != 0) {
    return status;
  }
  status = ZG3DecoderTool::decodeBegin(bands, scene);
  if (status != 0) {
    // m_sceneOpen is still false here, so no later call would close these streams.
    closeStreams();
    return status;
  }
  m_sceneOpen = true;
  return 0;
}

// Within a scene the streams are already open; otherwise they are opened for this one call. A
// decoding error takes precedence over a closing error.
KX_STATUS ZG3FileSimpleDecoderTool::decodeStrip(KXISceneBuffer& buffer, const KXIScene& strip) {
  if (m_sceneOpen) {
    return ZG3DecoderTool::decodeStrip(buffer, strip);
  }
  KX_STATUS status = openStreams();
  if (status != 0) {
    return status;
  }
  status = ZG3DecoderTool::decodeStrip(buffer, strip);
  const KX_STATUS closed = closeStreams();
  return status != 0 ? status : closed;
}

KX_STATUS ZG3FileSimpleDecoderTool::decodeEnd() {
  // The base ends first, while the streams are open, because dropping the cache joins background
  // work that may still fetch through the client.
  const KX_STATUS status = ZG3DecoderTool::decodeEnd();
  if (!m_sceneOpen) {
    return status;
  }
  // The streams are closed even when the base reported a failure, and that first failure is what
  // the caller gets.
  m_sceneOpen = false;
  const KX_STATUS closed = closeStreams();
  return status != 0 ? status : closed;
}

}  // namespace Kestrimond
