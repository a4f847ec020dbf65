/*
 * Opens one image of a container and decodes scenes from it through a chain in which each object
 * is built on the one before: stream, container, image source, plane source, decoder tool. Opening
 * goes as far as the image source, then loads the metadata and derives the image properties from
 * it and the header. The last two links are made on demand and kept for later scenes. A scene runs
 * as decodeBegin, decodeStrip per strip, then decodeEnd. For ZG4, decodeBegin may also build a
 * band map, which decodeStrip uses to route decoded bands and decodeEnd drops.
 */
#include "zorbel/ZG3SingleImageReader.h"

#include <cmath>
#include <cstring>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_fileSpec.h"
#include "zorbel/ZorbelImageReaderInterface.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_math.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_types.h"
#include "zorbel/ZorbelReaderStatus.h"

namespace Kestrimond {

namespace {

// The colour transforms that code bands 0, 1 and 2 together.
bool isColorTransform(uint32_t transform) {
  return transform == 4 || transform == 7 || transform == 10 || transform == 13;
}

}  // namespace

// ------------------------------------------------------------------ shared part

ZG3ImageReaderBase::ZG3ImageReaderBase(bool isZG4) : ZorbelSingleImageReaderBase(isZG4), m_isZG4(isZG4) {}

// Teardown runs from the decoder tool back to the stream, because each object was built on the
// next one down. The unique_ptr members are reset by hand, since they would otherwise be destroyed
// only after this body, when the container they refer to may already be deleted. The container and
// stream go only if this reader owns them.
ZG3ImageReaderBase::~ZG3ImageReaderBase() {
  if (m_tool != nullptr) m_tool->release();
  m_tool = nullptr;
  m_planeSource.reset();
  m_imageSource.reset();
  if (m_ownsContainer) delete m_container;
  m_container = nullptr;
  if (m_ownsStream) KXIOStreamUtils::closeStream(m_stream);
}

// Medium and high usage share the full model. When the result is false, model is left as the
// caller set it.
bool ZG3ImageReaderBase::memoryModelOf(ZorbelMemoryUsage usage, ZG3MemoryModel& model) {
  switch (usage) {
    case ZORBEL_MEMORY_USAGE_DEFAULT: model = ZG3_MEMORY_DEFAULT; return true;
    case ZORBEL_MEMORY_USAGE_LOW: model = ZG3_MEMORY_PARTIAL; return true;
    case ZORBEL_MEMORY_USAGE_MEDIUM:
    case ZORBEL_MEMORY_USAGE_HIGH: model = ZG3_MEMORY_FULL; return true;
  }
  return false;
}

// The order matters: the image source reads from the container, and setupProperties needs both the
// image source and the metadata database that loadMetadata fills. A failure returns at once and
// leaves what was built so far in the members, so the caller or the destructor has to clear it.
KX_STATUS ZG3ImageReaderBase::protectedInit(ZorbelImageStageManager* manager, ZG3FileSimpleContainer* container,
                                            uint32_t imageNumber, KXIOStreamInf* worldFileStream,
                                            ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage) {
  if (container == nullptr) return KX_STS_BadFunctionParameter;
  m_container = container;
  m_imageNumber = imageNumber;
  KX_STATUS status = KXIGeoImageReader::init(false);
  if (status != 0) return status;

  const ZG3Version version = container->getSourceVersion();
  // Eight bytes: four fixed characters, then major, minor, tweak and the version letter, one byte
  // each.
  const uint8_t header[8] = {'z', 'o', 'r', 'b', version.major, version.minor, version.tweak,
                             uint8_t(version.letter)};
  ZorbelImageReaderInterface::init(memoryUsage, streamUsage, header);
  init(manager);

  status = createImageSource();
  if (status != 0) return status;
  status = loadMetadata();
  if (status != 0) return status;
  return setupProperties(worldFileStream);
}

// The member is assigned only after initialize succeeds, so a non-null m_imageSource is one that
// has been initialised.
KX_STATUS ZG3ImageReaderBase::createImageSource() {
  std::unique_ptr<ZG3FileSimpleImageSource> source(new (std::nothrow)
                                                       ZG3FileSimpleImageSource(*m_container, m_imageNumber));
  if (!source) return KX_STS_OutOfMemory;
  const KX_STATUS status = source->initialize();
  if (status != 0) return status;
  m_imageSource = std::move(source);
  return 0;
}

KX_STATUS ZG3ImageReaderBase::loadMetadata() {
  const ZG3MetadataReader* metadataReader = m_container->getMetadataReader();
  const ZG3MetadataDesc desc(1, 0, m_imageNumber);
  // An image without a metadata packet is normal and counts as success; the database then simply
  // gains nothing here.
  if (metadataReader == nullptr || !metadataReader->lookup(desc)) return 0;
  KXIOStreamInf* temp = KXIOStreamUtils::openTempStream();
  if (temp == nullptr) return KX_STS_ZorbelMetadataReadError;
  // Once the container stream has been opened it is closed again even if the extraction fails. The
  // first error wins, and a close error is reported only when the extraction succeeded.
  KX_STATUS status = m_container->openStream();
  if (status == 0) {
    status = metadataReader->extract(desc, *temp);
    const KX_STATUS closed = m_container->closeStream();
    if (status == 0) status = closed;
  }
  // The extraction leaves the temporary stream positioned after the data it wrote, so it is
  // rewound before the classical reader parses it.
  if (status == 0) status = temp->seek(0, KX_IO_SEEK_START);
  if (status == 0) {
    KXIMetadataDatabase* db = getOwnMetadata();
    if (db == nullptr) {
      status = KX_STS_ZorbelMetadataReadError;
    } else {
      KXIMetadataClassicalReader reader(*db, *temp);
      status = reader.read();
    }
  }
  KXIOStreamUtils::closeStream(temp);
  return status;
}

// Values found in the metadata take precedence over those of the image header for the dynamic
// range, background and no-data pixels. For the georeference it is the other way round. The pixel
// is built first because the range, background, no-data and lookup table steps all take their
// layout from it.
KX_STATUS ZG3ImageReaderBase::setupProperties(KXIOStreamInf* worldFileStream) {
  const ZG3ImageInfo* info = m_imageSource->getImageInfo();
  if (info == nullptr) return KX_STS_ZorbelBadContext;
  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_OutOfMemory;
  const KXIMetadataAcc acc(*db);

  const int32_t width = m_imageSource->getWidth();
  const int32_t height = m_imageSource->getHeight();
  // The sizes are signed, so zero and negative values are refused before the casts to unsigned,
  // where -1 would become 4294967295.
  if (width <= 0 || height <= 0) return KX_STS_CorruptFile;
  setDimensions(uint32_t(width), uint32_t(height));

  const KXIColorSpace colorSpace = ZG3Type::toSDK(ZG3ColorSpace(info->colorSpace));
  if (colorSpace == KXI_COLORSPACE_INVALID) return KX_STS_ZorbelUnsupportedColorSpace;
  const KXIDataType dataType = ZG3Type::toSDK(info->dataType);
  if (dataType == KXI_DATATYPE_INVALID) return KX_STS_ZorbelUnsupportedDataType;
  const uint32_t bands = m_isZG4 ? info->numBands : m_imageSource->getNumBands();
  // The count is narrowed to 16 bits below. Without this limit 70000 bands would silently become
  // 4464.
  if (bands == 0 || bands > 0xFFFF) return KX_STS_CorruptFile;

  // The pixel and sample work in this block can throw; the handlers below turn that into a status,
  // so callers see only return codes.
  try {
    KXIPixel pixel(colorSpace, uint16_t(bands), dataType);
    acc.getPixelProps(pixel);

    KXIPixel minimum(pixel), maximum(pixel);
    // A non-zero status means the metadata gave no range, so one is built for each band from the
    // header.
    if (acc.getDynamicRange(minimum, maximum) != 0) {
      const auto* quantization = info->getQuantizationInfo();
      const bool perBandFloat = m_isZG4 && info->dataType == ZG3_DATATYPE_FLOAT32 && quantization != nullptr;
      for (uint16_t b = 0; b < minimum.getNumBands(); ++b) {
        double lo = double(info->rangeMin), hi = double(info->rangeMax);
        // For float ZG4 images the header range is in quantised units and is mapped to sample
        // values with the band's own offset and step. With offset 10, step 0.5 and a header range
        // of 0 to 255, the band's range becomes 10 to 137.5.
        if (perBandFloat && b < info->numBands) {
          const double offset = quantization[b].minimum, step = quantization[b].step;
          lo = offset + step * double(info->rangeMin);
          hi = offset + step * double(info->rangeMax);
        }
        KXISample low(minimum.getSample(b)), high(maximum.getSample(b));
        low.setValueFromDouble(lo);
        high.setValueFromDouble(hi);
        minimum.setSampleValueAddr(b, low.getValueAddr());
        maximum.setSampleValueAddr(b, high.getValueAddr());
      }
    }
    KX_STATUS status = setPixelProps(pixel);
    if (status != 0) return status;
    status = setDynamicRange(minimum, maximum);
    if (status != 0) return status;

    KXIPixel background(pixel);
    if (acc.getBackgroundPixel(background) == 0) {
      status = setBackgroundPixel(&background);
    } else {
      status = setBackgroundPixel(m_imageSource->getBackgroundPixel());
    }
    if (status != 0) return status;
    KXIPixel noData(pixel);
    if (acc.getNoDataPixel(noData) == 0) {
      status = setNoDataPixel(&noData);
    } else {
      status = setNoDataPixel(m_imageSource->getNoDataPixel());
    }
    if (status != 0) return status;

    KXIPixelLookupTable* table = nullptr;
    status = acc.getPixelLookupTable(pixel, table);
    // A missing lookup table is not an error, so only other failures stop the opening. The table
    // is deleted here on both paths.
    if (status != 0 && status != KX_STS_MetadataTagNotFound) {
      delete table;
      return status;
    }
    status = setPixelLookupTable(table);
    delete table;
    if (status != 0) return status;

    setMagnification(KXMath::levelToMag(getNumLevels()), KXMath::levelToMag(-20));

    KXIGeoCoord geo;
    bool found = false;
    status = getGeoCoordFromMetadata(*db, geo, found);
    if (status != 0) return status;
    // The image's own georeference comes first, then one found in the metadata, then the default.
    if (m_imageSource->hasGeoData()) {
      // The vertical resolution is forced negative whatever its stored sign, so that y falls as
      // rows go down: 2.5 and -2.5 both give -2.5. The two rotation terms are zero.
      geo.set(m_imageSource->getGeoXUL(), m_imageSource->getGeoYUL(), m_imageSource->getGeoXResolution(),
              -std::fabs(m_imageSource->getGeoYResolution()), 0.0, 0.0);
      status = setGeoCoord(geo);
    } else if (found) {
      status = setGeoCoord(geo);
    } else {
      status = setDefaultGeoCoord(*this);
    }
    if (status != 0) return status;

    // The world file is read after a georeference has been set by one of the three branches above.
    if (worldFileStream != nullptr) {
      bool changed = false;
      status = readWorldFile(*worldFileStream, changed, false);
      if (status != 0) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // This must stay last: the steps above read the classical tags through acc and db, and would no
  // longer find them.
  return KXIMetadataEditor(*db).removeClassicalMetadata();
}

// The container stays a local responsibility until protectedInit has succeeded. m_ownsContainer is
// set only afterwards, so the destructor cannot delete a container that the failure path has
// already deleted.
KX_STATUS ZG3ImageReaderBase::initialize(KXIOStreamInf& stream, uint32_t imageNumber,
                                         KXIOStreamInf* worldFileStream, ZorbelMemoryUsage memoryUsage,
                                         ZorbelStreamUsage streamUsage) {
  auto* container = new (std::nothrow) ZG3FileSimpleContainer(stream, streamUsage == ZORBEL_STREAM_USAGE_KEEP_OPEN);
  if (container == nullptr) return KX_STS_OutOfMemory;
  KX_STATUS status = container->initialize();
  if (status == 0) status = protectedInit(nullptr, container, imageNumber, worldFileStream, memoryUsage, streamUsage);
  if (status != 0) {
    // Nothing made from the container may outlive it.
    m_imageSource.reset();
    m_container = nullptr;
    delete container;
    return status;
  }
  m_ownsContainer = true;
  const char* id = stream.getID();
  KXIMetadataDatabase* db = getOwnMetadata();
  // The stream's ID serves as the input name only if the metadata did not already bring tag 102.
  if (id != nullptr && db != nullptr && !db->has(KXIMetadataTag(102))) return KXIMetadataEditor(*db).setInputName(id);
  return 0;
}

KX_STATUS ZG3ImageReaderBase::initialize(const KXFileSpec& spec, uint32_t imageNumber, bool useWorldFile,
                                         ZorbelMemoryUsage memoryUsage, ZorbelStreamUsage streamUsage) {
  KXIOStreamInf* stream = ZorbelImageReaderInterface::openImageFile(spec);
  if (stream == nullptr) return KX_STS_ZorbelCantOpenFile;
  KXIOStreamInf* worldFile = openWorldFileStream(spec, useWorldFile);
  const KX_STATUS status = initialize(*stream, imageNumber, worldFile, memoryUsage, streamUsage);
  // The world file is needed only while the properties are set up, so its stream is closed whether
  // or not the opening succeeded.
  KXIOStreamUtils::closeStream(worldFile);
  if (status != 0) {
    KXIOStreamUtils::closeStream(stream);
    return status;
  }
  // Ownership is recorded only on success. On failure the stream has been closed above, and the
  // destructor must not close it again.
  m_stream = stream;
  m_ownsStream = true;
  return 0;
}

const char* ZG3ImageReaderBase::getSourceName() const {
  return m_container != nullptr ? m_container->getSourceName() : nullptr;
}

// Gives 0 until an image source exists; the count is narrowed to 8 bits.
uint8_t ZG3ImageReaderBase::getNumLevels() const {
  return m_imageSource ? uint8_t(m_imageSource->getNumLevels()) : 0;
}

bool ZG3ImageReaderBase::isLocked() const {
  const ZG3ImageInfo* info = getImageInfo();
  return info != nullptr && info->locked;
}

const ZG3ImageInfo* ZG3ImageReaderBase::getImageInfo() const {
  return m_imageSource ? m_imageSource->getImageInfo() : nullptr;
}

uint32_t ZG3ImageReaderBase::getBlockSize() const {
  const ZG3ImageInfo* info = getImageInfo();
  return info != nullptr ? info->subblockSize : 0;
}

bool ZG3ImageReaderBase::isOptimizable() const {
  const ZG3ImageInfo* info = getImageInfo();
  return info != nullptr && info->optimizable;
}

bool ZG3ImageReaderBase::isMosaic() const { return m_container != nullptr && m_container->isMosaic(); }

bool ZG3ImageReaderBase::hasZG2Data() const { return m_container != nullptr && m_container->hasZG2Data(); }

// The number is stored as well as passed on, because the tool may not exist yet; createTool
// applies the stored value when it makes one.
void ZG3ImageReaderBase::setMaxWorkerThreads(int n) {
  m_maxWorkerThreads = n;
  if (m_tool != nullptr) m_tool->setNumThreads(n);
}

int ZG3ImageReaderBase::getMaxWorkerThreads() const {
  return m_tool != nullptr ? m_tool->getNumThreads() : m_maxWorkerThreads;
}

// The base keeps the delegate so that createTool can hand it to a tool made later, and a tool that
// already exists is told directly. The interrupt delegate works the same way.
void ZG3ImageReaderBase::setProgressDelegate(KXIProgressDelegate* delegate) {
  ZorbelSingleImageReaderBase::setProgressDelegate(delegate);
  if (m_tool != nullptr) m_tool->setProgressDelegate(delegate);
}

void ZG3ImageReaderBase::setInterruptDelegate(KXIInterruptDelegate* delegate) {
  ZorbelSingleImageReaderBase::setInterruptDelegate(delegate);
  if (m_tool != nullptr) m_tool->setInterruptDelegate(delegate);
}

KX_STATUS ZG3ImageReaderBase::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // Written as a negated range test so that a NaN magnification, for which both comparisons are
  // false, is refused too.
  if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) return KX_STS_SceneMagnificationOutOfRange;
  if (!m_imageSource) return KX_STS_ZorbelBadContext;
  int32_t w = 0, h = 0;
  const KX_STATUS status = m_imageSource->getDimsAtLevel(int8_t(KXMath::magToLevel(mag)), w, h);
  if (status != 0) return status;
  // Negative sizes are clamped to 0 before the cast. The outputs are written only on success.
  width = uint32_t(w < 0 ? 0 : w);
  height = uint32_t(h < 0 ? 0 : h);
  return 0;
}

// Does nothing when a plane source exists, so the memory usage is consulted just once; changing it
// later does not alter a source already made.
KX_STATUS ZG3ImageReaderBase::createPlaneSource() {
  if (m_planeSource) return 0;
  if (!m_imageSource) return KX_STS_ZorbelBadContext;
  ZG3MemoryModel model = ZG3_MEMORY_DEFAULT;
  if (!memoryModelOf(getMemoryUsage(), model)) return KX_STS_ZorbelInvalidMemoryModel;
  std::unique_ptr<ZG3FileSimplePlaneSource> source(new (std::nothrow) ZG3FileSimplePlaneSource(*m_imageSource, model));
  if (!source) return KX_STS_OutOfMemory;
  const KX_STATUS status = source->initialize();
  if (status != 0) return status;
  m_planeSource = std::move(source);
  return 0;
}

// Needs createPlaneSource to have succeeded first. m_tool is set only when the tool is fully
// initialised and configured, so the other methods can take a non-null m_tool as ready for use. A
// tool that fails to initialise is given back with release, as in the destructor.
KX_STATUS ZG3ImageReaderBase::createTool() {
  if (m_tool != nullptr) return 0;
  if (!m_planeSource) return KX_STS_ZorbelBadContext;
  ZG3FileSimpleDecoderTool* tool = ZG3FileSimpleDecoderTool::create();
  if (tool == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = tool->initialize(*m_planeSource);
  if (status != 0) {
    tool->release();
    return status;
  }
  tool->setProgressDelegate(getProgressDelegate());
  tool->setInterruptDelegate(getInterruptDelegate());
  tool->setNumThreads(m_maxWorkerThreads);
  m_tool = tool;
  return 0;
}

KX_STATUS ZG3ImageReaderBase::decodeEnd() {
  if (m_tool == nullptr) return KX_STS_ZorbelBadContext;
  return m_tool->readEnd();
}

// ------------------------------------------------------------------ ZG3

ZG3SingleImageReader* ZG3SingleImageReader::create() { return new (std::nothrow) ZG3SingleImageReader(); }

KX_STATUS ZG3SingleImageReader::createDecoder() {
  if (m_tool != nullptr) return 0;
  KX_STATUS status = createPlaneSource();
  if (status != 0) return status;
  status = createTool();
  if (status != 0) return status;
  return m_tool->setStripHeight(getStripHeight());
}

KX_STATUS ZG3SingleImageReader::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  KX_STATUS status = createDecoder();
  if (status != 0) return status;
  // The tool is kept between scenes while the strip height may have changed, so the height is
  // passed on for each scene and not only when the tool is made.
  status = m_tool->setStripHeight(getStripHeight());
  if (status != 0) return status;
  return m_tool->readBegin(pixel, scene);
}

KX_STATUS ZG3SingleImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_tool == nullptr) return KX_STS_ZorbelBadContext;
  return m_tool->readStrip(buffer, scene);
}

// ------------------------------------------------------------------ ZG4

ZG4SingleImageReader* ZG4SingleImageReader::create() { return new (std::nothrow) ZG4SingleImageReader(); }

ZG4SingleImageReader::~ZG4SingleImageReader() { discardBandMap(); }

// A count of 0 is what tells decodeStrip that no map is in force, so the count and the arrays are
// cleared together.
void ZG4SingleImageReader::discardBandMap() {
  m_mapCount = 0;
  m_decodedBands.reset();
  m_targets.reset();
  m_repeats.clear();
}

KX_STATUS ZG4SingleImageReader::createDecoder() {
  // Both helpers return at once when their object exists, so this can be called before each scene.
  // The strip height is left to decodeBegin.
  KX_STATUS status = createPlaneSource();
  if (status != 0) return status;
  return createTool();
}

// Passes the request straight to the tool when its bands are in strictly ascending order and do
// not split a colour transform. Otherwise it asks the tool for an ascending set of bands and
// records where each one belongs.
KX_STATUS ZG4SingleImageReader::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  KX_STATUS status = createDecoder();
  if (status != 0) return status;
  status = m_tool->setStripHeight(getStripHeight());
  if (status != 0) return status;
  // A map left by an earlier scene whose decodeEnd was not reached must not affect this one.
  discardBandMap();

  const ZG3ImageInfo* info = getImageInfo();
  if (info == nullptr) return KX_STS_ZorbelBadContext;
  const uint16_t numBands = info->numBands;
  ZG3ComponentSet set;
  try {
    set.setNumComponents(numBands);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  set.clearAll();
  bool reordered = false;
  int32_t previous = -1;
  for (uint16_t k = 0; k < pixel.getNumBands(); ++k) {
    const uint16_t source = pixel.getSample(k).getSourceBandIndex();
    // A band the image does not have is refused here rather than dropped by the set.
    if (source >= numBands) return KX_STS_ZorbelBadBandSelection;
    // Equality counts as reordered, so a repeated band forces a map as well. Starting previous at
    // -1 lets band 0 pass as the first one.
    if (int32_t(source) <= previous) reordered = true;
    previous = source;
    set.set(source);
  }

  bool needMap = reordered;
  if (isColorTransform(info->colorTransform) && numBands >= 3) {
    const int colorSelected = int(set.isSet(0)) + int(set.isSet(1)) + int(set.isSet(2));
    // Bands 0, 1 and 2 are coded together, so a request for one or two of them has to decode all
    // three. With none selected nothing is added, and with all three the set is already complete.
    if (colorSelected == 1 || colorSelected == 2) {
      set.set(0);
      set.set(1);
      set.set(2);
      needMap = true;
    }
  }
  if (!needMap) return m_tool->readBegin(pixel, scene);

  const uint16_t count = set.getNumSelected();
  std::unique_ptr<uint16_t[]> decoded(new (std::nothrow) uint16_t[count]);
  std::unique_ptr<int32_t[]> targets(new (std::nothrow) int32_t[count]);
  if (!decoded || !targets) return KX_STS_OutOfMemory;
  uint16_t j = 0;
  // Walking the bands upwards keeps the decoded list ascending whatever the order of the request.
  // With five bands, a colour transform and a request for bands 4 and 1, the decoded list is 0, 1,
  // 2, 4 and the targets are -1, 1, -1, 0: band 1 goes to position 1, band 4 to position 0.
  for (uint16_t band = 0; band < numBands && j < count; ++band) {
    if (!set.isSet(band)) continue;
    decoded[j] = band;
    targets[j] = -1;
    for (uint16_t k = 0; k < pixel.getNumBands(); ++k) {
      if (pixel.getSample(k).getSourceBandIndex() == band) {
        targets[j] = k;
        // Only the first position that asks for the band becomes its target; later ones are
        // handled as repeats.
        break;
      }
    }
    ++j;
  }
  try {
    // Each repeat is paired with the first position of its band, not the nearest, because only
    // that one is decoded into. A request for band 2 three times gives the pairs (1, 0) and (2,
    // 0).
    for (uint16_t k = 1; k < pixel.getNumBands(); ++k) {
      const uint16_t source = pixel.getSample(k).getSourceBandIndex();
      for (uint16_t first = 0; first < k; ++first) {
        if (pixel.getSample(first).getSourceBandIndex() == source) {
          m_repeats.emplace_back(k, first);
          break;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  m_mapCount = count;
  m_decodedBands = std::move(decoded);
  m_targets = std::move(targets);
  try {
    // The tool is asked for the mapped bands instead of the caller's pixel. decodeStrip builds the
    // same selection again, and the two must agree in bands and order.
    const KXIPixel selected(m_tool->getPixelProps(), m_decodedBands.get(), m_mapCount);
    return m_tool->readBegin(selected, scene);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// Without a map the caller's buffer goes to the tool as it is. With one, the tool gets a buffer
// whose band pointers lead to the caller's bands in decoded order, so only repeated bands need a
// copy.
KX_STATUS ZG4SingleImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_tool == nullptr) return KX_STS_ZorbelBadContext;
  if (m_mapCount == 0) return m_tool->readStrip(buffer, scene);
  try {
    const KXIPixel selected(m_tool->getPixelProps(), m_decodedBands.get(), m_mapCount);
    const unsigned cols = buffer.getNumCols();
    const unsigned rows = buffer.getNumRows();
    const unsigned totalCols = buffer.getTotalNumCols();
    std::unique_ptr<void*[]> pointers(new (std::nothrow) void*[m_mapCount]);
    if (!pointers) return KX_STS_OutOfMemory;
    std::unique_ptr<uint8_t[]> scratch;
    for (uint16_t j = 0; j < m_mapCount; ++j) {
      // Pointer j belongs to decoded band j, and its target is the position in the caller's
      // buffer. With targets -1, 1, -1, 0 the second decoded band lands in the caller's position 1
      // and the fourth in position 0.
      const int32_t target = m_targets[j];
      if (target >= 0) {
        pointers[j] = buffer.getBandData(uint16_t(target));
        continue;
      }
      // Bands decoded only for the colour transform share one scratch area, allocated when the
      // first is met, as their samples are not used here. It spans the full row stride, totalCols,
      // because the window below uses that stride for each band.
      if (!scratch) {
        const size_t bytes = size_t(rows) * totalCols * selected.getMaxBytesPerSample();
        scratch.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
        if (!scratch) return KX_STS_OutOfMemory;
      }
      pointers[j] = scratch.get();
    }
    // The window keeps the caller's totalCols as its row stride, so decoded rows line up with the
    // rows of the caller's bands.
    KXISceneBuffer window(selected, totalCols, rows, 0, 0, cols, rows, pointers.get());
    const KX_STATUS status = m_tool->readStrip(window, scene);
    if (status != 0) return status;
    // A band asked for at several positions is decoded once, into the first of them.
    for (const auto& [position, first] : m_repeats) {
      // Only the visible columns are copied, while both pointers advance by the full stride. With
      // 100 of 128 columns and 2-byte samples, 200 bytes are copied per row and rows lie 256 bytes
      // apart; the remaining 56 are left alone.
      const size_t rowBytes = size_t(cols) * buffer.getPixelProps().getSample(position).getNumBytes();
      const size_t stride = size_t(totalCols) * buffer.getPixelProps().getSample(position).getNumBytes();
      auto* to = static_cast<uint8_t*>(buffer.getBandData(position));
      const auto* from = static_cast<const uint8_t*>(buffer.getBandData(first));
      for (unsigned row = 0; row < rows; ++row) std::memcpy(to + row * stride, from + row * stride, rowBytes);
    }
    return 0;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS ZG4SingleImageReader::decodeEnd() {
  // The map goes first, so it is dropped even when the base returns an error.
  discardBandMap();
  return ZG3ImageReaderBase::decodeEnd();
}

KX_STATUS ZG4SingleImageReader::getPerBandCompressionRatios(bool combineColorBands, double*& ratios,
                                                            uint32_t& count) {
  // Cleared before anything can fail, so a caller that gets an error sees a null array and a count
  // of 0.
  ratios = nullptr;
  count = 0;
  // The plane source supplies the stored sizes, so this may be called before a first decode;
  // createDecoder then makes the tool as well.
  if (!m_planeSource) {
    const KX_STATUS status = createDecoder();
    if (status != 0) return status;
  }
  const ZG3ImageInfo* info = getImageInfo();
  if (info == nullptr) return KX_STS_ZorbelBadContext;
  const uint32_t n = info->numBands;
  // The sizes start at zero, so a band that getComponentSizes leaves unset is refused by the check
  // below.
  std::unique_ptr<uint64_t[]> sizes(new (std::nothrow) uint64_t[n == 0 ? 1 : n]());
  if (!sizes) return KX_STS_OutOfMemory;
  KX_STATUS status = m_planeSource->getComponentSizes(sizes.get());
  if (status != 0) return status;
  // A band without stored bytes has no ratio; refused rather than dividing by zero.
  for (uint32_t i = 0; i < n; ++i)
    if (sizes[i] == 0) return KX_STS_CorruptFile;
  // Multiplied as doubles so that a large image cannot overflow an integer product.
  const double raw = double(info->width) * double(info->getDomainBytes()) * double(info->height);
  std::unique_ptr<double[]> out(new (std::nothrow) double[n == 0 ? 1 : n]);
  if (!out) return KX_STS_OutOfMemory;
  for (uint32_t i = 0; i < n; ++i) out[i] = raw / double(sizes[i]);
  if (combineColorBands && n > 2 && info->colorTransform != 1) {
    // The ratio of three raw bands to their summed sizes, not the mean of three ratios. With
    // 1000000 raw bytes per band and stored sizes of 100000, 50000 and 50000, the separate ratios
    // are 10, 20 and 20, and the shared one is 3000000 / 200000 = 15.
    const double combined = 3.0 * raw / double(sizes[0] + sizes[1] + sizes[2]);
    out[0] = out[1] = out[2] = combined;
  }
  // Ownership passes to the caller only here, after the last step that can fail; the caller frees
  // the array with delete[].
  ratios = out.release();
  count = n;
  return 0;
}

}  // namespace Kestrimond
