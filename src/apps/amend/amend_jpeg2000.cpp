#include "apps/amend/amend_jpeg2000.h"

#include <new>

#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/j2k_openFile.h"
#include "j2k/writers/GMLJP2WriterManager.h"
#include "j2k/writers/JP2WriterManager.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

namespace Amend {

namespace {

KX_STATUS applyChoices(JPCWriterParams* params, const MarkerChoices& choices) {
  if (params == nullptr) return KX_STS_BadCallingContext;
  KX_STATUS status = params->setPLTMarkersUsed(choices.plt);
  if (status == 0) status = params->setTilePartLengthMarkers(choices.tlm);
  if (status == 0) status = params->setTilePartFlags(J2KTilePartFlags(choices.tilePartFlags));
  return status;
}

// The GML writer that can also leave the source's GML box out without making a new one
// (the edited image has no geo-referencing left for it to describe).
class GMLWriter : public GMLJP2WriterManager {
public:
  using GMLJP2WriterManager::GMLJP2WriterManager;
  void dropSourceGML() { m_replacesGML = true; }
};

}  // namespace

KX_STATUS rewriteJpeg2000(const KXFileSpec& reading, KXFileReplacer& replacer, const MarkerChoices& choices,
                          const ChangeMetadata& change) {
  RC<JPCReader> readerHolder;
  RC<Jpeg2000ReaderManager> manager;
  KX_STATUS status = j2kOpenFileReader(reading, false, readerHolder, &manager);
  if (status != 0) return status;
  JPCReader* reader = readerHolder.get();

  KXIMetadataDatabase db(reader->getMetadata());
  if ((status = change(reader, db)) != 0) return status;
  if ((status = reader->overrideMetadata(db)) != 0) return status;

  if ((status = replacer.openTemp()) != 0) return status;
  KXIOStreamInf* out = replacer.stream();
  if (out == nullptr) return KX_STS_OutOfMemory;
  // A JP2 file with a GML box goes through the GML writer too: the JP2 writer would
  // carry the old GML box, whose geo-referencing then contradicts the edit.
  if (manager->isJP2() && !manager->hasGML()) {
    JP2WriterManager writer;
    if ((status = writer.initialize(reader)) != 0) return status;
    if ((status = writer.setOutputStream(out)) != 0) return status;
    if ((status = applyChoices(writer.params(), choices)) != 0) return status;
    return writer.write(KXIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0));
  }
  // A JPX file, a raw codestream or a JP2 file with GML: the GML box is made again only when the input had
  // one and the edited image still has explicit geo-referencing.
  GMLWriter writer(out, false);
  if ((status = writer.initialize()) != 0) return status;
  const bool explicitGeo = !reader->isGeoCoordImplicit();
  writer.setWriteGML(manager->hasGML() && explicitGeo);
  if (!explicitGeo) writer.dropSourceGML();
  if ((status = writer.addImageStage(reader)) != 0) return status;
  if ((status = applyChoices(writer.params(0), choices)) != 0) return status;
  return writer.write();
}

}  // namespace Amend
