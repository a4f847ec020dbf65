/*
 * Turns a file path and a format into a reference-counted image stage or stage manager. One route
 * gives a single stage with optional pixel overrides; the other gives a manager that makes stages
 * on request. The wrapper manager and the tile opener both call back into createImageReader, so
 * they share its choice of reader. Apart from the tile list reader, a new object goes into a
 * holder before it is initialised, and a failure frees it through that holder. The process-wide
 * tile opener is installed before a tile list is opened.
 */
#include "apps/framework/kxi_imageCreator.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "image/kxi_imageStage.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "nitf/NITFReaderManager.h"
#include "image/kxi_pixel.h"
#include "readers/AUXImageReader.h"
#include "readers/CADRGImageReader.h"
#include "readers/DOQImageReader.h"
#include "readers/DTEDImageReader.h"
#include "readers/ECWImageReader.h"
#include "readers/IMGImageReader.h"
#include "readers/JpegImageReader.h"
#include "readers/LANImageReader.h"
#include "readers/PNGImageReader.h"
#include "readers/SunRastImageReader.h"
#include "readers/TIFFXImageReader.h"
#include "readers/kxi_bbbImageReader.h"
#include "support/kx_fileUtils.h"
#include "support/kx_utilStatusData.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelImageStageManager.h"

namespace Kestrimond {

namespace {

// Hands a new object (count 1) to a holder without keeping a second reference.
template <class T, class H>
void adopt(RC<H>& holder, T* object) {
  // The assignment takes the holder's reference before the creator's one is given up; the other
  // way round the count would reach zero and destroy the object.
  holder = object;
  object->release();
}

template <class T, class Init>
KX_STATUS makeReader(RC<KXIImageStage>& stage, Init&& init) {
  T* reader = T::create();
  if (reader == nullptr) return KX_STS_OutOfMemory;
  // Held before init runs, so a reader that fails to initialise stays in stage while the failing
  // status is returned, and goes when the holder is cleared.
  adopt(stage, reader);
  return init(*reader);
}

template <class T>
KX_STATUS makeGDALReader(RC<KXIImageStage>& stage, const KXFileSpec& file, bool useWorldFile) {
  return makeReader<T>(stage, [&](T& r) { return r.initialize(file, useWorldFile, true); });
}

KX_STATUS badFormat() { return KXUtilStatusData::push(KX_STS_BadImageFormat); }

// The image of a NITF file the tools open: KX_NITF_IMAGENUM (1-based, decimal) when
// set, else the first. 0 or a text that is no number asks for image -1, which the
// manager refuses as an invalid segment number.
uint32_t nitfImageIndex() {
  const char* text = std::getenv("KX_NITF_IMAGENUM");
  if (text == nullptr) return 0;
  // strtol stops at the first character that is no digit: "3" gives index 2 and "2x" gives 1. Zero
  // wraps to 4294967295 in the unsigned subtraction.
  return uint32_t(std::strtol(text, nullptr, 10)) - 1u;
}

// A new manager (null when memory ran out) held by `held`, then initialised.
template <class T, class Init>
KX_STATUS initManager(RC<KXIImageStageManager>& held, T* created, Init&& init) {
  // A null object returns before init is called, so callers may use their raw pointer once the
  // status is 0.
  if (created == nullptr) return KX_STS_OutOfMemory;
  adopt(held, created);
  return init(*created);
}

// A JPEG 2000 manager over the file, held by `held`, owning its source.
KX_STATUS openJpeg2000Manager(const KXFileSpec& file, bool useWorldFile, RC<KXIImageStageManager>& held,
                              Jpeg2000ReaderManager*& j2k) {
  std::unique_ptr<Jpeg2000ReaderStreamSource> source(new (std::nothrow) Jpeg2000ReaderStreamSource());
  if (source == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = source->initialize(file, useWorldFile);
  if (status != 0) return status;
  j2k = Jpeg2000ReaderManager::create();
  // Ownership of the source moves inside the lambda, which runs only once the manager exists. If
  // create() gave null, the unique_ptr still frees the source. j2k is a borrowed pointer, valid
  // while held keeps the manager.
  return initManager(held, j2k, [&](Jpeg2000ReaderManager& m) { return m.initialize(source.release(), true); });
}

KX_STATUS createNITFReader(const KXFileSpec& file, bool useWorldFile, RC<KXIImageStage>& stage,
                           RC<KXIImageStageManager>& manager) {
  NITFReaderManager* nitf = NITFReaderManager::create();
  // A local holder keeps the manager until the stage is made; on failure it drops its reference
  // and the caller's holder is left untouched.
  RC<KXIImageStageManager> own;
  KX_STATUS status = initManager(own, nitf, [&](NITFReaderManager& m) { return m.initialize(file, useWorldFile); });
  if (status != 0) return status;
  KXIImageStage* made = nullptr;
  status = nitf->createImageStage(nitfImageIndex(), made);
  // Adopted whatever the status, so a stage handed back along with an error is not leaked.
  if (made != nullptr) adopt(stage, made);
  if (status == 0) manager = own;
  return status;
}

KX_STATUS createJpeg2000Reader(const KXFileSpec& file, bool useWorldFile, RC<KXIImageStage>& stage,
                               RC<KXIImageStageManager>& manager) {
  RC<KXIImageStageManager> own;
  Jpeg2000ReaderManager* j2k = nullptr;
  KX_STATUS status = openJpeg2000Manager(file, useWorldFile, own, j2k);
  if (status != 0) return status;
  // Image 0 is prepared before its stage is created. A failure here returns with both of the
  // caller's holders unchanged, which means empty when createImageReader is the caller.
  if ((status = j2k->prepImageStage(0, true, -1.0f)) != 0) return status;
  KXIImageStage* made = nullptr;
  status = j2k->createImageStage(0, made);
  if (made != nullptr) adopt(stage, made);
  manager = own;
  return status;
}

// The process's tile opener: formats from suffixes, readers from the creator.
class CreatorTileOpener : public AUXTileOpener {
public:
  int32_t guessFormat(const KXFileSpec& spec) override { return KXIFormatUtils::guessFormat(spec); }
  KX_STATUS createImageReader(const KXFileSpec& spec, int32_t format, bool useWorldFile, KXIImageStage*& stage,
                              KXIImageStageManager*& manager) override {
    stage = nullptr;
    manager = nullptr;
    RC<KXIImageStage> s;
    RC<KXIImageStageManager> m;
    const KX_STATUS status = KXIImageCreator::createImageReader(spec, KXIImageFormat(format), useWorldFile, s, m);
    if (status != 0) return status;
    // One extra reference per result passes to the caller, who has to release it; s and m give up
    // their own when the function returns.
    stage = s.get();
    stage->retain();
    if (m != nullptr) {
      manager = m.get();
      manager->retain();
    }
    return 0;
  }
};

}  // namespace

void KXIImageCreator::installTileOpener() {
  // The function static lasts to the end of the process, as the raw pointer registered here needs.
  // An opener that is already set stays in place.
  static CreatorTileOpener opener;
  if (AUXImageStageManager::getTileOpener() == nullptr) AUXImageStageManager::setTileOpener(&opener);
}

KX_STATUS KXIImageCreator::createImageReader(const KXFileSpec& file, KXIImageFormat format, bool useWorldFile,
                                             RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager) {
  // Old references go first, so a format without a manager leaves manager empty rather than
  // holding an earlier file's.
  stage.clear();
  manager.clear();
  switch (format) {
    case KXI_FORMAT_TIFF:
      return makeReader<TIFFXImageReader>(stage, [&](TIFFXImageReader& r) { return r.initialize(file, useWorldFile); });
    case KXI_FORMAT_JPEG:
      return makeReader<JpegImageReader>(stage, [&](JpegImageReader& r) { return r.initialize(file, useWorldFile); });
    case KXI_FORMAT_RAST:
      return makeReader<SunRastImageReader>(stage,
                                            [&](SunRastImageReader& r) { return r.initialize(file, useWorldFile); });
    // Both variants share one reader; its second argument is true for DOQ and false for DOQNC.
    case KXI_FORMAT_DOQ:
    case KXI_FORMAT_DOQNC:
      return makeReader<DOQImageReader>(
          stage, [&](DOQImageReader& r) { return r.initialize(file, format == KXI_FORMAT_DOQ, useWorldFile); });
    case KXI_FORMAT_BBB:
      return makeReader<KXIBBBImageReader>(stage,
                                           [&](KXIBBBImageReader& r) { return r.initialize(file, useWorldFile); });
    case KXI_FORMAT_LAN:
      return makeReader<LANImageReader>(stage, [&](LANImageReader& r) { return r.initialize(file, useWorldFile); });
    case KXI_FORMAT_IMG: return makeGDALReader<IMGImageReader>(stage, file, useWorldFile);
    case KXI_FORMAT_DTED: return makeGDALReader<DTEDImageReader>(stage, file, useWorldFile);
    case KXI_FORMAT_ECW: return makeGDALReader<ECWImageReader>(stage, file, useWorldFile);
    case KXI_FORMAT_PNG: return makeGDALReader<PNGImageReader>(stage, file, useWorldFile);
    case KXI_FORMAT_CADRG: return makeGDALReader<CADRGImageReader>(stage, file, useWorldFile);
    case KXI_FORMAT_ZORBEL:
      return makeReader<ZorbelImageReader>(stage, [&](ZorbelImageReader& r) {
        return r.initialize(file, useWorldFile, ZORBEL_MEMORY_USAGE_LOW, ZORBEL_STREAM_USAGE_CLOSE);
      });
    case KXI_FORMAT_NITF: return createNITFReader(file, useWorldFile, stage, manager);
    case KXI_FORMAT_JP2: return createJpeg2000Reader(file, useWorldFile, stage, manager);
    // Reached by INVALID, BMP, SHAPEFILE, GML, NULL and AUX. createImage handles AUX before coming
    // here, so a tile that is itself opened as AUX is refused through the opener.
    default: return badFormat();
  }
}

KX_STATUS KXIImageCreator::createImage(RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager,
                                       const KXFileSpec& file, KXIImageFormat format, KXIImageFormat tileFormat,
                                       const KXIPixel* backgroundPixel, const KXIPixel* noDataPixel,
                                       bool useWorldFile, bool multiResolution) {
  stage.clear();
  manager.clear();
  if (format == KXI_FORMAT_AUX) {
    installTileOpener();
    // The reader is still a bare pointer while it initialises, so the failure branch has to
    // release it by hand; stage stays empty in that case.
    AUXImageReader* reader = AUXImageReader::create();
    if (reader == nullptr) return KX_STS_OutOfMemory;
    const KX_STATUS status =
        reader->initialize(file, tileFormat, backgroundPixel, noDataPixel, multiResolution, useWorldFile);
    if (status != 0) {
      reader->release();
      return status;
    }
    adopt(stage, reader);
  } else {
    const KX_STATUS status = createImageReader(file, format, useWorldFile, stage, manager);
    if (status != 0) {
      // Drops a half-initialised reader that createImageReader may have left, so both branches
      // fail with empty holders.
      stage.clear();
      manager.clear();
      return status;
    }
  }
  // Overrides come last, on an initialised stage. A refused override returns its status with the
  // stage still held, so a non-zero result does not mean an empty holder.
  if (backgroundPixel != nullptr) {
    const KX_STATUS status = stage->overrideBackgroundPixel(backgroundPixel);
    if (status != 0) return status;
  }
  if (noDataPixel != nullptr) return stage->overrideNoDataPixel(noDataPixel);
  return 0;
}

KX_STATUS KXIImageCreator::createImage(RC<KXIImageStageManager>& manager, const KXFileSpec& file,
                                       KXIImageFormat format, KXIImageFormat tileFormat, bool useWorldFile) {
  manager.clear();
  if (!KXFileUtils::fileExists(file)) return KX_STS_Failure;
  // The result is built in made and copied out at the end, so manager stays empty on failure.
  RC<KXIImageStageManager> made;
  KX_STATUS status = 0;
  switch (format) {
    case KXI_FORMAT_NITF:
      status = initManager(made, NITFReaderManager::create(), [&](NITFReaderManager& m) {
        return m.initialize(file, true);
      });
      break;
    case KXI_FORMAT_JP2: {
      Jpeg2000ReaderManager* j2k = nullptr;
      status = openJpeg2000Manager(file, useWorldFile, made, j2k);
      break;
    }
    case KXI_FORMAT_ZORBEL:
      status = initManager(made, ZorbelImageStageManager::create(), [&](ZorbelImageStageManager& m) {
        return m.initialize(file, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE);
      });
      break;
    case KXI_FORMAT_AUX:
      installTileOpener();
      status = initManager(made, AUXImageStageManager::create(), [&](AUXImageStageManager& m) {
        return m.initialize(file, tileFormat, nullptr, useWorldFile);
      });
      break;
    default: {
      // The wrapper opens nothing yet: it stores the path, format and flag. A format without a
      // reader, such as BMP, therefore succeeds here and fails with the bad format status at
      // createImageStage.
      WrapperImageStageManager* wrapper = WrapperImageStageManager::create(file, format, useWorldFile);
      if (wrapper == nullptr) return KX_STS_OutOfMemory;
      wrapper->setNumImages(1);
      adopt(made, wrapper);
    }
  }
  if (status == 0) manager = made;
  return status;
}

KXIImageCreator::WrapperImageStageManager::WrapperImageStageManager(const KXFileSpec& file, KXIImageFormat format,
                                                                    bool useWorldFile)
    : m_file(file), m_format(format), m_useWorldFile(useWorldFile) {}

KXIImageCreator::WrapperImageStageManager* KXIImageCreator::WrapperImageStageManager::create(
    const KXFileSpec& file, KXIImageFormat format, bool useWorldFile) {
  // nothrow covers the memory of the object itself; copying the path in the constructor can still
  // throw, and both cases end as null.
  try {
    return new (std::nothrow) WrapperImageStageManager(file, format, useWorldFile);
  } catch (...) {
    return nullptr;  // the path copy could not be made
  }
}

// The index is ignored, as the file counts as one image. A second call opens the file again with a
// reader of its own. m stays empty for the formats createImage wraps, and the retained stage
// passes to the caller.
KX_STATUS KXIImageCreator::WrapperImageStageManager::createImageStage(uint32_t, KXIImageStage*& stage) {
  stage = nullptr;
  RC<KXIImageStage> s;
  RC<KXIImageStageManager> m;
  const KX_STATUS status = createImageReader(m_file, m_format, m_useWorldFile, s, m);
  if (status != 0) return status;
  stage = s.get();
  stage->retain();
  return 0;
}

// Gives the wrapped file's path for whatever index is passed, as getSupportFileBaseName does.
KX_STATUS KXIImageCreator::WrapperImageStageManager::getImageName(uint32_t, KXFileSpec& spec) {
  spec = m_file;
  return 0;
}

KX_STATUS KXIImageCreator::WrapperImageStageManager::getSupportFileBaseName(uint32_t, KXFileSpec& spec) {
  spec = m_file;
  return 0;
}

}  // namespace Kestrimond
