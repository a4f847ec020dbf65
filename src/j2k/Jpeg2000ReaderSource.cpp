/*
 * Opens a JPEG 2000 stream, tells a raw codestream from a box-structured file, and hands out
 * shared codestreams and uuid box data. Initializing from a path finds the file and its world
 * file, then continues in the stream overload, which builds the compressed source, the control and
 * the box structure and sizes the codestream and user tables. That overload ends by closing the
 * file, so creating a codestream or reading a box reopens it through TempOpen. It must have
 * succeeded before codestreams can be created.
 */
#include "j2k/Jpeg2000ReaderSource.h"

#include <new>

#include "image/kxi_geoCoord.h"
#include "j2k/j2k_support.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// Reopens the file for the length of a scope; the close status is the caller's to take.
class TempOpen {
public:
  explicit TempOpen(Jpeg2000CompressedSourceControlBase* control) : m_control(control) {}
  ~TempOpen() {
    if (m_open) m_control->tempClose();
  }
  KX_STATUS open() {
    const KX_STATUS status = m_control->tempOpen();
    // Set on success alone, so the destructor does not close a file whose reopening failed.
    m_open = status == KX_STS_Success;
    return status;
  }
  KX_STATUS close() {
    // Cleared before the call, so the destructor does not close a second time even when this close
    // fails.
    m_open = false;
    return m_control->tempClose();
  }

private:
  Jpeg2000CompressedSourceControlBase* m_control;
  bool m_open = false;
};

// Attaches the file to the pushed status and gives the code back, so a caller can record and
// return it in one statement.
KX_STATUS pushFileStatus(KX_STATUS code, const KXFileSpec& file) {
  KXUtilStatusData::pushBegin(code);
  KXUtilStatusData::pushFileSpec(file);
  KXUtilStatusData::pushEnd();
  return code;
}

}  // namespace

Jpeg2000ReaderSource::~Jpeg2000ReaderSource() { jpxFreeMetaBoxes(m_metaBoxes); }

void Jpeg2000ReaderSource::deleteCodestream(uint32_t index) {
  // A slot without users is ignored; decrementing its unsigned count would wrap around. The slot
  // itself stays in the table, so the other indexes hold and the codestream can be created again.
  if (index >= m_codestreams.size() || m_codestreamUsers[index] == 0) return;
  if (--m_codestreamUsers[index] == 0) m_codestreams[index].reset();
}

J2KCodestream* Jpeg2000ReaderSource::getCodestream(uint32_t index) const {
  return index < m_codestreams.size() ? m_codestreams[index].get() : nullptr;
}

KX_STATUS Jpeg2000ReaderSource::readMetadataBox(const uint8_t uuid[16], uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  if (m_family == nullptr || m_control == nullptr) return KX_STS_J2KUuidNotFound;
  TempOpen file(m_control.get());
  KX_STATUS status = file.open();
  if (status != KX_STS_Success) return status;
  status = J2KUtils::readUuidBox(*m_family, uuid, bytes, length);
  if (status != KX_STS_Success) {
    // Partial data is freed and both outputs are cleared, so after a failed read the caller has
    // nothing to release.
    delete[] bytes;
    bytes = nullptr;
    length = 0;
  }
  const KX_STATUS closed = file.close();
  return closed != KX_STS_Success ? closed : status;
}

KX_STATUS Jpeg2000ReaderSource::readMetadataBox2(const uint8_t uuid[16], KXIOStreamInf& stream) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const KX_STATUS status = readMetadataBox(uuid, bytes, length);
  if (status != KX_STS_Success) return status;
  // The array now belongs to this scope and is freed on the short-write path as well.
  std::unique_ptr<uint8_t[]> owner(bytes);
  if (length != 0 && stream.write(bytes, length) != length) {
    const KX_STATUS error = stream.getLastError();
    // A short write is still reported as a failure when the stream has recorded no error of its
    // own.
    return error != KX_STS_Success ? error : KX_STS_Failure;
  }
  return KX_STS_Success;
}

Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource() {
  // Codestreams read through the stream: they go first.
  m_codestreams.clear();
  // A stream the caller lent is left open; only one opened here from a path is closed.
  if (m_stream != nullptr && m_stream->isOpen() && m_ownedStream != nullptr) m_stream->close();
  if (m_worldFileStream != nullptr && m_worldFileStream->isOpen()) m_worldFileStream->close();
}

KX_STATUS Jpeg2000ReaderStreamSource::initialize(const KXFileSpec& file, bool useWorldFile) {
  if (!KXFileUtils::fileExists(file)) return pushFileStatus(KX_STS_J2KFileNotFound, file);
  std::unique_ptr<KXIOStreamInf> stream(KXIOStreamUtils::openFileStream(file, "rb"));
  if (stream == nullptr) return pushFileStatus(KX_STS_J2KErrorReadingFile, file);
  KXIOStreamInf* worldFile = nullptr;
  if (useWorldFile) {
    char extension[4] = {0, 0, 0, 0};
    try {
      if (KXIGeoCoord::getWorldFileExtension(file, extension) == KX_STS_Success) {
        const KXFileSpec worldSpec = file.replaceSuffix(extension);
        if (KXFileUtils::fileExists(worldSpec)) worldFile = KXIOStreamUtils::openFileStream(worldSpec, "rb");
      }
    } catch (const KXUtilException&) {
      worldFile = nullptr;  // no world file rather than no image
    }
  }
  // The member keeps the stream alive while the overload works on a borrowed pointer. It being
  // non-null is also what tells the destructor to close the stream.
  m_ownedStream = std::move(stream);
  return initialize(m_ownedStream.get(), worldFile);
}

KX_STATUS Jpeg2000ReaderStreamSource::initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream) {
  // Taken over before any check, so an early error return does not lose the world-file stream.
  m_worldFileStream.reset(worldFileStream);
  m_codestreams.clear();
  m_codestreamUsers.clear();
  jpxFreeMetaBoxes(m_metaBoxes);
  m_family.reset();
  m_control.reset();
  m_compressedSource.reset();
  m_stream = stream;
  if (m_stream == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  if (!m_stream->isOpen()) {
    const KX_STATUS status = m_stream->open();
    if (status != KX_STS_Success) return KXUtilStatusData::push(KX_STS_J2KErrorReadingFile);
  }
  m_numBytes = KXIOStreamUtils::getEndPos(*m_stream);

  J2KFileFormat format = J2K_FORMAT_UNKNOWN;
  // Detection starts at byte 0, wherever the caller left the stream.
  if (m_stream->seek(0, KX_IO_SEEK_START) != KX_STS_Success ||
      J2KUtils::determineFileType(*m_stream, format) != KX_STS_Success)
    return KXUtilStatusData::push(KX_STS_J2KErrorReadingFile);
  if (format == J2K_FORMAT_UNKNOWN) return KXUtilStatusData::push(KX_STS_J2KNotValidFile);
  m_isJP2Family = format != J2K_FORMAT_JPC;

  m_compressedSource.reset(new (std::nothrow) Jpeg2000CompressedSource(*m_stream));
  m_control.reset(new (std::nothrow) Jpeg2000CompressedSourceControl(*m_stream, false));
  if (m_compressedSource == nullptr || m_control == nullptr) return KX_STS_OutOfMemory;

  // A raw codestream is a file with exactly one codestream, index 0.
  size_t count = 1;
  if (m_isJP2Family) {
    m_family.reset(new (std::nothrow) J2KFamilySource);
    if (m_family == nullptr) return KX_STS_OutOfMemory;
    const KX_STATUS status = m_family->open(*m_stream);
    if (status != KX_STS_Success) return status;
    count = size_t(m_family->countCodestreams());
    if (count == 0) return KXUtilStatusData::push(KX_STS_Failure);
    const KX_STATUS boxes = jpxSetupMetaBoxes(*m_family, m_metaBoxes);
    if (boxes != KX_STS_Success) return boxes;
  }
  try {
    m_codestreams.resize(count);
    // Both tables must have the same length: deleteCodestream checks an index against the first
    // and then uses it in the second.
    m_codestreamUsers.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Closed until a codec access reopens it.
  return m_control->tempClose();
}

const char* Jpeg2000ReaderStreamSource::getSrcID() const { return m_stream != nullptr ? m_stream->getID() : nullptr; }

KX_STATUS Jpeg2000ReaderStreamSource::createCodestream(uint32_t index) {
  if (index >= m_codestreams.size()) return KXUtilStatusData::push(KX_STS_J2KInvalidCodestream);
  if (m_codestreams[index] != nullptr) {
    ++m_codestreamUsers[index];
    return KX_STS_Success;
  }
  TempOpen file(m_control.get());
  KX_STATUS status = file.open();
  if (status != KX_STS_Success) return status;
  // These values describe a raw codestream, which begins at byte 0 and has no box to give its
  // length.
  int64_t offset = 0, length = -1;
  if (m_family != nullptr) {
    const J2KCodestreamLocation& where = m_family->getCodestream(int(index));
    offset = where.offset;
    length = where.length;
  }
  status = J2KCodestream::create(*m_stream, offset, length, m_codestreams[index]);
  const KX_STATUS closed = file.close();
  if (status == KX_STS_Success && closed == KX_STS_Success) {
    m_codestreamUsers[index] = 1;
    return KX_STS_Success;
  }
  // Creation counts only when the close succeeded too. Emptying the slot keeps it in step with its
  // user count of zero, so a later call starts afresh.
  m_codestreams[index].reset();
  return status != KX_STS_Success ? status : closed;
}

}  // namespace Kestrimond
