/*
 * Reads coded planes from a planeset in three layouts, first by walking its length codes to record
 * offsets in a store, later by fetching the planes of one subblock from such an offset. Reads pass
 * through windows that share one stream, so each window keeps its own logical position and the
 * stream is moved when they differ. Fetched bytes go either into buffers owned by the records or
 * into a caller's arena, where pointers are set after the last append. The planeset's end bounds
 * window refills and record reads, and init must size the windows and slot tables before any read.
 */
#include "zg3/zg3_planeReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_componentSet.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

const uint32_t kTableBufferSize = 262144;
const int64_t kOrderStyleCount = 10;  // order, style and the plane count before P

// Whether byte `index` of a length code announces another byte.
bool codeContinues(uint8_t byte, uint32_t index, bool minor1) {
  // These tests mirror the continuation rules of zg3ParseLengthCode, so the bytes gathered here
  // are the ones the parser consumes. In minor version 0 the fourth byte has 8 value bits, and its
  // top bit must not be taken for a flag.
  if (index == 0) return (byte & 0x20) != 0;
  if (!minor1 && index == 3) return false;
  return (byte & 0x80) != 0;
}

}  // namespace

ZG3PlanesetLayout zg3PlanesetLayoutOf(const ZG3PlanesetPacket& packet, int64_t bodyEnd) {
  ZG3PlanesetLayout layout;
  layout.order = packet.getOrder();
  layout.style = packet.getStyle();
  layout.majorVersion = packet.getVersionMajor();
  layout.minorVersion = packet.getVersionMinor();
  layout.dataPosition = packet.getDataPosition();
  // The limit for window refills and for the record checks; a wrong value here would let plane
  // reads run into whatever follows the planeset.
  layout.end = bodyEnd;
  layout.headerLength = packet.getPacketType().headerLength;
  return layout;
}

std::unique_ptr<ZG3FilePlaneReader> ZG3FilePlaneReader::create(const ZG3ImageInfo& info,
                                                               const ZG3PlanesetLayout& layout, KXIOStreamInf* stream,
                                                               bool ownsStream, bool optimizable, uint8_t keyIdBytes,
                                                               bool keepOpen, bool useStreamBuffers) {
  // A null stream is refused before the lambda below could dereference it.
  if (!stream) return nullptr;
  // An owned stream is the reader's from here on, also when no reader comes of it.
  auto fail = [&]() -> std::unique_ptr<ZG3FilePlaneReader> {
    if (ownsStream) {
      if (stream->isOpen()) stream->close();
      delete stream;
    }
    return nullptr;
  };
  std::unique_ptr<ZG3FilePlaneReader> reader;
  uint32_t buffers = 0;
  const uint32_t subbands = info.numSubbands;
  switch (layout.style) {
    case ZG3_STYLE_INTERLEAVED:
      reader.reset(new (std::nothrow)
                       ZG3InterleavedPlaneReader(info, layout, stream, ownsStream, optimizable, keyIdBytes, keepOpen));
      // With no buffers of their own, all subbands read through the stream's shared windows, which
      // pickStreamWindow chooses between.
      buffers = useStreamBuffers ? subbands : 0;
      break;
    case ZG3_STYLE_DATA_FIRST:
      reader.reset(new (std::nothrow)
                       ZG3DataFirstPlaneReader(info, layout, stream, ownsStream, optimizable, keyIdBytes, keepOpen));
      // Buffer 0 is for the length table and buffer s + 1 for the data of subband s, so 3 subbands
      // take 4 buffers. Without stream buffers the table still keeps its own, because table and
      // data lie in different places.
      buffers = useStreamBuffers ? subbands + 1 : 1;
      break;
    case ZG3_STYLE_RASTER_BLOCK:
      reader.reset(new (std::nothrow)
                       ZG3RasterBlockPlaneReader(info, layout, stream, ownsStream, optimizable, keyIdBytes, keepOpen));
      buffers = subbands + 1;
      break;
    default:
      return fail();
  }
  // No reader took the stream over here, so an owned one still has to be released by fail; once a
  // reader exists, calling fail would delete the stream twice.
  if (!reader) return fail();
  if (reader->init(buffers)) return nullptr;  // the reader's destructor releases an owned stream
  return reader;
}

ZG3FilePlaneReader::ZG3FilePlaneReader(const ZG3ImageInfo& info, const ZG3PlanesetLayout& layout,
                                       KXIOStreamInf* stream, bool ownsStream, bool optimizable, uint8_t keyIdBytes,
                                       bool keepOpen)
    : m_info(info),
      m_layout(layout),
      m_stream(stream),
      m_ownsStream(ownsStream),
      m_optimizable(optimizable),
      m_keyIdBytes(keyIdBytes),
      m_keepOpen(keepOpen),
      m_minor1(layout.minorVersion == 1),
      m_overhead(keyIdBytes + (optimizable ? 2u : 0u)),
      m_numBands(info.numBands) {}

ZG3FilePlaneReader::~ZG3FilePlaneReader() {
  if (m_ownsStream && m_stream) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
}

void ZG3FilePlaneReader::setMSPTableCache(std::unique_ptr<ZG3PartialMSPTableCache> cache) {
  m_cache = std::move(cache);
}

KX_STATUS ZG3FilePlaneReader::openStream() {
  if (m_stream->isOpen()) return KX_STS_Success;
  // Bytes and positions kept from an earlier opening must not be served for the newly opened
  // stream.
  forgetWindows();
  const KX_STATUS status = m_stream->open();
  // The windows do the buffering: a stdio buffer of the reader's own stream would only
  // split their reads in two and copy every byte once more.
  if (status == KX_STS_Success && m_ownsStream) {
    // Streams that are not file streams give null here and keep their own buffering. A borrowed
    // stream never gets this far, so its owner's buffering is left alone.
    if (auto* file = dynamic_cast<KXIOFileStream*>(m_stream)) file->stdio_setvbuf(nullptr, _IONBF, 0);
  }
  return status;
}

KX_STATUS ZG3FilePlaneReader::closeStream() {
  // With m_keepOpen set this reports success without closing, and the windows keep their bytes for
  // the next fetch.
  if (m_keepOpen || !m_stream->isOpen()) return KX_STS_Success;
  forgetWindows();
  return m_stream->close();
}

void ZG3FilePlaneReader::forgetWindows() {
  for (Buffer& b : m_buffers) {
    // A held count of 0 makes the window tests fail, and a position of -1 means that the window
    // follows the stream's own position until it is read or sought.
    b.held = 0;
    b.pos = -1;
  }
}

KX_STATUS ZG3FilePlaneReader::advanceToSubblock(const ZG3PlaneDesc&, int64_t, int64_t, uint32_t, ZG3PlaneDesc&,
                                                int64_t&, int64_t&) {
  // The default is a refusal; a layout that can walk from one subblock to another overrides it.
  return KX_STS_ZorbelStatusInvalid;
}

KX_STATUS ZG3FilePlaneReader::checkKeyIdWidth() const {
  // The width limit also protects the 6-byte field array in readPlaneFields, which has room for 2
  // value bytes and at most 4 key-id bytes.
  return m_keyIdBytes == 0 || m_keyIdBytes == 1 || m_keyIdBytes == 2 || m_keyIdBytes == 4 ? KX_STS_Success
                                                                                         : KX_STS_ZorbelNotReached;
}

bool ZG3FilePlaneReader::totalPlanes(uint64_t& total) const {
  // The result is true only when subblocks * 32 * bands fits in 64 bits. The offset walks compare
  // their plane count with this total.
  return !__builtin_mul_overflow(m_info.numSubblocks, static_cast<uint64_t>(32) * m_numBands, &total);
}

KX_STATUS ZG3FilePlaneReader::init(uint32_t count) {
  try {
    m_buffers.clear();
    // The first count windows are addressed by their index; the kStreamWindows after them are the
    // ones that share the stream's own reads.
    m_buffers.resize(static_cast<size_t>(count) + kStreamWindows);
    m_count = count;
    m_direct = 0;
    m_slots.resize(static_cast<size_t>(m_numBands) * 32);
    // A subblock yields at most one pending record for each of its 32 planes per band, so this
    // reserve covers every push_back of a fetch.
    m_pending.reserve(static_cast<size_t>(m_numBands) * 32);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

void ZG3FilePlaneReader::pickStreamWindow(int64_t pos) {
  uint32_t pick = 0;
  for (uint32_t k = 0; k < kStreamWindows; ++k) {
    // A window that already holds pos wins at once; otherwise the one with the oldest use stamp is
    // taken. Of two windows stamped 7 and 3, neither holding pos, the second is reused.
    const Buffer& b = m_buffers[m_count + k];
    if (b.held != 0 && pos >= b.start && pos < b.start + b.held) {
      pick = k;
      break;
    }
    if (b.used < m_buffers[m_count + pick].used) pick = k;
  }
  m_direct = pick;
  // The counter is raised before it is stored, so the window just picked carries the newest stamp.
  m_buffers[m_count + pick].used = ++m_fetches;
}

void ZG3FilePlaneReader::setStreamBufferSize(uint32_t i, uint32_t size) {
  if (size == 0 || m_buffers.empty()) return;
  // The stream's windows all take the size.
  const uint32_t first = direct(i) ? m_count : i;
  const uint32_t last = direct(i) ? m_count + kStreamWindows - 1 : i;
  for (uint32_t k = first; k <= last; ++k) {
    Buffer& b = m_buffers[k];
    // An unchanged size keeps the window with its bytes and position, so repeated calls cost
    // nothing.
    if (b.capacity == size) continue;
    // The new block is allocated by the next refill, not here. The position is dropped as well, so
    // callers seek after changing the size.
    b.data.reset();
    b.capacity = size;
    b.held = 0;
    b.pos = -1;
  }
}

int64_t ZG3FilePlaneReader::tellStreamBuffer(uint32_t i) {
  const Buffer& b = window(i);
  // A window without a position reports where the stream itself stands.
  return b.pos < 0 ? m_stream->tell() : b.pos;
}

KX_STATUS ZG3FilePlaneReader::refill(Buffer& b) {
  if (!b.data) {
    b.data.reset(new (std::nothrow) uint8_t[b.capacity]);
    if (!b.data) return KX_STS_OutOfMemory;
  }
  // Marking the window empty at its new start comes first, so that a failed seek cannot leave old
  // bytes labelled with new positions.
  b.start = b.pos;
  b.held = 0;
  // Never past the planeset: what follows it is not plane data.
  const int64_t room = std::max<int64_t>(0, m_layout.end - b.pos);
  // With the planeset ending at 1000, a position of 900 and a capacity of 4096, 100 bytes are
  // wanted. At or past the end it is 0, and the empty window tells the caller that the data is
  // over.
  const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(b.capacity, room));
  if (want == 0) return KX_STS_Success;
  // Other windows may have moved the shared stream since this one last read, so its position is
  // checked each time and a seek is made only when needed.
  if (m_stream->tell() != b.pos && m_stream->seek(b.pos, KX_IO_SEEK_START)) return KX_STS_ZorbelReadError;
  // A short read is no error here; held records what arrived, and callers test it for 0.
  b.held = m_stream->read(b.data.get(), want);
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::seekStreamBuffer(uint32_t i, int64_t pos) {
  if (pos < 0) return KX_STS_ZorbelReadError;
  // Only the logical position moves. A target inside the held bytes needs no further read, and one
  // outside them makes the next fetch refill the window.
  window(i).pos = pos;
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::flushStreamBuffer(uint32_t i) {
  // The logical position has to be taken before the window is dropped, since the stream itself
  // usually stands further on after reading ahead. The seek then puts the stream at the first byte
  // not yet consumed.
  const int64_t pos = tellStreamBuffer(i);
  Buffer& b = window(i);
  b.held = 0;
  b.pos = -1;
  return m_stream->seek(pos, KX_IO_SEEK_START) ? KX_STS_ZorbelReadError : KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::fetchByte(uint32_t i, uint8_t& byte, bool& atEnd) {
  // The end of the data is reported through atEnd with a success status, which lets
  // readPlaneLength tell a cut-off code from a failed read.
  atEnd = false;
  Buffer& b = window(i);
  // Adopts the stream's position; if the stream cannot report one, the value stays negative and is
  // treated as the end below.
  if (b.pos < 0) b.pos = m_stream->tell();
  if (b.pos < b.start || b.pos >= b.start + b.held) {
    if (b.pos < 0) {
      atEnd = true;
      return KX_STS_Success;
    }
    if (KX_STATUS status = refill(b)) return status;
    if (b.held == 0) {
      atEnd = true;
      return KX_STS_Success;
    }
  }
  byte = b.data[b.pos++ - b.start];
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::readExact(uint32_t i, uint8_t* out, uint64_t n) {
  const int64_t pos = tellStreamBuffer(i);
  // The whole request is tested against the planeset's end before any byte is copied, so a record
  // that cannot fit fails without a partial read.
  if (pos < 0 || n > static_cast<uint64_t>(std::max<int64_t>(0, m_layout.end - pos))) return KX_STS_ZorbelReadError;
  Buffer& b = window(i);
  b.pos = pos;
  while (n > 0) {
    // Held bytes are used first. With a capacity of 4096, 96 bytes left in the window and 5000
    // requested, 96 are copied here and the other 4904 go straight from the stream.
    if (b.pos >= b.start && b.pos < b.start + b.held) {
      const uint32_t at = static_cast<uint32_t>(b.pos - b.start);
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, b.held - at));
      std::memcpy(out, b.data.get() + at, take);
      b.pos += take;
      out += take;
      n -= take;
      continue;
    }
    if (n >= b.capacity) {
      // More than a window: straight from the stream into place, in one read.
      if (m_stream->tell() != b.pos && m_stream->seek(b.pos, KX_IO_SEEK_START)) return KX_STS_ZorbelReadError;
      while (n > 0) {
        // Pieces of at most 2^30 bytes keep the count within the 32 bits used for one read.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(n, 1u << 30));
        if (m_stream->read(out, chunk) != chunk) return KX_STS_ZorbelReadError;
        b.pos += chunk;
        out += chunk;
        n -= chunk;
      }
      return KX_STS_Success;
    }
    if (KX_STATUS status = refill(b)) return status;
    // An empty refill makes no progress, so going round again would never end.
    if (b.held == 0) return KX_STS_ZorbelReadError;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::readPlaneLength(uint32_t i, ZG3LengthCode& code) {
  uint8_t bytes[ZG3_MAX_LENGTH_CODE_BYTES];
  const uint32_t maxBytes = m_minor1 ? 8 : 4;
  uint32_t n = 0;
  bool more = true;
  // The usual case: the window holds the longest code there can be from here on.
  Buffer& b = window(i);
  // At least maxBytes must remain in the window, which is why the loop below needs no bounds test
  // for single bytes.
  if (b.pos >= b.start && b.pos - b.start + maxBytes <= b.held) {
    const uint8_t* p = b.data.get() + (b.pos - b.start);
    while (more && n < maxBytes) {
      bytes[n] = p[n];
      more = codeContinues(p[n], n, m_minor1);
      ++n;
    }
    b.pos += n;
  }
  // Reached with work left only when the window was too short for the quick path, such as a code
  // that straddles two windows; fetchByte then refills in the middle of the code.
  while (more && n < maxBytes) {
    bool atEnd;
    if (KX_STATUS status = fetchByte(i, bytes[n], atEnd)) return status;
    // The parser is given the n bytes gathered so far and reports the missing rest, also when n is
    // 0.
    if (atEnd) break;
    more = codeContinues(bytes[n], n, m_minor1);
    ++n;
  }
  KX_STATUS status = zg3ParseLengthCode(bytes, n, m_minor1, code);
  // On the stream's own window a code cut off by the end of the data is a read error;
  // on a buffer, a format error.
  if (status == KX_STS_ZorbelFormatError && direct(i)) status = KX_STS_ZorbelReadError;
  return status;
}

KX_STATUS ZG3FilePlaneReader::readPlaneFields(uint32_t i, uint64_t length, uint16_t& value, uint32_t& keyId,
                                              uint8_t& flags) {
  // Has to precede the read into the fixed-size fields array, whose length is bounded by the
  // accepted widths.
  if (KX_STATUS status = checkKeyIdWidth()) return status;
  const int64_t pos = tellStreamBuffer(i);
  if (pos < 0) return KX_STS_ZorbelReadError;
  // A position past the planeset's end counts as 0 bytes left instead of wrapping to a huge
  // unsigned number.
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(0, m_layout.end - pos));
  // Value and key id cut off by the end of the buffered data are a format fault.
  if (m_overhead > left && !direct(i)) return KX_STS_ZorbelFormatError;
  // The whole record must lie in the planeset before anything is allocated for it.
  if (length > UINT32_MAX || m_overhead + length > left) return KX_STS_ZorbelReadError;
  uint8_t fields[6];
  if (KX_STATUS status = readExact(i, fields, m_overhead)) return status;
  parsePlaneFields(fields, value, keyId, flags);
  return KX_STS_Success;
}

void ZG3FilePlaneReader::parsePlaneFields(const uint8_t* f, uint16_t& value, uint32_t& keyId, uint8_t& flags) const {
  value = 0;
  flags = 0;
  if (m_optimizable) {
    // Both fields are big-endian: bytes 0x01 0x02 give the value 258. FLAG_SET is raised only when
    // the value is actually stored in the file.
    value = static_cast<uint16_t>(f[0] << 8 | f[1]);
    flags |= ZG3PlaneData::FLAG_SET;
    f += 2;
  }
  keyId = 0;
  // With a key-id width of 0 the loop does not run and the id stays 0.
  for (uint32_t k = 0; k < m_keyIdBytes; ++k) keyId = keyId << 8 | f[k];
}

KX_STATUS ZG3FilePlaneReader::readPlaneData(uint32_t i, ZG3PlaneData& plane, uint64_t length, bool raw) {
  // Clearing first means that any failure below leaves an absent plane and not the previous
  // subblock's data.
  plane.clear();
  uint16_t value;
  uint32_t keyId;
  uint8_t flags;
  if (KX_STATUS status = readPlaneFields(i, length, value, keyId, flags)) return status;
  uint8_t* bytes = nullptr;
  // A zero-length plane gets no buffer, yet it is still marked present below, unlike in
  // ZG3PlaneData::set.
  if (length) {
    bytes = new (std::nothrow) uint8_t[length];
    if (!bytes) return KX_STS_ZorbelOutOfMemory;
    if (KX_STATUS status = readExact(i, bytes, length)) {
      // The record has not taken the buffer yet, so this path must free it.
      delete[] bytes;
      return status;
    }
  }
  // The record is filled only after all bytes have arrived, and it takes ownership through
  // FLAG_OWNS.
  plane.data = bytes;
  plane.length = static_cast<uint32_t>(length);
  plane.value = value;
  plane.keyId = keyId;
  plane.flags = flags | ZG3PlaneData::FLAG_PRESENT | (bytes ? ZG3PlaneData::FLAG_OWNS : 0) |
                (raw ? ZG3PlaneData::FLAG_RAW : 0);
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneReader::readPlaneToArena(uint32_t i, int32_t slot, uint64_t length, bool raw,
                                               ZG3PlaneArena& arena) {
  uint16_t value;
  uint32_t keyId;
  uint8_t flags;
  // An offset is kept because a later append may move the arena's block and leave a pointer
  // dangling.
  const size_t offset = arena.size();
  // The usual case: the window holds the whole record (a window never holds bytes past
  // the planeset) and the key-id width is one the format has; the bytes come straight
  // from it.
  Buffer& b = window(i);
  const uint8_t* inWindow = nullptr;
  // Testing length against held first keeps the 64-bit sum that follows from wrapping on a huge
  // length.
  if (b.pos >= b.start && length <= b.held && static_cast<uint64_t>(b.pos - b.start) + m_overhead + length <= b.held &&
      checkKeyIdWidth() == KX_STS_Success) {
    inWindow = b.data.get() + (b.pos - b.start) + m_overhead;
    parsePlaneFields(inWindow - m_overhead, value, keyId, flags);
    // Only the fields are consumed here; the data bytes follow once the arena has given room for
    // them.
    b.pos += m_overhead;
  } else if (KX_STATUS status = readPlaneFields(i, length, value, keyId, flags)) {
    return status;
  }
  if (length) {
    uint8_t* bytes = arena.append(length);
    if (!bytes) return KX_STS_ZorbelOutOfMemory;
    if (inWindow) {
      std::memcpy(bytes, inWindow, length);
      b.pos += static_cast<int64_t>(length);
    } else if (KX_STATUS status = readExact(i, bytes, length)) {
      // No pending record exists yet at this point, so a plane cut short is never placed.
      return status;
    }
  }
  flags |= ZG3PlaneData::FLAG_PRESENT | (raw ? ZG3PlaneData::FLAG_RAW : 0);
  // The flags carry no FLAG_OWNS, since the arena keeps the memory and the record must not delete
  // it.
  m_pending.push_back(Pending{slot, static_cast<uint32_t>(length), offset, keyId, value, flags});
  return KX_STS_Success;
}

void ZG3FilePlaneReader::placePending(ZG3PlaneData* planes, const ZG3PlaneArena& arena) {
  for (const Pending& p : m_pending) {
    ZG3PlaneData& plane = planes[p.slot];
    // Frees a buffer the record may still own from a fetch without an arena, before the pointer is
    // overwritten.
    plane.clear();
    // Safe to resolve only now that the fill is over and the arena's block no longer moves.
    plane.data = p.length ? arena.data() + p.offset : nullptr;
    plane.length = p.length;
    plane.value = p.value;
    plane.keyId = p.keyId;
    plane.flags = p.flags;
  }
  m_pending.clear();
}

KX_STATUS ZG3FilePlaneReader::readPlane(uint32_t i, ZG3PlaneData* planes, int32_t slot, uint64_t length, bool raw,
                                        ZG3PlaneArena* arena) {
  // A plane of a band that is not selected still takes up bytes in the file, so it is stepped over
  // to reach the next record.
  if (slot < 0) return skipPlaneData(i, length);
  return arena ? readPlaneToArena(i, slot, length, raw, *arena) : readPlaneData(i, planes[slot], length, raw);
}

KX_STATUS ZG3FilePlaneReader::skipPlaneData(uint32_t i, uint64_t length) {
  if (KX_STATUS status = checkKeyIdWidth()) return status;
  const int64_t pos = tellStreamBuffer(i);
  if (pos < 0 || length > UINT32_MAX ||
      m_overhead + length > static_cast<uint64_t>(std::max<int64_t>(0, m_layout.end - pos))) {
    return KX_STS_ZorbelReadError;
  }
  // Nothing is read; only the position moves. From 100, with 2 value bytes, a 4-byte key id and a
  // length of 50, it goes to 156.
  return seekStreamBuffer(i, pos + static_cast<int64_t>(m_overhead + length));
}

void ZG3FilePlaneReader::selectionSlots(const ZG3ComponentSet& components) {
  int32_t selected = 0;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    const bool on = components.isSet(b);
    // Selected bands are packed without gaps. With bands 0 and 2 chosen, plane 5 of band 2 sits at
    // position 69 and maps to slot 37, so the caller's array needs 32 records per selected band.
    for (uint32_t p = 0; p < 32; ++p) m_slots[b * 32u + p] = on ? selected * 32 + static_cast<int32_t>(p) : -1;
    if (on) ++selected;
  }
}

// ---- interleaved ----

KX_STATUS ZG3InterleavedPlaneReader::readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t p) {
  if (KX_STATUS status = checkKeyIdWidth()) return status;
  ZG3PlaneDescIter it;
  if (!it.init(m_info, m_layout.order)) return KX_STS_ZorbelBadArgument;
  uint64_t total;
  if (!totalPlanes(total)) return KX_STS_ZorbelReadError;
  const uint32_t stream = m_count;  // the stream's own window
  // Later skips move only this window's logical position, so the walk reads the codes and passes
  // over the data between them.
  if (seekStreamBuffer(stream, p)) return KX_STS_ZorbelReadError;
  uint64_t counted = 0;
  for (it.begin(); !it.atEnd();) {
    const int64_t codePos = tellStreamBuffer(stream);
    ZG3LengthCode code;
    if (KX_STATUS status = readPlaneLength(stream, code)) return status;
    if (code.present) {
      // The first offset is that of the length code and the second that of the record right behind
      // it.
      const ZG3PlaneOffset offset{codePos, codePos + code.codeBytes};
      if (KX_STATUS status = store.addData(it.key(), offset)) return status;
      if (KX_STATUS status = skipPlaneData(stream, code.value)) return status;
      ++counted;
      ++it;
    } else {
      // A run longer than the whole planeset is set to total + 1, which keeps the sum small and
      // still fails the final comparison.
      counted = code.value > total ? total + 1 : counted + code.value;
      it += code.value;
    }
  }
  // A run that passes the last plane ends the iteration too, so the count decides: with 64 planes,
  // 60 counted and a run of 5 gives 65, an error.
  return counted == total ? KX_STS_Success : KX_STS_ZorbelReadError;
}

KX_STATUS ZG3InterleavedPlaneReader::readPlanesFromSubblock(const ZG3PlaneOffset& offset, const ZG3PlaneDesc& first,
                                                            const ZG3ComponentSet& components, ZG3PlaneData* planes,
                                                            ZG3PlaneArena* arena) {
  const uint32_t buffer = first.subband;
  // The pick comes before the seek, because the seek acts on whichever window is current.
  if (direct(buffer)) pickStreamWindow(offset.first);
  if (seekStreamBuffer(buffer, offset.first)) return KX_STS_ZorbelReadError;
  selectionSlots(components);
  // Records from an earlier fetch through this arena lose their bytes here.
  if (arena) arena->reset();
  m_pending.clear();
  const uint64_t count = static_cast<uint64_t>(m_numBands) * 32;
  // The offset belongs to the code of the plane named by first, so counting starts there: band 1,
  // plane 3 is position 35.
  uint64_t pos = static_cast<uint64_t>(first.component) * 32 + first.plane;
  KX_STATUS status = KX_STS_Success;
  while (pos < count) {
    ZG3LengthCode code;
    if ((status = readPlaneLength(buffer, code))) break;
    if (!code.present) {
      // A run may reach into the following subblocks; passing count simply ends the loop.
      pos += code.value;
      continue;
    }
    if ((status = readPlane(buffer, planes, m_slots[pos], code.value, code.raw, arena))) break;
    ++pos;
  }
  // The planes read before a failure keep their records, as without an arena.
  if (arena) placePending(planes, *arena);
  return status;
}

// ---- data-first ----

ZG3DataFirstPlaneReader::ZG3DataFirstPlaneReader(const ZG3ImageInfo& info, const ZG3PlanesetLayout& layout,
                                                 KXIOStreamInf* stream, bool ownsStream, bool optimizable,
                                                 uint8_t keyIdBytes, bool keepOpen)
    : ZG3FilePlaneReader(info, layout, stream, ownsStream, optimizable, keyIdBytes, keepOpen) {}

KX_STATUS ZG3DataFirstPlaneReader::init(uint32_t count) {
  try {
    // These tables hold one entry per plane of a subblock and are sized here, so that a fetch only
    // has to clear them.
    m_lengths.assign(static_cast<size_t>(m_numBands) * 32, 0);
    m_present.assign(static_cast<size_t>(m_numBands) * 32, 0);
    m_raw.assign(static_cast<size_t>(m_numBands) * 32, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return ZG3FilePlaneReader::init(count);
}

KX_STATUS ZG3DataFirstPlaneReader::walkBlock(ZG3FilePlaneStore& store, int64_t q, int64_t& tableEnd) {
  if (KX_STATUS status = checkKeyIdWidth()) return status;
  ZG3PlaneDescIter it;
  if (!it.init(m_info, m_layout.order)) return KX_STS_ZorbelBadArgument;
  uint64_t total;
  if (!totalPlanes(total)) return KX_STS_ZorbelReadError;
  if (m_stream->seek(q, KX_IO_SEEK_START)) return KX_STS_ZorbelReadError;
  KXIOStreamReader<true> in(*m_stream);
  uint64_t v;
  // The table offset field is 8 bytes wide in minor version 1 and 4 bytes in minor version 0.
  if (m_minor1) {
    if (!in.readUint64(v)) return KX_STS_ZorbelReadError;
  } else {
    uint32_t v32;
    if (!in.readUint32(v32)) return KX_STS_ZorbelReadError;
    v = v32;
  }
  // The data area starts right behind the offset field; this position then grows by one record for
  // each present plane.
  int64_t data = m_stream->tell();
  if (data < 0) return KX_STS_ZorbelReadError;
  // The table lies after this area's data and inside the planeset.
  const int64_t base = q - kOrderStyleCount - (m_minor1 ? 0 : m_layout.headerLength);
  // Checked before the addition below, which would otherwise overflow a signed integer.
  if (v > static_cast<uint64_t>(INT64_MAX - std::max<int64_t>(base, 0))) return KX_STS_ZorbelReadError;
  const int64_t table = base + static_cast<int64_t>(v);
  // This also keeps table - data from being negative, which the unsigned comparisons in the loop
  // depend on.
  if (table < data || table > m_layout.end) return KX_STS_ZorbelReadError;

  // The size is set before the seek, since changing it discards the window's position.
  setStreamBufferSize(0, kTableBufferSize);
  if (seekStreamBuffer(0, table)) return KX_STS_ZorbelReadError;
  uint64_t counted = 0;
  for (it.begin(); !it.atEnd();) {
    const int64_t codePos = tellStreamBuffer(0);
    ZG3LengthCode code;
    if (KX_STATUS status = readPlaneLength(0, code)) return status;
    if (code.present) {
      // The fields and bytes of a record must end at or before the table, so the space left
      // shrinks with every plane.
      if (code.value > static_cast<uint64_t>(table - data) ||
          m_overhead + code.value > static_cast<uint64_t>(table - data)) {
        return KX_STS_ZorbelReadError;
      }
      if (KX_STATUS status = store.addData(it.key(), ZG3PlaneOffset{codePos, data})) return status;
      // Data positions are not stored in the file; they are the running sum of the record sizes,
      // and a wrong step here would shift every later plane.
      data += static_cast<int64_t>(m_overhead + code.value);
      ++counted;
      ++it;
    } else {
      // Limits an oversized run in the same way as the interleaved walk, so that the count cannot
      // match by accident.
      counted = code.value > total ? total + 1 : counted + code.value;
      it += code.value;
    }
  }
  // Where the table stops is where the raster-block reader looks for its next block.
  tableEnd = tellStreamBuffer(0);
  if (KX_STATUS status = flushStreamBuffer(0)) return status;
  return counted == total ? KX_STS_Success : KX_STS_ZorbelReadError;
}

KX_STATUS ZG3DataFirstPlaneReader::readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t p) {
  int64_t tableEnd;
  return walkBlock(store, p, tableEnd);
}

KX_STATUS ZG3DataFirstPlaneReader::readPlanesFromSubblock(const ZG3PlaneOffset& offset, const ZG3PlaneDesc& first,
                                                          const ZG3ComponentSet& components, ZG3PlaneData* planes,
                                                          ZG3PlaneArena* arena) {
  // The scan below writes entries only for present planes, so leftovers from the last subblock
  // would otherwise be taken for planes of this one.
  std::fill(m_lengths.begin(), m_lengths.end(), 0u);
  std::fill(m_present.begin(), m_present.end(), uint8_t(0));
  std::fill(m_raw.begin(), m_raw.end(), uint8_t(0));
  if (seekStreamBuffer(0, offset.first)) return KX_STS_ZorbelReadError;
  const uint64_t count = static_cast<uint64_t>(m_numBands) * 32;
  const uint64_t start = static_cast<uint64_t>(first.component) * 32 + first.plane;
  uint64_t pos = start, last = start;
  while (pos < count) {
    ZG3LengthCode code;
    // A failure while scanning the codes returns before the arena or the caller's records are
    // touched.
    if (KX_STATUS status = readPlaneLength(0, code)) return status;
    if (!code.present) {
      pos += code.value;
      continue;
    }
    // The length is narrowed to 32 bits for the table, so larger values are refused first.
    if (code.value > UINT32_MAX) return KX_STS_ZorbelReadError;
    m_lengths[pos] = static_cast<uint32_t>(code.value);
    m_present[pos] = 1;
    m_raw[pos] = code.raw;
    // Remembers the last present plane to bound the second pass. If there is none, last stays at
    // start, whose present mark is 0, and nothing is read.
    last = pos++;
  }
  // Index 0 is the table's window, hence the shift by one for the subbands.
  const uint32_t buffer = first.subband + 1u;
  if (seekStreamBuffer(buffer, offset.second)) return KX_STS_ZorbelReadError;
  selectionSlots(components);
  if (arena) arena->reset();
  m_pending.clear();
  KX_STATUS status = KX_STS_Success;
  for (pos = start; pos <= last && pos < count; ++pos) {
    if (!m_present[pos]) continue;
    // Unselected planes go through here too, with slot -1, because the data position of the next
    // plane depends on stepping over them.
    if ((status = readPlane(buffer, planes, m_slots[pos], m_lengths[pos], m_raw[pos] != 0, arena))) break;
  }
  if (arena) placePending(planes, *arena);
  return status;
}

KX_STATUS ZG3DataFirstPlaneReader::advanceToSubblock(const ZG3PlaneDesc& from, int64_t c, int64_t d, uint32_t target,
                                                     ZG3PlaneDesc& found, int64_t& foundCode, int64_t& foundData) {
  // A success status with these zeroed outputs means that no present plane was found, so callers
  // must look at the outputs as well as the status.
  found = ZG3PlaneDesc(0, 0, 0, 0);
  foundCode = foundData = 0;
  if (from.subband >= m_info.numSubbands || !m_info.getSubbands()) return KX_STS_ZorbelBadArgument;
  const uint32_t cols = m_info.getSubbands()[from.subband].numSubblockCols;
  if (cols == 0) return KX_STS_ZorbelBadArgument;
  // One past the last subblock of the row: with 4 columns and subblock 5 this is 8, so only
  // targets 6 and 7 lie ahead in the row.
  const uint64_t rowEnd = static_cast<uint64_t>(cols) * (from.subblock / cols + 1);
  if (target <= from.subblock || target >= rowEnd) return KX_STS_Success;
  if (seekStreamBuffer(0, c)) return KX_STS_ZorbelReadError;
  // Positions in the sequence of planes counted from the row's start.
  const uint64_t perSubblock = static_cast<uint64_t>(m_numBands) * 32;
  const uint64_t end = (rowEnd - from.subblock) * perSubblock;
  // Both bounds count planes from the start of from.subblock. With one band, going from subblock 5
  // to 7 in a row ending at 8 gives a goal of 64 and an end of 96.
  const uint64_t goal = (target - from.subblock) * perSubblock;
  // The codes at c begin with the plane named by from, which need not be the first plane of its
  // subblock.
  uint64_t pos = static_cast<uint64_t>(from.component) * 32 + from.plane;
  while (pos < end) {
    const int64_t codePos = tellStreamBuffer(0);
    ZG3LengthCode code;
    if (KX_STATUS status = readPlaneLength(0, code)) return status;
    if (code.present) {
      if (pos >= goal) {
        // The first present plane at or after the target subblock's start.
        if (pos >= goal + perSubblock) return KX_STS_Success;
        // The distance from the goal splits into band and bit-plane: 37 planes past it is band 1,
        // plane 5.
        found = ZG3PlaneDesc(from.subband, target, static_cast<uint16_t>((pos - goal) / 32),
                             static_cast<uint8_t>((pos - goal) % 32));
        foundCode = codePos;
        // At this point d has been advanced over the planes before this one only, so it is the
        // start of the found plane's record.
        foundData = d;
        return KX_STS_Success;
      }
      if (code.value > UINT32_MAX) return KX_STS_ZorbelReadError;
      // Data bytes are never read here; the lengths alone carry the data position forward.
      d += static_cast<int64_t>(m_overhead + code.value);
      ++pos;
    } else {
      // A run reaching beyond the row is cut at end, which stops the loop without a sum larger
      // than end.
      pos = code.value > end - pos ? end : pos + code.value;
    }
  }
  return KX_STS_Success;
}

// ---- raster-block ----

KX_STATUS ZG3RasterBlockPlaneReader::readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t p) {
  if (KX_STATUS status = checkKeyIdWidth()) return status;
  if (m_stream->seek(p, KX_IO_SEEK_START)) return KX_STS_ZorbelReadError;
  KXIOStreamReader<true> in(*m_stream);
  uint64_t blocks;
  if (!in.readUint64(blocks)) return KX_STS_ZorbelReadError;
  int64_t pos = m_stream->tell();
  if (pos < 0) return KX_STS_ZorbelReadError;
  // Every block holds at least its offset field.
  const uint64_t fieldBytes = m_minor1 ? 8 : 4;
  // Bounds the stored count by the space there is before looping on it: 800 bytes left in minor
  // version 1 allow at most 100 blocks. Dividing avoids a product that could overflow.
  if (blocks > static_cast<uint64_t>(std::max<int64_t>(0, m_layout.end - pos)) / fieldBytes) {
    return KX_STS_ZorbelReadError;
  }
  for (uint64_t n = 0; n < blocks; ++n) {
    int64_t tableEnd;
    if (KX_STATUS status = walkBlock(store, pos, tableEnd)) return status;
    // A block must move the position forward; otherwise the same bytes would be walked again for
    // every remaining count.
    if (tableEnd <= pos) return KX_STS_ZorbelReadError;
    pos = tableEnd;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3RasterBlockPlaneReader::advanceToSubblock(const ZG3PlaneDesc&, int64_t, int64_t, uint32_t, ZG3PlaneDesc&,
                                                       int64_t&, int64_t&) {
  // Refuses outright, so the data-first row walk is not used on this layout.
  return KX_STS_ZorbelStatusInvalid;
}

}  // namespace Kestrimond
