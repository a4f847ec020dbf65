/*
 * Writes a new ZG2 file through an optimizer that draws on the input stream, with the kept
 * metadata handed over at write time. initialize has to succeed first, since it builds the stream,
 * then the index over it, then the optimizer; until then both execute overloads and setIconBias
 * answer KX_STS_BadCallingContext. getMetadata reads through the same stream, which initialize
 * itself uses to learn how the tables must be treated.
 */
#include "zorbel/writers/ZG2Editor.h"

#include <sys/stat.h>

#include <new>

#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataAcc.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/writers/zg2_optimizer.h"
#include "zorbel/zg2_fileDBInfo.h"

namespace Kestrimond {

namespace {
constexpr KX_STATUS kMetadataError = 50716;
constexpr KX_STATUS kInputOpenError = 50717;
constexpr KX_STATUS kOutputOpenError = 50718;
}  // namespace

ZG2Editor::ZG2Editor(const KXFileSpec& input, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt)
    : m_input(new (std::nothrow) KXFileSpec(input)), m_progress(progress), m_interrupt(interrupt) {
  // A copy that comes out empty from a non-empty spec is taken as a failed allocation inside it.
  if (!m_input || (!input.empty() && m_input->empty())) throw KXUtilException(KX_STS_OutOfMemory);
}

ZG2Editor::~ZG2Editor() {
  // The optimizer was given both the database and the stream, and the database the stream, so they
  // go in this order and the stream is closed after its users.
  m_optimizer.reset();
  m_metadata.reset();
  m_database.reset();
  KXIOStreamUtils::closeStream(m_stream);
  m_input.reset();
}

KX_STATUS ZG2Editor::initialize() {
  // A second call is refused once a stream exists, even if the first one failed after opening it.
  if (m_stream) return KX_STS_BadCallingContext;
  m_stream = KXIOStreamUtils::openFileStream(*m_input, "rb");
  if (!m_stream) return kInputOpenError;
  m_database.reset(new (std::nothrow) ZG2FileDBInfo(m_stream, nullptr, true, true, true));
  if (!m_database) return KX_STS_OutOfMemory;
  KX_STATUS status;
  try {
    status = m_database->init();
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  }
  if (status != 0) return status;

  // The tables of a locked image are stored enciphered and the editor has no key: they
  // may be copied but never decoded. Metadata that cannot be read may hide a lock.
  bool locked = true, dithered = true;
  // Both flags change only when the metadata was read. A status from getMetadata therefore leaves
  // the tables treated as enciphered and does not stop initialize, while an exception does.
  try {
    KXIMetadataDatabase source;
    if (getMetadata(source) == 0) {
      locked = ZorbelEncrypt::isLocked(source);
      dithered = !source.has(KXI_TAG_NO_DITHER);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  m_database->setIsDithered(dithered);

  m_optimizer.reset(new (std::nothrow) ZG2Optimizer(*m_database, m_progress, m_interrupt));
  if (!m_optimizer) return KX_STS_OutOfMemory;
  m_optimizer->setTablesEnciphered(locked);
  m_optimizer->setStoredSource(m_stream);
  status = m_optimizer->initialize();
  // Without an optimizer the later calls are refused instead of working with a half prepared one.
  if (status != 0) m_optimizer.reset();
  return status;
}

KX_STATUS ZG2Editor::getMetadata(KXIMetadataDatabase& db) {
  db.removeAll();
  if (!m_stream) return KX_STS_BadCallingContext;
  if (!m_stream->isOpen() && m_stream->open() != 0) return kMetadataError;
  if (m_stream->seek(0, KX_IO_SEEK_START) != 0) return kMetadataError;
  uint32_t offset = 0;
  if (const KX_STATUS s = ZG2FileDBInfo::getMetadataOffset(*m_stream, offset)) return s;
  if (offset == 0) return 0;
  if (m_stream->seek(int64_t(offset), KX_IO_SEEK_START) != 0) return kMetadataError;
  uint8_t marker[2] = {0, 0};
  if (m_stream->read(marker, 2) != 2) return kMetadataError;
  // A block that does not open with FF D1 counts as no metadata, not as an error.
  if (marker[0] != 0xFF || marker[1] != 0xD1) return 0;
  return KXIMetadataClassicalReader(db, *m_stream).read();
}

KX_STATUS ZG2Editor::setMetadata(KXIMetadataDatabase& db) {
  // The earlier copy goes first, so a failure leaves no metadata kept.
  m_metadata.reset();
  db.sort();
  try {
    m_metadata = std::make_unique<KXIMetadataDatabase>(db);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return 0;
}

KX_STATUS ZG2Editor::execute(KXIOStreamInf& output) {
  if (!m_optimizer) return KX_STS_BadCallingContext;
  return m_optimizer->write(output, m_metadata.get());
}

KX_STATUS ZG2Editor::execute(const KXFileSpec& output) {
  if (!m_optimizer) return KX_STS_BadCallingContext;
  if (output.empty()) return kOutputOpenError;
  // Written beside the target and renamed over it only when complete: a failure never
  // leaves a partial file, nor destroys a file already there (the input included).
  KXFileSpec temp;
  KXIOFileStream* out = KXIOStreamUtils::openTempFileStream(output.dirname(), ".kxz2", temp);
  if (!out) return kOutputOpenError;
  KX_STATUS status = m_optimizer->write(*out, m_metadata.get());
  const KX_STATUS closed = KXIOStreamUtils::closeStream(out);
  // The status of the write comes first; a failed close counts when the write itself succeeded.
  if (status == 0) status = closed;
  if (status == 0) {
    // Temporary files are private; the result gets the permissions of a new file.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0666 & ~022 = 0644.
    umask(mask);
    chmod(temp.utf8(), 0666 & ~mask);
    if (KXFileUtils::moveFile(temp, output) != 0) status = kOutputOpenError;
  }
  if (status != 0) KXFileUtils::deleteFile(temp);
  return status;
}

KX_STATUS ZG2Editor::setIconBias(int bias, KXIMaskSource* mask) {
  if (!m_optimizer) return KX_STS_BadCallingContext;
  return m_optimizer->setIconBias(bias, mask);
}

}  // namespace Kestrimond
