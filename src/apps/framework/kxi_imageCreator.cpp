#include "apps/framework/kxi_imageCreator.h"

#include <new>

#include "image/kxi_imageStage.h"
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
  holder = object;
  object->release();
}

template <class T, class Init>
KX_STATUS makeReader(RC<KXIImageStage>& stage, Init&& init) {
  T* reader = T::create();
  if (reader == nullptr) return KX_STS_OutOfMemory;
  adopt(stage, reader);
  return init(*reader);
}

template <class T>
KX_STATUS makeGDALReader(RC<KXIImageStage>& stage, const KXFileSpec& file, bool useWorldFile) {
  return makeReader<T>(stage, [&](T& r) { return r.initialize(file, useWorldFile, true); });
}

KX_STATUS badFormat() { return KXUtilStatusData::push(KX_STS_BadImageFormat); }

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
  static CreatorTileOpener opener;
  if (AUXImageStageManager::getTileOpener() == nullptr) AUXImageStageManager::setTileOpener(&opener);
}

KX_STATUS KXIImageCreator::createImageReader(const KXFileSpec& file, KXIImageFormat format, bool useWorldFile,
                                             RC<KXIImageStage>& stage, RC<KXIImageStageManager>& manager) {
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
    default:
      // NITF and JPEG 2000 readers join here as they land.
      return badFormat();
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
      stage.clear();
      manager.clear();
      return status;
    }
  }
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
  if (format == KXI_FORMAT_ZORBEL) {
    ZorbelImageStageManager* zorbel = ZorbelImageStageManager::create();
    if (zorbel == nullptr) return KX_STS_OutOfMemory;
    const KX_STATUS status = zorbel->initialize(file, ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE);
    if (status != 0) {
      zorbel->release();
      return status;
    }
    adopt(manager, zorbel);
    return 0;
  }
  if (format == KXI_FORMAT_AUX) {
    installTileOpener();
    AUXImageStageManager* list = AUXImageStageManager::create();
    if (list == nullptr) return KX_STS_OutOfMemory;
    const KX_STATUS status = list->initialize(file, tileFormat, nullptr, useWorldFile);
    if (status != 0) {
      list->release();
      return status;
    }
    adopt(manager, list);
    return 0;
  }
  WrapperImageStageManager* wrapper = WrapperImageStageManager::create(file, format, useWorldFile);
  if (wrapper == nullptr) return KX_STS_OutOfMemory;
  wrapper->setNumImages(1);
  adopt(manager, wrapper);
  return 0;
}

KXIImageCreator::WrapperImageStageManager::WrapperImageStageManager(const KXFileSpec& file, KXIImageFormat format,
                                                                    bool useWorldFile)
    : m_file(file), m_format(format), m_useWorldFile(useWorldFile) {}

KXIImageCreator::WrapperImageStageManager* KXIImageCreator::WrapperImageStageManager::create(
    const KXFileSpec& file, KXIImageFormat format, bool useWorldFile) {
  try {
    return new (std::nothrow) WrapperImageStageManager(file, format, useWorldFile);
  } catch (...) {
    return nullptr;  // the path copy could not be made
  }
}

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

KX_STATUS KXIImageCreator::WrapperImageStageManager::getImageName(uint32_t, KXFileSpec& spec) {
  spec = m_file;
  return 0;
}

KX_STATUS KXIImageCreator::WrapperImageStageManager::getSupportFileBaseName(uint32_t, KXFileSpec& spec) {
  spec = m_file;
  return 0;
}

}  // namespace Kestrimond
