// Opening a JPEG 2000 file (JP2, JPX or raw codestream) as a reader of its first
// codestream: persistent, no rate limit, the tools' usual way in.
#pragma once

#include "image/kxi_rc.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCReader;
class Jpeg2000ReaderManager;
class KXFileSpec;

// reader receives codestream 0; manager (when given) the reader manager, for what it
// knows of the file as a whole (JP2 brand, GML box). Both are left empty on failure.
KX_STATUS j2kOpenFileReader(const KXFileSpec& file, bool useWorldFile, RC<JPCReader>& reader,
                            RC<Jpeg2000ReaderManager>* manager = nullptr);

}  // namespace Kestrimond
