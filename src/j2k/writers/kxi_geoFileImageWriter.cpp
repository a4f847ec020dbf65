/*
 * Manages where an image writer's output goes: a caller's stream, or a named file written through
 * a KXFileReplacer together with side files such as the world file. writeBegin opens the output
 * and points m_stream at it; writeEnd adds the world file and commits, unless write() is holding
 * the commit back until the whole write has succeeded. Failures in writeEnd, commitAll or write
 * end in abandonAll, which drops what is pending. When m_ownsOutput is false, m_stream is the
 * caller's and is left alone.
 */
#include "j2k/writers/kxi_geoFileImageWriter.h"

#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_status.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KXIGeoFileImageWriter::KXIGeoFileImageWriter(bool supportsStreams) : m_supportsStreams(supportsStreams) {}

KXIGeoFileImageWriter::~KXIGeoFileImageWriter() { abandonAll(); }

// The spec is copied, so the caller need not keep its own. If the copy fails, no target remains
// and writeBegin reports that none is specified.
KX_STATUS KXIGeoFileImageWriter::setOutputFileSpec(const KXFileSpec& spec) {
  m_stream = nullptr;
  m_spec.reset();
  m_ownsOutput = true;
  try {
    m_spec.reset(new KXFileSpec(spec));
  } catch (...) {
    m_spec.reset();
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS KXIGeoFileImageWriter::setOutputFileSpec(const char* path) {
  try {
    return setOutputFileSpec(KXFileSpec(path, KXFileSpec::ENCODING_NATIVE));
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIGeoFileImageWriter::setOutputStream(KXIOStreamInf* stream) {
  if (!m_supportsStreams) return KXUtilStatusData::push(KX_STS_OperationNotSupported);
  m_stream = stream;
  m_ownsOutput = false;
  m_spec.reset();
  return KX_STS_Success;
}

KX_STATUS KXIGeoFileImageWriter::writeBegin(const KXIScene& scene) {
  m_scene = scene;
  abandonAll();
  // A writer without stream support gets no replacer and no m_stream here, only the check that a
  // target exists.
  if (!m_ownsOutput || !m_supportsStreams) {
    if (m_stream != nullptr || m_spec != nullptr) return KX_STS_Success;
    return KXUtilStatusData::push(KX_STS_OutputTargetNotSpecified);
  }
  if (m_spec == nullptr) return KXUtilStatusData::push(KX_STS_OutputTargetNotSpecified);
  // The world file's name is settled before anything is written.
  if (m_writeWorldFile) {
    const KX_STATUS status = KXIGeoCoord::getWorldFileName(*m_spec, m_worldFile);
    if (status != KX_STS_Success) return status;
  }
  m_output.reset(new (std::nothrow) KXFileReplacer());
  if (m_output == nullptr) return KX_STS_OutOfMemory;
  if (m_output->begin(*m_spec) != KX_STS_Success) {
    m_output.reset();
    return KX_STS_FileOpenError;
  }
  m_stream = m_output->stream();
  if (m_stream == nullptr) {
    abandonAll();
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS KXIGeoFileImageWriter::beginSideFile(const KXFileSpec& spec, std::FILE*& file) {
  file = nullptr;
  try {
    m_sideFiles.push_back(std::make_unique<KXFileReplacer>());
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  if (m_sideFiles.back()->begin(spec) != KX_STS_Success) {
    // Without this, commitAll would try to commit a file that was not begun.
    m_sideFiles.pop_back();
    return KX_STS_FileOpenError;
  }
  file = m_sideFiles.back()->file();
  return KX_STS_Success;
}

KX_STATUS KXIGeoFileImageWriter::writeEnd() {
  if (!m_ownsOutput || m_output == nullptr) {
    // A caller's stream: nothing to close, and no world file without a file name.
    return KX_STS_Success;
  }
  KX_STATUS status = KX_STS_Success;
  if (m_writeWorldFile && getSourceImageStage() != nullptr) {
    const KXIGeoCoord geo = getSourceImageStage()->getGeoCoord().getGeoCoordForScene(m_scene);
    std::FILE* world = nullptr;
    // As one more side file, the world file is committed or dropped along with the image.
    status = beginSideFile(m_worldFile, world);
    if (status == KX_STS_Success) status = geo.writeWorldFile(world);
  }
  if (status != KX_STS_Success) {
    deleteOutput();
    return status;
  }
  m_stream = nullptr;
  return m_deferCommit ? KX_STS_Success : commitAll();
}

KX_STATUS KXIGeoFileImageWriter::commitAll() {
  if (m_output == nullptr) return KX_STS_Success;
  // The output first: side files describe it, so they never replace their old
  // versions unless the new output is in place.
  KX_STATUS status = m_output->commit();
  // The first failure ends the loop, and deleteOutput then abandons the side files not yet
  // committed.
  for (auto& side : m_sideFiles) {
    if (status != KX_STS_Success) break;
    status = side->commit();
  }
  if (status != KX_STS_Success) {
    deleteOutput();
    return status;
  }
  m_output.reset();
  m_sideFiles.clear();
  return KX_STS_Success;
}

KX_STATUS KXIGeoFileImageWriter::write(const KXIScene& scene) {
  // While the flag is set, writeEnd leaves the output pending, so an error the base class reports
  // after it can still discard everything.
  m_deferCommit = true;
  KX_STATUS status = KXIImageWriter::write(scene);
  m_deferCommit = false;
  if (status == KX_STS_Success) status = commitAll();
  else deleteOutput();
  return status;
}

KX_STATUS KXIGeoFileImageWriter::deleteOutput() {
  if (m_ownsOutput) m_stream = nullptr;
  abandonAll();
  return KX_STS_Success;
}

void KXIGeoFileImageWriter::abandonAll() {
  if (m_output != nullptr) {
    // m_stream comes from m_output only while the output is owned. After setOutputStream it is the
    // caller's and must survive, since writeBegin calls this before checking it.
    if (m_ownsOutput) m_stream = nullptr;
    m_output->abandon();
    m_output.reset();
  }
  for (auto& side : m_sideFiles) side->abandon();
  m_sideFiles.clear();
}

}  // namespace Kestrimond
