#include "support/kx_ioFileStream.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace Kestrimond {

KXIOFileStream::KXIOFileStream() = default;

KXIOFileStream::~KXIOFileStream() {
  if (m_file)
    std::fclose(m_file);
}

KX_STATUS KXIOFileStream::statusFromErrno(int err, bool writing) {
  switch (err) {
  case ENOMEM:
    return KX_STS_StreamOutOfMemory;
  case EINTR:
  case EAGAIN:
#if EWOULDBLOCK != EAGAIN
  case EWOULDBLOCK:
#endif
    return KX_STS_StreamTryAgain;
  default:
    return writing ? KX_STS_StreamWriteError : KX_STS_StreamReadError;
  }
}

KX_STATUS KXIOFileStream::initialize(const KXFileSpec& spec, const char* mode) {
  if (spec.empty() || mode == nullptr)
    return KX_STS_StreamInvalidArguments;
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_direction = DirNone;
  m_errno = 0;
  try {
    m_spec = spec;
    m_mode = mode;
    m_id = spec.absolute() ? std::string("file://") + spec.utf8() : std::string(spec.utf8());
  } catch (...) {
    m_spec = KXFileSpec();
    m_mode.clear();
    m_id.clear();
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS KXIOFileStream::initialize(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr)
    return KX_STS_StreamInvalidArguments;
  try {
    return initialize(KXFileSpec(path, KXFileSpec::ENCODING_NATIVE), mode);
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIOFileStream::attach(std::FILE* file, const KXFileSpec& spec, const char* mode) {
  if (file == nullptr)
    return KX_STS_StreamInvalidArguments;
  KX_STATUS status = initialize(spec, mode);
  if (status != KX_STS_Success)
    return status;
  m_file = file;
  return KX_STS_Success;
}

bool KXIOFileStream::isEOF() { return m_file == nullptr || std::feof(m_file) != 0; }

bool KXIOFileStream::isOpen() { return m_file != nullptr; }

KX_STATUS KXIOFileStream::open() {
  if (m_file)
    return KX_STS_StreamInvalidState;
  if (m_spec.empty() || m_mode.empty())
    return KX_STS_StreamNotInitialized;
  m_file = std::fopen(m_spec.utf8(), m_mode.c_str());
  m_direction = DirNone;
  m_errno = 0;
  return m_file ? KX_STS_Success : KX_STS_Failure;
}

KX_STATUS KXIOFileStream::close() {
  if (!m_file)
    return KX_STS_Success;
  // fclose releases the FILE* even when flushing fails, so the stream lets go of it in
  // either case; keeping it would invite a second fclose on freed memory.
  int result = std::fclose(m_file);
  m_file = nullptr;
  m_direction = DirNone;
  return result == 0 ? KX_STS_Success : KX_STS_Failure;
}

void KXIOFileStream::switchDirection(Direction next) {
  if (m_direction != DirNone && m_direction != next)
    fseeko(m_file, 0, SEEK_CUR);
  m_direction = next;
}

uint32_t KXIOFileStream::read(uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  switchDirection(DirReading);
  return stdioRead(m_file, buffer, count, m_errno);
}

uint32_t KXIOFileStream::write(const uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  switchDirection(DirWriting);
  return stdioWrite(m_file, buffer, count, m_errno);
}

KX_STATUS KXIOFileStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (!m_file)
    return KX_STS_StreamInvalidState;
  m_direction = DirNone;
  return stdioSeek(m_file, offset, origin);
}

uint32_t KXIOFileStream::stdioRead(std::FILE* file, uint8_t* buffer, uint32_t count, int& lastErrno) {
  errno = 0;
  size_t done = std::fread(buffer, 1, count, file);
  if (done < count && std::ferror(file))
    lastErrno = errno;
  return static_cast<uint32_t>(done);
}

uint32_t KXIOFileStream::stdioWrite(std::FILE* file, const uint8_t* buffer, uint32_t count, int& lastErrno) {
  errno = 0;
  size_t done = std::fwrite(buffer, 1, count, file);
  if (done < count)
    lastErrno = errno;
  return static_cast<uint32_t>(done);
}

KX_STATUS KXIOFileStream::stdioSeek(std::FILE* file, int64_t offset, KXIOSeekDir origin) {
  int whence;
  switch (origin) {
  case KX_IO_SEEK_START:
    whence = SEEK_SET;
    break;
  case KX_IO_SEEK_CURRENT:
    whence = SEEK_CUR;
    break;
  case KX_IO_SEEK_END:
    whence = SEEK_END;
    break;
  default:
    return KX_STS_StreamInvalidArguments;
  }
  return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? KX_STS_Success : KX_STS_Failure;
}

int64_t KXIOFileStream::tell() {
  if (!m_file)
    return -1;
  return static_cast<int64_t>(ftello(m_file));
}

KXIOStreamInf* KXIOFileStream::duplicate() {
  KXIOFileStream* copy = new (std::nothrow) KXIOFileStream();
  if (!copy)
    return nullptr;
  // The duplicate opens the same file again. A truncating mode would wipe what this
  // stream has written so far, so "w" becomes "r+" (the file exists by now).
  std::string mode = m_mode;
  if (!mode.empty() && mode[0] == 'w' && m_file)
    mode = mode.find('b') != std::string::npos ? "r+b" : "r+";
  if (copy->initialize(m_spec, mode.c_str()) != KX_STS_Success) {
    delete copy;
    return nullptr;
  }
  return copy;
}

KX_STATUS KXIOFileStream::getLastError() const {
  if (!m_file)
    return KX_STS_StreamInvalidState;
  if (std::ferror(m_file))
    return statusFromErrno(m_errno, m_direction == DirWriting);
  // A caller that asked for an exact count and got less at the end of the file has
  // failed; success here would let it report a truncated read as good.
  if (std::feof(m_file))
    return KX_STS_StreamReadError;
  return KX_STS_Success;
}

const char* KXIOFileStream::getID() const { return m_id.c_str(); }

int KXIOFileStream::stdio_ferror() const { return m_file ? std::ferror(m_file) : 1; }

void KXIOFileStream::stdio_clearerr() {
  if (m_file)
    std::clearerr(m_file);
}

int KXIOFileStream::stdio_setvbuf(char* buffer, int mode, size_t size) {
  return m_file ? std::setvbuf(m_file, buffer, mode, size) : 0;
}

}  // namespace Kestrimond
