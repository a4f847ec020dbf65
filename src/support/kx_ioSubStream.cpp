/*
 * Presents the bytes from m_start up to, but not including, m_end of a parent stream as a stream
 * of their own. It stores no position: the parent's position is the only one, and tell subtracts
 * m_start from it. Windows over the same parent therefore move one another, and a user of several
 * must seek before each run of transfers. initialize comes first, then open, which opens the
 * parent if necessary and puts it at the start of the window.
 */
#include "support/kx_ioSubStream.h"

#include <new>

namespace Kestrimond {

KXIOSubStream::KXIOSubStream() = default;

KXIOSubStream::~KXIOSubStream() { releaseParent(); }

// Closes the parent even when it is not owned; ownership decides only about deletion. The parent
// must therefore still exist when the window is destroyed or initialised again.
void KXIOSubStream::releaseParent() {
  if (!m_parent)
    return;
  m_parent->close();
  if (m_ownsParent)
    delete m_parent;
  m_parent = nullptr;
  m_ownsParent = false;
}

KX_STATUS KXIOSubStream::initialize(KXIOStreamInf* parent, int64_t start, int64_t end, bool ownsParent) {
  releaseParent();
  m_parent = parent;
  m_start = start;
  m_end = end;
  m_eof = false;
  // Returning before ownership is recorded means that, after a refused range, the caller still has
  // to delete the parent.
  if (end < start)
    return KX_STS_Failure;
  m_ownsParent = ownsParent;
  return KX_STS_Success;
}

bool KXIOSubStream::isEOF() { return m_eof; }

bool KXIOSubStream::isOpen() { return m_parent && m_parent->isOpen(); }

KX_STATUS KXIOSubStream::open() {
  if (!m_parent)
    return KX_STS_StreamNotInitialized;
  m_eof = false;
  if (!m_parent->isOpen()) {
    KX_STATUS status = m_parent->open();
    if (status != KX_STS_Success)
      return status;
  }
  return m_parent->seek(m_start, KX_IO_SEEK_START);
}

KX_STATUS KXIOSubStream::close() { return m_parent ? m_parent->close() : KX_STS_Success; }

int64_t KXIOSubStream::parentPosition() {
  int64_t position = m_parent ? m_parent->tell() : -1;
  // Another window over the same parent may have left it before this one's start;
  // reading there would hand out bytes that do not belong to this window.
  if (position < m_start)
    return -1;
  return position;
}

uint32_t KXIOSubStream::read(uint8_t* buffer, uint32_t count) {
  int64_t position = parentPosition();
  if (position < 0) {
    m_eof = false;
    return 0;
  }
  // With a window from 100 to 150 and the parent at 140, a request for 20 bytes reads 10 and sets
  // the end flag. A request for 10 ends exactly at m_end and leaves the flag clear if the parent
  // delivers them all.
  if (position + static_cast<int64_t>(count) > m_end) {
    m_eof = true;
    if (position >= m_end)
      return 0;
    return m_parent->read(buffer, static_cast<uint32_t>(m_end - position));
  }
  uint32_t done = m_parent->read(buffer, count);
  m_eof = done < count;
  return done;
}

uint32_t KXIOSubStream::write(const uint8_t* buffer, uint32_t count) {
  m_eof = false;
  int64_t position = parentPosition();
  if (position < 0)
    return 0;
  if (position + static_cast<int64_t>(count) > m_end) {
    if (position >= m_end)
      return 0;
    // Cut at m_end so that bytes of the parent behind the window are not overwritten; the caller
    // sees a short count.
    return m_parent->write(buffer, static_cast<uint32_t>(m_end - position));
  }
  return m_parent->write(buffer, count);
}

KX_STATUS KXIOSubStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (!m_parent)
    return KX_STS_StreamNotInitialized;
  int64_t base;
  switch (origin) {
  case KX_IO_SEEK_START:
    base = m_start;
    break;
  case KX_IO_SEEK_CURRENT:
    base = m_parent->tell();
    if (base < 0)
      return m_parent->getLastError();
    break;
  case KX_IO_SEEK_END:
    // The end is that of the window, not of the parent. In a window from 100 to 150, offset -10
    // leads to parent position 140, which tell reports as 40.
    base = m_end;
    break;
  default:
    return KX_STS_Failure;
  }
  m_eof = false;
  int64_t target;
  // m_end itself is a valid target, and the checked addition keeps an extreme offset from wrapping
  // into the window.
  if (__builtin_add_overflow(base, offset, &target) || target < m_start || target > m_end)
    return KX_STS_StreamInvalidArguments;
  return m_parent->seek(target, KX_IO_SEEK_START);
}

int64_t KXIOSubStream::tell() {
  if (!m_parent)
    return -1;
  int64_t position = m_parent->tell();
  // If another window left the parent before m_start, the difference is negative, which callers
  // read as failure.
  return position < 0 ? position : position - m_start;
}

KXIOStreamInf* KXIOSubStream::duplicate() {
  KXIOSubStream* copy = new (std::nothrow) KXIOSubStream();
  if (!copy)
    return nullptr;
  // Ownership stays with this window, so the parent is not deleted twice. The copy shares the
  // parent's position and must not outlive the parent.
  copy->initialize(m_parent, m_start, m_end, false);
  return copy;
}

KX_STATUS KXIOSubStream::getLastError() const { return KX_STS_Failure; }

const char* KXIOSubStream::getID() const { return "kx_substream:"; }

}  // namespace Kestrimond
