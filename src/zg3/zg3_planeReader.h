// Plane readers: walk the plane layouts of a planeset body (style 0 interleaved,
// style 2 data-first, style 3 raster-block) once at open time to locate every
// subblock's first present plane, and fetch the planes of one subblock on request.
// Every length, position and count read from the file is checked against the bytes
// left in the planeset before anything is allocated or sought.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeLengthCode.h"

namespace Kestrimond {

class ZG3ImageInfo;
class ZG3ComponentSet;
class ZG3FilePlaneStore;
class ZG3PartialMSPTableCache;
class ZG3PlanesetPacket;

enum ZG3PlanesetStyle : uint32_t { ZG3_STYLE_INTERLEAVED = 0, ZG3_STYLE_DATA_FIRST = 2, ZG3_STYLE_RASTER_BLOCK = 3 };

// Where a planeset's body lies and how it is laid out.
struct ZG3PlanesetLayout {
  uint32_t order = 0;
  uint32_t style = 0;
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 1;
  int64_t dataPosition = 0;  // the plane area, after order, style and plane count
  int64_t end = 0;           // the first byte after the body
  int64_t headerLength = 0;  // of the planeset packet: minor-0 table offsets count from its first byte
};

// The layout of a planeset packet read from a file whose body ends at bodyEnd (the
// packet's data offset plus its data length).
ZG3PlanesetLayout zg3PlanesetLayoutOf(const ZG3PlanesetPacket& packet, int64_t bodyEnd);

// Two stream positions of a subblock's first present plane: interleaved, its code and
// the byte after the code; data-first, its code in the table and its fields in the data.
struct ZG3PlaneOffset {
  int64_t first = 0;
  int64_t second = 0;
};

class ZG3FilePlaneReader {
public:
  // Bytes of a read window unless set otherwise.
  static constexpr uint32_t kWindowBytes = 65536;

  // By the layout's style; null for another style or when the reader cannot be set up.
  // The reader takes the stream over when ownsStream is set.
  static std::unique_ptr<ZG3FilePlaneReader> create(const ZG3ImageInfo& info, const ZG3PlanesetLayout& layout,
                                                    KXIOStreamInf* stream, bool ownsStream, bool optimizable,
                                                    uint8_t keyIdBytes, bool keepOpen, bool useStreamBuffers);
  virtual ~ZG3FilePlaneReader();
  ZG3FilePlaneReader(const ZG3FilePlaneReader&) = delete;
  ZG3FilePlaneReader& operator=(const ZG3FilePlaneReader&) = delete;

  // The planes of one subblock from its first present plane on, into (selected bands)
  // x 32 records that the caller has cleared. With an arena the bytes of all planes go
  // into it (emptied first) and the records point there; without one each plane gets a
  // buffer of its own.
  virtual KX_STATUS readPlanesFromSubblock(const ZG3PlaneOffset& offset, const ZG3PlaneDesc& first,
                                           const ZG3ComponentSet& components, ZG3PlaneData* planes,
                                           ZG3PlaneArena* arena) = 0;
  // The open-time walk: every present plane goes to the store's addData.
  virtual KX_STATUS readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t dataPosition) = 0;
  // Data-first only: from a known present plane, the first present plane of a later
  // subblock of the same row (all results 0 when there is none). 2015 elsewhere.
  virtual KX_STATUS advanceToSubblock(const ZG3PlaneDesc& from, int64_t codePosition, int64_t dataPosition,
                                      uint32_t target, ZG3PlaneDesc& found, int64_t& foundCode, int64_t& foundData);

  // Opening or closing the stream forgets every window: what they held may have
  // changed by the time the stream is open again.
  KX_STATUS openStream();
  KX_STATUS closeStream();
  bool isStreamOpen() const { return m_stream->isOpen(); }

  ZG3PartialMSPTableCache* getMSPTableCache() const { return m_cache.get(); }
  void setMSPTableCache(std::unique_ptr<ZG3PartialMSPTableCache> cache);

  // Reading goes through windows over the stream, each refilled with one read and
  // never past the planeset. Buffers 0 .. count-1 are windows of their own; any index
  // at or beyond the count is the stream's own window, whose reads report a code or
  // plane fields cut off by the end of the data as read errors (the buffers: as format
  // errors).
  virtual KX_STATUS init(uint32_t count);
  KX_STATUS seekStreamBuffer(uint32_t buffer, int64_t position);
  // Drops the window and leaves the stream itself at the window's position.
  KX_STATUS flushStreamBuffer(uint32_t buffer);
  // The window's size from its next fill on (the stream's own window too).
  void setStreamBufferSize(uint32_t buffer, uint32_t size);
  int64_t tellStreamBuffer(uint32_t buffer);
  KX_STATUS readPlaneLength(uint32_t buffer, ZG3LengthCode& code);
  KX_STATUS readPlaneData(uint32_t buffer, ZG3PlaneData& plane, uint64_t length, bool raw);
  KX_STATUS skipPlaneData(uint32_t buffer, uint64_t length);

  // Bytes of value and key id before each plane's data.
  uint32_t perPlaneOverhead() const { return m_overhead; }
  const ZG3PlanesetLayout& getLayout() const { return m_layout; }

protected:
  ZG3FilePlaneReader(const ZG3ImageInfo& info, const ZG3PlanesetLayout& layout, KXIOStreamInf* stream,
                     bool ownsStream, bool optimizable, uint8_t keyIdBytes, bool keepOpen);

  // Stream bytes [start, start + held) in data; the reading position pos may lie
  // anywhere (the window is refilled from there when a read needs it).
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = kWindowBytes;
    uint32_t held = 0;
    int64_t start = 0;
    int64_t pos = -1;  // not set yet: the stream's own position
    uint64_t used = 0;  // when the stream's windows last served a fetch
  };
  // The stream's own windows.
  static constexpr uint32_t kStreamWindows = 4;

  // A plane read into an arena, waiting for its record until the arena stops moving.
  struct Pending {
    int32_t slot;
    uint32_t length;
    size_t offset;
    uint32_t keyId;
    uint16_t value;
    uint8_t flags;
  };

  // 0, or 2014 for a key-id width the format does not have (only 0, 1, 2 and 4).
  KX_STATUS checkKeyIdWidth() const;
  // All planes of the image: subblocks x bands x 32; false when it overflows.
  bool totalPlanes(uint64_t& total) const;
  // Position in a subblock's plane sequence -> record index, -1 for an unselected band.
  void selectionSlots(const ZG3ComponentSet& components);
  Buffer& window(uint32_t buffer) { return m_buffers[buffer < m_count ? buffer : m_count + m_direct]; }
  // Makes the stream's window the one of its few that holds pos, else the one used least
  // recently: subblocks fetched from a few places of the stream in turn (threads that
  // decode different subbands) each keep their window instead of refilling one.
  void pickStreamWindow(int64_t pos);
  bool direct(uint32_t buffer) const { return buffer >= m_count; }
  void forgetWindows();
  KX_STATUS fetchByte(uint32_t buffer, uint8_t& byte, bool& atEnd);
  KX_STATUS readExact(uint32_t buffer, uint8_t* out, uint64_t n);
  // Fills the window from its position on (which lies outside what it holds).
  KX_STATUS refill(Buffer& b);
  // The value and key id of a plane of length bytes at the buffer's position, checked
  // against the planeset; the buffer then stands at the plane's data.
  KX_STATUS readPlaneFields(uint32_t buffer, uint64_t length, uint16_t& value, uint32_t& keyId, uint8_t& flags);
  // The value and key id from the bytes f before a plane's data.
  void parsePlaneFields(const uint8_t* f, uint16_t& value, uint32_t& keyId, uint8_t& flags) const;
  // One plane into the arena (its record waits in m_pending).
  KX_STATUS readPlaneToArena(uint32_t buffer, int32_t slot, uint64_t length, bool raw, ZG3PlaneArena& arena);
  // Points the records of the planes read into the arena at their bytes.
  void placePending(ZG3PlaneData* planes, const ZG3PlaneArena& arena);
  // readPlaneData or readPlaneToArena by whether there is an arena.
  KX_STATUS readPlane(uint32_t buffer, ZG3PlaneData* planes, int32_t slot, uint64_t length, bool raw,
                      ZG3PlaneArena* arena);

  const ZG3ImageInfo& m_info;
  ZG3PlanesetLayout m_layout;
  KXIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_optimizable;
  uint8_t m_keyIdBytes;
  bool m_keepOpen;
  bool m_minor1;
  uint32_t m_overhead;
  uint16_t m_numBands;
  uint32_t m_count = 0;           // buffers with windows of their own
  std::vector<Buffer> m_buffers;  // those, then the stream's windows
  uint32_t m_direct = 0;          // the stream's window in use
  uint64_t m_fetches = 0;
  std::vector<int32_t> m_slots;
  std::vector<Pending> m_pending;
  std::unique_ptr<ZG3PartialMSPTableCache> m_cache;
};

class ZG3InterleavedPlaneReader : public ZG3FilePlaneReader {
public:
  using ZG3FilePlaneReader::ZG3FilePlaneReader;
  KX_STATUS readPlanesFromSubblock(const ZG3PlaneOffset& offset, const ZG3PlaneDesc& first,
                                   const ZG3ComponentSet& components, ZG3PlaneData* planes,
                                   ZG3PlaneArena* arena) override;
  KX_STATUS readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t dataPosition) override;
};

class ZG3DataFirstPlaneReader : public ZG3FilePlaneReader {
public:
  ZG3DataFirstPlaneReader(const ZG3ImageInfo& info, const ZG3PlanesetLayout& layout, KXIOStreamInf* stream,
                          bool ownsStream, bool optimizable, uint8_t keyIdBytes, bool keepOpen);
  KX_STATUS init(uint32_t count) override;
  KX_STATUS readPlanesFromSubblock(const ZG3PlaneOffset& offset, const ZG3PlaneDesc& first,
                                   const ZG3ComponentSet& components, ZG3PlaneData* planes,
                                   ZG3PlaneArena* arena) override;
  KX_STATUS readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t dataPosition) override;
  KX_STATUS advanceToSubblock(const ZG3PlaneDesc& from, int64_t codePosition, int64_t dataPosition, uint32_t target,
                              ZG3PlaneDesc& found, int64_t& foundCode, int64_t& foundData) override;

protected:
  // Walks one data-first area whose offset field is at q; tableEnd is where its table
  // ended.
  KX_STATUS walkBlock(ZG3FilePlaneStore& store, int64_t q, int64_t& tableEnd);

  std::vector<uint32_t> m_lengths;
  std::vector<uint8_t> m_present;
  std::vector<uint8_t> m_raw;
};

class ZG3RasterBlockPlaneReader : public ZG3DataFirstPlaneReader {
public:
  using ZG3DataFirstPlaneReader::ZG3DataFirstPlaneReader;
  KX_STATUS readAllPlaneLengths(ZG3FilePlaneStore& store, int64_t dataPosition) override;
  KX_STATUS advanceToSubblock(const ZG3PlaneDesc& from, int64_t codePosition, int64_t dataPosition, uint32_t target,
                              ZG3PlaneDesc& found, int64_t& foundCode, int64_t& foundData) override;
};

}  // namespace Kestrimond
