// Base of every writer that produces one output file (or writes to a caller's stream),
// with an optional world file beside it. A file output and its side files (world file,
// headers) are written to temporary files beside their targets and put in place
// together only when the whole write succeeded: a failed write leaves every existing
// file as it was and no partial file behind.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "image/kxi_imageWriter.h"
#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class KXFileReplacer;
class KXIOStreamInf;

class KXIGeoFileImageWriter : public KXIImageWriter {
public:
  // supportsStreams: the writer provides the output stream the subclass writes to.
  explicit KXIGeoFileImageWriter(bool supportsStreams);
  ~KXIGeoFileImageWriter() override;

  // The whole write; the files are put in place only when it succeeded.
  KX_STATUS write(const KXIScene& scene) override;
  KX_STATUS writeBegin(const KXIScene& scene) override;
  // Finishes the output and its side files; outside write() (a caller driving the
  // steps itself) it also puts them in place.
  KX_STATUS writeEnd() override;
  // Removes only what this write created (its temporary files); a caller's stream and
  // any existing target are left alone. Always 0.
  KX_STATUS deleteOutput() override;

  // 8 when the copy cannot be made (no spec is kept then).
  virtual KX_STATUS setOutputFileSpec(const KXFileSpec& spec);
  virtual KX_STATUS setOutputFileSpec(const char* path);
  // 50002 for a writer without stream support. The stream is not owned.
  virtual KX_STATUS setOutputStream(KXIOStreamInf* stream);
  virtual void setWriteWorldFile(bool write) { m_writeWorldFile = write; }

  // The stream the subclass writes to (valid between writeBegin and writeEnd for a
  // file output).
  KXIOStreamInf* getStream() const { return m_stream; }
  // Null when writing to a caller's stream.
  const KXFileSpec* getFileSpec() const { return m_spec.get(); }
  bool getWriteWorldFile() const { return m_writeWorldFile; }

protected:
  // A side file that belongs to the current write: created as a temporary file now,
  // put in place with the output by writeEnd, removed by deleteOutput. The file stays
  // open until then and is the caller's to write. 50004 when it cannot be created.
  KX_STATUS beginSideFile(const KXFileSpec& spec, std::FILE*& file);
  const KXIScene& getScene() const { return m_scene; }

private:
  void abandonAll();
  KX_STATUS commitAll();

  bool m_supportsStreams;
  std::unique_ptr<KXFileSpec> m_spec;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsOutput = false;
  bool m_writeWorldFile = false;
  // Inside write(): writeEnd leaves the commit to write, which knows whether the
  // write as a whole succeeded (writeEnd also runs as the cleanup of a failure).
  bool m_deferCommit = false;
  KXIScene m_scene;
  KXFileSpec m_worldFile;
  std::unique_ptr<KXFileReplacer> m_output;
  std::vector<std::unique_ptr<KXFileReplacer>> m_sideFiles;
};

}  // namespace Kestrimond
