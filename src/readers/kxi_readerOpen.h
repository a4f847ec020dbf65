// Steps every file-backed image reader takes when it opens: the status pushed when the
// file cannot be opened, and the guard that turns an exception thrown while an image
// parses its header into the status the reader returns.
#pragma once

#include <new>
#include <utility>

#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_status.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

class KXFileSpec;

// Pushes 7012 with the file named and returns it.
KX_STATUS pushCannotOpenFile(const KXFileSpec& spec);

// Runs an image's initialisation; a thrown status is returned as it is, anything else
// thrown becomes 50301.
template <class Init>
KX_STATUS guardImageInit(Init&& init) {
  try {
    return std::forward<Init>(init)();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (...) {
    return KX_STS_ReaderConstructingImage;
  }
}

// A new image initialised under guardImageInit; on failure the image is deleted and
// image left null.
template <class ImageT, class Init>
KX_STATUS createImage(ImageT*& image, Init&& init) {
  image = new (std::nothrow) ImageT();
  if (image == nullptr)
    return KX_STS_OutOfMemory;
  const KX_STATUS status = guardImageInit([&] { return init(*image); });
  if (status != KX_STS_Success) {
    delete image;
    image = nullptr;
  }
  return status;
}

}  // namespace Kestrimond
