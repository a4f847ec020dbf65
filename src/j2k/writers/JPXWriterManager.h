// Writer of a JPX file: codestreams (here: one reader's codestream, transcoded with its
// packets unchanged) with the image's metadata boxes and extra boxes, always before the
// codestream. A file output is written beside its target and put in place only when the
// whole write succeeded; a caller's stream is written at its position and left to the
// caller after a failure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "j2k/J2KErrorHandler.h"
#include "j2k/writers/JPCWriterBase.h"
#include "j2k/writers/JPCWriterParams.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCReader;
class JPXBox;
class KXFileReplacer;
class KXFileSpec;
class KXIImageStage;
class KXIInterruptDelegate;
class KXIProgressDelegate;

class JPXWriterManager {
public:
  JPXWriterManager(KXIOStreamInf* stream, bool ownsStream);
  // The file spec is the caller's and must outlive the manager.
  explicit JPXWriterManager(KXFileSpec* spec);
  virtual ~JPXWriterManager();
  JPXWriterManager(const JPXWriterManager&) = delete;
  JPXWriterManager& operator=(const JPXWriterManager&) = delete;

  virtual KX_STATUS initialize();
  // A stage to encode (one reference held by its writer); the write needs an
  // application identity (50955 without one).
  virtual KX_STATUS addImageStage(KXIImageStage* stage);
  // A base and an alpha codestream merged into one (JPMultiCompWriter); the write needs an
  // application identity.
  virtual KX_STATUS addImageStage(JPCReader* base, JPCReader* alpha);
  virtual KX_STATUS addImageStage(JPCReader* reader);
  virtual KX_STATUS write();

  virtual JPCWriterParams* params(unsigned index);
  virtual unsigned getNumLayers(unsigned index);
  virtual KX_STATUS getLayerInfo(unsigned index, int layer, long long& bytes, unsigned short& threshold);
  virtual void setProgressDelegate(KXIProgressDelegate* d) { m_progress = d; }
  virtual void setInterruptDelegate(KXIInterruptDelegate* d) { m_interrupt = d; }
  virtual KXIProgressDelegate* getProgressDelegate() const { return m_progress; }
  virtual KXIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
  // The copying writers read no strips: 2 for a valid index, 1 outside the list.
  virtual KX_STATUS setStripHeight(unsigned height, unsigned index);
  virtual unsigned getStripHeight(unsigned index);

  KX_STATUS setEncodingApplication(const char* name, const char* version, const char* extra);
  // The manager owns the box from now on.
  KX_STATUS addMetaBox(JPXBox* box);
  // Writes to the caller's stream instead (not owned).
  KX_STATUS setOutputStream(KXIOStreamInf* stream);

  KX_STATUS deleteOutput();
  KX_STATUS writeCleanup(KX_STATUS status);

protected:
  // Set when an extra box replaces the source's GML association.
  bool m_replacesGML = false;

private:
  struct Entry {
    std::unique_ptr<JPCWriterParams> params;
    std::unique_ptr<JPCWriterBase> writer;
    JPCReader* reader = nullptr;
    KXIImageStage* stage = nullptr;  // an encoded stage (held by its writer)
    bool merge = false;              // reader is the base of a merge
  };
  KX_STATUS writeSteps();

  std::vector<Entry> m_entries;
  std::vector<std::unique_ptr<JPXBox>> m_boxes;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  KXFileSpec* m_spec = nullptr;
  std::unique_ptr<KXFileReplacer> m_output;
  KXIProgressDelegate* m_progress = nullptr;
  KXIInterruptDelegate* m_interrupt = nullptr;
  std::unique_ptr<J2KErrorHandler> m_errors, m_warnings;
  std::string m_name, m_version, m_extra;
  bool m_hasApplication = false, m_hasExtra = false;
};

}  // namespace Kestrimond
