// The abstract byte stream through which every reader and writer does its I/O. Reads
// and writes report trouble only by short counts; getLastError then says why.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

// Origin of a seek. 0 and 1 are deliberately unused so that a C SEEK_* constant passed
// by mistake is rejected instead of silently meaning something else.
enum KXIOSeekDir : int32_t {
  KX_IO_SEEK_START = 2,
  KX_IO_SEEK_CURRENT = 3,
  KX_IO_SEEK_END = 4,
};

// Stream failures that have no code of their own in kx_status.h. File and stdio streams
// report the C library's errors through these (never as raw errno values, which would
// collide with the general codes 0-9).
inline constexpr KX_STATUS KX_STS_StreamWriteError = 50005;  // "error writing file"
// "error reading file"; also a read that met the end of the data before its count.
inline constexpr KX_STATUS KX_STS_StreamReadError = 50006;
// The call was interrupted or the descriptor would block; the same transfer may be
// tried again.
inline constexpr KX_STATUS KX_STS_StreamTryAgain = 145014;

class KXIOStreamInf {
public:
  virtual ~KXIOStreamInf() = 0;

  virtual bool isEOF() = 0;
  virtual bool isOpen() = 0;
  virtual KX_STATUS open() = 0;
  virtual KX_STATUS close() = 0;
  // Transfer at most count bytes at the current position; 0 when the stream is closed.
  virtual uint32_t read(uint8_t* buffer, uint32_t count) = 0;
  virtual uint32_t write(const uint8_t* buffer, uint32_t count) = 0;
  virtual KX_STATUS seek(int64_t offset, KXIOSeekDir origin) = 0;
  // Position relative to the stream's own start; negative on failure.
  virtual int64_t tell() = 0;
  // A new stream on the same data, owned by the caller; null on failure.
  virtual KXIOStreamInf* duplicate() = 0;
  virtual KX_STATUS getLastError() const = 0;
  // Names the data in messages and reports.
  virtual const char* getID() const = 0;
};

inline KXIOStreamInf::~KXIOStreamInf() = default;

}  // namespace Kestrimond
