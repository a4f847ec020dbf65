/*
 * Writes one JPEG 2000 file from an image stage to encode, a base and alpha pair to merge, or an
 * existing codestream to transcode. An addImageStage overload turns the source into an entry of
 * parameters and writer; application name and extra boxes are collected until write is called.
 * write chooses the output, runs writeSteps, and then commits the file or abandons it. Several
 * entries can be added, but writing succeeds only with exactly one.
 */
#include "j2k/writers/JPXWriterManager.h"

#include <new>

#include "image/kxi_scene.h"
#include "j2k/JPCReader.h"
#include "j2k/JPXBoxSupport.h"
#include "j2k/writers/J2KMetadataWriter.h"
#include "j2k/writers/JPCMetadataEditor.h"
#include "j2k/writers/JPCWriter.h"
#include "j2k/writers/JPMultiCompWriter.h"
#include "j2k/writers/Jpeg2000WriterManager.h"
#include "j2k/writers/j2k_fileTranscoder.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

JPXWriterManager::JPXWriterManager(KXIOStreamInf* stream, bool ownsStream)
    : m_stream(stream), m_ownsStream(ownsStream) {}

// Just keeps the file specification; nothing is opened or created before write.
JPXWriterManager::JPXWriterManager(KXFileSpec* spec) : m_spec(spec) {}

JPXWriterManager::~JPXWriterManager() {
  m_entries.clear();  // writers before the readers they use
  if (m_ownsStream)
    delete m_stream;
}

KX_STATUS JPXWriterManager::initialize() {
  // The non-throwing new turns a failed allocation into a null pointer, reported below as status
  // 8.
  m_warnings.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_IGNORE));
  m_errors.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_FAIL));
  return m_warnings && m_errors ? 0 : 8;
}

KX_STATUS JPXWriterManager::addImageStage(KXIImageStage* stage) {
  if (stage == nullptr)
    return 7;
  try {
    Entry entry;
    // The writer is built on a reference to these parameters. They live on the heap, so the
    // reference stays valid when the entry is moved into the vector or the vector grows.
    entry.params.reset(new JPCWriterParams());
    KX_STATUS status = entry.params->setImageDefaults(stage);
    if (status != 0)
      return status;
    entry.writer.reset(new JPCWriter(stage, m_progress, m_interrupt, *entry.params));
    entry.stage = stage;
    // The entry is added as the last step, so a failure above leaves the list as it was and frees
    // the partial entry.
    m_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

KX_STATUS JPXWriterManager::addImageStage(JPCReader* base, JPCReader* alpha) {
  if (base == nullptr || alpha == nullptr)
    return 7;
  try {
    Entry entry;
    entry.params.reset(new JPCWriterParams());
    KX_STATUS status = entry.params->setImageDefaultsBase(base->getPixelProps(), base->getWidth(), base->getHeight());
    if (status != 0)
      return status;
    entry.writer.reset(new JPMultiCompWriter(base, alpha, *entry.params));
    // The base alone is kept as the reader, so the file's metadata comes from it and not from the
    // alpha. The merge flag sets this entry apart from a plain transcode, which has a reader too.
    // Whether the pair matches is checked in writeSteps.
    entry.reader = base;
    entry.merge = true;
    m_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

KX_STATUS JPXWriterManager::addImageStage(JPCReader* reader) {
  if (reader == nullptr)
    return 7;
  try {
    Entry entry;
    entry.params.reset(new JPCWriterParams());
    KX_STATUS status = entry.params->setImageDefaults(static_cast<const JPCReader*>(reader));
    if (status != 0)
      return status;
    entry.writer.reset(new JPCMetadataEditor(reader, *entry.params));
    entry.reader = reader;
    m_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

JPCWriterParams* JPXWriterManager::params(unsigned index) {
  return index < m_entries.size() ? m_entries[index].params.get() : nullptr;
}

unsigned JPXWriterManager::getNumLayers(unsigned index) {
  // 0 is the answer for an index out of range, so it does not prove that the entry exists.
  return index < m_entries.size() ? m_entries[index].writer->getNumLayers() : 0;
}

KX_STATUS JPXWriterManager::getLayerInfo(unsigned index, int layer, long long& bytes, unsigned short& threshold) {
  if (index >= m_entries.size())
    return 1;
  return m_entries[index].writer->getLayerInfo(layer, bytes, threshold);
}

// Strip heights are not supported: a valid index gets 2, an invalid one 1, and getStripHeight
// reports 0.
KX_STATUS JPXWriterManager::setStripHeight(unsigned, unsigned index) { return index < m_entries.size() ? 2 : 1; }

unsigned JPXWriterManager::getStripHeight(unsigned) { return 0; }

KX_STATUS JPXWriterManager::setEncodingApplication(const char* name, const char* version, const char* extra) {
  if (name == nullptr || version == nullptr)
    return 3;
  try {
    m_name = name;
    m_version = version;
    m_extra = extra != nullptr ? extra : "";
    // Keeps a null extra apart from an empty one, as writeSteps passes null on only in the first
    // case.
    m_hasExtra = extra != nullptr;
    m_hasApplication = true;
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

KX_STATUS JPXWriterManager::addMetaBox(JPXBox* box) {
  if (box == nullptr)
    return 3;
  try {
    m_boxes.emplace_back(box);
  } catch (const std::bad_alloc&) {
    // Ownership passes to this method even when it fails, so the caller must not delete the box
    // after status 8.
    delete box;
    return 8;
  }
  return 0;
}

KX_STATUS JPXWriterManager::setOutputStream(KXIOStreamInf* stream) {
  if (m_ownsStream)
    delete m_stream;
  m_stream = stream;
  m_ownsStream = false;
  // write prefers a file specification to a stream, so it has to be cleared for the new stream to
  // be used. The caller keeps ownership of that stream.
  m_spec = nullptr;
  return 0;
}

KX_STATUS JPXWriterManager::deleteOutput() {
  // Only a file this write created goes; an existing target stays as it was.
  if (m_output) {
    m_output->abandon();
    m_output.reset();
  }
  return 0;
}

KX_STATUS JPXWriterManager::writeCleanup(KX_STATUS status) {
  // Undoes a replacement file only. Bytes already written to a caller's stream stay there.
  deleteOutput();
  return status;
}

KX_STATUS JPXWriterManager::writeSteps() {
  if (m_entries.empty())
    return 3;
  if (m_entries.size() > 1)
    return 2;  // several codestreams need the encoder's layer set-up
  Entry& entry = m_entries[0];
  // A file this kit encodes names the application that made it.
  if ((entry.stage != nullptr || entry.merge) && !m_hasApplication)
    return KX_STS_J2KNoApplication;
  // Has to come before writeLoop: the merging writer, for one, returns 4 there if its components
  // have not been counted.
  KX_STATUS status = entry.writer->initialize();
  if (status != 0)
    return status;
  KXIScene scene(0, 0, entry.writer->getWidth(), entry.writer->getHeight(), 1.0);
  J2KMetadataWriter metadata(entry.stage != nullptr ? *entry.stage : *entry.reader);
  if ((status = metadata.initialize()) != 0)
    return status;
  if (m_hasApplication &&
      (status = metadata.setEncodingApplication(m_name.c_str(), m_version.c_str(),
                                                m_hasExtra ? m_extra.c_str() : nullptr)) != 0)
    return status;
  J2KTranscodeOptions options;
  options.metadataFirst = true;
  options.jpx = true;
  options.dropSourceGML = m_replacesGML;
  // The callback captures local objects by reference, so the options must not outlive this call.
  // Boxes follow the metadata in the order they were added, and the first failure skips the rest.
  options.writeMetadata = [&](KXIOStreamInf& out) -> KX_STATUS {
    KX_STATUS s = metadata.writeMetadata(out, entry.params.get(), scene, true);
    for (const auto& box : m_boxes)
      if (s == 0)
        s = box->write(&out, nullptr);
    return s;
  };
  // Tested first because a merge entry has no stage and would otherwise be transcoded as the base
  // alone. The flag also guarantees the writer type the cast relies on.
  if (entry.merge) {
    auto& merger = static_cast<JPMultiCompWriter&>(*entry.writer);
    if ((status = merger.writeLoop(scene)) != 0)
      return status;
    return j2kWriteNewFile(merger.getMergedPixel(), merger.rewriter().info(), merger, *m_stream, scene, options);
  }
  if (entry.stage != nullptr) {
    auto& encoder = static_cast<JPCWriter&>(*entry.writer);
    // Must run before the file is written, since the codestream information passed below is read
    // from the encoder's rewriter.
    if ((status = encoder.writeLoop(scene)) != 0)
      return status;
    return j2kWriteNewFile(encoder.getPixelProps(), encoder.rewriter().info(), encoder, *m_stream, scene, options);
  }
  return j2kTranscodeFile(*entry.reader, *entry.writer, *m_stream, scene, options);
}

KX_STATUS JPXWriterManager::write() {
  if (m_spec != nullptr) {
    m_output.reset(new (std::nothrow) KXFileReplacer());
    if (!m_output)
      return 8;
    if (m_output->begin(*m_spec) != 0) {
      m_output.reset();
      return 50004;
    }
    m_stream = m_output->stream();
    if (m_stream == nullptr)
      return writeCleanup(8);
  }
  if (m_stream == nullptr)
    return 7;
  KX_STATUS status;
  // Exceptions become status codes here, so that a failed write still reaches writeCleanup and a
  // half-written file is abandoned.
  try {
    status = writeSteps();
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (const std::bad_alloc&) {
    status = 8;
  } catch (...) {
    status = KX_STS_J2KInternalLoop;
  }
  if (status != 0)
    return writeCleanup(status);
  if (m_output) {
    // The stream belongs to the replacer, so the pointer is dropped before the replacer goes. The
    // status of commit is returned, so a failed replacement is reported.
    m_stream = nullptr;
    status = m_output->commit();
    m_output.reset();
  }
  return status;
}

}  // namespace Kestrimond
