// The codec's byte source over a system stream, and the control that keeps the file
// behind it closed between codec accesses. Nothing here throws: the codec adapter
// calls these from inside C callbacks.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class Jpeg2000CompressedSource {
public:
  // The whole stream.
  explicit Jpeg2000CompressedSource(KXIOStreamInf& stream) noexcept;
  // A window of the stream (a jp2c box's contents): positions are relative to start,
  // and reads stop at start + length (length < 0: no limit).
  Jpeg2000CompressedSource(KXIOStreamInf& stream, int64_t start, int64_t length) noexcept;
  virtual ~Jpeg2000CompressedSource();
  Jpeg2000CompressedSource(const Jpeg2000CompressedSource&) = delete;
  Jpeg2000CompressedSource& operator=(const Jpeg2000CompressedSource&) = delete;

  // true; the stream stays open.
  virtual bool close() noexcept { return true; }
  // 3: sequential and seekable.
  virtual int get_capabilities() noexcept { return 3; }
  // The number of bytes read (fewer at the window's end or on a failing stream).
  virtual uint32_t read(uint8_t* buffer, uint32_t count) noexcept;
  // Seeks to offset from the window's start; false when the stream refuses.
  virtual bool seek(int64_t offset) noexcept;
  // The position relative to the window's start; negative on failure.
  virtual int64_t get_pos() noexcept;
  virtual bool set_tileheader_scope(int, int) noexcept { return false; }

  KXIOStreamInf& getStream() const { return *m_stream; }
  int64_t getStart() const { return m_start; }
  // The window's length, -1 when unbounded.
  int64_t getLength() const { return m_length; }

private:
  KXIOStreamInf* m_stream;
  int64_t m_start = 0;
  int64_t m_length = -1;
};

// Keeps a stream closed between codec accesses: tempOpen before, tempClose after.
class Jpeg2000CompressedSourceControlBase {
public:
  virtual ~Jpeg2000CompressedSourceControlBase() = default;
  virtual int64_t getLength() { return 0; }
  virtual KX_STATUS tempOpen() { return KX_STS_Success; }
  virtual KX_STATUS tempClose() { return KX_STS_Success; }
  virtual bool keepOpen() { return true; }
};

class Jpeg2000CompressedSourceControl : public Jpeg2000CompressedSourceControlBase {
public:
  Jpeg2000CompressedSourceControl(KXIOStreamInf& stream, bool keepOpen) : m_stream(&stream), m_keepOpen(keepOpen) {}

  // The stream's length, measured once (the stream is reopened for it when closed);
  // -1 when it cannot be measured.
  int64_t getLength() override;
  // An open stream: 0. Otherwise opens it and returns to the saved position.
  KX_STATUS tempOpen() override;
  // With keep-open set, or a closed stream: 0. Otherwise saves the position and closes.
  KX_STATUS tempClose() override;
  bool keepOpen() override { return m_keepOpen; }

private:
  KXIOStreamInf* m_stream;
  bool m_keepOpen;
  int64_t m_savedPosition = 0;
  int64_t m_length = -1;
};

}  // namespace Kestrimond
