/*
 * Serves the codec bytes from a window of a stream: seeks add the window's start, positions
 * subtract it, and reads are cut at its length. The control beside it opens the stream before an
 * access and closes it afterwards, carrying the position across in m_savedPosition.
 */
#include "j2k/Jpeg2000CompressedSource.h"

#include "support/kx_ioStreamUtils.h"

namespace Kestrimond {

Jpeg2000CompressedSource::Jpeg2000CompressedSource(KXIOStreamInf& stream) noexcept : m_stream(&stream) {}

Jpeg2000CompressedSource::Jpeg2000CompressedSource(KXIOStreamInf& stream, int64_t start, int64_t length) noexcept
    : m_stream(&stream), m_start(start < 0 ? 0 : start), m_length(length) {}

Jpeg2000CompressedSource::~Jpeg2000CompressedSource() = default;

uint32_t Jpeg2000CompressedSource::read(uint8_t* buffer, uint32_t count) noexcept {
  if (m_length >= 0) {
    int64_t position = get_pos();
    if (position < 0 || position >= m_length)
      return 0;
    // With a length of 100 and a position of 90, a request for 20 bytes is cut to 10. The
    // subtraction can't go negative because positions outside the window have already returned 0.
    if (int64_t(count) > m_length - position)
      count = uint32_t(m_length - position);
  }
  return count == 0 ? 0 : m_stream->read(buffer, count);
}

bool Jpeg2000CompressedSource::seek(int64_t offset) noexcept {
  if (offset < 0)
    return false;
  return m_stream->seek(m_start + offset, KX_IO_SEEK_START) == KX_STS_Success;
}

int64_t Jpeg2000CompressedSource::get_pos() noexcept {
  int64_t position = m_stream->tell();
  return position < 0 ? position : position - m_start;
}

int64_t Jpeg2000CompressedSourceControl::getLength() {
  // -1 also means "not measured yet", so a failed open is tried again on the next call.
  if (m_length == -1) {
    if (tempOpen() != KX_STS_Success)
      return -1;
    m_length = KXIOStreamUtils::getEndPos(*m_stream);
    tempClose();
  }
  return m_length;
}

KX_STATUS Jpeg2000CompressedSourceControl::tempOpen() {
  if (m_stream->isOpen())
    return KX_STS_Success;
  KX_STATUS status = m_stream->open();
  if (status != KX_STS_Success)
    return status;
  return m_stream->seek(m_savedPosition, KX_IO_SEEK_START);
}

KX_STATUS Jpeg2000CompressedSourceControl::tempClose() {
  if (m_keepOpen || !m_stream->isOpen())
    return KX_STS_Success;
  m_savedPosition = m_stream->tell();
  if (m_savedPosition < 0)
    m_savedPosition = 0;
  return m_stream->close();
}

}  // namespace Kestrimond
