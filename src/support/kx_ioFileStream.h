// Byte stream over a stdio file with 64-bit offsets. Invariant: a read never directly
// follows a write on the FILE* (or the reverse) without a positioning call between.
#pragma once

#include <cstdio>
#include <string>

#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class KXIOFileStream : public KXIOStreamInf {
public:
  KXIOFileStream();
  ~KXIOFileStream() override;
  KXIOFileStream(const KXIOFileStream&) = delete;
  KXIOFileStream& operator=(const KXIOFileStream&) = delete;

  bool isEOF() override;
  bool isOpen() override;
  KX_STATUS open() override;
  KX_STATUS close() override;
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  KX_STATUS seek(int64_t offset, KXIOSeekDir origin) override;
  int64_t tell() override;
  KXIOStreamInf* duplicate() override;
  // 145012 when not open; the mapped C library error when the file's error indicator is
  // set; KX_STS_StreamReadError when a read stopped at the end of the file; else 0.
  KX_STATUS getLastError() const override;
  const char* getID() const override;

  // Closes any previous file and takes the path and the fopen mode; the stream stays
  // closed until open().
  virtual KX_STATUS initialize(const KXFileSpec& spec, const char* mode);
  KX_STATUS initialize(const char* path, const char* mode);

  // Takes over a FILE* that is already open on spec (a freshly created temporary file,
  // say); the stream closes it. The mode is what a duplicate opens the file with.
  KX_STATUS attach(std::FILE* file, const KXFileSpec& spec, const char* mode);

  const KXFileSpec& getFileSpec() const { return m_spec; }

  int stdio_ferror() const;
  void stdio_clearerr();
  int stdio_setvbuf(char* buffer, int mode, size_t size);

  // The status that stands for the C library error number err on a stdio stream whose
  // last transfer was a write (writing) or anything else.
  static KX_STATUS statusFromErrno(int err, bool writing);

  // Plain transfers on a FILE*, shared with the stdio stream: the count moved, and the
  // errno of a failed transfer left in lastErrno.
  static uint32_t stdioRead(std::FILE* file, uint8_t* buffer, uint32_t count, int& lastErrno);
  static uint32_t stdioWrite(std::FILE* file, const uint8_t* buffer, uint32_t count, int& lastErrno);
  // fseeko with the stream's origins; 145011 for an unknown origin, 1 when fseeko fails.
  static KX_STATUS stdioSeek(std::FILE* file, int64_t offset, KXIOSeekDir origin);

private:
  enum Direction { DirNone = 1, DirReading = 2, DirWriting = 3 };
  void switchDirection(Direction next);

  std::FILE* m_file = nullptr;
  Direction m_direction = DirNone;
  KXFileSpec m_spec;
  std::string m_mode;
  std::string m_id;
  int m_errno = 0;  // errno seen at the last failed transfer
};

}  // namespace Kestrimond
