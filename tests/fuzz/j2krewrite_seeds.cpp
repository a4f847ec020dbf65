// Seeds of fuzz_j2krewrite: raw codestreams encoded by OpenJPEG in the layouts the
// rewriter must take apart: tiles, tile-parts, precincts, layers, the progression
// orders and a progression change, SOP/EPH, PLT/TLM, code-block styles, 9/7, 16 bits.
#include "kxf_seedSupport.h"
#include "support/kxt_j2kBytes.h"

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  // Each call starts from fresh default options, so an edit names only what its seed changes and
  // no setting leaks into the next. The edit runs after the 40 x 32 size is set and could override
  // it.
  auto make = [](auto edit) {
    kxt::J2KEncodeOptions o;
    o.width = 40;
    o.height = 32;
    edit(o);
    return kxt::encodeJ2K(o);
  };
  using O = kxt::J2KEncodeOptions;
  kxf::writeSeed(folder, "plain", make([](O&) {}));
  kxf::writeSeed(folder, "tiles-plt-tlm", make([](O& o) {
                   // 16 x 16 tiles over 40 x 32 give 3 columns and 2 rows, the last column only 8
                   // wide.
                   o.tileWidth = 16;
                   o.tileHeight = 16;
                   o.plt = o.tlm = true;
                   o.layers = 3;
                 }));
  kxf::writeSeed(folder, "rgb-rpcl-precincts-sop-eph", make([](O& o) {
                   o.components = 3;
                   o.order = 2;
                   o.precincts = {32, 32, 16, 16};
                   o.sop = o.eph = true;
                   o.layers = 2;
                   o.plt = true;
                 }));
  kxf::writeSeed(folder, "tileparts-r-cprl", make([](O& o) {
                   o.order = 4;
                   o.components = 2;
                   // In CPRL the component is the outer loop, so the resolutions are run through
                   // again for the second component.
                   o.tilePartFlag = 'R';
                   o.layers = 2;
                 }));
  kxf::writeSeed(folder, "bypass-termall-97-16bit", make([](O& o) {
                   o.depth = 16;
                   o.isSigned = true;
                   o.irreversible = true;
                   // In the JPEG 2000 code-block style bits, 1 is arithmetic coding bypass, 4
                   // terminates each pass and 32 adds segmentation symbols.
                   o.codeblockStyle = 1 | 4 | 32;
                   o.codeblockWidth = o.codeblockHeight = 16;
                   o.layers = 4;
                 }));
  kxf::writeSeed(folder, "poc-offset", make([](O& o) {
                   o.originX = 5;
                   o.originY = 3;
                   o.layers = 2;
                   // Two entries make the packet order change partway through the codestream.
                   o.progressions = {{0, 0, 2, 2, 1, 1}, {2, 0, 2, 3, 1, 0}};
                 }));
  return 0;
}
