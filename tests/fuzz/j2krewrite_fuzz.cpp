// The codestream rewriter: the input as a raw codestream, measured once by its PLT
// (when it agrees with the data) and once by the packet headers, and written into
// memory in several layouts (tile-parts none, R and L; PLT whole and split at layer
// changes; TLM segments; trailing layers dropped), the length-only pass included.
#include <cstddef>
#include <cstdint>

#include "j2k/writers/j2k_codestreamRewriter.h"
#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream in;
  if (!kxf::fillStream(in, data, size))
    return 0;
  static const J2KRewriteLayout layouts[2][3] = {
      {{J2K_TILEPART_NONE, false, false, 0, 0},
       {J2K_TILEPART_R, true, false, 1, 0},
       {J2K_TILEPART_L, true, true, 255, 1}},
      {{J2K_TILEPART_NONE, true, true, 2, 0},
       {J2KTilePartFlags(J2K_TILEPART_R | J2K_TILEPART_L), true, false, 0, 0},
       {J2K_TILEPART_L, false, false, 1, 2}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    J2KCodestreamRewriter rewriter;
    if (rewriter.open(in, 0, -1, pass == 1) != KX_STS_Success)
      continue;
    for (const J2KRewriteLayout& layout : layouts[pass]) {
      uint64_t length = 0;
      if (rewriter.write(nullptr, layout, &length) != KX_STS_Success)
        continue;
      KXIODynamicMemStream out;
      if (out.initialize(4096, 2.0f) != KX_STS_Success || out.open() != KX_STS_Success)
        return 0;
      rewriter.write(out, layout);
    }
  }
  return 0;
}
