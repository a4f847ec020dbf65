/*
 * Passes stream calls on to a borrowed FILE*, using the transfer, seek and error mapping helpers
 * of the file stream. A transfer records its direction and errno, and getLastError later combines
 * the two into a status. Without a file, calls fail or move nothing instead of touching a null
 * pointer.
 */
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

// Leaves m_file set, so isOpen still answers true and transfers still work afterwards.
KX_STATUS KXSTDIOStream::close() { return KX_STS_Success; }

uint32_t KXSTDIOStream::read(uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  // getLastError needs the direction, because the same errno can be mapped differently for reads
  // and writes.
  m_lastWasWrite = false;
  return KXIOFileStream::stdioRead(m_file, buffer, count, m_errno);
}

uint32_t KXSTDIOStream::write(const uint8_t* buffer, uint32_t count) {
  if (!m_file || count == 0)
    return 0;
  m_lastWasWrite = true;
  return KXIOFileStream::stdioWrite(m_file, buffer, count, m_errno);
}

KX_STATUS KXSTDIOStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (!m_file)
    return KX_STS_Failure;
  // The helper has a separate code for an unknown origin; here each failure becomes
  // KX_STS_Failure.
  return KXIOFileStream::stdioSeek(m_file, offset, origin) == KX_STS_Success ? KX_STS_Success
                                                                             : KX_STS_Failure;
}

int64_t KXSTDIOStream::tell() { return m_file ? static_cast<int64_t>(ftello(m_file)) : -1; }

KXIOStreamInf* KXSTDIOStream::duplicate() {
  KXSTDIOStream* copy = new (std::nothrow) KXSTDIOStream();
  // The result is not needed: with a null file the copy is simply not open, like its source.
  if (copy)
    copy->initialize(m_file);
  return copy;
}

KX_STATUS KXSTDIOStream::getLastError() const {
  if (!m_file)
    return KX_STS_Failure;
  // The C library keeps the error indicator set until it is cleared, so an old error can still be
  // reported after a later transfer that worked.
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
