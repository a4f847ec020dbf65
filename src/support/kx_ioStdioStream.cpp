#include "support/kx_ioStdioStream.h"

#include <cerrno>
#include <new>

#include "support/kx_ioFileStream.h"

namespace Kestrimond {

KXSTDIOStream::KXSTDIOStream() = default;

KXSTDIOStream::~KXSTDIOStream() = default;

KX_STATUS KXSTDIOStream::initialize(std::FILE* file) {
  m_file = file;
  m_errno = 0;
  return file ? KX_STS_Success : KX_STS_Failure;
}

bool KXSTDIOStream::isEOF() { return m_file == nullptr || std::feof(m_file) != 0; }

bool KXSTDIOStream::isOpen() { return m_file != nullptr; }

KX_STATUS KXSTDIOStream::open() { return m_file ? KX_STS_Success : KX_STS_Failure; }

KX_STATUS KXSTDIOStream::close() { return KX_STS_Success; }

uint32_t KXSTDIOStream::read(uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  m_lastWasWrite = false;
  errno = 0;
  size_t done = std::fread(buffer, 1, count, m_file);
  if (done < count && std::ferror(m_file))
    m_errno = errno;
  return static_cast<uint32_t>(done);
}

uint32_t KXSTDIOStream::write(const uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  m_lastWasWrite = true;
  errno = 0;
  size_t done = std::fwrite(buffer, 1, count, m_file);
  if (done < count)
    m_errno = errno;
  return static_cast<uint32_t>(done);
}

KX_STATUS KXSTDIOStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (!m_file)
    return KX_STS_Failure;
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
    return KX_STS_Failure;
  }
  return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? KX_STS_Success : KX_STS_Failure;
}

int64_t KXSTDIOStream::tell() { return m_file ? static_cast<int64_t>(ftello(m_file)) : -1; }

KXIOStreamInf* KXSTDIOStream::duplicate() {
  KXSTDIOStream* copy = new (std::nothrow) KXSTDIOStream();
  if (copy)
    copy->initialize(m_file);
  return copy;
}

KX_STATUS KXSTDIOStream::getLastError() const {
  if (!m_file)
    return KX_STS_Failure;
  return std::ferror(m_file) ? KXIOFileStream::statusFromErrno(m_errno, m_lastWasWrite) : KX_STS_Success;
}

const char* KXSTDIOStream::getID() const { return "kx_stdiostream:"; }

int KXSTDIOStream::stdio_ferror() const { return m_file ? std::ferror(m_file) : 1; }

void KXSTDIOStream::stdio_clearerr() {
  if (m_file)
    std::clearerr(m_file);
}

int KXSTDIOStream::stdio_fflush() { return m_file ? std::fflush(m_file) : EOF; }

}  // namespace Kestrimond
