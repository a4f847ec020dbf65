/*
 * Writes a JPEG 2000 file in one of three modes: encoding an image stage, rewriting an existing
 * reader's file, or merging a base image with an alpha image. The initialize overload picks the
 * mode and sets up the metadata writer, writeBegin_kak creates the matching codestream writer, and
 * writeLoop_kak produces the file. Metadata reaches the file through a callback that the
 * file-writing function receives in its options.
 */
#include "j2k/writers/JP2WriterManager.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "j2k/J2KCodestream.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_boxWriter.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "j2k/JPXBoxSupport.h"
#include "j2k/writers/GMLJP2WriterManager.h"
#include "j2k/writers/JPCMetadataEditor.h"
#include "j2k/writers/JPCWriter.h"
#include "j2k/writers/JPMultiCompWriter.h"
#include "j2k/writers/j2k_fileTranscoder.h"

namespace Kestrimond {

JP2WriterManager::JP2WriterManager() = default;

// The codestream writer goes first because it was built on the readers, which must not be released
// under it.
JP2WriterManager::~JP2WriterManager() {
  m_writer.reset();
  if (m_reader1 != nullptr)
    m_reader1->release();
  if (m_reader2 != nullptr)
    m_reader2->release();
}

// Binds the metadata writer to the stage; for the reader modes the reader itself is that stage.
KX_STATUS JP2WriterManager::privateInit(KXIImageStage* stage) {
  KX_STATUS status = init(stage);
  if (status != 0)
    return status;
  m_metadata.reset(new (std::nothrow) J2KMetadataWriter(*stage));
  if (!m_metadata)
    return 8;
  return m_metadata->initialize();
}

KX_STATUS JP2WriterManager::initialize(KXIImageStage* stage) {
  m_mode = MODE_ENCODE;
  return privateInit(stage);
}

KX_STATUS JP2WriterManager::initialize(JPCReader* reader) {
  m_mode = MODE_TRANSCODE;
  if (reader == nullptr)
    return 7;
  // Retaining before releasing matters when the same reader is given again: the other order could
  // destroy it first.
  reader->retain();
  if (m_reader1 != nullptr)
    m_reader1->release();
  m_reader1 = reader;
  KX_STATUS status = privateInit(reader);
  if (status != 0)
    return status;
  return m_params->setImageDefaults(static_cast<const JPCReader*>(reader));
}

KX_STATUS JP2WriterManager::initialize(JPCReader* base, JPCReader* alpha) {
  m_mode = MODE_MERGE;
  if (base == nullptr || alpha == nullptr)
    return 7;
  // One reference to each reader is held until the destructor. The base serves as the source
  // stage; the alpha reader is used only by the merging writer.
  base->retain();
  alpha->retain();
  m_reader1 = base;
  m_reader2 = alpha;
  return privateInit(base);
}

KX_STATUS JP2WriterManager::addMetadataBox(const unsigned char uuid[16], KXIOStreamInf* stream) {
  // Boxes can be added only after an initialize has created the metadata writer; before that the
  // status is 4.
  return m_metadata ? m_metadata->addBox(uuid, stream) : 4;
}

KX_STATUS JP2WriterManager::writeBegin_kak(const KXIScene&) {
  // A file this kit encodes or merges names the application that made it.
  if (m_mode != MODE_TRANSCODE && m_application.empty())
    return KX_STS_J2KNoApplication;
  if (!m_application.empty()) {
    // The last blank separates the version, so the name may contain blanks: "Photo Kit 2.1" splits
    // into "Photo Kit" and "2.1". No blank, or only a leading one, leaves no usable name and is
    // refused.
    size_t blank = m_application.find_last_of(' ');
    if (blank == std::string::npos || blank == 0)
      return KX_STS_J2KNoApplication;
    std::string name = m_application.substr(0, blank), version = m_application.substr(blank + 1);
    KX_STATUS status =
        m_metadata->setEncodingApplication(name.c_str(), version.c_str(), m_hasExtra ? m_extra.c_str() : nullptr);
    if (status != 0)
      return status;
  }
  // The type created here must match the mode, since writeLoop_kak casts m_writer by m_mode
  // without a check.
  if (m_mode == MODE_ENCODE)
    m_writer.reset(new (std::nothrow)
                       JPCWriter(getSourceImageStage(), getProgressDelegate(), getInterruptDelegate(), *m_params));
  else if (m_mode == MODE_MERGE)
    m_writer.reset(new (std::nothrow) JPMultiCompWriter(m_reader1, m_reader2, *m_params));
  else
    m_writer.reset(new (std::nothrow) JPCMetadataEditor(m_reader1, *m_params));
  if (!m_writer)
    return 8;
  return m_writer->initialize();
}

KX_STATUS JP2WriterManager::writeLoop_kak(const KXIScene& scene) {
  KXIOStreamInf* out = getStream();
  if (out == nullptr)
    return 7;
  J2KTranscodeOptions options;
  options.metadataFirst = m_metadataFirst;
  const JPXBoxRaw* gml = nullptr;
  JPXBoxRaw gmlBox;
  if (m_remakeGML && m_reader1 != nullptr) {
    // The source's GML box is dropped even when the coordinates are implicit; in that case no new
    // one replaces it.
    options.dropSourceGML = true;
    if (!m_reader1->isGeoCoordImplicit()) {
      KXIGeoCoord geo(m_reader1->getGeoCoord());
      KX_STATUS status = j2kMakeGMLBox(&geo, m_reader1->getWidth(), m_reader1->getHeight(), m_gmlStream);
      if (status != 0)
        return status;
      // The box data stays in the member m_gmlStream, which is still there when the callback
      // writes it.
      gmlBox.setData(m_gmlStream.get(), false);
      gml = &gmlBox;
    }
  }
  // Captures locals by reference, so it may run only while this function is active. The GML box
  // follows the uuid boxes, and only if they succeeded.
  options.writeMetadata = [&](KXIOStreamInf& o) {
    KX_STATUS status = m_metadata->writeMetadata(o, m_params.get(), scene, true);
    if (status == 0 && gml != nullptr)
      status = gml->write(&o, nullptr);
    return status;
  };
  if (m_mode == MODE_MERGE) {
    auto& merger = static_cast<JPMultiCompWriter&>(*m_writer);
    // Merging comes before any file output, so a failure here leaves the output untouched by this
    // function.
    KX_STATUS status = merger.writeLoop(scene);
    if (status != 0)
      return status;
    return j2kWriteNewFile(merger.getMergedPixel(), merger.rewriter().info(), merger, *out, scene, options);
  }
  if (m_mode == MODE_ENCODE) {
    auto& encoder = static_cast<JPCWriter&>(*m_writer);
    KX_STATUS status = encoder.writeLoop(scene);
    if (status != 0)
      return status;
    return j2kWriteNewFile(encoder.getPixelProps(), encoder.rewriter().info(), encoder, *out, scene, options);
  }
  // Rewriting needs no separate loop: the source reader and the editor are handed over together.
  return j2kTranscodeFile(*m_reader1, *m_writer, *out, scene, options);
}

// Nothing is left to do, as writeLoop_kak has already written the complete file.
KX_STATUS JP2WriterManager::writeEnd_kak(const KXIScene&) { return 0; }


}  // namespace Kestrimond
