// The byte side of an open JPEG 2000 file: its stream, whether it is a raw codestream or
// a JP2-family file (and then its box structure), its codestreams (created on demand,
// each a parsed main header over its byte window), its metadata boxes and an optional
// world file. The file is closed between codec accesses: every access is bracketed by
// the control's tempOpen and tempClose, which reopen it at the position it was left at.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "j2k/J2KCodestream.h"
#include "j2k/JPXBoxSupport.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/j2k_familySource.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class Jpeg2000ReaderSource {
public:
  virtual ~Jpeg2000ReaderSource();
  Jpeg2000ReaderSource(const Jpeg2000ReaderSource&) = delete;
  Jpeg2000ReaderSource& operator=(const Jpeg2000ReaderSource&) = delete;

  virtual const char* getSrcID() const = 0;
  virtual int64_t getNumBytes() const { return 0; }
  virtual KXIOStreamInf* getWorldFileStream() const { return m_worldFileStream.get(); }
  // Makes codestream `index` (kept when it exists) for one more user; 50954 for an
  // index out of range. Each successful call is matched by one deleteCodestream, and
  // the codestream goes with its last user: two readers of one codestream share it.
  virtual KX_STATUS createCodestream(uint32_t index) = 0;
  virtual void deleteCodestream(uint32_t index);
  virtual void setCodestreamReadScope(uint32_t index) {}

  uint32_t getNumCodestreams() const { return uint32_t(m_codestreams.size()); }
  // Null until created.
  J2KCodestream* getCodestream(uint32_t index) const;
  Jpeg2000CompressedSource* getCompressedSource() const { return m_compressedSource.get(); }
  Jpeg2000CompressedSourceControlBase* getControl() const { return m_control.get(); }
  // The box structure of a JP2-family file; null for a raw codestream.
  const J2KFamilySource* getFamilySource() const { return m_family.get(); }

  // The metadata boxes of a JP2-family file in file order (none for a raw codestream).
  uint32_t getNumMetaBoxes() const { return m_metaBoxes.getCount(); }
  const JPXBox* getMetaBox(uint32_t index) const {
    return index < m_metaBoxes.getCount() ? m_metaBoxes[index] : nullptr;
  }

  // The data of the first top-level uuid box with that identifier (delete[]); 50911
  // without one and always for a raw codestream.
  KX_STATUS readMetadataBox(const uint8_t uuid[16], uint8_t*& bytes, uint32_t& length);
  // The same data written into a stream; a short write gives the stream's last error.
  KX_STATUS readMetadataBox2(const uint8_t uuid[16], KXIOStreamInf& stream);

protected:
  Jpeg2000ReaderSource() = default;

  std::unique_ptr<Jpeg2000CompressedSource> m_compressedSource;
  std::unique_ptr<Jpeg2000CompressedSourceControl> m_control;
  std::unique_ptr<J2KFamilySource> m_family;
  std::unique_ptr<KXIOStreamInf> m_worldFileStream;
  std::vector<std::unique_ptr<J2KCodestream>> m_codestreams;
  std::vector<uint32_t> m_codestreamUsers;
  KXList<JPXBox*> m_metaBoxes;  // owned
};

class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
public:
  Jpeg2000ReaderStreamSource() = default;
  ~Jpeg2000ReaderStreamSource() override;

  // Opens the file (50950 when missing, 51 when it cannot be read) and, when asked,
  // the world file beside it; then as initialize(stream).
  KX_STATUS initialize(const KXFileSpec& file, bool useWorldFile);
  // Over a stream the caller keeps (a window of another file is fine); the world-file
  // stream, when given, is taken over.
  KX_STATUS initialize(KXIOStreamInf* stream, KXIOStreamInf* worldFileStream);

  const char* getSrcID() const override;
  int64_t getNumBytes() const override { return m_numBytes; }
  KX_STATUS createCodestream(uint32_t index) override;

  bool isJP2Family() const { return m_isJP2Family; }
  KXIOStreamInf* getStream() const { return m_stream; }

private:
  KXIOStreamInf* m_stream = nullptr;
  std::unique_ptr<KXIOStreamInf> m_ownedStream;
  int64_t m_numBytes = 0;
  bool m_isJP2Family = false;
};

}  // namespace Kestrimond
