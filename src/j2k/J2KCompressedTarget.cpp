/*
 * Passes the codec's bytes to the stream and remembers a single return position, so each
 * start_rewrite must be closed by end_rewrite before another can begin.
 */
#include "j2k/J2KCompressedTarget.h"

namespace Kestrimond {

bool J2KCompressedTarget::start_rewrite(int64_t back) noexcept {
  int64_t position = m_stream->tell();
  // A second start would lose the first return position.
  if (back < 0 || position < 0 || back > position || m_returnPosition >= 0)
    return false;
  if (m_stream->seek(-back, KX_IO_SEEK_CURRENT) != KX_STS_Success)
    return false;
  m_returnPosition = position;
  return true;
}

bool J2KCompressedTarget::end_rewrite() noexcept {
  if (m_returnPosition < 0)
    return false;
  int64_t position = m_returnPosition;
  // Cleared before the seek, so the rewrite counts as closed even when the seek fails.
  m_returnPosition = -1;
  return m_stream->seek(position, KX_IO_SEEK_START) == KX_STS_Success;
}

bool J2KCompressedTarget::write(const uint8_t* bytes, uint32_t count) noexcept {
  return count == 0 || m_stream->write(bytes, count) == count;
}

}  // namespace Kestrimond
